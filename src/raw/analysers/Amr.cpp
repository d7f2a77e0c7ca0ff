#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {

constexpr uint8_t kBadFrameBits = 0x80 | 0x02 | 0x01;
// Frame length with its header byte, by codec mode.
constexpr uint32_t kFrameLength[8] = {13, 14, 16, 18, 20, 21, 27, 32};

}  // namespace

void FileAnalyser_amr::RegisterSignatures(SignatureTable& table) { AddKey(table, "#!AMR\n"); }

int FileAnalyser_amr::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "#!AMR\n") || (sector[6] & kBadFrameBits)) return 0;
  if (sector[6] == 0 && sector[7] == 0 && sector[8] == 0 && sector[9] == 0) return 0;
  record.typeId = static_cast<uint32_t>(typeId);
  return 1;
}

// Walks the speech frames; files shorter than a sector are not believed.
int FileAnalyser_amr::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint64_t p = 6;
  while (p <= limit) {
    const uint8_t* b = r.ByteAt(p, 4);
    if (!b) return 0;
    if ((b[0] & kBadFrameBits) || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)) break;
    p += kFrameLength[(b[0] >> 3) & 7];
  }
  if (p < 512) return 0;
  record.size = p;
  return 1;
}

}  // namespace zida
