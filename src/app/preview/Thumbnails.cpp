/*
 * Implements the thumbnail grid in layers. FileThumbnailModel turns the browser's list rows and
 * their file nodes into tile data, and ThumbGeometry turns tile numbers into pixel rectangles.
 * DRThumbnailCtrl paints only the tiles in the dirty area and handles selection, keys, mouse and
 * hover, and it presents the tiles to accessibility as list items. ThumbThreadCache adds a worker
 * thread: each paint calls Request for every painted tile and then RequestsDone to wake the
 * worker. The worker takes the newest job, reads and decodes the file outside the lock, stores the
 * scaled picture with least-recently-used eviction and posts a repaint, and the next paint draws
 * it through DrawPicture. The queue, cache, byte count, tile in progress and generation are shared
 * under one mutex, and SetModel bumps the generation so that results for the old model are
 * dropped.
 */
#include "app/preview/Thumbnails.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <algorithm>
#include <chrono>
#include <map>

#include "app/ListModel.h"
#include "app/Page.h"
#include "app/Resources.h"
#include "app/browser/FileListModel.h"
#include "app/preview/ContentRead.h"
#include "app/preview/ImageWindow.h"
#include "catalogue/FileNode.h"
#include "core/Log.h"
#include "core/Thread.h"

namespace zida::app {

// ---------------------------------------------------------------- models

int FileThumbnailModel::GetTileCount() { return list_->GetRowCount(); }
// A tile is the list row with the same index, and its caption is that row's column-0 text.
QString FileThumbnailModel::GetTileName(int tile) { return list_->GetCellText(tile, 0); }
int FileThumbnailModel::GetTileCheck(int tile) { return list_->GetRowCheck(tile); }
// The size is column 1's numeric value, which ThumbThreadCache::Request compares with
// kMaxPictureFileBytes.
uint64_t FileThumbnailModel::GetTileSize(int tile) { return list_->GetCellValue(tile, 1); }

// A row without a node, a node without properties, or no type cache gives a null icon, and
// DrawTile then draws nothing where the picture would be.
QIcon FileThumbnailModel::GetTileIcon(int tile) {
  const CFileNode* node = GetTileNode(tile);
  const IFileProperties* p = node ? node->GetProperties() : nullptr;
  return p && types_ ? types_->Icon(*p) : QIcon();
}

// Without properties this returns -1, which DrawTile treats as no marker; otherwise StateMarker
// maps the node's state to an index into the marker strip.
int FileThumbnailModel::GetTileMarker(int tile) {
  const CFileNode* node = GetTileNode(tile);
  const IFileProperties* p = node ? node->GetProperties() : nullptr;
  return p ? StateMarker(p->GetState()) : -1;
}

// Both 0 (unchecked) and 2 (partly checked) become 1, and only 1 becomes 0.
void FileThumbnailModel::SetTileCheck(int tile) { list_->SetRowCheck(tile, list_->GetRowCheck(tile) == 1 ? 0 : 1); }

QColor FileThumbnailModel::GetTileTextColour(int tile) {
  const CFileNode* node = GetTileNode(tile);
  const IFileProperties* p = node ? node->GetProperties() : nullptr;
  // Compressed or encrypted files take the list's colour for the row, and every other tile gets
  // grey 80,80,80.
  if (p && (p->GetAttributes() & (kAttrCompressed | kAttrEncrypted))) return list_->GetRowColour(tile, false);
  return QColor(80, 80, 80);
}

// Without a node callback no tile has a node, so ThumbThreadCache never queues a picture for any
// of them.
CFileNode* FileThumbnailModel::GetTileNode(int tile) { return nodeOfRow_ ? nodeOfRow_(tile) : nullptr; }

// ---------------------------------------------------------------- geometry

int ThumbGeometry::Columns(int clientWidth) {
  // The +15 is the gap a cell keeps after its tile (172 − 157); the last column needs no gap. So
  // width 350 gives (350 − 6 + 15) / 172 = 2 columns. There is never fewer than 1 column, so later
  // divisions by the column count are safe from zero.
  return std::max(1, (clientWidth - kMarginLeft - kMarginRight + 15) / kCellWidth);
}

int ThumbGeometry::ScrollRange(int tiles, int columns) {
  // Rows round up: 7 tiles in 3 columns make 3 rows, 3 + 3·125 + 0 = 378 px.
  const int rows = (tiles + columns - 1) / columns;
  return kMarginTop + rows * kCellHeight + kMarginBottom;
}

QRect ThumbGeometry::TileRect(int tile, int columns) {
  // Tiles fill each row from the left: tile 5 in 3 columns is column 2, row 1, at (3 + 344, 3 +
  // 125) = (347, 128), with a 157×118 tile inside its 172×125 cell.
  return QRect(kMarginLeft + (tile % columns) * kCellWidth, kMarginTop + (tile / columns) * kCellHeight, kTileWidth,
               kTileHeight);
}

QRect ThumbGeometry::PictureRect(const QRect& tile) {
  // The picture takes the tile's top 93 of its 118 px, and the caption and check box share the
  // strip below it.
  return QRect(tile.topLeft(), QSize(kPictureWidth, kPictureHeight));
}

QRect ThumbGeometry::CaptionRect(const QRect& tile) {
  const int right = tile.x() + tile.width();
  const int bottom = tile.y() + tile.height();
  // The corner-pair QRect constructor is inclusive, hence the −1s. The caption starts 6 px in,
  // stops 20 px short of the right edge to leave room for the check box, and covers the tile's
  // bottom 24 px less 2.
  return QRect(QPoint(tile.x() + 6, bottom - 24), QPoint(right - 19 - 1, bottom - 1 - 1));
}

QRect ThumbGeometry::CheckBoxRect(const QRect& tile) {
  // A 13 px square whose last pixel is 5 px in from the tile's right and bottom edges, inside the
  // space the caption leaves free.
  return QRect(tile.x() + tile.width() - 18, tile.y() + tile.height() - 18, 13, 13);
}

QPoint ThumbGeometry::MarkerPoint(const QRect& tile) {
  const QRect picture = PictureRect(tile);
  return QPoint(picture.x() + picture.width() - 24, picture.y() + picture.height() - 24);
}

// ---------------------------------------------------------------- accessibility

namespace {

class TileAccessible;

// The grid as a list whose items are the tiles, named by their captions.
class GridAccessible : public QAccessibleWidget {
 public:
  // Children are not created here: child() makes a TileAccessible for an index the first time it
  // is asked for one.
  explicit GridAccessible(DRThumbnailCtrl* grid) : QAccessibleWidget(grid, QAccessible::List) {}
  // Each registered tile interface is unregistered and freed together with the grid's interface.
  ~GridAccessible() override { Reset(); }

