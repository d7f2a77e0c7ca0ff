/*
 * Decodes and checks the NTFS structures the scanner meets: boot sectors, FILE records with their
 * update sequence fix-ups, attributes and their values, index blocks and $INDEX_ROOT nodes, and
 * $LogFile restart pages. Checks leave the caller's bytes unchanged. IsValidFileRecord and
 * IsIndexBlock apply fix-ups to the thread-local Scratch copy, so each call on a thread overwrites
 * what the last one left there. Several readers take an `unreadable` mask in which bit i marks
 * sector i of the buffer; fix-up checks skip those sectors, and entries touching them are left
 * out.
 */
#include "formats/NTFSStructures.h"

#include <algorithm>
#include <cstring>

#include "core/ByteReader.h"
#include "core/Types.h"

namespace zida {

namespace {

// The attribute walk ends this many bytes before the record's end.
constexpr size_t kAttributeWalkTail = 8;
// Caps the update sequence array at 16 words, so at most 15 sectors are covered, well inside the
// 32 bits of an unreadable mask.
constexpr size_t kMaxUpdateSequenceCount = 16;

// Compares ASCII letters case-insensitively by folding a–z to A–Z on both sides; other bytes must
// match exactly.
bool EqualsNoCase(const uint8_t* bytes, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = bytes[i];
    uint8_t b = static_cast<uint8_t>(text[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<uint8_t>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// Validation must leave the caller's buffer as it was, yet attributes that
// cross a sector end are only readable with the fix-ups in place: work on a copy.
std::vector<uint8_t>& Scratch() {
  // Reused for each call on a thread, so its capacity grows once and is then kept.
  thread_local std::vector<uint8_t> scratch;
  return scratch;
}

}  // namespace

// ---------------------------------------------------------------- boot sector

NtfsBootSector DecodeNtfsBootSector(ConstBytes sector) {
  ByteReader r(sector);
  NtfsBootSector b;
  // Has guards the raw memcpy; when fewer than 11 bytes exist, oem keeps its default.
  if (r.Has(3, 8)) std::memcpy(b.oem, sector.data() + 3, 8);
  b.bytesPerSector = r.U16(11);
  b.sectorsPerCluster = r.U8(13);
  b.reservedSectors = r.U16(14);
  b.fatCount = r.U8(16);
  b.rootEntries = r.U16(17);
  b.sectors16 = r.U16(19);
  b.sectorsPerFat = r.U16(22);
  b.sectors32 = r.U32(32);
  b.totalSectors = r.U64(40);
  b.mftLcn = r.U64(48);
  b.mftMirrLcn = r.U64(56);
  b.clustersPerRecord = static_cast<int8_t>(r.U8(64));
  b.serialNumber = r.U64(72);
  // The 0xAA55 boot signature sits in the last two bytes of a 512-byte sector.
  b.signature = r.U16(510);
  return b;
}

namespace {
// 2 << 20 is 2 MiB, the largest cluster ClusterSectors accepts.
constexpr uint64_t kMaxClusterBytes = 2 << 20;

uint32_t SectorScale(uint16_t bytesPerSector) {
  switch (bytesPerSector) {
    // Gives the volume sector size in kSectorSize units; any size other than these four is
    // rejected as 0.
    case 512: case 1024: case 2048: case 4096: return bytesPerSector / kSectorSize;
    default: return 0;
  }
}

// Sectors (of the volume's size) per cluster the byte encodes; 0 for none.
uint32_t DecodeClusterByte(uint8_t v) {
  // Bytes 1–0x80 count sectors directly and must be a power of two. Larger bytes encode 2^(256 −
  // v): 0xF4 gives shift 12, i.e. 4096. Only shifts 8 to 12 are accepted.
  if (v >= 1 && v <= 0x80) return (v & (v - 1)) == 0 ? v : 0;
  const int shift = 256 - v;
  return shift >= 8 && shift <= 12 ? uint32_t{1} << shift : 0;
}
}  // namespace

uint32_t NtfsBootSector::ClusterSectors() const {
  const uint64_t units = uint64_t{SectorScale(bytesPerSector)} * DecodeClusterByte(sectorsPerCluster);
  // The product is counted in kSectorSize units and held in 64 bits, so it cannot overflow before
  // the 2 MiB check.
  return units * kSectorSize <= kMaxClusterBytes ? static_cast<uint32_t>(units) : 0;
}

uint64_t NtfsBootSector::VolumeSectors() const {
  const uint32_t scale = SectorScale(bytesPerSector);
  // Guards the multiplication: a totalSectors that would overflow when scaled reports 0 instead of
  // a wrapped count.
  return scale != 0 && totalSectors <= UINT64_MAX / scale ? totalSectors * scale : 0;
}

bool IsNtfsBootSector(const NtfsBootSector& b) {
  if (!EqualsNoCase(reinterpret_cast<const uint8_t*>(b.oem), "NTFS    ", 8)) return false;
  if (b.ClusterSectors() == 0) return false;
  // Besides the OEM name and a usable cluster size, every FAT-only field must be zero and the
  // 0xAA55 signature present.
  return b.reservedSectors == 0 && b.fatCount == 0 && b.rootEntries == 0 && b.sectors16 == 0 &&
         b.sectorsPerFat == 0 && b.sectors32 == 0 && b.signature == 0xAA55;
}

bool IsNtfsBootSector(ConstBytes sector) {
  // Requires at least one full sector before decoding.
  return sector.size() >= kSectorSize && IsNtfsBootSector(DecodeNtfsBootSector(sector));
}

uint64_t FileRecordSize(const NtfsBootSector& b) {
  const int v = b.clustersPerRecord;
  if (v < 0) {
    // A shift of 32 or more is no record size any volume uses (and 64 or more
    // would be undefined): report no size rather than a wrapped one.
    if (-v >= 32) return 0;
    return uint64_t{1} << (-v);
  }
  // A positive value counts clusters, so the size is 0 whenever ClusterSectors rejects the
  // geometry.
  if (v > 0) return uint64_t(v) * b.ClusterSectors() * kSectorSize;
  // Zero falls back to 1024 bytes.
  return 1024;
}

uint64_t FileRecordSize(ConstBytes bootSector) { return FileRecordSize(DecodeNtfsBootSector(bootSector)); }

// ---------------------------------------------------------------- file record

FileRecordHeader DecodeFileRecordHeader(ConstBytes record) {
  ByteReader r(record);
  FileRecordHeader h;
  h.signature = r.U32(0);
  h.usaOffset = r.U16(4);
  h.usaCount = r.U16(6);
  h.logSequence = r.U64(8);
  h.firstAttribute = r.U16(20);
  h.flags = r.U16(22);
  h.usedSize = r.U32(24);
  h.allocatedSize = r.U32(28);
  h.baseReference = r.U64(32);
  h.word42 = r.U16(42);
  h.recordNumber = r.U32(44);
  return h;
}

bool IsFileRecordHeader(ConstBytes record) {
  const FileRecordHeader h = DecodeFileRecordHeader(record);
  if (h.signature != kFileRecordSignature) return false;
  if (h.usaCount > kMaxUpdateSequenceCount) return false;
  // usaCount − 1 sectors must fit in the buffer; a count of 0 gives −1 and passes this test.
  if (int64_t(h.usaCount) - 1 > int64_t(record.size() / kSectorSize)) return false;
  // The array must start after the fixed header fields and within the first 256 bytes.
  return h.usaOffset >= 42 && h.usaOffset <= 256;
}

namespace {

// Where the update sequence array is, how many sectors it covers, and its first word, which every
// covered sector carries in its last two bytes.
struct FixupLayout {
  size_t usaOffset = 0;
  size_t sectors = 0;  // sectors covered: count - 1
  uint16_t usn = 0;
};

// Where the update sequence array lies and how many sectors it covers; false
// when the array or a covered sector does not lie inside the buffer.
bool LocateFixups(ConstBytes buffer, FixupLayout& out) {
  ByteReader r(buffer);
  const size_t offset = r.U16(4);
  const size_t count = r.U16(6);
  // Only the two header reads are checked here; a buffer too short for them fails.
  if (!r.ok()) return false;
  out.usaOffset = offset;
  out.sectors = count == 0 ? 0 : count - 1;
  // A count of 0 or 1 covers nothing, so there is nothing to check and usn stays 0.
  if (out.sectors == 0) return true;
  // The array needs 2 * count bytes: the sequence number plus one saved word for each covered
  // sector.
  if (!r.Has(offset, 2 * count)) return false;
  if (out.sectors > buffer.size() / kSectorSize) return false;
  out.usn = r.U16(offset);
  return true;
}

// Offset of the last two bytes of sector i.
size_t SectorTail(size_t i) { return i * kSectorSize + kSectorSize - 2; }

// Sectors 32 and beyond are never marked unreadable, because the mask has 32 bits.
bool SectorUnreadable(uint32_t unreadable, uint64_t sector) { return sector < 32 && (unreadable >> sector & 1); }

// True when bytes [at, at + length) touch a sector that `unreadable` marks.
bool TouchesUnreadable(uint32_t unreadable, uint64_t at, uint64_t length) {
  if (unreadable == 0 || length == 0) return false;
  // Checks each sector from the first byte's to the last byte's, stopping at sector 31.
  for (uint64_t s = at / kSectorSize; s <= (at + length - 1) / kSectorSize && s < 32; ++s)
    if (SectorUnreadable(unreadable, s)) return true;
  return false;
}

void Put16(MutableBytes buffer, size_t offset, uint16_t v) {
  buffer[offset] = static_cast<uint8_t>(v);
  buffer[offset + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

bool CheckFixups(ConstBytes buffer, uint32_t unreadable) {
  FixupLayout f;
  if (!LocateFixups(buffer, f)) return false;
  ByteReader r(buffer);
  for (size_t i = 0; i < f.sectors; ++i)
    if (!SectorUnreadable(unreadable, i) && r.U16(SectorTail(i)) != f.usn) return false;
  return true;
}

bool ApplyFixups(MutableBytes buffer, uint32_t unreadable) {
  if (!CheckFixups(buffer, unreadable)) return false;
  FixupLayout f;
  // The result is not rechecked, because CheckFixups has just located the same layout on the same
  // buffer.
  LocateFixups(buffer, f);
  ByteReader r(buffer);
  for (size_t i = 0; i < f.sectors; ++i)
    if (!SectorUnreadable(unreadable, i)) Put16(buffer, SectorTail(i), r.U16(f.usaOffset + 2 + 2 * i));
  return true;
}

bool UndoFixups(MutableBytes buffer) {
  FixupLayout f;
  if (!LocateFixups(buffer, f)) return false;
  ByteReader r(buffer);
  for (size_t i = 0; i < f.sectors; ++i) {
    // Saves each tail into the array, then restamps the tail with usn, restoring the on-disk form.
    // The unreadable mask is not consulted, so every covered sector is rewritten.
    Put16(buffer, f.usaOffset + 2 + 2 * i, r.U16(SectorTail(i)));
    Put16(buffer, SectorTail(i), f.usn);
  }
  return true;
}

// ---------------------------------------------------------------- attributes

AttributeHeader DecodeAttributeHeader(ConstBytes attribute) {
  ByteReader r(attribute);
  AttributeHeader h;
  h.type = r.U32(0);
  h.length = r.U32(4);
  h.nonResident = r.U8(8);
  h.nameLength = r.U8(9);
  h.nameOffset = r.U16(10);
  h.flags = r.U16(12);
  // The bytes after offset 16 differ: resident attributes carry a value length and offset,
  // non-resident ones VCN bounds, the mapping pairs offset and sizes.
  if (h.nonResident == 0) {
    h.valueLength = r.U32(16);
    h.valueOffset = r.U16(20);
  } else {
    h.startVcn = r.U64(16);
    h.lastVcn = r.U64(24);
    h.mappingPairsOffset = r.U16(32);
    h.dataSize = r.U64(48);
    h.initializedSize = r.U64(56);
  }
  return h;
}

ConstBytes NtfsAttribute::ResidentValue() const {
  if (!header.IsResident()) return {};
  ByteReader r(bytes);
  return r.Sub(header.valueOffset, header.valueLength);
}

ConstBytes NtfsAttribute::MappingPairs() const {
  // The span runs from the mapping pairs offset to the end of the attribute bytes; an offset past
  // the end gives an empty span.
  if (header.IsResident() || header.mappingPairsOffset > bytes.size()) return {};
  return bytes.subspan(header.mappingPairsOffset);
}

AttributeWalk::AttributeWalk(ConstBytes record) : record_(record) {
  offset_ = ByteReader(record).U16(20);
  // The walk covers the record's sectors as the header counts them, but no more than the buffer.
  const size_t recordBytes = std::min<size_t>(record.size(), DecodeFileRecordHeader(record).RecordSectors() * kSectorSize);
  // The limit is at least 1024 − 8 whatever the header says; Next clips each attribute to the
  // buffer.
  limit_ = std::max(recordBytes, size_t{1024}) - kAttributeWalkTail;
}

std::optional<NtfsAttribute> AttributeWalk::Next() {
  if (done_ || offset_ >= limit_) {
    done_ = true;
    return std::nullopt;
  }
  ByteReader r(record_);
  const uint32_t type = r.U32(offset_);
  const uint32_t length = r.U32(offset_ + 4);
  // A zero length ends the walk as well, since otherwise offset_ would never advance.
  if (type == kAttrEnd || length == 0) {
    done_ = true;
    return std::nullopt;
  }
  NtfsAttribute a;
  a.offset = offset_;
  // An attribute that runs past the buffer is cut to the bytes that exist; the header is decoded
  // from that cut span.
  const size_t available = offset_ < record_.size() ? record_.size() - offset_ : 0;
  a.bytes = record_.subspan(std::min(offset_, record_.size()), std::min<size_t>(length, available));
  a.header = DecodeAttributeHeader(a.bytes);
  // The walk moves on by the declared length even when the bytes were cut.
  offset_ += length;
  return a;
}

std::optional<NtfsAttribute> FindAttribute(ConstBytes record, uint32_t type, int n) {
  AttributeWalk walk(record);
  while (auto a = walk.Next()) {
    if (a->header.type != type) continue;
    // n counts only matching attributes: n = 0 returns the first match, and a negative n returns
    // none.
    if (n-- == 0) return a;
  }
  return std::nullopt;
}

int CountAttributes(ConstBytes record, uint32_t type) {
  int count = 0;
  AttributeWalk walk(record);
  while (auto a = walk.Next())
    if (a->header.type == type) ++count;
  return count;
}

bool IsValidMappingPairs(ConstBytes attribute, uint16_t mappingPairsOffset) {
  ByteReader r(attribute);
  // Runs may not pass the attribute's declared length or the bytes given.
  const size_t end = r.U32(4);
  if (end > attribute.size()) return false;
  size_t pos = mappingPairsOffset;
  while (pos < end) {
    const uint8_t header = attribute[pos];
    if (header == 0) break;
    // The low nibble is the width of the run length and the high nibble the width of the cluster
    // offset. Header 0x21 spans 1 + 1 + 2 = 4 bytes, and a zero header ends the list.
    const size_t lengthWidth = header & 0x0F;
    const size_t offsetWidth = header >> 4;
    if (lengthWidth > 4 || offsetWidth > 4) return false;
    pos += 1 + lengthWidth + offsetWidth;
    if (pos > end) return false;
  }
  return true;
}

bool IsValidFileNameChars(ConstBytes nameBytes, size_t length, uint8_t nameSpace) {
  // Outside the POSIX namespace the Windows-reserved characters are rejected too; '/' is rejected
  // in every namespace.
  const bool windows = nameSpace != kNameSpacePosix;
  ByteReader r(nameBytes);
  // Checking stops at the declared length, the end of the bytes or a NUL, whichever comes first.
  for (size_t i = 0; i < length && r.Has(2 * i, 2); ++i) {
    const char16_t c = r.U16(2 * i);
    if (c == 0) break;
    switch (c) {
      case u'/': return false;
      case u'"': case u'*': case u':': case u'<': case u'>': case u'?': case u'\\': case u'|':
        if (windows) return false;
        break;
      default: break;
    }
  }
  return true;
}

namespace {
// Offsets inside a $FILE_NAME value.
constexpr size_t kFnParent = 0;
constexpr size_t kFnCreation = 8;
constexpr size_t kFnModification = 16;
constexpr size_t kFnAccess = 32;
constexpr size_t kFnDataSize = 48;
constexpr size_t kFnFlags = 56;
constexpr size_t kFnNameLength = 64;
constexpr size_t kFnNameSpace = 65;
constexpr size_t kFnName = 66;
}  // namespace

bool IsValidAttribute(ConstBytes attribute, size_t remaining) {
  if (remaining < 16) return false;
  // Decoding is cut to the record's remaining bytes, so lengths are judged against what the record
  // holds.
  attribute = attribute.first(std::min(attribute.size(), remaining));
  const AttributeHeader h = DecodeAttributeHeader(attribute);
  if (h.length > remaining) return false;
  if (h.IsResident()) {
    // Widened to 64 bits so that offset plus length cannot wrap.
    if (uint64_t(h.valueOffset) + h.valueLength > h.length) return false;
  } else {
    if (h.mappingPairsOffset > h.length) return false;
    // Run syntax is checked only for $DATA; other non-resident attributes need only a mapping
    // pairs offset inside their length.
    if (h.type == kAttrData && !IsValidMappingPairs(attribute, h.mappingPairsOffset)) return false;
  }
  if (h.type == kAttrFileName) {
    ByteReader r(attribute);
    // The name fields are read at kFixedValueOffset rather than the header's valueOffset.
    const size_t nameLength = r.U8(kFixedValueOffset + kFnNameLength);
    const uint8_t nameSpace = r.U8(kFixedValueOffset + kFnNameSpace);
    const size_t nameAt = kFixedValueOffset + kFnName;
    if (nameAt <= attribute.size() && !IsValidFileNameChars(attribute.subspan(nameAt), nameLength, nameSpace))
      return false;
  }
  return true;
}

bool IsValidFileRecord(ConstBytes record) {
  if (!IsFileRecordHeader(record)) return false;
  if (!CheckFixups(record)) return false;
  std::vector<uint8_t>& copy = Scratch();
  copy.assign(record.begin(), record.end());
  // CheckFixups has just passed on the same bytes, so applying them to the copy succeeds.
  ApplyFixups(copy);
  const ConstBytes fixed(copy);
  AttributeWalk walk(fixed);
  while (auto a = walk.Next()) {
    // Each attribute is checked against the bytes from its start to the end of the record.
    if (!IsValidAttribute(fixed.subspan(a->offset), fixed.size() - a->offset)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- attribute values

std::optional<StandardInformation> ReadStandardInformation(const NtfsAttribute& a) {
  if (a.header.type != kAttrStandardInformation || !a.header.IsResident()) return std::nullopt;
  // The 40-byte minimum is counted from valueOffset, while the fields are read at
  // kFixedValueOffset; r.ok() still rejects bytes too short for them.
  if (a.header.length < uint32_t(a.header.valueOffset) + 40) return std::nullopt;
  ByteReader r(a.bytes);
  StandardInformation si;
  si.creationTime = r.U64(kFixedValueOffset + 0);
  si.modificationTime = r.U64(kFixedValueOffset + 8);
  // Offset 16 is skipped between modification and access time.
  si.accessTime = r.U64(kFixedValueOffset + 24);
  si.fileAttributes = r.U32(kFixedValueOffset + 32);
  if (!r.ok()) return std::nullopt;
  return si;
}

std::optional<FileNameValue> ReadFileName(const NtfsAttribute& a) {
  if (a.header.type != kAttrFileName) return std::nullopt;
  // Bytes shorter than kFixedValueOffset are given as an empty value, and decoding then fails at
  // r.ok().
  return DecodeFileNameValue(a.bytes.size() >= kFixedValueOffset ? a.bytes.subspan(kFixedValueOffset) : ConstBytes{});
}

std::optional<FileNameValue> DecodeFileNameValue(ConstBytes value) {
  ByteReader r(value);
  FileNameValue fn;
  fn.parentReference = r.U64(kFnParent);
  fn.creationTime = r.U64(kFnCreation);
  fn.modificationTime = r.U64(kFnModification);
  fn.accessTime = r.U64(kFnAccess);
  fn.dataSize = r.U64(kFnDataSize);
  fn.flags = r.U32(kFnFlags);
  fn.nameLength = r.U8(kFnNameLength);
  // Namespace values above 4 are clamped to 4.
  fn.nameSpace = std::min<uint8_t>(r.U8(kFnNameSpace), 4);
  if (!r.ok()) return std::nullopt;
  // A name cut off by the end of the bytes is kept as far as it reads.
  for (size_t i = 0; i < fn.nameLength; ++i) {
    const size_t at = kFnName + 2 * i;
    if (!r.Has(at, 2)) break;
    fn.name.push_back(static_cast<char16_t>(r.U16(at)));
  }
  return fn;
}

std::vector<AttributeListEntry> ReadAttributeList(ConstBytes value) {
  std::vector<AttributeListEntry> entries;
  ByteReader r(value);
  size_t pos = 0;
  // Each entry moves the position forward by its non-zero length, so this ends.
  while (r.Has(pos, 24)) {
    AttributeListEntry e;
    const uint32_t first = r.U32(pos);
    e.length = r.U16(pos + 4);
    e.reference = r.U64(pos + 16);
    if (first == 0 || e.length == 0) break;
    entries.push_back(e);
    pos += e.length;
  }
  return entries;
}

// ---------------------------------------------------------------- system files

int SystemFileNumber(ConstBytes record) {
  struct Entry {
    const char16_t* name;
    int number;
  };
  static constexpr Entry kSystemFiles[] = {
      {u"$MFT", 0},      {u"$MFTMirr", 1}, {u"$LogFile", 2}, {u"$Volume", 3},  {u"$AttrDef", 4},
      {u".", 5},         {u"$Bitmap", 6},  {u"$Boot", 7},    {u"$BadClus", 8}, {u"$Secure", 9},
      {u"$UpCase", 10},  {u"$Extend", 11}, {u"$Quota", 32},  {u"$ObjId", 33},  {u"$Reparse", 34},
      {u"$UsnJrnl", -2},
  };
  const auto siAttr = FindAttribute(record, kAttrStandardInformation, 0);
  if (!siAttr) return -1;
  const auto si = ReadStandardInformation(*siAttr);
  // Both 0x02 and 0x04 must be set in the file attributes (hidden and system) before the name is
  // looked up.
  if (!si || (si->fileAttributes & 0x06) != 0x06) return -1;
  // Only the first $FILE_NAME is compared, exactly and case-sensitively. $UsnJrnl maps to −2, and
  // a name not in the table gives −1.
  const auto fnAttr = FindAttribute(record, kAttrFileName, 0);
  if (!fnAttr) return -1;
  const auto fn = ReadFileName(*fnAttr);
  if (!fn) return -1;
  for (const Entry& e : kSystemFiles)
    if (fn->name == e.name) return e.number;
  return -1;
}

// ---------------------------------------------------------------- index blocks

IndexBlockHeader DecodeIndexBlockHeader(ConstBytes block) {
  ByteReader r(block);
  IndexBlockHeader h;
  h.signature = r.U32(0);
  h.usaOffset = r.U16(4);
  h.usaCount = r.U16(6);
  h.logSequence = r.U64(8);
  h.vcn = r.U64(16);
  h.firstEntryOffset = r.U32(24);
  h.totalSize = r.U32(28);
  h.allocatedSize = r.U32(32);
  return h;
}

namespace {
// Index entry: +0 file reference, +8 length, +12 flags, +16 the $FILE_NAME key.
constexpr size_t kEntryLength = 8;
constexpr size_t kEntryFlags = 12;
constexpr size_t kEntryKey = 16;
constexpr size_t kEntryParent = kEntryKey + 0;
constexpr size_t kEntryAllocated = kEntryKey + 40;
constexpr size_t kEntryDataSize = kEntryKey + kFnDataSize;
// Offsets in an index block's node header count from byte 24 of the block.
constexpr size_t kIndexEntriesBase = 24;

// `sizesToo`: every entry's data size must also be at most its allocated
// size, which entries of sparse and compressed files do not keep; as
// evidence of a volume's place such a block is left out, but its names count.
bool EntriesAgree(ConstBytes block, const IndexBlockHeader& h, bool sizesToo, uint32_t unreadable = 0) {
  ByteReader r(block);
  const uint64_t start = kIndexEntriesBase + uint64_t(h.firstEntryOffset);
  // Entries run from start for totalSize bytes; both values come from the header and are widened
  // to 64 bits.
  const uint64_t end = start + h.totalSize;
  const uint64_t firstParent = r.U64(start + kEntryParent);
  uint64_t pos = start;
  // Every step adds a non-zero length and reads stay inside the block.
  while (pos < end) {
    // What lies past an unreadable sector is not known to agree; the reading
    // of the entries picks up again after it.
    if (TouchesUnreadable(unreadable, pos, kEntryDataSize + 8)) return true;
    if (!r.Has(pos, kEntryKey)) return false;
    const uint16_t length = r.U16(pos + kEntryLength);
    const uint16_t flags = r.U16(pos + kEntryFlags);
    // The last-entry flag or a zero length ends the entries, which agree so far.
    if ((flags & 0x02) || length == 0) return true;
    // With sizesToo, an entry whose flags are exactly 0x01 is skipped entirely. Without it, every
    // entry's parent is compared.
    if (flags != 0x01 || !sizesToo) {
      if (!r.Has(pos, kEntryDataSize + 8)) return false;
      if (sizesToo && r.U64(pos + kEntryDataSize) > r.U64(pos + kEntryAllocated)) return false;
      // Every entry must name the same folder as the first.
      if (r.U64(pos + kEntryParent) != firstParent) return false;
    }
    pos += length;
  }
  return true;
}

// Header and fix-ups of an index block; the fixed-up copy in `copy`.
bool IndexBlockFits(ConstBytes block, const IndexBlockHeader& h, std::vector<uint8_t>& copy, uint32_t unreadable = 0) {
  const size_t L = block.size();
  if (h.signature != kIndexBlockSignature) return false;
  // The allocated size must fit in the block, and the used size within the allocated size.
  if (h.allocatedSize > L || h.totalSize > h.allocatedSize) return false;
  if (h.usaCount > kMaxUpdateSequenceCount) return false;
  const int64_t covered = int64_t(h.usaCount) - 1;
  if (covered > int64_t(L / kSectorSize)) return false;
  // The sectors covered must equal the allocated size plus the entries offset, in whole sectors,
  // taken modulo 65536.
  if (covered != int64_t(((uint64_t(h.allocatedSize) + h.firstEntryOffset) / kSectorSize) & 0xFFFF)) return false;
  // The array must start after the 40 fixed header bytes and within the first 256.
  if (h.usaOffset < 40 || h.usaOffset > 256) return false;
  if (!CheckFixups(block, unreadable)) return false;
  copy.assign(block.begin(), block.end());
  ApplyFixups(copy, unreadable);
  return true;
}
}  // namespace

bool IsIndexBlock(ConstBytes block) {
  const IndexBlockHeader h = DecodeIndexBlockHeader(block);
  std::vector<uint8_t>& copy = Scratch();
  // Uses Scratch, so it shares the thread's copy with IsValidFileRecord.
  return IndexBlockFits(block, h, copy) && EntriesAgree(copy, h, true);
}

uint64_t IndexBlockDirectory(ConstBytes block) {
  ByteReader r(block);
  // Reads the first entry's parent field from the block as given, without applying fix-ups.
  return r.U64(kIndexEntriesBase + uint64_t(r.U32(24)) + kEntryParent);
}

uint64_t IndexBlockVcn(ConstBytes block) { return DecodeIndexBlockHeader(block).vcn; }

namespace {
constexpr uint32_t kLastEntryFlag = 0x02;
constexpr size_t kEntryKeyLength = 10;

// The shortest keyed entry: the $FILE_NAME value with a name of no characters.
constexpr uint64_t kMinKeyedEntry = kEntryKey + kFnName;

// Where the entries go on after unreadable sectors cut the walk at `from`:
// the first place, on the entries' 8-byte grid from `first`, where an entry
// of the same folder (`parent`) starts in readable sectors. `end` when none.
uint64_t ResumeAfterUnreadable(const ByteReader& r, uint64_t from, uint64_t first, uint64_t end, uint32_t unreadable,
                               uint64_t parent) {
  // Starts at the first point at or after `from` that lies on first's 8-byte grid. With first = 64
  // and from = 105, (64 − 1 + 8) % 8 = 7 gives p = 112. Unsigned wrap leaves the remainder modulo
  // 8 unchanged.
  for (uint64_t p = from + (first - from % 8 + 8) % 8; p + kMinKeyedEntry <= end; p += 8) {
    if (TouchesUnreadable(unreadable, p, kMinKeyedEntry)) continue;
    const uint16_t length = r.U16(p + kEntryLength);
    const uint16_t keyLength = r.U16(p + kEntryKeyLength);
    // A candidate must name the same parent, have a length that is a multiple of 8 and fits before
    // `end`, have a key length that fits its entry, and use no flag bits beyond the low two.
    if (r.U64(p + kEntryParent) != parent || length % 8 != 0 || length < kMinKeyedEntry || p + length > end ||
        keyLength < kFnName || keyLength > length - kEntryKey || (r.U16(p + kEntryFlags) & ~3u) != 0)
      continue;
    return p;
  }
  return end;
}

// Keyed entries of an index node whose header lies at `header` (its offsets
// count from there): up to the last-entry flag, the end of the entries or
// the end of the buffer. Each step moves on by a non-zero length. Entries
// that touch an `unreadable` sector (zeros) are left out, and the walk goes on
// with the first entry after them.
std::vector<IndexEntry> ReadNodeEntries(ConstBytes bytes, size_t header, uint32_t unreadable = 0) {
  std::vector<IndexEntry> entries;
  ByteReader r(bytes);
  // The node header gives the entries' offset at +0 and their total size at +4, both counted from
  // `header`.
  const uint64_t first = header + uint64_t(r.U32(header));
  const uint64_t end = std::min<uint64_t>(bytes.size(), header + uint64_t(r.U32(header + 4)));
  // Every entry of a node has the same folder in its key.
  const bool resumable = unreadable != 0 && !TouchesUnreadable(unreadable, first + kEntryParent, 8);
  const uint64_t parent = r.U64(first + kEntryParent);
  for (uint64_t pos = first; pos < end && r.Has(pos, kEntryKey);) {
    if (TouchesUnreadable(unreadable, pos, kEntryKey)) {
      if (!resumable) break;
      // Searching starts 8 bytes past the cut entry so the same position is not accepted again.
      pos = ResumeAfterUnreadable(r, pos + 8, first, end, unreadable, parent);
      continue;
    }
    const uint16_t length = r.U16(pos + kEntryLength);
    const uint16_t flags = r.U16(pos + kEntryFlags);
    // A length below 16 also ends the walk, so each step that continues moves forward by at least
    // 16 bytes.
    if ((flags & kLastEntryFlag) || length < kEntryKey) break;
    const uint16_t keyLength = r.U16(pos + kEntryKeyLength);
    // The key is limited to the entry's own bytes past its 16-byte header.
    const ConstBytes key = r.Sub(pos + kEntryKey, std::min<uint64_t>(keyLength, length - kEntryKey));
    // An entry that overlaps an unreadable sector is skipped, but its length still moves the walk
    // past it.
    if (!TouchesUnreadable(unreadable, pos, length))
      if (auto fn = DecodeFileNameValue(key)) entries.push_back({r.U64(pos), std::move(*fn)});
    pos += length;
  }
  return entries;
}
}  // namespace

std::vector<IndexEntry> ReadIndexBlockEntries(ConstBytes block, uint32_t unreadable) {
  const IndexBlockHeader h = DecodeIndexBlockHeader(block);
  std::vector<uint8_t> copy;
  // Works on its own copy instead of Scratch. EntriesAgree runs without the size test, so sparse
  // and compressed files still yield names.
  if (!IndexBlockFits(block, h, copy, unreadable) || !EntriesAgree(copy, h, false, unreadable)) return {};
  // Entries are read only within the allocated size counted from byte 24.
  return ReadNodeEntries(ConstBytes(copy).first(std::min<size_t>(copy.size(), h.allocatedSize + kIndexEntriesBase)),
                         kIndexEntriesBase, unreadable);
}

std::vector<IndexEntry> ReadIndexRootEntries(const NtfsAttribute& indexRoot) {
  // Value: +0 indexed attribute type, then the node header at +16.
  constexpr size_t kRootNodeHeader = 16;
  if (indexRoot.header.type != kAttrIndexRoot || !indexRoot.header.IsResident()) return {};
  const ConstBytes value = indexRoot.ResidentValue();
  // Only indexes keyed by $FILE_NAME are read; any other indexed type yields no entries.
  if (ByteReader(value).U32(0) != kAttrFileName) return {};
  // The root lies in a fixed-up record, so no unreadable mask is passed.
  return ReadNodeEntries(value, kRootNodeHeader);
}

// ---------------------------------------------------------------- $LogFile

bool IsRestartPage(ConstBytes page) {
  if (page.size() < kRestartPageMinSize) return false;
  ByteReader r(page);
  if (r.U32(0) != kRestartPageSignature) return false;
  static constexpr uint8_t kClientName[8] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
  // The client name is "NTFS" in UTF-16LE at offset 144.
  if (std::memcmp(page.data() + 144, kClientName, 8) != 0) return false;
  // The sequence number is read at offset 30, and the tail of each of the first eight sectors must
  // carry it.
  const uint16_t usn = r.U16(30);
  for (size_t i = 0; i < 8; ++i)
    if (r.U16(SectorTail(i)) != usn) return false;
  return true;
}

}  // namespace zida
