/*
 * Decides whether an entry's attribute bits overlap the filter value.
 */
#include "search/FileFilter.h"

namespace zida {

namespace {
// The attribute bits a filter value can select.
constexpr uint32_t kFilterableAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | 0x08 | kAttrDirectory |
                                           kAttrArchive | kAttrEncrypted | 0x400 | kAttrCompressed;
}  // namespace

bool CFileAttributeFilter::Match(const IFileProperties& properties) const {
  if ((properties.GetValidMask() & kValidAttributes) == 0) return false;
  if (value == kAcceptAll) return true;
  // The entry must report valid attributes, and a bit must be set in the value, in the attributes
  // and in the filterable set alike.
  return (value & properties.GetAttributes() & kFilterableAttributes) != 0;
}

}  // namespace zida
