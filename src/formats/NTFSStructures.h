#pragma once

// NTFS on-disk structures read straight from sector buffers. Every decoder
// takes a span and reads it through ByteReader: a field outside the span reads
// as 0, so damaged or hostile sectors never read past the buffer. The offsets
// of each structure live in one Decode* function in NtfsStructures.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zida {

using ConstBytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

// Attribute type codes the engine looks at.
enum NtfsAttributeType : uint32_t {
  kAttrStandardInformation = 0x10,
  kAttrAttributeList = 0x20,
  kAttrFileName = 0x30,
  kAttrVolumeName = 0x60,
  kAttrData = 0x80,
  kAttrIndexRoot = 0x90,
  kAttrIndexAllocation = 0xA0,
  kAttrLoggedUtilityStream = 0x100,
  kAttrEnd = 0xFFFFFFFF,
};

inline constexpr uint32_t kFileRecordSignature = 0x454C4946;  // "FILE"
inline constexpr uint32_t kIndexBlockSignature = 0x58444E49;  // "INDX"
inline constexpr uint32_t kRestartPageSignature = 0x52545352; // "RSTR"
inline constexpr uint64_t kMftReferenceMask = 0x0000FFFFFFFFFFFFull;

// ---------------------------------------------------------------- boot sector

struct NtfsBootSector {
  char oem[8] = {};
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint16_t sectors16 = 0;
  uint16_t sectorsPerFat = 0;
  uint32_t sectors32 = 0;
  uint64_t totalSectors = 0;
  uint64_t mftLcn = 0;
  uint64_t mftMirrLcn = 0;
  int8_t clustersPerRecord = 0;
  uint64_t serialNumber = 0;
  uint16_t signature = 0;  // bytes 510/511 as a little-endian word: 0xAA55

  // Geometry in this program's 512-byte sectors; 0 when the fields give none.
  // 4Kn disks format with 4096-byte sectors; a sectors-per-cluster byte above
  // 0x80 is a power of two, 2^(256 - byte), for clusters of 128 KiB to 2 MiB.
  uint32_t ClusterSectors() const;
  uint64_t VolumeSectors() const;  // totalSectors in 512-byte sectors
};

NtfsBootSector DecodeNtfsBootSector(ConstBytes sector);
bool IsNtfsBootSector(ConstBytes sector);
bool IsNtfsBootSector(const NtfsBootSector& boot);
// Size of one MFT record in bytes; 0 when the encoding gives no usable size
// (a negative exponent of 32 or more).
uint64_t FileRecordSize(const NtfsBootSector& boot);
uint64_t FileRecordSize(ConstBytes bootSector);

// ---------------------------------------------------------------- file record

struct FileRecordHeader {
  uint32_t signature = 0;
  uint16_t usaOffset = 0;
  uint16_t usaCount = 0;
  uint64_t logSequence = 0;
  uint16_t firstAttribute = 0;
  uint16_t flags = 0;  // 0x01 in use, 0x02 directory
  uint32_t usedSize = 0;
  uint32_t allocatedSize = 0;
  uint64_t baseReference = 0;
  uint16_t word42 = 0;
  uint32_t recordNumber = 0;
  // The header carries its own number only in the newer layout.
  bool HasRecordNumber() const { return usaOffset >= 48 && word42 == 0; }
  // 512-byte sectors the record spans, told by its update sequence (one word
  // per sector): 2 for the usual 1024-byte records, 8 where 4Kn disks made
  // 4096-byte ones.
  uint32_t RecordSectors() const { return usaCount >= 3 ? usaCount - 1u : 2u; }
  bool InUse() const { return flags & 0x01; }
  bool IsDirectory() const { return flags & 0x02; }
  uint64_t BaseRecord() const { return baseReference & kMftReferenceMask; }
};

FileRecordHeader DecodeFileRecordHeader(ConstBytes record);
bool IsFileRecordHeader(ConstBytes record);

