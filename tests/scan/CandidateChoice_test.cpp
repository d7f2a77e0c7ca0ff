#include "scan/CandidateChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/Text.h"
#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"
#include "scan/IntelligentSearchController.h"
#include "storage/ImageFileDev.h"

namespace zida {
namespace {

// `count` candidates; those whose index is in `suggested` are marked.
SearchedPartitionList Candidates(size_t count, size_t suggestedCount) {
  SearchedPartitionList list;
  for (size_t i = 0; i < count; ++i) {
    auto p = std::make_unique<CSearchedPartitionInfo>();
    p->start = i;
    // Suggested ones interleaved with the others, as ranks mix them.
    p->suggested = (i % 2 == 0 && i / 2 < suggestedCount) ? 1 : 0;
    list.push_back(std::move(p));
  }
  return list;
}

struct Shape {
  size_t rows = 0, checked = 0, suggested = 0;
};
Shape Summarise(const std::vector<CandidateRow>& rows) {
  Shape s;
  s.rows = rows.size();
  for (const CandidateRow& r : rows) {
    s.checked += r.checked;
    s.suggested += r.partition->suggested == 1;
  }
  return s;
}

TEST(CandidateChoice, TheThreeUsesOfTheRule) {
  const SearchedPartitionList twelve = Candidates(30, 12);
  // Page created: the first 8 suggested, all checked, in rank order.
  const auto created = ListCandidates(twelve, true, true);
  const Shape c = Summarise(created);
  EXPECT_EQ(c.rows, 8u);
  EXPECT_EQ(c.checked, 8u);
  EXPECT_EQ(created.back().partition, twelve[14].get());
  // "Show More" pressed: everything, nothing checked.
  const Shape more = Summarise(ListCandidates(twelve, false, false));
  EXPECT_EQ(more.rows, 30u);
  EXPECT_EQ(more.checked, 0u);
  // Released: all 12 suggested, unchecked.
  const Shape fewer = Summarise(ListCandidates(twelve, true, false));
  EXPECT_EQ(fewer.rows, 12u);
  EXPECT_EQ(fewer.suggested, 12u);
  EXPECT_EQ(fewer.checked, 0u);
  // Checking with the others shown: suggested ones after the 8th are listed unchecked.
  const Shape mixed = Summarise(ListCandidates(twelve, false, true));
  EXPECT_EQ(mixed.rows, 30u);
  EXPECT_EQ(mixed.checked, 8u);
}

TEST(CandidateChoice, AtMostSixtyRows) {
  const SearchedPartitionList seventy = Candidates(70, 70);
  EXPECT_EQ(ListCandidates(seventy, false, false).size(), kMaxCandidateRows);
  EXPECT_EQ(ListCandidates(Candidates(140, 70), true, false).size(), kMaxCandidateRows);
  EXPECT_TRUE(ListCandidates({}, true, true).empty());
}

TEST(CandidateChoice, CheckedCountLimits) {
  EXPECT_EQ(ToUtf8(CheckedCountMessage(0)), "Please check the partitions you want to recover.");
  EXPECT_TRUE(CheckedCountMessage(1).empty());
  EXPECT_TRUE(CheckedCountMessage(8).empty());
  EXPECT_EQ(ToUtf8(CheckedCountMessage(9)), "Please select no more than 8 partitions.");
}

// Real multi-partition disks hold exFAT volumes formatted larger than their
// partition: the next partition's volume lies inside what the boot sector
// claims. Both must be suggested, the first cut to its table entry; without
// a boot sector of another candidate inside, nothing is cut.
TEST(CandidateChoice, VolumeLargerThanItsPartitionIsCutToTheEntry) {
  for (const char* tool : {"mkfs.exfat", "mkfs.fat", "sfdisk"})
    if (!test::HaveTool(tool)) GTEST_FAIL() << tool << " is not installed";
  for (const bool secondVolume : {true, false}) {
    SCOPED_TRACE(secondVolume ? "a volume in the second partition" : "the second partition empty");
    test::TempDir dir;
    const std::string disk = dir.File("disk.img"), exfat = dir.File("exfat.img"), fat = dir.File("fat.img");
    ASSERT_EQ(test::RunCommand({"truncate", "-s", "48M", disk}).status, 0);
    ASSERT_EQ(test::RunCommand({"sh", "-c",
                                "printf 'label: dos\nstart=2048, size=20480, type=7\nstart=22528, size=40960, "
                                "type=c\n' | sfdisk -q \"$0\"",
                                disk})
                  .status,
              0);
    // 15 MiB of exFAT in a 10 MiB partition.
    ASSERT_EQ(test::RunCommand({"truncate", "-s", "15M", exfat}).status, 0);
    ASSERT_EQ(test::RunCommand({"mkfs.exfat", exfat}).status, 0);
    ASSERT_TRUE(test::OverwriteAt(disk, 2048 * 512, test::ReadFile(exfat)));
    if (secondVolume) {
      ASSERT_EQ(test::RunCommand({"mkfs.fat", "-C", "-F", "32", fat, "20480"}).status, 0);
      ASSERT_TRUE(test::OverwriteAt(disk, 22528 * 512, test::ReadFile(fat)));
    }
    CImageFileDev device(disk);
    ASSERT_TRUE(device.IsOpen());
    SearchControllerList controllers;
    BuildControllerList(controllers, false, false);
    SearchedPartitionList found;
    ASSERT_EQ(ScanDevice(&device, controllers, found, nullptr), 1);
    const CSearchedPartitionInfo* first = nullptr;
    const CSearchedPartitionInfo* second = nullptr;
    for (const auto& p : found) {
      if (p->start == 2048 && p->fileSystem == kFsExFat) first = p.get();
      if (p->start == 22528 && p->fileSystem == kFsFat32) second = p.get();
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first->suggested, 1);
    if (secondVolume) {
      EXPECT_EQ(first->totalSectors, 20480u);
      ASSERT_TRUE(second);
      EXPECT_EQ(second->suggested, 1);
    } else {
      EXPECT_EQ(first->totalSectors, 30720u) << "kept whole: nothing else starts inside it";
    }
  }
}

// mkntfs gives a volume one sector less than its partition and keeps the
// backup boot sector there, past the volume's last whole cluster. Read as a
// primary it would make a volume of the free sectors after it (1 MiB before
// the next partition, the 16 KiB before the disk's end), and the primary read
// as a backup one ending at it: each boot sector counts for its own volume
// only, also when the other one is gone.
TEST(CandidateChoice, BackupBootSectorsCountForTheirVolumeOnly) {
  for (const char* tool : {"mkntfs", "mkfs.fat", "sfdisk"})
    if (!test::HaveTool(tool)) GTEST_FAIL() << tool << " is not installed";
  // FAT32, a 1 MiB NTFS and an NTFS of 8 MiB and 2.5 KiB, then the GPT's backup.
  constexpr uint64_t kFat = 2048, kSmall = 43008, kLarge = 47104, kDiskSectors = kLarge + 16389 + 33;
  test::TempDir dir;
  const std::string disk = dir.File("disk.img"), fat = dir.File("fat.img"), small = dir.File("small.img"),
                    large = dir.File("large.img");
  ASSERT_EQ(test::RunCommand({"truncate", "-s", std::to_string(kDiskSectors * 512), disk}).status, 0);
  const std::string table = "label: gpt\nstart=2048, size=40960, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
                            "start=43008, size=2049, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
                            "start=47104, size=16389, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
  const auto partitioned = test::RunCommand({"sh", "-c", "printf '" + table + "' | sfdisk -q \"$0\"", disk});
  ASSERT_EQ(partitioned.status, 0) << partitioned.err;
  ASSERT_EQ(test::RunCommand({"mkfs.fat", "-C", "-F", "32", fat, "20480"}).status, 0);
  ASSERT_TRUE(test::OverwriteAt(disk, kFat * 512, test::ReadFile(fat)));
  for (const auto& [path, sectors, start] : {std::tuple{small, 2049u, kSmall}, std::tuple{large, 16389u, kLarge}}) {
    test::NtfsVolumeImage v(path, uint64_t{sectors} * 512, 4096);
    ASSERT_TRUE(v.ok()) << v.error();
    ASSERT_TRUE(test::OverwriteAt(disk, start * 512, test::ReadFile(path)));
  }

  struct Case {
    const char* name;
    uint64_t zeroed;  // a primary boot sector zeroed, or 0
  } cases[] = {{"intact", 0}, {"primary of the 1 MiB volume zeroed", kSmall}, {"primary of the last volume zeroed", kLarge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string damaged = dir.File("damaged.img");
    ASSERT_EQ(test::RunCommand({"cp", disk, damaged}).status, 0);
    if (c.zeroed) ASSERT_TRUE(test::OverwriteAt(damaged, c.zeroed * 512, std::string(512, '\0')));
    CImageFileDev device(damaged);
    ASSERT_TRUE(device.IsOpen());
    SearchControllerList controllers;
    BuildControllerList(controllers, false, false);
    SearchedPartitionList found;
    ASSERT_EQ(ScanDevice(&device, controllers, found, nullptr), 1);
    std::string listed;
    for (const auto& p : found) {
      listed += std::to_string(p->start) + "+" + std::to_string(p->totalSectors) + " type " +
                std::to_string(p->fileSystem) + (p->suggested ? " suggested\n" : "\n");
    }
    SCOPED_TRACE(listed);
    auto at = [&](uint64_t start, int type) -> const CSearchedPartitionInfo* {
      for (const auto& p : found)
        if (p->start == start && p->fileSystem == type) return p.get();
      return nullptr;
    };
    // Neither the backups read as primaries nor the primaries read as backups.
    for (const auto& p : found)
      if (p->fileSystem == kFsNtfs) EXPECT_TRUE(p->start == kSmall || p->start == kLarge) << p->start;
    for (const auto& [start, type, sectors] : {std::tuple{kFat, int{kFsFat32}, uint64_t{40960}},
                                               std::tuple{kSmall, int{kFsNtfs}, uint64_t{2048}},
                                               std::tuple{kLarge, int{kFsNtfs}, uint64_t{16384}}}) {
      const CSearchedPartitionInfo* p = at(start, type);
      ASSERT_TRUE(p) << start;
      EXPECT_EQ(p->suggested, 1) << start;
      if (type == kFsNtfs) EXPECT_EQ(p->totalSectors, sectors) << "whole clusters of the volume at " << start;
    }
  }
}

}  // namespace
}  // namespace zida
