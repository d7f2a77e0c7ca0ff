#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/ListModel.h"
#include "app/Page.h"
#include "app/browser/FileListModel.h"
#include "search/FileSearch.h"

class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTabWidget;
class QToolButton;
class QTreeView;

namespace zida::app {

class CDRRecModeController;
class ThumbThreadCache;

// The folders of a result tree for the tree by path: the root as the one top
// item, every folder below it in child-list order. Children are listed when
// the view first asks for them, so deep or huge trees cost only what is shown.
class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit FolderTreeModel(CFileSystemNode* root, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override { return 1; }
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  CFileNode* Node(const QModelIndex& index) const;
  QModelIndex IndexOf(CFileNode* folder) const;
  // The item's text: the name, and a volume's label in brackets.
  static QString ItemText(const CFileNode* node);

 signals:
  void CheckClicked(zida::CFileNode* node);

 private:
  const std::vector<CFileNode*>& Folders(CFileNode* node) const;

  CFileSystemNode* root_;
  mutable std::unordered_map<CFileNode*, std::vector<CFileNode*>> folders_;
  mutable std::unordered_map<CFileNode*, int> rowInParent_;
};

// The found files of one scan: the trees by path and by type on the left,
// the file list (or, at the thumbnail engineer's side, the thumbnails) on the
// right with the search results in a second tab, the status line, the
// legend, and Back / Recover. The page owns the tree.
//
// Windows owned elsewhere (preview, saving, the search wizard, the
// thumbnails) are reached through the signals.
class CDRFileBrowserPage : public CDRPage {
  Q_OBJECT
 public:
  CDRFileBrowserPage(std::unique_ptr<CFileSystemNode> root, std::shared_ptr<ScannedSource> source,
                     CDRRecModeController& controller);
  ~CDRFileBrowserPage() override;

  // Asks string 190 while the page holds any found entry.
  bool CanLeave() override;

  // Runs the search over the tree and shows its files in the search tab
  // (replacing an earlier search); with nothing found, or an invalid name,
  // says so (string 201) and changes nothing.
  void ShowSearchResults(const SearchCriteria& criteria);

  CFileSystemNode* Root() const { return root_.get(); }
  const std::shared_ptr<ScannedSource>& Source() const { return source_; }
  // The folder chosen in the tree by path (the search's location), or the root.
  CFileNode* SelectedFolder() const;
  // The folder whose children the main list shows; null while it shows a type.
  CFileNode* ShownFolder() const { return shownFolder_; }

  // Shows `folder`'s children in the main list, choosing it in the tree by path.
  void ShowFolder(CFileNode* folder);
  // Shows `node` in the main list: its folder, the row chosen and in view.
  void Locate(CFileNode* node);
  // "Select All" / "Deselect All" on the list shown.
  void SelectAll();
  // "Recover": string 229 when nothing is checked, else RecoverCheckedRequested.
  void Recover();
  // Opens a row of the list shown: a folder opens, a file asks for its preview.
  void OpenRow(CListView* list, int viewRow);
  // Backspace: the parent of the folder shown.
  void ShowParentFolder();
  // The context menu of a file row (null for a folder).
  QMenu* ContextMenu(CListView* list, CFileNode* node);

  // Every file below `top` whose extension (after the last dot, upper case)
  // is one of `extensions`, in walk order.
  static std::vector<CFileNode*> FilesWithExtensions(CFileNode* top, const QStringList& extensions);

  QTabWidget* LeftTabs() const { return leftTabs_; }
  QTabWidget* RightTabs() const { return rightTabs_; }
  QTreeView* PathTree() const { return pathTree_; }
  QTreeView* TypeTree() const { return typeTree_; }
  FolderTreeModel* PathModel() const { return pathModel_; }
  QStandardItemModel* TypeModel() const { return typeModel_; }
  CListView* MainList() const { return mainList_; }
  CListView* SearchList() const { return searchList_; }
  FileListModel* MainModel() const { return mainModel_.get(); }
  FileListModel* SearchModel() const { return searchModel_.get(); }
  // The list's tab content: index 0 the list; the thumbnail grid goes beside it.
  QStackedWidget* ListStack(int tab) const;
  // The thumbnail grid of a tab (index 1 of its stack); null before its list has rows.
  ThumbThreadCache* Grid(int tab) const { return grids_[tab == 1 ? 1 : 0]; }
  QLabel* StatusLine() const { return status_; }
  QPushButton* SelectAllButton() const { return selectAll_; }
  QToolButton* SearchButton() const { return search_; }
  QToolButton* ThumbnailButton() const { return thumbnails_; }
  CNavButtons* Nav() const { return nav_; }
  const FileTypeCache& Types() const { return *types_; }

 signals:
  void RecoverCheckedRequested();
  void RecoverFileRequested(zida::CFileNode* node);
  void PreviewFileRequested(zida::CFileNode* node);
  void SearchRequested();
  void ThumbnailModeRequested(bool on);
  // A list got a new model (the thumbnails follow it): tab 0 main, 1 search.
  void ListModelReplaced(int tab, zida::app::FileListModel* model);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CListView* MakeList(const QString& name);
  void ShowRows(std::vector<CFileNode*> rows, CFileNode* folder);
  void ShowTypeItem(QStandardItem* item);
  void FillTypeTree(int mode);
  void TypeCheckClicked(QStandardItem* item);
  void ChecksChanged();
  void RefreshTypeChecks();
  void RefreshStatus();
  // Gives the tab's thumbnail grid the tab's new list model (making the grid first).
  void ShowTiles(int tab);
  CListView* ShownList() const;
  FileListModel* ShownModel() const;

  std::shared_ptr<ScannedSource> source_;
  std::unique_ptr<CFileSystemNode> root_;
  CDRRecModeController& controller_;
  std::shared_ptr<FileTypeCache> types_;

  QTabWidget* leftTabs_ = nullptr;
  QTreeView* pathTree_ = nullptr;
  QTreeView* typeTree_ = nullptr;
  FolderTreeModel* pathModel_ = nullptr;
  QStandardItemModel* typeModel_ = nullptr;
  QTabWidget* rightTabs_ = nullptr;
  QStackedWidget* mainStack_ = nullptr;
  QStackedWidget* searchStack_ = nullptr;
  CListView* mainList_ = nullptr;
  CListView* searchList_ = nullptr;
  std::shared_ptr<FileListModel> mainModel_;
  std::shared_ptr<FileListModel> searchModel_;
  QLabel* status_ = nullptr;
  QPushButton* selectAll_ = nullptr;
  QToolButton* search_ = nullptr;
  QToolButton* thumbnails_ = nullptr;
  CNavButtons* nav_ = nullptr;
  CFileNode* shownFolder_ = nullptr;
  bool thumbnailMode_[2] = {false, false};
  ThumbThreadCache* grids_[2] = {nullptr, nullptr};
  bool typeChecksDirty_ = true;
  bool settingTypeChecks_ = false;
};

}  // namespace zida::app