  DRThumbnailCtrl* Grid() const { return static_cast<DRThumbnailCtrl*>(widget()); }
  // The count is read from the model on every call, so it follows a model swap at once.
  int childCount() const override { return Grid()->TileCount(); }
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  // The tiles' interfaces belong to the old model's rows.
  void Reset() {
    // deleteAccessibleInterface unregisters the id and frees its TileAccessible; SetModel calls
    // Reset before the model is replaced.
    for (const auto& [tile, id] : children_) QAccessible::deleteAccessibleInterface(id);
    children_.clear();
  }

 private:
  // Maps tile index to registered id. It is mutable because the const child() fills it on demand.
  mutable std::map<int, QAccessible::Id> children_;
};

// A tile has no QObject of its own; every answer is read from the grid by tile index at the time
// of the call.
class TileAccessible : public QAccessibleInterface {
 public:
  TileAccessible(DRThumbnailCtrl* grid, int tile) : grid_(grid), tile_(tile) {}
  // grid_ is a QPointer, so once the grid is destroyed the item reports invalid; a tile index at
  // or past the current count is invalid too.
  bool isValid() const override { return grid_ && tile_ < grid_->TileCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    // The only text given is the Name, which is the tile's caption.
    if (!isValid() || t != QAccessible::Name) return {};
    return grid_->Model()->GetTileName(tile_);
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = grid_->VisibleTileRect(tile_);
    // Accessibility wants screen coordinates, so the tile's top-left corner is mapped from the
    // viewport to global.
    return QRect(grid_->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) return s;
    s.selectable = true;
    s.focusable = true;
    s.checkable = true;
    // Selected follows the grid's selection, and focused requires keyboard focus as well; checked
    // and mixed come from the model's 0/1/2 state.
    s.selected = grid_->Selected() == tile_;
    s.focused = s.selected && grid_->hasFocus();
    const int check = grid_->Model()->GetTileCheck(tile_);
    s.checked = check == 1;
    s.checkStateMixed = check == 2;
    s.invisible = !grid_->viewport()->rect().intersects(grid_->VisibleTileRect(tile_));
    return s;
  }
  int Tile() const { return tile_; }

