/*
 * Gathers evidence of NTFS volumes while the device is scanned sector by sector, and turns it into
 * scored partition candidates. ExamineSector routes each sector by its signature: FILE records,
 * INDX blocks, RSTR pages and boot sectors each go to their own handler, and every sector is also
 * compared with the standard $AttrDef and $UpCase sectors. A sector found at a known cluster of a
 * known cluster size gives a volume start (sector minus cluster times sectors per cluster).
 * Candidates sit in candidates_, keyed by start, and are merged when their serials agree.
 * Consecutive system records after an $MFT record form a run in run_. TakeCandidates must come
 * last: it closes the run, folds boot readings, counts and scores.
 */
#include "ntfs/NTFSEvidence.h"

#include <algorithm>
#include <cstring>

#include "catalogue/DataRunList.h"
#include "core/Types.h"
#include "formats/NTFSTables.h"
#include "raw/FileTypeTable.h"
#include "raw/RawFileSet.h"

namespace zida {

namespace {

// 4096 sectors of 512 bytes make the largest cluster tried, 2 MiB.
constexpr uint32_t kMaxClusterSectors = 4096;
constexpr uint64_t kRootDirectory = 5;
constexpr int kMftNumber = 0, kMftMirrNumber = 1, kLogFileNumber = 2, kVolumeNumber = 3, kAttrDefNumber = 4,
              kBitmapNumber = 6, kUpCaseNumber = 10;
// Sectors per file image: 256 for $UpCase and 5 for $AttrDef.
constexpr uint32_t kUpCaseSectors = kUpCaseSize / kSectorSize;
constexpr uint32_t kAttrDefSectors = kAttrDefSize / kSectorSize;
// Restart pages of one log lie this far apart.
constexpr uint64_t kRestartPageDistance = 8;

// Reads eight bytes in host order through memcpy, so the pointer need not be aligned.
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// A cheap test before the full decode: the 0x55 0xAA end marker, then bytes 3 and 4 compared with
// 'n' and 't' with case ignored, because OR-ing in 0x20 lowercases an ASCII letter.
bool LooksLikeNtfsBoot(const uint8_t* s) {
  return s[510] == 0x55 && s[511] == 0xAA && (s[3] | 0x20) == 'n' && (s[4] | 0x20) == 't';
}

// Type of the file-type table named by an extension of 1 to 4 characters; 0 for none.
uint32_t ProbeType(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  // Extension length is size - dot - 1: "a.jpeg" gives 4 and is looked up, while "a." (0) and
  // "a.tiff2" (5) return 0.
  if (dot == std::u16string::npos || name.size() - dot - 1 < 1 || name.size() - dot - 1 > 4) return 0;
  return TypeOfExtension(std::u16string_view(name).substr(dot + 1));
}

uint64_t FirstLcn(const std::vector<NtfsExtent>& extents) {
  // A start is known only from VCN 0. The extents are sorted by VCN, so if the first does not
  // begin at 0, no start is known.
  return extents.empty() || extents.front().vcn != 0 ? kUnknownSector : extents.front().lcn;
}

}  // namespace

// The standard $AttrDef and $UpCase sectors by their first eight bytes: a
// sector's head picks one slot of a table, and almost every sector of a disk
// finds its slot empty, so the per-sector cost is one load.
struct NtfsContentHeads {
  // 2^14 slots. Slot keeps the top 14 bits (shift by 50) of a 64-bit multiplicative hash of the
  // head.
  static constexpr uint32_t kSlots = 1u << 14;
  struct Entry {
    uint64_t head;
    const uint8_t* sector;
    // Fits 16 bits: a file has at most 256 sectors.
    uint16_t index;  // sector number inside its file
    bool upCase;
  };
  std::vector<Entry> entries;  // grouped by slot
  // uint16_t is enough here, since the table holds 5 + 256 = 261 entries.
  std::vector<uint16_t> first;  // per slot: index into entries, and one past its last at [slot + 1]

  static uint32_t Slot(uint64_t head) { return static_cast<uint32_t>((head * 0x9E3779B97F4A7C15ull) >> 50); }

  NtfsContentHeads() {
    std::vector<Entry> all;
    for (uint32_t i = 0; i < kAttrDefSectors; ++i) {
      const uint8_t* p = StandardAttrDef().data() + i * kSectorSize;
      all.push_back({Load64(p), p, static_cast<uint16_t>(i), false});
    }
    for (uint32_t k = 0; k < kUpCaseSectors; ++k) {
      const uint8_t* p = StandardUpCase().data() + k * kSectorSize;
      all.push_back({Load64(p), p, static_cast<uint16_t>(k), true});
    }
    // Sorting by slot puts the entries of each slot next to each other; the stable sort keeps file
    // and sector order inside a slot.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return Slot(a.head) < Slot(b.head); });
    entries = all;
    first.assign(kSlots + 1, 0);
    size_t e = 0;
    // Once the loop ends, entries[first[slot]] up to entries[first[slot + 1]] are that slot's
    // entries; an empty slot gets two equal bounds.
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      first[slot] = static_cast<uint16_t>(e);
      while (e < entries.size() && Slot(entries[e].head) == slot) ++e;
    }
    first[kSlots] = static_cast<uint16_t>(e);
  }
};
static const NtfsContentHeads& Heads() {
  // Built once, on first use, and shared by every collector.
  static const NtfsContentHeads heads;
  return heads;
}

