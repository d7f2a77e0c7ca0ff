// Files carved from a FAT card whose file system was wiped: boot region,
// FATs and root folder zeroed, only the contents left. Every file written
// must come back byte for byte, read through the carved file's runs.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CarveCheck.h"
#include "catalogue/FileNode.h"
#include "core/ByteReader.h"
#include "fixtures/FatImage.h"
#include "fixtures/TestSupport.h"
#include "raw/RawTree.h"
#include "storage/ImageFileDev.h"

namespace zida {
namespace {

using test::FatImage;
using test::TempDir;

// Zeroes everything a FAT volume knows its files by: the reserved region,
// the FATs and the root folder (FAT32: its first cluster).
void WipeFileSystem(FatImage& image) {
  const std::string boot = test::ReadFile(image.path()).substr(0, 512);
  ASSERT_EQ(boot.size(), 512u);
  const ByteReader b(reinterpret_cast<const uint8_t*>(boot.data()), boot.size());
  const uint64_t reserved = b.U16(14), fats = b.U8(16), perCluster = b.U8(13);
  if (b.U16(22) != 0) {
    image.Wipe(0, reserved + fats * b.U16(22) + b.U16(17) * 32 / 512);
    return;
  }
  ASSERT_EQ(b.U32(44), 2u) << "the root folder is expected in the first cluster";
  image.Wipe(0, reserved + fats * b.U32(36) + perCluster);
}

// The carved files of the whole image, by their bytes read through their runs.
std::multimap<std::string, std::string> CarvedFiles(const std::string& imagePath) {
  CImageFileDev dev(imagePath);
  EXPECT_TRUE(dev.IsOpen());
  CRAWSearchController raw;
  CRawFileSet set;
  test::Carve(dev, raw, set);
  std::unique_ptr<CFileSystemNode> root = BuildRawTree(&dev, &set, nullptr, nullptr, false);
  std::multimap<std::string, std::string> out;
  if (!root) return out;
  for (const auto& [path, node] : test::TreePaths(root.get())) {
    if (node->GetFirstChild() || (node->GetProperties()->GetAttributes() & kAttrDirectory)) continue;
    out.emplace(test::ReadNodeBytes(*node, dev), path);
  }
  return out;
}

// A large page as a site generator writes it: a head with styles, many
// sections of prose, tables and code with UTF-8 text, about 1.5 MB.
std::string BigHtml() {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Field notes</title>\n"
      "<style>\nbody { font-family: serif; margin: 2em; }\ntable { border-collapse: collapse; }\n"
      "td, th { border: 1px solid #999; padding: 2px 6px; }\n</style>\n</head>\n<body>\n<h1>Field notes</h1>\n";
  for (int section = 0; section < 2800; ++section) {
    const std::string n = std::to_string(section);
    html += "<h2 id=\"s" + n + "\">Section " + n + "</h2>\n<p>The survey of plot " +
            std::to_string(section * 37 % 1009) + " found <em>" + std::to_string(section % 17) +
            "</em> species, among them the <strong>" + std::string(1, static_cast<char>('a' + section % 26)) +
            "-form</strong> described in <a href=\"http://example.org/k" + n + "\">the key</a> (café, crème).</p>\n"
            "<table>\n<tr><th>plot</th><th>count</th><th>note</th></tr>\n";
    for (int row = 0; row < 4; ++row)
      html += "<tr><td>" + std::to_string(section * 10 + row) + "</td><td>" +
              std::to_string((section * 7919 + row * 31) % 1000) + "</td><td>&lt; " + std::to_string(row) +
              " m</td></tr>\n";
    html += "</table>\n<pre><code>measure(" + n + ") = " + std::to_string(section * 3.25) + "</code></pre>\n";
  }
  return html + "</body>\n</html>\n";
}

// A page of more than one megabyte in the free space of a wiped card: its end
// tag lies far beyond the first megabyte.
TEST(CardCarve, BigHtmlPageComesBackWhole) {
  ASSERT_TRUE(FatImage::HaveTools()) << "mkfs.fat and mtools are needed";
  TempDir dir;
  const std::string html = BigHtml();
  ASSERT_GT(html.size(), 1'400'000u);
  ASSERT_LT(html.size(), 3'000'000u);

  FatImage image(dir, "card.img", 16, 48 * 1024, {"-s", "8"});
  ASSERT_TRUE(image.ok());
  image.AddFile("NOTES.HTM", html);
  WipeFileSystem(image);

  const auto carved = CarvedFiles(image.path());
  EXPECT_EQ(carved.count(html), 1u) << carved.size() << " files carved";
}

// Writes `target` in two pieces, as a camera or a PC does on a card with
// holes: a deleted file of `holeBytes` leaves a hole before `between`; the
// target fills the hole and goes on after `between`.
void WriteInTwoPieces(FatImage& image, const std::string& target, const std::string& between, size_t holeBytes) {
  image.AddFile("HOLE.BIN", FatImage::Bytes(holeBytes, 99));
  image.AddFile("BETWEEN.DAT", between);
  image.Delete("HOLE.BIN");
  image.ForgetNextFreeHint();
  image.AddFile("TARGET.DAT", target);
}

// Whether the image holds `bytes` in one piece.
bool HoldsWhole(const std::string& imagePath, const std::string& bytes) {
  return test::ReadFile(imagePath).find(bytes) != std::string::npos;
}

std::string Convert(const TempDir& dir, const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> argv = {"convert"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(dir.File(out));
  return test::MakeWith(dir, argv, out);
}

// A photograph in two pieces around another file comes back whole, and so
// does the file between; whole photographs are carved as before.
TEST(CardCarve, PhotoInTwoPiecesIsJoined) {
  ASSERT_TRUE(FatImage::HaveTools()) << "mkfs.fat and mtools are needed";
  ASSERT_TRUE(test::HaveImageMagick()) << "ImageMagick is needed";
  ASSERT_TRUE(test::HaveTool("ffmpeg")) << "ffmpeg is needed";
  TempDir dir;
  // Real pictures of some size: fractal noise, a gradient with text.
  const std::string photo = Convert(dir, {"-seed", "4", "-size", "900x700", "plasma:fractal", "-quality", "92"}, "p.jpg");
  const std::string other = Convert(dir, {"-seed", "9", "-size", "640x480", "plasma:fractal", "-quality", "85"}, "o.jpg");
  const std::string last = Convert(dir, {"-seed", "7", "-size", "500x400", "plasma:fractal", "-quality", "80"}, "l.jpg");
  // Mostly one colour: sectors of its data have few bytes with the high bit.
  const std::string flat = Convert(dir, {"-size", "1600x1200", "xc:white", "-fill", "black", "-draw",
                                         "circle 800,600 800,640", "-quality", "90"}, "f.jpg");
  const std::string gray = Convert(dir, {"-seed", "5", "-size", "700x500", "plasma:fractal", "-colorspace", "Gray",
                                         "-quality", "90"}, "g.jpg");
  const std::string exif = Convert(dir, {"-seed", "6", "-size", "800x600", "plasma:fractal", "-sampling-factor",
                                         "2x1", "-quality", "95", "-set", "comment", "card test"}, "e.jpg");
  const test::CommandResult clip = test::RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                               "testsrc=size=320x240:rate=25:duration=2", "-pix_fmt", "yuv420p",
                                               dir.File("c.mp4")});
  ASSERT_EQ(clip.status, 0) << clip.err;
  const std::string movie = test::ReadFile(dir.File("c.mp4"));
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + " of a log\n";
  ASSERT_GT(photo.size(), 200'000u);

  struct Case {
    const char* name;
    std::string target, between;
    size_t hole;
    int fatBits;
    const char* clusterSectors;
  };
  const std::vector<Case> cases = {
      {"another photo between", photo, other, 60'000, 16, "8"},
      {"a movie between", photo, movie, 100'000, 16, "8"},
      {"random bytes between, large clusters", photo, FatImage::Bytes(300'000, 3), 64 * 1024, 12, "64"},
      {"text between, one-sector clusters", exif, text, 30'000, 32, "1"},
      {"a gray picture", gray, other, 20'000, 16, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.target.size(), c.hole + 8192);
    FatImage image(dir, std::string(c.name) + ".img", c.fatBits, 48 * 1024, {"-s", c.clusterSectors});
    ASSERT_TRUE(image.ok());
    image.AddFile("FIRST.JPG", other);
    WriteInTwoPieces(image, c.target, c.between, c.hole);
    image.AddFile("LAST.JPG", last);
    image.AddFile("FLAT.JPG", flat);
    WipeFileSystem(image);
    ASSERT_FALSE(HoldsWhole(image.path(), c.target)) << "the picture was written in one piece";

    const auto carved = CarvedFiles(image.path());
    EXPECT_EQ(carved.count(c.target), 1u) << "the picture in two pieces";
    EXPECT_GE(carved.count(other), 1u) << "a whole picture";
    EXPECT_EQ(carved.count(last), 1u) << "the last picture";
    EXPECT_EQ(carved.count(flat), 1u) << "a picture of one colour";
  }
}

}  // namespace
}  // namespace zida
