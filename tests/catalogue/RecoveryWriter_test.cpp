/*
 * Drives the recovery writer end to end: each test builds a small tree of CFileNode entries under
 * a volume node, puts sector data into a memory or image device, and runs RecoverVolume,
 * RecoverFile or ReadFileToMemory into a temporary directory, then checks what landed on disk and
 * what the summary and callback counted. TestFile supplies a file's properties and owns its run
 * list; AddFile and AddFolder build and append nodes, and Props reaches back into a file's
 * TestFile to change times, record sector or check state after creation. The tests cover escaped
 * and numbered names, collisions, sparse, resident, encrypted and compressed data, unreadable
 * sectors, links, limits and cancellation.
 */
#include "catalogue/RecoveryWriter.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "storage/BadSectorMap.h"
#include "storage/MemoryStorageDev.h"
#include "fixtures/TestSupport.h"
#include "formats/NTFSStructures.h"
#include "storage/ImageFileDev.h"
#include "core/Text.h"

namespace zida {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// A file of some engine: what the writer asks, with runs it owns.
class TestFile : public IFileProperties {
 public:
  // The name is moved in; attributes default to none, so only tests that pass flags get read-only,
  // hidden, encrypted or compressed behaviour.
  TestFile(std::u16string name, uint64_t size, uint16_t attributes = 0) : name_(std::move(name)), size_(size),
                                                                         attributes_(attributes) {}
  uint32_t GetNameLength() const override { return static_cast<uint32_t>(name_.size()); }
  const char16_t* GetName() const override { return name_.c_str(); }
  uint64_t GetSize() const override { return size_; }
  uint16_t GetAttributes() const override { return attributes_; }
  // Creation time reports the modification value, so one field drives both times the writer may
  // set.
  void GetCreationTime(uint64_t& t) const override { t = modification; }
  void GetModificationTime(uint64_t& t) const override { t = modification; }
  void GetAccessTime(uint64_t& t) const override { t = access; }
  uint16_t GetState() const override { return 0; }
  uint8_t GetCheckState() const override { return check_; }
  void SetCheckState(uint8_t s) override { check_ = s; }
  // Null until a test assigns runs, which is how a file that claims bytes but has no data is made.
  IDataRunList* GetDataRunList() const override { return runs.get(); }
  // Every TestFile claims to be a valid file system entry, so validity never filters one out.
  uint32_t GetValidMask() const override { return kValidFileSystemEntry; }
  uint8_t GetMark() const override { return 0; }
  uint8_t SetMark(uint8_t) override { return 0; }
  // Sector 0 doubles as "no record": the result is 1 only when a test has set a nonzero
  // recordSector, as the encrypted test does with 8.
  int GetFileRecordSector(uint64_t& sector) const override {
    sector = recordSector;
    return recordSector != 0;
  }

  // Public so a test can swap the run list after the node is built, as the resident-data test does
  // to point at an empty sector.
  std::unique_ptr<IDataRunList> runs;
  uint64_t modification = 0, access = 0, recordSector = 0;

