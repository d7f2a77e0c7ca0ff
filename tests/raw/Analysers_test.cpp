// Sizing rules of single analysers on files derived from real ones, and the
// bounds of the walks on hostile ones.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CarveSupport.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {
namespace {


// Places `bytes` at sector 8 of a disk just long enough to hold them and
// lets `a` recognise and size the file as the scan would.
struct Sized {
  bool recognised = false;
  CRawFileInfo record;
  size_t reads = 0;
};
Sized SizeWith(IRawFileAnalyser& a, const std::string& bytes) {
  CMemoryStorageDev dev(8 + (bytes.size() + 511) / 512 + 1);
  dev.Write(8, bytes.data(), bytes.size());
  std::string sector = bytes.substr(0, 512);
  sector.resize(512, '\0');
  Sized s;
  s.record.startSector = 8;
  s.recognised = a.Recognize(reinterpret_cast<const uint8_t*>(sector.data()), s.record, nullptr) != 0;
  if (s.recognised && s.record.size == 0) a.DetermineSize(s.record, &dev);
  s.reads = dev.Reads().size();
  return s;
}

uint32_t Be32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint8_t(b[at + 3]);
}

TEST(PngSize, BrokenChunkLengthKeepsWhatCameBeforeOnlyAfterImageData) {
  ZIDA_REQUIRE_TESTDATA();
  const std::string png = test::ReadFile(test::SamplePath("file-type/fixture.png"));
  ASSERT_FALSE(png.empty());
  // Chunk offsets: IHDR at 8, then one after another.
  std::vector<size_t> chunks;
  for (size_t p = 8; p + 8 <= png.size(); p += Be32(png, p) + 12) chunks.push_back(p);
  size_t firstData = 0;
  while (png.compare(chunks[firstData] + 4, 4, "IDAT") != 0) ++firstData;
  ASSERT_LT(firstData + 1, chunks.size());

  FilePNGAnalyser a;
  EXPECT_EQ(SizeWith(a, png).record.size, png.size());

  std::string afterData = png;
  const size_t broken = chunks[firstData + 1];
  afterData.replace(broken, 4, "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(SizeWith(a, afterData).record.size, broken);

  std::string beforeData = png;
  beforeData.replace(chunks[firstData], 4, "\x7F\xFF\xFF\xFF");  // the first IDAT's own length
  const Sized s = SizeWith(a, beforeData);
  EXPECT_TRUE(s.recognised);
  EXPECT_EQ(s.record.size, 0u);
}

TEST(GifSize, AnyByteAfterTheLastBlockIsTheTrailer) {
  ZIDA_REQUIRE_TESTDATA();
  std::string gif = test::ReadFile(test::SamplePath("file-type/fixture.gif"));
  ASSERT_EQ(gif.back(), ';');
  FileGIFAnalyser a;
  EXPECT_EQ(SizeWith(a, gif).record.size, gif.size());
  gif.back() = 'X';
  gif += "more bytes";
  EXPECT_EQ(SizeWith(a, gif).record.size, gif.size() - 10);
}

TEST(EpsSize, PostScriptOnlyHeaderEndsWithThePostScript) {
  ZIDA_REQUIRE_TESTDATA();
  std::string eps = test::ReadFile(test::SamplePath("pillow/illu10_preview.eps"));
  ASSERT_GT(eps.size(), 32u);
  FileEPSAnalyser a;
  EXPECT_EQ(SizeWith(a, eps).record.size, eps.size());
  eps.replace(28, 4, "\xFF\xFFii");  // letters compared without case
  EXPECT_EQ(SizeWith(a, eps).record.size, 32u + 392642u);
  eps.replace(28, 4, "\x01\x02\x03\x04");
  EXPECT_FALSE(SizeWith(a, eps).recognised);
}

// A little-endian TIFF of five directories, each of the first four naming
// the next one `fanOut` times as its Exif directory; the first also names
// its maker, "Canon", stored after the directories.
std::string NestedTiff(uint16_t fanOut) {
  const uint32_t dirBytes = 2 + 12 * (fanOut + 1) + 4;
  std::string t("II*\0\x08\0\0\0", 8);
  auto u16 = [&](uint32_t v) { t += static_cast<char>(v & 0xFF), t += static_cast<char>((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const uint32_t make = 8 + 5 * dirBytes;
  for (uint32_t d = 0; d < 5; ++d) {
    const uint32_t next = 8 + (d + 1) * dirBytes;
    u16(fanOut + 1);
    u16(271), u16(2), u32(6), u32(make);
    for (uint16_t i = 0; i < fanOut; ++i) {
      if (d < 4) u16(34665), u16(4), u32(1), u32(next);
      else u16(256), u16(3), u32(1), u32(1);
    }
    u32(0);
  }
  t += std::string("Canon\0", 6);
  t.resize(t.size() + 9000, '\0');
  return t;
}

TEST(CameraRawSize, DirectoriesThatNameEachOtherAreWalkedWithinBounds) {
  TiffFiles a(70);
  // A small fan-out is walked in full: the maker text after the directories
  // is the farthest data.
  const std::string small = NestedTiff(2);
  Sized s = SizeWith(a, small);
  EXPECT_TRUE(s.recognised);
  EXPECT_EQ(s.record.typeId, 70u);
  EXPECT_EQ(s.record.size, small.size() - 9000);
  // With 100 links per directory the walk would visit 100^4 directories,
  // reading 8 KiB each; it gives up after a bounded number instead.
  s = SizeWith(a, NestedTiff(100));
  EXPECT_TRUE(s.recognised);
  EXPECT_LT(s.reads, 400u);
  EXPECT_EQ(s.record.size, 0u);
}

TEST(CameraRawSize, FindTagLooksInTheFirstExifAndNextDirectories) {
  const std::string t = NestedTiff(3);
  const auto make = TiffFiles::FindTag(reinterpret_cast<const uint8_t*>(t.data()), t.size(), 271);
  ASSERT_TRUE(make.has_value());
  EXPECT_EQ(t.compare(*make, 5, "Canon"), 0);
  EXPECT_FALSE(TiffFiles::FindTag(reinterpret_cast<const uint8_t*>(t.data()), t.size(), 272).has_value());
  EXPECT_FALSE(TiffFiles::FindTag(reinterpret_cast<const uint8_t*>(t.data()), 7, 271).has_value());
  // A directory beyond the buffer is not looked at.
  EXPECT_FALSE(TiffFiles::FindTag(reinterpret_cast<const uint8_t*>(t.data()), 16, 271).has_value());
}

}  // namespace
}  // namespace zida
