/*
 * Windows for saving found files. A destination chooser shows the selection against the free space
 * and refuses a path the checks reject, a progress window is fed by the writer, and a summary
 * lists what was saved, failed or left incomplete. RecoverCheckedFiles chains the three for every
 * checked entry of the tree; RecoverOneFile uses a save-as dialog instead of the chooser and
 * reopens it until its check passes. Progress reaches the window through a callback that may run
 * on the writing thread and is queued onto the window's thread. Texts come from numbered strings,
 * with values put in by FillIn.
 */
#include "app/browser/SaveWindows.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <climits>
#include <cstring>

#include "app/Config.h"
#include "app/ListModel.h"
#include "app/Page.h"
#include "app/PlainText.h"
#include "app/ProgressDialogs.h"
#include "app/Resources.h"
#include "catalogue/FileNode.h"
#include "catalogue/TreeBuilder.h"
#include "core/Text.h"

namespace zida::app {

// Puts `values` in place of the "%s" and "%d" of a text in turn; a
// translated text can hold no other conversion that could misbehave.
QString FillIn(const QString& format, const QStringList& values) {
  // Example: "%s of %d files" with {"2 MB", "7"} gives "2 MB of 7 files". A placeholder past the
  // last value, or any other % sequence, is copied as it stands.
  QString out;
  int next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size() && (format[i + 1] == u's' || format[i + 1] == u'd') &&
        next < values.size()) {
      out += values[next++];
      // Skips the conversion letter just replaced.
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// The engine's message in the chosen language.
static QString MessageText(const UserMessage& message) {
  // A nonzero number picks the translated string; otherwise the engine's own text is converted.
  return message.number ? LoadStr(message.number) : FromU16(message.text);
}

void ShowMessage(QWidget* parent, const UserMessage& message) {
  // A message whose text is null shows nothing, even when it has a number.
  if (!message.text) return;
  PlainMessage(parent, message.icon == MessageIcon::kWarning ? QMessageBox::Warning : QMessageBox::Information,
               MessageText(message));
}

namespace {

CBadSectorMap* BadSectorsOf(const ScannedSource& source) {
  // Null when the source has no session, so the writers get no bad-sector map.
  return source.session ? &source.session->BadSectors() : nullptr;
}

// The save-as filter of one file: its type by extension, then every file.
QString SaveAsFilter(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  // No dot, a leading dot (".profile") or a trailing dot gives only the every-file filter.
  // Example: "photo.JPG" gives the type's comment, then "(*.JPG)", then the every-file entry.
  if (dot <= 0 || dot + 1 >= name.size()) return LoadStr(9009);
  const QString extension = name.mid(dot);
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  // An unknown type (the default MIME type) or an empty comment falls back to string 206.
  QString type = mime.isDefault() ? QString() : mime.comment();
  if (type.isEmpty()) type = LoadStr(206);
  // A type name with brackets would end the pattern list early.
  type.replace(u'(', u'[').replace(u')', u']');
  return QStringLiteral("%1 (*%2);;%3").arg(type, extension, LoadStr(9009));
}

}  // namespace

SaveCheckContext WindowCheckContext(QWidget* parent, const ScannedSource& source) {
  SaveCheckContext context;
  context.isOnSource = source.onSource;
  // The question defaults to No, so Enter or Escape never agrees to it.
  context.confirmOnSource = [parent](const UserMessage& question) {
    return PlainMessage(parent, QMessageBox::Warning, MessageText(question), QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::No) == QMessageBox::Yes;
  };
  return context;
}

// ------------------------------------------------------------ destination

CSaveDestinationDialog::CSaveDestinationDialog(QWidget* parent, CFileSystemNode& root, SaveCheckContext checks)
    : QDialog(parent), root_(root), checks_(std::move(checks)) {
  setObjectName(QStringLiteral("SaveDestination"));
  setWindowTitle(LoadStr(254));
  Name(this, LoadStr(254));
  // Recounts before reading totals, so size and count follow the checks as they are now.
  RecountAllStatistics(&root_);
  NodeStatistics totals;
  root_.GetStatistics(totals);
  // Kept for UpdateSpace, which shows it against the destination's free space.
  required_ = totals.checkedSize;

  auto* layout = new QVBoxLayout(this);
  selection_ = PlainLabel(
      FillIn(LoadStr(9097), {SizeText(totals.checkedSize), QString::number(totals.checkedFiles)}), this);
  selection_->setObjectName(QStringLiteral("Selection"));
  Name(selection_, selection_->text());
  layout->addWidget(selection_);

  folders_ = new QFileSystemModel(this);
  // Folders and drives only, without . and .., so the tree can only pick a folder.
  folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  folders_->setRootPath(QDir::rootPath());
  tree_ = new QTreeView(this);
  tree_->setObjectName(QStringLiteral("Folders"));
  tree_->setModel(folders_);
  // Only the name column stays visible.
  for (int column = 1; column < folders_->columnCount(); ++column) tree_->hideColumn(column);
  tree_->header()->hide();
  tree_->setSortingEnabled(true);
  tree_->sortByColumn(0, Qt::AscendingOrder);
  tree_->setCurrentIndex(folders_->index(QDir::homePath()));
  tree_->scrollTo(tree_->currentIndex());
  Name(tree_, LoadStr(9094));
  layout->addWidget(tree_, 1);

  auto* row = new QHBoxLayout;
  auto* pathLabel = new QLabel(LoadStr(9094), this);
  path_ = new QLineEdit(this);
  path_->setObjectName(QStringLiteral("DestinationPath"));
  pathLabel->setBuddy(path_);
  Name(pathLabel, pathLabel->text());
  Name(path_, LoadStr(9094));
  row->addWidget(pathLabel);
  row->addWidget(path_, 1);
  layout->addLayout(row);

  space_ = PlainLabel(QString(), this);
  space_->setObjectName(QStringLiteral("Space"));
  Name(space_, LoadStr(237), LoadStr(237));
  layout->addWidget(space_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setText(LoadStr(9023));
  Name(buttons->button(QDialogButtonBox::Cancel), LoadStr(9023));
  buttons->button(QDialogButtonBox::Ok)->setText(LoadStr(254));
  Name(buttons->button(QDialogButtonBox::Ok), LoadStr(254));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &CSaveDestinationDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // Choosing a folder in the tree writes its native path into the field, which updates the space
  // line through textChanged; typing in the field does not move the tree.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) path_->setText(QDir::toNativeSeparators(folders_->filePath(current)));
          });
  connect(path_, &QLineEdit::textChanged, this, &CSaveDestinationDialog::UpdateSpace);
  // Called once directly, since textChanged has not fired for the field's starting text.
  UpdateSpace();
  resize(560, 480);
}

QString CSaveDestinationDialog::Destination() const { return path_->text(); }
void CSaveDestinationDialog::SetDestination(const QString& path) { path_->setText(path); }
QString CSaveDestinationDialog::SelectionText() const { return selection_->text(); }
QString CSaveDestinationDialog::SpaceText() const { return space_->text(); }

void CSaveDestinationDialog::UpdateSpace() {
  // A folder that is not there yet is made on the file system of the
  // nearest folder above it that is.
  QString folder;
  const QString typed = path_->text();
  // A relative path gets no folder and shows "-". An absolute one climbs to its nearest existing
  // folder: "/mnt/data/new/sub" with only "/mnt/data" present measures /mnt/data. The loop also
  // stops at the root or where a path is its own parent.
  if (QDir::isAbsolutePath(typed)) {
    QFileInfo info(QDir::cleanPath(typed));
    while (!info.isDir() && !info.isRoot() && info.absoluteFilePath() != info.absolutePath())
      info = QFileInfo(info.absolutePath());
    if (info.isDir()) folder = info.absoluteFilePath();
  }
  DestinationVolume volume;
  int error = 0;
  QString freeText = QStringLiteral("-"), totalText = QStringLiteral("-");
  // A failed query leaves both free and total as "-".
  if (!folder.isEmpty() && QueryDestinationVolume(folder.toStdString(), &volume, &error)) {
    // The free space the check compares with the selection.
    freeText = SizeText(UsableFreeBytes(volume));
    totalText = SizeText(volume.totalBytes);
  }
  // Three values in order: the selection's size, the free space, the total.
  space_->setText(FillIn(LoadStr(9098), {SizeText(required_), freeText, totalText}));
}

void CSaveDestinationDialog::accept() {
  const QString typed = path_->text();
  // The path as typed first: the checks below make it absolute and drop
  // "." and "..", which would hide a relative path or one that is not the
  // folder it reads as.
  if (const int code = ValidateDestination(typed.toStdU16String(), WriteTest::kSkip, checks_.queryVolume)) {
    ShowMessage(this, DestinationMessage(code));
    return;
  }
  RecoverTreeOptions options;
  options.checks = checks_;
  // Then the recovery check over the tree with the typed path; a refusal also keeps the dialog
  // open.
  const RecoverCheck check = CheckRecovery(root_, typed.toStdString(), options);
  if (!check.check.Go()) {
    ShowMessage(this, check.check.message);
    return;
  }
  // Closes only when both checks pass.
  QDialog::accept();
}

// ------------------------------------------------------------ saving

CSavingDialog::CSavingDialog(QWidget* parent)
    : QDialog(parent), progress_(SteadyTicks(), [this](const RecoveryProgressView& view) {
        // The callback may run on the writing thread; the view is copied into the queued call and
        // shown on the window's thread.
        QMetaObject::invokeMethod(this, [this, view] { Show(view); }, Qt::QueuedConnection);
      }) {
  setObjectName(QStringLiteral("SavingWindow"));
  setWindowTitle(LoadStr(9092));
  Name(this, LoadStr(9092));
  auto* grid = new QGridLayout(this);
  auto addRow = [this, grid](int row, uint32_t caption, const char* objectName) {
    auto* label = new QLabel(LoadStr(caption), this);
    Name(label, label->text());
    QLabel* value = PlainLabel(QString(), this);
    value->setObjectName(QLatin1String(objectName));
    Name(value, LoadStr(caption), LoadStr(caption));
    grid->addWidget(label, row, 0);
    grid->addWidget(value, row, 1);
    return value;
  };
  saved_ = addRow(0, 9093, "SavedSize");
  left_ = addRow(1, 9022, "TimeLeft");
  elapsed_ = addRow(2, 9021, "ElapsedTime");
  file_ = addRow(3, 9095, "FileName");
  file_->setMinimumWidth(380);
  file_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("Bar"));
  bar_->setTextVisible(false);
  // A 0..1 range until a view sets the real one.
  bar_->setRange(0, 1);
  Name(bar_, LoadStr(9092), LoadStr(9092));
  grid->addWidget(bar_, 4, 0, 1, 2);
  cancel_ = new QPushButton(LoadStr(9023), this);
  cancel_->setObjectName(QStringLiteral("Cancel"));
  // Enter must not press it.
  cancel_->setAutoDefault(false);
  cancel_->setDefault(false);
  Name(cancel_, LoadStr(9023));
  grid->addWidget(cancel_, 5, 1, Qt::AlignRight);
  grid->setColumnStretch(1, 1);
  setMinimumWidth(560);
  connect(cancel_, &QPushButton::clicked, this, &CSavingDialog::AskCancel);
  auto* timer = new QTimer(this);
  // Drives the tracker once a second for as long as the window exists.
  connect(timer, &QTimer::timeout, this, [this] { progress_.OnTimer(); });
  timer->start(1000);
  // Shows the starting values at once rather than waiting for the first callback.
  Show(progress_.Snapshot());
}