 private:
  std::u16string name_;
  uint64_t size_;
  uint16_t attributes_;
  // Starts checked, so every file is saved unless a test unchecks it.
  uint8_t check_ = kChecked;
};

// Runs are pushed in the order given, so the file's bytes follow that order, sparse runs included.
std::unique_ptr<IDataRunList> Runs(std::vector<DataRun> runs) {
  auto list = std::make_unique<CFATDataRunList>();
  for (const DataRun& r : runs) list->PushRun(r);
  return list;
}

// An empty run vector leaves runs null; with a nonzero size such a file is counted as failed, with
// size 0 it is written empty.
CFileNode* AddFile(CFileNode& folder, std::u16string name, uint64_t size, std::vector<DataRun> runs = {},
                   uint16_t attributes = 0) {
  auto props = std::make_unique<TestFile>(std::move(name), size, attributes);
  if (!runs.empty()) props->runs = Runs(std::move(runs));
  auto* node = new CFileNode;
  node->SetProperties(std::move(props));
  folder.AppendChild(node);
  return node;
}

// Folders use CMyFileProperties and are marked checked so the walk enters them.
CFileNode* AddFolder(CFileNode& parent, std::u16string name) {
  auto props = std::make_unique<CMyFileProperties>(name);
  props->SetCheckState(kChecked);
  auto* node = new CFileNode;
  node->SetProperties(std::move(props));
  parent.AppendChild(node);
  return node;
}

// Start is the first sector of the volume and sectorsPerCluster is K, so cluster n sits at sector
// start + K*n; the name becomes the folder created under the destination.
std::unique_ptr<CFileSystemNode> Volume(uint64_t start, uint32_t sectorsPerCluster, std::u16string name = u"1 NTFS") {
  auto volume = std::make_unique<CFileSystemNode>();
  auto props = std::make_unique<CMyFileProperties>(name);
  props->SetCheckState(kChecked);
  volume->SetProperties(std::move(props));
  volume->SetVolumeLocation(start, sectorsPerCluster);
  volume->SetFileSystemType(kFsNtfs);
  return volume;
}

// The static_cast is only right for nodes made by AddFile or with a TestFile; a folder's
// properties are a different type.
TestFile& Props(CFileNode* node) { return *static_cast<TestFile*>(node->GetProperties()); }

// The modulo binds before the addition: byte i is seed + (i*7 % 251), e.g. i = 40 gives seed + 29,
// so bytes differ by offset and a misplaced read shows up.
std::string Pattern(size_t size, char seed) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

// Counts what the writer reports and can cancel at a chosen file.
struct Recorder : IFileRecoverCallback {
  // Total counts are ignored; only per-file and byte reports are summed.
  int BeginRecovery(uint32_t, uint64_t) override { return 0; }
  int FileDone(uint32_t n) override {
    files += n;
    return 0;
  }
  int AddBytes(uint64_t n) override {
    added += n;
    return 0;
  }
  int SubtractBytes(uint32_t n) override {
    subtracted += n;
    return 0;
  }
  // begun counts from 1, so cancelAt = 0 never cancels; cancelAt = 2 returns -1 when the second
  // file starts.
  int BeginFile(std::u16string_view) override { return ++begun == cancelAt ? -1 : 0; }
  int Poll() override { return 0; }
  uint64_t files = 0, added = 0, subtracted = 0;
  int begun = 0, cancelAt = 0;
};

// Names from a disk against the names they are saved under: control
// characters (C0, DEL, C1), bidi controls, lone surrogates, '/' and the
// names a folder cannot hold become visible escapes; a '%' is escaped only
// where it could pass for one.
TEST(RecoveryNames, HostileNamesBecomeVisibleEscapes) {
  // Each disk name is paired with the exact UTF-8 name expected on disk.
  const struct Case {
    std::u16string name;
    std::string want;
  } cases[] = {
      {u"a.txt", "a.txt"},
      {u"\u00e9t\u00e9.doc", "\xc3\xa9t\xc3\xa9.doc"},
      {u"\U0001F600.jpg", "\xF0\x9F\x98\x80.jpg"},
      {u"<img src=&#47;dev&#47;zero>.jpg", "<img src=&#47;dev&#47;zero>.jpg"},  // markup is plain text here
      {u"", "%"},
      {u".", "%2E"},
      {u"..", "%2E%2E"},
      {u"...", "..."},
      {u"a/b", "a%2Fb"},
      {u"../../etc", "..%2F..%2Fetc"},
      {std::u16string(u"a\0b", 3), "a%00b"},
      {u"\x1b]0;owned\x07.txt", "%1B]0;owned%07.txt"},  // sets a terminal's title
      {u"\x1b[2J\x1b[H", "%1B[2J%1B[H"},                 // clears the screen
      {u"one\ntwo\r", "one%0Atwo%0D"},
      {u"tab\there", "tab%09here"},
      {u"del\x7f", "del%7F"},
      {u"\u0085next", "%C2%85next"},  // C1: NEL
      {u"\u009b31m", "%C2%9B31m"},    // C1: CSI
      {u"invoice\u202Efdp.exe", "invoice%E2%80%AEfdp.exe"},
      {u"\u202Aa\u202Bb\u202Cc\u202Dd", "%E2%80%AAa%E2%80%ABb%E2%80%ACc%E2%80%ADd"},
      {u"\u2066x\u2067y\u2068z\u2069", "%E2%81%A6x%E2%81%A7y%E2%81%A8z%E2%81%A9"},
      {u"\u200Fmark\u200E\u061C", "%E2%80%8Fmark%E2%80%8E%D8%9C"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "%ED%A0%80x"},
      {u"x" + std::u16string(1, char16_t(0xDC00)), "x%ED%B0%80"},
      {u"50% off.jpg", "50% off.jpg"},
      {u"my%20file.pdf", "my%2520file.pdf"},  // would read as an escape
      {u"%1B", "%251B"},
      {u"100%", "100%25"},
      {u"%", "%25"},
      {u"%%", "%%25"},
      {u"%zz", "%zz"},
  };
  // Collects every output so two different inputs producing the same saved name fails the test.
  std::set<std::string> seen;
  for (const Case& c : cases) {
    const std::string safe = SafeFileName(c.name);
    EXPECT_EQ(safe, c.want) << ToUtf8(c.name);
    EXPECT_TRUE(seen.insert(safe).second) << safe << " came out twice";
  }

  // 300 x's plus ".txt" is cut to 255 bytes with the extension kept: 251 x's then ".txt" at offset
  // 251.
  const std::string cut = SafeFileName(std::u16string(300, u'x') + u".txt");
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_EQ(cut.substr(251), ".txt");
  // Two-byte characters are never split by the cut.
  const std::string wide = SafeFileName(std::u16string(200, u'\u00e9'));
  EXPECT_EQ(wide.size(), 254u);
  EXPECT_EQ(ToUtf16(wide), std::u16string(127, u'\u00e9'));
  // Nor are the escapes of one character: 84 of them take 252 bytes, and
  // the 85th (three bytes, nine escaped) does not fit.
  const std::string escaped = SafeFileName(std::u16string(84, u'\x1b') + u"\u202E");
  // The expected name is the 84 escapes alone, with no part of the last character's escape.
  EXPECT_EQ(escaped, [] {
    std::string s;
    for (int i = 0; i < 84; ++i) s += "%1B";
    return s;
  }());
}

TEST(RecoveryNames, NumberedNames) {
  // The counter goes in as _NNN with three digits before the last dot; a leading dot is not an
  // extension, so ".bashrc" gets the suffix at its end.
  EXPECT_EQ(NumberedName("a.txt", 1), "a_001.txt");
  EXPECT_EQ(NumberedName("README", 0), "README_000");
  EXPECT_EQ(NumberedName(".bashrc", 2), ".bashrc_002");
  EXPECT_EQ(NumberedName("archive.tar.gz", 999), "archive.tar_999.gz");
  // A name already at 255 bytes stays at 255 once numbered: its stem loses the four bytes "_007"
  // needs, and the extension is kept.
  const std::string full = SafeFileName(std::u16string(300, u'y') + u".txt");
  const std::string numbered = NumberedName(full, 7);
  EXPECT_EQ(numbered.size(), 255u);
  EXPECT_EQ(numbered.substr(numbered.size() - 8), "_007.txt");
}

// A folder of hostile names is saved as exactly the expected files: each
// under its visible name, nothing outside, no name of one taken by another.
TEST(RecoverVolume, HostileNamesAreSavedUnderVisibleNames) {
  // Device sectors are only read here; the check is on names and counts.
  TempDir dir;
  CMemoryStorageDev dev(64);
  auto volume = Volume(0, 1);
  const std::u16string long255 = std::u16string(251, u'L') + u".txt";         // 255 bytes: kept whole
  const std::u16string wide = std::u16string(200, u'\u00e9') + u".txt";       // 404 bytes in UTF-8
  const std::u16string wideTwin = std::u16string(200, u'\u00e9') + u"2.txt";  // the same once cut
  const std::u16string names[] = {u"<b>bold</b>.html", u"\x1b]0;owned\x07", u"line\nforged", u"a\x1b" u"b",
                                  u"a%1Bb", u"evil\u202Etxt.exe", u"\u0085", long255, wide, wideTwin};
  // Every name gets the same 512-byte file at cluster 1, so only names distinguish them.
  for (const std::u16string& name : names) AddFile(*volume, name, 512, {{1, 1}});
  // The folder name's '/' becomes %2F and its escape sequence is made visible, like a file name.
  CFileNode* folder = AddFolder(*volume, u"sub\x1b[2J/");
  AddFile(*folder, u"in\u2066side", 512, {{1, 1}});
  AddFile(*volume, u"fails\x1b[2J", 10);  // claims data but has no runs

  RecoverySummary summary;
  ASSERT_EQ(RecoverVolume(dev, dir.path(), *volume, nullptr, nullptr, &summary), kRecoverWritten);
  // Ten names plus the file inside the folder make 11; the file without runs is the one failure.
  EXPECT_EQ(summary.filesWritten, 11u);
  EXPECT_EQ(summary.filesFailed, 1u);
  // The failures are shown on terminals: under the name the file was to have.
  ASSERT_EQ(summary.failures.size(), 1u);
  // The failure path is under "1 NTFS", the folder named after the volume, with its escaped name.
  EXPECT_EQ(summary.failures[0].path, dir.File("1 NTFS/fails%1B[2J"));

  std::string stem;
  for (int i = 0; i < 125; ++i) stem += "\xc3\xa9";  // 250 bytes + ".txt" > 255: 125 whole characters
  // "a\x1bb" and the literal "a%1Bb" must not collide: the first becomes "a%1Bb", the second has
  // its '%' escaped to "a%251Bb".
  std::set<std::string> want = {"<b>bold<%2Fb>.html",
                                "%1B]0;owned%07",
                                "line%0Aforged",
                                "a%1Bb",
                                "a%251Bb",
                                "evil%E2%80%AEtxt.exe",
                                "%C2%85",
                                ToUtf8(long255),
                                stem + ".txt",
                                stem.substr(0, 246) + "_000.txt",  // the twin, cut the same way, numbered
                                "sub%1B[2J%2F",
                                "sub%1B[2J%2F/in%E2%81%A6side"};
  std::set<std::string> got;
  const std::string v = dir.File("1 NTFS");
  for (auto it = fs::recursive_directory_iterator(v); it != fs::recursive_directory_iterator(); ++it)
    got.insert(fs::relative(it->path(), v).string());
  EXPECT_EQ(got, want);
  for (const std::string& name : got) {
    // No byte below 0x20 or equal to 0x7F may survive in any saved path.
    for (const char c : name) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << name;
    // Each path component, not the whole relative path, must fit kMaxNameBytes.
    EXPECT_LE(fs::path(name).filename().string().size(), kMaxNameBytes);
  }
}

// Collisions inside the tree and with the destination, folder layout, data
// through fragmented and sparse runs, files without runs, unchecked entries.
TEST(RecoverVolume, LayoutCollisionsAndData) {
  TempDir dir;
  // Because "1 NTFS" already exists, the volume is written to "1 NTFS_000" instead of merging into
  // it.
  fs::create_directory(dir.File("1 NTFS"));  // left from an earlier run
  CMemoryStorageDev dev(4096);
  const std::string a = Pattern(3000, 'a'), b = Pattern(1024, 'b'), c = Pattern(512, 'c');
  // K = 2 at V = 100: cluster n is sector 100 + 2n.
  dev.Write(100 + 2 * 10, a.data(), 2048);
  dev.Write(100 + 2 * 50, a.data() + 2048, 952);
  dev.Write(100 + 2 * 60, b.data(), b.size());
  dev.Write(100 + 2 * 70, c.data(), c.size());
  auto volume = Volume(100, 2);
  AddFile(*volume, u"a.txt", 3000, {{10, 2}, {50, 1}});
  // The second entry's own name "a_000.txt" is free when it is reached, so the third "a.txt" must
  // skip to a_001.
  AddFile(*volume, u"a_000.txt", 1024, {{60, 1}});
  AddFile(*volume, u"a.txt", 512, {{70, 1}});
  AddFile(*volume, u"README", 512, {{70, 1}});
  AddFile(*volume, u"README", 512, {{70, 1}});
  // Reads 1024 bytes of cluster 10, a 1024-byte hole as zeros, then cluster 10 again cut to the
  // 952 bytes left of the 3000.
  AddFile(*volume, u"sparse.bin", 3000, {{10, 1}, {kSparseRunStart, 1}, {10, 1}});
  AddFile(*volume, u"empty", 0);
  AddFile(*volume, u"ten", 10);  // claims data but has no runs: fails
  // An unchecked file is skipped: no output and no count.
  Props(AddFile(*volume, u"unchecked", 512, {{70, 1}})).SetCheckState(kUnchecked);
  CFileNode* docs = AddFolder(*volume, u"docs");
  AddFile(*docs, u"in.txt", 512, {{70, 1}});
  // A second folder of the same name gets its own numbered folder, docs_000.
  AddFolder(*volume, u"docs");

  Recorder rec;
  RecoverySummary summary;
  std::string out;
  ASSERT_EQ(RecoverVolume(dev, dir.path(), *volume, &rec, &out, &summary), kRecoverWritten);
  const std::string v = dir.File("1 NTFS_000/");
  EXPECT_EQ(out, v);
  EXPECT_EQ(test::ReadFile(v + "a.txt"), a);
  EXPECT_EQ(test::ReadFile(v + "a_000.txt"), b);
  EXPECT_EQ(test::ReadFile(v + "a_001.txt"), c);
  EXPECT_EQ(test::ReadFile(v + "README"), c);
  EXPECT_EQ(test::ReadFile(v + "README_000"), c);
  EXPECT_EQ(test::ReadFile(v + "sparse.bin"), a.substr(0, 1024) + std::string(1024, '\0') + a.substr(0, 952));
  EXPECT_TRUE(fs::exists(v + "empty"));
  EXPECT_EQ(fs::file_size(v + "empty"), 0u);
  EXPECT_FALSE(fs::exists(v + "unchecked"));
  EXPECT_EQ(test::ReadFile(v + "docs/in.txt"), c);
  EXPECT_TRUE(fs::is_directory(v + "docs_000"));
  // Eight writes: a.txt, a_000, a_001, README, README_000, sparse.bin, empty and docs/in.txt; the
  // unchecked file is not counted anywhere.
  EXPECT_EQ(summary.filesWritten, 8u);
  EXPECT_EQ(summary.filesFailed, 1u);  // "ten"
  // 3000 + 1024 + three 512-byte copies + 3000 sparse + 512 in docs; the empty file adds nothing.
  EXPECT_EQ(summary.bytesWritten, 3000u + 1024 + 512 * 3 + 3000 + 512);
  EXPECT_EQ(rec.files, 8u);
  // The callback's byte total matches the summary when no bytes are subtracted.
  EXPECT_EQ(rec.added, summary.bytesWritten);
}

// Neither case is an error: both return written with nothing created.
TEST(RecoverVolume, MissingDestinationOrUncheckedVolumeWritesNothing) {
  TempDir dir;
  CMemoryStorageDev dev(64);
  auto volume = Volume(0, 1);
  AddFile(*volume, u"f", 512, {{1, 1}});
  std::string out = "x";
  // A destination that does not exist is not created, and the output folder string is cleared.
  EXPECT_EQ(RecoverVolume(dev, dir.File("absent"), *volume, nullptr, &out), kRecoverWritten);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(dir.File("absent")));
  volume->GetProperties()->SetCheckState(kUnchecked);
  EXPECT_EQ(RecoverVolume(dev, dir.path(), *volume, nullptr, &out), kRecoverWritten);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Names from the disk cannot leave the destination, and links already in it
// are not followed.
TEST(RecoverVolume, HostileNamesAndLinksStayInside) {
  // outside is a second temporary folder that must stay empty.
  TempDir dir, outside;
  const std::string dest = dir.File("dest");
  fs::create_directory(dest);
  // A link at the volume's folder name pointing outside must not be followed; the writer takes "1
  // NTFS_000" instead.
  fs::create_directory_symlink(outside.path(), dest + "/1 NTFS");
  CMemoryStorageDev dev(64);
  auto volume = Volume(0, 1);
  AddFile(*volume, u"..", 512, {{1, 1}});
  AddFile(*volume, u"../../escape", 512, {{1, 1}});
  AddFile(*volume, u"", 512, {{1, 1}});
  // 400 ASCII bytes are cut to 255, matching the check below.
  AddFile(*volume, std::u16string(400, u'n'), 512, {{1, 1}});
  CFileNode* up = AddFolder(*volume, u"..");
  AddFile(*up, u"x", 512, {{1, 1}});
  RecoverySummary summary;
  ASSERT_EQ(RecoverVolume(dev, dest, *volume, nullptr, nullptr, &summary), kRecoverWritten);
  EXPECT_EQ(summary.filesWritten, 5u);
  EXPECT_EQ(summary.filesFailed, 0u);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  const std::string v = dest + "/1 NTFS_000/";
  EXPECT_TRUE(fs::is_regular_file(v + "%2E%2E"));
  EXPECT_TRUE(fs::is_regular_file(v + "..%2F..%2Fescape"));
  EXPECT_TRUE(fs::is_regular_file(v + "%"));
  EXPECT_TRUE(fs::is_regular_file(v + std::string(255, 'n')));
  EXPECT_TRUE(fs::is_regular_file(v + "%2E%2E_000/x"));  // the file ".." took "%2E%2E" first
  // Only the destination got anything.
  size_t entries = 0;
  // recursive_directory_iterator does not descend through directory links by default, so the link
  // is counted once and outside's contents never.
  for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 2u + 1 + 6);  // dest, the link, the volume folder, 5 files and "%2E%2E_000"
}

