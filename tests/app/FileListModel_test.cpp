#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>
#include <QTimeZone>

#include "AppTestSupport.h"
#include "app/ListModel.h"
#include "app/browser/FileListModel.h"

namespace zida::app {
namespace {

// Hand-made entries for the rules.
CFileNode* Add(CFileNode* parent, std::u16string name, uint64_t size = 0, uint16_t attributes = 0, uint16_t state = 0,
               uint64_t modifiedDays = 0) {
  auto* node = new CFileNode;
  auto p = std::make_unique<CStoredFileProperties>(name, attributes, state);
  p->SetSize(size);
  p->SetTimes(0, modifiedDays * 864000000000ull, 0);
  node->SetProperties(std::move(p));
  parent->AppendChild(node);
  return node;
}
CFileNode* Folder(CFileNode* parent, std::u16string name) { return Add(parent, std::move(name), 0, kAttrDirectory); }

std::vector<CFileNode*> Children(CFileNode* folder) {
  std::vector<CFileNode*> rows;
  for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) rows.push_back(c);
  return rows;
}

std::vector<int> ViewOrder(const CListAdapter& adapter) {
  std::vector<int> rows;
  for (int v = 0; v < adapter.rowCount(); ++v) rows.push_back(adapter.ModelRow(v));
  return rows;
}

TEST(FileListModel, SortOrderTable) {
  test::App();
  auto root = BuildRootFileNode();
  // Rows 0..7: two folders among files; equal keys on purpose.
  Add(root.get(), u"b", 5, 0, 0, 300);                // 0
  Folder(root.get(), u"zdir");                        // 1
  Add(root.get(), u"a", 7, 0, 0, 0);                  // 2
  Add(root.get(), u"B", 5, 0, 0, 100);                // 3
  Add(root.get(), u"ab", 1, 0, 0, 100);               // 4
  Folder(root.get(), u"adir");                        // 5
  Add(root.get(), u"a", 9, 0, 0, 200);                // 6
  Add(root.get(), u"\U00010000", 2);                  // 7: a surrogate pair (D800 DC00)
  Add(root.get(), u"\uE000", 3);                      // 8
  Add(root.get(), u"adir2", 0, 0, 0, 0);              // 9
  Add(Children(root.get())[1], u"in zdir", 50);      // zdir: 50 bytes, 1 file
  Add(Children(root.get())[5], u"in adir", 10);      // adir: 10 bytes, 1 file
  Add(Children(root.get())[5], u"in adir 2", 10);    // adir: 20 bytes, 2 files
  auto types = std::make_shared<FileTypeCache>();
  auto model = std::make_shared<FileListModel>(Children(root.get()), root.get(), types);
  CListAdapter adapter(model, FileListColumns());

  struct Case {
    int column;
    bool ascending;
    std::vector<int> order;
  };
  const std::vector<Case> cases = {
      // Names by UTF-16 code units: "B" < "a" (equal "a"s: higher row first) < "ab" < "adir2" < "b" < D800.. < E000.
      {0, true, {5, 1, 3, 6, 2, 4, 9, 0, 7, 8}},
      // Descending: the exact reverse, folders still first.
      {0, false, {1, 5, 8, 7, 0, 9, 4, 2, 6, 3}},
      // Sizes: folders by their files' sum; equal sizes with the higher row first.
      {1, true, {5, 1, 9, 4, 7, 8, 3, 0, 2, 6}},
      {1, false, {1, 5, 6, 2, 0, 3, 8, 7, 4, 9}},
      // Files Count: files all 0 (higher row first); folders 2 and 1.
      {4, true, {1, 5, 9, 8, 7, 6, 4, 3, 2, 0}},
      // Modification time: no time sorts first.
      {3, true, {5, 1, 9, 8, 7, 2, 4, 3, 6, 0}},
  };
  for (const Case& c : cases) {
    adapter.Sort(c.column, c.ascending);
    EXPECT_EQ(ViewOrder(adapter), c.order) << "column " << c.column << (c.ascending ? " up" : " down");
  }
  // The cells follow the rows: view row 0 shows model row 1 ("zdir", 50 bytes).
  adapter.Sort(1, false);
  EXPECT_EQ(adapter.data(adapter.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("zdir"));
  EXPECT_EQ(adapter.ViewRow(1), 0);
}

TEST(FileListModel, HeaderClicksSortUpThenReverseAndAnotherColumnStartsUp) {
  test::App();
  auto root = BuildRootFileNode();
  Add(root.get(), u"b", 1);
  Add(root.get(), u"a", 2);
  Add(root.get(), u"c", 3);
  CListView view;
  view.EnableSorting();
  auto model = std::make_shared<FileListModel>(Children(root.get()), root.get(), std::make_shared<FileTypeCache>());
  view.SetAdapter(new CListAdapter(model, FileListColumns(), &view), 22);
  view.resize(600, 200);
  view.show();
  auto click = [&](int column) {
    const int x = view.header()->sectionViewportPosition(column) + 5;
    QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
  };
  click(0);
  EXPECT_EQ(ViewOrder(*view.Adapter()), (std::vector<int>{1, 0, 2}));
  click(0);
  EXPECT_EQ(ViewOrder(*view.Adapter()), (std::vector<int>{2, 0, 1}));
  click(1);
  EXPECT_EQ(view.Adapter()->SortColumn(), 1);
  EXPECT_TRUE(view.Adapter()->SortAscending());
  EXPECT_EQ(ViewOrder(*view.Adapter()), (std::vector<int>{0, 1, 2}));
  // A new list (another folder) keeps the sort.
  view.SetAdapter(new CListAdapter(model, FileListColumns(), &view), 22);
  EXPECT_EQ(view.Adapter()->SortColumn(), 1);
}

TEST(FileListModel, CellsTotalsColoursChecksAndMarkers) {
  test::App();
  auto root = BuildRootFileNode();
  CFileNode* folder = Folder(root.get(), u"three");
  for (int i = 0; i < 3; ++i) Add(folder, u"f" + std::u16string(1, char16_t(u'0' + i)) + u".txt", 100);
  Folder(folder, u"empty");
  CFileNode* packed = Add(root.get(), u"packed.bin", 10, kAttrCompressed, kStateDeleted);
  CFileNode* secret = Add(root.get(), u"secret.bin", 10, kAttrEncrypted, kStateLost);
  CFileNode* plain = Add(root.get(), u"README", 10, 0, kStateRaw, 153036);  // days from 1601 to 2020
  root->RecountStatistics();
  auto types = std::make_shared<FileTypeCache>();
  FileListModel model(Children(root.get()), root.get(), types);
  int changes = 0;
  model.SetCheckChanged([&] { ++changes; });

  // A folder of three 100-byte files and an empty folder: 300.0 B, 3 files.
  EXPECT_EQ(SizeText(model.GetCellValue(0, FileListModel::kSize)), QStringLiteral("300.0 B"));
  EXPECT_EQ(FileCountCustomType::Format(model.GetCellCount(0, FileListModel::kFilesCount)), QStringLiteral("3"));
  EXPECT_EQ(FileCountCustomType::Format(model.GetCellCount(1, FileListModel::kFilesCount)), QString());
  EXPECT_TRUE(model.IsFolder(0));
  EXPECT_FALSE(model.IsFolder(1));
  // Times in UTC as stored: 2020-01-01 00:00:00; none shown for 0.
  EXPECT_EQ(model.GetCellTime(3, FileListModel::kModified), QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc()));
  EXPECT_FALSE(model.GetCellTime(1, FileListModel::kModified).isValid());

  EXPECT_EQ(model.GetRowColour(1, false), QColor(0, 0, 255));
  EXPECT_EQ(model.GetRowColour(2, false), QColor(0, 160, 0));
  EXPECT_EQ(model.GetRowColour(3, false), QColor(30, 30, 30));

  // Markers: lost before deleted before signature.
  EXPECT_EQ(StateMarker(kStateLost | kStateDeleted), 0);
  EXPECT_EQ(StateMarker(kStateDeleted | kStateRaw), 1);
  EXPECT_EQ(StateMarker(kStateRaw), 2);
  EXPECT_EQ(StateMarker(kStateRawMarker), 2);
  EXPECT_EQ(StateMarker(kStateReconstructed), -1);
  // The marker sits in the icon's bottom-right corner; the top-left stays the icon's.
  const QImage withMarker = model.GetImage(model.GetRowImage(1)).toImage();
  CStoredFileProperties same(u"other.bin");
  const QImage without = types->Picture(types->Image(same)).toImage();
  ASSERT_EQ(withMarker.size(), QSize(FileTypeCache::kIconSize, FileTypeCache::kIconSize));
  EXPECT_NE(withMarker.pixel(13, 13), without.pixel(13, 13));
  EXPECT_EQ(withMarker.pixel(1, 1), without.pixel(1, 1));

  // Checking a file of a folder of three makes the folder partly checked.
  FileListModel inside(Children(folder), root.get(), types);
  inside.SetCheckChanged([&] { ++changes; });
  inside.SetRowCheck(0, 0);  // the requested state is ignored: the click toggles
  EXPECT_EQ(inside.GetRowCheck(0), 1);
  EXPECT_EQ(model.GetRowCheck(0), 2);
  NodeStatistics s;
  root->GetStatistics(s);
  EXPECT_EQ(s.checkedFiles, 1u);
  EXPECT_EQ(s.checkedSize, 100u);
  model.SetRowCheck(0, 1);  // the partly checked folder: all of it
  root->GetStatistics(s);
  EXPECT_EQ(s.checkedFiles, 3u);
  EXPECT_EQ(model.GetRowCheck(0), 1);
  EXPECT_EQ(changes, 2);
  (void)packed, (void)secret, (void)plain;
}

TEST(FileListModel, TypeNamesAreAskedOncePerExtensionAndFoldersApart) {
  test::App();
  auto root = BuildRootFileNode();
  Folder(root.get(), u"holiday.jpg");  // a folder first must not name the pictures
  Add(root.get(), u"a.JPG");
  Add(root.get(), u"b.jpg");
  Add(root.get(), u"c.Jpg");
  Add(root.get(), u"notes.txt");
  Add(root.get(), u"Makefile");
  Folder(root.get(), u"plain");
  auto types = std::make_shared<FileTypeCache>();
  FileListModel model(Children(root.get()), root.get(), types);
  const QString folderType = model.GetCellText(0, FileListModel::kType);
  const QString jpg = model.GetCellText(1, FileListModel::kType);
  EXPECT_FALSE(jpg.isEmpty());
  EXPECT_NE(jpg, folderType);
  EXPECT_EQ(model.GetCellText(2, FileListModel::kType), jpg);
  EXPECT_EQ(model.GetCellText(3, FileListModel::kType), jpg);
  EXPECT_NE(model.GetCellText(4, FileListModel::kType), jpg);
  EXPECT_NE(model.GetCellText(5, FileListModel::kType), folderType);
  EXPECT_EQ(model.GetCellText(6, FileListModel::kType), folderType);
  for (int row = 0; row < 7; ++row) model.GetCellText(row, FileListModel::kType);
  // folder, jpg, txt, no extension.
  EXPECT_EQ(types->Lookups(), 4);
  // Another list of the page shares the answers.
  FileListModel again(Children(root.get()), root.get(), types);
  again.GetCellText(2, FileListModel::kType);
  EXPECT_EQ(types->Lookups(), 4);
}

TEST(FileListModel, HostileNamesShowSafely) {
  test::App();
  struct Case {
    std::u16string name;
    QString shown;
  };
  const std::u16string longName(255, u'x');
  const std::vector<Case> cases = {
      {u"a\nb\tc\x7f", QStringLiteral("a\uFFFDb\uFFFDc\uFFFD")},
      {std::u16string(u"x") + char16_t(0xD800) + u"y" + char16_t(0xDC00), QStringLiteral("x\uFFFDy\uFFFD")},
      {u"\U0001F600.png", QStringLiteral("\U0001F600.png")},  // a valid pair stays
      {u"invoice\u202Egpj.exe", QStringLiteral("invoice\uFFFDgpj.exe")},
      {u"\u200F\u05E9\u05DC\u05D5\u05DD.txt", QStringLiteral("\uFFFD\u05E9\u05DC\u05D5\u05DD.txt")},
      {longName, QString(255, u'x')},
  };
  for (const Case& c : cases) {
    CStoredFileProperties p(c.name);
    EXPECT_EQ(DisplayName(&p), c.shown) << DisplayName(&p).toStdString();
  }
}

// The list asks only for the rows it shows.
TEST(FileListModel, ViewAsksOnlyForVisibleRows) {
  test::App();
  struct Counting : IListModel {
    int asked = 0;
    int GetRowCount() override { return 1000000; }
    QString GetCellText(int row, int) override {
      ++asked;
      return QString::number(row);
    }
  };
  auto model = std::make_shared<Counting>();
  CListView view;
  view.SetAdapter(new CListAdapter(model, {{QStringLiteral("n"), ColumnKind::kText, 100}}, &view), 22);
  view.resize(300, 400);
  view.show();
  QTest::qWait(50);
  view.grab();
  EXPECT_GT(model->asked, 0);
  EXPECT_LT(model->asked, 2000);
}

}  // namespace
}  // namespace zida::app
