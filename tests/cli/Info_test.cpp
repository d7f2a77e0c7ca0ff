/*
 * Runs zida-cli in a temporary folder to check its global options and the info command: version
 * and help, usage errors with status 2, one-line errors for missing, directory, empty and
 * unreadable sources, the sector count and size of an image, and where the log goes. As root it
 * also checks that a sudo -E style environment leaves the invoking user's state folder alone, and
 * that a loop device and its partition node are reported as disk and partition. A log path that is
 * a symlink must not be written through.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures/TestSupport.h"

namespace zida {
namespace {

using test::CommandResult;
using test::RunCommand;
using test::TempDir;

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) { return test::RunCli(dir, std::move(args)); }

// Counts newlines, so a single message ending in '\n' counts as one line.
size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(CliInfo, VersionHelpAndUsageErrors) {
  TempDir dir;
  const CommandResult version = Cli(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind at position 0 only matches at the start, so the output must begin with "zida-cli ".
  EXPECT_EQ(version.out.rfind("zida-cli ", 0), 0u) << version.out;
  EXPECT_EQ(Cli(dir, {"--help"}).status, 0);
  EXPECT_EQ(Cli(dir, {"info", "--help"}).status, 0);

  const struct {
    std::vector<std::string> args;
    const char* message;
  } errors[] = {
      {{}, "Usage"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"explode"}, "unknown command 'explode'"},
      {{"info"}, "Usage"},
      {{"info", "--fast", "x"}, "unknown option '--fast'"},
      {{"info", "a", "b"}, "only one SOURCE"},
      {{"--log"}, "--log needs a file name"},
  };
  for (const auto& e : errors) {
    const CommandResult r = Cli(dir, e.args);
    // Every usage error must exit 2, and its message must appear on stderr.
    EXPECT_EQ(r.status, 2) << e.message;
    EXPECT_NE(r.err.find(e.message), std::string::npos) << r.err;
  }
}

TEST(CliInfo, BadSourcesGiveOneLineAndStatusTwo) {
  TempDir dir;
  test::WriteFile(dir.File("empty.img"), "");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.File("missing.img"), "No such file or directory"},
      {dir.path(), "is a directory"},
      {dir.File("empty.img"), "empty"},
  };
  // Each bad source: status 2, exactly one stderr line naming the path and the reason, nothing on
  // stdout.
  for (const auto& c : cases) {
    const CommandResult r = Cli(dir, {"info", c.path});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // Only for non-root users, since root can open a mode-0 file.
  if (::geteuid() != 0) {
    test::WriteFile(dir.File("secret.img"), std::string(4096, 'x'));
    ::chmod(dir.File("secret.img").c_str(), 0);
    const CommandResult r = Cli(dir, {"info", dir.File("secret.img")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  }
}

TEST(CliInfo, ImageSizeAndLogPlacement) {
  TempDir dir;
  test::WriteFile(dir.File("disk.img"), std::string(1024 * 1024 + 100, '\0'));
  const CommandResult r = Cli(dir, {"info", dir.File("disk.img")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Type:    image\n"), std::string::npos) << r.out;
  // 1,048,676 bytes are 2048 full sectors plus 100 bytes; the tail counts as a sector, so the size
  // shown is 2049 × 512 = 1,049,088 bytes.
  EXPECT_NE(r.out.find("Sectors: 2049\n"), std::string::npos) << r.out;  // the partial tail counts
  EXPECT_NE(r.out.find("Size:    1.000 MB (1049088 bytes)\n"), std::string::npos) << r.out;
  // The log lives in the state folder, never as DefaultLog.log in the current one.
  EXPECT_EQ(::access(dir.File("DefaultLog.log").c_str(), F_OK), -1);
  EXPECT_EQ(::access(dir.File("state/zida/zida-cli.log").c_str(), F_OK), 0);

  const CommandResult logged = Cli(dir, {"--log", dir.File("mine.log"), "info", dir.File("disk.img")});
  EXPECT_EQ(logged.status, 0);
  EXPECT_EQ(::access(dir.File("mine.log").c_str(), F_OK), 0);
}

// zida-cli as root with the invoking user's environment (sudo -E): their
// XDG_STATE_HOME names a folder in their home, which root must neither write
// nor create folders in; root's own HOME is used instead.
TEST(CliInfo, RootLeavesTheInvokingUsersFoldersAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "about root";
  TempDir dir;
  test::WriteFile(dir.File("disk.img"), std::string(4096, '\0'));
  ASSERT_EQ(::mkdir(dir.File("user").c_str(), 0755), 0);
  // The user's folder is owned by another uid; env -C runs the CLI in dir with XDG_STATE_HOME
  // inside that folder and HOME at root/.
  ASSERT_EQ(::chown(dir.File("user").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::mkdir(dir.File("root").c_str(), 0700), 0);
  const CommandResult r = RunCommand({"env", "-C", dir.path(), "XDG_STATE_HOME=" + dir.File("user/.local/state"),
                                      "HOME=" + dir.File("root"), ZIDA_CLI_PATH, "info", dir.File("disk.img")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(::access(dir.File("user/.local").c_str(), F_OK), -1);
  EXPECT_EQ(::access(dir.File("root/.local/state/zida/zida-cli.log").c_str(), F_OK), 0);
}

TEST(CliInfo, LogLinkPlantedInTheStateFolderIsNotFollowed) {
  TempDir dir;
  test::WriteFile(dir.File("disk.img"), std::string(4096, '\0'));
  test::WriteFile(dir.File("precious"), "precious");
  ASSERT_EQ(::mkdir(dir.File("state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.File("state/zida").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.File("precious").c_str(), dir.File("state/zida/zida-cli.log").c_str()), 0);
  // A log of --log's naming the same way is refused as well.
  ASSERT_EQ(::symlink(dir.File("precious").c_str(), dir.File("given.log").c_str()), 0);
  // The source is missing, so both runs exit 2; what matters is that neither writes through its
  // link into "precious".
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", dir.File("missing.img")},
                                               {"--log", dir.File("given.log"), "info", dir.File("missing.img")}}) {
    const CommandResult r = Cli(dir, args);
    EXPECT_EQ(r.status, 2) << r.err;
  }
  EXPECT_EQ(test::ReadFile(dir.File("precious")), "precious");
}

TEST(CliInfo, LoopDeviceAndItsPartitionNode) {
  if (::geteuid() != 0 || !test::HaveTool("losetup") || !test::HaveTool("sfdisk"))
    GTEST_SKIP() << "needs root, losetup and sfdisk";
  TempDir dir;
  const std::string image = dir.File("loop.img");
  test::WriteFile(image, std::string(4 * 1024 * 1024, '\0'));
  ASSERT_EQ(RunCommand({"sh", "-c", "echo 'start=2048, size=4096, type=c' | sfdisk -q " + image}).status, 0);
  // -f takes a free loop device and --show prints its name; -r attaches it read-only and -P asks
  // the kernel to scan its partition table.
  const CommandResult attach = RunCommand({"losetup", "-f", "--show", "-r", "-P", image});
  if (attach.status != 0) GTEST_SKIP() << "no loop device here: " << attach.err;
  const std::string node = attach.out.substr(0, attach.out.find('\n'));
  const CommandResult disk = Cli(dir, {"info", node});
  // The partition node appears once udev or the kernel has made it.
  CommandResult part;
  // Polls up to 50 times 100 ms, five seconds in all, for the p1 node.
  for (int i = 0; i < 50 && ::access((node + "p1").c_str(), F_OK) != 0; ++i) ::usleep(100000);
  const bool havePart = ::access((node + "p1").c_str(), F_OK) == 0;
  if (havePart) part = Cli(dir, {"info", node + "p1"});
  // Detached before any assertion, so a failing ASSERT cannot leave the loop device attached.
  RunCommand({"losetup", "-d", node});

  ASSERT_EQ(disk.status, 0) << disk.err;
  EXPECT_NE(disk.out.find("Type:    disk\n"), std::string::npos) << disk.out;
  EXPECT_NE(disk.out.find("Name:    loop.img"), std::string::npos) << disk.out;
  // 4 MiB / 512 = 8192 sectors for the disk; the partition's 4096 come from the sfdisk line.
  EXPECT_NE(disk.out.find("Sectors: 8192\n"), std::string::npos) << disk.out;
  if (!havePart) GTEST_SKIP() << "the kernel made no partition node for " << node;
  ASSERT_EQ(part.status, 0) << part.err;
  EXPECT_NE(part.out.find("Type:    partition\n"), std::string::npos) << part.out;
  EXPECT_NE(part.out.find("Sectors: 4096\n"), std::string::npos) << part.out;
}

}  // namespace
}  // namespace zida
