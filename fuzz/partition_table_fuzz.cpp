// Feeds arbitrary disks to the MBR/EBR/GPT walk. The input is laid out as
// sparse sectors: each 4-byte little-endian sector number is followed by 512
// bytes of that sector, so short inputs can still place EBRs anywhere.
#include <cstdint>
#include <cstring>
#include <vector>

#include "partition/PartitionTable.h"
#include "storage/MemoryStorageDev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zida::CMemoryStorageDev disk(1ull << 32);
  disk.SetRecordReads(false);
  while (size >= 4 + 512) {
    uint32_t sector;
    std::memcpy(&sector, data, 4);
    disk.Write(sector % 4096, data + 4, 512);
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
