#include "fat/ExFATTreeBuilder.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalogue/ClusterUse.h"
#include "catalogue/DataRunList.h"
#include "catalogue/SearchController.h"
#include "core/ByteReader.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/Types.h"
#include "fat/ExFATFileProperties.h"
#include "raw/RawFileSet.h"
#include "raw/RawTree.h"
#include "storage/BadSectorMap.h"
#include "storage/IStorageDev.h"

namespace zida {

uint32_t ExFATGeometry::ClusterOf(uint64_t sector) const {
  if (sector < heapStart || sectorsPerCluster == 0) return 0;
  const uint64_t cluster = (sector - heapStart) / sectorsPerCluster + 2;
  return ValidCluster(cluster) ? static_cast<uint32_t>(cluster) : 0;
}

bool MakeExFATGeometry(const ExFATBootSector& boot, uint64_t start, ExFATGeometry& g) {
  if (!IsExFATBootSector(boot)) return false;
  const unsigned shift = boot.bytesPerSectorShift - 9u;  // device sectors per volume sector, as a shift
  if (boot.volumeLength == 0 || boot.volumeLength > (~uint64_t{0} >> (shift + 1))) return false;
  g = ExFATGeometry{};
  g.start = start;
  g.totalSectors = boot.volumeLength << shift;
  g.fatStart = start + (uint64_t{boot.fatOffset} << shift);
  g.heapStart = start + (uint64_t{boot.clusterHeapOffset} << shift);
  g.sectorsPerCluster = uint32_t{1} << (shift + boot.sectorsPerClusterShift);
  g.rootCluster = boot.rootCluster;
  const uint64_t heapOffset = uint64_t{boot.clusterHeapOffset} << shift;
  if (heapOffset >= g.totalSectors) return false;
  const uint64_t fit = (g.totalSectors - heapOffset) / g.sectorsPerCluster;
  g.clusterCount = static_cast<uint32_t>(std::min<uint64_t>(boot.clusterCount, fit));
  return g.clusterCount > 0;
}

namespace {

// Texts of the build stages.
constexpr uint32_t kTextReadingPartition = 1601;
constexpr uint32_t kTextBuildingTree = 1602;
constexpr uint32_t kTextBuildingLost = 1604;

// Directories are read in pieces of at most this size.
constexpr size_t kDirectoryPiece = 64 * 1024;
// FAT sectors are kept in windows of this many sectors, at most kFatWindows of them.
constexpr uint64_t kFatWindowSectors = 128;
constexpr size_t kFatWindows = 64;
// Clusters in use that the run list of one deleted file may pass over.
constexpr uint64_t kMaxPassedOver = 65536;
constexpr uint16_t kExFatAttributeMask = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;

struct PendingFolder {
  CFileNode* node = nullptr;
  uint32_t firstCluster = 0;
  uint64_t length = 0;       // bytes the entry claims
  bool followFat = false;    // else the clusters are taken as contiguous
  bool deleted = false;      // everything found inside is deleted too
};

class Builder {
 public:
  Builder(IStorageDev& device, const ExFATGeometry& g, IDIRBuildCallback* callback)
      : device_(device), g_(g), callback_(callback) {}

  std::unique_ptr<CFileSystemNode> Build(uint32_t partitionIndex, std::span<const uint64_t> directorySectors,
                                         CRawFileSet* rawFiles) {
    if (!Progress(Stage(kTextReadingPartition, 0))) return nullptr;
    auto volume = std::make_unique<CFileSystemNode>();
    char name[32];
    std::snprintf(name, sizeof name, "%u exFAT", partitionIndex + 1);
    volume->SetProperties(std::make_unique<CExFATFileProperties>(ToUtf16(name), kAttrDirectory));
    volume->SetVolumeLocation(g_.heapStart, g_.sectorsPerCluster);
    volume->SetFileSystemType(kFsExFat);
    volume_ = volume.get();

    ReadRootMetadata();
    if (!Progress(Stage(kTextBuildingTree, 0))) return nullptr;
    live_.push_back({volume_, g_.rootCluster, kExFatMaxDirectoryBytes, true, false});
    if (!Drain()) return nullptr;

    if (!directorySectors.empty() && !Progress(Stage(kTextBuildingLost, static_cast<uint32_t>(std::min<size_t>(
                                                                             directorySectors.size(), UINT32_MAX)))))
      return nullptr;
    PendingFolder lost;
    uint32_t lastLostCluster = 0;
    for (uint64_t sector : directorySectors) {
      if (!Progress(callback_ ? callback_->Step(1) : kBuildContinue)) return nullptr;
      const uint32_t cluster = g_.ClusterOf(sector);
      if (cluster == 0 || visited_.count(cluster)) continue;
      // A lost folder that goes on in the next cluster stays one folder.
      if (!lost.node || cluster != lastLostCluster + 1)
        lost = PendingFolder{MakeLostFolder(cluster), cluster, g_.ClusterBytes(), false, false};
      ReadFolder(lost, cluster);
      lastLostCluster = cluster;
      if (!Drain()) return nullptr;
    }
    if (rawFiles && rawFiles->Count() > 0) {
      BitmapClusterUse use(*this);
      std::unique_ptr<CFileSystemNode> raw = BuildRawTree(&device_, rawFiles, &use, callback_, false);
      if (callback_ && callback_->Poll() == kBuildCancelled) return nullptr;
      if (raw) volume->AppendChild(std::move(raw));
    }
    return volume;
  }

