/*
 * Progress windows for work that runs on a worker thread. The worker calls the dialogs' callback
 * methods, which post every widget change to the interface thread as queued calls. RunWithDialog
 * starts the thread, runs the dialog's event loop until the work posts done(), then joins. While
 * it runs, OpenWindow lists the dialog in gOpen, so closing the main window can ask that dialog's
 * cancel question.
 */
#include "app/ProgressDialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>
#include <vector>

#include "app/Config.h"
#include "app/Page.h"
#include "app/Resources.h"
#include "core/Thread.h"

namespace zida::app {

namespace {

// The progress windows open now (at most one at a time in practice).
std::vector<QDialog*> gOpen;

// Scoped entry in gOpen for the lifetime of one RunWithDialog call; the destructor erases every
// entry equal to the pointer.
class OpenWindow {
 public:
  explicit OpenWindow(QDialog* dialog) : dialog_(dialog) { gOpen.push_back(dialog); }
  ~OpenWindow() { std::erase(gOpen, dialog_); }

 private:
  QDialog* dialog_;
};

// No is the default button, so the answer is true only when Yes is clicked.
bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

}  // namespace

// The bar starts at range 0..0, which Qt draws as busy, until OnScanBegin sets a real range. A
// one-second timer drives Tick, and Cancel goes through AskCancel.
CIntelligentSearchingDialog::CIntelligentSearchingDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(LoadStr(9020));
  setObjectName(QStringLiteral("ScanningWindow"));
  Name(this, LoadStr(9020));
  progress_.SetCalculatingText(LoadStr(318).toStdString());
  auto* grid = new QGridLayout(this);
  auto* elapsedLabel = new QLabel(LoadStr(9021), this);
  auto* leftLabel = new QLabel(LoadStr(9022), this);
  elapsed_ = new QLabel(QStringLiteral("00:00:00"), this);
  left_ = new QLabel(QStringLiteral("00:00:00"), this);
  Name(elapsedLabel, elapsedLabel->text());
  Name(leftLabel, leftLabel->text());
  Name(elapsed_, LoadStr(9021), LoadStr(9021));
  Name(left_, LoadStr(9022), LoadStr(9022));
  elapsed_->setObjectName(QStringLiteral("ElapsedTime"));
  left_->setObjectName(QStringLiteral("TimeLeft"));
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 0);
  bar_->setTextVisible(false);
  Name(bar_, LoadStr(9020), LoadStr(9020));
  cancel_ = new QPushButton(LoadStr(9023), this);
  Name(cancel_, LoadStr(9023));
  grid->addWidget(elapsedLabel, 0, 0);
  grid->addWidget(elapsed_, 0, 1);
  grid->addWidget(leftLabel, 0, 2);
  grid->addWidget(left_, 0, 3);
  grid->addWidget(bar_, 1, 0, 1, 4);
  grid->addWidget(cancel_, 2, 3);
  setMinimumWidth(560);
  connect(cancel_, &QPushButton::clicked, this, &CIntelligentSearchingDialog::AskCancel);
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &CIntelligentSearchingDialog::Tick);
  timer->start(1000);
}

// Called on the scan thread. progress_ changes only under lock_. left_ is read inside the posted
// lambda, on the interface thread, so the shown time-left text is kept.
void CIntelligentSearchingDialog::OnScanBegin(uint64_t start, uint64_t end) {
  int maximum = 0;
  {
    std::lock_guard lock(lock_);
    progress_.OnScanBegin(start, end);
    maximum = static_cast<int>(progress_.BarRange());
  }
  QMetaObject::invokeMethod(
      this, [this, maximum] { Refresh(0, maximum, left_->text()); }, Qt::QueuedConnection);
}

void CIntelligentSearchingDialog::OnScanProgress(uint64_t position) {
  int value = 0, maximum = 0;
  QString left;
  {
    std::lock_guard lock(lock_);
    // When progress_ reports nothing new, no refresh is posted.
    if (!progress_.OnScanProgress(position)) return;
    value = static_cast<int>(progress_.BarPosition());
    maximum = static_cast<int>(progress_.BarRange());
    // Values are copied under the lock, and the lambda captures the copies, so the interface
    // thread never reads progress_ for them.
    left = QString::fromStdString(progress_.TimeLeftText());
  }
  QMetaObject::invokeMethod(
      this, [this, value, maximum, left] { Refresh(value, maximum, left); }, Qt::QueuedConnection);
}

void CIntelligentSearchingDialog::Refresh(int value, int maximum, QString left) {
  bar_->setRange(0, maximum);
  bar_->setValue(value);
  left_->setText(left);
}

