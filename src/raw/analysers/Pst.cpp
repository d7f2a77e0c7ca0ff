#include "raw/AnalyserSupport.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

void FilePSTAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "!BDN"); }

// The end-of-file field sits where the header's version puts it; other
// versions are carved as 1 MiB.
int FilePSTAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  // The client magic "SM" follows the header's checksum in every version.
  if (!StartsWith(sector, 512, "!BDN") || !StartsWith(sector + 8, 2, "SM")) return 0;
  switch (h.U16(10)) {
    case 14: record.size = h.U32(168); break;
    case 23: record.size = h.U32(184); break;
    default: record.size = 0x100000; break;
  }
  record.typeId = 51;
  return 1;
}

}  // namespace zida
