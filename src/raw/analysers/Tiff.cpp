#include <algorithm>
#include <cstring>
#include <vector>

#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

namespace {

// Field of a TIFF in the byte order its first two bytes name.
struct Endian {
  bool big;
  uint32_t U16(const uint8_t* p) const { return big ? ByteReader(p, 2).Be16(0) : ByteReader(p, 2).U16(0); }
  uint32_t U32(const uint8_t* p) const { return big ? ByteReader(p, 4).Be32(0) : ByteReader(p, 4).U32(0); }
};

constexpr uint32_t kMaxPlainEntries = 512;
// Strip arrays longer than this are read only this far.
constexpr uint32_t kMaxStrips = 65536;

// One strip array (or single value) of the first directory.
struct StripField {
  uint32_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;  // the value itself when count is 1, else the array's offset
};

// Reads element i of a strip field: SHORT fields hold 16-bit values, the
// rest 32-bit ones.
bool StripValue(RawByteReader& r, const Endian& e, const StripField& f, uint32_t i, uint32_t& out) {
  const uint32_t width = f.type == 3 ? 2 : 4;
  if (f.count == 1) {
    out = f.value;
    return true;
  }
  const uint8_t* p = r.ByteAt(uint64_t{f.value} + uint64_t{i} * width, width);
  if (!p) return false;
  out = width == 2 ? e.U16(p) : e.U32(p);
  return true;
}

}  // namespace

void FileTIFAnalyser::RegisterSignatures(SignatureTable& table) {
  AddKey(table, Key("MM\x00*"));
  AddKey(table, Key("II*\x00"));
}

int FileTIFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, Key("MM\x00*")) && !StartsWith(sector, 512, Key("II*\x00"))) return 0;
  record.typeId = 59;
  return 1;
}

int FileTIFAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint8_t* head = r.ByteAt(0, 8);
  if (!head) return 0;
  const Endian e{head[0] == 'M'};
  const uint32_t directory = e.U32(head + 4);
  if (directory > LargestCarvedFile()) return 0;
  const uint8_t* countField = r.ByteAt(directory, 2);
  if (!countField) return 0;
  const uint32_t entries = e.U16(countField);
  if (entries > kMaxPlainEntries) return 0;

  StripField offsets, counts;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = r.ByteAt(uint64_t{directory} + 2 + 12 * uint64_t{i}, 12);
    if (!entry) return 0;
    const uint32_t tag = e.U16(entry);
    if (tag != 273 && tag != 279) continue;
    StripField f{e.U16(entry + 2), e.U32(entry + 4), 0};
    // A single SHORT sits in the first two bytes of the value field.
    f.value = (f.count == 1 && f.type == 3) ? e.U16(entry + 8) : e.U32(entry + 8);
    (tag == 273 ? offsets : counts) = f;
  }

  // Sizes in 32 bits, as the format's own offsets are.
  uint32_t sum = 0, largestOffset = 0, countAtLargest = 0;
  const uint32_t n = std::min({counts.count, offsets.count, kMaxStrips});
  uint32_t byteCount = 0;
  for (uint32_t i = 0; i < std::min(counts.count, kMaxStrips); ++i) {
    if (!StripValue(r, e, counts, i, byteCount)) return 0;
    sum += byteCount;
    if (i < n) {
      uint32_t offset = 0;
      if (!StripValue(r, e, offsets, i, offset)) return 0;
      if (offset >= largestOffset) {
        largestOffset = offset;
        countAtLargest = byteCount;
      }
    }
  }
  const uint32_t end = largestOffset + countAtLargest;
  record.size = std::max(sum, end);
  return 1;
}

}  // namespace zida
