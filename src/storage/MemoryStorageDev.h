#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "storage/BadSectorMap.h"
#include "storage/IStorageDev.h"

namespace zida {

// A device held in memory, for tests, benchmarks and fuzz targets: an image
// (a byte vector, whose last sector may be partial) and sectors written one by
// one over it; everything else reads as the fill byte (zero). Reads follow a
// disk's rules: refused from a sector past the end, cut short at the end, and
// failed as a whole when they touch a sector marked bad. Every read request is
// recorded, so a test can count how often a sector was asked for.
class CMemoryStorageDev : public IStorageDev {
 public:
  explicit CMemoryStorageDev(uint64_t sectorCount, int kind = kDeviceDisk) : sectorCount_(sectorCount), kind_(kind) {}
  // The image holds the first sectors; the device is as long as the image
  // (rounded up to whole sectors) unless SetSectorCount says otherwise.
  explicit CMemoryStorageDev(std::vector<uint8_t> image, int kind = kDeviceDisk);

  // Bytes from `data` placed at byte offset sector * 512 + offset.
  void Write(uint64_t sector, const void* data, size_t length, size_t offset = 0);
  void WriteSector(uint64_t sector, const std::vector<uint8_t>& bytes) { Write(sector, bytes.data(), bytes.size()); }
  void SetFill(uint8_t fill) { fill_ = fill; }
  void MarkBad(uint64_t first, uint64_t count = 1) { bad_.Add(first, count); }
  void SetSectorCount(uint64_t count) { sectorCount_ = count; }
  // Keeps no record of reads (benchmarks, fuzzing: the record only grows).
  void SetRecordReads(bool record) { recordReads_ = record; }

  bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetSectorCount() override { return sectorCount_; }
  int GetDeviceKind() override { return kind_; }

  // Every read request as (first, count), refused ones included; ask once
  // the reading threads are done.
  const std::vector<std::pair<uint64_t, uint64_t>>& Reads() const { return reads_; }
  // How many read requests touched `sector`.
  uint64_t ReadsOf(uint64_t sector) const;

 private:
  uint64_t sectorCount_;
  int kind_;
  uint8_t fill_ = 0;
  bool recordReads_ = true;
  std::vector<uint8_t> image_;
  std::map<uint64_t, std::vector<uint8_t>> sectors_;  // written past the image
  CBadSectorMap bad_;
  // Held by pointer so that the device stays movable.
  std::unique_ptr<std::mutex> readsLock_ = std::make_unique<std::mutex>();
  std::vector<std::pair<uint64_t, uint64_t>> reads_;
};

}  // namespace zida