// ---------------------------------------------------------------- helpers

uint64_t MapVcn(const std::vector<NtfsExtent>& extents, uint64_t vcn) {
  for (const NtfsExtent& e : extents) {
    // The first extent covering the VCN gives the LCN; a sparse run or a VCN no extent covers
    // gives kUnknownSector. Example: extent {vcn 10, lcn 500, length 4} and vcn 12 give 502.
    if (vcn >= e.vcn && vcn - e.vcn < e.length) return e.lcn == kSparseRunStart ? kUnknownSector : e.lcn + (vcn - e.vcn);
  }
  return kUnknownSector;
}

uint64_t MftLocation::RecordSector(uint64_t volumeStart, uint64_t n) const {
  // Record n starts at sector n * recordSectors of the MFT. The guard keeps that product below
  // half of kUnknownSector. Example: k = 8, recordSectors = 2, n = 5 gives MFT sector 10, which is
  // VCN 1, offset 2, so the result is volumeStart + lcn(VCN 1) * 8 + 2.
  if (sectorsPerCluster == 0 || n > (kUnknownSector / 2) / recordSectors) return kUnknownSector;
  const uint64_t sectorInMft = n * recordSectors;
  const uint64_t lcn = MapVcn(extents, sectorInMft / sectorsPerCluster);
  // Same overflow guard, this time for lcn * sectorsPerCluster.
  if (lcn == kUnknownSector || lcn > kUnknownSector / 2 / sectorsPerCluster) return kUnknownSector;
  return volumeStart + lcn * sectorsPerCluster + sectorInMft % sectorsPerCluster;
}

// The inverse of RecordSector. It finds the extent holding the sector's cluster and maps that
// cluster back to a sector of the MFT, then divides by the record size. Any sector inside a record
// therefore gives that record's number.
uint64_t MftLocation::RecordNumberAt(uint64_t volumeStart, uint64_t deviceSector) const {
  if (sectorsPerCluster == 0 || deviceSector < volumeStart) return kUnknownSector;
  const uint64_t rel = deviceSector - volumeStart;
  const uint64_t cluster = rel / sectorsPerCluster;
  for (const NtfsExtent& e : extents) {
    if (e.lcn == kSparseRunStart || cluster < e.lcn || cluster - e.lcn >= e.length) continue;
    const uint64_t sectorInMft = (e.vcn + (cluster - e.lcn)) * sectorsPerCluster + rel % sectorsPerCluster;
    return sectorInMft / recordSectors;
  }
  return kUnknownSector;
}

// Guesses the cluster size of a non-resident attribute: its data size must fit in the clusters its
// runs cover. Example: 3 clusters and 10000 bytes give 1536, 3072 and 6144 bytes for k = 1, 2 and
// 4, then 12288 for k = 8, which is enough, so 8.
uint32_t InferSectorsPerCluster(uint64_t dataSize, const std::vector<NtfsExtent>& extents) {
  uint64_t clusters = 0;
  for (const NtfsExtent& e : extents) clusters += e.length;
  if (clusters == 0 || dataSize == 0) return 0;
  // Smallest power of two K with K * clusters * 512 >= data size (clusters up to 2 MiB).
  for (uint32_t k = 1; k <= kMaxClusterSectors; k *= 2) {
    // The division keeps clusters * k * 512 from overflowing; the loop returns the smallest k that
    // fits, or 0 when none up to 4096 does.
    if (clusters <= UINT64_MAX / (uint64_t{k} * kSectorSize) && clusters * k * kSectorSize >= dataSize) return k;
  }
  return 0;
}

// Merges the runs of up to 4096 non-resident instances of `type`, skipping named ones when
// unnamedOnly. Each instance's runs are numbered from its startVcn. dataSize comes from the
// instance that starts at VCN 0. The result is sorted by VCN.
std::vector<NtfsExtent> AttributeExtents(const FileRecord& record, uint32_t type, bool unnamedOnly,
                                         uint64_t* dataSize) {
  std::vector<NtfsExtent> extents;
  const int count = std::min(record.CountAttributes(type), 4096);
  for (int i = 0; i < count; ++i) {
    const auto a = record.FindAttribute(type, i);
    if (!a || a->header.IsResident() || (unnamedOnly && a->header.IsNamed())) continue;
    if (a->header.startVcn == 0 && dataSize) *dataSize = a->header.dataSize;
    CNoneResidentNTFSDataRunList runs;
    const ConstBytes pairs = a->MappingPairs();
    runs.DecodeMappingPairs(pairs.data(), pairs.size());
    uint64_t vcn = a->header.startVcn;
    for (size_t r = 0; r < runs.RunCount(); ++r) {
      const DataRun& run = runs.RunAt(r);
      extents.push_back({vcn, run.start, run.length});
      vcn += run.length;
    }
  }
  std::sort(extents.begin(), extents.end(), [](const NtfsExtent& a, const NtfsExtent& b) { return a.vcn < b.vcn; });
  return extents;
}

