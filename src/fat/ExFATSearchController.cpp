/*
 * Scans raw sector blocks for exFAT traces and keeps them in controller state. The traces are boot
 * regions with a valid checksum, up-case table starts, root directory sectors and directory entry
 * sets. BeginSearch clears that state, and SearchSectors feeds each block to ExamineBlock.
 * GetFoundPartitions scores each boot candidate against the evidence, hands over the ones that
 * survive, and clears everything except directorySectors_. BuildDirectoryTree then uses
 * directorySectors_ to give the tree builder the directory sectors inside each volume. The binary
 * searches need every evidence vector in ascending order, so blocks must be fed in ascending
 * sector order.
 */
#include "fat/ExFATSearchController.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "catalogue/FileNode.h"
#include "core/ByteReader.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "catalogue/ScanStatistics.h"
#include "storage/IStorageDev.h"

namespace zida {

namespace {

// Counted in volume sectors: sector 11 holds the checksum of the first 11.
constexpr uint64_t kBootRegionSectors = 12;  // volume sectors: the backup region follows the main one
constexpr size_t kBootChecksumSector = 11;
constexpr size_t kUpCaseIdentity = 0x61;     // a table maps 0..0x60 to themselves, then 'a' to 'A'

bool LooksLikeBootSector(const uint8_t* p) {
  // The exFAT jump bytes and file-system name; a match only starts the full boot-region check.
  return p[0] == 0xEB && p[1] == 0x76 && p[2] == 0x90 && std::memcmp(p + 3, "EXFAT   ", 8) == 0;
}

bool LooksLikeUpCaseStart(const uint8_t* p) {
  const ByteReader r(p, kSectorSize);
  // Cheap tests come first: entries 0, 1 and 2 must map to themselves before the whole identity
  // run up to 0x60 is walked.
  if (r.U16(2) != 1 || r.U16(4) != 2 || r.U16(0) != 0) return false;
  for (size_t i = 3; i < kUpCaseIdentity; ++i)
    if (r.U16(2 * i) != i) return false;
  return r.U16(2 * kUpCaseIdentity) == u'A';
}

}  // namespace

void CExFATSearchController::BeginSearch() {
  candidates_.clear();
  directorySectors_.clear();
  folderRefs_.clear();
  rootSectors_.clear();
  labels_.clear();
  upCaseSectors_.clear();
}

int CExFATSearchController::SearchSectors(uint64_t firstSector, uint64_t sectorCount, const ScanBlock& block,
                                          ScanStatistics& statistics) {
  // Clamps the count to the sectors the block really holds; every path returns 1.
  sectorCount = std::min<uint64_t>(sectorCount, block.bytes.size() / kSectorSize);
  if (!device_ || sectorCount == 0) return 1;
  ExamineBlock(block.bytes.data(), firstSector, sectorCount, statistics);
  return 1;
}

void CExFATSearchController::ExamineBlock(const uint8_t* data, uint64_t firstSector, uint64_t sectorCount,
                                          ScanStatistics& statistics) {
  for (uint64_t i = 0; i < sectorCount; ++i) {
    const uint8_t* p = data + i * kSectorSize;
    const uint64_t sector = firstSector + i;
    if (LooksLikeBootSector(p)) {
      if (ExamineBootSector(sector)) ++statistics.counters[kStatExFatBootRegions];
      continue;
    }
    // Bytes 0 and 2 are tested first so that most sectors skip the full up-case test.
    if (p[0] == 0 && p[2] == 1 && LooksLikeUpCaseStart(p)) {
      upCaseSectors_.push_back(sector);
      continue;
    }
    // The root directory: an allocation bitmap and an up-case table entry,
    // and the label when there is one.
    bool bitmap = false, upCase = false;
    const uint8_t* label = nullptr;
    // Only the type byte of each 32-byte entry is looked at.
    for (size_t at = 0; at < kSectorSize; at += kExFatEntrySize) {
      bitmap |= p[at] == kExFatEntryBitmap;
      upCase |= p[at] == kExFatEntryUpCase;
      if (p[at] == kExFatEntryLabel) label = p + at;
    }
    if (bitmap && upCase) {
      rootSectors_.push_back(sector);
      if (label) {
        const ExFATDirEntry e = DecodeExFATDirEntry(std::span<const uint8_t>(label, kExFatEntrySize));
        // Labels longer than the exFAT limit are dropped, so `chars` is never read past its end.
        if (e.labelLength <= kExFatMaxLabel) labels_[sector].assign(e.chars, e.labelLength);
      }
    }
  }

  const auto bytes = std::span<const uint8_t>(data, static_cast<size_t>(sectorCount * kSectorSize));
  // Entry sets are parsed over the whole block, so one set may cross a sector boundary; it is
  // filed under the sector where it begins.
  ParseExFATEntrySets(bytes, [&](const ExFATEntrySet& set) {
    const uint64_t sector = firstSector + set.offset / kSectorSize;
    // Consecutive sets in the same sector are recorded once: two sets in sector 100 push 100 a
    // single time. The list is capped at kMaxDirectorySectors.
    if ((directorySectors_.empty() || directorySectors_.back() != sector) &&
        directorySectors_.size() < kMaxDirectorySectors) {
      directorySectors_.push_back(sector);
      ++statistics.counters[kStatExFatDirSectorsInBlock];
    }
    if ((set.file.attributes & kExFatAttrDirectory) && folderRefs_.size() < kMaxFolderRefs)
      folderRefs_.push_back({sector, set.stream.firstCluster});
  });
}

bool CExFATSearchController::ExamineBootSector(uint64_t sector) {
  uint8_t first[kSectorSize];
  if (!device_->ReadSectors(first, sector, 1)) return false;
  const ExFATBootSector boot = DecodeExFATBootSector(first);
  if (!IsExFATBootSector(boot)) return false;
  // A shift of 12 gives 4096-byte volume sectors; with 512-byte device sectors that makes
  // perVolumeSector 8, so 96 device sectors are read.
  const size_t volumeSector = size_t{1} << boot.bytesPerSectorShift;
  const uint64_t perVolumeSector = volumeSector / kSectorSize;
  std::vector<uint8_t> region(kBootRegionSectors * volumeSector);
  if (!device_->ReadSectors(region.data(), sector, kBootRegionSectors * perVolumeSector)) return false;
  const uint32_t sum = ExFATBootChecksum(region, volumeSector);
  const ByteReader check(std::span<const uint8_t>(region).subspan(kBootChecksumSector * volumeSector, volumeSector));
  // Every 4-byte word of the checksum sector must equal the computed sum.
  for (size_t at = 0; at < volumeSector; at += 4)
    if (check.U32(at) != sum) return false;

  // The same region stands at the volume start and 12 volume sectors later:
  // both readings are kept, and the evidence decides between them.
  AddCandidate(boot, sector, kExFatMainBoot);
  const uint64_t backupOffset = kBootRegionSectors * perVolumeSector;
  // With perVolumeSector 1, a region found at sector 12 also yields a backup reading that starts
  // at 0; below that, no backup candidate is added.
  if (sector >= backupOffset) AddCandidate(boot, sector - backupOffset, kExFatBackupBoot);
  return true;
}

void CExFATSearchController::AddCandidate(const ExFATBootSector& boot, uint64_t start, uint32_t flag) {
  ExFATGeometry g;
  if (!MakeExFATGeometry(boot, start, g)) return;
  // Candidates are keyed by start sector. A repeat with the same heap, cluster size and count only
  // adds its flag; one with a different geometry is ignored.
  auto& slot = candidates_[start];
  if (slot) {
    const ExFATGeometry& h = slot->geometry;
    if (h.heapStart == g.heapStart && h.sectorsPerCluster == g.sectorsPerCluster && h.clusterCount == g.clusterCount)
      slot->flags |= flag;
    return;
  }
  slot = std::make_unique<CExFATSearchedPartitionInfo>();
  slot->fileSystem = kFsExFat;
  // The shared field is 8 bits wide; larger clusters live in the geometry only.
  slot->sectorsPerCluster = g.sectorsPerCluster <= 0xFF ? static_cast<uint8_t>(g.sectorsPerCluster) : 0;
  slot->firstDataSector = g.heapStart;
  slot->start = start;
  slot->totalSectors = g.totalSectors;
  slot->boot = boot;
  slot->geometry = g;
  slot->flags = flag;
}

bool CExFATSearchController::SeenDirectorySector(uint64_t sector) const {
  return std::binary_search(directorySectors_.begin(), directorySectors_.end(), sector);
}

void CExFATSearchController::Score(CExFATSearchedPartitionInfo& c) const {
  const ExFATGeometry& g = c.geometry;
  const uint64_t end = g.start + g.totalSectors;
  if (g.ValidCluster(g.rootCluster)) {
    const uint64_t root = g.ClusterSector(g.rootCluster);
    if (std::binary_search(rootSectors_.begin(), rootSectors_.end(), root)) c.flags |= kExFatRootSeen;
    if (auto it = labels_.find(root); it != labels_.end()) c.label = it->second;
  }
  // An up-case start counts only inside the heap and on a cluster boundary. With heapStart 2048
  // and 8 sectors per cluster, 2056 counts and 2057 does not.
  for (uint64_t s : upCaseSectors_) {
    if (s >= g.heapStart && s < end && (s - g.heapStart) % g.sectorsPerCluster == 0) {
      c.flags |= kExFatUpCaseSeen;
      break;
    }
  }
  // Folders whose entry sets point at a cluster where the scan met entry sets.
  const auto first = std::lower_bound(folderRefs_.begin(), folderRefs_.end(), g.heapStart,
                                      [](const FolderRef& r, uint64_t s) { return r.sector < s; });
  for (auto it = first; it != folderRefs_.end() && it->sector < end; ++it)
    if (g.ValidCluster(it->cluster) && SeenDirectorySector(g.ClusterSector(it->cluster))) ++c.folderMatches;

  const bool bothBoots = (c.flags & (kExFatMainBoot | kExFatBackupBoot)) == (kExFatMainBoot | kExFatBackupBoot);
  const uint64_t bootPart = bothBoots ? 50 : 46;
  const uint64_t rootPart = (c.flags & kExFatRootSeen) ? 50 : (c.flags & kExFatUpCaseSeen) ? 30 : 15;
  // At most 100. One boot region plus an up-case table gives 46+30 = 76.
  c.score = bootPart + rootPart;
}

void CExFATSearchController::GetFoundPartitions(std::vector<CSearchedPartitionInfo*>& partitions) {
  for (auto& [start, c] : candidates_) {
    Score(*c);
    // One boot region with nothing of the volume where it says is most
    // likely the other region read at the wrong place.
    const bool bothBoots = (c->flags & (kExFatMainBoot | kExFatBackupBoot)) == (kExFatMainBoot | kExFatBackupBoot);
    if (!bothBoots && !(c->flags & kExFatRootSeen) && c->folderMatches == 0) continue;
    // release hands ownership of the candidate to the caller; the emptied map entries are then
    // cleared.
    partitions.push_back(c.release());
  }
  candidates_.clear();
  folderRefs_.clear();
  // The folder list can be large, so its memory is freed, not only emptied; directorySectors_
  // stays for BuildDirectoryTree.
  folderRefs_.shrink_to_fit();
  rootSectors_.clear();
  labels_.clear();
  upCaseSectors_.clear();
}

std::unique_ptr<CFileNode> CExFATSearchController::BuildDirectoryTree(CSearchedPartitionInfo* partition,
                                                                      IStorageDev* device, uint32_t partitionIndex,
                                                                      uint32_t, uint32_t,
                                                                      IDIRBuildCallback* callback) {
  if (!partition || !device || partition->GetRecordKind() != kRecordExFat) return nullptr;
  const auto& c = static_cast<const CExFATSearchedPartitionInfo&>(*partition);
  const uint64_t end = c.geometry.start + c.geometry.totalSectors;
  // The hints are the recorded directory sectors in [heapStart, volume end).
  const auto first = std::lower_bound(directorySectors_.begin(), directorySectors_.end(), c.geometry.heapStart);
  const auto last = std::lower_bound(first, directorySectors_.end(), end);
  const std::span<const uint64_t> hints(directorySectors_.data() + (first - directorySectors_.begin()),
                                        static_cast<size_t>(last - first));

  std::unique_ptr<CFileNode> result;
  try {
    // The build runs on a worker thread of its own, as every engine's does.
    std::thread worker = StartThread([&] {
      try {
        result = BuildExFATTree(*device, c.geometry, partitionIndex, hints, callback, rawFiles_);
      } catch (const std::bad_alloc&) {
        LogError("exFAT tree: out of memory");
        result.reset();
      }
    });
    // Joined before returning, because the worker holds references to locals of this frame.
    worker.join();
  } catch (const std::system_error& e) {
    LogError("exFAT tree: cannot start the worker thread: %s", e.what());
    return nullptr;
  }
  return result;
}

}  // namespace zida
