#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/ByteReader.h"
#include "raw/RawByteReader.h"

namespace zida::raw {

// Helpers the analysers share: fields read through a RawByteReader, each
// answering false when the bytes are not there.
inline bool ReadU8(RawByteReader& r, uint64_t offset, uint32_t& value) {
  const uint8_t* p = r.ByteAt(offset, 1);
  if (!p) return false;
  value = *p;
  return true;
}
inline bool ReadBe16(RawByteReader& r, uint64_t offset, uint32_t& value) {
  const uint8_t* p = r.ByteAt(offset, 2);
  if (!p) return false;
  value = ByteReader(p, 2).Be16(0);
  return true;
}
inline bool ReadBe32(RawByteReader& r, uint64_t offset, uint32_t& value) {
  const uint8_t* p = r.ByteAt(offset, 4);
  if (!p) return false;
  value = ByteReader(p, 4).Be32(0);
  return true;
}
inline bool ReadLe16(RawByteReader& r, uint64_t offset, uint32_t& value) {
  const uint8_t* p = r.ByteAt(offset, 2);
  if (!p) return false;
  value = ByteReader(p, 2).U16(0);
  return true;
}
inline bool ReadLe32(RawByteReader& r, uint64_t offset, uint32_t& value) {
  const uint8_t* p = r.ByteAt(offset, 4);
  if (!p) return false;
  value = ByteReader(p, 4).U32(0);
  return true;
}

// Whether `bytes` starts with `key` (raw bytes).
inline bool StartsWith(const uint8_t* bytes, size_t size, std::string_view key) {
  return key.size() <= size && std::memcmp(bytes, key.data(), key.size()) == 0;
}

// ASCII letters compared without case.
inline bool EqualNoCase(const uint8_t* bytes, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t a = bytes[i], b = static_cast<uint8_t>(text[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<uint8_t>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// Key bytes written as a literal with embedded zeros.
template <size_t N>
std::string Key(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

}  // namespace zida::raw
