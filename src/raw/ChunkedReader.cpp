/*
 * Serves bytes of a carved file from four cached 128 KiB chunks, reading a missing chunk from the
 * device over the least recently used one.
 */
#include "raw/ChunkedReader.h"

#include <algorithm>

#include "core/Types.h"
#include "storage/IStorageDev.h"

namespace zida {

// For example, offset 300000 is chunk 2 at byte 37856 of it.
const uint8_t* ChunkedReader::At(uint64_t offset, size_t* available) {
  if (!device_) return nullptr;
  const uint64_t index = offset / kChunkBytes;
  const uint64_t inChunk = offset % kChunkBytes;
  Chunk* hit = nullptr;
  for (Chunk& c : chunks_) {
    if (c.index == index) hit = &c;
  }
  if (!hit) {
    // The chunk with the smallest use stamp is replaced; chunks never used have stamp 0, so they
    // fill first.
    hit = &*std::min_element(chunks_.begin(), chunks_.end(),
                             [](const Chunk& a, const Chunk& b) { return a.used < b.used; });
    // Cleared before the read, so a failed read leaves no chunk claiming its old index.
    hit->index = UINT64_MAX;
    const uint64_t first = startSector_ + index * (kChunkBytes / kSectorSize);
    if (first < startSector_) return nullptr;  // an offset so large the sector wraps
    uint64_t sectors = kChunkBytes / kSectorSize;
    const uint64_t deviceSectors = device_->GetSectorCount();
    if (deviceSectors) {
      if (first >= deviceSectors) return nullptr;
      // Near the end of the device a chunk is short; valid keeps its real length, and offsets past
      // it give null below.
      sectors = std::min(sectors, deviceSectors - first);
    }
    if (!hit->bytes) hit->bytes.reset(new uint8_t[kChunkBytes]);
    if (!device_->ReadSectors(hit->bytes.get(), first, sectors)) return nullptr;
    bytesRead_ += SectorsToBytes(sectors);
    hit->index = index;
    hit->valid = SectorsToBytes(sectors);
  }
  hit->used = ++clock_;
  if (inChunk >= hit->valid) return nullptr;
  if (available) *available = static_cast<size_t>(hit->valid - inChunk);
  return hit->bytes.get() + inChunk;
}

}  // namespace zida