void CSavingDialog::Show(const RecoveryProgressView& view) {
  saved_->setText(FromU16(view.savedText) + QStringLiteral(" / ") + FromU16(view.totalText));
  // Without an estimate, string 318 is shown as the time left.
  left_->setText(view.haveEstimate ? FromU16(view.timeLeftText) : LoadStr(318));
  elapsed_->setText(FromU16(view.elapsedText));
  // After a cancel, the file line keeps the text AskCancel put there instead of a name.
  if (!progress_.IsCancelled()) {
    const QString name = SafeText(view.fileName);
    // Elided in the middle to at least 380 pixels; the full name goes in the tooltip.
    file_->setText(file_->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(file_->width(), 380)));
    file_->setToolTip(PlainTip(name));
  }
  // Nothing to write shows a full bar.
  if (view.totalBytes == 0) {
    bar_->setRange(0, 1);
    bar_->setValue(1);
  } else {
    // The range is held to 1..INT_MAX to fit QProgressBar's int, and the position to the range.
    const int range = static_cast<int>(std::min<uint64_t>(std::max<uint64_t>(view.barRange, 1), INT_MAX));
    bar_->setRange(0, range);
    bar_->setValue(static_cast<int>(std::min<uint64_t>(view.barPosition, static_cast<uint64_t>(range))));
  }
}

