/*
 * Builds readable block devices for dynamic-disk volumes. ReadDynamicVolumes finds each disk's
 * PRIVHEAD, reads and parses its database, and asks BuildDynamicDevice for a device for every
 * complete volume. Simple, spanned, striped and RAID-5 devices map volume sectors onto member
 * partitions, and a mirror wraps two such devices. Members are matched to disks by the PRIVHEAD
 * disk identifier and ordered by volume offset, then column. Each read enters through
 * IDynamicDevice::ReadSectors, which zeroes the buffer and clamps the range before the type's
 * ReadMapped maps it; a volume found through several disks is kept once.
 */
#include "devices/LdmVolumes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/ByteReader.h"
#include "core/Text.h"
#include "formats/FATBootSector.h"
#include "formats/NTFSStructures.h"
#include "devices/FileSystemProbe.h"
#include "partition/PartitionTable.h"
#include "platform/Mounts.h"

namespace zida {

namespace {

constexpr uint64_t kPrivHeadSectors[] = {6, 2081};  // after the disk's last sector
constexpr size_t kMaxTypeName = 40;
constexpr size_t kMaxRecordLabel = 100;

// Sector addresses below are added through this so that a wrapped sum is refused.
bool AddOk(uint64_t a, uint64_t b, uint64_t* sum) { return !__builtin_add_overflow(a, b, sum); }

// The members of a component, ordered by their place in the volume: by
// offset, then by column.
std::vector<DynamicMember> MembersOf(const LdmDatabase& db, const LdmComponent& component,
                                     const std::vector<DynamicDisk>& disks) {
  std::vector<DynamicMember> members;
  for (size_t p : component.partitions) {
    const LdmPartition& part = db.partitions[p];
    DynamicMember m;
    m.column = part.column;
    m.volumeOffset = part.volumeOffset;
    m.length = part.sizeSectors;
    // The first 64 characters of the database's text identifier are compared with each PRIVHEAD's
    // identifier; the binary disk form leaves it empty and the member without a disk.
    if (part.disk) m.diskId = db.disks[*part.disk].diskId.substr(0, 64);
    if (!m.diskId.empty()) {
      for (const DynamicDisk& d : disks) {
        if (d.head && d.head->diskId == m.diskId) {
          uint64_t start = 0;
          // The member's disk address is its partition start plus that disk's data start; on
          // overflow the member keeps no disk, and the first disk whose identifier matches ends
          // the search either way.
          if (AddOk(part.start, d.head->dataStart, &start)) {
            m.disk = d.device;
            m.start = start;
          }
          break;
        }
      }
    }
    members.push_back(std::move(m));
  }
  // stable_sort keeps database order among members with equal offset and column.
  std::stable_sort(members.begin(), members.end(), [](const DynamicMember& a, const DynamicMember& b) {
    return a.volumeOffset != b.volumeOffset ? a.volumeOffset < b.volumeOffset : a.column < b.column;
  });
  return members;
}

size_t MembersWithDisk(const std::vector<DynamicMember>& members) {
  return static_cast<size_t>(std::count_if(members.begin(), members.end(), [](const auto& m) { return m.disk; }));
}

// File system and size of a volume from its members: the partition type
// gives a first guess that the first member's boot sector overrides.
void CompleteInfo(DynamicVolumeInfo& info, const std::vector<DynamicMember>& members, int type) {
  std::array<uint8_t, 512> sector {};
  bool haveSector = false;
  // Only the first member's first sector is consulted; a missing disk or failed read leaves the
  // partition-type guess.
  if (!members.empty() && members[0].disk) {
    haveSector = members[0].disk->ReadSectors(sector.data(), members[0].start, 1);
  }
  bool fat = false;
  if (haveSector) {
    const FATBootSector boot(sector);
    if (boot.IsFAT()) {
      info.fileSystem = boot.GetType();
      fat = true;
    } else if (IsNtfsBootSector(sector)) {
      info.fileSystem = kFsNtfs;
    }
  }

  uint64_t sum = 0;
  bool sumOk = true;
  bool disksHoldThem = true;
  for (const DynamicMember& m : members) {
    sumOk = sumOk && AddOk(sum, m.length, &sum);
    disksHoldThem = disksHoldThem && m.disk && m.disk->GetSectorCount() >= m.length;
  }
  // RAID-5 loses one member's share to parity: three members of 1000 sectors give 3000 / 3 * 2 =
  // 2000.
  if (sumOk && type == kDynamicRaid5 && !members.empty()) {
    sum = sum / members.size() * (members.size() - 1);
  }
  // The sum wins when it fits and every member's disk holds at least as many sectors as the
  // member's length.
  if (sumOk && disksHoldThem) {
    info.sizeSectors = sum;
    return;
  }
  // A boot sector states the volume's size; a sector that is none states
  // nothing, and the partitions' sum is the better answer (a missing member
  // would otherwise leave a size of 0, and every read refused).
  if (fat) {
    info.sizeSectors = FATBootSector(sector).TotalSectors();
  } else if (haveSector && IsNtfsBootSector(sector)) {
    // The NTFS count leaves out one sector, added back here.
    info.sizeSectors = DecodeNtfsBootSector(sector).totalSectors + 1;
  }
  // Neither boot sector gave a size, so the sum is used even though some member's disk is missing
  // or too small.
  if (info.sizeSectors == 0 && sumOk) info.sizeSectors = sum;
}

std::unique_ptr<IDynamicDevice> MakeMemberDevice(int type, const DynamicVolumeInfo& base,
                                                 std::vector<DynamicMember> members) {
  // Members with a disk decide whether the layout can be read: a simple volume needs exactly one,
  // spanned and striped at least one, RAID-5 two members or more with at most one missing; three
  // members with two disks pass.
  const size_t withDisk = MembersWithDisk(members);
  switch (type) {
    case kDynamicSimple:
      if (withDisk != 1) return nullptr;
      break;
    case kDynamicSpanned:
    case kDynamicStriped:
      if (withDisk < 1) return nullptr;
      break;
    case kDynamicRaid5:
      if (members.size() < 2 || withDisk + 1 < members.size()) return nullptr;
      break;
    default: return nullptr;
  }
  DynamicVolumeInfo info = base;
  CompleteInfo(info, members, type);
  switch (type) {
    case kDynamicSimple: return std::make_unique<CSimpleVolumeDevice>(std::move(info), std::move(members));
    case kDynamicSpanned: return std::make_unique<CSpannedVolumeDevice>(std::move(info), std::move(members));
    case kDynamicStriped: return std::make_unique<CStripedVolumeDevice>(std::move(info), std::move(members));
    default: return std::make_unique<CRaid5VolumeDevice>(std::move(info), std::move(members));
  }
}

// Simple, spanned or striped by the component's kind; 0 for none.
int PlainTypeOf(const LdmComponent& component) {
  if (component.kind == kLdmComponentStriped) return kDynamicStriped;
  if (component.kind == kLdmComponentConcatenated) {
    // A concatenated component of fewer than two children is a simple volume; otherwise it spans
    // them.
    return component.childCount < 2 ? kDynamicSimple : kDynamicSpanned;
  }
  return 0;
}

}  // namespace

const char16_t* DynamicVolumeTypeName(int type) {
  switch (type) {
    case kDynamicSimple: return u"SIMPLE";
    case kDynamicMirror: return u"MIRROR";
    case kDynamicSpanned: return u"SPANNED";
    case kDynamicStriped: return u"STRIPPED";
    case kDynamicRaid5: return u"RAID5";
    default: return u"UNKNOWN";
  }
}

bool IDynamicDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!buffer) return false;
  const uint64_t size = GetSectorCount();
  // A start or count past the size is refused; a start exactly at the end clamps to 0 sectors and
  // fails below.
  if (first > size || count > size) return false;
  // The whole requested count is zeroed before clamping, so sectors past the end read as zeroes.
  std::memset(buffer, 0, SectorsToBytes(count));
  count = std::min(count, size - first);
  if (count == 0) return false;
  return ReadMapped(static_cast<uint8_t*>(buffer), first, count);
}

