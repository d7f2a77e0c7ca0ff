/*
 * Builds, once per process, the standard $AttrDef and $UpCase contents from compact row tables
 * rather than stored bytes. BuildAttrDef lays each AttrDefRow into a fixed 160-byte entry, and
 * BuildUpCase starts from the identity mapping and patches it with three shapes of case rules.
 * PutLe writes both little-endian. Each accessor keeps its result in a function-local static, so a
 * table is built on first use and shared afterwards; NtfsUpCase and StandardUpCase read the same
 * unit table through UpCaseUnits.
 */
#include "ntfs/NtfsTables.h"

#include <array>

namespace zida {

namespace {

// ---------------------------------------------------------------- $AttrDef

struct AttrDefRow {
  const char16_t* name;
  uint32_t type;
  uint32_t flags;
  int64_t minSize;
  // The cast in BuildAttrDef stores -1 as eight 0xFF bytes.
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
// Byte offsets inside one entry: the name fills bytes 0-127, the type follows it, and the flags
// skip the two rule fields at 132 and 136, which stay zero.
constexpr size_t kAttrDefType = 128;
constexpr size_t kAttrDefFlags = 140;
constexpr size_t kAttrDefMin = 144;
constexpr size_t kAttrDefMax = 152;

// Writes the low `width` bytes of v, lowest first, and drops higher bits: v = 0x0130 with width 2
// gives at[0] = 0x30 and at[1] = 0x01.
void PutLe(uint8_t* at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The array starts zeroed and only names, type, flags and sizes are written, so each name's
// terminating unit, both rule fields and every byte past the last row stay zero. Each name must be
// shorter than 64 units, because the copy loop stops only at the name's own zero unit.
std::array<uint8_t, kAttrDefSize> BuildAttrDef() {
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

// The table formatters write is identity except for the case pairs below,
// taken in three shapes: blocks that move by a fixed amount, runs where capital
// and small letter alternate, and single units.
struct UpCaseBlock {
  char16_t first, last;
  int added;
};
struct UpCasePairs {
  char16_t first, last;
};
struct UpCaseSingle {
  char16_t unit, upper;
};

// {first, last, added}: every unit of the block maps to unit + added.
constexpr UpCaseBlock kBlocks[] = {
    {0x0061, 0x007A, -32}, {0x00E0, 0x00F6, -32}, {0x00F8, 0x00FE, -32}, {0x0256, 0x0257, -205},
    {0x028A, 0x028B, -217}, {0x037B, 0x037D, 130}, {0x03AD, 0x03AF, -37}, {0x03B1, 0x03C1, -32},
    {0x03C3, 0x03CB, -32}, {0x03CD, 0x03CE, -63}, {0x0430, 0x044F, -32}, {0x0450, 0x045F, -80},
    {0x0561, 0x0586, -48}, {0x1F00, 0x1F07, 8}, {0x1F10, 0x1F15, 8}, {0x1F20, 0x1F27, 8},
    {0x1F30, 0x1F37, 8}, {0x1F40, 0x1F45, 8}, {0x1F60, 0x1F67, 8}, {0x1F70, 0x1F71, 74},
    {0x1F72, 0x1F75, 86}, {0x1F76, 0x1F77, 100}, {0x1F78, 0x1F79, 128}, {0x1F7A, 0x1F7B, 112},
    {0x1F7C, 0x1F7D, 126}, {0x1F80, 0x1F87, 8}, {0x1F90, 0x1F97, 8}, {0x1FA0, 0x1FA7, 8},
    {0x1FB0, 0x1FB1, 8}, {0x1FD0, 0x1FD1, 8}, {0x1FE0, 0x1FE1, 8}, {0x2170, 0x217F, -16},
    {0x24D0, 0x24E9, -26}, {0x2C30, 0x2C5E, -48}, {0x2D00, 0x2D25, -7264}, {0xFF41, 0xFF5A, -32},
};
// {first, last}: upper and lower case alternate, the lower case one unit above its capital.
constexpr UpCasePairs kPairs[] = {
    {0x0101, 0x012F}, {0x0133, 0x0137}, {0x013A, 0x0148}, {0x014B, 0x0177}, {0x017A, 0x017E}, {0x0183, 0x0185},
    {0x0188, 0x0188}, {0x018C, 0x018C}, {0x0192, 0x0192}, {0x0199, 0x0199}, {0x01A1, 0x01A5}, {0x01A8, 0x01A8},
    {0x01AD, 0x01AD}, {0x01B0, 0x01B0}, {0x01B4, 0x01B6}, {0x01B9, 0x01B9}, {0x01BD, 0x01BD}, {0x01CE, 0x01DC},
    {0x01DF, 0x01EF}, {0x01F5, 0x01F5}, {0x01F9, 0x021F}, {0x0223, 0x0233}, {0x023C, 0x023C}, {0x0242, 0x0242},
    {0x0247, 0x024F}, {0x0371, 0x0373}, {0x0377, 0x0377}, {0x03D9, 0x03EF}, {0x03F8, 0x03F8}, {0x03FB, 0x03FB},
    {0x0461, 0x0481}, {0x048B, 0x04BF}, {0x04C2, 0x04CE}, {0x04D1, 0x0523}, {0x1E01, 0x1E95}, {0x1EA1, 0x1EFF},
    {0x2184, 0x2184}, {0x2C61, 0x2C61}, {0x2C68, 0x2C6C}, {0x2C73, 0x2C73}, {0x2C76, 0x2C76}, {0x2C81, 0x2CE3},
    {0xA641, 0xA65F}, {0xA663, 0xA66D}, {0xA681, 0xA697}, {0xA723, 0xA72F}, {0xA733, 0xA76F}, {0xA77A, 0xA77C},
    {0xA77F, 0xA787}, {0xA78C, 0xA78C},
};
// Units whose capital lies elsewhere.
constexpr UpCaseSingle kSingles[] = {
    {0x00FF, 0x0178}, {0x0180, 0x0243}, {0x0195, 0x01F6}, {0x019A, 0x023D}, {0x019E, 0x0220}, {0x01BF, 0x01F7},
    {0x01C6, 0x01C4}, {0x01C9, 0x01C7}, {0x01CC, 0x01CA}, {0x01DD, 0x018E}, {0x01F3, 0x01F1}, {0x0250, 0x2C6F},
    {0x0251, 0x2C6D}, {0x0253, 0x0181}, {0x0254, 0x0186}, {0x0259, 0x018F}, {0x025B, 0x0190}, {0x0260, 0x0193},
    {0x0263, 0x0194}, {0x0268, 0x0197}, {0x0269, 0x0196}, {0x026B, 0x2C62}, {0x026F, 0x019C}, {0x0271, 0x2C6E},
    {0x0272, 0x019D}, {0x0275, 0x019F}, {0x027D, 0x2C64}, {0x0280, 0x01A6}, {0x0283, 0x01A9}, {0x0288, 0x01AE},
    {0x0289, 0x0244}, {0x028C, 0x0245}, {0x0292, 0x01B7}, {0x03AC, 0x0386}, {0x03CC, 0x038C}, {0x03D7, 0x03CF},
    {0x03F2, 0x03F9}, {0x04CF, 0x04C0}, {0x1D79, 0xA77D}, {0x1D7D, 0x2C63}, {0x1F51, 0x1F59}, {0x1F53, 0x1F5B},
    {0x1F55, 0x1F5D}, {0x1F57, 0x1F5F}, {0x1FB3, 0x1FBC}, {0x1FC3, 0x1FCC}, {0x1FE5, 0x1FEC}, {0x1FF3, 0x1FFC},
    {0x214E, 0x2132}, {0x2C65, 0x023A}, {0x2C66, 0x023E},
};

// The three passes run in order, so a unit named by more than one rule takes the value of the last
// pass. In a pairs run the loop steps by two from first: {0x0133, 0x0137} maps 0x0133 to 0x0132
// and 0x0137 to 0x0136, while 0x0134 and 0x0136 keep themselves. A block adds its offset, so
// {0x0061, 0x007A, -32} maps 0x0061 to 0x0041.
std::array<char16_t, kUpCaseEntries> BuildUpCase() {
  std::array<char16_t, kUpCaseEntries> up{};
  for (size_t i = 0; i < kUpCaseEntries; ++i) up[i] = static_cast<char16_t>(i);
  for (const UpCaseBlock& b : kBlocks)
    for (uint32_t c = b.first; c <= b.last; ++c) up[c] = static_cast<char16_t>(int(c) + b.added);
  for (const UpCasePairs& p : kPairs)
    for (uint32_t c = p.first; c <= p.last; c += 2) up[c] = static_cast<char16_t>(c - 1);
  for (const UpCaseSingle& s : kSingles) up[s.unit] = s.upper;
  return up;
}

// The one table that NtfsUpCase and BuildUpCaseBytes both read.
const std::array<char16_t, kUpCaseEntries>& UpCaseUnits() {
  static const std::array<char16_t, kUpCaseEntries> table = BuildUpCase();
  return table;
}

// Two bytes per unit, in the table's index order.
std::array<uint8_t, kUpCaseSize> BuildUpCaseBytes() {
  std::array<uint8_t, kUpCaseSize> bytes{};
  const auto& up = UpCaseUnits();
  for (size_t i = 0; i < kUpCaseEntries; ++i) PutLe(bytes.data() + 2 * i, up[i], 2);
  return bytes;
}

}  // namespace

// The span refers to the static array, so it stays valid for the life of the program.
std::span<const uint8_t, kAttrDefSize> StandardAttrDef() {
  static const std::array<uint8_t, kAttrDefSize> bytes = BuildAttrDef();
  return bytes;
}

// Indexes with the raw unit, so kUpCaseEntries must cover every 16-bit value; a unit with no rule
// maps to itself.
char16_t NtfsUpCase(char16_t unit) { return UpCaseUnits()[unit]; }

std::span<const uint8_t, kUpCaseSize> StandardUpCase() {
  static const std::array<uint8_t, kUpCaseSize> bytes = BuildUpCaseBytes();
  return bytes;
}

}  // namespace zida
