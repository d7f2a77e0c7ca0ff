// The preview and the thumbnail grid at their sizes of concern:
//  - a grid of 10,000 JPEGs scrolled from top to bottom: the tiles requested,
//    the longest the queue gets, the time of a frame once its pictures are
//    cached, and the memory of the picture cache when every tile was made;
//  - the text and hex views of an 80 MiB file: the time to open them and to
//    scroll them.
//   zida_preview_gui [TILES [feeds]]   (feeds: the 80 MiB of line feeds alone,
//   so that the process's peak is that window's)
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/ListModel.h"
#include "app/Resources.h"
#include "app/preview/HexViewer.h"
#include "app/preview/PreviewDialog.h"
#include "app/preview/TextViewer.h"
#include "app/browser/FileListModel.h"
#include "app/preview/Thumbnails.h"
#include "catalogue/FileNode.h"
#include "storage/MemoryStorageDev.h"

using namespace zida;
using namespace zida::app;

namespace {

// Returns the number after `field` in /proc/self/status, in KiB for VmRSS and VmHWM, or -1 if the
// line is absent.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// A JPEG at quality 85 whose gradient hues and rectangle positions come from seed, so each seed
// gives different content and a different encoded size.
std::string Jpeg(int width, int height, int seed) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, width, height);
  gradient.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 160, 230));
  gradient.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 200, 90));
  painter.fillRect(image.rect(), gradient);
  for (int i = 0; i < 40; ++i) painter.fillRect((i * 97 + seed) % width, (i * 53) % height, 60, 40, QColor::fromHsv(i * 9, 255, 255));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return bytes.toStdString();
}

// A minimal list model over borrowed node pointers: every column shows the name and gives the
// size, and no row is checked.
class Rows : public IListModel {
 public:
  explicit Rows(std::vector<CFileNode*> nodes) : nodes_(std::move(nodes)) {}
  int GetRowCount() override { return static_cast<int>(nodes_.size()); }
  QString GetCellText(int row, int) override {
    const IFileProperties* p = nodes_[row]->GetProperties();
    return QString::fromUtf16(p->GetName(), p->GetNameLength());
  }
  uint64_t GetCellValue(int row, int) override { return nodes_[row]->GetProperties()->GetSize(); }
  int GetRowCheck(int) override { return 0; }
  CFileNode* Node(int row) { return nodes_[row]; }

 private:
  std::vector<CFileNode*> nodes_;
};

// Painted tiles counted on their way to the cache.
class CountingGrid : public ThumbThreadCache {
 public:
  using ThumbThreadCache::ThumbThreadCache;
  // Tiles requested since main last cleared it; main clears it before each repaint, so it holds
  // one frame's requests.
  std::vector<int> frame;

 protected:
  // Records the tile, then leaves the real request to the base cache.
  void Request(int tile) override {
    frame.push_back(tile);
    ThumbThreadCache::Request(tile);
  }
};

void Grid(int tiles) {
  // Eight different 1600 x 1200 photos, shared by the tiles in turn: every
  // tile is still read, decoded and cached for itself.
  constexpr int kKinds = 8;
  std::vector<uint8_t> image;
  std::vector<std::pair<uint64_t, uint64_t>> where;  // first sector, size
  for (int i = 0; i < kKinds; ++i) {
    const std::string jpeg = Jpeg(1600, 1200, i);
    where.push_back({image.size() / 512, jpeg.size()});
    image.insert(image.end(), jpeg.begin(), jpeg.end());
    // Pads each picture to a whole sector so the next one starts on a sector boundary; a
    // 1,000-byte picture would take 1,024 bytes.
    image.resize((image.size() + 511) / 512 * 512);
  }
  CMemoryStorageDev device(std::move(image));
  device.SetRecordReads(false);
  CFileSystemNode root;
  root.SetVolumeLocation(0, 1);
  std::vector<CFileNode*> nodes;
  for (int i = 0; i < tiles; ++i) {
    auto* node = new CFileNode;
    const std::string name = "IMG_" + std::to_string(10000 + i) + ".JPG";
    auto* p = new CMyFileProperties(std::u16string(name.begin(), name.end()), 0);
    p->SetSize(where[i % kKinds].second);
    // Tile i points at the sectors of picture i % 8, so eight stored pictures back every tile.
    p->SetDataRunList(std::make_unique<CRAWDataRunList>(where[i % kKinds].first, where[i % kKinds].second));
    node->SetProperties(p);
    root.AppendChild(node);
    nodes.push_back(node);
  }
  Rows rows(nodes);
  // Taken before the grid exists, so the growth printed later is the grid and its picture cache.
  const long rssBefore = StatusKiB("VmRSS:");
  CountingGrid grid(nullptr, device);
  grid.SetModel(std::make_unique<FileThumbnailModel>(&rows, [&rows](int row) { return rows.Node(row); }, std::make_shared<FileTypeCache>()));
  grid.resize(1280, 900);
  grid.show();
  // Lets the window be shown and laid out before the scroll bar's range is read.
  QTest::qWait(50);
  QScrollBar* bar = grid.verticalScrollBar();

  // 1. Fast scroll from top to bottom, one window height per frame.
  size_t longestQueue = 0, requested = 0, frames = 0;
  int maxFrameTiles = 0;
  QElapsedTimer clock;
  clock.start();
  // Steps one page at a time, clamped to the maximum. The break comes after painting, so the last
  // page is painted too; with a maximum of 0 there is exactly one frame.
  for (int value = 0;; value = std::min(bar->maximum(), value + bar->pageStep())) {
    bar->setValue(value);
    grid.frame.clear();
    grid.viewport()->repaint();
    requested += grid.frame.size();
    maxFrameTiles = std::max<int>(maxFrameTiles, static_cast<int>(grid.frame.size()));
    ++frames;
    // Read after the repaint but before events run, when the queue is at its longest for this
    // frame.
    longestQueue = std::max(longestQueue, grid.QueuedTiles().size());
    QCoreApplication::processEvents();
    if (value == bar->maximum()) break;
  }
  const double fastSeconds = clock.nsecsElapsed() / 1e9;
  // Gives the workers time to finish what the fast scroll queued before the slow pass starts.
  QTest::qWait(3000);
  std::printf("fast scroll: %zu frames in %.2f s, %zu tile paints (at most %d a frame), longest queue %zu, pictures made %llu of %d tiles\n",
              frames, fastSeconds, requested, maxFrameTiles, longestQueue,
              static_cast<unsigned long long>(grid.PicturesMade()), tiles);

  // 2. Slow scroll: each frame waits for its pictures, so every tile gets one.
  double worstCached = 0, totalCached = 0;
  int cachedFrames = 0;
  clock.restart();
  for (int value = 0;; value = std::min(bar->maximum(), value + bar->pageStep())) {
    bar->setValue(value);
    grid.frame.clear();
    grid.viewport()->repaint();
    const std::vector<int> shown = grid.frame;
    // Waits at most 5,000 × 5 ms, about 25 s, for every tile shown in this frame to have a cached
    // picture. The timed repaint that follows then measures painting from the cache.
    for (int waited = 0; waited < 5000; ++waited) {
      if (std::all_of(shown.begin(), shown.end(), [&](int t) { return grid.CachedPicture(t).has_value(); })) break;
      QTest::qWait(5);
    }
    QCoreApplication::processEvents();
    QElapsedTimer paint;
    paint.start();
    grid.viewport()->repaint();
    const double ms = paint.nsecsElapsed() / 1e6;
    worstCached = std::max(worstCached, ms);
    totalCached += ms;
    ++cachedFrames;
    if (value == bar->maximum()) break;
  }
  std::printf("slow scroll: %.1f s; frame of %d tiles with cached pictures: mean %.2f ms, worst %.2f ms\n",
              clock.nsecsElapsed() / 1e9, maxFrameTiles, totalCached / cachedFrames, worstCached);
  std::printf("picture cache: %.1f MiB for %d tiles (budget %zu MiB); process RSS grew %.1f MiB, peak RSS %.1f MiB\n",
              grid.CacheBytes() / 1048576.0, tiles, ThumbThreadCache::kCacheBudgetBytes >> 20,
              (StatusKiB("VmRSS:") - rssBefore) / 1024.0, StatusKiB("VmHWM:") / 1024.0);
}

