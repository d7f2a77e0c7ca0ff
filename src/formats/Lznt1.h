#pragma once

// LZNT1, the compression of NTFS compressed files: a compression unit is a
// sequence of chunks, each a u16 header and at most 4096 bytes of output.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace zida {

inline constexpr size_t kLznt1ChunkOutput = 4096;

// Decodes the payload of one compressed chunk (the bytes after its header)
// into `out`. Returns the bytes produced, never more than 4096. A back
// reference before the start of the chunk, or output past 4096 bytes, makes
// the chunk corrupt: `corrupt` is set and what was decoded until then is
// returned.
size_t Lznt1DecodeChunk(std::span<const uint8_t> payload, uint8_t* out, bool* corrupt = nullptr);

// Receives the output of one chunk; answers 0 to go on, anything else stops
// the unit and becomes its result.
using Lznt1Sink = std::function<int(const uint8_t* data, size_t size)>;

// Walks the chunks of one compression unit and hands each chunk's output to
// `sink`, in order. Stops at a zero header, at a chunk that does not fit in
// the unit, or at the end of the unit. A corrupt chunk yields what it decoded,
// zero-filled to 4096 bytes, so the chunks after it keep their place in the
// file. Returns 0, or the sink's answer that stopped it.
int Lznt1DecompressUnit(std::span<const uint8_t> unit, const Lznt1Sink& sink);

}  // namespace zida
