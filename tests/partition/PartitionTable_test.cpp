#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/MemoryStorageDev.h"
#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"
#include "partition/PartitionTable.h"
#include "storage/ImageFileDev.h"

namespace zida {
namespace {


// A stand-in file system for the walk: "FAKEFS" at offset 3, its size in
// sectors at 16 and its code at 24. The real probes are tested with the engines.
void PutFakeFs(CMemoryStorageDev& dev, uint64_t sector, uint64_t size, uint8_t code = kFsNtfs) {
  uint8_t bytes[512] = {};
  std::memcpy(bytes + 3, "FAKEFS", 6);
  std::memcpy(bytes + 16, &size, 8);
  bytes[24] = code;
  dev.Write(sector, bytes, sizeof bytes);
}

bool FakeProbe(IStorageDev& disk, uint64_t start, VolumeProbe* probe) {
  uint8_t s[512];
  if (!disk.ReadSectors(s, start, 1) || std::memcmp(s + 3, "FAKEFS", 6) != 0) return false;
  std::memcpy(&probe->sizeSectors, s + 16, 8);
  probe->fileSystem = s[24];
  probe->label = u"LABEL";
  return true;
}

struct Entry {
  uint8_t type;
  uint32_t start;
  uint32_t count;
  uint8_t boot = 0;
};

void PutTable(CMemoryStorageDev& dev, uint64_t sector, std::vector<Entry> entries, bool signature = true) {
  uint8_t s[512] = {};
  for (size_t i = 0; i < entries.size() && i < 4; ++i) {
    uint8_t* e = s + 446 + 16 * i;
    e[0] = entries[i].boot;
    e[4] = entries[i].type;
    std::memcpy(e + 8, &entries[i].start, 4);
    std::memcpy(e + 12, &entries[i].count, 4);
  }
  if (signature) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  dev.Write(sector, s, sizeof s);
}

struct Found {
  uint64_t start;
  int64_t count;
  int fs;
  bool operator==(const Found&) const = default;
};
void PrintTo(const Found& f, std::ostream* os) { *os << "{" << f.start << ", " << f.count << ", fs " << f.fs << "}"; }

std::vector<Found> Analyze(IStorageDev& disk, const FileSystemProbe& probe = FakeProbe) {
  PartitionList list;
  const size_t n = AnalyzePartitionTable(disk, list, probe);
  EXPECT_EQ(n, list.size());
  std::vector<Found> out;
  for (const auto& r : list) {
    EXPECT_NE(r->device, nullptr);
    EXPECT_GT(r->count, 0);
    if (r->device) {
      EXPECT_EQ(r->device->GetStartSector(), r->start);
      EXPECT_EQ(static_cast<int64_t>(r->device->GetSectorCount()), r->count);
    }
    out.push_back({r->start, r->count, r->fileSystem});
  }
  return out;
}

TEST(PartitionTable, BareFileSystemWithoutTable) {
  CMemoryStorageDev disk(100000);
  PutFakeFs(disk, 0, 99000, kFsFat32);  // no 0x55AA: its boot code fails the MBR test
  EXPECT_EQ(Analyze(disk), (std::vector<Found>{{0, 99000, kFsFat32}}));
  // A stated size beyond the disk falls back to the disk's size.
  PutFakeFs(disk, 0, 500000, kFsFat32);
  EXPECT_EQ(Analyze(disk), (std::vector<Found>{{0, 100000, kFsFat32}}));
}

TEST(PartitionTable, ProbeSizeAndCutAtTheDiskEnd) {
  CMemoryStorageDev disk(3'000'000);
  PutTable(disk, 0, {{0x07, 2048, 2'048'000, 0x80}, {0x0C, 2'050'048, 2'000'000}, {0x83, 2'900'000, 50'000}});
  PutFakeFs(disk, 2048, 2'047'999);                  // boot sector states one sector less
  PutFakeFs(disk, 2'050'048, 949'000, kFsFat32);     // runs past the end, but its own size fits
  EXPECT_EQ(Analyze(disk), (std::vector<Found>{{2048, 2'047'999, kFsNtfs},
                                               {2'050'048, 949'000, kFsFat32},
                                               {2'900'000, 50'000, kFsUnknown}}));
  // Without a file system whose size fits, the entry is cut to the disk's end.
  PutTable(disk, 0, {{0x0C, 2'050'048, 2'000'000}});
  EXPECT_EQ(Analyze(disk, nullptr), (std::vector<Found>{{2'050'048, 949'952, kFsUnknown}}));
  // Entries starting beyond the end are dropped; a zero count takes the rest.
  PutTable(disk, 0, {{0x0C, 3'000'000, 10}, {0x0C, 3'500'000, 10}, {0x06, 2'999'000, 0}});
  EXPECT_EQ(Analyze(disk, nullptr), (std::vector<Found>{{2'999'000, 1000, kFsUnknown}}));
}

TEST(PartitionTable, DynamicDiskGivesNothingAndInvalidMbrOnlyTheBareVolume) {
  for (int slot = 0; slot < 4; ++slot) {
    CMemoryStorageDev disk(10000);
    std::vector<Entry> entries(4, Entry{0x07, 0, 0});
    for (int i = 0; i < 4; ++i) entries[i] = {0x07, static_cast<uint32_t>(100 + 1000 * i), 500};
    entries[slot].type = 0x42;
    PutTable(disk, 0, entries, /*signature=*/false);  // the signature is not needed for this test
    EXPECT_TRUE(Analyze(disk).empty()) << slot;
  }
  CMemoryStorageDev disk(10000);
  PutTable(disk, 0, {{0x07, 100, 500, 0x12}});  // bad boot indicator
  EXPECT_TRUE(Analyze(disk).empty());
}

TEST(PartitionTable, ExtendedChainInChainOrderWhereTheEntryStands) {
  CMemoryStorageDev disk(200000);
  PutTable(disk, 0, {{0x06, 63, 10000}, {0x0F, 20000, 100000}, {0x07, 150000, 10000}});
  // Each EBR: a logical partition (relative to the EBR), then a link (relative to the extended base).
  PutTable(disk, 20000, {{0x07, 63, 5000}, {0x05, 10000, 10000}});
  PutTable(disk, 30000, {{0x0B, 63, 5000}, {0x05, 20000, 10000}});
  PutTable(disk, 40000, {{0x06, 63, 5000}});
  EXPECT_EQ(Analyze(disk, nullptr), (std::vector<Found>{{63, 10000, kFsUnknown},
                                                        {20063, 5000, kFsUnknown},
                                                        {30063, 5000, kFsUnknown},
                                                        {40063, 5000, kFsUnknown},
                                                        {150000, 10000, kFsUnknown}}));
}

TEST(PartitionTable, LoopingChainsEnd) {
  CMemoryStorageDev disk(200000);
  PutTable(disk, 0, {{0x05, 20000, 100000}});
  // A link that points back at its own EBR, with no logical partition at all.
  PutTable(disk, 20000, {{0x05, 0, 100}});
  EXPECT_TRUE(Analyze(disk, nullptr).empty());
  // A chain that loops back through a logical partition.
  PutTable(disk, 20000, {{0x07, 63, 5000}, {0x05, 10000, 100}});
  PutTable(disk, 30000, {{0x07, 63, 5000}, {0x05, 0, 100}});
  EXPECT_EQ(Analyze(disk, nullptr), (std::vector<Found>{{20063, 5000, kFsUnknown}, {30063, 5000, kFsUnknown}}));
  // A long chain of distinct EBRs is bounded.
  CMemoryStorageDev longDisk(10'000'000);
  PutTable(longDisk, 0, {{0x05, 1, 9'000'000}});
  for (uint32_t i = 0; i < 3000; ++i) PutTable(longDisk, 1 + i, {{0x05, i + 1, 1}});
  EXPECT_TRUE(Analyze(longDisk, nullptr).empty());
  EXPECT_LE(longDisk.Reads().size(), CPartitionTableAnalyze::kMaxEbrs + 8);
}

TEST(PartitionTable, UnreadableSectorsEndTheirWalkOnly) {
  CMemoryStorageDev disk(200000);
  PutTable(disk, 0, {{0x06, 63, 10000}, {0x0F, 20000, 100000}, {0x07, 150000, 10000}});
  PutTable(disk, 20000, {{0x07, 63, 5000}});
  disk.MarkBad(20000);
  EXPECT_EQ(Analyze(disk, nullptr), (std::vector<Found>{{63, 10000, kFsUnknown}, {150000, 10000, kFsUnknown}}));
  disk.MarkBad(0);
  EXPECT_TRUE(Analyze(disk, nullptr).empty());
}

TEST(PartitionTable, GuidsAndBitLockerSignatures) {
  const uint8_t basicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
  EXPECT_EQ(FormatGuid(basicData), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
  EXPECT_TRUE(IsAcceptedGptType("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"));
  EXPECT_FALSE(IsAcceptedGptType("0FC63DAF-8483-4772-8E79-3D69D8477DE4"));  // Linux data: probed instead
  EXPECT_EQ(FormatGuid(std::span<const uint8_t>(basicData, 8)), "");

  uint8_t sector[512] = {};
  std::memcpy(sector + 3, "-FVE-FS-", 9);
  EXPECT_TRUE(LooksLikeBitLocker(sector));
  std::memcpy(sector + 3, "MSWIN4.1", 9);
  EXPECT_TRUE(LooksLikeBitLocker(sector));
  sector[11] = 'x';
  EXPECT_FALSE(LooksLikeBitLocker(sector));
  EXPECT_EQ(FileSystemFromMbrType(0x0C), kFsFat32);
  EXPECT_EQ(FileSystemFromMbrType(0x17), kFsNtfs);
  EXPECT_EQ(FileSystemFromMbrType(0x83), kFsUnknown);
}

// Tables written by the real tools.
TEST(PartitionTable, TablesMadeBySfdiskAndSgdisk) {
  if (!test::HaveTool("sfdisk") || !test::HaveTool("sgdisk")) GTEST_FAIL() << "needs sfdisk and sgdisk";
  test::TempDir dir;
  const std::string mbr = dir.File("mbr.img");
  test::WriteFile(mbr, "");
  ASSERT_EQ(test::RunCommand({"truncate", "-s", "64M", mbr}).status, 0);
  const std::string layout =
      "label: dos\n"
      "start=2048, size=20480, type=c\n"
      "start=22528, size=90112, type=5\n"
      "start=24576, size=8192, type=7\n"
      "start=34816, size=8192, type=83\n"
      "start=45056, size=16384, type=6\n";
  ASSERT_EQ(test::RunCommand({"sh", "-c", "printf '" + layout + "' | sfdisk -q " + mbr}).status, 0);
  CImageFileDev mbrDisk(mbr);
  EXPECT_EQ(Analyze(mbrDisk, nullptr), (std::vector<Found>{{2048, 20480, kFsUnknown},
                                                           {24576, 8192, kFsUnknown},
                                                           {34816, 8192, kFsUnknown},
                                                           {45056, 16384, kFsUnknown}}));

  const std::string gpt = dir.File("gpt.img");
  ASSERT_EQ(test::RunCommand({"truncate", "-s", "64M", gpt}).status, 0);
  ASSERT_EQ(test::RunCommand({"sgdisk", "-n", "1:2048:+8M", "-t", "1:EF00", "-n", "2:0:+16M", "-t", "2:0700",
                              "-n", "3:0:+8M", "-t", "3:8300", "-n", "4:0:+8M", "-t", "4:0C01", gpt})
                .status,
            0);
  // The Linux data partition (8300) is not an accepted type: it is kept only
  // when it holds a file system, as Linux tools format them by default.
  {
    CImageFileDev gptDisk(gpt);
    EXPECT_EQ(Analyze(gptDisk, FakeProbe), (std::vector<Found>{{2048, 16384, kFsUnknown},
                                                               {18432, 32768, kFsUnknown},
                                                               {67584, 16384, kFsUnknown}}));
  }
  std::string fakeFs(512, '\0');
  fakeFs.replace(3, 6, "FAKEFS");
  fakeFs[16] = 0x00;
  fakeFs[17] = 0x40;  // 16384 sectors
  fakeFs[24] = kFsFat32;
  ASSERT_TRUE(test::OverwriteAt(gpt, 51200 * 512, fakeFs));
  CImageFileDev gptDisk(gpt);
  EXPECT_EQ(Analyze(gptDisk, FakeProbe), (std::vector<Found>{{2048, 16384, kFsUnknown},
                                                             {18432, 32768, kFsUnknown},
                                                             {51200, 16384, kFsFat32},
                                                             {67584, 16384, kFsUnknown}}));
}

}  // namespace
}  // namespace zida
