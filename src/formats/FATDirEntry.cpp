/*
 * Decodes 32-byte FAT directory records into fields and keeps the raw bytes beside them, since
 * long-name pieces, case flags and checksums are read from the raw record. A directory walk uses
 * IsPlausibleEntry to reject records with bad dates, times or name bytes. FormatShortName widens
 * the 8-bit name through Windows-1252. The volume label search reads the root directory: the fixed
 * root region on FAT12/16, and on FAT32 the cluster chain followed through FAT copy 0. It stops at
 * the first implausible record.
 */
#include "formats/FATDirEntry.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ByteReader.h"
#include "core/Types.h"

namespace zida {

FATDirFields DecodeFATDirFields(std::span<const uint8_t> record) {
  FATDirFields f;
  ByteReader r(record);
  // A record shorter than 32 bytes leaves every field zero, so it reads as an end marker.
  if (!r.Has(0, kFATDirEntrySize)) return f;
  std::copy_n(record.begin(), 8, f.name.begin());
  std::copy_n(record.begin() + 8, 3, f.extension.begin());
  f.attributes = r.U8(11);
  f.creationTime = r.U16(14);
  f.creationDate = r.U16(16);
  f.accessDate = r.U16(18);
  f.clusterHigh = r.U16(20);
  f.writeTime = r.U16(22);
  f.writeDate = r.U16(24);
  f.clusterLow = r.U16(26);
  f.fileSize = r.U32(28);
  return f;
}

FATDirEntry::FATDirEntry(std::span<const uint8_t> record) : f_(DecodeFATDirFields(record)) {
  if (record.size() >= kFATDirEntrySize) std::copy_n(record.begin(), kFATDirEntrySize, raw_.begin());
}

uint8_t FATDirEntry::ShortNameChecksum(uint8_t firstByte) const {
  uint8_t sum = 0;
  for (size_t i = 0; i < 11; ++i) {
    const uint8_t b = i == 0 ? firstByte : raw_[i];
    // Rotate the sum right by one bit, then add the byte. Seeding byte 0 with `firstByte` lets a
    // deleted entry, whose first byte is now 0xE5, still match its pieces.
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
  }
  return sum;
}

bool FATDirEntry::IsWellFormedLongNamePiece() const {
  // Clearing 0x40 leaves the sequence number: 0x43 gives 3. 0xE5 is taken as a deleted piece
  // instead.
  const uint8_t sequence = static_cast<uint8_t>(raw_[0] & ~0x40);
  const bool numbered = (raw_[0] == 0xE5) || (sequence >= 1 && sequence <= 20);
  // Byte 12 is the piece's type and bytes 26-27 its cluster; both must be zero.
  return IsLongNamePiece() && numbered && raw_[12] == 0 && raw_[26] == 0 && raw_[27] == 0;
}

// Bits 0-4 hold the day, 5-8 the month, and 9-15 the years since 1980.
DosDate DecodeDosDate(uint16_t v) { return {v & 0x1F, (v >> 5) & 0x0F, 1980 + (v >> 9)}; }
// Seconds are stored in 2-second units: 0x7C2F gives 15 h, 33 min, 15 × 2 = 30 s.
DosTime DecodeDosTime(uint16_t v) { return {v >> 11, (v >> 5) & 0x3F, (v & 0x1F) * 2}; }

namespace {

bool DateOk(uint16_t v) {
  // Zero means the field was never set, and it passes.
  if (v == 0) return true;
  const DosDate d = DecodeDosDate(v);
  // The year is not checked, because any 7-bit value is a year. The day is not checked against the
  // month.
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31;
}

bool TimeOk(uint16_t v) {
  if (v == 0) return true;
  // A seconds field below 30 means at most 58 seconds.
  return (v >> 11) < 24 && ((v >> 5) & 0x3F) < 60 && (v & 0x1F) < 30;
}

bool NameByteOk(uint8_t c) {
  // Bytes 0x00-0x19 and 0xFF fail, so a zero first byte (end marker) makes a non-label record
  // implausible.
  if (c <= 0x19 || c == 0xFF) return false;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return false;
    default: return true;
  }
}

// Short names are 8-bit text of the system code page; Windows-1252 is the
// one Western systems use. Bytes 0x80-0x9F differ from Latin-1.
char16_t Widen(uint8_t c) {
  static constexpr char16_t k80[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  // Every other byte keeps its value as the code point, as in Latin-1.
  return (c >= 0x80 && c < 0xA0) ? k80[c - 0x80] : char16_t(c);
}

}  // namespace

bool FATDirEntry::IsDotEntry() const {
  static constexpr uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  // The name is compared with the first 8 bytes of the pattern and the extension with the last 3.
  return IsDirectory() && std::equal(f_.name.begin(), f_.name.end(), kDot) &&
         std::equal(f_.extension.begin(), f_.extension.end(), kDot + 8);
}

bool FATDirEntry::IsDotDotEntry() const {
  static constexpr uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  return IsDirectory() && std::equal(f_.name.begin(), f_.name.end(), kDotDot) &&
         std::equal(f_.extension.begin(), f_.extension.end(), kDotDot + 8);
}

bool FATDirEntry::IsPlausibleEntry(bool strict, const FATEntryChecks& checks) const {
  // Long-name pieces pass unchecked, since their date and name fields hold name text.
  if (IsLongNamePiece()) return true;
  if (strict) {
    const uint32_t cluster = GetStartCluster();
    if (!IsDirectory()) {
      // A file must have zero size and cluster 0 together, or neither. For example, size 100 with
      // cluster 0 is rejected.
      if ((f_.fileSize == 0) != (cluster == 0)) return false;
    } else if (f_.fileSize != 0 && f_.clusterHigh != 0) {
      return false;
    }
  }
  if (checks.checkDates && !(DateOk(f_.creationDate) && DateOk(f_.writeDate) && DateOk(f_.accessDate))) return false;
  if (checks.checkTimes && !(TimeOk(f_.creationTime) && TimeOk(f_.writeTime))) return false;
  if (f_.attributes & 0x40) return false;
  // A label entry passes here, after the date and time checks, whatever its name bytes.
  if (IsVolumeLabel()) return true;
  if (f_.name[0] == ' ') return false;
  for (uint8_t c : f_.name)
    if (!NameByteOk(c)) return false;
  for (uint8_t c : f_.extension)
    if (!NameByteOk(c)) return false;
  return true;
}

std::u16string FATDirEntry::FormatShortName(bool labelForm) const {
  std::string name(f_.name.begin(), f_.name.end());
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // A deleted entry's 0xE5 first byte is shown as '#'.
  if (!name.empty() && static_cast<uint8_t>(name[0]) == 0xE5) name[0] = '#';
  std::string ext(f_.extension.begin(), f_.extension.end());
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  if (!labelForm) {
    // Windows and Linux keep an all-lower-case 8.3 name ("cat.jpg") as
    // capitals plus two flags in byte 12 instead of a long name; show it as
    // it was typed.
    const uint8_t caseFlags = raw_[12];
    const auto lower = [](std::string& text) {
      for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    };
    if (caseFlags & 0x08) lower(name);
    if (caseFlags & 0x10) lower(ext);
  }
  // The label form joins the 11 bytes as one text, without a dot.
  std::string joined = ext.empty() ? name : (labelForm ? name + ext : name + "." + ext);
  std::u16string out;
  for (char c : joined) {
    // A zero byte ends the text, as it would a C string.
    if (c == 0 || out.size() == 12) break;
    out.push_back(Widen(static_cast<uint8_t>(c)));
  }
  return out;
}

std::u16string FATDirEntry::ReadLongNamePiece() const {
  // 5 units at 1, 6 at 14, 2 at 28.
  static constexpr size_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  ByteReader r(raw_);
  std::u16string piece(13, u'\0');
  for (size_t i = 0; i < 13; ++i) piece[i] = static_cast<char16_t>(r.U16(kUnitOffsets[i]));
  return piece;
}

// ---------------------------------------------------------------- volume label

bool FindLabelInBlock(std::span<const uint8_t> block, std::u16string& label) {
  // The walk moves in 32-byte steps; a trailing partial record is ignored.
  for (size_t at = 0; at + kFATDirEntrySize <= block.size(); at += kFATDirEntrySize) {
    const FATDirEntry e(block.subspan(at, kFATDirEntrySize));
    // The first implausible record, such as the end marker, ends the search of this block and of
    // the whole directory.
    if (!e.IsPlausibleEntry(false)) return false;
    // Deleted label entries are skipped, and the walk goes on past them.
    if (!e.IsDeleted() && e.IsVolumeLabel() && !e.IsEndMarker()) {
      label = e.FormatShortName(true);
      return true;
    }
  }
  return false;
}

bool ReadVolumeLabel(IStorageDev& device, uint64_t volumeStart, const FATBootSector& boot, std::u16string& label) {
  if (!boot.IsFAT()) return false;
  const uint32_t spc = boot.SectorsPerCluster();
  std::vector<uint8_t> block(SectorsToBytes(spc));

  if (boot.GetType() != kFsFat32) {
    const uint64_t root = volumeStart + boot.RootDirStart();
    // The root region is rounded up to whole clusters: 32 sectors with spc 4 gives 31 / 4 + 1 = 8
    // blocks.
    const uint64_t blocks = (uint64_t(boot.RootDirSectors()) - 1) / spc + 1;
    for (uint64_t b = 0; b < blocks; ++b) {
      if (!device.ReadSectors(block.data(), root + b * spc, spc)) return false;
      if (FindLabelInBlock(block, label)) return true;
    }
    return false;
  }

  // FAT32: follow the root directory's chain through the first FAT copy, one
  // cluster-sized block of the FAT at a time.
  const uint64_t entriesPerBlock = uint64_t(spc) * 128;
  const uint64_t dataSectors =
      boot.TotalSectors() > boot.FirstDataSector() ? boot.TotalSectors() - boot.FirstDataSector() : 0;
  // This bounds the walk by the volume's cluster count, so a chain cannot run longer than the
  // volume.
  const uint64_t maxClusters = dataSectors / spc + 2;
  std::vector<uint8_t> fatBlock(block.size());
  // UINT64_MAX marks that no FAT block is loaded yet.
  uint64_t loadedFatBlock = UINT64_MAX;
  std::unordered_set<uint32_t> seen;
  uint32_t cluster = boot.RootFirstCluster();
  for (uint64_t steps = 0; cluster >= 2 && cluster <= 0x0FFFFFEF && steps < maxClusters; ++steps) {
    if (!seen.insert(cluster).second) return false;  // the chain loops
    if (!device.ReadSectors(block.data(), boot.ClusterToSector(volumeStart, cluster), spc)) return false;
    if (FindLabelInBlock(block, label)) return true;
    const uint64_t fatBlockIndex = cluster / entriesPerBlock;
    if (fatBlockIndex != loadedFatBlock) {
      // FAT copy 0 starts after the reserved sectors. Cluster 2500 with 1024 entries per block
      // lies in block 2, at byte (2500 % 1024) × 4 = 1808.
      const uint64_t sector = volumeStart + boot.ReservedSectors() + fatBlockIndex * spc;
      if (!device.ReadSectors(fatBlock.data(), sector, spc)) return false;
      loadedFatBlock = fatBlockIndex;
    }
    // A next value below 2 or above 0x0FFFFFEF ends the loop condition.
    cluster = ByteReader(fatBlock).U32((cluster % entriesPerBlock) * 4);
  }
  return false;
}

}  // namespace zida
