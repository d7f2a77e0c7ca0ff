/*
 * Shows a recovered file tree for browsing and choosing files to recover. On the left, a
 * folder-only tree model and a tree of file types, each holding its extensions, pick what the
 * right-hand list shows. On the right are the main list and, after a search, a search list, each
 * in a stack whose second page is a thumbnail grid. Every check change goes through ChecksChanged,
 * which repaints the views, recomputes or marks stale the type tree's checks, and rewrites the
 * status line and the Select All label. The page owns the root node, and the destructor removes
 * the views and models before the tree goes.
 */
#include "app/browser/FileBrowserPage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <unordered_set>

#include "app/Config.h"
#include "app/ModeController.h"
#include "app/PlainText.h"
#include "app/Resources.h"
#include "app/preview/Thumbnails.h"
#include "raw/FileTypeTable.h"

namespace zida::app {

namespace {

// Holds the QStringList of extensions an item of the type tree matches; a category holds the union
// of its types' lists.
constexpr int kExtensionsRole = Qt::UserRole + 1;
constexpr int kRowHeight = 22;
// Folders with a longer chain of parents than this are chosen without the view opening their
// ancestors.
constexpr int kMaxOpenedDepth = 1000;

Qt::CheckState ToQtCheck(uint8_t state) {
  // Any value other than kChecked or kPartlyChecked shows as unchecked.
  return state == kChecked ? Qt::Checked : state == kPartlyChecked ? Qt::PartiallyChecked : Qt::Unchecked;
}

// Pre-order over the tree below `top` in child order, without recursion.
template <typename Visit>
void WalkBelow(CFileNode* top, Visit visit) {
  CFileNode* node = top->GetFirstChild();
  while (node) {
    visit(node);
    if (node->GetFirstChild()) {
      node = node->GetFirstChild();
      continue;
    }
    while (node && node != top && !node->GetNextSibling()) node = node->GetParent();
    node = (node && node != top) ? node->GetNextSibling() : nullptr;
  }
}

// The extension of a name in upper case (ASCII letters folded), or false
// when the name has no dot or the extension is longer than any type's.
bool UpperExtension(const IFileProperties& p, std::u16string& out) {
  const char16_t* name = p.GetName();
  if (!name) return false;
  const uint32_t length = p.GetNameLength();
  uint32_t dot = length;
  // Scans from the end, so the last dot counts: "a.tar.gz" gives "GZ".
  for (uint32_t i = length; i-- > 0;) {
    if (name[i] == u'.') {
      dot = i;
      break;
    }
  }
  // False when there is no dot or more than 8 characters follow it; a trailing dot yields an empty
  // extension and true.
  if (dot == length || length - dot - 1 > 8) return false;
  out.assign(name + dot + 1, length - dot - 1);
  for (char16_t& c : out) {
    // Only ASCII a to z are folded; every other character is kept as it is.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return true;
}

// A menu text from the language's menu 149 when it has one, else ours.
QString MenuText(uint32_t command, uint32_t fallback) {
  // Looked up on each call; the first item with this id and a non-empty caption wins, otherwise
  // the string-table text is used.
  if (const auto menu = CurrentResManager()->Menu(149)) {
    for (const MenuItemTemplate& item : *menu) {
      if (item.id == command && !item.caption.isEmpty()) return item.caption;
    }
  }
  return LoadStr(fallback);
}

}  // namespace

FolderTreeModel::FolderTreeModel(CFileSystemNode* root, QObject* parent) : QAbstractItemModel(parent), root_(root) {}

// Lists a node's child folders on first request, keeps them in folders_, and reuses them on later
// calls.
const std::vector<CFileNode*>& FolderTreeModel::Folders(CFileNode* node) const {
  auto found = folders_.find(node);
  if (found != folders_.end()) return found->second;
  std::vector<CFileNode*> folders;
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->IsFolder()) {
      // The row counts folders only: for children file, A, file, B, folder A gets row 0 and B row
      // 1.
      rowInParent_[c] = static_cast<int>(folders.size());
      folders.push_back(c);
    }
  }
  // A std::map keeps references to its values valid as other entries are added, so a caller may
  // hold the returned vector across later calls.
  return folders_.emplace(node, std::move(folders)).first->second;
}

