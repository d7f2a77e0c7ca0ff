/*
 * Opens a raw image read-only in the constructor and serves each sector read as one positioned
 * read at byte offset first * 512. A failed open, a non-regular file (EINVAL) or a length that
 * can't be queried closes fd_ and leaves sectorCount_ at 0, so every read is refused.
 */
#include "storage/ImageFileDev.h"

#include <cerrno>
#include <cstring>

#include "core/Types.h"

namespace zida {

CImageFileDev::CImageFileDev(const std::string& path) : path_(path) {
  fd_ = platform::OpenReadOnly(path, &openError_);
  if (!fd_.Valid()) return;
  if (platform::TypeOfFd(fd_.Get()) != platform::NodeType::kRegular) {
    openError_ = EINVAL;
    fd_.Reset();
    return;
  }
  if (!platform::QueryByteLength(fd_.Get(), &byteSize_, &openError_)) {
    fd_.Reset();
    return;
  }
  sectorCount_ = BytesToSectorsRoundUp(byteSize_);
}

bool CImageFileDev::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (first >= sectorCount_) return false;
  if (count > sectorCount_ - first) count = sectorCount_ - first;
  if (!fd_.Valid() || !buffer) return false;
  const uint64_t offset = SectorsToBytes(first);
  const uint64_t wanted = SectorsToBytes(count);
  // A 1000-byte file has 2 sectors; reading sector 1 asks for 512 bytes at offset 512, gets the
  // 488 that exist, and the memset below zeroes the last 24.
  const uint64_t available = std::min(wanted, byteSize_ - offset);
  const auto r = platform::ReadAt(fd_.Get(), buffer, available, offset);
  if (!r.Complete(available)) return false;
  if (available < wanted) std::memset(static_cast<uint8_t*>(buffer) + available, 0, wanted - available);
  return true;
}

}  // namespace zida
