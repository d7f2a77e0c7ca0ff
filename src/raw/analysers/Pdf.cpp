#include <cstring>

#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {

bool PrintableOrLineEnd(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n'; }

// Whether the bytes at `offset` begin with `text`; false when they cannot be read.
bool TextAt(RawByteReader& r, uint64_t offset, std::string_view text) {
  const uint8_t* p = r.ByteAt(offset, text.size());
  return p && std::memcmp(p, text.data(), text.size()) == 0;
}

}  // namespace

void FilePDFAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "%PDF-"); }

int FilePDFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "%PDF-")) return 0;
  record.typeId = 45;
  return 1;
}

// The document ends after the "%%EOF" that no update section follows, or
// where another document begins.
int FilePDFAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint64_t p = 4;
  while (true) {
    if (p > limit) {
      record.size = p;
      return 1;
    }
    // Only a '%' can start what the scan looks for: skip to the next one.
    size_t available = 0;
    const uint8_t* b = r.ByteAt(p, 1, &available);
    if (!b) return 0;
    const uint64_t span = std::min<uint64_t>(available, limit - p + 1);
    const void* hit = std::memchr(b, '%', span);
    if (!hit) {
      p += span;
      continue;
    }
    p += static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - b);
    if (TextAt(r, p, "%!PS-Adobe")) record.typeId = 4;
    if (TextAt(r, p, "%%EOF")) {
      const uint8_t* after = r.ByteAt(p + 5, 3);
      if (!after) return 0;
      const bool more = PrintableOrLineEnd(after[0]) && PrintableOrLineEnd(after[1]) && PrintableOrLineEnd(after[2]);
      p += record.typeId == 4 ? 7 : 6;
      if (!more) {
        record.size = p;
        return 1;
      }
      continue;
    }
    if (TextAt(r, p, "%PDF-")) {
      record.size = p;
      return 1;
    }
    ++p;
  }
}

}  // namespace zida
