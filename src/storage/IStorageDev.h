#pragma once

#include <cstdint>

namespace zida {

// What kind of device object an IStorageDev is; consumers test it.
enum DeviceKind : int {
  kDeviceDisk = 0,           // CDiskDev, and disk images opened by path
  kDevicePartition = 1,      // CPartitionDevice
  kDeviceVolume = 3,         // CVolumeDev, CVolumeDevice
  kDeviceCache = 4,          // StorageDevCache
  kDeviceDynamicVolume = 5,  // dynamic-disk volumes
};

// The one source of sectors. A sector is 512 bytes; `buffer` holds at least
// count * 512 bytes. Devices never write to their medium. A device object has
// no lock of its own: one reader at a time.
class IStorageDev {
 public:
  virtual bool ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) = 0;
  // Size in sectors; 0 when unknown.
  virtual uint64_t GetSectorCount() = 0;
  virtual int GetDeviceKind() = 0;
  virtual ~IStorageDev() = default;
};

}  // namespace zida
