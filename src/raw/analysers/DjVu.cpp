#include "raw/AnalyserSupport.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

void FileAnalyser_djv::RegisterSignatures(SignatureTable& table) { AddKey(table, "AT&TFORM"); }

int FileAnalyser_djv::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "AT&TFORM")) return 0;
  record.typeId = static_cast<uint32_t>(typeId);
  return 1;
}

// The FORM chunk holds the whole document after the 4-byte "AT&T" and its own 8-byte header.
int FileAnalyser_djv::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  uint32_t n = 0;
  if (!ReadBe32(r, 8, n) || n < 12 || n > 0x1F400000) return 0;
  record.size = uint64_t{n} + 12;
  return 1;
}

}  // namespace zida
