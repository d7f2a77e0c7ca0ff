#include "scan/CandidateChoice.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace zida