 private:
  QPointer<DRThumbnailCtrl> grid_;
  int tile_;
};

// An out-of-range index gives null. The first request for an index registers a new TileAccessible,
// and later requests return that same interface, so focus events and later queries refer to one
// id.
QAccessibleInterface* GridAccessible::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  auto it = children_.find(index);
  if (it == children_.end()) {
    auto* tile = new TileAccessible(Grid(), index);
    it = children_.emplace(index, QAccessible::registerAccessibleInterface(tile)).first;
  }
  return QAccessible::accessibleInterface(it->second);
}

int GridAccessible::indexOfChild(const QAccessibleInterface* child) const {
  // Only TileAccessible items are children, and their index is the tile number they hold.
  const auto* tile = dynamic_cast<const TileAccessible*>(child);
  return tile ? tile->Tile() : -1;
}

// Qt asks each installed factory for a QObject that has no interface yet; only a DRThumbnailCtrl
// gets one from here.
QAccessibleInterface* GridAccessibleFactory(const QString&, QObject* object) {
  if (auto* grid = qobject_cast<DRThumbnailCtrl*>(object)) return new GridAccessible(grid);
  return nullptr;
}

// A strip of the three state markers (lost, deleted, found by signature).
}  // namespace

// ---------------------------------------------------------------- the grid

DRThumbnailCtrl::DRThumbnailCtrl(QWidget* parent) : QAbstractScrollArea(parent), markers_(QStringLiteral(":/images/AdditiveState.svg")) {
  // A function-local static makes installFactory run once per process, however many grids are
  // built.
  static const bool factory = (QAccessible::installFactory(GridAccessibleFactory), true);
  (void)factory;
  setObjectName(QStringLiteral("Thumbnails"));
  Name(this, LoadStr(9054));
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Tracking delivers moves with no button pressed, which the hot check box highlight needs.
  viewport()->setMouseTracking(true);
  // One arrow step on the scroll bar is a fifth of a row, 25 px.
  verticalScrollBar()->setSingleStep(ThumbGeometry::kCellHeight / 5);
}

DRThumbnailCtrl::~DRThumbnailCtrl() = default;

void DRThumbnailCtrl::SetModel(std::unique_ptr<IDRThumbnailModel> model) {
  // Order matters here. The accessible items are dropped before the model they read from goes
  // away. Selection and hover are reset because their indices belonged to the old rows, and the
  // scroll value goes to 0 before the range is recomputed.
  if (auto* accessible = dynamic_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(this))) accessible->Reset();
  model_ = std::move(model);
  selected_ = -1;
  hoveredCheck_ = -1;
  verticalScrollBar()->setValue(0);
  UpdateScrollRange();
  viewport()->update();
}

void DRThumbnailCtrl::SetSelected(int tile) {
  const int count = TileCount();
  if (count == 0) return;
  // Clamping makes moves past either end stop at the first or last tile: Down from tile 8 of 10 in
  // 3 columns asks for 11 and gets 9. An empty grid keeps -1, and selecting the current tile again
  // emits nothing.
  tile = std::clamp(tile, 0, count - 1);
  if (tile == selected_) return;
  selected_ = tile;
  EnsureVisible(tile);
  viewport()->update();
  emit SelectionChanged(tile);
  if (QAccessible::isActive()) {
    if (QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(this)) {
      // child() creates the tile's interface if needed, and the Focus event lets a screen reader
      // announce the newly selected caption.
      QAccessibleEvent focus(grid->child(tile), QAccessible::Focus);
      QAccessible::updateAccessibility(&focus);
    }
  }
}

