/*
 * Draws a device's partition candidates as blocks in a scrollable panel. The frame holds one
 * CDiskBlock that fills it. The panel owns a CPartitionLayoutView, which packs candidates into
 * rows where none overlap and maps sectors to pixels; the view calls back into the panel for the
 * description, the scroll range, the selection and repaints. The panel paints in content
 * coordinates and shifts by the scroll value for painting, clicks and tooltips.
 */
#include "app/PartitionLayout.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

#include "app/ListModel.h"
#include "app/Page.h"
#include "app/PlainText.h"
#include "app/Resources.h"

namespace zida::app {

namespace {

// Room around the device box in the viewport; the top margin holds the caption strip.
constexpr int kMarginLeft = 4, kMarginTop = 25, kMarginRight = 4, kMarginBottom = 4;
constexpr int kViewOffset = 90;  // the view starts this far right of the panel's left edge

QLinearGradient Vertical(const QRect& r, QColor top, QColor bottom) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  return g;
}

void RoundedBox(QPainter& painter, const QRectF& r, const QBrush& fill, const QPen& outline) {
  painter.setPen(outline);
  painter.setBrush(fill);
  // Shrunk by a pixel so the outline's right and bottom edges stay inside r.
  painter.drawRoundedRect(r.adjusted(0, 0, -1, -1), 1, 1);
}

QString SizeAndSystem(const PartitionBlockInfo& info) {
  // An end at or before the start gives 0 sectors rather than a wrapped difference.
  const uint64_t sectors = info.end > info.start ? info.end - info.start : 0;
  // A sector count whose byte size would not fit in 64 bits shows as UINT64_MAX instead of
  // overflowing.
  const uint64_t bytes = sectors > (UINT64_MAX >> kSectorShift) ? UINT64_MAX : SectorsToBytes(sectors);
  return SizeText(bytes) + QStringLiteral(", ") + QString::fromUtf8(FileSystemTypeName(info.fileSystem));
}

// Rank is a fraction: 0.875 fills the placeholder with "87.50".
QString RankText(double rank) { return FormatText(LoadStr(319), {QString::number(rank * 100, 'f', 2)}); }

// The name up to its last space: "Partition 2 FAT32" shows "Partition 2".
QString ShortName(const QString& name) {
  const qsizetype space = name.lastIndexOf(u' ');
  // A name with no space gives an empty string, not the whole name.
  return space < 0 ? QString() : name.left(space);
}

}  // namespace

QString FormatText(const QString& format, const QStringList& values) {
  QString out;
  qsizetype next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      out += format[i];
      continue;
    }
    // "100%%" gives "100%": the second '%' is skipped.
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    // Flags, width, precision and length letters, then the conversion letter.
    qsizetype j = i + 1;
    while (j < format.size() && QStringLiteral("-+ #0123456789.lhIL").contains(format[j])) ++j;
    // A '%' whose spec runs to the end of the text has no conversion letter; it is copied as it
    // stands with the rest.
    if (j >= format.size()) {
      out += format.mid(i);
      break;
    }
    // Each placeholder takes the next value whatever its letter, and is dropped once the values
    // run out: "%d of %s" with {"3"} gives "3 of ".
    if (next < values.size()) out += values[next++];
    // j is on the conversion letter, and the loop's ++i steps past it.
    i = j;
  }
  return out;
}

bool PartitionBlockInfo::Matches(const PartitionBlockInfo& other) const {
  return start == other.start && end == other.end && fileSystem == other.fileSystem && rank == other.rank;
}

QRect PlaceBlock(const QRect& row, uint64_t totalSectors, uint64_t start, uint64_t end) {
  if (totalSectors == 0 || row.width() <= 0) return {};
  const int width = row.width();
  auto x = [&](uint64_t sector) {
    const double offset = static_cast<double>(sector) / static_cast<double>(totalSectors) * width;
    // A candidate claiming more than the device holds is cut at the row's end.
    return row.left() + static_cast<int>(std::min<double>(offset, width));
  };
  // With a 400-pixel row at left 0 and 1000 sectors, sectors 250 to 500 give 100 and 200. The
  // block is wider than 3 pixels, so it becomes 101 to 199, and the inclusive corner 198 makes it
  // 98 pixels wide, trimmed by 3 pixels at top and bottom.
  int left = x(start);
  int right = x(std::max(start, end));
  // A start at or past the device's end still gets the row's last pixel.
  if (left >= row.left() + width) left = row.left() + width - 1;
  if (right <= left) right = left + 1;
  if (right - left > 3) {
    ++left;
    --right;
  }
  return QRect(QPoint(left, row.top() + 3), QPoint(right - 1, row.top() + row.height() - 1 - 3));
}

