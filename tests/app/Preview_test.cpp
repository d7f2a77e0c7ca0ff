#include <gtest/gtest.h>

#include <QAccessible>
#include <QElapsedTimer>
#include <QImageReader>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cstring>
#include <zlib.h>

#include "AppTestSupport.h"
#include "PreviewTestSupport.h"
#include "app/Resources.h"
#include "app/preview/AnsiText.h"
#include "app/preview/ContentRead.h"
#include "app/preview/HexViewer.h"
#include "app/preview/ImageWindow.h"
#include "app/preview/Preview.h"
#include "app/preview/PreviewDialog.h"
#include "app/preview/TextViewer.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "fixtures/TestSupport.h"
#include "storage/MemoryStorageDev.h"

namespace zida::app {
namespace {

using test::MakePicture;

class Preview : public ::testing::Test {
 protected:
  void SetUp() override { test::App(); }
};

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(Preview, CheckRefusesInItsOrder) {
  struct Case {
    const char* what;
    uint32_t mask;
    uint16_t attributes;
    uint64_t size;
    uint32_t refusal;
  };
  const Case cases[] = {
      {"empty", 0xFF, 0, 0, 231},
      {"empty folder", 0xFF, kAttrDirectory, 0, 231},
      {"folder", 0xFF, kAttrDirectory, 10, 232},
      {"encrypted", 0xFF, kAttrEncrypted, 10, 233},
      {"encrypted folder", 0xFF, kAttrDirectory | kAttrEncrypted, 10, 232},
      {"exactly 80 MiB", 0xFF, 0, 83886080, 0},
      {"one byte more", 0xFF, 0, 83886081, 234},
      {"too big and encrypted", 0xFF, kAttrEncrypted, 83886081, 233},
      {"attributes not valid", 0xFF & ~kValidAttributes, kAttrDirectory | kAttrEncrypted, 83886081, 0},
      {"size not valid", 0xFF & ~kValidSize, 0, 83886081, 0},
      {"size not valid, folder", 0xFF & ~kValidSize, kAttrDirectory, 83886081, 232},
      {"carved file", kValidRawEntry, 0, 1000, 0},
  };
  for (const Case& c : cases) {
    CMyFileProperties p(u"a.bin", c.attributes);
    p.SetValidMask(c.mask);
    p.SetSize(c.size);
    EXPECT_EQ(PreviewRefusal(&p), c.refusal) << c.what;
  }
  EXPECT_EQ(PreviewRefusal(nullptr), 231u);

  // The refusal is shown, with its text.
  CFileNode node;
  auto* p = new CMyFileProperties(u"big.bin", 0);
  p->SetSize(83886081);
  node.SetProperties(p);
  QString shown;
  test::AnswerNextMessageBox(QMessageBox::Ok, &shown);
  EXPECT_FALSE(CheckPreview(nullptr, node));
  EXPECT_EQ(shown, QStringLiteral("The file is too big to preview. (Max size: 80M)"));
}

TEST_F(Preview, LinesEndAtLineFeedsNotAfterHighBytes) {
  // Line feeds after a byte of 0x80 or above are part of a double-byte
  // character; the rule holds across the 1 MiB chunks of the index.
  std::string text = "one\ntwo\x80\nstill two\r\n";
  std::string wide(0x100000 - text.size() - 1, 'x');
  text += wide + "\x90" + "\n" + "same line\nlast";
  const LineIndex index(Bytes(text));
  ASSERT_EQ(index.Count(), 4u);
  EXPECT_EQ(index.Start(1), 4u);
  EXPECT_EQ(text[0x100000], '\n');  // the chunk's first byte, after 0x90
  QWidget parent;
  DRTextViewer view(&parent, Bytes(text));
  EXPECT_EQ(view.LineCount(), 4);
  EXPECT_EQ(Text(view.LineBytes(0)), "one");
  EXPECT_EQ(Text(view.LineBytes(1)), "two\x80\nstill two\r");
  EXPECT_EQ(view.LineBytes(2).size(), 1024u);
  // The last line keeps its last byte; a final line feed leaves an empty line.
  EXPECT_EQ(Text(view.LineBytes(3)), "last");
  EXPECT_EQ(LineIndex(Bytes("a\n")).Count(), 2u);
  const std::string endsInFeed = "a\n";  // the view reads it as long as it lives
  DRTextViewer ends(&parent, Bytes(endsInFeed));
  EXPECT_TRUE(ends.LineBytes(1).empty());
  DRTextViewer empty(&parent, {});
  EXPECT_EQ(empty.LineCount(), 1);
  EXPECT_TRUE(empty.LineBytes(0).empty());
}

// Only some line starts are kept; every other one is found from them, the
// same as a full index would have it, whatever the lines' lengths.
TEST_F(Preview, LineIndexFindsEveryLineFromFewMarks) {
  std::string text;
  std::vector<size_t> starts{0};
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
  while (text.size() < 3'000'000) {
    const uint32_t kind = next() % 10;
    // Mostly empty and short lines, some long ones, some that a high byte
    // before the line feed continues.
    const size_t length = kind < 5 ? 0 : kind < 8 ? next() % 80 : next() % 20000;
    text.append(length, 'x');
    if (kind == 9 && length) text.back() = char(0x80 + next() % 0x80);
    text += '\n';
    const uint8_t before = text.size() >= 2 ? static_cast<uint8_t>(text[text.size() - 2]) : 0;
    if (before < 0x80) starts.push_back(text.size());
  }
  const LineIndex index(Bytes(text));
  ASSERT_EQ(index.Count(), starts.size());
  for (size_t line = 0; line < starts.size(); ++line) ASSERT_EQ(index.Start(line), starts[line]) << line;
  EXPECT_LE(index.Marks(), starts.size() / LineIndex::kLinesPerMark + text.size() / LineIndex::kBytesPerMark + 1);

  // Line feeds alone: a line a byte, a mark per 256 lines.
  const std::string feeds(1 << 20, '\n');
  const LineIndex many(Bytes(feeds));
  EXPECT_EQ(many.Count(), feeds.size() + 1);
  EXPECT_EQ(many.Start(feeds.size()), feeds.size());
  EXPECT_EQ(many.Start(12345), 12345u);
  EXPECT_LE(many.Marks(), many.Count() / LineIndex::kLinesPerMark + 1);
}

TEST_F(Preview, LongLineShowsItsFirst1024Bytes) {
  std::string text(1025, 'a');
  text[1023] = 'b';
  text[1024] = 'c';
  text += "\nnext";
  QWidget parent;
  DRTextViewer view(&parent, Bytes(text));
  ASSERT_EQ(view.LineCount(), 2);
  const auto line = view.LineBytes(0);
  EXPECT_EQ(line.size(), 1024u);
  EXPECT_EQ(line.back(), 'b');
  EXPECT_EQ(Text(view.LineBytes(1)), "next");
}

TEST_F(Preview, BytesAreDrawnInTheWesternCodePage) {
  const uint8_t bytes[] = {'A', 0x80, 0x93, 0x94, 0xE9, 0x81, 0x00, 0x09, 0x1E, 0x7F};
  const QString line = AnsiLine(bytes);
  EXPECT_EQ(line, QString::fromUtf16(u"A\u20AC\u201C\u201D\u00E9  \t  "));
  EXPECT_EQ(AnsiGlyphs(bytes), QString::fromUtf16(u"A\u20AC\u201C\u201D\u00E9...\u25B2\u2302"));
}

TEST_F(Preview, HexRowsHoldSixteenBytes) {
  std::string bytes;
  for (int i = 0; i < 17; ++i) bytes += char(0x41 + i);
  bytes[3] = 0x05;
  QWidget parent;
  DRHexViewer view(&parent, Bytes(bytes));
  EXPECT_EQ(view.RowCount(), 2);
  const HexRow first = FormatHexRow(Bytes(bytes), 0);
  EXPECT_EQ(first.offset, QStringLiteral("00000000"));
  EXPECT_EQ(first.bytes, QStringLiteral("41 42 43 05 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50 "));
  EXPECT_EQ(first.chars, QStringLiteral("ABC.EFGHIJKLMNOP"));
  const HexRow second = FormatHexRow(Bytes(bytes), 1);
  EXPECT_EQ(second.offset, QStringLiteral("00000010"));
  EXPECT_EQ(second.bytes, QStringLiteral("51 "));
  EXPECT_EQ(second.chars, QStringLiteral("Q"));
  EXPECT_TRUE(FormatHexRow(Bytes(bytes), 2).offset.isEmpty());
  // The header's digits stand over the bytes' second digits.
  const QString header = HexColumnsHeader();
  EXPECT_EQ(header.size(), first.bytes.size() - 1);
  EXPECT_EQ(header.indexOf(u'8'), first.bytes.indexOf(QStringLiteral("49")) + 1);
  const std::string big(0x12345678 / 0x100, '\0');
  EXPECT_EQ(FormatHexRow(Bytes(big), 0x12345).offset, QStringLiteral("00123450"));
}

TEST_F(Preview, PictureIsShownWholeAndCentred) {
  struct Case {
    QSize image, view, shown;
  };
  const Case cases[] = {
      {{100, 50}, {400, 300}, {100, 50}},    // smaller: natural size
      {{800, 200}, {400, 300}, {400, 100}},  // wider: to the view's width
      {{300, 600}, {400, 300}, {150, 300}},  // higher: to the view's height
      {{400, 10}, {400, 300}, {400, 10}},    // as wide as the view: scaled to it
      {{1000, 333}, {400, 300}, {400, 133}}, // 133.2 rounds down
      {{1000, 335}, {400, 300}, {400, 134}}, // 133.99 rounds up
      {{401, 301}, {400, 300}, {400, 300}},
  };
  for (const Case& c : cases) {
    const QRect r = PictureRect(c.image, c.view);
    EXPECT_EQ(r.size(), c.shown) << c.image.width() << "x" << c.image.height();
    EXPECT_EQ(r.center(), QRect(QPoint(), c.view).center()) << c.image.width() << "x" << c.image.height();
  }
}

TEST_F(Preview, HostilePicturesDoNotDecode) {
  const std::string jpeg = MakePicture(640, 480, "JPG");
  // A PNG that claims 100000 x 100000 pixels (40 GB): the decoder must refuse it.
  std::string png = MakePicture(16, 16, "PNG");
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = char(v >> (24 - 8 * i));
  };
  be32(16, 100000);
  be32(20, 100000);
  // with the header's checksum fixed, so that only the size is wrong
  be32(29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  // A GIF whose screen and single frame claim 65535 x 65535 pixels.
  const uint8_t gifBomb[] = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00,
                             0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B};
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(DecodePicture(Bytes(png)).isNull());
  EXPECT_TRUE(DecodePicture(gifBomb).isNull());
  EXPECT_TRUE(DecodePicture(Bytes(png), QSize(157, 93)).isNull());
  // A JPEG cut in half may show its top part or nothing, never more.
  const QImage half = DecodePicture(Bytes(jpeg.substr(0, jpeg.size() / 2)));
  EXPECT_TRUE(half.isNull() || half.size() == QSize(640, 480));
  EXPECT_TRUE(DecodePicture(Bytes(jpeg.substr(0, 200))).isNull());
  EXPECT_TRUE(DecodePicture(Bytes(std::string(5000, '\xFF'))).isNull());
  EXPECT_EQ(DecodePicture(Bytes(jpeg)).size(), QSize(640, 480));
  EXPECT_LT(clock.elapsed(), 20000);
}

// Pictures are decoded only in the raster formats, whatever else the
// decoders could read: a drawing names local files.
TEST_F(Preview, OnlyRasterFormatsDecode) {
  struct Case {
    const char* format;
    bool decodes;
  };
  const bool webp = QImageReader::supportedImageFormats().contains("webp");
  const Case cases[] = {{"JPG", true},  {"PNG", true},   {"BMP", true},  {"TIFF", true}, {"ICO", true},
                        {"WEBP", webp}, {"PPM", false},  {"XPM", false}, {"XBM", false}};
  for (const Case& c : cases) {
    if (!QImageWriter::supportedImageFormats().contains(QByteArray(c.format).toLower())) continue;
    const std::string bytes = MakePicture(40, 30, c.format);
    EXPECT_EQ(!DecodePicture(Bytes(bytes)).isNull(), c.decodes) << c.format;
    EXPECT_EQ(PictureFormat(Bytes(bytes)) != nullptr, c.decodes) << c.format;
  }
  const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                         ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
  EXPECT_EQ(DecodePicture(gif).size(), QSize(1, 1));

  zida::test::TempDir dir;
  const std::string local = dir.File("local.png");
  ASSERT_TRUE(QImage(QSize(64, 64), QImage::Format_RGB32).save(QString::fromStdString(local)));
  const std::string head =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" height=\"64\">";
  for (const std::string& svg : {head + "<rect width=\"64\" height=\"64\" fill=\"red\"/></svg>",
                                 head + "<image width=\"64\" height=\"64\" xlink:href=\"" + local + "\"/></svg>"}) {
    EXPECT_TRUE(DecodePicture(Bytes(svg)).isNull()) << svg;
    EXPECT_EQ(PictureFormat(Bytes(svg)), nullptr);
  }
}

// The picture view shows what decodes within its wait and takes a slower
// picture when it comes; closed meanwhile, it leaves the decode to finish.
TEST_F(Preview, PictureViewNeverWaitsLongForItsDecode) {
  const std::string jpeg = MakePicture(200, 100, "JPG");
  auto bytes = std::make_shared<const std::vector<uint8_t>>(jpeg.begin(), jpeg.end());
  {
    auto stuck = std::make_shared<test::StuckDecoder>();
    CImageWindow view(nullptr, bytes, stuck->Decoder(stuck), std::chrono::milliseconds(20));
    EXPECT_FALSE(view.HasImage());
    EXPECT_TRUE(view.Decoding());
    QSignalSpy arrived(&view, &CImageWindow::PictureArrived);
    {
      std::lock_guard lock(stuck->mutex);
      stuck->open = true;
      stuck->changed.notify_all();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.HasImage(); }, 30000));
    EXPECT_EQ(view.Image().size(), QSize(200, 100));
    EXPECT_EQ(arrived.count(), 1);
  }
  {
    auto stuck = std::make_shared<test::StuckDecoder>();
    auto view = std::make_unique<CImageWindow>(nullptr, bytes, stuck->Decoder(stuck), std::chrono::milliseconds(20));
    ASSERT_TRUE(stuck->WaitEntered());
    view.reset();
    bool stillStuck;
    {
      std::lock_guard lock(stuck->mutex);
      stillStuck = !stuck->left;
      stuck->open = true;
      stuck->changed.notify_all();
    }
    EXPECT_TRUE(stillStuck);
    EXPECT_TRUE(stuck->WaitLeft());
  }
  // Bytes in no picture format are not handed to a decoder at all.
  auto never = std::make_shared<test::StuckDecoder>();
  const std::string text = "plain text\n";
  CImageWindow plain(nullptr, std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end()),
                     never->Decoder(never));
  EXPECT_FALSE(plain.Decoding());
  EXPECT_FALSE(plain.HasImage());
}

