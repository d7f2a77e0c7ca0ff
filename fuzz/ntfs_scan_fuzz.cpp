// The NTFS scan controller and its tree build over arbitrary bytes taken as a
// small disk: boot sectors, file records, index blocks and restart pages in
// any state, chunk borders anywhere (the first byte picks the chunk size).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "catalogue/FileNode.h"
#include "ntfs/NTFSSearchController.h"
#include "catalogue/ScanStatistics.h"
#include "storage/IStorageDev.h"

using namespace zida;

namespace {

class BytesDev : public IStorageDev {
 public:
  BytesDev(const uint8_t* data, size_t size) : bytes_(data, data + size) { bytes_.resize((size + 511) / 512 * 512); }
  bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    const uint64_t sectors = GetSectorCount();
    if (first >= sectors || count > sectors - first) return false;
    std::memcpy(buffer, bytes_.data() + first * 512, count * 512);
    return true;
  }
  uint64_t GetSectorCount() override { return bytes_.size() / 512; }
  int GetDeviceKind() override { return kDeviceDisk; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t chunk = 1 + data[0] % 40;
  BytesDev device(data + 1, size - 1);
  CNTFSSearchController controller;
  controller.SetDevice(&device);
  controller.SetChunkSectors(chunk);
  controller.BeginSearch();
  ScanStatistics statistics;
  const uint64_t sectors = device.GetSectorCount();
  for (uint64_t first = 0; first < sectors; first += chunk)
    controller.SearchSectors(first, std::min<uint64_t>(chunk, sectors - first), statistics);
  controller.EndSearch();
  std::vector<CSearchedPartitionInfo*> found;
  controller.GetFoundPartitions(found);
  for (size_t i = 0; i < found.size() && i < 4; ++i) {
    std::unique_ptr<CFileNode> tree = controller.BuildDirectoryTree(found[i], &device, static_cast<uint32_t>(i), 0, 0, nullptr);
    if (tree && tree->IsFileSystemNode() != 1) __builtin_trap();  // a volume node or nothing
  }
  for (CSearchedPartitionInfo* p : found) delete p;
  return 0;
}
