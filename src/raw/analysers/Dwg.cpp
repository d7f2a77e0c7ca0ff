/*
 * Recognises AutoCAD drawings by a six-character version string followed by two zero bytes, then
 * sizes them by version. AC1018 is sized by scanning for a closing sentinel. AC1012 to AC1015 are
 * sized from the section locator records after byte 25, whose preview sentinel must be in place.
 * Recognize only sets the type, so every size comes from DetermineSize.
 */
#include <algorithm>
#include <cstring>

#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

namespace {

const char* const kVersions[] = {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009", "AC1012"};

// The sentinel that opens the 2004 format's header data and closes its file.
constexpr uint8_t kSentinel2004[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                       0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
// The sentinel before the preview image of the 2000-era formats.
constexpr uint8_t kPreviewSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                          0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
constexpr uint64_t kSearchCeiling = 524'287'999;
constexpr uint32_t kMaxSections = 101;

bool IsVersionKey(const uint8_t* bytes, const char* version) {
  return std::memcmp(bytes, version, 6) == 0 && bytes[6] == 0 && bytes[7] == 0;
}

bool Size2004(RawByteReader& r, uint64_t& size) {
  const uint8_t* at = r.ByteAt(128, 16);
  if (!at || std::memcmp(at, kSentinel2004, 16) != 0) return false;
  // The scan stops at the smaller of kSearchCeiling + 1 and LargestCarvedFile.
  const uint64_t limit = std::min<uint64_t>(kSearchCeiling + 1, LargestCarvedFile());
  uint64_t q = 144;
  while (q < limit) {
    size_t available = 0;
    const uint8_t* s = r.ByteAt(q, 16, &available);
    if (!s) {
      // A read failure within the first 512 bytes refuses the file. A later failure takes the end
      // of the readable data as the size.
      if (q <= 512) return false;
      size = q;
      return true;
    }
    // Windows overlap by 15 bytes so that a sentinel across a window edge is still found.
    const uint64_t starts = std::min<uint64_t>(available - 15, limit - q);
    for (uint64_t k = 0; k < starts; ++k) {
      if (s[k] == kSentinel2004[0] && std::memcmp(s + k, kSentinel2004, 16) == 0) {
        // The file is taken to end 108 bytes after the sentinel starts. A sentinel at 0x10000
        // gives size 0x1006C.
        size = q + k + 108;
        return true;
      }
    }
    q += starts;
  }
  // With no sentinel found below the limit, the scan position is accepted as the size.
  size = q;
  return true;
}

bool SizeBySections(RawByteReader& r, uint64_t& size) {
  const uint8_t* head = r.ByteAt(0, 25);
  if (!head) return false;
  const ByteReader h(head, 25);
  // The preview offset is at 13 and the section count at 21.
  const uint32_t preview = h.U32(13), sections = h.U32(21);
  if (preview == 0 || sections == 0 || sections >= kMaxSections || preview >= LargestCarvedFile()) return false;
  const uint8_t* sentinel = r.ByteAt(preview, 16);
  if (!sentinel || std::memcmp(sentinel, kPreviewSentinel, 16) != 0) return false;
  uint64_t largestAddress = 0, sizeThere = 0;
  for (uint32_t i = 0; i < sections; ++i) {
    // Each 9-byte record starts at 25: one byte, then the address at +1 and the size at +5.
    const uint8_t* rec = r.ByteAt(25 + 9 * uint64_t{i}, 9);
    if (!rec) return false;
    const ByteReader s(rec, 9);
    const uint32_t address = s.U32(1), bytes = s.U32(5);
    // The record with the largest address decides the size, and a tie keeps the earlier record.
    // Example: (0x60, 0x1000) and (0x5000, 0x200) give 0x5200.
    if (address > largestAddress) {
      largestAddress = address;
      sizeThere = bytes;
    }
  }
  if (largestAddress == 0 || sizeThere == 0) return false;
  size = largestAddress + sizeThere;
  return true;
}

}  // namespace

void FileDWGAnalyser::RegisterSignatures(SignatureTable& table) {
  // Each key is six characters plus two zero bytes, the same form IsVersionKey checks.
  for (const char* v : kVersions) AddKey(table, std::string(v, 6) + std::string(2, '\0'));
}

int FileDWGAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  for (const char* v : kVersions) {
    if (IsVersionKey(sector, v)) {
      record.typeId = 21;
      return 1;
    }
  }
  return 0;
}

int FileDWGAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint8_t* head = r.ByteAt(0, 8);
  if (!head) return 0;
  uint64_t size = 0;
  bool sized = false;
  if (IsVersionKey(head, "AC1018")) {
    sized = Size2004(r, size);
  } else if (IsVersionKey(head, "AC1015") || IsVersionKey(head, "AC1014") || IsVersionKey(head, "AC1013") ||
             IsVersionKey(head, "AC1012")) {
    sized = SizeBySections(r, size);
  }
  // Release 11 drawings (AC1009) carry no size the walk can find.
  if (!sized) return 0;
  record.size = size;
  return 1;
}

}  // namespace zida
