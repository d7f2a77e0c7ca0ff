#pragma once

// Builds the file tree of one FAT partition found by a whole-device scan: the
// root when a boot sector was seen, the folders the scan met as directory
// sectors, orphaned folders as "DIR%d" and folders without a parent under
// "LOST DIR".

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/SearchController.h"
#include "formats/FATDirEntry.h"
#include "fat/FATSearchedPartitionInfo.h"

namespace zida {

class IStorageDev;

inline constexpr uint32_t kFATNoDotCluster = 0xFFFFFFFF;

// A directory sector the scan met: "." and ".." clusters when it is the first
// sector of a folder, kFATNoDotCluster otherwise.
struct FATDirSectorRecord {
  uint64_t sector = 0;
  uint32_t dotCluster = kFATNoDotCluster;
  uint32_t dotDotCluster = kFATNoDotCluster;
};

// One record per sector, ordered by sector. The scan adds them in ascending
// order, which costs an append.
class FATDirSectorIndex {
 public:
  void Add(const FATDirSectorRecord& record);
  const std::vector<FATDirSectorRecord>& Records() const { return records_; }
  void Clear() { records_.clear(); }

 private:
  std::vector<FATDirSectorRecord> records_;
};

// The scan options the FAT engine reads.
struct FATScanOptions {
  bool bootSectorSearch = true;  // boot sectors make candidates
  FATEntryChecks entryChecks;    // dates and times of directory entries
  bool useFATCopy1 = true;
  bool useFATCopy2 = true;
};

// Type id of a file name in the file-type table, -1 when its extension has none.
using FileTypeOfName = std::function<int(std::u16string_view name)>;

struct FATTypeFilter {
  const std::vector<int>* include = nullptr;  // keep only these types; null: all
  const std::vector<int>* exclude = nullptr;  // drop these types; null: none
  FileTypeOfName typeOf;                      // null: no name has a type
};

class CRawFileSet;

// Builds the tree of `partition` on `device`. `callback` may be null.
// Returns the volume node, or null when the user cancelled.
std::unique_ptr<CFileSystemNode> BuildFoundPartitionTree(IDIRBuildCallback* callback,
                                                         const FATDirSectorIndex& dirSectors,
                                                         const CFATSearchedPartitionInfo& partition,
                                                         CRawFileSet* rawFiles, IStorageDev* device,
                                                         uint32_t partitionIndex, const FATTypeFilter& filter = {},
                                                         const FATScanOptions& options = {});

}  // namespace zida