QRect DRThumbnailCtrl::VisibleTileRect(int tile) const {
  // The scroll value is pixels scrolled from the top, so subtracting it moves the tile into
  // viewport coordinates.
  return ThumbGeometry::TileRect(tile, Columns()).translated(0, -verticalScrollBar()->value());
}

void DRThumbnailCtrl::UpdateScrollRange() {
  // Scrolling is by pixels. For example, 378 px of tiles in a 300 px viewport give the range 0..78
  // with a page step of 300.
  const int range = ThumbGeometry::ScrollRange(TileCount(), Columns());
  const int height = viewport()->height();
  verticalScrollBar()->setPageStep(height);
  // No scroll bar unless the tiles are higher than the window.
  verticalScrollBar()->setRange(0, std::max(0, range - height));
}

void DRThumbnailCtrl::EnsureVisible(int tile) {
  const QRect r = ThumbGeometry::TileRect(tile, Columns());
  QScrollBar* bar = verticalScrollBar();
  const int height = viewport()->height();
  // A tile above the view scrolls up so that its row, less the top margin, meets the top. A tile
  // below scrolls down so that its cell's bottom meets the bottom, and a tile fully in view leaves
  // the scroll unchanged.
  if (r.top() - ThumbGeometry::kMarginTop < bar->value()) {
    bar->setValue(r.top() - ThumbGeometry::kMarginTop);
  } else if (r.top() + ThumbGeometry::kCellHeight > bar->value() + height) {
    bar->setValue(r.top() + ThumbGeometry::kCellHeight - height);
  }
}

// The point is moved into content coordinates, and whole cells give its column and row. With no
// scroll, x = 165 is column 0, but tile 0 ends at x = 159, so the gap between tiles gives -1.
// Points left of or above the margin, right of the last column, or past the last tile give -1 as
// well.
int DRThumbnailCtrl::TileAt(const QPoint& point) const {
  const int columns = Columns();
  const int x = point.x() - ThumbGeometry::kMarginLeft;
  const int y = point.y() + verticalScrollBar()->value() - ThumbGeometry::kMarginTop;
  if (x < 0 || y < 0) return -1;
  const int column = x / ThumbGeometry::kCellWidth;
  const int tile = (y / ThumbGeometry::kCellHeight) * columns + column;
  if (column >= columns || tile >= TileCount()) return -1;
  // Between tiles is no tile.
  return VisibleTileRect(tile).contains(point) ? tile : -1;
}

void DRThumbnailCtrl::ToggleCheck(int tile) {
  // selected_ may be -1 (Space with nothing selected); this guard makes that a no-op.
  if (!model_ || tile < 0 || tile >= TileCount()) return;
  model_->SetTileCheck(tile);
  // A folder's check box changes what is below it; repaint every tile.
  viewport()->update();
  emit TileCheckToggled(tile);
}

// Only the rows crossing the dirty rectangle are visited. Each tile is requested just before it is
// drawn, so the cache learns of exactly the painted tiles, and RequestsDone runs once per
// non-empty paint.
void DRThumbnailCtrl::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.fillRect(event->rect(), Qt::white);
  const int count = TileCount();
  if (count == 0) return;
  const int columns = Columns();
  const int top = verticalScrollBar()->value();
  const QRect clip = event->rect();
  // lastRow may lie past the last tile; the count check below stops it.
  const int firstRow = std::max(0, (clip.top() + top - ThumbGeometry::kMarginTop) / ThumbGeometry::kCellHeight);
  const int lastRow = (clip.bottom() + top - ThumbGeometry::kMarginTop) / ThumbGeometry::kCellHeight;
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = 0; column < columns; ++column) {
      const int tile = row * columns + column;
      // A tile at or past the count ends this row, and any later row breaks at its first column.
      if (tile >= count) break;
      const QRect rect = VisibleTileRect(tile);
      // Tiles outside the dirty rectangle are neither drawn nor requested.
      if (!rect.intersects(clip)) continue;
      Request(tile);
      DrawTile(painter, tile, rect);
    }
  }
  RequestsDone();
}

