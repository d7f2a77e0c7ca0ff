/*
 * Maps a huge page more than asked, so an aligned start with `bytes` behind it always fits. The
 * destructor unmaps the whole mapping, not just the aligned part.
 */
#include "platform/Memory.h"

#include <sys/mman.h>

#include <cerrno>

namespace zida::platform {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

HugePageArea::HugePageArea(size_t bytes) {
  mappedBytes_ = bytes + kHugePage;  // room to align the start
  void* mapping = ::mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    error_ = errno;
    mappedBytes_ = 0;
    return;
  }
  mapping_ = mapping;
  // Rounds up to the next 2 MiB boundary, and an aligned address stays as it is. Example:
  // 0x7f0000100000 becomes 0x7f0000200000.
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  aligned_ = reinterpret_cast<uint8_t*>(aligned);
  ::madvise(aligned_, bytes, MADV_HUGEPAGE);  // a hint only
}

HugePageArea::~HugePageArea() {
  if (mapping_) ::munmap(mapping_, mappedBytes_);
}

}  // namespace zida::platform