// Ten points for each of six evidence bits and thirty for an MFT pair. Each content count adds up
// to ten, and the integer division gives nothing until the count reaches 256 $UpCase sectors,
// 10000 log sectors or 5 $AttrDef sectors. Example: bits 0x01 and 0x08 plus 256 $UpCase matches
// score 30.
uint64_t NtfsCandidateScore(uint32_t evidence, uint64_t upCaseCount, uint64_t logFileCount, uint64_t attrDefCount) {
  uint64_t score = 0;
  for (uint32_t bit : {0x01u, 0x02u, 0x08u, 0x10u, 0x40u, 0x80u})
    if (evidence & bit) score += 10;
  if (evidence & kEvidenceMftPair) score += 30;
  score += std::min<uint64_t>(10, 10 * (upCaseCount / 256));
  score += std::min<uint64_t>(10, 10 * (logFileCount / 10000));
  score += std::min<uint64_t>(10, 10 * (attrDefCount / 5));
  return score;
}

// ---------------------------------------------------------------- candidates

NtfsEvidenceCollector::NtfsEvidenceCollector(const NtfsScanSettings& settings, uint64_t deviceSectors)
    : settings_(settings), deviceSectors_(deviceSectors), heads_(&Heads()) {
  // Room for the largest record. ExamineRecord copies each record here, so the record is attached
  // to a writable copy and the scan window stays as read.
  scratch_.resize(size_t{kMaxRecordSectors} * kSectorSize);
}

std::unique_ptr<NtfsEvidenceCollector::Candidate> NtfsEvidenceCollector::MakeCandidate(uint64_t s, uint64_t lcn,
                                                                                     uint32_t k,
                                                                                     uint32_t evidence) const {
  // A sector s at cluster lcn of a volume with k sectors per cluster puts the start at s - lcn *
  // k. lcn > s / k would put it before sector 0. Example: s = 10000, lcn = 1200, k = 8 give start
  // 400.
  if (k == 0 || lcn == kUnknownSector || lcn > s / k) return nullptr;
  const uint64_t start = s - lcn * k;
  // The start must lie at least 8 sectors before s and inside the device; the cluster count runs
  // to the device end.
  if (s < 8 || start > s - 8 || start >= deviceSectors_) return nullptr;
  auto c = std::make_unique<Candidate>();
  c->start = start;
  c->sectorsPerCluster = k;
  c->clusters = (deviceSectors_ - start) / k;
  c->totalSectors = c->clusters * k;
  c->evidence = evidence;
  return c;
}

NtfsEvidenceCollector::Candidate* NtfsEvidenceCollector::FindEqual(const Candidate& c) {
  auto [first, last] = candidates_.equal_range(c.start);
  for (auto it = first; it != last; ++it) {
    Candidate& e = *it->second;
    // Same start, and the same serial whenever both sides have one; a candidate without a serial
    // matches any candidate at its start.
    if (c.hasSerial && e.hasSerial && c.serialNumber != e.serialNumber) continue;
    return &e;
  }
  return nullptr;
}

NtfsEvidenceCollector::Candidate* NtfsEvidenceCollector::Merge(std::unique_ptr<Candidate> c) {
  if (!c) return nullptr;
  // Merging into an equal candidate ORs the evidence bits. Otherwise the new candidate is
  // inserted. Either way the candidate now owned by candidates_ is returned.
  if (Candidate* e = FindEqual(*c)) {
    e->evidence |= c->evidence;
    if (c->hasSerial && !e->hasSerial) {
      // A boot sector knows the geometry better than any other evidence.
      e->hasSerial = true;
      e->serialNumber = c->serialNumber;
      e->sectorsPerCluster = c->sectorsPerCluster;
      e->clusters = c->clusters;
      e->totalSectors = c->totalSectors;
    }
    return e;
  }
  // The Candidate lives on the heap behind its unique_ptr, so this pointer stays valid after the
  // move into the map.
  Candidate* kept = c.get();
  candidates_.emplace(c->start, std::move(c));
  return kept;
}

void NtfsEvidenceCollector::MergeFolder(std::unique_ptr<Candidate> c) {
  if (!c) return;
  // Folder evidence counts matching blocks as well as setting its bit; a candidate inserted here
  // keeps a folderMatches of 0.
  if (Candidate* e = FindEqual(*c)) {
    e->folderMatches += 1;
    e->evidence |= kEvidenceIndexBlock;
    return;
  }
  candidates_.emplace(c->start, std::move(c));
}

// ---------------------------------------------------------------- per sector

void NtfsEvidenceCollector::ExamineSector(const uint8_t* w, uint32_t windowSectors, uint64_t s,
                                          SectorFindings& findings) {
  // The signatures rule each other out (a boot sector has "NTFS" at byte 3,
  // where the others have the last letter of theirs), so one branch is taken.
  const uint64_t head = Load64(w);
  // The low 32 bits of the head are compared with each signature constant.
  const uint32_t signature = static_cast<uint32_t>(head);
  if (signature == kFileRecordSignature) {
    ExamineRecord(w, windowSectors, s, findings);
  } else {
    if (signature == kIndexBlockSignature) {
      IndexBlockEvidence(ConstBytes(w, size_t{windowSectors} * kSectorSize), s);
    } else if (signature == kRestartPageSignature) {
      const ConstBytes window(w, size_t{windowSectors} * kSectorSize);
      // A restart page is only tried when the window holds at least 4096 bytes.
      if (window.size() >= kRestartPageMinSize && IsRestartPage(window)) RestartPageEvidence(s);
    } else if (LooksLikeNtfsBoot(w) && IsNtfsBootSector(ConstBytes(w, kSectorSize))) {
      // With the search off, boot sectors give no evidence and are not counted.
      if (settings_.bootSectorSearch) {
        BootEvidence(w, s);
        ++findings.bootSectors;
      }
    }
    // A $MFT run ends where a record it expects is missing.
    if (run_ && s > run_->sector) {
      const uint64_t d = s - run_->sector;
      // A run covers the 8 records from its $MFT record. A sector that is not a FILE record ends
      // it when it falls on a record boundary or past those 8 records. Example: recordSectors 2
      // and a run at 1000: sector 1004 ends it, sector 1003 does not.
      if (d >= 8 * run_->recordSectors || d % run_->recordSectors == 0) EndRun();
    }
  }
  // Every sector is compared, records included.
  CompareContents(w, head, s);
}