void DRThumbnailCtrl::DrawTile(QPainter& painter, int tile, const QRect& rect) {
  const bool selected = tile == selected_;
  const QColor normal(239, 244, 247);
  QColor fill = normal, border = normal;
  // A selection with focus is blue with a blue border. Without focus the fill is grey and the
  // border stays the normal colour.
  if (selected && hasFocus()) {
    fill = QColor(204, 232, 255);
    border = QColor(153, 210, 255);
  } else if (selected) {
    fill = QColor(215, 215, 215);
  }
  painter.setPen(border);
  painter.setBrush(fill);
  // A 1 px pen draws the outline one pixel right of and below the QRect's width and height; the −1
  // keeps it inside the tile.
  painter.drawRect(rect.adjusted(0, 0, -1, -1));

  // Check box: 0 unchecked, 1 checked, 2 partly checked; hovered looks hot.
  QStyleOptionButton box;
  box.rect = ThumbGeometry::CheckBoxRect(rect);
  box.state = QStyle::State_Enabled;
  const int check = model_->GetTileCheck(tile);
  box.state |= check == 1 ? QStyle::State_On : check == 2 ? QStyle::State_NoChange : QStyle::State_Off;
  if (tile == hoveredCheck_) box.state |= QStyle::State_MouseOver;
  // The current style draws the box, so it looks like the platform's check boxes.
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, this);

  const QRect caption = ThumbGeometry::CaptionRect(rect);
  painter.setPen(model_->GetTileTextColour(tile));
  painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(model_->GetTileName(tile), Qt::ElideRight, caption.width()));

  const QRect picture = ThumbGeometry::PictureRect(rect);
  // The subclass's picture comes first; otherwise the model's icon is drawn at 48×48, centred in
  // the picture area.
  if (!DrawPicture(tile, painter, picture)) {
    const QIcon icon = model_->GetTileIcon(tile);
    if (!icon.isNull()) {
      constexpr int kIcon = 48;
      icon.paint(&painter, QRect(picture.center() - QPoint(kIcon / 2, kIcon / 2), QSize(kIcon, kIcon)));
    }
  }

  const int marker = model_->GetTileMarker(tile);
  const int side = markers_.height();
  // Each marker is a square as wide as the strip is high, and it is drawn only if it lies wholly
  // inside the strip. A 72×24 strip holds markers 0..2, and marker 3 is not drawn since (3+1)·24 >
  // 72. A null strip has height 0 and draws none.
  if (marker >= 0 && side > 0 && (marker + 1) * side <= markers_.width()) {
    painter.drawPixmap(ThumbGeometry::MarkerPoint(rect), markers_, QRect(marker * side, 0, side, side));
  }
}

void DRThumbnailCtrl::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

// Tile positions are worked out from the scroll value at paint time, so a full repaint replaces
// pixel scrolling, and it also requests the tiles that come into view.
void DRThumbnailCtrl::scrollContentsBy(int, int) { viewport()->update(); }

// With no selection an arrow selects tile 0. Page keys move by the whole rows that fit: a 300 px
// viewport holds 2 rows, so PageDown in 3 columns moves 6 tiles. Every move is clamped by
// SetSelected, and keys not handled here go to the scroll area.
void DRThumbnailCtrl::keyPressEvent(QKeyEvent* event) {
  const int count = TileCount();
  const int columns = Columns();
  const int from = selected_ < 0 ? 0 : selected_;
  const int pageRows = std::max(1, viewport()->height() / ThumbGeometry::kCellHeight);
  switch (event->key()) {
    case Qt::Key_Left: SetSelected(selected_ < 0 ? 0 : from - 1); break;
    case Qt::Key_Right: SetSelected(selected_ < 0 ? 0 : from + 1); break;
    case Qt::Key_Up: SetSelected(selected_ < 0 ? 0 : from - columns); break;
    case Qt::Key_Down: SetSelected(selected_ < 0 ? 0 : from + columns); break;
    case Qt::Key_PageUp: SetSelected(from - pageRows * columns); break;
    case Qt::Key_PageDown: SetSelected(from + pageRows * columns); break;
    case Qt::Key_Home: SetSelected(0); break;
    case Qt::Key_End: SetSelected(count - 1); break;
    case Qt::Key_Space: ToggleCheck(selected_); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (selected_ >= 0) emit OpenTile(selected_);
      break;
    case Qt::Key_Backspace: emit GoUp(); break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
  }
  event->accept();
}

