/*
 * Recognizes the 7-byte RAR marker and sizes the archive by walking the blocks that follow it.
 * ReadBlock reads each block's type (byte 2) and little-endian header size (bytes 5 and 6), then
 * checks the fields that type requires. It gives the block's length: the header plus any data
 * length stored at offset 7. An invalid block ends the walk and keeps what came before it; a block
 * that cannot be read fails the sizing.
 */
#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {

const std::string kRarKey = Key("Rar!\x1A\x07\x00");
const std::string kEndOfArchive = Key("\xC4\x3D\x7B\x00\x40\x07\x00");

enum class Block { kValid, kInvalid, kUnreadable };

// Checks the block at `p` and gives its length (header and data).
Block ReadBlock(RawByteReader& r, uint64_t p, uint64_t& length) {
  const uint8_t* b = r.ByteAt(p, 7);
  if (!b) return Block::kUnreadable;
  const uint8_t type = b[2];
  const uint32_t headerSize = static_cast<uint32_t>(b[5] | (b[6] << 8));
  if (headerSize <= 6) return Block::kInvalid;
  // Bytes of the block's header that the checks of its type read.
  size_t needed = 7;
  // Each count reaches the last byte that type's checks read, so the ByteReader below stays inside
  // the fetched bytes: 16 for byte 15, 14 for byte 13, 9 for the 16-bit value at 7 and 11 for the
  // 32-bit value at 7.
  switch (type) {
    case 0x74: needed = 16; break;
    case 0x75: needed = 9; break;
    case 0x77: needed = 14; break;
    case 0x78: case 0x7A: case 0x7B: needed = 11; break;
    default: break;
  }
  if (needed > 7) {
    b = r.ByteAt(p, needed);
    if (!b) return Block::kUnreadable;
  }
  const ByteReader h(b, needed);
  switch (type) {
    case 0x73:
      if (headerSize < 10) return Block::kInvalid;
      length = headerSize;
      return Block::kValid;
    case 0x74:
      if (h.U32(11) < h.U32(7) || h.U8(15) >= 5) return Block::kInvalid;
      // Adding in 64 bits keeps a data length near 4 GiB from wrapping; a 32-byte header with 1000
      // data bytes gives 1032.
      length = uint64_t{headerSize} + h.U32(7);
      return Block::kValid;
    case 0x75:
      length = uint64_t{headerSize} + h.U16(7);
      return Block::kValid;
    case 0x76:
      length = headerSize;
      return Block::kValid;
    case 0x77:
      if (h.U8(13) != 0) return Block::kInvalid;
      length = uint64_t{headerSize} + h.U32(7);
      return Block::kValid;
    case 0x78: case 0x7A: case 0x7B:
      if (headerSize < 10) return Block::kInvalid;
      length = uint64_t{headerSize} + h.U32(7);
      return Block::kValid;
    default:
      return Block::kInvalid;
  }
}

}  // namespace

void FileRARAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, kRarKey); }

int FileRARAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, kRarKey)) return 0;
  record.typeId = 53;
  return 1;
}

// Walks the blocks after the 7-byte marker; the end-of-archive block, which
// the walk does not take as a block, is added when it follows.
int FileRARAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  uint64_t length = 0;
  // The first block after the marker must be valid, or nothing is carved.
  if (ReadBlock(r, 7, length) != Block::kValid) return 0;
  uint64_t p = 7 + length;
  while (p <= limit) {
    const Block b = ReadBlock(r, p, length);
    if (b == Block::kUnreadable) return 0;
    if (b == Block::kInvalid) break;
    p += length;
  }
  const uint8_t* end = r.ByteAt(p, 7);
  if (end && StartsWith(end, 7, kEndOfArchive)) p += 7;
  record.size = p;
  return 1;
}

}  // namespace zida
