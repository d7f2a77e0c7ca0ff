/*
 * Finds where a TIFF file's data ends by walking its directories. TiffDirectoriesEnd builds one
 * IfdWalker per call, and its Walk reads one directory at a time. For each directory it takes the
 * largest end among the directory itself, the field values stored outside it, and the offset and
 * length pairs from its strip, tile, thumbnail and other tags. It then recurses into
 * sub-directories one level deeper and follows the next-directory link along the chain. A single
 * budget shared by all those calls, together with depth, chain and count caps, bounds the work.
 */
#include "raw/analysers/TiffDirectories.h"

#include <algorithm>
#include <vector>

#include "core/ByteReader.h"
#include "raw/RawByteReader.h"

namespace zida {

namespace {

constexpr size_t kDirectoryBytes = 8192;
constexpr uint32_t kMaxDepth = 5;
constexpr uint32_t kMaxChain = 16;
constexpr uint32_t kMaxSubDirectories = 32;
constexpr uint32_t kMaxPairs = 2048;
// Directories one file may make the walk visit. Sub-directory and chain
// links multiply, so without a total a crafted file could ask for billions.
constexpr uint32_t kDirectoryBudget = 256;

// Bytes per value of a field type; unlisted types count as 1.
uint32_t FieldTypeSize(uint32_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 1;
  }
}

bool IsDirectoryTag(uint32_t tag) { return tag == 330 || tag == 33424 || tag == 34665; }

// Fields in the byte order of the file.
struct Fields {
  const ByteReader& b;
  bool big;
  uint32_t U16(size_t at) const { return big ? b.Be16(at) : b.U16(at); }
  uint32_t U32(size_t at) const { return big ? b.Be32(at) : b.U32(at); }
};

struct ArrayField {
  uint32_t type = 0, count = 0, offset = 0;
  bool present = false;
};

class IfdWalker {
 public:
  IfdWalker(RawByteReader& reader, bool big, uint64_t limit) : r_(reader), big_(big), limit_(limit) {}

  // The largest end offset of the data the directory chain names; false when
  // the walk fails.
  bool Walk(uint64_t offset, uint32_t depth, uint32_t chain, uint64_t& end) {
    end = 0;
    // Offsets 0 to 7 fall within the file header and are refused, as is any offset at or beyond
    // the limit.
    if (depth >= kMaxDepth || chain > kMaxChain || offset <= 7 || offset >= limit_) return false;
    // The budget is checked before it is spent, so at most 256 directories are visited. After that
    // every further Walk fails, and a sub-directory's failure fails its parent.
    if (budget_ == 0) return false;
    --budget_;
    std::vector<uint8_t> dir(kDirectoryBytes);
    if (r_.ReadAt(offset, dir.size(), dir.data()) == 0) return false;
    const ByteReader raw(dir.data(), dir.size());
    const Fields d{raw, big_};
    // The entry count is capped at (8192 - 6) / 12 = 682, so the entries and the link after them
    // fit in the buffer.
    const uint32_t entries = std::min<uint32_t>(d.U16(0), (kDirectoryBytes - 6) / 12);
    // The directory itself: count, entries and the next-directory link.
    end = offset + 2 + 12 * uint64_t{entries} + 4;

    uint64_t alphaOffset = 0, alphaCount = 0, imageOffset = 0, imageCount = 0;
    uint64_t thumbOffset = 0, thumbLength = 0;
    uint64_t stripOffset = 0, stripCount = 0, tileOffset = 0, tileCount = 0;
    ArrayField stripOffsets, stripCounts, tileOffsets, tileCounts;

    for (uint32_t i = 0; i < entries; ++i) {
      const size_t e = 2 + 12 * size_t{i};
      const uint32_t tag = d.U16(e), type = d.U16(e + 2), count = d.U32(e + 4), value = d.U32(e + 8);
      const uint64_t dataSize = uint64_t{count} * FieldTypeSize(type);
      // Values over 4 bytes are stored at the offset the value field holds: 3 values of type 5, at
      // 8 bytes each, end at value + 24.
      if (dataSize > 4) end = std::max(end, uint64_t{value} + dataSize);
      if (count == 1 && dataSize <= 4) {
        // A short value sits in the first bytes of the value field.
        const uint64_t v = type == 1 ? raw.U8(e + 8) : type == 3 ? d.U16(e + 8) : type == 4 ? value : 0;
        switch (tag) {
          case 273: stripOffset = v; break;
          case 279: stripCount = v; break;
          case 324: tileOffset = v; break;
          case 325: tileCount = v; break;
          case 513: thumbOffset = v; break;
          case 514: thumbLength = v; break;
          case 48320: imageOffset = v; break;
          case 48321: imageCount = v; break;
          case 48322: alphaOffset = v; break;
          case 48323: alphaCount = v; break;
          default:
            if (IsDirectoryTag(tag)) {
              uint64_t sub = 0;
              // A sub-directory starts a fresh chain one level deeper; its failure fails this
              // directory.
              if (!Walk(v, depth + 1, 0, sub)) return false;
              end = std::max(end, sub);
            }
        }
      } else if (count > 1) {
        const ArrayField f{type, count, value, true};
        switch (tag) {
          case 273: stripOffsets = f; break;
          case 279: stripCounts = f; break;
          case 324: tileOffsets = f; break;
          case 325: tileCounts = f; break;
          default:
            if (IsDirectoryTag(tag) && type == 4) {
              const uint32_t n = std::min(count, kMaxSubDirectories);
              std::vector<uint8_t> list(size_t{n} * 4);
              if (r_.ReadAt(value, list.size(), list.data()) == 0) return false;
              const ByteReader lr(list.data(), list.size());
              const Fields l{lr, big_};
              for (uint32_t k = 0; k < n; ++k) {
                uint64_t sub = 0;
                if (!Walk(l.U32(4 * k), depth + 1, 0, sub)) return false;
                end = std::max(end, sub);
              }
            }
        }
      }
    }

    end = std::max({end, alphaOffset + alphaCount, imageOffset + imageCount, thumbOffset + thumbLength});
    if (stripOffset != 0xFFFFFFFF) end = std::max(end, stripOffset + stripCount);
    if (tileOffset != 0xFFFFFFFF) end = std::max(end, tileOffset + tileCount);
    uint64_t pairs = 0;
    // Both calls share pairs, which ends as the larger of the strip and tile ends.
    if (!PairsEnd(stripOffsets, stripCounts, pairs) || !PairsEnd(tileOffsets, tileCounts, pairs)) return false;
    end = std::max(end, pairs);

    const uint32_t next = d.U32(2 + 12 * size_t{entries});
    if (next != 0) {
      uint64_t chained = 0;
      // Unlike a sub-directory, a chained directory that fails is dropped, and this directory's
      // end still stands.
      if (Walk(next, depth, chain + 1, chained)) end = std::max(end, chained);
    }
    return true;
  }

