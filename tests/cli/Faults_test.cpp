// Damaged sources and the read-only promise, end to end: unreadable sectors
// neither stop a scan nor a recovery (the unreadable sectors come out as
// zeros, nothing more), and scanning, listing, previewing and saving leave the source
// exactly as it was, opened for reading only.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "catalogue/RecoveryWriter.h"
#include "catalogue/TreeBuilder.h"
#include "fixtures/FatImage.h"
#include "storage/MemoryStorageDev.h"
#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"
#include "partition/SearchedPartitionInfo.h"
#include "raw/RAWSearchController.h"
#include "raw/RawFileSet.h"
#include "scan/IntelligentSearchController.h"
#include "devices/Source.h"

namespace zida {
namespace {

namespace fs = std::filesystem;
using test::FatImage;
using test::TempDir;

// The sector size used to turn byte offsets in disk images into sector numbers.
constexpr uint64_t kSector = 512;

// A whole scan with every engine, as zida-cli runs it, and the tree of one candidate.
struct FullScan {
  // One raw-file set is handed to every controller before the scan, so all engines record into the
  // same set.
  CRawFileSet raw;
  SearchControllerList controllers;
  SearchedPartitionList found;
  // Filled by ScanDevice with the sector ranges it could not read; recovery later takes it so
  // those sectors are not read again.
  CBadSectorMap badSectors;

