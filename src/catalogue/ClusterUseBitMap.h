#pragma once

#include <cstdint>
#include <vector>

#include "catalogue/ClusterUse.h"

namespace zida {

class CFileNode;

// One bit per cluster of a volume, all clear at first. Sectors outside the
// volume count as used.
class CClusterUseBitMap : public IIsClusterUsed {
 public:
  CClusterUseBitMap(uint64_t volumeStart, uint32_t sectorsPerCluster, uint64_t clusterCount);

  int IsClusterUsed(uint64_t deviceSector) override;
  // Clusters at or beyond the count, or of 2^32 and more, are ignored.
  void MarkCluster(uint64_t cluster);

  // Marks what every entry below `volume` occupies, deleted entries
  // included: the clusters of its runs up to its size (at least one), and for
  // NTFS entries the cluster of the file record.
  void FillFromTree(const CFileNode& volume);

  uint64_t ClusterCount() const { return clusterCount_; }

 private:
  void MarkSector(uint64_t deviceSector);

  uint64_t volumeStart_;
  uint32_t sectorsPerCluster_;
  uint64_t clusterCount_;
  std::vector<uint64_t> bits_;
};

}  // namespace zida
