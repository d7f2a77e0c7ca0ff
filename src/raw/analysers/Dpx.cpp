#include "raw/AnalyserSupport.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

void FileAnalyser_dpx::RegisterSignatures(SignatureTable& table) {
  AddKey(table, "SDPX");
  AddKey(table, "XPDS");
}

// The magic names the byte order of every field, the file size included.
int FileAnalyser_dpx::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const bool big = StartsWith(sector, 512, "SDPX");
  if (!big && !StartsWith(sector, 512, "XPDS")) return 0;
  if (!StartsWith(sector + 8, 8, Key("V1.0\x00\x00\x00\x00"))) return 0;
  const ByteReader h(sector, 512);
  const uint32_t fileSize = big ? h.Be32(16) : h.U32(16);
  if (fileSize < 19) return 0;
  record.typeId = 83;
  record.size = fileSize;
  return 1;
}

}  // namespace zida
