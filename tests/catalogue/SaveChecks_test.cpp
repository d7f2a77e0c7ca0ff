/*
 * Tests the checks that run before recovered files are written: validation of a destination path
 * with its codes and messages, creation of the destination folder, and the save check. The save
 * check weighs a selection of checked files against the destination volume's file system type,
 * free space and relation to the source device. Most cases set a VolumeQuery in SaveCheckContext,
 * so the file system type and free bytes are chosen by the test. The SaveChecksOnMounts tests and
 * NotWritable instead mount real tmpfs, FAT, NTFS and exFAT volumes as root, and skip when root or
 * the tools are lacking. A temporary sysfs tree, installed with SetSysfsRootForTesting and
 * restored in TearDown, drives the block-device stacking cases.
 */
#include "catalogue/SaveChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "catalogue/FileNode.h"
#include "core/Strings.h"
#include "core/Text.h"
#include "fixtures/TestSupport.h"
#include "platform/Sysfs.h"

namespace zida {
namespace {

using test::HaveTool;
using test::RunCommand;
using test::TempDir;

// 2^30 = 1073741824 bytes; 4 * kGiB is the smallest size the FAT cases below expect to be refused.
constexpr uint64_t kGiB = 1ull << 30;

// Converts the UTF-8 path to UTF-16 before validating; w defaults to running the write test, so a
// caller passes WriteTest::kSkip to see the path and mode checks alone.
int Validate(const std::string& path, WriteTest w = WriteTest::kRun) { return ValidateDestination(ToUtf16(path), w); }

// A file system mounted on a folder for the life of the object.
class Mount {
 public:
  // Builds argv as "mount", the caller's arguments, then the mount point; success means a zero
  // exit status, and stderr is kept so a skip can say why the mount failed.
  Mount(const std::vector<std::string>& mountArgs, std::string at) : at_(std::move(at)) {
    std::vector<std::string> argv{"mount"};
    argv.insert(argv.end(), mountArgs.begin(), mountArgs.end());
    argv.push_back(at_);
    const auto r = RunCommand(argv);
    mounted_ = r.status == 0;
    error_ = r.err;
  }
  // Unmounts only after a successful mount, so a failed mount never runs umount on the plain
  // folder.
  ~Mount() {
    if (mounted_) RunCommand({"umount", at_});
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string error_;
};

TEST(ValidateDestination, PathRules) {
  TempDir dir;
  const std::string base = dir.path();
  // "/" plus 245 'a' is 246 characters and must be refused as too long, while the NoDrive case cut
  // to 245 characters passes the length check and fails on its parent instead.
  const std::string longPath = "/" + std::string(245, 'a');
  struct Case {
    std::string path;
    int expected;
  } cases[] = {
      {"", kDestinationEmpty},
      {"/", kDestinationInvalidPath},
      {longPath, kDestinationTooLong},
      {(base + "/missing/" + longPath).substr(0, 245), kDestinationNoDrive},  // short enough, no parent
      {"relative/folder", kDestinationNotAbsolute},
      {base + "/data/../x", kDestinationInvalidPath},
      {base + "/./x", kDestinationInvalidPath},
      {base + "/..", kDestinationInvalidPath},
      {base + "/a?b", kDestinationInvalidSymbol},
      {base + "/a:b", kDestinationInvalidSymbol},
      {base + "/a*", kDestinationInvalidSymbol},
      {base + "/\"x\"", kDestinationInvalidSymbol},
      {base + "/a|b", kDestinationInvalidSymbol},
      {base, kDestinationValid},
      {base + "/", kDestinationValid},
      {base + "/.hidden", kDestinationValid},        // a name that starts with a dot is a name
      {base + "/\xe4\xb8\xba", kDestinationValid},   // U+4E3A, whose low byte is ':'
      {base + "/new", kDestinationValid},            // made once the checks pass
      {base + "/missing/new", kDestinationNoDrive},  // its parent must exist
      {base + "/file", kDestinationInvalidPath},
      {base + "/file/x", kDestinationInvalidPath},
  };
  // The file is written after the cases are built but before any is checked, so "/file" and
  // "/file/x" meet a regular file where a folder is expected.
  test::WriteFile(base + "/file", "x");
  for (const Case& c : cases) EXPECT_EQ(Validate(c.path), c.expected) << c.path;
  // The explicit length 6 keeps the embedded NUL and the "x" after it; a plain literal would end
  // the string at "/tmp".
  EXPECT_EQ(ValidateDestination(std::u16string(u"/tmp\0x", 6)), kDestinationInvalidSymbol);

  // The write test leaves nothing behind and never touches a file of its name.
  test::WriteFile(base + "/@v_y_r_1_2_3_4.try", "mine");
  EXPECT_EQ(Validate(base), kDestinationValid);
  EXPECT_EQ(test::ReadFile(base + "/@v_y_r_1_2_3_4.try"), "mine");
  // Exactly two entries remain, "file" and the .try file, so the write test left no probe file of
  // its own; "new" is only made below.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base), std::filesystem::directory_iterator()), 2);

  int error = 0;
  // Succeeds for a fresh folder and again for one already present; on failure it sets error to an
  // errno value, here ENOTDIR because the path names a regular file.
  EXPECT_TRUE(CreateDestinationFolder(ToUtf16(base + "/new"), &error));
  EXPECT_TRUE(std::filesystem::is_directory(base + "/new"));
  EXPECT_TRUE(CreateDestinationFolder(ToUtf16(base + "/new"), &error));  // already there
  EXPECT_FALSE(CreateDestinationFolder(ToUtf16(base + "/file"), &error));
  EXPECT_EQ(error, ENOTDIR);
}

TEST(ValidateDestination, MessagesOfTheCodes) {
  // A valid code has no message, so its text pointer is null.
  EXPECT_EQ(DestinationMessage(kDestinationValid).text, nullptr);
  EXPECT_EQ(std::u16string(DestinationMessage(kDestinationTooLong).text), u"Path is too long!");
  EXPECT_EQ(std::u16string(DestinationMessage(kDestinationEmpty).text), u"Please select a folder to recover!");
  EXPECT_EQ(std::u16string(DestinationMessage(kDestinationNotAbsolute).text), u"Invalid path!");
  EXPECT_EQ(DestinationMessage(kDestinationInvalidSymbol).icon, MessageIcon::kWarning);
  // Codes outside the known set, here 13 and -1, fall back to "Unknown error!".
  EXPECT_EQ(std::u16string(DestinationMessage(13).text), u"Unknown error!");
  EXPECT_EQ(std::u16string(DestinationMessage(-1).text), u"Unknown error!");
  // Front ends in other languages show the number's text instead.
  for (int code = kDestinationNoDisk; code <= kDestinationEmpty + 1; ++code) {
    const UserMessage m = DestinationMessage(code);
    EXPECT_EQ(std::u16string(m.text), BuiltInText(m.number)) << code;
  }
}

TEST(ValidateDestination, NotWritable) {
  // Only root can mount, so other users skip the whole test.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a read-only file system";
  TempDir dir;
  const std::string ro = dir.File("ro");
  std::filesystem::create_directory(ro);
  {
    // A read-only 1 MiB tmpfs; it is unmounted by ~Mount when the block ends, before the
    // immutable-folder part starts.
    Mount m({"-t", "tmpfs", "-o", "ro,size=1m", "tmpfs"}, ro);
    if (!m.mounted()) GTEST_SKIP() << "cannot mount tmpfs here: " << m.error();
    EXPECT_EQ(Validate(ro), kDestinationNotWritable);
    EXPECT_EQ(Validate(ro + "/sub"), kDestinationNotWritable);  // to be made on a read-only volume
  }

  // Root writes into any folder mode; only the write test tells an
  // immutable folder on a writable file system.
  const std::string locked = dir.File("locked");
  std::filesystem::create_directory(locked);
  // chattr +i marks the folder immutable, which root's permissions do not override; file systems
  // without the flag skip.
  if (RunCommand({"chattr", "+i", locked}).status != 0) GTEST_SKIP() << "chattr +i does not work here";
  // Without the write test the immutable folder passes, so only the probe write reveals that
  // nothing can be created in it.
  EXPECT_EQ(Validate(locked, WriteTest::kSkip), kDestinationValid);
  EXPECT_EQ(Validate(locked), kDestinationNotWritable);
  // Clears the flag so the folder can be deleted again.
  RunCommand({"chattr", "-i", locked});
}

// A tree with one volume holding the given files, all checked.
struct Selection {
  // Builds root, then a "docs" folder, then one "f" file per (size, attributes) pair; statistics
  // are recounted after the last file is appended and before the folder is checked.
  explicit Selection(std::initializer_list<std::pair<uint64_t, uint16_t>> files) : root(BuildRootFileNode()) {
    auto* folder = new CFileNode;
    folder->SetProperties(std::make_unique<CMyFileProperties>(u"docs"));
    root->AppendChild(folder);
    for (const auto& [size, attributes] : files) {
      auto* node = new CFileNode;
      auto p = std::make_unique<CMyFileProperties>(u"f", attributes);
      p->SetSize(size);
      node->SetProperties(std::move(p));
      folder->AppendChild(node);
    }
    root->RecountStatistics();
    root->SetCheck(folder, false, kChecked);
  }
  // Holds the whole tree built in the constructor.
  std::unique_ptr<CFileSystemNode> root;
};

// Returns a query that never touches a disk: it echoes the folder, reports the given type, sets
// free and available bytes to freeBytes and total to twice that, and always succeeds, so space
// cases compare the checked sizes with freeBytes exactly.
VolumeQuery FakeVolume(int type, uint64_t freeBytes) {
  return [=](const std::string& folder, DestinationVolume* v, int* error) {
    *v = {};
    v->folder = folder;
    v->fileSystemType = type;
    v->freeBytes = v->availableBytes = freeBytes;
    v->totalBytes = 2 * freeBytes;
    return true;
  };
}

TEST(CheckBeforeSaving, EncryptionLargeFilesAndSpace) {
  TempDir dir;
  const std::u16string dest = ToUtf16(dir.path());
  // Worked limits: 4 GiB is refused on FAT32 while 4 GiB less a byte passes; 600 + 400 = 1000
  // bytes fail against 999 free and pass against 1000; with an encrypted file and a 5 GiB file
  // together on FAT32, the encryption answer wins over the size answer.
  struct Case {
    const char* what;
    Selection selection;
    int fileSystem;
    uint64_t freeBytes;
    SaveCheck expected;
  } cases[] = {
      {"5 GiB to FAT32", Selection{{5 * kGiB, kAttrArchive}}, kFsFat32, 100 * kGiB, SaveCheck::kFileTooLargeForFat},
      {"5 GiB to FAT16", Selection{{5 * kGiB, 0}}, kFsFat16, 100 * kGiB, SaveCheck::kFileTooLargeForFat},
      {"4 GiB to FAT32", Selection{{4 * kGiB, 0}}, kFsFat32, 100 * kGiB, SaveCheck::kFileTooLargeForFat},
      {"4 GiB less a byte to FAT32", Selection{{4 * kGiB - 1, 0}}, kFsFat32, 100 * kGiB, SaveCheck::kGo},
      {"5 GiB to exFAT", Selection{{5 * kGiB, 0}}, kFsExFat, 100 * kGiB, SaveCheck::kGo},
      {"5 GiB to NTFS", Selection{{5 * kGiB, 0}}, kFsNtfs, 100 * kGiB, SaveCheck::kGo},
      {"encrypted to NTFS", Selection{{10, kAttrEncrypted}}, kFsNtfs, 100, SaveCheck::kGo},
      {"encrypted to ext4", Selection{{10, kAttrEncrypted}}, kFsUnknown, 100, SaveCheck::kEncryptedNeedsNtfs},
      {"encrypted and 5 GiB to FAT", Selection{{10, kAttrEncrypted}, {5 * kGiB, 0}}, kFsFat32, 100 * kGiB,
       SaveCheck::kEncryptedNeedsNtfs},
      {"one byte short", Selection{{600, 0}, {400, 0}}, kFsUnknown, 999, SaveCheck::kNotEnoughSpace},
      {"exactly enough", Selection{{600, 0}, {400, 0}}, kFsUnknown, 1000, SaveCheck::kGo},
  };
  for (Case& c : cases) {
    SaveCheckContext context;
    context.queryVolume = FakeVolume(c.fileSystem, c.freeBytes);
    // Only queryVolume is set in each fresh context, so the source question plays no part in these
    // cases.
    const SaveCheckResult r = CheckBeforeSaving(*c.selection.root, dest, context);
    EXPECT_EQ(r.check, c.expected) << c.what;
    if (c.expected == SaveCheck::kFileTooLargeForFat) {
      EXPECT_EQ(r.message.number, kFatFileTooLargeText);
    }
    if (c.expected == SaveCheck::kNotEnoughSpace) {
      EXPECT_EQ(r.message.number, kNotEnoughSpaceText);
      EXPECT_EQ(r.message.icon, MessageIcon::kWarning);
    }
  }

  // An invalid destination stops first, with its code and message.
  Selection one{{10, 0}};
  // destinationCode carries the path validator's code for the empty path, and the message text is
  // the same one DestinationMessage gives for that code.
  const SaveCheckResult bad = CheckBeforeSaving(*one.root, u"", {});
  EXPECT_EQ(bad.check, SaveCheck::kInvalidDestination);
  EXPECT_EQ(bad.destinationCode, kDestinationEmpty);
  EXPECT_EQ(std::u16string(bad.message.text), u"Please select a folder to recover!");
  // Unchecked large files do not count.
  Selection unchecked{{5 * kGiB, 0}};
  // Unchecking the "docs" folder, root's first child, takes its 5 GiB file out of the count, so
  // even FAT32 with 1 free byte gives kGo.
  unchecked.root->SetCheck(unchecked.root->GetFirstChild(), false, kUnchecked);
  SaveCheckContext fat;
  fat.queryVolume = FakeVolume(kFsFat32, 1);
  EXPECT_TRUE(CheckBeforeSaving(*unchecked.root, dest, fat).Go());
}

TEST(CheckBeforeSaving, SourceQuestionComesBeforeAnyWrite) {
  TempDir dir;
  const std::u16string dest = ToUtf16(dir.path());
  Selection selection{{10, 0}};
  struct stat before {}, after {};
  // The folder's modification time is recorded; creating and removing a probe file in it would
  // change that time.
  ASSERT_EQ(stat(dir.path().c_str(), &before), 0);

  std::u16string asked;
  SaveCheckContext context;
  // Every volume counts as the source, so the question must be asked; the answer recorded here is
  // a refusal.
  context.isOnSource = [](const DestinationVolume&) { return true; };
  context.confirmOnSource = [&](const UserMessage& question) {
    EXPECT_EQ(question.number, kDestinationOnSourceQuestion);
    asked = question.text;
    return false;
  };
  EXPECT_EQ(CheckBeforeSaving(*selection.root, dest, context).check, SaveCheck::kDeclinedOnSource);
  EXPECT_EQ(asked, u"The destination path you have selected is on the source partition/disk. We strongly suggest "
                   u"you use another drive.\n Do you want to continue?");
  // The write test never ran: the folder did not change.
  ASSERT_EQ(stat(dir.path().c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  context.confirmOnSource = nullptr;  // nobody to ask: no
  // With no confirmOnSource set, the check still refuses.
  EXPECT_EQ(CheckBeforeSaving(*selection.root, dest, context).check, SaveCheck::kDeclinedOnSource);
  context.confirmOnSource = [](const UserMessage&) { return true; };
  EXPECT_TRUE(CheckBeforeSaving(*selection.root, dest, context).Go());
  context.isOnSource = [](const DestinationVolume&) { return false; };
  // Off the source, any question at all fails the test.
  context.confirmOnSource = [](const UserMessage&) -> bool { ADD_FAILURE() << "asked without cause"; return false; };
  EXPECT_TRUE(CheckBeforeSaving(*selection.root, dest, context).Go());
}

TEST(CheckBeforeSaving, OneFile) {
  TempDir dir;
  // The target names a file to be written, not a folder.
  const std::u16string target = ToUtf16(dir.File("out.bin"));
  auto file = std::make_unique<CFileNode>();
  auto p = std::make_unique<CMyFileProperties>(u"big", kAttrEncrypted);
  p->SetSize(5 * kGiB);
  file->SetProperties(std::move(p));

  SaveCheckContext context;
  context.queryVolume = FakeVolume(kFsFat32, 100 * kGiB);
  // One file is asked about its size before its encryption.
  EXPECT_EQ(CheckBeforeSavingFile(*file, target, context).check, SaveCheck::kFileTooLargeForFat);
  context.queryVolume = FakeVolume(kFsExFat, 100 * kGiB);
  // exFAT takes 5 GiB, so the encryption check decides next.
  EXPECT_EQ(CheckBeforeSavingFile(*file, target, context).check, SaveCheck::kEncryptedNeedsNtfs);
  context.queryVolume = FakeVolume(kFsNtfs, 5 * kGiB - 1);
  // One byte less free than the file's 5 GiB is not enough, and exactly 5 GiB free is, so equality
  // passes.
  EXPECT_EQ(CheckBeforeSavingFile(*file, target, context).check, SaveCheck::kNotEnoughSpace);
  context.queryVolume = FakeVolume(kFsNtfs, 5 * kGiB);
  EXPECT_TRUE(CheckBeforeSavingFile(*file, target, context).Go());
  // A volume that cannot be asked has no space.
  context.queryVolume = [](const std::string&, DestinationVolume*, int* error) {
    *error = EIO;
    return false;
  };
  EXPECT_EQ(CheckBeforeSavingFile(*file, target, context).check, SaveCheck::kNotEnoughSpace);
}

TEST(SaveChecks, FileSystemNames) {
  // Mount type names map to file system codes: vfat and msdos give FAT32, fuseblk counts as NTFS,
  // and any other name, the empty one included, gives kFsUnknown.
  const std::pair<const char*, int> cases[] = {
      {"vfat", kFsFat32}, {"msdos", kFsFat32}, {"ntfs3", kFsNtfs}, {"ntfs", kFsNtfs}, {"fuseblk", kFsNtfs},
      {"exfat", kFsExFat}, {"ext4", kFsUnknown}, {"tmpfs", kFsUnknown}, {"", kFsUnknown},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(FileSystemTypeFromMountType(name), type) << name;
}

// A fake sysfs: disk sda (8:0) with partitions sda1 (8:1) and sda2 (8:2),
// dm-0 (253:0) built on sda2, dm-1 (253:1) built on itself.
class FakeSysfs : public ::testing::Test {
 protected:
  // Each device gets a folder under devices with a "dev" file holding major:minor, a "partition"
  // file for partitions, and a link dev/block/<major:minor> back to the folder; the slaves links
  // record what dm-0 and dm-1 are built on.
  void SetUp() override {
    namespace fs = std::filesystem;
    const std::string r = dir_.path();
    fs::create_directories(r + "/dev/block");
    auto device = [&](const std::string& rel, const std::string& devno, bool partition) {
      fs::create_directories(r + "/devices/" + rel);
      test::WriteFile(r + "/devices/" + rel + "/dev", devno + "\n");
      if (partition) test::WriteFile(r + "/devices/" + rel + "/partition", "1\n");
      fs::create_directory_symlink("../../devices/" + rel, r + "/dev/block/" + devno);
    };
    device("sda", "8:0", false);
    device("sda/sda1", "8:1", true);
    device("sda/sda2", "8:2", true);
    device("dm-0", "253:0", false);
    device("dm-1", "253:1", false);
    fs::create_directories(r + "/devices/dm-0/slaves");
    fs::create_directory_symlink("../../sda/sda2", r + "/devices/dm-0/slaves/sda2");
    fs::create_directories(r + "/devices/dm-1/slaves");
    fs::create_directory_symlink("../../dm-1", r + "/devices/dm-1/slaves/dm-1");
    // The current root is saved first so TearDown can restore it for later tests.
    saved_ = platform::SysfsRoot();
    platform::SetSysfsRootForTesting(r);
  }
  void TearDown() override { platform::SetSysfsRootForTesting(saved_); }

  TempDir dir_;
  std::string saved_;
};

TEST_F(FakeSysfs, WhatLiesOnWhat) {
  struct Case {
    uint32_t maj, min, srcMaj, srcMin;
    bool expected;
  } cases[] = {
      {8, 1, 8, 0, true},     // partition on its disk
      {8, 1, 8, 1, true},     // the partition itself
      {8, 1, 8, 2, false},    // a sibling partition
      {8, 0, 8, 1, false},    // a disk does not lie on its partition
      {253, 0, 8, 0, true},   // device mapper over a partition of the disk
      {253, 0, 8, 2, true},
      {253, 0, 8, 1, false},
      {253, 1, 8, 0, false},  // a loop in the stack ends
      {9, 9, 8, 0, false},    // unknown to sysfs
  };
  // Each case names the device holding a folder and the source device; a partition and a mapper
  // built on it both count as lying on the disk, and dm-1, whose only slave is itself, must still
  // return.
  for (const Case& c : cases) {
    EXPECT_EQ(BlockDeviceLiesOn(c.maj, c.min, c.srcMaj, c.srcMin), c.expected)
        << c.maj << ":" << c.min << " on " << c.srcMaj << ":" << c.srcMin;
  }
}

// An image formatted by a real tool, on a loop device, mounted by `mountTool`.
class LoopVolume {
 public:
  // Runs in order: root check, tools present, mount folder made, 64 MiB image made with truncate
  // and formatted, loop device attached, image mounted; any failure stores a reason in skip and
  // returns, leaving mounted_ and device as far as they got, so the destructor undoes only the
  // steps that succeeded.
  LoopVolume(const TempDir& dir, const std::string& name, std::vector<std::string> mkfs, const std::string& mountTool)
      : image(dir.File(name + ".img")), at(dir.File(name)) {
    if (geteuid() != 0) {
      skip = "needs root for loop devices and mounts";
      return;
    }
    if (!HaveTool(mkfs.front()) || !HaveTool(mountTool) || !HaveTool("losetup")) {
      skip = "needs " + mkfs.front() + ", " + mountTool + " and losetup";
      return;
    }
    std::filesystem::create_directory(at);
    mkfs.push_back(image);
    if (RunCommand({"truncate", "-s", "64M", image}).status != 0 || RunCommand(mkfs).status != 0) {
      skip = "cannot make the image with " + mkfs.front();
      return;
    }
    const auto loop = RunCommand({"losetup", "-f", "--show", image});
    if (loop.status != 0) {
      skip = "no loop device: " + loop.err;
      return;
    }
    // losetup --show prints the device name followed by a newline; only the first line is kept.
    device = loop.out.substr(0, loop.out.find('\n'));
    const auto m = RunCommand({mountTool, device, at});
    if (m.status != 0) {
      skip = mountTool + " cannot mount it here: " + m.err;
      return;
    }
    mounted_ = true;
  }
  // Unmounts before detaching, since the loop device is busy while mounted.
  ~LoopVolume() {
    if (mounted_) RunCommand({"umount", at});
    if (!device.empty()) RunCommand({"losetup", "-d", device});
  }

  std::string skip;
  std::string image, at, device;

 private:
  bool mounted_ = false;
};

// mkfs.fat -F 32 makes a FAT32 file system, which Linux reports as vfat; the checks here use a
// default context, so the real mounted volume is queried.
TEST(SaveChecksOnMounts, FatVolume) {
  TempDir dir;
  LoopVolume fat(dir, "fat", {"mkfs.fat", "-F", "32"}, "mount");
  if (!fat.skip.empty()) GTEST_SKIP() << fat.skip;
  DestinationVolume v;
  int error = 0;
  ASSERT_TRUE(QueryDestinationVolume(fat.at, &v, &error)) << error;
  EXPECT_EQ(v.fsTypeName, "vfat");
  EXPECT_EQ(v.fileSystemType, kFsFat32);
  Selection big{{5 * kGiB, 0}};
  // The 64 MiB volume is also far too small, yet the answer is the FAT size limit, so that check
  // comes before the space check.
  EXPECT_EQ(CheckBeforeSaving(*big.root, ToUtf16(fat.at), {}).check, SaveCheck::kFileTooLargeForFat);
  Selection small{{1000, 0}};
  EXPECT_TRUE(CheckBeforeSaving(*small.root, ToUtf16(fat.at), {}).Go());
}

TEST(SaveChecksOnMounts, NtfsVolumeOnTheSource) {
  TempDir dir;
  LoopVolume ntfs(dir, "ntfs", {"mkntfs", "-F", "-Q"}, "ntfs-3g");
  if (!ntfs.skip.empty()) GTEST_SKIP() << ntfs.skip;
  DestinationVolume v;
  int error = 0;
  ASSERT_TRUE(QueryDestinationVolume(ntfs.at, &v, &error)) << error;
  // ntfs-3g runs through FUSE, so the mount type reads fuseblk, not ntfs.
  EXPECT_EQ(v.fsTypeName, "fuseblk");
  EXPECT_EQ(v.fileSystemType, kFsNtfs);
  // The mount point is compared with the canonical path of the folder, and the mount source with
  // the loop device name.
  EXPECT_EQ(v.mountPoint, std::filesystem::canonical(ntfs.at).string());
  EXPECT_EQ(v.mountSource, ntfs.device);
  EXPECT_GT(v.totalBytes, 50ull << 20);
  EXPECT_LE(v.freeBytes, v.totalBytes);

  // The loop device being recovered holds the folder; the image file it
  // reads is only read; neither holds a folder elsewhere.
  EXPECT_TRUE(SourceRelationForPath(ntfs.device)(v));
  EXPECT_FALSE(SourceRelationForPath(ntfs.image)(v));
  DestinationVolume elsewhere;
  ASSERT_TRUE(QueryDestinationVolume(dir.path(), &elsewhere, &error));
  EXPECT_FALSE(SourceRelationForPath(ntfs.device)(elsewhere));

  Selection encrypted{{1000, kAttrEncrypted}};
  SaveCheckContext context;
  context.isOnSource = SourceRelationForPath(ntfs.device);
  // The NTFS type accepts the encrypted file, so the source question decides, and with no
  // confirmOnSource set the answer is no.
  EXPECT_EQ(CheckBeforeSaving(*encrypted.root, ToUtf16(ntfs.at), context).check, SaveCheck::kDeclinedOnSource);
  context.confirmOnSource = [](const UserMessage&) { return true; };
  EXPECT_TRUE(CheckBeforeSaving(*encrypted.root, ToUtf16(ntfs.at), context).Go());
  context.isOnSource = SourceRelationForPath(ntfs.image);
  context.confirmOnSource = nullptr;
  // Matched against the image file, the volume is not on the source, so no question arises and the
  // check passes with nobody to ask.
  EXPECT_TRUE(CheckBeforeSaving(*encrypted.root, ToUtf16(ntfs.at), context).Go());
}

TEST(SaveChecksOnMounts, ExFatVolumeTakesLargeFiles) {
  TempDir dir;
  LoopVolume exfat(dir, "exfat", {"mkfs.exfat"}, "mount.exfat-fuse");
  if (!exfat.skip.empty()) GTEST_SKIP() << exfat.skip;
  DestinationVolume v;
  int error = 0;
  ASSERT_TRUE(QueryDestinationVolume(exfat.at, &v, &error)) << error;
  EXPECT_EQ(v.fileSystemType, kFsExFat);  // fuseblk, like ntfs-3g
  Selection big{{5 * kGiB, 0}};
  // exFAT accepts a 5 GiB size, so the 64 MiB volume fails on space instead.
  EXPECT_EQ(CheckBeforeSaving(*big.root, ToUtf16(exfat.at), {}).check, SaveCheck::kNotEnoughSpace);
  Selection encrypted{{10, kAttrEncrypted}};
  EXPECT_EQ(CheckBeforeSaving(*encrypted.root, ToUtf16(exfat.at), {}).check, SaveCheck::kEncryptedNeedsNtfs);
}

TEST(SaveChecksOnMounts, SmallTmpfsHasNoRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  TempDir dir;
  const std::string tmp = dir.File("tmp");
  std::filesystem::create_directory(tmp);
  Mount m({"-t", "tmpfs", "-o", "size=1m", "tmpfs"}, tmp);
  if (!m.mounted()) GTEST_SKIP() << "cannot mount tmpfs: " << m.error();
  // 2 << 20 is 2 MiB against a 1 MiB tmpfs; 512 << 10 is 512 KiB, which fits.
  Selection two{{2 << 20, 0}};
  const SaveCheckResult r = CheckBeforeSaving(*two.root, ToUtf16(tmp), {});
  EXPECT_EQ(r.check, SaveCheck::kNotEnoughSpace);
  EXPECT_EQ(r.volume.fsTypeName, "tmpfs");
  EXPECT_EQ(r.volume.totalBytes, 1u << 20);
  Selection half{{512 << 10, 0}};
  EXPECT_TRUE(CheckBeforeSaving(*half.root, ToUtf16(tmp), {}).Go());
}

}  // namespace
}  // namespace zida
