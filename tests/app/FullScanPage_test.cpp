/*
 * Tests for the full scan page, where the user picks which found partition candidates to build
 * into file trees. The first tests push the page over hand-made candidates on an in-memory device
 * and check the row limits, the cell text, the option boxes, the layout blocks and leaving the
 * page. The later tests build disk images with mkfs.fat, mtools, mkntfs, sgdisk and ImageMagick,
 * scan them through the main window, press Next and inspect the tree that reaches the file browser
 * page. RecordingFrame captures that tree, and GatedDev holds reads back so that a build can be
 * cancelled partway.
 */
#include "app/FullScanPage.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <mutex>
#include <set>

#include "AppTestSupport.h"
#include "app/HomePage.h"
#include "app/MainFrame.h"
#include "app/ProgressDialogs.h"
#include "core/Text.h"
#include "fat/FATSearchedPartitionInfo.h"
#include "fixtures/FatImage.h"
#include "fixtures/NtfsImage.h"
#include "ntfs/NTFSSearchController.h"
#include "storage/MemoryStorageDev.h"

namespace zida::app {
namespace {

using zida::test::FatImage;
using zida::test::RunCommand;
using zida::test::TempDir;

// The main window, remembering the tree each file browser page is made for.
class RecordingFrame : public CHardDriveMainFrame {
 public:
  // The base is given a factory that makes a new, empty DeviceInventory; the tests reach the page
  // by pushing it or by scanning an image or source directly.
  RecordingFrame() : CHardDriveMainFrame([] { return std::make_shared<DeviceInventory>(); }) {}
  // root.get() is read before root is moved into the base call, because after the move the
  // unique_ptr would be empty.
  CDRPage* NewFileBrowserPage(std::unique_ptr<CFileSystemNode> root, std::shared_ptr<ScannedSource> source) override {
    lastRoot = root.get();
    ++browserPages;
    return CHardDriveMainFrame::NewFileBrowserPage(std::move(root), std::move(source));
  }
  // Stays null until the first file browser page is made; each later page overwrites it.
  CFileSystemNode* lastRoot = nullptr;
  // Tests compare this count before and after Next to tell whether a build reached a browser page.
  int browserPages = 0;
};

class FullScan : public ::testing::Test {
 protected:
  // test::App() runs before any widget is made. The wait of up to 10 seconds lets each test start
  // from a home page whose model is loaded.
  void SetUp() override {
    test::App();
    frame_ = std::make_unique<RecordingFrame>();
    frame_->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame_->HomePage()->Model() != nullptr; }, 10000));
  }
  void TearDown() override {
    while (frame_->Controller().Depth() > 1) frame_->Controller().Back();
    frame_.reset();
  }
  // qobject_cast yields null when the top page is not a full scan page, which lets tests see
  // whether a browser page has taken over.
  CHardDriveFullScanPage* Page() { return qobject_cast<CHardDriveFullScanPage*>(frame_->Controller().Top()); }
  // Pushes the page over hand-made candidates: `suggested` suggested ones
  // first, then `others`, each 900 sectors apart from the last.
  CHardDriveFullScanPage* HandMade(int suggested, int others) {
    auto source = std::make_shared<ScannedSource>();
    auto device = std::make_shared<CMemoryStorageDev>(1000000);
    // owner keeps the shared device alive; device is the raw pointer the session and page read
    // through.
    source->owner = device;
    source->device = device.get();
    source->name = QStringLiteral("hand.img");
    source->session = std::make_unique<CScanSession>(device.get());
    for (int i = 0; i < suggested + others; ++i) {
      auto c = std::make_unique<CFATSearchedPartitionInfo>();
      c->fileSystem = kFsFat32;
      // Candidate i starts at 1000 + 1000·i and is 900 sectors long, so candidate 0 covers
      // 1000–1899 and candidate 1 starts at 2000; no two overlap.
      c->start = 1000 + 1000 * static_cast<uint64_t>(i);
      c->firstDataSector = c->start + 40;
      c->totalSectors = 900;
      // Rank falls by 0.01 per candidate (1.00, 0.99, …), so ordering by rank keeps insertion
      // order and the suggested ones stay first.
      c->rank = 1.0 - 0.01 * i;
      c->suggested = i < suggested ? 1 : 0;
      // Both FAT copies are marked as seen and used.
      c->flags = kFATCopy1Seen | kFATCopy2Seen | kFATUseCopy1 | kFATUseCopy2;
      source->session->Candidates().push_back(std::move(c));
    }
    frame_->Controller().Push(frame_->NewFullScanPage(source));
    return Page();
  }
  static int CheckedRows(FullScanPartitionListModel& m) {
    int n = 0;
    // The comparison yields 0 or 1, so n counts rows whose check is exactly 1.
    for (int row = 0; row < m.GetRowCount(); ++row) n += m.GetRowCheck(row) == 1;
    return n;
  }
  static size_t Blocks(CHardDriveFullScanPage& page) {
    size_t n = 0;
    // Sums the blocks over all layout rows; the tests expect one block per checked candidate.
    for (const LayoutRow& row : page.Layout()->View().Rows()) n += row.Blocks().size();
    return n;
  }
  // The message of pressing "Next", answered with OK.
  QString NextMessage(CHardDriveFullScanPage& page) {
    QString text;
    // The answer is set up before the click, so it is in place when the box opens during the
    // click; text receives the message shown.
    test::AnswerNextMessageBox(QMessageBox::Ok, &text);
    page.NextButton()->click();
    return text;
  }
  std::unique_ptr<RecordingFrame> frame_;
};

