// Documents, archives, mail folders and databases: files made by the real
// tools or taken from the shared samples, and small fixtures of the rules,
// carved from a random disk.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CarveCheck.h"
#include "core/ByteReader.h"

namespace zida {
namespace {

using test::CarvedFile;
using test::CarveAndCheck;
using test::kNotRecognised;
using test::MakeWith;
using test::Sample;
using test::TempDir;

std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

std::string Utf16(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// A compound file: a header listing the given allocation-table sectors (and
// an extension chain starting at `extension`), then numbered 512-byte
// sectors. Sector 0 is the directory, whose first four entries get `names`.
struct OleFixture {
  std::vector<uint32_t> tables;
  uint32_t extension = 0xFFFFFFFE;
  std::map<uint32_t, std::string> sectors;

  void Directory(const std::vector<std::u16string>& names) {
    std::string dir(512, '\0');
    for (size_t i = 0; i < names.size(); ++i) dir.replace(i * 128, names[i].size() * 2, Utf16(names[i]));
    sectors[0] = dir;
  }
  // A table sector whose entries 0..lastUsed are in use.
  void Table(uint32_t sector, int lastUsed) {
    std::string t;
    for (int e = 0; e < 128; ++e) t += Le32(e <= lastUsed ? 0xFFFFFFFE : 0xFFFFFFFF);
    sectors[sector] = t;
  }
  std::string Bytes() const {
    std::string h(512, '\0');
    h.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    h.replace(48, 4, Le32(0));
    h.replace(68, 4, Le32(extension));
    for (int i = 0; i < 109; ++i) h.replace(76 + i * 4, 4, Le32(i < static_cast<int>(tables.size()) ? tables[i] : 0xFFFFFFFF));
    uint32_t last = 0;
    for (const auto& [s, b] : sectors) last = std::max(last, s);
    std::string out = h + std::string((last + 1) * 512, '\0');
    for (const auto& [s, b] : sectors) out.replace((s + 1) * 512, b.size(), b);
    return out;
  }
};

std::string Ole(int tableSectors, int lastUsed, const std::vector<std::u16string>& names) {
  OleFixture f;
  for (int i = 1; i <= tableSectors; ++i) {
    f.tables.push_back(i);
    f.Table(i, i == tableSectors ? lastUsed : 127);
  }
  f.Directory(names);
  return f.Bytes();
}

TEST(DocumentCarve, CompoundDocumentSizeAndKind) {
  // (used sectors + 1) x 512, the used sectors counted by the table: two
  // full table sectors and ten entries of the third.
  const uint64_t threeTables = (2 * 128 + 10 + 1) * 512;
  // A table sector listed through the extension chain counts as well.
  OleFixture chained;
  chained.tables = {1};
  chained.Table(1, 127);
  chained.extension = 2;
  std::string ext = Le32(3);
  for (int i = 1; i < 128; ++i) ext += Le32(0xFFFFFFFF);
  chained.sectors[2] = ext;
  chained.Table(3, 4);
  chained.Directory({u"Root Entry", u"WordDocument"});
  // An extension chain that starts "free" rather than "end of chain" is no chain.
  OleFixture freeChain;
  freeChain.tables = {1};
  freeChain.Table(1, 20);
  freeChain.extension = 0xFFFFFFFF;
  freeChain.Directory({u"Root Entry", u"Book"});
  // No table sector at all gives nothing to size the file by.
  OleFixture empty;
  empty.Directory({u"Root Entry", u"WordDocument"});

  CarveAndCheck({
      {"word", Ole(3, 9, {u"Root Entry", u"WordDocument"}), 20, threeTables},
      {"word as entry 3", Ole(1, 5, {u"Root Entry", u"1Table", u"Data", u"WordDocument"}), 20, 7 * 512},
      {"excel", Ole(1, 5, {u"Root Entry", u"Workbook"}), 66, 7 * 512},
      {"powerpoint", Ole(1, 5, {u"Root Entry", u"Current User", u"PowerPoint Document"}), 47, 7 * 512},
      {"visio", Ole(1, 5, {u"Root Entry", u"VisioDocument"}), 61, 7 * 512 + 1024},
      {"project", Ole(1, 5, {u"Root Entry", u"\x01" u"CompObj", u"   19", u"   29"}), 42, 7 * 512},
      {"publisher", Ole(1, 5, {u"Root Entry", u"Objects", u"Quill", u"Escher"}), 48, 7 * 512},
      {"access project", Ole(1, 5, {u"Root Entry", u"PropData", u"Forms", u"Reports"}), 2, 7 * 512},
      {"3ds max", Ole(1, 5, {u"Root Entry", u"Scene"}), 34, 7 * 512},
      {"unknown kind", Ole(1, 5, {u"Root Entry", u"Something"}), 38, 7 * 512},
      {"extension chain", chained.Bytes(), 20, (128 + 5 + 1) * 512},
      {"free extension chain", freeChain.Bytes(), 66, 22 * 512},
      {"no table", empty.Bytes(), 43, 0},
  });
}

TEST(DocumentCarve, CompoundDocumentSamples) {
  ZIDA_REQUIRE_TESTDATA();
  // Only the first four directory entries are looked at: documents whose
  // telling stream comes later are of the unlisted kind 38. The size is
  // what the table covers: a whole number of sectors (the clam.ppt sample
  // has one stray byte after them), and for the encrypted workbook, whose
  // table lists two sectors of mostly free entries before the last, far
  // more than the file: its last table sector is all free.
  CarveAndCheck({
      {"clam doc", Sample("clamav-testfiles/clam.ole.doc"), 20, 16384},
      {"doc", Sample("file-type/fixture.doc"), 38, 100352},
      {"ppt", Sample("file-type/fixture.ppt"), 38, 248320},
      {"clam ppt", Sample("clamav-testfiles/clam.ppt"), 47, 33792},
      {"xls", Sample("format-corpus/Reviews.xls"), 66, 75264},
      {"protected xls", Sample("file-type/fixture-password-protected.xls"), 38, (2 * 128 + 0 + 1) * 512},
      {"msi", Sample("file-type/fixture.msi"), 38, 88576},
  });
}

TEST(DocumentCarve, PdfEndsAfterItsLastUpdate) {
  const std::string body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
  // An incremental update follows the first end mark: its three bytes after
  // "%%EOF" are printable, so the scan goes on to the last one.
  const std::string updated =
      body + "%%EOF\n2 0 obj\n<< /Type /Page >>\nendobj\ntrailer\n<< /Prev 9 >>\n%%EOF\n" + std::string(8, '\0');
  // "%%EOF" counts one byte past itself: here the CR of a CRLF.
  const std::string crlf = body + "%%EOF\r\n\x80\x81\x82";
  // A PostScript section makes it an Illustrator file, one byte longer still.
  const std::string illustrator = "%PDF-1.5\n%!PS-Adobe-3.0\n" + body.substr(9) + "%%EOF\n" + std::string(8, '\0');
  CarveAndCheck({
      {"update", updated, 45, updated.rfind("%%EOF") + 6},
      {"crlf", crlf, 45, crlf.rfind("%%EOF") + 6},
      {"illustrator", illustrator, 4, illustrator.rfind("%%EOF") + 7},
  });
}

TEST(DocumentCarve, PdfSamples) {
  ZIDA_REQUIRE_TESTDATA();
  // Zeros after each file, as in a disk's slack: random bytes there can be
  // printable and carry the scan on. A CRLF after the last "%%EOF" leaves
  // its LF out.
  auto pdf = [](const char* path, uint64_t size) {
    return CarvedFile{path, Sample(path), 45, size, std::string(512, '\0')};
  };
  CarveAndCheck({
      pdf("clamav-testfiles/clam.pdf", 7277 - 1),
      pdf("file-type/fixture.pdf", 7945 - 1),
      pdf("qpdf/incremental-2.pdf", 1279),
      pdf("qpdf/form-filled-by-acrobat.pdf", 61841),
  });
}

TEST(DocumentCarve, TextDocuments) {
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}{\\b bold} text}";
  const std::string html = "<!DOCTYPE html>\n<html><head><title>t</title></head><body>x</body></HTML>";
  const std::string commented = "<!-- saved page -->\n<html>\n<body>y</body>\n</html>";
  // The end tag and the character after it.
  const std::string wide = "\xFF\xFE" + Utf16(u"<html><body>wide</body></html>\r\n") + std::string(4, '\0');
  CarveAndCheck({
      {"rtf", rtf + "\0trailing", 55, rtf.size()},
      {"html", html, 30, html.size()},
      {"html after a comment", commented, 30, commented.size()},
      {"markup that is not html", "<!ELEMENT note (#PCDATA)>\n", kNotRecognised, 0},
      {"utf-16 html", wide, 30, wide.find(Utf16(u"</html>")) + 16},
  });
}

// HTML and RTF end after their closing tag or brace and the line ending
// that follows; without one an HTML page ends with its text, the RTF by the
// older rules.
TEST(DocumentCarve, HtmlAndRtfMadeByPandoc) {
  ASSERT_TRUE(test::HaveTool("pandoc")) << "pandoc is needed";
  TempDir dir;
  std::string markdown = "# Notes\n\nSome *text* with {braces}, a \\ backslash and a [link](http://x.org).\n\n";
  for (int i = 0; i < 200; ++i) markdown += "- item " + std::to_string(i) + " {" + std::to_string(i * 31) + "}\n";
  test::WriteFile(dir.File("in.md"), markdown);
  auto pandoc = [&](const std::string& out) {
    return MakeWith(dir, {"pandoc", "-s", "--metadata", "title=Notes", dir.File("in.md"), "-o", dir.File(out)}, out);
  };
  const std::string html = pandoc("a.html");
  const std::string rtf = pandoc("a.rtf");
  ASSERT_NE(rtf.find("\\{"), std::string::npos) << "no escaped brace in the RTF";
  std::string crlf = "<!DOCTYPE HTML>\r\n<HTML><BODY>x</BODY></HTML>\r\n";
  // Four bytes of binary data that hold braces, then the two closing braces.
  const std::string rtfBin = "{\\rtf1 {\\*\\blip\\bin4 }}}{}}\r\n";
  const std::string rtfOpen = "{\\rtf1 {\\b never closed";
  CarveAndCheck({
      {"pandoc html", html, 30, html.size()},
      {"pandoc rtf", rtf, 55, rtf.size()},
      {"html with CR LF", crlf, 30, crlf.size()},
      // Past the first megabyte, to the first byte that is not text.
      {"html without its end tag", "<html><body>", 30, 12 + 0x180000, std::string(0x180000, 'x') + '\0'},
      {"rtf with binary data", rtfBin, 55, rtfBin.size()},
      {"rtf never closed", rtfOpen, 55, rtfOpen.size(), std::string("\0", 1)},
  });
}

// A gzip file ends after its last member's trailer; a stream that breaks in
// its first block is dropped; one that gives no end gets the limit.
TEST(DocumentCarve, GzipEndsAfterItsTrailer) {
  ASSERT_TRUE(test::HaveTool("gzip")) << "gzip is needed";
  TempDir dir;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i * 7919 % 100003) + " of the log\n";
  test::WriteFile(dir.File("a.txt"), text);
  test::WriteFile(dir.File("b.txt"), text.substr(0, 5000));
  auto sh = [&](const std::string& command, const std::string& out) {
    return MakeWith(dir, {"sh", "-c", "cd " + dir.path() + " && " + command}, out);
  };
  const std::string named = sh("gzip -c a.txt > named.gz", "named.gz");
  const std::string best = sh("gzip -9 -n -c a.txt > best.gz", "best.gz");
  const std::string two = sh("gzip -c a.txt > two.gz && gzip -c b.txt >> two.gz", "two.gz");
  ASSERT_GT(named.size(), 40000u) << "want several deflate blocks";
  // Random bytes after a header: the first block is broken.
  const std::string header = best.substr(0, 10);
  // Broken after the first blocks, and a trailer whose CRC does not match.
  std::string late = named;
  for (size_t i = named.size() - 2000; i < named.size() - 1000; ++i) late[i] = static_cast<char>(i * 37);
  std::string badCrc = named;
  badCrc[named.size() - 8] ^= 0x55;
  CarveAndCheck({
      {"gzip with a name", named, 28, named.size()},
      {"gzip -9 -n", best, 28, best.size()},
      {"two members", two, 28, two.size()},
      {"member then junk", best + "\x1F\x8B\x08junk", 28, best.size()},
      {"random after a header", header, 28, 0},
      {"broken later", late, 28, LargestCarvedFile()},
      {"wrong CRC", badCrc, 28, LargestCarvedFile()},
      {"reserved flags", std::string("\x1F\x8B\x08\x20", 4) + best.substr(4), kNotRecognised, 0},
  });
}

