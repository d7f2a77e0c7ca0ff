/*
 * Runs the main window: a stack of pages managed by a controller, starting with the home page.
 * Each scan, image copy or image opening runs under a modal progress window, and the page showing
 * the result is pushed afterwards. ScanSource is the shared path: it scans, then either pushes a
 * full-scan page when the scan found candidates or builds a file tree for a browser page.
 * closeWhenIdle_ ties closing to long work: a close during a progress window only asks to stop the
 * work, and each step that ran such a window closes the main window once it gets control back.
 */
#include "app/MainFrame.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTimer>

#include "app/Config.h"
#include "app/FullScanPage.h"
#include "app/HomePage.h"
#include "app/ImagingWindow.h"
#include "app/ProgressDialogs.h"
#include "app/PlainText.h"
#include "app/Resources.h"
#include "app/browser/FileBrowserPage.h"
#include "app/browser/SaveWindows.h"
#include "app/browser/SearchWizard.h"
#include "app/preview/Preview.h"
#include "core/Log.h"
#include "devices/Source.h"

namespace zida::app {

CHardDriveMainFrame::CHardDriveMainFrame(DriveLoader loader) : loader_(std::move(loader)) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(GetConfig().WindowTitle());
  Name(this, windowTitle());
  setWindowIcon(QIcon(QStringLiteral(":/images/zida.svg")));
  resize(970, 680);
  setMinimumSize(610, 480);
  stack_ = new QStackedWidget(this);
  Name(stack_, windowTitle());
  setCentralWidget(stack_);
  // The home page pushed first is stack widget 0, which is where HomePage looks for it.
  controller_ = std::make_unique<PartitionRecModeController>(stack_);
  controller_->Push(new CHardDrivePage(this));
}

CHardDriveMainFrame::~CHardDriveMainFrame() {
  // Pages go before the window's own children.
  controller_.reset();
}

CHardDrivePage* CHardDriveMainFrame::HomePage() const {
  // Null when the stack is empty or widget 0 is not a home page.
  return stack_->count() ? qobject_cast<CHardDrivePage*>(stack_->widget(0)) : nullptr;
}

QWidget* CHardDriveMainFrame::Pages() const { return stack_; }

bool CHardDriveMainFrame::ChangeLanguage(uint32_t number) {
  // When the language fails to load, the current language stays and nothing is stored.
  if (!LanguageSetup(number)) {
    QMessageBox::information(this, GetConfig().ProductTitle(), LoadStr(9011));
    return false;
  }
  StoreLanguageNumber(number);
  setWindowTitle(GetConfig().WindowTitle());
  // The language menu is only on the home page, so the home page is on top.
  controller_->ReplaceTop(new CHardDrivePage(this));
  return true;
}

