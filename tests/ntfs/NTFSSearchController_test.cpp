// The NTFS engine on real volumes: made by mkntfs and filled through ntfs-3g,
// then damaged in the ways disks lose partitions; and the shared sample images.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/BuildProgress.h"
#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "core/Text.h"
#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"
#include "ntfs/NTFSFileProperties.h"
#include "ntfs/NTFSSearchController.h"
#include "formats/NTFSStructures.h"
#include "raw/FileTypeTable.h"
#include "raw/RawFileSet.h"
#include "raw/RawScanSettings.h"
#include "scan/IntelligentSearchController.h"
#include "catalogue/ScanStatistics.h"
#include "storage/ImageFileDev.h"

namespace zida {
namespace {

using test::NtfsVolumeImage;

// A scan of an image with the NTFS controller alone, and what it found.
struct Scanned {
  // The scan runs in the constructor: one NTFS controller, optionally given carved files, scans
  // the whole image, and ScanDevice must return 1.
  std::unique_ptr<CImageFileDev> device;
  SearchControllerList controllers;
  SearchedPartitionList found;
  CNTFSSearchController* ntfs = nullptr;

  explicit Scanned(const std::string& path, CRawFileSet* rawFiles = nullptr)
      : device(std::make_unique<CImageFileDev>(path)) {
    auto c = std::make_unique<CNTFSSearchController>();
    c->SetRawFileSet(rawFiles);
    ntfs = c.get();
    controllers.push_back(std::move(c));
    EXPECT_TRUE(device->IsOpen()) << path;
    EXPECT_EQ(ScanDevice(device.get(), controllers, found, nullptr), 1);
  }
  // Only NTFS-kind partitions at exactly this start sector match; others at the same sector are
  // skipped.
  CSearchedNTFSPartitionInfo* At(uint64_t start) const {
    for (const auto& p : found)
      if (p->start == start && p->GetRecordKind() == kRecordNtfs) return static_cast<CSearchedNTFSPartitionInfo*>(p.get());
    return nullptr;
  }
  // index numbers the tree's root, which the tests see as index + 1: index 2 gives "3 NTFS".
  std::unique_ptr<CFileNode> Tree(CSearchedPartitionInfo* p, uint32_t index = 0) {
    return ntfs->BuildDirectoryTree(p, device.get(), index, 0, 0, nullptr);
  }
};

// Child looks among one folder's direct children only; Find uses it to follow a slash-separated
// path part by part, giving null as soon as a part is missing.
std::string Utf8Name(const CFileNode* n) { return ToUtf8(n->GetProperties()->GetName()); }

const CFileNode* Child(const CFileNode* folder, const std::string& name) {
  for (const CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling())
    if (Utf8Name(c) == name) return c;
  return nullptr;
}

const CFileNode* Find(const CFileNode* root, const std::string& path) {
  const CFileNode* at = root;
  std::stringstream parts(path);
  std::string part;
  while (at && std::getline(parts, part, '/')) at = Child(at, part);
  return at;
}

// Breadth-first search for an entry by name anywhere below `root`.
const CFileNode* FindAnywhere(const CFileNode* root, const std::string& name) {
  std::vector<const CFileNode*> queue{root};
  for (size_t i = 0; i < queue.size(); ++i) {
    for (const CFileNode* c = queue[i]->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (Utf8Name(c) == name) return c;
      queue.push_back(c);
    }
  }
  return nullptr;
}

std::string PathOf(const CFileNode* n) {
  std::string path;
  for (; n && n->GetParent(); n = n->GetParent()) path = "/" + Utf8Name(n) + path;
  return path;
}

// The bytes of a file as the recovery writer reads an uncompressed one.
std::string ReadEntry(IStorageDev& device, const CFileNode* node) {
  // Without data runs the file reads as empty.
  const IFileProperties* p = node->GetProperties();
  IDataRunList* runs = p->GetDataRunList();
  if (!runs) return {};
  if (runs->IsResident()) {
    // A resident value lives in the file record itself: two sectors at the run's start are read as
    // one 1024-byte record, fixups are applied, and the value is cut at the resident offset.
    std::vector<uint8_t> record(1024);
    EXPECT_TRUE(device.ReadSectors(record.data(), runs->RunAt(0).start, 2));
    EXPECT_TRUE(ApplyFixups(record));
    const size_t offset = runs->GetResidentOffset();
    // A size running past the record gives a marker string that no expected content can equal.
    if (offset + p->GetSize() > record.size()) return "<resident value outside the record>";
    return std::string(record.begin() + offset, record.begin() + offset + p->GetSize());
  }
  // Non-resident data is read through the runs from the node's volume location, each chunk
  // appended; the callback returns 0 for every chunk.
  uint64_t start = 0;
  uint32_t k = 0;
  node->GetVolumeLocation(start, k);
  std::string out;
  ReadThroughRuns(*runs, p->GetSize(), start, k, device, [&](const uint8_t* d, size_t n) {
    out.append(reinterpret_cast<const char*>(d), n);
    return 0;
  });
  return out;
}

// ---------------------------------------------------------------- a filled volume

struct Expected {
  std::string path;
  std::string bytes;
  bool compressed = false;
};

// One volume is built for the whole suite and shared; each test makes its own files in work_.
class FilledVolume : public ::testing::Test {
 protected:
  static constexpr uint64_t kVolumeBytes = 48ull << 20;

  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const std::string missing = test::NtfsToolsMissing();
    // Missing NTFS tools or a failed mount only set skip_, and SetUp then skips every test with
    // that reason.
    if (!missing.empty()) {
      skip_ = missing;
      return;
    }
    NtfsVolumeImage v(dir_->File("volume.img"), kVolumeBytes, 4096, "Zida Vol");
    // The compression mount option is what lets files in the compressed "packed" folder come out
    // compressed.
    if (!v.ok() || !v.Mount("compression")) {
      skip_ = "could not make or mount the volume: " + v.error();
      return;
    }
    // Writes a file, making its folders first, and records what it must read back as.
    auto put = [&](const std::string& path, std::string bytes, bool compressed = false) {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) v.MakeDirs(path.substr(0, slash));
      ASSERT_TRUE(v.Write(path, bytes)) << v.error();
      expected_->push_back({path, std::move(bytes), compressed});
    };
    // Each file is kept in expected_ in the order written; tests look files up by path, not by
    // position.
    expected_ = new std::vector<Expected>();
    put("docs/report.txt", test::PatternBytes(20000, 1));
    put("photo.jpg", test::PatternBytes(30000, 9));
    put("small.txt", std::string(300, 's'));
    put("edge699.bin", test::PatternBytes(699, 2));
    put(std::string(200, 'L') + ".txt", test::PatternBytes(5000, 3));
    // A name with non-ASCII letters and CJK characters, given as UTF-8 bytes.
    put("\xC3\x9C" "n" "\xC3\xAF" "c" "\xC3\xB8" "d" "\xC3\xA9" "_" "\xE6\x97\xA5\xE6\x9C\xAC" ".txt",
        test::PatternBytes(7000, 4));
    put("a/b/c/d/e/f/g/h/deep.txt", test::PatternBytes(9000, 5));
    // So many pieces that their runs need extension records ($ATTRIBUTE_LIST).
    {
      // 1 MiB written back to front in 4096-byte pieces, one run per piece.
      const std::string many = test::PatternBytes(1 << 20, 10);
      ASSERT_TRUE(v.WriteBackwards("manyruns.bin", many, 4096)) << v.error();
      expected_->push_back({"manyruns.bin", many, false});
    }
    // A folder too large for its index root gets index blocks.
    ASSERT_TRUE(v.MakeDirs("many"));
    for (int i = 0; i < 80; ++i) ASSERT_TRUE(v.Write("many/entry_with_a_long_name_" + std::to_string(i), "x"));
    // Written back to front in pieces, a file lies in pieces on the volume.
    {
      const std::string frag = test::PatternBytes(1 << 20, 8);
      ASSERT_TRUE(v.WriteBackwards("frag.bin", frag, 64 * 1024)) << v.error();
      expected_->push_back({"frag.bin", frag, false});
    }
    // Files made in a compressed folder are compressed.
    ASSERT_TRUE(v.MakeDirs("packed"));
    // 0x10 is the directory attribute and 0x800 the compressed one.
    ASSERT_TRUE(v.SetAttributes("packed", 0x10 | 0x800)) << "setting the compressed flag";
    put("packed/text.txt", std::string(100000, 'z'), true);
    // The expected bytes are 1 MiB of zeros with the 4096 written bytes at 512 KiB, matching what
    // WriteSparse puts on the volume.
    std::string sparse(1 << 20, '\0');
    const std::string middle = test::PatternBytes(4096, 6);
    ASSERT_TRUE(v.WriteSparse("sparse.bin", sparse.size(), 512 * 1024, middle));
    sparse.replace(512 * 1024, middle.size(), middle);
    expected_->push_back({"sparse.bin", sparse, false});
    // Deleted last, so that nothing reuses its clusters.
    ASSERT_TRUE(v.Write("gone.txt", test::PatternBytes(10000, 7)));
    ::sync();
    ASSERT_TRUE(v.Remove("gone.txt"));
    ASSERT_TRUE(v.Unmount()) << v.error();
    // Set only after every step above succeeded, so SetUp's check fails the tests when the fill
    // stopped partway.
    volumePath_ = new std::string(v.path());
  }
  // Frees the shared state; the volume folder goes with dir_.
  static void TearDownTestSuite() {
    delete expected_;
    delete volumePath_;
    delete dir_;
    expected_ = nullptr;
    volumePath_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(volumePath_) << "the volume was not made";
  }

