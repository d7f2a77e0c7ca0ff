#pragma once

// exFAT boot region and root directory, read far enough to recognise a sound
// volume: boot checksum, allocation bitmap and up-case table entries, label.
// The offsets of each on-disk structure live in one Decode* function in
// ExFatVolume.cpp; every field is read through ByteReader.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "storage/IStorageDev.h"

namespace zida {

// Answers of OpenExFATVolume.
inline constexpr int kExFatOk = 0;
inline constexpr int kExFatBadVolume = -5;
inline constexpr int kExFatNoMemory = -12;

inline constexpr uint32_t kExFatEndOfChain = 0xFFFFFFFF;
inline constexpr uint32_t kExFatBadCluster = 0xFFFFFFF7;
inline constexpr size_t kExFatEntrySize = 32;
inline constexpr size_t kExFatMaxLabel = 15;
inline constexpr size_t kExFatMaxName = 255;
inline constexpr uint64_t kExFatMaxUpCaseSize = 131070;
// A directory of this file system never grows past 256 MiB; it bounds the
// root's chain whatever the FAT says.
inline constexpr uint64_t kExFatMaxDirectoryBytes = 256ull << 20;

// Node flags: the entry's 16 attribute bits plus our own.
inline constexpr uint32_t kExFatAttrDirectory = 0x10;
inline constexpr uint32_t kExFatNodeContiguous = 0x10000;
inline constexpr uint32_t kExFatNodeDeleted = 0x100000;

// Entry types with the in-use bit (0x80) set.
enum ExFatEntryType : uint8_t {
  kExFatEntryUnused = 0x00,
  kExFatEntryBitmap = 0x81,
  kExFatEntryUpCase = 0x82,
  kExFatEntryLabel = 0x83,
  kExFatEntryFile = 0x85,
  kExFatEntryStream = 0xC0,
  kExFatEntryName = 0xC1,
};
inline constexpr uint8_t kExFatInUse = 0x80;

// ---------------------------------------------------------------- boot sector

struct ExFATBootSector {
  char oem[8] = {};
  uint64_t volumeLength = 0;  // in volume sectors
  uint32_t fatOffset = 0;
  uint32_t clusterHeapOffset = 0;
  uint32_t clusterCount = 0;
  uint32_t rootCluster = 0;
  uint8_t revisionMinor = 0;
  uint8_t revisionMajor = 0;
  uint16_t volumeFlags = 0;
  uint8_t bytesPerSectorShift = 0;
  uint8_t sectorsPerClusterShift = 0;
  uint8_t fatCount = 0;
  uint8_t percentInUse = 0;
};

ExFATBootSector DecodeExFATBootSector(std::span<const uint8_t> sector);
// OEM name, revision 1.0, one FAT and a geometry we can address: sectors of
// 512 to 4096 bytes (the only sizes the format has; it also bounds the boot
// region we read) and clusters below 64 MiB.
bool IsExFATBootSector(const ExFATBootSector& boot);
// Checksum of the first 11 sectors of a boot region (`region` holds them,
// `sectorSize` bytes each), skipping the volume flags and percent-in-use.
uint32_t ExFATBootChecksum(std::span<const uint8_t> region, size_t sectorSize);

// ---------------------------------------------------------------- directory entries

// One 32-byte entry with the fields of every type it can have; the type byte
// says which are meaningful.
struct ExFATDirEntry {
  uint8_t type = 0;
  uint8_t secondaryCount = 0;  // file
  uint16_t setChecksum = 0;    // file
  uint16_t attributes = 0;     // file
  uint16_t times[6] = {};      // file: creation time/date, modification, access, as stored
  uint8_t tenMs[2] = {};       // file: creation, modification; 10 ms steps, 0-199
  uint8_t utcOffsets[3] = {};  // file: creation, modification, access; bit 7 valid, low 7 bits signed 15 min steps
  uint8_t streamFlags = 0;     // stream extension
  uint8_t nameLength = 0;      // stream extension: characters of the name
  uint64_t validDataLength = 0;
  uint32_t firstCluster = 0;   // stream extension, bitmap, up-case
  uint64_t dataLength = 0;     // stream extension, bitmap, up-case (size)
  uint8_t labelLength = 0;     // label: character count
  char16_t chars[15] = {};     // name and label characters
};

ExFATDirEntry DecodeExFATDirEntry(std::span<const uint8_t> entry);

// Stream extension flag: the clusters are contiguous and the FAT is not used.
inline constexpr uint8_t kExFatStreamContiguous = 0x02;
// Longest entry set: a file entry with 255 secondaries.
inline constexpr size_t kExFatMaxSetBytes = 256 * kExFatEntrySize;

// Checksum of an entry set (the file entry and its secondaries, `set` holding
// exactly them), taken as if every entry were in use: deleting a set clears
// only the in-use bits, so a deleted set still checks as it did when live.
uint16_t ExFATEntrySetChecksum(std::span<const uint8_t> set);

// One file or folder as its entry set describes it.
struct ExFATEntrySet {
  size_t offset = 0;   // of the file entry in the parsed bytes
  size_t entries = 0;  // file entry and secondaries
  bool inUse = false;
  ExFATDirEntry file;
  ExFATDirEntry stream;
  std::u16string name;  // the stream's name length in characters, cut at a zero character
};

// Finds the entry sets in `bytes` (whole 32-byte entries), handing each to
// `visit` in order. A set counts when its file entry is followed by a stream
// extension and the name entries its name length needs, all in use or all
// not (a live set may keep a benign secondary it gave up), and its checksum
// holds; anything else is passed over entry by entry.
// Returns where a set that runs past the end of `bytes` begins (bytes.size()
// when none does), so a caller reading piece by piece can carry it over.
size_t ParseExFATEntrySets(std::span<const uint8_t> bytes, const std::function<void(const ExFATEntrySet&)>& visit);

// ---------------------------------------------------------------- volume

struct ExFATNode {
  ExFATNode* parent = nullptr;
  ExFATNode* firstChild = nullptr;
  ExFATNode* nextSibling = nullptr;
  ExFATNode* prevSibling = nullptr;
  uint32_t firstCluster = 0;
  uint32_t flags = 0;
  uint64_t dataLength = 0;
  uint16_t times[6] = {};
  std::u16string name;  // at most 255 units
  bool entriesRead = false;
};

// One reading of a volume: lives for one probe. The nodes belong to it.
struct ExFATVolume {
  IStorageDev* device = nullptr;  // not owned
  uint8_t bootSector[512] = {};
  ExFATBootSector boot;
  std::vector<uint8_t> clusterBuffer;
  std::vector<uint8_t> cache;  // 8 device sectors
  uint64_t cacheFirst = 0;
  uint64_t cacheSectors = 0;   // 0: empty
  std::vector<uint8_t> bitmap;
  std::vector<uint8_t> upCase;
  bool haveBitmap = false;
  bool haveUpCase = false;
  std::u16string label;
  ExFATNode* root = nullptr;
  std::vector<std::unique_ptr<ExFATNode>> nodes;
};

// Opens `volume` on `device` (sector 0 = the volume's boot sector).
// kExFatOk, kExFatBadVolume for a bad or unreadable volume, kExFatNoMemory.
// `rootFolders`, when given, receives the number of folders in the root.
int OpenExFATVolume(ExFATVolume& volume, IStorageDev& device, uint32_t* rootFolders = nullptr);
// Frees everything the open step made; the context can be opened again.
void CloseExFATVolume(ExFATVolume& volume);

}  // namespace zida