CFileNode* FolderTreeModel::Node(const QModelIndex& index) const {
  return index.isValid() ? static_cast<CFileNode*>(index.internalPointer()) : nullptr;
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  // The invisible root has a single child, the tree's root node, at row 0.
  if (!parent.isValid()) return row == 0 && root_ ? createIndex(0, 0, root_) : QModelIndex();
  const auto& folders = Folders(Node(parent));
  return static_cast<size_t>(row) < folders.size() ? createIndex(row, 0, folders[row]) : QModelIndex();
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  CFileNode* node = Node(child);
  // Invalid indexes and the root have no parent in the model.
  if (!node || node == root_) return {};
  CFileNode* up = node->GetParent();
  if (!up) return {};
  if (up == root_) return createIndex(0, 0, root_);
  auto found = rowInParent_.find(up);
  // A folder's row is known only once its parent's folders have been listed; listing them fills
  // rowInParent_.
  if (found == rowInParent_.end()) {
    Folders(up->GetParent());
    found = rowInParent_.find(up);
  }
  return createIndex(found->second, 0, up);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return root_ ? 1 : 0;
  if (parent.column() != 0) return 0;
  return static_cast<int>(Folders(Node(parent)).size());
}

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QString FolderTreeModel::ItemText(const CFileNode* node) {
  QString text = DisplayName(node->GetProperties());
  // File-system nodes get their volume label appended, as "Name (LABEL)"; an empty label adds
  // nothing.
  if (node->IsFileSystemNode() == 1) {
    const std::u16string& label = static_cast<const CFileSystemNode*>(node)->GetVolumeLabel();
    if (!label.empty()) text += QStringLiteral(" (") + SafeText(label) + QStringLiteral(")");
  }
  return text;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  CFileNode* node = Node(index);
  if (!node) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return ItemText(node);
    case Qt::ToolTipRole:
      return PlainTip(ItemText(node));
    case Qt::DecorationRole: {
      // Made once per process: the theme's "folder" icon, or the style's directory icon when the
      // theme has none.
      static const QIcon folder = QIcon::fromTheme(QStringLiteral("folder"), qApp->style()->standardIcon(QStyle::SP_DirIcon));
      return folder;
    }
    case Qt::CheckStateRole:
      return ToQtCheck(node->GetCheckState());
    default:
      return {};
  }
}

