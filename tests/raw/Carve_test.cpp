// Real image files, made by ImageMagick or taken from the shared samples,
// laid into a memory disk at sector starts between random bytes and carved
// through the real scan.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CarveSupport.h"
#include "catalogue/DataRunList.h"
#include "core/ByteReader.h"
#include "raw/RawTree.h"

namespace zida {
namespace {

using test::CarveDisk;
using test::TempDir;

struct Placed {
  std::string name;
  std::string bytes;
  uint64_t sector = 0;
};

// Lays the files out with a few random sectors before each.
std::vector<Placed> Layout(CarveDisk& disk, std::vector<Placed> files, uint64_t firstSector = 3) {
  uint64_t s = firstSector;
  for (Placed& f : files) {
    f.sector = s;
    disk.Place(s, f.bytes);
    s += (f.bytes.size() + 511) / 512 + 5;
  }
  return files;
}

uint64_t SectorsFor(const std::vector<Placed>& files) {
  uint64_t n = 16;
  for (const Placed& f : files) n += (f.bytes.size() + 511) / 512 + 5;
  return n;
}

// The bytes a recovery would write for a carved file: read through the run
// the tree gives it.
std::string ReadBack(IStorageDev& dev, const CFileNode& file) {
  std::string out;
  const IFileProperties* p = file.GetProperties();
  ReadThroughRuns(*p->GetDataRunList(), p->GetSize(), 0, 1, dev, [&](const uint8_t* d, size_t n) {
    out.append(reinterpret_cast<const char*>(d), n);
    return 0;
  });
  return out;
}

// Where two byte strings first differ, for messages that stay short.
::testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ::testing::AssertionFailure() << "lengths " << a.size() << " and " << b.size() << ", first difference at "
                                       << i;
}

// Every file of a "Raw Files" tree by its first sector.
void CollectFiles(CFileNode* node, std::map<uint64_t, CFileNode*>& out) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->IsFolder()) CollectFiles(c, out);
    else out[c->GetProperties()->GetDataRunList()->RunAt(0).start] = c;
  }
}

std::string Convert(const TempDir& dir, const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> argv = {"convert"};
  argv.insert(argv.end(), args.begin(), args.end());
  // "FMT:name" writes "name" in that format.
  const size_t colon = out.find(':');
  const std::string name = colon == std::string::npos ? out : out.substr(colon + 1);
  argv.push_back((colon == std::string::npos ? "" : out.substr(0, colon + 1)) + dir.File(name));
  const auto r = test::RunCommand(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return test::ReadFile(dir.File(name));
}

// The JPEG without its segments of the given markers (APPn and the like).
std::string DropSegments(const std::string& jpeg, std::initializer_list<uint8_t> markers) {
  std::string out = jpeg.substr(0, 2);
  size_t p = 2;
  while (p + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[p]) == 0xFF) {
    const uint8_t m = static_cast<uint8_t>(jpeg[p + 1]);
    const size_t len = (static_cast<uint8_t>(jpeg[p + 2]) << 8) | static_cast<uint8_t>(jpeg[p + 3]);
    if (m == 0xDA) break;
    if (std::find(markers.begin(), markers.end(), m) == markers.end()) out += jpeg.substr(p, 2 + len);
    p += 2 + len;
  }
  return out + jpeg.substr(p);
}

// Offset of the entropy-coded data: just past the first scan header.
size_t ScanDataStart(const std::string& jpeg) {
  const size_t sos = jpeg.find("\xFF\xDA");
  return sos + 2 + ((static_cast<uint8_t>(jpeg[sos + 2]) << 8) | static_cast<uint8_t>(jpeg[sos + 3]));
}

