// The FAT engine end to end on real volumes: mkfs.fat and mtools at test
// time (with and without an MBR, quick-formatted, with a wiped boot sector),
// and the shared sample images. A scan finds the partition, the tree holds
// what the tools wrote, and every file reads back through its run list.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "core/Text.h"
#include "core/Types.h"
#include "formats/FATBootSector.h"
#include "fat/FATSearchController.h"
#include "fixtures/FatImage.h"
#include "fixtures/TestSupport.h"
#include "raw/FileTypeTable.h"
#include "raw/RawFileSet.h"
#include "raw/RawScanSettings.h"
#include "scan/IntelligentSearchController.h"
#include "storage/ImageFileDev.h"

namespace zida {
namespace {

using test::FatImage;

struct Scanned {
  SearchControllerList controllers;
  SearchedPartitionList found;
  CFATSearchController* fat = nullptr;

  // The FAT candidates found, in rank order.
  std::vector<CFATSearchedPartitionInfo*> Fat() const {
    std::vector<CFATSearchedPartitionInfo*> out;
    for (const auto& p : found)
      if (p->GetRecordKind() == kRecordFat) out.push_back(static_cast<CFATSearchedPartitionInfo*>(p.get()));
    return out;
  }
  CFATSearchedPartitionInfo* At(uint64_t start) const {
    for (auto* p : Fat())
      if (p->start == start) return p;
    return nullptr;
  }
  std::unique_ptr<CFileNode> Build(CSearchedPartitionInfo* p, IStorageDev& dev, uint32_t index = 0) {
    return fat->BuildDirectoryTree(p, &dev, index, 0, 0, nullptr);
  }
};

// The whole scan through the orchestrator and its cache, FAT controller only.
std::unique_ptr<Scanned> Scan(IStorageDev& dev, CRawFileSet* rawFiles = nullptr) {
  auto s = std::make_unique<Scanned>();
  auto fat = std::make_unique<CFATSearchController>();
  fat->SetRawFileSet(rawFiles);
  s->fat = fat.get();
  s->controllers.push_back(std::move(fat));
  EXPECT_EQ(ScanDevice(&dev, s->controllers, s->found, nullptr), 1);
  return s;
}

uint16_t StateOf(const CFileNode* n) { return n->GetProperties()->GetState(); }

// --------------------------------------------------------------- filled volumes

struct Entry {
  std::string path;  // as the tree shows it
  std::string bytes;
  bool deleted;
};

struct VolumeCase {
  const char* what;
  int bits;
  uint64_t kilobytes;
  std::vector<std::string> mkfs;
  uint64_t mbrStart;  // 0: a bare volume
  bool clustersInferable;  // "." sectors confirm only cluster sizes of 2 to 32 sectors
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.what; }

class FilledVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(FilledVolume, FoundAtItsStartWithEveryFileReadable) {
  if (!FatImage::HaveTools() || !test::HaveTool("sfdisk")) GTEST_FAIL() << "needs mkfs.fat, mtools and sfdisk";
  const VolumeCase& c = GetParam();
  test::TempDir dir;
  std::vector<std::string> mkfs = {"-n", "ZIDA TEST"};
  mkfs.insert(mkfs.end(), c.mkfs.begin(), c.mkfs.end());
  FatImage img(dir, "vol.img", c.bits, c.kilobytes, mkfs);
  ASSERT_TRUE(img.ok());

