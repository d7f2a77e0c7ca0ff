#include "scan/IntelligentSearchController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/FileNode.h"
#include "fixtures/MemoryStorageDev.h"
#include "storage/StorageDevCache.h"

namespace zida {
namespace {

using test::MemoryStorageDev;

constexpr uint64_t kBlock = CacheBlockSectors;

// What the fakes saw, in order, shared by all controllers of one scan.
using Journal = std::vector<std::string>;

// A controller that records its calls, checks that the block it is shown is
// what the cache holds, and reports one candidate per block it examined.
class RecordingController : public IFileSystemSearchController {
 public:
  RecordingController(std::string name, Journal* journal) : name_(std::move(name)), journal_(journal) {}

  void SetDevice(IStorageDev* device) override {
    device_ = device;
    Log("SetDevice kind " + std::to_string(device->GetDeviceKind()));
  }
  void SetChunkSectors(uint32_t sectors) override { Log("SetChunkSectors " + std::to_string(sectors)); }
  void BeginSearch() override { Log("BeginSearch"); }
  void EndSearch() override { Log("EndSearch"); }
  int SearchSectors(uint64_t first, uint64_t count, ScanStatistics& statistics) override {
    Log("SearchSectors " + std::to_string(first) + " " + std::to_string(count));
    blocks.push_back(first);
    ++statistics.counters[0];
    ++statistics.counters[8];
    perBlockSeen.push_back(statistics.counters[8]);
    if (device_->GetDeviceKind() == kDeviceCache) {
      // The block's own bytes, as a signature scan takes them, and a read
      // through the cache agree, and both hold the stamp of the block's start.
      auto* cache = static_cast<StorageDevCache*>(device_);
      std::vector<uint8_t> viaRead(512);
      EXPECT_TRUE(cache->ReadSectors(viaRead.data(), first, 1));
      EXPECT_EQ(std::memcmp(viaRead.data(), cache->CurrentBlockData(), 512), 0);
      uint64_t stamp;
      std::memcpy(&stamp, cache->CurrentBlockData(), sizeof stamp);
      EXPECT_EQ(stamp, first);
    }
    if (onBlock) onBlock(first);
    return 1;
  }
  void GetFoundPartitions(std::vector<CSearchedPartitionInfo*>& partitions) override {
    for (uint64_t first : blocks) {
      auto* p = new CSearchedPartitionInfo;
      p->start = first;
      p->totalSectors = kBlock;
      p->score = scoreOf ? scoreOf(first) : 1;
      partitions.push_back(p);
    }
  }
  void SetRawFileSet(CRawFileSet*) override {}
  int GetKind() override { return kControllerRaw; }
  std::unique_ptr<CFileNode> BuildDirectoryTree(CSearchedPartitionInfo*, IStorageDev*, uint32_t, uint32_t, uint32_t,
                                                IDIRBuildCallback*) override {
    return nullptr;
  }

  std::vector<uint64_t> blocks;
  std::vector<uint64_t> perBlockSeen;
  std::function<void(uint64_t)> onBlock;
  std::function<uint64_t(uint64_t)> scoreOf;

 private:
  void Log(const std::string& what) { journal_->push_back(name_ + " " + what); }
  std::string name_;
  Journal* journal_;
  IStorageDev* device_ = nullptr;
};

class RecordingCallback : public CIntelligentSearchCallbackBase {
 public:
  void OnScanBegin(uint64_t start, uint64_t end) override { begins.emplace_back(start, end); }
  void OnScanProgress(uint64_t position) override {
    ScanStatistics copy;
    GetScanStatistics(&copy);
    positions.push_back(position);
    perBlockCopies.push_back(copy.counters[8]);
  }
  std::vector<std::pair<uint64_t, uint64_t>> begins;
  std::vector<uint64_t> positions;
  std::vector<uint64_t> perBlockCopies;
};

// A device whose every block starts with its own first sector number.
std::unique_ptr<MemoryStorageDev> StampedDevice(uint64_t sectors) {
  auto dev = std::make_unique<MemoryStorageDev>(sectors);
  for (uint64_t s = 0; s < sectors; s += kBlock) dev->Write(s, &s, sizeof s);
  return dev;
}

struct Scan {
  Journal journal;
  SearchControllerList list;
  std::vector<RecordingController*> controllers;

