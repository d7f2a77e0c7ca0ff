// zida-cli list and recover as a workflow: filters, the tree of carved files
// when no file system is found, the destination-on-source refusal and Ctrl-C.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/FatImage.h"
#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"

namespace zida {
namespace {

namespace fs = std::filesystem;
using test::RunCli;
using test::TempDir;

// Names of the regular files below `root`, relative to it.
std::set<std::string> FilesBelow(const std::string& root) {
  std::set<std::string> files;
  // An absent root gives an empty set instead of an exception, so the root can be polled before
  // the program has created it.
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).string());
  return files;
}

// The paths `list` printed (the last column), folders left out.
std::set<std::string> ListedFiles(const std::string& out) {
  // Each line is split at '\n', and a last line without one is still read. The path is the text
  // after "1 FAT16/" (8 characters), and a line ending in '/' is a folder. The find check runs
  // before back(), so back() is never called on an empty line.
  std::set<std::string> files;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    const size_t path = line.find("1 FAT16/");
    if (path != std::string::npos && line.back() != '/') files.insert(line.substr(path + 8));
    at = end + 1;
  }
  return files;
}

std::string Day(int offsetDays) {
  // The date is today in UTC moved by whole days; gmtime_r formats it as YYYY-MM-DD, whose 10
  // characters fit the 16-byte buffer.
  const time_t t = std::time(nullptr) + offsetDays * 86400;
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

TEST(CliWorkflow, FiltersChooseTheFilesInListAndRecover) {
  if (!test::FatImage::HaveTools()) GTEST_FAIL() << "mkfs.fat and mtools are not installed";
  TempDir dir;
  test::FatImage fat(dir, "fat.img", 16, 16384);
  ASSERT_TRUE(fat.ok());
  fat.MakeDir("Pics");
  // Sizes are chosen around the KB filters: 3000 and 4000 bytes fall under 4 KB (4096), 5000 does
  // not, and only the 300000-byte file exceeds 100 KB.
  fat.AddFile("Pics/Cat Photo.jpg", test::FatImage::Bytes(3000, 1));
  fat.AddFile("Pics/Dog Pic.png", test::FatImage::Bytes(5000, 2));
  fat.AddFile("Big Data.bin", test::FatImage::Bytes(300000, 3));
  fat.AddFile("My Notes.txt", "some notes\n");
  fat.AddFile("Gone Away.jpg", test::FatImage::Bytes(4000, 4));
  // The deleted file stays visible to list and is the only match for --deleted-only.
  fat.Delete("Gone Away.jpg");

  // Each range is open-ended from the given day; starting two days ago takes in every file just
  // written, and starting two days ahead takes in none.
  const std::string recent = Day(-2) + "..", future = Day(2) + "..";
  struct Case {
    std::vector<std::string> filters;
    std::set<std::string> want;
  } cases[] = {
      {{"--name", "photo"}, {"Pics/Cat Photo.jpg"}},
      {{"--name", "*.TXT"}, {"My Notes.txt"}},
      {{"--type", "jpg,png"}, {"Pics/Cat Photo.jpg", "Pics/Dog Pic.png", "Gone Away.jpg"}},
      {{"--type", "*.png;*.txt"}, {"Pics/Dog Pic.png", "My Notes.txt"}},
      {{"--bigger", "100"}, {"Big Data.bin"}},
      {{"--smaller", "4"}, {"Pics/Cat Photo.jpg", "My Notes.txt", "Gone Away.jpg"}},
      {{"--deleted-only"}, {"Gone Away.jpg"}},
      {{"--deleted-only", "--type", "png"}, {}},
      {{"--modified", recent}, {"Pics/Cat Photo.jpg", "Pics/Dog Pic.png", "Big Data.bin", "My Notes.txt", "Gone Away.jpg"}},
      {{"--modified", future}, {}},
      {{"--created", "2000-01-01..2000-12-31"}, {}},
  };
  // The counter gives each recover run a fresh output folder, so one case's files never count
  // toward the next.
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"list", "fat.img", "--no-raw"};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    auto r = RunCli(dir, args);
    // The trace labels each case by its first and last filter word, for example "--type png".
    SCOPED_TRACE(c.filters.front() + " " + c.filters.back());
    // A case that expects no match checks the message and status 1, and skips recover.
    if (c.want.empty()) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find("No files found matching your criteria."), std::string::npos) << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ListedFiles(r.out), c.want) << r.out;

    // recover saves exactly the files list printed.
    const std::string out = "out" + std::to_string(n++);
    // The same filters are reused, with only the verb changed and --to appended.
    args[0] = "recover";
    args.insert(args.end(), {"--to", out});
    r = RunCli(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> want;
    // recover saves under a "1 FAT16/" folder, the same prefix that list prints and that
    // ListedFiles strips.
    for (const std::string& f : c.want) want.insert("1 FAT16/" + f);
    EXPECT_EQ(FilesBelow(dir.File(out)), want) << r.out;
  }
}