bool IDynamicDevice::IsSameVolume(IDynamicDevice& other) {
  if (GetVolumeType() != other.GetVolumeType()) return false;
  std::vector<DynamicMember> mine, theirs;
  GetMembers(mine);
  other.GetMembers(theirs);
  // Same type and every member of this device found among the other's; the test goes one way only,
  // so a subset counts as the same volume.
  return std::all_of(mine.begin(), mine.end(), [&](const DynamicMember& m) {
    return std::find(theirs.begin(), theirs.end(), m) != theirs.end();
  });
}

void IDynamicDevice::GetMembers(std::vector<DynamicMember>& list) { list.clear(); }

std::u16string IDynamicDevice::GetDriveLetter() {
  return ToUtf16(platform::MountPointOfDynamicVolume(info_.groupName, info_.volumeName));
}

void CMemberVolumeDevice::GetMembers(std::vector<DynamicMember>& list) { list = members_; }

bool CMemberVolumeDevice::ReadStripeChunk(const DynamicMember& m, uint64_t rowStart, uint64_t offset, uint64_t chunk,
                                          uint8_t* out, bool* stop) {
  uint64_t inVolume = 0, chunkEnd = 0, memberEnd = 0;
  if (!AddOk(rowStart, offset, &inVolume) || !AddOk(inVolume, chunk, &chunkEnd)) return false;
  // When the member starts beyond the row start and the chunk runs past the member's end, the
  // caller is told to stop instead of reading on.
  if (m.volumeOffset > rowStart && AddOk(m.volumeOffset, m.length, &memberEnd) && chunkEnd > memberEnd) {
    *stop = true;
    return false;
  }
  if (!m.disk) return false;
  uint64_t at = 0;
  // The disk address is the volume position moved by the member's start less its volume offset; a
  // position before the offset is refused.
  if (!AddOk(inVolume, m.start, &at) || at < m.volumeOffset) return false;
  return m.disk->ReadSectors(out, at - m.volumeOffset, chunk);
}