  // A disk image with the volume at `start` behind an MBR, in this test's folder.
  std::string Disk(uint64_t start) {
    // The disk reaches 2048 sectors past the volume's end, so the partition is not the disk's last
    // sector.
    const std::string path = work_.File("disk.img");
    EXPECT_TRUE(test::MakeDiskWithPartition(path, *volumePath_, start, start + kVolumeBytes / 512 + 2048));
    return path;
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline std::vector<Expected>* expected_ = nullptr;
  static inline std::string* volumePath_ = nullptr;
  static inline std::string skip_;
  test::TempDir work_;
};

TEST_F(FilledVolume, ScanFindsTheVolumeWithAllItsEvidence) {
  Scanned scan(*volumePath_);
  auto* v = scan.At(0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->suggested, 1);
  EXPECT_EQ(v->rank, 1.0);
  EXPECT_EQ(v->sectorsPerCluster, 8);
  // 48 MiB is 98304 sectors; minus one is 98303, which rounded down to whole 8-sector clusters is
  // 98296.
  EXPECT_EQ(v->totalSectors, (kVolumeBytes / 512 - 1) / 8 * 8) << "the boot sector's size in whole clusters";
  // Boot sectors at both ends, the MFT confirmed by its mirror, index blocks of "many".
  EXPECT_EQ(v->evidence, uint32_t{0x01 | 0x02 | 0x04 | 0x20}) << std::hex << v->evidence;
  EXPECT_GT(v->folderMatches, 0u);
  EXPECT_EQ(v->upCaseCount, 256u) << "every sector of $UpCase, sector 45 included";
  EXPECT_EQ(v->attrDefCount, 5u);
  // mkntfs and ntfs-3g leave the log without restart pages.
  EXPECT_EQ(v->logFileCount, 0u);
  // The score and the counts above are exact, so any change in how evidence is weighed shows up
  // here.
  EXPECT_EQ(v->score, 70u);
  EXPECT_EQ(ToUtf8(v->label), "Zida Vol");
  EXPECT_NE(v->mftSector, kUnknownSector);
  EXPECT_EQ(v->storeAssignment, 1u);
  EXPECT_EQ(v->mftOnly, 0u);
}

TEST_F(FilledVolume, CliScanListsTheVolumeWithItsLabel) {
  const auto r = test::RunCli(work_, {"scan", "--json", *volumePath_});
  ASSERT_EQ(r.status, 0) << r.err;
  // Matches the CLI's JSON byte for byte, spacing and key order included.
  EXPECT_NE(r.out.find("{\"index\": 1, \"file_system\": \"NTFS\", \"label\": \"Zida Vol\", \"start_lba\": 0, "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"suggested\": true, \"score\": 70"), std::string::npos) << r.out;
}

TEST_F(FilledVolume, TreeHoldsEveryFileWithItsBytes) {
  Scanned scan(*volumePath_);
  auto* v = scan.At(0);
  ASSERT_TRUE(v);
  // Index 2 makes the root "3 NTFS"; the root is a CFileSystemNode that carries the volume label.
  auto tree = scan.Tree(v, 2);
  ASSERT_TRUE(tree);
  EXPECT_EQ(Utf8Name(tree.get()), "3 NTFS");
  EXPECT_EQ(tree->GetFileSystemType(), uint32_t{kFsNtfs});
  EXPECT_EQ(ToUtf8(static_cast<CFileSystemNode*>(tree.get())->GetVolumeLabel()), "Zida Vol");

  for (const Expected& e : *expected_) {
    SCOPED_TRACE(e.path);
    const CFileNode* n = Find(tree.get(), e.path);
    ASSERT_TRUE(n);
    const IFileProperties* p = n->GetProperties();
    EXPECT_EQ(p->GetSize(), e.bytes.size());
    EXPECT_EQ(p->GetState() & kStateDeleted, 0);
    EXPECT_EQ(p->GetValidMask(), 0xFFu);
    uint64_t created = 0;
    p->GetCreationTime(created);
    // 116444736000000000 is the 1970 epoch in FILETIME units.
    EXPECT_GT(created, 116444736000000000ull) << "a time after 1970";
    // Compressed data is only checked by its flag, since ReadEntry reads the stored bytes
    // unexpanded.
    if (e.compressed) {
      EXPECT_TRUE(p->GetAttributes() & kAttrCompressed);
      continue;
    }
    EXPECT_FALSE(p->GetAttributes() & kAttrCompressed);
    EXPECT_TRUE(ReadEntry(*scan.device, n) == e.bytes) << "contents differ";
  }
  for (const std::string& folder : {"docs", "a/b/c/d/e/f/g/h", "packed"}) {
    const CFileNode* n = Find(tree.get(), folder);
    ASSERT_TRUE(n) << folder;
    EXPECT_TRUE(n->IsFolder()) << folder;
  }
  // The fixture does what it says: resident small files, a fragmented and a sparse one.
  EXPECT_TRUE(Find(tree.get(), "small.txt")->GetProperties()->GetDataRunList()->IsResident());
  EXPECT_GT(Find(tree.get(), "frag.bin")->GetProperties()->GetDataRunList()->RunCount(), 1u);
  const auto* many = dynamic_cast<const CNTFSFileProperties*>(Find(tree.get(), "manyruns.bin")->GetProperties());
  ASSERT_TRUE(many);
  EXPECT_FALSE(many->GetExtensionRecordSectors().empty()) << "runs continued in extension records";
  const IDataRunList* sparseRuns = Find(tree.get(), "sparse.bin")->GetProperties()->GetDataRunList();
  bool hasHole = false;
  for (size_t i = 0; i < sparseRuns->RunCount(); ++i) hasHole |= sparseRuns->RunAt(i).IsSparse();
  EXPECT_TRUE(hasHole);

  // The deleted file stays at its old path with the deleted state, and its clusters still hold its
  // bytes.
  const CFileNode* gone = Find(tree.get(), "gone.txt");
  ASSERT_TRUE(gone) << "the deleted file is listed where it was";
  EXPECT_TRUE(gone->GetProperties()->GetState() & kStateDeleted);
  EXPECT_TRUE(ReadEntry(*scan.device, gone) == test::PatternBytes(10000, 7));
  EXPECT_EQ(Find(tree.get(), "LostFiles"), nullptr) << "an intact volume has no lost files";
}

TEST_F(FilledVolume, ChunkSizeDoesNotChangeWhatIsFound) {
  // Structures that straddle two chunks are completed from the next one.
  auto scanWith = [&](uint32_t chunk) {
    CImageFileDev device(*volumePath_);
    CNTFSSearchController c;
    c.SetDevice(&device);
    c.SetChunkSectors(chunk);
    c.BeginSearch();
    ScanStatistics statistics;
    std::vector<uint8_t> block(size_t{chunk} * 512);
    for (uint64_t first = 0; first < device.GetSectorCount(); first += chunk) {
      // The last chunk may be short, and only its sectors are passed on.
      const uint64_t count = std::min<uint64_t>(chunk, device.GetSectorCount() - first);
      EXPECT_TRUE(device.ReadSectors(block.data(), first, count));
      c.SearchSectors(first, count, ScanBlock{std::span<const uint8_t>(block).first(count * 512)}, statistics);
    }
    c.EndSearch();
    std::vector<CSearchedPartitionInfo*> found;
    c.GetFoundPartitions(found);
    std::map<uint64_t, std::pair<uint32_t, uint64_t>> summary;  // start -> evidence, folder matches
    for (CSearchedPartitionInfo* p : found) {
      auto* n = static_cast<CSearchedNTFSPartitionInfo*>(p);
      summary[n->start] = {n->evidence, n->folderMatches};
      delete p;
    }
    // Returns each volume's evidence and folder matches by start, the record ranges, and counter
    // 5, which the check below expects to count file records.
    return std::make_tuple(summary, c.RecordRanges(), statistics.counters[5]);
  };
  const auto reference = scanWith(6144);
  EXPECT_GT(std::get<2>(reference), 30u) << "file records were counted";
  // Chunks of one sector, of odd sizes and around 16 sectors split records and blocks at different
  // points; each must give the same result as 6144.
  for (uint32_t chunk : {1u, 7u, 15u, 16u, 17u, 1000u}) EXPECT_TRUE(scanWith(chunk) == reference) << chunk;

  // A whole-device scan lends the controller its read-ahead blocks in place;
  // the 48 MiB volume spans many of them.
  Scanned whole(*volumePath_);
  std::map<uint64_t, std::pair<uint32_t, uint64_t>> summary;
  for (const auto& p : whole.found) {
    if (p->GetRecordKind() != kRecordNtfs) continue;
    const auto* n = static_cast<const CSearchedNTFSPartitionInfo*>(p.get());
    summary[n->start] = {n->evidence, n->folderMatches};
  }
  EXPECT_TRUE(summary == std::get<0>(reference));
  EXPECT_TRUE(whole.ntfs->RecordRanges() == std::get<1>(reference));
}

// Damage of the kinds that lose a partition: each must still give the
// volume at its start, with its files at their paths.
TEST_F(FilledVolume, DamagedDisksStillGiveThePartition) {
  // Every damage starts from a fresh copy of the disk with the volume at sector 2048.
  const uint64_t start = 2048;
  struct Damage {
    const char* name;
    uint64_t offset;  // bytes from the disk's start
    size_t length;
  } damages[] = {
      {"intact", 0, 0},
      {"partition entry zeroed", 446, 16},
      {"primary boot sector zeroed", start * 512, 512},
      // The $MFT and root records go too; the root is still record 5, and the
      // folders' records name it.
      {"start of the volume overwritten", start * 512, 32 * 1024},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string disk = Disk(start);
    // Damaged bytes are overwritten with 0xE5 rather than zeros.
    if (d.length) ASSERT_TRUE(test::OverwriteAt(disk, d.offset, std::string(d.length, '\xE5')));
    Scanned scan(disk);
    auto* v = scan.At(start);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->suggested, 1);
    EXPECT_EQ(v->sectorsPerCluster, 8);
    auto tree = scan.Tree(v);
    ASSERT_TRUE(tree);
    // report.txt is looked for anywhere, so the check on its path shows whether it stayed in docs.
    const CFileNode* report = FindAnywhere(tree.get(), "report.txt");
    ASSERT_TRUE(report);
    EXPECT_EQ(PathOf(report), "/docs/report.txt");
    EXPECT_TRUE(ReadEntry(*scan.device, report) == test::PatternBytes(20000, 1)) << PathOf(report);
  }
}

