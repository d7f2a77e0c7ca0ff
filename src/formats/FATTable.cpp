#include "formats/FATTable.h"

#include <new>

#include "core/ByteReader.h"
#include "core/Types.h"

namespace zida {

bool FATTableSignatureOk(int type, std::span<const uint8_t> head) {
  ByteReader r(head);
  switch (type) {
    case kFsFat12: return r.Has(0, 4) && (r.U32(0) & 0x00FFFFF0) == 0x00FFFFF0;
    case kFsFat16: return r.Has(0, 4) && r.U32(0) == 0xFFFFFFF8;
    case kFsFat32:
      return r.Has(0, 8) && (r.U32(0) & 0x0FFFFFFF) == 0x0FFFFFF8 && (r.U32(4) & 0x0FFFFFF8) == 0x0FFFFFF8;
    default: return false;
  }
}

CFATTable::CFATTable(IStorageDev* device, uint64_t firstSector, uint32_t sectorsPerFAT, uint64_t entries,
                     uint32_t minSectors, uint32_t maxSectors)
    : device_(device),
      firstSector_(firstSector),
      sectorsPerFAT_(sectorsPerFAT),
      entries_(entries),
      minSectors_(minSectors),
      maxSectors_(maxSectors) {}

bool CFATTable::Load() {
  buffer_.clear();
  if (!device_ || !InWindow()) return false;
  try {
    buffer_.resize(SectorsToBytes(sectorsPerFAT_));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!device_->ReadSectors(buffer_.data(), firstSector_, sectorsPerFAT_)) {
    buffer_.clear();
    return false;
  }
  return true;
}

bool CFATTable::LoadFromBytes(std::span<const uint8_t> bytes) {
  buffer_.clear();
  if (!InWindow() || bytes.size() < SectorsToBytes(sectorsPerFAT_)) return false;
  buffer_.assign(bytes.begin(), bytes.begin() + SectorsToBytes(sectorsPerFAT_));
  return true;
}

namespace {

// The largest FAT12 (4084 clusters, 6 KiB) in whole 4096-byte sectors of a 4Kn volume.
constexpr uint32_t kMaxFat12Sectors = 16;

// Entry sanity and chain shape, shared by the 16- and 32-bit tables.
// `endFrom` is the first value that ends a walk (0xFFF7 / 0x0FFFFFF7).
//
// Sanity: no entry points to cluster 1, to itself, or beyond the table.
// Shape: no two clusters lead to the same cluster, and no chain loops. Each
// cluster records the cluster that leads to it; a walk goes on only through
// clusters it reaches for the first time, so the whole check is linear in the
// number of entries whatever the chains look like. Reaching a cluster already
// passed by this same walk is a loop.
template <typename Cell, typename Entry>
bool ChainsAreSound(uint64_t entries, uint32_t endFrom, Entry entry) {
  for (uint64_t i = 2; i < entries; ++i) {
    const uint32_t v = entry(i);
    if (v == 1 || v == i || (v >= entries && v < endFrom)) return false;
  }
  std::vector<Cell> predecessor;
  std::vector<bool> onWalk;
  std::vector<uint32_t> walk;
  try {
    predecessor.assign(entries, 0);
    onWalk.assign(entries, false);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint64_t start = 2; start < entries; ++start) {
    if (predecessor[start] != 0) continue;
    walk.clear();
    walk.push_back(static_cast<uint32_t>(start));
    onWalk[start] = true;
    uint64_t current = start;
    bool sound = true;
    for (;;) {
      const uint32_t v = entry(current);
      if (v < 2 || v >= endFrom) break;  // v < entries by the sanity pass
      if (predecessor[v] == 0) {
        predecessor[v] = static_cast<Cell>(current);
      } else if (predecessor[v] != current) {
        sound = false;  // two clusters lead to v
        break;
      } else if (!onWalk[v]) {
        break;  // the rest of this chain was walked before
      }
      if (onWalk[v] && v != start) {
        sound = false;  // back on this walk: a loop
        break;
      }
      if (v == start) {
        sound = false;  // the chain leads back to where the walk began
        break;
      }
      onWalk[v] = true;
      walk.push_back(v);
      current = v;
    }
    for (uint32_t c : walk) onWalk[c] = false;
    if (!sound) return false;
    // A chain of all but two entries is taken for a loop as well.
    if (entries >= 2 && walk.size() - 1 >= entries - 2) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- FAT12

CFAT12Table::CFAT12Table(IStorageDev* device, uint64_t firstSector, uint32_t sectorsPerFAT)
    : CFATTable(device, firstSector, sectorsPerFAT, uint64_t(sectorsPerFAT) * kSectorSize * 2 / 3, 1, kMaxFat12Sectors) {}

uint32_t CFAT12Table::GetNextCluster(uint32_t cluster) {
  const uint64_t offset = uint64_t(cluster) * 3 / 2;
  ByteReader r(buffer_);
  if (buffer_.empty() || !r.Has(offset, 2)) return 0;
  uint32_t v = r.U16(offset);
  v = (cluster & 1) ? v >> 4 : v & 0xFFF;
  if (v == 0xFFF) return kFATEndAllOnes;
  if (v >= 0xFF8) return kFATEndOfChain;
  return v;
}

bool CFAT12Table::IsValid() { return !buffer_.empty() && FATTableSignatureOk(kFsFat12, buffer_); }

// ---------------------------------------------------------------- FAT16

CFAT16Table::CFAT16Table(IStorageDev* device, uint64_t firstSector, uint32_t sectorsPerFAT)
    : CFATTable(device, firstSector, sectorsPerFAT, uint64_t(sectorsPerFAT) * 256, 12, 256) {}

uint32_t CFAT16Table::GetNextCluster(uint32_t cluster) {
  if (buffer_.empty() || cluster / 256 >= sectorsPerFAT_) return 0;
  const uint32_t v = ByteReader(buffer_).U16(uint64_t(cluster) * 2);
  if (v == 0xFFFF) return kFATEndAllOnes;
  if (v >= 0xFFF8) return kFATEndOfChain;
  return v;
}

bool CFAT16Table::IsValid() {
  if (buffer_.empty() || !FATTableSignatureOk(kFsFat16, buffer_)) return false;
  ByteReader r(buffer_);
  return ChainsAreSound<uint16_t>(entries_, 0xFFF7, [&](uint64_t i) { return uint32_t(r.U16(i * 2)); });
}

// ---------------------------------------------------------------- FAT32

CFAT32Table::CFAT32Table(IStorageDev* device, uint64_t firstSector, uint32_t sectorsPerFAT)
    : CFATTable(device, firstSector, sectorsPerFAT, uint64_t(sectorsPerFAT) * 128, 1, kMaxFAT32TableSectors) {}

uint32_t CFAT32Table::GetNextCluster(uint32_t cluster) {
  if (buffer_.empty() || cluster / 128 >= sectorsPerFAT_) return 0;
  // All 32 bits as stored: a value with the top bits set ends the chain.
  return ByteReader(buffer_).U32(uint64_t(cluster) * 4);
}

bool CFAT32Table::IsValid() {
  if (buffer_.empty() || !FATTableSignatureOk(kFsFat32, buffer_)) return false;
  ByteReader r(buffer_);
  return ChainsAreSound<uint32_t>(entries_, 0x0FFFFFF7, [&](uint64_t i) { return r.U32(i * 4); });
}

// ---------------------------------------------------------------- pair and factories

CTwoFATTable::CTwoFATTable(std::unique_ptr<CFATTable> first, std::unique_ptr<CFATTable> second)
    : first_(std::move(first)), second_(std::move(second)) {}

uint32_t CTwoFATTable::GetNextCluster(uint32_t cluster) {
  if (first_) return first_->GetNextCluster(cluster);
  if (second_) return second_->GetNextCluster(cluster);
  return 0;
}

std::unique_ptr<CFATTable> NewFATTable(IStorageDev* device, int type, uint64_t firstSector, uint32_t sectorsPerFAT) {
  switch (type) {
    case kFsFat12: return std::make_unique<CFAT12Table>(device, firstSector, sectorsPerFAT);
    case kFsFat16: return std::make_unique<CFAT16Table>(device, firstSector, sectorsPerFAT);
    case kFsFat32: return std::make_unique<CFAT32Table>(device, firstSector, sectorsPerFAT);
    default: return nullptr;
  }
}

std::unique_ptr<CFATTable> MakeFATTable(IStorageDev* device, int type, uint64_t firstSector, uint32_t sectorsPerFAT) {
  auto table = NewFATTable(device, type, firstSector, sectorsPerFAT);
  if (!table) return nullptr;
  table->Load();
  if (!table->IsValid()) return nullptr;
  return table;
}

std::unique_ptr<CTwoFATTable> MakeFATPair(IStorageDev* device, uint64_t firstSectorOfCopy0, int type,
                                          uint32_t sectorsPerFAT, bool useCopy0, bool useCopy1) {
  std::unique_ptr<CFATTable> first, second;
  if (useCopy0) first = MakeFATTable(device, type, firstSectorOfCopy0, sectorsPerFAT);
  if (useCopy1 && !first) second = MakeFATTable(device, type, firstSectorOfCopy0 + sectorsPerFAT, sectorsPerFAT);
  return std::make_unique<CTwoFATTable>(std::move(first), std::move(second));
}

}  // namespace zida
