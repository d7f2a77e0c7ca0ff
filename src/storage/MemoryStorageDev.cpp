/*
 * Holds the device as a byte vector for the leading sectors plus a map of whole 512-byte sectors
 * for writes that fall outside it. Reads copy the vector's share, fill the rest with fill_, then
 * lay the mapped sectors over the result. Bad sectors and the list of recorded reads are kept
 * apart from the data.
 */
#include "storage/MemoryStorageDev.h"

#include <algorithm>
#include <cstring>

#include "core/Types.h"

namespace zida {

CMemoryStorageDev::CMemoryStorageDev(std::vector<uint8_t> image, int kind)
    : sectorCount_(BytesToSectorsRoundUp(image.size())), kind_(kind), image_(std::move(image)) {}

void CMemoryStorageDev::Write(uint64_t sector, const void* data, size_t length, size_t offset) {
  const auto* src = static_cast<const uint8_t*>(data);
  // An offset past one sector moves the write to later sectors: sector 4 with offset 600 becomes
  // sector 5, offset 88.
  sector += offset / kSectorSize;
  offset %= kSectorSize;
  while (length > 0) {
    const size_t n = std::min<size_t>(length, kSectorSize - offset);
    const uint64_t at = SectorsToBytes(sector) + offset;
    // A piece wholly inside the image is written in place; any other piece, including one that
    // straddles the image's end, goes to a mapped sector, so the image never grows.
    if (at + n <= image_.size()) {
      std::memcpy(image_.data() + at, src, n);
    } else {
      auto& bytes = sectors_[sector];
      if (bytes.empty()) {
        // A sector the image holds part of starts as that part.
        bytes.assign(kSectorSize, fill_);
        const uint64_t base = SectorsToBytes(sector);
        if (base < image_.size())
          std::memcpy(bytes.data(), image_.data() + base, std::min<uint64_t>(kSectorSize, image_.size() - base));
      }
      std::memcpy(bytes.data() + offset, src, n);
    }
    src += n;
    length -= n;
    offset = 0;
    ++sector;
  }
}

bool CMemoryStorageDev::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  // Recorded before the bounds check, so refused requests are counted too, with the count as asked
  // rather than as cut.
  if (recordReads_) {
    // A scan's read-ahead and its engines read at once.
    std::lock_guard<std::mutex> lock(*readsLock_);
    reads_.emplace_back(first, count);
  }
  if (first >= sectorCount_) return false;
  count = std::min(count, sectorCount_ - first);
  // A request touching any bad sector fails with the buffer untouched.
  if (bad_.Intersects(first, count)) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t begin = SectorsToBytes(first), bytes = SectorsToBytes(count);
  // The image's whole part in one copy; that is all a benchmark ever reads.
  const uint64_t fromImage = begin < image_.size() ? std::min(bytes, image_.size() - begin) : 0;
  if (fromImage) std::memcpy(out, image_.data() + begin, fromImage);
  if (fromImage < bytes) std::memset(out + fromImage, fill_, bytes - fromImage);
  if (!sectors_.empty()) {
    for (auto it = sectors_.lower_bound(first); it != sectors_.end() && it->first < first + count; ++it)
      std::memcpy(out + SectorsToBytes(it->first - first), it->second.data(), kSectorSize);
  }
  return true;
}

uint64_t CMemoryStorageDev::ReadsOf(uint64_t sector) const {
  std::lock_guard<std::mutex> lock(*readsLock_);
  return static_cast<uint64_t>(std::count_if(reads_.begin(), reads_.end(), [&](const auto& r) {
    // Written as a difference so that r.first + r.second cannot overflow.
    return sector >= r.first && sector - r.first < r.second;
  }));
}

}  // namespace zida