bool LayoutRow::HasRoom(const PartitionBlockInfo& info) const {
  // Ranges are half-open, so a block ending where another starts shares the row with it.
  return std::none_of(blocks_.begin(), blocks_.end(), [&](const LayoutBlock& b) { return b.info.Overlaps(info); });
}

void LayoutRow::Append(const PartitionBlockInfo& info) {
  blocks_.push_back({info, PlaceBlock(rect_, totalSectors_, info.start, info.end)});
}

void LayoutRow::SetRect(const QRect& rect) {
  rect_ = rect;
  for (LayoutBlock& b : blocks_) b.rect = PlaceBlock(rect_, totalSectors_, b.info.start, b.info.end);
}

QRect CPartitionLayoutView::RowRect(size_t index) const {
  return QRect(rect_.left(), rect_.top() + static_cast<int>(index) * kRowHeight, rect_.width(), kRowHeight);
}

void CPartitionLayoutView::AddBlock(const PartitionBlockInfo& info) {
  // First fit: the first row with room takes the block, and because no row is added only the
  // description and the repaint change.
  for (LayoutRow& row : rows_) {
    if (row.HasRoom(info)) {
      row.Append(info);
      panel_->RefreshDescription();
      panel_->viewport()->update();
      return;
    }
  }
  // A new row changes the panel's height, so RelayoutRows also updates the scroll range.
  rows_.emplace_back(RowRect(rows_.size()), totalSectors_);
  rows_.back().Append(info);
  RelayoutRows();
}

void CPartitionLayoutView::RemoveBlock(const PartitionBlockInfo& info) {
  // The block of this very row first: two candidates may match each other.
  auto find = [&](bool sameRow) -> std::pair<size_t, size_t> {
    for (size_t r = 0; r < rows_.size(); ++r) {
      const auto& blocks = rows_[r].Blocks();
      for (size_t b = 0; b < blocks.size(); ++b) {
        if (blocks[b].info.Matches(info) && (!sameRow || blocks[b].info.rowIndex == info.rowIndex)) return {r, b};
      }
    }
    return {rows_.size(), 0};
  };
  // Candidates with the same place, file system and rank match each other. Preferring the same
  // rowIndex removes the block of the list row that was unchecked; any match is the fallback.
  auto [r, b] = find(true);
  if (r == rows_.size()) std::tie(r, b) = find(false);
  if (r == rows_.size()) return;
  auto& blocks = rows_[r].Blocks();
  // Forget runs while the block still exists, so a selected block leaves no selection behind.
  panel_->Forget(blocks[b]);
  blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b));
  panel_->RefreshDescription();
  // An emptied row is dropped and the rows below it move up.
  if (blocks.empty()) {
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(r));
    RelayoutRows();
  } else {
    panel_->viewport()->update();
  }
}

const LayoutBlock* CPartitionLayoutView::FindBlock(const PartitionBlockInfo& info) const {
  for (const LayoutRow& row : rows_)
    for (const LayoutBlock& b : row.Blocks())
      if (b.info.Matches(info)) return &b;
  return nullptr;
}

void CPartitionLayoutView::ClearRows() {
  rows_.clear();
  panel_->Select(nullptr);
  panel_->RefreshDescription();
}

void CPartitionLayoutView::RelayoutRows() {
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i].SetRect(RowRect(i));
  // The view stays at least one row tall with no rows, matching the minimum in PanelRect.
  rect_.setBottom(rect_.top() + kRowHeight * static_cast<int>(std::max<size_t>(rows_.size(), 1)) - 1);
  UpdateScrollRange();
  panel_->viewport()->update();
}

const LayoutBlock* CPartitionLayoutView::BlockAt(const QPoint& point) const {
  for (const LayoutRow& row : rows_)
    for (const LayoutBlock& b : row.Blocks())
      if (b.rect.contains(point)) return &b;
  return nullptr;
}

void CPartitionLayoutView::SetRect(const QRect& rect) {
  rect_ = rect;
  RelayoutRows();
}

void CPartitionLayoutView::UpdateScrollRange() { panel_->SetScrollRange(); }

void CPartitionLayoutView::DrawBlocks(QPainter& painter) {
  for (const LayoutRow& row : rows_)
    for (const LayoutBlock& b : row.Blocks()) panel_->DrawBlock(painter, b);
}

