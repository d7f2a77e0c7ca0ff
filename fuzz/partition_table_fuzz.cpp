// Feeds arbitrary disks to the MBR/EBR/GPT walk. The input is laid out as
// sparse sectors: each 4-byte little-endian sector number is followed by 512
// bytes of that sector, so short inputs can still place EBRs anywhere.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "partition/PartitionTable.h"

namespace {

class SparseDisk : public zida::IStorageDev {
 public:
  bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first >= kSectors || count > kSectors - first || count > 64) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < count; ++i) {
      auto it = sectors.find(first + i);
      if (it == sectors.end()) std::memset(out + i * 512, 0, 512);
      else std::memcpy(out + i * 512, it->second.data(), 512);
    }
    return true;
  }
  uint64_t GetSectorCount() override { return kSectors; }
  int GetDeviceKind() override { return zida::kDeviceDisk; }

  static constexpr uint64_t kSectors = 1ull << 32;
  std::map<uint64_t, std::vector<uint8_t>> sectors;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SparseDisk disk;
  while (size >= 4 + 512) {
    uint32_t sector;
    std::memcpy(&sector, data, 4);
    disk.sectors[sector % 4096].assign(data + 4, data + 4 + 512);
    data += 516;
    size -= 516;
  }
  zida::PartitionList list;
  zida::AnalyzePartitionTable(disk, list, nullptr);
  for (const auto& r : list) {
    if (r->count <= 0 || !r->device) __builtin_trap();
  }
  return 0;
}