// The found files of the window tests: on a FAT32 disk made with the tools.
class PreviewOfFoundFiles : public Preview {
 protected:
  static void SetUpTestSuite() {
    test::App();  // the pictures are drawn with text: fonts need the application
    if (!zida::test::FatImage::HaveTools()) return;
    std::string text;
    for (int i = 0; i < 200; ++i) text += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\r\n";
    disk_ = new test::ScannedDisk(test::ScanFatDisk(
        {{"DCIM/photo.jpg", MakePicture(1200, 800, "JPG")}, {"notes.txt", text}}, 40 * 1024));
  }
  static void TearDownTestSuite() {
    delete disk_;
    disk_ = nullptr;
  }
  void SetUp() override {
    Preview::SetUp();
    if (!zida::test::FatImage::HaveTools()) FAIL() << "mkfs.fat and mtools are needed";
    ASSERT_NE(disk_->root, nullptr);
  }

  // Runs the preview of `path` and hands the window that opens to `look`.
  void PreviewAndLook(const std::string& path, std::function<void(DRFilePreviewDlg&)> look) {
    bool opened = false;
    test::OnNextModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<DRFilePreviewDlg*>(modal);
      ASSERT_NE(dialog, nullptr);
      opened = true;
      look(*dialog);
      dialog->accept();
    });
    CFileNode* node = disk_->Node(path);
    ASSERT_NE(node, nullptr);
    PreviewFile(nullptr, *node, *disk_->device);
    EXPECT_TRUE(opened) << path;
  }

  static test::ScannedDisk* disk_;
};
test::ScannedDisk* PreviewOfFoundFiles::disk_ = nullptr;

