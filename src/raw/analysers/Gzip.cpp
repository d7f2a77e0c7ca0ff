#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

void FileGZAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "\x1F\x8B\x08"); }

// A gzip stream carries no length that can be found without inflating it, so
// every one is carved at the largest size.
int FileGZAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "\x1F\x8B\x08")) return 0;
  record.typeId = 28;
  record.size = LargestCarvedFile();
  return 1;
}

int FileGZAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev*) {
  record.size = LargestCarvedFile();
  return 1;
}

}  // namespace zida
