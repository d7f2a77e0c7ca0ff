/*
 * Adapts any IListModel to Qt's table model and sets up the tree view that shows every list.
 * CListAdapter answers each role the view asks for by calling the model for that one cell, and
 * turns sizes, times, images and check states into Qt values. Sorting keeps two vectors, order_
 * from view row to model row and inverse_ back again, so every model call first goes through
 * ModelRow. Reload and Sort rebuild these vectors, and Sort also moves persistent indexes.
 * CListView carries the sort over when its adapter is replaced, deletes an old adapter it
 * parented, and turns header clicks into Sort calls.
 */
#include "app/ListModel.h"

#include <QFont>
#include <QHeaderView>
#include <QLocale>
#include <QPixmap>
#include <algorithm>
#include <limits>

#include "app/PlainText.h"
#include "core/Text.h"

namespace zida::app {

QString SizeText(uint64_t bytes) { return QString::fromStdString(FormatSize(bytes)); }

CListAdapter::CListAdapter(std::shared_ptr<IListModel> model, QVector<ColumnDesc> columns, QObject* parent)
    : QAbstractTableModel(parent), model_(std::move(model)), columns_(std::move(columns)) {}

int CListAdapter::rowCount(const QModelIndex& parent) const {
  // The table is flat: only the invisible root has rows, so no index ever has children.
  return parent.isValid() ? 0 : model_->GetRowCount();
}

int CListAdapter::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant CListAdapter::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= columns_.size()) return {};
  // Every model call below uses the mapped model row, so a sorted view shows the right data in
  // each row.
  const int row = ModelRow(index.row());
  const int column = index.column();
  const ColumnDesc& desc = columns_[column];
  switch (role) {
    case Qt::ToolTipRole:
      // Cells hold names and labels from the disk.
      return PlainTip(data(index, Qt::DisplayRole).toString());
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      switch (desc.kind) {
        case ColumnKind::kText: return model_->GetCellText(row, column);
        case ColumnKind::kSize: return SizeText(model_->GetCellValue(row, column));
        case ColumnKind::kInteger: return model_->GetCellInt(row, column);
        case ColumnKind::kCustom: {
          const int value = model_->GetCellCount(row, column);
          // A custom column without a format shows its number as plain digits.
          return desc.format ? desc.format(value) : QString::number(value);
        }
        case ColumnKind::kTime: {
          const QDateTime time = model_->GetCellTime(row, column);
          // An invalid time shows as an empty cell.
          return time.isValid() ? QLocale().toString(time, QLocale::ShortFormat) : QString();
        }
      }
      return {};
    case Qt::ForegroundRole:
      return model_->GetRowColour(row, false);
    case Qt::FontRole:
      if (model_->IsGroupHead(row)) {
        QFont font;
        font.setBold(true);
        return font;
      }
      return {};
    case Qt::DecorationRole:
      if (column == 0) {
        const int image = model_->GetRowImage(row);
        // Image numbers index the adapter's own images first, and a larger number is asked of the
        // model; for example, with 3 own images, image 5 goes to GetImage(5). A negative number
        // means no icon.
        if (image >= 0 && image < images_.size()) return images_[image];
        if (image >= 0) return model_->GetImage(image);
      }
      return {};
    case Qt::CheckStateRole:
      if (column == 0) {
        const int check = model_->GetRowCheck(row);
        // Any other value, including the default -1, returns no check state, so no box is drawn
        // for that row.
        if (check == 0) return Qt::Unchecked;
        if (check == 1) return Qt::Checked;
        if (check == 2) return Qt::PartiallyChecked;
      }
      return {};
    default:
      return {};
  }
}

bool CListAdapter::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || index.column() != 0) return false;
  // A click on a partly checked box checks it.
  const int requested = value.value<Qt::CheckState>() == Qt::Unchecked ? 0 : 1;
  // The view row is mapped to the model row before the new state is stored.
  model_->SetRowCheck(ModelRow(index.row()), requested);
  // Checking a row may change others (a folder's children, a limit).
  emit dataChanged(this->index(0, 0), this->index(rowCount() - 1, columnCount() - 1));
  return true;
}

