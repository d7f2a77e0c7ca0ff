/*
 * Turns the partition tables of a disk into a list of PartitionRecord entries, each with a
 * CPartitionDevice window onto the disk. AnalyzePartitionTable reads sector 0 and picks a walk:
 * WalkGpt for a protective entry, otherwise WalkMbr, which follows extended chains through
 * WalkEbr. Table entries pass through Complete, which clamps them to the disk, lets the optional
 * probe_ callback supply file system, label and size, and appends them. diskSectors_ is set at the
 * start of each analysis, and every walk depends on it.
 */
#include "partition/PartitionTable.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/ByteReader.h"

namespace zida {

namespace {

// MBR and EBR sectors.
constexpr size_t kEntryTableOffset = 446;
// Offsets inside one 16-byte entry: the boot indicator is byte 0, the type byte 4, and start and
// count are 32-bit fields at 8 and 12.
constexpr size_t kEntrySize = 16;
constexpr size_t kEntryType = 4;
constexpr size_t kEntryStart = 8;
constexpr size_t kEntryCount = 12;
constexpr size_t kSignatureOffset = 510;
constexpr uint8_t kTypeDynamic = 0x42;
constexpr uint8_t kTypeProtectiveGpt = 0xEE;

// GPT entry array.
constexpr uint64_t kGptArraySector = 2;
// The entry array is read from fixed sectors rather than located through a header: 32 sectors from
// sector 2, holding 128 entries of 128 bytes, with first and last LBA at bytes 32 and 40 of each
// entry.
constexpr uint64_t kGptArraySectors = 32;
constexpr size_t kGptEntries = 128;
constexpr size_t kGptEntrySize = 128;
constexpr size_t kGptFirstLba = 32;
constexpr size_t kGptLastLba = 40;

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

// Matched as exact strings against FormatGuid output, which is upper-case, so every item here must
// use that same form.
constexpr const char* kAcceptedGptTypes[] = {
    "024DEE41-33E7-11D3-9D69-0008C781F39F", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
    "21686148-6449-6E6F-744E-656564454649", "E3C9E316-0B5C-4DB8-817D-F92DF00215AE",
    "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3",
    "AF9B60A0-1431-4F62-BC68-3311714A69AD", "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC",
    "37AFFC90-EF7D-4E96-91C3-2D7AE055B174", "75894C1E-3AEB-11D3-B7C1-7B03A0000000",
    "E2A1E728-32E3-11D6-A682-7B03A0000000", "A19D880F-05FC-4D3B-A006-743F0F84911E",
    "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "E6D6D379-F507-44C2-A23C-238F2A3DF928",
    "8DA63339-0007-60C0-C436-083AC8230908", "83BD6B9D-7F41-11DC-BE0B-001560B84F0F",
    "516E7CB4-6ECF-11D6-8FF8-00022D09712B", "516E7CB5-6ECF-11D6-8FF8-00022D09712B",
    "516E7CB6-6ECF-11D6-8FF8-00022D09712B", "516E7CB8-6ECF-11D6-8FF8-00022D09712B",
    "516E7CBA-6ECF-11D6-8FF8-00022D09712B", "48465300-0000-11AA-AA11-00306543ECAC",
    "55465300-0000-11AA-AA11-00306543ECAC", "6A898CC3-1DD2-11B2-99A6-080020736631",
    "52414944-0000-11AA-AA11-00306543ECAC", "52414944-5F4F-11AA-AA11-00306543ECAC",
    "426F6F74-0000-11AA-AA11-00306543ECAC", "4C616265-6C00-11AA-AA11-00306543ECAC",
    "5265636F-7665-11AA-AA11-00306543ECAC", "6A82CB45-1DD2-11B2-99A6-080020736631",
    "6A85CF4D-1DD2-11B2-99A6-080020736631", "6A87C46F-1DD2-11B2-99A6-080020736631",
    "6A8B642B-1DD2-11B2-99A6-080020736631", "6A8EF2E9-1DD2-11B2-99A6-080020736631",
    "6A90BA39-1DD2-11B2-99A6-080020736631", "6A9283A5-1DD2-11B2-99A6-080020736631",
    "6A945A3B-1DD2-11B2-99A6-080020736631", "6A9630D1-1DD2-11B2-99A6-080020736631",
    "6A980767-1DD2-11B2-99A6-080020736631", "6A96237F-1DD2-11B2-99A6-080020736631",
    "6A8D2AC7-1DD2-11B2-99A6-080020736631", "49F48D32-B10E-11DC-B99B-0019D1879648",
    "49F48D5A-B10E-11DC-B99B-0019D1879648", "49F48D82-B10E-11DC-B99B-0019D1879648",
    "49F48DAA-B10E-11DC-B99B-0019D1879648", "2DB519C4-B10F-11DC-B99B-0019D1879648",
    "2DB519EC-B10F-11DC-B99B-0019D1879648", "FE3A2A5D-4F32-41A7-B725-ACCC3285A309",
    "3CB8E202-3B7E-47DD-8A3C-7FF2A13CFCEC", "2E0A753D-9E48-43B0-8337-B15192CB1B5E",
};

}  // namespace

// Maps an MBR type byte to a file system constant; any type not listed gives kFsUnknown.
int FileSystemFromMbrType(uint8_t type) {
  switch (type) {
    case 0x01: case 0x11: return kFsFat12;
    case 0x04: case 0x06: case 0x0E: case 0x14: case 0x16: case 0x1E: return kFsFat16;
    case 0x0B: case 0x0C: case 0x1B: return kFsFat32;
    case 0x07: case 0x17: return kFsNtfs;
    default: return kFsUnknown;
  }
}

// Needs the 0x55 0xAA signature and a boot indicator of 0x00 or 0x80 in each of the four slots; an
// all-zero slot passes. The reader's state after these reads gives the final answer.
bool IsValidMbrSector(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  if (r.U8(kSignatureOffset) != 0x55 || r.U8(kSignatureOffset + 1) != 0xAA) return false;
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t boot = r.U8(kEntryTableOffset + kEntrySize * slot);
    if (boot != 0x00 && boot != 0x80) return false;
  }
  return r.ok();
}

