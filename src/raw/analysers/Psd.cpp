#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

void FilePSDAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "8BPS"); }

int FilePSDAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "8BPS")) return 0;
  record.typeId = 49;
  return 1;
}

namespace {

int Sized(CRawFileInfo& record, uint64_t size) {
  record.size = size;
  return 1;
}

}  // namespace

int FilePSDAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint8_t* head = r.ByteAt(0, 30);
  if (!head) return 0;
  const ByteReader h(head, 30);
  if (h.Be16(4) != 1) return 0;
  for (int i = 6; i < 12; ++i) {
    if (head[i] != 0) return 0;
  }
  const uint64_t channels = h.Be16(12), height = h.Be32(14), width = h.Be32(18), depth = h.Be16(22);

  const uint64_t limit = LargestCarvedFile();
  // Section lengths that pass the largest carved file end the walk there.
  uint64_t p = 30 + uint64_t{h.Be32(26)};
  uint32_t length = 0;
  if (p > limit) return Sized(record, p);
  if (!ReadBe32(r, p, length)) return 0;  // image resources
  p += 4 + uint64_t{length};
  if (p > limit) return Sized(record, p);
  if (!ReadBe32(r, p, length)) return 0;  // layers and masks
  p += 4 + uint64_t{length};
  if (p > limit) return Sized(record, p);
  uint32_t compression = 0;
  if (!ReadBe16(r, p, compression)) return 0;
  p += 2;

  uint64_t data = 0;
  if (compression == 0) {
    // channels and depth are 16-bit, height and width 32-bit: the product
    // can pass 64 bits only through the two 32-bit factors.
    const unsigned __int128 bits =
        static_cast<unsigned __int128>(channels * depth) * height * width;
    if (bits / 8 > UINT64_MAX - p) return 0;
    data = static_cast<uint64_t>(bits / 8);
  } else if (compression == 1) {
    const uint64_t rows = channels * height;
    for (uint64_t i = 0; i < rows && p <= limit; ++i) {
      uint32_t rowBytes = 0;
      if (!ReadBe16(r, p, rowBytes)) return 0;
      data += rowBytes;
      p += 2;
    }
  } else {
    return 0;
  }
  record.size = p + data;
  return 1;
}

}  // namespace zida