// Runs on the interface thread but locks, because the scan thread changes progress_ at the same
// time.
void CIntelligentSearchingDialog::Tick() {
  std::lock_guard lock(lock_);
  progress_.OnTimerTick();
  elapsed_->setText(QString::fromStdString(progress_.ElapsedText()));
}

// After a cancel, returns true without asking again. A No answer returns false and leaves the scan
// running. A Yes stops the scan, disables the button and retitles the window.
bool CIntelligentSearchingDialog::AskCancel() {
  if (IsScanCancelled()) return true;
  if (!AskYesNo(this, LoadStr(186), LoadStr(185))) return false;
  Cancel();
  cancel_->setEnabled(false);
  setWindowTitle(LoadStr(187));
  return true;
}

// Escape and the close box only ask; the window closes through done() once the work ends.
void CIntelligentSearchingDialog::reject() { AskCancel(); }

int CIntelligentSearchingDialog::BarMaximum() const { return bar_->maximum(); }
int CIntelligentSearchingDialog::BarValue() const { return bar_->value(); }
QString CIntelligentSearchingDialog::TimeLeftText() const { return left_->text(); }

namespace {

// Tree-building progress whose cancel comes from the window.
class CWindowBuildCallback : public CDIRBuildCallback {
 public:
  // The dialog serves as the view. Strings come from LoadStr converted to UTF-16.
  explicit CWindowBuildCallback(CBuildingDialog* dialog)
      : CDIRBuildCallback(dialog, SteadyTicks(), [](uint32_t n) { return LoadStr(n).toStdU16String(); }),
        dialog_(dialog) {}
  // The window's atomic flag is passed to the base before it is polled, so a cancel made in the
  // window reaches the build at its next poll or check.
  int Poll() override {
    if (dialog_->CancelRequested()) RequestCancel();
    return CDIRBuildCallback::Poll();
  }
  int IsCancelled() override {
    if (dialog_->CancelRequested()) RequestCancel();
    return CDIRBuildCallback::IsCancelled();
  }

 private:
  CBuildingDialog* dialog_;
};

}  // namespace

CBuildingDialog::CBuildingDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(LoadStr(9024));
  setObjectName(QStringLiteral("BuildingWindow"));
  Name(this, LoadStr(9024));
  auto* layout = new QVBoxLayout(this);
  stage_ = new QLabel(this);
  stage_->setObjectName(QStringLiteral("Stage"));
  Name(stage_, LoadStr(9024), LoadStr(9024));
  elapsed_ = new QLabel(QStringLiteral("00:00:00"), this);
  Name(elapsed_, LoadStr(9021), LoadStr(9021));
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  bar_->setRange(0, 0);
  Name(bar_, LoadStr(9024), LoadStr(9024));
  cancelButton_ = new QPushButton(LoadStr(9023), this);
  Name(cancelButton_, LoadStr(9023));
  layout->addWidget(stage_);
  layout->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addWidget(elapsed_);
  row->addStretch(1);
  row->addWidget(cancelButton_);
  layout->addLayout(row);
  setMinimumWidth(480);
  connect(cancelButton_, &QPushButton::clicked, this, &CBuildingDialog::AskCancel);
  // Elapsed time counts from construction. Each timer tick formats the milliseconds since then.
  clock_.start();
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this,
          [this] { elapsed_->setText(FromU16(FormatElapsed(static_cast<uint64_t>(clock_.elapsed())))); });
  timer->start(1000);
}

// The text is copied before posting because the view only lends it. After a cancel, stage updates
// are dropped so the cancel text stays shown.
void CBuildingDialog::SetStageText(std::u16string_view text) {
  QString copy = FromU16(text);
  QMetaObject::invokeMethod(
      this, [this, copy] { if (!cancel_.load()) stage_->setText(copy); }, Qt::QueuedConnection);
}

void CBuildingDialog::SetElapsedText(std::u16string_view) {
  // The window's own timer shows the time since building began.
}

void CBuildingDialog::SetRange(uint32_t range) {
  // Clamped because QProgressBar takes int: 4294967295 becomes 2147483647.
  const int maximum = static_cast<int>(std::min<uint32_t>(range, INT32_MAX));
  QMetaObject::invokeMethod(
      this, [this, maximum] { bar_->setRange(0, maximum); bar_->setValue(0); }, Qt::QueuedConnection);
}