  explicit FullScan(IStorageDev& dev) {
    BuildControllerList(controllers);
    for (auto& c : controllers) c->SetRawFileSet(&raw);
    // The controllers must have their raw set before ScanDevice runs. The scan is expected to
    // return 1, and candidates collect in `found`.
    EXPECT_EQ(ScanDevice(&dev, controllers, found, nullptr, nullptr, &badSectors), 1);
  }
  // Returns the first candidate of that record kind starting at that sector, or nullptr when none
  // does.
  CSearchedPartitionInfo* Find(int kind, uint64_t start) const {
    for (const auto& p : found)
      if (p->GetRecordKind() == kind && p->start == start) return p.get();
    return nullptr;
  }
  // The controllers stay owned by `controllers`; only raw pointers are passed, and the tree is
  // built for the single candidate `p`.
  std::unique_ptr<CFileSystemNode> Build(CSearchedPartitionInfo* p, IStorageDev& dev) {
    std::vector<IFileSystemSearchController*> list;
    for (auto& c : controllers) list.push_back(c.get());
    return BuildPartitionTrees({p}, list, &dev).root;
  }
};

// Byte offset of `needle` in `hay`, which must hold it once.
uint64_t OffsetOf(const std::string& hay, const std::string& needle) {
  // Uniqueness matters because callers turn the offset into a sector number; a second match would
  // make that sector ambiguous.
  const size_t at = hay.find(needle);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(hay.find(needle, at + 1), std::string::npos);
  return at;
}

// True when some read request that touched [first, first + count) was made.
bool ReadTouched(const CMemoryStorageDev& dev, uint64_t first, uint64_t count) {
  // Two half-open ranges overlap when each starts before the other ends. For example, a read of 20
  // sectors at 90 touches [100, 140) because 90 < 140 and 100 < 110.
  return std::any_of(dev.Reads().begin(), dev.Reads().end(),
                     [&](const auto& r) { return r.first < first + count && first < r.first + r.second; });
}

TEST(UnreadableSectors, ScanFindsTheVolumeAndRecoveryZeroesOnlyTheBadSectors) {
  if (!FatImage::HaveTools() || !test::HaveTool("sfdisk")) GTEST_FAIL() << "needs mkfs.fat, mtools and sfdisk";
  TempDir dir;
  // The "-s 1" option gives one-sector clusters.
  FatImage img(dir, "vol.img", 32, 40 * 1024, {"-s", "1", "-n", "BADSECTORS"});
  ASSERT_TRUE(img.ok());
  // The folder first, so that its cluster sits beside the root, then a filler
  // that pushes the files past the first read-ahead block (boot sector, FATs, root).
  img.MakeDir("SUB");
  // 5 << 20 bytes is 5 MiB of filler.
  img.AddFile("FILLER.BIN", FatImage::Bytes(5 << 20, 1));
  const std::string before = FatImage::Bytes(300000, 2), crossing = FatImage::Bytes(400000, 3),
                    after = FatImage::Bytes(300000, 4), deep = FatImage::Bytes(70000, 5);
  img.AddFile("BEFORE.BIN", before);
  img.AddFile("Crossing the bad range.bin", crossing);
  img.AddFile("AFTER.BIN", after);
  img.AddFile("SUB/DEEP.BIN", deep);
  ASSERT_TRUE(img.ok());

  const uint64_t volumeStart = 2048;
  // WithMbr puts the volume behind an MBR at sector 2048, so volume sectors and disk sectors
  // differ by 2048.
  const std::string disk = test::ReadFile(img.WithMbr("disk.img", volumeStart));
  ASSERT_EQ(disk.size() % kSector, 0u);
  // The memory device is sized in whole sectors, which the size check above makes exact, and holds
  // a copy of the whole image.
  CMemoryStorageDev dev(disk.size() / kSector);
  dev.Write(0, disk.data(), disk.size());

  // Bad sectors 100..139 of the crossing file: its pieces 0 and 1 fail.
  const uint64_t crossingSector = OffsetOf(disk, crossing.substr(0, 4096)) / kSector;
  // The 400000-byte file spans about 782 sectors, so sectors 100 to 139 of it lie well inside it.
  const uint64_t badInFile = crossingSector + 100, badInFileCount = 40;
  // And a bad stretch in the free data area near the volume's end.
  const uint64_t badFree = volumeStart + 40 * 1024 * 2 - 4096, badFreeCount = 300;
  dev.MarkBad(badInFile, badInFileCount);
  dev.MarkBad(badFree, badFreeCount);

  FullScan scan(dev);
  // Both bad stretches were really read during the scan, not merely skipped.
  EXPECT_TRUE(ReadTouched(dev, badInFile, badInFileCount));
  EXPECT_TRUE(ReadTouched(dev, badFree, badFreeCount));
  // Exactly the two marked stretches come back, in ascending order and not merged or split.
  EXPECT_EQ(scan.badSectors.Ranges(),
            (std::vector<SectorRange>{{badInFile, badInFileCount}, {badFree, badFreeCount}}));
  CSearchedPartitionInfo* fat = scan.Find(kRecordFat, volumeStart);
  ASSERT_NE(fat, nullptr) << scan.found.size() << " candidates";
  std::unique_ptr<CFileSystemNode> root = scan.Build(fat, dev);
  ASSERT_NE(root, nullptr);
  // The root's first child is the volume node; its subtree holds the files.
  CFileNode* volume = root->GetFirstChild();
  ASSERT_NE(volume, nullptr);

  const auto paths = test::TreePaths(volume);
  const std::vector<std::pair<std::string, const std::string*>> intact = {
      {"BEFORE.BIN", &before}, {"AFTER.BIN", &after}, {"SUB/DEEP.BIN", &deep}};
  for (const auto& [path, bytes] : intact) {
    ASSERT_TRUE(paths.count(path)) << path;
    // Files clear of the bad sectors read back byte for byte through the damaged device.
    EXPECT_TRUE(test::ReadNodeBytes(*paths.at(path), dev) == *bytes) << path;
  }
  ASSERT_TRUE(paths.count("Crossing the bad range.bin"));

  root->SetCheck(volume, false, kChecked);
  std::string out;
  RecoverySummary summary;
  // Reads logged from here on belong to the recovery alone.
  const size_t readsBefore = dev.Reads().size();
  // Passing the scan's bad-sector map is what lets recovery skip those sectors instead of reading
  // them again.
  ASSERT_EQ(RecoverVolume(dev, dir.path(), *volume, nullptr, &out, &summary, &scan.badSectors), kRecoverWritten);
  EXPECT_EQ(summary.filesFailed, 0u);
  for (const auto& [path, bytes] : intact) EXPECT_TRUE(test::ReadFile(out + "/" + path) == *bytes) << path;
  // What the scan found bad is not asked for again.
  for (size_t i = readsBefore; i < dev.Reads().size(); ++i) {
    const auto [first, count] = dev.Reads()[i];
    EXPECT_FALSE(first < badInFile + badInFileCount && badInFile < first + count) << first << "+" << count;
  }

  // Same length; the bad sectors are zeros, the rest exact.
  std::string want = crossing;
  // The offset inside the file is (crossingSector + 100 - crossingSector) * 512 = 51200, and
  // zeroTo is 51200 + 40 * 512 = 71680.
  const uint64_t zeroFrom = (badInFile - crossingSector) * kSector;
  const uint64_t zeroTo = zeroFrom + badInFileCount * kSector;
  std::fill(want.begin() + zeroFrom, want.begin() + zeroTo, '\0');
  const std::string got = test::ReadFile(out + "/Crossing the bad range.bin");
  // The size is checked first so that the byte comparison below reports a content difference, not
  // a length mismatch.
  ASSERT_EQ(got.size(), crossing.size());
  EXPECT_TRUE(got == want) << "the saved file differs outside bytes " << zeroFrom << ".." << zeroTo;
}

// ------------------------------------------------------------ device mapper

bool RunOk(const std::vector<std::string>& argv) { return test::RunCommand(argv).status == 0; }

// A loop device over an image, detached at the end; empty path when losetup failed.
class LoopDevice {
 public:
  // The -r option attaches the device read-only.
  LoopDevice(const std::string& image, bool readOnly) {
    std::vector<std::string> argv = {"losetup", "-f", "--show"};
    if (readOnly) argv.push_back("-r");
    argv.push_back(image);
    const auto r = test::RunCommand(argv);
    if (r.status == 0) path_ = r.out.substr(0, r.out.find('\n'));
  }
  ~LoopDevice() {
    if (!path_.empty()) RunOk({"losetup", "-d", path_});
  }
  // Copies are deleted so that only one object ever detaches a given device.
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A read-only loop device over an image with an error segment in the middle,
// removed at the end.
class ErrorMapping {
 public:
  // The name carries the pid so concurrent runs use distinct mappings.
  ErrorMapping(const std::string& image, uint64_t sectors, uint64_t errorFirst, uint64_t errorCount)
      : loop_(image, true), name_("zida-faults-" + std::to_string(::getpid())) {
    // Without a loop device created_ stays false, ok() reports false and the test skips.
    if (loop_.path().empty()) return;
    const std::string& lo = loop_.path();
    // The table has three segments: a linear map of [0, errorFirst), an error segment of
    // errorCount sectors, then a linear map of the rest at the same offset. With sectors 100000,
    // errorFirst 5000 and errorCount 64 it reads "0 5000 linear lo 0", "5000 64 error" and "5064
    // 94936 linear lo 5064".
    const std::string table =
        "0 " + std::to_string(errorFirst) + " linear " + lo + " 0\n" + std::to_string(errorFirst) + " " +
        std::to_string(errorCount) + " error\n" + std::to_string(errorFirst + errorCount) + " " +
        std::to_string(sectors - errorFirst - errorCount) + " linear " + lo + " " +
        std::to_string(errorFirst + errorCount) + "\n";
    // The scratch directory goes away when the constructor ends; dmsetup has already read the
    // table by then.
    TempDir scratch;
    test::WriteFile(scratch.File("table"), table);
    created_ = RunOk({"dmsetup", "create", name_, "--readonly", scratch.File("table")});
  }
  ~ErrorMapping() {
    // Members are destroyed after this body, so the mapping is removed before loop_ detaches the
    // device beneath it.
    if (created_) RunOk({"dmsetup", "remove", name_});
  }
  bool ok() const { return created_; }
  std::string path() const { return "/dev/mapper/" + name_; }

