// "Create disk image...": the home page's rows offer it; the imaging window
// shows the copy, stops it on request, the same image continues it, and
// "Scan the image" scans the copy with its map.

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "app/FullScanPage.h"
#include "app/HomePage.h"
#include "app/ImagingWindow.h"
#include "app/MainFrame.h"
#include "app/ProgressDialogs.h"
#include "app/Resources.h"
#include "fixtures/FatImage.h"
#include "fixtures/TestSupport.h"
#include "storage/MemoryStorageDev.h"
#include "storage/RescueMap.h"
#include "AppTestSupport.h"

namespace zida::app {
namespace {

using zida::test::FatImage;
using zida::test::TempDir;

// A disk in memory whose reads wait until the test opens the gate, so that
// the imaging window is surely up while the test looks at it.
class GatedDev : public IStorageDev {
 public:
  // Wraps an in-memory disk whose reads stay blocked until Open is called.
  explicit GatedDev(std::vector<uint8_t> bytes) : inner_(std::move(bytes)) {}
  void MarkBad(uint64_t sector) { inner_.MarkBad(sector); }
  // Sets the flag under the lock and wakes every blocked reader; all later reads pass straight
  // through.
  void Open() {
    std::lock_guard lock(lock_);
    open_ = true;
    opened_.notify_all();
  }
  // Each read waits until Open; a read made on the thread that must call Open would wait forever.
  bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    std::unique_lock lock(lock_);
    opened_.wait(lock, [this] { return open_; });
    return inner_.ReadSectors(buffer, first, count);
  }
  uint64_t GetSectorCount() override { return inner_.GetSectorCount(); }
  // Reports itself as a whole disk.
  int GetDeviceKind() override { return kDeviceDisk; }

 private:
  CMemoryStorageDev inner_;
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

// An inventory of one in-memory disk, number 0, with the product name "Test Card".
std::shared_ptr<DeviceInventory> OneDisk() {
  auto inventory = std::make_shared<DeviceInventory>();
  auto d = std::make_unique<ListedDisk>();
  d->device = std::make_unique<CMemoryStorageDev>(8192);
  d->number = 0;
  std::strcpy(d->identity.product, "Test Card");
  inventory->disks.push_back(std::move(d));
  return inventory;
}

class Imaging : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    frame_ = std::make_unique<CHardDriveMainFrame>(OneDisk);
    frame_->show();
    // Waits up to 10 seconds for the home page model before each test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame_->HomePage()->Model() != nullptr; }, 10000));
  }
  void TearDown() override {
    while (frame_->Controller().Depth() > 1) frame_->Controller().Back();
    frame_.reset();
  }
  std::unique_ptr<CHardDriveMainFrame> frame_;
};

TEST_F(Imaging, EachRowOffersACopy) {
  // The caller owns the returned menu; unique_ptr deletes it.
  std::unique_ptr<QMenu> menu(frame_->HomePage()->RowMenu(0));
  ASSERT_NE(menu, nullptr);
  auto* action = menu->findChild<QAction*>(QStringLiteral("CreateDiskImage"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), QStringLiteral("Create disk image..."));
  EXPECT_EQ(frame_->HomePage()->RowMenu(7), nullptr);  // no such row
}

