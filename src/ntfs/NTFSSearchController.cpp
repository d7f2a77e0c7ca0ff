#include "ntfs/NTFSSearchController.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "catalogue/FileNode.h"
#include "core/Types.h"
#include "core/Thread.h"
#include "ntfs/NTFSTreeBuilder.h"
#include "ntfs/NTFSEvidence.h"
#include "catalogue/ScanStatistics.h"
#include "storage/IStorageDev.h"

namespace zida {

namespace {
// Sectors carried from one chunk to the next: the largest structure looked
// at (an index block, a restart page) fits in them.
constexpr uint32_t kCarrySectors = 16;
constexpr size_t kCarryBytes = kCarrySectors * kSectorSize;

}  // namespace

// Where the sector-by-sector examination stands between chunks. A sector's
// window runs 16 sectors on, so the last 15 of a chunk wait for the next one;
// they are examined from `stitch`, every other sector where its chunk lies.
class NtfsChunkWindow {
 public:
  uint64_t base = 0;     // first sector of the chunk being examined; between chunks, of the next one
  uint32_t carried = 0;  // sectors before base that hold data, at most kCarrySectors
  uint64_t pending = 0;  // first sector not examined yet
  // Sectors [base - 16, base), then the first (up to) 16 of the chunk.
  std::vector<uint8_t> stitch = std::vector<uint8_t>(2 * kCarryBytes, 0);
  const uint8_t* chunk = nullptr;  // sector base at offset 0, while a chunk is examined
  // Unreadable sectors (zeros) of the carried sectors and of the chunk, in order.
  std::vector<SectorRange> unreadable;

