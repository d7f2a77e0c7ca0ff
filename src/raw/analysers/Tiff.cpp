#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/GraphicsAnalysers.h"
#include "raw/analysers/TiffDirectories.h"

namespace zida {

using namespace raw;

void FileTIFAnalyser::RegisterSignatures(SignatureTable& table) {
  AddKey(table, Key("MM\x00*"));
  AddKey(table, Key("II*\x00"));
}

int FileTIFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, Key("MM\x00*")) && !StartsWith(sector, 512, Key("II*\x00"))) return 0;
  record.typeId = 59;
  return 1;
}

// The file ends where the last thing its directories name ends: writers put
// the directory before or after the image data, and may chain several.
int FileTIFAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint8_t* head = r.ByteAt(0, 8);
  if (!head) return 0;
  const bool big = head[0] == 'M';
  const ByteReader h(head, 8);
  uint64_t end = 0;
  if (!TiffDirectoriesEnd(r, big, big ? h.Be32(4) : h.U32(4), LargestCarvedFile(), end)) return 0;
  record.size = end;
  return 1;
}

}  // namespace zida
