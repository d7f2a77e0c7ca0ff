#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {

bool HasUstar(const uint8_t* header) { return std::memcmp(header + 257, "ustar", 5) == 0; }

// The 11 digits of a member's size; characters that are not digits count as 0.
uint64_t MemberSize(const uint8_t* header) {
  uint64_t size = 0;
  for (int i = 0; i < 11; ++i) {
    const uint8_t c = header[124 + i];
    size = size * 8 + ((c >= '0' && c <= '9') ? c - '0' : 0);
  }
  return size;
}

}  // namespace

void FileTARAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "ustar", 257); }

int FileTARAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!HasUstar(sector)) return 0;
  record.typeId = 58;
  return 1;
}

// Walks the member headers. The archive ends after its first header that is
// not a member's (the first of the two zero blocks at its end), or at a
// header-like block that lacks the "ustar" mark.
int FileTARAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint64_t p = 0;
  while (true) {
    const uint8_t* h = r.ByteAt(p, 512);
    if (!h) {
      if (p == 0) return 0;
      break;
    }
    const bool member = HasUstar(h);
    if (h[0] > 0x20 && !member) {
      if (p == 0) return 0;
      break;
    }
    const uint64_t size = MemberSize(h);
    p += 512;
    // Folders, links and empty files have no data but the archive goes on.
    if (size == 0 && !member) break;
    p += (size + 511) / 512 * 512;
    if (p > limit) break;
  }
  record.size = p;
  return 1;
}

}  // namespace zida
