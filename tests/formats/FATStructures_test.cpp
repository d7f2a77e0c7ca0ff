// FAT boot sectors, tables and directory entries built in memory, one rule
// broken at a time.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Types.h"
#include "formats/FATBootSector.h"
#include "formats/FATDirEntry.h"
#include "formats/FATTable.h"
#include "storage/MemoryStorageDev.h"

namespace zida {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes v little-endian into width bytes at offset at; bytes of v beyond width are dropped.
void Put(Bytes& b, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies the text without its terminating zero, so the rest of the field keeps its old bytes.
void PutText(Bytes& b, size_t at, const char* text) { std::memcpy(&b[at], text, std::strlen(text)); }

// A FAT16 boot sector: 4 sectors per cluster, 4 reserved, 2 FATs of 32 sectors and 512 root
// entries. Its size, 40000 sectors, sits in the dword at 32 because the word at 19 is 0. Bytes per
// sector at 11 stays 0 and reads as 512. The root takes 512*32/512 = 32 sectors, and data starts
// at 4 + 2*32 + 32 = 100.
Bytes Boot16() {
  Bytes b(512, 0);
  b[0] = 0xEB;
  b[13] = 4;
  Put(b, 14, 4, 2);
  b[16] = 2;
  Put(b, 17, 512, 2);
  Put(b, 19, 0, 2);
  Put(b, 22, 32, 2);
  Put(b, 32, 40000, 4);
  PutText(b, 54, "FAT16   ");
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// Turns Boot16 into a floppy layout: 224 root entries (14 sectors), 2880 sectors in the word at
// 19, 9 sectors per FAT and 1 sector per cluster.
Bytes Boot12() {
  Bytes b = Boot16();
  PutText(b, 54, "FAT12   ");
  Put(b, 17, 224, 2);
  Put(b, 19, 2880, 2);
  Put(b, 22, 9, 2);
  b[13] = 1;
  return b;
}

// A FAT32 boot sector: 8 sectors per cluster, 32 reserved, 2 FATs of 1950 sectors in the dword at
// 36, root at cluster 2 and text at 82. Root entries and the 16-bit FAT size stay 0, so data
// starts at 32 + 2*1950 = 3932.
Bytes Boot32() {
  Bytes b(512, 0);
  b[0] = 0xEB;
  b[13] = 8;
  Put(b, 14, 32, 2);
  b[16] = 2;
  Put(b, 32, 2000000, 4);
  Put(b, 36, 1950, 4);
  Put(b, 44, 2, 4);
  PutText(b, 82, "FAT32   ");
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// One little-endian write of width bytes at offset, applied on top of a base sector.
struct Edit {
  size_t offset;
  uint64_t value;
  size_t width;
};

TEST(FATBootSector, ClassificationComesFromTextAndChecks) {
  struct Case {
    const char* what;
    Bytes (*base)();
    std::vector<Edit> edits;
    // type is the expected GetType result; 7 is expected for every sector that must be refused,
    // and the loop checks that IsFAT is false exactly then.
    int type;
  } cases[] = {
      {"FAT12", Boot12, {}, kFsFat12},
      {"FAT16", Boot16, {}, kFsFat16},
      {"FAT32", Boot32, {}, kFsFat32},
      // A FAT16 text wins even where the cluster count says FAT12.
      {"FAT16 text, small volume", Boot16, {{13, 1, 1}, {19, 4000, 2}, {32, 0, 4}}, kFsFat16},
      {"lower-case text", Boot16, {{54, 0x2020203631746166, 8}}, kFsFat16},  // "fat16   "
      {"FAT12 with 200 sectors per FAT", Boot12, {{22, 200, 2}}, kFsFat12},
      {"FAT12 with 250 sectors per FAT", Boot12, {{22, 250, 2}}, 7},
      {"FAT12 with 2000 root entries", Boot12, {{17, 2000, 2}}, kFsFat12},
      {"FAT12 with 2048 root entries", Boot12, {{17, 2048, 2}}, kFsFat12},
      {"FAT12 with 2064 root entries", Boot12, {{17, 2064, 2}}, 7},
      {"FAT12 of 4096-byte sectors with 16384 root entries", Boot12, {{11, 4096, 2}, {17, 16384, 2}}, kFsFat12},
      {"FAT12 of 4096-byte sectors with 16400 root entries", Boot12, {{11, 4096, 2}, {17, 16400, 2}}, 7},
      {"FAT16 with 200 root entries", Boot16, {{17, 200, 2}}, 7},
      {"FAT16 with 520 root entries", Boot16, {{17, 520, 2}}, 7},
      {"sectors per cluster 0", Boot16, {{13, 0, 1}}, 7},
      {"sectors per cluster 3", Boot16, {{13, 3, 1}}, 7},
      {"sectors per cluster 255", Boot32, {{13, 255, 1}}, 7},
      {"sectors per cluster 128", Boot32, {{13, 128, 1}}, kFsFat32},
      {"one FAT", Boot16, {{16, 1, 1}}, 7},
      {"FAT16 without sectors per FAT", Boot16, {{22, 0, 2}}, 7},
      {"FAT32 without sectors per FAT", Boot32, {{36, 0, 4}}, 7},
      {"no signature", Boot32, {{510, 0, 1}}, 7},
      {"4096 bytes per sector is still FAT", Boot32, {{11, 4096, 2}}, kFsFat32},
      {"FAT32 text at the FAT16 place", Boot16, {{54, 0x2020203233544146, 8}}, 7},
      // FAT32 told by the BPB's shape when its text is missing.
      {"FAT32 shape, extension signature 0x29", Boot32, {{82, 0x2020202020202020, 8}, {66, 0x29, 1}}, kFsFat32},
      {"FAT32 shape, extension signature 0x28", Boot32, {{82, 0, 8}, {66, 0x28, 1}}, kFsFat32},
      {"FAT32 shape without the extension", Boot32, {{82, 0, 8}}, 7},
      {"FAT32 shape with root entries", Boot32, {{82, 0, 8}, {66, 0x29, 1}, {17, 512, 2}}, 7},
      {"FAT32 shape with a 16-bit FAT size", Boot32, {{82, 0, 8}, {66, 0x29, 1}, {22, 9, 2}}, 7},
  };
  // The root-entry cases sit on either side of 128 sectors. 2048 entries of 32 bytes fill 128
  // sectors of 512 bytes, and 16384 fill 128 of 4096, while 2064 and 16400 need a 129th. The
  // refused FAT16 counts 200 and 520 leave the root half a sector over (6400 and 16640 bytes).
  // Sectors per cluster 3 and 255 are not powers of two; 128 is.
  for (const Case& c : cases) {
    Bytes b = c.base();
    for (const Edit& e : c.edits) Put(b, e.offset, e.value, e.width);
    const FATBootSector boot(b);
    EXPECT_EQ(boot.GetType(), c.type) << c.what;
    EXPECT_EQ(boot.IsFAT(), c.type != 7) << c.what;
  }
}

TEST(FATBootSector, DerivedValues) {
  Bytes b12 = Boot12();
  // The FAT12 sector gets its size from the dword at 32, with word 19 zeroed.
  Put(b12, 19, 0, 2);
  Put(b12, 32, 5000, 4);
  const FATBootSector fat12(b12);
  ASSERT_EQ(fat12.GetType(), kFsFat12);
  EXPECT_EQ(fat12.TotalSectors(), 5000u) << "dword 32 when word 19 is 0, FAT12 too";
  // 224 entries of 32 bytes fill 7168 bytes, which is 14 sectors.
  EXPECT_EQ(fat12.RootDirSectors(), 14u);
  // FAT copy 1 starts at 4 reserved plus 9, and the root follows both copies at 4 + 18.
  EXPECT_EQ(fat12.FATStart(1), 4u + 9);
  EXPECT_EQ(fat12.RootDirStart(), 4u + 18);
  EXPECT_EQ(fat12.FirstDataSector(), 4u + 18 + 14);

  const FATBootSector fat16(Boot16());
  EXPECT_EQ(fat16.TotalSectors(), 40000u) << "dword 32 when word 19 is 0";
  EXPECT_EQ(fat16.SectorsPerFAT(), 32u);
  EXPECT_EQ(fat16.RootFirstCluster(), 0u);
  EXPECT_EQ(fat16.FirstDataSector(), 4u + 64 + 32);
  // ClusterToSector(base, n) is base + first data sector + (n - 2) * sectors per cluster, so
  // cluster 10 gives 1000 + 100 + 8 * 4 = 1132.
  EXPECT_EQ(fat16.ClusterToSector(1000, 2), 1000u + 100);
  EXPECT_EQ(fat16.ClusterToSector(1000, 10), 1000u + 100 + 8 * 4);

  const FATBootSector fat32(Boot32());
  EXPECT_EQ(fat32.SectorsPerFAT(), 1950u);
  EXPECT_EQ(fat32.RootDirSectors(), 0u);
  EXPECT_EQ(fat32.FirstDataSector(), 32u + 3900);
  // The root cluster comes from the dword at 44; FAT16 gives 0.
  EXPECT_EQ(fat32.RootFirstCluster(), 2u);
  EXPECT_EQ(fat32.TotalSectors(), 2000000u);
  Bytes small32 = Boot32();
  // A zero dword at 32 sends the size to word 19 on FAT32 as well.
  Put(small32, 19, 40960, 2);
  Put(small32, 32, 0, 4);
  EXPECT_EQ(FATBootSector(small32).TotalSectors(), 40960u) << "a small FAT32 keeps its size in word 19";
  // Clusters far out on a large disk stay in 64 bits.
  EXPECT_EQ(fat32.ClusterToSector(uint64_t{1} << 33, 0x0FFFFFF0),
            (uint64_t{1} << 33) + 3932 + uint64_t(0x0FFFFFF0 - 2) * 8);

  Bytes notFat = Boot16();
  // With one FAT the sector is not FAT, and every geometry getter returns 0.
  Put(notFat, 16, 1, 1);
  const FATBootSector none(notFat);
  EXPECT_EQ(none.SectorsPerCluster() + none.ReservedSectors() + none.NumberOfFATs() + none.SectorsPerFAT(), 0u);
  EXPECT_EQ(none.TotalSectors(), 0u);
  EXPECT_EQ(none.RootEntryCount(), 512u) << "read for every type";

  // 100 bytes are too few for a boot sector, so it is not FAT.
  const FATBootSector shortBuffer(std::span<const uint8_t>(Boot16()).first(100));
  EXPECT_FALSE(shortBuffer.IsFAT());

  Bytes keep = Boot32();
  // The copy holds its own bytes: overwriting keep afterwards leaves it a FAT32 sector.
  FATBootSectorCopy copy(keep);
  keep.assign(512, 0);
  EXPECT_EQ(copy.View().GetType(), kFsFat32);
  FATBootSectorCopy second = copy;
  EXPECT_EQ(second.View().SectorsPerFAT(), 1950u);
  // Copying a FATBootSectorCopy gives it a separate buffer.
  EXPECT_NE(second.View().Bytes().data(), copy.View().Bytes().data());
}

// Volumes whose own sectors are larger: every field in sectors is counted in
// 512-byte sectors; other values of the field are read as 512.
TEST(FATBootSector, FieldsInSectorsScaleWithTheSectorSize) {
  struct Case {
    Bytes (*base)();
    uint16_t bytesPerSector;
    uint32_t cluster, reserved, fat, root;
    uint64_t total, firstData;
    // Each row gives expected values for one bytes-per-sector value. 1000 is read as 512, so its
    // row matches the 512 row.
    uint32_t backup;
  } cases[] = {
      {Boot32, 512, 8, 32, 1950, 0, 2000000, 32 + 3900, 6},
      {Boot32, 4096, 64, 256, 15600, 0, 16000000, 256 + 31200, 48},
      {Boot32, 2048, 32, 128, 7800, 0, 8000000, 128 + 15600, 24},
      {Boot32, 1000, 8, 32, 1950, 0, 2000000, 32 + 3900, 6},
      // 512 root entries take 16 KiB: four 4096-byte sectors.
      {Boot16, 4096, 32, 32, 256, 32, 320000, 32 + 512 + 32, 48},
      {Boot16, 1024, 8, 8, 64, 32, 80000, 8 + 128 + 32, 12},
  };
  for (const Case& c : cases) {
    Bytes b = c.base();
    // A 4096-byte sector is 8 of 512. So 8 sectors per cluster become 64, 32 reserved become 256,
    // the FAT 15600, and data starts at 256 + 2*15600 = 31456.
    Put(b, 11, c.bytesPerSector, 2);
    const FATBootSector boot(b);
    SCOPED_TRACE(std::to_string(c.bytesPerSector) + " bytes per sector, type " + std::to_string(boot.GetType()));
    ASSERT_TRUE(boot.IsFAT());
    EXPECT_EQ(boot.SectorsPerCluster(), c.cluster);
    EXPECT_EQ(boot.ReservedSectors(), c.reserved);
    EXPECT_EQ(boot.SectorsPerFAT(), c.fat);
    EXPECT_EQ(boot.RootDirSectors(), c.root);
    EXPECT_EQ(boot.TotalSectors(), c.total);
    EXPECT_EQ(boot.FirstDataSector(), c.firstData);
    // The backup offset scales like the rest: 6 at 512 bytes, 12 at 1024, 24 at 2048, 48 at 4096.
    EXPECT_EQ(boot.BackupBootOffset(), c.backup);
  }
  // 128 sectors of 4096 bytes: 512 KiB clusters, 1024 of this program's sectors.
  Bytes big = Boot32();
  Put(big, 11, 4096, 2);
  big[13] = 128;
  // 128 sectors of 4096 bytes are 512 KiB, which is 1024 sectors of 512.
  EXPECT_EQ(FATBootSector(big).SectorsPerCluster(), 1024u);
}

TEST(FATBootSector, SignatureAndFATStartTests) {
  Bytes s(512, 0);
  EXPECT_FALSE(HasBootSignature(s));
  s[510] = 0x55;
  s[511] = 0xAA;
  EXPECT_FALSE(HasBootSignature(s)) << "byte 0 is zero";
  s[0] = 0xEB;
  // 0xEB at byte 0 together with 0x55 0xAA at 510 passes; every base sector in this file starts
  // with it.
  EXPECT_TRUE(HasBootSignature(s));

  struct Case {
    std::vector<uint8_t> head;
    // fatStart says whether LooksLikeFATStart must accept a sector that starts with head and is
    // zero after it.
    bool fatStart;
  } cases[] = {
      {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true},  // FAT32
      {{0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},  // FAT32 with top bits, FAT16 too
      {{0xF8, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, true},  // FAT16
      {{0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0x05, 0x60}, true},  // FAT12 floppy
      {{0xF8, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}, false},
      {{0xE0, 0xFF, 0xFF, 0, 0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    Bytes sector(512, 0);
    std::copy(c.head.begin(), c.head.end(), sector.begin());
    // The refused heads differ from the accepted ones in byte 2 (0x7F) or byte 0 (0xE0), or by
    // being all zero.
    EXPECT_EQ(LooksLikeFATStart(sector), c.fatStart) << std::hex << int(c.head[0]) << int(c.head[3]);
  }
}

// ---------------------------------------------------------------- tables

// A FAT16 copy of `sectors` sectors with the given chains, as the device holds it.
Bytes Fat16Copy(uint32_t sectors, const std::vector<std::pair<uint32_t, uint16_t>>& entries) {
  // Entries 0 and 1 get 0xFFF8 and 0xFFFF from the little-endian dword. Each later entry is 2
  // bytes at cluster*2, so 12 sectors hold 3072 entries.
  Bytes b(sectors * 512, 0);
  Put(b, 0, 0xFFFFFFF8, 4);
  for (auto [cluster, value] : entries) Put(b, cluster * 2, value, 2);
  return b;
}

TEST(FATTable, Fat16ChecksSignatureSanityAndChainShape) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint16_t>> entries;
    // valid is the expected IsValid. End marks, bad marks and chains that run downward pass. Two
    // entries leading to one cluster, any loop, a link to 1, and a link at or past entry 3072
    // fail.
    bool valid;
  } cases[] = {
      {"empty", {}, true},
      {"two files", {{2, 3}, {3, 4}, {4, 0xFFFF}, {5, 0xFFF8}}, true},
      {"chain that runs backwards", {{10, 9}, {9, 8}, {8, 7}, {7, 0xFFFF}}, true},
      {"bad cluster mark", {{6, 0xFFF7}}, true},
      {"5 and 9 both lead to 12", {{5, 12}, {9, 12}, {12, 0xFFFF}}, false},
      {"7 points to itself", {{7, 7}}, false},
      {"loop 20 -> 21 -> 20", {{20, 21}, {21, 20}}, false},
      {"chain that runs into a loop", {{30, 31}, {31, 32}, {32, 31}}, false},
      {"loop entered midway, walked from the back", {{40, 35}, {35, 36}, {36, 35}}, false},
      {"points to cluster 1", {{8, 1}}, false},
      {"points past the table", {{8, 3072}}, false},
      {"0xFFF6 is past the table too", {{8, 0xFFF6}}, false},
  };
  for (const Case& c : cases) {
    // No device is needed: LoadFromBytes hands the table its bytes directly.
    CFAT16Table table(nullptr, 0, 12);
    ASSERT_TRUE(table.LoadFromBytes(Fat16Copy(12, c.entries))) << c.what;
    EXPECT_EQ(table.IsValid(), c.valid) << c.what;
  }
  CFAT16Table noSignature(nullptr, 0, 12);
  Bytes b = Fat16Copy(12, {});
  // Entry 0 becomes 0xFFF0 while entry 1 stays 0xFFFF, and the table is refused for that alone.
  Put(b, 0, 0xFFFFFFF0, 4);
  ASSERT_TRUE(noSignature.LoadFromBytes(b));
  EXPECT_FALSE(noSignature.IsValid());
}

TEST(FATTable, LongChainsAreCheckedInLinearTime) {
  // One chain through every cluster from the top down: walked naively from
  // each cluster in turn it would take n^2/2 steps.
  const uint32_t sectors = 20000;  // 2.56 million entries
  // 20000 sectors of 128 four-byte entries give 2,560,000 entries.
  Bytes b(size_t(sectors) * 512, 0);
  Put(b, 0, 0x0FFFFFF8, 4);
  Put(b, 4, 0x0FFFFFFF, 4);
  const uint32_t entries = sectors * 128;
  // Each cluster from 3 to entries-9 links to the one below, and entry 2 is then set to end the
  // chain. So one chain runs from the top down through 2,559,990 clusters, and the last 8 entries
  // stay free.
  for (uint32_t c = 3; c < entries - 8; ++c) Put(b, c * 4, c - 1, 4);
  Put(b, 8, 0x0FFFFFFF, 4);
  CFAT32Table table(nullptr, 0, sectors);
  ASSERT_TRUE(table.LoadFromBytes(b));
  EXPECT_TRUE(table.IsValid());
  // Entry 2 now points back at the top cluster, closing the whole chain into one ring that IsValid
  // must find.
  Put(b, 8, entries - 9, 4);  // close it into a ring
  ASSERT_TRUE(table.LoadFromBytes(b));
  EXPECT_FALSE(table.IsValid());
}

TEST(FATTable, NextClusterPerWidth) {
  // FAT12: entries 2..5 = 0x003, 0xFF7, 0xFF8, 0xFFF, packed 1.5 bytes each.
  Bytes b12(512, 0);
  const uint16_t v12[] = {0xFF0, 0xFFF, 0x003, 0xFF7, 0xFF8, 0xFFF, 0x123};
  for (uint32_t i = 0; i < 7; ++i) {
    // Entry i starts at byte i*3/2, so entries 0-6 cover bytes 0-10.
    const size_t at = i * 3 / 2;
    const uint16_t old = uint16_t(b12[at] | (b12[at + 1] << 8));
    // Odd entries take the high 12 bits of their word and keep the low nibble shared with the
    // entry before. Even entries take the low 12 bits and keep the top nibble. Entry 1, for one,
    // sits in bytes 1-2 as 0xFFF << 4.
    const uint16_t word = (i & 1) ? uint16_t((old & 0x000F) | (v12[i] << 4)) : uint16_t((old & 0xF000) | v12[i]);
    Put(b12, at, word, 2);
  }
  CFAT12Table t12(nullptr, 0, 1);
  // Before loading, every lookup gives 0.
  EXPECT_EQ(t12.GetNextCluster(2), 0u) << "not loaded";
  ASSERT_TRUE(t12.LoadFromBytes(b12));
  EXPECT_TRUE(t12.IsValid());
  EXPECT_EQ(t12.GetNextCluster(2), 0x003u);
  EXPECT_EQ(t12.GetNextCluster(3), 0xFF7u) << "bad-cluster mark passes as it is";
  // 0xFF8 and 0xFFF come back as kFATEndOfChain and kFATEndAllOnes, the same values the FAT16
  // table gives for its end marks.
  EXPECT_EQ(t12.GetNextCluster(4), kFATEndOfChain);
  EXPECT_EQ(t12.GetNextCluster(5), kFATEndAllOnes);
  EXPECT_EQ(t12.GetNextCluster(6), 0x123u);
  EXPECT_EQ(t12.GetNextCluster(340), 0u) << "last two bytes lie past the copy";
  // 512 bytes hold 341 whole 12-bit entries: 4096 bits / 12 = 341.3, rounded down.
  EXPECT_EQ(t12.EntryCount(), 341u);

  CFAT16Table t16(nullptr, 0, 12);
  ASSERT_TRUE(t16.LoadFromBytes(Fat16Copy(12, {{2, 0xFFF7}, {3, 0xFFF8}, {4, 0xFFFE}, {5, 0xFFFF}, {6, 9}})));
  EXPECT_EQ(t16.GetNextCluster(2), 0xFFF7u);
  // 0xFFF8 and 0xFFFE both read as end of chain and 0xFFFF as all ones, while 0xFFF7 passes
  // unchanged.
  EXPECT_EQ(t16.GetNextCluster(3), kFATEndOfChain);
  EXPECT_EQ(t16.GetNextCluster(4), kFATEndOfChain);
  EXPECT_EQ(t16.GetNextCluster(5), kFATEndAllOnes);
  EXPECT_EQ(t16.GetNextCluster(6), 9u);
  // 3072 is the first index past a 12-sector FAT16; like the largest index, it reads 0.
  EXPECT_EQ(t16.GetNextCluster(12 * 256), 0u);
  EXPECT_EQ(t16.GetNextCluster(0xFFFFFFFF), 0u);

  Bytes b32(256 * 512, 0);
  Put(b32, 0, 0x0FFFFFF8, 4);
  Put(b32, 4, 0xFFFFFFFF, 4);
  Put(b32, 8, 0x10000005, 4);
  CFAT32Table t32(nullptr, 0, 256);
  ASSERT_TRUE(t32.LoadFromBytes(b32));
  EXPECT_EQ(t32.GetNextCluster(2), 0x10000005u) << "top bits kept, so the chain ends";
  // 256 sectors of 128 entries end before index 32768.
  EXPECT_EQ(t32.GetNextCluster(256 * 128), 0u);
}

TEST(FATTable, SizeWindows) {
  struct Case {
    int type;
    uint32_t sectors;
    bool loads;
  } cases[] = {
      // FAT12 up to two 4096-byte sectors; small FAT32 volumes have small FATs.
      {kFsFat12, 0, false}, {kFsFat12, 1, true},    {kFsFat12, 16, true},     {kFsFat12, 17, false},
      {kFsFat16, 11, false}, {kFsFat16, 12, true},  {kFsFat16, 256, true},    {kFsFat16, 257, false},
      {kFsFat32, 0, false}, {kFsFat32, 1, true}, {kFsFat32, 128000, true}, {kFsFat32, 128001, false},
  };
  // 300000 sectors leave room for the largest table tried, 128001 sectors.
  CMemoryStorageDev device(300000);
  for (const Case& c : cases) {
    // NewFATTable makes a table for a FAT type at any size; only Load applies the size window.
    auto table = NewFATTable(&device, c.type, 0, c.sectors);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->Load(), c.loads) << c.type << " " << c.sectors;
    // A zeroed device carries no signature, so no loaded table is valid.
    EXPECT_FALSE(table->IsValid()) << "zeroes carry no signature";
  }
  // A type that is not FAT gets no table from either factory.
  EXPECT_FALSE(NewFATTable(&device, kFsNtfs, 0, 20));
  EXPECT_FALSE(MakeFATTable(&device, 7, 0, 20));
}

TEST(FATTable, PairPrefersTheFirstSoundCopy) {
  CMemoryStorageDev device(100);
  const Bytes good = Fat16Copy(12, {{2, 7}, {7, 0xFFFF}});
  const Bytes other = Fat16Copy(12, {{2, 8}, {8, 0xFFFF}});
  const Bytes crossed = Fat16Copy(12, {{5, 12}, {9, 12}});
  // Copy 0 goes at sector 10 and copy 1 at 22, right after copy 0's 12 sectors.
  auto place = [&](const Bytes& first, const Bytes& second) {
    device.Write(10, first.data(), first.size());
    device.Write(22, second.data(), second.size());
  };

  place(good, other);
  auto pair = MakeFATPair(&device, 10, kFsFat16, 12, true, true);
  ASSERT_TRUE(pair->First());
  // Second() stays empty while copy 0 is sound.
  EXPECT_FALSE(pair->Second()) << "copy 1 only when copy 0 is absent";
  EXPECT_EQ(pair->GetNextCluster(2), 7u);
  // With the first flag false, lookups come from copy 1 even though copy 0 is sound.
  EXPECT_EQ(MakeFATPair(&device, 10, kFsFat16, 12, false, true)->GetNextCluster(2), 8u);

  place(crossed, other);
  // Copy 0 has two entries leading to 12, so it is refused and the pair falls back to copy 1.
  EXPECT_EQ(MakeFATPair(&device, 10, kFsFat16, 12, true, true)->GetNextCluster(2), 8u);

  place(crossed, crossed);
  pair = MakeFATPair(&device, 10, kFsFat16, 12, true, true);
  EXPECT_FALSE(pair->First());
  EXPECT_FALSE(pair->Second());
  // With both copies refused, every lookup gives 0, whether in range or not.
  for (uint32_t c : {0u, 2u, 5u, 12u, 3000u}) EXPECT_EQ(pair->GetNextCluster(c), 0u);

  place(good, other);
  // Sector 15 lies inside copy 0 (sectors 10-21), so loading it fails.
  device.MarkBad(15);
  EXPECT_EQ(MakeFATPair(&device, 10, kFsFat16, 12, true, true)->GetNextCluster(2), 8u) << "unreadable copy 0";
  // With the second flag false there is no fallback, and the unreadable copy 0 leaves lookups at
  // 0.
  EXPECT_EQ(MakeFATPair(&device, 10, kFsFat16, 12, true, false)->GetNextCluster(2), 0u);
}

// ---------------------------------------------------------------- entries

Bytes Entry(const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
  Bytes e(32, 0);
  std::memcpy(&e[0], name11, 11);
  e[11] = attributes;
  // Times are hour<<11 | minute<<5 | seconds/2, and dates (year-1980)<<9 | month<<5 | day. The
  // cluster is split into a high word at 20 and a low word at 26.
  Put(e, 14, (10 << 11) | (30 << 5) | 15, 2);          // 10:30:30
  Put(e, 16, ((2020 - 1980) << 9) | (6 << 5) | 15, 2);  // 2020-06-15
  Put(e, 18, ((2021 - 1980) << 9) | (1 << 5) | 2, 2);
  Put(e, 20, cluster >> 16, 2);
  // The write time is 23:59 with seconds field 29, read back as 58 seconds.
  Put(e, 22, (23 << 11) | (59 << 5) | 29, 2);
  Put(e, 24, ((2021 - 1980) << 9) | (12 << 5) | 31, 2);
  Put(e, 26, cluster & 0xFFFF, 2);
  Put(e, 28, size, 4);
  return e;
}

TEST(FATDirEntry, Plausibility) {
  struct Case {
    const char* what;
    Bytes entry;
    // strict and loose are the expected results of IsPlausibleEntry(true) and (false). Only strict
    // refuses a file whose size and start cluster disagree, or a directory with a size whose
    // cluster has a high word. Both refuse bad name bytes and the reserved attribute.
    bool strict, loose;
  } cases[] = {
      {"file", Entry("README  TXT", 0x20, 5, 100), true, true},
      {"empty file", Entry("EMPTY   TXT", 0x20, 0, 0), true, true},
      {"size 100, cluster 0", Entry("README  TXT", 0x20, 0, 100), false, true},
      {"size 0, cluster 9", Entry("README  TXT", 0x20, 9, 0), false, true},
      {"directory", Entry("SUB        ", 0x10, 0x12345, 0), true, true},
      {"directory with size and high word", Entry("SUB        ", 0x10, 0x10005, 10), false, true},
      {"directory with size, low word only", Entry("SUB        ", 0x10, 5, 10), true, true},
      {"deleted", Entry("\xE5OTES   TXT", 0x20, 5, 10), true, true},
      {"dot", Entry(".          ", 0x10, 5, 0), true, true},
      {"leading space", Entry(" ABC    TXT", 0x20, 5, 10), false, false},
      {"star", Entry("A*C     TXT", 0x20, 5, 10), false, false},
      {"0xFF in extension", Entry("ABC     TX\xFF", 0x20, 5, 10), false, false},
      {"control byte", Entry("AB\x10     TXT", 0x20, 5, 10), false, false},
      {"reserved attribute", Entry("ABC     TXT", 0x60, 5, 10), false, false},
      {"label", Entry("MY*LABEL   ", 0x08, 0, 0), true, true},
      {"long-name piece", Bytes(32, 0xFF), true, true},
  };
  // Attribute 0x0F turns the all-0xFF slot into a long-name piece, which passes both checks though
  // its other bytes are 0xFF.
  cases[15].entry[11] = 0x0F;
  for (const Case& c : cases) {
    const FATDirEntry e(c.entry);
    EXPECT_EQ(e.IsPlausibleEntry(true), c.strict) << c.what;
    EXPECT_EQ(e.IsPlausibleEntry(false), c.loose) << c.what;
  }
}

TEST(FATDirEntry, DatesAndTimesUnlessSwitchedOff) {
  struct Case {
    const char* what;
    size_t offset;
    uint16_t value;
    // dateField picks which check is switched off: checkDates for the date fields, checkTimes for
    // the time fields.
    bool dateField;
  } cases[] = {
      {"month 13 in creation date", 16, (40 << 9) | (13 << 5) | 1, true},
      {"day 0 in write date", 24, (40 << 9) | (5 << 5) | 0, true},
      {"month 0 in access date", 18, (40 << 9) | (0 << 5) | 3, true},
      {"hour 24 in creation time", 14, (24 << 11), false},
      {"minute 60 in write time", 22, (1 << 11) | (60 << 5), false},
      {"seconds/2 of 30", 22, 30, false},
  };
  for (const Case& c : cases) {
    Bytes b = Entry("README  TXT", 0x20, 5, 100);
    Put(b, c.offset, c.value, 2);
    const FATDirEntry e(b);
    // With every check on, each broken field makes the entry implausible.
    EXPECT_FALSE(e.IsPlausibleEntry(false)) << c.what;
    FATEntryChecks off;
    (c.dateField ? off.checkDates : off.checkTimes) = false;
    // Switching off only the matching check makes the same entry pass.
    EXPECT_TRUE(e.IsPlausibleEntry(false, off)) << c.what;
  }
  Bytes zero = Entry("README  TXT", 0x20, 5, 100);
  for (size_t at : {14, 16, 18, 22, 24}) Put(zero, at, 0, 2);
  // Zero in all five date and time fields passes even the strict check.
  EXPECT_TRUE(FATDirEntry(zero).IsPlausibleEntry(true)) << "zero dates and times are allowed";
}

TEST(FATDirEntry, FieldsNamesAndPieces) {
  const FATDirEntry file(Entry("README  TXT", 0x21, 0x00030005, 1234));
  EXPECT_EQ(file.GetStartCluster(), 0x00030005u) << "high word kept on every type";
  EXPECT_EQ(file.FileSize(), 1234u);
  EXPECT_EQ(file.FormatShortName(), u"README.TXT");
  EXPECT_EQ(DecodeDosDate(file.Fields().creationDate).year, 2020);
  EXPECT_EQ(DecodeDosTime(file.Fields().writeTime).seconds, 58);

  struct Case {
    const char* name11;
    bool label;
    std::u16string text;
  } cases[] = {
      {"\xE5OTES   TXT", false, u"#OTES.TXT"},
      {"NOEXT      ", false, u"NOEXT"},
      {"MY VOLUME  ", true, u"MY VOLUME"},
      {"VOLUMELABEL", true, u"VOLUMELABEL"},
      {"VOLUMELABEL", false, u"VOLUMELA.BEL"},
      {"CAF\x82    TXT", false, u"CAF\u201A.TXT"},  // code page byte, widened
      {"\xE9T\xC9     TXT", false, u"\u00E9T\u00C9.TXT"},
  };
  // A leading 0xE5 shows as '#'. Labels join all 11 bytes without a dot and drop trailing spaces,
  // while other names put a dot after byte 8, as VOLUMELA.BEL shows.
  for (const Case& c : cases) EXPECT_EQ(FATDirEntry(Entry(c.name11, 0x20, 0, 0)).FormatShortName(c.label), c.text);

  // Byte 12's case flags: 0x08 lower-case name, 0x10 lower-case extension;
  // a label keeps its capitals.
  const struct {
    uint8_t flags;
    bool label;
    std::u16string text;
  } caseCases[] = {
      {0x08, false, u"cat.JPG"}, {0x10, false, u"CAT.jpg"}, {0x18, false, u"cat.jpg"}, {0x18, true, u"CATJPG"},
  };
  for (const auto& c : caseCases) {
    Bytes e = Entry("CAT     JPG", 0x20, 0, 0);
    e[12] = c.flags;
    // A label ignores the case flags and keeps all 11 bytes together.
    EXPECT_EQ(FATDirEntry(e).FormatShortName(c.label), c.text) << int(c.flags);
  }
  Bytes deleted = Entry("\xE5" "AT     JPG", 0x20, 0, 0);
  deleted[12] = 0x18;
  // The deleted mark and both lower-case flags apply together.
  EXPECT_EQ(FATDirEntry(deleted).FormatShortName(), u"#at.jpg");

  EXPECT_TRUE(FATDirEntry(Entry(".          ", 0x10, 5, 0)).IsDotEntry());
  EXPECT_TRUE(FATDirEntry(Entry("..         ", 0x10, 0, 0)).IsDotDotEntry());
  // Dot-dot needs the directory attribute, and the label test needs the attribute to be exactly
  // 0x08, so 0x28 fails.
  EXPECT_FALSE(FATDirEntry(Entry("..         ", 0x20, 0, 0)).IsDotDotEntry());
  EXPECT_FALSE(FATDirEntry(Entry(".          ", 0x10, 5, 0)).IsDotDotEntry());
  EXPECT_TRUE(FATDirEntry(Entry("LABEL      ", 0x08, 0, 0)).IsVolumeLabel());
  EXPECT_FALSE(FATDirEntry(Entry("LABEL      ", 0x28, 0, 0)).IsVolumeLabel());

  Bytes lfn(32, 0);
  lfn[0] = 0x41;
  lfn[11] = 0x0F;
  const std::u16string text = u"abcdefghijklm";
  // The 13 UTF-16 units of a long-name piece lie at these offsets, skipping bytes 11-13 and 26-27.
  const size_t at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t i = 0; i < 13; ++i) Put(lfn, at[i], text[i], 2);
  const FATDirEntry piece(lfn);
  EXPECT_TRUE(piece.IsLongNamePiece());
  // With 0x41 in byte 0 and 0x0F in byte 11, the piece reads back as all 13 units.
  EXPECT_EQ(piece.ReadLongNamePiece(), text);
}

TEST(FATDirEntry, LabelSearchInABlock) {
  Bytes block;
  auto add = [&](const Bytes& e) { block.insert(block.end(), e.begin(), e.end()); };
  add(Entry("README  TXT", 0x20, 5, 100));
  add(Entry("OLDLABEL   ", 0x28, 0, 0));           // label + archive: not the label
  add(Entry("\xE5" "ELETED    ", 0x08, 0, 0));     // deleted label
  add(Entry("DATA DISK  ", 0x08, 0, 0));
  // Padding to 2048 bytes leaves zero slots after the four entries.
  block.resize(2048, 0);
  std::u16string label;
  // The label is the live entry whose attribute is exactly 0x08. Slot 1 also has the archive bit
  // and slot 2 is deleted, so slot 3 is taken.
  EXPECT_TRUE(FindLabelInBlock(block, label));
  EXPECT_EQ(label, u"DATA DISK");

  Bytes stops = block;
  stops[32 * 2 + 1] = '*';  // an implausible record before the label ends the block
  stops[32 * 2] = 'X';
  stops[32 * 2 + 11] = 0x20;
  // Slot 2 now reads as X followed by a star, with the archive attribute: an implausible record
  // that ends the search before slot 3.
  EXPECT_FALSE(FindLabelInBlock(stops, label));
}

}  // namespace
}  // namespace zida
