#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zida::platform {

// Whole-disk block devices of the machine in the order that numbers them
// 0, 1, 2, ...: sd*, nvme*n*, mmcblk*, vd*, xvd*, hd* and loop devices with a
// backing file; never ram, zram, dm-, md, sr or an unbacked loop.
std::vector<std::string> ListWholeDisks();

// The rule above over a list of names; `isBackedLoop` answers for loop*.
std::vector<std::string> SelectWholeDisks(const std::vector<std::string>& names,
                                          const std::function<bool(const std::string&)>& isBackedLoop);

// Natural order: by device family ("loop", "sd", ...), then runs of digits
// compare as numbers and letter runs shorter first ("sdz" before "sdaa",
// "loop2" before "loop10").
bool NaturalLess(const std::string& a, const std::string& b);

// sysfs facts about a block device by its kernel name.
bool IsPartitionName(const std::string& sysName);
bool IsRemovable(const std::string& sysName);
// The whole disk that holds a partition ("sdb1" -> "sdb"); itself for a disk.
std::string ParentDiskName(const std::string& sysName);

struct SysfsIdentity {
  uint32_t busType = 0;
  std::string vendor;
  std::string product;
  std::string revision;
  std::string serial;
};

// Identity strings and bus type of a whole disk from sysfs; false when the
// device has no sysfs entry.
bool ReadDiskIdentity(const std::string& sysName, SysfsIdentity* identity);

// Storage bus type from the disk's name and its resolved sysfs device path:
// usb 7, ata 3, nvme 17, mmc 12, virtio and plain SCSI 1, anything else 0.
uint32_t BusTypeFromSysfsPath(const std::string& sysName, const std::string& devicePath);

// Root of sysfs; tests point it at a folder of their own.
void SetSysfsRootForTesting(const std::string& root);
const std::string& SysfsRoot();

}  // namespace zida::platform
