/*
 * Turns the text a user gives as a source into an open storage device. "disk:N" and "vol:N" are
 * looked up in freshly built machine device lists. Any other path is sorted by stat into an image
 * file, a whole-disk block node, or a partition or mapped node. Every failure comes back from Fail
 * as an OpenedSource with an empty device and a one-line reason. For vol:N the lists travel in the
 * result's `lists` holder. AttachRescueMap can only follow a successful OpenSource of an image
 * file.
 */
#include "devices/Source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "devices/DeviceList.h"
#include "storage/DiskDev.h"
#include "storage/DiskImage.h"
#include "storage/RescueMap.h"
#include "storage/VolumeDevice.h"
#include "core/Text.h"
#include "core/Types.h"
#include "platform/Sysfs.h"

namespace zida {

namespace {

// The path is kept and the device left empty, so the result tests false and the caller can still
// report which source failed.
OpenedSource Fail(const std::string& path, const std::string& reason) {
  OpenedSource s;
  s.path = path;
  s.error = "cannot open '" + path + "': " + reason;
  return s;
}

// N of "disk:N" / "vol:N"; false when the rest is not a plain number.
bool ListIndex(const std::string& text, size_t prefix, size_t* index) {
  const std::string digits = text.substr(prefix);
  // Six digits at most, so stoul can neither overflow nor throw; signs, spaces and an empty rest
  // are refused. "disk:12" with prefix 5 gives "12", that is 12; "disk:" gives "" and fails.
  if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *index = std::stoul(digits);
  return true;
}

// Both lists sit in one object so that a single shared pointer keeps the disks alive as long as
// the volumes built over them.
struct DeviceLists {
  DiskList disks;
  VolumeList volumes;
};

// The disk list is rebuilt on each call, and the match is on the entry's `number` field, not its
// position; the device is moved out of its entry.
OpenedSource OpenListedDisk(const std::string& source, size_t number) {
  auto lists = std::make_shared<DeviceLists>();
  BuildDiskList(lists->disks);
  for (auto& disk : lists->disks) {
    if (disk->number != static_cast<int>(number)) continue;
    OpenedSource result;
    result.kind = SourceKind::kDisk;
    result.path = static_cast<CDiskDev*>(disk->device.get())->DevicePath();
    result.device = std::move(disk->device);
    return result;
  }
  return Fail(source, "no such disk in the device list (see zida-cli devices)");
}

// Unlike disk:N, N here is the row position in the volume list; a row without a device counts as
// missing.
OpenedSource OpenListedVolume(const std::string& source, size_t index) {
  auto lists = std::make_shared<DeviceLists>();
  BuildDiskList(lists->disks);
  BuildVolumeList(lists->disks, lists->volumes);
  if (index >= lists->volumes.size() || !lists->volumes[index]->device) {
    return Fail(source, "no such volume in the device list (see zida-cli devices)");
  }
  DriveListEntry& entry = *lists->volumes[index];
  OpenedSource result;
  result.kind = entry.kind == kEntryDynamic ? SourceKind::kDynamicVolume : SourceKind::kPartition;
  // Falls back to the "vol:N" text when the entry has no volume path.
  result.path = entry.volumePath.empty() ? source : ToUtf8(entry.volumePath);
  result.device = std::move(entry.device);
  // The lists go with the result, so the moved device can keep reading through the disks they
  // hold.
  result.lists = std::move(lists);
  return result;
}

}  // namespace

const char* SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kImage: return "image";
    case SourceKind::kDisk: return "disk";
    case SourceKind::kPartition: return "partition";
    case SourceKind::kDynamicVolume: return "dynamic volume";
  }
  // Reached only for a value outside the enum.
  return "image";
}

OpenedSource OpenSource(const std::string& path) {
  if (path.empty()) return Fail(path, "no path given");
  size_t index = 0;
  // rfind at position 0 is a starts-with test, so "disk:" must open the text.
  if (path.rfind("disk:", 0) == 0) {
    if (!ListIndex(path, 5, &index)) return Fail(path, "disk:N needs a disk number N");
    return OpenListedDisk(path, index);
  }
  if (path.rfind("vol:", 0) == 0) {
    if (!ListIndex(path, 4, &index)) return Fail(path, "vol:N needs a volume number N");
    return OpenListedVolume(path, index);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(path, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Fail(path, "is a directory, not a disk or an image file");

  OpenedSource result;
  result.path = path;
  if (S_ISREG(st.st_mode)) {
    OpenedImage image = OpenImageFile(path);
    if (!image.device) return Fail(path, image.error);
    result.kind = SourceKind::kImage;
    result.device = std::move(image.device);
    result.image = std::move(image.details);
    return result;
  }
  // Character devices, pipes and sockets end here.
  if (!S_ISBLK(st.st_mode)) return Fail(path, "not a block device or a regular file");

  // A whole disk is read as a disk; a partition or a mapped device as a volume.
  auto disk = std::make_unique<CDiskDev>(path);
  if (!disk->IsOpen()) return Fail(path, std::strerror(disk->OpenError()));
  const std::string name = disk->SysName();
  // A node is a whole disk only when its sysfs name is known and is neither a partition name nor a
  // "dm-" or "md" device. For example "sda" is a disk, while "dm-0", "md0" or an empty name is
  // opened as a volume.
  const bool wholeDisk = !name.empty() && !platform::IsPartitionName(name) && name.rfind("dm-", 0) != 0 &&
                         name.rfind("md", 0) != 0;
  if (wholeDisk) {
    if (disk->GetSectorCount() == 0) return Fail(path, "the device reports a size of 0 sectors");
    result.kind = SourceKind::kDisk;
    result.device = std::move(disk);
    return result;
  }
  // The same node is opened again, as a volume.
  auto volume = std::make_unique<CVolumeDevice>(path);
  if (!volume->IsOpen()) return Fail(path, std::strerror(volume->OpenError()));
  if (volume->GetSectorCount() == 0) return Fail(path, "the device reports a size of 0 sectors");
  result.kind = SourceKind::kPartition;
  result.device = std::move(volume);
  return result;
}

bool AttachRescueMap(OpenedSource& source, const std::string& mapPath, std::string* error) {
  if (!source.device || source.kind != SourceKind::kImage) {
    *error = "a map goes with an image file, and '" + source.path + "' is not one";
    return false;
  }
  CRescueMap map;
  if (!CRescueMap::Load(mapPath, &map, error)) return false;
  const uint64_t bytes = SectorsToBytes(source.device->GetSectorCount());
  // A map shorter than the image is accepted; only one that describes more bytes than the image
  // holds is refused.
  if (map.Size() > bytes) {
    *error = mapPath + ": the map is of a larger disk (" + std::to_string(map.Size()) + " bytes) than '" +
             source.path + "' (" + std::to_string(bytes) + " bytes)";
    return false;
  }
  // Past the map's end nothing was copied either (a copy made with a size limit).
  map.Extend(bytes);
  // Only the sectors the map marks unreadable are kept; the map itself goes when the function
  // returns.
  source.knownBad = map.UnreadableSectors();
  source.mapPath = mapPath;
  return true;
}

}  // namespace zida
