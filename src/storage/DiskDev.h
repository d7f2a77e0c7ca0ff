#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Device.h"
#include "storage/IStorageDev.h"

namespace zida {

struct DiskIdentity;

// A physical disk, opened read-only. Construction never fails: an object whose
// open failed answers every read with false and its size with 0.
class CDiskDev : public IStorageDev {
 public:
  // The disk with this number in the machine's disk list (0-31).
  explicit CDiskDev(int diskNumber);
  // A whole-disk node opened by path; its number is its place in the disk
  // list, or -1 when it is not in it.
  explicit CDiskDev(const std::string& devicePath);
  ~CDiskDev() override = default;

  bool ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) override;
  // Runs the size queries on every call and stores the result; reads are
  // checked against the stored count, so this must have run once.
  uint64_t GetSectorCount() override;
  int GetDeviceKind() override { return kDeviceDisk; }
  virtual uint32_t GetBusType() { return busType_; }

  // The number when it lies in 0-32, else -1.
  int GetDiskNumber() const { return diskNumber_ >= 0 && diskNumber_ <= 32 ? diskNumber_ : -1; }
  bool IsOpen() const { return fd_.Valid(); }
  int OpenError() const { return openError_; }
  const std::string& DevicePath() const { return path_; }
  // Kernel name ("sda"); empty when unknown.
  const std::string& SysName() const { return sysName_; }
  uint64_t StoredSectorCount() const { return sectorCount_; }

 private:
  friend int QueryDiskIdentity(CDiskDev& disk, DiskIdentity* identity);

  platform::UniqueFd fd_;
  uint32_t busType_ = 0;
  int diskNumber_ = -1;
  uint64_t sectorCount_ = 0;
  int openError_ = 0;
  std::string path_;
  std::string sysName_;
};

// The size decision of a disk, kept free of I/O so its cases can be tested.
struct DiskSizeFacts {
  bool geometryOk = false;
  uint64_t cylinders = 0;
  uint32_t tracksPerCylinder = 0;
  uint32_t sectorsPerTrack = 0;
  bool lengthOk = false;
  uint64_t lengthBytes = 0;
};
// `readCapacity(target)` sends READ CAPACITY (10) to target 0 or 1 and gives
// last LBA + 1, or 0 when the reply does not count. It is only asked when the
// length is missing or smaller than the geometry. 0 when the geometry failed.
uint64_t DecideDiskSectorCount(const DiskSizeFacts& facts, const std::function<uint32_t(int)>& readCapacity);

inline constexpr size_t kIdentityFieldSize = 260;

struct DiskIdentity {
  uint32_t busType = 0;
  char vendor[kIdentityFieldSize] = {};
  char product[kIdentityFieldSize] = {};
  char revision[kIdentityFieldSize] = {};
  char serial[kIdentityFieldSize] = {};
  char busName[kIdentityFieldSize] = {};
};

// Display name of a storage bus type; "" for types without one.
const char* BusTypeName(uint32_t busType);

// Cleans an identity string: skip leading spaces, then cut at the second of
// any two adjacent spaces (scanning from the end).
std::string CleanDescriptorString(const std::string& raw);

// Fills the record from the system (1) or leaves it zeroed (0); stores the bus
// type into the disk object.
int QueryDiskIdentity(CDiskDev& disk, DiskIdentity* identity);

// The name a disk is listed under, at most 49 characters.
std::u16string DiskDisplayName(CDiskDev& disk);
std::u16string DisplayNameFromIdentity(const DiskIdentity& identity);

}  // namespace zida