  const std::vector<Entry> live = {
      {"Hello world.txt", "hello\n", false},
      {"BIG.BIN", FatImage::Bytes(70000, 1), false},
      {"SUB/A long file name with spaces.txt", FatImage::Bytes(3000, 2), false},
      {"SUB/DEEP/INNER.DAT", FatImage::Bytes(5000, 3), false},
  };
  img.MakeDir("SUB");
  img.MakeDir("SUB/DEEP");
  for (const Entry& e : live) img.AddFile(e.path, e.bytes);
  const std::string gone = FatImage::Bytes(2000, 4), goneLong = FatImage::Bytes(1500, 5),
                    inOld = FatImage::Bytes(1000, 6);
  // FRAG.BIN fills the holes that S1 and S3 leave around the live S2, and is
  // deleted in turn: its clusters are free again but S2's are not.
  const std::string s2 = FatImage::Bytes(3000, 8), frag = FatImage::Bytes(6000, 7);
  img.AddFile("S1.TMP", FatImage::Bytes(3000, 9));
  img.AddFile("S2.TMP", s2);
  img.AddFile("S3.TMP", FatImage::Bytes(3000, 10));
  img.Delete("S1.TMP");
  img.Delete("S3.TMP");
  img.ForgetNextFreeHint();
  img.AddFile("FRAG.BIN", frag);
  img.AddFile("GONE.TXT", gone);
  img.AddFile("Deleted long name.txt", goneLong);
  img.MakeDir("OLDDIR");
  img.AddFile("OLDDIR/KEEP.TXT", inOld);
  img.Delete("GONE.TXT");
  img.Delete("Deleted long name.txt");
  img.DeleteTree("OLDDIR");
  img.Delete("FRAG.BIN");
  ASSERT_TRUE(img.ok());

  const std::string path = c.mbrStart ? img.WithMbr("disk.img", c.mbrStart) : img.path();
  CImageFileDev dev(path);
  ASSERT_TRUE(dev.IsOpen());
  auto scan = Scan(dev);
  CFATSearchedPartitionInfo* p = scan->At(c.mbrStart);
  ASSERT_TRUE(p) << "no FAT candidate at " << c.mbrStart;
  EXPECT_EQ(p->fileSystem, c.bits == 12 ? kFsFat12 : c.bits == 16 ? kFsFat16 : kFsFat32);
  EXPECT_EQ(p->suggested, 1);
  EXPECT_EQ(p->totalSectors, c.kilobytes * 2);
  EXPECT_EQ(p->volumeLabel, u"ZIDA TEST");
  EXPECT_TRUE(p->flags & (kFATCopy1Seen | kFATCopy2Seen));
  if (c.clustersInferable) {
    EXPECT_GE(p->folderMatches, 2u) << "the \".\" sectors of SUB, SUB/DEEP and OLDDIR agree";
  } else {
    EXPECT_EQ(p->folderMatches, 0u);
  }
  if (c.bits == 32) {
    EXPECT_EQ(p->flags & kFATBootAny, kFATBootFat32 | kFATBootFat32Backup);
    EXPECT_EQ(scan->Fat().size(), 1u) << "the boot sector copies 6 sectors off are not confirmed";
  }

