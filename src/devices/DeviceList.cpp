/*
 * Builds the disks and volumes that the front ends list. BuildDiskList opens numbered disk devices
 * first. BuildVolumeList then reads each disk's partition table, matches partitions to kernel
 * nodes and mount points, adds dynamic volumes, floppies and unlocked encrypted volumes, and
 * orders the result. Each entry owns its device, but its extents point at ListedDisk objects in
 * the DiskList, so a volume list is usable only while the disk list it was built from is
 * unchanged. The remaining functions answer display and mount-point questions from those two
 * lists.
 */
#include "devices/DeviceList.h"

#include <algorithm>
#include <cstring>

#include "core/Text.h"
#include "core/Types.h"
#include "devices/FileSystemProbe.h"
#include "platform/Mounts.h"
#include "devices/LdmVolumes.h"
#include "storage/PartitionDevice.h"
#include "storage/VolumeDevice.h"

namespace zida {

namespace {

// 2^41 bytes, which is 2^32 sectors. Disks and dynamic volumes larger than this are not listed.
constexpr uint64_t kMaxListedBytes = uint64_t{1} << 41;
constexpr uint32_t kBusUsb = 7;
constexpr uint32_t kBusScsi = 1;
constexpr size_t kMaxLabel = 128;
constexpr int kMaxFloppies = 2;

// Keeps the last path component, so "/dev/sda1" gives "sda1".
std::string NodeName(const std::u16string& volumePath) {
  const std::string path = ToUtf8(volumePath);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Moves the partition's device into the entry, so the record has no device afterwards. The label
// is cut to kMaxLabel UTF-16 units, and the single extent comes from the device's own start and
// length.
std::unique_ptr<DriveListEntry> EntryForRecord(ListedDisk& disk, PartitionRecord& record,
                                               const std::u16string& mountPoint) {
  auto entry = std::make_unique<DriveListEntry>();
  entry->kind = kEntryPartition;
  entry->fileSystem = record.fileSystem;
  entry->mountPoint = mountPoint;
  entry->label = record.label.substr(0, kMaxLabel);
  entry->volumePath = record.volumePath;
  entry->extents.push_back({record.device->GetStartSector(), record.device->GetSectorCount(), &disk});
  entry->usb = disk.identity.busType == kBusUsb;
  entry->description = ToUtf8(DisplayNameFromIdentity(disk.identity));
  entry->device = std::move(record.device);
  return entry;
}

// Gives one "vendor  product" part per extent, with the product alone when the vendor is empty or
// "(", followed by the bus name for SCSI. The parts are joined by ';', the trailing one is
// dropped, and the text is cut to kMaxDescriptionBytes.
std::string DynamicDescription(const std::vector<VolumeExtent>& extents) {
  std::string text;
  for (const VolumeExtent& e : extents) {
    const DiskIdentity& id = e.disk->identity;
    const bool noVendor = id.vendor[0] == 0 || std::strcmp(id.vendor, "(") == 0;
    text += noVendor ? std::string(id.product) : std::string(id.vendor) + "  " + id.product;
    if (id.busType == kBusScsi) text += std::string(" ") + id.busName;
    text += ";";
  }
  if (text.size() > 2) text.pop_back();
  TruncateUtf8(text, kMaxDescriptionBytes);
  return text;
}

// The same device pointers are handed to ReadDynamicVolumes and searched afterwards, so the
// position of a member's disk in `devices` is its index in `disks`.
void AddDynamicVolumes(DiskList& disks, VolumeList& volumes) {
  std::vector<IStorageDev*> devices;
  for (const auto& d : disks) devices.push_back(d->device.get());
  std::vector<DynamicVolumeRecord> records;
  ReadDynamicVolumes(devices, records);
  for (DynamicVolumeRecord& record : records) {
    if (record.sizeSectors > BytesToSectors(kMaxListedBytes)) continue;
    auto entry = std::make_unique<DriveListEntry>();
    entry->kind = kEntryDynamic;
    entry->fileSystem = record.fileSystem;
    entry->label = record.label;
    entry->mountPoint = record.mountPoint;
    std::vector<DynamicMember> members;
    record.device->GetMembers(members);
    for (const DynamicMember& m : members) {
      // A member whose disk is null or not among the listed disks adds no extent, and after
      // kMaxVolumeExtents extents the rest are ignored.
      if (entry->extents.size() >= kMaxVolumeExtents) break;
      const auto it = std::find(devices.begin(), devices.end(), m.disk);
      if (!m.disk || it == devices.end()) continue;
      ListedDisk* disk = disks[static_cast<size_t>(it - devices.begin())].get();
      entry->extents.push_back({m.start, m.length, disk});
      entry->usb = entry->usb || disk->identity.busType == kBusUsb;
    }
    entry->description = DynamicDescription(entry->extents);
    entry->device = std::move(record.device);
    volumes.push_back(std::move(entry));
  }
}

void AddFloppies(VolumeList& volumes, const std::vector<platform::MountEntry>& mounts) {
  for (int index = 0; index < kMaxFloppies; ++index) {
    // B is not looked at when A is not a floppy drive with a disk in it.
    const std::string name = "fd" + std::to_string(index);
    if (!platform::FloppyDriveExists(index)) return;
    auto device = std::make_unique<CVolumeDevice>(platform::DevNodePath(name));
    if (!device->IsOpen() || device->GetSectorCount() == 0) return;
    auto entry = std::make_unique<DriveListEntry>();
    entry->floppy = true;
    entry->fileSystem = kFsUnknown;
    entry->volumePath = ToUtf16(platform::DevNodePath(name));
    unsigned major = 0, minor = 0;
    if (platform::ReadDevNumber(name, &major, &minor)) {
      entry->mountPoint = ToUtf16(platform::MountPointOf(mounts, major, minor));
    }
    VolumeProbe probe;
    // When no file system is detected, the floppy is still listed as kFsUnknown with an empty
    // label.
    if (DetectFileSystem(*device, 0, &probe)) {
      entry->fileSystem = probe.fileSystem;
      entry->label = probe.label.substr(0, kMaxLabel);
    }
    entry->device = std::move(device);
    volumes.push_back(std::move(entry));
  }
}

// An encrypted partition that the system has unlocked is read through its
// dm-crypt holder, which presents the decrypted volume.
void AttachUnlockedVolumes(VolumeList& volumes, const std::vector<platform::MountEntry>& mounts) {
  for (auto& entry : volumes) {
    if (entry->fileSystem != kFsBitLocker || entry->volumePath.empty() || !entry->device ||
        entry->device->GetDeviceKind() != kDevicePartition) {
      continue;
    }
    const auto holders = platform::HoldersOf(NodeName(entry->volumePath));
    if (holders.empty()) continue;
    auto holder = std::make_unique<CVolumeDevice>(platform::DevNodePath(holders.front()));
    if (!holder->IsOpen()) continue;
    CVolumeDevice* view = holder.get();
    // The kDevicePartition check above is what makes this cast valid.
    auto* window = static_cast<CPartitionDevice*>(entry->device.get());
    window->SetOverrideDevice(std::move(holder));
    if (entry->mountPoint.empty()) {
      unsigned major = 0, minor = 0;
      if (platform::ReadDevNumber(holders.front(), &major, &minor)) {
        entry->mountPoint = ToUtf16(platform::MountPointOf(mounts, major, minor));
      }
    }
    VolumeProbe probe;
    if (!DetectFileSystem(*view, 0, &probe)) continue;  // still locked: stays encrypted
    entry->fileSystem = probe.fileSystem;
    entry->label = probe.label.substr(0, kMaxLabel);
    if (probe.fileSystem == kFsNtfs && probe.sectorsPerCluster != 0) {
      // Rounds the readable size down to whole clusters, for example 1003 sectors with 8 sectors
      // per cluster gives 1000.
      view->SetExplicitSize(probe.sizeSectors / probe.sectorsPerCluster * probe.sectorsPerCluster);
    }
  }
}

// Half-open ranges on the same disk number: an extent of 50 sectors at 100 and one starting at 150
// do not overlap, because 150 < 100 + 50 is false.
bool Overlap(const VolumeExtent& a, const VolumeExtent& b) {
  return a.disk && b.disk && a.disk->number == b.disk->number && a.start < b.start + b.length &&
         b.start < a.start + a.length;
}

}  // namespace

void BuildDiskList(DiskList& disks) {
  disks.clear();
  for (int number = 0; number < 32; ++number) {
    auto disk = std::make_unique<CDiskDev>(number);
    if (!disk->IsOpen()) continue;
    // The geometry of a block device is always removable or fixed media here;
    // a reader without a medium fails to open or reports no size.
    const uint64_t sectors = disk->GetSectorCount();
    // Disk numbers 0 to 31 are probed. Those that fail to open, report no sectors or exceed the
    // listing limit are skipped.
    if (sectors == 0 || sectors > BytesToSectors(kMaxListedBytes)) continue;
    auto listed = std::make_unique<ListedDisk>();
    QueryDiskIdentity(*disk, &listed->identity);
    listed->number = number;
    listed->sysName = disk->SysName();
    listed->device = std::move(disk);
    disks.push_back(std::move(listed));
  }
}

// Matches each record to a kernel partition by its start sector, and then sets its node path and
// mount point. The result has one slot per record, and unmatched records keep an empty mount point
// and their previous volumePath.
std::vector<std::u16string> AssignMountPoints(const ListedDisk& disk, PartitionList& records) {
  std::vector<std::u16string> mountPoints(records.size());
  if (disk.sysName.empty()) return mountPoints;
  const auto mounts = platform::ReadMountInfo();
  const auto partitions = platform::ListKernelPartitions(disk.sysName);
  for (size_t i = 0; i < records.size(); ++i) {
    PartitionRecord& record = *records[i];
    std::string node;
    unsigned major = 0, minor = 0;
    const auto it = std::find_if(partitions.begin(), partitions.end(),
                                 [&](const platform::KernelPartition& p) { return p.start == record.start; });
    if (it != partitions.end()) {
      node = it->sysName;
      major = it->major;
      minor = it->minor;
    } else if (record.start == 0 && platform::ReadDevNumber(disk.sysName, &major, &minor)) {
      node = disk.sysName;
    } else {
      continue;
    }
    record.volumePath = ToUtf16(platform::DevNodePath(node));
    mountPoints[i] = ToUtf16(platform::MountPointOf(mounts, major, minor));
  }
  return mountPoints;
}

// Requires BuildDiskList to have run first. Floppies and dynamic volumes come after the partition
// entries, and AttachUnlockedVolumes runs last so that it sees every encrypted partition entry.
void BuildVolumeList(DiskList& disks, VolumeList& volumes) {
  volumes.clear();
  if (disks.empty()) return;
  const auto mounts = platform::ReadMountInfo();
  for (auto& disk : disks) {
    PartitionList records;
    if (AnalyzePartitionTable(*disk->device, records, DetectFileSystem) == 0) continue;
    const auto mountPoints = AssignMountPoints(*disk, records);
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i]->device) volumes.push_back(EntryForRecord(*disk, *records[i], mountPoints[i]));
    }
  }
  AddDynamicVolumes(disks, volumes);
  AddFloppies(volumes, mounts);
  AttachUnlockedVolumes(volumes, mounts);

  // Empty mount points sort first. The stable partition then moves them behind the mounted
  // entries, keeping both the sorted order of the mounted ones and the build order of the rest.
  std::stable_sort(volumes.begin(), volumes.end(),
                   [](const auto& a, const auto& b) { return a->mountPoint < b->mountPoint; });
  std::stable_partition(volumes.begin(), volumes.end(), [](const auto& e) { return !e->mountPoint.empty(); });
}