// A target deeper than the system allows goes straight into the destination.
TEST(RecoverVolume, TooLongPathGoesToTheRoot) {
  TempDir dir;
  CMemoryStorageDev dev(64);
  const std::string data = Pattern(512, 'd');
  dev.Write(1, data.data(), data.size());
  auto volume = Volume(0, 1);
  CFileNode* folder = volume.get();
  // Twenty nested 250-character names make a path of about 5000 bytes before the file name.
  for (int i = 0; i < 20; ++i) folder = AddFolder(*folder, std::u16string(250, u'a' + i));
  AddFile(*folder, u"deep.txt", 512, {{1, 1}});
  RecoverySummary summary;
  ASSERT_EQ(RecoverVolume(dev, dir.path(), *volume, nullptr, nullptr, &summary), kRecoverWritten);
  EXPECT_EQ(summary.filesWritten, 1u);
  // The file lands directly in the destination, not under the volume folder.
  EXPECT_EQ(test::ReadFile(dir.File("deep.txt")), data);
}

// A chain of folders as deep as a broken file system can make: no stack
// overflow, no descriptor exhaustion stops the run; the file still arrives.
TEST(RecoverVolume, VeryDeepTree) {
  TempDir dir;
  CMemoryStorageDev dev(64);
  auto volume = Volume(0, 1);
  CFileNode* folder = volume.get();
  // 200000 nested folders; the walk must reach the leaf without one stack frame or open descriptor
  // per level.
  for (int i = 0; i < 200000; ++i) folder = AddFolder(*folder, u"d");
  AddFile(*folder, u"deep.txt", 512, {{1, 1}});
  RecoverySummary summary;
  ASSERT_EQ(RecoverVolume(dev, dir.path(), *volume, nullptr, nullptr, &summary), kRecoverWritten);
  EXPECT_EQ(summary.filesWritten, 1u);
  EXPECT_TRUE(fs::exists(dir.File("deep.txt")));
}

