// The pieces of the NTFS engine that need no volume: candidates from boot
// sectors, scores, the record filter, linking summaries into a tree and the
// cluster-use bitmap.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "storage/MemoryStorageDev.h"
#include "catalogue/ClusterUseBitMap.h"
#include "ntfs/NTFSFileProperties.h"
#include "ntfs/NTFSSearchController.h"
#include "ntfs/NTFSTreeBuilder.h"
#include "catalogue/ScanStatistics.h"

namespace zida {
namespace {

// Builds a 512-byte sector that holds the "NTFS    " tag, sectors per cluster, a 64-bit sector
// count at offset 40 and a 64-bit serial at offset 72. Every byte not set here stays zero.
std::vector<uint8_t> BootSector(uint64_t totalSectors, uint8_t sectorsPerCluster, uint64_t serial) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB, b[1] = 0x52, b[2] = 0x90;
  std::memcpy(&b[3], "NTFS    ", 8);
  b[11] = 0x00, b[12] = 0x02;  // 512 bytes per sector
  b[13] = sectorsPerCluster;
  b[21] = 0xF8;
  // Writes the count least significant byte first. For example, 800 = 0x320 puts 0x20 in b[40],
  // 0x03 in b[41] and zero in the rest.
  for (int i = 0; i < 8; ++i) b[40 + i] = static_cast<uint8_t>(totalSectors >> (8 * i));
  b[48] = 4;  // $MFT at cluster 4
  b[56] = 8;
  b[64] = 0xF6;
  for (int i = 0; i < 8; ++i) b[72 + i] = static_cast<uint8_t>(serial >> (8 * i));
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

// Feeds the whole device to the controller in ascending chunks between BeginSearch and EndSearch.
// It then wraps each returned raw pointer in a unique_ptr, so the returned vector deletes the
// candidates.
std::vector<std::unique_ptr<CSearchedPartitionInfo>> Scan(CMemoryStorageDev& device, uint32_t chunk = 6144) {
  CNTFSSearchController controller;
  controller.SetDevice(&device);
  controller.SetChunkSectors(chunk);
  controller.BeginSearch();
  ScanStatistics statistics;
  // The buffer is sized once for a full chunk and reused. Only the final chunk can be shorter.
  std::vector<uint8_t> block(size_t{chunk} * 512);
  for (uint64_t first = 0; first < device.GetSectorCount(); first += chunk) {
    // On the 10000-sector device with the default chunk this gives two passes: 6144 sectors from
    // 0, then 3856 from 6144.
    const uint64_t count = std::min<uint64_t>(chunk, device.GetSectorCount() - first);
    EXPECT_TRUE(device.ReadSectors(block.data(), first, count));
    // The span is cut to count * 512 bytes, so a short final read never exposes bytes left over
    // from the previous chunk.
    controller.SearchSectors(first, count, ScanBlock{std::span<const uint8_t>(block).first(count * 512)}, statistics);
  }
  controller.EndSearch();
  std::vector<CSearchedPartitionInfo*> raw;
  controller.GetFoundPartitions(raw);
  std::vector<std::unique_ptr<CSearchedPartitionInfo>> out;
  for (auto* p : raw) out.emplace_back(p);
  return out;
}

// Linear lookup by start sector that returns null when no candidate starts there. The static_cast
// relies on every entry being an NTFS candidate.
const CSearchedNTFSPartitionInfo* At(const std::vector<std::unique_ptr<CSearchedPartitionInfo>>& list,
                                    uint64_t start) {
  for (const auto& p : list)
    if (p->start == start) return static_cast<const CSearchedNTFSPartitionInfo*>(p.get());
  return nullptr;
}

// One boot sector at 1000 yields two readings: a primary volume starting there, and a backup at
// the end of a volume starting at 1000 - 800 = 200.
TEST(NtfsCandidates, BootSectorGivesBackupAndPrimaryCandidates) {
  CMemoryStorageDev device(4000);
  device.WriteSector(1000, BootSector(800, 8, 0x1234));
  const auto found = Scan(device);
  ASSERT_EQ(found.size(), 2u);
  const auto* backup = At(found, 200);
  const auto* primary = At(found, 1000);
  ASSERT_TRUE(backup && primary);
  EXPECT_EQ(backup->evidence, uint32_t{kEvidenceBootLast});
  EXPECT_EQ(primary->evidence, uint32_t{kEvidenceBootFirst});
  EXPECT_EQ(primary->totalSectors, 800u);
  EXPECT_EQ(primary->serialNumber, 0x1234u);
  EXPECT_EQ(primary->fileSystem, 3);
  EXPECT_EQ(primary->firstDataSector, 1000u);
  // With only the first-copy evidence bit set, the primary scores 10.
  EXPECT_EQ(primary->score, 10u);
}

TEST(NtfsCandidates, BothCopiesMergeAndSizesStopAtTheDeviceEnd) {
  CMemoryStorageDev device(10000);
  device.WriteSector(4000, BootSector(2000, 4, 7));
  device.WriteSector(6000, BootSector(2000, 4, 7));  // the backup of the volume at 4000
  device.WriteSector(9990, BootSector(4000, 8, 9));  // reaches past the device end
  device.WriteSector(9996, BootSector(4000, 8, 10)); // 4 sectors left: too small
  const auto found = Scan(device);
  const auto* both = At(found, 4000);
  ASSERT_TRUE(both);
  // The sector at 6000 is the backup of the volume at 4000, because 6000 - 2000 = 4000. Both
  // readings merge into one candidate with both bits set, and its score becomes 20.
  EXPECT_EQ(both->evidence, uint32_t{kEvidenceBootFirst | kEvidenceBootLast});
  EXPECT_EQ(both->score, 20u);
  EXPECT_EQ(both->totalSectors, 2000u);
  // Each copy counts for that volume only.
  EXPECT_EQ(At(found, 6000), nullptr) << "the backup read as a primary";
  EXPECT_EQ(At(found, 2000), nullptr) << "the primary read as a backup";
  const auto* cut = At(found, 9990);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->totalSectors, 8u) << "10 sectors left, in whole 8-sector clusters";
  // Starting at 9996 leaves 4 sectors, fewer than one 8-sector cluster, so no primary candidate is
  // made.
  EXPECT_EQ(At(found, 9996), nullptr);
  // The backup readings start at 9990 - 4000 = 5990 and 9996 - 4000 = 5996. They lie before their
  // sector, so the device end does not limit them.
  EXPECT_TRUE(At(found, 5990) && At(found, 5996)) << "backup readings of the last two";
}

// The table fixes the score function's outputs. The first two rows differ only in the upCase
// count, 300 against 255, so that count adds 10 there.
TEST(NtfsCandidates, Score) {
  struct Case {
    uint32_t evidence;
    uint64_t upCase, logFile, attrDef, score;
  } cases[] = {
      {0x01 | 0x02 | 0x04, 300, 0, 0, 60},
      {0x01 | 0x02 | 0x04, 255, 0, 0, 50},
      {0x08 | 0x10 | 0x20, 0, 0, 0, 20},  // 0x20 scores nothing by itself
      {0x40 | 0x80, 0, 10000, 5, 40},
      {0x00, 512, 99999, 50, 30},  // each content count gives at most 10
  };
  for (const Case& c : cases)
    EXPECT_EQ(NtfsCandidateScore(c.evidence, c.upCase, c.logFile, c.attrDef), c.score) << std::hex << c.evidence;
}

// The expected results keep a plain file without runs up to size 900 and drop it at 901.
// Directories and files with runs are kept at any size. A negative size is dropped even with runs,
// and size 0 is kept.
TEST(NtfsRecords, RecordFilter) {
  struct Case {
    bool directory;
    int64_t size;
    bool runs;
    bool kept;
  } cases[] = {
      {false, 900, false, true},  {false, 901, false, false}, {true, 5000, false, true},
      {false, 5000, true, true},  {false, -1, true, false},   {false, 0, false, true},
  };
  for (const Case& c : cases) {
    NtfsRecordSummary s;
    // Fresh properties for each case keep a run list set in one case from carrying into the next.
    s.properties = std::make_unique<CNTFSFileProperties>(u"f", 0, 0);
    if (c.runs) s.properties->SetDataRunList(std::make_unique<CResidentNTFSDataRunList>(100, 200));
    s.directory = c.directory;
    s.size = c.size;
    EXPECT_EQ(KeepNtfsRecord(s), c.kept) << c.directory << " " << c.size << " " << c.runs;
  }
}

// ---------------------------------------------------------------- linking

CCommonFileRecordInfo Info(const std::u16string& name, uint64_t number, uint64_t parent,
                           bool directory, uint16_t state = 0) {
  CCommonFileRecordInfo info;
  info.directory = directory;
  info.parent = parent;
  info.properties = std::make_unique<CNTFSFileProperties>(name, directory ? kAttrDirectory : 0, state);
  info.properties->SetRecordNumber(number);
  // The record sector is derived from the number, so records get distinct sectors. For example,
  // record 30 gets sector 1060.
  info.properties->SetRecordSector(1000 + 2 * number);
  // Files get size 10 and folders size 0, so duplicates in the later test differ only in the
  // fields that test changes.
  info.properties->SetSize(directory ? 0 : 10);
  return info;
}

std::u16string Name(const CFileNode* n) { return n->GetProperties()->GetName(); }

// Walks the sibling list from the first child and returns the first match by name, or null.
const CFileNode* Child(const CFileNode* folder, const std::u16string& name) {
  for (const CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling())
    if (Name(c) == name) return c;
  return nullptr;
}

size_t ChildCount(const CFileNode* folder) {
  size_t n = 0;
  for (const CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) ++n;
  return n;
}

TEST(NtfsLinking, FoldersFromTheRootThenLostFilesGroupedByMissingParent) {
  RecordInfoList infos;
  infos.push_back(Info(u"docs", 30, 5, true));
  infos.push_back(Info(u"a.txt", 31, 30, false));
  infos.push_back(Info(u"top.txt", 32, 5, false));
  infos.push_back(Info(u"old1.txt", 40, 99, false, kStateDeleted));  // folder 99 was overwritten
  infos.push_back(Info(u"old2.txt", 41, 99, false, kStateDeleted));
  infos.push_back(Info(u"other.txt", 42, 77, false));
  infos.push_back(Info(u"lostdir", 50, 88, true));
  infos.push_back(Info(u"inlost.txt", 51, 50, false));  // adopted by its orphan folder (50 > 24)
  CFileNode folder;
  ASSERT_TRUE(LinkStore(folder, infos, nullptr, 0, nullptr));

  // Records whose parent is 5 land directly under the given folder, as docs and top.txt show.
  const CFileNode* docs = Child(&folder, u"docs");
  ASSERT_TRUE(docs);
  EXPECT_TRUE(Child(docs, u"a.txt"));
  EXPECT_TRUE(Child(&folder, u"top.txt"));
  const CFileNode* lost = Child(&folder, u"LostFiles");
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->GetProperties()->GetState(), kStateLost);
  EXPECT_TRUE(lost->IsFolder());
  ASSERT_EQ(ChildCount(lost), 3u);  // lostdir, #Dir1 (parent 77), #Dir2 (parent 99)
  // Group names follow the missing parent number and not insertion order. Parent 99 was added
  // first, yet 77 gets #Dir1.
  const CFileNode* dir1 = Child(lost, u"#Dir1");
  const CFileNode* dir2 = Child(lost, u"#Dir2");
  ASSERT_TRUE(dir1 && dir2);
  EXPECT_EQ(dir1->GetProperties()->GetState(), kStateReconstructed);
  EXPECT_TRUE(Child(dir1, u"other.txt"));
  EXPECT_TRUE(Child(dir2, u"old1.txt") && Child(dir2, u"old2.txt"));
  // Grouping keeps each record's own state, so a deleted file stays deleted inside its
  // reconstructed group.
  EXPECT_EQ(Child(dir2, u"old1.txt")->GetProperties()->GetState(), kStateDeleted);
  const CFileNode* lostdir = Child(lost, u"lostdir");
  ASSERT_TRUE(lostdir);
  EXPECT_TRUE(Child(lostdir, u"inlost.txt"));
}