TEST_F(FullScan, TwelveSuggestedShowEightCheckedAndShowMoreKeepsTheChecks) {
  CHardDriveFullScanPage* page = HandMade(12, 3);
  ASSERT_NE(page, nullptr);
  FullScanPartitionListModel& list = page->Model();
  // Only eight of the twelve suggested rows are listed at first, all of them checked, with one
  // block each.
  EXPECT_EQ(list.GetRowCount(), 8);
  EXPECT_EQ(CheckedRows(list), 8);
  EXPECT_EQ(Blocks(*page), 8u);

  page->ShowMoreButton()->click();  // pressed: every candidate
  ASSERT_EQ(page->Model().GetRowCount(), 15);
  EXPECT_EQ(CheckedRows(page->Model()), 8);
  // Showing more keeps the checks on the first eight rows and leaves the other seven unchecked.
  for (int row = 0; row < 15; ++row) EXPECT_EQ(page->Model().GetRowCheck(row), row < 8 ? 1 : 0) << row;
  EXPECT_EQ(Blocks(*page), 8u);
  // Row 11 is the last suggested row (index below 12) and is green; row 12 is the first
  // non-suggested row.
  EXPECT_EQ(page->Model().GetRowColour(11, false), QColor(0, 160, 0));  // suggested
  EXPECT_EQ(page->Model().GetRowColour(12, false), QColor(30, 30, 30));
  // With the second argument true, the suggested row takes the same dark colour as a plain row.
  EXPECT_EQ(page->Model().GetRowColour(11, true), QColor(30, 30, 30));

  page->ShowMoreButton()->click();  // released: the suggested ones
  // Releasing lists all twelve suggested rows, not just the first eight, and the eight checks
  // stay.
  ASSERT_EQ(page->Model().GetRowCount(), 12);
  EXPECT_EQ(CheckedRows(page->Model()), 8);
  EXPECT_FALSE(page->ShowMoreButton()->isChecked());
}

