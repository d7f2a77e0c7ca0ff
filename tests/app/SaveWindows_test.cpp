// The saving windows driven offscreen: the destination window with every
// check's message and the question about the source, the "Saving files"
// window, the summary, end to end from scanned FAT32 and NTFS images, and a
// destination that fails under the writer.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "app/ListModel.h"
#include "app/Page.h"
#include "app/ProgressDialogs.h"
#include "app/Resources.h"
#include "app/browser/SaveWindows.h"
#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "catalogue/TreeBuilder.h"
#include "core/Text.h"
#include "fixtures/FatImage.h"
#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"
#include "fixtures/TmpfsMount.h"
#include "storage/ImageFileDev.h"
#include "storage/MemoryStorageDev.h"

namespace zida::app {
namespace {

namespace fs = std::filesystem;
using test::App;
using test::OnModal;
using zida::test::FatImage;
using zida::test::TempDir;
using zida::test::TmpfsMount;

// A file's properties that hold the writer's thread when it first asks for
// the name (before the file is made) until the test lets it go on.
class Gate {
 public:
  // Marks the gate reached and wakes WaitReached, then blocks until Release. The flags never go
  // back to false, so the gate works once. After Release, every later Wait returns at once.
  void Wait() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    // The predicate guards against spurious wake-ups and lets a Release that came first pass
    // straight through.
    changed_.wait(lock, [this] { return released_; });
  }
  // Called by the test to learn that the writer is now parked in Wait.
  void WaitReached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reached_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false, released_ = false;
};

// GetName blocks only on threads other than the one that built the object. Tree display and checks
// on the UI thread never wait, while the writer's thread does.
class GatedProperties : public CStoredFileProperties {
 public:
  GatedProperties(std::u16string_view name, Gate* gate) : CStoredFileProperties(name), gate_(gate) {}
  const char16_t* GetName() const override {
    if (gate_ && std::this_thread::get_id() != uiThread_) gate_->Wait();
    return CStoredFileProperties::GetName();
  }

 private:
  Gate* gate_;
  // This is captured at construction, so the properties must be made on the UI thread for the test
  // of the thread in GetName to mean anything.
  std::thread::id uiThread_ = std::this_thread::get_id();
};

// A tree made by hand: files laid one after another on a memory disk, one
// run each, in one volume of one sector per cluster under Root.
struct HandSource {
  // Builds one checked volume node named "1 NTFS" under Root. That name becomes the folder under
  // the destination, as in "/1 NTFS/first.bin".
  HandSource() : dev(16384), root(BuildRootFileNode()) {
    auto v = std::make_unique<CFileSystemNode>();
    auto props = std::make_unique<CMyFileProperties>(u"1 NTFS");
    props->SetCheckState(kChecked);
    v->SetProperties(std::move(props));
    v->SetVolumeLocation(0, 1);
    volume = v.get();
    root->AppendChild(std::move(v));
  }
  // A checked file of `size` pattern bytes; returns its bytes.
  std::string AddFile(const std::u16string& name, size_t size, uint16_t attributes = 0, Gate* gate = nullptr) {
    // The pattern is seeded with the start sector, so files placed in different sectors get
    // different bytes.
    const std::string bytes = FatImage::Bytes(size, static_cast<uint32_t>(next));
    dev.Write(next, bytes.data(), bytes.size());
    auto runs = std::make_unique<CFATDataRunList>();
    // The size is rounded up to 512-byte sectors: 3000 bytes take 6 sectors, 1000 take 2.
    const uint64_t sectors = (size + 511) / 512;
    runs->PushRun({next, sectors});
    // The next file starts after this one's last sector. Starting from sector 1, a 3000-byte file
    // fills sectors 1 to 6 and leaves next at 7.
    next += sectors;
    auto props = std::make_unique<GatedProperties>(name, gate);
    props->SetSize(size);
    props->SetAttributes(attributes);
    props->SetDataRunList(std::move(runs));
    props->SetCheckState(kChecked);
    auto* node = new CFileNode;
    node->SetProperties(std::move(props));
    volume->AppendChild(node);
    // Recounting after each file keeps the selection totals current. For example, 1000 and 2000
    // bytes show as "2.930 KB in 2 files", since 3000/1024 ≈ 2.930.
    RecountAllStatistics(root.get());
    return bytes;
  }
  // A checked file that claims `size` bytes without data (for the checks only).
  void AddClaimedFile(const std::u16string& name, uint64_t size, uint16_t attributes = 0) {
    // No data run list is attached, so only the size and attributes take part in the destination
    // checks.
    auto props = std::make_unique<CStoredFileProperties>(name, attributes);
    props->SetSize(size);
    props->SetCheckState(kChecked);
    auto* node = new CFileNode;
    node->SetProperties(std::move(props));
    volume->AppendChild(node);
    RecountAllStatistics(root.get());
  }
  // Only the device is set; every other field keeps its default.
  ScannedSource Scanned() {
    ScannedSource s;
    s.device = &dev;
    return s;
  }