bool CSimpleVolumeDevice::ReadMapped(uint8_t* buffer, uint64_t first, uint64_t count) {
  for (const DynamicMember& m : members_) {
    uint64_t at = 0;
    // Only the first member with a disk is read; MakeMemberDevice admits a simple volume only with
    // exactly one.
    if (m.disk) return AddOk(m.start, first, &at) && m.disk->ReadSectors(buffer, at, count);
  }
  return false;
}

bool CSpannedVolumeDevice::ReadMapped(uint8_t* buffer, uint64_t first, uint64_t count) {
  uint64_t p = first, remaining = count;
  for (const DynamicMember& m : members_) {
    if (remaining == 0) break;
    // Members not covering p are passed over; the list is sorted by offset, so pieces are filled
    // in order.
    if (p < m.volumeOffset || p - m.volumeOffset >= m.length) continue;
    const uint64_t n = std::min(remaining, m.length - (p - m.volumeOffset));
    uint64_t at = 0;
    // A member without its disk, or one that cannot be read, leaves zeroes.
    if (m.disk && AddOk(m.start, p - m.volumeOffset, &at)) {
      m.disk->ReadSectors(buffer + SectorsToBytes(p - first), at, n);
    }
    p += n;
    remaining -= n;
  }
  return remaining == 0;
}

bool CStripedVolumeDevice::ReadMapped(uint8_t* buffer, uint64_t first, uint64_t count) {
  const uint64_t n = members_.size();
  const uint64_t s = kDynamicStripeSectors;
  uint64_t p = first, remaining = count;
  while (remaining > 0) {
    // With n members and stripes of s sectors, row r holds n stripes, one per member: sector p
    // lies in member (p / s) % n at offset p % s of that row's stripe.
    const uint64_t row = p / (s * n);
    const uint64_t column = (p / s) % n;
    const uint64_t offset = p % s;
    const uint64_t chunk = std::min(s - offset, remaining);
    bool stop = false;
    // The result is not checked: an unreadable chunk is passed over, and only a stop ends the read
    // early.
    ReadStripeChunk(members_[column], row * s, offset, chunk, buffer + SectorsToBytes(p - first), &stop);
    if (stop) break;
    p += chunk;
    remaining -= chunk;
  }
  return remaining == 0;
}

bool CRaid5VolumeDevice::ReadMapped(uint8_t* buffer, uint64_t first, uint64_t count) {
  const uint64_t n = members_.size();
  const uint64_t s = kDynamicStripeSectors;
  const uint64_t dataPerRow = (n - 1) * s;
  std::vector<uint8_t> other;
  uint64_t p = first, remaining = count;
  while (remaining > 0) {
    const uint64_t row = p / dataPerRow;
    // Parity rotates backwards from the last member: with 3 members, row 0 keeps parity on member
    // 2 and data on 0 and 1, row 1 keeps parity on 1 and data on 2 then 0.
    const uint64_t parity = n - 1 - (row % n);
    const uint64_t column = (parity + 1 + (p / s) % (n - 1)) % n;
    const uint64_t offset = p % s;
    const uint64_t chunk = std::min(s - offset, remaining);
    uint8_t* out = buffer + SectorsToBytes(p - first);
    bool stop = false;
    if (!ReadStripeChunk(members_[column], row * s, offset, chunk, out, &stop)) {
      if (stop) break;
      // The data member is missing or unreadable: the XOR of the others
      // (the remaining data and the parity) rebuilds it.
      const size_t bytes = SectorsToBytes(chunk);
      std::memset(out, 0, bytes);
      other.resize(bytes);
      for (uint64_t k = 0; k < n; ++k) {
        if (k == column) continue;
        bool ignored = false;
        // A second member that cannot be read leaves the chunk unrecoverable, so the whole read
        // fails.
        if (!ReadStripeChunk(members_[k], row * s, offset, chunk, other.data(), &ignored)) return false;
        for (size_t i = 0; i < bytes; ++i) out[i] ^= other[i];
      }
    }
    p += chunk;
    remaining -= chunk;
  }
  return remaining == 0;
}

