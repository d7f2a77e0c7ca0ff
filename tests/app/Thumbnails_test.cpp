/*
 * Tests the thumbnail grid and its tile model over found files. It covers tile geometry and
 * picture fitting, and the background thread that reads and decodes pictures newest-first from a
 * capped queue. It also checks which files are never read, closing while a read or decode is
 * blocked, keyboard, mouse and accessibility handling, and how the tile model forwards to the
 * list. Fixtures place file data at known sectors of an in-memory or gated device and wrap the
 * nodes in a list model. A FileThumbnailModel over that list goes to a ThumbThreadCache, whose
 * Hold pauses picture making so the queue can be inspected before it is let go.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QScrollBar>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "PreviewTestSupport.h"
#include "app/ListModel.h"
#include "app/preview/ImageWindow.h"
#include "app/browser/FileListModel.h"
#include "app/preview/Thumbnails.h"
#include "catalogue/FileNode.h"
#include "fixtures/TestSupport.h"
#include "storage/MemoryStorageDev.h"

namespace zida::app {
namespace {

using test::MakePicture;

// The file list as the browser's list model serves it: rows are nodes.
class NodeListModel : public IListModel {
 public:
  // Keeps the root only to route check toggles through it; rows are served in the order given, so
  // row i is tile i.
  NodeListModel(CFileSystemNode* root, std::vector<CFileNode*> rows) : root_(root), rows_(std::move(rows)) {}
  int GetRowCount() override { return static_cast<int>(rows_.size()); }
  QString GetCellText(int row, int column) override {
    const IFileProperties* p = rows_[row]->GetProperties();
    // Column 0 is the name and every other column has empty text, so tile captions come from
    // column 0.
    return column == 0 ? QString::fromUtf16(p->GetName(), p->GetNameLength()) : QString();
  }
  uint64_t GetCellValue(int row, int column) override {
    // Only column 1 carries a value, the file size.
    return column == 1 ? rows_[row]->GetProperties()->GetSize() : 0;
  }
  int GetRowCheck(int row) override {
    const int state = rows_[row]->GetCheckState();
    // Maps node check states to the list's codes: checked 1, partly checked 2, anything else 0.
    return state == kChecked ? 1 : state == kPartlyChecked ? 2 : 0;
  }
  // The requested value is ignored: every call toggles, so two calls return a row to its earlier
  // state.
  void SetRowCheck(int row, int) override { root_->SetCheck(rows_[row], false, kCheckToggle); }
  QColor GetRowColour(int row, bool) override {
    const uint16_t a = rows_[row]->GetProperties()->GetAttributes();
    // Compressed wins over encrypted when both bits are set; files with neither are dark grey.
    return a & kAttrCompressed ? QColor(0, 0, 255) : a & kAttrEncrypted ? QColor(0, 160, 0) : QColor(30, 30, 30);
  }
  CFileNode* Node(int row) const { return rows_[row]; }

 private:
  CFileSystemNode* root_;
  std::vector<CFileNode*> rows_;
};

std::unique_ptr<FileThumbnailModel> TilesOf(NodeListModel& list) {
  // The row-to-node lambda captures the list by reference, so the list must outlive the returned
  // model.
  return std::make_unique<FileThumbnailModel>(&list, [&list](int row) { return list.Node(row); }, std::make_shared<FileTypeCache>());
}

// `count` carved files of one sector each, at sectors 100, 101, ...
struct CarvedFiles {
  // File i gets data at sector 100 + i, which is how a test maps a device read back to its tile; a
  // 1000-sector memory device reads zeros, so none of these files is a picture.
  explicit CarvedFiles(int count, uint64_t size = 512, uint16_t attributes = 0) {
    root = std::make_unique<CFileSystemNode>();
    root->SetVolumeLocation(0, 1);
    std::vector<CFileNode*> rows;
    for (int i = 0; i < count; ++i) {
      auto* node = new CFileNode;
      const std::string number = std::to_string(i);
      const std::u16string name = u"file" + std::u16string(number.begin(), number.end()) + u".jpg";
      auto* p = new CMyFileProperties(name, attributes);
      p->SetSize(size);
      p->SetDataRunList(std::make_unique<CRAWDataRunList>(100 + i, size));
      node->SetProperties(p);
      root->AppendChild(node);
      rows.push_back(node);
    }
    // The list is declared after root and is destroyed first, so it never outlives the nodes it
    // points at.
    list = std::make_unique<NodeListModel>(root.get(), rows);
  }
  std::unique_ptr<CFileSystemNode> root;
  std::unique_ptr<NodeListModel> list;
};

// Records the tiles each paint requests.
class RecordingGrid : public ThumbThreadCache {
 public:
  using ThumbThreadCache::ThumbThreadCache;
  std::vector<int> requested;

 protected:
  // Records the tile and then forwards it, so queueing behaves as in the real grid.
  void Request(int tile) override {
    requested.push_back(tile);
    ThumbThreadCache::Request(tile);
  }
};

class Thumbnails : public ::testing::Test {
 protected:
  // Gives every test an application object before any widget is made.
  void SetUp() override { test::App(); }
};

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  // Polls every 10 ms while processing Qt events, so queued signals and repaints run; the result
  // is one final check of the condition.
  for (int waited = 0; waited < ms && !done(); waited += 10) QTest::qWait(10);
  return done();
}

TEST_F(Thumbnails, GridGeometry) {
  EXPECT_EQ(ThumbGeometry::Columns(178), 1);
  EXPECT_EQ(ThumbGeometry::Columns(350), 2);
  // 349 pixels still fits two 172-pixel steps because the second tile's trailing gap may be cut
  // off.
  EXPECT_EQ(ThumbGeometry::Columns(349), 2);  // the last tile's 15-pixel gap may be cut
  EXPECT_EQ(ThumbGeometry::Columns(100), 1);
  EXPECT_EQ(ThumbGeometry::Columns(0), 1);
  // 1000 tiles in 2 columns make 500 rows of 125 pixels, plus a top margin of 3.
  EXPECT_EQ(ThumbGeometry::ScrollRange(1000, 2), 3 + 500 * 125);
  // 5 tiles in 2 columns round up to 3 rows.
  EXPECT_EQ(ThumbGeometry::ScrollRange(5, 2), 3 + 3 * 125);
  // Tile 5 in 2 columns is in row 2, column 1, so its origin is one 172 step right and two 125
  // steps down from the margin.
  EXPECT_EQ(ThumbGeometry::TileRect(5, 2), QRect(3 + 172, 3 + 2 * 125, 157, 118));
  const QRect tile(0, 0, 157, 118);
  EXPECT_EQ(ThumbGeometry::CheckBoxRect(tile), QRect(139, 100, 13, 13));
  EXPECT_EQ(ThumbGeometry::CaptionRect(tile), QRect(6, 94, 132, 23));
  EXPECT_EQ(ThumbGeometry::MarkerPoint(tile), QPoint(133, 69));

  struct Case {
    QSize image, shown;
  };
  const Case cases[] = {
      {{314, 93}, {157, 47}}, {{100, 50}, {100, 50}}, {{157, 93}, {157, 93}},
      {{4000, 3000}, {124, 93}}, {{93, 314}, {28, 93}}, {{10000, 1}, {157, 1}},
  };
  // Pictures shrink to fit 157 by 93, keeping their aspect ratio, and never grow. 314 by 93 halves
  // to 157 by 47, and 4000 by 3000 is height-bound at 124 by 93. 10000 by 1 keeps a height of 1
  // rather than rounding to 0.
  for (const Case& c : cases) EXPECT_EQ(FitSize(c.image, QSize(157, 93)), c.shown) << c.image.width();

  CMemoryStorageDev device(1000);
  CarvedFiles files(30);
  ThumbThreadCache grid(nullptr, device);
  grid.SetModel(TilesOf(*files.list));
  // The frame is counted on both sides, so the viewport gets exactly the intended width.
  const int frame = 2 * grid.frameWidth();
  grid.resize(178 + frame, 400);
  grid.show();
  QTest::qWait(20);
  // 30 tiles in one column do not fit: the scroll bar shows, and narrows the grid.
  EXPECT_TRUE(grid.verticalScrollBar()->isVisible());
  // After the scroll bar appears it takes viewport width, so its width is added back to land the
  // viewport on exactly 350.
  grid.resize(350 + frame + grid.verticalScrollBar()->width(), 400);
  QTest::qWait(20);
  EXPECT_EQ(grid.viewport()->width(), 350);
  EXPECT_EQ(grid.Columns(), 2);
  // 30 tiles in 2 columns are 15 rows; the scroll maximum is the content height minus the visible
  // height.
  EXPECT_EQ(grid.verticalScrollBar()->maximum(), 3 + 15 * 125 - grid.viewport()->height());
  grid.SetModel(std::make_unique<FileThumbnailModel>(files.list.get(), [&](int row) { return files.list->Node(row); }, std::make_shared<FileTypeCache>()));
  CarvedFiles few(2);
  // Swapping to a two-tile model must shrink the scroll range until the bar hides again.
  grid.SetModel(TilesOf(*few.list));
  QTest::qWait(20);
  EXPECT_FALSE(grid.verticalScrollBar()->isVisible());
}

TEST_F(Thumbnails, QueueHoldsTheNewestFortyPaintedTiles) {
  CMemoryStorageDev device(2000);
  CarvedFiles files(1000);
  RecordingGrid grid(nullptr, device);
  // Holding stops picture making, so the queue shows exactly what painting put into it.
  grid.Hold(true);
  grid.SetModel(TilesOf(*files.list));
  grid.resize(720, 520);
  grid.show();
  QTest::qWait(20);
  // Scroll to the end in steps, as a user drags the thumb.
  QScrollBar* bar = grid.verticalScrollBar();
  size_t longest = 0;
  // Steps of 2000 pixels paint many tile sets in turn, so the queue length is sampled while it is
  // under pressure.
  for (int value = 0; value < bar->maximum(); value += 2000) {
    bar->setValue(value);
    QTest::qWait(1);
    longest = std::max(longest, grid.QueuedTiles().size());
  }
  grid.requested.clear();
  bar->setValue(bar->maximum());
  grid.viewport()->repaint();
  const std::vector<int> painted = grid.requested;
  ASSERT_FALSE(painted.empty());
  EXPECT_LE(painted.size(), 40u);
  EXPECT_EQ(painted.back(), 999);
  // Only tiles within 24 of the last one may be requested after scrolling to the end.
  for (int tile : painted) EXPECT_GE(tile, 999 - 3 * 4 * 2) << "only tiles at the end are painted";
  const std::vector<int> queued = grid.QueuedTiles();
  EXPECT_LE(longest, 40u);
  // 1000 tiles painted overall, yet the queue is capped at 40 and older entries are dropped.
  EXPECT_EQ(queued.size(), 40u);
  // Newest first: the last painted tile leads.
  for (size_t i = 0; i < painted.size(); ++i) EXPECT_EQ(queued[i], painted[painted.size() - 1 - i]);
  // Painting the same tiles again queues nothing new.
  grid.viewport()->repaint();
  EXPECT_EQ(grid.QueuedTiles(), queued);

  // Let go: the last painted is made first.
  device.SetRecordReads(true);
  grid.Hold(false);
  ASSERT_TRUE(WaitFor([&] { return grid.QueuedTiles().empty() && grid.PicturesMade() >= 40; }));
  ASSERT_FALSE(device.Reads().empty());
  // The first read is at sector 100 + 999, proving tile 999, the newest, is decoded before any
  // other.
  EXPECT_EQ(device.Reads().front().first, 100u + 999);
  // Not pictures: each was tried once and is remembered as a failure.
  const auto failed = grid.CachedPicture(999);
  ASSERT_TRUE(failed.has_value());
  // A failed decode is cached as a null image, which stops the tile from being queued again on the
  // next paint.
  EXPECT_TRUE(failed->isNull());
  grid.viewport()->repaint();
  EXPECT_TRUE(grid.QueuedTiles().empty());
  QTest::qWait(300);
  // After a further wait, exactly the 40 queued tiles have been made; tiles that fell off the
  // queue are not picked up later.
  EXPECT_EQ(grid.PicturesMade(), 40u);
}

TEST_F(Thumbnails, FoldersEncryptedAndLargeFilesAreNeverRead) {
  CMemoryStorageDev device(2000);
  struct Case {
    const char* what;
    uint64_t size;
    uint16_t attributes;
    bool queued;
  };
  // 0xF00000 bytes is the largest size still queued; folders and encrypted files are excluded, but
  // compressed files are not.
  const Case cases[] = {
      {"15 MiB", 0xF00000, 0, true},
      {"one byte more", 0xF00001, 0, false},
      {"folder", 10, kAttrDirectory, false},
      {"encrypted", 10, kAttrEncrypted, false},
      {"compressed", 10, kAttrCompressed, true},
  };
  for (const Case& c : cases) {
    CarvedFiles files(1, c.size, c.attributes);
    RecordingGrid grid(nullptr, device);
    grid.Hold(true);
    grid.SetModel(TilesOf(*files.list));
    grid.resize(400, 300);
    grid.show();
    QTest::qWait(10);
    grid.viewport()->repaint();
    // Every tile is requested by painting, so an empty queue means the grid rejected the file, not
    // that it went unpainted.
    EXPECT_FALSE(grid.requested.empty()) << c.what;
    EXPECT_EQ(grid.QueuedTiles().size(), c.queued ? 1u : 0u) << c.what;
  }
}

// A device whose reads wait until the test lets them go.
class GateDev : public IStorageDev {
 public:
  // Each read signals entry, then blocks until Open; it fills count sectors of 512 bytes with
  // zeros and marks that it has left.
  bool ReadSectors(void* buffer, uint64_t, uint64_t count) override {
    std::unique_lock lock(mutex_);
    entered = true;
    changed_.notify_all();
    // The predicate guards against spurious wakeups and lets an Open that came first pass at once.
    changed_.wait(lock, [this] { return open_; });
    std::memset(buffer, 0, count * 512);
    left = true;
    return true;
  }
  uint64_t GetSectorCount() override { return 1000; }
  int GetDeviceKind() override { return kDeviceDisk; }
  void Open() {
    std::lock_guard lock(mutex_);
    // Setting open_ under the lock before notifying means a reader that has not yet begun waiting
    // still sees it.
    open_ = true;
    changed_.notify_all();
  }
  std::atomic<bool> entered{false}, left{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST_F(Thumbnails, GridWaitsForItsThreadWhenItGoes) {
  GateDev device;
  CarvedFiles files(1);
  auto* grid = new ThumbThreadCache(nullptr, device);
  grid->SetModel(TilesOf(*files.list));
  grid->resize(400, 300);
  grid->show();
  // Nothing is held, so the thread starts reading the one tile as soon as it is painted.
  ASSERT_TRUE(WaitFor([&] { return device.entered.load(); }));
  // The thread is inside a read; the grid goes meanwhile and must wait for it.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    device.Open();
  });
  delete grid;
  // left is already true when delete returns, so the destructor waited for the read to finish.
  EXPECT_TRUE(device.left.load());
  opener.join();

  // An idle thread leaves at once on its exit flag.
  CMemoryStorageDev idle(10);
  ThumbThreadCache quiet(nullptr, idle);
  EXPECT_FALSE(quiet.ThreadFinished());
  quiet.StopThread();
  // With no read pending, StopThread returns only after the thread has finished.
  EXPECT_TRUE(quiet.ThreadFinished());
}

// Found files with the given names and bytes, each from a sector of its own.
struct FilesOnDevice {
  // Each file starts at sector image.size() / 512, and the image is then padded to a multiple of
  // 512. A 700-byte first file sits at sector 0 and pads to 1024 bytes, so the next file starts at
  // sector 2.
  explicit FilesOnDevice(const std::vector<std::pair<std::u16string, std::string>>& files) {
    std::vector<uint8_t> image;
    root = std::make_unique<CFileSystemNode>();
    root->SetVolumeLocation(0, 1);
    std::vector<CFileNode*> rows;
    for (const auto& [name, bytes] : files) {
      auto* node = new CFileNode;
      auto* p = new CMyFileProperties(name, 0);
      p->SetSize(bytes.size());
      // The sector is taken before this file's bytes are appended, so it is where they will begin.
      p->SetDataRunList(std::make_unique<CRAWDataRunList>(image.size() / 512, bytes.size()));
      node->SetProperties(p);
      root->AppendChild(node);
      rows.push_back(node);
      image.insert(image.end(), bytes.begin(), bytes.end());
      image.resize((image.size() + 511) / 512 * 512);
    }
    device = std::make_unique<CMemoryStorageDev>(std::move(image));
    list = std::make_unique<NodeListModel>(root.get(), rows);
  }
  std::unique_ptr<CMemoryStorageDev> device;
  std::unique_ptr<CFileSystemNode> root;
  std::unique_ptr<NodeListModel> list;
};

// Drawings among the found files are never decoded: an SVG names local files,
// and one that names a FIFO would hold the decoder for good.
TEST_F(Thumbnails, DrawingsAreNotDecoded) {
  zida::test::TempDir dir;
  const std::string fifo = dir.File("fifo");
  // The FIFO has no writer, so anything that opens it for reading blocks indefinitely.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string probe = dir.File("probe.png");
  // A real PNG on disk lets an SVG refer to a readable local image as well as the FIFO.
  ASSERT_TRUE(QImage(QSize(64, 64), QImage::Format_RGB32).save(QString::fromStdString(probe)));
  auto svg = [](const std::string& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" "
           "height=\"64\">" + body + "</svg>";
  };
  FilesOnDevice files({
      {u"photo.jpg", MakePicture(120, 80, "JPG")},
      {u"drawing.svg", svg("<rect width=\"64\" height=\"64\" fill=\"red\"/>")},
      {u"local.svg", svg("<image width=\"64\" height=\"64\" xlink:href=\"" + probe + "\"/>")},
      {u"trap.svg", svg("<image width=\"64\" height=\"64\" xlink:href=\"" + fifo + "\"/>")},
  });
  auto grid = std::make_unique<ThumbThreadCache>(nullptr, *files.device);
  grid->SetModel(TilesOf(*files.list));
  // Four 172-pixel tiles plus slack fit on one row, so all four are painted and queued.
  grid->resize(4 * 172 + 40, 300);
  grid->show();
  const bool allMade = WaitFor([&] {
    for (int tile = 0; tile < 4; ++tile)
      if (!grid->CachedPicture(tile)) return false;
    return true;
  });
  EXPECT_TRUE(allMade) << "a decode is stuck";
  if (allMade) {
    EXPECT_FALSE(grid->CachedPicture(0)->isNull());
    // Every SVG, including the harmless one, must come out as a null image rather than be
    // rendered.
    for (int tile = 1; tile < 4; ++tile) EXPECT_TRUE(grid->CachedPicture(tile)->isNull()) << tile;
    QTest::qWait(20);
    test::SaveScreenshot(*grid, QStringLiteral("thumbnails_drawings"));
  }
  // Lets a reader stuck on the FIFO go, so that a failure ends.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
  // Resetting the grid here keeps its thread from outliving the FIFO's directory.
  grid.reset();
}

TEST_F(Thumbnails, ClosingDoesNotWaitForADecode) {
  FilesOnDevice files({{u"photo.jpg", MakePicture(120, 80, "JPG")}});
  auto stuck = std::make_shared<test::StuckDecoder>();
  // The decoder blocks on the shared StuckDecoder until it is opened; the lambda keeps it alive
  // past the grid.
  auto* grid = new ThumbThreadCache(nullptr, *files.device, stuck->Decoder(stuck));
  grid->SetModel(TilesOf(*files.list));
  grid->resize(400, 300);
  grid->show();
  QTest::qWait(10);
  ASSERT_TRUE(stuck->WaitEntered());
  // A zero timeout reports that a decode is still running.
  EXPECT_FALSE(WaitForPictureDecodes(std::chrono::milliseconds(0)));
  // Should closing wait for the decode, the decode is let go after a while.
  std::thread watchdog([stuck] { stuck->OpenAfter(std::chrono::seconds(30)); });
  QElapsedTimer clock;
  clock.start();
  delete grid;
  const qint64 closedMs = clock.elapsed();
  bool stillStuck;
  {
    std::lock_guard lock(stuck->mutex);
    stillStuck = !stuck->left;
    stuck->open = true;
    stuck->changed.notify_all();
  }
  watchdog.join();
  EXPECT_TRUE(stillStuck) << "closing waited for the decode";
  EXPECT_LT(closedMs, 10000);
  // The decode ends by itself, with the grid gone; the program's exit can
  // tell when.
  EXPECT_TRUE(stuck->WaitLeft());
  // Outstanding decodes are tracked beyond the grid's life, so this wait succeeds once the freed
  // decode returns.
  EXPECT_TRUE(WaitForPictureDecodes(std::chrono::seconds(30)));
}

TEST_F(Thumbnails, KeyboardMovesChecksAndOpens) {
  CMemoryStorageDev device(2000);
  CarvedFiles files(25);
  ThumbThreadCache grid(nullptr, device);
  grid.Hold(true);
  grid.SetModel(TilesOf(*files.list));
  // Width fits exactly three tiles plus the frame and slack; the height fits three rows.
  grid.resize(2 * grid.frameWidth() + 3 * 172 + 20, 3 * 125 + 10);
  grid.show();
  grid.setFocus();
  QTest::qWait(20);
  const int columns = grid.Columns();
  ASSERT_EQ(columns, 3);
  QSignalSpy opened(&grid, &DRThumbnailCtrl::OpenTile);
  QSignalSpy up(&grid, &DRThumbnailCtrl::GoUp);
  QSignalSpy toggled(&grid, &DRThumbnailCtrl::TileCheckToggled);
  struct Step {
    Qt::Key key;
    int selected;
  };
  // With three columns, the first Right selects tile 0, and Down adds 3. PageDown moves three
  // rows, from 0 to 9 and then 18. Up at the top stays, and Down on 24, the last row, stays too.
  const Step steps[] = {
      {Qt::Key_Right, 0}, {Qt::Key_Right, 1}, {Qt::Key_Down, 4},   {Qt::Key_Left, 3},    {Qt::Key_Up, 0},
      {Qt::Key_Up, 0},    {Qt::Key_PageDown, 9}, {Qt::Key_PageDown, 18}, {Qt::Key_End, 24}, {Qt::Key_Down, 24},
      {Qt::Key_PageUp, 15}, {Qt::Key_Home, 0},
  };
  for (const Step& step : steps) {
    QTest::keyClick(&grid, step.key);
    EXPECT_EQ(grid.Selected(), step.selected) << "key " << step.key;
  }
  QTest::keyClick(&grid, Qt::Key_End);
  // End must scroll tile 24 into view, so the bar leaves 0.
  EXPECT_GT(grid.verticalScrollBar()->value(), 0) << "the selection is scrolled into view";
  // Space toggles the selected tile through the list model's toggle, once per press.
  QTest::keyClick(&grid, Qt::Key_Space);
  EXPECT_EQ(files.list->Node(24)->GetCheckState(), kChecked);
  EXPECT_EQ(toggled.count(), 1);
  QTest::keyClick(&grid, Qt::Key_Space);
  EXPECT_EQ(files.list->Node(24)->GetCheckState(), kUnchecked);
  QTest::keyClick(&grid, Qt::Key_Return);
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(opened.at(0).at(0).toInt(), 24);
  QTest::keyClick(&grid, Qt::Key_Backspace);
  EXPECT_EQ(up.count(), 1);

  // A click on a tile's check box checks it; a double click elsewhere opens.
  grid.verticalScrollBar()->setValue(0);
  const QRect tile = grid.VisibleTileRect(1);
  // Clicking the check box checks the tile and also selects it.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, ThumbGeometry::CheckBoxRect(tile).center());
  EXPECT_EQ(files.list->Node(1)->GetCheckState(), kChecked);
  EXPECT_EQ(grid.Selected(), 1);
  // A double click on the tile's centre, away from the check box, opens the tile.
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, tile.center());
  ASSERT_EQ(opened.count(), 2);
  EXPECT_EQ(opened.at(1).at(0).toInt(), 1);

  // Tiles are exposed by their captions.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&grid);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::List);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Thumbnails"));
  // One accessible child per tile; each child's name is its caption, and its states mirror the
  // check and the selection.
  ASSERT_EQ(accessible->childCount(), 25);
  QAccessibleInterface* second = accessible->child(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->text(QAccessible::Name), QStringLiteral("file1.jpg"));
  EXPECT_TRUE(second->state().checked);
  EXPECT_TRUE(second->state().selected);
  EXPECT_EQ(accessible->indexOfChild(second), 1);
}

class ThumbnailsOfFoundFiles : public Thumbnails {};

TEST_F(ThumbnailsOfFoundFiles, PicturesOfAFolderOfPhotos) {
  // The disk is built with mkfs.fat and mtools, so the test fails outright when they are absent.
  if (!zida::test::FatImage::HaveTools()) FAIL() << "mkfs.fat and mtools are needed";
  std::string big = MakePicture(400, 300, "JPG", QColor(200, 60, 60));
  // Padding to 16 MiB puts the file over the 15 MiB limit, so it is never read.
  big.resize(16 << 20, '\0');  // a 16 MiB JPEG: left as an icon
  const test::ScannedDisk disk = test::ScanFatDisk(
      {
          {"DCIM/wide.jpg", MakePicture(1256, 372, "JPG", QColor(40, 120, 200))},
          {"DCIM/tall.jpg", MakePicture(300, 900, "JPG", QColor(60, 160, 80))},
          {"DCIM/small.png", MakePicture(60, 40, "PNG", QColor(220, 150, 30))},
          {"DCIM/photo.jpg", MakePicture(1600, 1200, "JPG", QColor(150, 80, 190))},
          {"DCIM/notes.txt", "not a picture\n"},
          {"DCIM/big.jpg", big},
          {"DCIM/SUB/x.jpg", MakePicture(50, 50, "JPG")},
      },
      56 * 1024);
  ASSERT_NE(disk.root, nullptr);
  CFileNode* folder = disk.Node("DCIM");
  ASSERT_NE(folder, nullptr);
  std::vector<CFileNode*> rows;
  for (CFileNode* child = folder->GetFirstChild(); child; child = child->GetNextSibling()) {
    const IFileProperties* p = child->GetProperties();
    const QString name = QString::fromUtf16(p->GetName(), p->GetNameLength());
    // The FAT scan yields . and .. entries, which are not files to show.
    if (name != QStringLiteral(".") && name != QStringLiteral("..")) rows.push_back(child);
  }
  NodeListModel list(disk.root.get(), rows);
  ThumbThreadCache grid(nullptr, *disk.device);
  grid.SetModel(TilesOf(list));
  grid.resize(3 * 172 + 2 * grid.frameWidth() + 8, 3 * 125 + 8);
  grid.show();
  auto tileOf = [&](const char* name) {
    for (int i = 0; i < list.GetRowCount(); ++i)
      if (list.GetCellText(i, 0) == QLatin1String(name)) return i;
    ADD_FAILURE() << name;
    return 0;
  };
  const int wide = tileOf("wide.jpg"), tall = tileOf("tall.jpg"), small = tileOf("small.png"),
            photo = tileOf("photo.jpg"), notes = tileOf("notes.txt"), large = tileOf("big.jpg"), sub = tileOf("SUB");
  // The oversized file and the folder are left out because they never get a cache entry and would
  // make the wait fail.
  ASSERT_TRUE(WaitFor([&] {
    return grid.CachedPicture(wide) && grid.CachedPicture(tall) && grid.CachedPicture(small) &&
           grid.CachedPicture(photo) && grid.CachedPicture(notes);
  }));
  // 1256 by 372 is width-bound: 372 * 157 / 1256 rounds to 47.
  EXPECT_EQ(grid.CachedPicture(wide)->size(), QSize(157, 47));
  // 300 by 900 is height-bound: 300 * 93 / 900 is 31.
  EXPECT_EQ(grid.CachedPicture(tall)->size(), QSize(31, 93));
  // 60 by 40 fits already and is kept at its own size.
  EXPECT_EQ(grid.CachedPicture(small)->size(), QSize(60, 40));
  EXPECT_EQ(grid.CachedPicture(photo)->size(), QSize(124, 93));
  EXPECT_EQ(grid.CachedPicture(photo)->format(), QImage::Format_RGB888);
  EXPECT_TRUE(grid.CachedPicture(notes)->isNull());
  EXPECT_FALSE(grid.CachedPicture(large).has_value()) << "a 16 MiB file is never read";
  EXPECT_FALSE(grid.CachedPicture(sub).has_value()) << "folders are never read";
  grid.SetSelected(photo);
  grid.setFocus();
  list.SetRowCheck(tall, 1);
  QTest::qWait(50);
  test::SaveScreenshot(grid, QStringLiteral("thumbnails"));

  // A new model (another folder) forgets the pictures of the old one.
  grid.SetModel(TilesOf(list));
  // Replacing the model clears every cached picture and its byte count.
  EXPECT_FALSE(grid.CachedPicture(wide).has_value());
  EXPECT_EQ(grid.CacheBytes(), 0u);
}

TEST_F(Thumbnails, TileModelForwardsToTheList) {
  auto root = std::make_unique<CFileSystemNode>();
  root->SetVolumeLocation(0, 1);
  struct Entry {
    const char16_t* name;
    uint16_t attributes;
    uint16_t state;
    int marker;
    QColor colour;
  };
  // Markers are 0 for lost files, 1 for deleted ones, 2 for raw entries and -1 otherwise.
  // Compressed blue and encrypted green match the list's colours, while every other case is
  // expected as 80-grey.
  const Entry entries[] = {
      {u"lost.doc", 0, kStateLost | kStateDeleted, 0, QColor(80, 80, 80)},
      {u"deleted.doc", kAttrCompressed, kStateDeleted, 1, QColor(0, 0, 255)},
      {u"carved.jpg", kAttrEncrypted, kStateRawMarker, 2, QColor(0, 160, 0)},
      {u"Raw Files", kAttrDirectory, kStateRaw, 2, QColor(80, 80, 80)},
      {u"plain.txt", kAttrHidden, 0, -1, QColor(80, 80, 80)},
  };
  std::vector<CFileNode*> rows;
  for (const Entry& e : entries) {
    auto* node = new CFileNode;
    auto* p = new CMyFileProperties(e.name, e.attributes, e.state);
    p->SetSize(1234);
    node->SetProperties(p);
    root->AppendChild(node);
    rows.push_back(node);
  }
  NodeListModel list(root.get(), rows);
  FileThumbnailModel tiles(&list, [&](int row) { return list.Node(row); }, std::make_shared<FileTypeCache>());
  ASSERT_EQ(tiles.GetTileCount(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(tiles.GetTileName(i), QString::fromUtf16(entries[i].name));
    EXPECT_EQ(tiles.GetTileMarker(i), entries[i].marker) << i;
    EXPECT_EQ(tiles.GetTileTextColour(i), entries[i].colour) << i;
    EXPECT_EQ(tiles.GetTileSize(i), 1234u);
    EXPECT_EQ(tiles.GetTileNode(i), rows[i]);
  }
  // The tile model forwards to SetRowCheck, which toggles, so the second call unchecks the tile.
  tiles.SetTileCheck(2);
  EXPECT_EQ(tiles.GetTileCheck(2), 1);
  tiles.SetTileCheck(2);
  EXPECT_EQ(tiles.GetTileCheck(2), 0);
  // A folder tile still gets an icon from the shared type cache.
  EXPECT_FALSE(tiles.GetTileIcon(3).isNull());
}

}  // namespace
}  // namespace zida::app
