/*
 * Recognises FreeHand documents by a 16-byte key plus the value 0x3131 at offset 34. The size
 * comes from FindEndMarker.
 */
#include <cstring>

#include "raw/AnalyserSupport.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

namespace {

const std::string kFreeHandKey = Key("\x1C\x01\x00\x00\x02\x00\x04\x1C\x01\x14\x00\x02\x00\x14\x1C\x01");

}  // namespace

// FreeHand documents close with a "Decode" block followed by -1.
void FileFH11Analyser::RegisterSignatures(SignatureTable& table) { AddKey(table, kFreeHandKey); }

int FileFH11Analyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, kFreeHandKey) || ByteReader(sector, 512).U16(34) != 0x3131) return 0;
  record.typeId = 26;
  return 1;
}

int FileFH11Analyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  // Static, so the marker of "Decode", a zero byte and four FF bytes is built once for every call.
  static const EndMarker marker = MakeEndMarker(Key("Decode\x00\xFF\xFF\xFF\xFF"));
  return FindEndMarker(record, device, marker);
}

}  // namespace zida