CDiskBlock::CDiskBlock(QWidget* parent) : QAbstractScrollArea(parent), view_(this) {
  setObjectName(QStringLiteral("DiskBlock"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(10);
  panelFont_ = QFont(QStringLiteral("Tahoma"));
  panelFont_.setPixelSize(11);
  panelFont_.setWeight(QFont::DemiBold);
  icon_ = QPixmap(QStringLiteral(":/images/diskicon.svg"));
  viewport()->setMouseTracking(true);
  PlaceView();
}

void CDiskBlock::SetDevice(const LayoutDevice& device, const QString& caption, const QFont& frameFont) {
  device_ = device;
  caption_ = caption;
  frameFont_ = frameFont;
  // The total is set before RelayoutRows, so the blocks are placed against the new device's size.
  view_.SetTotalSectors(device.sectors);
  Name(this, caption_);
  view_.RelayoutRows();
}

QRect CDiskBlock::PanelRect() const {
  // At least one row's height, so an empty panel still shows the device box.
  const int rows = std::max<int>(static_cast<int>(view_.Rows().size()), 1);
  return QRect(kMarginLeft, kMarginTop, std::max(0, viewport()->width() - kMarginLeft - kMarginRight),
               rows * CPartitionLayoutView::kRowHeight);
}

int CDiskBlock::ContentHeight() const { return PanelRect().height() + kMarginTop + kMarginBottom; }

void CDiskBlock::SetScrollRange() {
  const int page = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(page);
  // For example, three rows give 219 pixels plus margins of 25 and 4, which is 248; in the
  // 102-pixel frame the bar ranges from 0 to 146.
  bar->setRange(0, std::max(0, ContentHeight() - page));
}

void CDiskBlock::PlaceView() {
  const QRect panel = PanelRect();
  const int right = viewport()->width() - kMarginRight;
  // The right edge is clamped, so in a viewport narrower than the offset the view's width never
  // goes below zero.
  view_.SetRect(QRect(QPoint(panel.left() + kViewOffset, panel.top()),
                      QPoint(std::max(panel.left() + kViewOffset, right) - 1, panel.bottom())));
}

bool CDiskBlock::IsSelected(const LayoutBlock& block) const {
  // Matching alone would select every duplicate, so rowIndex singles out the one that was chosen.
  return selected_ && block.info.Matches(*selected_) && block.info.rowIndex == selected_->rowIndex;
}

void CDiskBlock::Select(const PartitionBlockInfo* info) {
  const LayoutBlock* block = info ? view_.FindBlock(*info) : nullptr;
  if (block) {
    // The block's own info is stored, so name and row come from the block, not from the caller's
    // info.
    selected_ = block->info;
  } else {
    selected_.reset();
  }
  viewport()->update();
}

void CDiskBlock::Forget(const LayoutBlock& block) {
  if (IsSelected(block)) selected_.reset();
}

void CDiskBlock::RefreshDescription() {
  QStringList labels;
  for (const LayoutRow& row : view_.Rows())
    for (const LayoutBlock& b : row.Blocks())
      labels << b.info.name + QStringLiteral(": ") + SizeAndSystem(b.info) + QStringLiteral(", ") +
                    RankText(b.info.rank);
  setAccessibleDescription(labels.join(QStringLiteral("; ")));
}

void CDiskBlock::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  PlaceView();
}

void CDiskBlock::mousePressEvent(QMouseEvent* event) {
  // Viewport coordinates are shifted by the scroll value into content coordinates, where the block
  // rectangles live.
  const QPoint content = event->position().toPoint() + QPoint(0, verticalScrollBar()->value());
  const LayoutBlock* block = view_.BlockAt(content);
  if (!block) return;  // between blocks: nothing changes
  // The info is copied out of the row's vector before the emit, so the selection and the signal do
  // not refer into the vector while a slot runs.
  const PartitionBlockInfo info = block->info;
  selected_ = info;
  viewport()->update();
  emit BlockClicked(info);
}

bool CDiskBlock::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const LayoutBlock* block = view_.BlockAt(help->pos() + QPoint(0, verticalScrollBar()->value()));
    if (block) {
      QToolTip::showText(help->globalPos(), PlainTip(block->info.name + u'\n' + SizeAndSystem(block->info) + u'\n' +
                                                     RankText(block->info.rank)));
    } else {
      QToolTip::hideText();
    }
    // The tooltip event is consumed in both cases, so the base class adds no tooltip of its own.
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void CDiskBlock::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), Qt::white);
  // Everything below is drawn in content coordinates; scrolling only translates the painter.
  painter.translate(0, -verticalScrollBar()->value());
  const QRect panel = PanelRect();

  painter.setFont(frameFont_);
  painter.setPen(QColor(30, 30, 30));
  const QRect captionStrip(QPoint(4, 0), QPoint(std::max(4, panel.right()), kMarginTop - 1));
  painter.drawText(captionStrip, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(caption_, Qt::ElideRight, captionStrip.width()));

  painter.setPen(QColor(183, 183, 183));
  painter.setBrush(Vertical(panel, QColor(200, 200, 200), QColor(223, 223, 233)));
  painter.drawRect(panel.adjusted(0, 0, -1, -1));
  if (!icon_.isNull()) painter.drawPixmap(panel.left() + 6, panel.top() + 3, icon_);
  const QRect separator(panel.left() + 89, panel.top() + 3, 1, std::max(0, panel.height() - 6));
  painter.fillRect(separator, Vertical(separator, QColor(190, 190, 190), QColor(213, 213, 213)));

  QString title;
  // Only disks (kind 0) and volumes (kind 2) get a title; an image file shows none.
  if (device_.kind == 0) title = FormatText(LoadStr(179), {QString::number(device_.number)});
  if (device_.kind == 2)
    title = FormatText(LoadStr(180), {device_.letter.isEmpty() ? QStringLiteral("*") : device_.letter});
  painter.setPen(QColor(30, 30, 30));
  if (!title.isEmpty()) {
    painter.setFont(panelFont_);
    const QRect titleBox(panel.left() + 35, panel.top() + 7, kViewOffset - 36, 16);
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(title, Qt::ElideRight, titleBox.width()));
  }
  painter.setFont(frameFont_);
  const uint64_t bytes = device_.sectors > (UINT64_MAX >> kSectorShift) ? UINT64_MAX : SectorsToBytes(device_.sectors);
  const QRect sizeBox(panel.left() + 6, panel.top() + 30, kViewOffset - 8, 30);
  painter.drawText(sizeBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, LoadStr(181) + SizeText(bytes));

  // Blocks are drawn last so they sit on top of the panel background.
  view_.DrawBlocks(painter);
}

