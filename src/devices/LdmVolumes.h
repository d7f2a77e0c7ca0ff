#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/IStorageDev.h"
#include "devices/LdmDatabase.h"

namespace zida {

// One member partition of a dynamic volume.
struct DynamicMember {
  uint64_t column = 0;
  std::string diskId;         // the disk's text GUID, at most 64 characters
  uint64_t start = 0;         // on the physical disk; 0 when the disk was not found
  uint64_t volumeOffset = 0;  // sectors into the volume
  uint64_t length = 0;
  IStorageDev* disk = nullptr;  // not owned; none when not found

  bool operator==(const DynamicMember& o) const {
    return start == o.start && volumeOffset == o.volumeOffset && length == o.length && disk == o.disk &&
           diskId == o.diskId;
  }
};

struct DynamicVolumeInfo {
  std::string groupName;   // at most 32 characters
  std::string volumeName;  // at most 128 characters
  int fileSystem = 7;
  uint64_t sizeSectors = 0;
};

enum DynamicVolumeType : int {
  kDynamicSimple = 2,
  kDynamicMirror = 3,
  kDynamicSpanned = 4,
  kDynamicStriped = 5,
  kDynamicRaid5 = 6,
};

// "SIMPLE", "MIRROR", "SPANNED", "STRIPPED", "RAID5", or "UNKNOWN".
const char16_t* DynamicVolumeTypeName(int type);

inline constexpr uint64_t kDynamicStripeSectors = 128;
inline constexpr uint64_t kMirrorPieceSectors = 63;

// A volume of dynamic disks, read as one device: reads map volume sectors to
// the member partitions on the physical disks. The caller's buffer is zeroed
// first, so sectors that no member supplies read as zeroes.
class IDynamicDevice : public IStorageDev {
 public:
  IDynamicDevice(int type, DynamicVolumeInfo info) : type_(type), info_(std::move(info)) {}

  // Refuses first > size or count > size (two separate tests), then cuts the
  // request at the volume's end and maps it.
  bool ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) final;
  uint64_t GetSectorCount() override { return info_.sizeSectors; }
  int GetDeviceKind() override { return kDeviceDynamicVolume; }

  // Same volume type, and every member of this volume is a member of the other.
  virtual bool IsSameVolume(IDynamicDevice& other);
  virtual int GetVolumeType() { return type_; }
  virtual int GetFileSystem() { return info_.fileSystem; }
  virtual void GetMembers(std::vector<DynamicMember>& list);
  // The mount point of the assembled volume (the drive letter's part), "" when none.
  virtual std::u16string GetDriveLetter();

  const DynamicVolumeInfo& Info() const { return info_; }
  void SetInfo(DynamicVolumeInfo info) { info_ = std::move(info); }

 protected:
  // Reads `count` sectors at `first`, already inside the volume, into a zeroed buffer.
  virtual bool ReadMapped(uint8_t* buffer, uint64_t first, uint64_t count) = 0;

  int type_;
  DynamicVolumeInfo info_;
};

// The members' shared holder of the four member-based kinds.
class CMemberVolumeDevice : public IDynamicDevice {
 public:
  CMemberVolumeDevice(int type, DynamicVolumeInfo info, std::vector<DynamicMember> members)
      : IDynamicDevice(type, std::move(info)), members_(std::move(members)) {}
  void GetMembers(std::vector<DynamicMember>& list) override;
  const std::vector<DynamicMember>& Members() const { return members_; }

 protected:
  // Reads a stripe chunk of member `m` at volume row start `rowStart` and
  // in-stripe offset; false when the member has no disk, lies outside its
  // partition or the read fails. `stop` is set when the chunk runs past the
  // end of a member that begins beyond the row.
  bool ReadStripeChunk(const DynamicMember& m, uint64_t rowStart, uint64_t offset, uint64_t chunk, uint8_t* out,
                       bool* stop);

  std::vector<DynamicMember> members_;
};