class CarveTest : public ::testing::Test {
 protected:
  // Scans `disk` and checks each expectation: type, size and, for listed
  // files, the bytes read back through the tree.
  struct Expect {
    uint32_t type;
    uint64_t size;  // 0: recognised but not sized, so never listed
  };
  void CarveAndCheck(CarveDisk& disk, const std::vector<Placed>& files, const std::vector<Expect>& expected) {
    CRAWSearchController raw;
    CRawFileSet set(settings_);
    test::Carve(disk.dev, raw, set);
    auto root = BuildRawTree(&disk.dev, &set, nullptr, nullptr, false);
    ASSERT_NE(root, nullptr);
    std::map<uint64_t, CFileNode*> listed;
    CollectFiles(root.get(), listed);
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].name);
      const CRawFileInfo* r = set.Find(files[i].sector);
      ASSERT_NE(r, nullptr) << "not recognised";
      EXPECT_EQ(r->typeId, expected[i].type);
      const uint64_t size = test::BoundedSize(expected[i].size, disk.dev, files[i].sector);
      EXPECT_EQ(r->size, size);
      const bool shown = size != 0 && !ExtensionOfType(expected[i].type).empty();
      ASSERT_EQ(listed.count(files[i].sector), shown ? 1u : 0u);
      if (!shown) continue;
      const std::string back = ReadBack(disk.dev, *listed[files[i].sector]);
      EXPECT_TRUE(SameBytes(back, disk.BytesAt(files[i].sector, size)));
      if (size <= files[i].bytes.size()) {
        EXPECT_TRUE(SameBytes(back, files[i].bytes.substr(0, size)));
      }
    }
  }

  RawScanSettings settings_ = DefaultRawScanSettings();
};

TEST_F(CarveTest, ImageMagickPicturesAreCarvedWholeAndExact) {
  if (!test::HaveImageMagick()) GTEST_FAIL() << "ImageMagick's convert is not installed";
  TempDir dir;
  const std::vector<std::string> src = {"-size", "80x60", "-seed", "3", "plasma:fractal", "-depth", "8"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = src;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::string jfif = Convert(dir, with({"-quality", "80"}), "a.jpg");
  // A camera-style Exif JPEG: the Exif segment first, no JFIF segment.
  const std::string exifSource = test::SamplePath("exiftool/Canon.jpg");
  std::string exif;
  if (!test::TestDataDir().empty()) exif = DropSegments(Convert(dir, {exifSource, "-resize", "40x30"}, "e.jpg"), {0xE0});
  // No application segments at all: the file starts with its tables (FF DB).
  const std::string plain = DropSegments(jfif, {0xE0, 0xE1, 0xE2, 0xED, 0xEE, 0xFE});

  std::vector<Placed> files = {
      {"jfif", jfif},
      {"plain", plain},
      {"png", Convert(dir, with({}), "a.png")},
      {"gif", Convert(dir, with({}), "a.gif")},
      {"bmp v3", Convert(dir, with({}), "BMP3:a3.bmp")},
      {"bmp v5", Convert(dir, with({}), "a5.bmp")},
      {"icon", Convert(dir, with({"-resize", "16x16"}), "a.ico")},
      {"icon x3", Convert(dir, with({"-define", "icon:auto-resize=48,32,16"}), "m.ico")},
      {"psd", Convert(dir, with({}), "a.psd")},
  };
  ASSERT_EQ(plain.substr(0, 4), "\xFF\xD8\xFF\xDB");
  std::vector<Expect> expected = {{32, jfif.size()},           {32, plain.size()},          {46, files[2].bytes.size()},
                                  {27, files[3].bytes.size()}, {8, files[4].bytes.size()},  {8, files[5].bytes.size()},
                                  {31, files[6].bytes.size()}, {31, files[7].bytes.size()}, {49, files[8].bytes.size()}};
  if (!exif.empty()) {
    ASSERT_EQ(exif.substr(6, 4), "Exif");
    files.push_back({"exif", exif});
    expected.push_back({32, exif.size()});
  }
  CarveDisk disk(SectorsFor(files));
  files = Layout(disk, files);
  CarveAndCheck(disk, files, expected);
}

TEST_F(CarveTest, JpegRecognitionAndSizeRules) {
  if (!test::HaveImageMagick()) GTEST_FAIL() << "ImageMagick's convert is not installed";
  TempDir dir;
  const std::vector<std::string> src = {"-size", "64x40", "-seed", "5", "plasma:fractal", "-depth", "8"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = src;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::string progressive = Convert(dir, with({"-interlace", "Plane"}), "p.jpg");
  const std::string jfif = Convert(dir, with({}), "a.jpg");
  // Without its end-of-image marker and followed by zeros, the search for
  // FF D9 gives up after width x height x 3 bytes.
  std::string open = jfif.substr(0, jfif.size() - 2);
  const uint64_t gaveUp = ScanDataStart(jfif) + 64 * 40 * 3 + 2;
  open.resize(gaveUp + 1024, '\0');
  // FF D8 FF E0 with neither JFIF nor Exif at 6 is refused.
  std::string unnamed = jfif;
  unnamed.replace(6, 4, "ABCD");

  std::vector<Placed> files = {{"progressive", progressive}, {"open", open}, {"unnamed", unnamed}};
  CarveDisk disk(SectorsFor(files));
  files = Layout(disk, files);
  CRAWSearchController raw;
  CRawFileSet set(settings_);
  test::Carve(disk.dev, raw, set);
  const CRawFileInfo* p = set.Find(files[0].sector);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->typeId, 32u);
  EXPECT_EQ(p->size, progressive.size()) << "every scan is walked to the end-of-image marker";
  const CRawFileInfo* o = set.Find(files[1].sector);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->size, gaveUp);
  EXPECT_EQ(set.Find(files[2].sector), nullptr);
}

