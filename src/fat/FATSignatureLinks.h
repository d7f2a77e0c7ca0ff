#pragma once

// Where the FAT engine meets the signature scan: the file-type table (type id
// of a name's extension), the result set (is a carved file of a type starting
// at a sector) and the "Raw Files" subtree of a partition's free clusters.

#include <cstdint>
#include <memory>
#include <string_view>

#include "catalogue/FileNode.h"

namespace zida {

class CRawFileSet;
class IDIRBuildCallback;
class IIsClusterUsed;
class IStorageDev;

// Type id of the file-type table for `name`'s extension; -1 when none.
int FATFileTypeOf(std::u16string_view name);

// True when `rawFiles` holds a carved file of type `typeId` starting at `sector`.
bool RawFileStartsAt(const CRawFileSet* rawFiles, uint64_t sector, int typeId);

// The "Raw Files" subtree of the carved files that start in clusters
// `clusterUse` does not report as used. Null when there is none.
std::unique_ptr<CFileNode> BuildFATRawFiles(CRawFileSet* rawFiles, IStorageDev* device, IIsClusterUsed* clusterUse,
                                            IDIRBuildCallback* callback);

}  // namespace zida
