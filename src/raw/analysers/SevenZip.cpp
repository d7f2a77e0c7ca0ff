#include "raw/AnalyserSupport.h"
#include "raw/analysers/DocumentAnalysers.h"
#include "storage/IStorageDev.h"

namespace zida {

using namespace raw;

namespace {
const std::string k7zKey = Key("7z\xBC\xAF\x27\x1C");
}

void File7zAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, k7zKey); }

int File7zAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, k7zKey)) return 0;
  record.typeId = static_cast<uint32_t>(typeId);
  return 1;
}

// The archive ends with its next header, which the start header locates.
int File7zAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint8_t* b = r.ByteAt(0, 32);
  if (!b) return 0;
  const ByteReader h(b, 32);
  const uint64_t offset = h.U64(12), length = h.U64(20);
  if (h.U8(6) != 0 || length == 0) return 0;
  const uint64_t deviceBytes = device->GetSectorCount() * 512;
  // Sizes that overflow, or run past the device, are not believed.
  if (offset > deviceBytes || length > deviceBytes - offset || offset + length + 32 > deviceBytes) return 0;
  record.size = offset + length + 32;
  return 1;
}

}  // namespace zida