void NtfsEvidenceCollector::ExamineRecord(const uint8_t* w, uint32_t windowSectors, uint64_t s,
                                          SectorFindings& findings) {
  FileRecord record;
  int systemNumber = -1;
  // The record size comes from the update-sequence count in the first sector. The whole record
  // must fit both in scratch_ and in the window.
  const uint32_t recordSectors = DecodeFileRecordHeader(ConstBytes(w, kSectorSize)).RecordSectors();
  if (recordSectors <= kMaxRecordSectors && windowSectors >= recordSectors) {
    const size_t bytes = size_t{recordSectors} * kSectorSize;
    std::memcpy(scratch_.data(), w, bytes);
    if (record.Attach(MutableBytes(scratch_.data(), bytes), s)) {
      ++findings.fileRecords;
      systemNumber = SystemFileNumber(record.Bytes());
    }
  }
  if (run_ && s > run_->sector) {
    const uint64_t d = s - run_->sector;
    const uint32_t step = run_->recordSectors;
    // At each record boundary inside the run, the record must be the system file with the matching
    // number (record 3 at 3 * step); otherwise the run ends.
    if (d >= 8 * step) {
      EndRun();
    } else if (d % step == 0) {
      if (record.IsValid() && systemNumber == static_cast<int>(d / step)) ContinueRun(record, systemNumber);
      else EndRun();
    }
  }
  // The run is judged first, so a record at a boundary counts for the current run before
  // RecordEvidence can start a new one.
  if (record.IsValid()) RecordEvidence(record, systemNumber, s);
}

void NtfsEvidenceCollector::BootEvidence(const uint8_t* sector, uint64_t s) {
  const NtfsBootSector boot = DecodeNtfsBootSector(ConstBytes(sector, kSectorSize));
  const uint32_t k = boot.ClusterSectors();
  const uint64_t total = boot.VolumeSectors();
  // Builds a candidate with the boot sector's geometry at `start`. It is cut to the device end and
  // rounded down to whole clusters; 7 sectors or fewer give no candidate.
  auto fromBoot = [&](uint64_t start, uint32_t evidence) -> std::unique_ptr<Candidate> {
    if (start >= deviceSectors_) return nullptr;
    const uint64_t sectors = std::min(total, deviceSectors_ - start) / k * k;
    if (sectors <= 7) return nullptr;
    auto c = std::make_unique<Candidate>();
    c->start = start;
    c->sectorsPerCluster = k;
    c->clusters = sectors / k;
    c->totalSectors = sectors;
    c->serialNumber = boot.serialNumber;
    c->hasSerial = true;
    c->evidence = evidence;
    return c;
  };
  // As the backup copy in the volume's last sector.
  if (total > 0 && s >= total) {
    if (auto b = fromBoot(s - total, kEvidenceBootLast)) {
      // A candidate already at that start only gains the bit and keeps its own geometry.
      if (Candidate* e = FindEqual(*b)) e->evidence |= kEvidenceBootLast;
      else Merge(std::move(b));
      // Kept for FoldMirroredBootSectors, which weighs this reading against the primary reading.
      if (bootCopies_.size() < kMaxBootSectors) bootCopies_.push_back({s, total, boot.serialNumber});
    }
  }
  // As the primary copy.
  Merge(fromBoot(s, kEvidenceBootFirst));
}

void NtfsEvidenceCollector::RestartPageEvidence(uint64_t s) {
  // Restart pages come in pairs 8 sectors apart, and a page 8 sectors after the last one seen is
  // the second of a pair. A lone page is read against every known $LogFile start both as page 1
  // and as the page-2 partner of a page 8 sectors back. For a second page, the earlier page's
  // candidate gains the page-2 bit, and this page's page-1 reading loses its bit.
  const bool second = lastRestartPage_ != kUnknownSector && s == lastRestartPage_ + kRestartPageDistance;
  for (const FirstCluster& log : logFiles_) {
    if (second) {
      if (auto c = MakeCandidate(s - kRestartPageDistance, log.lcn, log.sectorsPerCluster, kEvidenceLogPage2))
        if (Candidate* e = FindEqual(*c)) e->evidence |= kEvidenceLogPage2;
      if (auto c = MakeCandidate(s, log.lcn, log.sectorsPerCluster, kEvidenceLogPage1))
        if (Candidate* e = FindEqual(*c)) e->evidence &= ~uint32_t{kEvidenceLogPage1};
    } else {
      Merge(MakeCandidate(s, log.lcn, log.sectorsPerCluster, kEvidenceLogPage1));
      if (s >= kRestartPageDistance)
        Merge(MakeCandidate(s - kRestartPageDistance, log.lcn, log.sectorsPerCluster, kEvidenceLogPage2));
    }
  }
  // Pairs seen before their $LogFile record are merged when that record turns up in
  // RecordEvidence.
  if (second && restartPairs_.size() < kMaxRestartPages) restartPairs_.push_back(s - kRestartPageDistance);
  // Sorted in TakeCandidates before CountLogFile searches it.
  if (restartPages_.size() < kMaxRestartPages) restartPages_.push_back(s);
  lastRestartPage_ = s;
}

