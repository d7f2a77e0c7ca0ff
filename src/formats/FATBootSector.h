#pragma once

// FAT12/16/32 boot sectors: classification by the type text (FAT32 also by
// the shape of its BPB) and a few sanity checks, and the geometry derived from
// them. This program counts 512-byte sectors: on volumes whose own sectors are
// 1024, 2048 or 4096 bytes (4Kn disks, some USB bridges, optical media) every
// field in sectors is scaled to them; any other bytes-per-sector value is
// read as 512.

#include <array>
#include <cstdint>
#include <span>

namespace zida {

// The boot-sector fields the FAT engine reads, decoded in one place.
struct FATBootFields {
  uint8_t firstByte = 0;
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t numberOfFATs = 0;
  uint16_t rootEntryCount = 0;
  uint16_t totalSectors16 = 0;
  uint16_t sectorsPerFAT16 = 0;
  uint32_t totalSectors32 = 0;
  uint32_t sectorsPerFAT32 = 0;
  uint32_t rootFirstCluster = 0;
  uint8_t bootSignature32 = 0;          // offset 66: 0x28 or 0x29 in a FAT32 extended BPB
  std::array<uint8_t, 8> typeText16{};  // offset 54: "FAT12   " / "FAT16   "
  std::array<uint8_t, 8> typeText32{};  // offset 82: "FAT32   "
  uint8_t signature0 = 0, signature1 = 0;
};

FATBootFields DecodeFATBootFields(std::span<const uint8_t> sector);

// A view over a 512-byte boot sector that the caller keeps alive, classified
// when made: type 0 FAT12, 1 FAT16, 2 FAT32, 7 not FAT.
class FATBootSector {
 public:
  explicit FATBootSector(std::span<const uint8_t> sector);

  int GetType() const { return type_; }
  bool IsFAT() const { return type_ != kNotFAT; }
  std::span<const uint8_t> Bytes() const { return sector_; }

  // Derived values in 512-byte sectors; 0 for a sector that is not FAT,
  // except the root entry count.
  uint32_t SectorScale() const { return scale_; }  // 512-byte sectors per sector of the volume
  uint32_t SectorsPerCluster() const;
  uint32_t ReservedSectors() const;
  uint32_t NumberOfFATs() const;
  uint32_t SectorsPerFAT() const;
  uint32_t RootEntryCount() const { return f_.rootEntryCount; }
  uint32_t RootDirSectors() const;     // FAT12/16 only
  uint32_t RootFirstCluster() const;   // FAT32 only
  uint64_t TotalSectors() const;
  uint64_t FATStart(int copy) const;   // first sector of FAT copy 0 or 1
  uint64_t RootDirStart() const;       // FAT12/16: first sector of the root directory
  uint64_t FirstDataSector() const;    // the sector of cluster 2
  uint32_t BackupBootOffset() const;   // FAT32: where the backup boot sector lies (volume sector 6)
  // Device sector of `cluster` for a volume starting at `volumeStart`.
  uint64_t ClusterToSector(uint64_t volumeStart, uint64_t cluster) const;

  static constexpr int kNotFAT = 7;

 private:
  std::span<const uint8_t> sector_;
  FATBootFields f_;
  int type_ = kNotFAT;
  uint32_t scale_ = 1;
};

// Keeps its own copy of the sector, for boot sectors that outlive the read buffer.
class FATBootSectorCopy {
 public:
  explicit FATBootSectorCopy(std::span<const uint8_t> sector);
  FATBootSectorCopy(const FATBootSectorCopy& other);
  FATBootSectorCopy& operator=(const FATBootSectorCopy& other);
  const FATBootSector& View() const { return view_; }

 private:
  std::array<uint8_t, 512> bytes_{};
  FATBootSector view_;
};

// Byte 0 non-zero and 0x55 0xAA at 510: the cheap first test of a sector.
bool HasBootSignature(std::span<const uint8_t> sector);
// The first eight bytes look like the start of a FAT32, FAT16 or FAT12 table.
bool LooksLikeFATStart(std::span<const uint8_t> sector);

}  // namespace zida