// All thousand numbered names taken: the next file is left out, nothing is overwritten.
TEST(RecoverVolume, NeverOverwritesWhenAllNumbersAreTaken) {
  TempDir dir;
  CMemoryStorageDev dev(2048);
  auto volume = Volume(0, 1);
  // 1002 files share one name: "same" plus same_000 to same_999 give 1001 names, leaving the last
  // file with none.
  for (int i = 0; i < 1002; ++i) {
    const std::string content = std::to_string(i) + std::string(512, ' ');
    // Sector i+1 starts with i in decimal followed by spaces; size 8 keeps only the first eight
    // bytes.
    dev.Write(i + 1, content.data(), 512);
    AddFile(*volume, u"same", 8, {{uint64_t(i + 1), 1}});
  }
  RecoverySummary summary;
  ASSERT_EQ(RecoverVolume(dev, dir.path(), *volume, nullptr, nullptr, &summary), kRecoverWritten);
  EXPECT_EQ(summary.filesWritten, 1001u);
  EXPECT_EQ(summary.filesFailed, 1u);
  EXPECT_EQ(test::ReadFile(dir.File("1 NTFS/same")), "0       ");
  // File 0 took "same" and file i took same_(i-1), so same_999 holds file 1000.
  EXPECT_EQ(test::ReadFile(dir.File("1 NTFS/same_999")), "1000    ");
}