uint32_t NtfsEvidenceCollector::UnreadableMask(uint64_t s, uint64_t sectors) const {
  uint32_t mask = 0;
  // Bit i marks sector s + i as lying in an unreadable range. partition_point needs the ranges
  // that end at or before s to come first, and only the first 32 sectors fit the mask. Example:
  // range {105, 3} with s = 100 sets bits 5, 6 and 7.
  auto it = std::partition_point(unreadable_.begin(), unreadable_.end(),
                                 [s](const SectorRange& r) { return r.start + r.length <= s; });
  for (; it != unreadable_.end() && it->start < s + sectors; ++it) {
    const uint64_t to = std::min(it->start + it->length, s + std::min<uint64_t>(sectors, 32));
    for (uint64_t x = std::max(it->start, s); x < to; ++x) mask |= 1u << (x - s);
  }
  return mask;
}

void NtfsEvidenceCollector::IndexBlockEvidence(ConstBytes window, uint64_t s) {
  // Names count from blocks the evidence rules leave out (sparse or
  // compressed files in the folder) and from the root's, and from the
  // readable sectors of a block with unreadable ones.
  indexCatalogue_.AddIndexBlock(window, s, UnreadableMask(s, window.size() / kSectorSize));
  // The catalogue takes every block, but only accepted blocks give placement evidence.
  if (!IsIndexBlock(window)) return;
  const uint64_t directory = IndexBlockDirectory(window) & kMftReferenceMask;
  // The root folder is left out here, just as RecordEvidence keeps no root directory record.
  if (directory == kRootDirectory) return;
  const uint64_t vcn = IndexBlockVcn(window);
  // Pairs with folder records seen earlier. Records found later pair with this block through
  // indexBlocks_, so either order of discovery places the volume.
  if (auto it = directories_.find(directory); it != directories_.end()) {
    for (const DirectoryRecord& d : it->second)
      MergeFolder(MakeCandidate(s, MapVcn(d.extents, vcn), d.sectorsPerCluster, kEvidenceIndexBlock));
  }
  if (indexBlocks_.size() < kMaxIndexBlocks) indexBlocks_.emplace(directory, IndexBlockSeen{s, vcn});
}