TEST_F(PreviewOfFoundFiles, JpegOpensOnThePictureTab) {
  PreviewAndLook("DCIM/photo.jpg", [](DRFilePreviewDlg& dialog) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("File Preview - photo.jpg"));
    EXPECT_EQ(dialog.Tabs()->currentWidget(), dialog.PictureView());
    EXPECT_EQ(dialog.Tabs()->tabText(2), QStringLiteral(" Picture "));
    EXPECT_EQ(dialog.Tabs()->tabBar()->accessibleTabName(2), QStringLiteral("Picture"));
    EXPECT_EQ(dialog.PictureView()->accessibleName(), QStringLiteral("Picture"));
    EXPECT_TRUE(dialog.PictureView()->hasFocus() || !dialog.isActiveWindow());
    EXPECT_EQ(dialog.PictureView()->Image().size(), QSize(1200, 800));
    test::SaveScreenshot(dialog, QStringLiteral("preview_picture"));
    dialog.Tabs()->setCurrentIndex(1);
    EXPECT_EQ(dialog.HexView()->RowCount(), (static_cast<int64_t>(disk_->Node("DCIM/photo.jpg")->GetProperties()->GetSize()) + 15) / 16);
    test::SaveScreenshot(dialog, QStringLiteral("preview_hex"));
  });
}

