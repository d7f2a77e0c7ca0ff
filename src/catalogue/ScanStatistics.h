#pragma once

#include <array>
#include <cstdint>

namespace zida {

// Where each engine counts in ScanStatistics. Slots 8, 9, 11, 14 and 15 hold
// per-block values; the others add up over the scan.
enum ScanCounter : int {
  kStatFatBootSectors = 0,
  kStatFatDotSectors = 1,
  kStatFatDirSectors = 2,
  kStatFatDirEntries = 3,
  kStatNtfsBootSectors = 4,        // also kStatNtfsBootSectorsTotal
  kStatNtfsFileRecords = 5,        // also kStatNtfsFileRecordsTotal
  kStatCarvedFiles = 6,
  kStatNtfsFileRecordsTotal = 7,
  kStatExFatBootRegions = 10,
  kStatExFatDirSectorsInBlock = 11,
  kStatNtfsBootSectorsTotal = 12,
  kStatNtfsFileRecordsInChunk = 13,  // set, not added: the last chunk's count
  kStatNtfsFileRecordsInBlock = 15,
};

// Counters the controllers add their findings to while a scan runs. The
// orchestrator clears the per-block ones before every block; the others add
// up over the whole scan.
struct ScanStatistics {
  std::array<uint64_t, 16> counters{};

  static constexpr std::array<int, 5> kPerBlock{8, 9, 11, 14, 15};

  void ResetPerBlock() {
    for (int i : kPerBlock) counters[i] = 0;
  }
};

static_assert(sizeof(ScanStatistics) == 128, "sixteen 64-bit counters, copied as one record");

}  // namespace zida
