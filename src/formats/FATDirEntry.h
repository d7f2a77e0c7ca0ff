#pragma once

// The 32-byte FAT directory entry: short entries, long-name pieces, the
// plausibility test a directory walk applies to every record, and the volume
// label read from the root directory.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "formats/FATBootSector.h"
#include "storage/IStorageDev.h"

namespace zida {

inline constexpr size_t kFATDirEntrySize = 32;

// The checks of dates and times can be switched off by the scan options.
struct FATEntryChecks {
  bool checkDates = true;
  bool checkTimes = true;
};

struct FATDirFields {
  std::array<uint8_t, 8> name{};
  std::array<uint8_t, 3> extension{};
  uint8_t attributes = 0;
  uint16_t creationTime = 0;
  uint16_t creationDate = 0;
  uint16_t accessDate = 0;
  uint16_t clusterHigh = 0;
  uint16_t writeTime = 0;
  uint16_t writeDate = 0;
  uint16_t clusterLow = 0;
  uint32_t fileSize = 0;
};

FATDirFields DecodeFATDirFields(std::span<const uint8_t> record);

// A view over one 32-byte record; a shorter span reads as an all-zero record.
class FATDirEntry {
 public:
  explicit FATDirEntry(std::span<const uint8_t> record);

  const FATDirFields& Fields() const { return f_; }
  uint8_t Attributes() const { return f_.attributes; }
  uint32_t FileSize() const { return f_.fileSize; }
  // High word included on every FAT type.
  uint32_t GetStartCluster() const { return (uint32_t(f_.clusterHigh) << 16) | f_.clusterLow; }

  bool IsDeleted() const { return f_.name[0] == 0xE5; }
  bool IsEndMarker() const { return f_.name[0] == 0; }
  bool IsLongNamePiece() const { return f_.attributes == 0x0F; }
  bool IsVolumeLabel() const { return f_.attributes == 0x08; }
  bool IsDirectory() const { return f_.attributes & 0x10; }
  bool IsDotEntry() const;
  bool IsDotDotEntry() const;

  bool IsPlausibleEntry(bool strict, const FATEntryChecks& checks = {}) const;
  // "NAME.EXT" (deleted: '#' for the first byte); "NAMEEXT" in label form.
  std::u16string FormatShortName(bool labelForm = false) const;
  // The 13 UTF-16 units of a long-name piece as stored (padding included).
  std::u16string ReadLongNamePiece() const;
  // A long-name piece as writers leave it: sequence 1-20 (0x40 on the last)
  // or the deleted mark, type 0 and cluster 0.
  bool IsWellFormedLongNamePiece() const;
  // Of a long-name piece: the checksum of the short entry it belongs to.
  uint8_t LongNameChecksum() const { return raw_[13]; }
  // Of a short entry: the checksum its long-name pieces carry, with
  // `firstByte` in place of byte 0 (which deletion overwrote).
  uint8_t ShortNameChecksum(uint8_t firstByte) const;

 private:
  FATDirFields f_;
  // The record itself: a long-name piece is decoded only when asked for,
  // which keeps the per-sector tests of a scan cheap.
  std::array<uint8_t, kFATDirEntrySize> raw_{};
};

// DOS date/time fields.
struct DosDate {
  int day, month, year;
};
struct DosTime {
  int hours, minutes, seconds;
};
DosDate DecodeDosDate(uint16_t value);
DosTime DecodeDosTime(uint16_t value);

// Looks for the label entry in the root directory of a FAT volume starting at
// `volumeStart`. False when the boot sector is not FAT, a read fails or no
// label entry comes before the first implausible record.
bool ReadVolumeLabel(IStorageDev& device, uint64_t volumeStart, const FATBootSector& boot, std::u16string& label);
// The examination of one directory block, exposed for the partition search.
bool FindLabelInBlock(std::span<const uint8_t> block, std::u16string& label);

}  // namespace zida
