#include "scan/CandidateChoice.h"

#include <gtest/gtest.h>

#include "core/Text.h"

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

}  // namespace
}  // namespace zida
