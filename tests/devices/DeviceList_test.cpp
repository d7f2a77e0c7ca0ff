/*
 * Checks how disks, partitions and volumes are listed. FakeMachine points sysfs, /dev and the
 * mount table at files the test writes. Memory disks get an MBR and images made by mkfs and
 * mkntfs, and BuildVolumeList then joins partitions, sysfs holders, device-mapper names and
 * mountinfo into DriveListEntry items. The test checks their order, text and devices, then the
 * home-page rows from DeviceRows and the lookups by mount point and overlap. A final test parses
 * mountinfo lines on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Text.h"
#include "fixtures/LdmBuilder.h"
#include "storage/MemoryStorageDev.h"
#include "fixtures/TestSupport.h"
#include "formats/NTFSStructures.h"
#include "platform/Mounts.h"
#include "platform/Sysfs.h"
#include "devices/DeviceList.h"
#include "devices/LdmDatabase.h"
#include "storage/PartitionDevice.h"

namespace zida {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Points sysfs, /dev and the mount table at a folder of the test's own.
class FakeMachine {
 public:
  // The empty mountinfo makes a machine with nothing mounted the starting point, and Mounts
  // replaces it.
  FakeMachine() {
    platform::SetSysfsRootForTesting(dir_.File("sys"));
    platform::SetDevRootForTesting(dir_.File("dev"));
    platform::SetMountInfoPathForTesting(dir_.File("mountinfo"));
    fs::create_directories(dir_.File("sys/class/block"));
    fs::create_directories(dir_.File("dev"));
    test::WriteFile(dir_.File("mountinfo"), "");
  }
  // The real paths are restored so later tests in the same process read the real machine again.
  ~FakeMachine() {
    platform::SetSysfsRootForTesting("/sys");
    platform::SetDevRootForTesting("/dev");
    platform::SetMountInfoPathForTesting("/proc/self/mountinfo");
  }
  // sys/class/block/<path>/<name> = value
  void Attr(const std::string& path, const std::string& name, const std::string& value) {
    const std::string dir = dir_.File("sys/class/block/" + path);
    fs::create_directories(dir);
    test::WriteFile(dir + "/" + name, value + "\n");
  }
  // The attributes go both under the disk's folder and at sys/class/block/<name>, so the
  // partition's device number is found by its own name as well as from its disk.
  void Partition(const std::string& disk, const std::string& name, uint64_t start, const std::string& dev) {
    Attr(disk + "/" + name, "partition", "1");
    Attr(disk + "/" + name, "start", std::to_string(start));
    Attr(disk + "/" + name, "dev", dev);
    Attr(name, "dev", dev);
  }
  void Mounts(const std::string& table) { test::WriteFile(dir_.File("mountinfo"), table); }
  std::string Dev(const std::string& name) const { return dir_.File("dev/" + name); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// The vendor is always "ACME", and busName is filled from BusTypeName(bus), so descriptions of
// listed disks can be predicted. snprintf truncates a long product to the fixed field.
std::unique_ptr<ListedDisk> Listed(std::unique_ptr<IStorageDev> device, int number, const std::string& sysName,
                                   const char* product, uint32_t bus = 1) {
  auto d = std::make_unique<ListedDisk>();
  d->device = std::move(device);
  d->number = number;
  d->sysName = sysName;
  d->identity.busType = bus;
  std::snprintf(d->identity.product, sizeof d->identity.product, "%s", product);
  std::snprintf(d->identity.vendor, sizeof d->identity.vendor, "%s", "ACME");
  std::snprintf(d->identity.busName, sizeof d->identity.busName, "%s", BusTypeName(bus));
  return d;
}

// Copies the non-zero sectors of an image file into a memory disk at `at`.
void Place(CMemoryStorageDev& disk, uint64_t at, const std::string& image) {
  const std::string bytes = test::ReadFile(image);
  // Sectors that are all zeros are skipped, so only sectors with data are written. A partial last
  // sector of under 512 bytes is not copied.
  for (size_t off = 0; off + 512 <= bytes.size(); off += 512) {
    if (std::all_of(bytes.begin() + off, bytes.begin() + off + 512, [](char c) { return c == 0; })) continue;
    disk.Write(at + off / 512, bytes.data() + off, 512);
  }
}

// Each entry is {type, start, count}. Entry i lies at byte 446 + 16*i, with the type at byte 4 and
// the start and count stored little-endian at bytes 8 and 12. For example, {0x0C, 2048, 80000}
// puts 2048 at bytes 454 to 457.
void PutMbr(CMemoryStorageDev& disk, const std::vector<std::array<uint32_t, 3>>& entries) {
  std::vector<uint8_t> mbr(512, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = mbr.data() + 446 + 16 * i;
    e[4] = static_cast<uint8_t>(entries[i][0]);
    for (int b = 0; b < 4; ++b) {
      e[8 + b] = static_cast<uint8_t>(entries[i][1] >> (8 * b));
      e[12 + b] = static_cast<uint8_t>(entries[i][2] >> (8 * b));
    }
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  disk.WriteSector(0, mbr);
}

bool MakeImage(const std::vector<std::string>& argv) { return test::RunCommand(argv).status == 0; }

TEST(DeviceList, PartitionsMountPointsUnlockedVolumesDynamicVolumesAndFloppies) {
  for (const char* tool : {"mkfs.fat", "mkntfs"}) {
    // A missing tool fails the test rather than skipping it.
    if (!test::HaveTool(tool)) GTEST_FAIL() << "needs " << tool;
  }
  FakeMachine machine;
  const TempDir& dir = machine.dir();
  // Disk 0 (sdx): FAT32 "DATA" mounted at a path with a space, an encrypted
  // partition whose dm-crypt holder holds NTFS "SECRET", an unmounted FAT16.
  ASSERT_TRUE(MakeImage({"mkfs.fat", "-F", "32", "-n", "DATA", "-C", dir.File("fat32"), "40000"}));
  ASSERT_TRUE(MakeImage({"mkfs.fat", "-F", "16", "-C", dir.File("fat16"), "16000"}));
  // An 8 MiB file of zeros is made under the fake /dev, so mkntfs formats dm-0 as if it were a
  // device and the holder's sectors hold NTFS.
  test::WriteFile(machine.Dev("dm-0"), std::string(8 << 20, '\0'));
  ASSERT_TRUE(MakeImage({"mkntfs", "-F", "-f", "-q", "-L", "SECRET", machine.Dev("dm-0")}));
  // fd0 is also a file under the fake /dev, and its 1440 KB default FAT image is what later lists
  // as FAT12.
  ASSERT_TRUE(MakeImage({"mkfs.fat", "-C", machine.Dev("fd0"), "1440"}));

  auto sdx = std::make_unique<CMemoryStorageDev>(200000);
  PutMbr(*sdx, {{0x0C, 2048, 80000}, {0x07, 90000, 20000}, {0x06, 120000, 40000}});
  Place(*sdx, 2048, dir.File("fat32"));
  // Only the first sector of partition 2 gets this header, so the partition itself holds nothing
  // readable and the test expects its volume to be read through dm-0.
  std::vector<uint8_t> fve(512, 0);
  std::memcpy(fve.data() + 3, "-FVE-FS-", 8);
  fve[510] = 0x55;
  fve[511] = 0xAA;
  sdx->WriteSector(90000, fve);
  Place(*sdx, 120000, dir.File("fat16"));
  // The major:minor numbers written here match the mountinfo lines below, which is how mount
  // points are tied to partitions and holders.
  machine.Attr("sdx", "dev", "8:16");
  machine.Partition("sdx", "sdx1", 2048, "8:17");
  machine.Partition("sdx", "sdx2", 90000, "8:18");
  machine.Partition("sdx", "sdx3", 120000, "8:19");
  // The file only makes the holders/dm-0 folder exist, and that folder is what ties sdx2 to dm-0.
  machine.Attr("sdx2/holders/dm-0", "ignored", "");
  machine.Attr("dm-0", "dev", "253:0");
  machine.Attr("fd0", "dev", "2:0");

  // Disks 1 and 2: a spanned dynamic volume with a member on each, assembled
  // by device-mapper and mounted. Its members hold no boot sector, so its file
  // system is what its partition type (0x07) says.
  using namespace test::ldm;
  // Both dynamic disks get the same database records. The span's first extent is later expected at
  // kDataStart + 1000 on sdy.
  const Bytes records = Records({Volume(1, "Span", kLdmVolumeGeneral, 1, 3000), Component(2, 2, 2, 1),
                                 Partition(3, 1000, 0, 1000, 2, 5), Partition(4, 2000, 1000, 2000, 2, 6),
                                 Disk(5, DiskGuid(1)), Disk(6, DiskGuid(2))});
  // The device-mapper name is built from the group and volume name, so the spanned volume is
  // matched to dm-1, device 253:1, and from there to its mount at /media/span.
  machine.Attr("dm-1/dm", "name", std::string("ldm_vol_") + kGroupName + "_Span");
  machine.Attr("dm-1", "dev", "253:1");

  // "\040" decodes to a space. 8:17 is mounted twice, and the mount of the whole file system gives
  // its mount point, not the /sub bind. The garbage line is skipped.
  machine.Mounts(
      "36 25 8:17 / /mnt/da\\040ta rw,relatime shared:1 - vfat /dev/sdx1 rw\n"
      "37 25 8:17 /sub /srv/bind rw - vfat /dev/sdx1 rw\n"
      "38 25 253:0 / /media/secret rw - ntfs3 /dev/mapper/x rw\n"
      "39 25 253:1 / /media/span rw - ntfs3 /dev/mapper/ldm rw\n"
      "garbage line\n");

  DiskList disks;
  disks.push_back(Listed(std::move(sdx), 0, "sdx", "Alpha"));
  disks.push_back(Listed(MakeDynamicDisk(1, records), 1, "sdy", "Beta", 7));
  disks.push_back(Listed(MakeDynamicDisk(2, records), 2, "sdz", "Gamma", 3));
  VolumeList volumes;
  BuildVolumeList(disks, volumes);

  std::vector<std::u16string> texts;
  for (const auto& v : volumes) texts.push_back(VolumeDisplayText(*v));
  // Mounted volumes by mount point, then the others in the order found.
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"SECRET(/media/secret, NTFS)", u"(/media/span, NTFS)",
                                                u"DATA(/mnt/da ta, FAT32)", u"(*, FAT16)", u"(*, FAT12)"}));
  ASSERT_EQ(volumes.size(), 5u);
  const DriveListEntry& secret = *volumes[0];
  const DriveListEntry& span = *volumes[1];
  const DriveListEntry& data = *volumes[2];
  const DriveListEntry& floppy = *volumes[4];

  // The unlocked volume reads through its holder, sized to whole clusters.
  auto* window = static_cast<CPartitionDevice*>(secret.device.get());
  ASSERT_NE(window->GetOverrideDevice(), nullptr);
  std::vector<uint8_t> boot(512);
  ASSERT_TRUE(secret.device->ReadSectors(boot.data(), 0, 1));
  const NtfsBootSector b = DecodeNtfsBootSector(boot);
  EXPECT_EQ(secret.device->GetSectorCount(), b.totalSectors / b.sectorsPerCluster * b.sectorsPerCluster);
  // The path shown is still the partition sdx2, not the holder that is read.
  EXPECT_EQ(secret.volumePath, ToUtf16(machine.Dev("sdx2")));

  EXPECT_EQ(span.kind, kEntryDynamic);
  ASSERT_EQ(span.extents.size(), 2u);
  EXPECT_EQ(span.extents[0].disk, disks[1].get());
  EXPECT_EQ(span.extents[0].start, kDataStart + 1000);
  // A volume spread over several disks describes each member disk, joined by ";".
  EXPECT_EQ(span.description, "ACME  Beta;ACME  Gamma");
  EXPECT_TRUE(span.usb);

  EXPECT_EQ(data.description, "ACME Alpha SCSI Disk Device");
  EXPECT_EQ(data.extents[0].start, 2048u);
  EXPECT_TRUE(floppy.floppy);
  // The floppy comes from /dev/fd0 and not from any listed disk, so it has no extents on one.
  EXPECT_TRUE(floppy.extents.empty());

  // Home page rows: floppies, each disk with its own volumes, then volumes
  // over several disks.
  std::vector<std::pair<int, std::u16string>> rows;
  // Kind 0 rows are disks and carry r.disk, while the other kinds carry r.volume. The expected
  // list shows kind 2 for the floppy and kind 1 for volumes.
  for (const DeviceRow& r : DeviceRows(disks, volumes)) {
    rows.emplace_back(r.kind, r.kind == 0 ? ToUtf16(r.disk->sysName) : VolumeDisplayText(*r.volume));
  }
  EXPECT_EQ(rows, (std::vector<std::pair<int, std::u16string>>{{2, u"(*, FAT12)"},
                                                               {0, u"sdx"},
                                                               {1, u"SECRET(/media/secret, NTFS)"},
                                                               {1, u"DATA(/mnt/da ta, FAT32)"},
                                                               {1, u"(*, FAT16)"},
                                                               {0, u"sdy"},
                                                               {0, u"sdz"},
                                                               {1, u"(/media/span, NTFS)"}}));

  // The volumes on a disk are joined with "; " in volume-list order.
  EXPECT_EQ(DiskDescription(*disks[0], volumes),
            u"SECRET(/media/secret, NTFS); DATA(/mnt/da ta, FAT32); (*, FAT16)");
  EXPECT_EQ(DiskDescription(*disks[1], volumes), u"(/media/span, NTFS)");
  // True only for a disk holding a piece of the volume mounted there: sdy holds part of the span
  // and sdx holds none of it.
  EXPECT_TRUE(LetterOnDisk(*disks[1], u"/media/span", volumes));
  EXPECT_FALSE(LetterOnDisk(*disks[0], u"/media/span", volumes));
  EXPECT_TRUE(LetterOnDisk(*disks[0], u"/mnt/da ta", volumes));
  EXPECT_FALSE(LetterOnDisk(*disks[0], u"/nowhere", volumes));
}

TEST(DeviceList, LookupsByMountPointAndOverlap) {
  auto d0 = Listed(std::make_unique<CMemoryStorageDev>(1000), 0, "sda", "A");
  auto d1 = Listed(std::make_unique<CMemoryStorageDev>(1000), 1, "sdb", "B");
  // Same disk number as d1 but a separate object, so matching by number and not by pointer is
  // tested.
  auto d1Again = Listed(std::make_unique<CMemoryStorageDev>(1000), 1, "sdb", "B");  // same number, other object
  const auto entry = [](std::u16string mount, std::vector<VolumeExtent> extents) {
    auto e = std::make_unique<DriveListEntry>();
    e->mountPoint = std::move(mount);
    e->extents = std::move(extents);
    return e;
  };
  VolumeList list;
  list.push_back(entry(u"/a", {{0, 100, d0.get()}}));
  list.push_back(entry(u"", {{50, 100, d0.get()}}));      // shares sectors 50-99 with /a
  list.push_back(entry(u"", {{100, 100, d0.get()}}));     // touches /a's end only
  list.push_back(entry(u"/b", {{0, 10, d1.get()}, {500, 10, d0.get()}}));
  list.push_back(entry(u"", {{5, 1, d1Again.get()}}));    // overlaps /b through the disk number

  EXPECT_EQ(FindEntryByLetter(u"/b", list), list[3].get());
  EXPECT_EQ(FindEntryByLetter(u"/c", list), nullptr);
  // Two entries have an empty mount point, yet an empty name finds neither.
  EXPECT_EQ(FindEntryByLetter(u"", list), nullptr);
  struct Case {
    size_t entry;
    const char16_t* mount;
    bool on;
  };
  const Case cases[] = {
      {0, u"/a", true},  {0, u"/b", false},  // a mounted entry answers by its own mount point
      {1, u"/a", true},  {2, u"/a", false},  // unmounted: by overlap with the volume mounted there
      {4, u"/b", true},  {1, u"/zzz", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LetterOnVolume(*list[c.entry], c.mount, list), c.on) << c.entry << " " << ToUtf8(c.mount);
  }
  // Entries 3 and 4 meet only through disk number 1. Entries 2 and 0 touch at sector 100 but share
  // no sector, since 0 covers 0 to 99.
  EXPECT_TRUE(EntriesOverlap(*list[3], *list[4]));
  EXPECT_FALSE(EntriesOverlap(*list[2], *list[0]));
  EXPECT_TRUE(LetterOnDisk(*d1, u"/b", list));
  EXPECT_TRUE(LetterOnDisk(*d0, u"/b", list));  // its second piece
  auto window = Listed(std::make_unique<CMemoryStorageDev>(1000, kDevicePartition), 0, "sda1", "W");
  // The device is made as a partition, so it is not taken for disk 0 even though its number is 0.
  EXPECT_FALSE(LetterOnDisk(*window, u"/a", list));  // not a disk
}

TEST(Mounts, MountInfoLinesAndTheMountPointOfADevice) {
  const auto mounts = platform::ParseMountInfo(
      "36 25 8:17 /sub /srv/bind rw - vfat /dev/sdb1 rw\n"
      "37 25 8:17 / /mnt/a\\040b\\134c rw shared:5 master:1 - vfat /dev/sdb1 rw\n"
      "38 25 8:18 / /x rw - ext4\n"         // too few fields after the separator
      "39 25 8:x / /y rw - ext4 /dev/z rw\n"  // bad device number
      "\n");
  // Only the first two lines survive: one has too few fields after "-", one has a bad minor
  // number, and the empty line is dropped.
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[1].mountPoint, "/mnt/a b\\c");
  EXPECT_EQ(mounts[1].fsType, "vfat");
  // Both lines name 8:17, and the mount of "/" is preferred over the /sub mount listed before it.
  // "\134" decodes to a backslash.
  EXPECT_EQ(platform::MountPointOf(mounts, 8, 17), "/mnt/a b\\c");  // the whole file system before a subtree
  EXPECT_EQ(platform::MountPointOf(mounts, 8, 18), "");
}

}  // namespace
}  // namespace zida