  auto volume = scan->Build(p, dev, 1);
  ASSERT_TRUE(volume);
  EXPECT_EQ(ToUtf8(volume->GetProperties()->GetName()), std::string("2 ") + FileSystemTypeName(p->fileSystem));
  EXPECT_EQ(static_cast<CFileSystemNode&>(*volume).GetVolumeLabel(), u"ZIDA TEST");
  const auto paths = test::TreePaths(volume.get());
  for (const Entry& e : live) {
    auto at = paths.find(e.path);
    ASSERT_NE(at, paths.end()) << e.path;
    EXPECT_EQ(StateOf(at->second), 0) << e.path;
    EXPECT_EQ(at->second->GetProperties()->GetSize(), e.bytes.size()) << e.path;
    EXPECT_EQ(test::ReadNodeBytes(*at->second, dev), e.bytes) << e.path;
  }
  // Deleted: the 8.3 name starts with '#', a long name is kept; the clusters
  // of a fresh volume are contiguous, so the contents come back too.
  const std::vector<Entry> deleted = {
      {"#ONE.TXT", gone, true}, {"Deleted long name.txt", goneLong, true}, {"#LDDIR/#EEP.TXT", inOld, true},
      {"#RAG.BIN", frag, true}};
  for (const Entry& e : deleted) {
    auto at = paths.find(e.path);
    ASSERT_NE(at, paths.end()) << e.path;
    EXPECT_TRUE(StateOf(at->second) & kStateDeleted) << e.path;
    EXPECT_EQ(test::ReadNodeBytes(*at->second, dev), e.bytes) << e.path;
  }
  EXPECT_EQ(test::ReadNodeBytes(*paths.at("S2.TMP"), dev), s2);
  EXPECT_TRUE(StateOf(paths.at("#LDDIR")) & kStateDeleted);
  ASSERT_TRUE(paths.count("LOST DIR")) << "every tree has one";
  EXPECT_EQ(paths.count("LOST DIR/") + (paths.at("LOST DIR")->GetFirstChild() != nullptr), 0u);
  for (const auto& [name, node] : paths) EXPECT_EQ(name.find("DIR0"), std::string::npos) << "nothing is orphaned";
}

INSTANTIATE_TEST_SUITE_P(
    MkfsFat, FilledVolume,
    ::testing::Values(VolumeCase{"floppy FAT12 without a table", 12, 1440, {}, 0, false},
                      VolumeCase{"FAT16 behind an MBR", 16, 32768, {"-s", "4"}, 2048, true},
                      VolumeCase{"FAT32 behind an MBR at 63", 32, 65536, {"-s", "1"}, 63, false},
                      VolumeCase{"FAT32 without a table", 32, 131072, {"-s", "2"}, 0, true}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A quick format leaves the old folders in the data area: they come back as
// DIR%d folders (under the root, which their ".." names) with their files.
TEST(FATScanTree, QuickFormattedVolumeGivesItsFoldersBack) {
  if (!FatImage::HaveTools()) GTEST_FAIL() << "needs mkfs.fat and mtools";
  test::TempDir dir;
  FatImage img(dir, "vol.img", 16, 32768, {"-s", "4"});
  const std::string a = FatImage::Bytes(9000, 11), b = FatImage::Bytes(700, 12), deep = FatImage::Bytes(20000, 13);
  img.MakeDir("ALPHA");
  img.AddFile("ALPHA/FIRST.BIN", a);
  img.AddFile("ALPHA/Second file.txt", b);
  img.MakeDir("ALPHA/INNER");
  img.AddFile("ALPHA/INNER/DEEP.BIN", deep);
  img.MakeDir("BETA");
  img.AddFile("BETA/X.TXT", b);
  img.Reformat();
  ASSERT_TRUE(img.ok());

  CImageFileDev dev(img.path());
  auto scan = Scan(dev);
  CFATSearchedPartitionInfo* p = scan->At(0);
  ASSERT_TRUE(p);
  EXPECT_GE(p->folderMatches, 3u);
  auto volume = scan->Build(p, dev);
  ASSERT_TRUE(volume);

  // Find the reconstructed folders by their contents.
  const CFileNode* alpha = nullptr;
  const CFileNode* beta = nullptr;
  for (const CFileNode* c = volume->GetFirstChild(); c; c = c->GetNextSibling()) {
    const auto inside = test::TreePaths(c);
    if (inside.count("FIRST.BIN")) alpha = c;
    if (inside.count("X.TXT")) beta = c;
  }
  ASSERT_TRUE(alpha && beta);
  for (const CFileNode* folder : {alpha, beta}) {
    EXPECT_EQ(ToUtf8(folder->GetProperties()->GetName()).rfind("DIR", 0), 0u);
    EXPECT_EQ(StateOf(folder), kStateDeleted | kStateLost | kStateReconstructed);
  }
  const auto inAlpha = test::TreePaths(alpha);
  ASSERT_TRUE(inAlpha.count("Second file.txt"));
  EXPECT_EQ(test::ReadNodeBytes(*inAlpha.at("FIRST.BIN"), dev), a);
  EXPECT_EQ(test::ReadNodeBytes(*inAlpha.at("Second file.txt"), dev), b);
  EXPECT_TRUE(StateOf(inAlpha.at("FIRST.BIN")) & kStateDeleted) << "entries of a lost folder count as deleted";
  // INNER's entry in ALPHA names it: it keeps its name under ALPHA.
  ASSERT_TRUE(inAlpha.count("INNER/DEEP.BIN"));
  EXPECT_EQ(test::ReadNodeBytes(*inAlpha.at("INNER/DEEP.BIN"), dev), deep);
  EXPECT_EQ(test::ReadNodeBytes(*test::TreePaths(beta).at("X.TXT"), dev), b);
}

// Without a boot sector the "." sectors still give the data start and the
// cluster size; the folders come back as DIR%d folders.
TEST(FATScanTree, WipedBootSectorIsInferredFromItsFolders) {
  if (!FatImage::HaveTools()) GTEST_FAIL() << "needs mkfs.fat and mtools";
  test::TempDir dir;
  FatImage img(dir, "vol.img", 16, 32768, {"-s", "4"});
  const std::string one = FatImage::Bytes(6000, 21);
  for (const char* d : {"D1", "D2", "D3"}) {
    img.MakeDir(d);
    img.AddFile(std::string(d) + "/FILE.BIN", one);
  }
  uint64_t dataStart = 0;
  {
    CImageFileDev before(img.path());
    std::vector<uint8_t> boot(512);
    ASSERT_TRUE(before.ReadSectors(boot.data(), 0, 1));
    dataStart = FATBootSector(boot).FirstDataSector();
  }
  img.Wipe(0);
  ASSERT_TRUE(img.ok());

  CImageFileDev dev(img.path());
  auto scan = Scan(dev);
  CFATSearchedPartitionInfo* p = nullptr;
  for (auto* c : scan->Fat())
    if (c->firstDataSector == dataStart) p = c;
  ASSERT_TRUE(p) << "no candidate with data start " << dataStart;
  EXPECT_EQ(p->flags, kFATFromDotSector);
  EXPECT_EQ(p->sectorsPerCluster, 4);
  EXPECT_EQ(p->reservedSectors, 1);
  EXPECT_EQ(p->rootValue, 32u);
  EXPECT_EQ(p->folderMatches, 2u) << "the two \".\" sectors after the first agree";

  auto volume = scan->Build(p, dev);
  ASSERT_TRUE(volume);
  int found = 0;
  for (const auto& [path, node] : test::TreePaths(volume.get())) {
    if (path.size() > 9 && path.substr(path.size() - 9) == "/FILE.BIN") {
      ++found;
      EXPECT_EQ(test::ReadNodeBytes(*node, dev), one) << path;
    }
  }
  EXPECT_EQ(found, 3);
}

// A FAT32 volume with files in its root, a deleted folder in the root, and
// big.bin written into the hole a deleted file left, so that it goes on
// after the last file: two fragments.
struct Fat32WithFragments {
  std::string path;
  std::string image;  // the volume as the tools left it
  uint64_t dataStart = 0, fat1 = 0, fat2 = 0, sectorsPerFAT = 0;
  std::vector<std::pair<std::string, std::string>> files;  // tree path, bytes
  std::string big;

  explicit Fat32WithFragments(const test::TempDir& dir) {
    FatImage img(dir, "vol.img", 32, 81920, {"-s", "2"});
    big = FatImage::Bytes(20000, 45);
    files = {{"root file.txt", FatImage::Bytes(3000, 41)}, {"ROOT2.BIN", FatImage::Bytes(700, 42)},
             {"Docs/a.bin", FatImage::Bytes(3000, 43)},     {"Docs/c.bin", FatImage::Bytes(2500, 44)},
             {"Docs/Inner/inner.dat", FatImage::Bytes(1800, 46)}};
    img.AddFile("root file.txt", files[0].second);
    img.AddFile("ROOT2.BIN", files[1].second);
    img.MakeDir("Docs");
    img.AddFile("Docs/a.bin", files[2].second);
    img.AddFile("Docs/gap.bin", FatImage::Bytes(4000, 48));
    img.AddFile("Docs/c.bin", files[3].second);
    img.MakeDir("Docs/Inner");
    img.AddFile("Docs/Inner/inner.dat", files[4].second);
    img.MakeDir("Gone");
    const std::string old = FatImage::Bytes(1500, 47);
    img.AddFile("Gone/old.txt", old);
    img.Delete("Docs/gap.bin");
    img.ForgetNextFreeHint();
    img.AddFile("Docs/big.bin", big);
    img.DeleteTree("Gone");
    files.push_back({"Docs/big.bin", big});
    files.push_back({"Gone/#ld.txt", old});  // deleted: the first letter is gone
    EXPECT_TRUE(img.ok());
    path = img.path();
    image = test::ReadFile(path);
    const FATBootSector boot(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(image.data()), 512));
    EXPECT_EQ(boot.GetType(), kFsFat32);
    dataStart = boot.FirstDataSector();
    fat1 = boot.ReservedSectors();
    sectorsPerFAT = boot.SectorsPerFAT();
    fat2 = fat1 + sectorsPerFAT;
  }
  static std::string Sectors(const std::string& image, uint64_t first, uint64_t count) {
    return image.substr(first * 512, count * 512);
  }

  // Scans the damaged volume and checks the tree of its candidate: every
  // file at its path with its bytes, the root's own entries in the root.
  void Check() const {
    CImageFileDev dev(path);
    auto scan = Scan(dev);
    CFATSearchedPartitionInfo* p = nullptr;
    for (auto* candidate : scan->Fat())
      if (candidate->firstDataSector == dataStart && candidate->sectorsPerCluster == 2) p = candidate;
    ASSERT_TRUE(p) << "no candidate with data start " << dataStart;
    EXPECT_EQ(p->flags & kFATBootAny, 0u);
    auto volume = scan->Build(p, dev);
    ASSERT_TRUE(volume);
    const auto paths = test::TreePaths(volume.get());
    std::string all;
    for (const auto& [path, node] : paths) all += path + "\n";
    for (const auto& [path, bytes] : files) {
      SCOPED_TRACE(path);
      if (!paths.count(path)) {
        ADD_FAILURE() << "missing from:\n" << all;
        continue;
      }
      EXPECT_TRUE(test::ReadNodeBytes(*paths.at(path), dev) == bytes);
    }
    ASSERT_TRUE(paths.count("Docs/big.bin") && paths.count("root file.txt"));
    EXPECT_GT(paths.at("Docs/big.bin")->GetProperties()->GetDataRunList()->RunCount(), 1u) << "not fragmented";
    EXPECT_EQ(StateOf(paths.at("root file.txt")), 0);
    EXPECT_EQ(StateOf(paths.at("Docs")), 0);
    EXPECT_TRUE(StateOf(paths.at("Gone")) & kStateDeleted);
  }
};

// An NTFS quick-formatted over the volume overwrites its boot sectors, FSInfo
// and the start of the first FAT copy; the second copy survives. The volume
// is found from its folders, its chains come from the second copy and its
// root from the folders whose ".." names it.
TEST(FATScanTree, Fat32UnderQuickFormattedNtfsKeepsItsSecondFATAndRoot) {
  if (!FatImage::HaveTools() || !test::HaveTool("mkntfs")) GTEST_FAIL() << "needs mkfs.fat, mtools and mkntfs";
  test::TempDir dir;
  const Fat32WithFragments v(dir);
  const auto r = test::RunCommand({"mkntfs", "-Q", "-F", "-q", v.path});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = test::ReadFile(v.path);
  ASSERT_EQ(after.size(), v.image.size());
  using V = Fat32WithFragments;
  ASSERT_NE(V::Sectors(after, v.fat1, 1), V::Sectors(v.image, v.fat1, 1)) << "the first FAT copy is not overwritten";
  ASSERT_EQ(V::Sectors(after, v.fat2, v.sectorsPerFAT), V::Sectors(v.image, v.fat2, v.sectorsPerFAT));
  ASSERT_EQ(V::Sectors(after, v.dataStart, 200), V::Sectors(v.image, v.dataStart, 200)) << "the files are hit";
  v.Check();
}

// Both copies start as a FAT does and pass their checks, but the second one
// cuts big.bin's chain after its first cluster: the files listed in the
// folders agree with the first copy only, which is used.
TEST(FATScanTree, Fat32WithoutBootSectorUsesTheFATCopyItsFilesAgreeWith) {
  if (!FatImage::HaveTools()) GTEST_FAIL() << "needs mkfs.fat and mtools";
  test::TempDir dir;
  const Fat32WithFragments v(dir);
  const size_t at = v.image.find(v.big.substr(0, 1024));
  ASSERT_NE(at, std::string::npos);
  const uint64_t cluster = (at / 512 - v.dataStart) / 2 + 2;
  std::fstream f(v.path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(v.fat2 * 512 + cluster * 4));
  f.write("\xFF\xFF\xFF\x0F", 4);
  for (uint64_t sector : {0, 1, 6, 7}) {  // boot sectors and FSInfo, with their backups
    f.seekp(static_cast<std::streamoff>(sector * 512));
    f.write(std::string(512, '\0').data(), 512);
  }
  ASSERT_TRUE(f.good());
  f.close();
  v.Check();
}

// A fresh volume without folders survives on its FAT sightings alone.
TEST(FATScanTree, EmptyVolumeSurvivesOnItsFATCopies) {
  if (!FatImage::HaveTools()) GTEST_FAIL() << "needs mkfs.fat and mtools";
  test::TempDir dir;
  FatImage img(dir, "vol.img", 16, 32768, {"-s", "4"});
  ASSERT_TRUE(img.ok());
  CImageFileDev dev(img.path());
  auto scan = Scan(dev);
  ASSERT_EQ(scan->Fat().size(), 1u);
  const CFATSearchedPartitionInfo& p = *scan->Fat()[0];
  EXPECT_EQ(p.folderMatches, 0u);
  EXPECT_EQ(p.flags & (kFATCopy1Seen | kFATCopy2Seen | kFATUseCopy1 | kFATUseCopy2),
            kFATCopy1Seen | kFATCopy2Seen | kFATUseCopy1 | kFATUseCopy2);
  EXPECT_EQ(p.score, 100u);
}

// Carved files at the start of a FAT file of the same type are matches; those
// in free clusters (a deleted file's) form the "Raw Files" subtree.
TEST(FATScanTree, CarvedFilesMatchEntriesAndFreeOnesFormRawFiles) {
  if (!FatImage::HaveTools()) GTEST_FAIL() << "needs mkfs.fat and mtools";
  test::TempDir dir;
  FatImage img(dir, "vol.img", 16, 32768, {"-s", "4"});
  img.MakeDir("PICS");
  img.AddFile("PICS/LIVE.JPG", FatImage::Bytes(5000, 31));
  img.AddFile("PICS/GONE.JPG", FatImage::Bytes(5000, 32));
  img.Delete("PICS/GONE.JPG");
  ASSERT_TRUE(img.ok());
  CImageFileDev dev(img.path());

  // Where the two files start, from a first scan without carved files.
  std::vector<uint64_t> starts;
  {
    auto scan = Scan(dev);
    ASSERT_TRUE(scan->At(0));
    EXPECT_EQ(scan->At(0)->fileMatches, 0u);
    auto volume = scan->Build(scan->At(0), dev);
    const auto paths = test::TreePaths(volume.get());
    for (const char* name : {"PICS/LIVE.JPG", "PICS/#ONE.JPG"}) {
      ASSERT_TRUE(paths.count(name)) << name;
      const IDataRunList* runs = paths.at(name)->GetProperties()->GetDataRunList();
      ASSERT_TRUE(runs && runs->RunCount());
      starts.push_back(scan->At(0)->firstDataSector + runs->RunAt(0).start * 4);
    }
  }
  const uint32_t jpg = TypeOfExtension(u"jpg");
  ASSERT_NE(jpg, 0u);
  CRawFileSet carved;
  for (uint64_t s : starts) {
    auto f = std::make_unique<CRawFileInfo>();
    f->startSector = s;
    f->size = 5000;
    f->typeId = jpg;
    carved.Insert(std::move(f));
  }
  auto scan = Scan(dev, &carved);
  CFATSearchedPartitionInfo* p = scan->At(0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->fileMatches, 2u);
  auto volume = scan->Build(p, dev);
  ASSERT_TRUE(volume);
  int rawFiles = 0;
  const auto paths = test::TreePaths(volume.get());
  for (const auto& [path, node] : paths) rawFiles += path.rfind("Raw Files/", 0) == 0 && !node->IsFolder();
  EXPECT_EQ(rawFiles, 1) << "only the carved file in the deleted file's free clusters";
}

// --------------------------------------------------------------- shared sample images

std::string Gunzip(const test::TempDir& dir, const std::string& name) {
  const std::string out = dir.File(name);
  auto r = test::RunCommand({"sh", "-c", "gzip -dc \"$0\" > \"$1\"", test::TestDataDir() + "/fat/" + name + ".gz", out});
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// The directory chain of test_dir loops back on itself: the walk must end
// and still give the folders it passed.
TEST(FATScanTree, Fat32WithALoopingDirectoryChainEnds) {
  ZIDA_REQUIRE_TESTDATA();
  test::TempDir dir;
  CImageFileDev dev(Gunzip(dir, "fat32_loop.raw"));
  ASSERT_TRUE(dev.IsOpen());
  auto scan = Scan(dev);
  CFATSearchedPartitionInfo* p = scan->At(0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->fileSystem, kFsFat32);
  auto volume = scan->Build(p, dev);
  ASSERT_TRUE(volume);
  const auto paths = test::TreePaths(volume.get());
  for (const char* want : {"test_longfilename0.txt", "test0.txt", "test_dir/1/11/111.txt", "test_dir/n19"})
    EXPECT_TRUE(paths.count(want)) << want;
  EXPECT_EQ(test::ReadNodeBytes(*paths.at("test0.txt"), dev).size(), 13u);
}

// The deleted folder "test" held 30 deleted entries over several clusters;
// its freed chain leaves the first cluster's 14 under it (as fls lists them)
// and the rest as fragments under LOST DIR.
TEST(FATScanTree, DeletedFolderWithThirtyDeletedEntries) {
  ZIDA_REQUIRE_TESTDATA();
  test::TempDir dir;
  CImageFileDev dev(Gunzip(dir, "fat_deleted_dir.raw"));
  auto scan = Scan(dev);
  ASSERT_TRUE(scan->At(0));
  auto volume = scan->Build(scan->At(0), dev);
  ASSERT_TRUE(volume);
  const auto paths = test::TreePaths(volume.get());
  std::string all;
  for (const auto& [path, node] : paths) all += path + "\n";
  // A deleted entry keeps its long name.
  ASSERT_TRUE(paths.count("test")) << "the deleted folder is not in:\n" << all;
  const CFileNode* test = paths.at("test");
  EXPECT_TRUE(StateOf(test) & kStateDeleted);
  int deleted = 0;
  for (const CFileNode* c = test->GetFirstChild(); c; c = c->GetNextSibling()) deleted += StateOf(c) & kStateDeleted;
  EXPECT_EQ(deleted, 14);
  for (const char* want : {"test_2/1.txt", "test_2/2.txt"}) EXPECT_TRUE(paths.count(want)) << want;
  int fragments = 0;
  for (const auto& [path, node] : paths)
    fragments += path.rfind("LOST DIR/DIR", 0) == 0 && !node->IsFolder() && (StateOf(node) & kStateDeleted);
  EXPECT_GE(fragments, 16) << "the entries of the folder's later clusters";
}

// mkfs.vfat images with long names and nested folders; long.txt is 1000
// lines of "Rust is cool!".
TEST(FATScanTree, SampleVolumesWithLongNames) {
  ZIDA_REQUIRE_TESTDATA();
  for (const char* image : {"fat12.img", "fat16.img"}) {
    SCOPED_TRACE(image);
    CImageFileDev dev(test::TestDataDir() + "/fat/" + image);
    auto scan = Scan(dev);
    CFATSearchedPartitionInfo* p = scan->At(0);
    ASSERT_TRUE(p);
    auto volume = scan->Build(p, dev);
    ASSERT_TRUE(volume);
    const auto paths = test::TreePaths(volume.get());
    for (const char* want : {"very/long/path/test.txt", "very-long-dir-name/very-long-file-name.txt", "short.txt"})
      EXPECT_TRUE(paths.count(want)) << want;
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += "Rust is cool!\n";
    ASSERT_TRUE(paths.count("long.txt"));
    EXPECT_EQ(test::ReadNodeBytes(*paths.at("long.txt"), dev), expected);
  }
}

// Checker images with circular and cross-linked chains: the copy with the
// broken chains is refused and the build still ends.
TEST(FATScanTree, CheckerImagesWithBrokenChainsEnd) {
  ZIDA_REQUIRE_TESTDATA();
  if (!test::HaveTool("xxd")) GTEST_FAIL() << "xxd is not installed";
  for (const char* name : {"check-circular_chain.fsck", "check-chain_to_other_file.fsck"}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const std::string out = dir.File("img");
    auto r = test::RunCommand(
        {"sh", "-c", "xxd -r \"$0\" \"$1\"", test::TestDataDir() + "/fat/dosfstools/" + name, out});
    ASSERT_EQ(r.status, 0) << r.err;
    CImageFileDev dev(out);
    auto scan = Scan(dev);
    ASSERT_FALSE(scan->Fat().empty());
    auto volume = scan->Build(scan->Fat()[0], dev);
    ASSERT_TRUE(volume);
    EXPECT_TRUE(test::TreePaths(volume.get()).count("LOST DIR"));
  }
}

}  // namespace
}  // namespace zida
