// FAT boot sectors, FAT copies of the three widths, directory entries and the
// label search on arbitrary bytes, the device reads served from the input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/FATBootSector.h"
#include "formats/FATDirEntry.h"
#include "formats/FATTable.h"
#include "storage/IStorageDev.h"

using namespace zida;

namespace {

// The input as a small disk; sectors past it read as zeroes, so a hostile
// boot sector can send reads anywhere without touching real storage.
class InputDev : public IStorageDev {
 public:
  InputDev(const uint8_t* data, size_t size) : data_(data, data + size) {}
  bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (count > 4096 || first > (uint64_t(1) << 40)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, count * 512);
    for (uint64_t s = 0; s < count; ++s) {
      const uint64_t at = (first + s) * 512;
      if (at >= data_.size()) break;
      std::memcpy(out + s * 512, data_.data() + at, std::min<uint64_t>(512, data_.size() - at));
    }
    return true;
  }
  uint64_t GetSectorCount() override { return (data_.size() + 511) / 512; }
  int GetDeviceKind() override { return kDeviceDisk; }

 private:
  std::vector<uint8_t> data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  HasBootSignature(bytes);
  LooksLikeFATStart(bytes);

  const FATBootSector boot(bytes);
  boot.TotalSectors();
  boot.FirstDataSector();
  boot.ClusterToSector(0, 2);
  FATBootSectorCopy copy(bytes);

  InputDev dev(data, size);
  if (boot.IsFAT()) {
    std::u16string label;
    ReadVolumeLabel(dev, 0, boot, label);
  }

  // The tail of the input as a FAT copy of every width, sized to fit its window.
  if (size > 512) {
    const auto table = bytes.subspan(512);
    const uint32_t sectors = static_cast<uint32_t>(table.size() / 512);
    // Each width at the size nearest the input inside its load window.
    const uint32_t window[3][2] = {{1, 12}, {12, 256}, {256, 128000}};
    for (int type : {0, 1, 2}) {
      const uint32_t spf = std::clamp(sectors, window[type][0], window[type][1]);
      auto t = NewFATTable(&dev, type, 1, spf);
      std::vector<uint8_t> padded(table.begin(), table.end());
      padded.resize(size_t(spf) * 512, 0);
      if (!t->LoadFromBytes(padded)) __builtin_trap();  // inside the window it always loads
      t->IsValid();
      for (uint32_t c : {0u, 2u, 3u, 0xFFFu, 0xFFFFu, 0x0FFFFFF7u, 0xFFFFFFFFu}) t->GetNextCluster(c);
    }
    MakeFATPair(&dev, 1, boot.IsFAT() ? boot.GetType() : 1, 12, true, true)->GetNextCluster(2);
  }

  for (size_t at = 0; at + 32 <= size; at += 32) {
    const FATDirEntry e(bytes.subspan(at, 32));
    e.IsPlausibleEntry(true);
    e.IsPlausibleEntry(false, {false, false});
    if (e.FormatShortName().size() > 12) __builtin_trap();
    e.FormatShortName(true);
    e.ReadLongNamePiece();
    e.IsDotEntry();
    e.IsDotDotEntry();
  }
  std::u16string label;
  FindLabelInBlock(bytes, label);
  return 0;
}