 private:
  // It is declared before name_ and created_ so it is built first, as the constructor needs its
  // path.
  LoopDevice loop_;
  std::string name_;
  bool created_ = false;
};

TEST(UnreadableSectors, CliScanAndRecoverOverADeviceMapperErrorTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for loop devices and device-mapper";
  // The module is probed with "dmsetup version" as well, because the tool can be installed while
  // the kernel driver is absent.
  if (!test::HaveTool("dmsetup") || !test::HaveTool("losetup") || !RunOk({"dmsetup", "version"}))
    GTEST_SKIP() << "device-mapper is not available here (dmsetup or the kernel driver is missing)";
  if (!FatImage::HaveTools() || !test::HaveTool("sfdisk")) GTEST_FAIL() << "needs mkfs.fat, mtools and sfdisk";
  TempDir dir;
  FatImage img(dir, "vol.img", 32, 40 * 1024, {"-s", "1"});
  img.AddFile("FILLER.BIN", FatImage::Bytes(5 << 20, 1));
  const std::string kept = FatImage::Bytes(200000, 2), hit = FatImage::Bytes(400000, 3);
  img.AddFile("KEPT.BIN", kept);
  img.AddFile("HIT.BIN", hit);
  ASSERT_TRUE(img.ok());
  const std::string diskPath = img.WithMbr("disk.img", 2048);
  const std::string disk = test::ReadFile(diskPath);
  const uint64_t hitSector = OffsetOf(disk, hit.substr(0, 4096)) / kSector;
  // The error segment covers 64 sectors starting 200 sectors into HIT.BIN.
  ErrorMapping mapping(diskPath, disk.size() / kSector, hitSector + 200, 64);
  if (!mapping.ok()) GTEST_SKIP() << "cannot create a device-mapper error target here";

  auto r = test::RunCli(dir, {"scan", mapping.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("FAT32"), std::string::npos) << r.out;
  r = test::RunCli(dir, {"scan", "--json", mapping.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The JSON should give the total of 64 and a single range as [first sector, count].
  const std::string badJson = "\"bad_sectors\": {\"count\": 64, \"ranges\": [[" +
                              std::to_string(hitSector + 200) + ", 64]]}";
  EXPECT_NE(r.out.find(badJson), std::string::npos) << r.out;
  r = test::RunCli(dir, {"recover", mapping.path(), "--no-raw", "--to", dir.File("out")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  bool keptFound = false, hitFound = false;
  // The tree is walked because the folder names under "out" come from the CLI.
  for (const auto& e : fs::recursive_directory_iterator(dir.File("out"))) {
    const std::string name = e.path().filename().string();
    if (name == "KEPT.BIN") keptFound = test::ReadFile(e.path().string()) == kept;
    if (name == "HIT.BIN") {
      // Only the 64 unreadable sectors are zeros.
      std::string want = hit;
      // Sectors 200 to 263 of the file are bytes 102400 to 135167.
      std::fill(want.begin() + 200 * kSector, want.begin() + 264 * kSector, '\0');
      hitFound = test::ReadFile(e.path().string()) == want;
    }
  }
  EXPECT_TRUE(keptFound);
  EXPECT_TRUE(hitFound);
}

// An E01 image whose chunk inside a file fails its checksum: its 64 sectors
// cannot be read. zida-cli says so after the scan and after saving, and names
// the saved file that holds zeros there with the byte range.
TEST(UnreadableSectors, CliSummaryCountsThemAndListsTheIncompleteFiles) {
  if (!FatImage::HaveTools() || !test::HaveTool("sfdisk") || !test::HaveTool("ewfacquire"))
    GTEST_FAIL() << "needs mkfs.fat, mtools, sfdisk and ewfacquire";
  TempDir dir;
  FatImage img(dir, "vol.img", 32, 40 * 1024, {"-s", "1"});
  // Patterned data with no two sectors alike, so the chunk is found in the image file.
  const std::string kept = test::PatternBytes(100000, 41), hit = test::PatternBytes(400000, 42);
  img.AddFile("KEPT.BIN", kept);
  img.AddFile("HIT.BIN", hit);
  ASSERT_TRUE(img.ok());
  const std::string disk = test::ReadFile(img.WithMbr("disk.img", 2048));
  // "-b 64" gives chunks of 64 sectors, which at 512 bytes is kChunk. "-c none" stores chunk data
  // uncompressed, so it can be found verbatim in the .E01 file.
  const auto r0 = test::RunCommand(
      {"ewfacquire", "-u", "-q", "-b", "64", "-c", "none", "-t", dir.File("disk"), dir.File("disk.img")});
  ASSERT_EQ(r0.status, 0) << r0.err;
  // Flip a byte of the chunk (32 KiB) that holds byte 100000 of HIT.BIN.
  constexpr uint64_t kChunk = 32768;
  const uint64_t hitAt = OffsetOf(disk, hit.substr(0, 4096));
  // For example, with HIT.BIN at byte 1048576, (1048576 + 100000) / 32768 = 35, so chunk 35 is
  // corrupted.
  const uint64_t chunk = (hitAt + 100000) / kChunk;
  std::string e01 = test::ReadFile(dir.File("disk.E01"));
  // The search uses 64 bytes from 1000 bytes into the chunk; the patterned data makes them occur
  // only there.
  const size_t at = e01.find(disk.substr(chunk * kChunk + 1000, 64));
  ASSERT_NE(at, std::string::npos) << "the chunk is not stored as it is";
  // Flipping one bit leaves the size alone but breaks the chunk's checksum.
  e01[at] ^= 0x40;
  test::WriteFile(dir.File("disk.E01"), e01);
  // With the example above, zeroFrom is 35 * 32768 - 1048576 = 98304 and zeroTo is 131072. Because
  // byte 100000 lies past the first chunk boundary, zeroFrom is never negative.
  const uint64_t zeroFrom = chunk * kChunk - hitAt, zeroTo = zeroFrom + kChunk;
  const std::string badLine = "64 unreadable sector(s) in 1 range(s); they read as zeros";

  auto r = test::RunCli(dir, {"scan", "disk.E01"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The bad-sector summary goes to stderr, prefixed by the command's name.
  EXPECT_NE(r.err.find("scan: " + badLine), std::string::npos) << r.err;

  r = test::RunCli(dir, {"recover", "disk.E01", "--no-raw", "--to", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("1 files are incomplete (unreadable parts saved as zeros)."),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("recover: " + badLine), std::string::npos) << r.err;
  // The listed range is inclusive, hence zeroTo - 1.
  const std::string listed = "incomplete: out/1 FAT32/HIT.BIN: bytes " + std::to_string(zeroFrom) + "-" +
                             std::to_string(zeroTo - 1) + " could not be read from the source (saved as zeros)\n";
  EXPECT_NE(r.err.find(listed), std::string::npos) << r.err;
  // An intact file must not be reported as incomplete.
  EXPECT_EQ(r.err.find("KEPT.BIN"), std::string::npos) << r.err;
  std::string want = hit;
  std::fill(want.begin() + zeroFrom, want.begin() + zeroTo, '\0');
  EXPECT_TRUE(test::ReadFile(dir.File("out/1 FAT32/HIT.BIN")) == want);
  EXPECT_TRUE(test::ReadFile(dir.File("out/1 FAT32/KEPT.BIN")) == kept);
  // The log has the ranges too.
  std::string log;
  // Every regular file under "state" is read, so the check does not depend on the log file's name.
  for (const auto& e : fs::recursive_directory_iterator(dir.File("state")))
    if (e.is_regular_file()) log += test::ReadFile(e.path().string());
  EXPECT_NE(log.find("HIT.BIN: bytes " + std::to_string(zeroFrom) + "-"), std::string::npos) << "no log line";
}

// ------------------------------------------------------------ never writes

struct Fingerprint {
  std::string sha256;
  struct timespec mtime {};
  off_t size = 0;
  bool operator==(const Fingerprint& o) const {
    // The modification time is compared down to the nanosecond, which catches a write even within
    // the same second.
    return sha256 == o.sha256 && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Fingerprint Take(const std::string& path) {
  Fingerprint f;
  const auto r = test::RunCommand({"sha256sum", path});
  EXPECT_EQ(r.status, 0) << r.err;
  // sha256sum prints the 64 hex digits of the hash first, then the path.
  f.sha256 = r.out.substr(0, 64);
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  f.mtime = st.st_mtim;
  f.size = st.st_size;
  return f;
}

// The access modes of this process's descriptors open on `path`.
std::vector<int> AccessModesOf(const std::string& path) {
  std::vector<int> modes;
  // canonical resolves symlinks, so it can be compared with the targets of /proc/self/fd links.
  const fs::path target = fs::canonical(path);
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // Descriptors that are not files, or that close while the directory is being walked, give an
    // error and are skipped.
    const fs::path to = fs::read_symlink(e.path(), ec);
    if (ec || to != target) continue;
    std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
    std::string key;
    while (info >> key) {
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        // The flags field is octal; masking with O_ACCMODE keeps only the read/write mode.
        modes.push_back(static_cast<int>(std::stol(octal, nullptr, 8)) & O_ACCMODE);
        break;
      }
    }
  }
  return modes;
}

TEST(NeverWrites, ScanListRecoverAndPreviewLeaveTheSourceUntouched) {
  if (const std::string missing = test::NtfsToolsMissing(); !missing.empty()) GTEST_FAIL() << missing;
  if (!FatImage::HaveTools() || !test::HaveTool("sha256sum")) GTEST_FAIL() << "needs mkfs.fat, mtools and sha256sum";
  TempDir dir;
  const std::string ntfsData = test::PatternBytes(150000, 11), fatData = FatImage::Bytes(90000, 12);
  test::NtfsVolumeImage ntfs(dir.File("ntfs.img"), 16 << 20);
  ASSERT_TRUE(ntfs.ok()) << ntfs.error();
  ASSERT_TRUE(ntfs.Mount()) << ntfs.error();
  ASSERT_TRUE(ntfs.MakeDirs("docs"));
  ASSERT_TRUE(ntfs.Write("docs/ntfs.bin", ntfsData));
  ASSERT_TRUE(ntfs.Unmount());
  FatImage fat(dir, "fat.img", 32, 40 * 1024, {"-s", "1"});
  fat.AddFile("FAT.BIN", fatData);
  ASSERT_TRUE(fat.ok());

  // NTFS behind the MBR at 2048, FAT32 right after it (found by its boot sector).
  const uint64_t ntfsSectors = (16 << 20) / kSector, fatStart = 2048 + ntfsSectors;
  const std::string fatBytes = test::ReadFile(fat.path());
  const std::string disk = dir.File("disk.img");
  ASSERT_TRUE(test::MakeDiskWithPartition(disk, ntfs.path(), 2048, fatStart + fatBytes.size() / kSector + 2048));
  ASSERT_TRUE(test::OverwriteAt(disk, fatStart * kSector, fatBytes));
  // An old, exact modification time: any write would move it.
  const struct timespec old[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
  // Both the access and modification times are set to a fixed value with nanoseconds, so any later
  // write would show in the mtime.
  ASSERT_EQ(::utimensat(AT_FDCWD, disk.c_str(), old, 0), 0);
  const Fingerprint before = Take(disk);

  auto r = test::RunCli(dir, {"scan", "disk.img"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = test::RunCli(dir, {"list", "disk.img", "--partitions", "all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("docs/ntfs.bin"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAT.BIN"), std::string::npos) << r.out;
  r = test::RunCli(dir, {"recover", "disk.img", "--partitions", "all", "--to", "out"});
  ASSERT_EQ(r.status, 0) << r.err;

  {
    // The source is opened inside this process so its descriptors appear in /proc/self/fd; the
    // scope closes it before the final fingerprint is taken.
    OpenedSource opened = OpenSource(disk);
    ASSERT_TRUE(opened) << opened.error;
    const std::vector<int> modes = AccessModesOf(disk);
    ASSERT_FALSE(modes.empty()) << "no descriptor of the source found in /proc/self/fd";
    for (int mode : modes) EXPECT_EQ(mode, O_RDONLY);

    FullScan scan(*opened.device);
    CSearchedPartitionInfo* p = scan.Find(kRecordFat, fatStart);
    ASSERT_NE(p, nullptr);
    std::unique_ptr<CFileSystemNode> root = scan.Build(p, *opened.device);
    ASSERT_NE(root, nullptr);
    const auto paths = test::TreePaths(root->GetFirstChild());
    ASSERT_TRUE(paths.count("FAT.BIN"));
    // TreePaths yields const nodes, while ReadFileToMemory takes a non-const one.
    const auto preview = ReadFileToMemory(*opened.device, *const_cast<CFileNode*>(paths.at("FAT.BIN")));
    ASSERT_TRUE(preview.has_value());
    EXPECT_TRUE(std::string(preview->begin(), preview->end()) == fatData);
  }

  const Fingerprint after = Take(disk);
  EXPECT_EQ(after.sha256, before.sha256);
  EXPECT_TRUE(after == before) << "the source's size or modification time changed";
}

// A block device is opened through another path than an image file: a
// writable loop device must still get a read-only descriptor, and a whole
// recovery from it must leave the bytes behind it unchanged.
TEST(NeverWrites, WritableBlockDeviceIsOpenedReadOnly) {
  if (::geteuid() != 0 || !test::HaveTool("losetup")) GTEST_SKIP() << "needs root and losetup for loop devices";
  if (!FatImage::HaveTools() || !test::HaveTool("sha256sum")) GTEST_FAIL() << "needs mkfs.fat, mtools and sha256sum";
  TempDir dir;
  FatImage fat(dir, "fat.img", 32, 40 * 1024, {"-s", "1"});
  const std::string data = FatImage::Bytes(90000, 13);
  fat.AddFile("LOOP.BIN", data);
  ASSERT_TRUE(fat.ok());
  const std::string disk = fat.WithMbr("disk.img", 2048);
  // The loop device is attached writable, so a read-only descriptor has to come from OpenSource
  // itself.
  LoopDevice loop(disk, false);
  if (loop.path().empty()) GTEST_SKIP() << "no free loop device";
  const Fingerprint before = Take(disk);

  {
    OpenedSource opened = OpenSource(loop.path());
    ASSERT_TRUE(opened) << opened.error;
    // The loop path must be opened as a device, not as an image, so it is the block-device path
    // that gets checked.
    EXPECT_NE(opened.kind, SourceKind::kImage);
    const std::vector<int> modes = AccessModesOf(loop.path());
    ASSERT_FALSE(modes.empty()) << "no descriptor of " << loop.path() << " found in /proc/self/fd";
    for (int mode : modes) EXPECT_EQ(mode, O_RDONLY);
  }
  const auto r = test::RunCli(dir, {"recover", loop.path(), "--no-raw", "--to", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  bool saved = false;
  for (const auto& e : fs::recursive_directory_iterator(dir.File("out")))
    if (e.path().filename() == "LOOP.BIN") saved = test::ReadFile(e.path().string()) == data;
  EXPECT_TRUE(saved) << r.out;
  // The backing image's hash after a full recovery proves that nothing was written through the
  // loop device.
  EXPECT_EQ(Take(disk).sha256, before.sha256);
}

}  // namespace
}  // namespace zida
