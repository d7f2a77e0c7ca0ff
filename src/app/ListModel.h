#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QTreeView>
#include <QVector>
#include <cstdint>
#include <memory>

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
};

enum class ColumnKind { kText = 0, kSize = 1, kInteger = 2, kCustom = 3, kTime = 5 };

// A column of a list: header, what its cells hold, width in pixels. A custom
// column formats its number with `format` (empty text when it is not set).
struct ColumnDesc {
  QString header;
  ColumnKind kind = ColumnKind::kText;
  int width = 100;
  QString (*format)(int value) = nullptr;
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
  const QVector<ColumnDesc>& Columns() const { return columns_; }
  // Images of the rows (GetRowImage indexes into it).
  void SetRowImages(QVector<QPixmap> images) { images_ = std::move(images); }
  // The model's rows changed.
  void Reload();

 private:
  std::shared_ptr<IListModel> model_;
  QVector<ColumnDesc> columns_;
  QVector<QPixmap> images_;
};

// The view of every list: rows as the model gives them, group heads drawn as
// headings across the row, check boxes toggled by click or Space.
class CListView : public QTreeView {
  Q_OBJECT
 public:
  explicit CListView(QWidget* parent = nullptr);
  void SetAdapter(CListAdapter* adapter, int rowHeight);
};

// The size text every list uses ("1.5 GB").
QString SizeText(uint64_t bytes);

}  // namespace zida::app
