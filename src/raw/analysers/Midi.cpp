/*
 * Recognises MIDI files by their fixed header key, then sizes them by following track chunks from
 * offset 14.
 */
#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {
const std::string kMidiKey = Key("MThd\x00\x00\x00\x06");
}

void FileMIDAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, kMidiKey); }

int FileMIDAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (!StartsWith(sector, 512, kMidiKey) || h.Be16(8) > 2 || h.U16(10) == 0) return 0;
  record.typeId = 35;
  return 1;
}

// The header chunk, then track chunks for as long as they follow.
int FileMIDAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint64_t p = 14;
  while (p <= limit) {
    const uint8_t* b = r.ByteAt(p, 8);
    // An unreadable chunk header gives no size at all, whereas a chunk that is not a track just
    // ends the file.
    if (!b) return 0;
    if (!EqualNoCase(b, "MTrk")) break;
    // Each chunk is its 8 header bytes plus its big-endian length.
    p += 8 + uint64_t{ByteReader(b, 8).Be32(4)};
  }
  record.size = p;
  return 1;
}

}  // namespace zida
