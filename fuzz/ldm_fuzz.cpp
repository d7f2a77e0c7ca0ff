// Feeds an arbitrary dynamic-disk database area to the record parser, then
// builds the devices of its volumes over two disks that carry the first two
// disk identifiers the database names, and reads from each device at its
// start and at its end, so hostile offsets, lengths and member counts reach
// the read mappings.
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/LdmDatabase.h"
#include "devices/LdmVolumes.h"

namespace {

// Every sector reads as a pattern of its number; a huge disk, so that
// hostile member starts are still inside it.
class PatternDisk : public zida::IStorageDev {
 public:
  bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first >= kSectors || count > kSectors - first || count > 256) return false;
    if (first % 7 == 3) return false;  // some sectors fail, for the fallbacks
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < count * 512; ++i) out[i] = static_cast<uint8_t>((first + i / 512) * 13 + i);
    return true;
  }
  uint64_t GetSectorCount() override { return kSectors; }
  int GetDeviceKind() override { return zida::kDeviceDisk; }

  static constexpr uint64_t kSectors = 1ull << 40;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048 * 512) return 0;
  const zida::LdmDatabase db = zida::ParseLdmDatabase({data, size});

  PatternDisk disks[2];
  std::vector<zida::DynamicDisk> dynamic;
  for (const auto& d : db.disks) {
    if (dynamic.size() == 2) break;
    zida::PrivHead head;
    head.diskId = d.diskId;
    head.dataStart = 63;
    dynamic.push_back({&disks[dynamic.size()], head});
  }
  std::vector<uint8_t> buffer(8 * 512);
  for (const auto& volume : db.volumes) {
    if (!zida::IsCompleteVolume(db, volume)) continue;
    auto device = zida::BuildDynamicDevice(db, volume, dynamic, "fuzz");
    if (!device) continue;
    const uint64_t sectors = device->GetSectorCount();
    const uint64_t count = sectors < 8 ? sectors : 8;
    device->ReadSectors(buffer.data(), 0, count);
    if (sectors > 0) device->ReadSectors(buffer.data(), sectors - 1, 1);
    std::vector<zida::DynamicMember> members;
    device->GetMembers(members);
    device->IsSameVolume(*device);
  }
  return 0;
}
