#include <algorithm>
#include <cstring>
#include <vector>

#include "raw/AnalyserSupport.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

namespace {

constexpr size_t kDirectoryBytes = 8192;
constexpr size_t kMakeProbeBytes = 2048;
constexpr uint32_t kMaxDepth = 5;
constexpr uint32_t kMaxChain = 16;
constexpr uint32_t kMaxSubDirectories = 32;
constexpr uint32_t kMaxPairs = 2048;
// Directories one file may make the walk visit. Sub-directory and chain
// links multiply, so without a total a crafted file could ask for billions.
constexpr uint32_t kDirectoryBudget = 256;

constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagExif = 34665;

uint32_t FieldTypeSize(uint32_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 1;
  }
}

bool IsDirectoryTag(uint32_t tag) { return tag == 330 || tag == 33424 || tag == 34665; }

struct ArrayField {
  uint32_t type = 0, count = 0, offset = 0;
  bool present = false;
};

class IfdWalker {
 public:
  explicit IfdWalker(RawByteReader& reader) : r_(reader) {}

  // The largest end offset of the data the directory chain names; false when
  // the walk fails.
  bool Walk(uint64_t offset, uint32_t depth, uint32_t chain, uint64_t& end) {
    end = 0;
    if (depth >= kMaxDepth || chain > kMaxChain || offset <= 7) return false;
    if (budget_ == 0) return false;
    --budget_;
    std::vector<uint8_t> dir(kDirectoryBytes);
    if (r_.ReadAt(offset, dir.size(), dir.data()) == 0) return false;
    const ByteReader d(dir.data(), dir.size());
    const uint32_t entries = std::min<uint32_t>(d.U16(0), (kDirectoryBytes - 2) / 12);

    uint64_t alphaOffset = 0, alphaCount = 0, imageOffset = 0, imageCount = 0;
    uint64_t thumbOffset = 0, thumbLength = 0;
    uint64_t stripOffset = 0, stripCount = 0, tileOffset = 0, tileCount = 0;
    ArrayField stripOffsets, stripCounts, tileOffsets, tileCounts;

    for (uint32_t i = 0; i < entries; ++i) {
      const size_t e = 2 + 12 * size_t{i};
      const uint32_t tag = d.U16(e), type = d.U16(e + 2), count = d.U32(e + 4), value = d.U32(e + 8);
      const uint64_t dataSize = uint64_t{count} * FieldTypeSize(type);
      if (dataSize > 4) end = std::max(end, uint64_t{value} + dataSize);
      if (count == 1 && dataSize <= 4) {
        const uint64_t v = type == 1 ? d.U8(e + 8) : type == 3 ? d.U16(e + 8) : type == 4 ? value : 0;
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
              for (uint32_t k = 0; k < n; ++k) {
                uint64_t sub = 0;
                if (!Walk(ByteReader(list.data(), list.size()).U32(4 * k), depth + 1, 0, sub)) return false;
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
    if (!PairsEnd(stripOffsets, stripCounts, pairs) || !PairsEnd(tileOffsets, tileCounts, pairs)) return false;
    end = std::max(end, pairs);

    const uint32_t next = d.U32(2 + 12 * size_t{entries});
    if (next != 0) {
      uint64_t chained = 0;
      if (Walk(next, depth, chain + 1, chained)) end = std::max(end, chained);
    }
    return true;
  }

 private:
  // Largest offset[i] + count[i] of two LONG arrays of equal length.
  bool PairsEnd(const ArrayField& offsets, const ArrayField& counts, uint64_t& end) {
    if (!offsets.present || !counts.present || offsets.type != 4 || counts.type != 4 ||
        offsets.count != counts.count) {
      return true;
    }
    const uint32_t n = std::min(offsets.count, kMaxPairs);
    std::vector<uint8_t> o(size_t{n} * 4), c(size_t{n} * 4);
    if (r_.ReadAt(offsets.offset, o.size(), o.data()) == 0 || r_.ReadAt(counts.offset, c.size(), c.data()) == 0) {
      return false;
    }
    const ByteReader ro(o.data(), o.size()), rc(c.data(), c.size());
    for (uint32_t i = 0; i < n; ++i) end = std::max(end, uint64_t{ro.U32(4 * i)} + rc.U32(4 * i));
    return true;
  }

  RawByteReader& r_;
  uint32_t budget_ = kDirectoryBudget;
};

}  // namespace

std::optional<uint32_t> TiffFiles::FindTag(const uint8_t* buffer, size_t length, uint16_t tag) {
  if (!buffer || length <= 7) return std::nullopt;
  const ByteReader b(buffer, length);
  const uint64_t first = b.U32(4);
  if (first + 12 > length) return std::nullopt;

  std::optional<uint32_t> exif;
  // Searches one directory's entries that lie in the buffer; `after` gets the
  // position following the last entry examined.
  auto search = [&](uint64_t dir, bool noteExif, uint64_t& after) -> std::optional<uint32_t> {
    after = dir + 2;
    if (dir + 2 > length) return std::nullopt;
    const uint32_t count = b.U16(dir);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t e = dir + 2 + 12 * uint64_t{i};
      if (e + 12 > length) break;
      after = e + 12;
      const uint16_t t = b.U16(e);
      if (noteExif && t == kTagExif) exif = b.U32(e + 8);
      if (t == tag) return b.U32(e + 8);
    }
    return std::nullopt;
  };

  uint64_t afterFirst = 0, ignored = 0;
  if (auto found = search(first, true, afterFirst)) return found;
  if (exif && uint64_t{*exif} + 12 <= length) {
    if (auto found = search(*exif, false, ignored)) return found;
  }
  if (afterFirst + 4 <= length) {
    const uint64_t next = b.U32(afterFirst);
    if (next != 0 && next + 12 <= length) {
      if (auto found = search(next, false, ignored)) return found;
    }
  }
  return std::nullopt;
}

void TiffFiles::RegisterSignatures(SignatureTable& table) {
  if (typeId == 69) AddKey(table, Key("II*\x00\x10"));
  else AddKey(table, Key("II*\x00"));
}

int TiffFiles::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const ByteReader h(sector, 512);
  if (typeId == 69) {
    if (!StartsWith(sector, 512, Key("II*\x00\x10"))) return 0;
    if (sector[8] == 'C' && sector[9] == 'R' && sector[10] == 2 && h.U32(4) >= 8) record.typeId = 69;
    return 1;
  }
  if (!StartsWith(sector, 512, Key("II*\x00")) || h.U32(4) < 8) return 0;
  if (FindTag(sector, 512, kTagMake)) record.typeId = static_cast<uint32_t>(typeId);
  // Taken even without a maker: such a file stays untyped and unlisted.
  return 1;
}

int TiffFiles::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  if (typeId != 69) {
    uint8_t head[kMakeProbeBytes];
    if (r.ReadAt(0, sizeof head, head) == 0) return 0;
    const auto make = FindTag(head, sizeof head, kTagMake);
    if (make && uint64_t{*make} + 30 <= sizeof head) {
      const uint8_t* m = head + *make;
      if (std::memcmp(m, "SONY", 5) == 0) {
        record.typeId = std::memcmp(m + 6, "DSC-R1", 6) == 0 ? 72 : 71;
      } else if (std::memcmp(m, "Canon", 5) == 0) {
        record.typeId = 70;
      }
    } else {
      static constexpr char kSony[] = "SONY";
      if (std::search(head, head + sizeof head, kSony, kSony + 4) != head + sizeof head) record.typeId = 71;
    }
  }
  uint8_t first[kDirectoryBytes];
  if (r.ReadAt(0, sizeof first, first) == 0) return 0;
  uint64_t end = 0;
  IfdWalker walker(r);
  if (!walker.Walk(ByteReader(first, sizeof first).U32(4), 0, 0, end)) return 0;
  record.size = end;
  return 1;
}

}  // namespace zida