void DRThumbnailCtrl::mousePressEvent(QMouseEvent* event) {
  const int tile = TileAt(event->position().toPoint());
  // Only left clicks on a tile count. The tile is selected first, so a click in its check box both
  // selects it and toggles it.
  if (tile < 0 || event->button() != Qt::LeftButton) return;
  SetSelected(tile);
  if (ThumbGeometry::CheckBoxRect(VisibleTileRect(tile)).contains(event->position().toPoint())) ToggleCheck(tile);
}

void DRThumbnailCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  // The first press of a double click has already selected the tile in mousePressEvent.
  const int tile = TileAt(point);
  if (tile < 0 || event->button() != Qt::LeftButton) return;
  // A double click on the check box is two clicks on it, not an open.
  if (ThumbGeometry::CheckBoxRect(VisibleTileRect(tile)).contains(point)) return ToggleCheck(tile);
  emit OpenTile(tile);
}

// Repaints only when the hot check box changes, both the tile that loses the highlight and the one
// that gains it.
void DRThumbnailCtrl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const int tile = TileAt(point);
  const int hovered = tile >= 0 && ThumbGeometry::CheckBoxRect(VisibleTileRect(tile)).contains(point) ? tile : -1;
  if (hovered == hoveredCheck_) return;
  if (hoveredCheck_ >= 0) viewport()->update(VisibleTileRect(hoveredCheck_));
  hoveredCheck_ = hovered;
  if (hovered >= 0) viewport()->update(VisibleTileRect(hovered));
}

void DRThumbnailCtrl::leaveEvent(QEvent* event) {
  QAbstractScrollArea::leaveEvent(event);
  if (hoveredCheck_ >= 0) viewport()->update(VisibleTileRect(hoveredCheck_));
  hoveredCheck_ = -1;
}