// The value is ignored; every check request becomes CheckClicked, the page toggles the node, and
// the view then reads the new state back from the node.
bool FolderTreeModel::setData(const QModelIndex& index, const QVariant&, int role) {
  CFileNode* node = Node(index);
  if (!node || role != Qt::CheckStateRole) return false;
  emit CheckClicked(node);
  return true;
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Every valid item is checkable; the check state itself always comes from the node.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

QModelIndex FolderTreeModel::IndexOf(CFileNode* folder) const {
  // Collects the chain from the folder up to the root; without the root at its end, the node is
  // not in this tree and an invalid index is returned.
  std::vector<CFileNode*> chain;
  for (CFileNode* n = folder; n; n = n->GetParent()) {
    chain.push_back(n);
    if (n == root_) break;
  }
  if (chain.empty() || chain.back() != root_) return {};
  QModelIndex index = createIndex(0, 0, root_);
  // Walks down from just below the root: for the chain [C, B, root], i = 1 finds B's row under
  // root, then i = 0 finds C's row under B.
  for (size_t i = chain.size() - 1; i-- > 0;) {
    const auto& folders = Folders(chain[i + 1]);
    auto found = rowInParent_.find(chain[i]);
    // A file has no entry in rowInParent_, and the entry found must also point back to the same
    // node among its parent's folders.
    if (found == rowInParent_.end() || static_cast<size_t>(found->second) >= folders.size() ||
        folders[found->second] != chain[i]) {
      return {};  // not a folder
    }
    index = createIndex(found->second, 0, chain[i]);
  }
  return index;
}

CDRFileBrowserPage::CDRFileBrowserPage(std::unique_ptr<CFileSystemNode> root, std::shared_ptr<ScannedSource> source,
                                       CDRRecModeController& controller)
    : source_(std::move(source)), root_(std::move(root)), controller_(controller),
      types_(std::make_shared<FileTypeCache>()) {
  setObjectName(QStringLiteral("FileBrowserPage"));
  // Counted before the first status line reads the totals.
  root_->RecountStatistics();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* head = new CHeadBar(false, this);
  layout->addWidget(head);
  // The head bar's layout is taken to be horizontal; the three buttons go in at positions 1 to 3,
  // after its first item.
  auto* headLayout = static_cast<QHBoxLayout*>(head->layout());
  search_ = new QToolButton(head);
  search_->setObjectName(QStringLiteral("SearchButton"));
  search_->setText(LoadStr(9053));
  search_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  search_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  search_->setToolTip(LoadStr(245));
  Name(search_, LoadStr(9053), LoadStr(245));
  connect(search_, &QToolButton::clicked, this, &CDRFileBrowserPage::SearchRequested);
  selectAll_ = new QPushButton(LoadStr(352), head);
  selectAll_->setObjectName(QStringLiteral("SelectAllButton"));
  Name(selectAll_, LoadStr(352));
  connect(selectAll_, &QPushButton::clicked, this, &CDRFileBrowserPage::SelectAll);
  thumbnails_ = new QToolButton(head);
  thumbnails_->setObjectName(QStringLiteral("ThumbnailButton"));
  thumbnails_->setText(LoadStr(9054));
  thumbnails_->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
  thumbnails_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  thumbnails_->setCheckable(true);
  thumbnails_->setToolTip(LoadStr(249));
  Name(thumbnails_, LoadStr(9054), LoadStr(249));
  // The mode is remembered per right-hand tab (0 main, 1 search); the stack switches only once its
  // grid page exists, that is, when it has more than one page.
  connect(thumbnails_, &QToolButton::toggled, this, [this](bool on) {
    const int tab = rightTabs_->currentIndex() == 1 ? 1 : 0;
    thumbnailMode_[tab] = on;
    QStackedWidget* stack = ListStack(tab);
    if (stack && stack->count() > 1) stack->setCurrentIndex(on ? 1 : 0);
    emit ThumbnailModeRequested(on);
  });
  headLayout->insertWidget(1, search_);
  headLayout->insertWidget(2, selectAll_);
  headLayout->insertWidget(3, thumbnails_);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 8, 12, 10);
  layout->addLayout(body, 1);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  body->addWidget(splitter, 1);

  // Left: the trees by path and by type.
  leftTabs_ = new QTabWidget(splitter);
  leftTabs_->setObjectName(QStringLiteral("TreeTabs"));
  Name(leftTabs_, LoadStr(398) + QStringLiteral(" / ") + LoadStr(399));
  pathTree_ = new QTreeView(leftTabs_);
  pathTree_->setObjectName(QStringLiteral("PathTree"));
  pathTree_->setHeaderHidden(true);
  pathTree_->setUniformRowHeights(true);
  Name(pathTree_, LoadStr(398));
  // Parented to the tree view, so it is deleted together with the left tabs.
  pathModel_ = new FolderTreeModel(root_.get(), pathTree_);
  pathTree_->setModel(pathModel_);
  connect(pathModel_, &FolderTreeModel::CheckClicked, this, [this](CFileNode* node) {
    root_->SetCheck(node, false, kCheckToggle);
    ChecksChanged();
  });
  // The list shows every child of the chosen folder, files and folders alike, and remembers that
  // folder as the one shown.
  connect(pathTree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
    if (CFileNode* folder = pathModel_->Node(index)) {
      std::vector<CFileNode*> rows;
      for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) rows.push_back(c);
      ShowRows(std::move(rows), folder);
    }
  });
  leftTabs_->addTab(pathTree_, LoadStr(398));

  typeTree_ = new QTreeView(leftTabs_);
  typeTree_->setObjectName(QStringLiteral("TypeTree"));
  typeTree_->setHeaderHidden(true);
  Name(typeTree_, LoadStr(399));
  typeModel_ = new QStandardItemModel(typeTree_);
  // Filled for the controller's current mode before the view is given the model.
  FillTypeTree(controller_.Mode());
  typeTree_->setModel(typeModel_);
  // itemChanged fires also while RefreshTypeChecks writes states; the flag stops those writes from
  // checking or unchecking files.
  connect(typeModel_, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
    if (!settingTypeChecks_) TypeCheckClicked(item);
  });
  connect(typeTree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
    if (QStandardItem* item = typeModel_->itemFromIndex(index)) ShowTypeItem(item);
  });
  leftTabs_->addTab(typeTree_, LoadStr(399));
  // Type checks are recomputed only when the type tab comes into view and a check has changed
  // since the last count.
  connect(leftTabs_, &QTabWidget::currentChanged, this, [this](int tab) {
    if (tab == 1 && typeChecksDirty_) RefreshTypeChecks();
  });

  // Right: the hint, the lists, the status line and the legend.
  auto* right = new QWidget(splitter);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(6, 0, 0, 0);
  auto* hint = new QLabel(LoadStr(243), right);
  Name(hint, hint->text());
  rightLayout->addWidget(hint);
  rightTabs_ = new QTabWidget(right);
  rightTabs_->setObjectName(QStringLiteral("ListTabs"));
  // With one tab the bar stays hidden; it shows once the search tab is added.
  rightTabs_->setTabBarAutoHide(true);
  Name(rightTabs_, LoadStr(9052));
  mainStack_ = new QStackedWidget(rightTabs_);
  mainList_ = MakeList(LoadStr(9052));
  mainList_->setObjectName(QStringLiteral("FileList"));
  mainStack_->addWidget(mainList_);
  rightTabs_->addTab(mainStack_, LoadStr(9052));
  // Restores the thumbnail button for the tab now shown; the blocker keeps toggled, and so
  // ThumbnailModeRequested, from firing.
  connect(rightTabs_, &QTabWidget::currentChanged, this, [this](int tab) {
    const QSignalBlocker blocker(thumbnails_);
    thumbnails_->setChecked(thumbnailMode_[tab == 1 ? 1 : 0]);
    RefreshStatus();
  });
  rightLayout->addWidget(rightTabs_, 1);
  status_ = new QLabel(right);
  status_->setObjectName(QStringLiteral("StatusLine"));
  status_->setTextFormat(Qt::PlainText);
  rightLayout->addWidget(status_);
  auto* legend = new QHBoxLayout;
  for (auto [text, colour] : {std::pair{225u, QColor(0, 0, 255)}, std::pair{227u, QColor(0, 160, 0)}}) {
    auto* label = new QLabel(LoadStr(text), right);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    Name(label, label->text());
    legend->addWidget(label);
  }
  legend->addStretch(1);
  rightLayout->addLayout(legend);
  splitter->addWidget(leftTabs_);
  splitter->addWidget(right);
  splitter->setStretchFactor(1, 1);
  leftTabs_->setUsesScrollButtons(false);
  // Without scroll buttons and with the tab bar's width as minimum, both tab titles stay in full
  // view.
  leftTabs_->setMinimumWidth(leftTabs_->tabBar()->sizeHint().width());
  splitter->setSizes({300, 650});

  nav_ = new CNavButtons(this);
  nav_->next()->setText(LoadStr(254));
  nav_->next()->setToolTip(LoadStr(255));
  Name(nav_->next(), LoadStr(254));
  connect(nav_->back(), &QPushButton::clicked, this, [this] {
    if (CanLeave()) controller_.Back();
  });
  // Next checks for anything chosen before asking for recovery.
  connect(nav_->next(), &QPushButton::clicked, this, &CDRFileBrowserPage::Recover);
  body->addWidget(nav_);

  // The root chosen, it and its first folder open.
  const QModelIndex top = pathModel_->index(0, 0);
  pathTree_->expand(top);
  pathTree_->expand(pathModel_->index(0, 0, top));
  pathTree_->setCurrentIndex(top);
  if (!mainModel_) ShowFolder(root_.get());
}