TEST_F(FilledVolume, AFolderWhoseRecordIsOverwrittenIsRebuiltFromItsIndexEntry) {
  const std::string path = work_.File("orphans.img");
  ASSERT_EQ(std::system(("cp " + *volumePath_ + " " + path).c_str()), 0);
  // Overwrite the record of "docs" (found by its name in the record).
  std::string image = test::ReadFile(path);
  const std::u16string name = u"docs";
  std::string needle(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  size_t zeroed = 0;
  // Walks the copy in 1024-byte steps, seeing a record only where one starts on such a step with
  // "FILE".
  for (size_t at = 0; at + 1024 <= image.size(); at += 1024) {
    if (image.compare(at, 4, "FILE") != 0) continue;
    const std::string record = image.substr(at, 1024);
    // Keeps records whose bytes hold "docs" in UTF-16 and not "report"; the UTF-16 needle leaves
    // out records that name report.txt only in ASCII.
    if (record.find(needle) == std::string::npos || record.find("report") != std::string::npos) continue;
    // Byte 22 is the record header's flags; 0x02 marks a directory.
    if (!(static_cast<uint8_t>(record[22]) & 0x02)) continue;  // folders only
    // Bytes 44 and 45 hold the low part of the record number; record 5 is skipped so the index
    // that names "docs" survives.
    if (record[44] == 5 && record[45] == 0) continue;  // the root, whose index names "docs"
    ASSERT_TRUE(test::OverwriteAt(path, at, std::string(1024, '\0')));
    ++zeroed;
  }
  ASSERT_GE(zeroed, 1u);
  Scanned scan(path);
  auto* v = scan.At(0);
  ASSERT_TRUE(v);
  auto tree = scan.Tree(v);
  ASSERT_TRUE(tree);
  // The root's index still names "docs": the folder comes back, marked as rebuilt.
  const CFileNode* docs = Find(tree.get(), "docs");
  // When docs is missing, the message tells where report.txt went instead.
  ASSERT_TRUE(docs) << (FindAnywhere(tree.get(), "report.txt") ? PathOf(FindAnywhere(tree.get(), "report.txt"))
                                                               : "report.txt is nowhere");
  EXPECT_TRUE(docs->IsFolder());
  EXPECT_EQ(docs->GetProperties()->GetState(), kStateReconstructed);
  uint64_t created = 0;
  docs->GetProperties()->GetCreationTime(created);
  EXPECT_GT(created, 116444736000000000ull) << "the times of the index entry";
  const CFileNode* report = Find(tree.get(), "docs/report.txt");
  ASSERT_TRUE(report) << (FindAnywhere(tree.get(), "report.txt") ? PathOf(FindAnywhere(tree.get(), "report.txt"))
                                                                 : "report.txt is nowhere");
  EXPECT_TRUE(ReadEntry(*scan.device, report) == test::PatternBytes(20000, 1));
  EXPECT_TRUE(Find(tree.get(), "small.txt")) << "the rest stays in place";
  EXPECT_EQ(Find(tree.get(), "LostFiles"), nullptr);
}

TEST_F(FilledVolume, MftOnlyAndStoreAssignmentSteerTheBuild) {
  Scanned scan(*volumePath_);
  auto* v = scan.At(0);
  ASSERT_TRUE(v);
  v->storeAssignment = 0;  // every record is numbered by its header and linked as an orphan
  auto tree = scan.Tree(v);
  ASSERT_TRUE(tree);
  const CFileNode* report = FindAnywhere(tree.get(), "report.txt");
  ASSERT_TRUE(report);
  // Folders adopt their files, and what names the root (record 5) goes there.
  EXPECT_EQ(PathOf(report), "/docs/report.txt");
}

TEST_F(FilledVolume, CarvedFilesMatchRecordsAndOnlyFreeOnesFormRawFiles) {
  // First where the files are, then carved files at the start of photo.jpg and in free space.
  uint64_t photoStart = 0;
  {
    // A first scan without carved files finds photo.jpg's first cluster; with 8 sectors per
    // cluster, times 8 gives its sector.
    Scanned plain(*volumePath_);
    auto tree = plain.Tree(plain.At(0));
    ASSERT_TRUE(tree);
    const CFileNode* photo = Find(tree.get(), "photo.jpg");
    ASSERT_TRUE(photo);
    photoStart = photo->GetProperties()->GetDataRunList()->RunAt(0).start * 8;
  }
  const uint32_t jpg = TypeOfExtension(u"jpg");
  ASSERT_NE(jpg, 0u);
  CRawFileSet carved;
  // Adds a 4096-byte carved file of one type at a sector; Insert must accept it.
  auto add = [&](uint64_t sector, uint32_t type) {
    auto r = std::make_unique<CRawFileInfo>();
    r->startSector = sector;
    r->size = 4096;
    r->typeId = type;
    ASSERT_TRUE(carved.Insert(std::move(r)));
  };
  add(photoStart, jpg);                  // the file's own data: a match, and used
  add(kVolumeBytes / 512 - 4096, jpg);   // near the end of the volume, where nothing was written
  // A carved file inside the photo falls in used clusters too, and uses png when that type exists.
  add(photoStart + 8, TypeOfExtension(u"png") ? TypeOfExtension(u"png") : jpg + 1);  // inside the photo
  Scanned scan(*volumePath_, &carved);
  auto* v = scan.At(0);
  ASSERT_TRUE(v);
  // Only the carved file at the photo's first sector counts as a match.
  EXPECT_EQ(v->fileMatches, 1u);
  auto tree = scan.Tree(v);
  ASSERT_TRUE(tree);
  const CFileNode* raw = nullptr;
  // The raw subtree is the root's child with the raw state; the last one found is kept.
  for (const CFileNode* c = tree->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetProperties()->GetState() & kStateRaw) raw = c;
  ASSERT_TRUE(raw) << "a subtree of the carved files in free clusters";
  std::vector<uint64_t> starts;
  std::vector<const CFileNode*> queue{raw};
  for (size_t i = 0; i < queue.size(); ++i)
    for (const CFileNode* c = queue[i]->GetFirstChild(); c; c = c->GetNextSibling()) {
      queue.push_back(c);
      // The starts of raw files are compared as sectors, unlike the cluster run read above.
      if (!c->IsFolder()) starts.push_back(c->GetProperties()->GetDataRunList()->RunAt(0).start);
    }
  // Only the carved file in free space forms a raw file.
  EXPECT_EQ(starts, std::vector<uint64_t>{kVolumeBytes / 512 - 4096});
}

// Cancels after a number of steps and counts what it was told.
class CancelAfter : public IDIRBuildCallback {
 public:
  // left_ counts down once per Step and stays at zero; from then on every callback returns
  // kBuildCancelled, so the build sees the cancel on the steps-th Step.
  explicit CancelAfter(uint32_t steps) : left_(steps) {}
  int BeginStage(std::u16string_view, uint32_t) override { return Poll(); }
  int Step(uint32_t) override {
    ++steps;
    if (left_ > 0) --left_;
    return Poll();
  }
  int SetPosition(uint32_t) override { return Poll(); }
  int ResetProgress() override { return Poll(); }
  int Poll() override { return left_ == 0 ? kBuildCancelled : kBuildContinue; }
  std::u16string LoadText(uint32_t number) override { return DefaultBuildText(number); }
  // Counts every Step call, including those after the cancel, so the test can see that none came.
  uint32_t steps = 0;

 private:
  uint32_t left_;
};

// Counts every node below root, the root left out.
size_t CountEntries(const CFileNode* root) {
  size_t n = 0;
  std::vector<const CFileNode*> queue{root};
  for (size_t i = 0; i < queue.size(); ++i)
    for (const CFileNode* c = queue[i]->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c), ++n;
  return n;
}

// A build that is never cancelled gives the full count; each cancelled build must stop at exactly
// its step, and a tree it still returns must be smaller.
TEST_F(FilledVolume, CancelStopsTheBuildAtOnce) {
  Scanned scan(*volumePath_);
  auto* v = scan.At(0);
  ASSERT_TRUE(v);
  CancelAfter never(UINT32_MAX);
  auto full = scan.ntfs->BuildDirectoryTree(v, scan.device.get(), 0, 0, 0, &never);
  ASSERT_TRUE(full);
  const size_t all = CountEntries(full.get());
  for (uint32_t after : {1u, 3u, 40u}) {
    CancelAfter cancel(after);
    auto part = scan.ntfs->BuildDirectoryTree(v, scan.device.get(), 0, 0, 0, &cancel);
    EXPECT_EQ(cancel.steps, after) << "no step after the cancel";
    if (part) EXPECT_LT(CountEntries(part.get()), all) << after;
  }
}

// ---------------------------------------------------------------- extension records

size_t CountChildren(const CFileNode* folder) {
  size_t n = 0;
  for (const CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) ++n;
  return n;
}

// A record whose names or runs do not fit in it keeps the rest in extension
// records that its $ATTRIBUTE_LIST names; all of them belong to the file.
TEST(NtfsExtensionRecords, EveryNameAndEveryRunOfTheExtensionRecordsIsRead) {
  const std::string missing = test::NtfsToolsMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  test::TempDir dir;
  // 512-byte clusters, so each 512-byte piece below is one cluster.
  NtfsVolumeImage v(dir.File("volume.img"), 32ull << 20, 512);
  ASSERT_TRUE(v.ok() && v.Mount()) << v.error();

  // One file with 100 names in two folders: a record holds about ten.
  const std::string text = "one file, a hundred names\n";
  ASSERT_TRUE(v.Write("original.txt", text)) << v.error();
  ASSERT_TRUE(v.MakeDirs("links"));
  std::vector<std::string> names{"original.txt"};
  // Odd i go into links, even i stay in the root, so links gets 50 of the names.
  for (int i = 1; i < 100; ++i) {
    names.push_back(std::string(i % 2 ? "links/" : "") + "another_name_of_the_same_file_" + std::to_string(i) + ".txt");
    ASSERT_EQ(::link((v.mountPoint() + "/original.txt").c_str(), (v.mountPoint() + "/" + names.back()).c_str()), 0)
        << names.back();
  }

  // A hole before every cluster of data: 12000 fragments, whose runs fill
  // over 64 extension records.
  constexpr size_t kCluster = 512, kClusters = 24000;
  std::string holey(kCluster * kClusters, '\0');
  {
    const std::string data = test::PatternBytes(holey.size(), 11);
    const std::string path = v.mountPoint() + "/holey.bin";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    for (size_t at = kCluster; at < holey.size(); at += 2 * kCluster) {
      holey.replace(at, kCluster, data, at, kCluster);
      // holey takes the same bytes as the volume, so the expected content is zeros with pattern
      // data in every second cluster.
      ASSERT_EQ(::pwrite(fd, holey.data() + at, kCluster, static_cast<off_t>(at)), static_cast<ssize_t>(kCluster));
    }
    ASSERT_EQ(::close(fd), 0);
  }
  ASSERT_TRUE(v.Unmount()) << v.error();

  Scanned scan(v.path());
  auto* volume = scan.At(0);
  ASSERT_TRUE(volume);
  auto tree = scan.Tree(volume);
  ASSERT_TRUE(tree);

  for (const std::string& name : names) {
    const CFileNode* n = Find(tree.get(), name);
    ASSERT_TRUE(n) << name;
    EXPECT_TRUE(ReadEntry(*scan.device, n) == text) << name;
  }
  // 50 children prove no name is listed twice.
  EXPECT_EQ(CountChildren(Find(tree.get(), "links")), 50u) << "each name once";

  const CFileNode* n = Find(tree.get(), "holey.bin");
  ASSERT_TRUE(n);
  const auto* p = dynamic_cast<const CNTFSFileProperties*>(n->GetProperties());
  ASSERT_TRUE(p);
  EXPECT_GT(p->GetExtensionRecordSectors().size(), 64u) << "the fixture spreads the runs that far";
  EXPECT_EQ(p->GetDataRunList()->RunCount(), kClusters) << "a run of data and a hole for every pair of clusters";
  EXPECT_EQ(p->GetSize(), holey.size());
  EXPECT_TRUE(ReadEntry(*scan.device, n) == holey) << "contents differ";
}

// ---------------------------------------------------------------- shared sample images

// Entries of an md5 listing: path -> (size, md5) of allocated, ordinary files.
std::map<std::string, std::pair<uint64_t, std::string>> Listing(const std::string& path) {
  // Lines are tab-separated; fields 2, 4, 5 and 6 are read as state, size, md5 and path, and lines
  // with fewer than seven fields are skipped.
  std::map<std::string, std::pair<uint64_t, std::string>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) f.push_back(field);
    // Names with '$' or ':' are skipped, which leaves out system files and named streams.
    if (f.size() < 7 || f[2] != "alloc" || f[6].find('$') != std::string::npos || f[6].find(':') != std::string::npos)
      continue;
    out[f[6]] = {std::stoull(f[4]), f[5]};
  }
  return out;
}