void DRThumbnailCtrl::focusInEvent(QFocusEvent* event) {
  // The selection's colours depend on focus, so gaining or losing focus repaints everything.
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void DRThumbnailCtrl::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

// Leave events of the viewport itself come here rather than to leaveEvent, and the hot check box
// is cleared the same way.
bool DRThumbnailCtrl::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) {
    if (hoveredCheck_ >= 0) viewport()->update(VisibleTileRect(hoveredCheck_));
    hoveredCheck_ = -1;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// ---------------------------------------------------------------- pictures

ThumbThreadCache::ThumbThreadCache(QWidget* parent, IStorageDev& device, PictureDecoder decode)
    : DRThumbnailCtrl(parent), device_(device), decode_(std::move(decode)) {
  // Started in the constructor body, after every member is initialised, because Run reads them at
  // once.
  thread_ = StartThread([this] { Run(); });
}

ThumbThreadCache::~ThumbThreadCache() { StopThread(); }

void ThumbThreadCache::StopThread() {
  // pause_ stops the inner loop before its next job without taking the lock. exit_ is set under
  // the lock so that the condition wait cannot check the predicate and then miss the notify.
  pause_ = true;
  {
    std::lock_guard lock(lock_);
    exit_ = true;
  }
  wake_.notify_all();
  // Never killed: a thread stopped in the middle of a read or a decode would
  // leave the lock held and the decoder's memory behind. It leaves a decode
  // to finish on its own, so this waits at most for a read.
  if (thread_.joinable()) thread_.join();
}

void ThumbThreadCache::Hold(bool hold) {
  {
    std::lock_guard lock(lock_);
    // Set under the lock for the same reason; clearing it notifies, so queued jobs start without
    // waiting for the 100 ms timeout.
    held_ = hold;
  }
  wake_.notify_all();
}

void ThumbThreadCache::SetModel(std::unique_ptr<IDRThumbnailModel> model) {
  {
    // Everything keyed by the old model's tile numbers goes, and the generation bump makes a job
    // in flight drop its result. This happens before the base class swaps the model and repaints,
    // so that repaint's requests are for the new model.
    std::lock_guard lock(lock_);
    pictures_.clear();
    queue_.clear();
    bytes_ = 0;
    ++generation_;
  }
  DRThumbnailCtrl::SetModel(std::move(model));
}

void ThumbThreadCache::Request(int tile) {
  IDRThumbnailModel* model = Model();
  // Raised while the queue is edited; the worker checks it before taking each job.
  pause_ = true;
  {
    std::lock_guard lock(lock_);
    // A tile that is cached (failures included), being made, or already queued is not queued
    // again, and its node is not looked up.
    const bool known = pictures_.count(tile) || tile == making_ ||
                       std::any_of(queue_.begin(), queue_.end(), [tile](const Job& job) { return job.tile == tile; });
    CFileNode* node = known ? nullptr : model->GetTileNode(tile);
    const IFileProperties* p = node ? node->GetProperties() : nullptr;
    // Attributes first: a folder's size is a walk over everything below it.
    if (p && !(p->GetAttributes() & (kAttrDirectory | kAttrEncrypted)) && model->GetTileSize(tile) <= kMaxPictureFileBytes) {
      // The newest request goes to the front, so the tiles painted last are made first. Past 40
      // the oldest request falls off the back, to be asked for again at a later paint.
      queue_.push_front({tile, node});
      if (queue_.size() > kMaxQueued) queue_.pop_back();
    }
  }
  pause_ = false;
}

// Called once per paint, after all of that paint's requests were queued, to wake the worker.
void ThumbThreadCache::RequestsDone() { wake_.notify_all(); }

// No entry, or a failed one, returns false, so DrawTile draws the icon instead. A hit refreshes
// lastUse for eviction.
bool ThumbThreadCache::DrawPicture(int tile, QPainter& painter, const QRect& pictureArea) {
  QImage picture;
  {
    std::lock_guard lock(lock_);
    auto it = pictures_.find(tile);
    if (it == pictures_.end() || it->second.picture.isNull()) return false;
    it->second.lastUse = ++useClock_;
    picture = it->second.picture;  // shared, not copied
  }
  // Centred in the area: a 120×93 picture in the 157×93 area starts (157 − 120) / 2 = 18 px in.
  const QRect target(pictureArea.x() + (pictureArea.width() - picture.width()) / 2,
                     pictureArea.y() + (pictureArea.height() - picture.height()) / 2, picture.width(), picture.height());
  painter.drawImage(target, picture);
  return true;
}

// A failed read (logged), an unknown format, exit or a failed decode all return a null image,
// which Run stores as a failed entry so the tile is not requested again.
QImage ThumbThreadCache::MakePicture(CFileNode& node) {
  using namespace std::chrono_literals;
  std::string error;
  auto content = ReadContent(device_, node, &error);
  if (!content) {
    LogWarning("thumbnail: %s", error.c_str());
    return {};
  }
  if (!PictureFormat(*content)) return {};
  // The bytes move into a shared buffer that the decode owns; the target size is the picture area.
  const auto decode = PictureDecode::Start(std::make_shared<const std::vector<uint8_t>>(std::move(*content)),
                                           QSize(ThumbGeometry::kPictureWidth, ThumbGeometry::kPictureHeight), decode_);
  // The grid going away does not wait for a decode.
  while (!decode->Wait(50ms)) {
    if (exit_) return {};
  }
  QImage picture = decode->Result();
  if (picture.isNull()) return {};
  // Photos have no transparency: three bytes a pixel keep the cache small.
  return picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                           : QImage::Format_RGB888);
}