// Layouts real tools write where the end is not right after the first
// image data: progressive scans with tables between them, an Exif thumbnail
// (a whole JPEG) inside the first segment, chunks after the image data,
// extensions after the last image, TIFF directories after the strips, in
// both byte orders, and chained for several pages.
TEST_F(CarveTest, ImageLayoutsEndWhereTheFormatEnds) {
  ASSERT_TRUE(test::HaveImageMagick()) << "ImageMagick's convert is needed";
  ZIDA_REQUIRE_TESTDATA();
  TempDir dir;
  const std::vector<std::string> src = {"-size", "120x90", "-seed", "4", "plasma:fractal", "-depth", "8"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = src;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::string pages = dir.File("pages.png");
  Convert(dir, with({}), "pages.png");
  // A camera-style file: an Exif segment first whose second directory
  // names a thumbnail, itself a whole JPEG with its own end-of-image marker.
  const std::string thumbnail = Convert(dir, with({"-resize", "32x24", "-strip"}), "thumb.jpg");
  const std::string main = DropSegments(Convert(dir, with({"-strip"}), "main.jpg"), {0xE0});
  auto le = [](uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
    return b;
  };
  // TIFF header, an empty first directory, then one with the thumbnail's offset and length.
  const std::string tiff = std::string("II*\0", 4) + le(8, 4) + le(0, 2) + le(14, 4) + le(2, 2) + le(513, 2) +
                           le(4, 2) + le(1, 4) + le(44, 4) + le(514, 2) + le(4, 2) + le(1, 4) +
                           le(static_cast<uint32_t>(thumbnail.size()), 4) + le(0, 4) + thumbnail;
  const std::string app1 = std::string("Exif\0\0", 6) + tiff;
  const uint32_t app1Length = static_cast<uint32_t>(app1.size() + 2);
  const std::string thumbnailed = main.substr(0, 2) + "\xFF\xE1" + static_cast<char>(app1Length >> 8) +
                                  static_cast<char>(app1Length & 0xFF) + app1 + main.substr(2);
  const std::string comment = Convert(dir, with({}), "c.gif");
  // A comment extension between the last image and the trailer.
  const std::string gifWithTrailingComment =
      comment.substr(0, comment.size() - 1) + std::string("\x21\xFE\x05notes\x00\x3B", 10);

  struct Case {
    const char* name;
    std::string bytes;
    uint32_t type;
  };
  const std::vector<Case> cases = {
      {"progressive jpeg", Convert(dir, with({"-interlace", "Plane", "-quality", "85"}), "p.jpg"), 32},
      {"progressive jpeg with restart markers",
       Convert(dir, with({"-interlace", "Plane", "-define", "jpeg:restart-interval=2"}), "pr.jpg"), 32},
      {"progressive exif jpeg", Convert(dir, {test::SamplePath("exiftool/Canon.jpg"), "-interlace", "Plane"}, "pe.jpg"),
       32},
      {"jpeg with a thumbnail", thumbnailed, 32},
      {"png with text after the image data", Convert(dir, with({"-set", "comment", "after"}), "a.png"), 46},
      {"gif with a comment after the image", gifWithTrailingComment, 27},
      {"little-endian tiff", Convert(dir, with({"-compress", "none"}), "le.tif"), 59},
      {"big-endian tiff", Convert(dir, with({"-compress", "none", "-define", "tiff:endian=msb"}), "be.tif"), 59},
      {"big-endian lzw tiff", Convert(dir, with({"-compress", "lzw", "-define", "tiff:endian=msb"}), "bel.tif"), 59},
      {"two-page tiff", Convert(dir, {pages, pages, "-compress", "zip"}, "two.tif"), 59},
      {"two-page big-endian tiff", Convert(dir, {pages, pages, "-define", "tiff:endian=msb"}, "twob.tif"), 59},
  };
  ASSERT_EQ(thumbnailed.substr(6, 4), "Exif");
  std::vector<Placed> files;
  std::vector<Expect> expected;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    files.push_back({c.name, c.bytes});
    expected.push_back({c.type, c.bytes.size()});
  }
  for (const bool onlyTiff : {false, true}) {
    SCOPED_TRACE(onlyTiff ? "TIFF and JPEG chosen" : "every type chosen");
    if (onlyTiff) settings_.chosenTypes = {59, 32, 46, 27};
    CarveDisk disk(SectorsFor(files));
    CarveAndCheck(disk, Layout(disk, files), expected);
  }
}

