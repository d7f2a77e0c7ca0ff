#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

namespace {

constexpr uint32_t kLookAhead = 512;

uint64_t ColourTableBytes(uint32_t flags) { return (flags & 0x80) ? 3ull << ((flags & 7) + 1) : 0; }

// Skips data sub-blocks; p ends on the terminating zero.
bool SkipSubBlocks(RawByteReader& r, uint64_t& p, uint64_t limit) {
  uint32_t n = 0;
  while (true) {
    if (p > limit || !ReadU8(r, p, n)) return false;
    if (n == 0) return true;
    p += n + 1;
  }
}

}  // namespace

void FileGIFAnalyser::RegisterSignatures(SignatureTable& table) {
  AddKey(table, "GIF87a");
  AddKey(table, "GIF89a");
}

int FileGIFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "GIF87a") && !StartsWith(sector, 512, "GIF89a")) return 0;
  record.typeId = 27;
  return 1;
}

int FileGIFAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint64_t limit = LargestCarvedFile();
  uint32_t flags = 0;
  if (!ReadU8(r, 10, flags)) return 0;
  uint64_t p = 13 + ColourTableBytes(flags);
  uint32_t b = 0;
  if (!ReadU8(r, p, b)) return 0;
  while (b == 0x2C || b == 0x21) {
    while (b == 0x21) {
      p += 2;
      if (!SkipSubBlocks(r, p, limit)) return 0;
      ++p;
      if (!ReadU8(r, p, b)) return 0;
    }
    // Extensions (comments, application data) may also come after the last
    // image, right before the trailer.
    if (b == 0x3B) break;
    if (b != 0x2C) {
      uint32_t ahead = 0;
      while (b != 0x2C) {
        if (++ahead > kLookAhead) return 0;
        ++p;
        if (!ReadU8(r, p, b)) return 0;
      }
    }
    p += 9;
    if (!ReadU8(r, p, flags)) return 0;
    p += 1 + ColourTableBytes(flags);
    p += 1;  // LZW code size
    if (!SkipSubBlocks(r, p, limit)) return 0;
    ++p;
    // A file that stops right after an image ends there.
    if (!ReadU8(r, p, b)) break;
  }
  record.size = p + 1;
  return 1;
}

}  // namespace zida
