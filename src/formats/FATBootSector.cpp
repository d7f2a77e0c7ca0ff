/*
 * Decodes the parameter block of a FAT boot sector and classifies it as FAT12, FAT16, FAT32 or not
 * FAT. FATBootSector is a view over the caller's bytes. Its geometry accessors give 0 for a
 * non-FAT sector and multiply volume-sector counts by scale_, so layout comes out in kSectorSize
 * units. FATBootSectorCopy owns a sector-sized copy and keeps its view pointed at that copy. Two
 * free probes test for a boot signature or the start of a FAT.
 */
#include "formats/FATBootSector.h"

#include <algorithm>
#include <cstring>

#include "core/ByteReader.h"
#include "core/Types.h"
#include "formats/FATTable.h"

namespace zida {

FATBootFields DecodeFATBootFields(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  FATBootFields f;
  f.firstByte = r.U8(0);
  f.bytesPerSector = r.U16(11);
  f.sectorsPerCluster = r.U8(13);
  f.reservedSectors = r.U16(14);
  f.numberOfFATs = r.U8(16);
  f.rootEntryCount = r.U16(17);
  f.totalSectors16 = r.U16(19);
  f.sectorsPerFAT16 = r.U16(22);
  f.totalSectors32 = r.U32(32);
  f.sectorsPerFAT32 = r.U32(36);
  f.rootFirstCluster = r.U32(44);
  f.bootSignature32 = r.U8(66);
  // The type texts are copied only when the sector reaches that far; otherwise they are left
  // untouched.
  if (r.Has(54, 8)) std::copy_n(sector.begin() + 54, 8, f.typeText16.begin());
  if (r.Has(82, 8)) std::copy_n(sector.begin() + 82, 8, f.typeText32.begin());
  f.signature0 = r.U8(510);
  f.signature1 = r.U8(511);
  return f;
}

namespace {

bool TypeTextIs(const std::array<uint8_t, 8>& text, const char* expected) {
  for (size_t i = 0; i < 8; ++i) {
    uint8_t c = text[i];
    // Lower-case ASCII is folded, so "fat16   " matches; `expected` must have 8 characters,
    // padding included.
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    if (c != static_cast<uint8_t>(expected[i])) return false;
  }
  return true;
}

bool ClusterSizeOk(uint8_t spc) {
  // Accepts a power of two from 1 to 128: 64 passes, 96 fails.
  return spc != 0 && spc <= 128 && (spc & (spc - 1)) == 0;
}

uint32_t ScaleOf(uint16_t bytesPerSector) {
  switch (bytesPerSector) {
    // Any other value, 512 included, gives scale 1.
    case 1024: case 2048: case 4096: return bytesPerSector / kSectorSize;
    default: return 1;
  }
}

// Up to 64 KiB of root directory, more on volumes of larger sectors (mkfs.fat
// gives a 4096-byte-sector FAT12 16384 entries).
bool RootEntriesOk(uint16_t n, uint16_t bytesPerSector) {
  // For example, 512 passes; 200 fails as below 224, and 520 as not a multiple of 16.
  return n >= 224 && n <= 2048 * ScaleOf(bytesPerSector) && n % 16 == 0;
}

int Classify(const FATBootFields& f) {
  // Every type needs two FATs, a power-of-two cluster size and the 0x55 0xAA signature.
  const bool common = f.numberOfFATs == 2 && ClusterSizeOk(f.sectorsPerCluster) && f.signature0 == 0x55 &&
                      f.signature1 == 0xAA;
  if (!common) return FATBootSector::kNotFAT;
  // FAT12 is tried before FAT16 and also needs a FAT of 1 to 200 sectors.
  if (TypeTextIs(f.typeText16, "FAT12   ") && RootEntriesOk(f.rootEntryCount, f.bytesPerSector) &&
      f.sectorsPerFAT16 >= 1 && f.sectorsPerFAT16 <= 200)
    return kFsFat12;
  if (TypeTextIs(f.typeText16, "FAT16   ") && RootEntriesOk(f.rootEntryCount, f.bytesPerSector) &&
      f.sectorsPerFAT16 != 0)
    return kFsFat16;
  // FAT32 by its text needs a nonzero 32-bit FAT size.
  if (f.sectorsPerFAT32 != 0 && TypeTextIs(f.typeText32, "FAT32   ")) return kFsFat32;
  // Linux and its checker take a BPB of FAT32 shape for FAT32 whatever its
  // text: no 16-bit FAT size, no fixed root, and the FAT32 extension.
  if (f.sectorsPerFAT32 != 0 && f.sectorsPerFAT16 == 0 && f.rootEntryCount == 0 &&
      (f.bootSignature32 == 0x28 || f.bootSignature32 == 0x29))
    return kFsFat32;
  return FATBootSector::kNotFAT;
}

}  // namespace

FATBootSector::FATBootSector(std::span<const uint8_t> sector) : sector_(sector) {
  // A shorter sector is not decoded.
  if (sector.size() < kSectorSize) return;
  f_ = DecodeFATBootFields(sector);
  type_ = Classify(f_);
  scale_ = ScaleOf(f_.bytesPerSector);
}

uint32_t FATBootSector::SectorsPerCluster() const { return IsFAT() ? f_.sectorsPerCluster * scale_ : 0; }
uint32_t FATBootSector::ReservedSectors() const { return IsFAT() ? f_.reservedSectors * scale_ : 0; }
uint32_t FATBootSector::NumberOfFATs() const { return IsFAT() ? f_.numberOfFATs : 0; }

uint32_t FATBootSector::SectorsPerFAT() const {
  if (!IsFAT()) return 0;
  // A FAT of more than 2^32 512-byte sectors is no FAT this program loads.
  const uint64_t sectors = uint64_t{type_ == kFsFat32 ? f_.sectorsPerFAT32 : f_.sectorsPerFAT16} * scale_;
  return sectors <= UINT32_MAX ? static_cast<uint32_t>(sectors) : 0;
}

uint32_t FATBootSector::RootDirSectors() const {
  if (type_ != kFsFat12 && type_ != kFsFat16) return 0;
  // Whole sectors of the volume, counted in 512-byte ones.
  const uint32_t sectorBytes = kSectorSize * scale_;
  // Root entries are rounded up to whole volume sectors before scaling, so a partly used last
  // sector counts in full.
  return (uint32_t(f_.rootEntryCount) * 32 + sectorBytes - 1) / sectorBytes * scale_;
}

// FAT12 and FAT16 keep a fixed root area, not a root cluster.
uint32_t FATBootSector::RootFirstCluster() const { return type_ == kFsFat32 ? f_.rootFirstCluster : 0; }

uint64_t FATBootSector::TotalSectors() const {
  switch (type_) {
    // Every type keeps its size in the 16-bit field, or in the 32-bit one when
    // that is 0: FAT12 on 4Kn disks passes 65535 sectors, and mkfs.fat writes
    // small FAT32 sizes into the 16-bit field.
    case kFsFat12:
    case kFsFat16:
    case kFsFat32: return uint64_t{f_.totalSectors16 ? f_.totalSectors16 : f_.totalSectors32} * scale_;
    default: return 0;
  }
}

// The backup boot sector sits 6 volume sectors in, converted to kSectorSize units.
uint32_t FATBootSector::BackupBootOffset() const { return 6 * scale_; }

uint64_t FATBootSector::FATStart(int copy) const {
  // `copy` counts from 0: copy 1 starts one FAT size after the reserved area.
  return uint64_t(ReservedSectors()) + uint64_t(copy) * SectorsPerFAT();
}

uint64_t FATBootSector::RootDirStart() const {
  return uint64_t(ReservedSectors()) + uint64_t(NumberOfFATs()) * SectorsPerFAT();
}

// FAT32 adds nothing here, since its RootDirSectors is 0.
uint64_t FATBootSector::FirstDataSector() const { return RootDirStart() + RootDirSectors(); }

uint64_t FATBootSector::ClusterToSector(uint64_t volumeStart, uint64_t cluster) const {
  // Cluster 2 is the first data cluster and maps to volumeStart + FirstDataSector().
  return volumeStart + FirstDataSector() + (cluster - 2) * SectorsPerCluster();
}

FATBootSectorCopy::FATBootSectorCopy(std::span<const uint8_t> sector) : view_(std::span<const uint8_t>{}) {
  // At most the buffer size is copied. The view covers the own buffer only when a full sector came
  // in, otherwise an empty span that stays undecoded.
  std::copy_n(sector.begin(), std::min(sector.size(), bytes_.size()), bytes_.begin());
  view_ = FATBootSector(sector.size() >= bytes_.size() ? std::span<const uint8_t>(bytes_)
                                                       : std::span<const uint8_t>{});
}

// The view is rebuilt over this object's buffer; copying view_ would point into `other`.
FATBootSectorCopy::FATBootSectorCopy(const FATBootSectorCopy& other) : FATBootSectorCopy(other.bytes_) {}

FATBootSectorCopy& FATBootSectorCopy::operator=(const FATBootSectorCopy& other) {
  bytes_ = other.bytes_;
  // An empty view stays empty, and a decoded one is re-pointed at this object's bytes.
  view_ = FATBootSector(other.view_.Bytes().empty() ? std::span<const uint8_t>{} : std::span<const uint8_t>(bytes_));
  return *this;
}

bool HasBootSignature(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  // A zero first byte is refused alongside the signature test.
  return sector.size() >= kSectorSize && r.U8(0) != 0 && r.U8(510) == 0x55 && r.U8(511) == 0xAA;
}

bool LooksLikeFATStart(std::span<const uint8_t> sector) {
  if (sector.size() < 8) return false;
  const auto head = sector.first(8);
  // Only the first 8 bytes are tested, against each FAT type's signature.
  return FATTableSignatureOk(kFsFat32, head) || FATTableSignatureOk(kFsFat16, head) ||
         FATTableSignatureOk(kFsFat12, head);
}

}  // namespace zida
