#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

void FileRTFAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "{\\rtf"); }

int FileRTFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "{\\rtf")) return 0;
  record.typeId = 55;
  return 1;
}

// The document ends where its opening brace is closed; a zero byte, the end
// of what can be read or the size limit end it too.
int FileRTFAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  int64_t depth = 1;
  // Braces from offset 4 on count, except at 5, the byte after the first
  // control word's first letter.
  uint64_t k = 4;
  while (k <= limit) {
    size_t available = 0;
    const uint8_t* b = r.ByteAt(k, 1, &available);
    if (!b) break;
    const uint64_t span = std::min<uint64_t>(available, limit - k + 1);
    for (uint64_t i = 0; i < span; ++i, ++k) {
      if (k == 5) continue;
      const uint8_t c = b[i];
      if (c == 0) {
        record.size = k;
        return 1;
      }
      if (c == '{') ++depth;
      if (c == '}' && --depth == 0) {
        record.size = k + 1;
        return 1;
      }
    }
  }
  record.size = k;
  return 1;
}

}  // namespace zida
