#include "raw/AnalyserSupport.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

void FileAUAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, ".snd"); }

namespace {

// The encodings of the format run from 1 (8-bit mu-law) to 27 (8-bit A-law).
constexpr uint32_t kLastEncoding = 27;
constexpr uint32_t kMostChannels = 64;

}  // namespace

// The data offset and size give the length; a stream written without its
// size (all ones) is refused, and so is a header with an encoding, sample
// rate or channel count no writer uses.
int FileAUAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (!StartsWith(sector, 512, ".snd") || h.Be32(4) <= 23 || h.Be32(8) == 0xFFFFFFFF) return 0;
  const uint32_t encoding = h.Be32(12), rate = h.Be32(16), channels = h.Be32(20);
  if (encoding == 0 || encoding > kLastEncoding || rate == 0 || channels == 0 || channels > kMostChannels) return 0;
  record.typeId = 6;
  record.size = uint64_t{h.Be32(4)} + h.Be32(8);
  return 1;
}

}  // namespace zida
