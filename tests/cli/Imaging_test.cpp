/*
 * Drives zida-cli's image command on a FAT32 volume behind an MBR: a first run copies the disk
 * byte for byte and writes a finished map, a second run continues from that map without changing
 * the copy, and a scan given a map with an unreadable stretch reports those sectors as bad. A
 * table of bad argument sets then checks each exit status and message, and that an existing target
 * keeps its bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures/FatImage.h"
#include "fixtures/TestSupport.h"

namespace zida {
namespace {

using test::CommandResult;
using test::FatImage;
using test::TempDir;

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) { return test::RunCli(dir, std::move(args)); }

TEST(CliImage, CopiesContinuesAndScansWithTheMap) {
  if (!FatImage::HaveTools()) GTEST_SKIP() << "mkfs.fat and mtools are needed";
  TempDir dir;
  FatImage fat(dir, "vol.img", 32, 40 * 1024);
  ASSERT_TRUE(fat.ok());
  fat.AddFile("report.txt", FatImage::Bytes(200000, 3));
  // WithMbr is given 2048, placing the volume at byte 0x100000, which is where the hole in
  // holes.map below begins.
  const std::string source = fat.WithMbr("disk.img", 2048);

  const CommandResult first = Cli(dir, {"image", source, dir.File("copy.img")});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("Bad:       0 sectors"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("zida-cli scan " + dir.File("copy.img") + " --map " + dir.File("copy.map")),
            std::string::npos)
      << first.out;
  EXPECT_TRUE(test::ReadFile(dir.File("copy.img")) == test::ReadFile(source));
  EXPECT_NE(test::ReadFile(dir.File("copy.map")).find("# Finished"), std::string::npos);

  // Again: the map says it is done, nothing is read or lost.
  const CommandResult again = Cli(dir, {"image", source, dir.File("copy.img")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("Continued"), std::string::npos) << again.err;
  EXPECT_TRUE(test::ReadFile(dir.File("copy.img")) == test::ReadFile(source));

  // A copy whose map says the first data sectors of the volume were unreadable:
  // the scan takes them as bad and says so.
  char rest[32];
  // The map marks 0x0 to 0x100000 read, the 0x400 bytes from 0x100000 unreadable and the rest,
  // size minus 0x100400 bytes, read; 0x100000 / 512 = 2048 and 0x400 / 512 = 2, hence the range
  // [2048, 2].
  std::snprintf(rest, sizeof rest, "0x%08llX", static_cast<unsigned long long>(test::ReadFile(source).size() - 0x100400));
  test::WriteFile(dir.File("holes.map"),
                  std::string("0x0 + 1\n0x00000000 0x00100000 +\n0x00100000 0x00000400 -\n0x00100400 ") + rest + " +\n");
  const CommandResult scan = Cli(dir, {"scan", dir.File("copy.img"), "--map", dir.File("holes.map"), "--json"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(scan.out.find("\"bad_sectors\": {\"count\": 2, \"ranges\": [[2048, 2]]}"), std::string::npos)
      << scan.out;
}

TEST(CliImage, RefusalsAndUsage) {
  TempDir dir;
  test::WriteFile(dir.File("src.img"), std::string(64 * 1024, 'x'));
  test::WriteFile(dir.File("taken.img"), "precious");
  // Both image and scan must reject this map, naming its third line.
  test::WriteFile(dir.File("damaged.map"), "0x0 ? 1\n0x0 0x200 +\n0x400 0x200 +\n");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"image"}, 2, "Usage"},
      {{"image", dir.File("src.img")}, 2, "Usage"},
      {{"image", dir.File("src.img"), dir.File("src.img")}, 2, "the source itself"},
      {{"image", dir.File("src.img"), dir.File("taken.img")}, 1, "exists already"},
      {{"image", dir.File("src.img"), dir.File("new.img"), "--map", dir.File("damaged.map")}, 1, "line 3"},
      {{"image", dir.File("src.img"), dir.File("new.img"), "--retries", "x"}, 2, "--retries"},
      {{"image", dir.File("src.img"), dir.File("no/such/folder/new.img")}, 1, ""},
      {{"scan", dir.File("src.img"), "--map", dir.File("damaged.map")}, 2, "line 3"},
      {{"scan", dir.File("src.img"), "--map"}, 2, "--map needs a file"},
  };
  for (const auto& c : cases) {
    const CommandResult r = Cli(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.says << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The refused run left the existing target as it was.
  EXPECT_EQ(test::ReadFile(dir.File("taken.img")), "precious");
}

}  // namespace
}  // namespace zida