// Update-sequence fix-ups, shared by FILE records, INDX blocks and restart
// areas: the update sequence offset and count sit at +4 and +6 in all of them.
// Check: the last word of every covered sector equals the sequence number.
// Bit i of `unreadable` marks sector i as one that could not be read (zeros):
// it is not checked, and keeps its zeros.
bool CheckFixups(ConstBytes buffer, uint32_t unreadable = 0);
// Check, then put the saved words back; the buffer is untouched when the check fails.
bool ApplyFixups(MutableBytes buffer, uint32_t unreadable = 0);
// Saves the current last words and writes the sequence number back in their place.
bool UndoFixups(MutableBytes buffer);

// ---------------------------------------------------------------- attributes

struct AttributeHeader {
  uint32_t type = 0;
  uint32_t length = 0;
  uint8_t nonResident = 0;
  uint8_t nameLength = 0;
  uint16_t nameOffset = 0;
  uint16_t flags = 0;  // 0x0001 compressed, 0x4000 encrypted
  // resident
  uint32_t valueLength = 0;
  uint16_t valueOffset = 0;
  // non-resident
  uint64_t startVcn = 0;
  uint64_t lastVcn = 0;
  uint16_t mappingPairsOffset = 0;
  uint64_t dataSize = 0;
  uint64_t initializedSize = 0;

  bool IsResident() const { return nonResident == 0; }
  bool IsNamed() const { return nameLength != 0; }
  bool IsCompressed() const { return flags & 0x0001; }
  bool IsEncrypted() const { return flags & 0x4000; }
};

AttributeHeader DecodeAttributeHeader(ConstBytes attribute);

// One attribute met by the walk: where it starts in the record and its bytes
// (its length, cut at the end of the record).
struct NtfsAttribute {
  size_t offset = 0;
  AttributeHeader header;
  ConstBytes bytes;
  // Resident value, empty when it does not lie inside the attribute.
  ConstBytes ResidentValue() const;
  // Mapping pairs of a non-resident attribute, to the end of the attribute.
  ConstBytes MappingPairs() const;
};

// Walks the attributes of a record (fix-ups already applied). It stops at the
// end marker, at a zero length, when the offset reaches the record's last 8
// bytes (1016 in a 1024-byte record) or when the next header does not fit in
// the buffer; every step moves forward, so it ends.
class AttributeWalk {
 public:
  explicit AttributeWalk(ConstBytes record);
  std::optional<NtfsAttribute> Next();

 private:
  ConstBytes record_;
  size_t offset_;
  size_t limit_;
  bool done_ = false;
};

// The n-th attribute (from 0) of `type`, in walk order.
std::optional<NtfsAttribute> FindAttribute(ConstBytes record, uint32_t type, int n = 0);
int CountAttributes(ConstBytes record, uint32_t type);

// `remaining` is the number of bytes from the attribute to the end of the record.
bool IsValidAttribute(ConstBytes attribute, size_t remaining);
bool IsValidMappingPairs(ConstBytes attribute, uint16_t mappingPairsOffset);
// NTFS name spaces ($FILE_NAME +65).
enum NtfsNameSpace : uint8_t { kNameSpacePosix = 0, kNameSpaceWin32 = 1, kNameSpaceDos = 2, kNameSpaceWin32AndDos = 3 };
// A name read up to a zero or `length` characters that its name space allows:
// no '/' in any; Windows names also hold none of " * : < > ? \ |. Linux
// writes those into POSIX names ("Image::ExifTool.3pm"), which stay valid.
bool IsValidFileNameChars(ConstBytes nameBytes, size_t length, uint8_t nameSpace);

// Header accepted, fix-ups check, every attribute accepted. `record` is not changed.
bool IsValidFileRecord(ConstBytes record);

// ---------------------------------------------------------------- attribute values

// The values of $STANDARD_INFORMATION and $FILE_NAME are read at +24 from the
// attribute start whatever the value-offset field says.
inline constexpr size_t kFixedValueOffset = 24;

