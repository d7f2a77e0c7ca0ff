// One disk (an NTFS and a FAT32 partition) converted into every image format
// zida-cli reads, with the formats' own tools: each copy scans to the same
// candidates and recovers to the same files, byte for byte, as the raw disk,
// and none of its files is written to.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixtures/FatImage.h"
#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"

namespace zida {
namespace {

namespace fs = std::filesystem;
using test::FatImage;
using test::TempDir;

// relative path -> content, of every file under `root`.
std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Keys are paths relative to `root`, so the raw disk's recovery in out-0 and a later one in
    // out-N compare path for path; directories, links and other non-regular entries are skipped.
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = test::ReadFile(e.path().string());
  }
  return files;
}

// The candidates and the carved-file count of `scan --json`: everything but
// the source's name and size (a VHD's size is rounded up to its geometry).
std::string Findings(const std::string& json) {
  // The slice runs from the "candidates" key to just before "bad_sectors", so it relies on that
  // key order; if either key is missing or they come reversed, the whole JSON comes back and the
  // comparison fails showing it.
  const size_t from = json.find("\"candidates\"");
  const size_t to = json.find("\"bad_sectors\"");
  if (from == std::string::npos || to == std::string::npos || to < from) return "no candidates in: " + json;
  return json.substr(from, to - from);
}

std::string Fingerprint(const std::string& path) {
  // The first 64 characters of sha256sum's output are the hex digest; with the mtime to the
  // nanosecond and the size added, a rewrite with the same bytes still shows through the changed
  // mtime.
  const auto r = test::RunCommand({"sha256sum", path});
  struct stat st {};
  ::stat(path.c_str(), &st);
  return r.out.substr(0, 64) + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
         " " + std::to_string(st.st_size);
}

