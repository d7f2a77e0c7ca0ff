#pragma once

#include <cstddef>
#include <cstdint>

namespace zida {

class ChunkedReader;

namespace raw {

// One Huffman table of a JPEG, in canonical form.
struct JpegHuffman {
  bool defined = false;
  int32_t maxCode[17] = {};  // largest code of each length; -1 when none
  int32_t offset[17] = {};   // index of the first symbol of each length, minus its first code
  uint8_t symbols[256] = {};
};

// What the check of a sequential (baseline) scan needs: the tables, the
// blocks of one MCU, the MCU count and the restart interval.
struct JpegScanLayout {
  static constexpr uint32_t kMaxBlocks = 10;
  JpegHuffman dc[4], ac[4];
  uint32_t blocks = 0;  // per MCU
  uint8_t dcTable[kMaxBlocks] = {}, acTable[kMaxBlocks] = {};
  uint64_t mcus = 0;
  uint32_t restartInterval = 0;  // MCUs; 0 when there are no restart markers
};

// Adds the tables of one DHT segment's contents; false when it is malformed.
bool AddHuffmanTables(const uint8_t* bytes, size_t size, JpegScanLayout& layout);

// Where the check is in the entropy-coded data. `pos` is a logical offset in
// the file; the pieces map it to the medium.
struct JpegScanState {
  uint64_t pos = 0;  // next byte to read
  uint32_t bits = 0, bitCount = 0;
  uint64_t mcu = 0;
  uint32_t block = 0;  // in the MCU
  uint32_t k = 0;      // coefficient of the block; 0: its DC difference is next
  uint32_t restarts = 0;
};

// A file's bytes in two pieces: logical offsets from `firstPieceEnd` on lie
// `gapBytes` further on the medium. One piece: firstPieceEnd = UINT64_MAX.
struct JpegPieces {
  uint64_t firstPieceEnd = UINT64_MAX;
  uint64_t gapBytes = 0;
  uint64_t Physical(uint64_t pos) const { return pos < firstPieceEnd ? pos : pos + gapBytes; }
};

enum class JpegStep {
  kGoOn,       // one symbol read
  kEnd,        // the last MCU followed by the end-of-image marker; pos is after it
  kBroken,     // data that no encoder writes; pos is about where
  kOtherEnd,   // an end-of-image marker before the last MCU: another picture's end
};

// Reads one Huffman symbol (with its extra bits) of the scan, and past a
// block's, an interval's or the image's end when it completes one. Only the
// structure is checked: codes, coefficient counts, restart markers in order,
// the MCU count and the end-of-image marker; no pixel is computed.
JpegStep StepJpegScan(const JpegScanLayout& layout, ChunkedReader& reader, const JpegPieces& pieces,
                      JpegScanState& state);

}  // namespace raw
}  // namespace zida
