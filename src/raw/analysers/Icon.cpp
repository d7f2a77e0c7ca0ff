/*
 * Recognizes icon and cursor files from their first sector alone and takes their size from the
 * directory. The header must start with a zero word and a kind of 1 or 2, which selects the type
 * id. The directory must hold 1 to 16 entries, each with checked fields.
 */
#include "raw/AnalyserSupport.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

namespace {
constexpr uint32_t kIconFieldBound = 0xA00001;
constexpr uint64_t kIconSizeBound = 0x100001;
}  // namespace

void FileICOAnalyser::RegisterSignatures(SignatureTable& table) {
  AddKey(table, Key("\x00\x00\x01\x00"));
  AddKey(table, Key("\x00\x00\x02\x00"));
}

int FileICOAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (h.U16(0) != 0) return 0;
  const uint16_t kind = h.U16(2);
  if (kind != 1 && kind != 2) return 0;
  const uint16_t count = h.U16(4);
  // At most 16 entries keeps the directory, at 6 + 16 × 16 = 262 bytes, within the 512-byte
  // sector.
  if (count < 1 || count > 16) return 0;
  uint64_t size = 6;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16 * i;
    if (h.U8(e) == 0 || h.U8(e + 1) == 0 || h.U8(e + 3) != 0) return 0;
    if (h.U16(e + 6) > 256) return 0;
    const uint32_t bytes = h.U32(e + 8);
    if (bytes >= kIconFieldBound || h.U32(e + 12) >= kIconFieldBound) return 0;
    // Each entry adds its data bytes plus its own 16-byte directory slot. One entry of 1000 bytes
    // gives 6 + 1016 = 1022.
    size += uint64_t{bytes} + 16;
  }
  if (size >= kIconSizeBound) return 0;
  record.typeId = kind == 1 ? 31 : 17;
  record.size = size;
  return 1;
}

}  // namespace zida
