#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/preview/ImageWindow.h"

namespace zida {
class CFileNode;
class IStorageDev;
}  // namespace zida

namespace zida::app {

class IListModel;
class FileTypeCache;

// What the thumbnail grid asks about its tiles.
class IDRThumbnailModel {
 public:
  virtual ~IDRThumbnailModel() = default;
  virtual int GetTileCount() = 0;
  virtual QString GetTileName(int tile) = 0;
  // 0 unchecked, 1 checked, 2 partly checked.
  virtual int GetTileCheck(int tile) { return 0; }
  virtual uint64_t GetTileSize(int tile) { return 0; }
  // The picture shown while the tile has none of its own.
  virtual QIcon GetTileIcon(int tile) { return {}; }
  // Image of the state-marker strip; -1: none.
  virtual int GetTileMarker(int tile) { return 0; }
  // Toggles the tile's check box.
  virtual void SetTileCheck(int tile) {}
  virtual QColor GetTileTextColour(int tile) { return QColor(80, 80, 80); }
  virtual CFileNode* GetTileNode(int tile) { return nullptr; }
};


// The tiles of the file browser's list: everything comes from the list model
// (not owned; it outlives this model) and from the row's file-tree node.
class FileThumbnailModel : public IDRThumbnailModel {
 public:
  using NodeOfRow = std::function<CFileNode*(int row)>;
  // `types` gives the tiles the list's icons.
  FileThumbnailModel(IListModel* list, NodeOfRow nodeOfRow, std::shared_ptr<FileTypeCache> types)
      : list_(list), nodeOfRow_(std::move(nodeOfRow)), types_(std::move(types)) {}

  int GetTileCount() override;
  QString GetTileName(int tile) override;
  int GetTileCheck(int tile) override;
  uint64_t GetTileSize(int tile) override;
  QIcon GetTileIcon(int tile) override;
  int GetTileMarker(int tile) override;
  void SetTileCheck(int tile) override;
  QColor GetTileTextColour(int tile) override;
  CFileNode* GetTileNode(int tile) override;

 private:
  IListModel* list_;
  NodeOfRow nodeOfRow_;
  std::shared_ptr<FileTypeCache> types_;
};

// Sizes of the grid, in pixels.
struct ThumbGeometry {
  static constexpr int kMarginLeft = 3, kMarginTop = 3, kMarginRight = 3, kMarginBottom = 0;
  static constexpr int kCellWidth = 172, kCellHeight = 125;
  static constexpr int kTileWidth = 157, kTileHeight = 118;
  static constexpr int kPictureWidth = 157, kPictureHeight = 93;

  static int Columns(int clientWidth);
  // Height of everything the grid holds.
  static int ScrollRange(int tiles, int columns);
  // The tile's rectangle with the grid scrolled to the top.
  static QRect TileRect(int tile, int columns);
  static QRect PictureRect(const QRect& tile);
  static QRect CaptionRect(const QRect& tile);
  static QRect CheckBoxRect(const QRect& tile);
  // The top-left corner of the state marker.
  static QPoint MarkerPoint(const QRect& tile);
};

// The grid of tiles: geometry, painting, selection, keyboard and mouse. What
// a tile's picture is comes from Request and DrawPicture.
class DRThumbnailCtrl : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit DRThumbnailCtrl(QWidget* parent);
  ~DRThumbnailCtrl() override;

  // Takes the model; clears the selection, resets the scroll range, repaints.
  virtual void SetModel(std::unique_ptr<IDRThumbnailModel> model);
  IDRThumbnailModel* Model() const { return model_.get(); }
  int TileCount() const { return model_ ? model_->GetTileCount() : 0; }
  int Columns() const { return ThumbGeometry::Columns(viewport()->width()); }
  // -1: none.
  int Selected() const { return selected_; }
  void SetSelected(int tile);
  // The tile's rectangle in the viewport as it is scrolled now.
  QRect VisibleTileRect(int tile) const;
  // The images of the state markers: squares side by side, as high as the strip.
  void SetMarkerStrip(QPixmap strip) { markers_ = std::move(strip); }

