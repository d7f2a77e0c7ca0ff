#pragma once

// The file tree of one exFAT volume found by the scan: the root and every
// folder below it, deleted entry sets included, folders the scan saw that no
// walk reached under "LOST DIR".

#include <cstdint>
#include <memory>
#include <span>

#include "catalogue/FileNode.h"
#include "formats/ExFATVolume.h"

namespace zida {

class IStorageDev;
class IDIRBuildCallback;
class CRawFileSet;

// Where the parts of a volume lie, in 512-byte device sectors.
struct ExFATGeometry {
  uint64_t start = 0;         // the main boot sector
  uint64_t totalSectors = 0;  // volume length
  uint64_t fatStart = 0;
  uint64_t heapStart = 0;     // cluster 2
  uint32_t sectorsPerCluster = 0;
  uint32_t clusterCount = 0;  // no more than the volume length leaves room for
  uint32_t rootCluster = 0;

  bool ValidCluster(uint64_t cluster) const { return cluster >= 2 && cluster < uint64_t{clusterCount} + 2; }
  uint64_t ClusterSector(uint32_t cluster) const { return heapStart + uint64_t{cluster - 2} * sectorsPerCluster; }
  uint64_t ClusterBytes() const { return uint64_t{sectorsPerCluster} * 512; }
  // The cluster holding device sector `sector`; 0 outside the heap.
  uint32_t ClusterOf(uint64_t sector) const;
};

// The geometry of the volume whose main boot sector is at `start`. False
// when the boot sector is not one we can address or places nothing inside
// its own length.
bool MakeExFATGeometry(const ExFATBootSector& boot, uint64_t start, ExFATGeometry& geometry);

// Builds the tree of the volume: a "%d exFAT" node (number = partitionIndex
// + 1) with the label. `directorySectors` (ascending) are the sectors where
// the scan met entry sets; those in clusters no walk reached are read as
// lost folders. The carved files of `rawFiles` (may be null) that start in
// clusters the allocation bitmap marks free go into a "Raw Files" folder.
// Null when the user cancelled through `callback` (may be null).
std::unique_ptr<CFileSystemNode> BuildExFATTree(IStorageDev& device, const ExFATGeometry& geometry,
                                                uint32_t partitionIndex, std::span<const uint64_t> directorySectors,
                                                IDIRBuildCallback* callback, CRawFileSet* rawFiles = nullptr);

}  // namespace zida
