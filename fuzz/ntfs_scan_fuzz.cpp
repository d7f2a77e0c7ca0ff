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
#include "storage/MemoryStorageDev.h"

using namespace zida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t chunk = 1 + data[0] % 40;
  std::vector<uint8_t> image(data + 1, data + size);
  image.resize(image.size() / 512 * 512 + (image.size() % 512 ? 512 : 0));
  CMemoryStorageDev device(image);
  device.SetRecordReads(false);
  CNTFSSearchController controller;
  controller.SetDevice(&device);
  controller.SetChunkSectors(chunk);
  controller.BeginSearch();
  ScanStatistics statistics;
  const uint64_t sectors = device.GetSectorCount();
  for (uint64_t first = 0; first < sectors; first += chunk) {
    const uint64_t count = std::min<uint64_t>(chunk, sectors - first);
    const ScanBlock block{std::span<const uint8_t>(image).subspan(first * 512, count * 512)};
    controller.SearchSectors(first, count, block, statistics);
  }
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
