/*
 * Finds FAT volumes while the scan streams sectors past. Each sector is tested as a boot sector, a
 * FAT start or a directory sector, in that order, and the first test that takes it ends its
 * examination. Boot sectors and "." sectors make candidates, kept in candidates_ by first data
 * sector. fatIndex_ maps the sector where a boot candidate's FAT copies should begin to that
 * candidate, so a later FAT sighting marks it. EndSearch gives labels to candidates,
 * GetFoundPartitions scores and hands out the surviving ones, and BuildDirectoryTree builds a tree
 * from the directory sectors kept in dirSectors_.
 */
#include "fat/FATSearchController.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "core/Types.h"
#include "core/Thread.h"
#include "formats/FATBootSector.h"
#include "formats/FATDirEntry.h"
#include "formats/FATTable.h"
#include "fat/FATSignatureLinks.h"
#include "catalogue/ScanStatistics.h"
#include "storage/IStorageDev.h"

namespace zida {

namespace {

// Cluster-count range and FAT entry width (half-bytes) of each type.
struct TypeShape {
  int type;
  // Cluster counts a volume of this type may have, the lower bound included.
  uint64_t low, high;  // [low, high)
  // Width of one FAT entry in 4-bit units: 3 for FAT12, 4 for FAT16, 8 for FAT32.
  uint64_t halfBytes;
};
constexpr TypeShape kFat12Shape{kFsFat12, 1, 4085, 3};
constexpr TypeShape kFat16Shape{kFsFat16, 4085, 65524, 4};
constexpr TypeShape kFat32Shape{kFsFat32, 65524, 268435444, 8};
// A FAT32 boot sector says FAT32 by its shape: Linux and its checker accept
// one of any cluster count, so its candidate is not held to FAT32's usual range.
constexpr TypeShape kFat32BootShape{kFsFat32, 1, 268435444, 8};

// Sectors one FAT needs for `clusters` entries, rounded up, at 1024 half-bytes per 512-byte
// sector: 10000 FAT16 clusters take (40000 + 1023) / 1024 = 40 sectors.
uint64_t FATSectorsFor(const TypeShape& shape, uint64_t clusters) { return (shape.halfBytes * clusters + 1023) / 1024; }

// FAT starts kept for candidates without a boot sector: a volume's two copies
// and a few strays; more is noise.
constexpr size_t kMaxFATStarts = 1 << 16;
// At most this many FAT starts are attached to one FAT32 candidate that has no boot sector.
constexpr size_t kFATSightingsPerCandidate = 4;
// How far below the data start a FAT start may lie and still be attached: two FAT32 tables of the
// largest size.
constexpr uint64_t kMaxFATsSpan = 2 * uint64_t(kMaxFAT32TableSectors);

bool IsZeroRecord(std::span<const uint8_t> record) {
  return std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; });
}