CDRFileBrowserPage::~CDRFileBrowserPage() {
  // The lists and trees point into the tree: they go first.
  delete leftTabs_;
  delete rightTabs_;
  // The models hold node pointers; they go here, before root_ is destroyed along with the other
  // members.
  mainModel_.reset();
  searchModel_.reset();
}

CListView* CDRFileBrowserPage::MakeList(const QString& name) {
  auto* list = new CListView(this);
  Name(list, name);
  list->EnableSorting();
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // The filter turns Enter into opening the current row and Backspace into going up.
  list->installEventFilter(this);
  connect(list, &QAbstractItemView::doubleClicked, this,
          [this, list](const QModelIndex& index) { OpenRow(list, index.row()); });
  connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& pos) {
    const QModelIndex index = list->indexAt(pos);
    if (!index.isValid() || !list->Adapter()) return;
    auto* model = static_cast<FileListModel*>(&list->Adapter()->Model());
    // ModelRow maps the sorted view row to the model's row, so the menu acts on the node under the
    // cursor.
    std::unique_ptr<QMenu> menu(ContextMenu(list, model->GetRowNode(list->Adapter()->ModelRow(index.row()))));
    // The menu is deleted when exec returns; there is none for folders.
    if (menu) menu->exec(list->viewport()->mapToGlobal(pos));
  });
  return list;
}

QStackedWidget* CDRFileBrowserPage::ListStack(int tab) const { return tab == 1 ? searchStack_ : mainStack_; }

