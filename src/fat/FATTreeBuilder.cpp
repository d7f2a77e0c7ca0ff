#include "fat/FATTreeBuilder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <unordered_set>

#include "catalogue/DataRunList.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/Types.h"
#include "fat/FATFileProperties.h"
#include "fat/FATSignatureLinks.h"
#include "formats/FATTable.h"
#include "catalogue/ClusterUseBitMap.h"
#include "storage/BadSectorMap.h"
#include "storage/IStorageDev.h"

namespace zida {

void FATDirSectorIndex::Add(const FATDirSectorRecord& record) {
  if (records_.empty() || records_.back().sector < record.sector) {
    records_.push_back(record);
    return;
  }
  auto at = std::lower_bound(records_.begin(), records_.end(), record.sector,
                             [](const FATDirSectorRecord& r, uint64_t s) { return r.sector < s; });
  if (at != records_.end() && at->sector == record.sector) {
    *at = record;
  } else {
    records_.insert(at, record);
  }
}

namespace {

// Numbers of the synthetic "DIR%d" folders; never reset, so names keep growing
// across builds. Builds never overlap.
std::atomic<uint32_t> g_dirCounter{0};

constexpr uint32_t kStringReadingParameters = 1607;
constexpr uint32_t kStringBuildingFiles = 1604;

constexpr uint16_t kStateDeletedLostReconstructed = kStateDeleted | kStateLost | kStateReconstructed;
constexpr uint16_t kStateDeletedLost = kStateDeleted | kStateLost;

constexpr uint32_t kChainPieceSectors = 128;  // one device read per piece of a folder's chain
constexpr size_t kMaxCarriedBytes = 1024;     // an unfinished long-name sequence carried to the next piece
constexpr uint32_t kMaxRootSectors = 4096;    // FAT12/16 roots hold at most 2048 entries (128 sectors)
constexpr uint32_t kLastCluster = 0x0FFFFFF7;
constexpr size_t kMaxDangling = 100000;       // folders waiting for the rest of a long name
constexpr size_t kSampleFolders = 64;         // folders whose files test a FAT copy
constexpr size_t kMaxSamples = 1024;
constexpr uint64_t kMaxSampleClusters = 65536;
constexpr size_t kMaxRootProbes = 1024;       // directory clusters read to find a lost root

enum class Mode { kNormal, kLost };
constexpr int64_t kAbandon = -1;

CFATFileProperties* Props(const CFileNode* node) {
  return node ? static_cast<CFATFileProperties*>(node->GetProperties()) : nullptr;
}

bool HasForbiddenCharacter(std::u16string_view name) {
  return name.find_first_of(u"?*|\\/:\"<>") != std::u16string_view::npos;
}

// True when `node` is `of` or one of its ancestors.
bool IsSameOrAncestor(const CFileNode* node, const CFileNode* of) {
  for (const CFileNode* n = of; n; n = n->GetParent())
    if (n == node) return true;
  return false;
}

// Which of two entries for one folder cluster is kept: true when the new one
// (n) replaces the known one (x).
bool NewEntryWins(const CFATFileProperties& x, const CFATFileProperties& n) {
  if (x.GetState() & kStateLost) return !(n.GetState() & kStateLost);
  if (!(x.GetState() & kStateDeleted)) return false;
  if (n.GetState() & kStateLost) return false;
  if (!(n.GetState() & kStateDeleted)) return true;
  uint64_t xt = 0, nt = 0;
  x.GetModificationTime(xt);
  n.GetModificationTime(nt);
  return xt < nt;
}

// A live file's chain as long as its entry says.
struct ChainSample {
  uint32_t first;
  uint64_t clusters;
};

// How many sampled chains `table` holds exactly as long as their files.
size_t ChainsAgreeing(CFATTable& table, std::span<const ChainSample> samples) {
  size_t agreeing = 0;
  for (const ChainSample& s : samples) {
    uint32_t cluster = s.first;
    uint64_t length = 1;
    for (; length < s.clusters; ++length) {
      const uint32_t next = table.GetNextCluster(cluster);
      if (next < 2 || next > kLastCluster) break;
      cluster = next;
    }
    if (length == s.clusters && table.GetNextCluster(cluster) >= kFATEndOfChain) ++agreeing;
  }
  return agreeing;
}

// True when `cluster` holds a folder entry for one of `folders`.
bool ListsAnyOf(std::span<const uint8_t> cluster, const std::unordered_set<uint32_t>& folders,
                const FATEntryChecks& checks) {
  for (size_t o = 0; o + kFATDirEntrySize <= cluster.size(); o += kFATDirEntrySize) {
    const FATDirEntry e(cluster.subspan(o, kFATDirEntrySize));
    if (!e.IsPlausibleEntry(false, checks) || e.IsLongNamePiece() || !e.IsDirectory() || cluster[o] == '.') continue;
    if (folders.count(e.GetStartCluster())) return true;
  }
  return false;
}

class Builder {
 public:
  Builder(IDIRBuildCallback* callback, IStorageDev* device, const FATTypeFilter& filter, const FATScanOptions& options)
      : callback_(callback), device_(device), filter_(filter), options_(options) {}
  ~Builder() { DeleteAll(); }

  std::unique_ptr<CFileSystemNode> Build(const FATDirSectorIndex& dirSectors,
                                         const CFATSearchedPartitionInfo& partition, CRawFileSet* rawFiles,
                                         uint32_t partitionIndex);

