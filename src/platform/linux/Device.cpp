/*
 * Linux versions of the raw-device helpers: read-only open, positioned reads, node type and byte
 * length, a geometry built from the size, a SCSI capacity query and the kernel name behind a block
 * fd. QueryGeometry and BlockDeviceName resolve sysfs paths through SysfsRoot, so a test root set
 * there redirects them too.
 */
#include "platform/Device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/Sysfs.h"

namespace zida::platform {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

UniqueFd OpenReadOnly(const std::string& path, int* error) {
  int fd;
  // The open is retried for as long as a signal interrupts it.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (error) *error = fd < 0 ? errno : 0;
  return UniqueFd(fd);
}

ReadResult ReadAt(int fd, void* buffer, size_t length, uint64_t offset) {
  ReadResult result;
  auto* out = static_cast<uint8_t*>(buffer);
  // pread takes a signed off_t, so an offset above LLONG_MAX is refused with EINVAL before
  // anything is read.
  if (offset > static_cast<uint64_t>(LLONG_MAX)) {
    result.error = EINVAL;
    return result;
  }
  while (result.bytes < length) {
    // Each request asks for at most 1 GiB, so one call's count stays far below the ssize_t range
    // of its result.
    const size_t chunk = std::min<size_t>(length - result.bytes, 1u << 30);
    const ssize_t n = ::pread(fd, out + result.bytes, chunk, static_cast<off_t>(offset + result.bytes));
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      break;
    }
    // Short reads simply loop again. Zero bytes ends the loop with error 0, and bytes tells how
    // much arrived.
    if (n == 0) break;  // end of the device or file
    result.bytes += static_cast<size_t>(n);
  }
  return result;
}

NodeType TypeOfFd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return NodeType::kMissing;
  if (S_ISREG(st.st_mode)) return NodeType::kRegular;
  if (S_ISBLK(st.st_mode)) return NodeType::kBlock;
  if (S_ISDIR(st.st_mode)) return NodeType::kDirectory;
  return NodeType::kOther;
}

bool QueryByteLength(int fd, uint64_t* bytes, int* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (error) *error = errno;
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    *bytes = static_cast<uint64_t>(st.st_size);
    return true;
  }
  if (S_ISBLK(st.st_mode)) {
    uint64_t size = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      if (error) *error = errno;
      return false;
    }
    *bytes = size;
    return true;
  }
  // A descriptor that is neither a regular file nor a block device reports ENOTBLK.
  if (error) *error = ENOTBLK;
  return false;
}

DiskGeometry GeometryFromSize(uint64_t bytes, bool removable) {
  DiskGeometry g;
  g.tracksPerCylinder = 255;
  g.sectorsPerTrack = 63;
  g.bytesPerSector = 512;
  // Cylinders are whole units of 512*255*63 = 8,225,280 bytes, rounded down. For example,
  // 1,000,000,000 bytes give 121 cylinders.
  g.cylinders = bytes / (512ull * 255 * 63);
  g.mediaType = removable ? kMediaRemovable : kMediaFixed;
  return g;
}

bool QueryGeometry(int fd, DiskGeometry* geometry) {
  uint64_t bytes = 0;
  if (!QueryByteLength(fd, &bytes, nullptr)) return false;
  const std::string name = BlockDeviceName(fd);
  // Removability is read from the parent disk, so an fd for sdb1 uses sdb's attribute. A non-block
  // fd has no name and counts as fixed.
  const bool removable = !name.empty() && IsRemovable(ParentDiskName(name));
  *geometry = GeometryFromSize(bytes, removable);
  return true;
}

uint32_t ScsiReadCapacity10(int fd) {
  if (TypeOfFd(fd) != NodeType::kBlock) return 0;
  unsigned char cdb[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  unsigned char data[8] = {};
  unsigned char sense[32] = {};
  sg_io_hdr_t io {};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof cdb;
  io.mx_sb_len = sizeof sense;
  io.dxfer_len = sizeof data;
  io.dxferp = data;
  io.cmdp = cdb;
  io.sbp = sense;
  io.timeout = 4000;
  if (::ioctl(fd, SG_IO, &io) != 0) return 0;
  // The command must finish with an OK status and deliver all 8 bytes. Anything else answers 0.
  if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK || io.resid != 0) return 0;
  // The first four data bytes hold the last block address, big-endian. Adding one gives the block
  // count; a last address of 0xFFFFFFFF wraps to 0.
  const uint32_t last = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
  return last + 1;
}

std::string BlockDeviceName(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  // sysfs keeps a symlink per device number, such as /sys/dev/block/8:17. The last component of
  // its target is the kernel name.
  const std::string link = SysfsRoot() + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev));
  char target[4096];
  // readlink does not terminate the string, so one byte is kept back for the terminator.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  target[n] = 0;
  const char* slash = std::strrchr(target, '/');
  return slash ? slash + 1 : target;
}

}  // namespace zida::platform
