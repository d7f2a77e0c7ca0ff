// Names and labels from a disk are text, never markup: every view that shows
// one is hovered with a hostile tree, and its tooltip is looked at as shown.
// One name is a picture element naming a local file: a tooltip that took it
// for markup would load that file (with /dev/zero instead, the program dies).
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>
#include <cstring>

#include "AppTestSupport.h"
#include "app/DeviceListModel.h"
#include "app/FullScanPage.h"
#include "app/HomePage.h"
#include "app/ListModel.h"
#include "app/MainFrame.h"
#include "app/browser/FileBrowserPage.h"
#include "app/browser/SaveWindows.h"
#include "app/preview/Preview.h"
#include "app/preview/PreviewDialog.h"
#include "catalogue/DataRunList.h"
#include "catalogue/FileProperties.h"
#include "catalogue/RecoveryProgress.h"
#include "catalogue/RecoveryWriter.h"
#include "fat/FATSearchedPartitionInfo.h"
#include "fixtures/TestSupport.h"
#include "storage/MemoryStorageDev.h"

// Failures print the texts, not their bytes.
static void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

namespace zida::app {
namespace {

// Side in pixels of the probe picture; a tooltip that drew it would be at least this tall, so
// ExpectPlainTooltip requires tooltips under half of it (150).
constexpr int kProbeSide = 300;

// A name as it is on the disk and as the windows must show it.
struct HostileName {
  // The name in UTF-16 as it is stored, handed to the file properties and windows.
  std::u16string raw;
  // The text a view must display: each ESC, BEL, U+202E and newline becomes U+FFFD, while '<', '>'
  // and '&' stay as written.
  QString shown;
};

// SetUp writes the probe picture into a temporary folder and builds the names; the helpers hover a
// widget or item cell and compare the tooltip with how Qt would render it.
class HostileText : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    // The picture a markup name points at: drawn, it makes its tooltip tall.
    probe_ = dir_.File("probe.png");
    // 300 by 300 red RGB32 image saved as PNG at probe_; if the save fails, ASSERT stops SetUp and
    // the test does not run.
    QImage picture(kProbeSide, kProbeSide, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(probe_)));
    // No file system takes '/' in a name: the markup spells it as an entity.
    std::u16string probe;
    // Each '/' of the path becomes "&#47;" and every other byte is widened to one UTF-16 unit, so
    // "/tmp/a/probe.png" becomes "&#47;tmp&#47;a&#47;probe.png"; rendered as HTML, the entity
    // turns back into '/'.
    for (char c : probe_) probe += c == '/' ? std::u16string(u"&#47;") : std::u16string(1, char16_t(c));
    // The src is unquoted, so the whole tag contains no character a file name cannot hold.
    markup_ = u"<img src=" + probe + u">";
    const QString shownMarkup = QString::fromStdU16String(markup_);
    // 3 + 248 + 4 = 255 units; the assertion guards this sum.
    const std::u16string longName = u"<u>" + std::u16string(248, u'n') + u".txt";
    ASSERT_EQ(longName.size(), 255u);
    // The order is relied on: names_[0] is the picture markup, names_[3] holds U+202E and
    // names_[4] a newline.
    names_ = {
        {markup_ + u".jpg", shownMarkup + QStringLiteral(".jpg")},
        {u"<b>bold &amp; <i>x.txt", QStringLiteral("<b>bold &amp; <i>x.txt")},
        {u"esc\x1b[2J\x07 bell.txt", QString::fromUtf16(u"esc\uFFFD[2J\uFFFD bell.txt")},
        {u"invoice\u202Egpj.exe", QString::fromUtf16(u"invoice\uFFFDgpj.exe")},
        {u"two\nlines.txt", QString::fromUtf16(u"two\uFFFDlines.txt")},
        {longName, QString::fromStdU16String(longName)},
    };
  }
  // Hides any tooltip so a later test cannot see one left visible from this one.
  void TearDown() override { QToolTip::hideText(); }

  // What a tooltip reads as Qt shows it.
  static QString AsShown(const QString& tip) {
    // A tooltip Qt judges to be plain is shown as is; otherwise it is rendered as HTML and its
    // plain text read back, so "<b>bold &amp; <i>x.txt" taken for markup would read "bold & x.txt"
    // and fail the comparison.
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
  }

  // Looks among visible top-level widgets for the label Qt names "qtooltip_label"; returns nullptr
  // when no tooltip is up.
  static QLabel* TooltipLabel() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) return qobject_cast<QLabel*>(w);
    }
    return nullptr;
  }

  // Hovers `widget` at `pos` as the mouse would and checks the tooltip that
  // shows: `expected` as written, and no picture in it.
  static void ExpectPlainTooltip(QWidget* widget, QPoint pos, const QString& expected, const QString& shot) {
    SCOPED_TRACE(shot.toStdString());
    // Hides first so the visibility check that follows reflects this hover, not an earlier one.
    QToolTip::hideText();
    // The event carries both the local and the global position; sendEvent delivers it
    // synchronously, so the tooltip is already up when the assertion runs.
    QHelpEvent hover(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &hover);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(AsShown(QToolTip::text()).toStdString(), expected.toStdString());
    QLabel* tip = TooltipLabel();
    ASSERT_NE(tip, nullptr);
    // A drawn 300-pixel picture would make the label at least 300 tall, well past 150.
    EXPECT_LT(tip->sizeHint().height(), kProbeSide / 2) << "the tooltip drew the file its text names";
    test::SaveScreenshot(*tip, QStringLiteral("hostile_tip_") + shot);
  }

  // The tooltip of a cell of a list or tree, scrolled into view first.
  static void ExpectPlainCellTooltip(QAbstractItemView* view, const QModelIndex& index, const QString& expected,
                                     const QString& shot) {
    ASSERT_TRUE(index.isValid()) << shot.toStdString();
    // Scrolls first, or a row below the fold would yield a rect outside the viewport and the hover
    // would miss the cell.
    view->scrollTo(index);
    // Item views take tooltip events on their viewport, so the point is the cell's centre in
    // viewport coordinates.
    ExpectPlainTooltip(view->viewport(), view->visualRect(index).center(), expected, shot);
  }

  // No label of `window` reads a text holding markup as markup.
  static void ExpectPlainLabels(QWidget& window) {
    // Only labels whose text holds '<' can be taken for markup; each must be PlainText, because
    // Qt's default format decides per text.
    for (QLabel* label : window.findChildren<QLabel*>()) {
      if (!label->text().contains(u'<')) continue;
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
  }

  // Creates a file node under parent; directories get size 0 and files 100. The node is handed to
  // parent by AppendChild and not deleted here.
  static CFileNode* Add(CFileNode* parent, const std::u16string& name, uint16_t attributes = 0) {
    auto* node = new CFileNode;
    auto p = std::make_unique<CStoredFileProperties>(name, attributes);
    p->SetSize(attributes & kAttrDirectory ? 0 : 100);
    node->SetProperties(std::move(p));
    parent->AppendChild(node);
    return node;
  }

  zida::test::TempDir dir_;
  std::string probe_;
  std::u16string markup_;
  std::vector<HostileName> names_;
};