// Slot 2, for example, is read at 446 + 2 * 16 = 478. An entry is present when any of its 16 bytes
// is nonzero, so a slot holding only a boot flag counts. When the bytes cannot be taken, the entry
// comes back as default-constructed.
MbrEntry ReadMbrEntry(std::span<const uint8_t> sector, int slot) {
  MbrEntry e;
  ByteReader r(sector);
  const size_t at = kEntryTableOffset + kEntrySize * static_cast<size_t>(slot);
  const auto bytes = r.Sub(at, kEntrySize);
  if (bytes.empty()) return e;
  e.present = std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
  e.bootIndicator = r.U8(at);
  e.type = r.U8(at + kEntryType);
  e.start = r.U32(at + kEntryStart);
  e.count = r.U32(at + kEntryCount);
  return e;
}

// The first three groups come from the reader's 32- and 16-bit reads, and the last eight bytes
// print in stored order, giving 36 upper-case characters in a 40-byte buffer. Fewer than 16 bytes
// give an empty string, which matches no accepted type.
std::string FormatGuid(std::span<const uint8_t> b) {
  if (b.size() < 16) return {};
  ByteReader r(b);
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", r.U32(0), r.U16(4),
                r.U16(6), b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

bool IsAcceptedGptType(const std::string& guid) {
  return std::any_of(std::begin(kAcceptedGptTypes), std::end(kAcceptedGptTypes),
                     [&](const char* accepted) { return guid == accepted; });
}

// Needs 12 bytes because it compares 9 bytes, terminating zero included, starting at offset 3.
bool LooksLikeBitLocker(std::span<const uint8_t> sector) {
  if (sector.size() < 12) return false;
  return std::memcmp(sector.data() + 3, "-FVE-FS-\0", 9) == 0 || std::memcmp(sector.data() + 3, "MSWIN4.1\0", 9) == 0;
}

// Any slot of kTypeDynamic ends the analysis with 0 and leaves the list untouched. GPT is walked
// only when the signature is present and slot 0 has the protective type. Everything else,
// including a failed read of sector 0, goes to WalkMbr. The return value is the size of the whole
// list, so records already in it are counted too.
size_t CPartitionTableAnalyze::AnalyzePartitionTable(IStorageDev& disk, PartitionList& list) {
  diskSectors_ = disk.GetSectorCount();
  std::array<uint8_t, 512> sector {};
  if (disk.ReadSectors(sector.data(), 0, 1)) {
    for (int slot = 0; slot < 4; ++slot) {
      if (ReadMbrEntry(sector, slot).type == kTypeDynamic) return 0;
    }
    const bool signature = sector[kSignatureOffset] == 0x55 && sector[kSignatureOffset + 1] == 0xAA;
    if (signature && ReadMbrEntry(sector, 0).type == kTypeProtectiveGpt) {
      WalkGpt(disk, list);
      return list.size();
    }
  }
  WalkMbr(disk, list);
  return list.size();
}

// Reads the whole array in one call and returns with nothing added when that read fails. Entries
// of a listed type go to Complete unchecked; any other entry needs a nonzero type GUID, a first
// sector inside the disk and a successful probe there.
void CPartitionTableAnalyze::WalkGpt(IStorageDev& disk, PartitionList& list) {
  std::vector<uint8_t> array(kGptArraySectors * kSectorSize);
  if (!disk.ReadSectors(array.data(), kGptArraySector, kGptArraySectors)) return;
  ByteReader r(array);
  for (size_t i = 0; i < kGptEntries; ++i) {
    const size_t at = i * kGptEntrySize;
    const uint64_t first = r.U64(at + kGptFirstLba);
    const uint64_t last = r.U64(at + kGptLastLba);
    if (!IsAcceptedGptType(FormatGuid(r.Sub(at, 16)))) {
      // Linux tools give FAT, NTFS and exFAT volumes their own data type
      // (0FC63DAF-...) by default: an entry of a type not listed is kept when
      // a file system is found in it. Unused entries are all zeros.
      VolumeProbe probe;
      if (r.U64(at) == 0 && r.U64(at + 8) == 0) continue;
      if (first >= diskSectors_ || !probe_ || !probe_(disk, first, &probe)) continue;
    }
    auto record = std::make_unique<PartitionRecord>();
    record->start = first;
    // An entry whose last sector lies before its first gives a count <= 0,
    // which completion replaces by the rest of the disk or drops.
    record->count = static_cast<int64_t>(last - first + 1);
    Complete(disk, list, std::move(record));
  }
}

// Before the table, sector 0 itself is probed as a volume with no partition table. Its record
// skips Complete and takes the probed size, or the whole disk when that size is 0 or too large.
// Table parsing then needs a valid MBR sector. visited is shared by all extended slots, so no EBR
// is walked twice.
void CPartitionTableAnalyze::WalkMbr(IStorageDev& disk, PartitionList& list) {
  VolumeProbe probe;
  if (probe_ && probe_(disk, 0, &probe)) {
    auto record = std::make_unique<PartitionRecord>();
    record->start = 0;
    record->count = static_cast<int64_t>(
        probe.sizeSectors == 0 || probe.sizeSectors > diskSectors_ ? diskSectors_ : probe.sizeSectors);
    record->fileSystem = probe.fileSystem;
    record->label = probe.label;
    if (record->count > 0) {
      record->device = std::make_unique<CPartitionDevice>(&disk, 0, static_cast<uint64_t>(record->count));
      list.push_back(std::move(record));
    }
  }
  std::array<uint8_t, 512> sector {};
  if (!disk.ReadSectors(sector.data(), 0, 1) || !IsValidMbrSector(sector)) return;
  std::vector<uint64_t> visited;
  for (int slot = 0; slot < 4; ++slot) {
    const MbrEntry e = ReadMbrEntry(sector, slot);
    if (!e.present || e.type == kTypeDynamic) continue;
    if (IsExtended(e.type)) {
      // The extended partition's start serves both as the base for later links and as the first
      // EBR.
      WalkEbr(disk, list, e.start, e.start, visited);
      continue;
    }
    auto record = std::make_unique<PartitionRecord>();
    record->start = e.start;
    record->count = e.count;
    Complete(disk, list, std::move(record));
  }
}

// Logical starts are relative to the current EBR, while links to the next EBR are relative to
// extendedBase. With extendedBase 2048 and the first EBR there, a logical entry with start 63 lies
// at 2111, and a link entry with start 10000 leads to the EBR at 12048. The walk stops after
// kMaxEbrs EBRs or at one already visited.
void CPartitionTableAnalyze::WalkEbr(IStorageDev& disk, PartitionList& list, uint64_t extendedBase, uint64_t ebr,
                                     std::vector<uint64_t>& visited) {
  if (visited.size() >= kMaxEbrs || std::find(visited.begin(), visited.end(), ebr) != visited.end()) return;
  visited.push_back(ebr);
  std::array<uint8_t, 512> sector {};
  if (!disk.ReadSectors(sector.data(), ebr, 1) || !IsValidMbrSector(sector)) return;
  for (int slot = 0; slot < 4; ++slot) {
    const MbrEntry e = ReadMbrEntry(sector, slot);
    if (!e.present) continue;
    const uint64_t start = ebr + e.start;
    // A logical partition already recorded means the chain looped back.
    if (std::any_of(list.begin(), list.end(), [&](const auto& r) { return r->start == start; })) return;
    if (e.type == kTypeDynamic) continue;
    if (IsExtended(e.type)) {
      WalkEbr(disk, list, extendedBase, extendedBase + e.start, visited);
      continue;
    }
    auto record = std::make_unique<PartitionRecord>();
    record->start = start;
    record->count = e.count;
    Complete(disk, list, std::move(record));
  }
}

// A start equal to the disk size gets count 0 below and is dropped. A count that is not positive
// or runs past the end becomes the rest of the disk: disk 1000, start 900 and count 500 give 100.
// A probed size then replaces the count, larger or smaller, only when start + size stays below the
// disk size, so a volume ending exactly at the disk's end keeps the clamped count.
void CPartitionTableAnalyze::Complete(IStorageDev& disk, PartitionList& list, std::unique_ptr<PartitionRecord> r) {
  const auto disk64 = static_cast<int64_t>(diskSectors_);
  const auto start64 = static_cast<int64_t>(r->start);
  if (r->start > diskSectors_) return;  // starts beyond the end: nothing to read
  if (r->count <= 0 || r->count > disk64 - start64) r->count = disk64 - start64;
  VolumeProbe probe;
  if (probe_ && probe_(disk, r->start, &probe)) {
    if (probe.sizeSectors > 0 && r->start + probe.sizeSectors < diskSectors_) {
      r->count = static_cast<int64_t>(probe.sizeSectors);
    }
    r->fileSystem = probe.fileSystem;
    r->label = probe.label;
  }
  if (r->count <= 0) return;
  r->device = std::make_unique<CPartitionDevice>(&disk, r->start, static_cast<uint64_t>(r->count));
  list.push_back(std::move(r));
}

// Each call builds a fresh analyzer, so diskSectors_ never carries over from one disk to the next.
size_t AnalyzePartitionTable(IStorageDev& disk, PartitionList& list, const FileSystemProbe& probe) {
  CPartitionTableAnalyze analyzer(probe);
  return analyzer.AnalyzePartitionTable(disk, list);
}

}  // namespace zida
