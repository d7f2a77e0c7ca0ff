/*
 * Fills in the stored answers of a program-made entry: the constructor takes attributes and state,
 * then the name; SetMark swaps the mark and returns the old one; SetTimes stores all three times
 * together.
 */
#include "catalogue/FileProperties.h"

#include <algorithm>

namespace zida {

CMyFileProperties::CMyFileProperties(std::u16string_view name, uint16_t attributes, uint16_t state)
    : attributes_(attributes), state_(state) {
  SetName(name);
}

uint8_t CMyFileProperties::SetMark(uint8_t mark) {
  const uint8_t previous = static_cast<uint8_t>(mark_);
  mark_ = mark;
  return previous;
}

void CMyFileProperties::SetName(std::u16string_view name) {
  // At most kNameCapacity - 1 characters are kept, so a terminator always fits: a 300-character
  // name keeps 259.
  const size_t kept = std::min<size_t>(name.size(), kNameCapacity - 1);
  std::copy_n(name.data(), kept, name_);
  // Zeroing the rest of the buffer leaves no characters of a longer earlier name behind the new
  // one.
  std::fill(name_ + kept, name_ + kNameCapacity, u'\0');
  nameLength_ = static_cast<uint32_t>(kept);
}

void CMyFileProperties::SetTimes(uint64_t creation, uint64_t modification, uint64_t access) {
  creationTime_ = creation;
  modificationTime_ = modification;
  accessTime_ = access;
}

}  // namespace zida
