/*
 * Recognizes the eight-byte PNG signature and sizes the image by walking its chunks. Each chunk is
 * a 4-byte big-endian length, a 4-byte type, the data and a 4-byte check, so it spans its length
 * plus 12. The size ends after the first IEND chunk.
 */
#include "raw/AnalyserSupport.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

namespace {
constexpr uint64_t kPngSizeBound = 0x1400001;  // chunk walks stop beyond 20 MiB
}

void FilePNGAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "\x89PNG\r\n\x1A\n"); }

int FilePNGAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "\x89PNG\r\n\x1A\n")) return 0;
  record.typeId = 46;
  return 1;
}

int FilePNGAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint8_t* head = r.ByteAt(0, 24);
  if (!head) return 0;
  const ByteReader h(head, 24);
  if (!StartsWith(head + 12, 4, "IHDR")) return 0;
  if (static_cast<int32_t>(h.Be32(16)) <= 0 || static_cast<int32_t>(h.Be32(20)) <= 0) return 0;

  // The walk starts after the signature and the IHDR chunk: with an IHDR length of 13, p = 8 + 12
  // + 13 = 33.
  uint64_t p = 8 + 12 + uint64_t{h.Be32(8)};
  bool seenHeader = true, seenData = false, seenEnd = false;
  while (true) {
    if (seenEnd) {
      record.size = p;
      return 1;
    }
    // Because both p and n stay below the bound, p + n + 12 can never wrap.
    if (p >= kPngSizeBound) return 0;
    uint32_t n = 0;
    if (!ReadBe32(r, p, n)) return 0;
    if (n >= kPngSizeBound) {
      // A broken length after the image data: keep what came before it.
      if (!(seenHeader && seenData)) return 0;
      record.size = p;
      return 1;
    }
    const uint8_t* type = r.ByteAt(p + 4, 4);
    if (!type) return 0;
    if (StartsWith(type, 4, "IHDR")) seenHeader = true;
    if (StartsWith(type, 4, "IDAT")) seenData = true;
    if (StartsWith(type, 4, "IEND")) seenEnd = true;
    p += uint64_t{n} + 12;
  }
}

}  // namespace zida
