/*
 * Recognises ASCII drawing exchange files by their fixed opening header section. The size comes
 * from FindEndMarker searching for "EOF\r\n".
 */
#include "raw/AnalyserSupport.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

namespace {

// The spacing and CR LF pairs must match exactly, so a file with bare LF line ends is not
// recognised.
const std::string kDxfKey = "  0\r\nSECTION\r\n  2\r\nHEADER\r\n";

}  // namespace

void FileDXFAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, kDxfKey); }

int FileDXFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, kDxfKey)) return 0;
  record.typeId = 22;
  return 1;
}

// A drawing exchange file ends with its EOF group.
int FileDXFAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  // Static, so the marker is built once and shared by every call.
  static const EndMarker marker = MakeEndMarker("EOF\r\n");
  return FindEndMarker(record, device, marker);
}

}  // namespace zida