TEST(CliWorkflow, BadOptionValues) {
  TempDir dir;
  test::WriteFile(dir.File("zero.img"), std::string(1 << 20, '\0'));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"list", "zero.img", "--partitions", "1,2,3,4,5,6,7,8,9"}, "Please select no more than 8 partitions."},
      {{"list", "zero.img", "--modified", "2024-13-01.."}, "--modified takes FROM..TO"},
      {{"list", "zero.img", "--created", "2024-01-01"}, "--created takes FROM..TO"},
      {{"list", "zero.img", "--modified", "2024-01-01..", "--accessed", "..2024-02-01"}, "only one of"},
      {{"list", "zero.img", "--smaller", "x"}, "--smaller takes a size in KB"},
      {{"list", "zero.img", "--smaller", "1", "--bigger", "2"}, "only one of --smaller and --bigger"},
      {{"list", "zero.img", "--name", "a/b"}, "--name takes"},
      {{"list", "zero.img", "--type", ",;"}, "--type takes"},
      {{"recover", "zero.img", "--to", "missing/parent/out"}, "recover: missing/parent/out"},
  };
  for (const Case& c : cases) {
    const auto r = RunCli(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(CliWorkflow, CarvedFilesWithoutAFileSystem) {
  if (!test::HaveTool("convert")) GTEST_FAIL() << "ImageMagick's convert is not installed";
  TempDir dir;
  // ImageMagick draws a real 64x48 JPEG, so the carver meets genuine markers instead of hand-made
  // bytes.
  const auto made = test::RunCommand({"convert", "-size", "64x48", "gradient:red-blue", dir.File("a.jpg")});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string jpeg = test::ReadFile(dir.File("a.jpg"));
  ASSERT_GT(jpeg.size(), 100u);
  std::string disk(2 << 20, '\0');
  // Two copies are placed at sectors 100 and 2000 (bytes 51200 and 1024000) of a 2 MiB zero disk,
  // far enough apart that neither overlaps the other.
  disk.replace(100 * 512, jpeg.size(), jpeg);
  disk.replace(2000 * 512, jpeg.size(), jpeg);
  test::WriteFile(dir.File("carved.img"), disk);

  // With no file system present, the default signature scan finds both copies, and each must be
  // saved under Raw Files/ byte for byte.
  auto r = RunCli(dir, {"recover", "carved.img", "--to", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::set<std::string> files = FilesBelow(dir.File("out"));
  ASSERT_EQ(files.size(), 2u) << r.out << r.err;
  for (const std::string& f : files) {
    EXPECT_EQ(f.rfind("Raw Files/", 0), 0u) << f;
    EXPECT_EQ(test::ReadFile(dir.File("out/" + f)), jpeg) << f;
  }
  // Without the signature scan nothing is left.
  r = RunCli(dir, {"list", "carved.img", "--no-raw"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No files found"), std::string::npos) << r.err;
}

TEST(CliWorkflow, EmptyImageFindsNothing) {
  TempDir dir;
  test::WriteFile(dir.File("zero.img"), std::string(1 << 20, '\0'));
  for (const auto& args : {std::vector<std::string>{"list", "zero.img"},
                           std::vector<std::string>{"recover", "zero.img", "--to", "out"}}) {
    const auto r = RunCli(dir, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("No files found"), std::string::npos) << r.err;
  }
  // A recover that finds nothing must not create its destination folder.
  EXPECT_FALSE(fs::exists(dir.File("out")));
}

// A loop device holding an NTFS volume mounted through ntfs-3g: saving onto
// it is saving onto the source.
TEST(CliWorkflow, DestinationOnTheSourceIsRefusedWithoutForce) {
  if (const std::string missing = test::NtfsToolsMissing(); !missing.empty()) GTEST_FAIL() << missing;
  if (::geteuid() != 0 || !test::HaveTool("losetup")) GTEST_SKIP() << "needs root and losetup";
  TempDir dir;
  // The file is made empty and then extended to 16 MiB without writing data, for mkntfs to format.
  test::WriteFile(dir.File("ntfs.img"), "");
  ASSERT_EQ(::truncate(dir.File("ntfs.img").c_str(), 16 << 20), 0);
  const auto made = test::RunCommand({"mkntfs", "-F", "-Q", dir.File("ntfs.img")});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto attach = test::RunCommand({"losetup", "--find", "--show", dir.File("ntfs.img")});
  if (attach.status != 0) GTEST_SKIP() << "losetup cannot attach here: " << attach.err;
  // losetup --show prints the chosen device on its first line, for example /dev/loop0.
  const std::string loop = attach.out.substr(0, attach.out.find('\n'));
  const std::string mnt = dir.File("mnt");
  fs::create_directory(mnt);
  if (const auto mounted = test::RunCommand({"ntfs-3g", loop, mnt}); mounted.status != 0) {
    // The loop device is detached before skipping, so a failed mount leaves nothing attached.
    test::RunCommand({"losetup", "-d", loop});
    GTEST_SKIP() << "cannot mount the loop device: " << mounted.err;
  }
  // sync flushes the file through ntfs-3g to the device, so a raw read of the loop device can find
  // it.
  test::WriteFile(mnt + "/keep.txt", "keep me\n");
  ::sync();

  const auto refused = RunCli(dir, {"recover", loop, "--to", mnt + "/out"});
  // Existence is checked before the forced run, which creates this same folder.
  const bool refusedWrote = fs::exists(mnt + "/out");
  const auto forced = RunCli(dir, {"recover", loop, "--to", mnt + "/out", "--force"});
  const std::string saved = test::ReadFile(mnt + "/out/1 NTFS/keep.txt");
  // Elsewhere no question is asked.
  const auto other = RunCli(dir, {"recover", loop, "--to", "elsewhere"});
  // Unmounting and detaching come before every EXPECT, so the checks run only on results already
  // gathered and the volume is freed whatever they find.
  test::RunCommand({"umount", mnt});
  test::RunCommand({"losetup", "-d", loop});

  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("is on the source partition/disk"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Refused"), std::string::npos) << refused.err;
  EXPECT_FALSE(refusedWrote);
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(saved, "keep me\n");
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.err.find("source partition/disk"), std::string::npos) << other.err;

  // The image file is only read: saving onto the volume that holds it asks nothing.
  const auto beside = RunCli(dir, {"recover", "ntfs.img", "--to", "beside"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.err.find("source partition/disk"), std::string::npos) << beside.err;
}

TEST(CliWorkflow, InterruptedRecoveryStopsWithASummary) {
  if (!test::FatImage::HaveTools()) GTEST_FAIL() << "mkfs.fat and mtools are not installed";
  TempDir dir;
  test::FatImage fat(dir, "fat.img", 32, 256 * 1024);
  ASSERT_TRUE(fat.ok());
  // 48 files of 4 MiB (192 MiB in all) keep the save running long enough to be interrupted
  // partway.
  for (int i = 0; i < 48; ++i) fat.AddFile("f" + std::to_string(i) + ".bin", test::FatImage::Bytes(4 << 20, i));

  const std::string out = dir.File("out"), log = dir.File("stdout.txt");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child sends stdout to a file and sets XDG_STATE_HOME so its state stays in the temporary
    // folder. Exit codes 120 and 121 tell a failed setup apart from a failed exec.
    FILE* f = std::freopen(log.c_str(), "w", stdout);
    if (!f || ::chdir(dir.path().c_str()) != 0) _exit(120);
    ::setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
    ::execl(ZIDA_CLI_PATH, ZIDA_CLI_PATH, "recover", "fat.img", "--no-raw", "--to", out.c_str(), (char*)nullptr);
    _exit(121);
  }
  // Interrupt once the first file has been written.
  bool saving = false;
  // Polling runs at most 6000 times at 10 ms each, about 60 seconds, until the first saved file
  // appears.
  for (int i = 0; i < 6000 && !saving; ++i) {
    saving = !FilesBelow(out).empty();
    if (!saving) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(saving) << "recovery never started";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 3);
  const std::string summary = test::ReadFile(log);
  EXPECT_NE(summary.find("Save is cancelled."), std::string::npos) << summary;
  EXPECT_NE(summary.find("Files are saved in: " + out), std::string::npos) << summary;
  // Fewer than 48 files on disk shows that the save stopped early rather than finishing before the
  // signal.
  EXPECT_LT(FilesBelow(out).size(), 48u);
}

}  // namespace
}  // namespace zida
