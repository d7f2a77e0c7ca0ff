/*
 * Tests for the platform layer. They check which whole disks are picked and in what order, the bus
 * type taken from a sysfs device path, and identity read from a fake sysfs tree. They also cover
 * positioned reads at and past end of file, and disk geometry derived from a byte size. The
 * FakeSysfs fixture points the sysfs root at a temporary directory for each test and puts it back
 * afterwards, so those tests build the whole tree they read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/TestSupport.h"
#include "platform/Device.h"
#include "platform/Sysfs.h"

namespace zida::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Partitions, the boot area of mmcblk0, and zram, ram, dm, md and sr devices are all left out. So
// is loop1, which the predicate reports as unbacked. Names sort by letters and then by number, so
// loop2 comes before loop10, and a shorter name like sdz comes before sdaa.
TEST(DiskList, SelectsWholeDisksInNaturalOrder) {
  const std::vector<std::string> names = {"zram0", "sdb", "loop1", "dm-0", "md127", "sr0",  "nvme0n1",
                                          "sda",   "ram0", "loop0", "vda",  "mmcblk0", "mmcblk0boot0",
                                          "sdaa",  "sdz", "xvda",  "hdc", "loop10", "loop2"};
  const auto backed = [](const std::string& n) { return n != "loop1"; };
  const std::vector<std::string> expected = {"hdc", "loop0", "loop2", "loop10", "mmcblk0", "nvme0n1",
                                             "sda", "sdb",   "sdz",   "sdaa",   "vda",     "xvda"};
  EXPECT_EQ(SelectWholeDisks(names, backed), expected);
}

// The value comes from the directories in the path, not from the name: sda and sdb both start with
// sd but expect different values, and sdc, with no bus directory, gets the same value as vda.
TEST(DiskList, BusTypeFromDevicePath) {
  const struct {
    const char* name;
    const char* path;
    uint32_t bus;
  } cases[] = {
      {"sdb", "../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", 7},
      {"sda", "../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", 3},
      {"nvme0n1", "../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", 17},
      {"mmcblk0", "../devices/platform/soc/mmc_host/mmc0/mmc0:0001/block/mmcblk0", 12},
      {"vda", "../devices/pci0000:00/0000:00:02.0/virtio1/block/vda", 1},
      {"sdc", "../devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sdc", 1},
      {"loop0", "../devices/virtual/block/loop0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BusTypeFromSysfsPath(c.name, c.path), c.bus) << c.name;
}

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override { SetSysfsRootForTesting(dir_.path()); }
  // Restoring "/sys" keeps later tests from reading a deleted temporary tree.
  void TearDown() override { SetSysfsRootForTesting("/sys"); }
  // A disk under a USB host with the given attributes, and one partition.
  void AddUsbDisk(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attrs) {
    const fs::path dev = fs::path(dir_.path()) / "devices/pci0000:00/usb1/1-1/host6/6:0:0:0";
    const fs::path block = dev / "block" / name;
    fs::create_directories(block / (name + "1"));
    test::WriteFile((block / (name + "1") / "partition").string(), "1\n");
    test::WriteFile((block / "removable").string(), "1\n");
    fs::create_directory_symlink(dev, block / "device");
    for (const auto& [key, value] : attrs) test::WriteFile((dev / key).string(), value);
    fs::create_directories(fs::path(dir_.path()) / "class/block");
    fs::create_directory_symlink(block, fs::path(dir_.path()) / "class/block" / name);
    fs::create_directory_symlink(block / (name + "1"), fs::path(dir_.path()) / "class/block" / (name + "1"));
  }
  TempDir dir_;
};

TEST_F(FakeSysfs, IdentityFromAttributesAndSerialPage) {
  // The four header bytes give a page length of 12, exactly the length of "  SER1234567".
  std::string vpd = std::string("\x00\x80\x00\x0c", 4) + "  SER1234567";
  AddUsbDisk("sdb", {{"vendor", "SanDisk \n"}, {"model", "Cruzer Blade    \n"}, {"rev", "1.00\n"}, {"vpd_pg80", vpd}});
  SysfsIdentity id;
  ASSERT_TRUE(ReadDiskIdentity("sdb", &id));
  EXPECT_EQ(id.busType, 7u);
  // Only the trailing newline is stripped: the vendor's trailing space and the serial's leading
  // spaces stay.
  EXPECT_EQ(id.vendor, "SanDisk ");
  EXPECT_EQ(id.product, "Cruzer Blade    ");
  EXPECT_EQ(id.revision, "1.00");
  EXPECT_EQ(id.serial, "  SER1234567");
  EXPECT_TRUE(IsRemovable("sdb"));
  EXPECT_FALSE(IsPartitionName("sdb"));
  EXPECT_TRUE(IsPartitionName("sdb1"));
  EXPECT_EQ(ParentDiskName("sdb1"), "sdb");
  EXPECT_FALSE(ReadDiskIdentity("sdx", &id));
}

TEST(Reads, EndOfFileIsNotAnError) {
  TempDir dir;
  test::WriteFile(dir.File("f"), std::string(1000, 'x'));
  int err = 0;
  UniqueFd fd = OpenReadOnly(dir.File("f"), &err);
  ASSERT_TRUE(fd.Valid()) << err;
  std::vector<char> buf(2048);
  // Reading 2048 bytes at offset 512 of a 1000-byte file yields 1000 - 512 = 488 bytes with no
  // error.
  const ReadResult r = ReadAt(fd.Get(), buf.data(), buf.size(), 512);
  EXPECT_EQ(r.bytes, 488u);
  EXPECT_EQ(r.error, 0);
  // Complete is true only when every requested byte came back.
  EXPECT_FALSE(r.Complete(buf.size()));
  EXPECT_TRUE(ReadAt(fd.Get(), buf.data(), 488, 512).Complete(488));
  // A directory opens but cannot be read: an error, not an end.
  UniqueFd d = OpenReadOnly(dir.path(), &err);
  ASSERT_TRUE(d.Valid());
  EXPECT_EQ(ReadAt(d.Get(), buf.data(), 16, 0).error, EISDIR);
  UniqueFd missing = OpenReadOnly(dir.File("nope"), &err);
  EXPECT_FALSE(missing.Valid());
  EXPECT_EQ(err, ENOENT);
}

TEST(Geometry, CylindersFromSize) {
  const DiskGeometry g = GeometryFromSize(1000ull * 1024 * 1024, false);
  // 1048576000 / 8225280 is about 127.48, and the fraction is dropped.
  EXPECT_EQ(g.cylinders, 127u);  // 1048576000 / (512 * 255 * 63)
  EXPECT_EQ(g.tracksPerCylinder, 255u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.mediaType, kMediaFixed);
  EXPECT_EQ(GeometryFromSize(1, true).mediaType, kMediaRemovable);
}

}  // namespace
}  // namespace zida::platform
