/*
 * Maps the shared file-system type codes to display names, once as narrow text and once as UTF-16,
 * using the same table.
 */
#include "core/Types.h"

namespace zida {

const char* FileSystemTypeName(int code) {
  switch (code) {
    case kFsFat12: return "FAT12";
    case kFsFat16: return "FAT16";
    case kFsFat32: return "FAT32";
    case kFsNtfs: return "NTFS";
    case kFsRaw: return "RAW";
    case kFsExFat: return "exFAT";
    case kFsBitLocker: return "BITLOCKER";
    // This is reached by kFsUnknown and by any value without its own case, such as 4 or 5.
    default: return "UNKNOWN";
  }
}

const char16_t* FileSystemTypeNameW(int code) {
  switch (code) {
    case kFsFat12: return u"FAT12";
    case kFsFat16: return u"FAT16";
    case kFsFat32: return u"FAT32";
    case kFsNtfs: return u"NTFS";
    case kFsRaw: return u"RAW";
    case kFsExFat: return u"exFAT";
    case kFsBitLocker: return u"BITLOCKER";
    default: return u"UNKNOWN";
  }
}

}  // namespace zida
