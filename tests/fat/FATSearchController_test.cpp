// The FAT controller's per-sector tests and candidate rules on sectors made
// by hand, and zida-cli scan on a FAT volume.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat/FATSearchController.h"
#include "fixtures/FatImage.h"
#include "storage/MemoryStorageDev.h"
#include "fixtures/TestSupport.h"
#include "catalogue/ScanStatistics.h"

namespace zida {
namespace {

using Sector = std::vector<uint8_t>;
constexpr uint16_t kDate = (45 << 9) | (1 << 5) | 1;

void PutEntry(Sector& s, size_t index, const std::string& name11, uint8_t attributes, uint32_t cluster, uint32_t size,
              uint16_t date = kDate) {
  uint8_t* r = s.data() + index * 32;
  std::copy(name11.begin(), name11.end(), r);
  r[11] = attributes;
  r[16] = r[18] = r[24] = date & 0xFF;
  r[17] = r[19] = r[25] = date >> 8;
  r[20] = (cluster >> 16) & 0xFF;
  r[21] = cluster >> 24;
  r[26] = cluster & 0xFF;
  r[27] = (cluster >> 8) & 0xFF;
  for (int i = 0; i < 4; ++i) r[28 + i] = (size >> (8 * i)) & 0xFF;
}

Sector DotSector(uint32_t cluster, uint32_t parent) {
  Sector s(512, 0);
  PutEntry(s, 0, ".          ", 0x10, cluster, 0);
  PutEntry(s, 1, "..         ", 0x10, parent, 0);
  return s;
}

TEST(FATSearchController, DirectorySectorTest) {
  struct Case {
    const char* what;
    Sector sector;
    int kind;
    uint32_t entries;
  };
  std::vector<Case> cases;
  {
    Sector s = DotSector(7, 0);
    cases.push_back({"dots then the end", s, 2, 0});
    PutEntry(s, 2, "A       TXT", 0x20, 9, 100);
    PutEntry(s, 3, "B       TXT", 0x20, 9, 100);  // same cluster as A: broken, still a "." sector
    cases.push_back({"dots with a broken pair", s, 2, 1});
  }
  {
    Sector s(512, 0);
    PutEntry(s, 0, "A       TXT", 0x20, 9, 100);
    PutEntry(s, 1, "B       TXT", 0x20, 10, 100);
    cases.push_back({"two entries then the end", s, 1, 2});
    Sector one(512, 0);
    PutEntry(one, 0, "A       TXT", 0x20, 9, 100);
    cases.push_back({"one entry then the end", one, 0, 1});
    Sector same = s;
    PutEntry(same, 1, "B       TXT", 0x20, 9, 100);
    cases.push_back({"two live entries sharing a cluster", same, 0, 1});
    Sector deleted = same;
    deleted[32] = 0xE5;
    cases.push_back({"a deleted entry may share it", deleted, 1, 2});
    Sector strict = s;
    PutEntry(strict, 2, "C       TXT", 0x20, 0, 100);  // size without a cluster
    cases.push_back({"a record failing the strict test", strict, 0, 2});
    Sector badDate = s;
    PutEntry(badDate, 2, "C       TXT", 0x20, 11, 100, (45 << 9) | (13 << 5) | 1);
    cases.push_back({"a month of 13", badDate, 0, 2});
  }
  {
    // The end of a long name that began in the sector before: pieces 2 and
    // 1, then its short entry.
    Sector s(512, 0);
    for (size_t i = 0; i < 2; ++i) {
      s[i * 32] = static_cast<uint8_t>(2 - i);
      s[i * 32 + 11] = 0x0F;
      s[i * 32 + 1] = 'x';
    }
    PutEntry(s, 2, "LONGNA~1TXT", 0x20, 9, 100);
    cases.push_back({"pieces then a short entry", s, 1, 1});
    Sector full(512, 0);
    for (size_t i = 0; i < 16; ++i) {
      full[i * 32] = 0xE5;
      full[i * 32 + 11] = 0x0F;
    }
    cases.push_back({"a sector of deleted pieces", full, 1, 0});
    Sector odd = s;
    odd[0] = 0x33;  // sequence 51: no name has that many pieces
    odd[32 + 12] = 1;  // a type other than 0
    cases.push_back({"pieces no writer leaves", odd, 0, 1});
  }
  for (const Case& c : cases) {
    const FATDirSectorTest t = TestDirectorySector(c.sector);
    EXPECT_EQ(t.kind, c.kind) << c.what;
    EXPECT_EQ(t.entries, c.entries) << c.what;
    if (c.kind == 2) {
      EXPECT_EQ(t.dotCluster, 7u) << c.what;
      EXPECT_EQ(t.dotDotCluster, 0u) << c.what;
    }
  }
}

TEST(FATSearchController, SectorsAreIndexedByKindAndZeroFirstBytesAreSkipped) {
  CMemoryStorageDev dev(1000);
  CFATSearchController fat;
  fat.SetDevice(&dev);
  fat.SetChunkSectors(6144);
  ScanStatistics stats;
  Sector plain(512, 0);
  PutEntry(plain, 0, "A       TXT", 0x20, 9, 100);
  PutEntry(plain, 1, "B       TXT", 0x20, 10, 100);
  Sector zeroFirst = plain;
  zeroFirst[0] = 0;  // a valid directory apart from its first byte
  fat.ExamineSector(100, DotSector(5, 0), stats);
  fat.ExamineSector(101, plain, stats);
  fat.ExamineSector(102, zeroFirst, stats);
  const auto& records = fat.DirectorySectors().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].sector, 100u);
  EXPECT_EQ(records[0].dotCluster, 5u);
  EXPECT_EQ(records[1].sector, 101u);
  EXPECT_EQ(records[1].dotCluster, kFATNoDotCluster);
  EXPECT_EQ(stats.counters[kStatFatDotSectors], 1u);
  EXPECT_EQ(stats.counters[kStatFatDirSectors], 1u);
  EXPECT_EQ(stats.counters[kStatFatDirEntries], 2u);
}

