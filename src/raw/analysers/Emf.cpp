#include "raw/AnalyserSupport.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

// A metafile begins with its header record, type 1: the bytes 01 00 00 00.
void FileEMFAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, Key("\x01\x00\x00\x00")); }

int FileEMFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (!StartsWith(sector + 40, 4, " EMF") || h.U16(58) != 0 || h.U32(48) == 0) return 0;
  record.typeId = 23;
  record.size = h.U32(48);
  return 1;
}

}  // namespace zida
