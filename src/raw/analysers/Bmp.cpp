/*
 * Recognises bitmaps by "BM" and takes their size straight from the file header, with no device
 * read.
 */
#include "raw/AnalyserSupport.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

void FileBMPAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "BM"); }

int FileBMPAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (sector[0] != 'B' || sector[1] != 'M') return 0;
  if (h.U16(6) != 0 || h.U16(8) != 0) return 0;
  const uint32_t headerSize = h.U32(14);
  // Only 40-byte and 124-byte info headers pass; any other header size is refused.
  if (headerSize != 40 && headerSize != 124) return 0;
  record.typeId = 8;
  record.size = h.U32(2);
  return 1;
}

}  // namespace zida
