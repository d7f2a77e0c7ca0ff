/*
 * Checks file-system detection. A real MBR disk is built from formatted images, and
 * AnalyzePartitionTable, given DetectFileSystem as its probe, must report each partition's start,
 * type, label and sector count. A bare FAT32 image with no table must be found at sector 0.
 * Encrypted volume headers are recognised without a size or label, and blank or out-of-range
 * sectors yield nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/TestSupport.h"
#include "devices/FileSystemProbe.h"
#include "partition/PartitionTable.h"
#include "storage/ImageFileDev.h"

namespace zida {
namespace {

using test::RunCommand;
using test::TempDir;

// With -e the shell stops at the first command that fails, so one failed step fails the whole
// script.
bool Sh(const std::string& script) { return RunCommand({"sh", "-ec", script}).status == 0; }

// One disk made by the real tools: an MBR with FAT32, NTFS and exFAT
// partitions, each formatted in its own file and copied into place.
TEST(FileSystemProbe, RealVolumesBehindARealTable) {
  for (const char* tool : {"sfdisk", "mkfs.fat", "mkntfs", "mkfs.exfat"}) {
    if (!test::HaveTool(tool)) GTEST_FAIL() << "needs " << tool;
  }
  TempDir dir;
  const std::string disk = dir.File("disk.img");
  // Each partition's size matches its image: 40M is 81920 sectors of 512, 30M is 61440 and 20M is
  // 40960. The dd seeks equal the table's starts.
  const std::string script =
      "cd " + dir.path() +
      "\n"
      "truncate -s 120M disk.img\n"
      "printf 'label: dos\\nstart=2048, size=81920, type=c\\nstart=83968, size=61440, type=7\\n"
      "start=145408, size=40960, type=7\\n' | sfdisk -q disk.img\n"
      "truncate -s 40M fat.img && mkfs.fat -F 32 -s 1 -n FATVOL fat.img >/dev/null\n"
      "truncate -s 30M ntfs.img && mkntfs -F -Q -q -L 'NTFS label' ntfs.img\n"
      "truncate -s 20M exfat.img && mkfs.exfat -L 'exlabel' exfat.img >/dev/null\n"
      "dd if=fat.img of=disk.img bs=512 seek=2048 conv=notrunc status=none\n"
      "dd if=ntfs.img of=disk.img bs=512 seek=83968 conv=notrunc status=none\n"
      "dd if=exfat.img of=disk.img bs=512 seek=145408 conv=notrunc status=none\n";
  ASSERT_TRUE(Sh(script));
  CImageFileDev image(disk);
  PartitionList list;
  // The callback is what fills each entry's file system, label and count, and exactly three
  // entries are expected.
  ASSERT_EQ(AnalyzePartitionTable(image, list, DetectFileSystem), 3u);
  EXPECT_EQ(list[0]->start, 2048u);
  EXPECT_EQ(list[0]->fileSystem, kFsFat32);
  EXPECT_EQ(list[0]->label, u"FATVOL");
  EXPECT_EQ(list[0]->count, 81920);
  EXPECT_EQ(list[1]->start, 83968u);
  EXPECT_EQ(list[1]->fileSystem, kFsNtfs);
  EXPECT_EQ(list[1]->label, u"NTFS label");
  EXPECT_EQ(list[1]->count, 61439);  // the boot sector states one sector less: the backup's
  EXPECT_EQ(list[2]->start, 145408u);
  EXPECT_EQ(list[2]->fileSystem, kFsExFat);
  EXPECT_EQ(list[2]->label, u"exlabel");
  EXPECT_EQ(list[2]->count, 40960);

  // The FAT32 volume without any table is found at sector 0 of its own file.
  CImageFileDev bare(dir.File("fat.img"));
  PartitionList bareList;
  ASSERT_EQ(AnalyzePartitionTable(bare, bareList, DetectFileSystem), 1u);
  EXPECT_EQ(bareList[0]->start, 0u);
  EXPECT_EQ(bareList[0]->fileSystem, kFsFat32);
}

TEST(FileSystemProbe, EncryptedVolumeHeaders) {
  ZIDA_REQUIRE_TESTDATA();
  TempDir dir;
  for (const char* name : {"aes_128", "aes-xts_256", "recovery_password"}) {
    const std::string out = dir.File(std::string(name) + ".bin");
    // Each sample is decompressed into the temp folder before it is opened as an image.
    ASSERT_TRUE(Sh("gzip -dc '" + test::TestDataDir() + "/bitlocker/" + name + ".bin.gz' > " + out));
    CImageFileDev volume(out);
    VolumeProbe probe;
    ASSERT_TRUE(DetectFileSystem(volume, 0, &probe)) << name;
    EXPECT_EQ(probe.fileSystem, kFsBitLocker) << name;
    // Only the kind is reported from an encrypted header: the size stays 0 and the label empty.
    EXPECT_EQ(probe.sizeSectors, 0u);
    EXPECT_TRUE(probe.label.empty());
  }
}

TEST(FileSystemProbe, NothingOnBlankOrUnreadableSectors) {
  TempDir dir;
  test::WriteFile(dir.File("blank.img"), std::string(64 * 1024, '\0'));
  CImageFileDev blank(dir.File("blank.img"));
  VolumeProbe probe;
  EXPECT_FALSE(DetectFileSystem(blank, 0, &probe));
  // 64 KiB holds 128 sectors, so start 1000 lies past the end.
  EXPECT_FALSE(DetectFileSystem(blank, 1000, &probe));  // past the end
  // After both failures the probe's file system is left unknown.
  EXPECT_EQ(probe.fileSystem, kFsUnknown);
}

}  // namespace
}  // namespace zida