QVariant CListAdapter::headerData(int section, Qt::Orientation orientation, int role) const {
  // Vertical headers and sections past the last column get nothing.
  if (orientation != Qt::Horizontal || section >= columns_.size()) return {};
  // The tooltip shows a header that a narrow column elides in full.
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
    return columns_[section].header;
  }
  return {};
}

Qt::ItemFlags CListAdapter::flags(const QModelIndex& index) const {
  // Asked for every row whenever the view lays the list out: the model is not
  // asked here. A row without a check box has no check state to toggle.
  Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemNeverHasChildren;
  if (index.column() == 0) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

void CListAdapter::Reload() {
  // The order is dropped inside the reset. Without a sort column the rows stay in model order;
  // with one, the order is rebuilt from the model's new rows.
  beginResetModel();
  order_.clear();
  inverse_.clear();
  if (sortColumn_ >= 0) Order();
  endResetModel();
}

int CListAdapter::ModelRow(int viewRow) const {
  // When order_ is empty (no sort) or the row is out of range, a row maps to itself.
  return viewRow >= 0 && static_cast<size_t>(viewRow) < order_.size() ? order_[viewRow] : viewRow;
}

int CListAdapter::ViewRow(int modelRow) const {
  return modelRow >= 0 && static_cast<size_t>(modelRow) < inverse_.size() ? inverse_[modelRow] : modelRow;
}

void CListAdapter::Sort(int column, bool ascending) {
  // A refused column leaves the current sort and order as they are.
  if (column < 0 || column >= columns_.size() || !columns_[column].sortable) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Persistent indexes, such as the selection and the current row, are noted as model rows before
  // reordering. They are then moved to the view rows those model rows land on, so the selection
  // follows its rows.
  const QModelIndexList before = persistentIndexList();
  std::vector<int> rows;
  rows.reserve(before.size());
  for (const QModelIndex& index : before) rows.push_back(ModelRow(index.row()));
  sortColumn_ = column;
  ascending_ = ascending;
  Order();
  QModelIndexList after;
  after.reserve(before.size());
  for (int i = 0; i < before.size(); ++i) after.push_back(index(ViewRow(rows[i]), before[i].column()));
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CListAdapter::Order() {
  const int count = model_->GetRowCount();
  const int column = sortColumn_;
  const ColumnDesc& desc = columns_[column];
  // Keys are read once per row: a folder's size walks its subtree.
  std::vector<QString> texts;
  std::vector<int64_t> numbers;
  std::vector<uint64_t> sizes;
  switch (desc.kind) {
    case ColumnKind::kText:
      texts.resize(count);
      for (int r = 0; r < count; ++r) texts[r] = model_->GetCellText(r, column);
      break;
    case ColumnKind::kSize:
      sizes.resize(count);
      for (int r = 0; r < count; ++r) sizes[r] = model_->GetCellValue(r, column);
      break;
    case ColumnKind::kInteger:
    case ColumnKind::kCustom:
      numbers.resize(count);
      for (int r = 0; r < count; ++r) {
        numbers[r] = desc.kind == ColumnKind::kInteger ? model_->GetCellInt(r, column) : model_->GetCellCount(r, column);
      }
      break;
    case ColumnKind::kTime:
      numbers.resize(count);
      for (int r = 0; r < count; ++r) {
        const QDateTime time = model_->GetCellTime(r, column);
        // An invalid time gets the lowest key, so it comes first in ascending order.
        numbers[r] = time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<int64_t>::min();
      }
      break;
  }
  // <0, 0, >0 as row a's key is below, equal to or above row b's.
  auto compareKeys = [&](int a, int b) -> int {
    switch (desc.kind) {
      case ColumnKind::kText:
        // UTF-16 code units as unsigned numbers; a prefix comes first.
        return QStringView(texts[a]).compare(QStringView(texts[b]), Qt::CaseSensitive);
      case ColumnKind::kSize:
        return sizes[a] < sizes[b] ? -1 : sizes[a] > sizes[b] ? 1 : 0;
      case ColumnKind::kCustom:
        // The custom compare gets the counts narrowed back to int, which is how GetCellCount gave
        // them.
        if (desc.compare) return desc.compare(static_cast<int>(numbers[a]), static_cast<int>(numbers[b]));
        [[fallthrough]];
      default:
        return numbers[a] < numbers[b] ? -1 : numbers[a] > numbers[b] ? 1 : 0;
    }
  };
  auto sortPart = [&](std::vector<int>::iterator first, std::vector<int>::iterator last) {
    std::sort(first, last, [&](int a, int b) {
      const int c = compareKeys(a, b);
      // Equal keys put the higher model row first. This makes the order strict, so the descending
      // order is its exact mirror.
      return c != 0 ? c < 0 : a > b;
    });
    // Descending order reverses the sorted run instead of inverting the comparison, so ties then
    // come lower model row first.
    if (!ascending_) std::reverse(first, last);
  };

  order_.clear();
  order_.reserve(count);
  std::vector<int> folders;
  std::vector<int> files;
  // flush closes one group by appending its sorted folders and then its sorted files. It runs at
  // each group head and once at the end.
  auto flush = [&] {
    sortPart(folders.begin(), folders.end());
    sortPart(files.begin(), files.end());
    order_.insert(order_.end(), folders.begin(), folders.end());
    order_.insert(order_.end(), files.begin(), files.end());
    folders.clear();
    files.clear();
  };
  // For example, model rows 0 head, 1 file, 2 folder, 3 head, 4 file give order 0, 2, 1, 3, 4:
  // rows are sorted only within their own group.
  for (int r = 0; r < count; ++r) {
    if (model_->IsGroupHead(r)) {
      flush();
      order_.push_back(r);
    } else {
      (model_->IsFolder(r) ? folders : files).push_back(r);
    }
  }
  flush();
  inverse_.assign(count, 0);
  // inverse_ is the exact inverse of order_; for example, order_ {2,0,1} gives inverse_ {1,2,0}.
  for (int v = 0; v < count; ++v) inverse_[order_[v]] = v;
}

CListView::CListView(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  header()->setStretchLastSection(false);
}

void CListView::SetAdapter(CListAdapter* adapter, int rowHeight) {
  CListAdapter* previous = Adapter();
  // The sort is read from the old adapter before setModel replaces it, and applied before the view
  // sees the new adapter.
  const int sortColumn = previous ? previous->SortColumn() : -1;
  const bool ascending = previous ? previous->SortAscending() : true;
  if (sortColumn >= 0 && sortColumn < adapter->Columns().size()) adapter->Sort(sortColumn, ascending);
  setModel(adapter);
  // deleteLater defers the deletion to the event loop; an adapter with another parent is left
  // alone.
  if (previous && previous != adapter && previous->parent() == this) previous->deleteLater();
  // Icons are 12 pixels smaller than the row; for example, rows of 40 pixels get 28-pixel icons.
  setIconSize(QSize(rowHeight - 12, rowHeight - 12));
  setStyleSheet(QStringLiteral("QTreeView::item { height: %1px; }").arg(rowHeight));
  for (int i = 0; i < adapter->Columns().size(); ++i) setColumnWidth(i, adapter->Columns()[i].width);
}

CListAdapter* CListView::Adapter() const { return qobject_cast<CListAdapter*>(model()); }

void CListView::EnableSorting() {
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(true);
  // No section shows a sort mark until the first click.
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  // sectionClicked comes only for a press and release without a drag.
  connect(header(), &QHeaderView::sectionClicked, this, &CListView::SortByColumn);
}

void CListView::SortByColumn(int column) {
  CListAdapter* adapter = Adapter();
  if (!adapter || column < 0 || column >= adapter->Columns().size() || !adapter->Columns()[column].sortable) return;
  // A click on the same column flips the direction; a new column starts ascending.
  const bool ascending = adapter->SortColumn() == column ? !adapter->SortAscending() : true;
  adapter->Sort(column, ascending);
  header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace zida::app
