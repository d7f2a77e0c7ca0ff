/*
 * Builds four disk images: an MBR disk with a primary and a logical FAT32 partition, a GPT disk
 * with one FAT32 partition, and bare FAT32 and exFAT volumes. It attaches them as loop devices and
 * checks the `devices` listing in JSON and as a table, then uses a disk:N and a vol:N id as `info`
 * sources. The JSON is read line by line: Rows keys each row by its id, IdOfDisk picks a disk row
 * by its product, and VolumesOn keeps the volume rows whose first extent lies on that disk. A
 * second test checks that argument and source errors exit with status 2 and name the problem.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/TestSupport.h"

namespace zida {
namespace {

using test::CommandResult;
using test::RunCommand;
using test::TempDir;

// A loop device over an image file, detached when the object goes.
class Loop {
 public:
  // losetup prints the node it attached, so the first line of its output is kept; on any failure
  // node_ stays empty, which callers read as "not attached".
  explicit Loop(const std::string& image) {
    const CommandResult r = RunCommand({"losetup", "-f", "--show", image});
    if (r.status == 0 && !r.out.empty()) node_ = r.out.substr(0, r.out.find('\n'));
  }
  ~Loop() {
    // Only a node that was really attached is detached, so a failed attach never detaches some
    // other device.
    if (!node_.empty()) RunCommand({"losetup", "-d", node_});
  }
  const std::string& node() const { return node_; }

 private:
  std::string node_;
};

// The failure is recorded with the tool's name and stderr but the test goes on, and the bool lets
// callers chain steps with && under one ASSERT.
bool RunOk(const std::vector<std::string>& argv) {
  const CommandResult r = RunCommand(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
  return r.status == 0;
}

// A partition image written into a disk image at `sector`.
bool PutFat(const std::string& disk, uint64_t sector, uint64_t sectors, const std::string& label,
            const std::string& scratch) {
  // The scratch file gets exactly `sectors` * 512 bytes so mkfs.fat sizes the file system to the
  // partition; dd then copies it in 512-byte blocks from sector `sector`, and conv=notrunc keeps
  // the disk image from being cut short after the copy. The && chain stops at the first failing
  // step.
  return RunOk({"truncate", "-s", std::to_string(sectors * 512), scratch}) &&
         RunOk({"mkfs.fat", "-F", "32", "-n", label, scratch}) &&
         RunOk({"dd", "if=" + scratch, "of=" + disk, "bs=512", "seek=" + std::to_string(sector), "conv=notrunc",
              "status=none"});
}

// The rows of `devices --json`, one per line, by their "id".
std::map<std::string, std::string> Rows(const std::string& json) {
  std::map<std::string, std::string> rows;
  std::istringstream in(json);
  for (std::string line; std::getline(in, line);) {
    // The marker `"id": "` is 7 characters long, so the id starts at at + 7 and runs to the next
    // quote; lines without it, such as brackets, are skipped.
    const size_t at = line.find("\"id\": \"");
    if (at == std::string::npos) continue;
    const size_t end = line.find('"', at + 7);
    rows[line.substr(at + 7, end - at - 7)] = line;
  }
  return rows;
}

// The first disk row in id order whose product equals `product` wins; an empty string means none
// matched.
std::string IdOfDisk(const std::map<std::string, std::string>& rows, const std::string& product) {
  for (const auto& [id, line] : rows) {
    if (line.find("\"kind\": \"disk\"") != std::string::npos &&
        line.find("\"product\": \"" + product + "\"") != std::string::npos) {
      return id;
    }
  }
  return {};
}

// Volume rows whose first extent lies on disk N, in row order of the listing.
std::vector<std::string> VolumesOn(const std::string& json, const std::string& diskId) {
  std::vector<std::string> out;
  // substr(5) drops the "disk:" prefix, so "disk:3" gives the needle `"extents": [{"disk": 3,`.
  // The trailing comma keeps disk 3 from also matching disk 31.
  const std::string needle = "\"extents\": [{\"disk\": " + diskId.substr(5) + ",";
  std::istringstream in(json);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST(CliDevices, LoopDisksWithTheirVolumes) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching loop devices needs root";
  // A missing tool fails the test rather than skipping it, so a bare machine is not reported as a
  // pass.
  for (const char* tool : {"losetup", "sfdisk", "sgdisk", "mkfs.fat", "mkfs.exfat", "truncate", "dd"}) {
    if (!test::HaveTool(tool)) GTEST_FAIL() << "needs " << tool;
  }
  TempDir dir;
  // Names unique to this run: the machine may hold other loop devices.
  const std::string tag = std::to_string(::getpid());
  // The pid in every image name lets IdOfDisk find this run's disks by product among other loop
  // devices.
  const std::string mbr = dir.File("mbr" + tag + ".img"), gpt = dir.File("gpt" + tag + ".img");
  const std::string bare = dir.File("bare" + tag + ".img"), exfat = dir.File("exfat" + tag + ".img");
  const std::string scratch = dir.File("part");

  ASSERT_TRUE(RunOk({"truncate", "-s", "96M", mbr}));
  // A primary partition, then an extended one holding one logical partition.
  ASSERT_TRUE(RunOk({"sh", "-c", "printf 'label: dos\\n2048,69632,c\\n,,5\\n,,c\\n' | sfdisk -q " + mbr}));
  const CommandResult dump = RunCommand({"sfdisk", "-d", mbr});
  ASSERT_EQ(dump.status, 0) << dump.err;
  ASSERT_NE(dump.out.find("type=5"), std::string::npos) << dump.out;
  // On an MBR disk the first logical partition is numbered 5, so its absence means sfdisk built no
  // extended chain.
  ASSERT_NE(dump.out.find(mbr + "5"), std::string::npos) << "no logical partition: " << dump.out;
  ASSERT_TRUE(PutFat(mbr, 2048, 69632, "PRIMARY", scratch));
  unsigned long logicalStart = 0, logicalSize = 0;
  {
    std::istringstream in(dump.out);
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 is a starts-with test that picks the line of partition 5; its start=
      // and size= fields give the sectors for PutFat.
      if (line.rfind(mbr + "5", 0) != 0) continue;
      std::sscanf(line.c_str() + line.find("start=") + 6, "%lu", &logicalStart);
      std::sscanf(line.c_str() + line.find("size=") + 5, "%lu", &logicalSize);
    }
  }
  // A zero start means no partition-5 line was parsed, and writing there would overwrite the MBR.
  ASSERT_GT(logicalStart, 0u);
  ASSERT_TRUE(PutFat(mbr, logicalStart, logicalSize, "LOGICAL", scratch));

  ASSERT_TRUE(RunOk({"truncate", "-s", "80M", gpt}));
  // sgdisk -o writes a fresh GPT and adds partition 1 of 70 MiB at sector 2048. At 512-byte
  // sectors that is 70 * 2048 = 143360 sectors, the count given to PutFat.
  ASSERT_TRUE(RunOk({"sgdisk", "-o", "-n", "1:2048:+70M", "-t", "1:0700", gpt}));
  ASSERT_TRUE(PutFat(gpt, 2048, 70 * 2048, "ONGPT", scratch));

  ASSERT_TRUE(RunOk({"truncate", "-s", "70M", bare}));
  ASSERT_TRUE(RunOk({"mkfs.fat", "-F", "32", "-n", "BAREFAT", bare}));
  ASSERT_TRUE(RunOk({"truncate", "-s", "16M", exfat}));
  ASSERT_TRUE(RunOk({"mkfs.exfat", "-L", "EXLABEL", exfat}));

  // All four are attached before the listing so one run sees them together; each Loop detaches
  // itself when the test returns.
  const Loop loops[] = {Loop(mbr), Loop(gpt), Loop(bare), Loop(exfat)};
  for (const Loop& l : loops) {
    if (l.node().empty()) GTEST_SKIP() << "no loop device could be attached here";
  }

  const CommandResult r = test::RunCli(dir, {"devices", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = Rows(r.out);
  const struct {
    std::string image;
    std::vector<std::pair<std::string, std::string>> volumes;  // file system, label, in row order
  } expected[] = {
      {"mbr" + tag + ".img", {{"FAT32", "PRIMARY"}, {"FAT32", "LOGICAL"}}},
      {"gpt" + tag + ".img", {{"FAT32", "ONGPT"}}},
      {"bare" + tag + ".img", {{"FAT32", "BAREFAT"}}},
      {"exfat" + tag + ".img", {{"exFAT", "EXLABEL"}}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.image);
    const std::string id = IdOfDisk(rows, e.image);
    ASSERT_FALSE(id.empty()) << r.out;
    const auto volumes = VolumesOn(r.out, id);
    ASSERT_EQ(volumes.size(), e.volumes.size()) << r.out;
    for (size_t i = 0; i < volumes.size(); ++i) {
      EXPECT_NE(volumes[i].find("\"file_system\": \"" + e.volumes[i].first + "\""), std::string::npos) << volumes[i];
      EXPECT_NE(volumes[i].find("\"label\": \"" + e.volumes[i].second + "\""), std::string::npos) << volumes[i];
      // Nothing here is mounted: the mount point is empty and shown as "*".
      EXPECT_NE(volumes[i].find("(*, " + e.volumes[i].first + ")"), std::string::npos) << volumes[i];
    }
  }

  // The table lists the same rows; each volume stands under its disk.
  const CommandResult table = test::RunCli(dir, {"devices"});
  ASSERT_EQ(table.status, 0);
  const std::string mbrId = IdOfDisk(rows, "mbr" + tag + ".img");
  // The trailing space keeps disk:1 from matching a row of disk:10.
  const size_t diskLine = table.out.find(mbrId + " ");
  ASSERT_NE(diskLine, std::string::npos) << table.out;
  const size_t primary = table.out.find("PRIMARY(*, FAT32)"), logical = table.out.find("LOGICAL(*, FAT32)");
  // Text positions give the order: the disk row, then the primary volume, then the logical one.
  EXPECT_LT(diskLine, primary);
  EXPECT_LT(primary, logical);

  // disk:N and vol:N are sources for info (and scan).
  const CommandResult disk = test::RunCli(dir, {"info", mbrId});
  EXPECT_EQ(disk.status, 0) << disk.err;
  EXPECT_NE(disk.out.find("Type:    disk"), std::string::npos) << disk.out;
  // The 96 MiB image is 96 * 1024 * 1024 / 512 = 196608 sectors.
  EXPECT_NE(disk.out.find("Sectors: 196608"), std::string::npos) << disk.out;
  // In row order the primary partition's volume comes first on the MBR disk.
  const std::string primaryLine = VolumesOn(r.out, mbrId).front();
  // The id is cut from between `"id": "` and `", "name"`, which relies on name directly following
  // id in each row.
  const std::string volId = primaryLine.substr(primaryLine.find("\"id\": \"") + 7, primaryLine.find("\", \"name\"") -
                                                                                        primaryLine.find("\"id\": \"") - 7);
  const CommandResult vol = test::RunCli(dir, {"info", volId});
  EXPECT_EQ(vol.status, 0) << vol.err;
  EXPECT_NE(vol.out.find("Type:    partition"), std::string::npos) << vol.out;
  // 69632 is the sector count given to sfdisk for the primary partition.
  EXPECT_NE(vol.out.find("Sectors: 69632"), std::string::npos) << vol.out;
}

TEST(CliDevices, UsageAndListSourceErrors) {
  TempDir dir;
  EXPECT_EQ(test::RunCli(dir, {"devices", "--help"}).status, 0);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } errors[] = {
      {{"devices", "--fast"}, "unexpected argument '--fast'"},
      {{"info", "disk:x"}, "disk:N needs a disk number"},
      {{"info", "vol:"}, "vol:N needs a volume number"},
      {{"info", "disk:31"}, "no such disk"},
      {{"info", "vol:999"}, "no such volume"},
  };
  for (const auto& e : errors) {
    const CommandResult r = test::RunCli(dir, e.args);
    // Every case exits with status 2; the last argument labels a failing case.
    EXPECT_EQ(r.status, 2) << e.args.back();
    EXPECT_NE(r.err.find(e.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace zida
