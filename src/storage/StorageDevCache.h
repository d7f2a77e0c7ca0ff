#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Memory.h"
#include "storage/BadSectorMap.h"
#include "storage/IStorageDev.h"

namespace zida {

// Sectors per ring buffer and per scan block (3 MiB).
inline constexpr uint32_t CacheBlockSectors = 6144;
inline constexpr uint32_t kCacheRingSize = 20;
// Sectors per device read while filling a block (512 KiB).
inline constexpr uint32_t kCachePieceSectors = 1024;

// The read-ahead ring of one scan and its bookkeeping. The producer fills the
// buffer at the write index, the scan reads from the read index on; the filled
// count (buffers filled and not yet given back) is what hands a buffer from
// one side to the other.
class StorageDevieBufferAsyn {
 public:
  struct Buffer {
    // CacheBlockSectors * 512 bytes inside the ring's area, taken from the
    // free areas for each fill.
    uint8_t* data = nullptr;
    uint64_t first = 0;
    uint64_t valid = 0;    // short only for the device's last block; 0 when the fill was stopped
    bool hasBad = false;   // some sector of it could not be read (zeros; listed in the map)
  };

  StorageDevieBufferAsyn(IStorageDev* device, uint64_t sectorCount);
  StorageDevieBufferAsyn(const StorageDevieBufferAsyn&) = delete;
  StorageDevieBufferAsyn& operator=(const StorageDevieBufferAsyn&) = delete;

  bool Allocated() const { return area_ && area_->data(); }

 private:
  friend class StorageDevCache;

  IStorageDev* device_;  // not owned
  uint64_t sectorCount_;
  std::array<Buffer, kCacheRingSize> buffers_;
  // One mapping holds all 20 buffers' data areas.
  std::unique_ptr<platform::HugePageArea> area_;

  // Every read of the underlying device holds this: a read there is a seek
  // and a read on one handle.
  std::mutex deviceLock_;

  // Guards the two waits below (data ready, space free) and the stop flag.
  std::mutex eventLock_;
  std::condition_variable dataReady_;
  std::condition_variable spaceFree_;
  bool stop_ = false;
  bool producerEnded_ = false;
  // Data areas not held by a filled buffer, the last given back on top: the
  // next fill writes into the block the scan has just finished with, which is
  // still in the processor's cache, instead of cycling through all 60 MiB.
  std::array<uint8_t*, kCacheRingSize> freeAreas_{};
  uint32_t freeCount_ = 0;

  std::atomic<uint32_t> filled_{0};
  uint32_t readIndex_ = 0;   // scan thread only
  uint32_t writeIndex_ = 0;  // producer only
};

// The sector source of a whole-device scan: a producer thread reads the
// device ahead, sequentially and in large pieces, into a ring of 20 blocks;
// reads that the ring holds are served from memory, all others go to the
// device. Lives for one scan; the device must outlive it.
//
// One policy for unreadable sectors: a piece that fails is read once more
// sector by sector, the good sectors are kept, the bad ones read as zeros and
// go into the bad-sector map, and no read through the cache asks the device
// for a sector the map holds. So each bad sector is read at most twice in a
// scan, and a read through the cache that covers one returns false with the
// good sectors in place.
class StorageDevCache : public IStorageDev {
 public:
  // `badSectors` (not owned; the cache keeps its own when null) collects the
  // unreadable sectors; it must outlive the cache.
  explicit StorageDevCache(IStorageDev* device, CBadSectorMap* badSectors = nullptr);
  // Stops the producer (also when it waits for space or is between pieces)
  // and waits for it to end before the ring is freed.
  ~StorageDevCache() override;
  StorageDevCache(const StorageDevCache&) = delete;
  StorageDevCache& operator=(const StorageDevCache&) = delete;

  bool ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) override;
  uint64_t GetSectorCount() override { return device_->GetSectorCount(); }
  int GetDeviceKind() override { return kDeviceCache; }

  // Waits until the scan's current block is in the ring. False when it never
  // will be: the producer ended (device read through, ring not allocated,
  // thread not started) with nothing left to hand over.
  bool WaitForData();
  // Waits until `blocks` blocks are read ahead and not yet given back, or the
  // producer has ended; returns the count then in the ring. For callers that
  // want to know how far ahead the producer is (tests, benchmarks).
  uint32_t WaitForFilled(uint32_t blocks);
  // Gives the current block back; the next WaitForData waits for the next one.
  void ReleaseBlock();
  // The current block's bytes, sector i at offset i * 512; its unreadable
  // sectors are zeroes. Valid between WaitForData and ReleaseBlock.
  const uint8_t* CurrentBlockData() const;
  // First sector and valid sector count of the current block.
  uint64_t CurrentBlockFirst() const;
  uint64_t CurrentBlockValid() const;

  // The sector count taken when the cache was built; the producer reads up
  // to there.
  uint64_t GetScannedSectorCount() const { return ring_.sectorCount_; }
  IStorageDev* GetUnderlyingDevice() const { return device_; }
  const CBadSectorMap& BadSectors() const { return *badSectors_; }

 private:
  void Produce();
  bool FillBlock(StorageDevieBufferAsyn::Buffer& buffer, uint64_t start);

  IStorageDev* device_;  // not owned
  CBadSectorMap ownBadSectors_;
  CBadSectorMap* badSectors_;  // not owned, or ownBadSectors_
  StorageDevieBufferAsyn ring_;
  std::thread producer_;
};

}  // namespace zida