void CDiskBlock::DrawBlock(QPainter& painter, const LayoutBlock& block) {
  const QRect& r = block.rect;
  if (r.isEmpty()) return;
  const int x = r.x(), y = r.y(), w = std::max(1, r.width()), h = r.height();
  const bool selected = IsSelected(block);
  RoundedBox(painter, QRectF(x, y, w, h), Vertical(r, QColor(243, 243, 243), Qt::white),
             QPen(selected ? QColor(207, 148, 22) : QColor(192, 192, 192)));
  // Detail appears only as width allows: the inner face from 5 pixels, the green bar above 14, and
  // the three text lines from 11.
  if (w >= 5) {
    const QRect inner(x + 2, y + 2, w - 4, h - 4);
    QLinearGradient face(inner.topLeft(), inner.bottomLeft());
    if (selected) {
      face.setColorAt(0, QColor(231, 207, 121));
      face.setColorAt(1, QColor(251, 228, 157));
    } else {
      face.setColorAt(0, QColor(210, 210, 210));
      face.setColorAt(0.33, QColor(243, 243, 243));
      face.setColorAt(1, QColor(252, 252, 252));
    }
    RoundedBox(painter, inner, face, QPen(QBrush(face), 1));
  }
  if (w - 10 > 4) {
    const QRect bar(x + 5, y + 5, w - 10, 12);
    RoundedBox(painter, bar, Vertical(bar, QColor(171, 225, 159), QColor(187, 248, 192)), QPen(QColor(110, 188, 72)));
    const QRect fill(x + 6, y + 6, w - 11, 10);
    painter.fillRect(fill, Vertical(fill, QColor(128, 213, 114), QColor(74, 176, 64)));
    painter.setPen(QColor(131, 196, 122));
    painter.drawLine(fill.left(), fill.bottom(), fill.right(), fill.bottom());
  }
  if (w >= 11) {
    painter.setPen(QColor(90, 90, 90));
    auto line = [&](int top, const QFont& font, const QString& text) {
      painter.setFont(font);
      const QRect box(x + 5, y + top, w - 10, 15);
      painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       painter.fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
    };
    line(20, panelFont_, ShortName(block.info.name));
    line(35, frameFont_, SizeAndSystem(block.info));
    line(50, frameFont_, RankText(block.info.rank));
  }
}

CPartitionLayoutFrame::CPartitionLayoutFrame(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PartitionLayout"));
  // 102 pixels hold one 73-pixel row plus the 25- and 4-pixel margins; more rows scroll.
  setFixedHeight(102);
  font_ = QFont(QStringLiteral("Tahoma"));
  font_.setPixelSize(11);
  font_.setWeight(QFont::Normal);
  panel_ = new CDiskBlock(this);
  panel_->show();
}

void CPartitionLayoutFrame::SetLayoutDevice(const LayoutDevice& device) {
  device_ = device;
  caption_ = LayoutCaption(device);
  panel_->SetDevice(device, caption_, font_);
  Name(this, caption_);
}

// The panel always fills the frame, and its own resizeEvent then places the view.
void CPartitionLayoutFrame::resizeEvent(QResizeEvent*) { panel_->setGeometry(rect()); }

QString LayoutCaption(const LayoutDevice& device) {
  // Volumes (kind 2) use one caption string and every other kind uses the other, each filled with
  // the device name.
  return FormatText(LoadStr(device.kind == 2 ? 321 : 320), {device.name});
}

}  // namespace zida::app
