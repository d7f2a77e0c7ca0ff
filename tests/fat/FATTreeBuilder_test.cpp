// Tree building on small volumes laid out by hand in memory: run lists of
// existing and deleted files, which of two entries for one folder wins, the
// folder correction, pruning, long names carried between reads, folder
// rules, rings of lost folders and cancelling.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "core/Text.h"
#include "fat/FATFileProperties.h"
#include "fat/FATSearchController.h"
#include "fat/FATTreeBuilder.h"
#include "fixtures/FatImage.h"
#include "storage/MemoryStorageDev.h"

namespace zida {
namespace {

using Record = std::vector<uint8_t>;
constexpr uint16_t kDate = (45 << 9) | (1 << 5) | 1;  // 2025-01-01

Record Short(const std::string& name11, uint8_t attributes, uint32_t cluster, uint32_t size, uint16_t date = kDate,
             uint16_t time = 0) {
  Record r(32, 0);
  std::copy(name11.begin(), name11.end(), r.begin());
  r[11] = attributes;
  auto put16 = [&](size_t at, uint16_t v) {
    r[at] = v & 0xFF;
    r[at + 1] = v >> 8;
  };
  put16(14, time);
  put16(16, date);
  put16(18, date);
  put16(20, cluster >> 16);
  put16(22, time);
  put16(24, date);
  put16(26, cluster & 0xFFFF);
  for (int i = 0; i < 4; ++i) r[28 + i] = (size >> (8 * i)) & 0xFF;
  return r;
}
Record Dot(uint32_t cluster) { return Short(".          ", 0x10, cluster, 0); }
Record DotDot(uint32_t cluster) { return Short("..         ", 0x10, cluster, 0); }

// Long-name records for `name`, in storage order (last piece first).
std::vector<Record> LongName(const std::u16string& name, bool deleted = false) {
  std::u16string padded = name;
  if (padded.size() % 13) padded.push_back(0);
  while (padded.size() % 13) padded.push_back(0xFFFF);
  const size_t pieces = padded.size() / 13;
  static constexpr size_t kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::vector<Record> out;
  for (size_t p = pieces; p-- > 0;) {
    Record r(32, 0);
    r[0] = deleted ? 0xE5 : static_cast<uint8_t>((p + 1) | (p + 1 == pieces ? 0x40 : 0));
    r[11] = 0x0F;
    for (size_t i = 0; i < 13; ++i) {
      r[kAt[i]] = padded[p * 13 + i] & 0xFF;
      r[kAt[i] + 1] = padded[p * 13 + i] >> 8;
    }
    out.push_back(r);
  }
  return out;
}

// A FAT16 volume at sector 0: 1 reserved sector, two FATs of 12 sectors, a
// root of 32 sectors, 4-sector clusters, data from sector 57, 3000 clusters.
struct MiniFat16 {
  static constexpr uint64_t kData = 57;
  static constexpr uint32_t kClusters = 3000;
  static constexpr uint64_t kTotal = kData + 4 * kClusters;

  CMemoryStorageDev dev{kTotal};
  std::vector<uint8_t> fat = std::vector<uint8_t>(12 * 512, 0);
  FATDirSectorIndex index;