TEST_F(PreviewOfFoundFiles, TextOpensOnTheTextTabAndIsNoPicture) {
  PreviewAndLook("notes.txt", [](DRFilePreviewDlg& dialog) {
    EXPECT_EQ(dialog.Tabs()->currentWidget(), dialog.TextView());
    EXPECT_EQ(dialog.TextView()->LineCount(), 201);
    EXPECT_EQ(Text(dialog.TextView()->LineBytes(7)), "Line 7: the quick brown fox jumps over the lazy dog\r");
    EXPECT_EQ(dialog.TextView()->accessibleName(), QStringLiteral("Text"));
    EXPECT_EQ(dialog.HexView()->accessibleName(), QStringLiteral("Hex"));
    test::SaveScreenshot(dialog, QStringLiteral("preview_text"));
    // Scrolling moves by lines; End goes to the last page.
    QTest::keyClick(dialog.TextView(), Qt::Key_End);
    EXPECT_GT(dialog.TextView()->FirstVisibleLine(), 150);
    EXPECT_FALSE(dialog.PictureView()->HasImage());
    dialog.Tabs()->setCurrentIndex(2);
    EXPECT_EQ(dialog.Tabs()->currentWidget(), dialog.PictureView());
    test::SaveScreenshot(dialog, QStringLiteral("preview_no_picture"));
  });
  EXPECT_EQ(LoadStr(317), QStringLiteral("This file cannot be displayed as a picture."));
}

