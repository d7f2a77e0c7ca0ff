#include <algorithm>

#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {

// The line ending after the final brace, LF or CR LF, belongs to the file.
uint64_t WithLineEnding(RawByteReader& r, uint64_t end) {
  const uint8_t* b = r.ByteAt(end, 1);
  if (b && b[0] == '\n') return end + 1;
  b = r.ByteAt(end, 2);
  if (b && b[0] == '\r' && b[1] == '\n') return end + 2;
  return end;
}

}  // namespace

void FileRTFAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "{\\rtf"); }

int FileRTFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "{\\rtf")) return 0;
  record.typeId = 55;
  return 1;
}

// The document ends where its opening brace is closed. Escaped braces
// (\{ \}) are text, and \binN is followed by N bytes of data that are not
// looked at. A zero byte, the end of what can be read or the size limit end
// the walk too.
int FileRTFAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  int64_t depth = 1;
  uint64_t k = 5;  // after "{\rtf"
  while (k < limit) {
    size_t available = 0;
    const uint8_t* b = r.ByteAt(k, 1, &available);
    if (!b) break;
    const uint8_t c = b[0];
    if (c == 0) break;
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) {
      record.size = WithLineEnding(r, k + 1);
      return 1;
    }
    if (c != '\\') {
      ++k;
      continue;
    }
    // A control symbol or word. "\bin" and its decimal count are read here;
    // other words go on byte by byte, their letters being no braces.
    const uint8_t* w = r.ByteAt(k + 1, 4);
    if (!w || !StartsWith(w, 4, "bin") || w[3] < '0' || w[3] > '9') {
      k += 2;  // the backslash and the escaped character
      continue;
    }
    uint64_t q = k + 4, count = 0;
    uint32_t digit = 0;
    while (q < limit && q - k < 16 && ReadU8(r, q, digit) && digit >= '0' && digit <= '9') {
      count = count * 10 + (digit - '0');
      ++q;
    }
    if (ReadU8(r, q, digit) && digit == ' ') ++q;
    k = q + std::min(count, limit);
  }
  record.size = std::min(k, limit);
  return 1;
}

}  // namespace zida
