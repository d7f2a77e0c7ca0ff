#pragma once

// The exFAT engine's scan controller: recognises exFAT boot regions,
// directory entry sets and up-case tables while the scan streams past,
// makes a candidate from each boot region and builds the trees of the ones
// the user opens.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/SearchController.h"
#include "fat/ExFATTreeBuilder.h"
#include "formats/ExFATVolume.h"
#include "partition/SearchedPartitionInfo.h"

namespace zida {

// GetRecordKind of exFAT candidates.
inline constexpr int kRecordExFat = 4;

// Candidate flags.
enum ExFATCandidateFlags : uint32_t {
  kExFatMainBoot = 0x01,    // the main boot region at the start, checksum sound
  kExFatBackupBoot = 0x02,  // the backup boot region at start + 12 volume sectors
  kExFatRootSeen = 0x04,    // root directory entries where the boot sector puts the root
  kExFatUpCaseSeen = 0x08,  // an up-case table at a cluster start of the heap
};

class CExFATSearchedPartitionInfo : public CSearchedPartitionInfo {
 public:
  int GetRecordKind() const override { return kRecordExFat; }
  std::u16string GetLabel() const override { return label; }

  ExFATBootSector boot;
  ExFATGeometry geometry;
  uint32_t flags = 0;
  std::u16string label;
};

class CExFATSearchController : public IFileSystemSearchController {
 public:
  // Bounds of the evidence kept, so a hostile medium cannot exhaust memory.
  static constexpr size_t kMaxDirectorySectors = 16u << 20;
  static constexpr size_t kMaxFolderRefs = 16u << 20;

  CExFATSearchController() = default;
  ~CExFATSearchController() override = default;

  void SetDevice(IStorageDev* device) override { device_ = device; }
  // Blocks come whole with their bytes; their size changes nothing here.
  void SetChunkSectors(uint32_t) override {}
  void BeginSearch() override;
  int SearchSectors(uint64_t firstSector, uint64_t sectorCount, const ScanBlock& block,
                    ScanStatistics& statistics) override;
  void GetFoundPartitions(std::vector<CSearchedPartitionInfo*>& partitions) override;
  void SetRawFileSet(CRawFileSet* rawFiles) override { rawFiles_ = rawFiles; }
  int GetKind() override { return kControllerExFat; }
  std::unique_ptr<CFileNode> BuildDirectoryTree(CSearchedPartitionInfo* partition, IStorageDev* device,
                                                uint32_t partitionIndex, uint32_t reserved1, uint32_t reserved2,
                                                IDIRBuildCallback* callback) override;
  int AcceptsPartition(uint32_t type) override { return type == kFsExFat ? 1 : 0; }

  // The sectors where entry sets were met, ascending (kept for tree builds).
  const std::vector<uint64_t>& DirectorySectors() const { return directorySectors_; }

 private:
  // A folder's entry set seen in sector `sector`, naming its first cluster.
  struct FolderRef {
    uint64_t sector;
    uint32_t cluster;
  };

  void ExamineBlock(const uint8_t* data, uint64_t firstSector, uint64_t sectorCount, ScanStatistics& statistics);
  bool ExamineBootSector(uint64_t sector);
  void AddCandidate(const ExFATBootSector& boot, uint64_t start, uint32_t flag);
  void Score(CExFATSearchedPartitionInfo& c) const;
  bool SeenDirectorySector(uint64_t sector) const;

  IStorageDev* device_ = nullptr;
  CRawFileSet* rawFiles_ = nullptr;
  // Candidates by start sector.
  std::map<uint64_t, std::unique_ptr<CExFATSearchedPartitionInfo>> candidates_;
  std::vector<uint64_t> directorySectors_;
  std::vector<FolderRef> folderRefs_;
  std::vector<uint64_t> rootSectors_;    // sectors holding a bitmap and an up-case entry
  std::map<uint64_t, std::u16string> labels_;  // root sector -> label there
  std::vector<uint64_t> upCaseSectors_;  // sectors where an up-case table begins
};

}  // namespace zida