void CDRFileBrowserPage::ShowTiles(int tab) {
  QStackedWidget* stack = ListStack(tab);
  FileListModel* model = tab == 1 ? searchModel_.get() : mainModel_.get();
  // Nothing happens without a stack, a list model or a device to read thumbnails from.
  if (!stack || !model || !source_ || !source_->device) return;
  ThumbThreadCache*& grid = grids_[tab];
  // The grid is made once per tab and becomes page 1 of its stack; later calls only give it a new
  // model.
  if (!grid) {
    // Its thread stops when the tabs go, before the models and the tree.
    grid = new ThumbThreadCache(stack, *source_->device);
    stack->addWidget(grid);
    // The model is looked up at click time, so the grid follows lists replaced after it was made.
    connect(grid, &DRThumbnailCtrl::OpenTile, this, [this, tab](int tile) {
      FileListModel* shown = tab == 1 ? searchModel_.get() : mainModel_.get();
      CFileNode* node = shown ? shown->GetRowNode(tile) : nullptr;
      if (!node) return;
      if (node->IsFolder()) {
        ShowFolder(node);
      } else {
        emit PreviewFileRequested(node);
      }
    });
    connect(grid, &DRThumbnailCtrl::GoUp, this, [this] { ShowParentFolder(); });
    // A new grid shows at once when that tab's thumbnail mode is already on.
    if (thumbnailMode_[tab]) stack->setCurrentIndex(1);
  }
  grid->SetModel(std::make_unique<FileThumbnailModel>(
      model, [model](int row) { return model->GetRowNode(row); }, types_));
}

CListView* CDRFileBrowserPage::ShownList() const {
  // The search list counts only while tab 1 is current and the list exists.
  return rightTabs_->currentIndex() == 1 && searchList_ ? searchList_ : mainList_;
}

FileListModel* CDRFileBrowserPage::ShownModel() const {
  return ShownList() == searchList_ ? searchModel_.get() : mainModel_.get();
}

CFileNode* CDRFileBrowserPage::SelectedFolder() const {
  CFileNode* folder = pathModel_->Node(pathTree_->currentIndex());
  // With nothing chosen in the path tree, the root stands in.
  return folder ? folder : root_.get();
}

// Replaces the main list's model each time; folder is null for lists of a file type, which changes
// what Select All and Backspace do.
void CDRFileBrowserPage::ShowRows(std::vector<CFileNode*> rows, CFileNode* folder) {
  mainModel_ = std::make_shared<FileListModel>(std::move(rows), root_.get(), types_);
  mainModel_->SetCheckChanged([this] { ChecksChanged(); });
  mainList_->SetAdapter(new CListAdapter(mainModel_, FileListColumns(), mainList_), kRowHeight);
  mainList_->setIconSize(QSize(FileTypeCache::kIconSize, FileTypeCache::kIconSize));
  shownFolder_ = folder;
  ShowTiles(0);
  emit ListModelReplaced(0, mainModel_.get());
  RefreshStatus();
}

void CDRFileBrowserPage::ShowFolder(CFileNode* folder) {
  // Nothing happens for a node that is not a folder under this root.
  const QModelIndex index = pathModel_->IndexOf(folder);
  if (!index.isValid()) return;
  leftTabs_->setCurrentIndex(0);
  rightTabs_->setCurrentIndex(0);
  // Already shown, so nothing is rebuilt.
  if (pathTree_->currentIndex() == index && shownFolder_ == folder) return;
  // The tree view lays out open folders recursively: a folder very deep down
  // is chosen without opening the folders above it.
  int depth = 0;
  // Counting stops just past the limit: a folder with 1001 or more nodes in its chain sets open to
  // false.
  for (CFileNode* n = folder; n && depth <= kMaxOpenedDepth; n = n->GetParent()) ++depth;
  const bool open = depth <= kMaxOpenedDepth;
  // The tree already has this folder current, so currentChanged will not fire, for example after a
  // list of a file type; the rows are built here instead.
  if (pathTree_->currentIndex() == index) {
    std::vector<CFileNode*> rows;
    for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) rows.push_back(c);
    ShowRows(std::move(rows), folder);
  } else {
    // Auto-scroll is off while choosing a deep folder, so the view does not open its ancestors; it
    // is back on right after.
    pathTree_->setAutoScroll(open);
    pathTree_->setCurrentIndex(index);
    pathTree_->setAutoScroll(true);
  }
  if (open) pathTree_->scrollTo(index);
}