  MiniFat16() {
    fat[0] = 0xF8;
    fat[1] = fat[2] = fat[3] = 0xFF;
  }
  void Next(uint32_t cluster, uint16_t value) {
    fat[cluster * 2] = value & 0xFF;
    fat[cluster * 2 + 1] = value >> 8;
  }
  static uint64_t Sector(uint32_t cluster) { return kData + 4 * uint64_t(cluster - 2); }
  void Put(uint64_t sector, const std::vector<Record>& records, size_t firstRecord = 0) {
    for (size_t i = 0; i < records.size(); ++i)
      dev.Write(sector, records[i].data(), 32, (firstRecord + i) * 32);
  }
  void Root(const std::vector<Record>& records) { Put(25, records); }
  // A folder's first cluster with its dot entries, recorded as the scan would.
  void Folder(uint32_t cluster, uint32_t parent, std::vector<Record> records) {
    records.insert(records.begin(), {Dot(cluster), DotDot(parent)});
    Put(Sector(cluster), records);
    index.Add({Sector(cluster), cluster, parent});
  }
  CFATSearchedPartitionInfo Partition(uint32_t flags = kFATBootFat16 | kFATCopy1Seen | kFATUseCopy1) {
    dev.Write(1, fat.data(), fat.size());
    dev.Write(13, fat.data(), fat.size());
    CFATSearchedPartitionInfo p;
    p.fileSystem = kFsFat16;
    p.sectorsPerCluster = 4;
    p.firstDataSector = kData;
    p.start = 0;
    p.totalSectors = kTotal;
    p.reservedSectors = 1;
    p.sectorsPerFAT = 12;
    p.clusterCount = kClusters;
    p.rootValue = 32;
    p.flags = flags;
    return p;
  }
  std::unique_ptr<CFileSystemNode> Build(IDIRBuildCallback* callback = nullptr) {
    const CFATSearchedPartitionInfo p = Partition();
    return BuildFoundPartitionTree(callback, index, p, nullptr, &dev, 0);
  }
};

std::vector<DataRun> Runs(const CFileNode* node) {
  std::vector<DataRun> out;
  if (const IDataRunList* runs = node->GetProperties()->GetDataRunList())
    for (size_t i = 0; i < runs->RunCount(); ++i) out.push_back(runs->RunAt(i));
  return out;
}

std::string Names(const CFileNode* top) {
  std::string all;
  for (const auto& [path, node] : test::TreePaths(top)) all += path + "\n";
  return all;
}

TEST(FATTreeBuilder, RunListsOfExistingAndDeletedFiles) {
  MiniFat16 v;
  v.Next(101, 0xFFFF);  // passed over by the deleted file at 100
  v.Next(103, 900);     // in another file's chain: passed over too, 100's chain was freed
  v.Next(900, 0xFFFF);
  v.Next(400, 401);     // a deleted file whose chain is still in the FAT
  v.Next(401, 0xFFFF);
  v.Next(200, 201);
  v.Next(201, 0xFFFF);  // ends early: the tail is taken as contiguous
  v.Next(300, 301);
  v.Next(301, 310);
  v.Next(310, 311);
  v.Next(311, 0xFFF8);
  v.Next(3001, 0xFFFF);  // the last cluster
  v.Root({Short("\xE5" "ATA    BIN", 0x20, 100, 10000), Short("EARLY   BIN", 0x20, 200, 10240),
          Short("JUMP    BIN", 0x20, 300, 4 * 2048), Short("PASTEND BIN", 0x20, 3001, 20 * 2048),
          Short("\xE5" "NTACT  BIN", 0x20, 400, 2 * 2048)});
  auto volume = v.Build();
  ASSERT_TRUE(volume);
  const auto paths = test::TreePaths(volume.get());
  struct Case {
    const char* name;
    std::vector<DataRun> runs;
  } cases[] = {
      {"#ATA.BIN", {{98, 1}, {100, 1}, {102, 3}}},  // clusters 100, 102, 104, 105, 106
      {"#NTACT.BIN", {{398, 1}, {400, 1}}},          // only end marks passed over: 400, 402
      {"EARLY.BIN", {{198, 5}}},
      {"JUMP.BIN", {{298, 2}, {308, 2}}},
      {"PASTEND.BIN", {}},  // its stretch would leave the volume
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(paths.count(c.name)) << c.name << " not in\n" << Names(volume.get());
    EXPECT_EQ(Runs(paths.at(c.name)), c.runs) << c.name;
  }
  EXPECT_EQ(paths.at("#ATA.BIN")->GetProperties()->GetState(), kStateDeleted);
  uint64_t t = 0;
  paths.at("EARLY.BIN")->GetProperties()->GetModificationTime(t);
  EXPECT_EQ(t, DosDateTimeToFileTime(kDate, 0));
  EXPECT_NE(t, 0u);
}

TEST(FATTreeBuilder, FileTimesFromDosDateAndTime) {
  // 2025-01-01 00:00:00 is 133801632000000000 in FILETIME ticks.
  EXPECT_EQ(DosDateTimeToFileTime(kDate, 0), 133801632000000000ULL);
  EXPECT_EQ(DosDateTimeToFileTime(kDate, (13 << 11) | (5 << 5) | 7), 133801632000000000ULL + (13 * 3600 + 5 * 60 + 14) * 10000000ULL);
  for (uint16_t bad : {uint16_t(0), uint16_t((45 << 9) | (2 << 5) | 30), uint16_t((45 << 9) | (13 << 5) | 1)})
    EXPECT_EQ(DosDateTimeToFileTime(bad, 0), 0u) << bad;
}

// A deleted folder entry and a DIR%d made for the same cluster: the entry
// wins whichever was met first; of two deleted entries the later one does.
TEST(FATTreeBuilder, WhichEntryOfAFolderWins) {
  MiniFat16 v;
  const uint16_t older = (44 << 9) | (1 << 5) | 1, newer = (45 << 9) | (6 << 5) | 1;
  // The old folder (cluster 400) is met as a "." sector before folder A (500)
  // that holds its entry; the root holds an older deleted entry for it too.
  v.Root({Short("A          ", 0x10, 500, 0), Short("\xE5" "OLDER     ", 0x10, 400, 0, older)});
  v.Folder(400, 0, {Short("INSIDE  TXT", 0x20, 600, 10)});
  v.Folder(500, 0, {Short("\xE5" "NEWER     ", 0x10, 400, 0, newer)});
  auto volume = v.Build();
  ASSERT_TRUE(volume);
  const auto paths = test::TreePaths(volume.get());
  EXPECT_TRUE(paths.count("A/#NEWER/INSIDE.TXT")) << Names(volume.get());
  EXPECT_FALSE(paths.count("#OLDER"));
  for (const auto& [path, node] : paths) EXPECT_EQ(path.find("DIR0"), std::string::npos) << path;

  // Without the root's entry the DIR%d made first gives way to the entry.
  MiniFat16 w;
  w.Root({Short("A          ", 0x10, 500, 0)});
  w.Folder(400, 0, {Short("INSIDE  TXT", 0x20, 600, 10)});
  w.Folder(500, 0, {Short("\xE5" "NEWER     ", 0x10, 400, 0, newer)});
  auto second = w.Build();
  EXPECT_TRUE(test::TreePaths(second.get()).count("A/#NEWER/INSIDE.TXT")) << Names(second.get());
}

// A deleted folder whose entry kept only the low half of its cluster takes
// the contents of the DIR%d folder of the full cluster next to it.
TEST(FATTreeBuilder, DeletedFolderTakesTheLostFolderOfItsFullCluster) {
  const uint64_t data = 3232, total = 0x40000 + 3232;
  CMemoryStorageDev dev(total);
  const uint32_t full = 0x00030005;
  dev.WriteSector(data, Short("\xE5" "OST       ", 0x10, 0x0005, 0));  // the root at cluster 2
  dev.Write(data + (full - 2), Dot(full).data(), 32);
  dev.Write(data + (full - 2), DotDot(0).data(), 32, 32);
  dev.Write(data + (full - 2), Short("FOUND   TXT", 0x20, 0x30010, 5).data(), 32, 64);
  FATDirSectorIndex index;
  index.Add({data + (full - 2), full, 0});
  CFATSearchedPartitionInfo p;
  p.fileSystem = kFsFat32;
  p.sectorsPerCluster = 1;
  p.firstDataSector = data;
  p.totalSectors = total;
  p.reservedSectors = 32;
  p.sectorsPerFAT = 1600;
  p.rootValue = 2;
  p.flags = kFATBootFat32;  // root read, no FAT copy
  auto volume = BuildFoundPartitionTree(nullptr, index, p, nullptr, &dev, 0);
  ASSERT_TRUE(volume);
  const auto paths = test::TreePaths(volume.get());
  ASSERT_TRUE(paths.count("#OST/FOUND.TXT")) << Names(volume.get());
  EXPECT_EQ(static_cast<CFATFileProperties*>(paths.at("#OST")->GetProperties())->GetStartCluster(), full);
  EXPECT_EQ(paths.size(), 3u) << "the emptied node is pruned:\n" << Names(volume.get());
}

TEST(FATTreeBuilder, NeighboursFoundTwiceCollapseWhenSmall) {
  for (uint32_t size : {500u, 2000u}) {
    MiniFat16 v;
    v.Root({Short("TWICE   TXT", 0x20, 700, size), Short("TWICE   TXT", 0x20, 700, size)});
    auto volume = v.Build();
    int count = 0;
    for (const CFileNode* c = volume->GetFirstChild(); c; c = c->GetNextSibling()) count += !c->IsFolder();
    EXPECT_EQ(count, size <= 1024 ? 1 : 2) << size;
  }
}

// A long name whose records end one read of the chain and whose short entry
// begins the next is still joined.
TEST(FATTreeBuilder, LongNameSplitAcrossTwoReads) {
  MiniFat16 v;
  v.Root({Short("BIGDIR     ", 0x10, 700, 0)});
  for (uint32_t c = 700; c < 732; ++c) v.Next(c, c + 1);  // 33 clusters: 128 sectors, then one more
  v.Next(732, 0xFFFF);
  v.Folder(700, 0, {});
  const std::u16string name = u"Split across reads \u00e9\u4e2d.txt";
  const auto pieces = LongName(name);
  ASSERT_EQ(pieces.size(), 2u);
  // The last two records of the 128th sector, then the short entry.
  v.Put(MiniFat16::Sector(731) + 3, pieces, 14);
  v.Put(MiniFat16::Sector(732), {Short("SPLITA~1TXT", 0x20, 800, 42)});
  auto volume = v.Build();
  const auto paths = test::TreePaths(volume.get());
  EXPECT_TRUE(paths.count("BIGDIR/" + ToUtf8(name))) << Names(volume.get());
}

TEST(FATTreeBuilder, LongNamesWithForbiddenCharactersFallBackToTheShortName) {
  MiniFat16 v;
  std::vector<Record> root;
  for (const auto& [text, shortName] : std::vector<std::pair<std::u16string, std::string>>{
           {u"a:b.txt", "\xE5" "B      TXT"}, {u"tab\there.txt", "TABHER~1TXT"}, {u"q?.txt", "Q       TXT"}}) {
    const bool deleted = static_cast<uint8_t>(shortName[0]) == 0xE5;
    for (const Record& r : LongName(text, deleted)) root.push_back(r);
    root.push_back(Short(shortName, 0x20, 900 + uint32_t(root.size()), 10));
  }
  v.Root(root);
  auto volume = v.Build();
  const auto paths = test::TreePaths(volume.get());
  for (const char* want : {"#B.TXT", "tab\there.txt", "Q.TXT"}) EXPECT_TRUE(paths.count(want)) << want << "\n" << Names(volume.get());
}

TEST(FATTreeBuilder, FoldersThatDoNotStartAsTheirRuleSaysStayEmpty) {
  MiniFat16 v;
  v.Root({Short("NODOTS     ", 0x10, 400, 0)});
  v.Put(MiniFat16::Sector(400), {Short("HIDDEN  TXT", 0x20, 500, 10)});
  v.index.Add({MiniFat16::Sector(400), 400, 0});  // as if the scan had seen dots there
  auto volume = v.Build();
  const auto paths = test::TreePaths(volume.get());
  EXPECT_TRUE(paths.count("NODOTS"));
  EXPECT_FALSE(paths.count("NODOTS/HIDDEN.TXT"));

  // A FAT32 root that begins with a "." entry is not read.
  CMemoryStorageDev dev(10000);
  dev.Write(100, Dot(2).data(), 32);
  dev.Write(100, Short("ROOTFILETXT", 0x20, 5, 10).data(), 32, 32);
  CFATSearchedPartitionInfo p;
  p.fileSystem = kFsFat32;
  p.sectorsPerCluster = 1;
  p.firstDataSector = 100;
  p.totalSectors = 10000;
  p.rootValue = 2;
  p.flags = kFATBootFat32;
  auto root = BuildFoundPartitionTree(nullptr, FATDirSectorIndex{}, p, nullptr, &dev, 0);
  EXPECT_FALSE(test::TreePaths(root.get()).count("ROOTFILE.TXT"));
}

// Two lost folders that name each other as parent end up inside the tree.
TEST(FATTreeBuilder, FoldersNamingEachOtherAsParentStayInTheTree) {
  MiniFat16 v;
  v.Folder(400, 500, {Short("IN400   TXT", 0x20, 600, 10)});
  v.Folder(500, 400, {Short("IN500   TXT", 0x20, 601, 10)});
  v.Folder(450, 450, {Short("SELF    TXT", 0x20, 602, 10)});
  auto volume = v.Build();
  int found = 0;
  for (const auto& [path, node] : test::TreePaths(volume.get())) {
    found += path.find("IN400.TXT") != std::string::npos || path.find("IN500.TXT") != std::string::npos ||
             path.find("SELF.TXT") != std::string::npos;
    EXPECT_EQ(path.rfind("LOST DIR", 0), 0u) << path;
  }
  EXPECT_EQ(found, 3) << Names(volume.get());
}

// Answers "go on" until the n-th call, then "cancelled".
class CancelAt : public IDIRBuildCallback {
 public:
  explicit CancelAt(int n) : n_(n) {}
  int BeginStage(std::u16string_view, uint32_t) override { return Next(); }
  int Step(uint32_t) override { return Next(); }
  int SetPosition(uint32_t) override { return Next(); }
  int ResetProgress() override { return Next(); }
  int Poll() override { return Next(); }
  std::u16string LoadText(uint32_t) override { return u"stage"; }
  int calls = 0;

