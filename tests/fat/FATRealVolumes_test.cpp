// FAT volumes as 4Kn disks, USB bridges, optical media and cameras make
// them, built at test time with mkfs.fat and mtools and recovered with
// zida-cli: every file must come back byte-exact at its path.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixtures/FatImage.h"
#include "fixtures/TestSupport.h"

namespace zida {
namespace {

namespace fs = std::filesystem;
using test::FatImage;

// Every regular file below `root` by its path from there.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = test::ReadFile(e.path().string());
  return files;
}

// Recovers `image` and compares what lies below its one volume folder.
void ExpectRecovered(const test::TempDir& dir, const std::string& image, const std::string& volume,
                     const std::map<std::string, std::string>& want) {
  const auto r = test::RunCli(dir, {"recover", image, "--to", "out", "--no-raw"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto got = FilesBelow(dir.File("out/" + volume));
  for (const auto& [path, bytes] : want) {
    ASSERT_TRUE(got.count(path)) << path << " is missing; " << r.out;
    EXPECT_TRUE(got[path] == bytes) << path << " differs (" << got[path].size() << " bytes)";
    got.erase(path);
  }
  for (const auto& [path, bytes] : got) ADD_FAILURE() << path << " was not on the volume";
}

struct GeometryCase {
  const char* what;
  int fatBits;
  uint64_t kilobytes;
  std::vector<std::string> mkfsArgs;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.what; }

class FatGeometry : public ::testing::TestWithParam<GeometryCase> {};

// Sectors of 1024 to 4096 bytes and clusters of up to 512 KiB: every field
// of the BPB counts the volume's own sectors.
TEST_P(FatGeometry, EveryFileComesBackAtItsPath) {
  const GeometryCase& c = GetParam();
  if (!FatImage::HaveTools()) GTEST_FAIL() << "mkfs.fat and mtools are not installed";
  test::TempDir dir;
  FatImage fat(dir, "fat.img", c.fatBits, c.kilobytes, c.mkfsArgs);
  ASSERT_TRUE(fat.ok());
  const std::map<std::string, std::string> want = {
      {"top.txt", "hello\n"},
      {"Sub/A long name.bin", FatImage::Bytes(700000, 1)},
      {"Sub/small.txt", FatImage::Bytes(1500, 2)},
      {"Sub/Deeper/third file.dat", FatImage::Bytes(90000, 3)},
  };
  fat.MakeDir("Sub");
  fat.MakeDir("Sub/Deeper");
  for (const auto& [path, bytes] : want) fat.AddFile(path, bytes);
  ASSERT_TRUE(fat.ok());
  ExpectRecovered(dir, "fat.img", "1 FAT" + std::to_string(c.fatBits), want);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, FatGeometry,
    ::testing::Values(GeometryCase{"FAT32 of 2048-byte sectors", 32, 300000, {"-S", "2048"}},
                      GeometryCase{"FAT32 of 4096-byte sectors", 32, 300000, {"-S", "4096"}},
                      GeometryCase{"FAT16 of 1024-byte sectors", 16, 100000, {"-S", "1024"}},
                      GeometryCase{"FAT16 of 4096-byte sectors, 64 KiB clusters", 16, 300000, {"-S", "4096", "-s", "16"}},
                      GeometryCase{"FAT16 of 2048-byte sectors, 128 KiB clusters", 16, 600000, {"-S", "2048", "-s", "64"}},
                      GeometryCase{"FAT12 of 4096-byte sectors, 512 KiB clusters", 12, 1000000,
                                   {"-S", "4096", "-s", "128"}}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// A deleted folder of several clusters: its chain is gone, so its later
// clusters are found only as directory sectors and become "LOST DIR/DIR%d".
// A long name whose pieces end one cluster (the short entry, or the short
// entry and a last piece, starting the next) must still name its file, and
// the cluster holding its short entry belongs with the cluster before.
TEST(FatDeletedFolder, LongNameAcrossAClusterEdgeKeepsItsFolder) {
  if (!FatImage::HaveTools()) GTEST_FAIL() << "mkfs.fat and mtools are not installed";
  test::TempDir dir;
  // 512-byte clusters of 16 entries: ".", "..", then names of three entries
  // (two pieces and the short entry) from entry 2 on. The folder's clusters
  // end inside names 4 (short entry next), 15 (a piece and the short entry
  // next) and 20, and between names 9 and 10.
  FatImage fat(dir, "fat.img", 16, 16384, {"-s", "1"});
  ASSERT_TRUE(fat.ok());
  fat.MakeDir("Deep folder");
  std::map<std::string, std::string> files;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "long file name " + std::to_string(100 + i) + ".txt";
    files[name] = FatImage::Bytes(700 + 37 * i, 10 + i);
    fat.AddFile("Deep folder/" + name, files[name]);
  }
  fat.DeleteTree("Deep folder");
  ASSERT_TRUE(fat.ok());
  const auto r = test::RunCli(dir, {"recover", "fat.img", "--to", "out", "--no-raw"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const auto got = FilesBelow(dir.File("out/1 FAT16"));
  // The first two clusters are the folder; the third starts between two
  // names and can be told from nothing: it and the clusters stitched to it
  // make one lost folder.
  std::set<std::string> lostFolders;
  for (const auto& [name, bytes] : files) {
    const int n = std::stoi(name.substr(15, 3));
    std::string found;
    for (const auto& [path, b] : got)
      if (path.ends_with("/" + name)) found = path;
    ASSERT_FALSE(found.empty()) << name << " lost its long name; " << r.out;
    EXPECT_TRUE(got.at(found) == bytes) << found << " differs";
    if (n < 110) {
      EXPECT_EQ(found, "Deep folder/" + name);
    } else {
      EXPECT_TRUE(found.starts_with("LOST DIR/DIR")) << found;
      lostFolders.insert(found.substr(0, found.rfind('/')));
    }
  }
  EXPECT_EQ(lostFolders.size(), 1u) << "the stitched clusters stay with the lost folder they continue";
  EXPECT_EQ(got.size(), files.size());
}

// A folder name of 248 characters takes 20 long-name pieces and its short
// entry: in a deleted folder of 512-byte clusters it runs over a cluster
// edge, and the cluster that ends it starts with pieces. The folder and the
// file in it keep their names.
TEST(FatDeletedFolder, FolderOf248CharactersKeepsItsPath) {
  if (!FatImage::HaveTools()) GTEST_FAIL() << "mkfs.fat and mtools are not installed";
  std::string longest;
  for (int i = 0; i < 248; ++i) longest += static_cast<char>((i % 10 == 9) ? ' ' : 'a' + i % 26);
  longest.back() = 'z';
  const std::string file = "A file with a long name.txt", bytes = FatImage::Bytes(1000, 7);
  // The name starts at entry 2, 4 or 8 of the folder's first cluster of 16.
  for (int pads : {0, 1, 3}) {
    SCOPED_TRACE(pads);
    test::TempDir dir;
    FatImage fat(dir, "fat.img", 16, 16384, {"-s", "1"});
    fat.MakeDir("Deep folder");
    for (int i = 0; i < pads; ++i) fat.AddFile("Deep folder/pad " + std::to_string(i) + ".txt", "pad");
    fat.MakeDir("Deep folder/" + longest);
    fat.AddFile("Deep folder/" + longest + "/" + file, bytes);
    fat.DeleteTree("Deep folder");
    ASSERT_TRUE(fat.ok());
    const auto r = test::RunCli(dir, {"recover", "fat.img", "--to", "out", "--no-raw"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const auto got = FilesBelow(dir.File("out/1 FAT16"));
    const std::string path = "Deep folder/" + longest + "/" + file;
    std::string all;
    for (const auto& [p, b] : got) all += p + "\n";
    ASSERT_TRUE(got.count(path)) << all;
    EXPECT_TRUE(got.at(path) == bytes);
  }
}

}  // namespace
}  // namespace zida
