/*
 * Turns the raw bytes of a dynamic-disk database into linked volume, component, partition and disk
 * tables. ParseLdmDatabase keeps each object's first record, indexes continuation records by
 * group, appends continuation data in record-number order and drops objects that stay short. It
 * then hands the rest to a decoder chosen by object type, and Link turns parent and disk
 * identifiers into index lists. LdmFieldReader never moves past the end, so a truncated object
 * yields defaults rather than out-of-range reads.
 */
#include "devices/LdmDatabase.h"

#include <cstring>
#include <unordered_map>

#include "core/ByteReader.h"

namespace zida {

namespace {

// PRIVHEAD fields.
constexpr size_t kPrivDiskId = 0x30;
constexpr size_t kPrivDiskIdSize = 64;
constexpr size_t kPrivGroupName = 0xF0;
constexpr size_t kPrivGroupNameSize = 32;
constexpr size_t kPrivDataStart = 0x11B;
constexpr size_t kPrivDatabaseStart = 0x12B;

// VBLK header fields.
constexpr size_t kVblkGroup = 8;
constexpr size_t kVblkRecordNumber = 12;
constexpr size_t kVblkRecordCount = 14;
constexpr size_t kVblkFlags = 18;
constexpr size_t kVblkType = 19;
constexpr size_t kVblkDataLength = 20;
constexpr size_t kFirstRecordData = kVblkSize - kVblkHeaderSize;              // 104
constexpr size_t kContinuationData = kVblkSize - kVblkContinuationHeader;     // 112

// Text of a fixed field: up to its first zero byte.
std::string FixedText(std::span<const uint8_t> field) {
  // Stops at the first zero byte or the field's end, so an unterminated field gives its whole
  // length.
  size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field.data()), n);
}

// Header values of an object's first record, carried until continuations have been appended to
// bytes.
struct RawObject {
  uint32_t group = 0;
  uint16_t recordCount = 0;
  uint8_t flags = 0;
  uint8_t type = 0;
  uint32_t dataLength = 0;
  std::vector<uint8_t> bytes;  // header + data as far as assembled
};

// Fields are read strictly in order; each Skip and discarded Byte stands for a field whose bytes
// must still be passed over.
void DecodeVolume(const RawObject& o, LdmDatabase& db) {
  LdmFieldReader r(o.bytes, kVblkHeaderSize);
  LdmVolume v;
  v.id = r.VarNum();
  v.name = r.VarString(128);
  v.typeText = r.VarString();
  r.Skip(1);
  r.Skip(14);  // kept by the system, of no use here
  v.kind = r.Byte();
  r.Skip(1);
  r.Byte();
  r.Skip(3);
  r.Byte();
  v.childCount = r.VarNum();
  r.Skip(16);
  v.sizeSectors = r.VarNum();
  r.Skip(4);
  v.partitionType = r.Byte();
  const auto guid = r.Take(16);
  // The GUID is copied only when all 16 bytes are present; otherwise it stays zero.
  if (guid.size() == 16) std::memcpy(v.guid, guid.data(), 16);
  // Objects with flags 2 carry one more string, read and discarded.
  if (o.flags == 2) r.VarString();
  db.volumes.push_back(std::move(v));
}

void DecodeComponent(const RawObject& o, LdmDatabase& db) {
  LdmFieldReader r(o.bytes, kVblkHeaderSize);
  LdmComponent c;
  c.id = r.VarNum();
  c.name = r.VarString();
  c.stateText = r.VarString();
  c.kind = r.Byte();
  r.Skip(4);
  c.childCount = r.VarNum();
  r.Skip(16);
  c.parentId = r.VarNum();
  // Only flags 0x10 carry a stripe size and a column count, after one more byte.
  if (o.flags == 0x10) {
    r.Skip(1);
    c.stripeSize = r.VarNum();
    c.columnCount = r.VarNum();
  }
  db.components.push_back(std::move(c));
}

void DecodePartition(const RawObject& o, LdmDatabase& db) {
  LdmFieldReader r(o.bytes, kVblkHeaderSize);
  LdmPartition p;
  p.id = r.VarNum();
  p.name = r.VarString();
  r.Skip(12);
  // Start and volume offset are fixed 8-byte big-endian fields, not variable-length numbers.
  p.start = r.Be64();
  p.volumeOffset = r.Be64();
  p.sizeSectors = r.VarNum();
  p.parentId = r.VarNum();
  p.diskId = r.VarNum();
  // Flags 0x08 and 0x48 add a column number; other partitions keep column 0.
  if (o.flags == 0x08 || o.flags == 0x48) p.column = r.VarNum();
  db.partitions.push_back(std::move(p));
}