// Label "DATA" mounted at "/media/d" with NTFS gives "DATA(/media/d, NTFS)", and an unmounted
// entry shows "*".
std::u16string VolumeDisplayText(const DriveListEntry& entry) {
  const std::u16string where = entry.mountPoint.empty() ? u"*" : entry.mountPoint;
  return entry.label + u"(" + where + u", " + FileSystemTypeNameW(entry.fileSystem) + u")";
}

// Joins every entry with an extent on this disk, using "; " as the separator, and cuts the final
// separator off.
std::u16string DiskDescription(const ListedDisk& disk, const VolumeList& volumes) {
  std::u16string text;
  for (const auto& entry : volumes) {
    const bool onDisk = std::any_of(entry->extents.begin(), entry->extents.end(),
                                    [&](const VolumeExtent& e) { return e.disk && e.disk->number == disk.number; });
    if (onDisk) text += VolumeDisplayText(*entry) + u"; ";
  }
  if (text.size() >= 3) text.resize(text.size() - 2);
  return text;
}

// An empty mount point matches nothing, so unmounted entries are never found through each other.
const DriveListEntry* FindEntryByLetter(const std::u16string& mountPoint, const VolumeList& volumes) {
  if (mountPoint.empty()) return nullptr;
  for (const auto& entry : volumes) {
    if (entry->mountPoint == mountPoint) return entry.get();
  }
  return nullptr;
}