TEST_F(FullScan, NextRefusesNoneAndNineButTakesEight) {
  CHardDriveFullScanPage* page = HandMade(12, 0);
  page->ShowMoreButton()->click();
  FullScanPartitionListModel& list = page->Model();
  // Nine checked through the list's own check box.
  auto* adapter = qobject_cast<CListAdapter*>(page->List()->model());
  ASSERT_NE(adapter, nullptr);
  // Checks row 8 through the Qt model adapter, the path a click on the list's check box takes,
  // giving nine checked rows.
  adapter->setData(adapter->index(8, 0), Qt::Checked, Qt::CheckStateRole);
  ASSERT_EQ(CheckedRows(list), 9);
  EXPECT_EQ(Blocks(*page), 9u);
  EXPECT_EQ(NextMessage(*page), QStringLiteral("Please select no more than 8 partitions."));
  // The refusal leaves the page on top.
  EXPECT_EQ(frame_->Controller().Top(), page);

  // Eight: built (these hand-made candidates have no engine, so nothing is found).
  adapter->setData(adapter->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
  // Unchecking row 0 brings the count back to eight.
  EXPECT_EQ(Blocks(*page), 8u);
  EXPECT_EQ(NextMessage(*page), QStringLiteral("No files found"));
  EXPECT_EQ(frame_->Controller().Top(), page);

  // Setting checks on the model directly also updates the layout: with none checked, no rows and
  // no blocks are left.
  for (int row = 0; row < list.GetRowCount(); ++row) list.SetRowCheck(row, 0);
  EXPECT_EQ(Blocks(*page), 0u);
  EXPECT_TRUE(page->Layout()->View().Rows().empty());
  EXPECT_EQ(NextMessage(*page), QStringLiteral("Please check the partitions you want to recover."));
}

// Two suggested plus sixty-eight others make seventy candidates; showing more lists only sixty
// rows, and only the two suggested rows are checked.
TEST_F(FullScan, SeventyCandidatesListAtMostSixtyRows) {
  CHardDriveFullScanPage* page = HandMade(2, 68);
  EXPECT_EQ(page->Model().GetRowCount(), 2);
  page->ShowMoreButton()->click();
  EXPECT_EQ(page->Model().GetRowCount(), 60);
  EXPECT_EQ(CheckedRows(page->Model()), 2);
}

TEST_F(FullScan, CellsOptionsAndLeaving) {
  auto source = std::make_shared<ScannedSource>();
  auto device = std::make_shared<CMemoryStorageDev>(400000);
  source->owner = device;
  source->device = device.get();
  source->session = std::make_unique<CScanSession>(device.get());
  {
    auto ntfs = std::make_unique<CSearchedNTFSPartitionInfo>();
    ntfs->start = 2048;
    ntfs->firstDataSector = 2063;  // shown instead of the start
    ntfs->totalSectors = 204800;
    // 0.7825 is 78.25 percent, shown as "78%".
    ntfs->rank = 0.7825;
    ntfs->suggested = 1;
    ntfs->fileMatches = 12;
    ntfs->folderMatches = 3;
    // A known $MFT sector is what gives this row its "$MFT Only" box.
    ntfs->mftSector = 2048 + 32;
    ntfs->label = u"Windows";
    auto fat = std::make_unique<CFATSearchedPartitionInfo>();
    fat->fileSystem = kFsFat16;
    fat->start = 300000;
    fat->firstDataSector = 300100;
    fat->totalSectors = 1ull << 62;  // claims far more than the device holds
    fat->rank = 0.2;
    fat->suggested = 1;
    fat->volumeLabel = u"CAMERA";
    // Copy 1 is not marked as seen, so the row has no FAT1 box; kFATUseCopy2 is set, so the FAT2
    // box starts checked.
    fat->flags = kFATCopy2Seen | kFATUseCopy1 | kFATUseCopy2;
    source->session->Candidates().push_back(std::move(ntfs));
    source->session->Candidates().push_back(std::move(fat));
  }
  frame_->Controller().Push(frame_->NewFullScanPage(source));
  CHardDriveFullScanPage* page = Page();
  ASSERT_NE(page, nullptr);
  FullScanPartitionListModel& m = page->Model();
  using M = FullScanPartitionListModel;
  ASSERT_EQ(m.GetRowCount(), 2);
  // Names number the rows in list order and add the file system type.
  EXPECT_EQ(m.GetCellText(0, M::kName), QStringLiteral("Partition 1 NTFS"));
  EXPECT_EQ(m.GetCellText(0, M::kLabel), QString());  // labels are a FAT column
  EXPECT_EQ(m.GetCellText(0, M::kStart), QStringLiteral("2063"));
  // The size cell is sectors times 512: 204800 · 512 = 104,857,600 bytes.
  EXPECT_EQ(m.GetCellValue(0, M::kSize), 204800ull * 512);
  EXPECT_EQ(m.GetCellText(0, M::kSuggested), QStringLiteral("78%"));
  EXPECT_EQ(m.GetCellText(0, M::kFiles), QStringLiteral("12"));
  EXPECT_EQ(m.GetCellText(0, M::kFolders), QStringLiteral("3"));
  EXPECT_EQ(m.GetCellText(1, M::kName), QStringLiteral("Partition 2 FAT16"));
  EXPECT_EQ(m.GetCellText(1, M::kLabel), QStringLiteral("CAMERA"));
  EXPECT_EQ(m.GetCellText(1, M::kStart), QStringLiteral("300000"));
  // 2^62 sectors times 512 is 2^71 bytes. Wrapped modulo 2^64 that would read 0, but the cell
  // gives UINT64_MAX instead.
  EXPECT_EQ(m.GetCellValue(1, M::kSize), UINT64_MAX);  // not wrapped
  EXPECT_EQ(m.GetCellFlags(0, M::kName), -1);
  const QVector<ColumnDesc> columns = FullScanPartitionColumns();
  ASSERT_EQ(columns.size(), 8);
  EXPECT_EQ(columns[3].kind, ColumnKind::kSize);
  EXPECT_EQ(columns[7].header, QStringLiteral("Folders Match"));
  EXPECT_EQ(columns[7].width, 82);

  // The over-long candidate is drawn cut at the view's end.
  const CPartitionLayoutView& view = page->Layout()->View();
  // The NTFS block (2048 to 206847) and the FAT block from 300000 do not overlap, so they share a
  // single layout row.
  ASSERT_EQ(view.Rows().size(), 1u);
  ASSERT_EQ(view.Rows()[0].Blocks().size(), 2u);
  EXPECT_LE(view.Rows()[0].Blocks()[1].rect.right(), view.Rect().right());

  // Option boxes: "$MFT Only" for the NTFS row (its $MFT is known), only
  // "FAT2" for the FAT row (copy 1 was not seen); they write the candidates.
  auto box = [&](const QString& name) {
    // Finds a box by its accessible name, the option text followed by the row name; it returns
    // null when there is none, which the FAT1 check relies on.
    for (auto* b : page->findChildren<QCheckBox*>())
      if (b->accessibleName() == name) return b;
    return static_cast<QCheckBox*>(nullptr);
  };
  QCheckBox* mftOnly = box(QStringLiteral("$MFT Only Partition 1 NTFS"));
  QCheckBox* fat2 = box(QStringLiteral("FAT2 Partition 2 FAT16"));
  ASSERT_NE(mftOnly, nullptr);
  ASSERT_NE(fat2, nullptr);
  EXPECT_EQ(box(QStringLiteral("FAT1 Partition 2 FAT16")), nullptr);
  EXPECT_FALSE(mftOnly->isChecked());
  EXPECT_TRUE(fat2->isChecked());
  mftOnly->click();
  fat2->click();
  auto& candidates = source->session->Candidates();
  EXPECT_EQ(static_cast<CSearchedNTFSPartitionInfo&>(*candidates[0]).mftOnly, 1u);
  // Clicking FAT2 clears only kFATUseCopy2, and kFATUseCopy1 stays set even though this row shows
  // no FAT1 box.
  EXPECT_EQ(static_cast<CFATSearchedPartitionInfo&>(*candidates[1]).flags & (kFATUseCopy1 | kFATUseCopy2),
            uint32_t(kFATUseCopy1));
  EXPECT_EQ(m.GetCellFlags(1, M::kOptions), kOptionFat1);

  // Selecting a row highlights its block; clicking a block selects its row.
  page->List()->setCurrentIndex(page->List()->model()->index(1, 0));
  ASSERT_TRUE(page->Layout()->Panel().Selected().has_value());
  EXPECT_EQ(page->Layout()->Panel().Selected()->rowIndex, 1);
  CDiskBlock& panel = page->Layout()->Panel();
  QTest::mouseClick(panel.viewport(), Qt::LeftButton, {}, view.Rows()[0].Blocks()[0].rect.center());
  EXPECT_EQ(page->List()->currentIndex().row(), 0);
  EXPECT_EQ(panel.Selected()->rowIndex, 0);
  EXPECT_EQ(page->List()->accessibleName(), QStringLiteral("Select partitions that may contain your data."));

  // Leaving asks (string 208); No stays, Yes goes.
  QString question;
  // Answering No makes CanLeave return false and stores the question text.
  test::AnswerNextMessageBox(QMessageBox::No, &question);
  EXPECT_FALSE(page->CanLeave());
  EXPECT_EQ(question, QStringLiteral("The current results will not be saved. Do you wish to continue? "));
  // Yes is set up for the question the Back click raises.
  test::AnswerNextMessageBox(QMessageBox::Yes);
  QPushButton* back = nullptr;
  for (auto* b : page->findChildren<QPushButton*>())
    if (b->accessibleName() == QStringLiteral("Back")) back = b;
  ASSERT_NE(back, nullptr);
  back->click();  // the page goes with its button
  // Only the first page is left once the full scan page is gone.
  EXPECT_EQ(frame_->Controller().Depth(), 1u);
}

// --- real scans of images made here ---

std::string Jpeg(const TempDir& dir, const std::string& name, const std::string& spec) {
  const std::string path = dir.File(name);
  // Makes a red-to-blue gradient JPEG of the given size at quality 95. A failure is recorded, but
  // the file is still read and returned.
  const auto made = RunCommand({"convert", "-size", spec, "gradient:red-blue", "-quality", "95", path});
  if (made.status != 0) ADD_FAILURE() << "convert failed: " << made.err;
  return zida::test::ReadFile(path);
}

// Writes `bytes` into the file at sector `sector`.
void WriteAt(const std::string& path, uint64_t sector, const std::string& bytes) {
  // Sectors are 512 bytes, so sector 2048 means byte 1,048,576.
  EXPECT_TRUE(zida::test::OverwriteAt(path, sector * 512, bytes));
}

const CFileNode* Child(const CFileNode* parent, const std::string& name) {
  // Walks the sibling chain under parent; a null parent gives null at once.
  for (const CFileNode* c = parent ? parent->GetFirstChild() : nullptr; c; c = c->GetNextSibling()) {
    const IFileProperties* p = c->GetProperties();
    // Names are stored as UTF-16 with an explicit length and compared after conversion to UTF-8;
    // children without properties are skipped.
    if (p && ToUtf8(std::u16string_view(p->GetName(), p->GetNameLength())) == name) return c;
  }
  return nullptr;
}

TEST_F(FullScan, MbrWithFat32AndNtfsTableWipedBuildsBothWithTheCarvedAlternative) {
  // Missing tools make the test fail rather than skip.
  if (!FatImage::HaveTools() || !zida::test::HaveTool("mkntfs") || !zida::test::HaveTool("convert"))
    FAIL() << "mkfs.fat, mtools, mkntfs and ImageMagick are needed";
  TempDir dir;
  // FAT32 with 512-byte clusters, large enough for a place 65536 sectors on.
  FatImage fat(dir, "fat.img", 32, 48 * 1024, {"-s", "1", "-n", "PHOTOS"});
  ASSERT_TRUE(fat.ok());
  const std::string photo = Jpeg(dir, "photo.jpg", "64x48");
  const std::string other = Jpeg(dir, "other.jpg", "160x120");
  ASSERT_GE(other.size(), photo.size());
  fat.MakeDir("DCIM");
  fat.AddFile("DCIM/photo.jpg", photo);
  const std::string volume = zida::test::ReadFile(fat.path());
  const size_t at = volume.find(photo);
  ASSERT_NE(at, std::string::npos);
  // With one 512-byte sector per cluster, the photo's data starts on a sector boundary.
  ASSERT_EQ(at % 512, 0u);
  // A different picture where a lost high word of the cluster number would
  // put photo.jpg: the same low 16 bits of the sector.
  const uint64_t carvedSector = at / 512 + 65536;
  // The carved copy must fit inside the volume image.
  ASSERT_LT(carvedSector * 512 + other.size(), volume.size());
  WriteAt(fat.path(), carvedSector, other);

  const std::string ntfs = dir.File("ntfs.img");
  ASSERT_EQ(RunCommand({"truncate", "-s", "24M", ntfs}).status, 0);
  // -p 100352 records the partition's start sector in the NTFS boot sector, matching where the
  // image is written below; -H and -S give the disk geometry.
  ASSERT_EQ(
      RunCommand({"mkntfs", "-F", "-Q", "-q", "-L", "SYSTEM", "-p", "100352", "-H", "255", "-S", "63", ntfs}).status,
      0);
  const std::string disk = fat.WithMbr("disk.img", 2048, 49152 + 2048);
  WriteAt(disk, 100352, zida::test::ReadFile(ntfs));
  // With sector 0 zeroed, the scan has to find both volumes from their contents.
  WriteAt(disk, 0, std::string(512, '\0'));  // the partition table is gone

  frame_->ScanImageFile(QString::fromStdString(disk));
  CHardDriveFullScanPage* page = Page();
  ASSERT_NE(page, nullptr);
  FullScanPartitionListModel& m = page->Model();
  // Saved so the checks can be compared after returning from the file browser.
  const int checked = CheckedRows(m);
  // Best first: the FAT32 volume, then the NTFS one, both checked. (The
  // NTFS backup boot sector at the volume's end may add a small candidate
  // of its own after them.)
  ASSERT_GE(m.GetRowCount(), 2);
  EXPECT_EQ(m.GetCellText(0, FullScanPartitionListModel::kName), QStringLiteral("Partition 1 FAT32"));
  EXPECT_EQ(m.GetCellText(0, FullScanPartitionListModel::kLabel), QStringLiteral("PHOTOS"));
  EXPECT_EQ(m.Partition(0)->start, 2048u);
  EXPECT_EQ(m.GetCellText(1, FullScanPartitionListModel::kName), QStringLiteral("Partition 2 NTFS"));
  EXPECT_EQ(m.Partition(1)->start, 100352u);
  EXPECT_EQ(m.GetRowCheck(0), 1);
  EXPECT_EQ(m.GetRowCheck(1), 1);
  ASSERT_EQ(page->Layout()->View().Rows().size(), 1u);  // none overlap
  // Each checked row has one block.
  EXPECT_EQ(Blocks(*page), static_cast<size_t>(CheckedRows(m)));
  EXPECT_EQ(page->Layout()->Caption(), QStringLiteral("Partitions layout on the disk \"disk.img\":"));
  frame_->resize(970, 680);
  page->List()->setCurrentIndex(page->List()->model()->index(0, 0));
  QCoreApplication::processEvents();
  test::SaveScreenshot(*frame_, QStringLiteral("full_scan_page"));

  bool sawWindow = false;
  // The callback runs while the building window is modal; the pages must be disabled for the whole
  // build.
  test::OnNextModal([&](QWidget* modal) {
    auto* building = qobject_cast<CBuildingDialog*>(modal);
    sawWindow = building != nullptr;
    EXPECT_FALSE(frame_->Pages()->isEnabled());
    // The picture once the first stage is named (the build may end first).
    if (building) (void)QTest::qWaitFor([&] { return !building->StageText().isEmpty(); }, 2000);
    test::SaveScreenshot(*modal, QStringLiteral("building_window"));
  });
  page->NextButton()->click();
  EXPECT_TRUE(sawWindow);
  // The pages are enabled again once the build has ended.
  EXPECT_TRUE(frame_->Pages()->isEnabled());
  ASSERT_EQ(frame_->browserPages, 1);
  const CFileSystemNode* root = frame_->lastRoot;
  ASSERT_NE(root, nullptr);
  const CFileNode* fatVolume = root->GetFirstChild();
  ASSERT_NE(fatVolume, nullptr);
  // Volumes appear in row order: FAT32 first, then NTFS.
  EXPECT_EQ(static_cast<const CFileSystemNode*>(fatVolume)->GetFileSystemType(), uint32_t(kFsFat32));
  ASSERT_NE(fatVolume->GetNextSibling(), nullptr);
  EXPECT_EQ(static_cast<const CFileSystemNode*>(fatVolume->GetNextSibling())->GetFileSystemType(), uint32_t(kFsNtfs));
  const CFileNode* dcim = Child(fatVolume, "DCIM");
  ASSERT_NE(dcim, nullptr);
  const CFileNode* original = Child(dcim, "photo.jpg");
  // The alternative built from the carved sector appears as "photo#2.jpg", directly after the
  // original.
  const CFileNode* alternative = Child(dcim, "photo#2.jpg");
  ASSERT_NE(original, nullptr);
  ASSERT_NE(alternative, nullptr);
  EXPECT_EQ(original->GetNextSibling(), alternative);
  IStorageDev& reader = *page->Source().session->Reader();
  EXPECT_EQ(zida::test::ReadNodeBytes(*original, reader), photo);
  // The alternative reads the start of other.jpg, cut to photo.jpg's size.
  EXPECT_EQ(zida::test::ReadNodeBytes(*alternative, reader), other.substr(0, photo.size()));

  // Back from the files returns to this page with its checks intact.
  test::AnswerNextMessageBox(QMessageBox::Yes);
  // Yes answers the leave question; Back runs only if CanLeave agrees.
  frame_->Controller().Top()->CanLeave() ? frame_->Controller().Back() : void();
  ASSERT_EQ(Page(), page);
  // Returning keeps the same number of checked rows as before Next.
  EXPECT_EQ(CheckedRows(page->Model()), checked);
}

// A GPT disk with a FAT32 volume ("a.txt") at 2048 and a FAT16 one ("b.txt") at 83968.
std::string GptDisk(const TempDir& dir) {
  FatImage one(dir, "one.img", 32, 40 * 1024, {"-n", "FIRST"});
  one.AddFile("a.txt", FatImage::Bytes(5000, 1));
  FatImage two(dir, "two.img", 16, 16 * 1024, {"-n", "SECOND"});
  two.AddFile("b.txt", FatImage::Bytes(7000, 2));
  const std::string disk = dir.File("gpt.img");
  // The image is (2048 + 81920 + 32768 + 2048) · 512 = 60,817,408 bytes: 2048 sectors before the
  // first partition, 81920 sectors (40 MiB) and 32768 sectors (16 MiB) for the two partitions, and
  // 2048 more at the end for the backup GPT.
  EXPECT_EQ(RunCommand({"truncate", "-s", std::to_string((2048 + 81920 + 32768 + 2048) * 512ull), disk}).status, 0);
  EXPECT_EQ(
      RunCommand({"sgdisk", "-n", "1:2048:+40M", "-t", "1:0700", "-n", "2:83968:+16M", "-t", "2:0700", disk}).status,
      0);
  WriteAt(disk, 2048, zida::test::ReadFile(one.path()));
  // The FAT images are copied over the GPT partitions after sgdisk has written the tables.
  WriteAt(disk, 83968, zida::test::ReadFile(two.path()));
  return disk;
}

TEST_F(FullScan, GptDiskWithTwoVolumes) {
  if (!FatImage::HaveTools() || !zida::test::HaveTool("sgdisk")) FAIL() << "mkfs.fat, mtools and sgdisk are needed";
  TempDir dir;
  const std::string disk = GptDisk(dir);
  frame_->ScanImageFile(QString::fromStdString(disk));
  CHardDriveFullScanPage* page = Page();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->Model().GetRowCount(), 2);
  EXPECT_EQ(CheckedRows(page->Model()), 2);
  // Compared as a set because the test does not fix which row comes first.
  std::set<uint64_t> starts{page->Model().Partition(0)->start, page->Model().Partition(1)->start};
  EXPECT_EQ(starts, (std::set<uint64_t>{2048, 83968}));
  page->NextButton()->click();
  ASSERT_EQ(frame_->browserPages, 1);
  std::set<std::string> files;
  // Collects paths from every volume in the built tree, since the two files are on different
  // volumes.
  for (const CFileNode* v = frame_->lastRoot->GetFirstChild(); v; v = v->GetNextSibling())
    for (const auto& [path, node] : zida::test::TreePaths(v)) files.insert(path);
  EXPECT_TRUE(files.count("a.txt"));
  EXPECT_TRUE(files.count("b.txt"));
}

