#include "raw/AnalyserSupport.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

void FileSWFAnalyser::RegisterSignatures(SignatureTable& table) {
  AddKey(table, "FWS");
  AddKey(table, "CWS");
}

// The header's length field, which for a compressed movie is its inflated length.
int FileSWFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "FWS") && !StartsWith(sector, 512, "CWS")) return 0;
  record.typeId = 57;
  record.size = ByteReader(sector, 512).U32(4);
  return 1;
}

}  // namespace zida
