// Feeds arbitrary bytes to the exFAT entry-set parser, to the exFAT scan
// controller and to the tree build. The input is a small volume: byte 0
// picks the cluster size (1-8 sectors) and byte 1 the root cluster; the FAT
// starts at sector 8 and the cluster heap at sector 16. Every heap sector is
// offered to the build as a place the scan met a directory.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "catalogue/FileNode.h"
#include "fat/ExFATSearchController.h"
#include "fat/ExFATTreeBuilder.h"
#include "formats/ExFATVolume.h"
#include "partition/SearchedPartitionInfo.h"
#include "catalogue/ScanStatistics.h"
#include "storage/MemoryStorageDev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  size_t sets = 0;
  zida::ParseExFATEntrySets(std::span<const uint8_t>(data, size), [&](const zida::ExFATEntrySet&) { ++sets; });

  std::vector<uint8_t> image(data, data + size);
  image.resize((size + 511) / 512 * 512);
  zida::CMemoryStorageDev device(image, zida::kDeviceVolume);
  device.SetRecordReads(false);
  const uint64_t sectors = device.GetSectorCount();

  zida::CExFATSearchController controller;
  controller.SetDevice(&device);
  controller.SetChunkSectors(64);
  controller.BeginSearch();
  zida::ScanStatistics statistics;
  for (uint64_t first = 0; first < sectors; first += 64) {
    const uint64_t count = std::min<uint64_t>(64, sectors - first);
    const zida::ScanBlock block{std::span<const uint8_t>(image).subspan(first * 512, count * 512)};
    controller.SearchSectors(first, count, block, statistics);
  }
  controller.EndSearch();
  std::vector<zida::CSearchedPartitionInfo*> found;
  controller.GetFoundPartitions(found);
  for (zida::CSearchedPartitionInfo* p : found) {
    controller.BuildDirectoryTree(p, &device, 0, 0, 0, nullptr);
    delete p;
  }

  if (sectors <= 16) return 0;
  zida::ExFATGeometry g;
  g.totalSectors = sectors;
  g.fatStart = 8;
  g.heapStart = 16;
  g.sectorsPerCluster = 1u << (data[0] % 4);
  g.clusterCount = static_cast<uint32_t>((sectors - 16) / g.sectorsPerCluster);
  g.rootCluster = 2 + data[1] % 4;
  if (g.clusterCount == 0) return 0;
  std::vector<uint64_t> hints;
  for (uint64_t s = 16; s < sectors; ++s) hints.push_back(s);
  zida::BuildExFATTree(device, g, 0, hints, nullptr);
  return 0;
}