bool CSavingDialog::AskCancel() {
  // True once cancelled, so a second close or click asks nothing more.
  if (progress_.IsCancelled()) return true;
  // Defaults to No; any answer but Yes keeps saving and returns false.
  if (QMessageBox::question(this, windowTitle(), LoadStr(9096), QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) != QMessageBox::Yes)
    return false;
  progress_.RequestCancel();
  // Disabled so the stop is requested only once.
  cancel_->setEnabled(false);
  file_->setText(LoadStr(187));
  return true;
}

void CSavingDialog::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape are swallowed: Escape would otherwise reject the dialog while the writer
  // runs.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void CSavingDialog::closeEvent(QCloseEvent* event) {
  // Closing the window is asking to quit; it closes when the writer stops.
  event->ignore();
  AskCancel();
}

// ------------------------------------------------------------ summary

CSaveSummaryDialog::CSaveSummaryDialog(QWidget* parent, const std::vector<NumberedText>& lines,
                                       const RecoverySummary& summary, const QString& folder)
    : QDialog(parent) {
  setObjectName(QStringLiteral("SaveSummary"));
  setWindowTitle(LoadStr(9092));
  Name(this, LoadStr(9092));
  auto* layout = new QVBoxLayout(this);
  // Each numbered string takes its one value.
  for (const NumberedText& line : lines) lines_ << FillIn(LoadStr(line.number), {FromU16(line.value)});
  // The last line names the folder; the folder itself is the button that opens it.
  const QString last = lines_.isEmpty() ? QString() : lines_.back();
  // Every line but the last becomes a label; the last goes into the folder row below.
  for (qsizetype i = 0; i + 1 < lines_.size(); ++i) {
    QLabel* label = PlainLabel(lines_[i], this);
    Name(label, label->text());
    layout->addWidget(label);
  }
  // Failures are listed by path and reason; when more failed than are listed, one extra row says
  // how many more, e.g. 12 failed with 10 listed ends with "… (+2)".
  if (summary.filesFailed) {
    auto* heading = new QLabel(LoadStr(9099), this);
    Name(heading, heading->text());
    auto* list = new QListWidget(this);
    list->setObjectName(QStringLiteral("FailedFiles"));
    Name(list, LoadStr(9099));
    for (const RecoveryFailure& f : summary.failures) {
      // Paths and reasons pass through SafeText before they are shown.
      const QString path = SafeText(QString::fromStdString(f.path));
      const QString row =
          f.reason.empty() ? path : QStringLiteral("%1: %2").arg(path, SafeText(QString::fromStdString(f.reason)));
      failed_ << row;
      list->addItem(row);
    }
    if (summary.filesFailed > summary.failures.size())
      list->addItem(QStringLiteral("… (+%1)").arg(summary.filesFailed - summary.failures.size()));
    layout->addWidget(heading);
    layout->addWidget(list, 1);
  }
  // Incomplete files follow the same pattern, with their own "… (+n)" row.
  if (!summary.incomplete.empty()) {
    auto* heading = new QLabel(LoadStr(9100), this);
    Name(heading, heading->text());
    auto* list = new QListWidget(this);
    list->setObjectName(QStringLiteral("IncompleteFiles"));
    Name(list, LoadStr(9100));
    for (const IncompleteFile& f : summary.incomplete) {
      incomplete_ << QString::fromStdString(DescribeIncompleteFile(f));
      list->addItem(incomplete_.back());
    }
    if (summary.filesIncomplete > summary.incomplete.size())
      list->addItem(QStringLiteral("… (+%1)").arg(summary.filesIncomplete - summary.incomplete.size()));
    layout->addWidget(heading);
    layout->addWidget(list, 1);
  }
  auto* where = new QHBoxLayout;
  QString caption = last;
  // The folder is cut from the end of the last line so it is not shown twice: "Saved to
  // /home/u/out" with that folder leaves "Saved to", and the button shows the folder.
  if (caption.endsWith(folder)) caption.chop(folder.size());
  QLabel* whereLabel = PlainLabel(caption.trimmed(), this);
  Name(whereLabel, whereLabel->text());
  open_ = new QPushButton(folder, this);
  open_->setObjectName(QStringLiteral("OpenFolder"));
  open_->setAutoDefault(false);
  // The button's accessible name is the whole last line.
  Name(open_, last);
  connect(open_, &QPushButton::clicked, this, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
  where->addWidget(whereLabel);
  where->addWidget(open_, 1);
  layout->addLayout(where);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  Name(buttons->button(QDialogButtonBox::Ok), buttons->button(QDialogButtonBox::Ok)->text());
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  setMinimumWidth(480);
}

// ------------------------------------------------------------ the two ways of saving

void RecoverCheckedFiles(QWidget* parent, CFileSystemNode& root, const ScannedSource& source) {
  // Without a device nothing can be read, so nothing is offered.
  if (!source.device) return;
  CSaveDestinationDialog destination(parent, root, WindowCheckContext(parent, source));
  // Cancelling the chooser ends here; its accept has already run the checks.
  if (destination.exec() != QDialog::Accepted) return;
  const QString folder = destination.Destination();

  CSavingDialog saving(parent);
  RecoverTreeResult result;
  // RecoverTree runs through RunWithDialog with the saving window as its progress; the lambda
  // fills result by reference.
  RunWithDialog(saving, parent, [&] {
    result = RecoverTree(*source.device, root, folder.toStdString(), &saving, BadSectorsOf(source));
  });
  // A folder that could not be made gives a warning with the system's error text and no summary.
  if (result.createError) {
    PlainMessage(parent, QMessageBox::Warning,
                 MessageText(DestinationMessage(kDestinationNotWritable)) + u'\n' + folder + QStringLiteral(": ") +
                     QString::fromLocal8Bit(std::strerror(result.createError)));
    return;
  }
  // The summary texts depend on whether the run was cancelled and name the destination folder.
  CSaveSummaryDialog summary(
      parent, saving.Progress().SummaryTexts(result.cancelled, folder.toStdU16String(), &result.summary),
      result.summary, folder);
  summary.exec();
}

void RecoverOneFile(QWidget* parent, CFileNode& file, const ScannedSource& source) {
  const IFileProperties* p = file.GetProperties();
  // Folders, entries without properties and a source without a device are not saved here.
  if (!p || file.IsFolder() || !source.device) return;
  const QString name = QString::fromUtf16(p->GetName(), p->GetNameLength());
  // The suggested name is made fit for a file name; the filter uses the name as shown.
  const QString suggested = QString::fromStdString(SafeFileName(name.toStdU16String()));
  const QString filter = SaveAsFilter(SafeText(name));
  QString folder = QDir::homePath();
  QString target;
  // A refused check brings the save-as dialog back.
  for (;;) {
    target = QFileDialog::getSaveFileName(parent, LoadStr(254), QDir(folder).filePath(suggested), filter);
    // An empty result means the save-as dialog was cancelled.
    if (target.isEmpty()) return;
    // The next round opens in the folder last chosen.
    folder = QFileInfo(target).absolutePath();
    const SaveCheckResult check = CheckBeforeSavingFile(file, target.toStdU16String(), WindowCheckContext(parent, source));
    if (check.Go()) break;
    ShowMessage(parent, check.message);
  }

  CSavingDialog saving(parent);
  // One file of its size, set before the run so the bar and totals start from it.
  saving.BeginRecovery(1, p->GetSize());
  // Stays kRecoverFailed unless RecoverFile sets a result.
  int result = kRecoverFailed;
  RecoverySummary summary;
  RunWithDialog(saving, parent, [&] {
    result = RecoverFile(*source.device, file, target.toStdString(), &saving, BadSectorsOf(source), &summary);
  });
  // Only kRecoverCancelled counts as a cancel; the summary names the target's folder.
  CSaveSummaryDialog done(
      parent, saving.Progress().SummaryTexts(result == kRecoverCancelled, folder.toStdU16String(), &summary), summary,
      folder);
  done.exec();
}

}  // namespace zida::app