void Views(const char* what, std::vector<uint8_t> buffer) {
  // Read before the buffer is moved into the dialog, after which the vector is no longer used.
  const size_t size = buffer.size();
  QElapsedTimer clock;
  clock.start();
  DRFilePreviewDlg dialog(nullptr, std::move(buffer), QStringLiteral("big.txt"));
  const double built = clock.nsecsElapsed() / 1e6;
  dialog.show();
  QTest::qWait(50);  // shown and exposed: repaint paints
  clock.restart();
  dialog.Tabs()->setCurrentIndex(0);
  dialog.TextView()->viewport()->repaint();
  // Construction time plus switching to the text tab and its first paint.
  const double open = built + clock.nsecsElapsed() / 1e6;
  auto scrollMs = [](QAbstractScrollArea* view) {
    double worst = 0;
    QScrollBar* bar = view->verticalScrollBar();
    // Jumps to the middle, the end, the top and a third of the way, keeping the slowest
    // jump-and-paint.
    for (int value : {bar->maximum() / 2, bar->maximum(), 0, bar->maximum() / 3}) {
      QElapsedTimer t;
      t.start();
      bar->setValue(value);
      view->viewport()->repaint();
      worst = std::max(worst, t.nsecsElapsed() / 1e6);
    }
    return worst;
  };
  const double textScroll = scrollMs(dialog.TextView());
  clock.restart();
  dialog.Tabs()->setCurrentIndex(1);
  dialog.HexView()->viewport()->repaint();
  const double hexOpen = clock.nsecsElapsed() / 1e6;
  const double hexScroll = scrollMs(dialog.HexView());
  std::printf("%s (%zu bytes, %d lines): window built in %.0f ms (line index, picture attempt), open with text view %.0f ms, hex tab %.1f ms; "
              "worst jump-and-paint text %.2f ms, hex %.2f ms; peak RSS %.0f MiB\n",
              what, size, dialog.TextView()->LineCount(), built, open, hexOpen, textScroll, hexScroll,
              StatusKiB("VmHWM:") / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  InitAppResources();
  const int tiles = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (argc > 2 && std::strcmp(argv[2], "feeds") == 0) {
    // Run alone, so the peak RSS (VmHWM) printed is this window's and not the text run's.
    Views("80 MiB of line feeds", std::vector<uint8_t>(0x5000000, '\n'));
    return 0;
  }
  {
    std::vector<uint8_t> text;
    text.reserve(0x5000000);
    // Appends numbered CRLF lines until there are at least 0x5000000 bytes (80 MiB), then cuts to
    // exactly that size, which may split the last line.
    for (int line = 0; text.size() < 0x5000000; ++line) {
      const std::string s = "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog 0123456789\r\n";
      text.insert(text.end(), s.begin(), s.end());
    }
    text.resize(0x5000000);
    Views("80 MiB text", std::move(text));
  }
  // Runs after the text case, so the peak RSS printed here may be the earlier window's.
  Views("80 MiB of line feeds", std::vector<uint8_t>(0x5000000, '\n'));
  // A tile count of 0 skips the grid.
  if (tiles > 0) Grid(tiles);
  return 0;
}