  CMemoryStorageDev dev;
  std::unique_ptr<CFileSystemNode> root;
  CFileSystemNode* volume = nullptr;
  uint64_t next = 1;
};

// What the system would say about a destination's file system.
VolumeQuery FakeVolume(std::string fsTypeName, int fileSystemType, uint64_t freeBytes, bool readOnly = false) {
  // The lambda captures by value, leaves the error untouched and always reports success. It sets
  // free and available bytes equal and the total to twice the free space, so 1000 free bytes give
  // a total of 2000.
  return [=](const std::string& folder, DestinationVolume* v, int*) {
    v->folder = folder;
    v->mountPoint = "/";
    v->fsTypeName = fsTypeName;
    v->fileSystemType = fileSystemType;
    v->readOnly = readOnly;
    v->availableBytes = v->freeBytes = freeBytes;
    v->totalBytes = freeBytes * 2;
    return true;
  };
}

QPushButton* OkButton(QDialog& dialog) {
  // Takes the first button box found in the dialog and assumes it has an Ok button.
  return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

void ExpectAccessibleNames(QWidget& window) {
  for (QWidget* w : window.findChildren<QWidget*>()) {
    // Only buttons, line edits, progress bars and item views must carry an accessible name; labels
    // and containers are skipped.
    if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QProgressBar*>(w) &&
        !qobject_cast<QAbstractItemView*>(w))
      continue;
    // Visibility is judged relative to the window, so widgets hidden inside it are not required to
    // have a name.
    if (!w->isVisibleTo(&window)) continue;
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
}

TEST(SaveDestination, ShowsTheSelectionAndTheSpaceOfTheFolderBeingChosen) {
  App();
  HandSource source;
  source.AddFile(u"a.bin", 1000);
  source.AddFile(u"b.bin", 2000);
  TempDir dir;
  // With an empty check context and no destination, the free and total space show as "-".
  CSaveDestinationDialog dialog(nullptr, *source.root, {});
  EXPECT_EQ(dialog.SelectionText(), QStringLiteral("You have 2.930 KB selected in 2 files"));
  EXPECT_EQ(dialog.SpaceText(), QStringLiteral("Required Space: 2.930 KB     Free Space:-     Total Space:-"));

  // A folder not made yet is judged by the nearest one above it.
  dialog.SetDestination(QString::fromStdString(dir.File("not/yet")));
  DestinationVolume volume;
  int error = 0;
  ASSERT_TRUE(QueryDestinationVolume(dir.path(), &volume, &error));
  EXPECT_EQ(dialog.SpaceText(), QStringLiteral("Required Space: 2.930 KB     Free Space:%1     Total Space:%2")
                                    .arg(SizeText(UsableFreeBytes(volume)), SizeText(volume.totalBytes)));
  dialog.SetDestination(QStringLiteral("relative/path"));
  // A relative path gets no volume query, so the space goes back to dashes.
  EXPECT_TRUE(dialog.SpaceText().endsWith(QStringLiteral("Free Space:-     Total Space:-")));
  dialog.show();
  QApplication::processEvents();
  ExpectAccessibleNames(dialog);
  test::SaveScreenshot(dialog, QStringLiteral("save_destination"));
}

TEST(SaveDestination, EachRefusalShowsItsMessageAndKeepsTheWindowOpen) {
  App();
  TempDir dir;
  const QString here = QString::fromStdString(dir.File("out"));
  // Each case starts from a fresh source holding a.bin of 5000 bytes. "not enough space" offers
  // 1000 bytes and is refused, while "fits" offers 1048576 bytes and is accepted.
  constexpr uint64_t kGiB = 1ull << 30;
  struct Case {
    const char* name;
    QString path;
    VolumeQuery query;
    std::function<void(HandSource&)> fill;
    QString message;  // empty: accepted
  } cases[] = {
      {"empty", QString(), nullptr, nullptr, "Please select a folder to recover!"},
      {"relative", QStringLiteral("out/x"), nullptr, nullptr, "Invalid path!"},
      {"dot-dot", here + QStringLiteral("/../x"), nullptr, nullptr, "Invalid path!"},
      {"too long", QStringLiteral("/") + QString(246, u'a'), nullptr, nullptr, "Path is too long!"},
      {"symbol", here + QStringLiteral("?"), nullptr, nullptr, "Invalid symbol!"},
      {"parent missing", QString::fromStdString(dir.File("no/such/folder")), nullptr, nullptr,
       "The specified drive does not exist!"},
      {"read-only", here, FakeVolume("ext4", kFsUnknown, kGiB, true), nullptr, "The drive is not writable!"},
      {"encrypted on FAT", here, FakeVolume("vfat", kFsFat32, kGiB),
       [](HandSource& s) { s.AddClaimedFile(u"secret.doc", 100, kAttrEncrypted); },
       LoadStr(kEncryptedNeedsNtfsText)},
      {"5 GiB on FAT32", here, FakeVolume("vfat", kFsFat32, 10 * kGiB),
       [](HandSource& s) { s.AddClaimedFile(u"movie.mkv", 5 * kGiB); }, LoadStr(kFatFileTooLargeText)},
      {"5 GiB on exFAT", here, FakeVolume("exfat", kFsExFat, 10 * kGiB),
       [](HandSource& s) { s.AddClaimedFile(u"movie.mkv", 5 * kGiB); }, QString()},
      {"not enough space", here, FakeVolume("ext4", kFsUnknown, 1000), nullptr,
       LoadStr(kNotEnoughSpaceText)},
      {"fits", here, FakeVolume("ext4", kFsUnknown, 1 << 20), nullptr, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandSource source;
    source.AddFile(u"a.bin", 5000);
    if (c.fill) c.fill(source);
    SaveCheckContext checks;
    checks.queryVolume = c.query;
    CSaveDestinationDialog dialog(nullptr, *source.root, checks);
    dialog.show();
    dialog.SetDestination(c.path);
    QString shown;
    // The message box is answered only when a refusal is expected. In accepted cases no box may
    // appear, so shown must stay empty.
    if (!c.message.isEmpty()) test::AnswerNextMessageBox(QMessageBox::Ok, &shown);
    OkButton(dialog)->click();
    EXPECT_EQ(shown, c.message);
    EXPECT_EQ(dialog.result(), c.message.isEmpty() ? QDialog::Accepted : QDialog::Rejected);
    // A refused dialog stays open for another try, while an accepted one closes.
    EXPECT_EQ(dialog.isVisible(), !c.message.isEmpty());
  }
  // Checks may look at the destination but must not create it.
  EXPECT_FALSE(fs::exists(dir.File("out"))) << "a check made the destination";
}

// The checks' messages and the summary come from the engine as numbers of
// texts, so a language pack translates them.
TEST(SaveDestination, MessagesAndSummaryFollowTheLanguagePack) {
  App();
  SetLanguagePackRoot(QStringLiteral(":/lang"));
  // German is loaded from the built-in ":/lang" root, not from a test folder.
  ASSERT_TRUE(LoadLanguageResources(1031, "german", 147));
  struct BackToEnglish {
    // The destructor restores English even when an assertion ends the test early.
    ~BackToEnglish() { LoadLanguageResources(1033, "english", 0); }
  } backToEnglish;
  TempDir dir;
  HandSource source;
  source.AddFile(u"a.bin", 5000);
  SaveCheckContext checks;
  checks.queryVolume = FakeVolume("ext4", kFsUnknown, 1000);
  CSaveDestinationDialog dialog(nullptr, *source.root, checks);
  dialog.show();
  dialog.SetDestination(QString::fromStdString(dir.File("out")));
  QString shown;
  test::AnswerNextMessageBox(QMessageBox::Ok, &shown);
  OkButton(dialog)->click();
  EXPECT_EQ(shown, QStringLiteral("Nicht genügend freier Speicherplatz. Bitte wählen Sie ein anderes Laufwerk!"));

  // 1536 bytes over 2 files give the German summary "1.500 KB", since 1536/1024 = 1.5.
  CRecoveryProgress progress([] { return 0; });
  progress.BeginRecovery(2, 1536);
  progress.AddBytes(1536);
  progress.FileDone(2);
  CSaveSummaryDialog summary(nullptr, progress.SummaryTexts(false, u"/out"), {}, QStringLiteral("/out"));
  EXPECT_EQ(summary.Lines(), (QStringList{QStringLiteral("Das Speichern ist abgeschlossen."),
                                          QStringLiteral("2 Dateien wurden wiederhergestellt."),
                                          QStringLiteral("Wiederhergestellte Datenmenge insgesamt: 1.500 KB."),
                                          QStringLiteral("Die Dateien wurden gespeichert in: /out")}));
}

TEST(SaveDestination, DestinationOnTheSourceAsksAndYesGoesOn) {
  App();
  TempDir dir;
  HandSource source;
  source.AddFile(u"a.bin", 5000);
  ScannedSource scanned = source.Scanned();
  // Every destination counts as being on the source, so each click on Ok asks the question.
  scanned.onSource = [](const DestinationVolume&) { return true; };
  // A fresh dialog is built per answer. No must leave it open and rejected; Yes must accept and
  // close it.
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    CSaveDestinationDialog dialog(nullptr, *source.root, WindowCheckContext(nullptr, scanned));
    dialog.show();
    dialog.SetDestination(QString::fromStdString(dir.File("out")));
    QString question;
    test::AnswerNextMessageBox(answer, &question);
    OkButton(dialog)->click();
    EXPECT_EQ(question, LoadStr(kDestinationOnSourceQuestion));
    EXPECT_EQ(dialog.result(), answer == QMessageBox::Yes ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(dialog.isVisible(), answer == QMessageBox::No);
  }
}

TEST(SavingWindow, ShowsProgressIgnoresEnterAndEscapeAndQuitsOnlyOnYes) {
  App();
  CSavingDialog window(nullptr);
  window.show();
  constexpr uint64_t kMiB = 1ull << 20;
  // The total is 1536 MiB, which is 1.5 GiB. The bar therefore counts in MiB (maximum 1536), and
  // the label shows "1.50 GB".
  EXPECT_EQ(window.BeginRecovery(120, 1536 * kMiB), 0);
  EXPECT_EQ(window.BeginFile(u"DCIM/holiday <b>2024</b>.jpg"), 0);
  EXPECT_EQ(window.AddBytes(500 * kMiB), 0);
  // The timer tick is called by hand, and qWait lets the queued repaint reach the widgets before
  // they are read.
  window.Progress().OnTimer();
  QTest::qWait(50);
  auto* bar = window.findChild<QProgressBar*>(QStringLiteral("Bar"));
  EXPECT_EQ(bar->maximum(), 1536);  // MiB from 1 GiB on
  EXPECT_EQ(bar->value(), 500);
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("SavedSize"))->text(), QStringLiteral("500.00 MB / 1.50 GB"));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("TimeLeft"))->text(), QStringLiteral("Calculating..."));
  // The name is shown as text, never as markup.
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("FileName"))->textFormat(), Qt::PlainText);
  EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("FileName"))->text().contains(QStringLiteral("<b>")));
  ExpectAccessibleNames(window);
  test::SaveScreenshot(window, QStringLiteral("saving_files"));

  // Neither Return, Enter nor Escape may close the window or open the quit question.
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    QTest::keyClick(&window, key);
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible()) << key;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a key asked to quit";
  }
  // A return of 0 means go on; after a confirmed cancel it becomes -1.
  EXPECT_EQ(window.AddBytes(1), 0);

  auto* cancel = window.findChild<QPushButton*>(QStringLiteral("Cancel"));
  QString question;
  // Answering No leaves saving running. Poll still returns 0, and the button stays usable for the
  // second click.
  test::AnswerNextMessageBox(QMessageBox::No, &question);
  cancel->click();
  EXPECT_EQ(question, QStringLiteral("Quit Saving?"));
  EXPECT_FALSE(window.Progress().IsCancelled());
  EXPECT_EQ(window.Poll(), 0);
  test::AnswerNextMessageBox(QMessageBox::Yes);
  cancel->click();
  EXPECT_TRUE(window.Progress().IsCancelled());
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_EQ(window.AddBytes(1), -1);
  EXPECT_EQ(window.Poll(), -1);
}

