#pragma once

// The FAT engine's scan controller: looks at every sector of a whole-device
// scan for FAT boot sectors, the first sectors of FAT copies and directory
// sectors, makes and confirms partition candidates from them, and builds the
// file tree of a candidate the user opens.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "catalogue/SearchController.h"
#include "fat/FATSearchedPartitionInfo.h"
#include "fat/FATTreeBuilder.h"

namespace zida {

// What the directory-sector test makes of a 512-byte sector.
struct FATDirSectorTest {
  int kind = 0;  // 0 not a directory, 1 directory sector, 2 first sector of a folder ("." and "..")
  uint32_t dotCluster = kFATNoDotCluster;
  uint32_t dotDotCluster = kFATNoDotCluster;
  uint32_t entries = 0;  // entries counted
};
FATDirSectorTest TestDirectorySector(std::span<const uint8_t> sector, const FATEntryChecks& checks = {});

// The candidate a boot sector at `partitionStart` describes, taken as the
// primary or as the backup copy; null when its geometry is impossible.
std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromBootSector(uint64_t partitionStart,
                                                                   std::span<const uint8_t> sector, bool backup,
                                                                   uint64_t deviceSectors);
// The candidate a "." sector implies for data start `dataStart` and a cluster
// of `clusterSize` sectors; null when no FAT type fits.
std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromDotSector(uint64_t dataStart, uint32_t clusterSize,
                                                                  uint64_t deviceSectors);

class CFATSearchController : public IFileSystemSearchController {
 public:
  CFATSearchController() = default;
  ~CFATSearchController() override = default;

  void SetDevice(IStorageDev* device) override { device_ = device; }
  // Blocks come whole with their bytes; their size changes nothing here.
  void SetChunkSectors(uint32_t) override {}
  void EndSearch() override;
  int SearchSectors(uint64_t firstSector, uint64_t sectorCount, const ScanBlock& block,
                    ScanStatistics& statistics) override;
  void GetFoundPartitions(std::vector<CSearchedPartitionInfo*>& partitions) override;
  void SetRawFileSet(CRawFileSet* rawFiles) override { rawFiles_ = rawFiles; }
  int GetKind() override { return kControllerFat; }
  std::unique_ptr<CFileNode> BuildDirectoryTree(CSearchedPartitionInfo* partition, IStorageDev* device,
                                                uint32_t partitionIndex, uint32_t reserved1, uint32_t reserved2,
                                                IDIRBuildCallback* callback) override;
  int AcceptsPartition(uint32_t type) override { return type <= kFsFat32 ? 1 : 0; }

  void SetOptions(const FATScanOptions& options) { options_ = options; }
  // Examines one sector read at `sector`.
  void ExamineSector(uint64_t sector, std::span<const uint8_t> bytes, ScanStatistics& statistics);
  const FATDirSectorIndex& DirectorySectors() const { return dirSectors_; }

 private:
  struct FileEntry {
    uint16_t typeId;
    uint64_t cluster;  // start cluster - 2
    uint64_t sector;   // of the directory sector
  };

  bool BootSectorStep(uint64_t sector, std::span<const uint8_t> bytes);
  void AddCandidate(std::unique_ptr<CFATSearchedPartitionInfo> candidate, bool indexFATs);
  CFATSearchedPartitionInfo* FindCandidate(uint64_t firstDataSector, uint32_t sectorsPerCluster);
  void FATSighting(uint64_t sector);
  void InferFromDotSector(uint64_t sector, uint32_t dotCluster);
  void SweepLabelsAndFiles(uint64_t sector, std::span<const uint8_t> bytes);
  uint64_t RawMatches(const CFATSearchedPartitionInfo& candidate) const;

  IStorageDev* device_ = nullptr;  // not owned
  CRawFileSet* rawFiles_ = nullptr;  // not owned
  FATScanOptions options_;
  // Ordered by first data sector.
  std::multimap<uint64_t, std::unique_ptr<CFATSearchedPartitionInfo>> candidates_;
  // First sector of each candidate's FAT copies -> candidate.
  std::multimap<uint64_t, CFATSearchedPartitionInfo*> fatIndex_;
  FATDirSectorIndex dirSectors_;
  std::vector<FileEntry> fileEntries_;
  std::map<uint64_t, std::u16string> labels_;
  std::vector<uint64_t> fatStarts_;  // every sector that begins like a FAT copy
};

}  // namespace zida