TEST(RecoverVolume, CancelStopsTheWalk) {
  TempDir dir;
  CMemoryStorageDev dev(64);
  auto volume = Volume(0, 1);
  AddFile(*volume, u"first", 512, {{1, 1}});
  AddFile(*volume, u"second", 512, {{1, 1}});
  AddFile(*volume, u"third", 512, {{1, 1}});
  Recorder rec;
  // BeginFile cancels the second file before it is written, and the walk stops without reaching
  // the third.
  rec.cancelAt = 2;
  EXPECT_EQ(RecoverVolume(dev, dir.path(), *volume, &rec), kRecoverCancelled);
  EXPECT_TRUE(fs::exists(dir.File("1 NTFS/first")));
  EXPECT_FALSE(fs::exists(dir.File("1 NTFS/second")));
  EXPECT_FALSE(fs::exists(dir.File("1 NTFS/third")));
}

// Hidden and read-only: the file stays read-only, gets its times, and hidden
// has no meaning.
TEST(RecoverFile, AttributesAndTimes) {
  TempDir dir;
  CMemoryStorageDev dev(64);
  auto volume = Volume(0, 1);
  CFileNode* node = AddFile(*volume, u"ro", 512, {{1, 1}}, kAttrReadOnly | kAttrHidden);
  // 2019-03-03 18:33:40 UTC and a day later, as FILETIMEs.
  Props(node).modification = 131961116200000000ull;
  Props(node).access = 131961980200000000ull;
  ASSERT_EQ(RecoverFile(dev, *node, dir.File("ro"), nullptr), kRecoverWritten);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("ro").c_str(), &st), 0);
  // No write bit of any class is left, while read bits remain.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_NE(st.st_mode & 0444, 0u);
  // FILETIME counts 100 ns from 1601: 131961116200000000 / 10^7 = 13196111620 s, minus 11644473600
  // gives 1551638020.
  EXPECT_EQ(st.st_mtim.tv_sec, 1551638020);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  // The access value is 864000000000 ticks later, which is 86400 seconds.
  EXPECT_EQ(st.st_atim.tv_sec, 1551638020 + 86400);
  // A second recovery replaces the read-only file it made.
  EXPECT_EQ(RecoverFile(dev, *node, dir.File("ro"), nullptr), kRecoverWritten);
}

// The target path is a symlink to another file; writing must replace the link, not write through
// it.
TEST(RecoverFile, ReplacesALinkInsteadOfFollowingIt) {
  TempDir dir;
  CMemoryStorageDev dev(64);
  const std::string data = Pattern(512, 'l');
  dev.Write(1, data.data(), data.size());
  test::WriteFile(dir.File("victim"), "keep");
  fs::create_symlink(dir.File("victim"), dir.File("target"));
  auto volume = Volume(0, 1);
  CFileNode* node = AddFile(*volume, u"f", 512, {{1, 1}});
  ASSERT_EQ(RecoverFile(dev, *node, dir.File("target"), nullptr), kRecoverWritten);
  EXPECT_EQ(test::ReadFile(dir.File("victim")), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.File("target")));
  EXPECT_EQ(test::ReadFile(dir.File("target")), data);
}