void DecodeDisk(const RawObject& o, LdmDatabase& db) {
  LdmFieldReader r(o.bytes, kVblkHeaderSize);
  LdmDisk d;
  d.id = r.VarNum();
  d.name = r.VarString();
  if (o.type == kVblkDisk) {
    d.diskId = r.VarString(64);
    r.VarString();
  }
  // The binary form's 16 bytes never equal a text identifier: diskId stays empty.
  db.disks.push_back(std::move(d));
}

// Inserts at the front, as the database's lists are built, up to `cap` entries.
void PushFront(std::vector<size_t>& list, size_t index, size_t cap) {
  // Front insertion reverses the order in which Link finds the entries; once the list is full,
  // later ones are dropped.
  if (list.size() < cap) list.insert(list.begin(), index);
}

void Link(LdmDatabase& db) {
  std::unordered_map<uint64_t, std::vector<size_t>> volumesById, componentsById;
  std::unordered_map<uint64_t, size_t> firstDiskById;
  // Duplicate identifiers are all kept, so a component is attached to every volume sharing its
  // parent's id.
  for (size_t i = 0; i < db.volumes.size(); ++i) volumesById[db.volumes[i].id].push_back(i);
  for (size_t i = 0; i < db.components.size(); ++i) componentsById[db.components[i].id].push_back(i);
  // emplace keeps the first disk of each id; later disks with the same id are never referenced.
  for (size_t i = 0; i < db.disks.size(); ++i) firstDiskById.emplace(db.disks[i].id, i);

  for (size_t c = 0; c < db.components.size(); ++c) {
    const auto it = volumesById.find(db.components[c].parentId);
    // A component whose parent id names no volume stays attached to nothing.
    if (it == volumesById.end()) continue;
    for (size_t v : it->second) PushFront(db.volumes[v].components, c, kLdmMaxComponentsPerVolume);
  }
  for (size_t p = 0; p < db.partitions.size(); ++p) {
    LdmPartition& part = db.partitions[p];
    if (const auto it = componentsById.find(part.parentId); it != componentsById.end()) {
      for (size_t c : it->second) PushFront(db.components[c].partitions, p, kLdmMaxPartitionsPerComponent);
    }
    // A partition whose disk id is unknown keeps an empty disk, which IsCompleteVolume rejects.
    if (const auto it = firstDiskById.find(part.diskId); it != firstDiskById.end()) part.disk = it->second;
  }
}

}  // namespace

uint64_t LdmFieldReader::VarNum() {
  const ByteReader r(bytes_);
  // A length byte followed by that many big-endian bytes: 02 01 00 gives 256 and moves the
  // position by 3.
  const size_t length = pos_ < bytes_.size() ? bytes_[pos_] : 0;
  if (length == 0 || length > 64 || !r.Has(pos_ + 1, length)) {
    Skip(1);
    return UINT64_MAX;
  }
  uint64_t value = 0;
  // For lengths above 8 the earlier bytes are shifted out, leaving the last 8.
  for (size_t i = 0; i < length; ++i) value = (value << 8) | bytes_[pos_ + 1 + i];
  pos_ += 1 + length;
  return value;
}

std::string LdmFieldReader::VarString(size_t limit) {
  const ByteReader r(bytes_);
  const size_t length = pos_ < bytes_.size() ? bytes_[pos_] : 0;
  if (length == 0 || !r.Has(pos_ + 1, length)) {
    Skip(1);
    return {};
  }
  // The characters go into a zeroed field: a zero byte ends the text.
  std::string text = FixedText(bytes_.subspan(pos_ + 1, std::min(length, limit)));
  // The position passes the whole stated length even when limit kept fewer characters.
  pos_ += 1 + length;
  return text;
}

uint8_t LdmFieldReader::Byte() {
  const uint8_t b = pos_ < bytes_.size() ? bytes_[pos_] : 0;
  Skip(1);
  return b;
}

uint64_t LdmFieldReader::Be64() {
  const ByteReader r(bytes_);
  const uint64_t v = r.Has(pos_, 8) ? r.Be64(pos_) : 0;
  Skip(8);
  return v;
}

std::span<const uint8_t> LdmFieldReader::Take(size_t n) {
  const ByteReader r(bytes_);
  // Fewer than n bytes left gives an empty span, which callers check by its size.
  const auto bytes = r.Has(pos_, n) ? bytes_.subspan(pos_, n) : std::span<const uint8_t>();
  Skip(n);
  return bytes;
}

