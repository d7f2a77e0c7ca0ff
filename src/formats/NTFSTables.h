#pragma once

// Contents that every NTFS formatter writes the same way: the $AttrDef file
// and the $UpCase table. A scan compares sectors against them to find these
// files on a disk whose MFT is gone.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zida {

inline constexpr size_t kAttrDefSize = 2560;      // 16 entries of 160 bytes, five sectors
inline constexpr size_t kUpCaseEntries = 65536;
inline constexpr size_t kUpCaseSize = 131072;     // 256 sectors

// The standard $AttrDef file, byte for byte.
std::span<const uint8_t, kAttrDefSize> StandardAttrDef();

// The standard $UpCase file, byte for byte (little-endian units); sector k
// holds the units k * 256 ... k * 256 + 255.
std::span<const uint8_t, kUpCaseSize> StandardUpCase();

}  // namespace zida
