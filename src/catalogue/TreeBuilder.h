#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/SearchController.h"

namespace zida {

class CSearchedPartitionInfo;
class IStorageDev;

struct PartitionTreeHooks {
  // The progress callback of one build; the GUI shows its window when making
  // it and closes it when the callback is destroyed. Null: a quiet
  // CDIRBuildCallback.
  std::function<std::unique_ptr<IDIRBuildCallback>(CSearchedPartitionInfo& partition, uint32_t index)> makeCallback;
  // Adds the carved "#2" alternatives to a FAT32 volume node before it is attached.
  std::function<void(CFileSystemNode& volume, CSearchedPartitionInfo& partition)> addFat32Alternatives;
  std::u16string rootName = u"Root";
};

struct PartitionTreesResult {
  // Null when the user cancelled or nothing was found.
  std::unique_ptr<CFileSystemNode> root;
  bool cancelled = false;
  // Some volume reached the cap on entries: its tree lacks the rest.
  bool nodeCapReached = false;
};

// Builds the result tree of the partitions the user chose, in list order,
// under one "Root": each with the first controller (in container order) that
// accepts its type, numbered by its place in the list whether it was built or
// not. A cancel discards everything built so far. Files of size 0 are then
// removed and the totals of every volume node recounted. No pointer is owned.
PartitionTreesResult BuildPartitionTrees(const std::vector<CSearchedPartitionInfo*>& partitions,
                                         const std::vector<IFileSystemSearchController*>& controllers,
                                         IStorageDev* device, const PartitionTreeHooks& hooks = {});

// Unlinks and deletes every file of size 0 below `root`, descending through
// folders only. Returns how many were removed.
size_t RemoveEmptyFiles(CFileNode* root);

// Recounts the statistics of every file-system node in the tree, `root` included.
void RecountAllStatistics(CFileNode* root);

}  // namespace zida