 private:
  int Next() { return ++calls >= n_ ? kBuildCancelled : kBuildContinue; }
  int n_;
};

// A cancel at any point yields null; the leak checker of the sanitizer build
// sees any node left behind, those held only by the folder map included.
TEST(FATTreeBuilder, CancelAtAnyPointFreesEverything) {
  MiniFat16 v;
  v.Root({Short("A          ", 0x10, 500, 0), Short("F       TXT", 0x20, 900, 10)});
  v.Folder(400, 500, {Short("IN400   TXT", 0x20, 600, 10)});  // a DIR%d until linked
  v.Folder(500, 0, {Short("B          ", 0x10, 510, 0)});
  v.Folder(510, 500, {Short("G       TXT", 0x20, 901, 10)});
  v.index.Add({MiniFat16::Sector(700), kFATNoDotCluster, kFATNoDotCluster});  // an orphan fragment
  v.Put(MiniFat16::Sector(700), {Short("ORPHAN  TXT", 0x20, 902, 10)});
  CancelAt never(1 << 30);
  ASSERT_TRUE(v.Build(&never));
  ASSERT_GT(never.calls, 5);
  for (int n = 1; n <= never.calls; ++n) {
    CancelAt cancel(n);
    EXPECT_FALSE(v.Build(&cancel)) << "cancelled at call " << n;
  }
}

}  // namespace
}  // namespace zida
