/*
 * Scores partition candidates from a scan, orders them and picks a set that does not overlap to
 * suggest. PartitionWeight feeds RankPartitions, which writes each rank. SortByRank and
 * MarkSuggested both read that rank, so ranking must run before either of them. MarkSuggested
 * keeps a list of free sector intervals that shrinks each time it chooses a candidate.
 */
#include "partition/SearchedPartitionInfo.h"

#include <algorithm>
#include <cmath>

namespace zida {

uint64_t PartitionWeight(const CSearchedPartitionInfo& partition) {
  return (partition.folderMatches * 15 + partition.fileMatches) * 2 + partition.score;
}

void RankPartitions(SearchedPartitionList& partitions) {
  uint64_t heaviest = 0;
  for (const auto& p : partitions) heaviest = std::max(heaviest, PartitionWeight(*p));
  // Log of the heaviest weight. Below 2 that log would be zero or negative, so 1.0 is used.
  // Example: heaviest 1000 and weight 10 give ln 10 / ln 1000 = 1/3. Weights 0 and 1 are used
  // directly as the numerator, so weight 0 always ranks 0.
  const double divisor = heaviest >= 2 ? std::log(static_cast<double>(heaviest)) : 1.0;
  for (auto& p : partitions) {
    const uint64_t weight = PartitionWeight(*p);
    const double numerator = weight >= 2 ? std::log(static_cast<double>(weight)) : static_cast<double>(weight);
    p->rank = numerator / divisor;
  }
}

void SortByRank(SearchedPartitionList& partitions) {
  std::stable_sort(partitions.begin(), partitions.end(),
                   [](const auto& a, const auto& b) { return a->rank > b->rank; });
}

namespace {

// The free interval the candidate lies wholly inside, or end().
std::vector<FreeInterval>::iterator FindHolder(std::vector<FreeInterval>& free, const CSearchedPartitionInfo& p) {
  return std::find_if(free.begin(), free.end(), [&](const FreeInterval& f) {
    // Written so that a huge start or length cannot wrap around.
    return f.start <= p.start && p.start - f.start <= f.length && p.totalSectors <= f.length - (p.start - f.start);
  });
}

}  // namespace

void MarkSuggested(SearchedPartitionList& partitions, uint64_t deviceSectors) {
  std::vector<CSearchedPartitionInfo*> open;
  open.reserve(partitions.size());
  for (auto& p : partitions) open.push_back(p.get());
  std::vector<FreeInterval> free{{0, deviceSectors}};

  while (!open.empty()) {
    auto best = open.end();
    for (auto it = open.begin(); it != open.end(); ++it) {
      // A candidate qualifies only with a positive rank and a free interval that holds it whole.
      // Only a strictly higher rank replaces best, so on a tie the earlier candidate in the list
      // wins.
      if ((*it)->rank > 0 && (best == open.end() || (*it)->rank > (*best)->rank) &&
          FindHolder(free, **it) != free.end()) {
        best = it;
      }
    }
    if (best == open.end()) break;
    CSearchedPartitionInfo* chosen = *best;
    chosen->suggested = 1;
    open.erase(best);

    // The holder is replaced by the free pieces before and after the chosen candidate. Example:
    // free [0,1000) with start 100 and 200 sectors leaves [0,100) and [300,1000). std::next steps
    // past the first piece so the second goes after it and the intervals stay in order.
    const auto holder = FindHolder(free, *chosen);
    const FreeInterval f = *holder;
    const uint64_t end = chosen->start + chosen->totalSectors;
    const uint64_t freeEnd = f.start + f.length;
    auto at = free.erase(holder);
    if (chosen->start > f.start) at = std::next(free.insert(at, {f.start, chosen->start - f.start}));
    if (end < freeEnd) free.insert(at, {end, freeEnd - end});

    // Candidates that no longer fit in any free interval are dropped. The loop therefore ends once
    // nothing is left or nothing qualifies.
    std::erase_if(open, [&](CSearchedPartitionInfo* p) { return FindHolder(free, *p) == free.end(); });
  }
}

uint64_t DisplayedStartLba(const CSearchedPartitionInfo& partition) {
  return partition.fileSystem == kFsNtfs ? partition.firstDataSector : partition.start;
}

}  // namespace zida
