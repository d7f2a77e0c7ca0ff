#pragma once

// The evidence an NTFS scan gathers sector by sector, and the candidates it
// makes of it. Kept apart from the controller so that tests and the fuzz
// target can feed it sectors directly.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ntfs/NTFSSearchController.h"
#include "formats/NTFSFileRecord.h"
#include "ntfs/NTFSIndexCatalogue.h"
#include "storage/BadSectorMap.h"

namespace zida {

struct NtfsContentHeads;

class NtfsEvidenceCollector {
 public:
  // Caps that keep a hostile disk from growing the bookkeeping without end.
  static constexpr size_t kMaxMftLocations = 500000;
  static constexpr size_t kMaxRestartPages = 500000;
  static constexpr size_t kMaxLogFileRecords = 500000;
  static constexpr size_t kMaxDirectoryRecords = 2000000;
  static constexpr size_t kMaxIndexBlocks = 4000000;
  static constexpr size_t kMaxContentMatches = 1000000;
  static constexpr size_t kMaxFileProbes = 4000000;
  static constexpr size_t kMaxBootSectors = 500000;
  // Records span 2 sectors (1024 bytes), 8 on 4Kn volumes; the scan window
  // holds 16.
  static constexpr uint32_t kMaxRecordSectors = 16;

  NtfsEvidenceCollector(const NtfsScanSettings& settings, uint64_t deviceSectors);

  struct SectorFindings {
    uint64_t bootSectors = 0;
    uint64_t fileRecords = 0;
  };
  // Examines the sector at `sector`, whose bytes start `window`, followed by
  // windowSectors - 1 more sectors of the device (1 to 16).
  void ExamineSector(const uint8_t* window, uint32_t windowSectors, uint64_t sector, SectorFindings& findings);
  // The sectors of the windows to come that could not be read (they are
  // zeros), in sector order; the caller keeps them alive meanwhile.
  void SetUnreadable(std::span<const SectorRange> ranges) { unreadable_ = ranges; }
  // Ends a $MFT run still open (at the end of the device).
  void FinishRuns();

  // Scores, prunes and hands out the candidates in start order; the file
  // probes are matched against the carved files of `rawFiles` when given.
  std::vector<std::unique_ptr<CSearchedNTFSPartitionInfo>> TakeCandidates(const NtfsScanSettings& settings,
                                                                          const CRawFileSet* rawFiles);
  // Frees what only the scan needs; MFT locations and record ranges stay.
  void FreeDetectors();

  const std::vector<MftLocation>& MftLocations() const { return mftLocations_; }
  const std::vector<std::pair<uint64_t, uint64_t>>& RecordRanges() const { return recordRanges_; }
  const NtfsIndexCatalogue& IndexCatalogue() const { return indexCatalogue_; }
  size_t CandidateCount() const { return candidates_.size(); }

 private:
  using Candidate = CSearchedNTFSPartitionInfo;

  struct MftRun {
    uint64_t sector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t recordSectors = 2;
    uint64_t mftLcn = 0;
    bool hasMirror = false;
    uint64_t mirrorLcn = 0;
    uint64_t clusterCount = 0;  // 0: unknown
  };
  struct DirectoryRecord {
    uint32_t sectorsPerCluster = 0;
    std::vector<NtfsExtent> extents;
  };
  struct IndexBlockSeen {
    uint64_t sector = 0;
    uint64_t vcn = 0;
  };
  struct FirstCluster {  // a $LogFile, $AttrDef or $UpCase record
    uint64_t lcn = 0;
    uint32_t sectorsPerCluster = 0;
    uint64_t recordSector = 0;
    bool operator<(const FirstCluster& o) const {
      return lcn != o.lcn ? lcn < o.lcn : sectorsPerCluster < o.sectorsPerCluster;
    }
  };
  // A boot sector read both ways: as the backup of a volume ending at it and
  // as the primary of one starting at it.
  struct BootCopy {
    uint64_t sector = 0;
    uint64_t totalSectors = 0;
    uint64_t serialNumber = 0;
  };
  struct FileProbe {
    uint32_t type = 0;  // of the file-type table
    uint64_t firstCluster = 0;
    uint64_t recordSector = 0;
  };