// Runs past the end of the source are written as far as the source goes;
// absurd sizes neither hang nor allocate.
TEST(RecoverFile, HostileRunsAndSizes) {
  TempDir dir;
  CMemoryStorageDev dev(1000);
  dev.SetFill(0x5A);
  auto volume = Volume(0, 1);
  // The device has 1000 sectors, so of the run at 900 only sectors 900-999 exist: 100 * 512 bytes
  // of the 0x5A fill, far short of the 1 MiB size.
  CFileNode* past = AddFile(*volume, u"past", 1 << 20, {{900, 1000}});
  ASSERT_EQ(RecoverFile(dev, *past, dir.File("past"), nullptr), kRecoverWritten);
  EXPECT_EQ(test::ReadFile(dir.File("past")), std::string(100 * 512, 0x5A));

  // A run starting at sector 2^62 lies wholly past the device: an empty file, not a hang or a huge
  // buffer.
  CFileNode* far = AddFile(*volume, u"far", 1 << 20, {{1ull << 62, 1ull << 40}});
  ASSERT_EQ(RecoverFile(dev, *far, dir.File("far"), nullptr), kRecoverWritten);
  EXPECT_EQ(fs::file_size(dir.File("far")), 0u);

  // A terabyte of holes is written as holes.
  CFileNode* holes = AddFile(*volume, u"holes", 1ull << 40, {{kSparseRunStart, 1ull << 40}});
  ASSERT_EQ(RecoverFile(dev, *holes, dir.File("holes"), nullptr), kRecoverWritten);
  EXPECT_EQ(fs::file_size(dir.File("holes")), 1ull << 40);

  // In memory, the terabyte file is refused, the 51200-byte one is returned, and the volume node
  // gives nothing.
  EXPECT_FALSE(ReadFileToMemory(dev, *holes).has_value());
  const auto some = ReadFileToMemory(dev, *past);
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(some->size(), 100u * 512);
  EXPECT_FALSE(ReadFileToMemory(dev, *volume).has_value());
}

// A write error fails that file only; the run goes on and counts it.
TEST(RecoverVolume, WriteFailureIsCountedAndTheRunGoesOn) {
  TempDir dir;
  // The file-size limit and signal setting apply only inside the child, so the parent test process
  // is unaffected.
  const int status = test::RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // A 4096-byte limit: "big" needs 10240 bytes and fails, "small" needs 512 and fits; with
    // SIGXFSZ ignored the write returns an error instead of killing the child.
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    CMemoryStorageDev dev(128);
    auto volume = Volume(0, 1);
    AddFile(*volume, u"big", 20 * 512, {{1, 20}});
    AddFile(*volume, u"small", 512, {{1, 1}});
    RecoverySummary summary;
    // Distinct return codes tell which check failed in the child.
    if (RecoverVolume(dev, dir.path(), *volume, nullptr, nullptr, &summary) != kRecoverWritten) return 11;
    if (summary.filesFailed != 1 || summary.filesWritten != 1) return 12;
    return fs::file_size(dir.File("1 NTFS/small")) == 512 ? 0 : 13;
  });
  EXPECT_EQ(status, 0);
}

// A file that touches unreadable sectors is saved with zeros there and
// listed as incomplete with the byte ranges that are zeros; the others are not.
TEST(RecoverVolume, FilesTouchingUnreadableSectorsAreListedIncompleteWithTheirRanges) {
  TempDir dir;
  CMemoryStorageDev dev(4096);
  const std::string a = Pattern(3000, 'a'), b = Pattern(1024, 'b');
  // K = 2 at V = 100: a.txt has clusters 10-11 (sectors 120-123) and 50 (200-201).
  dev.Write(120, a.data(), 2048);
  dev.Write(200, a.data() + 2048, 952);
  dev.Write(300, b.data(), b.size());
  dev.MarkBad(121, 2);  // a's bytes 512-1535: known from the scan
  dev.MarkBad(201);     // a's bytes 2560-2999 (its tail): found while saving
  // The map holds only the scan's bad sectors; sector 201 is found bad while reading.
  CBadSectorMap map;
  map.Add(121, 2);
  auto volume = Volume(100, 2);
  CFileNode* aNode = AddFile(*volume, u"a.txt", 3000, {{10, 2}, {50, 1}});
  AddFile(*volume, u"b.txt", 1024, {{100, 1}});

  RecoverySummary summary;
  std::string out;
  ASSERT_EQ(RecoverVolume(dev, dir.path(), *volume, nullptr, &out, &summary, &map), kRecoverWritten);
  std::string want = a;
  // Sectors 121-122 are a's bytes 512-1535; sector 201 starts at byte 2560 of a, to its end.
  std::fill(want.begin() + 512, want.begin() + 1536, '\0');
  std::fill(want.begin() + 2560, want.end(), '\0');
  EXPECT_EQ(test::ReadFile(out + "a.txt"), want);
  EXPECT_EQ(test::ReadFile(out + "b.txt"), b);
  EXPECT_EQ(summary.filesWritten, 2u);
  EXPECT_EQ(summary.filesIncomplete, 1u);
  ASSERT_EQ(summary.incomplete.size(), 1u);
  const IncompleteFile& f = summary.incomplete[0];
  EXPECT_EQ(f.path, out + "a.txt");
  // Ranges are half-open, [start, end).
  EXPECT_EQ(f.unreadable, (std::vector<ByteRange>{{512, 1536}, {2560, 3000}}));
  // 1024 from the scan plus 3000 - 2560 = 440 found while saving.
  EXPECT_EQ(f.unreadableBytes, 1024u + 440);
  // The text gives inclusive ends, so 1536 prints as 1535.
  EXPECT_EQ(DescribeIncompleteFile(f),
            out + "a.txt: bytes 512-1535, 2560-2999 could not be read from the source (saved as zeros)");

  // One file saved on its own is counted the same way.
  RecoverySummary one;
  // Saving a single file with the map and a summary records the target path as the incomplete
  // file.
  ASSERT_EQ(RecoverFile(dev, *aNode, dir.File("alone.txt"), nullptr, &map, &one), kRecoverWritten);
  EXPECT_EQ(test::ReadFile(dir.File("alone.txt")), want);
  EXPECT_EQ(one.filesWritten, 1u);
  ASSERT_EQ(one.incomplete.size(), 1u);
  EXPECT_EQ(one.incomplete[0].path, dir.File("alone.txt"));
  EXPECT_EQ(one.incomplete[0].unreadable, f.unreadable);
}