TEST_F(HostileText, FileListFolderTreeAndSearchResultsShowNamesAsText) {
  // The factory returns an empty inventory, so the home page lists nothing.
  CHardDriveMainFrame frame([] { return std::make_shared<DeviceInventory>(); });
  frame.show();
  auto root = BuildRootFileNode();
  auto* volume = new CFileSystemNode;
  volume->SetProperties(std::make_unique<CStoredFileProperties>(u"1 NTFS", kAttrDirectory));
  volume->SetFileSystemType(kFsNtfs);
  volume->SetVolumeLabel(u"<b>LABEL\u202E");
  root->AppendChild(volume);
  // Layout: root, then the volume, then a folder named by the markup plus a newline, then one file
  // per entry of names_.
  CFileNode* folder = Add(volume, markup_ + u"\n", kAttrDirectory);
  for (const HostileName& n : names_) Add(folder, n.raw);
  // The page takes over the tree.
  auto* page = new CDRFileBrowserPage(std::move(root), std::make_shared<ScannedSource>(), frame.Controller());
  frame.Controller().Push(page);
  page->ShowFolder(folder);
  // Lets the pushed page lay out its views before any cell is hovered.
  QApplication::processEvents();

  // The folder tree: the volume with its label, the folder.
  FolderTreeModel* tree = page->PathModel();
  const QString shownMarkup = QString::fromStdU16String(markup_);
  ExpectPlainCellTooltip(page->PathTree(), tree->IndexOf(volume),
                         QString::fromUtf16(u"1 NTFS (<b>LABEL\uFFFD)"), QStringLiteral("tree_volume"));
  ExpectPlainCellTooltip(page->PathTree(), tree->IndexOf(folder), shownMarkup + QString::fromUtf16(u"\uFFFD"),
                         QStringLiteral("tree_folder"));

  // The file list: every name, in whatever order the list shows them.
  CListView* list = page->MainList();
  // The folder holds just the six files, so the list has one row for each.
  ASSERT_EQ(list->Adapter()->rowCount(), static_cast<int>(names_.size()));
  for (size_t i = 0; i < names_.size(); ++i) {
    // The list may sort its rows, so ViewRow maps the i-th child to the row on screen before both
    // the display text and the tooltip are checked.
    const int row = list->Adapter()->ViewRow(static_cast<int>(i));  // the folder's children in order
    EXPECT_EQ(list->Adapter()->data(list->Adapter()->index(row, 0), Qt::DisplayRole).toString().toStdString(),
              names_[i].shown.toStdString());
    ExpectPlainCellTooltip(list, list->Adapter()->index(row, 0), names_[i].shown,
                           QStringLiteral("list_%1").arg(i));
  }
  test::SaveScreenshot(frame, QStringLiteral("hostile_names_browser"));

  // The search results.
  SearchCriteria all;
  // A default SearchCriteria must find all six files, as the count below requires.
  page->ShowSearchResults(all);
  CListView* found = page->SearchList();
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(found->Adapter()->rowCount(), static_cast<int>(names_.size()));
  // Search results come in no fixed order, so each row is matched against any expected name, and
  // its tooltip against that row's own text.
  for (int row = 0; row < found->Adapter()->rowCount(); ++row) {
    const QString shown = found->Adapter()->data(found->Adapter()->index(row, 0), Qt::DisplayRole).toString();
    EXPECT_TRUE(std::any_of(names_.begin(), names_.end(), [&](const HostileName& n) { return n.shown == shown; }))
        << shown.toStdString();
    ExpectPlainCellTooltip(found, found->Adapter()->index(row, 0), shown, QStringLiteral("search_%1").arg(row));
  }
  test::SaveScreenshot(frame, QStringLiteral("hostile_names_search"));
  while (frame.Controller().Depth() > 1) frame.Controller().Back();
}