// A carved file of `bytes` bytes from sector `first`.
std::unique_ptr<CFileSystemNode> CarvedFile(uint64_t first, uint64_t bytes) {
  auto root = std::make_unique<CFileSystemNode>();
  root->SetVolumeLocation(0, 1);
  auto* file = new CFileNode;
  auto* p = new CMyFileProperties(u"carved.jpg", 0);
  p->SetSize(bytes);
  p->SetDataRunList(std::make_unique<CRAWDataRunList>(first, bytes));
  file->SetProperties(p);
  root->AppendChild(file);
  return root;
}

TEST_F(Preview, ReadErrorsFailThePreview) {
  struct Case {
    const char* what;
    uint64_t deviceSectors;
    uint64_t badSector;  // 0: none
  };
  const Case cases[] = {
      {"bad sector mid-file", 200, 150},
      {"runs past the device's end", 120, 0},
  };
  for (const Case& c : cases) {
    CMemoryStorageDev device(std::vector<uint8_t>(c.deviceSectors * 512, 'x'));
    if (c.badSector) device.MarkBad(c.badSector);
    auto root = CarvedFile(100, 100 * 512);
    std::string error;
    const bool read = ReadContent(device, *root->GetFirstChild(), &error).has_value();
    EXPECT_FALSE(read) << c.what;
    EXPECT_NE(error.find("carved.jpg: read error at sector"), std::string::npos) << error;
    if (read) continue;  // the preview window would open and wait
    QString shown;
    test::AnswerNextMessageBox(QMessageBox::Ok, &shown);
    PreviewFile(nullptr, *root->GetFirstChild(), device);
    EXPECT_EQ(shown, QStringLiteral("File preview fail.")) << c.what;
  }
  // An empty file is refused before anything is read.
  CMemoryStorageDev good(std::vector<uint8_t>(300 * 512, 'x'));
  auto empty = CarvedFile(100, 0);
  QString shown;
  test::AnswerNextMessageBox(QMessageBox::Ok, &shown);
  PreviewFile(nullptr, *empty->GetFirstChild(), good);
  EXPECT_EQ(shown, QStringLiteral("Cannot preview this file."));
  EXPECT_TRUE(good.Reads().empty());

  auto root = CarvedFile(100, 100 * 512 - 7);
  const auto content = ReadContent(good, *root->GetFirstChild());
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(content->size(), 100u * 512 - 7);
}

}  // namespace
}  // namespace zida::app
