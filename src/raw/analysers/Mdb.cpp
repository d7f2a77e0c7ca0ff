#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {
const std::string kMdbKey = Key("\x00\x01\x00\x00Standard Jet DB\x00");
constexpr uint64_t kPage = 2048;
constexpr uint64_t kMdbLimit = 0x63FFFFF;
}  // namespace

void FileMDBAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, kMdbKey); }

int FileMDBAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, kMdbKey)) return 0;
  record.typeId = 36;
  return 1;
}

// Every page of the database begins with its page type, 0 to 5; the first
// page that does not ends the file. Bytes 80 to FF read as negative and pass.
int FileMDBAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint64_t p = kPage;
  while (p <= kMdbLimit && p <= limit) {
    const uint8_t* b = r.ByteAt(p, 1);
    if (!b || static_cast<int8_t>(*b) > 5) break;
    p += kPage;
  }
  record.size = p;
  return 1;
}

}  // namespace zida