// The sum is taken on the interface thread from the bar's current value and capped at its maximum.
void CBuildingDialog::Advance(uint32_t delta) {
  QMetaObject::invokeMethod(
      this, [this, delta] { bar_->setValue(std::min<int>(bar_->maximum(), bar_->value() + static_cast<int>(delta))); },
      Qt::QueuedConnection);
}

void CBuildingDialog::SetPosition(uint32_t position) {
  QMetaObject::invokeMethod(
      this, [this, position] { bar_->setValue(std::min<int>(bar_->maximum(), static_cast<int>(position))); },
      Qt::QueuedConnection);
}

void CBuildingDialog::ResetPosition() {
  QMetaObject::invokeMethod(this, [this] { bar_->setValue(0); }, Qt::QueuedConnection);
}

// Each call makes a new callback, and every one is bound to this window's cancel flag.
std::unique_ptr<IDIRBuildCallback> CBuildingDialog::MakeCallback() {
  return std::make_unique<CWindowBuildCallback>(this);
}

// cancel_ is atomic because the worker's callbacks read it while the interface thread sets it.
bool CBuildingDialog::AskCancel() {
  if (cancel_.load()) return true;
  if (!AskYesNo(this, windowTitle(), LoadStr(9025))) return false;
  cancel_.store(true);
  cancelButton_->setEnabled(false);
  stage_->setText(LoadStr(187));
  return true;
}

void CBuildingDialog::reject() { AskCancel(); }

QString CBuildingDialog::StageText() const { return stage_->text(); }

// Order matters: register, disable, start the worker, then exec() keeps handling events, including
// the worker's queued updates, until the worker posts done(). join() comes after exec() because
// the worker captures dialog and work by reference.
void RunWithDialog(QDialog& dialog, QWidget* blocked, const std::function<void()>& work) {
  OpenWindow open(&dialog);
  if (blocked) blocked->setEnabled(false);
  dialog.setModal(true);
  std::thread worker = StartThread([&] {
    work();
    QMetaObject::invokeMethod(&dialog, [&dialog] { dialog.done(QDialog::Accepted); }, Qt::QueuedConnection);
  });
  dialog.exec();
  worker.join();
  if (blocked) blocked->setEnabled(true);
}

std::unique_ptr<CScanSession> ScanWithWindow(QWidget* mainWindow, QWidget* blocked, IStorageDev* device,
                                             const RawScanSettings& settings, const CBadSectorMap* knownBad) {
  // Known bad sectors are added before the scan runs. If Run returns false, the session is
  // destroyed and null is returned.
  auto session = std::make_unique<CScanSession>(device, settings);
  if (knownBad) session->AddKnownBadSectors(*knownBad);
  CIntelligentSearchingDialog dialog(mainWindow);
  bool ran = false;
  // ran is written on the worker and read only after RunWithDialog has joined it.
  RunWithDialog(dialog, blocked, [&] { ran = session->Run(&dialog); });
  if (!ran) return nullptr;
  return session;
}

ResultTree BuildTreeWithWindow(QWidget* mainWindow, QWidget* blocked, CScanSession& session,
                               const std::vector<CSearchedPartitionInfo*>& chosen) {
  CBuildingDialog dialog(mainWindow);
  ResultTree tree;
  RunWithDialog(dialog, blocked, [&] {
    // The tree is assigned on the worker. The factory makes one window-bound callback each time
    // the build asks for one.
    tree = BuildResultTree(session, chosen, [&dialog] { return dialog.MakeCallback(); });
  });
  // A disk made to exhaust memory stops the listing at a cap; say so.
  if (tree.root && (tree.nodeCapReached || session.CarvedFilesOverCap() > 0)) {
    QMessageBox::information(mainWindow, GetConfig().ProductTitle(), LoadStr(9312));
  }
  return tree;
}

// With no window open there is nothing to stop, so it returns true. Otherwise the newest entry is
// asked.
bool AskCancelOpenProgressWindow() {
  if (gOpen.empty()) return true;
  QDialog* dialog = gOpen.back();
  if (auto* scan = qobject_cast<CIntelligentSearchingDialog*>(dialog)) return scan->AskCancel();
  if (auto* build = qobject_cast<CBuildingDialog*>(dialog)) return build->AskCancel();
  // Other progress windows (saving) offer the same question as an invokable AskCancel.
  bool asked = false;
  // False when the dialog has no invokable AskCancel or it answers false.
  return QMetaObject::invokeMethod(dialog, "AskCancel", Qt::DirectConnection, Q_RETURN_ARG(bool, asked)) && asked;
}

bool ProgressWindowOpen() { return !gOpen.empty(); }

}  // namespace zida::app