// A device whose reads wait while it is closed.
class GatedDev : public IStorageDev {
 public:
  explicit GatedDev(std::unique_ptr<IStorageDev> inner) : inner_(std::move(inner)) {}
  bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    std::unique_lock lock(mutex_);
    // The predicate wait rechecks open_ after each wakeup and only passes once the device is open.
    opened_.wait(lock, [&] { return open_; });
    // The lock is released before the inner read, so SetOpen is not held up by a read in progress.
    lock.unlock();
    return inner_->ReadSectors(buffer, first, count);
  }
  uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  int GetDeviceKind() override { return inner_->GetDeviceKind(); }
  void SetOpen(bool open) {
    {
      std::lock_guard lock(mutex_);
      open_ = open;
    }
    // Notifies after the lock is released so woken readers can take it at once.
    opened_.notify_all();
  }

 private:
  std::unique_ptr<IStorageDev> inner_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
};

TEST_F(FullScan, CancelDuringNextDropsEverythingAndStays) {
  if (!FatImage::HaveTools() || !zida::test::HaveTool("sgdisk")) FAIL() << "mkfs.fat, mtools and sgdisk are needed";
  TempDir dir;
  const std::string bytes = zida::test::ReadFile(GptDisk(dir));
  auto gate =
      std::make_shared<GatedDev>(std::make_unique<CMemoryStorageDev>(std::vector<uint8_t>(bytes.begin(), bytes.end())));
  auto source = std::make_shared<ScannedSource>();
  // owner keeps the gate alive for the source's lifetime.
  source->owner = gate;
  source->device = gate.get();
  source->name = QStringLiteral("gated");
  frame_->ScanSource(source);
  CHardDriveFullScanPage* page = Page();
  ASSERT_NE(page, nullptr);
  // Both GPT volumes are found and checked, as with the image file.
  ASSERT_EQ(CheckedRows(page->Model()), 2);

  // The build waits on its first read until the user has cancelled.
  gate->SetOpen(false);
  QString question;
  // Cancels first and only then opens the gate, so the blocked read returns to a build that has
  // already been asked to stop.
  test::OnNextModal([&](QWidget* modal) {
    auto* building = qobject_cast<CBuildingDialog*>(modal);
    EXPECT_NE(building, nullptr);
    if (building) {
      test::AnswerNextMessageBox(QMessageBox::Yes, &question);
      EXPECT_TRUE(building->AskCancel());
    }
    gate->SetOpen(true);
  });
  page->NextButton()->click();
  // The cancel asks "Abort building?", and Yes answers it.
  EXPECT_EQ(question, QStringLiteral("Abort building?"));
  // After the cancel no browser page is made, the page stays on top with its checks, and the pages
  // are enabled again.
  EXPECT_EQ(frame_->browserPages, 0);
  EXPECT_EQ(Page(), page);
  EXPECT_TRUE(frame_->Pages()->isEnabled());
  EXPECT_EQ(CheckedRows(page->Model()), 2);

  // The choice stays, and a second Next builds both.
  page->NextButton()->click();
  // The second Next builds a tree.
  EXPECT_EQ(frame_->browserPages, 1);
  test::AnswerNextMessageBox(QMessageBox::Yes);
  if (frame_->Controller().Top()->CanLeave()) frame_->Controller().Back();
  ASSERT_EQ(Page(), page);

  // Closing the main window during the build stops it; the window closes
  // once the page, asked as on leaving, lets it go.
  gate->SetOpen(false);
  test::OnNextModal([&](QWidget*) {
    test::AnswerNextMessageBox(QMessageBox::Yes);
    // Closes the main window while the build is running, then opens the gate so the build can end.
    frame_->close();
    gate->SetOpen(true);
  });
  page->NextButton()->click();
  EXPECT_EQ(frame_->browserPages, 1);
  QString leave;
  // Yes answers the leave question the page asks as the window closes.
  test::AnswerNextMessageBox(QMessageBox::Yes, &leave);
  // Waits up to five seconds for the window to hide.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame_->isVisible(); }, 5000));
  EXPECT_TRUE(leave.startsWith(QStringLiteral("The current results will not be saved.")));
}

