#include "formats/Lznt1.h"

#include <algorithm>
#include <cstring>

#include "core/ByteReader.h"

namespace zida {

size_t Lznt1DecodeChunk(std::span<const uint8_t> payload, uint8_t* out, bool* corrupt) {
  if (corrupt) *corrupt = false;
  size_t in = 0;
  size_t pos = 0;
  auto fail = [&] {
    if (corrupt) *corrupt = true;
    return pos;
  };
  while (in < payload.size()) {
    const uint8_t flags = payload[in++];
    for (int bit = 0; bit < 8 && in < payload.size(); ++bit) {
      if ((flags & (1u << bit)) == 0) {
        if (pos >= kLznt1ChunkOutput) return fail();
        out[pos++] = payload[in++];
        continue;
      }
      if (payload.size() - in < 2) return fail();
      const uint16_t token = static_cast<uint16_t>(payload[in] | (payload[in + 1] << 8));
      in += 2;
      if (pos == 0) return fail();
      // The further into the chunk, the more bits go to the offset: the
      // offset field is as wide as needed to reach back to the chunk start.
      unsigned lengthBits = 12;
      for (size_t p = pos - 1; p >= 0x10; p >>= 1) --lengthBits;
      const size_t offset = (token >> lengthBits) + 1;
      const size_t length = (token & ((1u << lengthBits) - 1)) + 3;
      if (offset > pos) return fail();
      if (length > kLznt1ChunkOutput - pos) {
        // Copy what fits; the rest would overrun the chunk.
        for (size_t i = pos; i < kLznt1ChunkOutput; ++i) out[i] = out[i - offset];
        pos = kLznt1ChunkOutput;
        return fail();
      }
      // Byte by byte: an offset shorter than the length repeats the pattern.
      for (size_t i = 0; i < length; ++i, ++pos) out[pos] = out[pos - offset];
    }
  }
  return pos;
}

int Lznt1DecompressUnit(std::span<const uint8_t> unit, const Lznt1Sink& sink) {
  uint8_t chunk[kLznt1ChunkOutput];
  const ByteReader reader(unit);
  size_t at = 0;
  // Every chunk moves forward by at least 3 bytes, so the loop ends.
  while (reader.Has(at, 2)) {
    const uint16_t header = reader.U16(at);
    if (header == 0) break;
    const size_t total = (header & 0x0FFF) + 3;  // header included
    if (!reader.Has(at, total)) break;
    const std::span<const uint8_t> payload = unit.subspan(at + 2, total - 2);
    at += total;
    size_t produced;
    if (header & 0x8000) {
      bool corrupt = false;
      produced = Lznt1DecodeChunk(payload, chunk, &corrupt);
      if (corrupt) {
        std::fill(chunk + produced, chunk + kLznt1ChunkOutput, uint8_t{0});
        produced = kLznt1ChunkOutput;
      }
    } else {
      // A stored chunk: its payload as it stands, at most one chunk of output.
      produced = std::min(payload.size(), kLznt1ChunkOutput);
      std::memcpy(chunk, payload.data(), produced);
    }
    if (const int answer = sink(chunk, produced)) return answer;
  }
  return 0;
}

}  // namespace zida