// The first record of a directory sector is a long-name piece, a label or a
// short entry, whose attributes lack bit 0x40 and whose 11 name bytes are none
// of 0x00-0x19 and 0xFF. Most sectors fail this before any record is decoded.
bool FirstRecordMayBeEntry(const uint8_t* p) {
  const uint8_t attributes = p[11];
  // Long-name pieces (0x0F) and labels (0x08) are let through without the name-byte test.
  if (attributes == 0x0F || attributes == 0x08) return true;
  if (attributes & 0x40) return false;
  for (size_t i = 0; i < 11; ++i)
    if (p[i] <= 0x19 || p[i] == 0xFF) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- per-sector tests

FATDirSectorTest TestDirectorySector(std::span<const uint8_t> sector, const FATEntryChecks& checks) {
  // kind is 0 for no directory sector, 1 for a sector of entries, and 2 for one that starts with
  // "." and "..". The 16 records are read in order, and the first implausible one ends the walk.
  FATDirSectorTest result;
  if (sector.size() < kSectorSize) return result;
  bool broken = false;
  bool seenDot = false, seenDotDot = false;
  bool havePrevious = false;
  uint32_t previousCluster = 0;
  uint32_t pieces = 0;
  for (size_t i = 0; i < kSectorSize / kFATDirEntrySize; ++i) {
    const auto record = sector.subspan(i * kFATDirEntrySize, kFATDirEntrySize);
    const FATDirEntry e(record);
    if (!e.IsPlausibleEntry(true, checks)) {
      // Zeros after some entries are the normal end of a directory.
      const bool normalEnd = (result.entries + pieces > 0 || (seenDot && seenDotDot)) && IsZeroRecord(record);
      if (!normalEnd) broken = true;
      break;
    }
    if (e.IsLongNamePiece()) {
      // A long name can fill a sector: its pieces make it a directory sector.
      pieces += e.IsWellFormedLongNamePiece();
      continue;
    }
    const uint32_t cluster = e.GetStartCluster();
    // Only the first record may be "." and only the second "..", as in a folder's first sector;
    // elsewhere such entries count as ordinary entries.
    if (i == 0 && e.IsDotEntry()) {
      seenDot = true;
      result.dotCluster = cluster;
      continue;
    }
    if (i == 1 && e.IsDotDotEntry()) {
      seenDotDot = true;
      result.dotDotCluster = cluster;
      continue;
    }
    // Deleted entries are counted but take no part in the start-cluster test.
    if (!e.IsDeleted()) {
      // Two live entries in a row cannot share a start cluster.
      if (havePrevious && cluster == previousCluster) {
        broken = true;
        break;
      }
      havePrevious = true;
      previousCluster = cluster;
    }
    ++result.entries;
  }
  // A "." and ".." pair makes a dot sector even if a later record broke the walk. Otherwise at
  // least two entries or well-formed pieces and no break are needed, so one short entry followed
  // by zeros yields kind 0.
  if (seenDot && seenDotDot) {
    result.kind = 2;
  } else {
    result.kind = (result.entries + pieces >= 2 && !broken) ? 1 : 0;
    // Only dot sectors carry cluster numbers out.
    result.dotCluster = result.dotDotCluster = kFATNoDotCluster;
  }
  return result;
}

std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromBootSector(uint64_t partitionStart,
                                                                   std::span<const uint8_t> sector, bool backup,
                                                                   uint64_t deviceSectors) {
  const FATBootSector boot(sector);
  // Null for a non-FAT sector or a start past the device's end; a volume reaching past the end is
  // cut to the device.
  if (!boot.IsFAT() || partitionStart >= deviceSectors) return nullptr;
  const uint64_t p = partitionStart;
  uint64_t t = boot.TotalSectors();
  if (p + t > deviceSectors) t = deviceSectors - p;

  const int type = boot.GetType();
  // FAT32 uses the boot shape, which accepts any count below the FAT32 maximum.
  const TypeShape& shape = type == kFsFat12 ? kFat12Shape : type == kFsFat16 ? kFat16Shape : kFat32BootShape;
  const uint64_t spc = boot.SectorsPerCluster();
  const uint64_t spf = boot.SectorsPerFAT();
  const uint64_t reserved = boot.ReservedSectors();
  // d is the first data sector: reserved sectors plus all FAT copies, and for FAT12/16 also the
  // fixed root directory added below.
  uint64_t d = p + reserved + boot.NumberOfFATs() * spf;
  uint32_t rootValue;
  uint32_t flags;
  if (type == kFsFat32) {
    rootValue = boot.RootFirstCluster();
    flags = uint32_t(backup ? kFATBootFat32Backup : kFATBootFat32);
  } else {
    d += boot.RootDirSectors();
    // rootValue holds the root's sector count for FAT12/16 and its first cluster for FAT32; only a
    // primary FAT12/16 boot sector sets a flag.
    rootValue = boot.RootDirSectors();
    flags = backup ? 0u : uint32_t(type == kFsFat12 ? kFATBootFat12 : kFATBootFat16);
  }
  if (p + t <= d) return nullptr;
  // Worked case: start 2048, 32 reserved sectors, two FATs of 1000 sectors and 1,000,000 sectors
  // give d = 4080. At 8 sectors per cluster, n = 997968 / 8 = 124746, whose FAT needs 975 sectors,
  // so the stated 1000 suffice.
  const uint64_t n = (p + t - d) / spc;
  if (n < shape.low || n >= shape.high || spf < FATSectorsFor(shape, n)) return nullptr;
  // A FAT32 root cluster numbered above the cluster count is rejected.
  if (type == kFsFat32 && n < rootValue) return nullptr;

  auto c = std::make_unique<CFATSearchedPartitionInfo>();
  c->fileSystem = type;
  c->sectorsPerCluster = static_cast<uint32_t>(spc);
  c->firstDataSector = d;
  c->start = p;
  c->totalSectors = t;
  c->sectorsPerFAT = static_cast<uint32_t>(spf);
  c->clusterCount = static_cast<uint32_t>(n);
  c->reservedSectors = static_cast<uint32_t>(reserved);
  c->rootValue = rootValue;
  c->flags = flags;
  return c;
}

std::unique_ptr<CFATSearchedPartitionInfo> CandidateFromDotSector(uint64_t dataStart, uint32_t clusterSize,
                                                                  uint64_t deviceSectors) {
  if (clusterSize == 0) return nullptr;
  const TypeShape* fitting = nullptr;
  uint64_t n = 0, f = 0;
  // Shapes are tried largest first; the first whose range holds the cluster count left on the
  // device after dataStart is taken.
  for (const TypeShape* shape : {&kFat32Shape, &kFat16Shape, &kFat12Shape}) {
    n = deviceSectors > dataStart ? (deviceSectors - dataStart) / clusterSize : 0;
    if (n < shape->low || n >= shape->high) continue;
    f = FATSectorsFor(*shape, n);
    // dataStart / 2 is the room for each of the two FATs before the data.
    if (dataStart / 2 < f) {
      // The FATs must fit before the data: fewer clusters then.
      n = (dataStart / 2) * 1024 / shape->halfBytes;
      if (n < shape->low || n >= shape->high) continue;
      f = FATSectorsFor(*shape, n);
    }
    fitting = shape;
    break;
  }
  if (!fitting) return nullptr;

  // One reserved sector and two FATs; FAT12/16 also a root of 32 sectors.
  if (dataStart < 2 * f + 1) return nullptr;
  // Example: dataStart 10000, 8 sectors per cluster and a 1,000,000-sector device give n = 123750
  // FAT32 clusters, f = 967 FAT sectors and a start of 10000 - 1934 - 1 = 8065.
  uint64_t p = dataStart - 2 * f - 1;
  uint64_t rootSectors = 0;
  if (fitting->type != kFsFat32) {
    // The root is cut to the sectors left when the volume would otherwise start before sector 0,
    // which puts the start at 0.
    rootSectors = p < 32 ? p : 32;
    p -= rootSectors;
  }
  auto c = std::make_unique<CFATSearchedPartitionInfo>();
  c->fileSystem = fitting->type;
  c->sectorsPerCluster = clusterSize;
  c->firstDataSector = dataStart;
  c->start = p;
  c->totalSectors = clusterSize * n + rootSectors + 1 + 2 * f;
  c->sectorsPerFAT = static_cast<uint32_t>(f);
  c->clusterCount = static_cast<uint32_t>(n);
  c->reservedSectors = 1;
  c->rootValue = fitting->type == kFsFat32 ? 2 : static_cast<uint32_t>(rootSectors);
  c->flags = kFATFromDotSector;
  return c;
}

// ---------------------------------------------------------------- the scan

int CFATSearchController::SearchSectors(uint64_t firstSector, uint64_t sectorCount, const ScanBlock& block,
                                        ScanStatistics& statistics) {
  // Only sectors whose bytes the block holds are examined; the answer is always 1, also with no
  // device.
  sectorCount = std::min<uint64_t>(sectorCount, block.bytes.size() / kSectorSize);
  if (!device_ || sectorCount == 0) return 1;
  // Unreadable sectors are zeros, which ExamineSector passes over at once.
  for (uint64_t i = 0; i < sectorCount; ++i)
    ExamineSector(firstSector + i, block.bytes.subspan(SectorsToBytes(i), kSectorSize), statistics);
  return 1;
}

void CFATSearchController::ExamineSector(uint64_t sector, std::span<const uint8_t> bytes,
                                         ScanStatistics& statistics) {
  if (bytes.size() < kSectorSize || bytes[0] == 0) return;
  // Cheap byte tests first, inline: nearly every sector fails them.
  if (bytes[510] == 0x55 && bytes[511] == 0xAA && HasBootSignature(bytes) && BootSectorStep(sector, bytes)) {
    ++statistics.counters[kStatFatBootSectors];
    return;
  }
  // Every FAT type starts with its media byte and at least two 0xFF bytes.
  if (bytes[1] == 0xFF && bytes[2] == 0xFF && LooksLikeFATStart(bytes)) {
    FATSighting(sector);
    return;
  }
  if (!FirstRecordMayBeEntry(bytes.data())) return;
  const FATDirSectorTest test = TestDirectorySector(bytes, options_.entryChecks);
  if (test.kind == 0) return;
  // Dot sectors keep their "." and ".." clusters in dirSectors_; other directory sectors store
  // kFATNoDotCluster for both.
  if (test.kind == 2) {
    InferFromDotSector(sector, test.dotCluster);
    ++statistics.counters[kStatFatDotSectors];
    dirSectors_.Add({sector, test.dotCluster, test.dotDotCluster});
  } else {
    ++statistics.counters[kStatFatDirSectors];
    dirSectors_.Add({sector, kFATNoDotCluster, kFATNoDotCluster});
  }
  statistics.counters[kStatFatDirEntries] += test.entries;
  // Labels and typed file entries are gathered from every accepted directory sector.
  SweepLabelsAndFiles(sector, bytes);
}

// candidates_ is keyed by first data sector and may hold several candidates with one key. Only
// boot candidates pass indexFATs, which registers where FAT copies 1 and 2 should start.
void CFATSearchController::AddCandidate(std::unique_ptr<CFATSearchedPartitionInfo> candidate, bool indexFATs) {
  CFATSearchedPartitionInfo* c = candidate.get();
  candidates_.emplace(c->firstDataSector, std::move(candidate));
  if (indexFATs) {
    const uint64_t fat1 = c->start + c->reservedSectors;
    fatIndex_.emplace(fat1, c);
    fatIndex_.emplace(fat1 + c->sectorsPerFAT, c);
  }
}

// Two candidates are taken as one volume when the data start and the cluster size both agree.
CFATSearchedPartitionInfo* CFATSearchController::FindCandidate(uint64_t firstDataSector, uint32_t sectorsPerCluster) {
  auto [from, to] = candidates_.equal_range(firstDataSector);
  for (auto it = from; it != to; ++it)
    if (it->second->sectorsPerCluster == sectorsPerCluster) return it->second.get();
  return nullptr;
}

bool CFATSearchController::BootSectorStep(uint64_t sector, std::span<const uint8_t> bytes) {
  if (!options_.bootSectorSearch) return false;
  const FATBootSector boot(bytes);
  if (!boot.IsFAT()) return false;
  const uint64_t deviceSectors = device_ ? device_->GetSectorCount() : 0;
  bool accepted = false;
  // The sector is first tried as a primary boot sector at its own place.
  if (auto primary = CandidateFromBootSector(sector, bytes, false, deviceSectors)) {
    AddCandidate(std::move(primary), true);
    accepted = true;
  }
  // A FAT32 sector is also read as the backup copy of a volume starting backupOffset sectors
  // earlier. A backup that matches a known candidate only adds its flag.
  const uint32_t backupOffset = boot.BackupBootOffset();
  if (boot.GetType() == kFsFat32 && sector >= backupOffset) {
    if (auto backup = CandidateFromBootSector(sector - backupOffset, bytes, true, deviceSectors)) {
      if (CFATSearchedPartitionInfo* known = FindCandidate(backup->firstDataSector, backup->sectorsPerCluster)) {
        known->flags |= kFATBootFat32Backup;
      } else {
        AddCandidate(std::move(backup), true);
      }
      accepted = true;
    }
  }
  return accepted;
}

void CFATSearchController::FATSighting(uint64_t sector) {
  // fatStarts_ stops growing at its bound, but known candidates are still matched.
  if (fatStarts_.size() < kMaxFATStarts) fatStarts_.push_back(sector);
  auto [from, to] = fatIndex_.equal_range(sector);
  if (from == to) return;
  for (auto it = from; it != to; ++it) {
    CFATSearchedPartitionInfo* c = it->second;
    const uint64_t fat1 = c->start + c->reservedSectors;
    // One sector can match copy 1 of one candidate and copy 2 of another.
    if (sector == fat1) {
      c->flags |= kFATCopy1Seen;
      if (options_.useFATCopy1) c->flags |= kFATUseCopy1;
    } else if (sector == fat1 + c->sectorsPerFAT) {
      c->flags |= kFATCopy2Seen;
      if (options_.useFATCopy2) c->flags |= kFATUseCopy2;
    }
  }
  // The matched index entries are removed, so each expected FAT start is claimed once.
  fatIndex_.erase(from, to);
}

void CFATSearchController::InferFromDotSector(uint64_t sector, uint32_t dotCluster) {
  // The cluster sizes, in sectors, that a "." entry is checked against.
  static constexpr uint32_t kSizes[] = {2, 4, 8, 16, 32};
  uint32_t remembered[std::size(kSizes)];
  size_t count = 0;
  for (uint32_t size : kSizes) {
    // A "." cluster below 2 gives no data start.
    if (dotCluster < 2) break;
    // The "." cluster is the folder's own, so its sector lies size * (dotCluster - 2) past the
    // data start. Sector 50000 with "." cluster 100 and 8 sectors per cluster gives data start
    // 49216.
    const uint64_t back = uint64_t(size) * (dotCluster - 2);
    if (back > sector) continue;
    const uint64_t d = sector - back;
    // The first size that meets a known candidate confirms it and ends the inference, with no new
    // candidates made.
    if (CFATSearchedPartitionInfo* c = FindCandidate(d, size)) {
      c->flags |= kFATFromDotSector;
      ++c->folderMatches;
      return;
    }
    remembered[count++] = size;
  }
  const uint64_t deviceSectors = device_ ? device_->GetSectorCount() : 0;
  // Otherwise every size whose data start fits makes a candidate without a FAT index entry. The
  // sector that makes a candidate adds nothing to its folderMatches; later dot sectors that find
  // it through FindCandidate do.
  for (size_t i = 0; i < count; ++i) {
    const uint64_t d = sector - uint64_t(remembered[i]) * (dotCluster - 2);
    if (auto c = CandidateFromDotSector(d, remembered[i], deviceSectors)) AddCandidate(std::move(c), false);
  }
}

void CFATSearchController::SweepLabelsAndFiles(uint64_t sector, std::span<const uint8_t> bytes) {
  for (size_t at = 0; at + kFATDirEntrySize <= kSectorSize; at += kFATDirEntrySize) {
    const FATDirEntry e(bytes.subspan(at, kFATDirEntrySize));
    // The sweep ends at the first implausible record.
    if (!e.IsPlausibleEntry(false, options_.entryChecks)) return;
    if (e.IsLongNamePiece() || e.IsDirectory()) continue;
    if (e.IsVolumeLabel()) {
      std::u16string text = e.FormatShortName(true);
      if (text.size() > CFATSearchedPartitionInfo::kMaxLabelLength)
        text.resize(CFATSearchedPartitionInfo::kMaxLabelLength);
      // A later label in the same sector replaces an earlier one.
      labels_[sector] = std::move(text);
      continue;
    }
    const uint32_t cluster = e.GetStartCluster();
    if (cluster < 2) continue;
    const int typeId = FATFileTypeOf(e.FormatShortName(false));
    if (typeId < 0 || typeId > 0xFFFF) continue;
    // The cluster is kept zero-based, as an index into the data area; entries with an unknown type
    // or a cluster below 2 are skipped.
    fileEntries_.push_back({static_cast<uint16_t>(typeId), uint64_t(cluster) - 2, sector});
  }
}

// ---------------------------------------------------------------- after the scan

void CFATSearchController::EndSearch() {
  for (const auto& [sector, text] : labels_) {
    for (auto& [key, c] : candidates_) {
      // The root lies past the reserved sectors and two FATs. A FAT12/16 label must be in that
      // sector, a FAT32 one anywhere in the cluster-sized range starting there. labels_ is ordered
      // by sector, so the highest matching sector's label wins.
      const uint64_t root = c->start + c->reservedSectors + 2 * uint64_t(c->sectorsPerFAT);
      const bool match = c->fileSystem == kFsFat32 ? (sector >= root && sector < root + c->sectorsPerCluster)
                                                   : sector == root;
      if (match) c->volumeLabel = text.substr(0, CFATSearchedPartitionInfo::kMaxLabelLength);
    }
  }
}

uint64_t CFATSearchController::RawMatches(const CFATSearchedPartitionInfo& c) const {
  if (!rawFiles_) return 0;
  const uint64_t end = c.firstDataSector + c.totalSectors;
  // lower_bound here relies on fileEntries_ being ordered by sector.
  auto it = std::lower_bound(fileEntries_.begin(), fileEntries_.end(), c.firstDataSector,
                             [](const FileEntry& e, uint64_t s) { return e.sector < s; });
  uint64_t matches = 0;
  for (; it != fileEntries_.end() && it->sector < end; ++it) {
    // The entry's zero-based cluster maps to a data sector; it counts when a carved file of the
    // same type starts exactly there.
    const uint64_t dataSector = c.firstDataSector + uint64_t(c.sectorsPerCluster) * it->cluster;
    if (dataSector >= c.firstDataSector && dataSector < end && RawFileStartsAt(rawFiles_, dataSector, it->typeId))
      ++matches;
  }
  return matches;
}

void CFATSearchController::GetFoundPartitions(std::vector<CSearchedPartitionInfo*>& partitions) {
  // fatStarts_ is sorted and deduplicated for the lower_bound below.
  std::sort(fatStarts_.begin(), fatStarts_.end());
  fatStarts_.erase(std::unique(fatStarts_.begin(), fatStarts_.end()), fatStarts_.end());
  for (auto& [key, c] : candidates_) {
    const bool fat1 = c->flags & kFATCopy1Seen, fat2 = c->flags & kFATCopy2Seen;
    // Boot candidates need a folder match or a seen FAT copy; all others need a folder match.
    if (c->flags & kFATBootAny) {
      if (c->folderMatches == 0 && !fat1 && !fat2) continue;
    } else if (c->folderMatches == 0) {
      continue;
    }
    // The score has two parts of 50, 46 or 15, for both, one or neither piece of evidence. A FAT32
    // volume with its primary boot sector and one FAT copy seen scores 46 + 46 = 92; a FAT12/16
    // boot part is 50 or 15.
    const uint64_t fatPart = fat1 && fat2 ? 50 : (fat1 || fat2) ? 46 : 15;
    uint64_t bootPart;
    if (c->fileSystem == kFsFat32) {
      const bool primary = c->flags & kFATBootFat32, backup = c->flags & kFATBootFat32Backup;
      bootPart = primary && backup ? 50 : (primary || backup) ? 46 : 15;
    } else {
      bootPart = (c->flags & (kFATBootFat12 | kFATBootFat16)) ? 50 : 15;
    }
    c->score = fatPart + bootPart;
    c->fileMatches = RawMatches(*c);
    if (c->fileSystem == kFsFat32 && !(c->flags & kFATBootAny)) {
      // Without a boot sector the FAT's place is unknown, but both copies
      // end at the data start.
      auto end = std::lower_bound(fatStarts_.begin(), fatStarts_.end(), c->firstDataSector);
      // Walks down from the nearest FAT start below the data start, nearest first, stopping at
      // four or at the span bound.
      for (auto it = end; it != fatStarts_.begin() && c->fatSightings.size() < kFATSightingsPerCandidate;) {
        --it;
        if (c->firstDataSector - *it > kMaxFATsSpan) break;
        c->fatSightings.push_back(*it);
      }
    }
    // Ownership of each kept candidate passes to the caller.
    partitions.push_back(c.release());
  }
  candidates_.clear();  // the dropped ones go here
  // dirSectors_ and labels_ are kept; BuildDirectoryTree reads dirSectors_.
  fatIndex_.clear();
  fileEntries_.clear();
  fatStarts_.clear();
}

std::unique_ptr<CFileNode> CFATSearchController::BuildDirectoryTree(CSearchedPartitionInfo* partition,
                                                                    IStorageDev* device, uint32_t partitionIndex,
                                                                    uint32_t, uint32_t, IDIRBuildCallback* callback) {
  // Only FAT records are built; any other record or a null argument gives null.
  if (!partition || !device || partition->GetRecordKind() != kRecordFat) return nullptr;
  const auto& fat = static_cast<const CFATSearchedPartitionInfo&>(*partition);
  std::unique_ptr<CFileSystemNode> volume;
  FATTypeFilter filter;
  filter.typeOf = FATFileTypeOf;
  try {
    // The build runs on its own thread and is joined before returning, so the captured locals
    // outlive it; a thread that cannot start gives null.
    std::thread worker = StartThread([&] {
      volume = BuildFoundPartitionTree(callback, dirSectors_, fat, rawFiles_, device, partitionIndex, filter, options_);
    });
    worker.join();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return volume;
}

}  // namespace zida
