// File records, fix-ups, attributes, index blocks and restart pages built in
// memory, so each rule can be broken on its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "formats/NTFSFileRecord.h"
#include "formats/NTFSStructures.h"

namespace zida {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low `width` bytes of v at `at`, least significant first, with no bounds check. Higher
// bytes of v are dropped: Put(b, 11, 512, 2) stores 0x00 then 0x02, and a value too wide for its
// field is cut to fit.
void Put(Bytes& b, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Reads the little-endian 16-bit word at `at`. The builders use it to pick up each sector's last
// word before the sequence number replaces it.
uint16_t Get16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// Builds the baseline sector every boot test mutates: OEM "NTFS    ", 512 bytes per sector, 8
// sectors per cluster, 204799 volume sectors, $MFT at cluster 4 and its mirror at cluster 12799,
// and 0xF6 (−10, so 2^10 = 1024-byte) file records. It ends with the 0x55AA signature. All
// FAT-style fields stay zero, which the rejection cases rely on.
Bytes BootSector() {
  Bytes b(512, 0);
  std::memcpy(&b[3], "NTFS    ", 8);
  Put(b, 11, 512, 2);
  b[13] = 8;
  Put(b, 40, 204799, 8);
  Put(b, 48, 4, 8);
  Put(b, 56, 12799, 8);
  b[64] = 0xF6;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// Each case overwrites one field of a fresh baseline and expects the verdict. Cluster bytes from
// 0xF4 up are negative exponents. 0xF4 gives 2^12 sectors of 512 bytes (2 MiB) and is accepted,
// while 0xF3 gives 2^13 (4 MiB) and is not; 3 fails while 128 passes.
TEST(NtfsBootSector, AcceptsOnlyTheNtfsLayout) {
  struct Case {
    const char* what;
    size_t offset;
    uint64_t value;
    size_t width;
    bool accepted;
  } cases[] = {
      {"unchanged", 13, 8, 1, true},
      {"OEM in lower case", 3, 0x7366746E, 4, true},  // "ntfs"
      {"media descriptor is not looked at", 21, 0x12, 1, true},
      // 4Kn disks and clusters above 64 KiB (2^(256 - byte) sectors) are NTFS too.
      {"4096 bytes per sector", 11, 4096, 2, true},
      {"1000 bytes per sector", 11, 1000, 2, false},
      {"sectors per cluster 0xF4: 2 MiB", 13, 0xF4, 1, true},
      {"sectors per cluster 0xF8: 128 KiB", 13, 0xF8, 1, true},
      {"sectors per cluster 0xF3: 4 MiB", 13, 0xF3, 1, false},
      {"sectors per cluster 0xFF", 13, 0xFF, 1, false},
      {"sectors per cluster 3", 13, 3, 1, false},
      {"sectors per cluster 128", 13, 128, 1, true},
      {"reserved sectors", 14, 1, 2, false},
      {"a FAT count", 16, 2, 1, false},
      {"root entries", 18, 1, 1, false},
      {"16-bit sector count", 20, 1, 1, false},
      {"sectors per FAT", 22, 1, 2, false},
      {"32-bit sector count", 35, 1, 1, false},
      {"other OEM", 3, 0x5441462E, 4, false},
      {"no signature", 511, 0, 1, false},
  };
  for (const Case& c : cases) {
    Bytes b = BootSector();
    Put(b, c.offset, c.value, c.width);
    EXPECT_EQ(IsNtfsBootSector(b), c.accepted) << c.what;
  }
  // A 511-byte view of an otherwise valid sector must be rejected.
  EXPECT_FALSE(IsNtfsBootSector(ConstBytes(BootSector()).first(511))) << "short buffer";
}

// Byte 64 is signed. Positive values count clusters: 0x01 with 8 sectors of 512 gives 4096, and
// 0x02 with 1 sector gives 1024. Negative values are a power of two: 0xF4 is −12, so 4096, and
// 0xE1 is −31, so 2^31. Exponents of 32 or more (0xE0, 0x80) give 0, and 0x00 gives 1024.
TEST(NtfsBootSector, FileRecordSizeFromSignedByte) {
  struct Case {
    uint8_t sectorsPerCluster, byte64;
    uint64_t size;
  } cases[] = {
      {8, 0xF6, 1024}, {8, 0x01, 4096}, {1, 0x02, 1024}, {8, 0x00, 1024},
      {8, 0xF4, 4096}, {8, 0xE1, 1ull << 31},
      {8, 0x80, 0},  // 2^128 is no size; it must not wrap or shift out of range
      {8, 0xE0, 0},
  };
  for (const Case& c : cases) {
    Bytes b = BootSector();
    b[13] = c.sectorsPerCluster;
    b[64] = c.byte64;
    // std::hex prints the failing record byte in hex, matching the table.
    EXPECT_EQ(FileRecordSize(b), c.size) << std::hex << int(c.byte64);
  }
}

// ClusterSectors and VolumeSectors count 512-byte units whatever the real sector size. At 4096
// bytes per sector, one sector per cluster is 8 units and 204799 sectors become 204799 × 8.
// Cluster byte 0xF7 is 2^9 sectors of 4 KiB (2 MiB, 4096 units), while 0xF6 at 4 KiB is 4 MiB and
// yields 0. 0x80 at 2048 bytes is 128 sectors (256 KiB, 512 units).
TEST(NtfsBootSector, GeometryInFiveHundredTwelveByteSectors) {
  struct Case {
    uint16_t bytesPerSector;
    uint8_t clusterByte, recordByte;
    uint32_t clusterSectors;
    uint64_t volumeSectors, recordSize;
  } cases[] = {
      {512, 8, 0xF6, 8, 204799, 1024},
      {4096, 1, 0x01, 8, 204799 * 8, 4096},    // mkntfs -s 4096: one-cluster records
      {4096, 1, 0xF4, 8, 204799 * 8, 4096},
      {512, 0xF4, 0xF6, 4096, 204799, 1024},   // 2 MiB clusters
      {512, 0xF8, 0xF6, 256, 204799, 1024},    // 128 KiB
      {4096, 0xF7, 0xF6, 4096, 204799 * 8, 1024},  // 512 x 4 KiB
      {4096, 0xF6, 0xF6, 0, 204799 * 8, 1024},     // 4 MiB: no cluster size Windows makes
      {2048, 0x80, 0xF6, 512, 204799 * 4, 1024},
  };
  for (const Case& c : cases) {
    Bytes b = BootSector();
    Put(b, 11, c.bytesPerSector, 2);
    b[13] = c.clusterByte;
    b[64] = c.recordByte;
    const NtfsBootSector boot = DecodeNtfsBootSector(b);
    SCOPED_TRACE(std::to_string(c.bytesPerSector) + " bytes, cluster byte " + std::to_string(c.clusterByte));
    EXPECT_EQ(boot.ClusterSectors(), c.clusterSectors);
    EXPECT_EQ(boot.VolumeSectors(), c.volumeSectors);
    // Acceptance follows the cluster size exactly: a boot sector is taken as NTFS only when
    // ClusterSectors comes out nonzero.
    EXPECT_EQ(IsNtfsBootSector(b), c.clusterSectors != 0);
    if (c.clusterSectors != 0) {
      // Record size is checked only for accepted geometries; with 4096-byte sectors, record byte
      // 0x01 means one 4096-byte cluster.
      EXPECT_EQ(FileRecordSize(boot), c.recordSize);
    }
  }
}

// A 1024-byte FILE record written the way it lies on disk: the last word of
// each sector replaced by the update sequence number, the real words saved.
class RecordBuilder {
 public:
  // Build writes this over the last word of each 512-byte sector, and the update sequence array
  // keeps the words it displaced.
  static constexpr uint16_t kUsn = 0x0007;
  // Sets the FILE signature, update sequence offset 48 and count size/512 + 1, which is 3 for 1024
  // bytes: the number plus one word per sector. It also sets the first attribute at 56, flags 1
  // and the allocated size. Attributes are appended from 56.
  explicit RecordBuilder(size_t size = 1024) : b_(size, 0) {
    Put(b_, 0, 0x454C4946, 4);
    Put(b_, 4, 48, 2);
    Put(b_, 6, size / 512 + 1, 2);
    Put(b_, 20, 56, 2);
    Put(b_, 22, 1, 2);
    Put(b_, 28, size, 4);
    pos_ = 56;
  }
  // Copies the attribute at the current position and advances by its size, with no bounds check.
  // The record walk follows each attribute's length field, so that field must equal the bytes
  // appended for the next attribute to be found.
  RecordBuilder& Attr(const Bytes& a) {
    std::memcpy(&b_[pos_], a.data(), a.size());
    pos_ += a.size();
    return *this;
  }
  // Places the next attribute at `at` (the walk follows lengths, so the
  // previous attribute's length must lead here).
  Bytes& Raw() { return b_; }
  // Offset where the next Attr call will write; the sector-boundary test uses it to aim a name
  // character at a sector tail.
  size_t Pos() const { return pos_; }
  // Works on a copy, so b_ keeps its in-memory form and Build can run again. It ends the
  // attributes with 0xFFFFFFFF and sets the used size to pos_ + 8. Then, for each sector, it saves
  // the last word into slot 50 + 2i and overwrites it with kUsn. The end marker is written before
  // the tails are saved, so a marker landing on a tail survives the round trip.
  Bytes Build() {
    Bytes b = b_;
    Put(b, pos_, 0xFFFFFFFF, 4);
    Put(b, 24, pos_ + 8, 4);
    const size_t sectors = b.size() / 512;
    Put(b, 48, kUsn, 2);
    for (size_t i = 0; i < sectors; ++i) {
      Put(b, 50 + 2 * i, Get16(b, i * 512 + 510), 2);
      Put(b, i * 512 + 510, kUsn, 2);
    }
    return b;
  }

 private:
  // The record in its fix-ups-applied form; Raw hands it out for direct edits.
  Bytes b_;
  size_t pos_;
};

// The header holds type, total length rounded up to 8, value length and value offset, with the
// non-resident byte left 0. A 10-character name gives 24 + 66 + 20 = 110, rounded to 112.
Bytes Resident(uint32_t type, const Bytes& value, uint16_t valueOffset = 24) {
  size_t length = (valueOffset + value.size() + 7) & ~size_t{7};
  Bytes a(length, 0);
  Put(a, 0, type, 4);
  Put(a, 4, length, 4);
  Put(a, 16, value.size(), 4);
  Put(a, 20, valueOffset, 2);
  std::memcpy(&a[valueOffset], value.data(), value.size());
  return a;
}

// A 64-byte non-resident header with the flag byte set and mapping pairs right after it; sizes and
// VCN range stay zero. Six pair bytes give 70, rounded to 72. The memcpy is skipped when there are
// no pairs, since data() of an empty vector may be null.
Bytes NonResident(uint32_t type, const Bytes& pairs) {
  size_t length = (64 + pairs.size() + 7) & ~size_t{7};
  Bytes a(length, 0);
  Put(a, 0, type, 4);
  Put(a, 4, length, 4);
  a[8] = 1;
  Put(a, 32, 64, 2);
  if (!pairs.empty()) std::memcpy(&a[64], pairs.data(), pairs.size());
  return a;
}

// The parent reference carries sequence 5 in its top 16 bits. The name length in characters is one
// byte at 64, the namespace is at 65, and the UTF-16LE name starts at 66. The tests treat
// namespace 0 as POSIX, 1 as Win32, 2 as DOS and 3 as Win32+DOS.
Bytes FileNameValue(const std::u16string& name, uint64_t parent = 5, uint8_t nameSpace = 1) {
  Bytes v(66 + 2 * name.size(), 0);
  Put(v, 0, parent | (uint64_t{5} << 48), 8);
  v[64] = static_cast<uint8_t>(name.size());
  v[65] = nameSpace;
  for (size_t i = 0; i < name.size(); ++i) Put(v, 66 + 2 * i, name[i], 2);
  return v;
}

// Creation 111 at 0, modification 222 at 8 and access 333 at 24. The file attributes go at 32 only
// when the value reaches 36 bytes. The 8 bytes at 16 stay zero.
Bytes StdInfo(uint32_t attributes, size_t valueLength = 48) {
  Bytes v(valueLength, 0);
  Put(v, 0, 111, 8);
  Put(v, 8, 222, 8);
  Put(v, 24, 333, 8);
  if (valueLength >= 36) Put(v, 32, attributes, 4);
  return v;
}

// The data run header 0x31 means a 1-byte length and a 3-byte offset: 16 clusters starting at
// cluster 0x1000. The 0x00 after it ends the pairs.
Bytes SimpleRecord(const std::u16string& name = u"report.txt") {
  return RecordBuilder()
      .Attr(Resident(kAttrStandardInformation, StdInfo(0x20)))
      .Attr(Resident(kAttrFileName, FileNameValue(name)))
      .Attr(NonResident(kAttrData, {0x31, 0x10, 0x00, 0x10, 0x00, 0x00}))
      .Build();
}

// Each case patches one header field of a valid record. Sequence offsets 42 and 256 are accepted,
// 41 and 257 are not. A count of 16 means 15 sectors, too many for 1024 bytes.
TEST(NtfsFileRecord, HeaderAcceptance) {
  struct Case {
    const char* what;
    size_t offset;
    uint64_t value;
    size_t width;
    bool accepted;
  } cases[] = {
      {"as built", 4, 48, 2, true},
      {"sequence offset 42", 4, 42, 2, true},
      {"sequence offset 41", 4, 41, 2, false},
      {"sequence offset 256", 4, 256, 2, true},
      {"sequence offset 257", 4, 257, 2, false},
      {"count 16", 6, 16, 2, false},  // 15 sectors do not fit in 1024 bytes
      {"count 17", 6, 17, 2, false},
      {"bad signature", 0, 0x44414142, 4, false},  // "BAAD"
  };
  for (const Case& c : cases) {
    Bytes r = SimpleRecord();
    Put(r, c.offset, c.value, c.width);
    EXPECT_EQ(IsFileRecordHeader(r), c.accepted) << c.what;
  }
  // The same count passes once the buffer is 8192 bytes, even though the allocated-size field
  // still reads 1024.
  Bytes big = SimpleRecord();
  big.resize(8192);
  Put(big, 6, 16, 2);
  EXPECT_TRUE(IsFileRecordHeader(big)) << "count 16 fits an 8 KiB buffer";
}

// Validation works without touching the buffer. ApplyFixups puts array slots 50 and 52 back at
// offsets 510 and 1022, and UndoFixups restores the disk bytes exactly.
TEST(NtfsFileRecord, FixupsApplyUndoAndCheck) {
  const Bytes disk = SimpleRecord();
  Bytes r = disk;
  ASSERT_TRUE(IsValidFileRecord(r));
  EXPECT_EQ(r, disk) << "validation leaves the buffer as it was";

  ASSERT_TRUE(ApplyFixups(r));
  EXPECT_EQ(Get16(r, 510), Get16(disk, 50));
  EXPECT_EQ(Get16(r, 1022), Get16(disk, 52));
  ASSERT_TRUE(UndoFixups(r));
  EXPECT_EQ(r, disk);

  Bytes torn = disk;
  Put(torn, 1022, 0x1234, 2);  // the second sector was written by another transaction
  const Bytes before = torn;
  // A tail that no longer matches the sequence number fails every check. ApplyFixups must then
  // leave the whole buffer unchanged, including the intact first sector.
  EXPECT_FALSE(CheckFixups(torn));
  EXPECT_FALSE(IsValidFileRecord(torn));
  EXPECT_FALSE(ApplyFixups(torn));
  EXPECT_EQ(torn, before);

  Bytes cut = disk;
  cut.resize(600);  // the array claims two sectors; only one is there
  EXPECT_FALSE(CheckFixups(cut));
}

// Name characters are judged by namespace: Win32 (1) rejects ':' and '|', DOS (2) '*', Win32+DOS
// (3) '?', and POSIX (0) only '/'. In $DATA a width nibble of 5 (0x51 for the offset, 0x15 for the
// length) is refused while 0x44 passes. The same 0x51 pair passes in $INDEX_ALLOCATION.
TEST(NtfsFileRecord, AttributeRulesDecideTheRecord) {
  struct Case {
    const char* what;
    Bytes attribute;
    bool valid;
  } cases[] = {
      {"plain name", Resident(kAttrFileName, FileNameValue(u"a.b")), true},
      {"Win32 name with colon", Resident(kAttrFileName, FileNameValue(u"a:b")), false},
      {"Win32 name with pipe", Resident(kAttrFileName, FileNameValue(u"x|")), false},
      {"DOS name with star", Resident(kAttrFileName, FileNameValue(u"A*B", 5, 2)), false},
      {"Win32+DOS name with '?'", Resident(kAttrFileName, FileNameValue(u"A?B", 5, 3)), false},
      // Linux writes these into POSIX names; only '/' never appears in one.
      {"POSIX name with colons", Resident(kAttrFileName, FileNameValue(u"Image::ExifTool.3pm", 5, 0)), true},
      {"POSIX name with every Windows-forbidden character",
       Resident(kAttrFileName, FileNameValue(u"a\"*:<>?\\|b", 5, 0)), true},
      {"POSIX name with a slash", Resident(kAttrFileName, FileNameValue(u"a/b", 5, 0)), false},
      {"4-byte offsets in $DATA", NonResident(kAttrData, {0x44, 1, 0, 0, 0, 1, 0, 0, 0, 0}), true},
      {"5-byte offset in $DATA", NonResident(kAttrData, {0x51, 1, 1, 0, 0, 0, 0, 0}), false},
      {"5-byte length in $DATA", NonResident(kAttrData, {0x15, 1, 0, 0, 0, 0, 1, 0}), false},
      {"5-byte offset outside $DATA", NonResident(kAttrIndexAllocation, {0x51, 1, 1, 0, 0, 0, 0, 0}), true},
  };
  for (const Case& c : cases) {
    // Every case record holds a standard information attribute followed by the case attribute.
    Bytes r = RecordBuilder().Attr(Resident(kAttrStandardInformation, StdInfo(0))).Attr(c.attribute).Build();
    EXPECT_EQ(IsValidFileRecord(r), c.valid) << c.what;
  }

  // A pair must end inside its attribute: 8 bytes are left after the
  // mapping-pairs offset; header 0x43 needs 8 of them, 0x44 would need 9.
  for (uint8_t header : {0x43, 0x44}) {
    Bytes data = NonResident(kAttrData, Bytes(8, 1));
    // A 64-byte header plus 8 pair bytes leaves nothing to round, so the attribute ends right
    // after the pairs and no zero terminator fits.
    ASSERT_EQ(data.size(), 72u);
    // The low nibble is the length width and the high nibble the offset width, so 0x43 takes 1 + 3
    // + 4 bytes.
    data[64] = header;
    EXPECT_EQ(IsValidFileRecord(RecordBuilder().Attr(data).Build()), header == 0x43) << int(header);
  }

  Bytes resident = Resident(kAttrVolumeName, Bytes(8, 'x'));
  // A value length of 200 exceeds the 32-byte attribute.
  Put(resident, 16, 200, 4);  // value longer than the attribute
  EXPECT_FALSE(IsValidFileRecord(RecordBuilder().Attr(resident).Build()));

  Bytes nonResident = NonResident(kAttrData, {0});
  Put(nonResident, 32, 400, 2);  // mapping pairs beyond the attribute
  EXPECT_FALSE(IsValidFileRecord(RecordBuilder().Attr(nonResident).Build()));

  Bytes longer = Resident(kAttrVolumeName, Bytes(8, 'x'));
  Put(longer, 4, 2000, 4);  // reaches past the record
  EXPECT_FALSE(IsValidFileRecord(RecordBuilder().Attr(longer).Build()));
}

TEST(NtfsFileRecord, NameAcrossASectorEndIsReadWithFixupsApplied) {
  // Put the name so that one character sits on the first sector's last word:
  // on disk that word holds the sequence number, the ':' is in the array.
  RecordBuilder builder;
  // The first name character sits at 56 + 24-byte header + 66-byte value prefix = 146. So filler =
  // (510 − 146) / 2 = 182, and the ':' lands at 146 + 364 = 510.
  const size_t nameStart = builder.Pos() + 24 + 66;
  const size_t filler = (510 - nameStart) / 2;
  std::u16string name(filler, u'a');
  name += u":b";
  Bytes r = builder.Attr(Resident(kAttrFileName, FileNameValue(name))).Build();
  // The tail holds kUsn, so the ':' is absent from the disk bytes and only a check run with
  // fix-ups applied can see it.
  ASSERT_EQ(Get16(r, 510), RecordBuilder::kUsn);
  EXPECT_FALSE(IsValidFileRecord(r));
  name[filler] = u'c';
  // With 'c' in that slot the same layout is valid, so the rejection came from the character
  // alone.
  EXPECT_TRUE(IsValidFileRecord(RecordBuilder().Attr(Resident(kAttrFileName, FileNameValue(name))).Build()));
}

// FindAttribute's index counts only attributes of the requested type, starting at 0, so 1 is the
// second $FILE_NAME and 2 finds nothing.
TEST(NtfsFileRecord, FindAndCountFollowTheWalk) {
  Bytes r = RecordBuilder()
                .Attr(Resident(kAttrStandardInformation, StdInfo(0x20)))
                .Attr(Resident(kAttrFileName, FileNameValue(u"LONGNA~1.TXT")))
                .Attr(Resident(kAttrFileName, FileNameValue(u"long name.txt")))
                .Attr(NonResident(kAttrData, {0x11, 4, 9, 0}))
                .Build();
  ASSERT_TRUE(ApplyFixups(r));
  EXPECT_EQ(CountAttributes(r, kAttrFileName), 2);
  EXPECT_EQ(CountAttributes(r, kAttrIndexRoot), 0);
  auto second = FindAttribute(r, kAttrFileName, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(ReadFileName(*second)->name, u"long name.txt");
  EXPECT_FALSE(FindAttribute(r, kAttrFileName, 2));
  auto data = FindAttribute(r, kAttrData);
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->header.IsResident());
  // The mapping pairs start with header 0x11: one length byte (4) and one offset byte (9).
  EXPECT_EQ(data->MappingPairs()[0], 0x11);

  // The walk ends 8 bytes before the record's end, which its update sequence
  // tells: 1016 in a 1024-byte record even with room after it, 4088 in a
  // 4096-byte one.
  const Bytes attr = Resident(kAttrFileName, FileNameValue(u"x"));
  // Each tuple gives the claimed record size, the first attribute offset and whether it counts.
  // The count word set from the claimed size (3 or 9) limits the walk to (count − 1) × 512 − 8,
  // that is 1016 or 4088, however large the buffer is.
  for (const auto& [recordBytes, at, counted] : {std::tuple{1024, 1016, false}, std::tuple{4096, 1016, true},
                                                 std::tuple{4096, 4000, true}, std::tuple{4096, 4088, false}}) {
    Bytes big = RecordBuilder(4096).Build();
    // Overrides the count Build wrote, so this word alone tells the walk how large the record is.
    Put(big, 6, recordBytes / 512 + 1, 2);
    Put(big, 20, at, 2);
    // The copy is clipped at the buffer's end, since an attribute placed at 4088 would run past
    // 4096.
    std::memcpy(&big[at], attr.data(), std::min<size_t>(attr.size(), big.size() - at));
    EXPECT_EQ(CountAttributes(big, kAttrFileName), counted ? 1 : 0) << recordBytes << " " << at;
  }

  // Lengths that are not multiples of 8 still move the walk forward; it ends.
  Bytes odd(1024, 0);
  Put(odd, 20, 56, 2);
  // The 8-byte writes step by 4 and overlap, each overwriting the upper half of the one before.
  // Every word from 56 to 1016 ends up 0x30 and the word at 1020 holds 1. The count must finish
  // and find at least one $FILE_NAME.
  for (size_t at = 56; at + 8 <= 1024; at += 4) Put(odd, at, 0x00000001'00000030ull, 8);
  EXPECT_GT(CountAttributes(odd, kAttrFileName), 0);
}

TEST(NtfsFileRecord, StandardInformationNeedsFortyValueBytes) {
  // 36 bytes already hold the attributes field at 32, yet only 40 and more are accepted.
  for (size_t valueLength : {36, 40, 48, 72}) {
    Bytes attr = Resident(kAttrStandardInformation, StdInfo(0x06, valueLength));
    // For 36 value bytes, Resident's rounded 64 becomes 60 here.
    Put(attr, 4, 24 + valueLength, 4);  // no padding: the length says exactly how many value bytes
    Bytes r = RecordBuilder().Attr(attr).Build();
    ASSERT_TRUE(ApplyFixups(r));
    // The lookup is dereferenced unchecked because every record here contains the attribute.
    auto si = ReadStandardInformation(*FindAttribute(r, kAttrStandardInformation));
    if (valueLength < 40) {
      EXPECT_FALSE(si) << valueLength;
    } else {
      ASSERT_TRUE(si) << valueLength;
      EXPECT_EQ(si->creationTime, 111u);
      EXPECT_EQ(si->modificationTime, 222u);
      EXPECT_EQ(si->accessTime, 333u);
      EXPECT_EQ(si->fileAttributes, 0x06u);
    }
  }
}

// Names match case-sensitively, and both attribute bits 0x02 and 0x04 must be set. "." maps to 5
// and $Quota to 32. $UsnJrnl with 0x26 gives −2, apart from the −1 of the other rejected cases.
TEST(NtfsFileRecord, SystemFileNumbers) {
  struct Case {
    std::u16string name;
    uint32_t attributes;
    int number;
  } cases[] = {
      {u"$MFT", 0x06, 0},      {u"$UpCase", 0x06, 10}, {u".", 0x06, 5},      {u"$Quota", 0x06, 32},
      {u"$UsnJrnl", 0x26, -2}, {u"$mft", 0x06, -1},    {u"$MFT", 0x02, -1}, {u"$MFT", 0x04, -1},
      {u"notes", 0x06, -1},
  };
  for (const Case& c : cases) {
    Bytes r = RecordBuilder()
                  .Attr(Resident(kAttrStandardInformation, StdInfo(c.attributes)))
                  .Attr(Resident(kAttrFileName, FileNameValue(c.name)))
                  .Build();
    ASSERT_TRUE(ApplyFixups(r));
    EXPECT_EQ(SystemFileNumber(r), c.number) << std::string(c.name.begin(), c.name.end());
  }
}

TEST(NtfsFileRecord, AttributeListEntries) {
  // Three 32-byte slots, the third left zero.
  Bytes list(32 * 3, 0);
  for (int i = 0; i < 2; ++i) {
    Put(list, 32 * i, 0x80, 4);
    Put(list, 32 * i + 4, 32, 2);
    // The file reference carries sequence 3 in its top 16 bits; Record() yields 40 + i, so 41 for
    // the second entry.
    Put(list, 32 * i + 16, 40 + i + (uint64_t{3} << 48), 8);
  }
  auto entries = ReadAttributeList(list);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].Record(), 41u);
  Put(list, 36, 0, 2);  // zero length ends the list
  EXPECT_EQ(ReadAttributeList(list).size(), 1u);
}

// Attach applies fix-ups in place on the caller's buffer, and AddExtension takes an attached
// record by move. Lookups cover the base and then its extensions, so $FILE_NAME index 1 is the
// extension's. Leaving scope undoes the fix-ups in every borrowed buffer.
TEST(NtfsFileRecord, ViewKeepsFixupsUntilReleasedAndSearchesExtensions) {
  const Bytes disk = SimpleRecord(u"base.txt");
  Bytes buffer = disk;
  // Attached records borrow their buffers, which must outlive the view.
  Bytes extDisk = RecordBuilder().Attr(Resident(kAttrFileName, FileNameValue(u"ext.txt"))).Build();
  const Bytes extBefore = extDisk;
  {
    FileRecord view;
    ASSERT_TRUE(view.Attach(buffer, 100));
    EXPECT_NE(buffer, disk) << "fix-ups applied in place";
    FileRecord ext;
    ASSERT_TRUE(ext.Attach(extDisk, 200));
    ASSERT_TRUE(view.AddExtension(std::move(ext)));
    EXPECT_EQ(view.CountAttributes(kAttrFileName), 2);
    EXPECT_EQ(ReadFileName(*view.FindAttribute(kAttrFileName, 1))->name, u"ext.txt");
    EXPECT_FALSE(view.FindAttribute(kAttrFileName, 2));
  }
  EXPECT_EQ(buffer, disk) << "released view puts the buffer back in its disk form";
  EXPECT_EQ(extDisk, extBefore) << "and its extensions too";

  Bytes torn = disk;
  // Breaking the first sector's tail makes Attach fail and leaves the view invalid.
  Put(torn, 510, 0x4242, 2);
  FileRecord rejected;
  EXPECT_FALSE(rejected.Attach(torn, 0));
  EXPECT_FALSE(rejected.IsValid());
}

// An INDX block of 4096 bytes with entries whose $FILE_NAME keys name `parent`.
struct IndexEntrySpec {
  // The parent reference is written as the key's first 8 bytes.
  uint64_t parent;
  // 2 marks the end entry, 16 bytes long with no key; 1 marks an entry the block check skips.
  uint16_t flags;
  // Written at key offsets 40 and 48; data above allocation is rejected.
  uint64_t allocated, dataSize;
};
// Builds the block in disk form: INDX signature, update sequence offset 40 and count 9 (one word
// plus eight sectors), and VCN 3. Entries start at 24 + 40 = 64, 96 bytes each or 16 for the end
// entry. The entries' byte total goes at 28 and 4072 allocated at 32. Then each sector's tail is
// saved into the array and replaced by 0x0033.
Bytes IndexBlock(const std::vector<IndexEntrySpec>& entries) {
  Bytes b(4096, 0);
  Put(b, 0, 0x58444E49, 4);
  Put(b, 4, 40, 2);
  Put(b, 6, 9, 2);
  Put(b, 16, 3, 8);  // VCN
  const size_t firstEntry = 40;
  Put(b, 24, firstEntry, 4);
  size_t pos = 24 + firstEntry;
  for (const IndexEntrySpec& e : entries) {
    const size_t length = (e.flags & 2) ? 16 : 96;
    Put(b, pos + 8, length, 2);
    Put(b, pos + 12, e.flags, 2);
    if (length > 16) {
      Put(b, pos + 16, e.parent, 8);
      Put(b, pos + 56, e.allocated, 8);
      Put(b, pos + 64, e.dataSize, 8);
    }
    pos += length;
  }
  Put(b, 28, pos - 24 - firstEntry, 4);
  Put(b, 32, 4096 - 24, 4);
  Put(b, 40, 0x0033, 2);
  for (size_t i = 0; i < 8; ++i) {
    Put(b, 42 + 2 * i, Get16(b, i * 512 + 510), 2);
    Put(b, i * 512 + 510, 0x0033, 2);
  }
  return b;
}

TEST(NtfsIndexBlock, EntriesMustAgreeOnTheirDirectory) {
  // Record 64 with sequence 2 in the top 16 bits; entries must share both record and sequence.
  const uint64_t dir = 64 | (uint64_t{2} << 48);
  const IndexEntrySpec last{0, 2, 0, 0};
  struct Case {
    const char* what;
    std::vector<IndexEntrySpec> entries;
    bool accepted;
  } cases[] = {
      {"one directory", {{dir, 0, 4096, 100}, {dir, 0, 0, 0}, last}, true},
      {"empty block", {last}, true},
      {"two directories", {{dir, 0, 4096, 100}, {dir + 1, 0, 4096, 100}, last}, false},
      {"same record, other sequence", {{dir, 0, 4096, 100}, {dir + (uint64_t{1} << 48), 0, 0, 0}, last}, false},
      {"data beyond allocation", {{dir, 0, 4096, 100}, {dir, 0, 512, 513}, last}, false},
      {"node entry is skipped", {{dir, 0, 4096, 100}, {dir + 7, 1, 0, 99}, {dir, 0, 0, 0}, last}, true},
      {"flags 3 ends the block", {{dir, 0, 4096, 100}, {dir + 7, 3, 0, 99}}, true},
  };
  for (const Case& c : cases) {
    const Bytes b = IndexBlock(c.entries);
    EXPECT_EQ(IsIndexBlock(b), c.accepted) << c.what;
    // The directory comes from the first entry even in rejected blocks, and is 0 when that entry
    // is the end marker.
    EXPECT_EQ(IndexBlockDirectory(b), c.entries[0].flags & 2 ? 0 : dir) << c.what;
    EXPECT_EQ(IndexBlockVcn(b), 3u);
  }
}

// Each case breaks one field, and the block must be refused without being modified. The total of
// 5000 exceeds the 4072 allocated, count 8 is one short of the nine words 4096 bytes need, and in
// the last case the final sector's tail no longer matches.
TEST(NtfsIndexBlock, HeaderAndFixups) {
  const Bytes good = IndexBlock({{70, 0, 10, 5}, {0, 2, 0, 0}});
  ASSERT_TRUE(IsIndexBlock(good));
  struct Case {
    const char* what;
    size_t offset;
    uint64_t value;
    size_t width;
  } cases[] = {
      {"signature", 0, 0x58444E4A, 4},
      {"allocated beyond buffer", 32, 4097, 4},
      {"total beyond allocated", 28, 5000, 4},
      {"count disagrees with allocation", 6, 8, 2},
      {"sequence offset 39", 4, 39, 2},
      {"torn sector", 7 * 512 + 510, 0x1111, 2},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    Put(b, c.offset, c.value, c.width);
    const Bytes before = b;
    EXPECT_FALSE(IsIndexBlock(b)) << c.what;
    EXPECT_EQ(b, before) << c.what;
  }
  // Half the block is refused even though its header is intact.
  EXPECT_FALSE(IsIndexBlock(ConstBytes(good).first(2048))) << "half a block";
}

// The page is built by hand: "RSTR", the word 9 at 30 and in every sector's last word, and the
// client name "NTFS" in UTF-16 at 144. A 4095-byte view, a changed tail in sector 7, another name
// character and the "CHKD" signature are each refused.
TEST(NtfsRestartPage, ClientNameAndSectorTails) {
  Bytes page(4096, 0);
  std::memcpy(&page[0], "RSTR", 4);
  Put(page, 30, 0x0009, 2);
  const char16_t name[] = u"NTFS";
  for (int i = 0; i < 4; ++i) Put(page, 144 + 2 * i, name[i], 2);
  for (int i = 0; i < 8; ++i) Put(page, i * 512 + 510, 0x0009, 2);
  EXPECT_TRUE(IsRestartPage(page));
  EXPECT_FALSE(IsRestartPage(ConstBytes(page).first(4095)));
  Bytes torn = page;
  Put(torn, 7 * 512 + 510, 0x000A, 2);
  EXPECT_FALSE(IsRestartPage(torn));
  Bytes other = page;
  Put(other, 144, u'X', 2);
  EXPECT_FALSE(IsRestartPage(other));
  Bytes chkd = page;
  std::memcpy(&chkd[0], "CHKD", 4);
  EXPECT_FALSE(IsRestartPage(chkd));
}

}  // namespace
}  // namespace zida
