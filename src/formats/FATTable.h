#pragma once

// File allocation tables: one loaded copy per entry width, its checks, and the
// pair of copies a directory walk follows chains through.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "storage/IStorageDev.h"

namespace zida {

// End values of GetNextCluster; callers take anything below 2 or above
// 0x0FFFFFF7 as the end of a chain.
inline constexpr uint32_t kFATEndAllOnes = 0xFFFFFFFF;
inline constexpr uint32_t kFATEndOfChain = 0x0FFFFFF8;
// The largest FAT32 copy that is loaded (62.5 MiB).
inline constexpr uint32_t kMaxFAT32TableSectors = 128000;

// The table-start signature of one width, tested on the first bytes of a copy
// (at least 4 bytes for FAT12/16, 8 for FAT32).
bool FATTableSignatureOk(int type, std::span<const uint8_t> head);

// What the directory walker follows chains through.
class IFATTable {
 public:
  virtual ~IFATTable() = default;
  virtual uint32_t GetNextCluster(uint32_t cluster) = 0;
};

// One copy of the FAT, read whole into memory.
class CFATTable {
 public:
  virtual ~CFATTable() = default;
  virtual uint32_t GetNextCluster(uint32_t cluster) = 0;
  virtual bool IsValid() = 0;

  // One read of the whole copy; nothing is read outside the width's size window.
  bool Load();
  // Takes the copy from memory instead (same window); for tests and callers
  // that already hold the sectors.
  bool LoadFromBytes(std::span<const uint8_t> bytes);
  bool IsLoaded() const { return !buffer_.empty(); }
  uint64_t EntryCount() const { return entries_; }
  uint32_t SectorsPerFAT() const { return sectorsPerFAT_; }
  uint64_t FirstSector() const { return firstSector_; }

 protected:
  CFATTable(IStorageDev* device, uint64_t firstSector, uint32_t sectorsPerFAT, uint64_t entries,
            uint32_t minSectors, uint32_t maxSectors);
  bool InWindow() const { return sectorsPerFAT_ >= minSectors_ && sectorsPerFAT_ <= maxSectors_; }

  IStorageDev* device_;  // not owned
  uint64_t firstSector_;
  uint32_t sectorsPerFAT_;
  uint64_t entries_;
  uint32_t minSectors_, maxSectors_;
  std::vector<uint8_t> buffer_;
};

class CFAT12Table : public CFATTable {
 public:
  CFAT12Table(IStorageDev* device, uint64_t firstSector, uint32_t sectorsPerFAT);
  uint32_t GetNextCluster(uint32_t cluster) override;
  bool IsValid() override;
};

class CFAT16Table : public CFATTable {
 public:
  CFAT16Table(IStorageDev* device, uint64_t firstSector, uint32_t sectorsPerFAT);
  uint32_t GetNextCluster(uint32_t cluster) override;
  bool IsValid() override;
};

class CFAT32Table : public CFATTable {
 public:
  CFAT32Table(IStorageDev* device, uint64_t firstSector, uint32_t sectorsPerFAT);
  uint32_t GetNextCluster(uint32_t cluster) override;
  bool IsValid() override;
};

// Up to two copies; the first one present answers.
class CTwoFATTable : public IFATTable {
 public:
  CTwoFATTable(std::unique_ptr<CFATTable> first, std::unique_ptr<CFATTable> second);
  uint32_t GetNextCluster(uint32_t cluster) override;
  CFATTable* First() const { return first_.get(); }
  CFATTable* Second() const { return second_.get(); }

 private:
  std::unique_ptr<CFATTable> first_;
  std::unique_ptr<CFATTable> second_;
};

// An empty (not loaded) table of the width of `type` (0, 1, 2); null for other types.
std::unique_ptr<CFATTable> NewFATTable(IStorageDev* device, int type, uint64_t firstSector, uint32_t sectorsPerFAT);
// Made, loaded and checked; null when the type is not FAT, the copy cannot be
// read or it fails IsValid.
std::unique_ptr<CFATTable> MakeFATTable(IStorageDev* device, int type, uint64_t firstSector, uint32_t sectorsPerFAT);
// Copy 0 when asked for and sound; copy 1 only when copy 0 is absent. Never null.
std::unique_ptr<CTwoFATTable> MakeFATPair(IStorageDev* device, uint64_t firstSectorOfCopy0, int type,
                                          uint32_t sectorsPerFAT, bool useCopy0, bool useCopy1);

}  // namespace zida
