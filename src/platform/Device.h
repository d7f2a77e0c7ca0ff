#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zida::platform {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens a path for reading only: nothing here ever writes to a source.
// On failure the descriptor is invalid and `error` holds errno.
UniqueFd OpenReadOnly(const std::string& path, int* error);

struct ReadResult {
  size_t bytes = 0;  // bytes delivered before the end or the failure
  int error = 0;     // errno of a failed read; 0 when it stopped at the end
  bool Complete(size_t wanted) const { return error == 0 && bytes == wanted; }
};

// Positioned read that loops to the full count and retries on EINTR. It never
// moves a shared file position, so concurrent readers of one fd are safe.
ReadResult ReadAt(int fd, void* buffer, size_t length, uint64_t offset);

enum class NodeType { kMissing, kRegular, kBlock, kDirectory, kOther };
NodeType TypeOfFd(int fd);

// Byte length of a block device (BLKGETSIZE64) or of a regular file.
bool QueryByteLength(int fd, uint64_t* bytes, int* error);

// Windows-style geometry, derived from the size with 255 heads and 63 sectors
// per track; media type 11 for removable media, 12 for fixed.
struct DiskGeometry {
  uint64_t cylinders = 0;
  uint32_t mediaType = 0;
  uint32_t tracksPerCylinder = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t bytesPerSector = 0;
};
inline constexpr uint32_t kMediaRemovable = 11;
inline constexpr uint32_t kMediaFixed = 12;
DiskGeometry GeometryFromSize(uint64_t bytes, bool removable);
bool QueryGeometry(int fd, DiskGeometry* geometry);

// READ CAPACITY (10) through SG_IO: last block address + 1, or 0 when the
// device does not answer (not SCSI-like, loop devices, regular files).
uint32_t ScsiReadCapacity10(int fd);

// The kernel's name for the block device behind an fd ("sda", "sdb1",
// "loop0"), empty when it is not a block device.
std::string BlockDeviceName(int fd);


}  // namespace zida::platform