// Hostile layouts stop within the limit and fall back to the older rules.
TEST_F(CarveTest, BrokenImageStructuresStopAndFallBack) {
  settings_.largestCarvedFile = 4 << 20;
  // A progressive JPEG of 100,000 tiny scans, each behind a table: walked
  // whole. With a 16 x 16 frame its scans hold more data than such a frame
  // can, so the walk gives up and the search for FF D9 stops after
  // 16 x 16 x 3 bytes of the first scan, as it always did.
  auto manyScans = [](uint8_t sizeByte) {
    std::string j = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
                    std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01') +
                    std::string("\xFF\xC2\x00\x11\x08", 5);
    j += std::string{static_cast<char>(sizeByte), '\x10', static_cast<char>(sizeByte), '\x10'};
    j += std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10);
    const std::string scan = std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) + "dat\xFF" +
                             std::string("\x00\xFF\xD3\xFF\xC4\x00\x04\x10\x00", 9);
    for (int i = 0; i < 100000; ++i) j += scan;
    return j + "\xFF\xD9";
  };
  const std::string big = manyScans(0x10), small = manyScans(0x00);
  const size_t firstScanData = small.find("\xFF\xDA") + 10;

  // TIFF directories that point at each other, and one beyond the limit.
  auto tiff = [](uint32_t firstDirectory, uint32_t next) {
    std::string t = std::string("II*\x00", 4) + std::string(4, '\0');
    for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<char>(firstDirectory >> (8 * i));
    t.resize(firstDirectory, '\x55');
    // One entry: strips of 100 bytes at 8 (a LONG offset and count).
    t += std::string("\x02\x00", 2) + std::string("\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00", 12) +
         std::string("\x17\x01\x04\x00\x01\x00\x00\x00\x64\x00\x00\x00", 12);
    for (int i = 0; i < 4; ++i) t += static_cast<char>(next >> (8 * i));
    return t;
  };
  const std::string loop = tiff(200, 200);
  const std::string beyond = tiff(200, 0xF0000000);
  std::string far = tiff(8, 0);
  far[4] = '\0'; far[5] = '\0'; far[6] = '\x50'; far[7] = '\0';  // first directory at 5 MiB

  std::vector<Placed> files = {{"many scans", big}, {"many scans of a small frame", small},
                               {"looping tiff", loop},    {"tiff chaining past the limit", beyond},
                               {"tiff directory past the limit", far}};
  const uint64_t directoryEnd = 200 + 2 + 24 + 4;
  CarveDisk disk(SectorsFor(files));
  files = Layout(disk, files);
  CRAWSearchController raw;
  CRawFileSet set(settings_);
  test::Carve(disk.dev, raw, set);
  const uint64_t sizes[] = {big.size(), firstScanData + 16 * 16 * 3 + 2, directoryEnd, directoryEnd, 0};
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    const CRawFileInfo* r = set.Find(files[i].sector);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, sizes[i]);
  }
}

