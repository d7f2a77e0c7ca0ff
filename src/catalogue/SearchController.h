#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/BadSectorMap.h"

namespace zida {

class CSearchedPartitionInfo;  // partition/SearchedPartitionInfo.h
struct ScanStatistics;         // scan/ScanStatistics.h
class CRawFileSet;             // the RAW result set shared by all controllers
class IStorageDev;             // storage/IStorageDev.h
class CFileNode;               // catalogue/FileNode.h
class IDIRBuildCallback;

// What GetKind answers.
enum SearchControllerKind : int {
  kControllerNtfs = 0,
  kControllerFat = 1,
  kControllerRaw = 2,
  kControllerExFat = 3,
};

// The bytes of one scan block as every controller is shown them: sector i of
// the block at byte i * 512. Sectors that could not be read are zeros and are
// listed in `bad` (absolute sector ranges inside the block, in order).
struct ScanBlock {
  std::span<const uint8_t> bytes{};
  std::span<const SectorRange> bad{};
};

// Answers of the tree-building progress callback.
inline constexpr int kBuildContinue = 0;
inline constexpr int kBuildCancelled = -1;

// One scan engine. The orchestrator drives every controller through the same
// sequence: SetDevice, SetChunkSectors, BeginSearch, SearchSectors for each
// chunk of the device in order, EndSearch. Only after EndSearch are
// GetFoundPartitions and BuildDirectoryTree called.
class IFileSystemSearchController {
 public:
  // Releases everything the controller still holds.
  virtual ~IFileSystemSearchController() = default;

  // Every sector read of the scan goes through `device` (normally the scan's
  // sector cache). Kept, not owned.
  virtual void SetDevice(IStorageDev* device) = 0;
  // Largest sector count one SearchSectors call will be given.
  virtual void SetChunkSectors(uint32_t sectors) = 0;
  // Allocates per-scan state.
  virtual void BeginSearch() {}
  // Turns the collected evidence into results and frees per-scan buffers.
  virtual void EndSearch() {}
  // Examines sectors [firstSector, firstSector + sectorCount), whose bytes are
  // `block` (at least sectorCount * 512 of them), and adds its counts to
  // `statistics`. Other sectors the controller needs it reads through the
  // device. Returns 1 to go on.
  virtual int SearchSectors(uint64_t firstSector, uint64_t sectorCount, const ScanBlock& block,
                            ScanStatistics& statistics) = 0;
  // Appends every partition the controller recognised. Ownership of the
  // appended objects passes to the list's owner, who deletes them; the
  // controller must not touch them afterwards.
  virtual void GetFoundPartitions(std::vector<CSearchedPartitionInfo*>& partitions) = 0;
  // The set the RAW controller fills with carved files and the NTFS controller
  // consults. Kept, not owned.
  virtual void SetRawFileSet(CRawFileSet* rawFiles) = 0;
  // One of SearchControllerKind.
  virtual int GetKind() = 0;
  // Builds the file tree of one partition found by this scan. `partitionIndex`
  // numbers the volume node ("%d NTFS" shows index + 1); the two reserved
  // arguments are 0. `partition`, `device` and `callback` are not owned.
  // Returns the volume node (a CFileSystemNode) with the tree below it, owned
  // by the caller, or null when nothing was found or the user cancelled.
  virtual std::unique_ptr<CFileNode> BuildDirectoryTree(CSearchedPartitionInfo* partition, IStorageDev* device,
                                                        uint32_t partitionIndex, uint32_t reserved1,
                                                        uint32_t reserved2, IDIRBuildCallback* callback) = 0;
  // 1 when this controller builds trees for the FileSystemType `type`.
  virtual int AcceptsPartition(uint32_t type) { return 0; }
};

// Progress sink of tree building. Every call answers kBuildContinue (0) to go
// on or kBuildCancelled (-1) when the user cancelled; an engine that gets -1
// stops its stage and returns what it has built so far.
class IDIRBuildCallback {
 public:
  virtual ~IDIRBuildCallback() = default;

  // Starts a stage of `range` items shown with `text`.
  virtual int BeginStage(std::u16string_view text, uint32_t range) = 0;
  virtual int Step(uint32_t delta) = 0;
  virtual int SetPosition(uint32_t position) = 0;
  virtual int ResetProgress() = 0;
  virtual int Poll() = 0;
  virtual uint32_t GetTotal() { return 1; }
  virtual int SetTotal(uint32_t total) { return 0; }
  virtual int IsCancelled() { return 0; }
  // Counts `count` more entries of the tree being built. False once the
  // build has made as many as it may: the builder then adds no more and
  // keeps what it has (a broken or hostile volume must not take all memory).
  // No cap unless the implementation keeps one.
  virtual bool TakeNodes(uint64_t count) { return true; }
  // Some entry was left out for the cap.
  virtual bool NodeCapReached() { return false; }
  // The user-interface text with that number.
  virtual std::u16string LoadText(uint32_t stringNumber) = 0;
};

}  // namespace zida