// Folder 20's parent 1000 is absent, so folder 20 goes under LostFiles. Because 20 is not above 24
// it adopts nothing, and under20.txt ends up in a #Dir group instead.
TEST(NtfsLinking, OnlyOrphanFoldersAbove24AdoptAndNeverTheirAncestors) {
  RecordInfoList infos;
  infos.push_back(Info(u"sys20", 20, 1000, true));
  infos.push_back(Info(u"under20.txt", 60, 20, false));
  infos.push_back(Info(u"dir25", 25, 26, true));  // 25 and 26 name each other: a loop
  infos.push_back(Info(u"dir26", 26, 25, true));
  infos.push_back(Info(u"under25.txt", 61, 25, false));
  CFileNode folder;
  ASSERT_TRUE(LinkOrphans(folder, infos, nullptr));
  const CFileNode* lost = Child(&folder, u"LostFiles");
  ASSERT_TRUE(lost);
  EXPECT_TRUE(Child(lost, u"sys20"));
  EXPECT_EQ(ChildCount(Child(lost, u"sys20")), 0u);
  const CFileNode* group = Child(lost, u"#Dir1");
  ASSERT_TRUE(group);
  EXPECT_TRUE(Child(group, u"under20.txt"));
  // One of the two loop folders holds the other; the outer one is lost.
  const CFileNode* d25 = Child(lost, u"dir25");
  const CFileNode* d26 = Child(lost, u"dir26");
  // Exactly one of the two looping folders sits directly under LostFiles; the other is nested
  // inside it.
  ASSERT_TRUE((d25 != nullptr) != (d26 != nullptr));
  const CFileNode* d25Anywhere = d25 ? d25 : Child(d26, u"dir25");
  ASSERT_TRUE(d25Anywhere);
  // The file follows folder 25 wherever the loop placed it.
  EXPECT_TRUE(Child(d25Anywhere, u"under25.txt"));
}