TEST_F(CarveTest, SmallFixturesOfTheRules) {
  // A bitmap with a 108-byte header, an icon of a 256-pixel image (width
  // byte 0) and one with 17 entries are refused; a DXF ends after its EOF
  // group; a release-11 drawing is recognised and never sized.
  std::string bmp108(200, '\0');
  bmp108.replace(0, 2, "BM");
  bmp108[2] = static_cast<char>(200);
  bmp108[14] = 108;
  std::string icon256 = std::string("\0\0\1\0\1\0", 6) + std::string("\0\0\0\0\1\0\x20\0", 8) +
                        std::string("\x28\1\0\0\x16\0\0\0", 8) + std::string(296, '\x11');
  std::string icon17 = std::string("\0\0\1\0\x11\0", 6);
  for (int i = 0; i < 17; ++i) icon17 += std::string("\x10\x10\0\0\1\0\x20\0\x10\0\0\0\0\1\0\0", 16);
  const std::string dxf = "  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n$ACADVER\r\n  1\r\nAC1009\r\n  0\r\nENDSEC\r\n"
                          "  0\r\nEOF\r\ntrailing bytes";
  std::string dwg11 = std::string("AC1009\0\0", 8) + std::string(600, '\x42');
  std::vector<Placed> files = {{"bmp108", bmp108}, {"icon256", icon256}, {"icon17", icon17},
                               {"dxf", dxf},       {"dwg11", dwg11}};
  CarveDisk disk(SectorsFor(files), 11);
  files = Layout(disk, files);
  CRAWSearchController raw;
  CRawFileSet set(settings_);
  test::Carve(disk.dev, raw, set);
  EXPECT_EQ(set.Find(files[0].sector), nullptr);
  EXPECT_EQ(set.Find(files[1].sector), nullptr);
  EXPECT_EQ(set.Find(files[2].sector), nullptr);
  const CRawFileInfo* d = set.Find(files[3].sector);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->typeId, 22u);
  EXPECT_EQ(d->size, dxf.find("trailing"));
  const CRawFileInfo* w = set.Find(files[4].sector);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->typeId, 21u);
  EXPECT_EQ(w->size, 0u);
}

// Shared samples made by other tools. Sizes follow the carving rules; where
// a rule does not give the sample's length, the comment says why.
TEST_F(CarveTest, SharedSamples) {
  ZIDA_REQUIRE_TESTDATA();
  struct Sample {
    const char* path;
    uint32_t type;
    int64_t size;  // -1: the sample's own length; 0: recognised, not sized
  };
  const Sample samples[] = {
      {"file-type/fixture.jpg", 32, -1},
      {"pillow/hopper.jpg", 32, -1},
      {"file-type/fixture.png", 46, -1},
      {"file-type/fixture.gif", 27, -1},
      {"file-type/fixture.bmp", 8, -1},
      {"exiftool/ICO.ico", 31, -1},
      {"pillow/hopper.ico", 31, -1},
      {"file-type/fixture.cur", 17, -1},  // a cursor: typed 17, which no folder lists
      // 75 bytes of metadata follow the image data; the size ends with the image.
      {"exiftool/Photoshop.psd", 49, 17294},
      {"pillow/hopper.psd", 49, -1},
      {"pillow/drawing.emf", 23, -1},
      {"pillow/illu10_preview.eps", 24, -1},
      // The header's file size; the sample's image data is stripped.
      {"exiftool/DPX.dpx", 83, 12812288},
      // The trailing directory is searched for from 1 MiB on only.
      {"exiftool/CanonRaw.crw", 15, 0},
  };
  std::vector<Placed> files;
  std::vector<Expect> expected;
  for (const Sample& s : samples) {
    const std::string bytes = test::ReadFile(test::SamplePath(s.path));
    ASSERT_FALSE(bytes.empty()) << s.path;
    files.push_back({s.path, bytes});
    expected.push_back({s.type, s.size < 0 ? bytes.size() : static_cast<uint64_t>(s.size)});
  }
  CarveDisk disk(SectorsFor(files));
  files = Layout(disk, files);
  CarveAndCheck(disk, files, expected);
}

TEST_F(CarveTest, FileInsideAnotherFileIsFoundAsWell) {
  ZIDA_REQUIRE_TESTDATA();
  const std::string png = test::ReadFile(test::SamplePath("file-type/fixture.png"));
  const std::string jpeg = test::ReadFile(test::SamplePath("pillow/hopper.jpg"));
  ASSERT_FALSE(png.empty() || jpeg.empty());
  // A private chunk after IHDR carries the JPEG, padded to start on a sector.
  const size_t header = 33, chunkData = header + 8;
  const size_t pad = (512 - chunkData % 512) % 512;
  const std::string data = std::string(pad, '\x5A') + jpeg;
  std::string length(4, '\0');
  for (int i = 0; i < 4; ++i) length[i] = static_cast<char>((data.size() >> (24 - 8 * i)) & 0xFF);
  const std::string outer = png.substr(0, header) + length + "jpEg" + data + "CRC!" + png.substr(header);

  CarveDisk disk(SectorsFor({{"outer", outer}}));
  auto placed = Layout(disk, {{"outer", outer}});
  const uint64_t inner = placed[0].sector + (chunkData + pad) / 512;
  CRAWSearchController raw;
  CRawFileSet set(settings_);
  test::Carve(disk.dev, raw, set);
  const CRawFileInfo* o = set.Find(placed[0].sector);
  const CRawFileInfo* j = set.Find(inner);
  ASSERT_NE(o, nullptr);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(o->typeId, 46u);
  EXPECT_EQ(o->size, outer.size());
  EXPECT_EQ(j->typeId, 32u);
  EXPECT_EQ(j->size, jpeg.size());
}