void NtfsEvidenceCollector::RecordEvidence(const FileRecord& record, int systemNumber, uint64_t s) {
  const FileRecordHeader header = record.Header();

  // An $MFT record ends any open run. It starts a new run at s only when its unnamed $DATA gives
  // both a cluster size and a first LCN.
  if (systemNumber == kMftNumber) {
    if (run_) EndRun();
    uint64_t dataSize = 0;
    std::vector<NtfsExtent> extents = AttributeExtents(record, kAttrData, true, &dataSize);
    const uint32_t k = InferSectorsPerCluster(dataSize, extents);
    const uint64_t lcn = FirstLcn(extents);
    if (k != 0 && lcn != kUnknownSector && mftLocations_.size() < kMaxMftLocations) {
      // EndRun binary-searches this list by sector, which relies on these pushes coming in rising
      // sector order.
      mftLocations_.push_back({s, k, std::move(extents), header.RecordSectors()});
      run_ = std::make_unique<MftRun>();
      run_->sector = s;
      run_->sectorsPerCluster = k;
      run_->recordSectors = header.RecordSectors();
      run_->mftLcn = lcn;
    }
    return;
  }

  // Small folders keep their entries in the record itself; the root's name the top folders.
  if (header.IsDirectory() && record.CountAttributes(kAttrIndexRoot) > 0) indexCatalogue_.AddIndexRoot(record, s);

  // Directories with index blocks place the volume through their blocks.
  if (header.IsDirectory() && header.HasRecordNumber() && header.recordNumber != kRootDirectory &&
      record.CountAttributes(kAttrIndexRoot) > 0 && record.CountAttributes(kAttrIndexAllocation) > 0 &&
      directoryCount_ < kMaxDirectoryRecords) {
    uint64_t dataSize = 0;
    DirectoryRecord d;
    // Every $INDEX_ALLOCATION instance counts here, named or not.
    d.extents = AttributeExtents(record, kAttrIndexAllocation, false, &dataSize);
    d.sectorsPerCluster = InferSectorsPerCluster(dataSize, d.extents);
    if (d.sectorsPerCluster != 0) {
      const uint64_t number = header.recordNumber;
      // Blocks of this folder seen before the record are placed now.
      auto [first, last] = indexBlocks_.equal_range(number);
      for (auto it = first; it != last; ++it)
        MergeFolder(MakeCandidate(it->second.sector, MapVcn(d.extents, it->second.vcn), d.sectorsPerCluster,
                                  kEvidenceIndexBlock));
      directories_[number].push_back(std::move(d));
      ++directoryCount_;
    }
  }

  // For $LogFile, $AttrDef and $UpCase, the start of the data (LCN, cluster size, record sector)
  // is kept for the counts in TakeCandidates.
  if (systemNumber == kLogFileNumber || systemNumber == kAttrDefNumber || systemNumber == kUpCaseNumber) {
    uint64_t dataSize = 0;
    const std::vector<NtfsExtent> extents = AttributeExtents(record, kAttrData, true, &dataSize);
    const uint32_t k = InferSectorsPerCluster(dataSize, extents);
    const uint64_t lcn = FirstLcn(extents);
    if (k == 0 || lcn == kUnknownSector) return;
    const FirstCluster file{lcn, k, s};
    std::vector<FirstCluster>& list =
        systemNumber == kLogFileNumber ? logFiles_ : systemNumber == kAttrDefNumber ? attrDefs_ : upCases_;
    // One entry per place: the MFT and its mirror describe the same file.
    auto at = std::lower_bound(list.begin(), list.end(), file);
    // An entry equal to one already kept (neither is less) is skipped, so the list stays sorted
    // and free of duplicates.
    if (at != list.end() && !(file < *at)) return;
    // The same cap applies to all three lists.
    if (list.size() >= kMaxLogFileRecords) return;
    list.insert(at, file);
    if (systemNumber == kLogFileNumber)
      for (uint64_t first : restartPairs_)
        Merge(MakeCandidate(first, lcn, k, kEvidenceLogPage1 | kEvidenceLogPage2));
    return;
  }
  // Other system files, $UsnJrnl (-2) and extension records (a nonzero base) give no more
  // evidence.
  if (systemNumber >= 0 || systemNumber == -2) return;
  if (header.BaseRecord() != 0) return;

  RememberRecord(s, header.RecordSectors());
  // A user file whose extension names a known type gives a probe: the first LCN of its
  // non-resident unnamed $DATA. TakeCandidates checks each probe against the carved files.
  if (collectProbes_ && probes_.size() < kMaxFileProbes) {
    const auto fnAttr = record.FindAttribute(kAttrFileName);
    const auto fn = fnAttr ? ReadFileName(*fnAttr) : std::nullopt;
    const uint32_t type = fn ? ProbeType(fn->name) : 0;
    if (type != 0) {
      for (int i = 0, n = record.CountAttributes(kAttrData); i < n && i < 64; ++i) {
        const auto a = record.FindAttribute(kAttrData, i);
        if (!a || a->header.IsNamed()) continue;
        // Resident data has no cluster to check.
        if (a->header.IsResident()) break;
        const std::vector<NtfsExtent> extents = AttributeExtents(record, kAttrData, true);
        const uint64_t lcn = FirstLcn(extents);
        if (lcn != kUnknownSector) probes_.push_back({type, lcn, s});
        break;
      }
    }
  }
}

void NtfsEvidenceCollector::RememberRecord(uint64_t s, uint32_t recordSectors) {
  // s inside the last range or right at its end extends that range. Example: [1000, 1002) and then
  // s = 1002 give [1000, 1004).
  if (!recordRanges_.empty() && s >= recordRanges_.back().first && s <= recordRanges_.back().second) {
    recordRanges_.back().second = std::max(recordRanges_.back().second, s + recordSectors);
    return;
  }
  recordRanges_.emplace_back(s, s + recordSectors);
}

void NtfsEvidenceCollector::ContinueRun(const FileRecord& record, int systemNumber) {
  if (systemNumber == kMftMirrNumber) {
    const uint64_t lcn = FirstLcn(AttributeExtents(record, kAttrData, true));
    if (lcn != kUnknownSector) {
      run_->hasMirror = true;
      run_->mirrorLcn = lcn;
    }
  } else if (systemNumber == kBitmapNumber && settings_.bitmapSizing) {
    uint64_t dataSize = 0;
    const std::vector<NtfsExtent> extents = AttributeExtents(record, kAttrData, true, &dataSize);
    // One bit per cluster, so 8 * the data size bounds the cluster count; the check keeps the
    // product from overflowing.
    if (dataSize > 0 && !extents.empty() && dataSize <= UINT64_MAX / 8) run_->clusterCount = dataSize * 8;
  } else if (systemNumber == kVolumeNumber) {
    if (const auto a = record.FindAttribute(kAttrVolumeName); a && a->header.IsResident()) {
      const ConstBytes v = a->ResidentValue();
      std::u16string name;
      // Read as little-endian UTF-16; an odd last byte is dropped.
      for (size_t i = 0; i + 1 < v.size(); i += 2) name.push_back(static_cast<char16_t>(v[i] | (v[i + 1] << 8)));
      // Keyed by the run's $MFT record sector, which TakeCandidates looks up through a candidate's
      // mftSector.
      if (!name.empty() && name.size() <= 64) volumeNames_[run_->sector] = std::move(name);
    }
  }
}

void NtfsEvidenceCollector::SizeFromRun(Candidate& c, const MftRun& run) {
  if (c.mftSector == kUnknownSector) c.mftSector = run.sector;
  // The bitmap only ever shrinks a candidate, and never one with a primary boot sector, whose size
  // is kept.
  if (!(c.evidence & kEvidenceBootFirst) && run.clusterCount != 0 && run.clusterCount < c.clusters) {
    c.clusters = run.clusterCount;
    c.totalSectors = c.clusters * c.sectorsPerCluster;
  }
}

