#pragma once

// Where the FAT engine meets the signature scan: the file-type table (type id
// of a name's extension), the RAW result set (is a carved file of a type
// starting at a sector) and the "Raw Files" subtree of a partition's free
// clusters.
//
// SEAM: the signature scan's result set and type table are not in the tree
// yet. Until they are, no name has a type, the set holds nothing and no
// "Raw Files" subtree is made. Only the bodies in FATRawSeam.cpp change when
// they land.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "catalogue/FileNode.h"

namespace zida {

class CRawFileSet;
class IDIRBuildCallback;
class IStorageDev;

// Type id of the file-type table for `name`'s extension; -1 when none.
int FATFileTypeOf(std::u16string_view name);

// True when `rawFiles` holds a carved file of type `typeId` starting at `sector`.
bool RawFileStartsAt(const CRawFileSet* rawFiles, uint64_t sector, int typeId);

// The "Raw Files" subtree of the carved files that start in clusters the
// bitmap does not mark (bit i = cluster i + 2 of the data area at
// `dataStart`). Null when there is none.
std::unique_ptr<CFileNode> BuildFATRawFiles(CRawFileSet* rawFiles, IStorageDev* device,
                                            const std::vector<bool>& usedClusters, uint64_t dataStart,
                                            uint32_t sectorsPerCluster, uint64_t clusterCount,
                                            IDIRBuildCallback* callback);

}  // namespace zida