bool EntriesOverlap(const DriveListEntry& a, const DriveListEntry& b) {
  for (const VolumeExtent& x : a.extents) {
    for (const VolumeExtent& y : b.extents) {
      if (Overlap(x, y)) return true;
    }
  }
  return false;
}

// An unmounted entry still counts as being at `mountPoint` when the mounted entry there shares
// sectors with it on the same disk.
bool LetterOnVolume(const DriveListEntry& entry, const std::u16string& mountPoint, const VolumeList& volumes) {
  if (!entry.mountPoint.empty()) return entry.mountPoint == mountPoint;
  const DriveListEntry* other = FindEntryByLetter(mountPoint, volumes);
  return other && EntriesOverlap(entry, *other);
}

bool LetterOnDisk(const ListedDisk& disk, const std::u16string& mountPoint, const VolumeList& volumes) {
  // This answers false for any device that is not of kind kDeviceDisk.
  if (!disk.device || disk.device->GetDeviceKind() != kDeviceDisk) return false;
  const DriveListEntry* entry = FindEntryByLetter(mountPoint, volumes);
  return entry && std::any_of(entry->extents.begin(), entry->extents.end(), [&](const VolumeExtent& e) {
           return e.disk && e.disk->number == disk.number;
         });
}

// Floppies come first with value 2. Then comes each disk with value 0, followed by its
// single-extent volumes with value 1, and volumes spanning two or more extents come last. The
// final field is the entry's index in `volumes`.
std::vector<DeviceRow> DeviceRows(const DiskList& disks, const VolumeList& volumes) {
  std::vector<DeviceRow> rows;
  for (size_t i = 0; i < volumes.size(); ++i) {
    if (volumes[i]->floppy) rows.push_back({2, nullptr, volumes[i].get(), i});
  }
  for (const auto& disk : disks) {
    rows.push_back({0, disk.get(), nullptr, 0});
    for (size_t i = 0; i < volumes.size(); ++i) {
      const auto& v = *volumes[i];
      // A non-floppy entry with no extents matches neither this test nor the multi-extent one, so
      // it gets no row.
      if (v.floppy || v.extents.size() != 1 || v.extents[0].disk != disk.get()) continue;
      rows.push_back({1, nullptr, volumes[i].get(), i});
    }
  }
  for (size_t i = 0; i < volumes.size(); ++i) {
    if (volumes[i]->extents.size() >= 2) rows.push_back({1, nullptr, volumes[i].get(), i});
  }
  return rows;
}

}  // namespace zida