 private:
  // Largest offset[i] + count[i] of two arrays of equal length: LONG arrays,
  // or SHORT ones where a writer chose the smaller type.
  bool PairsEnd(const ArrayField& offsets, const ArrayField& counts, uint64_t& end) {
    auto wide = [](uint32_t type) { return type == 3 ? 2u : type == 4 ? 4u : 0u; };
    const uint32_t ow = wide(offsets.type), cw = wide(counts.type);
    // A missing side, a type other than SHORT or LONG, or unequal counts leave end unchanged and
    // still count as success.
    if (!offsets.present || !counts.present || ow == 0 || cw == 0 || offsets.count != counts.count) return true;
    const uint32_t n = std::min(offsets.count, kMaxPairs);
    std::vector<uint8_t> o(size_t{n} * ow), c(size_t{n} * cw);
    if (r_.ReadAt(offsets.offset, o.size(), o.data()) == 0 || r_.ReadAt(counts.offset, c.size(), c.data()) == 0) {
      return false;
    }
    const ByteReader bo(o.data(), o.size()), bc(c.data(), c.size());
    const Fields fo{bo, big_}, fc{bc, big_};
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t start = ow == 2 ? fo.U16(2 * i) : fo.U32(4 * i);
      const uint64_t length = cw == 2 ? fc.U16(2 * i) : fc.U32(4 * i);
      // In 64 bits the sum of two 32-bit values cannot wrap.
      end = std::max(end, start + length);
    }
    return true;
  }

  RawByteReader& r_;
  bool big_;
  uint64_t limit_;
  // Each walker, and so each TiffDirectoriesEnd call, starts with its own budget.
  uint32_t budget_ = kDirectoryBudget;
};

}  // namespace

bool TiffDirectoriesEnd(RawByteReader& reader, bool bigEndian, uint64_t firstDirectory, uint64_t limit,
                        uint64_t& end) {
  IfdWalker walker(reader, bigEndian, limit);
  return walker.Walk(firstDirectory, 0, 0, end);
}

}  // namespace zida
