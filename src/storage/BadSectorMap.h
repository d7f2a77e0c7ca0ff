#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "storage/IStorageDev.h"

namespace zida {

// A run of sectors: [start, start + length).
struct SectorRange {
  uint64_t start = 0;
  uint64_t length = 0;
  bool operator==(const SectorRange&) const = default;
};

// The sectors of a source known to be unreadable, as merged ranges in sector
// order. Filled by the scan's cache, consulted by everything that reads the
// source afterwards so that a known bad sector is never asked for again (on a
// dying disk every failed read costs seconds and wears it further). Safe to
// use from several threads.
class CBadSectorMap {
 public:
  CBadSectorMap() = default;
  CBadSectorMap(const CBadSectorMap& other);
  CBadSectorMap& operator=(const CBadSectorMap& other);

  // Adds [start, start + length), merging with the ranges it touches.
  void Add(uint64_t start, uint64_t length);
  bool Empty() const;
  // Bad sectors in all.
  uint64_t SectorCount() const;
  // Every range, in sector order.
  std::vector<SectorRange> Ranges() const;
  // The parts of the ranges that fall inside [first, first + count).
  std::vector<SectorRange> RangesIn(uint64_t first, uint64_t count) const;
  bool Intersects(uint64_t first, uint64_t count) const;

 private:
  mutable std::mutex lock_;
  std::map<uint64_t, uint64_t> ranges_;  // start -> end (exclusive)
};

// Reads [first, first + count) for a reader that can use part of it (a
// folder's entries around a bad sector): whole when it can, else sector by
// sector. Sectors the device cannot give, and those past its end, read as
// zeros, which hold no directory entry or record. `unreadable` (may be null)
// gets the sectors the device refused inside its extent, in order. Returns how
// many sectors were read; 0 means there is nothing to parse.
uint64_t ReadGoodSectors(IStorageDev& device, void* buffer, uint64_t first, uint64_t count,
                         std::vector<SectorRange>* unreadable = nullptr);

// Reads [first, first + count) from `device` without asking it for a sector
// that `map` knows to be bad. The known good stretches are read whole; when a
// stretch fails it is read once more sector by sector, and the sectors that
// fail then go into `map`. Bad sectors read as zeros, the rest of the buffer
// holds what the device gave. Returns true only when every sector was read.
// A range that runs past the device's end is cut there, as the device cuts it.
bool ReadAroundBadSectors(IStorageDev& device, CBadSectorMap& map, void* buffer, uint64_t first, uint64_t count);

// A view of a source through its bad-sector map: reads go through
// ReadAroundBadSectors. Not owning either.
class CBadSectorAwareDev : public IStorageDev {
 public:
  CBadSectorAwareDev(IStorageDev& device, CBadSectorMap& map) : device_(device), map_(map) {}
  bool ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) override {
    return ReadAroundBadSectors(device_, map_, buffer, firstSector, sectorCount);
  }
  uint64_t GetSectorCount() override { return device_.GetSectorCount(); }
  int GetDeviceKind() override { return device_.GetDeviceKind(); }
  // After a read that returned false, the sectors of its range the map holds
  // are exactly the ones that read as zeros.
  const CBadSectorMap& Map() const { return map_; }

 private:
  IStorageDev& device_;
  CBadSectorMap& map_;
};

}  // namespace zida