std::optional<PrivHead> ParsePrivHead(std::span<const uint8_t> sector) {
  const ByteReader r(sector);
  // Needs all 512 bytes and the eight-character magic before any field is read.
  if (!r.Has(0, kPrivHeadSize) || std::memcmp(sector.data(), "PRIVHEAD", 8) != 0) return std::nullopt;
  PrivHead head;
  head.diskId = FixedText(r.Sub(kPrivDiskId, kPrivDiskIdSize));
  head.groupName = FixedText(r.Sub(kPrivGroupName, kPrivGroupNameSize));
  head.dataStart = r.Be64(kPrivDataStart);
  head.databaseStart = r.Be64(kPrivDatabaseStart);
  return head;
}

LdmDatabase ParseLdmDatabase(std::span<const uint8_t> area) {
  const size_t recordCount = area.size() / kVblkSize;
  std::vector<RawObject> objects;
  // Continuation records by group number, in the order they stand.
  std::unordered_map<uint32_t, std::vector<size_t>> continuations;
  for (size_t i = 0; i < recordCount; ++i) {
    const auto record = area.subspan(i * kVblkSize, kVblkSize);
    if (std::memcmp(record.data(), "VBLK", 4) != 0) continue;
    const ByteReader r(record);
    const uint32_t group = r.Be32(kVblkGroup);
    const uint16_t number = r.Be16(kVblkRecordNumber);
    const uint16_t count = r.Be16(kVblkRecordCount);
    if (number == 0 && count >= 1 && group != 0) {
      RawObject o;
      o.group = group;
      o.recordCount = count;
      o.flags = r.U8(kVblkFlags);
      o.type = r.U8(kVblkType);
      o.dataLength = r.Be32(kVblkDataLength);
      // The object can hold no more than its records carry, and they cannot
      // outnumber the records of the area: that bounds the buffer.
      const uint64_t carried =
          kFirstRecordData + uint64_t{kContinuationData} * (std::min<size_t>(count, recordCount) - 1);
      // With a count of 3 the records carry 104 + 2 * 112 = 328 bytes, so a stated length of 400
      // drops the object here.
      if (count > 1 && o.dataLength > carried) continue;  // can never be completed
      // A single-record object keeps at most its 104 data bytes, whatever length it states.
      const size_t kept = std::min<uint64_t>(o.dataLength, kFirstRecordData);
      o.bytes.assign(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(kVblkHeaderSize + kept));
      objects.push_back(std::move(o));
    } else if (number != 0 && count > 1) {
      continuations[group].push_back(i);
    }
  }

  LdmDatabase db;
  for (RawObject& o : objects) {
    if (o.recordCount > 1) {
      // With a length of 150 and two records, 46 bytes are still missing after the first record,
      // all taken from the first continuation.
      size_t missing = o.dataLength > kFirstRecordData ? o.dataLength - kFirstRecordData : 0;
      size_t used = 0;
      // A group's continuations complete its first object only, so a
      // database of many objects in one group costs no more than its size.
      if (const auto it = continuations.find(o.group); it != continuations.end()) {
        const std::vector<size_t> records = std::move(it->second);
        continuations.erase(it);
        for (size_t index : records) {
          const auto record = area.subspan(index * kVblkSize, kVblkSize);
          // Records must carry numbers 1, 2, ... in the order they stand; one out of sequence is
          // skipped, not held back.
          if (ByteReader(record).Be16(kVblkRecordNumber) != used + 1) continue;  // out of order
          const size_t take = std::min(missing, kContinuationData);
          const auto data = record.subspan(kVblkContinuationHeader, take);
          o.bytes.insert(o.bytes.end(), data.begin(), data.end());
          missing -= take;
          if (++used == size_t{o.recordCount} - 1) break;
        }
      }
      // An object still short of data or of records is left out of the database.
      if (missing != 0 || used < size_t{o.recordCount} - 1) continue;
    }
    switch (o.type) {
      case kVblkVolume: DecodeVolume(o, db); break;
      case kVblkComponent: DecodeComponent(o, db); break;
      case kVblkPartition: DecodePartition(o, db); break;
      case kVblkDisk:
      case kVblkDiskBinary: DecodeDisk(o, db); break;
      default: break;
    }
  }
  // Linking runs after all objects are decoded, so children and parents link whatever their order
  // in the area.
  Link(db);
  return db;
}

bool IsCompleteVolume(const LdmDatabase& db, const LdmVolume& volume) {
  if (volume.kind != kLdmVolumeGeneral && volume.kind != kLdmVolumeRaid5) return false;
  if (volume.components.empty()) return false;
  for (size_t c : volume.components) {
    const LdmComponent& component = db.components[c];
    if (component.kind < kLdmComponentStriped || component.kind > kLdmComponentRaid) return false;
    if (component.partitions.empty()) return false;
    for (size_t p : component.partitions) {
      if (!db.partitions[p].disk) return false;
    }
  }
  return true;
}

}  // namespace zida
