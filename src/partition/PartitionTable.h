#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/Types.h"
#include "storage/IStorageDev.h"
#include "storage/PartitionDevice.h"

namespace zida {

// What probing a partition's first sectors found.
struct VolumeProbe {
  int fileSystem = kFsUnknown;
  uint64_t sizeSectors = 0;  // as the file system's own boot record states it; 0 unknown
  uint32_t sectorsPerCluster = 0;
  std::u16string label;      // at most 128 units
};

// Probes `disk` at `start` for a file system; true and the probe on success.
using FileSystemProbe = std::function<bool(IStorageDev& disk, uint64_t start, VolumeProbe* probe)>;

// One partition of a disk's tables. A kept record always has count > 0 and a
// window device over the disk.
struct PartitionRecord {
  uint64_t start = 0;
  int64_t count = 0;
  std::u16string label;
  char driveLetter = 0;
  int fileSystem = kFsUnknown;
  std::u16string volumePath;
  std::unique_ptr<CPartitionDevice> device;
};

using PartitionList = std::vector<std::unique_ptr<PartitionRecord>>;

// Reads a disk's MBR with its EBR chain, or the GPT entry array behind a
// protective MBR, and also takes a file system written to the bare disk.
// Dynamic disks (a type-0x42 entry) give no records: their volumes come from
// the dynamic-disk database.
class CPartitionTableAnalyze {
 public:
  explicit CPartitionTableAnalyze(FileSystemProbe probe) : probe_(std::move(probe)) {}

  // Appends the disk's partitions to `list` and returns the list's size.
  size_t AnalyzePartitionTable(IStorageDev& disk, PartitionList& list);

  // Bound on the EBR chain: a chain that loops through link entries alone
  // (never through a logical partition) must still end.
  static constexpr size_t kMaxEbrs = 1024;

 private:
  void WalkGpt(IStorageDev& disk, PartitionList& list);
  void WalkMbr(IStorageDev& disk, PartitionList& list);
  void WalkEbr(IStorageDev& disk, PartitionList& list, uint64_t extendedBase, uint64_t ebr,
               std::vector<uint64_t>& visited);
  void Complete(IStorageDev& disk, PartitionList& list, std::unique_ptr<PartitionRecord> record);

  FileSystemProbe probe_;
  uint64_t diskSectors_ = 0;
};

size_t AnalyzePartitionTable(IStorageDev& disk, PartitionList& list, const FileSystemProbe& probe);

// MBR partition-type byte -> file-system code.
int FileSystemFromMbrType(uint8_t type);

// One MBR/EBR sector, decoded.
struct MbrEntry {
  uint8_t bootIndicator = 0;
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t count = 0;
  bool present = false;  // any of its 16 bytes non-zero
};
// True when the 0x55AA signature is there and every boot indicator is 0x00 or 0x80.
bool IsValidMbrSector(std::span<const uint8_t> sector);
MbrEntry ReadMbrEntry(std::span<const uint8_t> sector, int slot);

// "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" from the 16 bytes as stored on disk.
std::string FormatGuid(std::span<const uint8_t> bytes);
bool IsAcceptedGptType(const std::string& guid);

// The encrypted-volume probe: "-FVE-FS-" or "MSWIN4.1", each with a zero
// byte after it, at offset 3 of the first sector.
bool LooksLikeBitLocker(std::span<const uint8_t> sector);

}  // namespace zida