void CMirrorVolumeDevice::GetMembers(std::vector<DynamicMember>& list) {
  list.clear();
  std::vector<DynamicMember> half;
  // Members of both halves are gathered, so IsSameVolume compares mirrors across both halves.
  for (const auto& h : halves_) {
    if (!h) continue;
    h->GetMembers(half);
    list.insert(list.end(), half.begin(), half.end());
  }
}

bool CMirrorVolumeDevice::ReadHalf(int half, uint8_t* buffer, uint64_t first, uint64_t count) {
  return halves_[half] && halves_[half]->ReadSectors(buffer, first, count);
}

bool CMirrorVolumeDevice::ReadMapped(uint8_t* buffer, uint64_t first, uint64_t count) {
  for (uint64_t done = 0; done < count;) {
    const uint64_t piece = std::min(kMirrorPieceSectors, count - done);
    uint8_t* out = buffer + SectorsToBytes(done);
    const uint64_t at = first + done;
    // Each piece is tried on half 0, then half 1; if both fail, the piece is retried sector by
    // sector so that one bad sector zeroes only itself.
    if (!ReadHalf(0, out, at, piece) && !ReadHalf(1, out, at, piece)) {
      for (uint64_t i = 0; i < piece; ++i) {
        uint8_t* sector = out + SectorsToBytes(i);
        if (!ReadHalf(0, sector, at + i, 1) && !ReadHalf(1, sector, at + i, 1)) std::memset(sector, 0, kSectorSize);
      }
    }
    done += piece;
  }
  // Sectors neither half could give are zeroes, so a mirror read reports success.
  return true;
}

std::unique_ptr<IDynamicDevice> BuildDynamicDevice(const LdmDatabase& db, const LdmVolume& volume,
                                                   const std::vector<DynamicDisk>& disks,
                                                   const std::string& groupName) {
  if (volume.components.empty()) return nullptr;
  DynamicVolumeInfo base;
  base.groupName = groupName.substr(0, 32);
  base.volumeName = volume.name.substr(0, 128);
  base.fileSystem = FileSystemFromMbrType(volume.partitionType);
  const LdmComponent& c1 = db.components[volume.components[0]];

  // A general volume with more than one child is a mirror of its first two components, each built
  // as a plain device; either half alone is enough.
  if (volume.kind == kLdmVolumeGeneral && volume.childCount > 1) {
    std::unique_ptr<IDynamicDevice> halves[2];
    for (size_t h = 0; h < 2 && h < volume.components.size(); ++h) {
      const LdmComponent& c = db.components[volume.components[h]];
      if (const int type = PlainTypeOf(c)) halves[h] = MakeMemberDevice(type, base, MembersOf(db, c, disks));
    }
    if (!halves[0] && !halves[1]) return nullptr;
    // The mirror shows what one half holds; both halves hold the same.
    DynamicVolumeInfo info = halves[0] ? halves[0]->Info() : halves[1]->Info();
    return std::make_unique<CMirrorVolumeDevice>(std::move(info), std::move(halves[0]), std::move(halves[1]));
  }
  if (volume.kind == kLdmVolumeGeneral && c1.kind != kLdmComponentRaid) {
    const int type = PlainTypeOf(c1);
    return type ? MakeMemberDevice(type, base, MembersOf(db, c1, disks)) : nullptr;
  }
  // A RAID-5 volume, or a general one whose first component is RAID, uses the first component
  // only.
  if (volume.kind == kLdmVolumeRaid5 || (volume.kind == kLdmVolumeGeneral && c1.kind == kLdmComponentRaid)) {
    return MakeMemberDevice(kDynamicRaid5, base, MembersOf(db, c1, disks));
  }
  return nullptr;
}