// "." sectors of one volume: the first makes candidates for each cluster
// size it allows, the later ones confirm the size that fits them all.
TEST(FATSearchController, DotSectorsInferAndConfirmAVolume) {
  CMemoryStorageDev dev(200000);
  CFATSearchController fat;
  fat.SetDevice(&dev);
  ScanStatistics stats;
  const uint64_t data = 600;
  for (uint32_t c : {10u, 14u, 30u}) fat.ExamineSector(data + 8 * (c - 2), DotSector(c, 0), stats);
  std::vector<CSearchedPartitionInfo*> found;
  fat.GetFoundPartitions(found);
  ASSERT_EQ(found.size(), 1u) << "the unconfirmed sizes are dropped";
  auto* p = static_cast<CFATSearchedPartitionInfo*>(found[0]);
  EXPECT_EQ(p->firstDataSector, data);
  EXPECT_EQ(p->sectorsPerCluster, 8);
  EXPECT_EQ(p->folderMatches, 2u);
  EXPECT_EQ(p->flags, kFATFromDotSector);
  EXPECT_EQ(p->score, 30u);
  EXPECT_EQ(p->reservedSectors, 1);
  EXPECT_EQ(p->fileSystem, kFsFat16);  // (200000 - 600) / 8 clusters
  EXPECT_EQ(p->rootValue, 32u);
  EXPECT_EQ(p->start + 1 + 2 * p->sectorsPerFAT + 32, data);
  for (auto* f : found) delete f;
}

TEST(FATSearchController, CandidateGeometryIsChecked) {
  // A FAT16 boot sector: 4 reserved, 2 FATs of 32 sectors, 512 root entries, 4 sectors per cluster.
  Sector boot(512, 0);
  boot[13] = 4;
  boot[14] = 4;
  boot[16] = 2;
  boot[17] = 0x00;
  boot[18] = 0x02;
  boot[22] = 64;
  const uint32_t total = 65536;
  boot[32] = total & 0xFF;
  boot[33] = (total >> 8) & 0xFF;
  boot[34] = (total >> 16) & 0xFF;
  std::copy_n("FAT16   ", 8, boot.begin() + 54);
  boot[0] = 0xEB;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  auto c = CandidateFromBootSector(2048, boot, false, 2048 + total);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->firstDataSector, 2048u + 4 + 128 + 32);
  EXPECT_EQ(c->clusterCount, (total - 164) / 4);
  EXPECT_EQ(c->flags, kFATBootFat16);
  // On a device that ends early the volume is cut to it.
  auto cut = CandidateFromBootSector(2048, boot, false, 2048 + 40000);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->totalSectors, 40000u);
  // FATs too small for the clusters: no candidate.
  boot[22] = 32;
  EXPECT_FALSE(CandidateFromBootSector(2048, boot, false, 2048 + total));
  // Too few clusters for FAT16.
  boot[22] = 64;
  EXPECT_FALSE(CandidateFromBootSector(2048, boot, false, 2048 + 4000));
}

TEST(FATSearchController, CliScanShowsTheFATPartitionWithItsLabel) {
  if (!test::FatImage::HaveTools() || !test::HaveTool("sfdisk")) GTEST_FAIL() << "needs mkfs.fat, mtools and sfdisk";
  test::TempDir dir;
  test::FatImage img(dir, "vol.img", 32, 131072, {"-s", "2", "-n", "CLI LABEL"});
  img.MakeDir("A");
  img.AddFile("A/F.TXT", "x");
  ASSERT_TRUE(img.ok());
  const std::string disk = img.WithMbr("disk.img", 4096);
  const test::CommandResult r = test::RunCli(dir, {"scan", disk, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"file_system\": \"FAT32\", \"label\": \"CLI LABEL\", \"start_lba\": 4096"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace zida
