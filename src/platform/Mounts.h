#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zida::platform {

// Where the machine's volumes are mounted, and the sysfs facts that tie a
// partition found in a table to the kernel's node for it. On this system a
// volume's mount point stands where a drive letter would.

struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the mounted subtree of the file system: "/" for the whole
  std::string mountPoint;  // octal escapes of the table decoded
  std::string fsType;
  std::string source;
};

// The lines of a mountinfo table; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// /proc/self/mountinfo, or the file set for tests.
std::vector<MountEntry> ReadMountInfo();
void SetMountInfoPathForTesting(const std::string& path);

// The mount point of a device: the first mount of its whole file system, else
// its first mount of a subtree; "" when it is not mounted.
std::string MountPointOf(const std::vector<MountEntry>& mounts, unsigned major, unsigned minor);

// "major:minor" of a block device from sysfs; false when absent.
bool ReadDevNumber(const std::string& sysName, unsigned* major, unsigned* minor);

// A partition the kernel made for a disk.
struct KernelPartition {
  std::string sysName;  // "sdb1", "loop0p2"
  uint64_t start = 0;   // in 512-byte sectors
  uint64_t size = 0;
  unsigned major = 0;
  unsigned minor = 0;
};
// The kernel's partitions of a whole disk, by start.
std::vector<KernelPartition> ListKernelPartitions(const std::string& diskSysName);

// Block devices stacked on this one (/sys/class/block/X/holders): "dm-0".
std::vector<std::string> HoldersOf(const std::string& sysName);
// Device-mapper name of dm-N ("/sys/class/block/dm-N/dm/name"); "" when none.
std::string DeviceMapperName(const std::string& sysName);

// The mount point of the device-mapper device that assembles a dynamic
// volume, named "ldm_vol_<group>_<volume>"; "" when none is mounted.
std::string MountPointOfDynamicVolume(const std::string& groupName, const std::string& volumeName);

// True when the floppy drive fd<index> exists (sysfs).
bool FloppyDriveExists(int index);

// Node of a kernel device name: "/dev/sdb1"; tests point the folder elsewhere.
std::string DevNodePath(const std::string& sysName);
void SetDevRootForTesting(const std::string& root);

}  // namespace zida::platform
