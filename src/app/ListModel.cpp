#include "app/ListModel.h"

#include <QFont>
#include <QHeaderView>
#include <QLocale>
#include <QPixmap>

#include "core/Text.h"

namespace zida::app {

QString SizeText(uint64_t bytes) { return QString::fromStdString(FormatSize(bytes)); }

CListAdapter::CListAdapter(std::shared_ptr<IListModel> model, QVector<ColumnDesc> columns, QObject* parent)
    : QAbstractTableModel(parent), model_(std::move(model)), columns_(std::move(columns)) {}

int CListAdapter::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : model_->GetRowCount();
}

int CListAdapter::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant CListAdapter::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= columns_.size()) return {};
  const int row = index.row();
  const int column = index.column();
  const ColumnDesc& desc = columns_[column];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
      switch (desc.kind) {
        case ColumnKind::kText: return model_->GetCellText(row, column);
        case ColumnKind::kSize: return SizeText(model_->GetCellValue(row, column));
        case ColumnKind::kInteger: return model_->GetCellInt(row, column);
        case ColumnKind::kCustom: {
          const int value = model_->GetCellCount(row, column);
          return desc.format ? desc.format(value) : QString::number(value);
        }
        case ColumnKind::kTime: {
          const QDateTime time = model_->GetCellTime(row, column);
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
        if (image >= 0 && image < images_.size()) return images_[image];
      }
      return {};
    case Qt::CheckStateRole:
      if (column == 0) {
        const int check = model_->GetRowCheck(row);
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
  model_->SetRowCheck(index.row(), requested);
  // Checking a row may change others (a folder's children, a limit).
  emit dataChanged(this->index(0, 0), this->index(rowCount() - 1, columnCount() - 1));
  return true;
}

QVariant CListAdapter::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section >= columns_.size()) return {};
  // The tooltip shows a header that a narrow column elides in full.
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
    return columns_[section].header;
  }
  return {};
}

Qt::ItemFlags CListAdapter::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (index.column() == 0 && model_->GetRowCheck(index.row()) >= 0) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

void CListAdapter::Reload() {
  beginResetModel();
  endResetModel();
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
  setModel(adapter);
  setIconSize(QSize(rowHeight - 12, rowHeight - 12));
  setStyleSheet(QStringLiteral("QTreeView::item { height: %1px; }").arg(rowHeight));
  for (int i = 0; i < adapter->Columns().size(); ++i) setColumnWidth(i, adapter->Columns()[i].width);
}

}  // namespace zida::app
