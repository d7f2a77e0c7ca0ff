#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/SearchController.h"
#include "partition/SearchedPartitionInfo.h"

namespace zida {

// Evidence bits of an NTFS candidate.
enum NtfsEvidence : uint32_t {
  kEvidenceBootFirst = 0x01,   // boot sector in the first sector
  kEvidenceBootLast = 0x02,    // boot sector in the last sector (the backup)
  kEvidenceMftPair = 0x04,     // $MFT and $MFTMirr agree on the start
  kEvidenceMft = 0x08,         // a $MFT record where its own first run says
  kEvidenceMftMirr = 0x10,     // a $MFTMirr record where its own first run says
  kEvidenceIndexBlock = 0x20,  // an index block where its directory says
  kEvidenceLogPage1 = 0x40,    // the first $LogFile restart page
  kEvidenceLogPage2 = 0x80,    // the second one
};

inline constexpr uint64_t kUnknownSector = ~uint64_t{0};

// The engine's options, as the scan settings give them.
struct NtfsScanSettings {
  uint32_t bootSectorSearch = 1;  // boot sectors make candidates
  uint32_t bitmapSizing = 1;      // a $Bitmap record sizes MFT-made candidates
  uint32_t storeAssignment = 1;   // records are numbered by the MFT they lie in
  uint32_t mftOnly = 0;           // records outside every MFT are left out
};

// An NTFS partition candidate.
class CSearchedNTFSPartitionInfo : public CSearchedPartitionInfo {
 public:
  CSearchedNTFSPartitionInfo() { fileSystem = 3; }
  int GetRecordKind() const override { return kRecordNtfs; }
  std::u16string GetLabel() const override { return label; }

  uint64_t clusters = 0;  // size in clusters; totalSectors = clusters * sectorsPerCluster
  uint64_t serialNumber = 0;
  bool hasSerial = false;  // made from a boot sector
  uint32_t evidence = 0;
  uint64_t logFileCount = 0;
  uint64_t attrDefCount = 0;
  uint64_t upCaseCount = 0;
  uint64_t mftSector = kUnknownSector;
  uint64_t logFileSector = kUnknownSector;
  uint64_t attrDefSector = kUnknownSector;
  // Copied from the settings at the end of the scan when the $MFT location is
  // known; the partition list lets the user change mftOnly.
  uint32_t storeAssignment = 0;
  uint32_t mftOnly = 0;
  // The volume name of the $Volume record seen beside this candidate's $MFT.
  std::u16string label;
};

// Score of a candidate from its evidence bits and content counts.
uint64_t NtfsCandidateScore(uint32_t evidence, uint64_t upCaseCount, uint64_t logFileCount, uint64_t attrDefCount);

// An extent of a non-resident attribute: VCN -> LCN (kSparseRunStart: none).
struct NtfsExtent {
  uint64_t vcn = 0;
  uint64_t lcn = 0;
  uint64_t length = 0;
};
// The LCN of `vcn`, or kUnknownSector.
uint64_t MapVcn(const std::vector<NtfsExtent>& extents, uint64_t vcn);

// A $MFT file record found on the device.
struct MftLocation {
  uint64_t sector = 0;
  uint32_t sectorsPerCluster = 0;
  std::vector<NtfsExtent> extents;
  uint32_t recordSectors = 2;  // of the $MFT record itself: every record of this MFT is as long
  // Device sector of record `n` for a volume starting at `volumeStart`;
  // kUnknownSector when the MFT does not reach it.
  uint64_t RecordSector(uint64_t volumeStart, uint64_t n) const;
  // Record number of the record at `deviceSector`, or kUnknownSector.
  uint64_t RecordNumberAt(uint64_t volumeStart, uint64_t deviceSector) const;
};

class NtfsEvidenceCollector;
class NtfsChunkWindow;

class CNTFSSearchController : public IFileSystemSearchController {
 public:
  explicit CNTFSSearchController(NtfsScanSettings settings = {});
  ~CNTFSSearchController() override;

  void SetDevice(IStorageDev* device) override;
  // Blocks come whole with their bytes; their size changes nothing here.
  void SetChunkSectors(uint32_t) override {}
  void BeginSearch() override;
  void EndSearch() override;
  int SearchSectors(uint64_t firstSector, uint64_t sectorCount, const ScanBlock& block,
                    ScanStatistics& statistics) override;
  void GetFoundPartitions(std::vector<CSearchedPartitionInfo*>& partitions) override;
  void SetRawFileSet(CRawFileSet* rawFiles) override { rawFiles_ = rawFiles; }
  int GetKind() override { return kControllerNtfs; }
  std::unique_ptr<CFileNode> BuildDirectoryTree(CSearchedPartitionInfo* partition, IStorageDev* device,
                                                uint32_t partitionIndex, uint32_t reserved1, uint32_t reserved2,
                                                IDIRBuildCallback* callback) override;
  int AcceptsPartition(uint32_t type) override { return type == 3 ? 1 : 0; }

  // What the scan gathered, for the tree build and for tests.
  const std::vector<MftLocation>& MftLocations() const;
  // Sector ranges [first, end) of the file records the tree build reads again.
  const std::vector<std::pair<uint64_t, uint64_t>>& RecordRanges() const;

 private:
  // Examines the sectors [from, to) of the buffer; windows end at dataEnd.
  void Examine(uint64_t from, uint64_t to, uint64_t dataEnd, ScanStatistics* statistics);
  // Examines the carried sectors still waiting, with the windows they have.
  void FlushPending(ScanStatistics* statistics);

  NtfsScanSettings settings_;
  IStorageDev* device_ = nullptr;
  CRawFileSet* rawFiles_ = nullptr;
  std::unique_ptr<NtfsEvidenceCollector> evidence_;
  std::unique_ptr<NtfsChunkWindow> window_;
  // Handed over by GetFoundPartitions; the controller keeps the ones not yet handed.
  std::vector<std::unique_ptr<CSearchedNTFSPartitionInfo>> found_;
};

}  // namespace zida