  const uint8_t* At(uint64_t s) const {
    return chunk && s >= base ? chunk + (s - base) * kSectorSize
                              : stitch.data() + (s + kCarrySectors - base) * kSectorSize;
  }
};

CNTFSSearchController::CNTFSSearchController(NtfsScanSettings settings) : settings_(settings) {}

CNTFSSearchController::~CNTFSSearchController() = default;

void CNTFSSearchController::SetDevice(IStorageDev* device) { device_ = device; }

void CNTFSSearchController::BeginSearch() {
  const uint64_t sectors = device_ ? device_->GetSectorCount() : 0;
  evidence_ = std::make_unique<NtfsEvidenceCollector>(settings_, sectors);
  evidence_->collectProbes_ = rawFiles_ != nullptr;
  window_ = std::make_unique<NtfsChunkWindow>();
  found_.clear();
}

void CNTFSSearchController::Examine(uint64_t from, uint64_t to, uint64_t dataEnd, ScanStatistics* statistics) {
  NtfsChunkWindow& w = *window_;
  NtfsEvidenceCollector::SectorFindings findings;
  for (uint64_t s = from; s < to; ++s) {
    const uint32_t windowSectors = static_cast<uint32_t>(std::min<uint64_t>(kCarrySectors, dataEnd - s));
    evidence_->ExamineSector(w.At(s), windowSectors, s, findings);
  }
  if (statistics) {
    auto& c = statistics->counters;
    c[kStatNtfsBootSectors] += findings.bootSectors;
    c[kStatNtfsBootSectorsTotal] += findings.bootSectors;
    c[kStatNtfsFileRecords] += findings.fileRecords;
    c[kStatNtfsFileRecordsTotal] += findings.fileRecords;
    c[kStatNtfsFileRecordsInBlock] += findings.fileRecords;
    c[kStatNtfsFileRecordsInChunk] = findings.fileRecords;
  }
}

void CNTFSSearchController::FlushPending(ScanStatistics* statistics) {
  NtfsChunkWindow& w = *window_;
  if (w.carried > 0 && w.pending < w.base) {
    Examine(w.pending, w.base, w.base, statistics);
    w.pending = w.base;
  }
  w.carried = 0;
}

int CNTFSSearchController::SearchSectors(uint64_t firstSector, uint64_t sectorCount, const ScanBlock& block,
                                         ScanStatistics& statistics) {
  sectorCount = std::min<uint64_t>(sectorCount, block.bytes.size() / kSectorSize);
  if (!evidence_ || !device_ || sectorCount == 0) return 1;
  NtfsChunkWindow& w = *window_;
  // Not the next chunk: what was carried is examined as far as it goes.
  if (firstSector != w.base) FlushPending(&statistics);
  // What the carried sectors lost stays known; older ranges go.
  const uint64_t carriedFrom = firstSector - std::min<uint64_t>(firstSector, kCarrySectors);
  std::erase_if(w.unreadable, [&](const SectorRange& r) {
    return firstSector != w.base || r.start + r.length <= carriedFrom;
  });
  w.unreadable.insert(w.unreadable.end(), block.bad.begin(), block.bad.end());
  evidence_->SetUnreadable(w.unreadable);
  // Examined in place; unreadable sectors are zeros, which hold no structure.
  const uint8_t* chunk = block.bytes.data();
  w.base = firstSector;
  w.chunk = chunk;
  const uint64_t head = std::min<uint64_t>(kCarrySectors, sectorCount);
  std::memcpy(w.stitch.data() + kCarryBytes, chunk, head * kSectorSize);

  const uint64_t end = firstSector + sectorCount;
  const uint64_t from = w.carried > 0 ? w.pending : firstSector;
  // A sector is examined once its whole 16-sector window is here, or at the
  // device's end; the last 15 wait for the next chunk.
  const bool lastChunk = end >= device_->GetSectorCount();
  const uint64_t to = std::max(from, lastChunk ? end : (end > kCarrySectors - 1 ? end - (kCarrySectors - 1) : 0));
  Examine(from, to, end, &statistics);
  w.pending = to;

  // Carry the last 16 sectors to the front.
  if (sectorCount >= kCarrySectors) {
    std::memcpy(w.stitch.data(), chunk + (sectorCount - kCarrySectors) * kSectorSize, kCarryBytes);
  } else {
    std::memmove(w.stitch.data(), w.stitch.data() + sectorCount * kSectorSize, kCarryBytes);
  }
  w.chunk = nullptr;
  w.carried = static_cast<uint32_t>(std::min<uint64_t>(kCarrySectors, w.carried + sectorCount));
  w.base = end;
  return 1;
}

void CNTFSSearchController::EndSearch() {
  if (!evidence_) return;
  FlushPending(nullptr);
  found_ = evidence_->TakeCandidates(settings_, rawFiles_);
  evidence_->FreeDetectors();
  evidence_->SetUnreadable({});
  window_.reset();
}

void CNTFSSearchController::GetFoundPartitions(std::vector<CSearchedPartitionInfo*>& partitions) {
  for (auto& c : found_) partitions.push_back(c.release());
  found_.clear();
}

const std::vector<MftLocation>& CNTFSSearchController::MftLocations() const {
  static const std::vector<MftLocation> none;
  return evidence_ ? evidence_->MftLocations() : none;
}

const std::vector<std::pair<uint64_t, uint64_t>>& CNTFSSearchController::RecordRanges() const {
  static const std::vector<std::pair<uint64_t, uint64_t>> none;
  return evidence_ ? evidence_->RecordRanges() : none;
}

std::unique_ptr<CFileNode> CNTFSSearchController::BuildDirectoryTree(CSearchedPartitionInfo* partition,
                                                                     IStorageDev* device, uint32_t partitionIndex,
                                                                     uint32_t, uint32_t,
                                                                     IDIRBuildCallback* callback) {
  if (!partition || partition->GetRecordKind() != kRecordNtfs || !device) return nullptr;
  NtfsTreeJob job;
  job.partition = static_cast<CSearchedNTFSPartitionInfo*>(partition);
  job.device = device;
  job.partitionIndex = partitionIndex;
  job.callback = callback;
  job.mftLocations = &MftLocations();
  job.recordRanges = &RecordRanges();
  job.rawFiles = rawFiles_;
  if (evidence_) job.indexCatalogue = &evidence_->IndexCatalogue();
  // The build runs on a thread of its own; the caller waits for its result
  // while the callback reports progress from there.
  std::unique_ptr<CFileNode> result;
  std::thread worker = StartThread([&] { result = BuildNtfsTree(job); });
  worker.join();
  return result;
}

}  // namespace zida
