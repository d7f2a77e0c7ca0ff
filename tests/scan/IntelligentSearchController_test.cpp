#include "scan/IntelligentSearchController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/FileNode.h"
#include "storage/MemoryStorageDev.h"
#include "storage/StorageDevCache.h"

namespace zida {
namespace {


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
  int SearchSectors(uint64_t first, uint64_t count, const ScanBlock& block, ScanStatistics& statistics) override {
    Log("SearchSectors " + std::to_string(first) + " " + std::to_string(count));
    blocks.push_back(first);
    ++statistics.counters[0];
    ++statistics.counters[8];
    perBlockSeen.push_back(statistics.counters[8]);
    // The block's bytes and a read through the device agree, and both hold
    // the stamp of the block's start.
    EXPECT_EQ(block.bytes.size(), count * 512);
    EXPECT_EQ(device_->GetDeviceKind(), kDeviceCache);
    std::vector<uint8_t> viaRead(512);
    EXPECT_TRUE(device_->ReadSectors(viaRead.data(), first, 1));
    EXPECT_EQ(std::memcmp(viaRead.data(), block.bytes.data(), 512), 0);
    uint64_t stamp;
    std::memcpy(&stamp, block.bytes.data(), sizeof stamp);
    EXPECT_EQ(stamp, first);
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
std::unique_ptr<CMemoryStorageDev> StampedDevice(uint64_t sectors) {
  auto dev = std::make_unique<CMemoryStorageDev>(sectors);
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
  CMemoryStorageDev dev(0);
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

// Keeps a copy of every block it is shown with its bad ranges, and reads the
// sectors it is told to through its device.
class ProbingController : public IFileSystemSearchController {
 public:
  void SetDevice(IStorageDev* d) override { device = d; }
  void SetChunkSectors(uint32_t) override {}
  int SearchSectors(uint64_t first, uint64_t, const ScanBlock& block, ScanStatistics&) override {
    blocks[first].assign(block.bytes.begin(), block.bytes.end());
    bad[first].assign(block.bad.begin(), block.bad.end());
    for (uint64_t s : readAt) {
      std::vector<uint8_t> sector(512, 0xEE);
      readable[s] = device->ReadSectors(sector.data(), s, 1);
      readBytes[s] = sector;
    }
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
  std::vector<uint64_t> readAt;
  std::map<uint64_t, std::vector<uint8_t>> blocks;
  std::map<uint64_t, std::vector<SectorRange>> bad;
  std::map<uint64_t, bool> readable;
  std::map<uint64_t, std::vector<uint8_t>> readBytes;
};

TEST(IntelligentSearchController, UnreadableSectorsCostOnlyThemselvesAndAreReadAtMostTwice) {
  auto dev = StampedDevice(4 * kBlock);
  dev->SetFill(0x11);
  dev->MarkBad(kBlock + 10);
  dev->MarkBad(2 * kBlock + 1000, 3);
  dev->MarkBad(3 * kBlock + 6000, 200);  // past the block's end: cut at the device's end
  ProbingController probe;
  // Reads the controller makes itself: a bad sector of the current block, a
  // bad sector ahead of the read-ahead, and a good neighbour.
  probe.readAt = {kBlock + 10, 3 * kBlock + 6100, kBlock + 11};
  CBadSectorMap map;
  CIntelligentSearchController orchestrator(dev.get(), &map);
  orchestrator.AddController(&probe);
  ASSERT_EQ(orchestrator.RunScan(nullptr), 1);
  EXPECT_EQ(&orchestrator.BadSectors(), &map);

  const std::vector<SectorRange> want = {{kBlock + 10, 1}, {2 * kBlock + 1000, 3}, {3 * kBlock + 6000, 144}};
  EXPECT_EQ(map.Ranges(), want);
  EXPECT_EQ(map.SectorCount(), 148u);
  // Every block reaches the controller whole: the good sectors as they are,
  // the bad ones as zeros and listed.
  ASSERT_EQ(probe.blocks.size(), 4u);
  for (const auto& [first, bytes] : probe.blocks) {
    ASSERT_EQ(bytes.size(), kBlock * 512);
    std::vector<SectorRange> listed;
    for (const SectorRange& r : want)
      if (r.start >= first && r.start < first + kBlock) listed.push_back(r);
    EXPECT_EQ(probe.bad[first], listed) << first;
    for (uint64_t i = 0; i < kBlock; ++i) {
      const uint64_t s = first + i;
      const bool isBad = std::any_of(want.begin(), want.end(), [&](const SectorRange& r) {
        return s >= r.start && s < r.start + r.length;
      });
      if (i == 0) continue;  // the stamp's sector, written before the fill was set
      const uint8_t* p = bytes.data() + i * 512;
      const uint8_t expected = isBad ? 0 : 0x11;
      ASSERT_TRUE(std::all_of(p, p + 512, [&](uint8_t b) { return b == expected; })) << "sector " << s;
    }
  }
  // The controller's own reads of bad sectors fail with zeros; the good one reads.
  EXPECT_FALSE(probe.readable[kBlock + 10]);
  EXPECT_EQ(probe.readBytes[kBlock + 10], std::vector<uint8_t>(512, 0));
  EXPECT_FALSE(probe.readable[3 * kBlock + 6100]);
  EXPECT_TRUE(probe.readable[kBlock + 11]);
  EXPECT_EQ(probe.readBytes[kBlock + 11], std::vector<uint8_t>(512, 0x11));
  // However often a bad sector was asked for, the device saw it at most twice.
  for (const SectorRange& r : want)
    for (uint64_t s = r.start; s < r.start + r.length; ++s) EXPECT_LE(dev->ReadsOf(s), 2u) << "sector " << s;
  // A bad sector costs the good sectors of its read-ahead piece one more read
  // at most: twice when the piece failed and was read again sector by sector,
  // once when the controller's own read had found the bad sector first (the
  // read-ahead then reads around it). Which of the two comes first is up to
  // the threads, so either count is right. Pieces without a bad sector are
  // read once. The sectors the controller reads itself are left out.
  std::vector<int64_t> starts(4 * kBlock + 1, 0);  // reads per sector, as differences
  for (const auto& [first, count] : dev->Reads()) {
    if (first >= 4 * kBlock) continue;
    ++starts[first];
    --starts[std::min<uint64_t>(first + count, 4 * kBlock)];
  }
  int64_t reads = 0;
  for (uint64_t s = 0; s < 4 * kBlock; ++s) {
    reads += starts[s];
    if (std::find(probe.readAt.begin(), probe.readAt.end(), s) != probe.readAt.end()) continue;
    const uint64_t piece = s / kCachePieceSectors * kCachePieceSectors;
    const bool pieceHasBad = std::any_of(want.begin(), want.end(), [&](const SectorRange& r) {
      return r.start < piece + kCachePieceSectors && piece < r.start + r.length;
    });
    if (pieceHasBad) {
      ASSERT_GE(reads, 1) << "sector " << s;
      ASSERT_LE(reads, 2) << "sector " << s;
    } else {
      ASSERT_EQ(reads, 1) << "sector " << s;
    }
  }
}

}  // namespace
}  // namespace zida
