/*
 * Recognises Ogg streams by their first page and sizes them by adding up the lengths of
 * consecutive pages.
 */
#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {

const std::string kPageKey = Key("OggS\x00");
const std::string kTheora = Key("\x80theora");
constexpr uint64_t kLargestPage = 65307;   // 27 + 255 + 255 x 255
constexpr uint64_t kSmallestStream = 3072;  // shorter streams are not believed

}  // namespace

void FileAnalyser_ogg::RegisterSignatures(SignatureTable& table) { AddKey(table, kPageKey); }

int FileAnalyser_ogg::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  // Flag 0x02 of the header-type byte marks the first page of a logical stream.
  if (!StartsWith(sector, 512, kPageKey) || !(sector[5] & 0x02)) return 0;
  if (StartsWith(sector + 28, 7, kTheora)) record.typeId = 75;
  else if (StartsWith(sector + 120, 7, kTheora)) record.typeId = 76;
  else record.typeId = 74;
  return 1;
}

// Walks the pages while they follow each other.
int FileAnalyser_ogg::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint64_t p = 0;
  while (p <= limit) {
    // 282 bytes cover the 27-byte page header plus the largest lacing table of 255 entries.
    const uint8_t* b = r.ByteAt(p, 282);
    if (!b || !StartsWith(b, 282, kPageKey)) break;
    const uint32_t segments = b[26];
    // A page is its header, one lacing byte per segment, and the segment lengths those bytes give.
    uint64_t page = 27 + segments;
    for (uint32_t i = 0; i < segments; ++i) page += b[27 + i];
    if (page > kLargestPage) break;
    p += page;
  }
  // A first page that cannot be read also leaves p at 0 and is refused here.
  if (p < kSmallestStream) return 0;
  record.size = p;
  return 1;
}

}  // namespace zida
