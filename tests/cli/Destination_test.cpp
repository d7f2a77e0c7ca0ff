// zida-cli recover onto destinations that cannot take everything: too little
// free space (refused, or with --force saved as far as it goes) and a
// read-only file system.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Text.h"
#include "fixtures/FatImage.h"
#include "fixtures/TestSupport.h"
#include "fixtures/TmpfsMount.h"

namespace zida {
namespace {

namespace fs = std::filesystem;
using test::FatImage;
using test::RunCli;
using test::TempDir;
using test::TmpfsMount;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CliDestination, TooLittleFreeSpaceIsRefusedUnlessForced) {
  if (!FatImage::HaveTools()) GTEST_FAIL() << "mkfs.fat and mtools are not installed";
  TempDir dir;
  FatImage fat(dir, "fat.img", 16, 16384);
  // The tree holds them newest first: D and C fill 180000 of the 262144
  // bytes, B meets the end, A fits in what B's removal gives back.
  const std::string a = FatImage::Bytes(30000, 1), b = FatImage::Bytes(150000, 2), c = FatImage::Bytes(90000, 3),
                    d = FatImage::Bytes(90000, 4);
  fat.AddFile("A.BIN", a);
  fat.AddFile("B.BIN", b);
  fat.AddFile("C.BIN", c);
  fat.AddFile("D.BIN", d);
  ASSERT_TRUE(fat.ok());
  fs::create_directory(dir.File("small"));
  TmpfsMount small(dir.File("small"), "size=256k");
  if (!small.ok()) GTEST_SKIP() << small.error();

  auto r = RunCli(dir, {"recover", "fat.img", "--no-raw", "--to", "small/out"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "The free space is not enough, please select other drives!")) << r.err;
  EXPECT_FALSE(fs::exists(dir.File("small/out"))) << "a refused run wrote something";

  // Forced: B.BIN meets the full file system and is dropped; the rest arrive whole.
  r = RunCli(dir, {"recover", "fat.img", "--no-raw", "--force", "--to", "small/out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "The free space is not enough")) << r.err;
  EXPECT_TRUE(Has(r.out, "3 files have already been recovered.")) << r.out;
  EXPECT_TRUE(Has(r.out, "Total recovered size " + ToUtf8(FormatSizeW(a.size() + c.size() + d.size())) + "."))
      << r.out;
  EXPECT_TRUE(Has(r.out, "1 files could not be saved")) << r.out;
  // The reason reaches the user, not only the log.
  EXPECT_TRUE(Has(r.err, "1 FAT16/B.BIN: cannot write: No space left on device")) << r.err;
  const std::string out = dir.File("small/out/1 FAT16/");
  EXPECT_TRUE(test::ReadFile(out + "A.BIN") == a);
  EXPECT_TRUE(test::ReadFile(out + "C.BIN") == c);
  EXPECT_TRUE(test::ReadFile(out + "D.BIN") == d);
  EXPECT_FALSE(fs::exists(out + "B.BIN")) << "the file that did not fit was left half written";
}

TEST(CliDestination, ReadOnlyFileSystemIsRefused) {
  if (!FatImage::HaveTools()) GTEST_FAIL() << "mkfs.fat and mtools are not installed";
  TempDir dir;
  FatImage fat(dir, "fat.img", 16, 16384);
  fat.AddFile("A.TXT", "some text\n");
  ASSERT_TRUE(fat.ok());
  fs::create_directory(dir.File("ro"));
  TmpfsMount ro(dir.File("ro"), "size=1m");
  if (!ro.ok()) GTEST_SKIP() << ro.error();
  fs::create_directory(dir.File("ro/existing"));
  ASSERT_TRUE(ro.RemountReadOnly());

  for (const char* to : {"ro/existing", "ro/new"}) {
    SCOPED_TRACE(to);
    const auto r = RunCli(dir, {"recover", "fat.img", "--no-raw", "--to", to});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "The drive is not writable!")) << r.err;
    EXPECT_FALSE(Has(r.out, "have already been recovered")) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir.File("ro/new")));
  EXPECT_TRUE(fs::is_empty(dir.File("ro/existing")));
}

}  // namespace
}  // namespace zida