TEST(IncompleteFile, RangesMergeWhenTheyTouchAndTheFirstOnesAreKept) {
  IncompleteFile f;
  f.path = "x";
  f.Add(0, 512);
  f.Add(512, 1024);  // touches: one range
  f.Add(700, 900);   // inside it
  // kMaxRangesKept + 5 disjoint ranges at multiples of 4096, each 512 bytes, after the one merged
  // range.
  for (uint64_t i = 1; i <= IncompleteFile::kMaxRangesKept + 5; ++i) f.Add(i * 4096, i * 4096 + 512);
  // rangeCount counts every distinct range even when it is not kept: 1 + kMaxRangesKept + 5.
  EXPECT_EQ(f.rangeCount, IncompleteFile::kMaxRangesKept + 6);
  EXPECT_EQ(f.unreadable.size(), IncompleteFile::kMaxRangesKept);
  EXPECT_EQ(f.unreadable[0], (ByteRange{0, 1024}));
  // Bytes are counted for every range, kept or not.
  EXPECT_EQ(f.unreadableBytes, 1024u + 512 * (IncompleteFile::kMaxRangesKept + 5));
  // Six ranges are beyond the kept list: rangeCount minus kMaxRangesKept.
  EXPECT_NE(DescribeIncompleteFile(f).find(" and 6 more ranges could not be read"), std::string::npos)
      << DescribeIncompleteFile(f);
}

// ---------------------------------------------------------------- NTFS records

// A 1024-byte FILE record with resident attributes {type, value}, fix-ups applied for disk.
Bytes FileRecordWith(const std::vector<std::pair<uint32_t, Bytes>>& attributes) {
  Bytes r(1024, 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&r[at], &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&r[at], &v, 4); };
  std::memcpy(&r[0], "FILE", 4);
  put16(4, 48);
  put16(6, 3);
  put16(20, 56);
  put16(22, 1);
  put32(28, 1024);
  size_t at = 56;
  for (const auto& [type, value] : attributes) {
    // Each attribute is a 24-byte resident header plus its value rounded up to 8: a 14-byte value
    // gives 24 + 14 = 38, rounded to 40.
    const uint32_t length = static_cast<uint32_t>((24 + value.size() + 7) / 8 * 8);
    put32(at, type);
    put32(at + 4, length);
    put32(at + 16, static_cast<uint32_t>(value.size()));
    put16(at + 20, 24);
    std::memcpy(&r[at + 24], value.data(), value.size());
    at += length;
  }
  // The end marker follows the last attribute, and bytes in use include its 8 bytes.
  put32(at, 0xFFFFFFFF);
  put32(24, static_cast<uint32_t>(at + 8));
  // Update sequence 1: the last word of each sector moves into the array.
  put16(48, 1);
  // Each sector's last word is saved into the array at 50 + 2s and replaced by the sequence number
  // 1.
  for (int s = 0; s < 2; ++s) {
    std::memcpy(&r[50 + 2 * s], &r[512 * s + 510], 2);
    put16(512 * s + 510, 1);
  }
  return r;
}

TEST(RecoverFile, ResidentData) {
  TempDir dir;
  CMemoryStorageDev dev(64);
  const std::string text = "resident hello";
  const Bytes record = FileRecordWith({{0x80, Bytes(text.begin(), text.end())}});
  dev.Write(10, record.data(), record.size());
  auto volume = Volume(0, 8);
  auto props = std::make_unique<TestFile>(u"r.txt", text.size());
  // The value of the single attribute starts at byte 80 of the record at sector 10: the attribute
  // at 56 plus its 24-byte header.
  props->runs = std::make_unique<CResidentNTFSDataRunList>(10, 56 + 24);
  auto* node = new CFileNode;
  node->SetProperties(std::move(props));
  volume->AppendChild(node);
  ASSERT_EQ(RecoverFile(dev, *node, dir.File("r.txt"), nullptr), kRecoverWritten);
  EXPECT_EQ(test::ReadFile(dir.File("r.txt")), text);
  EXPECT_EQ(ReadFileToMemory(dev, *node), Bytes(text.begin(), text.end()));
  // No record there: the file fails.
  static_cast<TestFile*>(node->GetProperties())->runs = std::make_unique<CResidentNTFSDataRunList>(20, 80);
  EXPECT_EQ(RecoverFile(dev, *node, dir.File("r2.txt"), nullptr), kRecoverFailed);
}

// An encrypted file of 1000 bytes: 1024 raw bytes are read, 1000 reported,
// and the import stream is kept as "<name>.EFS".
TEST(RecoverVolume, EncryptedFileBecomesItsImportStream) {
  TempDir dir;
  CMemoryStorageDev dev(256);
  const Bytes metadata(300, 0xE5);
  // The record carries a 300-byte value of attribute type 0x100, read through recordSector.
  const Bytes record = FileRecordWith({{0x100, metadata}});
  dev.Write(8, record.data(), record.size());
  const std::string raw = Pattern(1024, 'e');
  dev.Write(100, raw.data(), raw.size());
  auto volume = Volume(0, 2);
  // Cluster 50 at K = 2 is sector 100, where the 1024 raw bytes were written.
  CFileNode* node = AddFile(*volume, u"secret.doc", 1000, {{50, 1}}, kAttrEncrypted);
  Props(node).recordSector = 8;
  Recorder rec;
  RecoverySummary summary;
  ASSERT_EQ(RecoverVolume(dev, dir.path(), *volume, &rec, nullptr, &summary), kRecoverWritten);
  // The callback hears all 1024 raw bytes, then 24 are taken back, leaving the 1000 the summary
  // reports.
  EXPECT_EQ(rec.added, 1024u);
  EXPECT_EQ(rec.subtracted, 24u);
  EXPECT_EQ(summary.bytesWritten, 1000u);
  EXPECT_FALSE(fs::exists(dir.File("1 NTFS/secret.doc")));
  const std::string stream = test::ReadFile(dir.File("1 NTFS/secret.doc.EFS"));
  // 66-byte header, 300 bytes of metadata, 42-byte data header, 512-byte block header and the 1024
  // raw bytes.
  ASSERT_EQ(stream.size(), 66u + 300 + 42 + 512 + 1024);
  const Bytes header = EfsStreamHeader(300);
  EXPECT_EQ(stream.substr(0, 66), std::string(header.begin(), header.end()));
  EXPECT_EQ(stream.substr(4, 8), std::string("R\0O\0B\0S\0", 8));
  EXPECT_EQ(stream.substr(66, 300), std::string(300, '\xE5'));
  const Bytes data = EfsDataStreamHeader();
  EXPECT_EQ(stream.substr(366, 42), std::string(data.begin(), data.end()));
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, stream.data() + at, 4);
    return v;
  };
  // The data block starts at 66 + 300 + 42 = 408; its first word is its length, 1536.
  const size_t block = 408;
  EXPECT_EQ(u32(block), 1024u + 512);
  EXPECT_EQ(u32(block + 28), 1000u);  // meaningful bytes
  EXPECT_EQ(u32(block + 32), 1000u);
  EXPECT_EQ(u32(block + 44), 1024u);
  EXPECT_EQ(stream.substr(block + 512), raw);
  EXPECT_EQ(u32(50), 316u);
}