TEST(DocumentCarve, ArchivesMadeByTools) {
  for (const char* tool : {"zip", "gzip", "tar"}) {
    if (!test::HaveTool(tool)) GTEST_FAIL() << tool << " is not installed";
  }
  TempDir dir;
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  test::WriteFile(dir.File("a.txt"), text);
  test::WriteFile(dir.File("b.bin"), std::string(1500, '\x5A'));
  ASSERT_EQ(test::RunCommand({"mkdir", "-p", dir.File("tree/sub")}).status, 0);
  test::WriteFile(dir.File("tree/sub/x"), std::string(700, 'x'));
  test::WriteFile(dir.File("tree/sub/y"), "y");

  // Extra fields in every header and an archive comment after the end record.
  const std::string zip = MakeWith(dir, {"sh", "-c", "cd " + dir.path() + " && zip -q z.zip a.txt b.bin && "
                                                     "echo 'archive comment' | zip -q -z z.zip"}, "z.zip");
  // Written to a pipe, zip puts the sizes in a descriptor after the data.
  const std::string streamed = MakeWith(dir, {"sh", "-c", "cd " + dir.path() + " && zip -q - a.txt | cat > s.zip"}, "s.zip");
  ASSERT_GE(streamed.size(), 30u);
  const ByteReader local(streamed.data(), streamed.size());
  ASSERT_TRUE(local.U16(6) & 8) << "no data descriptor";
  ASSERT_EQ(local.U32(18), 0u);
  const uint64_t streamedHeader = 30 + local.U16(26) + local.U16(28);

  const std::string gz = MakeWith(dir, {"sh", "-c", "gzip -c " + dir.File("a.txt") + " > " + dir.File("a.gz")}, "a.gz");
  // A folder, a 700-byte and a 1-byte member. The folder has no data but
  // does not end the walk, which ends after the first zero block:
  // 512 + 512 + 1024 + 512 + 512, then 512.
  const std::string tar = MakeWith(dir, {"tar", "--format=ustar", "-cf", dir.File("t.tar"), "-C", dir.File("tree"), "sub"},
                                   "t.tar");
  ASSERT_EQ(tar.size(), 10240u);
  std::vector<CarvedFile> files = {
      {"zip", zip, 67, zip.size()},
      {"streamed zip", streamed, 67, streamedHeader},
      {"gzip", gz, 28, gz.size()},
      {"tar", tar, 58, 3584},
  };
  if (test::HaveTool("7z")) {
    const std::string sevenZip = MakeWith(dir, {"7z", "a", "-bd", "-y", dir.File("a.7z"), dir.File("a.txt"), dir.File("b.bin")},
                                          "a.7z");
    files.push_back({"7z", sevenZip, 68, sevenZip.size()});
  } else {
    ADD_FAILURE() << "7z (p7zip-full) is not installed: the 7-Zip archive is not tested";
  }
  CarveAndCheck(files);
}

