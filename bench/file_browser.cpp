// The file browser page over a tree of 1,000,000 files in 10,000 folders
// built in memory (one folder holds 100,000 of them): opening the page,
// showing and sorting the big folder, the tree by type, checking the root,
// and the page's memory beyond the tree.
//   zida_file_browser_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QStandardItemModel>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/ListModel.h"
#include "app/MainFrame.h"
#include "app/Resources.h"
#include "app/browser/FileBrowserPage.h"
#include "core/Text.h"

namespace {

using namespace zida;

// Returns the resident set size in KiB, taken from the VmRSS line of /proc/self/status; atol skips
// the spaces after the six-character prefix and stops at " kB". Gives -1 when the file or the line
// is absent, which makes the MiB differences main prints meaningless.
long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Builds root, one NTFS volume node, then 10,000 folders under it. Folder 0 gets 100,090 files and
// is handed back through `big`; each other folder gets 90, so made = 100,090 + 9,999 × 90 =
// 1,000,000. Nodes are made with new and passed to AppendChild.
std::unique_ptr<CFileSystemNode> BuildTree(CFileNode*& big) {
  // Picked by (next() >> 16) % 16. Mixed case ("JPEG") and longer forms ("docx") are included, so
  // type grouping and sorting meet more than one spelling.
  static const char16_t* kExtensions[] = {u"jpg", u"doc", u"txt", u"png", u"mp3", u"pdf", u"xls", u"zip",
                                          u"avi", u"htm", u"JPEG", u"bin", u"docx", u"gif", u"wav", u"rar"};
  auto root = BuildRootFileNode();
  auto* volume = new CFileSystemNode;
  volume->SetProperties(std::make_unique<CStoredFileProperties>(u"1 NTFS", kAttrDirectory));
  volume->SetFileSystemType(kFsNtfs);
  root->AppendChild(volume);
  uint32_t seed = 1;
  // A linear congruential generator with the fixed seed 1, so every run builds the same tree.
  // Callers use shifted high bits because the low bits of such a generator repeat quickly.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  int made = 0;
  for (int f = 0; f < 10000; ++f) {
    auto* folder = new CFileNode;
    // Name is "folder", then a letter from f % 26, then the index; f = 27 gives "folderb27".
    // Sorting by name therefore does not follow creation order.
    folder->SetProperties(std::make_unique<CStoredFileProperties>(u"folder" + std::u16string(1, u'a' + f % 26) +
                                                                      ToUtf16(std::to_string(f)),
                                                                  kAttrDirectory));
    volume->AppendChild(folder);
    const int files = f == 0 ? 100090 : 90;
    if (f == 0) big = folder;
    for (int i = 0; i < files; ++i, ++made) {
      auto* file = new CFileNode;
      // The number is random below 1,000,000, so names can repeat within a folder, and with
      // 100,090 files in the big one they will.
      auto p = std::make_unique<CStoredFileProperties>(ToUtf16("file" + std::to_string((next() >> 8) % 1000000) + ".") +
                                                       kExtensions[(next() >> 16) % 16]);
      p->SetSize((next() >> 8) % 10000000);
      // All three times are offsets of next() × 1000 from one base; next() is 32 bits, so each
      // offset stays below about 4.3e12.
      p->SetTimes(130000000000000000ull + next() * 1000ull, 130000000000000000ull + next() * 1000ull,
                  130000000000000000ull + next() * 1000ull);
      // About one file in 7 is marked deleted and one in 13 compressed, each from its own draw of
      // next().
      p->SetState((next() >> 8) % 7 == 0 ? kStateDeleted : 0);
      p->SetAttributes((next() >> 8) % 13 == 0 ? kAttrCompressed : 0);
      file->SetProperties(std::move(p));
      folder->AppendChild(file);
    }
  }
  std::printf("tree: %d files in 10000 folders\n", made);
  return root;
}

double Seconds(QElapsedTimer& t) { return t.nsecsElapsed() / 1e9; }

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Unbuffered, so each timing line is out as soon as it is printed.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  QApplication app(argc, argv);
  // A message box would wait for a click: say what it said and close it.
  QTimer closer;
  // A modal box's own event loop still delivers this timer's ticks, every 100 ms, so the check
  // reaches the box while it waits.
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      std::printf("message: %s\n", box->text().toUtf8().constData());
      box->done(0);
    }
  });
  closer.start(100);
  zida::app::InitAppResources();
  using namespace zida::app;
  CHardDriveMainFrame frame([] { return std::make_shared<DeviceInventory>(); });
  frame.show();
  app.processEvents();
  frame.Controller().SetMode(6);

  // Taken before the tree exists, so the next print gives the tree's memory alone.
  const long before = RssKiB();
  CFileNode* big = nullptr;
  QElapsedTimer t;
  t.start();
  auto root = BuildTree(big);
  std::printf("build tree: %.2f s, %ld MiB\n", Seconds(t), (RssKiB() - before) / 1024);
  // The baseline for "page memory beyond the tree" at the end.
  const long withTree = RssKiB();

  t.restart();
  // root is moved into the page; from here only `big` and page->Root() reach the tree.
  auto* page = qobject_cast<CDRFileBrowserPage*>(frame.NewFileBrowserPage(std::move(root), std::make_shared<ScannedSource>()));
  frame.Controller().Push(page);
  // Both trees drawn once.
  page->grab();
  page->LeftTabs()->setCurrentIndex(1);
  page->grab();
  page->LeftTabs()->setCurrentIndex(0);
  app.processEvents();
  std::printf("open page (both trees): %.3f s\n", Seconds(t));

  t.restart();
  page->ShowFolder(big);
  page->grab();
  // The row count printed should be folder 0's 100,090 files.
  std::printf("show folder of %d files: %.3f s\n", page->MainModel()->GetRowCount(), Seconds(t));

  for (int column = 0; column < 7; ++column) {
    t.restart();
    page->MainList()->SortByColumn(column);
    // Ordering alone; the Seconds(t) printed after grab() also includes painting the sorted rows.
    const double sorted = Seconds(t);
    page->grab();
    std::printf("sort column %d: %.3f s (%.3f s of it ordering)\n", column, Seconds(t), sorted);
  }
  t.restart();
  page->MainList()->SortByColumn(6);  // the same column again: descending
  page->grab();
  std::printf("sort column 6 descending: %.3f s\n", Seconds(t));

  // The root folder lists the volume, whose totals walk every file.
  t.restart();
  page->ShowFolder(page->Root());
  page->grab();
  std::printf("show root (volume totals): %.3f s\n", Seconds(t));

  t.restart();
  page->LeftTabs()->setCurrentIndex(1);
  // tab is the tab switch alone; listed − tab, printed below, is the time to list the category.
  const double tab = Seconds(t);
  page->TypeTree()->setCurrentIndex(page->TypeModel()->item(0)->index());  // Graphics: every picture
  const double listed = Seconds(t);
  page->grab();
  std::printf("tree by type, Graphics over the whole tree (%d files): %.3f s (tab %.3f s, list %.3f s)\n",
              page->MainModel()->GetRowCount(), Seconds(t), tab, listed - tab);

  t.restart();
  // Checks the root through the path model's check-state role; processEvents lets queued
  // refreshes, such as the type checks, run before the paint.
  page->PathModel()->setData(page->PathModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
  app.processEvents();
  page->grab();
  std::printf("check the root (type checks refreshed): %.3f s\n", Seconds(t));

  t.restart();
  page->TypeModel()->item(0)->setCheckState(Qt::Unchecked);
  page->grab();
  std::printf("uncheck the Graphics category: %.3f s\n", Seconds(t));

  t.restart();
  page->SelectAll();
  page->grab();
  std::printf("select all in the Graphics list: %.3f s\n", Seconds(t));

  t.restart();
  SearchCriteria criteria;
  criteria.namePattern = u"*.jpg";
  criteria.autoSelect = true;
  page->ShowSearchResults(criteria);
  page->grab();
  std::printf("search *.jpg with auto select (%d files): %.3f s\n",
              page->SearchModel() ? page->SearchModel()->GetRowCount() : 0, Seconds(t));

  std::printf("page memory beyond the tree: %ld MiB\n", (RssKiB() - withTree) / 1024);
  t.restart();
  // Pops the page; the time printed includes freeing the million-node tree.
  frame.Controller().Back();
  std::printf("close page (tree freed): %.3f s\n", Seconds(t));
  return 0;
}
