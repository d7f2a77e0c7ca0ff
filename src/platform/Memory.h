#pragma once

#include <cstddef>
#include <cstdint>

namespace zida::platform {

// An anonymous read/write mapping of at least `bytes`, aligned to 2 MiB and
// hinted to be backed by huge pages: a large buffer filled once per use then
// costs a few page faults instead of thousands. Untouched pages cost nothing.
class HugePageArea {
 public:
  explicit HugePageArea(size_t bytes);
  ~HugePageArea();
  HugePageArea(const HugePageArea&) = delete;
  HugePageArea& operator=(const HugePageArea&) = delete;

  // Start of the aligned area; null when the mapping failed (see error()).
  uint8_t* data() const { return aligned_; }
  int error() const { return error_; }

 private:
  void* mapping_ = nullptr;
  size_t mappedBytes_ = 0;
  uint8_t* aligned_ = nullptr;
  int error_ = 0;
};

}  // namespace zida::platform
