#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QPixmap>
#include <QString>
#include <QTreeView>
#include <QVector>
#include <cstdint>
#include <memory>
#include <vector>

namespace zida::app {

// What one list of the interface shows, asked row by row and cell by cell.
// Every list (devices, partitions, files) is one of these behind one view.
class IListModel {
 public:
  virtual ~IListModel() = default;
  virtual int GetRowCount() = 0;
  virtual bool IsGroupHead(int row) { return false; }
  virtual QString GetCellText(int row, int column) { return {}; }
  virtual uint64_t GetCellValue(int row, int column) { return 0; }
  virtual int GetCellInt(int row, int column) { return 0; }
  virtual int GetCellCount(int row, int column) { return 0; }
  virtual int GetCellFlags(int row, int column) { return -1; }
  virtual QDateTime GetCellTime(int row, int column) { return {}; }
  virtual void SetCellFlags(int row, int column, int flags) {}
  virtual bool IsFolder(int row) { return false; }
  virtual int GetRowImage(int row) { return -1; }
  // 0 unchecked, 1 checked, 2 partly checked; -1: no check box.
  virtual int GetRowCheck(int row) { return -1; }
  virtual void SetRowCheck(int row, int state) {}
  virtual QColor GetRowColour(int row, bool selected) { return QColor(30, 30, 30); }
  // The picture GetRowImage names, for models that make their images as rows
  // ask (the adapter's own images come first).
  virtual QPixmap GetImage(int image) { return {}; }
};

enum class ColumnKind { kText = 0, kSize = 1, kInteger = 2, kCustom = 3, kTime = 5 };

// A column of a list: header, what its cells hold, width in pixels. A custom
// column formats its number with `format` and orders two numbers by the sign
// of `compare` (plain number order when it is not set). Columns of buttons
// are not `sortable`.
struct ColumnDesc {
  QString header;
  ColumnKind kind = ColumnKind::kText;
  int width = 100;
  QString (*format)(int value) = nullptr;
  int (*compare)(int a, int b) = nullptr;
  bool sortable = true;
};

// The one Qt adapter between a list model and a view. Rows are fetched from
// the model only when the view asks for them.
class CListAdapter : public QAbstractTableModel {
  Q_OBJECT
 public:
  CListAdapter(std::shared_ptr<IListModel> model, QVector<ColumnDesc> columns, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  IListModel& Model() const { return *model_; }
  const std::shared_ptr<IListModel>& SharedModel() const { return model_; }
  const QVector<ColumnDesc>& Columns() const { return columns_; }
  // Images of the rows (GetRowImage indexes into it).
  void SetRowImages(QVector<QPixmap> images) { images_ = std::move(images); }
  // The model's rows changed; a sort in force is applied again.
  void Reload();

  // Shows the rows ordered by `column`: ascending, smaller keys first and
  // equal keys with the higher model row first; descending is the exact
  // reverse. Folders stay before files, and each group head above its group.
  void Sort(int column, bool ascending);
  int SortColumn() const { return sortColumn_; }
  bool SortAscending() const { return ascending_; }
  // Between the rows the view shows and the model's rows.
  int ModelRow(int viewRow) const;
  int ViewRow(int modelRow) const;

 private:
  void Order();

  std::shared_ptr<IListModel> model_;
  QVector<ColumnDesc> columns_;
  QVector<QPixmap> images_;
  int sortColumn_ = -1;
  bool ascending_ = true;
  std::vector<int> order_;    // view row -> model row; empty: unsorted
  std::vector<int> inverse_;  // model row -> view row
};

// The view of every list: rows as the model gives them, group heads drawn as
// headings across the row, check boxes toggled by click or Space.
class CListView : public QTreeView {
  Q_OBJECT
 public:
  explicit CListView(QWidget* parent = nullptr);
  // Shows `adapter` (the view takes it; a previous one it owned is deleted).
  // A list with sorting on keeps its sort for the new adapter.
  void SetAdapter(CListAdapter* adapter, int rowHeight);
  CListAdapter* Adapter() const;
  // A click on a sortable column's header sorts by it, ascending first and
  // reversing on every further click on the same column.
  void EnableSorting();
  void SortByColumn(int column);
};

// The size text every list uses ("1.5 GB").
QString SizeText(uint64_t bytes);

}  // namespace zida::app
