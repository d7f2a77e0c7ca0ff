/*
 * Wraps a read-only handle to a system device node so it can be read as sectors. Each constructor
 * goes through OpenDevice, which records the path and any open error. Later calls read whole
 * sectors at byte offsets, report the node's size in sectors and return its media type. A size set
 * through SetExplicitSize wins over the queried length.
 */
#include "storage/VolumeDevice.h"

#include <cerrno>

#include "core/Text.h"
#include "core/Types.h"
#include "platform/Sysfs.h"

namespace zida {

CVolumeDevice::CVolumeDevice(const std::u16string& path) { OpenDevice(path); }

CVolumeDevice::CVolumeDevice(const std::string& path) { OpenDevice(ToUtf16(path)); }

CVolumeDevice::CVolumeDevice(char driveLetter) : driveLetter_(driveLetter) {
  OpenDevice(ToUtf16(PathForDriveLetter(driveLetter)));
}

std::string CVolumeDevice::PathForDriveLetter(char letter) {
  if (letter == 'a' || letter == 'A') return "/dev/fd0";
  if (letter == 'b' || letter == 'B') return "/dev/fd1";
  return {};
}

bool CVolumeDevice::OpenDevice(const std::u16string& path) {
  // Any earlier handle is dropped first, so reopening with a bad path leaves the device closed.
  fd_.Reset();
  path_ = ToUtf8(path);
  if (path_.empty()) {
    // An empty path, such as a drive letter with no node, reports ENOENT without calling the
    // system.
    openError_ = ENOENT;
    return false;
  }
  fd_ = platform::OpenReadOnly(path_, &openError_);
  return fd_.Valid();
}

int CVolumeDevice::CloseDevice() {
  fd_.Reset();
  return 1;
}

bool CVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!fd_.Valid() || !buffer) return false;
  // Both values must still fit after a left shift by kSectorShift, or the byte count or offset
  // would wrap.
  if (first > (UINT64_MAX >> kSectorShift) || count > (UINT64_MAX >> kSectorShift)) return false;
  const uint64_t bytes = SectorsToBytes(count);
  return platform::ReadAt(fd_.Get(), buffer, bytes, SectorsToBytes(first)).Complete(bytes);
}

uint64_t CVolumeDevice::GetSectorCount() {
  if (!fd_.Valid()) return 0;
  if (explicitSize_ != 0) return explicitSize_;
  uint64_t bytes = 0;
  if (!platform::QueryByteLength(fd_.Get(), &bytes, nullptr)) return 0;
  return BytesToSectors(bytes);
}

uint32_t CVolumeDevice::GetMediaType() {
  if (!fd_.Valid()) return 0;
  platform::DiskGeometry geometry;
  if (!platform::QueryGeometry(fd_.Get(), &geometry)) return 0;
  return geometry.mediaType;
}

}  // namespace zida
