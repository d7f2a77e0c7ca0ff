#include "scan/CandidateChoice.h"

#include <cstdio>

#include "core/Text.h"

namespace zida {

std::vector<CandidateRow> ListCandidates(const SearchedPartitionList& ranked, bool suggestedOnly, bool check) {
  std::vector<CandidateRow> rows;
  size_t checked = 0;
  for (const auto& p : ranked) {
    if (rows.size() >= kMaxCandidateRows) break;
    if (!p) continue;
    if (p->suggested == 1 && checked < kMaxCheckedPartitions) {
      rows.push_back({p.get(), check});
      if (check) ++checked;
    } else if (!suggestedOnly) {
      rows.push_back({p.get(), false});
    }
  }
  return rows;
}

std::u16string CheckedCountMessage(size_t checkedCount) {
  if (checkedCount == 0) return u"Please check the partitions you want to recover.";
  if (checkedCount > kMaxCheckedPartitions) {
    char text[64];
    std::snprintf(text, sizeof text, "Please select no more than %d partitions.",
                  static_cast<int>(kMaxCheckedPartitions));
    return ToUtf16(text);
  }
  return {};
}

}  // namespace zida
