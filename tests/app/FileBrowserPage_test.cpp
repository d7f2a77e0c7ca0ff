/*
 * Drives the file browser page inside a real main frame. Each test builds a file tree, hands it to
 * a new page pushed on the frame's controller, and checks the path tree, type tree, list models,
 * status line, signals and message boxes. The hand-made tree fixes every size, so the status
 * totals can be traced by hand. The last test scans FAT32 and NTFS images made with system tools.
 * The page's requests are caught as signals, and modal questions are answered by helpers armed
 * before the click that opens them.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "AppTestSupport.h"
#include "app/MainFrame.h"
#include "app/browser/FileBrowserPage.h"
#include "fixtures/FatImage.h"
#include "fixtures/NtfsImage.h"
#include "formats/NTFSStructures.h"
#include "session/ScanSession.h"
#include "storage/ImageFileDev.h"

namespace zida::app {
namespace {

using zida::test::TempDir;

// Makes a file node whose properties carry name, attributes, state and size, appends it under
// parent and returns it so that more nodes can hang below it.
CFileNode* Add(CFileNode* parent, std::u16string name, uint64_t size = 0, uint16_t attributes = 0,
               uint16_t state = 0) {
  auto* node = new CFileNode;
  auto p = std::make_unique<CStoredFileProperties>(name, attributes, state);
  p->SetSize(size);
  node->SetProperties(std::move(p));
  parent->AppendChild(node);
  return node;
}
// A folder is an Add with size 0 and only the directory attribute.
CFileNode* Folder(CFileNode* parent, std::u16string name) { return Add(parent, std::move(name), 0, kAttrDirectory); }

// Root / "1 NTFS" (label DATA) / docs, pics and loose files; Root / "Raw Files".
struct HandTree {
  // The raw pointers below point into this tree. Once root is moved into a page, they stay valid
  // only while that page lives.
  std::unique_ptr<CFileSystemNode> root = BuildRootFileNode();
  CFileSystemNode* volume;
  CFileNode *docs, *pics, *report, *notes, *photo, *photo2, *png, *page, *page2;
  HandTree() {
    volume = new CFileSystemNode;
    volume->SetProperties(std::make_unique<CStoredFileProperties>(u"1 NTFS", kAttrDirectory));
    volume->SetFileSystemType(kFsNtfs);
    volume->SetVolumeLabel(u"DATA");
    root->AppendChild(volume);
    docs = Folder(volume, u"docs");
    // The sizes trace into the status line: 100 + 100 + 1000 + 2000 + 3000 + 10 + 10 + 480 = 6700
    // bytes in 8 files.
    report = Add(docs, u"report.doc", 100);
    notes = Add(docs, u"notes.txt", 100, kAttrCompressed, kStateDeleted);
    pics = Folder(volume, u"pics");
    photo = Add(pics, u"x.JPG", 1000, 0, kStateDeleted);
    photo2 = Add(pics, u"y.jpeg", 2000, kAttrEncrypted);
    png = Add(pics, u"z.png", 3000, 0, kStateLost);
    page = Add(volume, u"page.htm", 10);
    page2 = Add(volume, u"page.HTML", 10);
    auto* raw = new CFileSystemNode;
    // The second top node carries kStateRaw and holds one found file under a JPG folder, so type
    // views gather files from both top nodes.
    raw->SetProperties(std::make_unique<CStoredFileProperties>(u"Raw Files", kAttrDirectory, kStateRaw));
    root->AppendChild(raw);
    Add(Folder(raw, u"JPG"), u"f0001.jpg", 480);
  }
};

// Each test gets a fresh main frame, and Open pushes a page onto its controller.
class BrowserPage : public ::testing::Test {
 protected:
  // The application must exist before any widget, and the short wait lets the shown frame settle
  // before a test drives it.
  void SetUp() override {
    test::App();
    // The frame's device source returns an empty inventory.
    frame_ = std::make_unique<CHardDriveMainFrame>([] { return std::make_shared<DeviceInventory>(); });
    frame_->show();
    QTest::qWait(20);
  }
  // Pages left on the controller are popped back to the frame's first one before the frame is
  // destroyed.
  void TearDown() override {
    while (frame_->Controller().Depth() > 1) frame_->Controller().Back();
    frame_.reset();
  }
  CDRFileBrowserPage* Open(std::unique_ptr<CFileSystemNode> root, int mode = 6) {
    // The mode is set before the page is built because it decides the categories of the type tree:
    // mode 3 gives two and mode 6 gives six.
    frame_->Controller().SetMode(mode);
    // The page alone: its requests are watched here, not answered by windows.
    auto* page = new CDRFileBrowserPage(std::move(root), std::make_shared<ScannedSource>(), frame_->Controller());
    frame_->Controller().Push(page);
    return page;
  }
  // Reads column 0 in model order, not in the view's sorted order.
  static QStringList Names(FileListModel* model) {
    QStringList names;
    for (int r = 0; r < model->GetRowCount(); ++r) names << model->GetCellText(r, 0);
    return names;
  }
  std::unique_ptr<CHardDriveMainFrame> frame_;
};

TEST_F(BrowserPage, TreesListStatusAndNames) {
  HandTree t;
  CFileNode* volume = t.volume;
  CDRFileBrowserPage* page = Open(std::move(t.root));
  // The root is the top item, open with its first folder; the list shows its children.
  FolderTreeModel* tree = page->PathModel();
  const QModelIndex top = tree->index(0, 0);
  EXPECT_EQ(tree->data(top, Qt::DisplayRole).toString(), QStringLiteral("Root"));
  const QModelIndex first = tree->index(0, 0, top);
  // The volume's name is shown with its label in brackets.
  EXPECT_EQ(tree->data(first, Qt::DisplayRole).toString(), QStringLiteral("1 NTFS (DATA)"));
  EXPECT_TRUE(page->PathTree()->isExpanded(top));
  EXPECT_TRUE(page->PathTree()->isExpanded(first));
  // The two folders are docs and pics; the two page files are not folders.
  EXPECT_EQ(tree->rowCount(first), 2);  // folders only
  // The list starts at the root, whose children are the volume and Raw Files.
  EXPECT_EQ(Names(page->MainModel()), (QStringList{QStringLiteral("1 NTFS"), QStringLiteral("Raw Files")}));
  // 6700 / 1024 = 6.543 KB over all eight files.
  EXPECT_EQ(page->StatusLine()->text(), QStringLiteral("Total 6.543 KB in 8 files, Selected 0.000 B in 0 files."));

  // The tree's check box: the whole volume, the status line follows.
  tree->setData(first, Qt::Checked, Qt::CheckStateRole);
  EXPECT_EQ(tree->data(first, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  EXPECT_EQ(tree->data(top, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
  // Checking the volume takes every file except f0001.jpg: 6700 − 480 = 6220 bytes, and 6220 /
  // 1024 = 6.074 KB in 7 files. The root is only partly checked because Raw Files is not checked.
  EXPECT_EQ(page->StatusLine()->text(), QStringLiteral("Total 6.543 KB in 8 files, Selected 6.074 KB in 7 files."));
  // Row 0 of the root list is the volume, and 1 reads as fully checked.
  EXPECT_EQ(page->MainModel()->GetRowCheck(0), 1);

  // Every control has a name, unique on the page.
  page->ShowFolder(volume);
  QSet<QString> names;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    // Widgets hidden on the page, or taking no focus, are skipped.
    if (!w->isVisibleTo(page) || !w->focusPolicy()) continue;
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractItemView*>(w)) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
      EXPECT_FALSE(names.contains(w->accessibleName())) << w->accessibleName().toStdString();
      names.insert(w->accessibleName());
    }
  }
  for (const char* name : {"File list by its path", "File list", "Search", "Deselect All", "Thumbnails", "Back", "Recover"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name;
  }
  // The type tree is checked on its own, outside the visibility filter of the loop above.
  EXPECT_EQ(page->TypeTree()->accessibleName(), QStringLiteral("File list by its type"));
  page->ShowFolder(t.pics);
  // The picture lands in the build's screenshot folder as file_browser.png.
  test::SaveScreenshot(*frame_, QStringLiteral("file_browser"));
}

TEST_F(BrowserPage, OpeningRowsKeysAndSignals) {
  HandTree t;
  HandTree* tree = &t;
  CDRFileBrowserPage* page = Open(std::move(t.root));
  // The spies are attached before any action so that every request the page sends is counted.
  QSignalSpy preview(page, &CDRFileBrowserPage::PreviewFileRequested);
  QSignalSpy recoverFile(page, &CDRFileBrowserPage::RecoverFileRequested);
  QSignalSpy recoverChecked(page, &CDRFileBrowserPage::RecoverCheckedRequested);
  QSignalSpy search(page, &CDRFileBrowserPage::SearchRequested);
  QSignalSpy thumbnails(page, &CDRFileBrowserPage::ThumbnailModeRequested);
  CListView* list = page->MainList();

  // Enter on a folder opens it; on a file asks for its preview; Backspace goes up.
  page->ShowFolder(tree->volume);
  list->setFocus();
  list->setCurrentIndex(list->model()->index(0, 0));  // "docs": folders first
  QTest::keyClick(list, Qt::Key_Return);
  // Return on a folder row replaces the list with that folder.
  EXPECT_EQ(page->ShownFolder(), tree->docs);
  // Row 1 of docs is a file, so Return sends PreviewFileRequested instead of opening it.
  list->setCurrentIndex(list->model()->index(1, 0));
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(preview.count(), 1);
  // The signal's first argument is the node of model row 1.
  EXPECT_EQ(preview.at(0).at(0).value<CFileNode*>(), page->MainModel()->GetRowNode(1));
  QTest::keyClick(list, Qt::Key_Backspace);
  // Backspace returns to the parent, and the path tree's current item follows the shown folder.
  EXPECT_EQ(page->ShownFolder(), tree->volume);
  EXPECT_EQ(page->PathModel()->Node(page->PathTree()->currentIndex()), tree->volume);
  // A double click does what Enter does.
  list->doItemsLayout();
  const QRect second = list->visualRect(list->model()->index(1, 0));
  // As a mouse sends it: press, release, the double click, release.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
  // Row 1 of the volume is pics, the second folder, and the double click opens it.
  EXPECT_EQ(page->ShownFolder(), tree->pics);

  // The context menu of a file: recover, preview; none for a folder.
  page->ShowFolder(tree->docs);
  // ContextMenu returns nullptr for a folder. For a file the caller holds the menu, here in a
  // unique_ptr.
  EXPECT_EQ(page->ContextMenu(list, tree->docs), nullptr);
  std::unique_ptr<QMenu> menu(page->ContextMenu(list, tree->report));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Recover file"));
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Preview file"));
  // Triggering the actions sends the requests directly, without showing the menu.
  menu->actions()[0]->trigger();
  menu->actions()[1]->trigger();
  ASSERT_EQ(recoverFile.count(), 1);
  EXPECT_EQ(recoverFile.at(0).at(0).value<CFileNode*>(), tree->report);
  // The index is 1 because the earlier Return on a file already sent the first preview request.
  EXPECT_EQ(preview.at(1).at(0).value<CFileNode*>(), tree->report);

  // Recover with nothing checked: string 229 and no request.
  QString text;
  // The answer is armed before the click because the message box runs its own modal loop inside
  // click(). The polling timer fires inside that loop and presses Ok.
  test::AnswerNextMessageBox(QMessageBox::Ok, &text);
  // The navigation's next button asks for recovery of the checked files.
  page->Nav()->next()->click();
  EXPECT_EQ(text, QStringLiteral("Please check the files that you want to save"));
  EXPECT_EQ(recoverChecked.count(), 0);
  // Checking row 0 of the docs list gives the request something to recover, so the same click now
  // sends RecoverCheckedRequested.
  page->MainModel()->SetRowCheck(0, 1);
  page->Nav()->next()->click();
  EXPECT_EQ(recoverChecked.count(), 1);

  page->SearchButton()->click();
  EXPECT_EQ(search.count(), 1);
  // The thumbnail toggle: asked for, and remembered per tab.
  auto* grid = new QWidget;
  // A widget is added to the first tab's stack for the toggle to switch to; the check below shows
  // the stack moved onto it.
  page->ListStack(0)->addWidget(grid);
  page->ThumbnailButton()->click();
  ASSERT_EQ(thumbnails.count(), 1);
  EXPECT_TRUE(thumbnails.at(0).at(0).toBool());
  EXPECT_EQ(page->ListStack(0)->currentWidget(), grid);
  SearchCriteria all;
  // An empty criteria matches every file and opens the search tab, where the toggle reads
  // unchecked.
  page->ShowSearchResults(all);
  EXPECT_FALSE(page->ThumbnailButton()->isChecked());
  page->RightTabs()->setCurrentIndex(0);
  EXPECT_TRUE(page->ThumbnailButton()->isChecked());
}

TEST_F(BrowserPage, SelectAllAndTheLeaveQuestion) {
  HandTree t;
  HandTree* tree = &t;
  CDRFileBrowserPage* page = Open(std::move(t.root));
  page->ShowFolder(tree->pics);
  EXPECT_EQ(page->SelectAllButton()->text(), QStringLiteral("Select All"));
  // SelectAll toggles: on an unchecked folder it checks all of the folder and relabels the button.
  page->SelectAll();
  EXPECT_EQ(tree->pics->GetCheckState(), kChecked);
  EXPECT_EQ(page->SelectAllButton()->text(), QStringLiteral("Deselect All"));
  // pics holds 1000 + 2000 + 3000 = 6000 bytes, and 6000 / 1024 = 5.859 KB in 3 files.
  EXPECT_EQ(page->StatusLine()->text(), QStringLiteral("Total 6.543 KB in 8 files, Selected 5.859 KB in 3 files."));
  // The second call unchecks the folder and every file under it.
  page->SelectAll();
  EXPECT_EQ(tree->pics->GetCheckState(), kUnchecked);
  EXPECT_EQ(tree->photo->GetCheckState(), kUnchecked);
  EXPECT_EQ(page->SelectAllButton()->text(), QStringLiteral("Select All"));

  // Back asks string 190 even when the list shows nothing (a type without
  // files): No stays, Yes leaves.
  page->TypeTree()->setCurrentIndex(page->TypeModel()->item(3)->index());
  EXPECT_EQ(page->MainModel()->GetRowCount(), 0);
  QString question;
  test::AnswerNextMessageBox(QMessageBox::No, &question);
  // The No answer keeps the page on top of the controller.
  page->Nav()->back()->click();
  EXPECT_EQ(question, QStringLiteral("Are you sure you want to leave this interface? You'll need to do the scan again. "));
  EXPECT_EQ(frame_->Controller().Top(), page);
  test::AnswerNextMessageBox(QMessageBox::Yes);
  page->Nav()->back()->click();
  // Yes pops the page, leaving only the frame's first page.
  EXPECT_EQ(frame_->Controller().Depth(), 1u);
}

TEST_F(BrowserPage, TreeByTypeCategoriesAndExtensionRules) {
  {
    HandTree t;
    // Mode 3 offers only Graphics and Multimedia. This page is popped before the mode-6 page is
    // opened.
    CDRFileBrowserPage* page = Open(std::move(t.root), 3);
    QStandardItemModel* types = page->TypeModel();
    ASSERT_EQ(types->rowCount(), 2);
    EXPECT_EQ(types->item(0)->text(), QStringLiteral("Graphics"));
    EXPECT_EQ(types->item(1)->text(), QStringLiteral("Multimedia"));
    // Each type item keeps its extensions as a string list under Qt::UserRole + 1, and the last
    // Multimedia type holds only WMV.
    EXPECT_EQ(types->item(1)->child(types->item(1)->rowCount() - 1)->data(Qt::UserRole + 1).toStringList(),
              QStringList{QStringLiteral("WMV")});
    frame_->Controller().Back();
  }
  HandTree t;
  HandTree* tree = &t;
  CDRFileBrowserPage* page = Open(std::move(t.root), 6);
  QStandardItemModel* types = page->TypeModel();
  QStringList categories;
  for (int i = 0; i < types->rowCount(); ++i) categories << types->item(i)->text();
  EXPECT_EQ(categories, (QStringList{"Graphics", "Multimedia", "Documents", "Archives", "Email",
                                     "Databases and Financials"}));
  QStandardItem* documents = types->item(2);
  // The lists are joined with commas, so the expectation also pins each of the last two Document
  // types to a single extension.
  const QStringList lastTwo = {documents->child(documents->rowCount() - 2)->data(Qt::UserRole + 1).toStringList().join(','),
                               documents->child(documents->rowCount() - 1)->data(Qt::UserRole + 1).toStringList().join(',')};
  EXPECT_EQ(lastTwo, (QStringList{"XLSX", "DOCX"}));

  // Walks every category's children and matches the first extension of each type, returning
  // nullptr when none matches.
  auto find = [&](const QString& extension) -> QStandardItem* {
    for (int c = 0; c < types->rowCount(); ++c) {
      for (int i = 0; i < types->item(c)->rowCount(); ++i) {
        if (types->item(c)->child(i)->data(Qt::UserRole + 1).toStringList().first() == extension) return types->item(c)->child(i);
      }
    }
    return nullptr;
  };
  page->LeftTabs()->setCurrentIndex(1);
  QStandardItem* jpg = find(QStringLiteral("JPG"));
  ASSERT_NE(jpg, nullptr);
  page->TypeTree()->setCurrentIndex(jpg->index());
  // The JPG type gathers x.JPG, y.jpeg and the raw f0001.jpg. Letter case is ignored, jpeg counts
  // as JPG, and files come from both top nodes.
  EXPECT_EQ(Names(page->MainModel()), (QStringList{"x.JPG", "y.jpeg", "f0001.jpg"}));
  // A type view shows no folder.
  EXPECT_EQ(page->ShownFolder(), nullptr);
  page->TypeTree()->setCurrentIndex(find(QStringLiteral("HTM"))->index());
  // HTM likewise takes both .htm and .HTML.
  EXPECT_EQ(Names(page->MainModel()), (QStringList{"page.htm", "page.HTML"}));
  test::SaveScreenshot(*frame_, QStringLiteral("file_browser_by_type"));

  // A type's check box checks every file of the type; the category follows.
  jpg->setCheckState(Qt::Checked);
  EXPECT_EQ(tree->photo->GetCheckState(), kChecked);
  EXPECT_EQ(tree->photo2->GetCheckState(), kChecked);
  EXPECT_EQ(tree->png->GetCheckState(), kUnchecked);
  // pics is partly checked because z.png stays out, and Graphics follows as partly checked.
  EXPECT_EQ(tree->pics->GetCheckState(), kPartlyChecked);
  EXPECT_EQ(types->item(0)->checkState(), Qt::PartiallyChecked);
  // 1000 + 2000 + 480 = 3480 bytes, and 3480 / 1024 = 3.398 KB in 3 files.
  EXPECT_EQ(page->StatusLine()->text(), QStringLiteral("Total 6.543 KB in 8 files, Selected 3.398 KB in 3 files."));
  // Select all in a type view goes row by row.
  page->TypeTree()->setCurrentIndex(find(QStringLiteral("HTM"))->index());
  // With no folder shown, SelectAll checks each row of the HTM list and nothing else.
  page->SelectAll();
  EXPECT_EQ(tree->page->GetCheckState(), kChecked);
  EXPECT_EQ(tree->page2->GetCheckState(), kChecked);
  EXPECT_EQ(tree->report->GetCheckState(), kUnchecked);
  jpg->setCheckState(Qt::Unchecked);
  // Unchecking the type clears the files it had checked.
  EXPECT_EQ(tree->photo->GetCheckState(), kUnchecked);
}

TEST_F(BrowserPage, SearchResultsTitleReplaceAndLocate) {
  HandTree t;
  HandTree* tree = &t;
  CDRFileBrowserPage* page = Open(std::move(t.root));
  struct Case {
    std::u16string pattern;
    QString title;
    int found;
  };
  // The two cases that find nothing come after *.htm*, whose 2 results they must leave in place
  // for the row count check below.
  const std::vector<Case> cases = {
      {u"", QStringLiteral("Search Files (*) "), 8},
      {u"page", QStringLiteral("Search Files (page) "), 2},
      {u"*.htm*", QStringLiteral("Search Files (*.htm*) "), 2},
      {u"nothing", QString(), 0},
      // A title of 30 characters stands; longer, the first 26 of the pattern.
      {u"*.*.*.*.*.*.*.", QStringLiteral("Search Files (*.*.*.*.*.*.*.) "), 0},
      {std::u16string(30, u'*'), QStringLiteral("Search Files (") + QString(26, u'*') + QStringLiteral("...)"), 8},
  };
  for (const Case& c : cases) {
    SearchCriteria criteria;
    criteria.namePattern = c.pattern;
    // A search that finds nothing shows a message box and keeps the earlier results, so its title
    // is checked only through SearchResultTitle.
    if (c.found == 0) {
      QString text;
      test::AnswerNextMessageBox(QMessageBox::Ok, &text);
      page->ShowSearchResults(criteria);
      EXPECT_EQ(text, QStringLiteral("No files found matching your criteria."));
      // The earlier results stay.
      EXPECT_EQ(page->SearchModel()->GetRowCount(), 2);
      if (!c.title.isEmpty()) EXPECT_EQ(FromU16(SearchResultTitle(c.pattern)), c.title);
      continue;
    }
    page->ShowSearchResults(criteria);
    // The right tabs hold the main list and a single search tab, and each search reuses tab 1.
    EXPECT_EQ(page->RightTabs()->count(), 2);
    EXPECT_EQ(page->RightTabs()->currentIndex(), 1);
    // The title is "Search Files (" (14 characters), the pattern and ") " (2 characters), and an
    // empty pattern shows as *. A 14-character pattern makes exactly 30. A 30-star pattern would
    // make 46, so it is cut to 26 stars and "...)".
    EXPECT_EQ(page->RightTabs()->tabText(1), c.title);
    // An empty pattern finds all 8 files, and folders are not counted.
    EXPECT_EQ(page->SearchModel()->GetRowCount(), c.found) << page->RightTabs()->tabText(1).toStdString();
  }
  // Auto select checks what was found.
  SearchCriteria pictures;
  pictures.namePattern = u"*.png";
  pictures.autoSelect = true;
  // autoSelect checks each file that was found, here z.png alone.
  page->ShowSearchResults(pictures);
  EXPECT_EQ(tree->png->GetCheckState(), kChecked);
  EXPECT_EQ(tree->pics->GetCheckState(), kPartlyChecked);
  // 3000 / 1024 = 2.930 KB in 1 file.
  EXPECT_EQ(page->StatusLine()->text(), QStringLiteral("Total 6.543 KB in 8 files, Selected 2.930 KB in 1 files."));
  EXPECT_EQ(page->SelectAllButton()->text(), QStringLiteral("Deselect All"));

  // "Locate in the main list": the folder, the row, the main tab.
  std::unique_ptr<QMenu> menu(page->ContextMenu(page->SearchList(), tree->png));
  // A row of the search list gets a third action after recover and preview.
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions()[2]->text(), QStringLiteral("Locate in the main list"));
  menu->actions()[2]->trigger();
  EXPECT_EQ(page->RightTabs()->currentIndex(), 0);
  EXPECT_EQ(page->ShownFolder(), tree->pics);
  // The current index is a view row. The adapter maps it to the model row because sorting can make
  // the two differ.
  const int row = page->MainList()->Adapter()->ModelRow(page->MainList()->currentIndex().row());
  EXPECT_EQ(page->MainModel()->GetRowNode(row), tree->png);
}

TEST_F(BrowserPage, HostileNamesAndDeepTrees) {
  auto root = BuildRootFileNode();
  CFileNode* odd = Folder(root.get(), u"odd");
  // A bell, a lone low surrogate and a right-to-left override, each of which is shown as U+FFFD.
  Add(odd, std::u16string(u"bell\a") + char16_t(0xDC01) + u"\u202Etxt.exe", 5);
  Add(odd, std::u16string(255, u'n') + u".txt", 5);
  // 200,000 folders, each inside the one before.
  CFileNode* deep = Folder(root.get(), u"deep");
  CFileNode* last = deep;
  for (int i = 0; i < 200000; ++i) last = Folder(last, u"d");
  // bottom.txt, at 1 byte, is the only file down the deep chain.
  Add(last, u"bottom.txt", 1);
  CDRFileBrowserPage* page = Open(std::move(root));
  page->ShowFolder(odd);
  EXPECT_EQ(page->MainModel()->GetCellText(0, 0), QStringLiteral("bell\uFFFD\uFFFD\uFFFDtxt.exe"));
  test::SaveScreenshot(*frame_, QStringLiteral("file_browser_hostile_names"));
  // The deepest folder opens and the root checks through all of it.
  page->Locate(last->GetFirstChild());
  EXPECT_EQ(page->ShownFolder(), last);
  // Checking the root in the path tree reaches the file 200,000 folders down.
  page->PathModel()->setData(page->PathModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
  EXPECT_EQ(last->GetFirstChild()->GetCheckState(), kChecked);
  // 5 + 5 + 1 = 11 bytes in the three files, all of them checked.
  EXPECT_EQ(page->StatusLine()->text(), QStringLiteral("Total 11.00 B in 3 files, Selected 11.00 B in 3 files."));
  frame_->Controller().Back();  // the tree goes with the page
}

// Trees from real volumes: FAT32 with a deleted file, NTFS with a compressed one.
TEST_F(BrowserPage, RealFatAndNtfsVolumes) {
  // Missing tools fail the test instead of skipping it.
  if (!zida::test::FatImage::HaveTools()) FAIL() << "mkfs.fat and mtools are needed";
  if (const std::string missing = zida::test::NtfsToolsMissing(); !missing.empty()) FAIL() << missing;
  TempDir dir;
  // Each image is scanned as a disk and turned into the result tree of the candidates the scan
  // suggests; only the root is kept.
  auto treeOf = [](const std::string& disk) {
    CImageFileDev device(disk);
    CScanSession session(&device);
    EXPECT_TRUE(session.Run(nullptr));
    return BuildResultTree(session, SuggestedCandidates(session)).root;
  };

  zida::test::FatImage fat(dir, "fat.img", 32, 40 * 1024, {"-n", "FATVOL"});
  fat.MakeDir("DOCS");
  fat.AddFile("DOCS/keep.txt", zida::test::FatImage::Bytes(3000, 1));
  fat.AddFile("DOCS/gone.txt", zida::test::FatImage::Bytes(3000, 2));
  // gone.txt is written and then deleted, which leaves a deleted entry for the scan to find.
  fat.Delete("DOCS/gone.txt");
  auto fatRoot = treeOf(fat.WithMbr("fatdisk.img", 2048));
  ASSERT_NE(fatRoot, nullptr);
  CDRFileBrowserPage* page = Open(std::move(fatRoot));
  // The first child of the root item in the path tree is the volume.
  const QModelIndex volume = page->PathModel()->index(0, 0, page->PathModel()->index(0, 0));
  EXPECT_EQ(page->PathModel()->data(volume, Qt::DisplayRole).toString(), QStringLiteral("1 FAT32 (FATVOL)"));
  CFileNode* docs = nullptr;
  for (CFileNode* c = page->PathModel()->Node(volume)->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (DisplayName(c->GetProperties()) == QStringLiteral("DOCS")) docs = c;
  }
  ASSERT_NE(docs, nullptr);
  page->ShowFolder(docs);
  FileListModel* model = page->MainModel();
  QMap<QString, int> rows;
  // Rows are keyed by lower-cased name, so the letter case the scan reports does not matter.
  for (int r = 0; r < model->GetRowCount(); ++r) rows[model->GetCellText(r, 0).toLower()] = r;
  // A deleted entry's first character is gone from the disk.
  ASSERT_TRUE(rows.contains("keep.txt") && rows.contains("#one.txt")) << Names(model).join('|').toStdString();
  // 1 is the marker StateMarker gives deleted entries, and the kept file gets -1.
  EXPECT_EQ(StateMarker(model->GetRowNode(rows["#one.txt"])->GetProperties()->GetState()), 1);
  EXPECT_EQ(StateMarker(model->GetRowNode(rows["keep.txt"])->GetProperties()->GetState()), -1);
  // The size and the modified time come from the volume's own entry for keep.txt.
  EXPECT_EQ(model->GetCellValue(rows["keep.txt"], FileListModel::kSize), 3000u);
  EXPECT_TRUE(model->GetCellTime(rows["keep.txt"], FileListModel::kModified).isValid());
  frame_->Controller().Back();

  zida::test::NtfsVolumeImage ntfs(dir.File("ntfs.img"), 16 << 20, 4096, "NTVOL");
  ASSERT_TRUE(ntfs.ok()) << ntfs.error();
  ASSERT_TRUE(ntfs.Mount("compression")) << ntfs.error();
  std::string text;
  // The numbers 0 to 4999, one per line, fill the file that is written into the compressed folder.
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + "\n";
  ASSERT_TRUE(ntfs.MakeDirs("packed"));
  ASSERT_TRUE(ntfs.SetAttributes("packed", 0x800));
  ASSERT_TRUE(ntfs.Write("packed/numbers.txt", text));
  ASSERT_TRUE(ntfs.Write("plain.txt", "plain\n"));
  ASSERT_TRUE(ntfs.Write("secret.bin", zida::test::PatternBytes(9000, 3)));
  ASSERT_TRUE(ntfs.Write("gone.bin", zida::test::PatternBytes(9000, 4)));
  // gone.bin is removed before unmounting, and the last search expects its entry to carry the
  // deleted marker.
  ASSERT_TRUE(ntfs.Remove("gone.bin"));
  ASSERT_TRUE(ntfs.Unmount());
  // ntfs-3g cannot encrypt: the flag goes into the $DATA attribute's header by hand.
  std::string record;
  // A position of 0 is taken as not found.
  const uint64_t at = zida::test::FindNtfsRecord(ntfs.path(), u"secret.bin", record);
  ASSERT_NE(at, 0u);
  std::vector<uint8_t> fixed(record.begin(), record.end());
  // The fixups are applied to a copy only to locate the $DATA header; the image itself is patched
  // one byte at a time.
  ASSERT_TRUE(ApplyFixups(fixed));
  const auto data = FindAttribute(fixed, kAttrData);
  ASSERT_TRUE(data.has_value());
  const size_t flags = data->offset + 0x0C;
  // On disk, the last two bytes of each 512-byte sector of the record hold the update sequence
  // number. With flags % 512 not equal to 510, flags + 1 is not a sector's last byte, so the byte
  // read from the fixed copy equals the byte on disk.
  ASSERT_NE(flags % 512, 510u);  // under the update sequence number
  // Or-ing 0x40 into the high byte of the little-endian 16-bit flags sets bit 0x4000, the
  // encrypted flag written by hand.
  ASSERT_TRUE(zida::test::OverwriteAt(ntfs.path(), at + flags + 1,
                                      std::string(1, static_cast<char>(fixed[flags + 1] | 0x40))));
  // 16 << 11 = 32768 is the (16 << 20)-byte image counted in 512-byte units, and the last argument
  // leaves 2048 of those units before and after it.
  ASSERT_TRUE(zida::test::MakeDiskWithPartition(dir.File("ntfsdisk.img"), ntfs.path(), 2048, 2048 + (16 << 11) + 2048));
  auto ntfsRoot = treeOf(dir.File("ntfsdisk.img"));
  ASSERT_NE(ntfsRoot, nullptr);
  page = Open(std::move(ntfsRoot));
  page->LeftTabs()->setCurrentIndex(1);
  SearchCriteria criteria;
  criteria.namePattern = u"numbers.txt";
  page->ShowSearchResults(criteria);
  ASSERT_EQ(page->SearchModel()->GetRowCount(), 1);
  // A compressed file shows blue, a plain one near black and an encrypted one green, the colours
  // FileListModel gives the same attributes.
  EXPECT_EQ(page->SearchModel()->GetRowColour(0, false), QColor(0, 0, 255));
  criteria.namePattern = u"plain.txt";
  page->ShowSearchResults(criteria);
  ASSERT_EQ(page->SearchModel()->GetRowCount(), 1);
  EXPECT_EQ(page->SearchModel()->GetRowColour(0, false), QColor(30, 30, 30));
  criteria.namePattern = u"secret.bin";
  page->ShowSearchResults(criteria);
  ASSERT_EQ(page->SearchModel()->GetRowCount(), 1);
  EXPECT_EQ(page->SearchModel()->GetRowColour(0, false), QColor(0, 160, 0));
  criteria.namePattern = u"gone.bin";
  page->ShowSearchResults(criteria);
  // At least one row is required, and only the first is checked for the deleted marker.
  ASSERT_GE(page->SearchModel()->GetRowCount(), 1);
  EXPECT_EQ(StateMarker(page->SearchModel()->GetRowNode(0)->GetProperties()->GetState()), 1);
}

}  // namespace
}  // namespace zida::app