 private:
  // Carved files are offered where the allocation bitmap says no file is:
  // sectors outside the cluster heap count as used.
  class BitmapClusterUse : public IIsClusterUsed {
   public:
    explicit BitmapClusterUse(const Builder& b) : b_(b) {}
    int IsClusterUsed(uint64_t deviceSector) override {
      const uint32_t cluster = b_.g_.ClusterOf(deviceSector);
      return cluster == 0 || b_.Allocated(cluster) ? 1 : 0;
    }

   private:
    const Builder& b_;
  };

  int Stage(uint32_t text, uint32_t range) {
    return callback_ ? callback_->BeginStage(callback_->LoadText(text), range) : kBuildContinue;
  }
  bool Progress(int answer) { return answer != kBuildCancelled; }

  bool Read(uint8_t* out, uint64_t sector, uint64_t count) {
    const uint64_t total = device_.GetSectorCount();
    if (total != 0 && (sector >= total || count > total - sector)) return false;
    // Unreadable sectors read as zeros, which are unused slots and free
    // clusters: what is around them still counts.
    return ReadGoodSectors(device_, out, sector, count) > 0;
  }

  bool Fat(uint32_t cluster, uint32_t& next) {
    const uint64_t byte = uint64_t{cluster} * 4;
    const uint64_t sector = g_.fatStart + byte / 512;
    const uint64_t window = sector / kFatWindowSectors;
    auto it = fat_.find(window);
    if (it == fat_.end()) {
      if (fat_.size() >= kFatWindows) fat_.clear();
      std::vector<uint8_t> bytes(kFatWindowSectors * 512);
      uint64_t first = window * kFatWindowSectors;
      uint64_t count = kFatWindowSectors;
      const uint64_t total = device_.GetSectorCount();
      if (total != 0) {
        if (first >= total) return false;
        count = std::min(count, total - first);
      }
      if (!Read(bytes.data(), first, count)) return false;
      it = fat_.emplace(window, std::move(bytes)).first;
    }
    const size_t at = static_cast<size_t>((sector - window * kFatWindowSectors) * 512 + byte % 512);
    next = ByteReader(it->second).U32(at);
    return true;
  }

  bool Allocated(uint32_t cluster) const {
    if (bitmap_.empty() || !g_.ValidCluster(cluster)) return false;
    const uint64_t bit = cluster - 2u;
    return bit / 8 < bitmap_.size() && (bitmap_[bit / 8] >> (bit % 8)) & 1;
  }

  // The label and the allocation bitmap from the root's first cluster.
  void ReadRootMetadata() {
    if (!g_.ValidCluster(g_.rootCluster)) return;
    std::vector<uint8_t> first(static_cast<size_t>(std::min<uint64_t>(g_.ClusterBytes(), kDirectoryPiece)));
    if (!Read(first.data(), g_.ClusterSector(g_.rootCluster), first.size() / 512)) return;
    bool haveBitmap = false;
    for (size_t at = 0; at + kExFatEntrySize <= first.size(); at += kExFatEntrySize) {
      const ExFATDirEntry e = DecodeExFATDirEntry(std::span<const uint8_t>(first).subspan(at, kExFatEntrySize));
      if (e.type == kExFatEntryLabel && e.labelLength <= kExFatMaxLabel) {
        volume_->SetVolumeLabel(std::u16string_view(e.chars, e.labelLength));
      } else if (e.type == kExFatEntryBitmap && !haveBitmap) {
        haveBitmap = true;
        ReadBitmap(e);
      }
    }
  }

