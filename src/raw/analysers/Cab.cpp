/*
 * Recognises cabinet archives by "MSCF" plus checks of the header's reserved and version fields.
 * The size is taken from the 32-bit total at offset 8, without a device read.
 */
#include "raw/AnalyserSupport.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

void FileCABAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "MSCF"); }

int FileCABAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (!StartsWith(sector, 512, "MSCF")) return 0;
  // Reserved fields zero and format version 1.3.
  if (h.U32(4) != 0 || h.U32(12) != 0 || h.U32(20) != 0 || h.U16(24) != 0x0103 || h.U32(8) == 0) return 0;
  record.typeId = 9;
  // A zero total is refused above, so a recognised cabinet never gets size 0.
  record.size = h.U32(8);
  return 1;
}

}  // namespace zida
