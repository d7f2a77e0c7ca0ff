#include "raw/AnalyserSupport.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {
const std::string kFlpKey = Key("FLhd\x06\x00\x00\x00");
}

void FileAnalyser_flp::RegisterSignatures(SignatureTable& table) { AddKey(table, kFlpKey); }

// The header chunk is followed by the one data chunk, whose length ends the file.
int FileAnalyser_flp::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (!StartsWith(sector, 512, kFlpKey) || !StartsWith(sector + 14, 4, "FLdt") || h.U32(18) == 0) return 0;
  record.typeId = static_cast<uint32_t>(typeId);
  record.size = uint64_t{h.U32(18)} + 22;
  return 1;
}

}  // namespace zida
