#include "storage/StorageDevCache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/Log.h"
#include "core/Thread.h"
#include "core/Types.h"

namespace zida {

namespace {

constexpr size_t kBlockBytes = size_t{CacheBlockSectors} * kSectorSize;

}  // namespace

StorageDevieBufferAsyn::StorageDevieBufferAsyn(IStorageDev* device, uint64_t sectorCount)
    : device_(device), sectorCount_(sectorCount) {
  // One mapping for the whole ring on huge pages: 60 MiB in 4 KiB pages
  // costs some 15,000 page faults per scan, a visible share of a fast scan.
  // Untouched pages cost nothing, so a small device pays only for what it fills.
  area_ = std::make_unique<platform::HugePageArea>(kBlockBytes * kCacheRingSize);
  uint8_t* const base = area_->data();
  if (!base) {
    LogError("cache: cannot allocate the read-ahead ring (%u buffers of %zu bytes): mmap errno %d", kCacheRingSize,
             kBlockBytes, area_->error());
    return;
  }
  for (size_t i = 0; i < kCacheRingSize; ++i) {
    freeAreas_[kCacheRingSize - 1 - i] = base + i * kBlockBytes;
  }
  freeCount_ = kCacheRingSize;
}

StorageDevCache::StorageDevCache(IStorageDev* device, CBadSectorMap* badSectors)
    : device_(device),
      badSectors_(badSectors ? badSectors : &ownBadSectors_),
      ring_(device, device->GetSectorCount()) {
  if (!ring_.Allocated() || ring_.sectorCount_ == 0) {
    ring_.producerEnded_ = true;
    return;
  }
  try {
    producer_ = StartThread([this] { Produce(); });
  } catch (const std::system_error& e) {
    LogError("cache: cannot start the read-ahead thread: %s", e.what());
    ring_.producerEnded_ = true;
  }
}

StorageDevCache::~StorageDevCache() {
  {
    std::lock_guard<std::mutex> lock(ring_.eventLock_);
    ring_.stop_ = true;
  }
  // A producer waiting for space wakes and sees the flag; one in the middle of
  // a fill stops at the next piece. Joining (never killing) keeps the ring and
  // the device alive until it has let go of them.
  ring_.spaceFree_.notify_all();
  if (producer_.joinable()) producer_.join();
}

bool StorageDevCache::FillBlock(StorageDevieBufferAsyn::Buffer& buffer, uint64_t start) {
  const uint64_t count = std::min<uint64_t>(CacheBlockSectors, ring_.sectorCount_ - start);
  buffer.hasBad = false;
  for (uint64_t done = 0; done < count; done += kCachePieceSectors) {
    if (done != 0) {
      std::lock_guard<std::mutex> lock(ring_.eventLock_);
      if (ring_.stop_) return false;
    }
    const uint64_t piece = std::min<uint64_t>(kCachePieceSectors, count - done);
    bool ok;
    {
      // Held across the sector-by-sector retry too, so that no other read
      // asks for a bad sector before it is in the map.
      std::lock_guard<std::mutex> lock(ring_.deviceLock_);
      ok = ReadAroundBadSectors(*device_, *badSectors_, buffer.data + done * kSectorSize, start + done, piece);
    }
    if (!ok) {
      LogError("batch_read_sector start %lld, count: %lld", static_cast<long long>(start + done),
               static_cast<long long>(piece));
      buffer.hasBad = true;
    }
  }
  // The device's last block is short; its area may hold an earlier block,
  // which must not show behind the device's end.
  if (count < CacheBlockSectors) std::memset(buffer.data + count * kSectorSize, 0, kBlockBytes - count * kSectorSize);
  buffer.valid = count;
  return true;
}

void StorageDevCache::Produce() {
  uint64_t next = 0;
  for (;;) {
    StorageDevieBufferAsyn::Buffer& buffer = ring_.buffers_[ring_.writeIndex_];
    {
      std::unique_lock<std::mutex> lock(ring_.eventLock_);
      ring_.spaceFree_.wait(lock, [this] { return ring_.stop_ || ring_.filled_.load() < kCacheRingSize; });
      if (ring_.stop_) break;
      // Fewer than 20 buffers are filled, so an area is free.
      buffer.data = ring_.freeAreas_[--ring_.freeCount_];
    }
    if (!FillBlock(buffer, next)) {
      // Stopped half-way: the scan is ending and reads nothing of it.
      std::memset(buffer.data, 0, kBlockBytes);
      buffer.valid = 0;
      buffer.hasBad = false;
    }
    buffer.first = next;
    ring_.writeIndex_ = (ring_.writeIndex_ + 1) % kCacheRingSize;
    {
      std::lock_guard<std::mutex> lock(ring_.eventLock_);
      ring_.filled_.fetch_add(1);
    }
    ring_.dataReady_.notify_all();
    next += CacheBlockSectors;
    if (next >= ring_.sectorCount_) break;
  }
  {
    std::lock_guard<std::mutex> lock(ring_.eventLock_);
    ring_.producerEnded_ = true;
  }
  ring_.dataReady_.notify_all();
}

bool StorageDevCache::WaitForData() {
  if (ring_.filled_.load() >= 1) return true;
  std::unique_lock<std::mutex> lock(ring_.eventLock_);
  ring_.dataReady_.wait(lock, [this] { return ring_.filled_.load() >= 1 || ring_.producerEnded_; });
  return ring_.filled_.load() >= 1;
}

uint32_t StorageDevCache::WaitForFilled(uint32_t blocks) {
  std::unique_lock<std::mutex> lock(ring_.eventLock_);
  ring_.dataReady_.wait(lock, [&] { return ring_.filled_.load() >= blocks || ring_.producerEnded_; });
  return ring_.filled_.load();
}

void StorageDevCache::ReleaseBlock() {
  if (ring_.filled_.load() == 0) return;  // nothing handed out
  StorageDevieBufferAsyn::Buffer& done = ring_.buffers_[ring_.readIndex_];
  ring_.readIndex_ = (ring_.readIndex_ + 1) % kCacheRingSize;
  {
    std::lock_guard<std::mutex> lock(ring_.eventLock_);
    ring_.freeAreas_[ring_.freeCount_++] = done.data;
    ring_.filled_.fetch_sub(1);
  }
  ring_.spaceFree_.notify_one();
}

const uint8_t* StorageDevCache::CurrentBlockData() const { return ring_.buffers_[ring_.readIndex_].data; }
uint64_t StorageDevCache::CurrentBlockFirst() const { return ring_.buffers_[ring_.readIndex_].first; }
uint64_t StorageDevCache::CurrentBlockValid() const { return ring_.buffers_[ring_.readIndex_].valid; }

bool StorageDevCache::ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) {
  if (sectorCount != 0) {
    const uint64_t end = sectorCount > std::numeric_limits<uint64_t>::max() - firstSector
                             ? std::numeric_limits<uint64_t>::max()
                             : firstSector + sectorCount;
    auto* out = static_cast<uint8_t*>(buffer);
    // Only buffers filled and not yet given back: the producer never writes
    // those, and the acquire load makes their contents visible.
    const uint32_t filled = ring_.filled_.load(std::memory_order_acquire);
    uint64_t covered = 0;
    bool bad = false;
    for (uint32_t k = 0; k < filled; ++k) {
      const StorageDevieBufferAsyn::Buffer& b = ring_.buffers_[(ring_.readIndex_ + k) % kCacheRingSize];
      const uint64_t lo = std::max(firstSector, b.first);
      const uint64_t hi = std::min(end, b.first + b.valid);
      if (lo >= hi) continue;
      std::memcpy(out + (lo - firstSector) * kSectorSize, b.data + (lo - b.first) * kSectorSize,
                  (hi - lo) * kSectorSize);
      // The ring holds zeros for a bad sector; the reader must not take them for data.
      if (b.hasBad && badSectors_->Intersects(lo, hi - lo)) bad = true;
      covered += hi - lo;
      if (covered == sectorCount) return !bad;
    }
  }
  std::lock_guard<std::mutex> lock(ring_.deviceLock_);
  return ReadAroundBadSectors(*device_, *badSectors_, buffer, firstSector, sectorCount);
}

}  // namespace zida
