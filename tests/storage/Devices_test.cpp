/*
 * Tests the storage devices against shared rules and against rules of their own. In the
 * parameterised suite, each DeviceCase's make builds one device over the same 64 patterned
 * sectors, and every test then checks that device's size, kind, reads and behaviour at the end.
 * Windowed devices take a raw pointer to an inner device, so the fixture's keep_ owns those inner
 * devices for the length of the test. Some cases first run external tools (qemu-img, ewfacquire,
 * split) to build an image, then open it by content. The plain tests after the suite cover bad
 * sectors, overrides, drive letters, partial sectors, disk size decisions, identity strings,
 * unknown disks and source opening.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/MemoryStorageDev.h"
#include "fixtures/TestSupport.h"
#include "storage/DiskDev.h"
#include "storage/DiskImage.h"
#include "storage/ImageFileDev.h"
#include "storage/PartitionDevice.h"
#include "devices/Source.h"
#include "storage/VolumeDevice.h"

namespace zida {
namespace {

using test::TempDir;

// Every conformance case must report exactly this many sectors, and EndOfDevice reads from these
// bounds.
constexpr uint64_t kSectors = 64;

// Mixes the sector number into each byte, so a sector read from the wrong place differs. For
// example, sector 8 at byte 0 gives (248 + 0) ^ 1 = 249.
uint8_t PatternByte(uint64_t sector, size_t i) { return static_cast<uint8_t>((sector * 31 + i) ^ (sector >> 3)); }

// Bytes depend only on the absolute sector number, so Pattern(20, 10) equals the slice of
// Pattern(0, 64) that starts at byte 20 * 512. This lets a read anywhere be compared directly.
std::vector<uint8_t> Pattern(uint64_t first, uint64_t count) {
  std::vector<uint8_t> out(count * 512);
  for (uint64_t s = 0; s < count; ++s)
    for (size_t i = 0; i < 512; ++i) out[s * 512 + i] = PatternByte(first + s, i);
  return out;
}

std::string PatternImage(uint64_t sectors) {
  const auto bytes = Pattern(0, sectors);
  return std::string(bytes.begin(), bytes.end());
}

// Every device class holds the same 64 patterned sectors; the suite checks
// the rules they share and, per class, what happens at the end.
enum class EndRule { kCut, kRefuse };

// kind is compared against GetDeviceKind, and end chooses which branch of EndOfDevice applies to a
// read that runs past the last sector.
struct DeviceCase {
  const char* name;
  int kind;
  EndRule end;
  // Builds the device over the pattern; the holder keeps what it reads from.
  std::function<std::unique_ptr<IStorageDev>(std::vector<std::shared_ptr<void>>& keep, const TempDir& dir)> make;
};

// gtest calls this to print a parameter, so a failure names the case instead of dumping its bytes.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

std::shared_ptr<CMemoryStorageDev> PatternMemory(uint64_t sectors, uint64_t offset = 0) {
  auto mem = std::make_shared<CMemoryStorageDev>(sectors);
  const auto bytes = Pattern(0, sectors - offset);
  mem->Write(offset, bytes.data(), bytes.size());
  return mem;
}

// The pattern converted by `argv` (with IN and OUT replaced by the pattern's
// raw file and `out`), then `first` opened by content as zida-cli opens it.
std::unique_ptr<IStorageDev> ConvertedImage(const TempDir& dir, std::vector<std::string> argv, const std::string& out,
                                            const std::string& first) {
  test::WriteFile(dir.File("pattern.raw"), PatternImage(kSectors));
  // IN and OUT are placeholders, so a tool's argument order can be written as the tool wants it.
  for (std::string& a : argv) {
    if (a == "IN") a = dir.File("pattern.raw");
    if (a == "OUT") a = dir.File(out);
  }
  const auto r = test::RunCommand(argv);
  // EXPECT rather than ASSERT, because this helper returns a value. A failed tool run or open
  // yields a null device, which SetUp's ASSERT_NE then stops.
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
  // first can differ from out: ewfacquire is given the prefix "ewf" but writes "ewf.E01", and
  // split writes "disk.001".
  OpenedImage image = OpenImageFile(dir.File(first));
  EXPECT_TRUE(image.device) << image.error;
  return std::move(image.device);
}

std::unique_ptr<IStorageDev> QemuImage(const TempDir& dir, const std::string& format, const std::string& options,
                                       const std::string& out) {
  std::vector<std::string> argv{"qemu-img", "convert", "-q", "-f", "raw", "-O", format};
  // -o is added only when options are given, since an empty option string is not passed to
  // qemu-img.
  if (!options.empty()) argv.insert(argv.end(), {"-o", options});
  argv.insert(argv.end(), {"IN", "OUT"});
  return ConvertedImage(dir, argv, out, out);
}

const DeviceCase kCases[] = {
    {"memory", kDeviceDisk, EndRule::kCut,
     [](auto&, const TempDir&) -> std::unique_ptr<IStorageDev> {
       auto mem = std::make_unique<CMemoryStorageDev>(kSectors);
       const auto bytes = Pattern(0, kSectors);
       mem->Write(0, bytes.data(), bytes.size());
       return mem;
     }},
    {"image", kDeviceDisk, EndRule::kCut,
     [](auto&, const TempDir& dir) -> std::unique_ptr<IStorageDev> {
       test::WriteFile(dir.File("disk.img"), PatternImage(kSectors));
       return std::make_unique<CImageFileDev>(dir.File("disk.img"));
     }},
    {"window", kDevicePartition, EndRule::kRefuse,
     [](auto& keep, const TempDir&) -> std::unique_ptr<IStorageDev> {
       // The 100 unwritten leading sectors would show up as wrong data if the window ignored its
       // start. keep holds inner because the partition device gets only its raw pointer.
       auto inner = PatternMemory(kSectors + 100, 100);
       keep.push_back(inner);
       return std::make_unique<CPartitionDevice>(inner.get(), 100, kSectors);
     }},
    {"offset", kDeviceVolume, EndRule::kCut,
     [](auto& keep, const TempDir&) -> std::unique_ptr<IStorageDev> {
       auto inner = PatternMemory(kSectors + 7, 7);
       keep.push_back(inner);
       return std::make_unique<CVolumeDev>(inner.get(), 7);
     }},
    {"e01", kDeviceDisk, EndRule::kCut,
     [](auto&, const TempDir& dir) { return ConvertedImage(dir, {"ewfacquire", "-u", "-q", "-t", "OUT", "IN"}, "ewf", "ewf.E01"); }},
    {"vhd", kDeviceDisk, EndRule::kCut,
     [](auto&, const TempDir& dir) { return QemuImage(dir, "vpc", "force_size=on", "disk.vhd"); }},
    {"vhdx", kDeviceDisk, EndRule::kCut, [](auto&, const TempDir& dir) { return QemuImage(dir, "vhdx", "", "disk.vhdx"); }},
    {"vmdk-split-extents", kDeviceDisk, EndRule::kCut,
     [](auto&, const TempDir& dir) { return QemuImage(dir, "vmdk", "subformat=twoGbMaxExtentSparse", "disk.vmdk"); }},
    {"qcow2", kDeviceDisk, EndRule::kCut, [](auto&, const TempDir& dir) { return QemuImage(dir, "qcow2", "", "disk.qcow2"); }},
    // Pieces that are not whole sectors: reads cross from one file into the next.
    {"split-raw", kDeviceDisk, EndRule::kCut,
     [](auto&, const TempDir& dir) {
       // 10000 is not a multiple of 512, so sector 19 (bytes 9728..10239) spans disk.001 and
       // disk.002. The 32768 bytes land in four pieces, the last one 2768 bytes long.
       return ConvertedImage(dir, {"split", "-d", "-a", "3", "--numeric-suffixes=1", "-b", "10000", "IN", "OUT"}, "disk.",
                             "disk.001");
     }},
    {"volume-node", kDeviceVolume, EndRule::kRefuse,
     [](auto&, const TempDir& dir) -> std::unique_ptr<IStorageDev> {
       test::WriteFile(dir.File("vol.img"), PatternImage(kSectors));
       return std::make_unique<CVolumeDevice>(dir.File("vol.img"));
     }},
};

// The members are destroyed in reverse order: dev_ goes first, then the inner devices it points
// into in keep_, and then the temporary directory its files live in.
class DeviceConformance : public ::testing::TestWithParam<DeviceCase> {
 protected:
  void SetUp() override {
    dev_ = GetParam().make(keep_, dir_);
    ASSERT_NE(dev_, nullptr);
  }
  TempDir dir_;
  std::vector<std::shared_ptr<void>> keep_;
  std::unique_ptr<IStorageDev> dev_;
};

TEST_P(DeviceConformance, SizeKindAndReadsInside) {
  EXPECT_EQ(dev_->GetSectorCount(), kSectors);
  EXPECT_EQ(dev_->GetDeviceKind(), GetParam().kind);
  std::vector<uint8_t> buf(10 * 512);
  ASSERT_TRUE(dev_->ReadSectors(buf.data(), 0, 1));
  // Only the first 512 bytes are compared, since a one-sector read fills just that much of the
  // ten-sector buffer.
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512, Pattern(0, 1).begin()));
  ASSERT_TRUE(dev_->ReadSectors(buf.data(), 20, 10));
  EXPECT_EQ(buf, Pattern(20, 10));
  ASSERT_TRUE(dev_->ReadSectors(buf.data(), kSectors - 1, 1));
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512, Pattern(kSectors - 1, 1).begin()));
}

TEST_P(DeviceConformance, EndOfDevice) {
  // The 0xEE fill is a sentinel that shows which bytes a read wrote.
  std::vector<uint8_t> buf(8 * 512, 0xEE);
  // A start at or past the last sector is refused under both end rules.
  EXPECT_FALSE(dev_->ReadSectors(buf.data(), kSectors, 1));
  EXPECT_FALSE(dev_->ReadSectors(buf.data(), kSectors + 1000, 1));
  EXPECT_EQ(buf, std::vector<uint8_t>(8 * 512, 0xEE)) << "a refused read leaves the buffer alone";
  // Sectors 61..63 exist and the other five asked for lie past the end: a kCut device delivers
  // those three, a kRefuse device rejects the whole read.
  const bool ok = dev_->ReadSectors(buf.data(), kSectors - 3, 8);
  if (GetParam().end == EndRule::kCut) {
    // Cut at the end: the first three sectors arrive, the rest is untouched.
    ASSERT_TRUE(ok);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 3 * 512, Pattern(kSectors - 3, 3).begin()));
    EXPECT_TRUE(std::all_of(buf.begin() + 3 * 512, buf.end(), [](uint8_t b) { return b == 0xEE; }));
  } else {
    EXPECT_FALSE(ok);
  }
}

INSTANTIATE_TEST_SUITE_P(AllDevices, DeviceConformance, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // gtest parameter names may not contain '-', so "vmdk-split-extents"
                           // becomes "vmdk_split_extents".
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

TEST(MemoryDevice, FailedReadsFailWholeAndThroughWindows) {
  auto mem = PatternMemory(100);
  // Sectors 50 and 51 fail. A read of 45..54 covers them and fails as a whole, while 52..61 misses
  // them and succeeds.
  mem->MarkBad(50, 2);
  std::vector<uint8_t> buf(16 * 512);
  EXPECT_FALSE(mem->ReadSectors(buf.data(), 45, 10));
  EXPECT_TRUE(mem->ReadSectors(buf.data(), 52, 10));
  // Window sector 10 maps to inner sector 50 and fails. Window sectors 12..19 map to inner 52..59
  // and read.
  CPartitionDevice window(mem.get(), 40, 20);
  EXPECT_FALSE(window.ReadSectors(buf.data(), 10, 1));
  EXPECT_TRUE(window.ReadSectors(buf.data(), 12, 8));
}

TEST(PartitionWindow, ReadsInsideAndRefusesPastTheEnd) {
  CMemoryStorageDev inner(4000);
  const auto bytes = Pattern(0, 4000);
  inner.Write(0, bytes.data(), bytes.size());
  CPartitionDevice window(&inner, 2048, 1000);
  std::vector<uint8_t> buf(10 * 512);
  // Window sectors 990..999 are inner sectors 2048 + 990 = 3038 onward, and they reach exactly the
  // window's last sector.
  ASSERT_TRUE(window.ReadSectors(buf.data(), 990, 10));
  EXPECT_EQ(buf, Pattern(3038, 10));
  // Reads() logs every read made on inner, so an unchanged count proves each refusal below
  // happened before inner was touched.
  const size_t readsBefore = inner.Reads().size();
  // 995 + 10 = 1005 runs past the 1000-sector window, so the read is refused rather than cut.
  EXPECT_FALSE(window.ReadSectors(buf.data(), 995, 10));
  EXPECT_FALSE(window.ReadSectors(buf.data(), static_cast<uint64_t>(-5), 10));  // negative as signed
  // 10 + UINT64_MAX wraps to 9, so a bounds check done by simple addition would pass this read.
  EXPECT_FALSE(window.ReadSectors(buf.data(), 10, UINT64_MAX));                 // count overflow
  EXPECT_EQ(inner.Reads().size(), readsBefore) << "refused without reading";
  EXPECT_EQ(window.GetStartSector(), 2048u);
}

TEST(PartitionWindow, OverrideTakesReadsAndSize) {
  CMemoryStorageDev inner(4000);
  auto override = std::make_unique<CMemoryStorageDev>(500, kDeviceVolume);
  const auto bytes = Pattern(0, 1);
  override->Write(0, bytes.data(), bytes.size());
  // The window takes ownership of the override, so the raw pointer is kept only to inspect the
  // override afterwards.
  CMemoryStorageDev* overrideRaw = override.get();
  CPartitionDevice window(&inner, 2048, 1000);
  window.SetOverrideDevice(std::move(override));
  // The size now comes from the override (500), not from the window's own 1000 sectors.
  EXPECT_EQ(window.GetSectorCount(), 500u);
  EXPECT_EQ(window.GetOverrideDevice(), overrideRaw);
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(window.ReadSectors(buf.data(), 0, 1));
  EXPECT_EQ(buf, bytes);
  ASSERT_EQ(overrideRaw->Reads().size(), 1u);
  // Window sector 0 is passed to the override as sector 0, without the window's 2048 offset, and
  // inner receives no reads at all.
  EXPECT_EQ(overrideRaw->Reads()[0].first, 0u);
  EXPECT_TRUE(inner.Reads().empty());
}

TEST(VolumeDevice, DriveLettersAndExplicitSize) {
  // Letters match case-insensitively: 'a' and 'B' map to the first and second floppy.
  EXPECT_EQ(CVolumeDevice::PathForDriveLetter('a'), "/dev/fd0");
  EXPECT_EQ(CVolumeDevice::PathForDriveLetter('B'), "/dev/fd1");
  // '1' is not a drive letter, so nothing opens: size 0, reads fail and media type 0.
  CVolumeDevice digit('1');
  EXPECT_FALSE(digit.IsOpen());
  EXPECT_EQ(digit.GetSectorCount(), 0u);
  std::vector<uint8_t> buf(512);
  EXPECT_FALSE(digit.ReadSectors(buf.data(), 0, 1));
  EXPECT_EQ(digit.GetMediaType(), 0u);

  TempDir dir;
  test::WriteFile(dir.File("v.img"), PatternImage(8));
  CVolumeDevice vol(dir.File("v.img"));
  ASSERT_TRUE(vol.IsOpen());
  EXPECT_EQ(vol.GetSectorCount(), 8u);
  // The explicit size replaces the 8 sectors measured from the file.
  vol.SetExplicitSize(1000000);
  EXPECT_EQ(vol.GetSectorCount(), 1000000u);
  EXPECT_EQ(vol.GetMediaType(), 12u);
  // Closing returns 1 and drops the size back to 0.
  EXPECT_EQ(vol.CloseDevice(), 1);
  EXPECT_EQ(vol.GetSectorCount(), 0u);
}

TEST(ImageFile, PartialLastSectorReadsWithZeroes) {
  TempDir dir;
  // 2 * 512 + 100 = 1124 bytes, which rounds up to 3 sectors.
  std::string bytes = PatternImage(2) + std::string(100, '\x77');
  test::WriteFile(dir.File("odd.img"), bytes);
  CImageFileDev image(dir.File("odd.img"));
  ASSERT_EQ(image.GetSectorCount(), 3u);
  std::vector<uint8_t> buf(512, 0xEE);
  ASSERT_TRUE(image.ReadSectors(buf.data(), 2, 1));
  // The 100 bytes of file data are followed by zeroes in place of the 0xEE sentinel, so the read
  // never leaves stale bytes past the end of the file.
  EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 100, [](uint8_t b) { return b == 0x77; }));
  EXPECT_TRUE(std::all_of(buf.begin() + 100, buf.end(), [](uint8_t b) { return b == 0; }));
}

TEST(DiskSize, DecisionFromGeometryLengthAndCapacity) {
  // 10 cylinders of 255 x 63 sectors: G = 160650, one cylinder W = 16065.
  DiskSizeFacts base;
  base.geometryOk = true;
  base.cylinders = 10;
  base.tracksPerCylinder = 255;
  base.sectorsPerTrack = 63;
  // The table below encodes these rules. A length at or above G wins without asking for capacity.
  // Otherwise the capacity for target 0, then target 1, is taken only if it is strictly above G
  // and below G + W. Failing that, the result is G.
  const uint64_t g = 160650, w = 16065;
  struct Case {
    const char* what;
    bool lengthOk;
    uint64_t lengthSectors;
    uint32_t cap0, cap1;
    uint64_t expected;
    bool asksCapacity;
  };
  const Case cases[] = {
      {"no length, no capacity", false, 0, 0, 0, g, true},
      {"length above geometry wins however large", true, 5'000'000'000ull, 0, 0, 5'000'000'000ull, false},
      {"length equal to geometry", true, g, 0, 0, g, false},
      {"small length, capacity one above", true, g - 5, g + 1, g + 1, g + 1, true},
      {"capacity equal to geometry not taken", false, 0, g, g, g, true},
      {"capacity one cylinder above not taken", false, 0, g + w, g + w, g, true},
      {"capacity just inside the cylinder", false, 0, g + w - 1, g + w - 1, g + w - 1, true},
      {"first out of window, second in", false, 0, g + 2 * w, g + 10, g + 10, true},
      {"only second answers", false, 0, 0, g + 3, g + 3, true},
      {"both answer differently, both out", false, 0, g - 1, g + w, g, true},
  };
  for (const Case& c : cases) {
    DiskSizeFacts f = base;
    f.lengthOk = c.lengthOk;
    f.lengthBytes = c.lengthSectors * 512;
    int asked = 0;
    // target selects cap0 or cap1, and asked records whether any capacity query was made.
    const uint64_t got = DecideDiskSectorCount(f, [&](int target) {
      ++asked;
      return target == 0 ? c.cap0 : c.cap1;
    });
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(asked > 0, c.asksCapacity) << c.what;
  }
  DiskSizeFacts noGeometry;
  // Without geometry the result is 0.
  EXPECT_EQ(DecideDiskSectorCount(noGeometry, nullptr), 0u);
}

TEST(DiskIdentityText, CleaningAndDisplayNames) {
  // The expectations show leading spaces dropped and the text ending at the first run of two or
  // more spaces, with one space of that run kept.
  EXPECT_EQ(CleanDescriptorString("  WDC WD10EZEX  00BN5A0  "), "WDC WD10EZEX ");
  EXPECT_EQ(CleanDescriptorString("QEMU HARDDISK   "), "QEMU HARDDISK ");
  EXPECT_EQ(CleanDescriptorString("   "), "");
  EXPECT_EQ(CleanDescriptorString("Single"), "Single");
  EXPECT_EQ(CleanDescriptorString("      WD-WCC4E1234567"), "WD-WCC4E1234567");  // right-justified serial

  struct Case {
    uint32_t bus;
    const char* vendor;
    const char* product;
    const char16_t* name;
  } cases[] = {
      {7, "SanDisk", "Cruzer", u"SanDisk Cruzer USB Device"},
      {7, "", "Cruzer", u"Cruzer USB Device"},
      {7, "(", "Cruzer", u"Cruzer USB Device"},  // vendor offset 0 reads "("
      {3, "WDC", "WD10", u"WDC WD10"},
      {3, "", "WD10", u"WD10"},
      {11, "Vendor", "SSD", u"Vendor SSD "},  // SATA has no bus name
      {1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuv"},
  };
  // Bus 7 appends " USB Device", and an empty vendor or "(" is left out. In the last case the
  // 26-character vendor plus a space is followed by only the first 22 product characters, 49 in
  // all.
  for (const Case& c : cases) {
    DiskIdentity id;
    id.busType = c.bus;
    std::strcpy(id.vendor, c.vendor);
    std::strcpy(id.product, c.product);
    std::strcpy(id.busName, BusTypeName(c.bus));
    EXPECT_EQ(DisplayNameFromIdentity(id), c.name) << c.vendor << "/" << c.product;
  }
  // An all-empty identity still yields the single separating space.
  EXPECT_EQ(DisplayNameFromIdentity(DiskIdentity{}).size(), 1u);  // product "" + " " + ""
}

TEST(DiskDevice, UnknownNumberFailsSoftly) {
  // Disk number 40 is unknown, so every query fails softly: nothing is open, the size is 0, the
  // number reads -1 and the identity stays zeroed.
  CDiskDev disk(40);
  EXPECT_FALSE(disk.IsOpen());
  EXPECT_EQ(disk.GetSectorCount(), 0u);
  std::vector<uint8_t> buf(512);
  EXPECT_FALSE(disk.ReadSectors(buf.data(), 0, 1));
  EXPECT_EQ(disk.GetDiskNumber(), -1);
  DiskIdentity id;
  EXPECT_EQ(QueryDiskIdentity(disk, &id), 0);
  EXPECT_EQ(id.busType, 0u);
}

TEST(Source, RefusesWhatIsNotADiskOrImage) {
  TempDir dir;
  test::WriteFile(dir.File("empty.img"), "");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.File("missing.img"), "No such file or directory"},
      {dir.path(), "is a directory"},
      {dir.File("empty.img"), "empty"},
      {"/dev/null", "not a block device or a regular file"},
      {"", "no path given"},
  };
  // Each error must carry its reason and the path in quotes; for the empty path that is "''".
  for (const auto& c : cases) {
    const OpenedSource s = OpenSource(c.path);
    EXPECT_FALSE(s) << c.path;
    EXPECT_NE(s.error.find(c.reason), std::string::npos) << s.error;
    EXPECT_NE(s.error.find("'" + c.path + "'"), std::string::npos) << s.error;
  }
}

TEST(Source, OpensAnImageAsADisk) {
  TempDir dir;
  test::WriteFile(dir.File("ok.img"), PatternImage(16));
  const OpenedSource s = OpenSource(dir.File("ok.img"));
  ASSERT_TRUE(s) << s.error;
  // A regular file opens as an image, yet its device reports the disk kind and 16 sectors.
  EXPECT_EQ(s.kind, SourceKind::kImage);
  EXPECT_EQ(s.device->GetSectorCount(), 16u);
  EXPECT_EQ(s.device->GetDeviceKind(), kDeviceDisk);
}

}  // namespace
}  // namespace zida