  explicit Scan(int count) {
    for (int i = 0; i < count; ++i) {
      auto c = std::make_unique<RecordingController>(std::string(1, char('A' + i)), &journal);
      controllers.push_back(c.get());
      list.push_back(std::move(c));
    }
  }
};

TEST(IntelligentSearchController, OneBlockDevice) {
  auto dev = StampedDevice(kBlock);
  Scan scan(1);
  RecordingCallback callback;
  SearchedPartitionList found;
  ASSERT_EQ(ScanDevice(dev.get(), scan.list, found, &callback), 1);
  EXPECT_EQ(scan.journal, (Journal{"A SetDevice kind 4", "A SetChunkSectors 6144", "A BeginSearch",
                                   "A SearchSectors 0 6144", "A EndSearch"}));
  EXPECT_EQ(callback.begins, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}}));
  EXPECT_EQ(callback.positions, (std::vector<uint64_t>{0}));
}

TEST(IntelligentSearchController, EveryStepRunsOverAllControllersInOrder) {
  auto dev = StampedDevice(10000);
  Scan scan(2);
  SearchedPartitionList found;
  ASSERT_EQ(ScanDevice(dev.get(), scan.list, found, nullptr), 1);
  EXPECT_EQ(scan.journal,
            (Journal{"A SetDevice kind 4", "B SetDevice kind 4", "A SetChunkSectors 6144", "B SetChunkSectors 6144",
                     "A BeginSearch", "B BeginSearch", "A SearchSectors 0 6144", "B SearchSectors 0 6144",
                     "A SearchSectors 6144 3856", "B SearchSectors 6144 3856", "A EndSearch", "B EndSearch"}));
}

