/*
 * Recognises little-endian TIFF-based camera raw images and sizes them by walking their TIFF
 * directories. One TiffFiles instance serves each id. The instance for 69 registers a five-byte
 * key and looks for 'C', 'R', 2 at offset 8. The others demand a Make tag in the first sector,
 * refine the id in DetermineSize from the maker string, and then walk the directories.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/GraphicsAnalysers.h"
#include "raw/analysers/TiffDirectories.h"

namespace zida {

using namespace raw;

namespace {

constexpr size_t kMakeProbeBytes = 2048;
constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagExif = 34665;

}  // namespace

std::optional<uint32_t> TiffFiles::FindTag(const uint8_t* buffer, size_t length, uint16_t tag) {
  if (!buffer || length <= 7) return std::nullopt;
  const ByteReader b(buffer, length);
  const uint64_t first = b.U32(4);
  // The first directory must start early enough that its count and one 12-byte entry lie in the
  // buffer.
  if (first + 12 > length) return std::nullopt;

  std::optional<uint32_t> exif;
  // Searches one directory's entries that lie in the buffer; `after` gets the
  // position following the last entry examined.
  auto search = [&](uint64_t dir, bool noteExif, uint64_t& after) -> std::optional<uint32_t> {
    // Starts just past the count, so an empty directory leaves `after` at its next-directory
    // pointer.
    after = dir + 2;
    if (dir + 2 > length) return std::nullopt;
    const uint32_t count = b.U16(dir);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t e = dir + 2 + 12 * uint64_t{i};
      // An entry cut by the buffer's end ends the search of that directory.
      if (e + 12 > length) break;
      after = e + 12;
      const uint16_t t = b.U16(e);
      // The Exif pointer is noted only while the first directory is searched.
      if (noteExif && t == kTagExif) exif = b.U32(e + 8);
      if (t == tag) return b.U32(e + 8);
    }
    return std::nullopt;
  };

  uint64_t afterFirst = 0, ignored = 0;
  if (auto found = search(first, true, afterFirst)) return found;
  if (exif && uint64_t{*exif} + 12 <= length) {
    if (auto found = search(*exif, false, ignored)) return found;
  }
  if (afterFirst + 4 <= length) {
    const uint64_t next = b.U32(afterFirst);
    // A next-directory offset of 0 means there is none.
    if (next != 0 && next + 12 <= length) {
      if (auto found = search(next, false, ignored)) return found;
    }
  }
  return std::nullopt;
}

void TiffFiles::RegisterSignatures(SignatureTable& table) {
  if (typeId == 69) AddKey(table, Key("II*\x00\x10"));
  else AddKey(table, Key("II*\x00"));
}

int TiffFiles::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (typeId == 69) {
    if (!StartsWith(sector, 512, Key("II*\x00\x10"))) return 0;
    // The record is given id 69 only when these checks pass, but 1 is returned either way.
    if (sector[8] == 'C' && sector[9] == 'R' && sector[10] == 2 && h.U32(4) >= 8) record.typeId = 69;
    return 1;
  }
  if (!StartsWith(sector, 512, Key("II*\x00")) || h.U32(4) < 8) return 0;
  // A camera names its maker in the first directory, which it writes at the
  // start. Without one the file is left to the TIFF analyser: plain TIFFs
  // (their directory often written after the image data) are not raw images.
  if (!FindTag(sector, 512, kTagMake)) return 0;
  record.typeId = static_cast<uint32_t>(typeId);
  return 1;
}

int TiffFiles::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  if (typeId != 69) {
    // Reads 2048 bytes so the Make value can lie beyond the first sector.
    uint8_t head[kMakeProbeBytes];
    if (r.ReadAt(0, sizeof head, head) == 0) return 0;
    const auto make = FindTag(head, sizeof head, kTagMake);
    // The Make value must have 30 bytes of room in the buffer before its bytes are compared.
    if (make && uint64_t{*make} + 30 <= sizeof head) {
      const uint8_t* m = head + *make;
      if (std::memcmp(m, "SONY", 5) == 0) {
        // Matches "SONY" together with its terminating zero. "DSC-R1" six bytes further on gives
        // 72, and any other Sony gives 71.
        record.typeId = std::memcmp(m + 6, "DSC-R1", 6) == 0 ? 72 : 71;
      } else if (std::memcmp(m, "Canon", 5) == 0) {
        record.typeId = 70;
      }
    } else {
      // With no usable Make tag, a "SONY" anywhere in the first 2048 bytes still marks the file as
      // 71.
      static constexpr char kSony[] = "SONY";
      if (std::search(head, head + sizeof head, kSony, kSony + 4) != head + sizeof head) record.typeId = 71;
    }
  }
  uint8_t head[8];
  if (r.ReadAt(0, sizeof head, head) == 0) return 0;
  uint64_t end = 0;
  // The directory walk starts at the first-directory offset from header bytes 4 to 7 and is
  // bounded by LargestCarvedFile.
  if (!TiffDirectoriesEnd(r, false, ByteReader(head, sizeof head).U32(4), LargestCarvedFile(), end)) return 0;
  record.size = end;
  return 1;
}

}  // namespace zida