void NtfsEvidenceCollector::EndRun() {
  // Moving run_ out leaves it empty on every return. A run with a $MFTMirr record is first read as
  // the mirror, starting the volume from mirrorLcn. If an $MFT record lies exactly at start +
  // mftLcn * k, every candidate at that start is turned from MFT into MFT pair, or a new candidate
  // is made. Otherwise an equal candidate gains the mirror bit. Failing both, the records are the
  // MFT, at s - mftLcn * k.
  std::unique_ptr<MftRun> run = std::move(run_);
  if (!run) return;
  const uint32_t k = run->sectorsPerCluster;
  if (run->hasMirror) {
    // First as the copies kept in the mirror.
    if (auto m = MakeCandidate(run->sector, run->mirrorLcn, k, kEvidenceMftMirr)) {
      // Guards start + mftLcn * k against overflow.
      const uint64_t mftSector = run->mftLcn <= (kUnknownSector - m->start) / k ? m->start + run->mftLcn * k
                                                                                 : kUnknownSector;
      const auto at = std::lower_bound(mftLocations_.begin(), mftLocations_.end(), mftSector,
                                       [](const MftLocation& a, uint64_t sector) { return a.sector < sector; });
      const bool confirmed = at != mftLocations_.end() && at->sector == mftSector;
      if (confirmed) {
        bool any = false;
        auto [first, last] = candidates_.equal_range(m->start);
        for (auto it = first; it != last; ++it) {
          it->second->evidence = (it->second->evidence & ~uint32_t{kEvidenceMft}) | kEvidenceMftPair;
          any = true;
        }
        if (!any) {
          m->evidence = kEvidenceMftPair;
          m->mftSector = mftSector;
          SizeFromRun(*m, *run);
          candidates_.emplace(m->start, std::move(m));
        }
        return;
      }
      if (Candidate* e = FindEqual(*m)) {
        e->evidence |= kEvidenceMftMirr;
        SizeFromRun(*e, *run);
        return;
      }
    }
  }
  // The records are the MFT itself.
  if (Candidate* c = Merge(MakeCandidate(run->sector, run->mftLcn, k, kEvidenceMft))) SizeFromRun(*c, *run);
}

void NtfsEvidenceCollector::FinishRuns() {
  if (run_) EndRun();
}

void NtfsEvidenceCollector::CompareContents(const uint8_t* w, uint64_t head, uint64_t s) {
  const NtfsContentHeads& heads = *heads_;
  const uint32_t slot = NtfsContentHeads::Slot(head);
  // Only the slot's entries are checked: first an equal head, then a full 512-byte compare. The
  // first match is recorded as (sector, sector number in its file).
  for (uint32_t e = heads.first[slot]; e < heads.first[slot + 1]; ++e) {
    const NtfsContentHeads::Entry& entry = heads.entries[e];
    if (entry.head != head || std::memcmp(w, entry.sector, kSectorSize) != 0) continue;
    auto& matches = entry.upCase ? upCaseMatches_ : attrDefMatches_;
    if (matches.size() < kMaxContentMatches) matches.emplace_back(s, entry.index);
    return;
  }
}

// ---------------------------------------------------------------- end of the scan

uint64_t NtfsEvidenceCollector::CountContent(const Candidate& c, const std::vector<FirstCluster>& files,
                                             const std::vector<std::pair<uint64_t, uint32_t>>& matches,
                                             uint32_t sectors, uint64_t* recordSector) const {
  // For each known file start with the candidate's cluster size and inside the volume, a match
  // counts only when its offset from the start equals its sector number in the file. The best file
  // wins. The matches must be sorted.
  uint64_t best = 0;
  for (const FirstCluster& f : files) {
    if (f.sectorsPerCluster != c.sectorsPerCluster || f.lcn >= c.clusters) continue;
    const uint64_t place = c.start + f.lcn * f.sectorsPerCluster;
    uint64_t count = 0;
    auto it = std::lower_bound(matches.begin(), matches.end(), std::pair<uint64_t, uint32_t>{place, 0});
    for (; it != matches.end() && it->first < place + sectors; ++it)
      if (it->first - place == it->second) ++count;
    if (count > best) {
      best = count;
      if (recordSector) *recordSector = f.recordSector;
    }
  }
  return best;
}

uint64_t NtfsEvidenceCollector::CountLogFile(const Candidate& c, uint64_t* recordSector) const {
  uint64_t best = 0;
  for (const FirstCluster& f : logFiles_) {
    if (f.sectorsPerCluster != c.sectorsPerCluster || f.lcn >= c.clusters) continue;
    const uint64_t place = c.start + f.lcn * f.sectorsPerCluster;
    uint64_t count = 0;
    for (uint64_t page : {place, place + kRestartPageDistance})
      if (std::binary_search(restartPages_.begin(), restartPages_.end(), page)) count += kRestartPageDistance;
    if (count > best) {
      best = count;
      if (recordSector) *recordSector = f.recordSector;
    }
  }
  return best;
}

