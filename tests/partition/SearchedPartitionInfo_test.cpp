/*
 * Tests for how partition candidates found by a search are weighed, ranked, sorted and chosen. The
 * helpers build SearchedPartitionList values either from places and ranks or from bare scores.
 * RankPartitions turns weights into ranks scaled against the heaviest candidate, and SortByRank
 * orders them. MarkSuggested then flags the candidates that fit inside the device and do not
 * overlap a better-ranked one.
 */
#include "partition/SearchedPartitionInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace zida {
namespace {

// One candidate's first sector, length in sectors and preset rank, so MarkSuggested can be tested
// without running RankPartitions.
struct Place {
  uint64_t start;
  uint64_t sectors;
  double rank;
};

// Candidates with given places and ranks, in collection order.
SearchedPartitionList Candidates(const std::vector<Place>& places) {
  SearchedPartitionList list;
  for (const Place& s : places) {
    auto p = std::make_unique<CSearchedPartitionInfo>();
    p->start = s.start;
    p->totalSectors = s.sectors;
    p->rank = s.rank;
    list.push_back(std::move(p));
  }
  return list;
}

// Flattens the suggested flags in list order so a whole outcome compares in one expectation.
std::vector<int> Suggested(const SearchedPartitionList& list) {
  std::vector<int> out;
  for (const auto& p : list) out.push_back(p->suggested);
  return out;
}

// Only score is set; places stay at their defaults, which the ranking tests never read.
SearchedPartitionList WithScores(const std::vector<uint64_t>& scores) {
  SearchedPartitionList list;
  for (uint64_t s : scores) {
    auto p = std::make_unique<CSearchedPartitionInfo>();
    p->score = s;
    list.push_back(std::move(p));
  }
  return list;
}

TEST(SearchedPartitionInfo, StartsAsAnUnknownBaseRecord) {
  CSearchedPartitionInfo p;
  EXPECT_EQ(p.GetRecordKind(), kRecordBase);
  EXPECT_EQ(p.fileSystem, kFsUnknown);
  EXPECT_EQ(p.score, 1u);
  EXPECT_EQ(p.suggested, 0);
  EXPECT_EQ(p.rank, 0.0);
}

TEST(RankPartitions, WeightCountsFoldersFifteenTimesFilesAndDoublesBoth) {
  CSearchedPartitionInfo p;
  p.folderMatches = 2;
  p.fileMatches = 3;
  p.score = 1;
  // The expected 67 matches 2 × (2 folders × 15 + 3 files) = 66, plus the score of 1.
  EXPECT_EQ(PartitionWeight(p), 67u);
}

TEST(RankPartitions, LogarithmicAgainstTheHeaviest) {
  auto list = WithScores({130, 45, 1});
  RankPartitions(list);
  // The heaviest candidate always ranks exactly 1.0; the others get lower ranks on a logarithmic
  // scale.
  EXPECT_DOUBLE_EQ(list[0]->rank, 1.0);
  EXPECT_NEAR(list[1]->rank, 0.782, 0.0005);
  EXPECT_NEAR(list[2]->rank, 0.205, 0.0005);
}

TEST(RankPartitions, WeightsBelowTwoRankZeroOrOne) {
  auto one = WithScores({1});
  RankPartitions(one);
  EXPECT_DOUBLE_EQ(one[0]->rank, 1.0);
  MarkSuggested(one, 100);
  EXPECT_EQ(one[0]->suggested, 1);

  auto zero = WithScores({0, 1});
  RankPartitions(zero);
  EXPECT_DOUBLE_EQ(zero[0]->rank, 0.0);
  EXPECT_DOUBLE_EQ(zero[1]->rank, 1.0);
  MarkSuggested(zero, 100);
  EXPECT_EQ(Suggested(zero), (std::vector<int>{0, 1}));

  SearchedPartitionList empty;
  RankPartitions(empty);
  SortByRank(empty);
  MarkSuggested(empty, 100);
  // An empty list must pass through all three calls without reading an element.
  EXPECT_TRUE(empty.empty());
}

TEST(SortByRank, HighestFirstAndStableOnTies) {
  auto list = Candidates({{1, 0, 0.5}, {2, 0, 0.9}, {3, 0, 0.5}, {4, 0, 1.0}, {5, 0, 0.9}});
  SortByRank(list);
  std::vector<uint64_t> order;
  for (const auto& p : list) order.push_back(p->start);
  // Stable on ties: 2 stays before 5 (both 0.9) and 1 before 3 (both 0.5).
  EXPECT_EQ(order, (std::vector<uint64_t>{4, 2, 5, 1, 3}));
}

TEST(MarkSuggested, OverlapWithABetterCandidateLosesAndFreeSpaceIsSplit) {
  // B takes [300, 800): A overlaps it; what is left is [0, 300) and [800, 1000).
  auto list = Candidates({{100, 500, 0.9},  // A
                          {300, 500, 1.0},  // B
                          {0, 300, 0.5},    // exactly the space before B
                          {800, 200, 0.4},  // exactly the space after B
                          {799, 2, 0.3}});  // one sector into B
  MarkSuggested(list, 1000);
  // Traced: B (1.0) claims [300, 800), so A (0.9) overlaps it and loses. [0, 300) and [800, 1000)
  // fit the remaining space exactly. [799, 801) reaches one sector into B and loses.
  EXPECT_EQ(Suggested(list), (std::vector<int>{0, 1, 1, 1, 0}));
}

TEST(MarkSuggested, CandidatesMustLieInsideTheDevice) {
  struct Case {
    uint64_t start, sectors;
    int suggested;
  } cases[] = {
      {0, 1000, 1},
      {1, 999, 1},
      {1, 1000, 0},
      {1000, 0, 1},
      {1001, 0, 0},
      {std::numeric_limits<uint64_t>::max() - 10, 100, 0},  // would wrap around
      {10, std::numeric_limits<uint64_t>::max(), 0},
  };
  // A candidate is kept only when start + sectors stays within 1000 without wrapping. For example,
  // {1000, 0} sits on the end and is kept, while {1001, 0} is not.
  for (const Case& c : cases) {
    auto list = Candidates({{c.start, c.sectors, 0.5}});
    MarkSuggested(list, 1000);
    EXPECT_EQ(list[0]->suggested, c.suggested) << "start " << c.start << " sectors " << c.sectors;
  }
}

TEST(MarkSuggested, SameRankSamePlaceTheFirstCollectedWins) {
  auto list = Candidates({{100, 50, 0.7}, {100, 50, 0.7}});
  MarkSuggested(list, 1000);
  // The second copy overlaps the first, which already holds that space, so only the first is
  // flagged.
  EXPECT_EQ(Suggested(list), (std::vector<int>{1, 0}));
}

TEST(MarkSuggested, ZeroLengthCandidateSplitsFreeSpaceAtItsStart) {
  auto list = Candidates({{500, 0, 1.0},    // splits [0, 1000) at 500
                          {400, 200, 0.9},  // now crosses the split
                          {500, 100, 0.8},  // starts right at it
                          {0, 500, 0.1}});
  MarkSuggested(list, 1000);
  // The zero-length winner at 500 takes no space but splits it into [0, 500) and [500, 1000).
  // [400, 600) crosses the split and loses, while [500, 600) and [0, 500) each fit one side.
  EXPECT_EQ(Suggested(list), (std::vector<int>{1, 0, 1, 1}));
}

TEST(MarkSuggested, RankZeroIsNeverSuggested) {
  auto list = Candidates({{0, 10, 0.0}, {20, 10, 0.3}});
  MarkSuggested(list, 1000);
  EXPECT_EQ(Suggested(list), (std::vector<int>{0, 1}));
}

TEST(DisplayedStartLba, NtfsShowsItsFirstDataSectorOthersTheirStart) {
  CSearchedPartitionInfo p;
  p.start = 63;
  p.firstDataSector = 2048;
  p.fileSystem = kFsNtfs;
  // NTFS reports firstDataSector (2048) rather than start (63); FAT32 reports start.
  EXPECT_EQ(DisplayedStartLba(p), 2048u);
  p.fileSystem = kFsFat32;
  EXPECT_EQ(DisplayedStartLba(p), 63u);
}

}  // namespace
}  // namespace zida
