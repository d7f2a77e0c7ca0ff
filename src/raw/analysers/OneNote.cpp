#include "raw/AnalyserSupport.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {
const std::string kOneKey = Key("\xE4\x52\x5C\x7B\x8C\xD8\xA7\x4D\xAE\xB1\x53\x78\xD0\x29\x96\xD3");
}

void FileONEAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, kOneKey); }

// The section's length is not read: every notebook section is carved as 1 MiB.
int FileONEAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, kOneKey)) return 0;
  record.typeId = 44;
  record.size = 0x100000;
  return 1;
}

}  // namespace zida