class CSimpleVolumeDevice : public CMemberVolumeDevice {
 public:
  CSimpleVolumeDevice(DynamicVolumeInfo info, std::vector<DynamicMember> members)
      : CMemberVolumeDevice(kDynamicSimple, std::move(info), std::move(members)) {}

 protected:
  bool ReadMapped(uint8_t* buffer, uint64_t first, uint64_t count) override;
};

class CSpannedVolumeDevice : public CMemberVolumeDevice {
 public:
  CSpannedVolumeDevice(DynamicVolumeInfo info, std::vector<DynamicMember> members)
      : CMemberVolumeDevice(kDynamicSpanned, std::move(info), std::move(members)) {}

 protected:
  bool ReadMapped(uint8_t* buffer, uint64_t first, uint64_t count) override;
};

class CStripedVolumeDevice : public CMemberVolumeDevice {
 public:
  CStripedVolumeDevice(DynamicVolumeInfo info, std::vector<DynamicMember> members)
      : CMemberVolumeDevice(kDynamicStriped, std::move(info), std::move(members)) {}

 protected:
  bool ReadMapped(uint8_t* buffer, uint64_t first, uint64_t count) override;
};

class CRaid5VolumeDevice : public CMemberVolumeDevice {
 public:
  CRaid5VolumeDevice(DynamicVolumeInfo info, std::vector<DynamicMember> members)
      : CMemberVolumeDevice(kDynamicRaid5, std::move(info), std::move(members)) {}

 protected:
  bool ReadMapped(uint8_t* buffer, uint64_t first, uint64_t count) override;
};

// Two halves, either of which may be missing (not both); owns them.
class CMirrorVolumeDevice : public IDynamicDevice {
 public:
  CMirrorVolumeDevice(DynamicVolumeInfo info, std::unique_ptr<IDynamicDevice> first,
                      std::unique_ptr<IDynamicDevice> second)
      : IDynamicDevice(kDynamicMirror, std::move(info)), halves_{std::move(first), std::move(second)} {}
  void GetMembers(std::vector<DynamicMember>& list) override;

 protected:
  bool ReadMapped(uint8_t* buffer, uint64_t first, uint64_t count) override;

 private:
  bool ReadHalf(int half, uint8_t* buffer, uint64_t first, uint64_t count);
  std::unique_ptr<IDynamicDevice> halves_[2];
};

// One dynamic volume found on the machine's disks.
struct DynamicVolumeRecord {
  uint64_t sizeSectors = 0;
  std::u16string typeName;  // at most 40 units
  int fileSystem = 7;
  std::u16string label;       // at most 100 units
  std::u16string mountPoint;  // the drive letter's part: "" when the volume is not mounted
  std::unique_ptr<IDynamicDevice> device;
};

// Reads the dynamic-disk database of every disk of `disks` and appends one
// record per volume, each volume once however many disks of its group carry
// it. Disks without a PRIVHEAD contribute nothing.
void ReadDynamicVolumes(const std::vector<IStorageDev*>& disks, std::vector<DynamicVolumeRecord>& result);

// The device of one volume of a parsed database, over `disks` with their
// PRIVHEADs (entries without one are never members). None when the member
// rules are not met. Exposed for tests and the fuzz target.
struct DynamicDisk {
  IStorageDev* device = nullptr;
  std::optional<PrivHead> head;
};
std::unique_ptr<IDynamicDevice> BuildDynamicDevice(const LdmDatabase& db, const LdmVolume& volume,
                                                   const std::vector<DynamicDisk>& disks,
                                                   const std::string& groupName);

// The PRIVHEAD of a disk: its last sector, else sector 6, else sector 2081.
std::optional<PrivHead> FindPrivHead(IStorageDev& disk);

// Sector 2 names the GPT entry "LDM metadata partition" at offset 56, or an
// MBR entry of sector 0 has the type 0x42.
bool IsRecognisablyDynamic(IStorageDev& disk);

}  // namespace zida