TEST_F(Imaging, StopsContinuesAndScansTheCopy) {
  // Fails rather than skips when the tools are missing.
  if (!FatImage::HaveTools()) FAIL() << "mkfs.fat and mtools are needed";
  TempDir dir;
  // A 40 MiB FAT32 volume labelled IMAGED, holding a 200000-byte file, placed behind an MBR at
  // sector 2048, the start the scan later finds.
  FatImage fat(dir, "vol.img", 32, 40 * 1024, {"-n", "IMAGED"});
  fat.MakeDir("DOCS");
  fat.AddFile("DOCS/report.txt", FatImage::Bytes(200000, 7));
  const std::string disk = zida::test::ReadFile(fat.WithMbr("disk.img", 2048));
  GatedDev device(std::vector<uint8_t>(disk.begin(), disk.end()));
  // Three bad sectors; the finished copy reports 3 unread sectors and the scan sees 3.
  for (uint64_t s : {60000ull, 60001ull, 70000ull}) device.MarkBad(s);
  auto source = std::make_shared<ScannedSource>();
  source->device = &device;
  source->name = QStringLiteral("Test Card");
  const QString image = QString::fromStdString(dir.File("card.img"));

  // The first copy is stopped from its window; the summary says how to go on.
  QString summary;
  bool sawWindow = false;
  // The handler runs once the imaging window is up and its reads are held. It answers Yes to the
  // stop question and Close to the summary, both armed before their boxes appear. It then opens
  // the gate so the copy can move on and see the stop.
  auto watch = test::OnModal::Of<CImagingDialog>([&](CImagingDialog* window) {
    sawWindow = true;
    EXPECT_FALSE(frame_->Pages()->isEnabled());
    EXPECT_EQ(window->accessibleName(), QStringLiteral("Creating disk image"));
    test::SaveScreenshot(*window, QStringLiteral("imaging_window"));
    test::AnswerNextMessageBox(QMessageBox::Yes);
    EXPECT_TRUE(window->AskCancel());
    test::AnswerNextMessageBox(QMessageBox::Close, &summary);
    device.Open();
  });
  frame_->CreateDiskImage(source, image);
  EXPECT_TRUE(sawWindow);
  EXPECT_TRUE(summary.startsWith(QStringLiteral("The copy was stopped."))) << summary.toStdString();
  CRescueMap map;
  std::string error;
  // The map sits next to the image as card.map; an unfinished map is what lets the second run
  // continue.
  ASSERT_TRUE(CRescueMap::Load(dir.File("card.map"), &map, &error)) << error;
  EXPECT_FALSE(map.Finished());

  // The same image again continues the copy; "Scan the image" scans it.
  auto scan = test::OnModal::Of<QMessageBox>([&](QMessageBox* box) {
    summary = box->text();
    test::SaveScreenshot(*box, QStringLiteral("imaging_done"));
    for (auto* button : box->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Scan the image")) button->click();
    }
  });
  frame_->CreateDiskImage(source, image);
  EXPECT_EQ(summary, QStringLiteral("The disk image is made. Sectors that could not be read: 3\n\n") + image +
                         QStringLiteral("\n") + QString::fromStdString(dir.File("card.map")));
  // After the scan, the top page must be the lost-partition page of the copy.
  auto* page = qobject_cast<CHardDriveFullScanPage*>(frame_->Controller().Top());
  ASSERT_NE(page, nullptr);
  const CScanSession& session = *page->Source().session;
  ASSERT_FALSE(session.Candidates().empty());
  EXPECT_EQ(session.Candidates().front()->start, 2048u);
  // The bad sectors recorded in the map reach the scan session.
  for (uint64_t s : {60000ull, 60001ull, 70000ull}) EXPECT_TRUE(session.BadSectors().Intersects(s, 1)) << s;
  EXPECT_EQ(session.BadSectors().SectorCount(), 3u);
  // The lost-partition page offers the copy too.
  auto* again = page->findChild<QPushButton*>(QStringLiteral("CreateDiskImage"));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isVisibleTo(page));
  EXPECT_EQ(again->accessibleName(), QStringLiteral("Create disk image..."));
  test::SaveScreenshot(*frame_, QStringLiteral("imaging_scanned_copy"));
}

}  // namespace
}  // namespace zida::app

namespace zida::app {
namespace {

// Past the carved-file cap the window says the list is cut, once the tree is
// built; the CLI says so on stderr.
TEST(Caps, TheWindowSaysWhenTheListIsCut) {
  test::App();
  TempDir dir;
  // A 4 MiB zeroed disk; three PNG pictures are placed at 1, 2 and 3 MiB.
  std::vector<uint8_t> disk(4 << 20, 0);
  for (int i = 0; i < 3; ++i) {
    const std::string png = dir.File("p" + std::to_string(i) + ".png");
    const auto made = zida::test::RunCommand({"convert", "-size", "64x64", "plasma:", png});
    // Skips when ImageMagick's convert cannot make a picture.
    if (made.status != 0) GTEST_SKIP() << "ImageMagick's convert is needed";
    const std::string bytes = zida::test::ReadFile(png);
    std::copy(bytes.begin(), bytes.end(), disk.begin() + (i + 1) * (1 << 20));
  }
  CMemoryStorageDev device(disk);
  QWidget window;
  RawScanSettings settings = DefaultRawScanSettings();
  // With a cap of 1, the three pictures exceed it.
  settings.maxCarvedFiles = 1;
  std::unique_ptr<CScanSession> session = ScanWithWindow(&window, nullptr, &device, settings);
  ASSERT_NE(session, nullptr);
  ASSERT_GE(session->CarvedFilesOverCap(), 1u);
  QString said;
  // The answer is armed before BuildTreeWithWindow shows the notice, and the notice's text is
  // captured.
  test::AnswerNextMessageBox(QMessageBox::Ok, &said);
  const ResultTree tree = BuildTreeWithWindow(&window, nullptr, *session, {});
  ASSERT_NE(tree.root, nullptr);
  EXPECT_TRUE(said.startsWith(QStringLiteral("There are too many entries"))) << said.toStdString();
}

}  // namespace
}  // namespace zida::app
