#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zida {

class IStorageDev;

// Reads a carved file's bytes by offset from its start sector through a few
// cached chunks of its own. For searches that go back and forth between two
// places (the end of a file's first piece and the candidates for its second),
// where the one shared window of RawByteReader would be read again each time.
class ChunkedReader {
 public:
  static constexpr uint64_t kChunkBytes = 128 * 1024;

  ChunkedReader(IStorageDev* device, uint64_t startSector) : device_(device), startSector_(startSector) {}

  // The byte at `offset`, with `available` (when given) receiving how many
  // bytes from there the chunk holds; null when the device cannot give it.
  const uint8_t* At(uint64_t offset, size_t* available = nullptr);
  // Bytes read from the device so far.
  uint64_t BytesRead() const { return bytesRead_; }

 private:
  struct Chunk {
    uint64_t index = UINT64_MAX;
    uint64_t valid = 0;  // bytes read into it
    uint64_t used = 0;   // when it last answered, for eviction
    std::unique_ptr<uint8_t[]> bytes;
  };

  IStorageDev* device_;  // not owned
  uint64_t startSector_;
  std::array<Chunk, 4> chunks_;
  uint64_t clock_ = 0;
  uint64_t bytesRead_ = 0;
};

}  // namespace zida