TEST(IntelligentSearchController, EmptyDeviceStillBeginsAndEnds) {
  MemoryStorageDev dev(0);
  Scan scan(2);
  RecordingCallback callback;
  SearchedPartitionList found;
  ASSERT_EQ(ScanDevice(&dev, scan.list, found, &callback), 1);
  EXPECT_EQ(scan.journal, (Journal{"A SetDevice kind 4", "B SetDevice kind 4", "A SetChunkSectors 6144",
                                   "B SetChunkSectors 6144", "A BeginSearch", "B BeginSearch", "A EndSearch",
                                   "B EndSearch"}));
  EXPECT_EQ(callback.begins, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
  EXPECT_TRUE(callback.positions.empty());
  EXPECT_TRUE(found.empty());
}

TEST(IntelligentSearchController, PerBlockCountersRestartEveryBlockOthersAddUp) {
  auto dev = StampedDevice(3 * kBlock);
  Scan scan(2);
  RecordingCallback callback;
  CIntelligentSearchController orchestrator(dev.get());
  for (auto& c : scan.list) orchestrator.AddController(c.get());
  ASSERT_EQ(orchestrator.RunScan(&callback), 1);
  EXPECT_TRUE(orchestrator.IsDone());
  // Both controllers add to counters 0 and 8: 8 is cleared before each block.
  EXPECT_EQ(scan.controllers[1]->perBlockSeen, (std::vector<uint64_t>{2, 2, 2}));
  EXPECT_EQ(callback.perBlockCopies, (std::vector<uint64_t>{2, 2, 2}));
  EXPECT_EQ(orchestrator.Statistics().counters[0], 6u);
}

TEST(IntelligentSearchController, CancelLetsTheBlockFinishEndsAndOffersWhatWasFound) {
  auto dev = StampedDevice(20 * kBlock);
  Scan scan(2);
  RecordingCallback callback;
  // The user presses Cancel while block 5 is being examined.
  scan.controllers[0]->onBlock = [&](uint64_t first) {
    if (first == 5 * kBlock) callback.Cancel();
  };
  // Later blocks weigh more, so ranking reverses the collection order.
  scan.controllers[0]->scoreOf = [](uint64_t first) { return first / kBlock + 2; };
  scan.controllers[1]->scoreOf = [](uint64_t) { return 0; };
  SearchedPartitionList found;
  ASSERT_EQ(ScanDevice(dev.get(), scan.list, found, &callback), 1);

  const std::vector<uint64_t> sixBlocks{0, kBlock, 2 * kBlock, 3 * kBlock, 4 * kBlock, 5 * kBlock};
  EXPECT_EQ(scan.controllers[0]->blocks, sixBlocks);
  EXPECT_EQ(scan.controllers[1]->blocks, sixBlocks);
  EXPECT_EQ(scan.journal.back(), "B EndSearch");
  EXPECT_EQ(callback.positions.back(), 5u);

  ASSERT_EQ(found.size(), 12u);
  EXPECT_EQ(found[0]->start, 5 * kBlock);
  EXPECT_DOUBLE_EQ(found[0]->rank, 1.0);
  EXPECT_EQ(found[0]->suggested, 1);
  EXPECT_EQ(found[5]->start, 0u);
  // B's candidates weigh 0: last, unranked, never suggested.
  for (size_t i = 6; i < 12; ++i) {
    EXPECT_EQ(found[i]->rank, 0.0);
    EXPECT_EQ(found[i]->suggested, 0);
  }
}

TEST(IntelligentSearchController, AThrowingControllerCostsTheOthersThatBlockOnly) {
  auto dev = StampedDevice(3 * kBlock);
  Scan scan(2);
  scan.controllers[0]->onBlock = [](uint64_t first) {
    if (first == kBlock) throw std::runtime_error("bad record");
  };
  SearchedPartitionList found;
  ASSERT_EQ(ScanDevice(dev.get(), scan.list, found, nullptr), 1);
  EXPECT_EQ(scan.controllers[0]->blocks, (std::vector<uint64_t>{0, kBlock, 2 * kBlock}));
  EXPECT_EQ(scan.controllers[1]->blocks, (std::vector<uint64_t>{0, 2 * kBlock}));
  EXPECT_EQ(scan.journal.back(), "B EndSearch");
}

// Reads the first sector of every block it is shown and looks at the block's
// bytes in the cache.
class ProbingController : public IFileSystemSearchController {
 public:
  void SetDevice(IStorageDev* d) override { device = d; }
  void SetChunkSectors(uint32_t) override {}
  int SearchSectors(uint64_t first, uint64_t, ScanStatistics&) override {
    std::vector<uint8_t> sector(512);
    readable.push_back(device->ReadSectors(sector.data(), first, 1));
    const uint8_t* data = static_cast<StorageDevCache*>(device)->CurrentBlockData();
    zeroed.push_back(std::all_of(data, data + kBlock * 512, [](uint8_t b) { return b == 0; }));
    return 1;
  }
  void GetFoundPartitions(std::vector<CSearchedPartitionInfo*>&) override {}
  void SetRawFileSet(CRawFileSet*) override {}
  int GetKind() override { return kControllerRaw; }
  std::unique_ptr<CFileNode> BuildDirectoryTree(CSearchedPartitionInfo*, IStorageDev*, uint32_t, uint32_t, uint32_t,
                                                IDIRBuildCallback*) override {
    return nullptr;
  }
  IStorageDev* device = nullptr;
  std::vector<bool> readable, zeroed;
};

TEST(IntelligentSearchController, UnreadableBlocksDoNotStopTheScan) {
  auto dev = StampedDevice(4 * kBlock);
  dev->SetFill(0x11);
  dev->MarkBad(kBlock + 10);
  dev->MarkBad(2 * kBlock);  // the very sector the controller reads
  ProbingController probe;
  CIntelligentSearchController orchestrator(dev.get());
  orchestrator.AddController(&probe);
  ASSERT_EQ(orchestrator.RunScan(nullptr), 1);
  // Blocks 1 and 2 failed to read ahead and are zeroes; the controller's own
  // read fails only where its sector is bad.
  EXPECT_EQ(probe.readable, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(probe.zeroed, (std::vector<bool>{false, true, true, false}));
}

// The application quits while block 0 is examined: the scan stops as after a
// cancel, and RunScan returns only once the worker is out.
TEST(IntelligentSearchController, QuitDuringTheScanStopsAndWaitsForTheWorker) {
  auto dev = StampedDevice(10 * kBlock);
  Scan scan(1);
  CIntelligentSearchController orchestrator(dev.get());
  orchestrator.AddController(scan.controllers[0]);

  struct QuitWaiter : IScanWaiter {
    std::mutex lock;
    std::condition_variable changed;
    bool inBlock = false;
    int wakes = 0;
    bool WaitOnce() override {
      std::unique_lock<std::mutex> l(lock);
      changed.wait(l, [&] { return inBlock; });
      return false;  // quitting
    }
    void Wake() override { ++wakes; }
  } waiter;
  scan.controllers[0]->onBlock = [&](uint64_t first) {
    if (first != 0) return;
    {
      std::lock_guard<std::mutex> l(waiter.lock);
      waiter.inBlock = true;
    }
    waiter.changed.notify_all();
    // Block 0 ends only once the quit has reached the orchestrator.
    while (!orchestrator.IsStopRequested()) std::this_thread::yield();
  };
  ASSERT_EQ(orchestrator.RunScan(nullptr, &waiter), 1);
  EXPECT_TRUE(orchestrator.IsDone());
  EXPECT_EQ(scan.controllers[0]->blocks, (std::vector<uint64_t>{0}));
  EXPECT_EQ(scan.journal.back(), "A EndSearch");
  EXPECT_EQ(waiter.wakes, 1);
}

}  // namespace
}  // namespace zida
