// A scan over a source with bad sectors, with every engine: the good sectors
// around a bad one still reach each engine, a file right after a bad sector is
// found and saved byte-exact, no bad sector is read more than twice in the
// scan, and recovery never asks for a sector the scan found bad.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "catalogue/RecoveryWriter.h"
#include "catalogue/TreeBuilder.h"
#include "core/Text.h"
#include "fat/ExFATSearchController.h"
#include "fixtures/ExFatImage.h"
#include "fixtures/FatImage.h"
#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"
#include "partition/SearchedPartitionInfo.h"
#include "raw/RAWSearchController.h"
#include "raw/RawFileSet.h"
#include "raw/RawTree.h"
#include "scan/IntelligentSearchController.h"
#include "session/ScanSession.h"
#include "storage/BadSectorMap.h"
#include "storage/MemoryStorageDev.h"

namespace zida {
namespace {

using test::FatImage;
using test::TempDir;

constexpr uint64_t kSector = 512;

// The sector where `needle` (which must be there) starts in `disk`.
uint64_t SectorOf(const std::string& disk, const std::string& needle) {
  const size_t at = disk.find(needle);
  EXPECT_NE(at, std::string::npos);
  return at == std::string::npos ? 0 : at / kSector;
}

std::string Utf16Bytes(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// Scans `disk` held in memory with the sectors `bad` unreadable, builds the
// tree of the candidate of `kind` at `volumeStart` (or the signature-only tree
// for kind -1), and saves `path` from it, which must come out as `content`.
void ExpectSavedDespiteBadSectors(const std::string& disk, const std::vector<uint64_t>& bad, int kind,
                                  uint64_t volumeStart, const std::string& path, const std::string& content) {
  CMemoryStorageDev dev(std::vector<uint8_t>(disk.begin(), disk.end()));
  for (uint64_t s : bad) dev.MarkBad(s);

  CScanSession session(&dev);
  ASSERT_TRUE(session.Run(nullptr));
  CBadSectorMap& map = session.BadSectors();
  for (uint64_t s : bad) {
    EXPECT_TRUE(map.Intersects(s, 1)) << "sector " << s;
    EXPECT_LE(dev.ReadsOf(s), 2u) << "sector " << s;
  }
  EXPECT_EQ(map.SectorCount(), bad.size());

  // Everything after the scan reads through the session's map.
  std::vector<CSearchedPartitionInfo*> chosen;
  if (kind >= 0) {
    for (const auto& p : session.Candidates())
      if (p->GetRecordKind() == kind && p->start == volumeStart) chosen.push_back(p.get());
    ASSERT_EQ(chosen.size(), 1u) << session.Candidates().size() << " candidates";
  } else {
    ASSERT_TRUE(session.Candidates().empty());
  }
  std::unique_ptr<CFileSystemNode> root = BuildResultTree(session, chosen).root;
  ASSERT_NE(root, nullptr);
  CFileNode* volume = root->GetFirstChild();
  ASSERT_NE(volume, nullptr);
  const auto paths = test::TreePaths(volume);
  std::string listed;
  for (const auto& [p, n] : paths) listed += " " + p;
  ASSERT_TRUE(paths.count(path)) << path << " not among:" << listed;
  CFileNode* node = const_cast<CFileNode*>(paths.at(path));
  root->SetCheck(volume, false, kUnchecked);
  root->SetCheck(node, false, kChecked);

  TempDir dir;
  std::string out;
  RecoverySummary summary;
  const size_t readsBefore = dev.Reads().size();
  ASSERT_EQ(RecoverVolume(dev, dir.path(), *volume, nullptr, &out, &summary, &map), kRecoverWritten);
  EXPECT_EQ(summary.filesWritten, 1u);
  EXPECT_TRUE(test::ReadFile(out + "/" + path) == content) << path;
  for (size_t i = readsBefore; i < dev.Reads().size(); ++i) {
    const auto [first, count] = dev.Reads()[i];
    for (uint64_t s : bad) EXPECT_FALSE(s >= first && s - first < count) << "recovery read bad sector " << s;
  }
  const auto preview = ReadFileToMemory(dev, *node, &map);
  ASSERT_TRUE(preview.has_value());
  EXPECT_TRUE(std::string(preview->begin(), preview->end()) == content);
}

TEST(BadSectors, FatFileRightAfterBadSectorsIsFoundAndSaved) {
  if (!FatImage::HaveTools() || !test::HaveTool("sfdisk")) GTEST_SKIP() << "needs mkfs.fat, mtools and sfdisk";
  TempDir dir;
  FatImage img(dir, "vol.img", 32, 40 * 1024, {"-s", "1"});
  img.AddFile("FILLER.BIN", FatImage::Bytes(300000, 1));
  img.MakeDir("SUB");
  img.AddFile("SUB/PAD.BIN", FatImage::Bytes(70000, 2));
  const std::string content = FatImage::Bytes(90000, 3);
  img.AddFile("SUB/AFTER.BIN", content);
  ASSERT_TRUE(img.ok());
  const std::string disk = test::ReadFile(img.WithMbr("disk.img", 2048));
  // One bad sector right before the folder's entries, one right before the data.
  const uint64_t entries = SectorOf(disk, "AFTER   BIN"), data = SectorOf(disk, content.substr(0, 4096));
  ExpectSavedDespiteBadSectors(disk, {entries - 1, data - 1}, kRecordFat, 2048, "SUB/AFTER.BIN", content);
}

TEST(BadSectors, NtfsFileRightAfterBadSectorsIsFoundAndSaved) {
  if (const std::string missing = test::NtfsToolsMissing(); !missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  const std::string content = test::PatternBytes(150000, 21);
  test::NtfsVolumeImage ntfs(dir.File("ntfs.img"), 16 << 20);
  ASSERT_TRUE(ntfs.ok()) << ntfs.error();
  ASSERT_TRUE(ntfs.Mount()) << ntfs.error();
  ASSERT_TRUE(ntfs.MakeDirs("docs"));
  ASSERT_TRUE(ntfs.Write("docs/pad.bin", test::PatternBytes(70000, 22)));
  ASSERT_TRUE(ntfs.Write("docs/after.bin", content));
  ASSERT_TRUE(ntfs.Unmount());
  const std::string diskPath = dir.File("disk.img");
  ASSERT_TRUE(test::MakeDiskWithPartition(diskPath, ntfs.path(), 2048, 2048 + (16 << 20) / kSector + 2048));
  const std::string disk = test::ReadFile(diskPath);
  // The file record (the first place its name stands) and the data.
  const uint64_t record = SectorOf(disk, Utf16Bytes(u"after.bin")), data = SectorOf(disk, content.substr(0, 4096));
  ExpectSavedDespiteBadSectors(disk, {record - 1, data - 1}, kRecordNtfs, 2048, "docs/after.bin", content);
}

TEST(BadSectors, ExFatFileRightAfterBadSectorsIsFoundAndSaved) {
  if (const std::string missing = test::ExFatToolsMissing(); !missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  const std::string image = dir.File("disk.img");
  const uint64_t offset = 2048 * kSector, size = 32ull << 20;
  const std::string content = test::PatternBytes(120000, 31);
  std::string error;
  ASSERT_TRUE(test::MakeExFat(image, offset, size, {"-c", "4096"}, &error)) << error;
  // Padding before the folder and before the file, so that the sectors
  // before the folder's entries and before the file's data are file data.
  ASSERT_TRUE(test::WithMountedExFat(image, offset, size, [&](const std::string& m) {
    test::WriteFile(m + "/pad.bin", test::PatternBytes(70000, 32));
    std::filesystem::create_directory(m + "/sub");
    test::WriteFile(m + "/sub/pad.bin", test::PatternBytes(30000, 33));
    test::WriteFile(m + "/sub/after.bin", content);
  }, &error)) << error;
  const std::string disk = test::ReadFile(image);
  const uint64_t entries = SectorOf(disk, Utf16Bytes(u"after.bin")), data = SectorOf(disk, content.substr(0, 4096));
  ExpectSavedDespiteBadSectors(disk, {entries - 1, data - 1}, kRecordExFat, 2048, "sub/after.bin", content);
}

// ------------------------------------------------------------ folders

// Scans `disk` held in memory with the sectors `bad` unreadable and lists the
// paths of the tree of the candidate of `kind` at `volumeStart`.
std::set<std::string> ListedDespiteBadSectors(const std::string& disk, const std::vector<uint64_t>& bad, int kind,
                                              uint64_t volumeStart) {
  CMemoryStorageDev dev(std::vector<uint8_t>(disk.begin(), disk.end()));
  for (uint64_t s : bad) dev.MarkBad(s);
  CScanSession session(&dev);
  EXPECT_TRUE(session.Run(nullptr));
  std::vector<CSearchedPartitionInfo*> chosen;
  for (const auto& p : session.Candidates())
    if (p->GetRecordKind() == kind && p->start == volumeStart) chosen.push_back(p.get());
  EXPECT_EQ(chosen.size(), 1u) << session.Candidates().size() << " candidates";
  if (chosen.size() != 1) return {};
  std::unique_ptr<CFileSystemNode> root = BuildResultTree(session, chosen).root;
  std::set<std::string> paths;
  if (root && root->GetFirstChild())
    for (const auto& [path, node] : test::TreePaths(root->GetFirstChild())) paths.insert(path);
  return paths;
}

// Every path of `want` is listed; says which are not.
void ExpectListed(const std::set<std::string>& listed, const std::vector<std::string>& want) {
  std::string missing;
  for (const std::string& path : want)
    if (!listed.count(path)) missing += " " + path;
  EXPECT_TRUE(missing.empty()) << want.size() << " wanted, missing:" << missing;
}

std::string Numbered(const char* format, int i) {
  char name[32];
  std::snprintf(name, sizeof name, format, i);
  return name;
}

// A bad sector inside a folder's cluster costs the entries in that sector
// only: the sub-folder's chain and the fixed root of FAT16 alike.
TEST(BadSectors, FatFolderKeepsTheEntriesAroundABadSector) {
  if (!FatImage::HaveTools() || !test::HaveTool("sfdisk")) GTEST_SKIP() << "needs mkfs.fat, mtools and sfdisk";
  TempDir dir;
  // Clusters of 8 sectors: one cluster holds the folder's 50 entries.
  FatImage img(dir, "vol.img", 16, 40 * 1024, {"-s", "8"});
  img.MakeDir("SUB");
  constexpr int kFiles = 48;
  for (int i = 0; i < kFiles; ++i) {
    img.AddFile(Numbered("SUB/F%02d.TXT", i), "sub " + std::to_string(i));
    img.AddFile(Numbered("R%02d.TXT", i), "root " + std::to_string(i));
  }
  ASSERT_TRUE(img.ok());
  const std::string disk = test::ReadFile(img.WithMbr("disk.img", 2048));
  // The sector of the 21st entry of each folder goes bad.
  const uint64_t badSub = SectorOf(disk, "F20     TXT"), badRoot = SectorOf(disk, "R20     TXT");
  ASSERT_NE(badSub, SectorOf(disk, "F00     TXT"));
  ASSERT_NE(badRoot, SectorOf(disk, "R00     TXT"));
  std::vector<std::string> want;
  for (int i = 0; i < kFiles; ++i) {
    if (SectorOf(disk, Numbered("F%02d     TXT", i)) != badSub) want.push_back(Numbered("SUB/F%02d.TXT", i));
    if (SectorOf(disk, Numbered("R%02d     TXT", i)) != badRoot) want.push_back(Numbered("R%02d.TXT", i));
  }
  ASSERT_GE(want.size(), 2u * kFiles - 40);
  ASSERT_LT(want.size(), 2u * kFiles);
  ExpectListed(ListedDespiteBadSectors(disk, {badSub, badRoot}, kRecordFat, 2048), want);
}

TEST(BadSectors, ExFatFolderKeepsTheEntriesAroundABadSector) {
  if (const std::string missing = test::ExFatToolsMissing(); !missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  const std::string image = dir.File("disk.img");
  const uint64_t offset = 2048 * kSector, size = 32ull << 20;
  std::string error;
  ASSERT_TRUE(test::MakeExFat(image, offset, size, {"-c", "4096"}, &error)) << error;
  constexpr int kFiles = 40;  // three entries each: one 4 KiB cluster
  ASSERT_TRUE(test::WithMountedExFat(image, offset, size, [&](const std::string& m) {
    std::filesystem::create_directory(m + "/sub");
    for (int i = 0; i < kFiles; ++i) test::WriteFile(m + Numbered("/sub/f%02d.txt", i), "sub " + std::to_string(i));
  }, &error)) << error;
  const std::string disk = test::ReadFile(image);
  // An entry set: the file entry, the stream entry, then the name entry
  // whose characters start at its byte 2.
  const auto setSectors = [&](int i) {
    const uint64_t name = disk.find(Utf16Bytes(ToUtf16(Numbered("f%02d.txt", i))));
    EXPECT_NE(name, std::string::npos);
    const uint64_t set = name - 2 - 64;
    return std::pair<uint64_t, uint64_t>{set / kSector, (set + 95) / kSector};
  };
  const uint64_t bad = setSectors(20).second;
  ASSERT_NE(bad, setSectors(0).first);
  std::vector<std::string> want;
  for (int i = 0; i < kFiles; ++i) {
    const auto [first, last] = setSectors(i);
    if (first != bad && last != bad) want.push_back(Numbered("sub/f%02d.txt", i));
  }
  ASSERT_GE(want.size(), kFiles - 8u);
  ASSERT_LT(want.size(), size_t{kFiles});
  ExpectListed(ListedDespiteBadSectors(disk, {bad}, kRecordExFat, 2048), want);
}

// Folders whose own records are gone are named by their entries in their
// parent's index block; a bad sector in that block costs the entries in it only.
TEST(BadSectors, NtfsIndexBlockNamesTheFoldersAroundABadSector) {
  if (const std::string missing = test::NtfsToolsMissing(); !missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  constexpr int kFolders = 40;
  test::NtfsVolumeImage ntfs(dir.File("ntfs.img"), 16 << 20);
  ASSERT_TRUE(ntfs.ok()) << ntfs.error();
  ASSERT_TRUE(ntfs.Mount()) << ntfs.error();
  for (int i = 0; i < kFolders; ++i) {
    ASSERT_TRUE(ntfs.MakeDirs(Numbered("docs/sub%02d", i)));
    ASSERT_TRUE(ntfs.Write(Numbered("docs/sub%02d/", i) + Numbered("f%02d.bin", i), test::PatternBytes(3000, i)));
  }
  ASSERT_TRUE(ntfs.Unmount());
  const std::string diskPath = dir.File("disk.img");
  ASSERT_TRUE(test::MakeDiskWithPartition(diskPath, ntfs.path(), 2048, 2048 + (16 << 20) / kSector + 2048));
  std::string disk = test::ReadFile(diskPath);
  const uint64_t volume = 2048 * kSector;
  // Each sub-folder's own record goes, and its entry in an index block of
  // "docs" is found: 96 bytes, the name 82 bytes in. A few entries stand in
  // the index root of the record of "docs", which stays.
  const std::string docs = Utf16Bytes(u"docs");
  std::vector<uint64_t> entryAt(kFolders, 0);  // 0: in the index root
  for (int i = 0; i < kFolders; ++i) {
    const std::string name = Utf16Bytes(ToUtf16(Numbered("sub%02d", i)));
    int records = 0;
    for (size_t at = disk.find(name, volume); at != std::string::npos; at = disk.find(name, at + 1)) {
      const uint64_t record = at - (at - volume) % 1024, block = at - (at - volume) % 4096;
      if (disk.compare(record, 4, "FILE") == 0) {
        if (disk.substr(record, 1024).find(docs) != std::string::npos) continue;
        std::fill(disk.begin() + record, disk.begin() + record + 1024, '\0');
        ++records;
      } else if (disk.compare(block, 4, "INDX") == 0) {
        entryAt[i] = at - 82;
      }
    }
    ASSERT_EQ(records, 1) << i;
  }
  // The last sector of the first entry from the 21st on that lies in a block.
  int cut = 20;
  while (cut < kFolders && entryAt[cut] == 0) ++cut;
  ASSERT_LT(cut, kFolders);
  const uint64_t bad = (entryAt[cut] + 95) / kSector;
  std::vector<std::string> want;
  for (int i = 0; i < kFolders; ++i)
    if (entryAt[i] == 0 || (entryAt[i] / kSector != bad && (entryAt[i] + 95) / kSector != bad))
      want.push_back(Numbered("docs/sub%02d/", i) + Numbered("f%02d.bin", i));
  ASSERT_GE(want.size(), kFolders - 10u);
  ASSERT_LT(want.size(), size_t{kFolders});
  ExpectListed(ListedDespiteBadSectors(disk, {bad}, kRecordNtfs, 2048), want);
}

TEST(BadSectors, CarvedFileRightAfterABadSectorIsFoundAndSaved) {
  ZIDA_REQUIRE_TESTDATA();
  const std::string jpeg = test::ReadFile(test::TestDataDir() + "/formats/pillow/hopper.jpg");
  ASSERT_FALSE(jpeg.empty());
  // The picture at sector 5001 of the first block, the bad sector before it.
  std::string disk(8 << 20, '\0');
  const uint64_t at = 5001;
  disk.replace(at * kSector, jpeg.size(), jpeg);
  ExpectSavedDespiteBadSectors(disk, {at - 1}, -1, 0, "JPEG Graphics file(.jpg.jpeg)/FILE001.JPG", jpeg);
}

}  // namespace
}  // namespace zida
