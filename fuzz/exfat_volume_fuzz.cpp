// Feeds arbitrary volumes to the exFAT boot-region reader. The input is one
// control byte, then sparse sectors: each 4-byte little-endian sector number
// is followed by 512 bytes of that sector. With bit 0 of the control byte set
// the boot checksum sector is made to match, so the fuzzer gets past it to
// the root directory.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "core/ByteReader.h"
#include "formats/ExFATVolume.h"

namespace {

class SparseVolume : public zida::IStorageDev {
 public:
  bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first >= kSectors || count > kSectors - first) return false;
    sectorsRead += count;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, count * 512);
    for (auto it = sectors.lower_bound(first); it != sectors.end() && it->first < first + count; ++it)
      std::memcpy(out + (it->first - first) * 512, it->second.data(), 512);
    return true;
  }
  uint64_t GetSectorCount() override { return kSectors; }
  int GetDeviceKind() override { return zida::kDeviceVolume; }

  // Writes the checksum of the boot region into its checksum sector.
  void Seal() {
    std::vector<uint8_t> boot(512);
    ReadSectors(boot.data(), 0, 1);
    const unsigned shift = boot[108];
    if (shift < 9 || shift > 12) return;
    const uint64_t perSector = (uint64_t{1} << shift) / 512;
    std::vector<uint8_t> region(12 * perSector * 512);
    ReadSectors(region.data(), 0, 12 * perSector);
    const uint32_t sum = zida::ExFATBootChecksum(region, perSector * 512);
    for (uint64_t s = 11 * perSector; s < 12 * perSector; ++s) {
      auto& bytes = sectors[s];
      bytes.resize(512);
      for (size_t i = 0; i < 512; i += 4) std::memcpy(bytes.data() + i, &sum, 4);
    }
  }

  static constexpr uint64_t kSectors = 1ull << 16;
  std::map<uint64_t, std::vector<uint8_t>> sectors;
  uint64_t sectorsRead = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  ++data;
  --size;
  SparseVolume dev;
  while (size >= 4 + 512) {
    const uint32_t sector = static_cast<uint32_t>(zida::ByteReader(data, 4).U32(0));
    dev.sectors[sector % SparseVolume::kSectors].assign(data + 4, data + 4 + 512);
    data += 516;
    size -= 516;
  }
  if (control & 1) dev.Seal();

  zida::ExFATVolume vol;
  uint32_t folders = 0;
  const int result = zida::OpenExFATVolume(vol, dev, &folders);
  if (result == zida::kExFatOk) {
    if (!vol.haveBitmap || !vol.haveUpCase || !vol.root) __builtin_trap();
    if (vol.label.size() > zida::kExFatMaxLabel) __builtin_trap();
    if (vol.root->dataLength > zida::kExFatMaxDirectoryBytes) __builtin_trap();
    uint32_t counted = 0;
    for (const zida::ExFATNode* n = vol.root->firstChild; n; n = n->nextSibling) {
      if (n->name.size() > zida::kExFatMaxName || n->parent != vol.root) __builtin_trap();
      if (n->flags & zida::kExFatAttrDirectory) ++counted;
    }
    if (counted != folders) __builtin_trap();
  } else if (result != zida::kExFatBadVolume && result != zida::kExFatNoMemory) {
    __builtin_trap();
  }
  zida::CloseExFATVolume(vol);
  if (vol.root || !vol.nodes.empty()) __builtin_trap();
  return 0;
}
