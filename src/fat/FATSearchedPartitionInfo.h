#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "partition/SearchedPartitionInfo.h"

namespace zida {

// FAT candidate flags.
enum FATCandidateFlags : uint32_t {
  kFATBootFat12 = 0x001,       // FAT12 boot sector at the partition start
  kFATBootFat16 = 0x002,       // FAT16 boot sector at the partition start
  kFATBootFat32 = 0x004,       // FAT32 boot sector at the partition start
  kFATBootFat32Backup = 0x008,  // FAT32 backup boot sector at start + 6
  kFATBootAny = 0x00F,          // some boot sector was seen: the root is read
  kFATFromDotSector = 0x010,   // inferred or confirmed by a "." directory sector
  kFATCopy1Seen = 0x040,
  kFATUseCopy1 = 0x080,
  kFATCopy2Seen = 0x100,
  kFATUseCopy2 = 0x200,
};

// A FAT partition candidate of a whole-device scan. The base's folder
// matches hold the directory sectors that agree with it, its file matches the
// carved files its directory entries explain.
class CFATSearchedPartitionInfo : public CSearchedPartitionInfo {
 public:
  static constexpr size_t kMaxLabelLength = 15;

  int GetRecordKind() const override { return kRecordFat; }
  std::u16string GetLabel() const override { return volumeLabel; }

  std::u16string volumeLabel;  // at most kMaxLabelLength characters
  uint32_t reservedSectors = 0;
  uint32_t sectorsPerFAT = 0;
  uint32_t clusterCount = 0;
  uint32_t rootValue = 0;  // FAT32: root first cluster; FAT12/16: root directory sectors
  uint32_t flags = 0;
  // FAT32 found without a boot sector: sectors below the data start that
  // begin like a FAT copy, nearest first. The tree build picks its FAT there.
  std::vector<uint64_t> fatSightings;
};

}  // namespace zida