// FAT32 entries are little-endian 28-bit numbers.
void SetFat32Entry(std::string& volume, uint64_t fatStartByte, uint32_t cluster, uint32_t value) {
  // Writes four bytes, low byte first, at fatStartByte + 4·cluster; cluster 3 lands 12 bytes into
  // the table.
  for (int i = 0; i < 4; ++i) volume[fatStartByte + cluster * 4ull + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST_F(FullScan, FatOptionsChooseTheTableTheTreeIsBuiltFrom) {
  if (!FatImage::HaveTools()) FAIL() << "mkfs.fat and mtools are needed";
  TempDir dir;
  FatImage fat(dir, "vol.img", 32, 40 * 1024, {"-s", "1", "-n", "TWOFATS"});
  const std::string content = FatImage::Bytes(3 * 512, 5);
  fat.AddFile("three.bin", content);
  std::string volume = zida::test::ReadFile(fat.path());
  // Reads a little-endian 16-bit value at byte offset o.
  const auto u16 = [&](size_t o) { return uint32_t(uint8_t(volume[o])) | uint32_t(uint8_t(volume[o + 1])) << 8; };
  // Offset 14 of the boot sector holds the reserved sector count, and offset 36 holds FAT32's
  // 32-bit sectors per FAT, read as two halves.
  const uint32_t reserved = u16(14);
  const uint32_t sectorsPerFat = u16(36) | u16(38) << 16;
  // The data area begins after the reserved sectors and two FATs.
  const uint64_t dataStart = reserved + 2ull * sectorsPerFat;
  const size_t at = volume.find(content);
  ASSERT_NE(at, std::string::npos);
  // Data clusters are numbered from 2, so data at dataStart + 10 is cluster 12.
  const uint32_t first = static_cast<uint32_t>(at / 512 - dataStart + 2);
  // The first table sends the file's chain elsewhere after its first
  // cluster; the second keeps it.
  const uint32_t elsewhere = first + 5000;
  // Only the first FAT, which starts right after the reserved sectors, is changed. Its chain
  // becomes first → elsewhere → elsewhere + 1 → end (0x0FFFFFFF), still three clusters long like
  // the file.
  SetFat32Entry(volume, reserved * 512ull, first, elsewhere);
  SetFat32Entry(volume, reserved * 512ull, elsewhere, elsewhere + 1);
  SetFat32Entry(volume, reserved * 512ull, elsewhere + 1, 0x0FFFFFFF);
  zida::test::WriteFile(fat.path(), volume);
  // Wraps the volume in an MBR disk image with the partition at sector 2048.
  const std::string disk = fat.WithMbr("disk.img", 2048);

  frame_->ScanImageFile(QString::fromStdString(disk));
  CHardDriveFullScanPage* page = Page();
  ASSERT_NE(page, nullptr);
  ASSERT_GE(page->Model().GetRowCount(), 1);
  ASSERT_EQ(page->Model().Partition(0)->start, 2048u);
  auto box = [&](const char* text) {
    for (auto* b : page->findChildren<QCheckBox*>())
      if (b->accessibleName() == QString::fromUtf8(text) + QStringLiteral(" Partition 1 FAT32")) return b;
    return static_cast<QCheckBox*>(nullptr);
  };
  QCheckBox* fat1 = box("FAT1");
  QCheckBox* fat2 = box("FAT2");
  ASSERT_NE(fat1, nullptr);
  ASSERT_NE(fat2, nullptr);
  // Both copies start in use, and each has its own box.
  ASSERT_TRUE(fat1->isChecked());
  ASSERT_TRUE(fat2->isChecked());

  auto built = [&]() -> std::string {
    const int before = frame_->browserPages;
    page->NextButton()->click();
    // Returns "(no tree)" when no browser page was made or the full scan page is still on top.
    if (frame_->browserPages != before + 1 || Page() == page) return "(no tree)";
    const CFileNode* volumeNode = frame_->lastRoot->GetFirstChild();
    const CFileNode* file = Child(volumeNode, "three.bin");
    // Reads the file through the session's reader, then leaves the browser so the next call starts
    // from the page again.
    const std::string bytes = file ? zida::test::ReadNodeBytes(*file, *page->Source().session->Reader()) : "(no file)";
    test::AnswerNextMessageBox(QMessageBox::Yes);  // leave the files
    if (frame_->Controller().Top()->CanLeave()) frame_->Controller().Back();
    return bytes;
  };
  fat1->click();  // FAT2 alone: the second table's chain
  EXPECT_EQ(built(), content);
  // Checks FAT1 again, so that only FAT2 is cleared next.
  fat1->click();
  fat2->click();  // FAT1 alone: the first table's chain, not the file
  const std::string fromFirst = built();
  EXPECT_EQ(fromFirst.size(), content.size());
  // The first cluster is the same in both chains, so only the first 512 bytes match.
  EXPECT_EQ(fromFirst.substr(0, 512), content.substr(0, 512));
  EXPECT_NE(fromFirst, content);
}

}  // namespace
}  // namespace zida::app