// ---------------------------------------------------------------- compressed files

std::string Md5(const std::string& path) {
  // Takes the first 32 characters of md5sum's output, the hex digest.
  const auto r = test::RunCommand({"md5sum", path});
  return r.out.substr(0, 32);
}

TEST(RecoverFile, CompressionUnits) {
  ZIDA_REQUIRE_TESTDATA();
  const std::string stream = test::ReadFile(test::TestDataDir() + "/lznt1/lznt1.compressed");
  ASSERT_EQ(stream.size(), 8192u);
  const std::string expectedMd5 = "aa08a14290cd70a8f7bd62e876adf910";  // lznt1.check.txt
  TempDir dir;
  CMemoryStorageDev dev(4096);
  // Sector 800 is cluster 100 at K = 8, and 8192 bytes fill clusters 100-101.
  dev.Write(100 * 8, stream.data(), stream.size());  // clusters 100-101 at K = 8
  struct Case {
    const char* what;
    std::vector<DataRun> runs;
    uint32_t sectorsPerCluster;
    int result;
    std::string md5;  // empty: the raw clusters, or zeros
  } cases[] = {
      {"{100,10},{sparse,6}: one compressed unit", {{100, 10}, {kSparseRunStart, 6}}, 8, kRecoverWritten, expectedMd5},
      {"{100,2},{sparse,14}: one compressed unit", {{100, 2}, {kSparseRunStart, 14}}, 8, kRecoverWritten, expectedMd5},
      {"{100,16}: one stored unit", {{100, 16}}, 8, kRecoverWritten, ""},
      {"{sparse,16}: zeros", {{kSparseRunStart, 16}}, 8, kRecoverWritten, ""},
      {"16 sectors per cluster fails", {{50, 1}, {kSparseRunStart, 15}}, 16, kRecoverFailed, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto volume = Volume(0, c.sectorsPerCluster);
    CFileNode* node = AddFile(*volume, u"c", 65536, c.runs, kAttrCompressed);
    const std::string path = dir.File("c" + std::to_string(i++));
    ASSERT_EQ(RecoverFile(dev, *node, path, nullptr), c.result);
    if (c.result != kRecoverWritten) continue;
    const std::string got = test::ReadFile(path);
    ASSERT_EQ(got.size(), 65536u);
    if (!c.md5.empty()) {
      EXPECT_EQ(Md5(path), c.md5);
    } else if (c.runs[0].IsSparse()) {
      EXPECT_EQ(got, std::string(65536, '\0'));
    } else {
      // A stored unit is the raw clusters: its first 8192 bytes are the stream written there.
      EXPECT_EQ(got.substr(0, 8192), stream);
    }
  }
}

// A compressed file made by Windows: /1.txt of the RAM-slack image, its runs
// taken from its file record.
TEST(RecoverFile, WindowsCompressedFile) {
  ZIDA_REQUIRE_TESTDATA();
  TempDir dir;
  const std::string image = dir.File("ntfs.raw");
  auto r = test::RunCommand({"sh", "-c", "gzip -dc \"$0\" > \"$1\"",
                             test::TestDataDir() + "/ntfs/ntfs-ramslack.raw.gz", image});
  ASSERT_EQ(r.status, 0) << r.err;
  CImageFileDev dev(image);
  ASSERT_TRUE(dev.IsOpen());
  // Partition at 128, 8 sectors per cluster, $MFT at cluster 87125, 1024-byte records; 1.txt is record 39.
  const uint64_t recordSector = 128 + 87125 * 8 + 39 * 2;
  Bytes record(1024);
  ASSERT_TRUE(dev.ReadSectors(record.data(), recordSector, 2));
  // Fix-ups must be undone before attributes are parsed, or the last word of each sector is wrong.
  ASSERT_TRUE(ApplyFixups(record));
  const auto data = FindAttribute(record, kAttrData);
  ASSERT_TRUE(data && !data->header.IsResident() && data->header.IsCompressed());
  // The mapping pairs are copied out of the record and decoded into the runs the writer reads.
  const Bytes pairs(data->MappingPairs().begin(), data->MappingPairs().end());
  ASSERT_FALSE(pairs.empty());
  auto volume = Volume(128, 8);
  auto props = std::make_unique<TestFile>(u"1.txt", 6460, kAttrCompressed);
  auto runs = std::make_unique<CNoneResidentNTFSDataRunList>();
  runs->DecodeMappingPairs(pairs.data(), pairs.size());
  props->runs = std::move(runs);
  auto* node = new CFileNode;
  node->SetProperties(std::move(props));
  volume->AppendChild(node);
  ASSERT_EQ(RecoverFile(dev, *node, dir.File("1.txt"), nullptr), kRecoverWritten);
  EXPECT_EQ(Md5(dir.File("1.txt")), "36f90669011e09f6f82dc12e5383a32e");  // ntfs-ramslack.raw.md5.txt
}

}  // namespace
}  // namespace zida