void CDRFileBrowserPage::ShowParentFolder() {
  // Going up stops at the root and at a folder with no parent.
  if (shownFolder_ && shownFolder_ != root_.get() && shownFolder_->GetParent()) ShowFolder(shownFolder_->GetParent());
}

void CDRFileBrowserPage::Locate(CFileNode* node) {
  if (!node || !node->GetParent()) return;
  ShowFolder(node->GetParent());
  // RowOf gives -1 when the node is not in the list; ViewRow maps the model's row to the sorted
  // view's row.
  const int row = mainModel_ ? mainModel_->RowOf(node) : -1;
  if (row < 0) return;
  const QModelIndex index = mainList_->Adapter()->index(mainList_->Adapter()->ViewRow(row), 0);
  mainList_->setCurrentIndex(index);
  mainList_->scrollTo(index);
}

// Collects files below top, not top itself, whose upper-cased extension matches one of the list's,
// compared in upper case.
std::vector<CFileNode*> CDRFileBrowserPage::FilesWithExtensions(CFileNode* top, const QStringList& extensions) {
  std::unordered_set<std::u16string> wanted;
  for (const QString& e : extensions) wanted.insert(e.toUpper().toStdU16String());
  std::vector<CFileNode*> files;
  std::u16string extension;
  WalkBelow(top, [&](CFileNode* node) {
    const IFileProperties* p = node->GetProperties();
    if (p && !p->IsFolder() && UpperExtension(*p, extension) && wanted.count(extension)) files.push_back(node);
  });
  return files;
}

void CDRFileBrowserPage::FillTypeTree(int mode) {
  const auto& groups = FileTypeGroups();
  // A linear search for the group with that number; null when there is none.
  auto group = [&](int number) -> const FileTypeGroup* {
    for (const auto& g : groups) {
      if (g.number == number) return &g;
    }
    return nullptr;
  };
  auto addType = [](QStandardItem* category, const FileTypeEntry& entry) {
    QStringList extensions{FromU16(entry.extension)};
    // Types 30 and 32 also match one more spelling of their extension.
    if (entry.id == 32) extensions << QStringLiteral("JPEG");
    if (entry.id == 30) extensions << QStringLiteral("HTML");
    auto* item = new QStandardItem(FromU16(entry.description));
    item->setData(extensions, kExtensionsRole);
    item->setCheckable(true);
    item->setEditable(false);
    category->appendRow(item);
    QStringList all = category->data(kExtensionsRole).toStringList();
    // The category's own list grows with each type, so a click on it covers all its types.
    category->setData(all + extensions, kExtensionsRole);
  };
  // Adds the entry with that id from group 7 to the category given.
  auto supplementary = [&](QStandardItem* category, uint32_t id) {
    if (const FileTypeGroup* extra = group(7)) {
      for (const auto& entry : extra->entries) {
        if (entry.id == id) addType(category, entry);
      }
    }
  };
  // Graphics and Multimedia always; the four others except in mode 3.
  std::vector<int> shown{2, 1};
  if (mode != 3) shown.insert(shown.end(), {3, 4, 5, 6});
  for (int number : shown) {
    const FileTypeGroup* g = group(number);
    if (!g) continue;
    auto* category = new QStandardItem(LoadStr(g->nameText));
    category->setCheckable(true);
    category->setEditable(false);
    category->setData(QStringList(), kExtensionsRole);
    for (const auto& entry : g->entries) addType(category, entry);
    // Group 1 takes entry 86 from group 7, group 3 entries 87 and 88.
    if (number == 1) supplementary(category, 86);
    if (number == 3) {
      supplementary(category, 87);
      supplementary(category, 88);
    }
    typeModel_->appendRow(category);
  }
}

void CDRFileBrowserPage::ShowTypeItem(QStandardItem* item) {
  // A null folder makes Select All use the listed nodes and leaves Backspace with no folder to go
  // up from.
  ShowRows(FilesWithExtensions(root_.get(), item->data(kExtensionsRole).toStringList()), nullptr);
  rightTabs_->setCurrentIndex(0);
}

void CDRFileBrowserPage::TypeCheckClicked(QStandardItem* item) {
  // The state after the click decides: Checked checks every matching file, partly checked or
  // unchecked clears them.
  const uint8_t state = item->checkState() == Qt::Checked ? kChecked : kUnchecked;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SetCheckMany(FilesWithExtensions(root_.get(), item->data(kExtensionsRole).toStringList()), state);
  QApplication::restoreOverrideCursor();
  ChecksChanged();
}