TEST(DocumentCarve, TarAtTheDiskStartAndZeroFirstBytes) {
  // A member header whose name is empty begins with zeros: the scan passes
  // the sector over before any analyser sees it.
  std::string header(512, '\0');
  header.replace(124, 11, "00000000012");
  header.replace(257, 5, "ustar");
  CarveAndCheck({{"nameless member", header + std::string(512, 'd') + std::string(1024, '\0'), kNotRecognised, 0}});
}

TEST(DocumentCarve, SamplesOfOtherFormats) {
  ZIDA_REQUIRE_TESTDATA();
  CarveAndCheck({
      {"docx", Sample("file-type/fixture.docx"), 67, 22873},
      {"xlsx", Sample("file-type/fixture.xlsx"), 67, 8746},
      {"pptx", Sample("file-type/fixture.pptx"), 67, 30226},
      {"zip", Sample("file-type/fixture.zip"), 67, 2224},
      {"7z", Sample("clamav-testfiles/clam.7z"), 68, 362},
      {"gz", Sample("file-type/fixture.gz"), 28, Sample("file-type/fixture.gz").size()},
      {"rar", Sample("file-type/fixture.rar"), 53, 2196},
      {"cab", Sample("clamav-testfiles/clam.cab"), 9, 621},
      {"chm", Sample("clamav-testfiles/clam.chm"), 11, 10950},
      {"pst", Sample("file-type/fixture-sample.pst"), 51, 271360},
      // The walk goes on over any following page that begins with 0 to 5.
      {"mdb 95", Sample("format-corpus/acc95.mdb"), 36, 94208, "\x7F"},
      // Pages are taken as 2048 bytes; this one's 4096-byte pages hold a
      // byte above 5 at 96256, where the walk stops.
      {"mdb", Sample("format-corpus/reviews.mdb"), 36, 96256},
      {"djvu", Sample("exiftool/DjVu.djvu"), 82, 930},
      {"djvu 2", Sample("pywikibot/myfile_wo_text.djvu"), 82, 2490},
      {"rtf", Sample("file-type/fixture.rtf"), 55, 340},
  });
}

