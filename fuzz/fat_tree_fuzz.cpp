// The FAT scan controller over an arbitrary small disk, then the tree build of
// every candidate it keeps and of one candidate whose geometry comes from the
// input, with directory records, long names and chains as the input has them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "catalogue/FileNode.h"
#include "core/ByteReader.h"
#include "fat/FATSearchController.h"
#include "fat/FATTreeBuilder.h"
#include "catalogue/ScanStatistics.h"
#include "storage/MemoryStorageDev.h"

using namespace zida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The input as a disk, with 64 zero sectors after it.
  std::vector<uint8_t> image(data, data + size);
  image.resize(((size + 511) / 512 + 64) * 512);
  CMemoryStorageDev dev(image);
  dev.SetRecordReads(false);
  CFATSearchController fat;
  fat.SetDevice(&dev);
  fat.SetChunkSectors(6144);
  ScanStatistics stats;
  fat.SearchSectors(0, dev.GetSectorCount(), ScanBlock{image}, stats);
  fat.EndSearch();
  std::vector<CSearchedPartitionInfo*> found;
  fat.GetFoundPartitions(found);
  for (size_t i = 0; i < found.size(); ++i) {
    if (i < 4) fat.BuildDirectoryTree(found[i], &dev, static_cast<uint32_t>(i), 0, 0, nullptr);
    delete found[i];
  }

  // A candidate with the input's own idea of its geometry, kept inside the device.
  if (size >= 32) {
    ByteReader r(std::span<const uint8_t>(data, 32));
    CFATSearchedPartitionInfo p;
    p.fileSystem = r.U8(0) % 4;
    // Below 0x80 the byte itself, odd sizes too; above, the powers of two up
    // to 32768 sectors: the large clusters of big-sector volumes and beyond.
    const uint8_t spc = r.U8(1);
    p.sectorsPerCluster = spc < 0x80 ? spc : 1u << (spc & 0x0F);
    p.start = r.U16(2) % 256;
    p.firstDataSector = r.U16(4) % 2048;
    p.totalSectors = r.U32(6) % (dev.GetSectorCount() * 2 + 1);
    p.reservedSectors = r.U16(10);
    p.sectorsPerFAT = r.U32(12) % 4096;
    p.rootValue = r.U32(16);
    p.flags = r.U32(20);
    BuildFoundPartitionTree(nullptr, fat.DirectorySectors(), p, nullptr, &dev, 0);
  }
  return 0;
}
