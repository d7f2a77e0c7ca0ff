#pragma once

// What every front end does between opening a source and saving files: one
// scan with all engines, the result tree of the chosen candidates (or of the
// carved files alone), and the recovery of the checked files into a folder.
// The desktop program and zida-cli call these and nothing below them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/RecoveryWriter.h"
#include "catalogue/SaveChecks.h"
#include "catalogue/SearchController.h"
#include "partition/SearchedPartitionInfo.h"
#include "raw/RawFileSet.h"
#include "raw/RawScanSettings.h"
#include "scan/IntelligentSearchController.h"
#include "storage/BadSectorMap.h"

namespace zida {

class IStorageDev;

// One scan of one device and what it leaves for tree building: the carved
// files, the controllers that recognised partitions and the ranked
// candidates. Candidates and controllers point into the carved-file set, so
// the session frees them in that order: candidates, controllers, set.
class CScanSession {
 public:
  // `device` is not owned and outlives the session. `settings` says what the
  // signature scan looks for and whether it runs at all.
  CScanSession(IStorageDev* device, RawScanSettings settings = DefaultRawScanSettings());
  // Stops a scan still running (as a cancel does) and waits for it.
  ~CScanSession();
  CScanSession(const CScanSession&) = delete;
  CScanSession& operator=(const CScanSession&) = delete;

  // Runs the scan on this thread and returns when it is over; progress and
  // the cancel question go through `callback` (not owned, may be null), on
  // the scan's worker thread. False when the scan could not start. A session
  // scans once: a second Run or Start answers false.
  bool Run(IIntelligentSearchCallback* callback);
  // Starts the scan and returns at once; `finished` (may be empty) is called
  // with Run's answer on the scan's thread when it is over. The results may be
  // read once `finished` was called or Wait returned.
  bool Start(IIntelligentSearchCallback* callback, std::function<void(bool ran)> finished = {});
  // Waits for a started scan to end; at once when none runs.
  void Wait();

  // The callback reported a cancel before the last block was done.
  bool Cancelled() const { return cancelled_.load(); }
  IStorageDev* Device() const { return device_; }
  // The device as tree building and recovery should read it: sectors the scan
  // found unreadable are not asked for again and read as zeros.
  IStorageDev* Reader() const { return reader_.get(); }
  // The sectors the scan could not read.
  CBadSectorMap& BadSectors() { return badSectors_; }
  // Sectors known unreadable before the scan (an image's rescue map): never
  // taken as data, and the files on them are reported.
  void AddKnownBadSectors(const CBadSectorMap& known) {
    for (const SectorRange& range : known.Ranges()) badSectors_.Add(range.start, range.length);
  }
  const CBadSectorMap& BadSectors() const { return badSectors_; }
  const RawScanSettings& Settings() const { return rawFiles_->Settings(); }
  // Ranked, sorted, the suggested ones marked.
  SearchedPartitionList& Candidates() { return candidates_; }
  const SearchedPartitionList& Candidates() const { return candidates_; }
  CRawFileSet& RawFiles() { return *rawFiles_; }
  // The carved files a whole-source "Raw Files" tree would list.
  uint64_t ListedRawFiles() const;
  // Carved files the scan left out because it had kept as many as its cap.
  uint64_t CarvedFilesOverCap() const { return rawFiles_->DroppedForCap(); }
  std::vector<IFileSystemSearchController*> Controllers() const;

 private:
  // Takes the session's one scan; false when it was taken or there is no device.
  bool Claim();
  bool Scan(IIntelligentSearchCallback* callback);

  IStorageDev* device_;  // not owned
  CBadSectorMap badSectors_;
  std::unique_ptr<CBadSectorAwareDev> reader_;
  // Members are destroyed in reverse order: candidates, controllers, then
  // the set they point into.
  std::unique_ptr<CRawFileSet> rawFiles_;
  SearchControllerList controllers_;
  SearchedPartitionList candidates_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> used_{false};
  std::thread worker_;
};

// The suggested candidates, as the lost-partition page checks them when it
// opens: the first kMaxCheckedPartitions suggested ones in rank order.
std::vector<CSearchedPartitionInfo*> SuggestedCandidates(const CScanSession& session);
// Every candidate the page lists with "Show More" (at most kMaxCandidateRows).
std::vector<CSearchedPartitionInfo*> ListedCandidates(const CScanSession& session);

// Makes the progress callback of one tree build (a window, a terminal line).
// Empty or answering null: a quiet callback.
using BuildCallbackFactory = std::function<std::unique_ptr<IDIRBuildCallback>()>;

struct ResultTree {
  std::unique_ptr<CFileSystemNode> root;  // null: nothing found, or cancelled
  bool cancelled = false;
  bool signatureOnly = false;  // no partition was found: the carved files alone
  // A tree reached the cap on entries (kMaxTreeNodes) and lacks the rest.
  bool nodeCapReached = false;
};

// The tree the file browser shows, under one "Root". When the scan found
// partitions: the trees of `chosen` (FAT32 volumes with their carved "#2"
// alternatives), each built by the controller that recognised it. When it
// found none: the "Raw Files" tree of every carved file (`chosen` is then
// ignored). A root with nothing below it is dropped.
ResultTree BuildResultTree(CScanSession& session, const std::vector<CSearchedPartitionInfo*>& chosen,
                           const BuildCallbackFactory& makeCallback = {});

struct RecoverTreeOptions {
  // The questions and facts of the checks before saving (source relation,
  // confirmation, volume query).
  SaveCheckContext checks;
  // Save even when the destination's free space is less than the checked
  // files' size; what does not fit is counted as not saved.
  bool saveWhenShortOfSpace = false;
};

struct RecoverCheck {
  // The checks' verdict; save only on kGo. After a free-space override it is
  // kGo and `spaceOverridden` is set, the free-space message kept in
  // `check.message` for the front end to show.
  SaveCheckResult check;
  bool spaceOverridden = false;
};

// The checks before saving the checked files below `root` into
// `destination` (totals recounted first).
RecoverCheck CheckRecovery(CFileSystemNode& root, const std::string& destination, const RecoverTreeOptions& options);

struct RecoverTreeResult {
  // Non-zero (an errno) when the destination folder could not be made.
  int createError = 0;
  bool cancelled = false;
  RecoverySummary summary;
};

// Saves every checked file below `root` into `destination` (made when
// missing), one folder per volume node; call it once CheckRecovery said go.
// Once the destination path no longer leads to the folder it led to at the
// start (removed, or its file system unmounted), the files of the remaining
// volumes count as failed.
// `badSectors` (may be null): sectors known unreadable, not read again.
RecoverTreeResult RecoverTree(IStorageDev& device, CFileSystemNode& root, const std::string& destination,
                              IFileRecoverCallback* callback, CBadSectorMap* badSectors = nullptr);

// The destination as an absolute path without "." or ".." parts and without
// a trailing slash, as the checks want it.
std::u16string AbsoluteDestination(const std::string& destination);

}  // namespace zida