 private:
  bool Cancelled() const { return state_ == 2; }
  // Asks the callback; any cancel answer sticks.
  bool Check(int answer) {
    if (answer == kBuildCancelled) state_ = 2;
    return !Cancelled();
  }
  bool Poll() { return callback_ ? Check(callback_->Poll()) : true; }
  bool Step(uint32_t delta) { return callback_ ? Check(callback_->Step(delta)) : true; }

  uint64_t ClusterCount() const {
    const uint64_t end = partitionStart_ + totalSectors_;
    return end > dataStart_ ? (end - dataStart_) / sectorsPerCluster_ : 0;
  }
  uint64_t ClusterSector(uint32_t cluster) const { return dataStart_ + uint64_t(cluster - 2) * sectorsPerCluster_; }

  void MakeVolumeNode(uint32_t partitionIndex);
  std::unique_ptr<CFileNode> MakeSyntheticFolder(std::u16string_view name, uint16_t state, uint32_t start,
                                                 uint32_t parent);
  std::unique_ptr<CFileNode> MakeDirFolder(uint32_t start, uint32_t parent);
  CFileNode* LostDir();

  std::span<const FATDirSectorRecord> VolumeRecords(const FATDirSectorIndex& dirSectors) const;
  uint32_t ClusterAt(uint64_t sector) const;
  std::vector<ChainSample> SampleChains(const FATDirSectorIndex& dirSectors);
  std::unique_ptr<CFATTable> FATFromSightings(const CFATSearchedPartitionInfo& partition,
                                              const FATDirSectorIndex& dirSectors);
  uint32_t FindRoot(const FATDirSectorIndex& dirSectors, uint32_t usualRoot);

  bool ReadChain(CFileNode* folder, uint32_t first, bool rootRule, Mode mode);
  int64_t ProcessRecords(CFileNode* folder, uint8_t* data, size_t length, Mode mode);
  bool MakeNode(CFileNode* folder, const uint8_t* records, size_t count, Mode mode);
  std::unique_ptr<CFATDataRunList> MakeRunList(uint32_t start, uint64_t size, bool deleted);

  void Walk(const FATDirSectorIndex& dirSectors);
  void Link();
  void ReadOrphanFragments(const FATDirSectorIndex& dirSectors);
  void CorrectFolders();
  void Prune();
  void DeleteAll();

  IDIRBuildCallback* callback_;
  IStorageDev* device_;
  const FATTypeFilter& filter_;
  const FATScanOptions& options_;

  int type_ = kFsUnknown;
  uint64_t partitionStart_ = 0;
  uint32_t sectorsPerCluster_ = 0;
  uint64_t rootFirstSector_ = 0;
  uint32_t rootSectorCount_ = 0;
  uint32_t rootFirstCluster_ = 0;
  bool rootPresent_ = false;
  uint64_t dataStart_ = 0;
  uint64_t totalSectors_ = 0;
  std::unique_ptr<CTwoFATTable> fat_;
  bool haveFAT_ = false;
  int state_ = 0;
  std::map<uint32_t, CFileNode*> folders_;  // cluster -> folder node; not owned
  std::unordered_set<uint32_t> visited_;    // directory clusters already read
  std::unique_ptr<CClusterUseBitMap> used_;  // clusters of existing files; bit 0 is cluster 2
  std::unique_ptr<CFileSystemNode> volume_;
  CFileNode* lostDir_ = nullptr;