struct StandardInformation {
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint64_t accessTime = 0;
  uint32_t fileAttributes = 0;
};
std::optional<StandardInformation> ReadStandardInformation(const NtfsAttribute& attribute);

struct FileNameValue {
  uint64_t parentReference = 0;
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint64_t accessTime = 0;
  uint64_t dataSize = 0;
  uint32_t flags = 0;  // 0x10000000 directory
  uint8_t nameLength = 0;
  uint8_t nameSpace = 0;  // above 3 reads as 4
  std::u16string name;    // as many characters as fit in the attribute
  uint64_t ParentRecord() const { return parentReference & kMftReferenceMask; }
  uint16_t ParentSequence() const { return static_cast<uint16_t>(parentReference >> 48); }
  bool IsDirectory() const { return flags & 0x10000000; }
};
std::optional<FileNameValue> ReadFileName(const NtfsAttribute& attribute);
// The same value wherever it lies (an index entry's key holds one).
std::optional<FileNameValue> DecodeFileNameValue(ConstBytes value);

struct AttributeListEntry {
  uint16_t length = 0;
  uint64_t reference = 0;
  uint64_t Record() const { return reference & kMftReferenceMask; }
};
// Entries of a resident $ATTRIBUTE_LIST value (or of its data read from disk).
std::vector<AttributeListEntry> ReadAttributeList(ConstBytes value);
// NTFS keeps an attribute list within 256 KiB, and an entry takes 32 bytes at
// least: no record has more extension records or attribute instances.
inline constexpr uint64_t kMaxAttributeListBytes = 256 * 1024;
inline constexpr size_t kMaxAttributeListEntries = kMaxAttributeListBytes / 32;

// ---------------------------------------------------------------- system files

// Record number of an NTFS system file (-2 for $UsnJrnl), -1 for any other record.
int SystemFileNumber(ConstBytes record);

// ---------------------------------------------------------------- index blocks

struct IndexBlockHeader {
  uint32_t signature = 0;
  uint16_t usaOffset = 0;
  uint16_t usaCount = 0;
  uint64_t logSequence = 0;
  uint64_t vcn = 0;
  uint32_t firstEntryOffset = 0;  // counted from +24
  uint32_t totalSize = 0;
  uint32_t allocatedSize = 0;
};
IndexBlockHeader DecodeIndexBlockHeader(ConstBytes block);

// Header, fix-ups and agreement of the entries on one parent. Not changed.
bool IsIndexBlock(ConstBytes block);
// Parent reference of the first entry: the directory the block belongs to.
uint64_t IndexBlockDirectory(ConstBytes block);
uint64_t IndexBlockVcn(ConstBytes block);

// One entry of a file-name index ($I30) with its $FILE_NAME key.
struct IndexEntry {
  uint64_t fileReference = 0;  // lower 48 bits: record number; upper 16: sequence number
  FileNameValue key;
  uint64_t Record() const { return fileReference & kMftReferenceMask; }
  uint16_t Sequence() const { return static_cast<uint16_t>(fileReference >> 48); }
};
// The keyed entries of an index block (fix-ups applied on a copy) whose
// header and fix-ups are accepted and whose entries agree on their parent;
// their sizes are not checked. Empty otherwise. Bit i of `unreadable` marks
// sector i of the block as unreadable (zeros): the entries it cuts are left
// out and the others are still read.
std::vector<IndexEntry> ReadIndexBlockEntries(ConstBytes block, uint32_t unreadable = 0);
// The keyed entries of a resident $INDEX_ROOT over file names.
std::vector<IndexEntry> ReadIndexRootEntries(const NtfsAttribute& indexRoot);

// ---------------------------------------------------------------- $LogFile

inline constexpr size_t kRestartPageMinSize = 4096;
bool IsRestartPage(ConstBytes page);

}  // namespace zida