// Writes the bytes to a file and keeps the first 32 characters of md5sum's output, the hex digest.
std::string Md5(const test::TempDir& dir, const std::string& bytes) {
  const std::string file = dir.File("md5.bin");
  test::WriteFile(file, bytes);
  const auto r = test::RunCommand({"md5sum", file});
  return r.out.substr(0, 32);
}

TEST(NtfsSampleImages, FilesOfTheSampleVolumesReadBackWithTheirChecksums) {
  ZIDA_REQUIRE_TESTDATA();
  if (!test::HaveTool("md5sum") || !test::HaveTool("gzip")) GTEST_FAIL() << "md5sum or gzip is missing";
  const std::string data = test::TestDataDir() + "/ntfs/";
  test::TempDir dir;
  for (const std::string image : {"testfs1.ntfs.img", "ntfs3.raw", "ntfs_index.raw", "ntfs-ramslack.raw"}) {
    SCOPED_TRACE(image);
    std::string path = data + image;
    // The .raw images are stored gzipped and unpacked into the temp folder; their listings stay
    // beside the stored files.
    if (image.ends_with(".raw")) {
      path = dir.File(image);
      ASSERT_EQ(std::system(("gzip -dc " + data + image + ".gz > " + path).c_str()), 0);
    }
    const auto listing = Listing(data + image + ".md5.txt");
    ASSERT_FALSE(listing.empty());
    Scanned scan(path);
    ASSERT_FALSE(scan.found.empty());
    // The first partition found is taken as the best and must be suggested.
    CSearchedPartitionInfo* best = scan.found.front().get();
    EXPECT_EQ(best->suggested, 1);
    if (image == "ntfs-ramslack.raw") {
      // Made by Windows behind an MBR: its log has restart pages, and its
      // MFT mirror lies before the MFT, so the two are not paired.
      auto* v = scan.At(128);
      ASSERT_EQ(v, best);
      EXPECT_EQ(v->evidence, 0xDBu) << std::hex << v->evidence;
      EXPECT_EQ(v->logFileCount, 16u);
      EXPECT_EQ(v->score, 80u);
      EXPECT_EQ(ToUtf8(v->label), "RAM Slack");
    }
    auto tree = scan.Tree(best);
    ASSERT_TRUE(tree);
    size_t checked = 0;
    for (const auto& [file, expected] : listing) {
      const CFileNode* n = Find(tree.get(), file);
      ASSERT_TRUE(n) << file;
      if (n->IsFolder()) continue;
      EXPECT_EQ(n->GetProperties()->GetSize(), expected.first) << file;
      // Compressed data is the recovery writer's to expand; resident values never are compressed.
      const IDataRunList* runs = n->GetProperties()->GetDataRunList();
      // Compressed non-resident files are not read, since ReadEntry does not expand them.
      if ((n->GetProperties()->GetAttributes() & kAttrCompressed) && !(runs && runs->IsResident())) continue;
      EXPECT_EQ(Md5(dir, ReadEntry(*scan.device, n)), expected.second) << file;
      ++checked;
    }
    // At least one file per image must have had its checksum compared.
    EXPECT_GT(checked, 0u);
  }
}

}  // namespace
}  // namespace zida