// The first two "same" entries are identical and collapse into one. Another parent or different
// runs keep an entry, and the two size-0 "zero" entries collapse. That leaves 3 + 1 = 4 entries.
TEST(NtfsLinking, DuplicatesAreDroppedAndSizeZeroIgnoresRuns) {
  RecordInfoList infos;
  infos.push_back(Info(u"same", 40, 5, false));
  infos.push_back(Info(u"same", 40, 5, false));
  infos.push_back(Info(u"same", 40, 6, false));  // another parent: kept
  auto withRuns = Info(u"same", 40, 5, false);
  auto runs = std::make_unique<CNoneResidentNTFSDataRunList>();
  runs->PushRun({100, 1});
  withRuns.properties->SetDataRunList(std::move(runs));
  infos.push_back(std::move(withRuns));  // runs differ: kept
  auto empty1 = Info(u"zero", 41, 5, false);
  auto empty2 = Info(u"zero", 41, 5, false);
  empty1.properties->SetSize(0);
  empty2.properties->SetSize(0);
  auto runs2 = std::make_unique<CNoneResidentNTFSDataRunList>();
  runs2->PushRun({7, 1});
  empty2.properties->SetDataRunList(std::move(runs2));
  infos.push_back(std::move(empty1));
  infos.push_back(std::move(empty2));  // both size 0: equal whatever the runs
  SortAndDropDuplicates(infos);
  ASSERT_EQ(infos.size(), 4u);
  // The sort orders by record number, so the record-40 entries come first and the single 41 comes
  // last.
  EXPECT_EQ(infos[0].properties->GetRecordNumber(), 40u);
  EXPECT_EQ(infos[3].properties->GetRecordNumber(), 41u);
}