// Replacing an entry first takes its old size off, so bytes_ stays the sum of the stored images,
// with a null image counting 0. Eviction then removes the least recently used non-null picture
// other than the new one until the total fits the budget; failed entries cost nothing and stay. If
// only the new picture is left, the loop stops even above budget.
void ThumbThreadCache::Store(int tile, QImage picture) {
  const size_t size = static_cast<size_t>(picture.sizeInBytes());
  Entry& entry = pictures_[tile];
  bytes_ -= static_cast<size_t>(entry.picture.sizeInBytes());
  entry.picture = std::move(picture);
  entry.lastUse = ++useClock_;
  bytes_ += size;
  while (bytes_ > kCacheBudgetBytes) {
    auto oldest = pictures_.end();
    for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
      if (it->second.picture.isNull() || it->first == tile) continue;
      if (oldest == pictures_.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    if (oldest == pictures_.end()) break;
    bytes_ -= static_cast<size_t>(oldest->second.picture.sizeInBytes());
    pictures_.erase(oldest);
  }
}

// The outer loop sleeps on wake_ between batches, and the inner loop takes jobs until the queue is
// empty or the thread is paused, held or told to exit.
void ThumbThreadCache::Run() {
  using namespace std::chrono_literals;
  while (!exit_) {
    bool worked = false;
    while (!exit_ && !pause_ && !held_) {
      Job job{};
      uint64_t generation = 0;
      {
        std::lock_guard lock(lock_);
        if (queue_.empty()) {
          // A window showing more than 40 tiles had its first requests pushed
          // out of the queue: painting it whole asks for those again.
          if (worked) QMetaObject::invokeMethod(this, [this] { viewport()->update(); }, Qt::QueuedConnection);
          break;
        }
        job = queue_.front();
        queue_.pop_front();
        // The job, making_ and the generation are all taken under one lock, so SetModel cannot
        // slip in between them.
        making_ = job.tile;
        generation = generation_;
      }
      // Read and decoded outside the lock, so that painting never waits for
      // the device; `making_` keeps the tile from being queued meanwhile.
      QImage picture = MakePicture(*job.node);
      // Counts every attempt, failed or not.
      ++made_;
      worked = true;
      const bool made = !picture.isNull();
      bool current;
      {
        std::lock_guard lock(lock_);
        making_ = -1;
        // A model swapped in during the make has a newer generation, and the result is not stored.
        current = generation == generation_;
        if (current) Store(job.tile, std::move(picture));
      }
      // A picture made shows at once. One made for a model that was replaced
      // meanwhile is dropped; its tile number may have been turned away while
      // it was being made, so that tile is painted (and requested) again.
      if (made || !current) {
        const int tile = job.tile;
        // Queued to the GUI thread, where the widget may be touched; the tile's rectangle is
        // worked out there from the scroll value at the time of delivery.
        QMetaObject::invokeMethod(this, [this, tile] { viewport()->update(VisibleTileRect(tile)); },
                                  Qt::QueuedConnection);
      }
    }
    std::unique_lock lock(lock_);
    // Wakes early on exit, or on queued work when not held, and at the latest after 100 ms.
    wake_.wait_for(lock, 100ms, [this] { return exit_ || (!held_ && !queue_.empty()); });
  }
  finished_ = true;
}

std::vector<int> ThumbThreadCache::QueuedTiles() const {
  std::lock_guard lock(lock_);
  std::vector<int> tiles;
  // Newest first, the order in which the worker takes them.
  for (const Job& job : queue_) tiles.push_back(job.tile);
  return tiles;
}

std::optional<QImage> ThumbThreadCache::CachedPicture(int tile) const {
  std::lock_guard lock(lock_);
  auto it = pictures_.find(tile);
  if (it == pictures_.end()) return std::nullopt;
  // The entry's image is returned as it stands; a null image marks a failed make.
  return it->second.picture;
}

size_t ThumbThreadCache::CacheBytes() const {
  std::lock_guard lock(lock_);
  return bytes_;
}

}  // namespace zida::app
