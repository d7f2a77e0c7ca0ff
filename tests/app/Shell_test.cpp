/*
 * Drives the main window offscreen against a fake device inventory and against disk images built
 * with external tools. It checks the home page's drive list, the page stack, image scans leading
 * to the candidates and file-browser pages, the search-preview-save path, signature-only carving,
 * cancelling a scan and switching language. The Shell fixture gives each test a fresh
 * CHardDriveMainFrame, waits for its first device list, and pops pushed pages before destroying
 * it. Modal windows and message boxes are handled by callbacks registered before the call that
 * opens them, because that call blocks until they close.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/FullScanPage.h"
#include "app/HomePage.h"
#include "app/ListModel.h"
#include "app/MainFrame.h"
#include "app/ProgressDialogs.h"
#include "app/Resources.h"
#include "app/browser/FileBrowserPage.h"
#include "app/browser/SaveWindows.h"
#include "app/browser/SearchWizard.h"
#include "app/preview/PreviewDialog.h"
#include "app/preview/Thumbnails.h"
#include "fixtures/FatImage.h"
#include "fixtures/TestSupport.h"
#include "storage/MemoryStorageDev.h"

namespace zida::app {
namespace {

using zida::test::FatImage;
using zida::test::TempDir;

// Two disks with volumes, one USB stick, and a volume across both disks.
std::shared_ptr<DeviceInventory> FakeDrives() {
  auto inventory = std::make_shared<DeviceInventory>();
  // Each disk gets an in-memory device of the given sector count. strcpy writes into fixed
  // identity buffers, so product strings must fit. The returned pointer refers to the entry the
  // inventory now owns.
  auto disk = [&](int number, const char* product, uint32_t bus, uint64_t sectors) {
    auto d = std::make_unique<ListedDisk>();
    d->device = std::make_unique<CMemoryStorageDev>(sectors);
    d->number = number;
    std::strcpy(d->identity.product, product);
    std::strcpy(d->identity.revision, "1.0");
    d->identity.busType = bus;
    inventory->disks.push_back(std::move(d));
    return inventory->disks.back().get();
  };
  // 2097152 sectors; the home page reports this as 2097152 * 512 = 1073741824 bytes.
  ListedDisk* first = disk(0, "Test SSD", 3, 2097152);
  ListedDisk* stick = disk(1, "Test Stick", 7, 262144);
  // Every volume is a 65536-sector partition device with one extent per listed disk, each covering
  // sectors 0 to 65536.
  auto volume = [&](std::u16string label, std::u16string mount, int fs, std::vector<ListedDisk*> on) {
    auto v = std::make_unique<DriveListEntry>();
    v->device = std::make_unique<CMemoryStorageDev>(65536, kDevicePartition);
    v->label = std::move(label);
    v->mountPoint = std::move(mount);
    v->fileSystem = fs;
    for (ListedDisk* d : on) v->extents.push_back({0, 65536, d});
    v->description = "on test disks";
    // Only a volume lying wholly on the stick counts as USB; "Spanned" covers both disks and does
    // not.
    v->usb = on.size() == 1 && on[0] == stick;
    inventory->volumes.push_back(std::move(v));
  };
  volume(u"Data", u"/mnt/data", kFsNtfs, {first});
  volume(u"Stick", u"/media/stick", kFsFat32, {stick});
  // An empty mount point is shown as "*" in the row text, as in "Spanned(*, NTFS)".
  volume(u"Spanned", u"", kFsNtfs, {first, stick});
  // Only the "Locked(*, " prefix is checked for this row below; the file-system part of its text
  // is left open.
  volume(u"Locked", u"", kFsBitLocker, {first});
  return inventory;
}

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    // FakeDrives is passed as the function itself, not as its result.
    frame_ = std::make_unique<CHardDriveMainFrame>(FakeDrives);
    frame_->show();
    // The first device list loads once the window shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Home()->Model() != nullptr; }, 10000));
  }
  void TearDown() override {
    while (frame_->Controller().Depth() > 1) frame_->Controller().Back();
    frame_.reset();
  }
  CHardDrivePage* Home() const { return frame_->HomePage(); }
  std::unique_ptr<CHardDriveMainFrame> frame_;
};

TEST_F(Shell, HomePageListsDrivesInOrderWithNamedControls) {
  FileTypeRecvListModel& model = *Home()->Model();
  // Disk, its single-piece volumes, the next disk and its volume, then the
  // volume of two pieces.
  ASSERT_EQ(model.GetRowCount(), 6);
  const std::vector<std::pair<int, QString>> expected = {
      {0, QStringLiteral("Test SSD")},     {1, QStringLiteral("Data(/mnt/data, NTFS)")},
      {1, QStringLiteral("Locked(*, ")},   {0, QStringLiteral("Test Stick")},
      {1, QStringLiteral("Stick(/media/stick, FAT32)")}, {1, QStringLiteral("Spanned(*, NTFS)")}};
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(model.Row(row).kind, expected[row].first) << row;
    // Only a prefix is compared, so the text after it is left open.
    EXPECT_TRUE(model.GetCellText(row, 0).startsWith(expected[row].second)) << model.GetCellText(row, 0).toStdString();
    EXPECT_EQ(model.IsGroupHead(row), expected[row].first == 0);
  }
  EXPECT_EQ(model.GetCellValue(0, 1), 2097152ull * 512);
  EXPECT_EQ(model.GetRowImage(0), kImageInternalDisk);
  // The stick disk and its single volume use the external image; the SSD and its volumes use
  // internal ones.
  EXPECT_EQ(model.GetRowImage(3), kImageExternal);
  EXPECT_EQ(model.GetRowImage(4), kImageExternal);
  EXPECT_EQ(model.GetRowImage(1), kImageInternalVolume);
  EXPECT_EQ(model.GetCellText(1, 2), QStringLiteral("on test disks"));
  // A disk row's third column shows the revision; a volume row's shows the description.
  EXPECT_EQ(model.GetCellText(0, 2), QStringLiteral("1.0"));

  // The list shows the cells and a SCAN button per row.
  auto* adapter = static_cast<CListAdapter*>(Home()->List()->model());
  EXPECT_EQ(adapter->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Drive"));
  EXPECT_EQ(adapter->data(adapter->index(1, 0), Qt::AccessibleTextRole).toString(), model.GetCellText(1, 0));
  // Every control of the window has a name, unique within it.
  QTest::qWait(50);
  QSet<QString> names;
  for (QWidget* w : frame_->findChildren<QWidget*>()) {
    // Only controls visible in the window that can take focus are counted.
    if (!w->isVisibleTo(frame_.get()) || !w->focusPolicy()) continue;
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractItemView*>(w)) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
      EXPECT_FALSE(names.contains(w->accessibleName())) << w->accessibleName().toStdString();
      names.insert(w->accessibleName());
    }
  }
  // Row 3 is the "Test Stick" disk, so its button name is "SCAN " followed by that row's text.
  EXPECT_TRUE(names.contains(QStringLiteral("SCAN ") + model.GetCellText(3, 0))) << QStringList(names.values()).join(u'|').toStdString();
  EXPECT_TRUE(names.contains(QStringLiteral("Search for newly connected device")));
  EXPECT_TRUE(names.contains(QStringLiteral("Zida Zirir Adadidur")));
  EXPECT_TRUE(Home()->ModeButton()->isChecked());
  EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Quillmarsh Zida Zirir Adadidur"));
  EXPECT_EQ(frame_->size(), QSize(970, 680));
  EXPECT_EQ(frame_->minimumSize(), QSize(610, 480));
  test::SaveScreenshot(*frame_, QStringLiteral("home_page"));
}

TEST_F(Shell, BitLockerRowsWarnOrRefuse) {
  QString text;
  // The locked volume itself: string 387, no scan.
  test::AnswerNextMessageBox(QMessageBox::Ok, &text);
  // Row 2 is the "Locked" volume in the display order checked in the previous test.
  Home()->ScanRow(2);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Please unlock this BitLocker drive")));
  // Depth 1 means no page was pushed over the home page.
  EXPECT_EQ(frame_->Controller().Depth(), 1u);
}

TEST_F(Shell, PageStackBackShowsThePageAgainAndDestroysTheTop) {
  struct Counting : CDRPage {
    int shownAgain = 0;
    void OnShownAgain() override { ++shownAgain; }
  };
  auto& stack = frame_->Controller();
  auto* middle = new Counting;
  // QPointer becomes null when the page is deleted, which shows that Back destroyed it.
  QPointer<Counting> top = new Counting;
  stack.Push(middle);
  stack.Push(top);
  // Home page plus the two pushed pages.
  EXPECT_EQ(stack.Depth(), 3u);
  EXPECT_EQ(stack.Top(), top.data());
  stack.Back();
  EXPECT_TRUE(top.isNull());
  // Revealed once by the first Back, so OnShownAgain ran exactly once.
  EXPECT_EQ(middle->shownAgain, 1);
  EXPECT_EQ(stack.Top(), middle);
  EXPECT_TRUE(middle->isVisible());
  stack.Back();
  stack.Back();  // the home page stays
  EXPECT_EQ(stack.Depth(), 1u);
  EXPECT_EQ(stack.Top(), Home());
}

// A disk image with a FAT32 volume behind an MBR, made with the real tools.
std::string FatDisk(const TempDir& dir) {
  // Creates a volume labelled GUITEST, with a 20000-byte file in DOCS and a 70000-byte file at the
  // root. It is wrapped in an MBR disk whose partition starts at sector 2048, the start the scan
  // tests expect.
  FatImage fat(dir, "vol.img", 32, 40 * 1024, {"-n", "GUITEST"});
  fat.MakeDir("DOCS");
  fat.AddFile("DOCS/report.txt", FatImage::Bytes(20000, 7));
  fat.AddFile("photo.bin", FatImage::Bytes(70000, 9));
  return fat.WithMbr("disk.img", 2048);
}

TEST_F(Shell, ImageScanHandsTheRankedCandidatesToTheNextPage) {
  // Fails instead of skipping when the image tools are missing.
  if (!FatImage::HaveTools()) FAIL() << "mkfs.fat and mtools are needed";
  TempDir dir;
  const std::string image = FatDisk(dir);
  bool sawWindow = false;
  test::OnNextModal([&](QWidget* modal) {
    sawWindow = qobject_cast<CIntelligentSearchingDialog*>(modal) != nullptr;
    EXPECT_FALSE(frame_->Pages()->isEnabled());
    test::SaveScreenshot(*modal, QStringLiteral("scanning_window"));
  });
  frame_->ScanImageFile(QString::fromStdString(image));
  EXPECT_TRUE(sawWindow);
  EXPECT_TRUE(frame_->Pages()->isEnabled());
  auto* page = qobject_cast<CHardDriveFullScanPage*>(frame_->Controller().Top());
  ASSERT_NE(page, nullptr);
  const auto& candidates = page->Source().session->Candidates();
  ASSERT_FALSE(candidates.empty());
  // The first-ranked candidate is the real partition at sector 2048 and is marked as suggested.
  EXPECT_EQ(candidates.front()->start, 2048u);
  EXPECT_EQ(candidates.front()->suggested, 1);
  FullScanPartitionListModel& list = page->Model();
  ASSERT_GE(list.GetRowCount(), 1);
  // The first list row is the very candidate object, not a copy.
  EXPECT_EQ(list.Partition(0), candidates.front().get());
  EXPECT_EQ(list.GetCellText(0, FullScanPartitionListModel::kLabel), QStringLiteral("GUITEST"));
  test::SaveScreenshot(*frame_, QStringLiteral("candidates_page"));

  // Back asks before the results go; No keeps them.
  QString question;
  test::AnswerNextMessageBox(QMessageBox::No, &question);
  // The Back button is found by its accessible name among the page's push buttons.
  for (auto* button : page->findChildren<QPushButton*>()) {
    if (button->accessibleName() == QStringLiteral("Back")) button->click();
  }
  EXPECT_TRUE(question.startsWith(QStringLiteral("The current results will not be saved.")));
  EXPECT_EQ(frame_->Controller().Top(), page);

  // The same disk as a QCOW2 image opens through the same function.
  const std::string qcow = dir.File("disk.qcow2");
  // qemu-img converts the raw disk to QCOW2 with identical contents, so the same partition must be
  // found.
  ASSERT_EQ(zida::test::RunCommand({"qemu-img", "convert", "-O", "qcow2", image, qcow}).status, 0);
  frame_->ScanImageFile(QString::fromStdString(qcow));
  auto* again = qobject_cast<CHardDriveFullScanPage*>(frame_->Controller().Top());
  ASSERT_NE(again, nullptr);
  // A second scan pushes a new page rather than reusing the first one.
  ASSERT_NE(again, page);
  ASSERT_FALSE(again->Source().session->Candidates().empty());
  EXPECT_EQ(again->Source().session->Candidates().front()->start, 2048u);
}

// The whole way a user goes: an image scanned, its partition chosen, a file
// found through the search wizard (which checks it), previewed, shown as a
// tile, and saved through the
// destination and progress windows; only that file is written, whole.
TEST_F(Shell, ImageToSavedFileThroughThePagesSearchAndSaving) {
  if (!FatImage::HaveTools()) FAIL() << "mkfs.fat and mtools are needed";
  TempDir dir;
  frame_->ScanImageFile(QString::fromStdString(FatDisk(dir)));
  auto* scanPage = qobject_cast<CHardDriveFullScanPage*>(frame_->Controller().Top());
  ASSERT_NE(scanPage, nullptr);
  // Next on the candidates page opens the chosen partition in a file-browser page.
  scanPage->Next();
  auto* page = qobject_cast<CDRFileBrowserPage*>(frame_->Controller().Top());
  ASSERT_NE(page, nullptr);

  auto wizard = test::OnModal::Of<CSearchWizard>([](CSearchWizard* w) {
    w->findChild<QLineEdit*>(QStringLiteral("NamePattern"))->setText(QStringLiteral("*.txt"));
    w->findChild<QAbstractButton*>(QStringLiteral("AutoSelect"))->setChecked(true);
    w->button(QWizard::FinishButton)->click();
  });
  // The handler must be registered before the click, because the click opens the wizard modally.
  page->SearchButton()->click();
  ASSERT_TRUE(wizard->Done());
  ASSERT_NE(page->SearchModel(), nullptr);
  // Of the two files only report.txt matches "*.txt"; photo.bin does not.
  ASSERT_EQ(page->SearchModel()->GetRowCount(), 1);
  EXPECT_EQ(page->SearchModel()->GetCellText(0, 0), QStringLiteral("report.txt"));

  // Its preview opens from the list, on the text tab (it is no picture).
  QString shownTab;
  auto preview = test::OnModal::Of<DRFilePreviewDlg>([&](DRFilePreviewDlg* d) {
    shownTab = d->Tabs()->tabText(d->Tabs()->currentIndex());
    // The tab is read first, then the dialog is closed so OpenRow returns.
    d->reject();
  });
  page->OpenRow(page->SearchList(), 0);
  ASSERT_TRUE(preview->Done());
  // The tab caption includes its surrounding spaces.
  EXPECT_EQ(shownTab, QStringLiteral(" Text "));
  // The thumbnail button shows the same rows as tiles.
  page->ThumbnailButton()->click();
  ASSERT_NE(page->Grid(1), nullptr);
  EXPECT_EQ(page->ListStack(1)->currentWidget(), page->Grid(1));
  // One tile, matching the single search row.
  EXPECT_EQ(page->Grid(1)->TileCount(), 1);

  const std::string out = dir.File("saved");
  auto destination = test::OnModal::Of<CSaveDestinationDialog>([&](CSaveDestinationDialog* d) {
    d->SetDestination(QString::fromStdString(out));
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  QStringList failed;
  auto summary = test::OnModal::Of<CSaveSummaryDialog>([&](CSaveSummaryDialog* d) {
    failed = d->FailedFiles();
    d->accept();
  });
  // Saving opens the destination window and then the summary; both handlers are queued before the
  // click.
  page->Nav()->next()->click();
  EXPECT_TRUE(destination->Done());
  ASSERT_TRUE(summary->Done());
  EXPECT_TRUE(failed.isEmpty()) << failed.join(u'\n').toStdString();

  std::vector<std::filesystem::path> saved;
  // Walks the whole output tree, so any extra file written anywhere would be counted.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) saved.push_back(entry.path());
  }
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].filename(), "report.txt");
  // The folder the file came from is recreated under the destination.
  EXPECT_EQ(saved[0].parent_path().filename(), "DOCS");
  // FatImage::Bytes with the same arguments regenerates the contents, so the saved file must match
  // byte for byte.
  EXPECT_TRUE(zida::test::ReadFile(saved[0].string()) == FatImage::Bytes(20000, 7));
}

TEST_F(Shell, SignatureOnlyScanBuildsTheCarvedTreeOrSaysNothingWasFound) {
  TempDir dir;
  // No file system, one PNG picture in the middle of zeros.
  std::string bytes(8 << 20, '\0');
  const unsigned char png[] = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0,    0,    0,    13,   'I',
                               'H',  'D',  'R',  0,    0,    0,    1,    0,    0,    0,    1,    8,    2,
                               0,    0,    0,    0x90, 0x77, 0x53, 0xDE, 0,    0,    0,    12,   'I',  'D',
                               'A',  'T',  0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01,
                               0x00, 0x18, 0xDD, 0x8D, 0xB0, 0,    0,    0,    0,    'I',  'E',  'N',  'D',
                               0xAE, 0x42, 0x60, 0x82};
  // The picture is placed 1 MiB into the image.
  std::memcpy(bytes.data() + (1 << 20), png, sizeof png);
  zida::test::WriteFile(dir.File("carved.img"), bytes);
  frame_->ScanImageFile(QString::fromStdString(dir.File("carved.img")));
  // With no file system found, the scan leads directly to the browser page holding the carved
  // tree.
  auto* page = qobject_cast<CDRFileBrowserPage*>(frame_->Controller().Top());
  ASSERT_NE(page, nullptr);
  const QModelIndex root = page->PathModel()->index(0, 0);
  // The root has exactly one child, the group of carved files.
  ASSERT_EQ(page->PathModel()->rowCount(root), 1);
  EXPECT_EQ(page->PathModel()->index(0, 0, root).data().toString(), QStringLiteral("Raw Files"));
  test::SaveScreenshot(*frame_, QStringLiteral("signature_tree_page"));

  // Nothing at all on the image: string 331, the home page stays.
  zida::test::WriteFile(dir.File("empty.img"), std::string(4 << 20, '\0'));
  // Returns to the home page so the next scan starts from depth 1.
  frame_->Controller().Back();
  QString text;
  test::AnswerNextMessageBox(QMessageBox::Ok, &text);
  frame_->ScanImageFile(QString::fromStdString(dir.File("empty.img")));
  EXPECT_EQ(text, QStringLiteral("Can not find any files on this device."));
  EXPECT_EQ(frame_->Controller().Depth(), 1u);

  // A path that cannot be opened: one message naming it.
  test::AnswerNextMessageBox(QMessageBox::Ok, &text);
  // The file is never created, so opening the path fails.
  frame_->ScanImageFile(QString::fromStdString(dir.File("missing.img")));
  EXPECT_TRUE(text.contains(QStringLiteral("missing.img"))) << text.toStdString();
}

TEST_F(Shell, CancelAndCloseDuringAScanStopItAndLeaveNothingRunning) {
  TempDir dir;
  // A large sparse image takes long enough to scan for the question to come first.
  {
    FILE* f = std::fopen(dir.File("big.img").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // ftruncate gives a 64 GiB file without writing data, so the scan runs long enough for the
    // close to arrive during it.
    ASSERT_EQ(::ftruncate(fileno(f), 64ll << 30), 0);
    std::fclose(f);
  }
  // Closing the main window asks the cancel question; Yes stops the scan and
  // the window closes when it has ended.
  QString question;
  test::OnNextModal([&](QWidget* modal) {
    auto* scanning = qobject_cast<CIntelligentSearchingDialog*>(modal);
    ASSERT_NE(scanning, nullptr);
    // Queued inside the handler, because the question only appears once close is called on the
    // running scan.
    test::AnswerNextMessageBox(QMessageBox::Yes, &question);
    frame_->close();
  });
  frame_->ScanImageFile(QString::fromStdString(dir.File("big.img")));
  EXPECT_EQ(question, QStringLiteral("Do you want to stop scanning?"));
  // After the scan stops, no progress window may remain open.
  EXPECT_FALSE(ProgressWindowOpen());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame_->isVisible(); }, 5000));
}

}  // namespace
}  // namespace zida::app

namespace zida::app {
namespace {

TEST_F(Shell, LanguageChangeRebuildsTheHomePageOrSaysItFailed) {
  TempDir packs;
  // Both pack folders get a file of the same name, each holding one string: the header caption and
  // the mode-button text checked below.
  QDir().mkpath(QString::fromStdString(packs.File("TEXT")));
  QDir().mkpath(QString::fromStdString(packs.File("XML_TEXT")));
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><resource CompactMode=\"1\" LANGID=\"1031\">";
  zida::test::WriteFile(packs.File("TEXT/147.xml"), head + "<string id=\"283\" value=\"Laufwerk\"/></resource>");
  zida::test::WriteFile(packs.File("XML_TEXT/147.xml"), head + "<string id=\"508\" value=\"Modus\"/></resource>");
  SetLanguagePackRoot(QString::fromStdString(packs.path()));

  CHardDrivePage* before = Home();
  ASSERT_TRUE(frame_->ChangeLanguage(7));
  // Gives the rebuilt home page a moment to appear before it is read.
  QTest::qWait(20);
  CHardDrivePage* after = Home();
  ASSERT_NE(after, nullptr);
  // The home page is replaced by a new object, not updated in place.
  EXPECT_NE(after, before);
  EXPECT_EQ(frame_->Controller().Depth(), 1u);
  // Rebuilt at once, without the loading window, in the new language.
  ASSERT_NE(after->Model(), nullptr);
  EXPECT_EQ(after->List()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Laufwerk"));
  EXPECT_EQ(after->ModeButton()->text(), QStringLiteral("Modus"));
  EXPECT_EQ(frame_->Controller().Mode(), 6);
  EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Quillmarsh Zida Zirir Adadidur"));
  EXPECT_EQ(StoredLanguageNumber(), 7u);

  // A language whose pack is missing: the message, nothing else changes.
  QString text;
  test::AnswerNextMessageBox(QMessageBox::Ok, &text);
  // No pack file for 31 exists under the temporary root, so the change fails with a message.
  EXPECT_FALSE(frame_->ChangeLanguage(31));
  EXPECT_EQ(text, QStringLiteral("Set locale failed."));
  EXPECT_EQ(Home(), after);
  // The failed change leaves the stored number as it was.
  EXPECT_EQ(StoredLanguageNumber(), 7u);

  // Sets up and stores language 9 and puts the pack root back on ":/lang", so later tests do not
  // read the temporary folder.
  ASSERT_TRUE(LanguageSetup(9));
  StoreLanguageNumber(9);
  SetLanguagePackRoot(QStringLiteral(":/lang"));
}

}  // namespace
}  // namespace zida::app