// ---------------------------------------------------------------- cluster use

TEST(NtfsClusterUse, RunsAreMarkedUpToTheSizeDeletedEntriesToo) {
  const uint64_t start = 1000;
  CFileSystemNode volume;
  // Each file gets a nonresident run list holding the given runs and is handed to the volume as a
  // raw pointer.
  auto addFile = [&](uint64_t size, std::vector<DataRun> runs, uint64_t recordSector, uint16_t state) {
    auto p = std::make_unique<CNTFSFileProperties>(u"f", 0, state);
    p->SetSize(size);
    p->SetRecordSector(recordSector);
    auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
    for (const DataRun& r : runs) list->PushRun(r);
    p->SetDataRunList(std::move(list));
    auto node = std::make_unique<CFileNode>();
    node->SetProperties(std::move(p));
    volume.AddChild(node.release());
  };
  // 5000 bytes need 2 clusters of 4096 bytes; clusters 12 and 13 of the run lie beyond the size.
  addFile(5000, {{10, 4}}, start + 8 * 40, 0);
  // A deleted file with a sparse run first.
  addFile(4096 * 2, {{kSparseRunStart, 3}, {20, 1}, {30, 5}}, start + 8 * 41, kStateDeleted);
  auto resident = std::make_unique<CNTFSFileProperties>(u"r", 0, 0);
  resident->SetSize(100);
  // The resident data sector is start + 338, which is the third sector of cluster 42 in the
  // 8-sector bitmap.
  resident->SetDataRunList(std::make_unique<CResidentNTFSDataRunList>(start + 8 * 42 + 2, 400));
  auto rnode = std::make_unique<CFileNode>();
  rnode->SetProperties(std::move(resident));
  volume.AddChild(rnode.release());

  // The bitmap covers 100 clusters of 8 sectors, which is sectors 1000 through 1799.
  CClusterUseBitMap used(start, 8, 100);
  used.FillFromTree(volume);
  // Probes the fourth sector of cluster c. For example, cluster 10 maps to sector 1083.
  auto usedCluster = [&](uint64_t c) { return used.IsClusterUsed(start + c * 8 + 3); };
  EXPECT_TRUE(usedCluster(10));
  EXPECT_TRUE(usedCluster(11));
  // 5000 bytes need ceil(5000 / 4096) = 2 clusters, so only 10 and 11 of the 4-cluster run are
  // marked.
  EXPECT_FALSE(usedCluster(12)) << "beyond what the file's size needs";
  // The deleted file has 8192 bytes, or 2 clusters, yet 20 and 30 are marked and 31 is not. The
  // leading sparse run therefore uses none of those two, and the deleted state does not stop
  // marking.
  EXPECT_TRUE(usedCluster(20));
  EXPECT_TRUE(usedCluster(30));
  EXPECT_FALSE(usedCluster(31));
  // Records at start + 320 and start + 328 fall in clusters 40 and 41. The resident data falls in
  // cluster 42.
  EXPECT_TRUE(usedCluster(40) && usedCluster(41) && usedCluster(42)) << "record clusters";
  EXPECT_FALSE(usedCluster(50));
  // Sectors outside the volume report as used.
  EXPECT_TRUE(used.IsClusterUsed(start - 1)) << "before the volume";
  EXPECT_TRUE(used.IsClusterUsed(start + 100 * 8)) << "after the volume";
  // Sector 1799, the last one inside the volume, is unused.
  EXPECT_FALSE(used.IsClusterUsed(start + 100 * 8 - 1));

  // With one sector per cluster a record marks its two sectors.
  CClusterUseBitMap small(start, 1, 1000);
  small.FillFromTree(volume);
  // In 1-sector clusters, the record at sector 1328 marks 1328 and 1329 but not 1330.
  EXPECT_TRUE(small.IsClusterUsed(start + 8 * 41) && small.IsClusterUsed(start + 8 * 41 + 1));
  EXPECT_FALSE(small.IsClusterUsed(start + 8 * 41 + 2));
}

}  // namespace
}  // namespace zida