  // A folder whose chain ended inside a long name: its pieces wait for the
  // short entry, which starts a cluster the chain no longer names (a deleted
  // folder's chain is gone).
  struct DanglingName {
    CFileNode* folder;
    std::vector<uint8_t> records;
    uint8_t checksum;
  };
  std::vector<DanglingName> dangling_;
  void KeepDangling(CFileNode* folder, const uint8_t* records, size_t length);
  bool StitchDangling(std::vector<uint8_t>& cluster);
};

void Builder::KeepDangling(CFileNode* folder, const uint8_t* records, size_t length) {
  if (length < kFATDirEntrySize || length > kMaxCarriedBytes || dangling_.size() >= kMaxDangling) return;
  const FATDirEntry first(std::span<const uint8_t>(records, kFATDirEntrySize));
  if (!first.IsLongNamePiece()) return;
  dangling_.push_back({folder, std::vector<uint8_t>(records, records + length), first.LongNameChecksum()});
}

namespace {
// Byte 0 of a deleted short entry is lost; the short name starts as the long
// one does, whose first characters are in piece 1.
uint8_t ShortFirstByte(const FATDirEntry& pieceOne) {
  const std::u16string piece = pieceOne.ReadLongNamePiece();
  const char16_t c = piece.empty() ? u'_' : piece[0];
  return c >= u'a' && c <= u'z' ? static_cast<uint8_t>(c - 32) : c < 0x80 ? static_cast<uint8_t>(c) : '_';
}
}  // namespace

// When `cluster` holds the rest of a dangling long name (its last pieces and
// then its short entry, or just the short entry) and the short entry's
// checksum is the one the pieces carry, the cluster is read as the rest of
// that name's folder. True when it was taken.
bool Builder::StitchDangling(std::vector<uint8_t>& cluster) {
  if (dangling_.empty() || cluster.size() < kFATDirEntrySize) return false;
  const std::span<const uint8_t> records(cluster);
  size_t at = 0;
  int leading = -1;  // checksum of the pieces at the front, if any
  while (at + kFATDirEntrySize <= records.size()) {
    const FATDirEntry e(records.subspan(at, kFATDirEntrySize));
    if (!e.IsLongNamePiece()) break;
    if (leading >= 0 && e.LongNameChecksum() != leading) return false;
    leading = e.LongNameChecksum();
    at += kFATDirEntrySize;
  }
  if (at + kFATDirEntrySize > records.size() || records[at] == '.') return false;
  const FATDirEntry entry(records.subspan(at, kFATDirEntrySize));
  if (entry.IsVolumeLabel() || entry.IsEndMarker() || !entry.IsPlausibleEntry(false, options_.entryChecks))
    return false;
  for (auto it = dangling_.begin(); it != dangling_.end(); ++it) {
    if (leading >= 0 && it->checksum != leading) continue;
    uint8_t firstByte = records[at];
    if (entry.IsDeleted()) {
      const uint8_t* pieceOne = at > 0 ? records.data() + at - kFATDirEntrySize
                                       : it->records.data() + it->records.size() - kFATDirEntrySize;
      firstByte = ShortFirstByte(FATDirEntry(std::span<const uint8_t>(pieceOne, kFATDirEntrySize)));
    }
    if (entry.ShortNameChecksum(firstByte) != it->checksum) continue;
    CFileNode* folder = it->folder;
    std::vector<uint8_t> joined = std::move(it->records);
    dangling_.erase(it);
    joined.insert(joined.end(), cluster.begin(), cluster.end());
    const int64_t unfinished = ProcessRecords(folder, joined.data(), joined.size(), Mode::kNormal);
    if (unfinished >= 0 && static_cast<size_t>(unfinished) < joined.size())
      KeepDangling(folder, joined.data() + unfinished, joined.size() - static_cast<size_t>(unfinished));
    return true;
  }
  return false;
}

void Builder::MakeVolumeNode(uint32_t partitionIndex) {
  volume_ = std::make_unique<CFileSystemNode>();
  std::u16string name = ToUtf16(std::to_string(partitionIndex + 1)) + u" ";
  name += (type_ >= kFsFat12 && type_ <= kFsFat32) ? FileSystemTypeNameW(type_) : u"UNKNOWN";
  auto props = std::make_unique<CFATFileProperties>();
  props->SetName(name);
  props->SetAttributes(kAttrDirectory);
  props->SetStartCluster(0);
  props->SetParentCluster(kFATNoCluster);
  volume_->SetProperties(std::move(props));
  volume_->SetVolumeLocation(dataStart_, sectorsPerCluster_);
  volume_->SetFileSystemType(static_cast<uint32_t>(type_));
}

std::unique_ptr<CFileNode> Builder::MakeSyntheticFolder(std::u16string_view name, uint16_t state, uint32_t start,
                                                        uint32_t parent) {
  auto node = std::make_unique<CFileNode>();
  auto props = std::make_unique<CFATFileProperties>();
  props->SetName(name);
  props->SetAttributes(kAttrDirectory);
  props->SetState(state);
  props->SetStartCluster(start);
  props->SetParentCluster(parent);
  node->SetProperties(std::move(props));
  return node;
}

std::unique_ptr<CFileNode> Builder::MakeDirFolder(uint32_t start, uint32_t parent) {
  const std::u16string name = u"DIR" + ToUtf16(std::to_string(g_dirCounter.fetch_add(1)));
  return MakeSyntheticFolder(name, kStateDeletedLostReconstructed, start, parent);
}

CFileNode* Builder::LostDir() {
  if (!lostDir_) {
    auto lost = MakeSyntheticFolder(u"LOST DIR", kStateDeletedLost, kFATNoCluster, kFATNoCluster);
    lostDir_ = lost.get();
    volume_->AddChild(std::move(lost));
  }
  return lostDir_;
}

// ---------------------------------------------------------------- a volume without its boot sector

std::span<const FATDirSectorRecord> Builder::VolumeRecords(const FATDirSectorIndex& dirSectors) const {
  const auto& all = dirSectors.Records();
  const auto bySector = [](const FATDirSectorRecord& r, uint64_t s) { return r.sector < s; };
  auto first = std::lower_bound(all.begin(), all.end(), dataStart_, bySector);
  auto last = std::lower_bound(first, all.end(), partitionStart_ + totalSectors_, bySector);
  return {first, last};
}

// The cluster that begins at `sector`; 0 when none does.
uint32_t Builder::ClusterAt(uint64_t sector) const {
  if (sector < dataStart_ || (sector - dataStart_) % sectorsPerCluster_ != 0) return 0;
  const uint64_t index = (sector - dataStart_) / sectorsPerCluster_;
  return index < ClusterCount() && index + 2 <= kLastCluster ? static_cast<uint32_t>(index + 2) : 0;
}

std::vector<ChainSample> Builder::SampleChains(const FATDirSectorIndex& dirSectors) {
  std::vector<ChainSample> samples;
  std::vector<uint8_t> cluster(SectorsToBytes(sectorsPerCluster_));
  size_t folders = 0;
  for (const FATDirSectorRecord& r : VolumeRecords(dirSectors)) {
    if (folders >= kSampleFolders || samples.size() >= kMaxSamples) break;
    if (r.dotCluster == kFATNoDotCluster || ClusterAt(r.sector) != r.dotCluster) continue;
    ++folders;
    if (!device_->ReadSectors(cluster.data(), r.sector, sectorsPerCluster_)) continue;
    for (size_t o = 0; o + kFATDirEntrySize <= cluster.size() && samples.size() < kMaxSamples; o += kFATDirEntrySize) {
      const FATDirEntry e(std::span<const uint8_t>(cluster).subspan(o, kFATDirEntrySize));
      if (e.IsEndMarker()) break;
      if (!e.IsPlausibleEntry(true, options_.entryChecks) || e.IsLongNamePiece() || e.IsDeleted() ||
          e.IsDirectory() || e.IsVolumeLabel())
        continue;
      const uint32_t first = e.GetStartCluster();
      const uint64_t clusters = (e.FileSize() + cluster.size() - 1) / cluster.size();
      if (first < 2 || uint64_t(first) - 2 >= ClusterCount() || clusters == 0 || clusters > kMaxSampleClusters)
        continue;
      samples.push_back({first, clusters});
    }
  }
  return samples;
}

// Both FAT32 copies end at the data start, so a sighting at s is the second
// copy (s to the data start) or the first (half that). Every sound table those
// places give is tried against the files the folders list; the one most of
// them agree with is used, the longer one on a tie.
std::unique_ptr<CFATTable> Builder::FATFromSightings(const CFATSearchedPartitionInfo& partition,
                                                     const FATDirSectorIndex& dirSectors) {
  std::vector<std::pair<uint64_t, uint64_t>> places;  // first sector, sectors per FAT
  for (uint64_t s : partition.fatSightings) {
    if (s >= dataStart_) continue;  // the candidate's start is a guess: a copy may lie before it
    const uint64_t span = dataStart_ - s;
    places.push_back({s, span});
    if (span % 2 == 0) places.push_back({s, span / 2});
  }
  if (places.empty()) return nullptr;
  const std::vector<ChainSample> samples = SampleChains(dirSectors);
  std::unique_ptr<CFATTable> best;
  size_t bestAgreeing = 0;
  for (const auto& [first, sectors] : places) {
    if (!Poll()) return nullptr;
    if (sectors > kMaxFAT32TableSectors) continue;
    auto table = MakeFATTable(device_, kFsFat32, first, static_cast<uint32_t>(sectors));
    if (!table) continue;
    const size_t agreeing = ChainsAgreeing(*table, samples);
    if (!best || agreeing > bestAgreeing || (agreeing == bestAgreeing && sectors > best->SectorsPerFAT())) {
      best = std::move(table);
      bestAgreeing = agreeing;
    }
  }
  // A table that none of the listed files agree with belongs to another volume.
  if (!samples.empty() && bestAgreeing == 0) return nullptr;
  return best;
}

// Without a boot sector the FAT32 root is the folder that lists the folders
// whose ".." says root (cluster 0). When the chain from the usual root
// cluster passes through it, the root starts there. 0: not found.
uint32_t Builder::FindRoot(const FATDirSectorIndex& dirSectors, uint32_t usualRoot) {
  const auto records = VolumeRecords(dirSectors);
  std::unordered_set<uint32_t> topFolders;
  for (const FATDirSectorRecord& r : records)
    if (r.dotDotCluster == 0 && r.dotCluster != kFATNoDotCluster && ClusterAt(r.sector) == r.dotCluster)
      topFolders.insert(r.dotCluster);
  if (topFolders.empty()) return 0;
  std::vector<uint8_t> cluster(SectorsToBytes(sectorsPerCluster_));
  size_t probes = 0;
  for (const FATDirSectorRecord& r : records) {
    const uint32_t c = ClusterAt(r.sector);
    if (r.dotCluster != kFATNoDotCluster || c == 0) continue;
    if (++probes > kMaxRootProbes || !Poll()) return 0;
    if (!device_->ReadSectors(cluster.data(), r.sector, sectorsPerCluster_) ||
        !ListsAnyOf(cluster, topFolders, options_.entryChecks))
      continue;
    if (haveFAT_) {
      uint32_t at = usualRoot;
      for (uint64_t steps = 0; at >= 2 && at <= kLastCluster && steps < ClusterCount(); ++steps) {
        if (at == c) return usualRoot;
        at = fat_->GetNextCluster(at);
      }
    }
    return c;
  }
  return 0;
}

// ---------------------------------------------------------------- reading folders

bool Builder::ReadChain(CFileNode* folder, uint32_t first, bool rootRule, Mode mode) {
  const uint64_t clusterCount = ClusterCount();
  const uint32_t pieceSectors = std::max(kChainPieceSectors, sectorsPerCluster_);
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(kMaxCarriedBytes + SectorsToBytes(pieceSectors));
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t carried = 0;
  uint32_t s = first;
  // Each pass takes a cluster not read before or stops, so the visited set
  // bounds the loop even where the chain loops.
  while (s >= 2 && s <= kLastCluster) {
    if (uint64_t(s) - 2 >= clusterCount) return false;  // the chain leaves the volume
    // Gather consecutive clusters, up to one piece.
    uint32_t clusters = 1;
    uint32_t current = s;
    uint32_t next = 0;
    for (;;) {
      next = haveFAT_ ? fat_->GetNextCluster(current) : 0;
      if (next != current + 1 || (clusters + 1) * sectorsPerCluster_ > pieceSectors ||
          uint64_t(next) - 2 >= clusterCount)
        break;
      ++clusters;
      current = next;
    }
    if (!Poll()) return false;
    // Checked before reading: a chain that loops through unreadable clusters
    // would otherwise go round for ever.
    if (visited_.count(s)) return false;
    for (uint32_t i = 0; i < clusters; ++i) visited_.insert(s + i);

    const uint32_t sectors = clusters * sectorsPerCluster_;
    // Unreadable sectors read as zeros, which are no entries: the folder
    // keeps the entries around them.
    std::vector<SectorRange> unreadable;
    if (ReadGoodSectors(*device_, buffer.data() + carried, ClusterSector(s), sectors, &unreadable) == 0) {
      carried = 0;
      s = next;
      continue;
    }
    const bool headUnreadable = !unreadable.empty() && unreadable.front().start == ClusterSector(s);
    if (s == first && !headUnreadable) {
      const std::span<const uint8_t> head(buffer.data() + carried, 64);
      const bool dot = FATDirEntry(head.first(32)).IsDotEntry();
      const bool dotDot = FATDirEntry(head.subspan(32, 32)).IsDotDotEntry();
      if (rootRule ? (dot || dotDot) : !(dot && dotDot)) return false;
    }
    const size_t length = carried + SectorsToBytes(sectors);
    const int64_t unfinished = ProcessRecords(folder, buffer.data(), length, mode);
    if (unfinished == kAbandon) return false;
    const size_t tail = length - static_cast<size_t>(unfinished);
    if (tail > 0 && tail <= kMaxCarriedBytes) {
      std::memmove(buffer.data(), buffer.data() + unfinished, tail);
      carried = tail;
    } else {
      carried = 0;
    }
    if (Cancelled()) return false;
    s = next;
  }
  if (carried > 0) KeepDangling(folder, buffer.data(), carried);
  return true;
}

int64_t Builder::ProcessRecords(CFileNode* folder, uint8_t* data, size_t length, Mode mode) {
  const CFATFileProperties* folderProps = Props(folder);
  const uint32_t folderCluster = folderProps->GetStartCluster();
  const bool lost = mode == Mode::kLost;
  constexpr size_t kNone = SIZE_MAX;
  size_t pending = kNone;
  int dots = 0;
  for (size_t o = 0; o + kFATDirEntrySize <= length; o += kFATDirEntrySize) {
    const FATDirEntry e(std::span<const uint8_t>(data + o, kFATDirEntrySize));
    if (!e.IsPlausibleEntry(false, options_.entryChecks)) {
      pending = kNone;
      if (lost) return static_cast<int64_t>(length);
      continue;
    }
    if (e.IsLongNamePiece()) {
      if (pending == kNone) pending = o;
      continue;
    }
    if (e.IsVolumeLabel()) {
      if (!lost) volume_->SetVolumeLabel(e.FormatShortName(true));
      pending = kNone;
      continue;
    }
    if (data[o] == '.') {
      pending = kNone;
      if (dots >= 2) return kAbandon;
      ++dots;
      continue;
    }
    const uint32_t cl = e.GetStartCluster();
    const bool beyondVolume = cl > 2 && totalSectors_ < (uint64_t(1) << 32) &&
                              uint64_t(cl - 2) * sectorsPerCluster_ > totalSectors_;
    if (beyondVolume) {
      if (lost) return static_cast<int64_t>(length);
      pending = kNone;  // its long name must not pass to the next entry
      continue;
    }
    if (cl == folderCluster) {
      pending = kNone;
      continue;
    }
    const size_t from = pending == kNone ? o : pending;
    if (!MakeNode(folder, data + from, (o - from) / kFATDirEntrySize + 1, mode))
      LogWarning("DisposeFileProperty fail.");
    pending = kNone;
    if (Cancelled()) return kAbandon;
  }
  return pending == kNone ? static_cast<int64_t>(length) : static_cast<int64_t>(pending);
}

bool Builder::MakeNode(CFileNode* folder, const uint8_t* records, size_t count, Mode mode) {
  if (callback_ && !callback_->TakeNodes(1)) return true;  // the cap: left out, logged once
  const FATDirEntry entry(std::span<const uint8_t>(records + (count - 1) * kFATDirEntrySize, kFATDirEntrySize));
  const CFATFileProperties* folderProps = Props(folder);

  // The pieces are stored last piece first: each later record's piece goes in front.
  std::u16string longName;
  bool sawPiece = false;
  for (size_t i = 0; i + 1 < count; ++i) {
    const FATDirEntry piece(std::span<const uint8_t>(records + i * kFATDirEntrySize, kFATDirEntrySize));
    if (!piece.IsLongNamePiece()) continue;
    sawPiece = true;
    std::u16string text = piece.ReadLongNamePiece();
    if (const size_t end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
    longName.insert(0, text);
  }
  const bool useLong = sawPiece && !longName.empty() && !HasForbiddenCharacter(longName);

  std::unique_ptr<CFATFileProperties> props;
  std::unique_ptr<CFileNode> node;
  try {
    props = std::make_unique<CFATFileProperties>();
    node = std::make_unique<CFileNode>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  const FATDirFields& f = entry.Fields();
  props->SetName(useLong ? longName : entry.FormatShortName(false));
  props->SetSize(f.fileSize);
  props->SetAttributes(f.attributes);
  props->SetCreationTime(f.creationDate, f.creationTime);
  props->SetModificationTime(f.writeDate, f.writeTime);
  props->SetAccessTime(f.accessDate);
  uint16_t state = entry.IsDeleted() ? kStateDeleted : 0;
  if (folderProps->GetState() & kStateDeleted) state |= kStateDeleted;
  props->SetState(state);
  props->SetParentCluster(folderProps->GetStartCluster());
  const uint32_t cl = entry.GetStartCluster();
  props->SetStartCluster(cl);

  if (entry.IsDirectory()) {
    auto known = folders_.find(cl);
    if (known != folders_.end()) {
      CFileNode* x = known->second;
      // A folder reached again from inside itself keeps its place: moving it
      // below its own descendant would cut the tree loose.
      if (IsSameOrAncestor(x, folder) || !NewEntryWins(*Props(x), *props)) return true;
      if (mode == Mode::kLost) {
        props->SetParentCluster(Props(x)->GetParentCluster());
        x->SetProperties(std::move(props));
        return true;
      }
      if (CFileNode* parent = x->GetParent()) parent->RemoveChild(x);
      while (CFileNode* child = x->GetFirstChild()) {
        x->RemoveChild(child);
        node->AppendChild(child);
      }
      if (x == lostDir_) lostDir_ = nullptr;
      delete x;
      known->second = node.get();
    } else {
      folders_[cl] = node.get();
    }
  } else {
    if (filter_.include || filter_.exclude) {
      const int typeId = filter_.typeOf ? filter_.typeOf(props->GetName()) : -1;
      const auto in = [typeId](const std::vector<int>* list) {
        return std::find(list->begin(), list->end(), typeId) != list->end();
      };
      if ((filter_.include && !in(filter_.include)) || (filter_.exclude && in(filter_.exclude))) return true;
    }
    props->SetDataRunList(MakeRunList(cl, f.fileSize, (state & kStateDeleted) != 0));
  }
  node->SetProperties(std::move(props));
  folder->AddChild(std::move(node));
  return true;
}

std::unique_ptr<CFATDataRunList> Builder::MakeRunList(uint32_t start, uint64_t size, bool deleted) {
  if (start < 2 || start > kLastCluster) return nullptr;
  auto runs = std::make_unique<CFATDataRunList>();
  const uint64_t clusterBytes = SectorsToBytes(sectorsPerCluster_);
  const bool hugeVolume = totalSectors_ >= (uint64_t(1) << 32);
  const auto fits = [&](uint64_t runStart, uint64_t length) {
    return (runStart + length) * sectorsPerCluster_ <= totalSectors_;
  };

  if (deleted && haveFAT_) {
    // The chain of a deleted file is gone: take the clusters from its start
    // in order, passing over those still allocated to the end of a chain.
    // When the start cluster itself is free the deletion freed the chain, so
    // any cluster still allocated belongs to another file (one living between
    // this file's fragments, or written since) and is passed over as well.
    const bool chainFreed = fat_->GetNextCluster(start) == 0;
    uint64_t covered = 0;
    for (uint64_t c = start; covered < size && c <= kLastCluster; ++c) {
      if (!hugeVolume && (c - 2) * sectorsPerCluster_ >= totalSectors_) break;
      const uint32_t entry = fat_->GetNextCluster(static_cast<uint32_t>(c));
      if (entry == kFATEndAllOnes || (chainFreed && entry != 0)) continue;
      runs->AppendRun({c - 2, 1});
      covered += clusterBytes;
    }
    if (runs->RunCount() == 0) return nullptr;
    return runs;
  }

  DataRun run{uint64_t(start) - 2, 1};
  uint64_t before = 0;
  uint32_t current = start;
  // A chain can hold each cluster once; a longer walk is a loop.
  const uint64_t maxSteps = ClusterCount() + 2;
  for (uint64_t steps = 0;; ++steps) {
    const uint32_t next = haveFAT_ ? fat_->GetNextCluster(current) : 0;
    if (next < 2 || next > kLastCluster || steps >= maxSteps) {
      // The tail of the file is taken as contiguous from the run's start.
      run.length = (size - before + clusterBytes - 1) / clusterBytes;
      if (run.length == 0) break;
      if (!fits(run.start, run.length)) return nullptr;
      runs->AppendRun(run);
      break;
    }
    if (next == current + 1) {
      ++run.length;
    } else {
      if (!fits(run.start, run.length)) return nullptr;
      runs->AppendRun(run);
      before += run.length * clusterBytes;
      if (before >= size) break;
      run = {uint64_t(next) - 2, 1};
    }
    current = next;
  }
  if (runs->RunCount() == 0) return nullptr;
  if (used_) {
    for (size_t i = 0; i < runs->RunCount(); ++i) {
      const DataRun& r = runs->RunAt(i);
      for (uint64_t c = r.start; c < r.start + r.length && c < used_->ClusterCount(); ++c) used_->MarkCluster(c);
    }
  }
  return runs;
}

// ---------------------------------------------------------------- the walk

void Builder::Walk(const FATDirSectorIndex& dirSectors) {
  const uint64_t end = partitionStart_ + totalSectors_;
  const auto& all = dirSectors.Records();
  auto first = std::lower_bound(all.begin(), all.end(), dataStart_,
                                [](const FATDirSectorRecord& r, uint64_t s) { return r.sector < s; });
  auto last = std::lower_bound(first, all.end(), end,
                               [](const FATDirSectorRecord& r, uint64_t s) { return r.sector < s; });
  if (first == last) return;
  if (callback_ && !Check(callback_->BeginStage(callback_->LoadText(kStringBuildingFiles),
                                                static_cast<uint32_t>(std::min<size_t>(last - first, UINT32_MAX)))))
    return;

  for (auto r = first; r != last; ++r) {
    if (!Step(1)) return;
    if (r->dotCluster == kFATNoDotCluster) continue;
    const uint64_t offset = r->sector - dataStart_;
    if (offset % sectorsPerCluster_ != 0 || offset / sectorsPerCluster_ + 2 != r->dotCluster) continue;
    CFileNode* folder;
    if (auto known = folders_.find(r->dotCluster); known != folders_.end()) {
      folder = known->second;
    } else {
      folder = MakeDirFolder(r->dotCluster, r->dotDotCluster).release();
      folders_[r->dotCluster] = folder;
    }
    ReadChain(folder, r->dotCluster, false, Mode::kNormal);
    if (Cancelled()) return;
  }
  Link();
  if (Cancelled()) return;
  ReadOrphanFragments(dirSectors);
  if (Cancelled()) return;
  CorrectFolders();
}

void Builder::Link() {
  for (auto& [cluster, node] : folders_) {
    if (!Step(1)) return;
    if (node->GetParent() || node == volume_.get()) continue;
    const uint32_t parentCluster = Props(node)->GetParentCluster();
    CFileNode* parent = nullptr;
    if (parentCluster == kFATNoCluster) {
      parent = nullptr;  // no parent to look for; it must not stay outside the tree
    } else if (auto p = folders_.find(parentCluster); p != folders_.end()) {
      parent = p->second;
    }
    // Some systems write the FAT32 root's own cluster into "..".
    if (!parent && rootPresent_ && type_ == kFsFat32 && parentCluster == rootFirstCluster_) parent = volume_.get();
    // Folders naming each other (or themselves) as parent would form a ring
    // outside the tree.
    if (!parent || IsSameOrAncestor(node, parent)) parent = LostDir();
    parent->AddChild(node);
  }
  LostDir();
}

void Builder::ReadOrphanFragments(const FATDirSectorIndex& dirSectors) {
  const uint64_t end = partitionStart_ + totalSectors_;
  std::vector<uint8_t> cluster(SectorsToBytes(sectorsPerCluster_));
  for (const FATDirSectorRecord& r : dirSectors.Records()) {
    if (r.sector < dataStart_ || r.sector >= end || r.dotCluster != kFATNoDotCluster) continue;
    const uint64_t offset = r.sector - dataStart_;
    if (offset % sectorsPerCluster_ != 0) continue;
    const uint64_t c = offset / sectorsPerCluster_ + 2;
    if (c > kLastCluster || visited_.count(static_cast<uint32_t>(c))) continue;
    if (!Poll()) return;
    visited_.insert(static_cast<uint32_t>(c));
    std::vector<SectorRange> unreadable;
    if (ReadGoodSectors(*device_, cluster.data(), r.sector, sectorsPerCluster_, &unreadable) == 0) continue;
    if (StitchDangling(cluster)) {
      if (Cancelled()) return;
      continue;
    }
    CFileNode* fragment = MakeDirFolder(kFATNoCluster, kFATNoCluster).release();
    LostDir()->AddChild(fragment);
    // A lost fragment's reading ends at the first slot that is no entry, so
    // each stretch between unreadable sectors is read on its own.
    size_t from = 0;
    for (const SectorRange& bad : unreadable) {
      const size_t to = static_cast<size_t>(SectorsToBytes(bad.start - r.sector));
      if (to > from) ProcessRecords(fragment, cluster.data() + from, to - from, Mode::kLost);
      from = static_cast<size_t>(SectorsToBytes(bad.start + bad.length - r.sector));
    }
    const int64_t unfinished =
        from < cluster.size() ? ProcessRecords(fragment, cluster.data() + from, cluster.size() - from, Mode::kLost) : -1;
    if (unfinished >= 0 && from + static_cast<size_t>(unfinished) < cluster.size())
      KeepDangling(fragment, cluster.data() + from + unfinished,
                   cluster.size() - from - static_cast<size_t>(unfinished));
    if (Cancelled()) return;
  }
}

// A deleted folder entry may keep only the low half of its cluster number;
// its contents then sit in a lost "DIR%d" folder under the same parent, which
// takes the entry's name back here.
void Builder::CorrectFolders() {
  std::deque<CFileNode*> queue{volume_.get()};
  uint64_t seen = 0;
  while (!queue.empty()) {
    CFileNode* folder = queue.front();
    queue.pop_front();
    if (++seen > 5 && !Step(1)) return;
    std::vector<CFileNode*> deleted, lost;
    for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (!c->IsFolder()) continue;
      queue.push_back(c);
      const uint16_t state = Props(c)->GetState();
      if ((state & kStateDeleted) && !c->GetFirstChild()) deleted.push_back(c);
      if ((state & kStateLost) && c != lostDir_) lost.push_back(c);
    }
    std::vector<bool> paired(lost.size(), false);
    for (CFileNode* d : deleted) {
      for (size_t i = 0; i < lost.size(); ++i) {
        CFileNode* l = lost[i];
        if (paired[i] || l == d || (Props(l)->GetStartCluster() & 0xFFFF) != Props(d)->GetStartCluster()) continue;
        paired[i] = true;
        CFATFileProperties* dProps = Props(d);
        CFATFileProperties* lProps = Props(l);
        const uint32_t fullCluster = lProps->GetStartCluster();
        std::swap(*dProps, *lProps);
        lProps->SetStartCluster(fullCluster);
        break;
      }
    }
  }
}

void Builder::Prune() {
  std::deque<CFileNode*> queue{volume_.get()};
  while (!queue.empty()) {
    CFileNode* folder = queue.front();
    queue.pop_front();
    CFileNode* previous = nullptr;
    for (CFileNode* c = folder->GetFirstChild(); c;) {
      CFileNode* next = c->GetNextSibling();
      if (c->IsFolder()) {
        // LOST DIR stays even when empty: every tree has one.
        if ((c->GetProperties()->GetState() & kStateDeleted) && !c->GetFirstChild() && c != lostDir_) {
          folder->RemoveChild(c);
          delete c;
        } else {
          queue.push_back(c);
          previous = c;
        }
        c = next;
        continue;
      }
      // Two neighbours that are the same small file found twice: keep the later one.
      if (previous && !previous->IsFolder()) {
        // The "Raw Files" subtree has properties of its own: ask the interface only.
        const IFileProperties* a = previous->GetProperties();
        const IFileProperties* b = c->GetProperties();
        const IDataRunList* ra = a->GetDataRunList();
        const IDataRunList* rb = b->GetDataRunList();
        if (b->GetSize() <= 1024 && ra && rb && ra->RunCount() && rb->RunCount() && a->GetSize() == b->GetSize() &&
            std::u16string_view(a->GetName()) == std::u16string_view(b->GetName()) &&
            ra->RunAt(0).start == rb->RunAt(0).start) {
          folder->RemoveChild(previous);
          delete previous;
        }
      }
      previous = c;
      c = next;
    }
  }
}

void Builder::DeleteAll() {
  // Folders held only by the map are outside the tree; none of them lies
  // inside another (a node inside a subtree has a parent).
  std::vector<CFileNode*> detached;
  for (auto& [cluster, node] : folders_)
    if (!node->GetParent() && node != volume_.get()) detached.push_back(node);
  folders_.clear();
  for (CFileNode* node : detached) delete node;
  volume_.reset();
  lostDir_ = nullptr;
}

std::unique_ptr<CFileSystemNode> Builder::Build(const FATDirSectorIndex& dirSectors,
                                                const CFATSearchedPartitionInfo& partition, CRawFileSet* rawFiles,
                                                uint32_t partitionIndex) {
  type_ = partition.fileSystem;
  partitionStart_ = partition.start;
  sectorsPerCluster_ = partition.sectorsPerCluster;
  dataStart_ = partition.firstDataSector;
  totalSectors_ = partition.totalSectors;
  if (callback_ && !Check(callback_->BeginStage(callback_->LoadText(kStringReadingParameters), 100))) return nullptr;

  const uint64_t fatStart = partitionStart_ + partition.reservedSectors;
  const bool geometry = sectorsPerCluster_ != 0 && dataStart_ >= partitionStart_;
  if (geometry && !(partition.flags & kFATBootAny) && type_ == kFsFat32 && !partition.fatSightings.empty()) {
    fat_ = std::make_unique<CTwoFATTable>(FATFromSightings(partition, dirSectors), nullptr);
    if (Cancelled()) return nullptr;
  } else {
    fat_ = MakeFATPair(device_, fatStart, type_, partition.sectorsPerFAT, (partition.flags & kFATUseCopy1) != 0,
                       (partition.flags & kFATUseCopy2) != 0);
  }
  haveFAT_ = fat_->First() || fat_->Second();
  if (!Step(55)) return nullptr;

  rootPresent_ = (partition.flags & kFATBootAny) != 0;
  if (rootPresent_) {
    if (type_ == kFsFat32) {
      rootFirstCluster_ = partition.rootValue;
    } else {
      rootFirstSector_ = fatStart + 2 * uint64_t(partition.sectorsPerFAT);
      rootSectorCount_ = std::min(partition.rootValue, kMaxRootSectors);
    }
  }

  MakeVolumeNode(partitionIndex);
  if (!geometry) {
    // No cluster geometry: nothing can be placed in the data area.
    LostDir();
    return std::move(volume_);
  }
  try {
    used_ = std::make_unique<CClusterUseBitMap>(dataStart_, sectorsPerCluster_, ClusterCount());
  } catch (const std::bad_alloc&) {
    used_.reset();  // carved files are then all left out
  }

  if (!rootPresent_ && type_ == kFsFat32) {
    rootFirstCluster_ = FindRoot(dirSectors, partition.rootValue);
    rootPresent_ = rootFirstCluster_ != 0;
    if (Cancelled()) return nullptr;
  }
  // The root, then the folders the scan met.
  if (rootPresent_) {
    if (type_ == kFsFat32) {
      ReadChain(volume_.get(), rootFirstCluster_, true, Mode::kNormal);
    } else if (rootSectorCount_ > 0) {
      std::vector<uint8_t> root(SectorsToBytes(rootSectorCount_));
      if (ReadGoodSectors(*device_, root.data(), rootFirstSector_, rootSectorCount_) > 0)
        ProcessRecords(volume_.get(), root.data(), root.size(), Mode::kNormal);
    }
  }
  if (Cancelled()) return nullptr;
  folders_[0] = volume_.get();
  Walk(dirSectors);
  if (Cancelled()) return nullptr;
  LostDir();
  if (callback_) callback_->ResetProgress();
  fat_.reset();

  if (auto raw = BuildFATRawFiles(rawFiles, device_, used_.get(), callback_))
    volume_->AddChild(std::move(raw));
  if (callback_ && callback_->Poll() == kBuildCancelled) return nullptr;
  // Pruning deletes folders the map still names.
  folders_.clear();
  Prune();
  return std::move(volume_);
}

}  // namespace

std::unique_ptr<CFileSystemNode> BuildFoundPartitionTree(IDIRBuildCallback* callback,
                                                         const FATDirSectorIndex& dirSectors,
                                                         const CFATSearchedPartitionInfo& partition,
                                                         CRawFileSet* rawFiles, IStorageDev* device,
                                                         uint32_t partitionIndex, const FATTypeFilter& filter,
                                                         const FATScanOptions& options) {
  if (!device) return nullptr;
  Builder builder(callback, device, filter, options);
  return builder.Build(dirSectors, partition, rawFiles, partitionIndex);
}

}  // namespace zida