TEST_F(HostileText, SavingWindowAndSummaryShowNamesAsText) {
  {
    // Filename and progress labels are checked on an unparented dialog that lives only inside this
    // block.
    CSavingDialog window(nullptr);
    window.show();
    EXPECT_EQ(window.BeginRecovery(1, 100), 0);
    EXPECT_EQ(window.BeginFile(names_[0].raw), 0);
    // Calling the timer handler directly pushes the current file into the labels; qWait gives the
    // update time to be painted.
    window.Progress().OnTimer();
    QTest::qWait(50);
    auto* file = window.findChild<QLabel*>(QStringLiteral("FileName"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->text(), names_[0].shown);
    ExpectPlainLabels(window);
    ExpectPlainTooltip(file, file->rect().center(), names_[0].shown, QStringLiteral("saving"));
    // The next file replaces the label text; its newline must also come out as U+FFFD.
    EXPECT_EQ(window.BeginFile(names_[4].raw), 0);
    window.Progress().OnTimer();
    QTest::qWait(50);
    EXPECT_EQ(file->text(), names_[4].shown);
    test::SaveScreenshot(window, QStringLiteral("hostile_names_saving"));
  }

  // The files that failed, by the paths they were to have.
  RecoverySummary failed;
  // Two failures: the newline name with no message, and the U+202E name with "I/O error". The raw
  // names are passed as UTF-8 paths.
  failed.filesFailed = 2;
  failed.failures.push_back({"/out/" + QString::fromStdU16String(names_[4].raw).toStdString(), {}});
  failed.failures.push_back({"/out/" + QString::fromStdU16String(names_[3].raw).toStdString(), "I/O error"});
  const QString folder = QStringLiteral("/out/") + QString::fromStdU16String(markup_);
  CRecoveryProgress progress;
  // The summary's folder is itself markup, so the dialog's texts and its list both carry it.
  CSaveSummaryDialog summary(nullptr, progress.SummaryTexts(false, folder.toStdU16String()), failed, folder);
  summary.show();
  ExpectPlainLabels(summary);
  auto* list = summary.findChild<QListWidget*>(QStringLiteral("FailedFiles"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("/out/") + names_[4].shown);
  // A failure with a message reads "path: message"; one without a message reads as the bare path.
  EXPECT_EQ(list->item(1)->text(), QStringLiteral("/out/") + names_[3].shown + QStringLiteral(": I/O error"));
  test::SaveScreenshot(summary, QStringLiteral("hostile_names_summary"));
}

TEST_F(HostileText, PreviewTitleShowsTheNameAsText) {
  const std::string content = "hello\n";
  // One 512-byte sector holding "hello\n" and zeros after it; the device is built from this
  // sector.
  std::vector<uint8_t> sector(512, 0);
  std::memcpy(sector.data(), content.data(), content.size());
  CMemoryStorageDev device(std::move(sector));
  CFileSystemNode root;
  root.SetVolumeLocation(0, 1);
  // Previews the picture-markup name, the U+202E name and the newline name, each as a file with
  // the same six bytes.
  for (size_t i : {size_t{0}, size_t{3}, size_t{4}}) {
    auto* node = new CFileNode;
    auto* p = new CMyFileProperties(names_[i].raw, 0);
    p->SetSize(content.size());
    p->SetDataRunList(std::make_unique<CRAWDataRunList>(0, content.size()));
    node->SetProperties(p);
    root.AppendChild(node);
    // A message instead of the window fails the test, not hangs it.
    auto refused = test::OnModal::Of<QMessageBox>([](QMessageBox* box) {
      ADD_FAILURE() << box->text().toStdString();
      box->accept();
    });
    QString title;
    // Takes the title of the preview window, then accepts it so PreviewFile returns.
    test::OnNextModal([&](QWidget* modal) {
      title = modal->windowTitle();
      test::SaveScreenshot(*modal, QStringLiteral("hostile_names_preview_%1").arg(i));
      static_cast<QDialog*>(modal)->accept();
    });
    PreviewFile(nullptr, *node, device);
    // Expects the title "File Preview - " followed by the name as shown.
    EXPECT_EQ(title, QStringLiteral("File Preview - ") + names_[i].shown);
  }
}

TEST_F(HostileText, DeviceLabelsLostPartitionsAndMessagesAreText) {
  // The label ends with U+202E, so the expected text ends with U+FFFD.
  const std::u16string label = markup_ + u"\u202E";
  const QString shownLabel = QString::fromStdU16String(markup_) + QString::fromUtf16(u"\uFFFD");
  auto inventory = [label] {
    auto drives = std::make_shared<DeviceInventory>();
    auto disk = std::make_unique<ListedDisk>();
    disk->device = std::make_unique<CMemoryStorageDev>(262144);
    // The product string holds markup, ESC and BEL; the disk row must show it with each control
    // character replaced.
    std::strcpy(disk->identity.product, "<b>Stick</b>\x1b]0;t\x07");
    disk->identity.busType = 7;
    ListedDisk* stick = disk.get();
    drives->disks.push_back(std::move(disk));
    auto volume = std::make_unique<DriveListEntry>();
    volume->device = std::make_unique<CMemoryStorageDev>(65536, kDevicePartition);
    volume->label = label;
    volume->fileSystem = kFsFat32;
    // The extent ties the volume to the disk listed above it.
    volume->extents.push_back({0, 65536, stick});
    drives->volumes.push_back(std::move(volume));
    return drives;
  };
  CHardDriveMainFrame frame(inventory);
  frame.show();
  // Waits up to 10 seconds for the home page to get its model from the inventory.
  ASSERT_TRUE(QTest::qWaitFor([&] { return frame.HomePage()->Model() != nullptr; }, 10000));
  auto* devices = frame.HomePage()->findChild<CListView*>(QStringLiteral("DeviceList"));
  ASSERT_NE(devices, nullptr);
  ASSERT_EQ(devices->Adapter()->rowCount(), 2);
  const QString diskName = devices->Adapter()->data(devices->Adapter()->index(0, 0), Qt::DisplayRole).toString();
  // Only the start of the disk row is fixed, so the check uses startsWith.
  EXPECT_TRUE(diskName.startsWith(QString::fromUtf16(u"<b>Stick</b>\uFFFD]0;t\uFFFD"))) << diskName.toStdString();
  ExpectPlainCellTooltip(devices, devices->Adapter()->index(0, 0), diskName, QStringLiteral("device_disk"));
  // The volume row reads the shown label followed by "(*, FAT32)".
  ExpectPlainCellTooltip(devices, devices->Adapter()->index(1, 0), shownLabel + QStringLiteral("(*, FAT32)"),
                         QStringLiteral("device_volume"));
  test::SaveScreenshot(frame, QStringLiteral("hostile_names_devices"));

  // A found FAT volume's label on the lost-partition page.
  auto source = std::make_shared<ScannedSource>();
  auto device = std::make_shared<CMemoryStorageDev>(400000);
  source->owner = device;
  source->device = device.get();
  source->name = QStringLiteral("disk.img");
  source->session = std::make_unique<CScanSession>(device.get());
  auto fat = std::make_unique<CFATSearchedPartitionInfo>();
  fat->fileSystem = kFsFat32;
  fat->start = 2048;
  fat->totalSectors = 200000;
  fat->rank = 0.9;
  fat->suggested = 1;
  fat->volumeLabel = label;
  source->session->Candidates().push_back(std::move(fat));
  frame.Controller().Push(frame.NewFullScanPage(source));
  auto* partitions = frame.findChild<CListView*>(QStringLiteral("PartitionList"));
  ASSERT_NE(partitions, nullptr);
  ASSERT_EQ(partitions->Adapter()->rowCount(), 1);
  // The tooltip is taken from the label column.
  ExpectPlainCellTooltip(partitions, partitions->Adapter()->index(0, FullScanPartitionListModel::kLabel), shownLabel,
                         QStringLiteral("partition_label"));
  test::SaveScreenshot(frame, QStringLiteral("hostile_names_partitions"));
  while (frame.Controller().Depth() > 1) frame.Controller().Back();

  // An image file whose name is markup, in the message that it cannot be opened.
  const QString image = QString::fromStdString(dir_.path()) + u'/' + QString::fromStdU16String(markup_) +
                        QStringLiteral(".img");
  bool asked = false;
  auto message = test::OnModal::Of<QMessageBox>([&](QMessageBox* box) {
    asked = true;
    // The message must be PlainText and quote the markup verbatim.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->text().contains(QString::fromStdU16String(markup_))) << box->text().toStdString();
    test::SaveScreenshot(*box, QStringLiteral("hostile_names_message"));
    box->accept();
  });
  frame.ScanImageFile(image);
  // Without this check, no message at all would pass the test.
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace zida::app
