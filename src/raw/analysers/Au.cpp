#include "raw/AnalyserSupport.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

void FileAUAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, ".snd"); }

// The data offset and size give the length; a stream written without its
// size (all ones) is refused.
int FileAUAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (!StartsWith(sector, 512, ".snd") || h.Be32(4) <= 23 || h.Be32(8) == 0xFFFFFFFF) return 0;
  record.typeId = 6;
  record.size = uint64_t{h.Be32(4)} + h.Be32(8);
  return 1;
}

}  // namespace zida