void CDRFileBrowserPage::RefreshTypeChecks() {
  // One walk counts, per type item, its files and how many are checked.
  struct Count {
    size_t files = 0;
    size_t checked = 0;
  };
  // One extension may belong to several type items; each of them is counted.
  std::unordered_map<std::u16string, std::vector<QStandardItem*>> byExtension;
  std::unordered_map<QStandardItem*, Count> counts;
  for (int c = 0; c < typeModel_->rowCount(); ++c) {
    QStandardItem* category = typeModel_->item(c);
    for (int t = 0; t < category->rowCount(); ++t) {
      QStandardItem* type = category->child(t);
      for (const QString& e : type->data(kExtensionsRole).toStringList()) {
        byExtension[e.toStdU16String()].push_back(type);
      }
    }
  }
  std::u16string extension;
  WalkBelow(root_.get(), [&](CFileNode* node) {
    const IFileProperties* p = node->GetProperties();
    if (!p || p->IsFolder() || !UpperExtension(*p, extension)) return;
    auto found = byExtension.find(extension);
    if (found == byExtension.end()) return;
    for (QStandardItem* type : found->second) {
      Count& count = counts[type];
      ++count.files;
      if (p->GetCheckState() == kChecked) ++count.checked;
    }
  });
  auto state = [](const Count& count) {
    // No files or none checked gives Unchecked; 3 checked of 5 gives PartiallyChecked.
    return count.checked == 0 ? Qt::Unchecked : count.checked == count.files ? Qt::Checked : Qt::PartiallyChecked;
  };
  settingTypeChecks_ = true;
  for (int c = 0; c < typeModel_->rowCount(); ++c) {
    QStandardItem* category = typeModel_->item(c);
    Count total;
    for (int t = 0; t < category->rowCount(); ++t) {
      // A type with no files gets a zero count here and shows unchecked.
      const Count& count = counts[category->child(t)];
      category->child(t)->setCheckState(state(count));
      total.files += count.files;
      total.checked += count.checked;
    }
    // The category's state comes from its types' summed counts: types at 2 of 2 and 0 of 3 give 2
    // of 5, partly checked.
    category->setCheckState(state(total));
  }
  settingTypeChecks_ = false;
  typeChecksDirty_ = false;
}

void CDRFileBrowserPage::ChecksChanged() {
  // The views read check states from the nodes, so a repaint is enough to show them.
  pathTree_->viewport()->update();
  mainList_->viewport()->update();
  if (searchList_) searchList_->viewport()->update();
  typeChecksDirty_ = true;
  // Counting walks the whole tree, so it runs now only when the type tab is in view.
  if (leftTabs_->currentIndex() == 1) RefreshTypeChecks();
  RefreshStatus();
}

void CDRFileBrowserPage::RefreshStatus() {
  NodeStatistics s;
  root_->GetStatistics(s);
  QString total = LoadStr(327);
  // Every "%s" in the text gets the size and every "%d" the count.
  total.replace(QStringLiteral("%s"), SizeText(s.totalSize)).replace(QStringLiteral("%d"), QString::number(s.files));
  QString selected = LoadStr(348);
  selected.replace(QStringLiteral("%s"), SizeText(s.checkedSize))
      .replace(QStringLiteral("%d"), QString::number(s.checkedFiles));
  status_->setText(total + selected);
  Name(status_, status_->text());

  // The button says what it will do to the list shown.
  CListView* list = ShownList();
  FileListModel* model = ShownModel();
  // The label follows the first row in view order: when that row is checked the button offers 353,
  // otherwise 352.
  bool firstChecked = false;
  if (model && model->GetRowCount() > 0 && list->Adapter()) {
    CFileNode* first = model->GetRowNode(list->Adapter()->ModelRow(0));
    firstChecked = first && first->GetCheckState() == kChecked;
  }
  selectAll_->setText(LoadStr(firstChecked ? 353 : 352));
  Name(selectAll_, selectAll_->text());
}

void CDRFileBrowserPage::SelectAll() {
  CListView* list = ShownList();
  FileListModel* model = ShownModel();
  if (!model || model->GetRowCount() == 0 || !list->Adapter()) return;
  CFileNode* first = model->GetRowNode(list->Adapter()->ModelRow(0));
  // A list with a checked first row is cleared; any other list, mixed ones included, is checked.
  const uint8_t state = first && first->GetCheckState() == kChecked ? kUnchecked : kChecked;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (list == mainList_ && shownFolder_) {
    // The folder shown carries its children along.
    root_->SetCheck(shownFolder_, false, state);
  } else {
    SetCheckMany(model->Nodes(), state);
  }
  // Recounted after the bulk change so the status line shows the new totals.
  root_->RecountStatistics();
  QApplication::restoreOverrideCursor();
  ChecksChanged();
}

