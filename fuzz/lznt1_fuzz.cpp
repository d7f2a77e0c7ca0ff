// LZNT1 compression units: output per chunk stays within 4096 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "formats/Lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zida::Lznt1DecompressUnit(std::span<const uint8_t>(data, size), [](const uint8_t*, size_t n) {
    if (n > zida::kLznt1ChunkOutput) std::abort();
    return 0;
  });
  return 0;
}