  std::unique_ptr<Candidate> MakeCandidate(uint64_t sector, uint64_t lcn, uint32_t sectorsPerCluster,
                                           uint32_t evidence) const;
  Candidate* FindEqual(const Candidate& c);
  // Adds the evidence to an equal candidate or inserts `c`; returns the one kept.
  Candidate* Merge(std::unique_ptr<Candidate> c);
  void MergeFolder(std::unique_ptr<Candidate> c);

  void BootEvidence(const uint8_t* sector, uint64_t s);
  void FoldMirroredBootSectors();
  void RestartPageEvidence(uint64_t s);
  void IndexBlockEvidence(ConstBytes window, uint64_t s);
  // Bit i: sector s + i is unreadable.
  uint32_t UnreadableMask(uint64_t s, uint64_t sectors) const;
  void RecordEvidence(const FileRecord& record, int systemNumber, uint64_t s);
  void ContinueRun(const FileRecord& record, int systemNumber);
  void EndRun();
  void SizeFromRun(Candidate& c, const MftRun& run);
  void ExamineRecord(const uint8_t* window, uint32_t windowSectors, uint64_t s, SectorFindings& findings);
  void CompareContents(const uint8_t* sector, uint64_t head, uint64_t s);
  void RememberRecord(uint64_t s, uint32_t recordSectors);

  uint64_t CountContent(const Candidate& c, const std::vector<FirstCluster>& files,
                        const std::vector<std::pair<uint64_t, uint32_t>>& matches, uint32_t sectors,
                        uint64_t* recordSector) const;
  uint64_t CountLogFile(const Candidate& c, uint64_t* recordSector) const;

  NtfsScanSettings settings_;
  uint64_t deviceSectors_;
  const NtfsContentHeads* heads_;
  std::multimap<uint64_t, std::unique_ptr<Candidate>> candidates_;

  // Detectors.
  std::unique_ptr<MftRun> run_;
  std::unordered_map<uint64_t, std::vector<DirectoryRecord>> directories_;
  size_t directoryCount_ = 0;
  std::unordered_multimap<uint64_t, IndexBlockSeen> indexBlocks_;
  std::vector<FirstCluster> logFiles_, attrDefs_, upCases_;
  std::vector<uint64_t> restartPages_;
  std::vector<uint64_t> restartPairs_;  // first pages of pairs 8 sectors apart
  uint64_t lastRestartPage_ = kUnknownSector;
  std::vector<std::pair<uint64_t, uint32_t>> attrDefMatches_, upCaseMatches_;  // sector, index in the file
  std::vector<FileProbe> probes_;
  std::vector<BootCopy> bootCopies_;
  std::unordered_map<uint64_t, std::u16string> volumeNames_;  // by $MFT record sector
  std::vector<uint8_t> scratch_;
  bool collectProbes_ = false;
  std::span<const SectorRange> unreadable_{};

  // Kept after the scan.
  std::vector<MftLocation> mftLocations_;
  std::vector<std::pair<uint64_t, uint64_t>> recordRanges_;
  NtfsIndexCatalogue indexCatalogue_;

  friend class CNTFSSearchController;
};

// Sectors per cluster of a non-resident attribute: data size / clusters /
// 512, rounded up to a power of two from 1 to 4096; 0 when it cannot be told.
uint32_t InferSectorsPerCluster(uint64_t dataSize, const std::vector<NtfsExtent>& extents);
// Extents of the non-resident attribute instances of `type` (unnamed only
// when `unnamedOnly`), by starting VCN.
std::vector<NtfsExtent> AttributeExtents(const FileRecord& record, uint32_t type, bool unnamedOnly,
                                         uint64_t* dataSize = nullptr);

}  // namespace zida