TEST(DocumentCarve, HeaderSizedFormatsAndTheirRefusals) {
  // Mail folders and the formats that take their size from the header alone.
  auto pst = [](uint16_t version, uint32_t at168, uint32_t at184) {
    std::string h(512, '\0');
    h.replace(0, 4, "!BDN");
    h.replace(8, 2, "SM");
    h[10] = static_cast<char>(version);
    h.replace(168, 4, Le32(at168));
    h.replace(184, 4, Le32(at184));
    return h;
  };
  std::string dbx(512, '\0');
  dbx.replace(0, 16, "\xCF\xAD\x12\xFE\xC6\xFD\x74\x6F\x66\xE3\xD1\x11\x9A\x4E\x00\xC0", 16);
  dbx.replace(124, 4, Le32(0x12345));
  std::string one(512, '\0');
  one.replace(0, 16, "\xE4\x52\x5C\x7B\x8C\xD8\xA7\x4D\xAE\xB1\x53\x78\xD0\x29\x96\xD3", 16);
  std::string cab(512, '\0');
  cab.replace(0, 4, "MSCF");
  cab.replace(8, 4, Le32(4000));
  cab[24] = 3;
  cab[25] = 1;
  std::string cabBadVersion = cab;
  cabBadVersion[24] = 2;
  std::string lowDoc(512, '\0');
  lowDoc.replace(0, 4, "\xDB\xA5\x2D\x00", 4);
  lowDoc.replace(292, 4, Le32(1000));
  lowDoc[296] = 30;
  CarveAndCheck({
      {"pst ansi", pst(14, 70000, 1), 51, 70000},
      {"pst unicode", pst(23, 1, 90000), 51, 90000},
      {"pst of version 15", pst(15, 70000, 90000), 51, 0x100000},
      {"dbx", dbx, 18, 0x12345},
      {"onenote", one, 44, 0x100000},
      {"cab", cab, 9, 4000},
      {"cab of another version", cabBadVersion, kNotRecognised, 0},
  });
  // Word's early format has its own analyser only when DOC is chosen before
  // any other type of the compound-document analyser.
  CarveAndCheck({{"early word", lowDoc, 20, 1536}}, {20});
  CarveAndCheck({{"early word after xls", lowDoc, kNotRecognised, 0}}, {66, 20});
}

}  // namespace
}  // namespace zida
