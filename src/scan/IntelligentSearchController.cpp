#include "scan/IntelligentSearchController.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/Log.h"
#include "core/Thread.h"
#include "core/Types.h"
#include "scan/CandidateChoice.h"
#include "fat/FATSearchController.h"
#include "raw/RAWSearchController.h"
#include "ntfs/NTFSSearchController.h"
#include "fat/ExFATSearchController.h"
#include "storage/IStorageDev.h"
#include "storage/StorageDevCache.h"

namespace zida {

void CIntelligentSearchCallbackBase::GetScanStatistics(ScanStatistics* destination) {
  std::lock_guard<std::mutex> lock(statisticsLock_);
  *destination = statistics_;
}

void CIntelligentSearchCallbackBase::SetScanStatistics(const ScanStatistics& source) {
  std::lock_guard<std::mutex> lock(statisticsLock_);
  statistics_ = source;
}

CIntelligentSearchController::~CIntelligentSearchController() {
  if (worker_.joinable()) {
    stopRequested_.store(true);
    worker_.join();
  }
}

int CIntelligentSearchController::RunScan(IIntelligentSearchCallback* callback, IScanWaiter* waiter) {
  const auto started = std::chrono::steady_clock::now();
  callback_ = callback;
  waiter_ = waiter;
  done_.store(0);
  stopRequested_.store(false);
  try {
    worker_ = StartThread([this] { Work(); });
  } catch (const std::system_error& e) {
    LogError("scan: cannot start the worker thread: %s", e.what());
    return 0;
  }

  if (waiter) {
    while (!IsDone()) {
      if (!waiter->WaitOnce()) {
        // Quitting: stop the worker as a cancel does; the join below keeps
        // the controllers, the cache and the device alive until it is out.
        stopRequested_.store(true);
        break;
      }
    }
  } else {
    std::unique_lock<std::mutex> lock(doneLock_);
    doneChanged_.wait(lock, [this] { return IsDone(); });
  }
  worker_.join();

  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  LogWarning("scan time: %f second", seconds.count());
  return 1;
}

void CIntelligentSearchController::Work() {
  auto cache = std::make_unique<StorageDevCache>(device_, badSectors_);
  for (IFileSystemSearchController* c : controllers_) c->SetDevice(cache.get());
  for (IFileSystemSearchController* c : controllers_) c->SetChunkSectors(CacheBlockSectors);
  for (IFileSystemSearchController* c : controllers_) c->BeginSearch();

  // The cache's own count: its producer reads exactly that far.
  const uint64_t sectors = cache->GetScannedSectorCount();
  const uint64_t blocks = (sectors + CacheBlockSectors - 1) / CacheBlockSectors;
  if (callback_) callback_->OnScanBegin(0, blocks);

  ScanStatistics& statistics = *statistics_;
  for (uint64_t i = 0; i < blocks; ++i) {
    if (stopRequested_.load() || (callback_ && callback_->IsScanCancelled())) break;
    if (!cache->WaitForData()) {
      LogError("scan: read-ahead ended before block %llu of %llu", static_cast<unsigned long long>(i),
               static_cast<unsigned long long>(blocks));
      break;
    }
    statistics.ResetPerBlock();
    const uint64_t first = i * CacheBlockSectors;
    const uint64_t count = std::min<uint64_t>(CacheBlockSectors, sectors - first);
    // The cache has already read the block's bad pieces again sector by
    // sector; what is still unreadable is zeros and listed here.
    const std::vector<SectorRange> bad = badSectors_->RangesIn(first, count);
    const ScanBlock block{std::span<const uint8_t>(cache->CurrentBlockData(), SectorsToBytes(count)), bad};
    for (IFileSystemSearchController* c : controllers_) {
      // A controller that trips over one block costs the others that block
      // only, never the scan.
      try {
        c->SearchSectors(first, count, block, statistics);
      } catch (const std::exception& e) {
        LogError("scan: controller %d failed on sectors %llu+%llu: %s", c->GetKind(),
                 static_cast<unsigned long long>(first), static_cast<unsigned long long>(count), e.what());
        break;
      } catch (...) {
        LogError("scan: controller %d failed on sectors %llu+%llu", c->GetKind(),
                 static_cast<unsigned long long>(first), static_cast<unsigned long long>(count));
        break;
      }
    }
    if (callback_) {
      callback_->SetScanStatistics(statistics);
      callback_->OnScanProgress(i);
    }
    cache->ReleaseBlock();
  }

  for (IFileSystemSearchController* c : controllers_) c->EndSearch();
  if (!badSectors_->Empty())
    LogWarning("scan: %llu unreadable sector(s) in %zu range(s), read as zeros",
               static_cast<unsigned long long>(badSectors_->SectorCount()), badSectors_->Ranges().size());

  {
    std::lock_guard<std::mutex> lock(doneLock_);
    done_.store(1);
  }
  doneChanged_.notify_all();
  if (waiter_) waiter_->Wake();
  // The controllers are done with their sector source after EndSearch; the
  // cache goes last, once its producer has ended.
  cache.reset();
}

void BuildControllerList(SearchControllerList& list, bool signatureScanOnly, bool signatureScan) {
  // The engines go in here, in this order, as each one is written; until then
  // a scan runs with the controllers the caller adds itself.
  if (!signatureScanOnly) {
    list.push_back(std::make_unique<CFATSearchController>());
    list.push_back(std::make_unique<CNTFSSearchController>());
    list.push_back(std::make_unique<CExFATSearchController>());
  }
  if (signatureScan) {
    list.push_back(std::make_unique<CRAWSearchController>());
  }
}

int ScanDevice(IStorageDev* device, SearchControllerList& controllers, SearchedPartitionList& found,
               IIntelligentSearchCallback* callback, IScanWaiter* waiter, CBadSectorMap* badSectors) {
  int ran;
  {
    CIntelligentSearchController scan(device, badSectors);
    for (auto& c : controllers) scan.AddController(c.get());
    ran = scan.RunScan(callback, waiter);
  }
  // Partitions are asked for even when the worker never started: the
  // controllers then simply have none.
  std::vector<CSearchedPartitionInfo*> collected;
  for (auto& c : controllers) c->GetFoundPartitions(collected);
  for (CSearchedPartitionInfo* p : collected) found.emplace_back(p);

  if (device) ClipToPartitionTable(found, *device);
  RankPartitions(found);
  SortByRank(found);
  MarkSuggested(found, device->GetSectorCount());
  return ran;
}

}  // namespace zida
