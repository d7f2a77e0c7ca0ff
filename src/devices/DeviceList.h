#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "partition/PartitionTable.h"
#include "storage/DiskDev.h"
#include "storage/IStorageDev.h"

namespace zida {

// The machine's devices as the home page offers them: the physical disks, and
// the volumes on them (partitions of basic disks, dynamic volumes, floppies).
// A volume's mount point stands where a drive letter would: shown in its
// place, ordered like it, "" (shown "*") when the volume is not mounted.

// One usable physical disk.
struct ListedDisk {
  std::unique_ptr<IStorageDev> device;  // a CDiskDev on the machine
  int number = -1;                      // 0-31
  std::string sysName;                  // kernel name, "" when unknown
  DiskIdentity identity;
};
using DiskList = std::vector<std::unique_ptr<ListedDisk>>;

// A piece of a volume on a disk.
struct VolumeExtent {
  uint64_t start = 0;
  uint64_t length = 0;
  ListedDisk* disk = nullptr;  // not owned
};
inline constexpr size_t kMaxVolumeExtents = 32;
inline constexpr size_t kMaxDescriptionBytes = 1023;

enum DriveEntryKind : int { kEntryPartition = 0, kEntryDynamic = 1 };

// One row of the volume list.
struct DriveListEntry {
  std::unique_ptr<IStorageDev> device;  // what a scan of the volume reads
  int kind = kEntryPartition;           // partitions and floppies 0, dynamic volumes 1
  int fileSystem = kFsUnknown;
  std::u16string mountPoint;
  std::u16string label;  // at most 128 units
  bool floppy = false;
  std::vector<VolumeExtent> extents;  // at most 32, each on a listed disk
  std::string description;            // the disk or disks the volume lies on
  bool usb = false;
  std::u16string volumePath;  // the kernel's node of the volume, "" when none
};
using VolumeList = std::vector<std::unique_ptr<DriveListEntry>>;

// Disks 0-31 that open, report a size and hold at most 2 TiB.
void BuildDiskList(DiskList& disks);

// Partitions of every disk with their mount points, dynamic volumes,
// floppies, unlocked encrypted volumes read through their dm-crypt holder;
// mounted volumes in mount-point order, the others after them.
void BuildVolumeList(DiskList& disks, VolumeList& volumes);

// The kernel nodes and mount points of a disk's partitions, matched by their
// start; one mount point per record ("" when none). A file system on the bare
// disk (start 0) is matched with the disk's own node.
std::vector<std::u16string> AssignMountPoints(const ListedDisk& disk, PartitionList& records);

// "Data(/mnt/data, NTFS)"; "*" stands for a missing mount point.
std::u16string VolumeDisplayText(const DriveListEntry& entry);
// The display texts of the volumes on a disk, joined by "; ".
std::u16string DiskDescription(const ListedDisk& disk, const VolumeList& volumes);

const DriveListEntry* FindEntryByLetter(const std::u16string& mountPoint, const VolumeList& volumes);
bool EntriesOverlap(const DriveListEntry& a, const DriveListEntry& b);
// Whether the volume mounted at `mountPoint` is `entry` or shares sectors with it.
bool LetterOnVolume(const DriveListEntry& entry, const std::u16string& mountPoint, const VolumeList& volumes);
// Whether the volume mounted at `mountPoint` lies on `disk`.
bool LetterOnDisk(const ListedDisk& disk, const std::u16string& mountPoint, const VolumeList& volumes);

// Rows of the home page's device list, in its order: floppies, then each disk
// followed by its single-piece volumes, then volumes of several pieces.
struct DeviceRow {
  int kind = 0;  // 0 disk, 1 volume, 2 floppy
  ListedDisk* disk = nullptr;
  DriveListEntry* volume = nullptr;
  size_t volumeIndex = 0;  // the volume's place in the volume list
};
std::vector<DeviceRow> DeviceRows(const DiskList& disks, const VolumeList& volumes);

}  // namespace zida
