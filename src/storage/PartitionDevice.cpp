/*
 * Each device turns a sector number into one on an inner device by adding a base. CPartitionDevice
 * first checks that the request lies wholly in its window, while CVolumeDev only guards the sum
 * against wrapping and leaves bounds to the inner device.
 */
#include "storage/PartitionDevice.h"

namespace zida {

bool CPartitionDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (override_) return override_->ReadSectors(buffer, first, count);
  if (static_cast<int64_t>(first) < 0 || first >= length_ || count > length_ - first) return false;
  if (!inner_) return false;
  return inner_->ReadSectors(buffer, first_ + first, count);
}

bool CVolumeDev::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!inner_ || first > UINT64_MAX - offset_) return false;
  return inner_->ReadSectors(buffer, first + offset_, count);
}

uint64_t CVolumeDev::GetSectorCount() {
  if (!inner_) return 0;
  const uint64_t total = inner_->GetSectorCount();
  return total > offset_ ? total - offset_ : 0;
}

}  // namespace zida
