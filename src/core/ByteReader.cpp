/*
 * Reads integers and sub-spans from a byte span with bounds checks, clearing ok_ on a bad read
 * instead of throwing; Le reads bytes 01 02 as 0x0201 and Be reads them as 0x0102.
 */
#include "core/ByteReader.h"

namespace zida {

uint64_t ByteReader::Le(size_t offset, size_t width) const {
  // A width of 0 or more than 8 bytes cannot fill a uint64_t, so it fails like an out-of-range
  // read, returning 0 with ok_ false.
  if (width == 0 || width > 8 || !Has(offset, width)) {
    ok_ = false;
    return 0;
  }
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | bytes_[offset + i];
  return v;
}

uint64_t ByteReader::Be(size_t offset, size_t width) const {
  if (width == 0 || width > 8 || !Has(offset, width)) {
    ok_ = false;
    return 0;
  }
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | bytes_[offset + i];
  return v;
}

std::span<const uint8_t> ByteReader::Sub(size_t offset, size_t length) const {
  // An out-of-range span gives an empty span and sets ok_ to false.
  if (!Has(offset, length)) {
    ok_ = false;
    return {};
  }
  return bytes_.subspan(offset, length);
}

}  // namespace zida