TEST_F(CarveTest, RawCameraFilesAreTypedByTheAnalysersChosen) {
  ZIDA_REQUIRE_TESTDATA();
  const std::string cr2 = test::ReadFile(test::SamplePath("exiftool/CanonRaw.cr2"));
  const std::string arw = test::ReadFile(test::SamplePath("file-type/fixture-sony-zv-e10.arw"));
  const std::string dng = test::ReadFile(test::SamplePath("exiftool/DNG.dng"));
  const std::string dwg = test::ReadFile(test::SamplePath("file-type/fixture-line-weights.dwg"));
  const std::string eps = test::ReadFile(test::SamplePath("exiftool/PostScript.eps"));
  ASSERT_FALSE(cr2.empty() || arw.empty() || dng.empty() || dwg.empty() || eps.empty());
  std::vector<Placed> files = {{"cr2", cr2}, {"arw", arw}, {"dng", dng}, {"dwg 2007", dwg}, {"eps text", eps}};

  // Directory walks: the CR2 sample ends with 18 bytes of text that no
  // directory names; the ARW sample is the first 100000 bytes of a file whose
  // directories name data up to 754577. The big-endian DNG goes to the TIFF
  // analyser, whose strips end with the file.
  const uint64_t sizes[] = {8706, 754577, 13662, 0, 0};
  struct Run {
    std::vector<uint32_t> chosen;  // empty: every type
    std::vector<uint32_t> types;   // per file; 0xFFFF: not recognised
  };
  const Run runs[] = {
      // The ARW analyser is asked first about every little-endian TIFF; its
      // size step reads the maker: Canon makes the CR2 a DNG.
      {{}, {70, 71, 59, 0xFFFF, 0xFFFF}},
      {{69}, {69, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {{71}, {70, 71, 0xFFFF, 0xFFFF, 0xFFFF}},
  };
  for (const Run& run : runs) {
    if (run.chosen.empty()) ChooseAllFileTypes(settings_);
    else settings_.chosenTypes = run.chosen;
    CarveDisk disk(SectorsFor(files));
    auto placed = Layout(disk, files);
    CRAWSearchController raw;
    CRawFileSet set(settings_);
    test::Carve(disk.dev, raw, set);
    for (size_t i = 0; i < placed.size(); ++i) {
      SCOPED_TRACE(placed[i].name + " with " + std::to_string(run.chosen.size()) + " chosen");
      const CRawFileInfo* r = set.Find(placed[i].sector);
      if (run.types[i] == 0xFFFF) {
        EXPECT_EQ(r, nullptr);
        continue;
      }
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->typeId, run.types[i]);
      EXPECT_EQ(r->size, test::BoundedSize(sizes[i], disk.dev, placed[i].sector));
    }
  }
}

}  // namespace
}  // namespace zida

namespace zida {
namespace {

TEST(CarveCli, ScanCountsTheCarvedFilesOfAnImage) {
  ZIDA_REQUIRE_TESTDATA();
  test::TempDir dir;
  CarveDisk disk(2048, 3);
  disk.Place(100, test::ReadFile(test::SamplePath("pillow/hopper.jpg")));
  disk.Place(300, test::ReadFile(test::SamplePath("file-type/fixture.png")));
  disk.Place(500, test::ReadFile(test::SamplePath("exiftool/CanonRaw.crw")));  // found, never sized: not counted
  std::string image(2048 * 512, '\0');
  ASSERT_TRUE(disk.dev.ReadSectors(image.data(), 0, 2048));
  test::WriteFile(dir.File("disk.img"), image);
  const auto r = test::RunCli(dir, {"scan", dir.File("disk.img"), "--json"});
  EXPECT_NE(r.out.find("\"raw_files\": 2,"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace zida
