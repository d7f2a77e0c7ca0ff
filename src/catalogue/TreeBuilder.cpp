/*
 * Builds one result tree from the chosen partitions. Each partition gets a progress callback and
 * the first controller that accepts its file-system type, and the volume node it builds is
 * attached under a new root. Once every partition is done, files of size 0 are pruned and each
 * file-system node's totals are recounted. Both helpers walk the tree with an explicit stack
 * instead of recursion, so deep trees cannot overflow the call stack.
 */
#include "catalogue/TreeBuilder.h"

#include <vector>

#include "catalogue/BuildProgress.h"
#include "partition/SearchedPartitionInfo.h"

namespace zida {

PartitionTreesResult BuildPartitionTrees(const std::vector<CSearchedPartitionInfo*>& partitions,
                                         const std::vector<IFileSystemSearchController*>& controllers,
                                         IStorageDev* device, const PartitionTreeHooks& hooks) {
  PartitionTreesResult result;
  std::unique_ptr<CFileSystemNode> root = BuildRootFileNode(hooks.rootName);

  uint32_t index = 0;
  for (CSearchedPartitionInfo* partition : partitions) {
    // The index is taken before the null skip, so the third list entry is always index 2, even
    // when an earlier entry is null or unbuilt.
    const uint32_t partitionIndex = index++;
    if (!partition) continue;
    std::unique_ptr<IDIRBuildCallback> callback =
        hooks.makeCallback ? hooks.makeCallback(*partition, partitionIndex) : nullptr;
    if (!callback) callback = std::make_unique<CDIRBuildCallback>();

    IFileSystemSearchController* builder = nullptr;
    for (IFileSystemSearchController* c : controllers) {
      if (c && c->AcceptsPartition(static_cast<uint32_t>(partition->fileSystem)) == 1) {
        builder = c;
        break;
      }
    }
    std::unique_ptr<CFileNode> volume =
        builder ? builder->BuildDirectoryTree(partition, device, partitionIndex, 0, 0, callback.get()) : nullptr;
    // Cancel is read after the build because a cancelled builder still returns its partial tree;
    // it must be read before the callback is reset.
    const bool cancelled = callback->Poll() == kBuildCancelled;
    if (callback->NodeCapReached()) result.nodeCapReached = true;
    callback.reset();  // closes the progress window

    if (cancelled) {
      result.cancelled = true;
      // The result's root stays null; the local root and volume free everything built so far on
      // return.
      return result;  // root and the partial volume go with everything built so far
    }
    if (!volume) continue;
    if (volume->IsFileSystemNode() == 1 && volume->GetFileSystemType() == kFsFat32 && hooks.addFat32Alternatives) {
      hooks.addFat32Alternatives(static_cast<CFileSystemNode&>(*volume), *partition);
    }
    root->AppendChild(std::move(volume));
  }

  RemoveEmptyFiles(root.get());
  // With no volume attached, the root is dropped and result.root stays null.
  if (!root->GetFirstChild()) return result;
  RecountAllStatistics(root.get());
  result.root = std::move(root);
  return result;
}

size_t RemoveEmptyFiles(CFileNode* root) {
  if (!root) return 0;
  size_t removed = 0;
  std::vector<CFileNode*> folders{root};
  while (!folders.empty()) {
    CFileNode* folder = folders.back();
    folders.pop_back();
    for (CFileNode* c = folder->GetFirstChild(); c;) {
      // The successor is read first because removing and deleting c breaks its sibling link.
      CFileNode* next = c->GetNextSibling();
      if (c->IsFolder()) {
        folders.push_back(c);
      } else if (c->GetProperties() && c->GetProperties()->GetSize() == 0) {
        folder->RemoveChild(c);
        delete c;
        ++removed;
      }
      c = next;
    }
  }
  return removed;
}

void RecountAllStatistics(CFileNode* root) {
  if (!root) return;
  std::vector<CFileNode*> pending{root};
  while (!pending.empty()) {
    CFileNode* n = pending.back();
    pending.pop_back();
    if (n->IsFileSystemNode() == 1) static_cast<CFileSystemNode*>(n)->RecountStatistics();
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) pending.push_back(c);
  }
}

}  // namespace zida
