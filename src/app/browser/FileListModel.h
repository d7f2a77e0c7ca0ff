#pragma once

#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/ListModel.h"
#include "app/PlainText.h"
#include "catalogue/FileNode.h"

namespace zida::app {

// The "Files Count" column: the number as text, nothing for 0.
struct FileCountCustomType {
  static QString Format(int value);
  static int Compare(int a, int b);
};

// The entry's name as the windows show it (SafeText).
QString DisplayName(const IFileProperties* properties);

// The marker drawn over an entry's icon by its state bits: 0 lost,
// 1 deleted, 2 found by signature, -1 none.
int StateMarker(uint16_t state);

// Type names and icons of the entries, by extension (folders apart), asked of
// the MIME database once per extension and kept for the page's life. The
// pictures are the type's icon with the state marker over it.
class FileTypeCache {
 public:
  FileTypeCache();
  QString TypeName(const IFileProperties& properties);
  // An image number for IListModel::GetRowImage, and its picture.
  int Image(const IFileProperties& properties);
  QPixmap Picture(int image);
  // The type's icon, unmarked, at any size (the thumbnails draw it large).
  QIcon Icon(const IFileProperties& properties) { return For(properties).icon; }
  // How often the MIME database was asked (once per distinct extension).
  int Lookups() const { return lookups_; }
  static constexpr int kIconSize = 16;

 private:
  struct Type {
    QString name;
    QIcon icon;
    int slot = 0;
  };
  const Type& For(const IFileProperties& properties);

  QHash<QString, Type> types_;  // "" stands for a name without extension
  Type folder_;
  bool haveFolder_ = false;
  std::vector<QIcon> icons_;  // by slot
  QHash<int, QPixmap> pictures_;
  QPixmap strip_;
  int lookups_ = 0;
};

// The file list of the file browser: the entries given, in their order, with
// the seven columns of FileListColumns. Folder sizes and counts are walked
// when first asked, once per row.
class FileListModel : public IListModel {
 public:
  enum Column { kName, kSize, kType, kModified, kFilesCount, kCreated, kAccessed };

  // `root` takes the check clicks; `types` is shared by the page's lists.
  FileListModel(std::vector<CFileNode*> rows, CFileSystemNode* root, std::shared_ptr<FileTypeCache> types);

  int GetRowCount() override;
  QString GetCellText(int row, int column) override;
  uint64_t GetCellValue(int row, int column) override;
  int GetCellCount(int row, int column) override;
  QDateTime GetCellTime(int row, int column) override;
  bool IsFolder(int row) override;
  int GetRowImage(int row) override;
  QPixmap GetImage(int image) override;
  int GetRowCheck(int row) override;
  void SetRowCheck(int row, int state) override;
  QColor GetRowColour(int row, bool selected) override;

  CFileNode* GetRowNode(int row);
  // The row of `node`, -1 when it is not listed.
  int RowOf(const CFileNode* node) const;
  const std::vector<CFileNode*>& Nodes() const { return rows_; }
  const std::shared_ptr<FileTypeCache>& Types() const { return types_; }
  // Called after a row's check box changed the tree.
  void SetCheckChanged(std::function<void()> changed) { checkChanged_ = std::move(changed); }

 private:
  void Totals(int row);

  std::vector<CFileNode*> rows_;
  CFileSystemNode* root_;
  std::shared_ptr<FileTypeCache> types_;
  std::vector<uint64_t> sizes_;
  std::vector<int> counts_;  // -1: not walked yet
  std::function<void()> checkChanged_;
};

QVector<ColumnDesc> FileListColumns();

// A FILETIME as a calendar time in UTC; invalid for 0.
QDateTime FiletimeToDateTime(uint64_t filetime);

}  // namespace zida::app