void CHardDriveMainFrame::ScanSource(std::shared_ptr<ScannedSource> source) {
  source->session = ScanWithWindow(this, stack_, source->device, controller_->ScanSettings(), &source->knownBad);
  // A null session means no scan ran; the error goes only to the log.
  if (!source->session) {
    LogError("cannot start the scan thread");
    return;
  }
  // A close asked during the scan happens from the event loop after this call returns, not from
  // inside it.
  if (closeWhenIdle_) {
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  // When the scan found candidates, the full-scan page takes over and no tree is built here.
  if (!source->session->Candidates().empty()) {
    controller_->Push(NewFullScanPage(source));
    return;
  }
  ResultTree tree = BuildTreeWithWindow(this, stack_, *source->session, {});
  if (closeWhenIdle_) {
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  if (tree.root) {
    if (source->wholeDisk) {
      controller_->Push(NewFileBrowserPage(std::move(tree.root), source));
    } else {
      GotoFileBrowserPage(std::move(tree.root), source);
    }
    return;
  }
  // A tree the user cancelled shows no message; an empty one gets a different message for a whole
  // disk than for any other source.
  if (tree.cancelled) return;
  QMessageBox::information(this, GetConfig().ProductTitle(), LoadStr(source->wholeDisk ? 331 : 106));
}

void CHardDriveMainFrame::ScanImageFile(const QString& path, const QString& mapPath) {
  auto opened = std::make_shared<OpenedSource>(OpenSource(path.toStdString()));
  // A source that cannot be opened shows its error and is not scanned.
  if (!*opened) {
    PlainMessage(this, QMessageBox::Warning, QString::fromStdString(opened->error));
    return;
  }
  // A copy of a failing disk keeps its map beside it: what the copy could
  // not read holds zeros, and is known bad before the scan.
  QString map = mapPath;
  // With no map given, a map at the default path beside the image is used only if it exists.
  if (map.isEmpty()) {
    const QString beside = QString::fromStdString(DefaultMapPath(path.toStdString()));
    if (QFileInfo::exists(beside)) map = beside;
  }
  if (!map.isEmpty()) {
    std::string error;
    // A map that fails to attach is reported, and the scan still goes on without it.
    if (!AttachRescueMap(*opened, map.toStdString(), &error)) {
      QMessageBox box(QMessageBox::Warning, GetConfig().ProductTitle(), QString::fromStdString(error),
                      QMessageBox::Ok, this);
      box.setTextFormat(Qt::PlainText);
      box.exec();
    }
  }
  // An incomplete image (a segment set that ends early) is still scanned:
  // what it holds is readable, and the rest fails as failed reads.
  if (!opened->image.warning.empty()) {
    PlainMessage(this, QMessageBox::Warning, QString::fromStdString(opened->image.warning));
  }
  auto source = std::make_shared<ScannedSource>();
  source->device = opened->device.get();
  // Only images and disks count as a whole disk.
  source->wholeDisk = opened->kind == SourceKind::kImage || opened->kind == SourceKind::kDisk;
  // owner keeps the opened source alive as long as the ScannedSource, since device is a raw
  // pointer into it.
  source->owner = opened;
  source->name = SafeText(QFileInfo(path).fileName());
  source->knownBad = opened->knownBad;
  // Destinations on the source are worked out only for sources that are not images.
  if (opened->kind != SourceKind::kImage) source->onSource = SourceRelationForPath(opened->path);
  ScanSource(std::move(source));
}

void CHardDriveMainFrame::CreateDiskImage(std::shared_ptr<ScannedSource> source, QString imagePath) {
  if (!source || !source->device) return;
  if (imagePath.isEmpty()) {
    // A file name from the source's name; a volume's label is text from the
    // disk, so only plain letters and digits of it are kept.
    QString name;
    // For example, 'Data (D:)' keeps 'Data' and suggests Data.img, while 'Bäck up' becomes
    // B_ck_up.
    for (const QChar c : source->name.section(u'(', 0, 0).trimmed()) {
      name += (c.isLetterOrNumber() && c.unicode() < 128) ? c : QChar(u'_');
    }
    if (name.isEmpty()) name = QStringLiteral("disk");
    const QString suggested = QDir::homePath() + u'/' + name + QStringLiteral(".img");
    imagePath = QFileDialog::getSaveFileName(this, LoadStr(9300), suggested, LoadStr(9306), nullptr,
                                             QFileDialog::DontConfirmOverwrite);
    if (imagePath.isEmpty()) return;
  }
  const DiskImageOutcome outcome = CreateDiskImageWithWindow(this, stack_, *source->device, imagePath, source->onSource);
  if (closeWhenIdle_) {
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  // The map path goes along so that the scan of the new image uses its map.
  if (outcome.scan) ScanImageFile(outcome.image, outcome.map);
}

CDRPage* CHardDriveMainFrame::NewFullScanPage(std::shared_ptr<ScannedSource> source) {
  return new CHardDriveFullScanPage(std::move(source), *this);
}

CDRPage* CHardDriveMainFrame::NewFileBrowserPage(std::unique_ptr<CFileSystemNode> root,
                                                 std::shared_ptr<ScannedSource> source) {
  auto* page = new CDRFileBrowserPage(std::move(root), std::move(source), *controller_);
  // The page asks; the windows that answer live beside it.
  connect(page, &CDRFileBrowserPage::SearchRequested, page, [page] {
    if (auto criteria = RunSearchWizard(page, page->Root())) page->ShowSearchResults(*criteria);
  });
  connect(page, &CDRFileBrowserPage::RecoverCheckedRequested, page,
          [page] { RecoverCheckedFiles(page, *page->Root(), *page->Source()); });
  connect(page, &CDRFileBrowserPage::RecoverFileRequested, page,
          [page](CFileNode* node) { RecoverOneFile(page, *node, *page->Source()); });
  connect(page, &CDRFileBrowserPage::PreviewFileRequested, page,
          [page](CFileNode* node) { PreviewFile(page, *node, *page->Source()->device); });
  return page;
}

void CHardDriveMainFrame::GotoFileBrowserPage(std::unique_ptr<CFileSystemNode> root,
                                              std::shared_ptr<ScannedSource> source) {
  controller_->Push(NewFileBrowserPage(std::move(root), std::move(source)));
}

void CHardDriveMainFrame::closeEvent(QCloseEvent* event) {
  if (ProgressWindowOpen()) {
    // Long work runs: stop it first; the window closes once it has ended.
    if (AskCancelOpenProgressWindow()) closeWhenIdle_ = true;
    event->ignore();
    return;
  }
  CDRPage* top = controller_->Top();
  // The top page can refuse to be left, which keeps the window open.
  if (top && !top->CanLeave()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace zida::app
