#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Types.h"

namespace zida {

// What GetRecordKind answers.
enum SearchedPartitionRecordKind : int {
  kRecordNtfs = 0,
  kRecordFat = 1,
  kRecordBase = 3,
};

// A partition candidate found by a whole-device scan. The engines derive
// their own records from it; the candidate list owns them.
class CSearchedPartitionInfo {
 public:
  virtual ~CSearchedPartitionInfo() = default;
  virtual int GetRecordKind() const { return kRecordBase; }
  // The volume label the candidate list shows; empty when the file system
  // keeps none or the engine found none.
  virtual std::u16string GetLabel() const { return {}; }

  int32_t fileSystem = kFsUnknown;  // FileSystemType
  uint32_t sectorsPerCluster = 0;  // 512-byte sectors; up to 4096 (2 MiB clusters)
  // FAT: first sector of the data area. NTFS: the start, copied at the end
  // of the scan; shown as the start LBA of NTFS candidates.
  uint64_t firstDataSector = 0;
  uint64_t start = 0;          // first sector on the device; what overlap is judged by
  uint64_t fileMatches = 0;    // carved files the candidate explains
  uint64_t folderMatches = 0;  // directory structures that confirm it
  uint64_t totalSectors = 0;
  uint64_t score = 1;  // the engine's own confidence
  double rank = 0;     // 0..1, set by RankPartitions
  int32_t suggested = 0;  // 1 when MarkSuggested chose it
};

// A stretch of free sectors while MarkSuggested places candidates.
struct FreeInterval {
  uint64_t start = 0;
  uint64_t length = 0;
};

using SearchedPartitionList = std::vector<std::unique_ptr<CSearchedPartitionInfo>>;

// (folder matches * 15 + file matches) * 2 + score, in 64 bits.
uint64_t PartitionWeight(const CSearchedPartitionInfo& partition);

// Ranks every candidate 0..1 on a logarithmic scale of its weight against the
// heaviest one, which gets 1.
void RankPartitions(SearchedPartitionList& partitions);
// Highest rank first; equal ranks keep their order of collection.
void SortByRank(SearchedPartitionList& partitions);
// Marks, greedily by rank, a set of candidates that do not overlap and lie
// inside a device of `deviceSectors` sectors. Rank 0 is never marked.
void MarkSuggested(SearchedPartitionList& partitions, uint64_t deviceSectors);

// The start sector the candidate list shows: the first data sector of an
// NTFS candidate, the start of any other.
uint64_t DisplayedStartLba(const CSearchedPartitionInfo& partition);

}  // namespace zida