 signals:
  // Enter or a double click on a tile.
  void OpenTile(int tile);
  // Backspace.
  void GoUp();
  // Space or a click toggled the tile's check box.
  void TileCheckToggled(int tile);
  void SelectionChanged(int tile);

 protected:
  // Called for every tile as it is painted, in row order.
  virtual void Request(int tile) {}
  // After the tiles of one paint were requested.
  virtual void RequestsDone() {}
  // Draws the tile's picture in its picture area; false when it has none
  // (the icon is drawn then).
  virtual bool DrawPicture(int tile, QPainter& painter, const QRect& pictureArea) { return false; }

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void UpdateScrollRange();
  void EnsureVisible(int tile);
  int TileAt(const QPoint& point) const;
  void ToggleCheck(int tile);
  void DrawTile(QPainter& painter, int tile, const QRect& rect);

  std::unique_ptr<IDRThumbnailModel> model_;
  int selected_ = -1;
  int hoveredCheck_ = -1;
  QPixmap markers_;
};

// The grid with its pictures: a cache of scaled pictures made on a thread of
// its own from the files' content on the source device.
class ThumbThreadCache : public DRThumbnailCtrl {
  Q_OBJECT
 public:
  // Files above this size are never read for a picture.
  static constexpr uint64_t kMaxPictureFileBytes = 0xF00000;  // 15 MiB
  static constexpr size_t kMaxQueued = 40;
  // Pictures kept at most, in bytes; the least recently drawn go first and are
  // made again when they are painted again. Failures are always kept.
  static constexpr size_t kCacheBudgetBytes = size_t{320} << 20;

  // `device` (not owned) outlives the grid, and so does every node its
  // models hand out. `decode` makes a picture of a file's bytes.
  ThumbThreadCache(QWidget* parent, IStorageDev& device, PictureDecoder decode = DecodePicture);
  // Stops the picture thread by its exit flag and waits for it.
  ~ThumbThreadCache() override;

  void SetModel(std::unique_ptr<IDRThumbnailModel> model) override;

  // Keeps the picture thread off the device while set (another reader, such
  // as a preview or a save, runs); requests still queue.
  void Hold(bool hold);
  // Ends the picture thread and waits for it; the grid then makes no more
  // pictures. Call before freeing the tree or the device. A read in progress
  // is waited for (it uses the device and the tree); a decode is not: it
  // goes on by itself with its own copy of the bytes and is dropped.
  void StopThread();
  bool ThreadFinished() const { return finished_.load(); }

  // What tests and the benchmark look at.
  std::vector<int> QueuedTiles() const;
  // Nothing when the tile has no entry; a null image when making it failed.
  std::optional<QImage> CachedPicture(int tile) const;
  size_t CacheBytes() const;
  uint64_t PicturesMade() const { return made_.load(); }

 protected:
  void Request(int tile) override;
  void RequestsDone() override;
  bool DrawPicture(int tile, QPainter& painter, const QRect& pictureArea) override;

 private:
  struct Job {
    int tile;
    CFileNode* node;
  };
  struct Entry {
    QImage picture;  // null: making it failed
    uint64_t lastUse = 0;
  };

  void Run();
  QImage MakePicture(CFileNode& node);
  // Under the lock.
  void Store(int tile, QImage picture);

  IStorageDev& device_;
  PictureDecoder decode_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::unordered_map<int, Entry> pictures_;
  std::deque<Job> queue_;  // newest first
  int making_ = -1;        // the tile being made outside the lock
  uint64_t generation_ = 0;  // grows with every model: older results are dropped
  uint64_t useClock_ = 0;
  size_t bytes_ = 0;
  std::atomic<bool> pause_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> exit_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> made_{0};
  std::thread thread_;
};

}  // namespace zida::app