  void ReadBitmap(const ExFATDirEntry& e) {
    const uint64_t needed = (uint64_t{g_.clusterCount} + 7) / 8;
    if (!g_.ValidCluster(e.firstCluster) || e.dataLength < needed) return;
    const uint64_t sectors = (needed + 511) / 512;
    const uint64_t first = g_.ClusterSector(e.firstCluster);
    const uint64_t deviceSectors = device_.GetSectorCount();
    if (first + sectors > g_.start + g_.totalSectors || (deviceSectors != 0 && first + sectors > deviceSectors)) return;
    std::vector<uint8_t> bitmap(static_cast<size_t>(sectors * 512));
    if (!Read(bitmap.data(), first, sectors)) return;
    bitmap.resize(static_cast<size_t>(needed));
    bitmap_ = std::move(bitmap);
  }

  // Walks the pending folders, the live tree before the deleted folders, so
  // a cluster that a deleted folder once had and a live one has now is read
  // as the live one's.
  bool Drain() {
    while (!live_.empty() || !deleted_.empty()) {
      std::deque<PendingFolder>& queue = live_.empty() ? deleted_ : live_;
      PendingFolder folder = queue.front();
      queue.pop_front();
      if (!Progress(callback_ ? callback_->Poll() : kBuildContinue)) return false;
      ReadFolder(folder, folder.firstCluster);
    }
    return true;
  }

  // Reads the folder's clusters from `cluster` on and turns its entry sets
  // into child nodes. Stops at the first cluster already read, so loops in a
  // chain and clusters claimed twice end there.
  void ReadFolder(const PendingFolder& folder, uint32_t cluster) {
    const uint64_t clusterBytes = g_.ClusterBytes();
    uint64_t clusters = (std::min(folder.length, kExFatMaxDirectoryBytes) + clusterBytes - 1) / clusterBytes;
    clusters = std::clamp<uint64_t>(clusters, 1, g_.clusterCount);
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(clusterBytes, kDirectoryPiece));
    std::vector<uint8_t> buffer;
    size_t carried = 0;
    for (uint64_t i = 0; i < clusters && g_.ValidCluster(cluster) && visited_.insert(cluster).second; ++i) {
      for (uint64_t done = 0; done < clusterBytes; done += piece) {
        buffer.resize(carried + piece);
        if (!Read(buffer.data() + carried, g_.ClusterSector(cluster) + done / 512, piece / 512)) {
          carried = 0;  // a set cannot be joined across a hole
          continue;
        }
        const auto bytes = std::span<const uint8_t>(buffer).first(carried + piece);
        const size_t tail = ParseExFATEntrySets(bytes, [&](const ExFATEntrySet& set) { AddEntry(folder, set); });
        carried = bytes.size() - tail;
        std::copy(buffer.begin() + static_cast<ptrdiff_t>(tail), buffer.begin() + static_cast<ptrdiff_t>(bytes.size()),
                  buffer.begin());
      }
      if (!folder.followFat) {
        ++cluster;
      } else if (!Fat(cluster, cluster)) {
        break;
      }
    }
  }

  void AddEntry(const PendingFolder& folder, const ExFATEntrySet& set) {
    if (callback_ && !callback_->TakeNodes(1)) return;  // the cap: left out, logged once
    const bool deleted = folder.deleted || !set.inUse;
    const ExFATDirEntry& f = set.file;
    const ExFATDirEntry& s = set.stream;
    auto props = std::make_unique<CExFATFileProperties>(set.name, f.attributes & kExFatAttributeMask,
                                                        deleted ? kStateDeleted : 0);
    props->SetTimes(ExFATTimeToFileTime(f.times[0], f.times[1], f.tenMs[0], f.utcOffsets[0]),
                    ExFATTimeToFileTime(f.times[2], f.times[3], f.tenMs[1], f.utcOffsets[1]),
                    ExFATTimeToFileTime(f.times[4], f.times[5], 0, f.utcOffsets[2]));
    props->SetFirstCluster(s.firstCluster);
    const bool contiguous = s.streamFlags & kExFatStreamContiguous;
    auto node = std::make_unique<CFileNode>();
    CFileNode* added = node.get();
    if (f.attributes & kAttrDirectory) {
      node->SetProperties(std::move(props));
      folder.node->AppendChild(std::move(node));
      PendingFolder sub{added, s.firstCluster, s.dataLength, set.inUse && !contiguous, deleted};
      (deleted ? deleted_ : live_).push_back(sub);
      return;
    }
    props->SetSize(s.dataLength);
    props->SetValidDataLength(std::min(s.validDataLength, s.dataLength));
    props->SetDataRunList(Runs(s.firstCluster, s.dataLength, props->GetValidDataLength(), contiguous, deleted));
    node->SetProperties(std::move(props));
    folder.node->AppendChild(std::move(node));
  }

