// zida-cli list and recover on volumes made by the real tools: the saved
// files must be byte for byte the originals, at their paths.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fixtures/FatImage.h"
#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"

namespace zida {
namespace {

namespace fs = std::filesystem;
using test::RunCli;
using test::TempDir;

// Every regular file below `root` by its path from there, with its bytes;
// NTFS system files ($MFT, ...) left out.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Only regular files; any path containing '$' is dropped, which leaves out NTFS system files
    // wherever they land.
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), root).string();
    if (rel.find('$') != std::string::npos) continue;
    files[rel] = test::ReadFile(e.path().string());
  }
  return files;
}

TEST(CliRecover, FatVolumeRoundTrip) {
  if (!test::FatImage::HaveTools()) GTEST_FAIL() << "mkfs.fat and mtools are not installed";
  TempDir dir;
  test::FatImage fat(dir, "fat.img", 16, 16384);
  ASSERT_TRUE(fat.ok());
  const std::string big = test::FatImage::Bytes(70000, 1), small = "hello\n";
  fat.MakeDir("Docs");
  fat.AddFile("Docs/Report 2024.bin", big);
  fat.AddFile("Read me.txt", small);

  // Recovered files land under a folder named by candidate number and file system, here "1 FAT16".
  auto r = RunCli(dir, {"recover", "fat.img", "--to", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Saving is completed."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 files have already been recovered."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Files are saved in: out"), std::string::npos) << r.out;
  const auto files = FilesBelow(dir.File("out"));
  ASSERT_EQ(files.size(), 2u) << r.out << r.err;
  EXPECT_EQ(files.at("1 FAT16/Docs/Report 2024.bin"), big);
  EXPECT_EQ(files.at("1 FAT16/Read me.txt"), small);

  // A second run into the same folder never touches the first one's files.
  r = RunCli(dir, {"recover", "fat.img", "--to=out", "--partitions", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FilesBelow(dir.File("out")).size(), 4u);
  EXPECT_EQ(test::ReadFile(dir.File("out/1 FAT16_000/Read me.txt")), small);

  r = RunCli(dir, {"list", "fat.img", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // list --json gives each entry's path, folder flag and size.
  EXPECT_NE(r.out.find("{\"path\": \"1 FAT16/Docs/Report 2024.bin\", \"folder\": false, \"size\": 70000"),
            std::string::npos)
      << r.out;
  r = RunCli(dir, {"list", "fat.img"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The plain listing shows folders with a trailing slash.
  EXPECT_NE(r.out.find("1 FAT16/Docs/\n"), std::string::npos) << r.out;
}

// Plain, resident, fragmented-by-folder and compressed files of an ntfs-3g volume.
TEST(CliRecover, NtfsVolumeRoundTrip) {
  if (const std::string missing = test::NtfsToolsMissing(); !missing.empty()) GTEST_FAIL() << missing;
  TempDir dir;
  test::NtfsVolumeImage volume(dir.File("ntfs.img"), 32 << 20);
  ASSERT_TRUE(volume.ok()) << volume.error();
  ASSERT_TRUE(volume.Mount("compression")) << volume.error();
  std::string text;
  // Lines "0\n" to "19999\n", 108,890 bytes of repetitive text that compresses well.
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
  const std::string data = test::PatternBytes(150000, 7);
  ASSERT_TRUE(volume.MakeDirs("docs/deeper"));
  ASSERT_TRUE(volume.Write("docs/deeper/data.bin", data));
  ASSERT_TRUE(volume.Write("tiny.txt", "resident\n"));
  ASSERT_TRUE(volume.MakeDirs("packed"));
  // 0x800 is the Windows compressed attribute; set on the folder so the file written into it next
  // is compressed.
  ASSERT_TRUE(volume.SetAttributes("packed", 0x800));
  ASSERT_TRUE(volume.Write("packed/numbers.txt", text));
  // A 1 MiB sparse file with "middle" at offset 500000, rebuilt below as zeros around those six
  // bytes.
  ASSERT_TRUE(volume.WriteSparse("holes.bin", 1 << 20, 500000, "middle"));
  ASSERT_TRUE(volume.Unmount());

  auto r = RunCli(dir, {"recover", "ntfs.img", "--to", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto files = FilesBelow(dir.File("out"));
  std::string holes(1 << 20, '\0');
  holes.replace(500000, 6, "middle");
  const std::map<std::string, std::string> want = {
      {"1 NTFS/docs/deeper/data.bin", data},
      {"1 NTFS/tiny.txt", "resident\n"},
      {"1 NTFS/packed/numbers.txt", text},
      {"1 NTFS/holes.bin", holes},
  };
  for (const auto& [path, bytes] : want) {
    // ASSERT stops at the first missing path, since files.at would throw on it.
    ASSERT_TRUE(files.count(path)) << path << "\n" << r.out << r.err;
    EXPECT_TRUE(files.at(path) == bytes) << path << ": " << files.at(path).size() << " bytes, want " << bytes.size();
  }
  // Besides the four, no other non-system file may come back.
  EXPECT_EQ(files.size(), want.size());

  // The listing shows the resident file, and that the packed file really is
  // compressed: its first run holds fewer clusters than its size needs.
  r = RunCli(dir, {"list", "ntfs.img"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("resident              1 NTFS/tiny.txt\n"), std::string::npos) << r.out;
  // Takes the whole listing line of the packed file, from the newline before its path to the next
  // one.
  const size_t line = r.out.rfind('\n', r.out.find("1 NTFS/packed/numbers.txt"));
  const std::string row = r.out.substr(line + 1, r.out.find('\n', line + 1) - line - 1);
  const size_t plus = row.find('+');
  ASSERT_NE(plus, std::string::npos) << row;
  // The number after '+' is read as the first run's cluster count; 108,890 bytes need (108890 +
  // 4095) / 4096 = 27 clusters of 4 KiB uncompressed, so fewer means compression.
  EXPECT_LT(std::stoul(row.substr(plus + 1)), (text.size() + 4095) / 4096) << row;
}

TEST(CliRecover, UsageAndNothingFound) {
  TempDir dir;
  test::WriteFile(dir.File("zero.img"), std::string(1 << 20, '\0'));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"recover", "zero.img"}, 2, "--to DIR is required"},
      {{"recover", "zero.img", "--to"}, 2, "--to needs a value"},
      {{"recover", "zero.img", "--to", "o", "--to", "p"}, 2, "--to is given twice"},
      {{"list", "zero.img", "--partitions", "x1"}, 2, "--partitions takes"},
      {{"list", "absent.img"}, 2, "absent.img"},
      {{"list", "zero.img"}, 1, "No files found"},
  };
  // Each case must exit with its status, 2 for usage errors and 1 when the zeroed image holds no
  // files, and name its problem on stderr.
  for (const Case& c : cases) {
    const auto r = RunCli(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(CliRecover, CandidateNumbersAreChecked) {
  if (!test::FatImage::HaveTools()) GTEST_FAIL() << "mkfs.fat and mtools are not installed";
  TempDir dir;
  test::FatImage fat(dir, "fat.img", 16, 16384);
  ASSERT_TRUE(fat.ok());
  fat.AddFile("a.txt", "a");
  // The volume yields only candidate 1, so asking for 2 is a usage error with status 2.
  const auto r = RunCli(dir, {"list", "fat.img", "--partitions", "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("there is no candidate 2"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zida
