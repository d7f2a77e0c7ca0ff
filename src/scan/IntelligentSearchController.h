#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "catalogue/SearchController.h"
#include "partition/SearchedPartitionInfo.h"
#include "catalogue/ScanStatistics.h"
#include "storage/BadSectorMap.h"

namespace zida {

class IStorageDev;

// The controllers of one scan, in the order they see every block. The list
// owns them; the orchestrator keeps pointers only.
using SearchControllerList = std::vector<std::unique_ptr<IFileSystemSearchController>>;

class IContainerofFileSystemSearchController {
 public:
  virtual ~IContainerofFileSystemSearchController() = default;
  // Appends at the end; not owned.
  virtual void AddController(IFileSystemSearchController* controller) = 0;
};

// Progress sink of a scan. Called on the scan's worker thread.
class IIntelligentSearchCallback {
 public:
  virtual ~IIntelligentSearchCallback() = default;
  // The index of the block just finished, 0 .. blocks - 1.
  virtual void OnScanProgress(uint64_t position) = 0;
  // The scan will report positions in [start, end).
  virtual void OnScanBegin(uint64_t start, uint64_t end) = 0;
  // Non-zero once the user has stopped the scan; asked before every block.
  virtual int IsScanCancelled() = 0;
  virtual void GetScanStatistics(ScanStatistics* destination) = 0;
  virtual void SetScanStatistics(const ScanStatistics& source) = 0;
};

// The cancel flag and the statistics copy that every scanning view keeps.
// The flag may be set from any thread; the statistics are copied under a lock
// because the view reads them on its own thread.
class CIntelligentSearchCallbackBase : public IIntelligentSearchCallback {
 public:
  int IsScanCancelled() override { return cancelled_.load() ? 1 : 0; }
  void GetScanStatistics(ScanStatistics* destination) override;
  void SetScanStatistics(const ScanStatistics& source) override;
  void Cancel() { cancelled_.store(true); }

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex statisticsLock_;
  ScanStatistics statistics_;
};

// How the thread that started a scan spends the time until it ends. The GUI
// handles its events; without a waiter RunScan sleeps on a condition.
class IScanWaiter {
 public:
  virtual ~IScanWaiter() = default;
  // Handles what arrived, waiting for something if nothing did; returns false
  // when the application is quitting, which stops the scan like a cancel.
  virtual bool WaitOnce() = 0;
  // Called on the worker right after the scan is done, so that a WaitOnce
  // asleep on its event queue returns.
  virtual void Wake() = 0;
};

// Runs one sequential pass over a device on a worker thread, over a
// read-ahead cache, and shows every block's bytes to every controller in
// order. The sectors that could not be read are collected in one bad-sector
// map, for whatever reads the device after the scan.
class CIntelligentSearchController : public IContainerofFileSystemSearchController {
 public:
  // `badSectors` (not owned) receives the unreadable sectors; without it the
  // orchestrator keeps its own map.
  explicit CIntelligentSearchController(IStorageDev* device, CBadSectorMap* badSectors = nullptr)
      : device_(device), badSectors_(badSectors ? badSectors : &ownBadSectors_) {}
  // Waits for a worker that is still running (RunScan always does).
  ~CIntelligentSearchController() override;
  CIntelligentSearchController(const CIntelligentSearchController&) = delete;
  CIntelligentSearchController& operator=(const CIntelligentSearchController&) = delete;

  void AddController(IFileSystemSearchController* controller) override { controllers_.push_back(controller); }

  // Runs the scan and returns when it is over: 1 when it ran, 0 when the
  // worker thread could not be started (no controller was touched then).
  // `callback` and `waiter` are not owned and may be null.
  int RunScan(IIntelligentSearchCallback* callback, IScanWaiter* waiter = nullptr);

  bool IsDone() const { return done_.load() != 0; }
  // Set when the caller's waiter reported the application quitting.
  bool IsStopRequested() const { return stopRequested_.load(); }
  const ScanStatistics& Statistics() const { return *statistics_; }
  // The sectors the scan could not read (complete once RunScan has returned).
  CBadSectorMap& BadSectors() { return *badSectors_; }

 private:
  void Work();

  std::vector<IFileSystemSearchController*> controllers_;  // not owned
  IStorageDev* device_;                                    // not owned
  CBadSectorMap ownBadSectors_;
  CBadSectorMap* badSectors_;  // not owned, or ownBadSectors_
  std::unique_ptr<ScanStatistics> statistics_ = std::make_unique<ScanStatistics>();
  IIntelligentSearchCallback* callback_ = nullptr;  // not owned
  IScanWaiter* waiter_ = nullptr;                   // not owned
  std::atomic<int> done_{0};
  std::atomic<bool> stopRequested_{false};
  std::mutex doneLock_;
  std::condition_variable doneChanged_;
  std::thread worker_;
};

// Appends the controllers of a scan: FAT, then NTFS, unless only the
// signature scan is wanted; then the signature (RAW) controller when it is on.
void BuildControllerList(SearchControllerList& list, bool signatureScanOnly = false, bool signatureScan = true);

// Scans `device` with the controllers, in list order, then collects every
// controller's partitions into `found`, ranked, sorted and with the
// suggested ones marked. The caller has given every controller the shared
// RAW file set. `badSectors`, when given, receives the sectors that could not
// be read. Returns RunScan's result.
int ScanDevice(IStorageDev* device, SearchControllerList& controllers, SearchedPartitionList& found,
               IIntelligentSearchCallback* callback, IScanWaiter* waiter = nullptr,
               CBadSectorMap* badSectors = nullptr);

}  // namespace zida