  // The clusters of a file: contiguous files one run; chained ones through
  // the FAT, the tail taken as contiguous where the chain ends early;
  // deleted chained ones (their chain no longer counts) the free clusters
  // from the first one on. Past the valid data length the file reads as zeros.
  std::unique_ptr<IDataRunList> Runs(uint32_t first, uint64_t size, uint64_t valid, bool contiguous, bool deleted) {
    if (size == 0 || !g_.ValidCluster(first)) return nullptr;
    const uint64_t clusterBytes = g_.ClusterBytes();
    const uint64_t needed = size / clusterBytes + (size % clusterBytes != 0);
    const uint64_t written = std::min<uint64_t>(valid / clusterBytes + (valid % clusterBytes != 0), g_.clusterCount);
    const uint64_t heapEnd = uint64_t{g_.clusterCount} + 2;
    auto runs = std::make_unique<CFATDataRunList>();
    if (valid < size) runs->SetValidBytes(valid);
    uint64_t got = 0;
    if (written == 0) {
    } else if (contiguous) {
      got = std::min(written, heapEnd - first);
      runs->AppendRun({first - 2u, got});
    } else if (deleted) {
      // Clusters in use now belong to someone else and are passed over, up
      // to a bound, so one entry cannot make us walk the whole bitmap.
      uint64_t passedOver = 0;
      for (uint64_t c = first; got < written && c < heapEnd; ++c) {
        if (Allocated(static_cast<uint32_t>(c))) {
          if (++passedOver > kMaxPassedOver) break;
          continue;
        }
        runs->AppendRun({c - 2, 1});
        ++got;
      }
    } else {
      // Brent's cycle test: a chain that comes back to itself ends there,
      // in constant memory.
      uint32_t cluster = first;
      uint32_t tortoise = first;
      uint64_t power = 1;
      uint64_t steps = 0;
      while (got < written) {
        runs->AppendRun({cluster - 2u, 1});
        ++got;
        uint32_t next = 0;
        if (got == written) break;
        if (!Fat(cluster, next) || !g_.ValidCluster(next) || next == tortoise) {
          const uint64_t rest = std::min(written - got, heapEnd - (uint64_t{cluster} + 1));
          if (rest > 0) runs->AppendRun({uint64_t{cluster} - 1, rest});
          got += rest;
          break;
        }
        if (++steps == power) {
          tortoise = next;
          power *= 2;
          steps = 0;
        }
        cluster = next;
      }
    }
    if (got < needed) runs->PushRun({kSparseRunStart, needed - got});
    return runs;
  }

  CFileNode* MakeLostFolder(uint32_t cluster) {
    if (!lostDir_) {
      auto node = std::make_unique<CFileNode>();
      node->SetProperties(std::make_unique<CExFATFileProperties>(u"LOST DIR", kAttrDirectory, kStateDeleted | kStateLost));
      lostDir_ = node.get();
      volume_->AppendChild(std::move(node));
    }
    char name[32];
    std::snprintf(name, sizeof name, "DIR%u", ++lostCount_);
    auto props = std::make_unique<CExFATFileProperties>(ToUtf16(name), kAttrDirectory,
                                                        kStateDeleted | kStateLost | kStateReconstructed);
    props->SetFirstCluster(cluster);
    auto node = std::make_unique<CFileNode>();
    node->SetProperties(std::move(props));
    CFileNode* made = node.get();
    lostDir_->AppendChild(std::move(node));
    return made;
  }

  IStorageDev& device_;
  const ExFATGeometry g_;
  IDIRBuildCallback* callback_;
  CFileSystemNode* volume_ = nullptr;
  std::vector<uint8_t> bitmap_;
  std::unordered_map<uint64_t, std::vector<uint8_t>> fat_;
  std::unordered_set<uint32_t> visited_;
  std::deque<PendingFolder> live_;
  std::deque<PendingFolder> deleted_;
  CFileNode* lostDir_ = nullptr;
  uint32_t lostCount_ = 0;
};

}  // namespace

std::unique_ptr<CFileSystemNode> BuildExFATTree(IStorageDev& device, const ExFATGeometry& geometry,
                                                uint32_t partitionIndex, std::span<const uint64_t> directorySectors,
                                                IDIRBuildCallback* callback, CRawFileSet* rawFiles) {
  Builder builder(device, geometry, callback);
  return builder.Build(partitionIndex, directorySectors, rawFiles);
}

}  // namespace zida
