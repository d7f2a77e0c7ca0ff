/*
 * Recognises ASF files by the header object's identifier at the start of a sector and sizes them
 * by adding up object lengths. Recognize only sets the type; DetermineSize reads the header, data
 * and optional index objects in that order. Each object's 24-byte header carries its own size at
 * offset 16, and that size is the step to the next object.
 */
#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {

const std::string kHeaderObject = Key("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
const std::string kDataObject = Key("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
const std::string kSimpleIndexObject = Key("\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB");

}  // namespace

void FileASFAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, kHeaderObject); }

int FileASFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, kHeaderObject)) return 0;
  record.typeId = 5;
  return 1;
}

// The header object, the data object and, when present, a simple index.
int FileASFAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint64_t p = 0;
  const std::string* expected[] = {&kHeaderObject, &kDataObject, &kSimpleIndexObject};
  for (int i = 0; i < 3; ++i) {
    const uint8_t* b = r.ByteAt(p, 24);
    if (!b) return 0;
    if (!StartsWith(b, 24, *expected[i])) {
      // The header and data objects are required. A different identifier in the third slot only
      // means there is no index, and the sum so far is the size.
      if (i < 2) return 0;
      break;  // no index
    }
    const uint64_t size = ByteReader(b, 24).U64(16);
    // Saturates instead of wrapping, so a huge size field still fails the limit test below.
    p = size > UINT64_MAX - p ? UINT64_MAX : p + size;
    if (p > limit) {
      // An over-limit sum is kept while it fits in 32 bits and is otherwise clamped. With a 2 GiB
      // limit, 3 GiB stays 3 GiB and 5 GiB becomes 2 GiB.
      if (p > 0xFFFFFFFFull) p = limit;
      break;
    }
  }
  record.size = p;
  return 1;
}

}  // namespace zida
