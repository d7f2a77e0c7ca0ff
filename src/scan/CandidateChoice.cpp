/*
 * Picks and limits the partition candidates a scan offers, and cuts candidates whose boot sector
 * claims more than their partition-table entry. ClipToPartitionTable reads the device's partition
 * table and calls Clip on each candidate it cuts. ListCandidates turns the ranked list into rows,
 * and CheckedCountMessage judges how many of those rows the user checked. The row and check limits
 * come from the header.
 */
#include "scan/CandidateChoice.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/Text.h"
#include "fat/FATSearchedPartitionInfo.h"
#include "formats/ExFATVolume.h"
#include "formats/FATBootSector.h"
#include "formats/NTFSStructures.h"
#include "ntfs/NTFSSearchController.h"
#include "partition/PartitionTable.h"
#include "storage/IStorageDev.h"

namespace zida {

namespace {

// True when the sector reads as an NTFS, FAT or exFAT boot sector; a failed read counts as none.
bool HoldsBootSector(IStorageDev& device, uint64_t sector) {
  std::array<uint8_t, 512> bytes{};
  if (!device.ReadSectors(bytes.data(), sector, 1)) return false;
  return IsNtfsBootSector(bytes) || FATBootSector(bytes).IsFAT() ||
         IsExFATBootSector(DecodeExFATBootSector(bytes));
}

// Sets the candidate's size to `sectors` and brings its cluster figures into line. NTFS rounds
// down to whole clusters: 1003 sectors at 8 per cluster gives 125 clusters and 1000 sectors.
void Clip(CSearchedPartitionInfo& c, uint64_t sectors) {
  c.totalSectors = sectors;
  if (c.GetRecordKind() == kRecordNtfs) {
    auto& n = static_cast<CSearchedNTFSPartitionInfo&>(c);
    n.clusters = n.sectorsPerCluster ? sectors / n.sectorsPerCluster : 0;
    n.totalSectors = n.clusters * n.sectorsPerCluster;
  } else if (c.GetRecordKind() == kRecordFat) {
    auto& f = static_cast<CFATSearchedPartitionInfo&>(c);
    const uint64_t end = f.start + sectors;
    const uint64_t clusters = end > f.firstDataSector && f.sectorsPerCluster
                                  ? (end - f.firstDataSector) / f.sectorsPerCluster
                                  : 0;
    // The FAT cluster count can only shrink here, never grow past what the boot sector gave.
    f.clusterCount = static_cast<uint32_t>(std::min<uint64_t>(clusters, f.clusterCount));
  }
}

}  // namespace

size_t ClipToPartitionTable(SearchedPartitionList& candidates, IStorageDev& device) {
  // Cutting needs a second candidate inside the claimed range, so fewer than two leave nothing to
  // do.
  if (candidates.size() < 2) return 0;
  PartitionList table;
  AnalyzePartitionTable(device, table, nullptr);
  size_t clipped = 0;
  for (const auto& entry : table) {
    if (entry->count <= 0) continue;
    const uint64_t entryEnd = entry->start + static_cast<uint64_t>(entry->count);
    for (auto& c : candidates) {
      if (!c || c->start != entry->start || c->start + c->totalSectors <= entryEnd) continue;
      const uint64_t claimedEnd = c->start + c->totalSectors;
      bool another = false;
      for (const auto& d : candidates)
        if (d && d != c && d->start >= entryEnd && d->start < claimedEnd && HoldsBootSector(device, d->start)) {
          another = true;
          break;
        }
      if (!another) continue;
      Clip(*c, static_cast<uint64_t>(entry->count));
      ++clipped;
    }
  }
  return clipped;
}

std::vector<CandidateRow> ListCandidates(const SearchedPartitionList& ranked, bool suggestedOnly, bool check) {
  std::vector<CandidateRow> rows;
  size_t checked = 0;
  for (const auto& p : ranked) {
    if (rows.size() >= kMaxCandidateRows) break;
    if (!p) continue;
    // With `check` off, `checked` stays 0, so every suggested candidate is listed.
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
  // Both zero and too many return a message. Only a count from 1 to kMaxCheckedPartitions returns
  // empty.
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
