#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {

// The length of the record at `p` when it is a valid local header, central
// directory header or end record; 0 otherwise.
uint64_t RecordLength(RawByteReader& r, uint64_t p) {
  const uint8_t* sig = r.ByteAt(p, 4);
  if (!sig || sig[0] != 'P' || sig[1] != 'K') return 0;
  if (sig[2] == 3 && sig[3] == 4) {
    const uint8_t* b = r.ByteAt(p, 30);
    if (!b) return 0;
    const ByteReader h(b, 30);
    if (h.U16(8) > 10 || h.U16(26) > 1040) return 0;
    return 30 + uint64_t{h.U32(18)} + h.U16(26) + h.U16(28);
  }
  if (sig[2] == 1 && sig[3] == 2) {
    const uint8_t* b = r.ByteAt(p, 46);
    if (!b) return 0;
    const ByteReader h(b, 46);
    return 46 + uint64_t{h.U16(28)} + h.U16(30) + h.U16(32);
  }
  if (sig[2] == 5 && sig[3] == 6) {
    const uint8_t* b = r.ByteAt(p, 22);
    if (!b) return 0;
    return 22 + uint64_t{ByteReader(b, 22).U16(20)};
  }
  return 0;
}

}  // namespace

void FileZIPAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, Key("PK\x03\x04")); }

int FileZIPAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, Key("PK\x03\x04"))) return 0;
  record.typeId = 67;
  return 1;
}

// Walks local headers with their data, central directory headers and end
// records until the bytes are none of them. A local header whose sizes come
// in a trailing descriptor claims no data, so the walk ends at that data.
int FileZIPAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint64_t p = RecordLength(r, 0);
  if (p == 0) return 0;
  while (p <= limit) {
    const uint64_t length = RecordLength(r, p);
    if (length == 0) break;
    p += length;
  }
  record.size = p;
  return 1;
}

}  // namespace zida
