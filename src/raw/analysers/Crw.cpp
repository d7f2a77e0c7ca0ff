/*
 * Recognises Canon CRW files by "II" followed by "HEAPCCDR" at offset 6. They are sized by
 * scanning for the trailing directory from kSearchFrom up to the smaller of kSearchTo and
 * LargestCarvedFile.
 */
#include <algorithm>

#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

namespace {
constexpr uint64_t kSearchFrom = 0x100000;
constexpr uint64_t kSearchTo = 0x1E00000;
}  // namespace

void FileCRWAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "II"); }

int FileCRWAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (sector[0] != 'I' || sector[1] != 'I' || !StartsWith(sector + 6, 8, "HEAPCCDR")) return 0;
  record.typeId = 15;
  return 1;
}

// The trailing directory: 0A 30 at i, and at i + 10 the directory's offset,
// 72 bytes short of its end at i + 14.
int FileCRWAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint64_t searchTo = std::min(kSearchTo, LargestCarvedFile());
  uint64_t i = kSearchFrom;
  while (i < searchTo) {
    size_t available = 0;
    const uint8_t* s = r.ByteAt(i, 14, &available);
    if (!s) return 0;
    // A candidate needs 14 bytes, so a window of `available` bytes holds available - 13 starts.
    // The next window begins at the first start not yet tried.
    const uint64_t starts = std::min<uint64_t>(available - 13, searchTo - i);
    for (uint64_t k = 0; k < starts; ++k) {
      if (s[k] != 0x0A || s[k + 1] != 0x30) continue;
      const uint64_t end = i + k + 14;
      // Example: 0A 30 at 0x200000 gives end 0x20000E, which matches only if the offset field
      // holds 0x1FFFC6.
      if (end - ByteReader(s + k + 10, 4).U32(0) == 72) {
        record.size = end;
        return 1;
      }
    }
    i += starts;
  }
  // No matching directory below the search bound leaves the file unsized.
  return 0;
}

}  // namespace zida
