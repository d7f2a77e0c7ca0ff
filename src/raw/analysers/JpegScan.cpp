/*
 * Checks the structure of a baseline JPEG scan's entropy-coded data without decoding pixels.
 * AddHuffmanTables fills a JpegScanLayout from DHT segments. The caller then calls StepJpegScan
 * again and again with one JpegScanState; each call reads one symbol through Decode and Take,
 * which pull bytes through Fill. All reads go by logical offset through JpegPieces, so a file
 * split by a gap reads as one stream.
 */
#include "raw/analysers/JpegScan.h"

#include "raw/ChunkedReader.h"

namespace zida::raw {

namespace {

constexpr uint32_t kMarkerEoi = 0xD9;

// Gives -1 when the reader yields no byte, so a missing byte differs from every real byte value.
int ByteAt(ChunkedReader& reader, const JpegPieces& pieces, uint64_t pos) {
  const uint8_t* p = reader.At(pieces.Physical(pos));
  return p ? *p : -1;
}

// Takes the next byte of entropy-coded data into the bit buffer: a stuffed FF
// 00 is FF; any other marker ends the data.
JpegStep Fill(ChunkedReader& reader, const JpegPieces& pieces, JpegScanState& s) {
  const int b = ByteAt(reader, pieces, s.pos);
  if (b < 0) return JpegStep::kBroken;
  if (b == 0xFF) {
    const int next = ByteAt(reader, pieces, s.pos + 1);
    // FF followed by anything but 00 or D9 breaks the data, and so does FF followed by no byte; a
    // restart marker here counts as broken too.
    if (next != 0) return next == kMarkerEoi ? JpegStep::kOtherEnd : JpegStep::kBroken;
    s.pos += 2;
  } else {
    s.pos += 1;
  }
  // The unconsumed bits are the low bitCount bits of `bits`; each new byte enters at the low end.
  s.bits = (s.bits << 8) | static_cast<uint32_t>(b);
  s.bitCount += 8;
  return JpegStep::kGoOn;
}

JpegStep Take(ChunkedReader& reader, const JpegPieces& pieces, JpegScanState& s, uint32_t n) {
  while (s.bitCount < n) {
    if (const JpegStep r = Fill(reader, pieces, s); r != JpegStep::kGoOn) return r;
  }
  s.bitCount -= n;
  s.bits &= (1u << s.bitCount) - 1;
  return JpegStep::kGoOn;
}

JpegStep Decode(const JpegHuffman& table, ChunkedReader& reader, const JpegPieces& pieces, JpegScanState& s,
                uint32_t& symbol) {
  if (!table.defined) return JpegStep::kBroken;
  // The top `length` unconsumed bits are tried as a code of that length and accepted when they are
  // at most maxCode; otherwise one more bit is read, up to 16 bits.
  for (uint32_t length = 1; length <= 16; ++length) {
    while (s.bitCount < length) {
      if (const JpegStep r = Fill(reader, pieces, s); r != JpegStep::kGoOn) return r;
    }
    const int32_t code = static_cast<int32_t>((s.bits >> (s.bitCount - length)) & ((1u << length) - 1));
    if (code <= table.maxCode[length]) {
      symbol = table.symbols[(table.offset[length] + code) & 0xFF];
      s.bitCount -= length;
      s.bits &= (1u << s.bitCount) - 1;
      return JpegStep::kGoOn;
    }
  }
  return JpegStep::kBroken;
}

// After the last bits of an interval or of the image (the rest of the byte is
// padding): fill bytes, then the marker due.
JpegStep Marker(ChunkedReader& reader, const JpegPieces& pieces, JpegScanState& s, uint32_t wanted) {
  s.bits = s.bitCount = 0;
  // FF fill bytes are skipped one at a time; a marker not found within 16 steps breaks the data.
  for (int fill = 0; fill < 16; ++fill) {
    if (ByteAt(reader, pieces, s.pos) != 0xFF) return JpegStep::kBroken;
    const int m = ByteAt(reader, pieces, s.pos + 1);
    if (m == 0xFF) {
      ++s.pos;
      continue;
    }
    if (m == static_cast<int>(wanted)) {
      s.pos += 2;
      return JpegStep::kGoOn;
    }
    return m == kMarkerEoi ? JpegStep::kOtherEnd : JpegStep::kBroken;
  }
  return JpegStep::kBroken;
}

}  // namespace

bool AddHuffmanTables(const uint8_t* bytes, size_t size, JpegScanLayout& layout) {
  size_t p = 0;
  while (p < size) {
    // A table is one class/id byte, then 16 counts of codes by length, then the symbols.
    if (size - p < 17) return false;
    const uint32_t kind = bytes[p] >> 4, id = bytes[p] & 15;
    if (kind > 1 || id > 3) return false;
    uint32_t total = 0;
    for (int i = 1; i <= 16; ++i) total += bytes[p + i];
    if (total > 256 || size - p - 17 < total) return false;
    JpegHuffman& t = kind == 0 ? layout.dc[id] : layout.ac[id];
    t = JpegHuffman{};
    int32_t code = 0, index = 0;
    for (int length = 1; length <= 16; ++length) {
      const int32_t n = bytes[p + length];
      // Example: counts 0, 2, 1 for lengths 1 to 3 give maxCode -1, 1, 4 and offsets 0, 0, -2, so
      // the 3-bit code 100 maps to symbols[-2 + 4].
      t.maxCode[length] = n ? code + n - 1 : -1;
      t.offset[length] = index - code;
      index += n;
      code += n;
      // More codes of a length than it has room for.
      if (code > (1 << length)) return false;
      code <<= 1;
    }
    for (uint32_t i = 0; i < total; ++i) t.symbols[i] = bytes[p + 17 + i];
    t.defined = true;
    p += 17 + total;
  }
  return true;
}

JpegStep StepJpegScan(const JpegScanLayout& layout, ChunkedReader& reader, const JpegPieces& pieces,
                      JpegScanState& s) {
  // A fresh state, default-constructed with pos at the first entropy-coded byte, begins at the
  // first block's DC difference.
  if (layout.blocks == 0 || layout.blocks > JpegScanLayout::kMaxBlocks || s.mcu >= layout.mcus)
    return JpegStep::kBroken;
  const uint32_t b = s.block;
  uint32_t symbol = 0;
  if (s.k == 0) {
    if (const JpegStep r = Decode(layout.dc[layout.dcTable[b] & 3], reader, pieces, s, symbol); r != JpegStep::kGoOn)
      return r;
    // Eight-bit samples: differences of at most 11 bits.
    if (symbol > 11) return JpegStep::kBroken;
    if (const JpegStep r = Take(reader, pieces, s, symbol); r != JpegStep::kGoOn) return r;
    s.k = 1;
  } else {
    if (const JpegStep r = Decode(layout.ac[layout.acTable[b] & 3], reader, pieces, s, symbol); r != JpegStep::kGoOn)
      return r;
    const uint32_t run = symbol >> 4, bits = symbol & 15;
    if (bits == 0) {
      s.k = run == 15 ? s.k + 16 : 64;  // sixteen zeros, or the end of the block
    } else {
      if (bits > 10) return JpegStep::kBroken;
      s.k += run;
      if (s.k > 63) return JpegStep::kBroken;
      if (const JpegStep r = Take(reader, pieces, s, bits); r != JpegStep::kGoOn) return r;
      ++s.k;
    }
    // Sixteen zeros starting from k 49 or higher overrun the block; starting from exactly 48 they
    // end it.
    if (s.k > 64) return JpegStep::kBroken;
  }
  if (s.k < 64) return JpegStep::kGoOn;

  s.k = 0;
  if (++s.block < layout.blocks) return JpegStep::kGoOn;
  s.block = 0;
  ++s.mcu;
  if (s.mcu == layout.mcus) {
    const JpegStep r = Marker(reader, pieces, s, kMarkerEoi);
    return r == JpegStep::kGoOn ? JpegStep::kEnd : JpegStep::kBroken;
  }
  if (layout.restartInterval && s.mcu % layout.restartInterval == 0) {
    // Restart markers cycle from D0 to D7. With an interval of 4, RST0 follows MCU 4, RST1 follows
    // MCU 8, and RST0 comes again after MCU 36.
    if (const JpegStep r = Marker(reader, pieces, s, 0xD0 + (s.restarts & 7)); r != JpegStep::kGoOn) return r;
    ++s.restarts;
  }
  return JpegStep::kGoOn;
}

}  // namespace zida::raw
