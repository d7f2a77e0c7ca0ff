#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/Types.h"

class QPainter;

namespace zida::app {

// A checked candidate as the layout view draws it.
struct PartitionBlockInfo {
  QString name;  // the list row's "Partition %d %s"
  int32_t fileSystem = kFsUnknown;
  uint64_t start = 0;  // the list's "Start LBA"
  uint64_t end = 0;    // exclusive
  double rank = 0;
  int rowIndex = -1;  // the candidate's row in the partition list

  // Same place, file system and rank; name and row are not compared.
  bool Matches(const PartitionBlockInfo& other) const;
  bool Overlaps(const PartitionBlockInfo& other) const { return start < other.end && other.start < end; }
};

struct LayoutBlock {
  PartitionBlockInfo info;
  QRect rect;  // panel content coordinates
};

// Where a block of sectors [start, end) lies in a row `row` of a device of
// `totalSectors` sectors: proportional, at least 1 pixel wide, kept inside
// the row (a candidate may claim more than the device holds). Null for a
// device of no sectors.
QRect PlaceBlock(const QRect& row, uint64_t totalSectors, uint64_t start, uint64_t end);

// One horizontal row of blocks, none of which overlap.
class LayoutRow {
 public:
  LayoutRow(const QRect& rect, uint64_t totalSectors) : rect_(rect), totalSectors_(totalSectors) {}
  bool HasRoom(const PartitionBlockInfo& info) const;
  void Append(const PartitionBlockInfo& info);
  // Moves the row and places its blocks again.
  void SetRect(const QRect& rect);
  const QRect& Rect() const { return rect_; }
  std::vector<LayoutBlock>& Blocks() { return blocks_; }
  const std::vector<LayoutBlock>& Blocks() const { return blocks_; }

 private:
  QRect rect_;
  uint64_t totalSectors_;
  std::vector<LayoutBlock> blocks_;
};

// What the frame is told about the scanned device.
struct LayoutDevice {
  QString name;
  uint64_t sectors = 0;
  int kind = 0;     // 0 a disk, 1 another whole device (an image file), 2 a volume
  int number = -1;  // disk number (kind 0)
  QString letter;   // a volume's mount point, "*" when it has none (kind 2)
};

class CDiskBlock;

// The block area inside the panel: rows of 73 pixels, one block per checked
// candidate, overlapping candidates in separate rows.
class CPartitionLayoutView {
 public:
  static constexpr int kRowHeight = 73;

  explicit CPartitionLayoutView(CDiskBlock* panel) : panel_(panel) {}
  virtual ~CPartitionLayoutView() = default;
  virtual void DrawBlocks(QPainter& painter);
  virtual void UpdateScrollRange();

  // Into the first row with room, else into a new row below.
  void AddBlock(const PartitionBlockInfo& info);
  // The block of that candidate; a block of the same row index is preferred
  // over another match.
  void RemoveBlock(const PartitionBlockInfo& info);
  const LayoutBlock* FindBlock(const PartitionBlockInfo& info) const;
  void ClearRows();
  void RelayoutRows();
  // The block under a point in content coordinates, or null.
  const LayoutBlock* BlockAt(const QPoint& point) const;

  void SetRect(const QRect& rect);
  const QRect& Rect() const { return rect_; }
  void SetTotalSectors(uint64_t sectors) { totalSectors_ = sectors; }
  uint64_t TotalSectors() const { return totalSectors_; }
  const std::vector<LayoutRow>& Rows() const { return rows_; }

 private:
  QRect RowRect(size_t index) const;

  CDiskBlock* panel_;
  QRect rect_;
  uint64_t totalSectors_ = 0;
  std::vector<LayoutRow> rows_;
};

// The panel: caption, disk icon, device title and size, and the blocks, with
// a vertical scroll bar once the rows no longer fit.
class CDiskBlock : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit CDiskBlock(QWidget* parent);

  CPartitionLayoutView& View() { return view_; }
  const CPartitionLayoutView& View() const { return view_; }
  void SetDevice(const LayoutDevice& device, const QString& caption, const QFont& frameFont);

  // The panel rectangle (content coordinates) and the height of everything drawn.
  QRect PanelRect() const;
  int ContentHeight() const;
  void SetScrollRange();

  std::optional<PartitionBlockInfo> Selected() const { return selected_; }
  bool IsSelected(const LayoutBlock& block) const;
  // Selects the block that matches `info` (none when null or not found).
  void Select(const PartitionBlockInfo* info);
  // Called when a block goes: a selected one leaves nothing selected.
  void Forget(const LayoutBlock& block);
  // The blocks' labels, for assistive technology.
  void RefreshDescription();

 signals:
  void BlockClicked(const zida::app::PartitionBlockInfo& info);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  friend class CPartitionLayoutView;
  void DrawBlock(QPainter& painter, const LayoutBlock& block);
  void PlaceView();

  QFont panelFont_;
  QFont frameFont_;
  QPixmap icon_;
  LayoutDevice device_;
  QString caption_;
  std::optional<PartitionBlockInfo> selected_;
  CPartitionLayoutView view_;
};

// The frame the page places 102 pixels high: one panel filling it.
class CPartitionLayoutFrame : public QWidget {
  Q_OBJECT
 public:
  explicit CPartitionLayoutFrame(QWidget* parent);
  // Once, before any block is added.
  void SetLayoutDevice(const LayoutDevice& device);
  CDiskBlock& Panel() { return *panel_; }
  CPartitionLayoutView& View() { return panel_->View(); }
  const QString& Caption() const { return caption_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QFont font_;
  QString caption_;
  LayoutDevice device_;
  CDiskBlock* panel_;
};

// A text of the string table with its printf-style placeholders ("%d",
// "%s", "%.2f", ...) replaced by `values` in order and "%%" by "%". Safe with
// any language pack: a placeholder without a value is dropped.
QString FormatText(const QString& format, const QStringList& values);

// "Partitions layout on the disk "%s":" or "... on the partition ...".
QString LayoutCaption(const LayoutDevice& device);

}  // namespace zida::app

Q_DECLARE_METATYPE(zida::app::PartitionBlockInfo)
