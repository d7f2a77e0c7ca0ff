#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zida {

// The one way parsers read on-disk fields: little-endian (or explicitly
// big-endian) integers at an offset of a byte span, bounds-checked. A field
// that does not lie wholly inside the span reads as 0 and clears ok(), so a
// parser can read a structure first and test once.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  ByteReader(const void* data, size_t size) : bytes_(static_cast<const uint8_t*>(data), size) {}

  size_t size() const { return bytes_.size(); }
  bool ok() const { return ok_; }
  bool Has(size_t offset, size_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::span<const uint8_t> bytes() const { return bytes_; }

  uint8_t U8(size_t offset) const { return static_cast<uint8_t>(Le(offset, 1)); }
  uint16_t U16(size_t offset) const { return static_cast<uint16_t>(Le(offset, 2)); }
  uint32_t U32(size_t offset) const { return static_cast<uint32_t>(Le(offset, 4)); }
  uint64_t U64(size_t offset) const { return Le(offset, 8); }
  // Little-endian unsigned of 1-8 bytes.
  uint64_t Le(size_t offset, size_t width) const;
  uint16_t Be16(size_t offset) const { return static_cast<uint16_t>(Be(offset, 2)); }
  uint32_t Be32(size_t offset) const { return static_cast<uint32_t>(Be(offset, 4)); }
  uint64_t Be64(size_t offset) const { return Be(offset, 8); }
  uint64_t Be(size_t offset, size_t width) const;
  // Sub-span, empty (and ok() cleared) when out of bounds.
  std::span<const uint8_t> Sub(size_t offset, size_t length) const;

 private:
  std::span<const uint8_t> bytes_;
  mutable bool ok_ = true;
};

}  // namespace zida