// Closing the main window while files are saved asks the saving window's
// question; Yes stops the writer.
TEST(SavingWindow, ClosingTheProgramWhileSavingAsksToQuit) {
  App();
  CSavingDialog window(nullptr);
  bool stopped = false;
  QString question;
  // This handler stands in for the main window's close: once the saving window is modal, it
  // answers Yes and asks through AskCancelOpenProgressWindow.
  auto watch = OnModal::Of<CSavingDialog>([&](CSavingDialog*) {
    test::AnswerNextMessageBox(QMessageBox::Yes, &question);
    stopped = AskCancelOpenProgressWindow();
  });
  std::atomic<bool> writerSawCancel{false};
  RunWithDialog(window, nullptr, [&] {
    // A writer that goes on until told to stop, for ten seconds at most.
    for (int i = 0; i < 2000 && !writerSawCancel; ++i) {
      // The writer learns of the cancel only through Poll returning -1.
      writerSawCancel = window.Poll() == -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(writerSawCancel);
  EXPECT_EQ(question, QStringLiteral("Quit Saving?"));
}

// Checks every file below `root`, saves through the windows into `out` and
// gives the summary's lines and failed files.
struct SaveRun {
  QStringList lines, failed, incomplete;
};
// Three watchers answer the windows in the order they open: the destination is set and accepted,
// duringSave runs while "Saving files" is shown, and the summary is read and accepted. They must
// exist before RecoverCheckedFiles opens the windows.
SaveRun SaveThroughWindows(CFileSystemNode& root, const ScannedSource& source, const std::string& out,
                           std::function<void()> duringSave = nullptr, const QString& screenshot = {}) {
  SaveRun run;
  QWidget page;
  auto destination = OnModal::Of<CSaveDestinationDialog>([&](CSaveDestinationDialog* d) {
    d->SetDestination(QString::fromStdString(out));
    OkButton(*d)->click();
  });
  auto saving = OnModal::Of<CSavingDialog>([&](CSavingDialog*) {
    // This runs on the UI thread while the writer works. It may wait on a Gate because
    // GatedProperties blocks only other threads.
    if (duringSave) duringSave();
  });
  auto summary = OnModal::Of<CSaveSummaryDialog>([&](CSaveSummaryDialog* d) {
    run.lines = d->Lines();
    run.failed = d->FailedFiles();
    run.incomplete = d->IncompleteFiles();
    // The open-folder button is expected to name the destination exactly as given.
    EXPECT_EQ(d->OpenFolderButton()->text(), QString::fromStdString(out));
    ExpectAccessibleNames(*d);
    if (!screenshot.isEmpty()) test::SaveScreenshot(*d, screenshot);
    d->accept();
  });
  RecoverCheckedFiles(&page, root, source);
  // Done confirms the destination and summary windows really appeared; otherwise the SaveRun
  // fields would be empty without a clear cause.
  EXPECT_TRUE(destination->Done());
  EXPECT_TRUE(summary->Done());
  return run;
}

// The device and root are handed back through the caller's pointers so they outlive the returned
// source, whose device field points at the device.
std::unique_ptr<ScannedSource> ScanImage(const std::string& path, std::unique_ptr<CImageFileDev>& device,
                                         std::unique_ptr<CFileSystemNode>& root) {
  device = std::make_unique<CImageFileDev>(path);
  EXPECT_TRUE(device->IsOpen());
  auto source = std::make_unique<ScannedSource>();
  source->device = device.get();
  source->session = std::make_unique<CScanSession>(device.get());
  EXPECT_TRUE(source->session->Run(nullptr));
  ResultTree tree = BuildResultTree(*source->session, SuggestedCandidates(*source->session));
  root = std::move(tree.root);
  // Every node is checked so that the whole scan is saved. A null root is left for the caller's
  // ASSERT_NE.
  if (root) WalkStatistics(root.get(), kChecked);
  return source;
}

// Every file of `want` (path below the volume's folder in the tree, bytes)
// was saved whole under `out`.
void ExpectSaved(const CFileNode& root, const std::string& out, const std::string& volume,
                 const std::map<std::string, std::string>& want) {
  const auto paths = zida::test::TreePaths(&root);
  for (const auto& [path, bytes] : want) {
    std::string found;
    // A tree path matches when it ends with the wanted path and starts with the volume's folder.
    // If several match, the last one wins. The saved file is then read from the same relative path
    // under out.
    for (const auto& [treePath, node] : paths) {
      if (treePath.size() >= path.size() && treePath.compare(treePath.size() - path.size(), path.size(), path) == 0 &&
          treePath.rfind(volume + "/", 0) == 0)
        found = treePath;
    }
    ASSERT_FALSE(found.empty()) << path << " is not in the tree";
    EXPECT_TRUE(zida::test::ReadFile(out + "/" + found) == bytes) << found;
  }
}

TEST(SaveWindows, Fat32ImageSavedByteExactThroughTheWindows) {
  App();
  // Missing tools fail the test rather than skip it.
  if (!FatImage::HaveTools()) GTEST_FAIL() << "mkfs.fat and mtools are needed";
  TempDir dir;
  FatImage fat(dir, "fat32.img", 32, 64 * 1024, {"-n", "PHOTOS"});
  ASSERT_TRUE(fat.ok());
  const std::string photo = FatImage::Bytes(150000, 1), notes = "some notes\n", gone = FatImage::Bytes(9000, 3);
  fat.MakeDir("Pics");
  fat.AddFile("Pics/Cat Photo.jpg", photo);
  fat.AddFile("My Notes.txt", notes);
  fat.AddFile("Gone Away.bin", gone);
  fat.Delete("Gone Away.bin");
  const std::string disk = fat.WithMbr("disk.img", 2048);

  std::unique_ptr<CImageFileDev> device;
  std::unique_ptr<CFileSystemNode> root;
  auto source = ScanImage(disk, device, root);
  ASSERT_NE(root, nullptr);
  const std::string out = dir.File("saved");
  const SaveRun run = SaveThroughWindows(*root, *source, out, nullptr, QStringLiteral("save_summary"));
  // The window may come and go between two looks here; the test of a
  // failing destination holds the writer while it shows.
  ASSERT_FALSE(run.lines.isEmpty());
  EXPECT_EQ(run.lines[0], QStringLiteral("Saving is completed."));
  EXPECT_TRUE(run.failed.isEmpty()) << run.failed.join(u'\n').toStdString();
  // The deleted file is looked up by the tail of its name, "ne Away.bin", so the match does not
  // depend on its leading characters.
  ExpectSaved(*root, out, "1 FAT32", {{"Pics/Cat Photo.jpg", photo}, {"My Notes.txt", notes}, {"ne Away.bin", gone}});
}

TEST(SaveWindows, NtfsImageSavedByteExactThroughTheWindows) {
  App();
  if (const std::string missing = zida::test::NtfsToolsMissing(); !missing.empty()) GTEST_FAIL() << missing;
  TempDir dir;
  zida::test::NtfsVolumeImage ntfs(dir.File("ntfs.img"), 16 << 20);
  ASSERT_TRUE(ntfs.ok()) << ntfs.error();
  ASSERT_TRUE(ntfs.Mount()) << ntfs.error();
  const std::string report = zida::test::PatternBytes(70000, 5), gone = zida::test::PatternBytes(20000, 6);
  ASSERT_TRUE(ntfs.MakeDirs("docs"));
  ASSERT_TRUE(ntfs.Write("docs/report.bin", report));
  // This small file gives a case with resident data next to the multi-cluster report.bin.
  ASSERT_TRUE(ntfs.Write("tiny.txt", "resident\n"));
  ASSERT_TRUE(ntfs.Write("gone.bin", gone));
  ASSERT_TRUE(ntfs.Remove("gone.bin"));
  ASSERT_TRUE(ntfs.Unmount());

  std::unique_ptr<CImageFileDev> device;
  std::unique_ptr<CFileSystemNode> root;
  auto source = ScanImage(ntfs.path(), device, root);
  ASSERT_NE(root, nullptr);
  const std::string out = dir.File("saved");
  const SaveRun run = SaveThroughWindows(*root, *source, out);
  ASSERT_FALSE(run.lines.isEmpty());
  EXPECT_EQ(run.lines[0], QStringLiteral("Saving is completed."));
  EXPECT_TRUE(run.failed.isEmpty()) << run.failed.join(u'\n').toStdString();
  ExpectSaved(*root, out, "1 NTFS", {{"docs/report.bin", report}, {"tiny.txt", "resident\n"}, {"gone.bin", gone}});
}

// The writer is held before the second file while the destination goes away
// or turns read-only; the summary lists the files that were not saved.
TEST(SaveWindows, DestinationFailingDuringSavingShowsTheFailedFiles) {
  App();
  struct Case {
    const char* name;
    std::function<bool(const std::string& dest, TmpfsMount& mount)> fault;
  } cases[] = {
      {"removed", [](const std::string& dest, TmpfsMount&) { return fs::remove_all(dest) > 0; }},
      {"read-only", [](const std::string&, TmpfsMount& mount) { return mount.RemountReadOnly(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string mountPoint = dir.File("disk");
    fs::create_directory(mountPoint);
    TmpfsMount mount(mountPoint, "size=4m");
    // Mounting tmpfs can need rights the test lacks, so this case skips rather than fails.
    if (!mount.ok()) GTEST_SKIP() << mount.error();
    const std::string dest = mountPoint + "/out";
    Gate gate;
    HandSource source;
    const std::string first = source.AddFile(u"first.bin", 30000);
    // Only the second file is gated, so the first is written before the fault and the third after
    // it.
    source.AddFile(u"second.bin", 20000, 0, &gate);
    source.AddFile(u"third.bin", 10000);
    bool faulted = false;
    // The hook waits until the writer asks for the second file's name, applies the fault while the
    // writer is held, and only then releases it.
    const SaveRun run = SaveThroughWindows(*source.root, source.Scanned(), dest, [&] {
      gate.WaitReached();
      faulted = c.fault(dest, mount);
      gate.Release();
    });
    // Without a fault the failed-file checks below would test nothing.
    ASSERT_TRUE(faulted);
    ASSERT_GE(run.lines.size(), 2);
    EXPECT_EQ(run.lines[1], QStringLiteral("1 files have already been recovered."));
    ASSERT_EQ(run.failed.size(), 2) << run.lines.join(u'\n').toStdString();
    EXPECT_TRUE(run.failed[0].contains(QStringLiteral("second.bin"))) << run.failed[0].toStdString();
    EXPECT_TRUE(run.failed[1].contains(QStringLiteral("third.bin"))) << run.failed[1].toStdString();
    // After "removed" the folder is gone, so the saved bytes can only be checked in the read-only
    // case.
    if (fs::exists(dest)) {
      EXPECT_TRUE(zida::test::ReadFile(dest + "/1 NTFS/first.bin") == first);
      EXPECT_FALSE(fs::exists(dest + "/1 NTFS/second.bin"));
    }
  }
}

TEST(SaveWindows, SummaryListsTheFilesSavedWithUnreadableSectors) {
  App();
  TempDir dir;
  HandSource source;
  source.AddFile(u"whole.bin", 3000);
  // The damaged file starts at the sector next points to before it is added.
  const uint64_t damaged = source.next;
  source.AddFile(u"damaged.bin", 3000);
  // Sector damaged + 2 is the file's third 512-byte sector, covering bytes 1024 to 1535 of its
  // 3000.
  source.dev.MarkBad(damaged + 2);  // its bytes 1024-1535
  const SaveRun run = SaveThroughWindows(*source.root, source.Scanned(), dir.File("out"), nullptr,
                                         QStringLiteral("save_summary_incomplete"));
  EXPECT_TRUE(run.lines.contains(
      QStringLiteral("1 files are incomplete (unreadable parts saved as zeros).")))
      << run.lines.join(u'\n').toStdString();
  // A file with unreadable sectors is saved with zeros and listed as incomplete, not as failed.
  EXPECT_TRUE(run.failed.isEmpty());
  ASSERT_EQ(run.incomplete.size(), 1) << run.incomplete.join(u'\n').toStdString();
  EXPECT_TRUE(run.incomplete[0].endsWith(
      QStringLiteral("/1 NTFS/damaged.bin: bytes 1024-1535 could not be read from the source (saved as zeros)")))
      << run.incomplete[0].toStdString();
}

TEST(SaveWindows, OneFileThroughSaveAsWithItsTypeFilter) {
  App();
  TempDir dir;
  HandSource source;
  const std::string bytes = source.AddFile(u"photo.jpg", 12345);
  // photo.jpg is the volume's only child, so it is the first.
  CFileNode* file = source.volume->GetFirstChild();
  const std::string target = dir.File("copy.jpg");
  QStringList filters;
  auto saveAs = OnModal::Of<QFileDialog>([&](QFileDialog* d) {
    filters = d->nameFilters();
    d->selectFile(QString::fromStdString(target));
    static_cast<QDialog*>(d)->accept();
  });
  QStringList lines;
  auto summary = OnModal::Of<CSaveSummaryDialog>([&](CSaveSummaryDialog* d) {
    lines = d->Lines();
    d->accept();
  });
  QWidget page;
  RecoverOneFile(&page, *file, source.Scanned());
  ASSERT_EQ(filters.size(), 2);
  // The first filter is built from the file's extension, and "All files (*)" follows it.
  EXPECT_TRUE(filters[0].endsWith(QStringLiteral("(*.jpg)"))) << filters[0].toStdString();
  EXPECT_EQ(filters[1], QStringLiteral("All files (*)"));
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[1], QStringLiteral("1 files have already been recovered."));
  EXPECT_TRUE(zida::test::ReadFile(target) == bytes);
}

}  // namespace
}  // namespace zida::app