std::optional<PrivHead> FindPrivHead(IStorageDev& disk) {
  std::array<uint8_t, 512> sector {};
  const uint64_t count = disk.GetSectorCount();
  std::vector<uint64_t> places;
  // The disk's last sector is tried first, then sectors 6 and 2081 counted from the start.
  if (count > 0) places.push_back(count - 1);
  places.insert(places.end(), std::begin(kPrivHeadSectors), std::end(kPrivHeadSectors));
  for (uint64_t at : places) {
    if (!disk.ReadSectors(sector.data(), at, 1)) continue;
    if (auto head = ParsePrivHead(sector)) return head;
  }
  return std::nullopt;
}

bool IsRecognisablyDynamic(IStorageDev& disk) {
  static constexpr char16_t kMetadataName[] = u"LDM metadata partition";
  std::array<uint8_t, 512> sector {};
  if (disk.ReadSectors(sector.data(), 2, 1)) {
    const ByteReader r(sector);
    bool same = true;
    // Compares the 16-bit name at offset 56 of sector 2 with the metadata partition name; a disk
    // whose first sector has a 0x42 entry in any of its four slots also counts.
    for (size_t i = 0; kMetadataName[i] && same; ++i) same = r.U16(56 + 2 * i) == kMetadataName[i];
    if (same) return true;
  }
  if (disk.ReadSectors(sector.data(), 0, 1)) {
    for (int slot = 0; slot < 4; ++slot) {
      if (ReadMbrEntry(sector, slot).type == 0x42) return true;
    }
  }
  return false;
}

void ReadDynamicVolumes(const std::vector<IStorageDev*>& disks, std::vector<DynamicVolumeRecord>& result) {
  std::vector<DynamicDisk> dynamic;
  for (IStorageDev* disk : disks) dynamic.push_back({disk, disk ? FindPrivHead(*disk) : std::nullopt});
  // Results are cached per disk, so each disk is tested at most once, on first need.
  std::vector<int> recognised(disks.size(), -1);  // -1 not asked yet
  const auto recognisedDisk = [&](IStorageDev* disk) {
    const size_t i = static_cast<size_t>(std::find(disks.begin(), disks.end(), disk) - disks.begin());
    if (i >= disks.size()) return false;
    if (recognised[i] < 0) recognised[i] = IsRecognisablyDynamic(*disk) ? 1 : 0;
    return recognised[i] == 1;
  };
  const size_t firstNew = result.size();

  for (const DynamicDisk& d : dynamic) {
    if (!d.head) continue;
    const uint64_t sectors = d.device->GetSectorCount();
    if (sectors < 2 || d.head->databaseStart >= sectors - 2) continue;
    // The database ends two sectors before the disk's end and spans at most 2048 sectors: with
    // 10000 sectors and a start at 9000, 998 are read.
    const uint64_t count = std::min(kLdmDatabaseSectors, sectors - d.head->databaseStart - 2);
    std::vector<uint8_t> area(SectorsToBytes(count));
    if (!d.device->ReadSectors(area.data(), d.head->databaseStart, count)) continue;
    const LdmDatabase db = ParseLdmDatabase(area);

    for (const LdmVolume& volume : db.volumes) {
      if (!IsCompleteVolume(db, volume)) continue;
      auto device = BuildDynamicDevice(db, volume, dynamic, d.head->groupName);
      if (!device) continue;
      // Only records added in this call are compared, so the same volume found through each of its
      // disks is kept once.
      const bool seen = std::any_of(result.begin() + static_cast<std::ptrdiff_t>(firstNew), result.end(),
                                    [&](const DynamicVolumeRecord& r) { return r.device->IsSameVolume(*device); });
      if (seen) continue;

      DynamicVolumeRecord record;
      record.sizeSectors = device->GetSectorCount();
      std::vector<DynamicMember> members;
      device->GetMembers(members);
      const bool allDynamic = std::all_of(members.begin(), members.end(), [&](const DynamicMember& m) {
        return m.disk && recognisedDisk(m.disk);
      });
      // A mount point is looked up only when every member lies on a disk recognised as dynamic.
      if (allDynamic) record.mountPoint = device->GetDriveLetter();
      record.fileSystem = device->GetFileSystem();
      VolumeProbe probe;
      // A probe of the assembled volume overrides the guessed file system and supplies the label.
      if (DetectFileSystem(*device, 0, &probe)) {
        record.fileSystem = probe.fileSystem;
        record.label = probe.label.substr(0, kMaxRecordLabel);
      }
      record.typeName = std::u16string(DynamicVolumeTypeName(device->GetVolumeType())).substr(0, kMaxTypeName);
      record.device = std::move(device);
      result.push_back(std::move(record));
    }
  }
}

}  // namespace zida
