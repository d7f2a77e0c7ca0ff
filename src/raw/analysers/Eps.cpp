#include "raw/AnalyserSupport.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

void FileEPSAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "\xC5\xD0\xD3\xC6"); }

// The binary header names the PostScript section and the two previews; the
// four bytes at 28 (checksum field, FF FF when absent, then the start of the
// PostScript or preview) tell which sections the file carries.
int FileEPSAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "\xC5\xD0\xD3\xC6")) return 0;
  const ByteReader h(sector, 512);
  const uint64_t psOffset = h.U32(4), psLength = h.U32(8);
  const uint64_t wmfOffset = h.U32(12), wmfLength = h.U32(16);
  const uint64_t tiffOffset = h.U32(20), tiffLength = h.U32(24);
  const uint8_t* tail = sector + 28;
  if (EqualNoCase(tail, "\xFF\xFF%!") || StartsWith(tail, 4, Key("\xFF\xFF\x00\x00"))) {
    record.size = wmfOffset + wmfLength + tiffOffset + tiffLength;
  } else if (EqualNoCase(tail, "\xFF\xFFII")) {
    record.size = psOffset + psLength;
  } else {
    return 0;
  }
  record.typeId = 24;
  return 1;
}

}  // namespace zida
