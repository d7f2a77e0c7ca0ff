#pragma once

// Building the file tree of one NTFS candidate from the file records a scan
// remembered.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/SearchController.h"
#include "ntfs/NTFSFileProperties.h"
#include "ntfs/NTFSIndexCatalogue.h"
#include "ntfs/NTFSSearchController.h"

namespace zida {

// The summary of one name of a base file record; a scan keeps one for each
// file of the volume while the tree is built, so it holds only what linking
// needs (the properties hold the rest, the record number among it): 24 bytes.
struct CCommonFileRecordInfo {
  // Owned until a tree node takes it.
  std::unique_ptr<CNTFSFileProperties> properties;
  uint64_t parent = kUnknownRecordNumber;
  int32_t store = -1;  // index of the record store it belongs to, -1 for none (LinkStore reuses it)
  uint16_t parentSequence = 0;  // the sequence number the parent reference carries
  bool directory = false;
};
// Tree nodes point at their summary while linking: the list must not grow then.
using RecordInfoList = std::vector<CCommonFileRecordInfo>;

// Sorts by record number, name, parent, folders first, then run lists, and
// drops all but one of each group of equal summaries.
void SortAndDropDuplicates(RecordInfoList& infos);

// Links the summaries of one record store below `folder`: breadth-first from
// the root directory (record 5); what is left over goes through
// LinkOrphans. `mft` numbers folders whose own number is unknown. The
// summaries' `store` is used for their place in `infos`. Returns false when
// the callback cancelled.
bool LinkStore(CFileNode& folder, RecordInfoList& infos, const MftLocation* mft, uint64_t volumeStart,
               IDIRBuildCallback* callback, const NtfsFolderNames* names = nullptr);

// Orphans: folders numbered above 24 adopt the orphans that name them. With
// `names`, an orphan whose folder record is gone goes into that folder as
// the index entries name and place it (rebuilt up to the root, `folder`, or
// up to a folder nobody names, which stays in "LostFiles"). The rest go into
// a "LostFiles" folder (lost folders directly, lost files grouped by parent
// into "#Dir1", "#Dir2", ...) added to `folder` when it is not empty.
// Returns false when the callback cancelled.
bool LinkOrphans(CFileNode& folder, RecordInfoList& infos, IDIRBuildCallback* callback,
                 const NtfsFolderNames* names = nullptr);

struct NtfsTreeJob {
  const CSearchedNTFSPartitionInfo* partition = nullptr;
  IStorageDev* device = nullptr;
  uint32_t partitionIndex = 0;
  IDIRBuildCallback* callback = nullptr;
  const std::vector<MftLocation>* mftLocations = nullptr;
  const std::vector<std::pair<uint64_t, uint64_t>>* recordRanges = nullptr;
  CRawFileSet* rawFiles = nullptr;  // carved files for the "Raw Files" subtree; may be null
  const NtfsIndexCatalogue* indexCatalogue = nullptr;  // folders named by index entries; may be null
};

// The whole build; the volume node, or null when nothing was found.
std::unique_ptr<CFileNode> BuildNtfsTree(const NtfsTreeJob& job);

}  // namespace zida
