/*
 * Builds the byte images of the standard $AttrDef and $UpCase files and hands each out as a
 * fixed-size span. Each row of a small table is written little-endian into a 160-byte entry of a
 * zeroed 2560-byte array. The $UpCase image holds UpCase of every one of the 65536 UTF-16 units,
 * in order. Both images are function-local statics, so each is built on its first call and its
 * span stays valid for the rest of the program.
 */
#include "formats/NTFSTables.h"

#include <array>

#include "core/UpCase.h"

namespace zida {

namespace {

// ---------------------------------------------------------------- $AttrDef

struct AttrDefRow {
  // Zero-terminated, and copied one unit at a time into the entry's first bytes; the bytes after
  // the name stay zero.
  const char16_t* name;
  uint32_t type;
  uint32_t flags;
  int64_t minSize;
  // The cast to uint64_t in BuildAttrDef writes a -1 here as eight 0xFF bytes.
  int64_t maxSize;
};

// Display and collation rules are 0 in every entry; the sixteenth entry is empty.
constexpr AttrDefRow kAttrDefRows[] = {
    {u"$STANDARD_INFORMATION", 0x10, 0x40, 48, 72},
    {u"$ATTRIBUTE_LIST", 0x20, 0x80, 0, -1},
    {u"$FILE_NAME", 0x30, 0x42, 68, 578},
    {u"$OBJECT_ID", 0x40, 0x40, 0, 256},
    {u"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, -1},
    {u"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {u"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},
    {u"$DATA", 0x80, 0x00, 0, -1},
    {u"$INDEX_ROOT", 0x90, 0x40, 0, -1},
    {u"$INDEX_ALLOCATION", 0xA0, 0x80, 0, -1},
    {u"$BITMAP", 0xB0, 0x80, 0, -1},
    {u"$REPARSE_POINT", 0xC0, 0x80, 0, 16384},
    {u"$EA_INFORMATION", 0xD0, 0x40, 8, 8},
    {u"$EA", 0xE0, 0x00, 0, 65536},
    {u"$LOGGED_UTILITY_STREAM", 0x100, 0x80, 0, 65536},
};

// Entry layout: name (64 UTF-16 units), type, display rule, collation rule,
// flags (u32 each), minimum and maximum size (i64 each).
constexpr size_t kAttrDefEntry = 160;
// The bytes between the name and the type, and the two rule words at 132 and 136, are never
// written and keep their zeros.
constexpr size_t kAttrDefType = 128;
constexpr size_t kAttrDefFlags = 140;
constexpr size_t kAttrDefMin = 144;
constexpr size_t kAttrDefMax = 152;

// Writes the low `width` bytes of v, least significant first; any bits above width * 8 are
// dropped.
void PutLe(uint8_t* at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::array<uint8_t, kAttrDefSize> BuildAttrDef() {
  // Value-initialised to zeros: 15 rows fill 2400 bytes, so the last 160 bytes form the empty
  // sixteenth entry.
  std::array<uint8_t, kAttrDefSize> bytes{};
  size_t row = 0;
  for (const AttrDefRow& r : kAttrDefRows) {
    uint8_t* e = bytes.data() + row++ * kAttrDefEntry;
    for (size_t i = 0; r.name[i]; ++i) PutLe(e + 2 * i, r.name[i], 2);
    PutLe(e + kAttrDefType, r.type, 4);
    PutLe(e + kAttrDefFlags, r.flags, 4);
    PutLe(e + kAttrDefMin, static_cast<uint64_t>(r.minSize), 8);
    PutLe(e + kAttrDefMax, static_cast<uint64_t>(r.maxSize), 8);
  }
  return bytes;
}

// ---------------------------------------------------------------- $UpCase

std::array<uint8_t, kUpCaseSize> BuildUpCaseBytes() {
  std::array<uint8_t, kUpCaseSize> bytes{};
  // Unit i goes to bytes 2i and 2i+1, so 512-byte sector k holds units k * 256 to k * 256 + 255.
  for (size_t i = 0; i < kUpCaseEntries; ++i) PutLe(bytes.data() + 2 * i, UpCase(static_cast<char16_t>(i)), 2);
  return bytes;
}

}  // namespace

std::span<const uint8_t, kAttrDefSize> StandardAttrDef() {
  // Built on the first call; since C++11 the initialisation of a local static happens once, even
  // with several threads.
  static const std::array<uint8_t, kAttrDefSize> bytes = BuildAttrDef();
  return bytes;
}

std::span<const uint8_t, kUpCaseSize> StandardUpCase() {
  static const std::array<uint8_t, kUpCaseSize> bytes = BuildUpCaseBytes();
  return bytes;
}

}  // namespace zida
