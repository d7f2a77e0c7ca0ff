#pragma once

#include <cstddef>
#include <cstdint>

namespace zida {

// Every read from a medium is in 512-byte sectors; byte offsets are sector << 9.
inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint32_t kSectorShift = 9;

using Lba = uint64_t;          // sector address from the start of the device being read
using SectorCount = uint64_t;  // number of sectors

constexpr uint64_t SectorsToBytes(SectorCount sectors) { return sectors << kSectorShift; }
constexpr SectorCount BytesToSectors(uint64_t bytes) { return bytes >> kSectorShift; }
// Sectors needed to hold `bytes`, the last one possibly partial.
constexpr SectorCount BytesToSectorsRoundUp(uint64_t bytes) {
  return (bytes >> kSectorShift) + ((bytes & (kSectorSize - 1)) ? 1 : 0);
}

// File-system type codes shared by the storage layer, the engines and the UI.
enum FileSystemType : int {
  kFsFat12 = 0,
  kFsFat16 = 1,
  kFsFat32 = 2,
  kFsNtfs = 3,
  kFsRaw = 6,
  kFsUnknown = 7,
  kFsExFat = 8,
  kFsBitLocker = 9,
};

// Display name of a type code; unassigned codes read "UNKNOWN".
const char* FileSystemTypeName(int code);
const char16_t* FileSystemTypeNameW(int code);

}  // namespace zida
