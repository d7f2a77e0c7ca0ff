/*
 * Opens a path the user names as a storage device, picking the device type from what `stat`
 * reports about it. A regular file becomes an image file device. A block device is first opened as
 * a disk so that its kernel name can be read, and that name decides whether it stays a disk or is
 * reopened as a volume. Every failure goes through `Fail`, so the caller gets an `OpenedSource`
 * with no device and a single error line naming the path.
 */
#include "storage/Source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "storage/DiskDev.h"
#include "storage/ImageFileDev.h"
#include "storage/VolumeDevice.h"
#include "platform/Sysfs.h"

namespace zida {

namespace {

// Leaves `device` empty so the result tests false, and `kind` keeps its default of `kImage`.
OpenedSource Fail(const std::string& path, const std::string& reason) {
  OpenedSource s;
  s.path = path;
  s.error = "cannot open '" + path + "': " + reason;
  return s;
}

}  // namespace

const char* SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kImage: return "image";
    case SourceKind::kDisk: return "disk";
    case SourceKind::kPartition: return "partition";
  }
  // Reached only for a value outside the three enumerators, such as one made by a cast.
  return "image";
}

OpenedSource OpenSource(const std::string& path) {
  if (path.empty()) return Fail(path, "no path given");
  struct stat st {};
  // `stat` follows symbolic links, so a link to a device node or an image file is classified by
  // its target.
  if (::stat(path.c_str(), &st) != 0) return Fail(path, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Fail(path, "is a directory, not a disk or an image file");

  OpenedSource result;
  result.path = path;
  if (S_ISREG(st.st_mode)) {
    auto image = std::make_unique<CImageFileDev>(path);
    if (!image->IsOpen()) return Fail(path, std::strerror(image->OpenError()));
    if (image->GetSectorCount() == 0) return Fail(path, "the file is empty (0 bytes)");
    result.kind = SourceKind::kImage;
    result.device = std::move(image);
    return result;
  }
  if (!S_ISBLK(st.st_mode)) return Fail(path, "not a block device or a regular file");

  // A whole disk is read as a disk; a partition or a mapped device as a volume.
  auto disk = std::make_unique<CDiskDev>(path);
  if (!disk->IsOpen()) return Fail(path, std::strerror(disk->OpenError()));
  const std::string name = disk->SysName();
  // An empty name counts as not a whole disk, as do names beginning with "dm-" or "md", so all of
  // these are sent to the volume path below.
  const bool wholeDisk = !name.empty() && !platform::IsPartitionName(name) && name.rfind("dm-", 0) != 0 &&
                         name.rfind("md", 0) != 0;
  if (wholeDisk) {
    if (disk->GetSectorCount() == 0) return Fail(path, "the device reports a size of 0 sectors");
    result.kind = SourceKind::kDisk;
    result.device = std::move(disk);
    return result;
  }
  // The disk handle opened above is still held while the volume opens; it is closed when `disk`
  // goes out of scope on return.
  auto volume = std::make_unique<CVolumeDevice>(path);
  if (!volume->IsOpen()) return Fail(path, std::strerror(volume->OpenError()));
  if (volume->GetSectorCount() == 0) return Fail(path, "the device reports a size of 0 sectors");
  result.kind = SourceKind::kPartition;
  result.device = std::move(volume);
  return result;
}

}  // namespace zida
