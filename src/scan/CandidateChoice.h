#pragma once

// Which partition candidates the lost-partition list shows and checks, and
// the limit on how many may be built at once. The GUI page and zida-cli use
// the same rule.

#include <cstddef>
#include <string>
#include <vector>

#include "partition/SearchedPartitionInfo.h"

namespace zida {

class IStorageDev;

// The list shows at most this many rows...
inline constexpr size_t kMaxCandidateRows = 60;
// ...and at most this many of them may be checked for building.
inline constexpr size_t kMaxCheckedPartitions = 8;

struct CandidateRow {
  CSearchedPartitionInfo* partition = nullptr;  // not owned
  bool checked = false;
};

// Walks the ranked candidates in order, up to kMaxCandidateRows rows. A
// suggested candidate is listed while fewer than kMaxCheckedPartitions have
// been checked, checked when `check` is on; any other candidate (also a
// suggested one after the last checked) is skipped when `suggestedOnly` is
// on and listed unchecked otherwise.
//   page created:         suggestedOnly on,  check on
//   "Show More" pressed:  suggestedOnly off, check off
//   "Show More" released: suggestedOnly on,  check off
std::vector<CandidateRow> ListCandidates(const SearchedPartitionList& ranked, bool suggestedOnly, bool check);

// A candidate whose boot sector claims more sectors than the partition-table
// entry that starts where it starts (an exFAT formatted larger than its
// partition) covers the next partition and would keep it from being
// suggested: it is cut to its entry when the boot sector of another
// candidate starts in what it claims beyond the entry. Returns how many were cut.
size_t ClipToPartitionTable(SearchedPartitionList& candidates, IStorageDev& device);

// The message that stops building `checkedCount` partitions, or empty when
// the count is acceptable: none checked, or more than kMaxCheckedPartitions.
std::u16string CheckedCountMessage(size_t checkedCount);

}  // namespace zida