void CDRFileBrowserPage::Recover() {
  NodeStatistics s;
  root_->GetStatistics(s);
  // With nothing checked, message 229 is shown and no recovery is asked for.
  if (s.checkedFiles == 0) {
    QMessageBox::information(this, GetConfig().ProductTitle(), LoadStr(229));
    return;
  }
  emit RecoverCheckedRequested();
}

void CDRFileBrowserPage::OpenRow(CListView* list, int viewRow) {
  if (!list || !list->Adapter()) return;
  auto* model = static_cast<FileListModel*>(&list->Adapter()->Model());
  // The view row is mapped to the model's row first, as the list may be sorted.
  CFileNode* node = model->GetRowNode(list->Adapter()->ModelRow(viewRow));
  if (!node) return;
  if (node->IsFolder()) {
    ShowFolder(node);
  } else {
    emit PreviewFileRequested(node);
  }
}

QMenu* CDRFileBrowserPage::ContextMenu(CListView* list, CFileNode* node) {
  // Folders get no menu; the caller owns and deletes the menu returned.
  if (!node || node->IsFolder()) return nullptr;
  auto* menu = new QMenu(this);
  Name(menu, MenuText(32772, 9050));
  connect(menu->addAction(MenuText(32772, 9050)), &QAction::triggered, this, [this, node] { emit RecoverFileRequested(node); });
  connect(menu->addAction(MenuText(32774, 9051)), &QAction::triggered, this, [this, node] { emit PreviewFileRequested(node); });
  // Only the search list offers to show a file in its folder.
  if (list == searchList_) {
    connect(menu->addAction(MenuText(6974, 230)), &QAction::triggered, this, [this, node] { Locate(node); });
  }
  return menu;
}

bool CDRFileBrowserPage::eventFilter(QObject* watched, QEvent* event) {
  auto* list = qobject_cast<CListView*>(watched);
  if (list && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Enter is consumed even when no row is current.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (list->currentIndex().isValid()) OpenRow(list, list->currentIndex().row());
      return true;
    }
    if (key == Qt::Key_Backspace) {
      ShowParentFolder();
      return true;
    }
  }
  return CDRPage::eventFilter(watched, event);
}

// An empty tree is left without asking.
bool CDRFileBrowserPage::CanLeave() { return !root_->GetFirstChild() || AskLeaveResults(this); }

void CDRFileBrowserPage::ShowSearchResults(const SearchCriteria& criteria) {
  SearchCriteria search = criteria;
  // The copy is what RunSearch gets and what the title below is built from.
  const SearchResult result = RunSearch(search, *root_);
  // Any status other than kFound shows message 201 and leaves the earlier results in place.
  if (result.status != SearchStatus::kFound) {
    QMessageBox::information(this, GetConfig().ProductTitle(), LoadStr(201));
    return;
  }
  // The search tab is made with the first results and reused afterwards; its tab bar then becomes
  // visible.
  if (!searchStack_) {
    searchStack_ = new QStackedWidget(rightTabs_);
    searchList_ = MakeList(QString());
    searchList_->setObjectName(QStringLiteral("SearchList"));
    searchStack_->addWidget(searchList_);
    rightTabs_->addTab(searchStack_, QString());
  }
  // The title is built from the search's name pattern and strings 325 and 326.
  const QString title = FromU16(SearchResultTitle(search.namePattern, LoadStr(325).toStdU16String(),
                                                  LoadStr(326).toStdU16String()));
  rightTabs_->setTabText(1, title);
  Name(searchList_, title);
  searchModel_ = std::make_shared<FileListModel>(result.files, root_.get(), types_);
  searchModel_->SetCheckChanged([this] { ChecksChanged(); });
  searchList_->SetAdapter(new CListAdapter(searchModel_, FileListColumns(), searchList_), kRowHeight);
  searchList_->setIconSize(QSize(FileTypeCache::kIconSize, FileTypeCache::kIconSize));
  // The grid gets the new model before the search tab is brought forward.
  ShowTiles(1);
  emit ListModelReplaced(1, searchModel_.get());
  rightTabs_->setCurrentIndex(1);
  // Auto select may have checked the files found.
  ChecksChanged();
}

}  // namespace zida::app