TEST(ImageFormats, EveryFormatScansAndRecoversLikeTheRawDiskAndIsNeverWritten) {
  if (const std::string missing = test::NtfsToolsMissing(); !missing.empty()) GTEST_FAIL() << missing;
  if (!FatImage::HaveTools()) GTEST_FAIL() << "needs mkfs.fat and mtools";
  for (const char* tool : {"ewfacquire", "qemu-img", "split", "sha256sum"})
    if (!test::HaveTool(tool)) GTEST_FAIL() << "needs " << tool << " (scripts/deps.sh installs it)";

  TempDir dir;
  test::NtfsVolumeImage ntfs(dir.File("ntfs.img"), 16 << 20);
  ASSERT_TRUE(ntfs.ok()) << ntfs.error();
  ASSERT_TRUE(ntfs.Mount()) << ntfs.error();
  ASSERT_TRUE(ntfs.MakeDirs("docs/deep"));
  ASSERT_TRUE(ntfs.Write("docs/ntfs.bin", test::PatternBytes(700000, 11)));
  ASSERT_TRUE(ntfs.Write("docs/deep/small.txt", "resident text"));
  ASSERT_TRUE(ntfs.Unmount());
  FatImage fat(dir, "fat.img", 32, 40 * 1024, {"-s", "1"});
  fat.AddFile("FAT.BIN", FatImage::Bytes(300000, 12));
  ASSERT_TRUE(fat.ok());
  // ntfsSectors is 16 MiB / 512 = 32768, so with the NTFS volume at LBA 2048 the FAT32 volume
  // starts at LBA 34816, right after it.
  const uint64_t ntfsSectors = (16 << 20) / 512, fatStart = 2048 + ntfsSectors;
  const std::string fatBytes = test::ReadFile(fat.path());
  const std::string raw = dir.File("disk.raw");
  // The disk is sized to end 2048 sectors past the FAT bytes; the FAT volume is then copied in at
  // byte fatStart * 512.
  ASSERT_TRUE(test::MakeDiskWithPartition(raw, ntfs.path(), 2048, fatStart + fatBytes.size() / 512 + 2048));
  ASSERT_TRUE(test::OverwriteAt(raw, fatStart * 512, fatBytes));

  // Each `make` runs in `dir`; "raw" only runs `true`, so disk.raw itself is its source, and as
  // the first row its results become the reference for all later rows.
  const struct {
    const char* name;
    std::vector<std::string> make;  // run in `dir`
    const char* source;             // what zida-cli is given
  } formats[] = {
      {"raw", {"true"}, "disk.raw"},
      {"E01", {"ewfacquire", "-u", "-q", "-c", "fast", "-t", "single", "disk.raw"}, "single.E01"},
      {"split E01", {"ewfacquire", "-u", "-q", "-S", "1MiB", "-t", "split", "disk.raw"}, "split.E01"},
      {"VHD", {"qemu-img", "convert", "-f", "raw", "-O", "vpc", "disk.raw", "disk.vhd"}, "disk.vhd"},
      {"VHDX", {"qemu-img", "convert", "-f", "raw", "-O", "vhdx", "disk.raw", "disk.vhdx"}, "disk.vhdx"},
      {"VMDK monolithicSparse",
       {"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=monolithicSparse", "disk.raw", "mono.vmdk"},
       "mono.vmdk"},
      {"VMDK twoGbMaxExtentSparse",
       {"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=twoGbMaxExtentSparse", "disk.raw",
        "two.vmdk"},
       "two.vmdk"},
      {"QCOW2", {"qemu-img", "convert", "-f", "raw", "-O", "qcow2", "disk.raw", "disk.qcow2"}, "disk.qcow2"},
      {"split raw", {"split", "-d", "-a", "3", "--numeric-suffixes=1", "-b", "7000000", "disk.raw", "piece."},
       "piece.001"},
  };

  std::string expectedFindings;
  std::map<std::string, std::string> expectedFiles;
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    std::set<std::string> before;
    // Names present before `make` runs, to tell the format's new files from the raw disk and
    // earlier formats' outputs.
    for (const auto& e : fs::directory_iterator(dir.path())) before.insert(e.path().filename().string());
    // sh gets dir.path() as $0 and the make command as "$@", so it runs in dir with each argument
    // passed as is.
    std::vector<std::string> shell{"sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path()};
    shell.insert(shell.end(), f.make.begin(), f.make.end());
    const auto r = test::RunCommand(shell);
    ASSERT_EQ(r.status, 0) << r.err;

    // The image's own files: the new ones (all of the raw disk for "raw").
    std::vector<std::string> imageFiles;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      // A file counts if `make` created it, or if it is the source itself: for "raw" nothing is
      // new and disk.raw is picked by name.
      if (e.is_regular_file() && (!before.count(name) || name == f.source)) imageFiles.push_back(e.path().string());
    }
    // One fixed past time on every image file before fingerprinting: any write during info, scan
    // or recover then changes the mtime, even if the bytes end up the same.
    const struct timespec old[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
    std::map<std::string, std::string> prints;
    for (const std::string& file : imageFiles) {
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
      prints[file] = Fingerprint(file);
    }

    const auto info = test::RunCli(dir, {"info", f.source});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "") << "a whole image opens without a warning";
    const auto scan = test::RunCli(dir, {"scan", f.source, "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("\"bad_sectors\": {\"count\": 0"), std::string::npos) << scan.out;
    // One out folder per row, named by its index (out-0 for raw); it is read into `files` and
    // deleted at once.
    const std::string out = std::string("out-") + std::to_string(&f - formats);
    const auto recover = test::RunCli(dir, {"recover", f.source, "--partitions", "all", "--to", out});
    ASSERT_EQ(recover.status, 0) << recover.err;
    const auto files = FilesUnder(dir.File(out));
    fs::remove_all(dir.File(out));

    // `expectedFiles` is empty only before the first row has set it, so this branch takes the raw
    // disk's results as the reference and checks they contain both file systems and both written
    // files.
    if (expectedFiles.empty()) {
      expectedFindings = Findings(scan.out);
      expectedFiles = files;
      ASSERT_NE(expectedFindings.find("NTFS"), std::string::npos) << scan.out;
      ASSERT_NE(expectedFindings.find("FAT32"), std::string::npos) << scan.out;
      bool ntfsFile = false, fatFile = false;
      for (const auto& [path, bytes] : files) {
        ntfsFile = ntfsFile || (path.find("docs/ntfs.bin") != std::string::npos && bytes == test::PatternBytes(700000, 11));
        fatFile = fatFile || (path.find("FAT.BIN") != std::string::npos && bytes == FatImage::Bytes(300000, 12));
      }
      EXPECT_TRUE(ntfsFile && fatFile) << "the raw disk's recovery lacks the files written to it";
    } else {
      EXPECT_EQ(Findings(scan.out), expectedFindings);
      // Equal counts plus every expected path found with equal bytes rule out both missing and
      // extra files.
      EXPECT_EQ(files.size(), expectedFiles.size());
      for (const auto& [path, bytes] : expectedFiles) {
        const auto it = files.find(path);
        if (it == files.end()) {
          ADD_FAILURE() << path << " not recovered";
        } else {
          EXPECT_TRUE(it->second == bytes) << path << " differs";
        }
      }
    }
    // After all three commands each image file still hashes, dates and sizes as before.
    for (const auto& [file, print] : prints) EXPECT_EQ(Fingerprint(file), print) << file << " changed";
  }
}

}  // namespace
}  // namespace zida
