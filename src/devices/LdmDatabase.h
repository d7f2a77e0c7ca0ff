#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zida {

// The dynamic-disk database that every disk of a disk group keeps near its
// end: a PRIVHEAD sector naming the disk, then 128-byte VBLK records that
// describe volumes, components, partitions and disks. All numbers in it are
// big-endian. The parser takes bytes only; reading them is the caller's job.

inline constexpr size_t kPrivHeadSize = 512;
inline constexpr size_t kVblkSize = 128;
inline constexpr size_t kVblkHeaderSize = 24;        // header of the first record of an object
inline constexpr size_t kVblkContinuationHeader = 16;  // header of every further record
inline constexpr uint64_t kLdmDatabaseSectors = 2048;

struct PrivHead {
  std::string diskId;     // text GUID, at most 64 characters
  std::string groupName;  // at most 32 characters
  uint64_t dataStart = 0;
  uint64_t databaseStart = 0;
};

// The PRIVHEAD in one 512-byte sector, or nothing when the sector is not one.
std::optional<PrivHead> ParsePrivHead(std::span<const uint8_t> sector);

// Object kinds of the database.
inline constexpr uint8_t kVblkComponent = 0x32;
inline constexpr uint8_t kVblkPartition = 0x33;
inline constexpr uint8_t kVblkDisk = 0x34;
inline constexpr uint8_t kVblkDiskBinary = 0x44;
inline constexpr uint8_t kVblkVolume = 0x51;

// Volume kinds and component kinds.
inline constexpr uint8_t kLdmVolumeGeneral = 3;
inline constexpr uint8_t kLdmVolumeRaid5 = 4;
inline constexpr uint8_t kLdmComponentStriped = 1;
inline constexpr uint8_t kLdmComponentConcatenated = 2;
inline constexpr uint8_t kLdmComponentRaid = 3;

struct LdmVolume {
  uint64_t id = 0;
  std::string name;  // at most 128 characters
  std::string typeText;
  uint8_t kind = 0;
  uint64_t childCount = 0;
  uint64_t sizeSectors = 0;
  uint8_t partitionType = 0;
  uint8_t guid[16] = {};
  std::vector<size_t> components;  // indexes into LdmDatabase::components, front first
};

struct LdmComponent {
  uint64_t id = 0;
  std::string name;
  std::string stateText;
  uint8_t kind = 0;
  uint64_t childCount = 0;
  uint64_t parentId = 0;
  uint64_t stripeSize = 0;
  uint64_t columnCount = 0;
  std::vector<size_t> partitions;  // indexes into LdmDatabase::partitions, front first
};

struct LdmPartition {
  uint64_t id = 0;
  std::string name;
  uint64_t start = 0;         // within the disk's data area
  uint64_t volumeOffset = 0;  // within the volume
  uint64_t sizeSectors = 0;
  uint64_t parentId = 0;
  uint64_t diskId = 0;
  uint64_t column = 0;
  std::optional<size_t> disk;  // index into LdmDatabase::disks
};

struct LdmDisk {
  uint64_t id = 0;
  std::string name;
  std::string diskId;  // text GUID; empty for the binary form, which never matches a PRIVHEAD
};

struct LdmDatabase {
  std::vector<LdmVolume> volumes;
  std::vector<LdmComponent> components;
  std::vector<LdmPartition> partitions;
  std::vector<LdmDisk> disks;
};

// Bounds against hostile databases. Real volumes have one or two components
// and at most 32 member partitions.
inline constexpr size_t kLdmMaxComponentsPerVolume = 32;
inline constexpr size_t kLdmMaxPartitionsPerComponent = 256;

// Cuts `area` into records, assembles objects from their continuations,
// decodes them and links them. Incomplete objects are left out.
LdmDatabase ParseLdmDatabase(std::span<const uint8_t> area);

// A volume is complete when it is of kind 3 or 4, has a component, and every
// component is of a known kind with at least one partition on a known disk.
bool IsCompleteVolume(const LdmDatabase& db, const LdmVolume& volume);

// Field readers of the database's variable-length forms, over one object's
// bytes; exposed for tests.
class LdmFieldReader {
 public:
  LdmFieldReader(std::span<const uint8_t> bytes, size_t position) : bytes_(bytes), pos_(position) {}
  // A length of 0, above 64 or past the end gives all bits set and takes one byte.
  uint64_t VarNum();
  // A length of 0 or past the end gives "" and takes one byte; at most `limit` characters are kept.
  std::string VarString(size_t limit = 255);
  uint8_t Byte();
  uint64_t Be64();
  void Skip(size_t n) { pos_ = n > bytes_.size() - std::min(pos_, bytes_.size()) ? bytes_.size() : pos_ + n; }
  std::span<const uint8_t> Take(size_t n);
  size_t Position() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_;
};

}  // namespace zida
