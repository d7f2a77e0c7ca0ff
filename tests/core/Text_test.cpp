/*
 * Checks the small text and byte helpers. It covers size formatting with a binary unit and four
 * significant digits, names for file-system codes, sector conversions at 512 bytes a sector, UTF-8
 * and UTF-16 conversion that replaces bad input, truncation on character bounds, the
 * bounds-checked ByteReader and printf-style FormatUtf16.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/ByteReader.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/Types.h"

namespace zida {
namespace {

// From 1024 bytes up, the digits before and after the point total four: 1.500, 10.00, 999.0, and
// "1000" with no point. Below 1024 the count is shown whole, except zero, which keeps three
// decimals.
TEST(FormatSize, UnitsAndPrecision) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.000 B"},
      {1023, "1023 B"},
      {1024, "1.000 KB"},
      {1536, "1.500 KB"},
      {10 * 1024, "10.00 KB"},
      {999 * 1024, "999.0 KB"},
      {1000 * 1024, "1000 KB"},
      {1024ull * 1024 * 1024, "1.000 GB"},
      {2ull * 1024 * 1024 * 1024 * 1024, "2.000 TB"},
      // Units stop at TB: four divisions at most.
      {5000ull * 1024 * 1024 * 1024 * 1024, "5000 TB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
  }
  EXPECT_EQ(FormatSizeW(1536), u"1.500 KB");
}

TEST(FileSystemTypeName, KnownAndUnassignedCodes) {
  EXPECT_STREQ(FileSystemTypeName(0), "FAT12");
  EXPECT_STREQ(FileSystemTypeName(2), "FAT32");
  EXPECT_STREQ(FileSystemTypeName(3), "NTFS");
  EXPECT_STREQ(FileSystemTypeName(6), "RAW");
  EXPECT_STREQ(FileSystemTypeName(8), "exFAT");
  EXPECT_STREQ(FileSystemTypeName(9), "BITLOCKER");
  for (int unassigned : {4, 5, 7, 10, -1}) EXPECT_STREQ(FileSystemTypeName(unassigned), "UNKNOWN");
  EXPECT_EQ(std::u16string(FileSystemTypeNameW(1)), u"FAT16");
}

TEST(SectorHelpers, ShiftsAndRounding) {
  // Three sectors give 1536 bytes, so a sector is 512 bytes. 1535 bytes truncate to 2 sectors but
  // round up to 3, and 1536 gives exactly 3 either way.
  EXPECT_EQ(SectorsToBytes(3), 1536u);
  EXPECT_EQ(SectorsToBytes(1ull << 40), 1ull << 49);  // stays 64-bit
  EXPECT_EQ(BytesToSectors(1535), 2u);
  EXPECT_EQ(BytesToSectorsRoundUp(1535), 3u);
  EXPECT_EQ(BytesToSectorsRoundUp(1536), 3u);
}

TEST(Utf, RoundTripAndInvalidInput) {
  const std::u16string text = u"Fotos \u00e9t\u00e9 \u4e2d\u6587 \U0001F600";
  EXPECT_EQ(ToUtf16(ToUtf8(text)), text);
  // A lone surrogate and bad UTF-8 become U+FFFD instead of vanishing.
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf16("a\xC3"), u"a\uFFFD");
  // Each of the three bytes is replaced on its own, giving three U+FFFD rather than one.
  EXPECT_EQ(ToUtf16("\xE0\x80\x80"), u"\uFFFD\uFFFD\uFFFD");  // overlong
}

TEST(Utf, TruncateKeepsSequencesWhole) {
  std::string s = "ab\xE4\xB8\xAD";  // "ab" + one 3-byte character
  // A 4-byte limit would keep only the first byte of the 3-byte character, so the whole character
  // is dropped, leaving 2 bytes.
  TruncateUtf8(s, 4);
  EXPECT_EQ(s, "ab");
}

TEST(ByteReader, FieldsAndBounds) {
  const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ByteReader r(bytes);
  // U16 and U32 are little-endian: bytes 01 02 read as 0x0201. Be32 reads big-endian, and Le(5, 3)
  // reads three bytes from offset 5.
  EXPECT_EQ(r.U16(0), 0x0201);
  EXPECT_EQ(r.U32(4), 0x08070605u);
  EXPECT_EQ(r.Be32(0), 0x01020304u);
  EXPECT_EQ(r.Le(5, 3), 0x080706u);
  EXPECT_TRUE(r.ok());
  // Offsets 6 to 9 pass the 8-byte end, so 0 is returned and ok() turns false and stays false.
  EXPECT_EQ(r.U32(6), 0u);  // runs past the end
  EXPECT_FALSE(r.ok());
  ByteReader r2(bytes);
  EXPECT_TRUE(r2.Sub(SIZE_MAX, 2).empty());  // offset overflow must not wrap
  EXPECT_FALSE(r2.ok());
}

TEST(FormatUtf16, ConversionsOfBothWidths) {
  EXPECT_EQ(FormatUtf16(u"%s=%d", u"n\u00e9", -42), u"n\u00e9=-42");
  // %hs takes a narrow string and %s a UTF-16 one. A width pads on the left, and with "-" on the
  // right.
  EXPECT_EQ(FormatUtf16(u"%hs|%5s|%-4s|", "ab", u"x", u"y"), u"ab|    x|y   |");
  EXPECT_EQ(FormatUtf16(u"%I64d %llu %08X", (long long)-1, 18446744073709551615ull, 0xBEEFu),
            u"-1 18446744073709551615 0000BEEF");
  EXPECT_EQ(FormatUtf16(u"%.3f%%", 1.5), u"1.500%");
  EXPECT_EQ(FormatUtf16(u"%.2s", u"abcdef"), u"ab");
  // A lone % at the end is copied as it stands.
  EXPECT_EQ(FormatUtf16(u"tail %"), u"tail %");
}

}  // namespace
}  // namespace zida