// Every boot sector is read both ways, as the primary of a volume starting
// at it and as the backup of one ending at it. A volume's backup lies past
// its last whole cluster, so read as a primary it makes a volume of the free
// sectors after it; its primary, read as a backup, one that ends there. The
// reading that nothing but the sector itself supports is dropped when the
// other is supported by more (the volume's other boot sector, its MFT, log
// or folders): this is how a volume whose primary is gone is still found.
// A lone boot sector keeps both readings.
void NtfsEvidenceCollector::FoldMirroredBootSectors() {
  // Finds the candidate at `start` that carries the given reading's bit and has no serial or the
  // same one.
  auto find = [&](uint64_t start, uint64_t serial, uint32_t own) {
    auto [first, last] = candidates_.equal_range(start);
    for (auto it = first; it != last; ++it)
      if ((it->second->evidence & own) && (!it->second->hasSerial || it->second->serialNumber == serial)) return it;
    return candidates_.end();
  };
  // Bare: this boot reading is all it has.
  auto bare = [&](auto it, uint32_t own) {
    const Candidate& c = *it->second;
    return c.evidence == own && c.hasSerial && c.folderMatches == 0 && c.fileMatches == 0 &&
           c.mftSector == kUnknownSector;
  };
  // Supported: any other evidence bit, or any folder or file match.
  auto supported = [&](auto it, uint32_t own) {
    const Candidate& c = *it->second;
    return (c.evidence & ~own) != 0 || c.folderMatches != 0 || c.fileMatches != 0;
  };
  for (const BootCopy& copy : bootCopies_) {
    const auto primary = find(copy.sector, copy.serialNumber, kEvidenceBootFirst);
    const auto backup = find(copy.sector - copy.totalSectors, copy.serialNumber, kEvidenceBootLast);
    if (primary == candidates_.end() || backup == candidates_.end()) continue;
    // Only one reading is dropped, and only a bare one facing a supported one.
    if (bare(primary, kEvidenceBootFirst) && supported(backup, kEvidenceBootLast)) candidates_.erase(primary);
    else if (bare(backup, kEvidenceBootLast) && supported(primary, kEvidenceBootFirst)) candidates_.erase(backup);
  }
}

std::vector<std::unique_ptr<CSearchedNTFSPartitionInfo>> NtfsEvidenceCollector::TakeCandidates(
    const NtfsScanSettings& settings, const CRawFileSet* rawFiles) {
  // The run is closed first, since EndRun can still add support that the folding weighs.
  FinishRuns();
  FoldMirroredBootSectors();
  indexCatalogue_.Compact();
  // Sector order for the lookups (scan order already is, unless chunks came out of order).
  std::sort(attrDefMatches_.begin(), attrDefMatches_.end());
  std::sort(upCaseMatches_.begin(), upCaseMatches_.end());
  std::sort(restartPages_.begin(), restartPages_.end());

  std::vector<std::unique_ptr<Candidate>> kept;
  const size_t total = candidates_.size();
  size_t index = 0;
  for (auto& [start, c] : candidates_) {
    c->attrDefCount = CountContent(*c, attrDefs_, attrDefMatches_, kAttrDefSectors, &c->attrDefSector);
    c->upCaseCount = CountContent(*c, upCases_, upCaseMatches_, kUpCaseSectors, nullptr);
    c->logFileCount = CountLogFile(*c, &c->logFileSector);
    if (c->mftSector != kUnknownSector) {
      c->storeAssignment = settings.storeAssignment;
      c->mftOnly = settings.mftOnly;
      if (auto it = volumeNames_.find(c->mftSector); it != volumeNames_.end()) c->label = it->second;
    }
    c->score = NtfsCandidateScore(c->evidence, c->upCaseCount, c->logFileCount, c->attrDefCount);
    c->firstDataSector = c->start;
    // With more than 1000 candidates, those after the first 1000 in start order are kept only with
    // a score above 10.
    if (index < 1000 || total <= 1000 || c->score > 10) kept.push_back(std::move(c));
    ++index;
  }
  candidates_.clear();

  if (kept.size() > 49) {
    std::erase_if(kept, [](const std::unique_ptr<Candidate>& c) {
      // With more than 49 kept, candidates resting on a single folder block, with no matches, are
      // dropped.
      return c->evidence == kEvidenceIndexBlock && c->folderMatches == 0 && c->fileMatches == 0;
    });
  }

  if (rawFiles && rawFiles->Count() > 0) {
    for (auto& c : kept) {
      for (const FileProbe& p : probes_) {
        // A probe counts when its record and its data sector both lie inside the volume, and the
        // carved file at that sector has the same type.
        if (p.recordSector < c->start || p.recordSector - c->start >= c->totalSectors) continue;
        if (p.firstCluster >= c->clusters) continue;
        const uint64_t data = c->start + p.firstCluster * c->sectorsPerCluster;
        if (data - c->start >= c->totalSectors) continue;
        const CRawFileInfo* carved = rawFiles->Find(data);
        if (carved && carved->typeId == p.type) ++c->fileMatches;
      }
    }
  }
  return kept;
}

void NtfsEvidenceCollector::FreeDetectors() {
  // Releases the scan state once TakeCandidates is done.
  run_.reset();
  directories_ = {};
  indexBlocks_ = {};
  logFiles_ = {};
  attrDefs_ = {};
  upCases_ = {};
  restartPages_ = {};
  restartPairs_ = {};
  attrDefMatches_ = {};
  upCaseMatches_ = {};
  probes_ = {};
  bootCopies_ = {};
  volumeNames_ = {};
  candidates_.clear();
}

}  // namespace zida
