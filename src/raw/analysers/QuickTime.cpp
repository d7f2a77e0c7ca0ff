#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {

bool KnownAtom(const uint8_t* type) {
  for (const char* t : {"free", "skip", "mdat", "pnot", "moov", "wide", "ftyp"}) {
    if (std::memcmp(type, t, 4) == 0) return true;
  }
  return false;
}

}  // namespace

void FileMOVAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, Key("\x00\x00")); }

int FileMOVAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (sector[0] != 0 || sector[1] != 0) return 0;
  if (!StartsWith(sector + 4, 4, "moov") && !StartsWith(sector + 4, 4, "mdat") && !StartsWith(sector + 4, 6, "ftypqt")) {
    return 0;
  }
  record.typeId = 39;
  return 1;
}

// Walks the top-level atoms of known types; the movie ends at the first
// atom that is not one of them or cannot be read.
int FileMOVAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint64_t p = 0;
  while (p <= limit) {
    const uint8_t* b = r.ByteAt(p, 8);
    if (!b) break;
    uint64_t size = ByteReader(b, 8).Be32(0);
    if (!KnownAtom(b + 4)) break;
    if (size == 1) {
      // A 64-bit size follows the type; it covers at least its own 16-byte header.
      const uint8_t* large = r.ByteAt(p + 8, 8);
      if (!large) break;
      size = ByteReader(large, 8).Be64(0);
      if (size < 16 || size >> 63) break;
    } else if ((size & 0x80000000u) || size < 8) {
      break;
    }
    if (p + size < p) break;
    p += size;
  }
  if (p == 0) return 0;
  record.size = p;
  return 1;
}

}  // namespace zida
