// The FAT layer against real volumes: mkfs.fat and mtools at test time, the
// damaged images of a checker's test suite, and a FAT32 whose chains loop.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/ByteReader.h"
#include "core/Types.h"
#include "formats/FATBootSector.h"
#include "formats/FATDirEntry.h"
#include "formats/FATTable.h"
#include "fixtures/TestSupport.h"
#include "storage/ImageFileDev.h"

namespace zida {
namespace {

using Bytes = std::vector<uint8_t>;
// Checked-in images live here: Restore reads hex dumps from its dosfstools subdirectory, and
// DirectoryLoopImage reads gzipped images straight from it.
const std::string kData = test::TestDataDir() + "/fat/";

// Tests that build their own volume fail, rather than skip, when any of these three tools is
// missing.
bool HaveFatTools() { return test::HaveTool("mkfs.fat") && test::HaveTool("mcopy") && test::HaveTool("mlabel"); }

void RunTool(const std::vector<std::string>& argv) {
  // MTOOLS_SKIP_CHECK=1 is the mtools variable that turns off its consistency checks on the image
  // before mcopy, mmd and mlabel work on it.
  auto r = test::RunCommand(argv, {"MTOOLS_SKIP_CHECK=1"});
  // An ASSERT in a void helper returns only from the helper, so the calling test runs on after a
  // failed tool and fails later on what it reads.
  ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
}

// Sectors are taken as 512 bytes. A failed read is recorded as a test failure, and the zero-filled
// buffer is still returned.
Bytes ReadSectors(IStorageDev& dev, uint64_t first, uint64_t count) {
  Bytes b(count * 512);
  EXPECT_TRUE(dev.ReadSectors(b.data(), first, count));
  return b;
}

// Finds a short entry by its 11 name bytes in a run of directory bytes.
std::optional<FATDirEntry> FindEntry(const Bytes& dir, const std::string& name11, Bytes& holder) {
  // Walks whole 32-byte slots and drops a trailing partial one. Only the name bytes at each slot's
  // start are compared, so any slot with the same bytes matches, and the first match wins.
  for (size_t at = 0; at + 32 <= dir.size(); at += 32) {
    if (std::equal(name11.begin(), name11.end(), dir.begin() + at)) {
      // The entry is built from holder, which the caller owns; the test passes a separate holder
      // for each entry it keeps.
      holder.assign(dir.begin() + at, dir.begin() + at + 32);
      return FATDirEntry(holder);
    }
  }
  return std::nullopt;
}

// The bytes of a file read cluster by cluster along its chain.
Bytes ReadChain(IStorageDev& dev, const FATBootSector& boot, IFATTable& fat, uint32_t first, uint64_t size) {
  Bytes out;
  uint32_t cluster = first;
  // Stops at the first link outside 2..0x0FFFFFF7, once size bytes are in, or after 100000
  // clusters, so a looping chain cannot run forever.
  for (int guard = 0; cluster >= 2 && cluster <= 0x0FFFFFF7 && out.size() < size && guard < 100000; ++guard) {
    // Start sector 0 because the image is the volume itself; each step reads one whole cluster.
    const Bytes c = ReadSectors(dev, boot.ClusterToSector(0, cluster), boot.SectorsPerCluster());
    out.insert(out.end(), c.begin(), c.end());
    cluster = fat.GetNextCluster(cluster);
  }
  // Whole clusters overshoot the file: 70000 bytes with 2048-byte clusters take 35 clusters, 71680
  // bytes, cut back to 70000.
  if (out.size() > size) out.resize(size);
  return out;
}

// One mkfs.fat run. what names the case, type is the expected GetType result, mkfsArgs are extra
// options, and kilobytes is the size mkfs.fat -C is given.
struct FormatCase {
  const char* what;
  int type;
  std::vector<std::string> mkfsArgs;
  uint64_t kilobytes;
};

// Lets gtest print a failing case by its description instead of its raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.what; }

class FormattedVolume : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormattedVolume, GeometryChainsAndLabel) {
  if (!HaveFatTools()) GTEST_FAIL() << "mkfs.fat or mtools is not installed";
  const FormatCase& c = GetParam();
  test::TempDir dir;
  const std::string img = dir.File("fat.img");
  // -C makes a new image file of the given KiB, and -n writes the label that ReadVolumeLabel must
  // give back at the end.
  std::vector<std::string> mkfs = {"mkfs.fat", "-C", "-n", "ZIDA VOL"};
  mkfs.insert(mkfs.end(), c.mkfsArgs.begin(), c.mkfsArgs.end());
  mkfs.push_back(img);
  mkfs.push_back(std::to_string(c.kilobytes));
  RunTool(mkfs);

  // A file of many clusters, written after a small one so its chain does not start at 2.
  std::mt19937 rng(7);
  // 70000 bytes spread over many clusters: 35 at 2048 bytes in the FAT16 case, 137 at 512 bytes in
  // the FAT32 case.
  std::string payload(70000, '\0');
  for (char& ch : payload) ch = static_cast<char>(rng());
  test::WriteFile(dir.File("SMALL.TXT"), "hello\n");
  test::WriteFile(dir.File("DATA.BIN"), payload);
  // Both files go to the root in a single mcopy, the small one first.
  RunTool({"mcopy", "-i", img, dir.File("SMALL.TXT"), dir.File("DATA.BIN"), "::"});
  RunTool({"mmd", "-i", img, "::SUB"});
  // INNER.TXT in SUB makes the subdirectory's first cluster hold dot, dot-dot and this entry.
  RunTool({"mcopy", "-i", img, dir.File("SMALL.TXT"), "::SUB/INNER.TXT"});

  CImageFileDev dev(img);
  ASSERT_TRUE(dev.IsOpen());
  const Bytes bootBytes = ReadSectors(dev, 0, 1);
  const FATBootSector boot(bootBytes);
  // ASSERT, not EXPECT: with the wrong type, every geometry value below would be read by the wrong
  // rules.
  ASSERT_EQ(boot.GetType(), c.type) << c.what;
  // mkfs.fat counts KiB, two 512-byte sectors each: 1440 KiB gives 2880 sectors.
  EXPECT_EQ(boot.TotalSectors(), c.kilobytes * 2);
  EXPECT_TRUE(HasBootSignature(bootBytes));
  // Both FAT copies must start with the marks LooksLikeFATStart looks for, and the boot sector
  // itself must not pass for one.
  EXPECT_TRUE(LooksLikeFATStart(ReadSectors(dev, boot.FATStart(0), 1)));
  EXPECT_TRUE(LooksLikeFATStart(ReadSectors(dev, boot.FATStart(1), 1)));
  EXPECT_FALSE(LooksLikeFATStart(bootBytes));

  // Copy 1 is taken to follow copy 0 directly, SectorsPerFAT sectors on. The two flags turn on the
  // preference for copy 0 and the fallback to copy 1.
  auto pair = MakeFATPair(&dev, boot.FATStart(0), boot.GetType(), boot.SectorsPerFAT(), true, true);
  // First() gives copy 0 only when it loaded and passed its checks.
  ASSERT_TRUE(pair->First()) << "copy 0 of a fresh volume is sound";

  // The root directory: fixed area on FAT12/16, a cluster chain on FAT32.
  Bytes root;
  // The FAT32 root is read along its chain with a 1 MiB cap, so the chain's end stops it. FAT12/16
  // keep a fixed area of RootDirSectors after the FATs.
  if (boot.GetType() == kFsFat32) {
    root = ReadChain(dev, boot, *pair, boot.RootFirstCluster(), 1 << 20);
  } else {
    root = ReadSectors(dev, boot.RootDirStart(), boot.RootDirSectors());
  }
  Bytes holder;
  auto data = FindEntry(root, "DATA    BIN", holder);
  ASSERT_TRUE(data);
  // Strict plausibility also requires a file's size and start cluster to agree.
  EXPECT_TRUE(data->IsPlausibleEntry(true));
  EXPECT_EQ(data->FormatShortName(), u"DATA.BIN");
  EXPECT_EQ(data->FileSize(), payload.size());
  // Reading the file back along its chain checks GetNextCluster and ClusterToSector together; any
  // wrong link or sector shows as different bytes.
  const Bytes back = ReadChain(dev, boot, *pair, data->GetStartCluster(), data->FileSize());
  EXPECT_EQ(back, Bytes(payload.begin(), payload.end())) << "file read along its chain";

  Bytes subHolder;
  auto sub = FindEntry(root, "SUB        ", subHolder);
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->IsDirectory());
  // Only the first cluster of SUB is read; its three entries fit in it at every cluster size used
  // here.
  const Bytes subDir = ReadSectors(dev, boot.ClusterToSector(0, sub->GetStartCluster()), boot.SectorsPerCluster());
  // Slots 0 and 1 of a subdirectory must be the dot and dot-dot entries, in that order.
  EXPECT_TRUE(FATDirEntry(std::span(subDir).first(32)).IsDotEntry());
  EXPECT_TRUE(FATDirEntry(std::span(subDir).subspan(32, 32)).IsDotDotEntry());
  Bytes innerHolder;
  EXPECT_TRUE(FindEntry(subDir, "INNER   TXT", innerHolder));

  std::u16string label;
  // Arguments are the device, the volume's start sector on it, and the decoded boot sector.
  EXPECT_TRUE(ReadVolumeLabel(dev, 0, boot, label));
  EXPECT_EQ(label, u"ZIDA VOL");
}

// The name generator turns each case's type into its test name through FileSystemTypeName.
INSTANTIATE_TEST_SUITE_P(MkfsFat, FormattedVolume,
                         ::testing::Values(FormatCase{"floppy FAT12", kFsFat12, {"-F", "12"}, 1440},
                                           FormatCase{"FAT16", kFsFat16, {"-F", "16", "-s", "4"}, 32768},
                                           FormatCase{"FAT32", kFsFat32, {"-F", "32", "-s", "1"}, 65536}),
                         [](const auto& info) { return std::string(FileSystemTypeName(info.param.type)); });

// The label entry lies in the third cluster of the FAT32 root directory: the
// label search must follow the chain, and a looping chain must end it.
TEST(FATVolume, Fat32LabelBehindTheFirstRootCluster) {
  if (!HaveFatTools()) GTEST_FAIL() << "mkfs.fat or mtools is not installed";
  test::TempDir dir;
  const std::string img = dir.File("fat32.img");
  // With -s 1 each root cluster is 512 bytes, 16 entries, so 40 short names fill two clusters and
  // part of a third.
  RunTool({"mkfs.fat", "-C", "-F", "32", "-s", "1", img, "65536"});
  std::vector<std::string> copy = {"mcopy", "-i", img};
  for (int i = 1; i <= 40; ++i) {
    const std::string f = dir.File("F" + std::to_string(i) + ".TXT");
    test::WriteFile(f, std::to_string(i));
    copy.push_back(f);
  }
  copy.push_back("::");
  RunTool(copy);
  // mlabel runs after the files are copied, so its entry follows all 40.
  RunTool({"mlabel", "-i", img, "::LATELABEL"});

  CImageFileDev dev(img);
  const Bytes bootBytes = ReadSectors(dev, 0, 1);
  const FATBootSector boot(bootBytes);
  ASSERT_EQ(boot.GetType(), kFsFat32);
  std::u16string label;
  ASSERT_TRUE(ReadVolumeLabel(dev, 0, boot, label));
  EXPECT_EQ(label, u"LATELABEL");

  // Find the root's chain and bend its second link back to the start.
  auto pair = MakeFATPair(&dev, boot.FATStart(0), kFsFat32, boot.SectorsPerFAT(), true, false);
  ASSERT_TRUE(pair->First());
  const uint32_t first = boot.RootFirstCluster();
  const uint32_t second = pair->GetNextCluster(first);
  ASSERT_GE(second, 2u);
  ASSERT_LT(second, 0x0FFFFFF7u);
  // The edit needs a third cluster to cut off: first, second and the cluster after second.
  ASSERT_GE(pair->GetNextCluster(second), 2u) << "the root spans three clusters";
  const std::string raw = test::ReadFile(img);
  Bytes image(raw.begin(), raw.end());
  // A FAT32 entry is 4 bytes, so the link of cluster second in copy 0 sits at FATStart(0)*512 +
  // second*4. It is rewritten little-endian to point back at first, giving the loop first ->
  // second -> first, while copy 1 keeps the sound chain.
  const size_t entryAt = boot.FATStart(0) * 512 + size_t(second) * 4;
  for (int i = 0; i < 4; ++i) image[entryAt + i] = static_cast<uint8_t>(first >> (8 * i));
  test::WriteFile(img, std::string(image.begin(), image.end()));

  // A new device on the rewritten file, so reads see the edit.
  CImageFileDev looped(img);
  label.clear();
  // The label lies in the cut-off third cluster, so the search must end on the loop with failure
  // and leave label empty.
  EXPECT_FALSE(ReadVolumeLabel(looped, 0, boot, label));
  EXPECT_TRUE(label.empty());
  // Copy 0 now fails validation, so MakeFATTable gives nothing for it; copy 1 was not touched.
  EXPECT_FALSE(MakeFATTable(&looped, kFsFat32, boot.FATStart(0), boot.SectorsPerFAT())) << "copy 0 loops";
  EXPECT_TRUE(MakeFATTable(&looped, kFsFat32, boot.FATStart(1), boot.SectorsPerFAT())) << "copy 1 is intact";
  // The pair falls back to copy 1, which still links second to the third cluster, as the pair on
  // the sound image did.
  EXPECT_EQ(MakeFATPair(&looped, boot.FATStart(0), kFsFat32, boot.SectorsPerFAT(), true, true)->GetNextCluster(second),
            pair->GetNextCluster(second));
}

// ------------------------------------------------------- damaged images

std::string Restore(const test::TempDir& dir, const std::string& name) {
  const std::string out = dir.File(name + ".img");
  // xxd -r turns a hex dump back into a binary image. The two paths go to sh as $0 and $1 rather
  // than being spliced into the command text.
  auto r = test::RunCommand({"sh", "-c", "xxd -r \"$0\" \"$1\"", kData + "dosfstools/" + name, out});
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// Both flags on: copy 0 is preferred, and copy 1 is used when copy 0 fails.
std::unique_ptr<CTwoFATTable> PairOf(IStorageDev& dev, const FATBootSector& boot) {
  return MakeFATPair(&dev, boot.FATStart(0), boot.GetType(), boot.SectorsPerFAT(), true, true);
}

TEST(FATVolume, CheckerImagesWithBrokenChains) {
  ZIDA_REQUIRE_TESTDATA();
  if (!test::HaveTool("xxd")) GTEST_FAIL() << "xxd is not installed";
  // Each name gives a damaged image (.fsck) and the image expected after repair (.xxd), both
  // restored from hex dumps.
  struct Case {
    const char* name;
    int type;
  } cases[] = {{"check-circular_chain", kFsFat16}, {"check-chain_to_other_file", kFsFat32}};
  for (const Case& c : cases) {
    test::TempDir dir;
    CImageFileDev damaged(Restore(dir, std::string(c.name) + ".fsck"));
    const Bytes bootBytes = ReadSectors(damaged, 0, 1);
    const FATBootSector boot(bootBytes);
    ASSERT_EQ(boot.GetType(), c.type) << c.name;
    auto pair = PairOf(damaged, boot);
    // Neither copy passes validation, so the pair answers 0 for every cluster, 3 included.
    EXPECT_FALSE(pair->First()) << c.name;
    EXPECT_FALSE(pair->Second()) << c.name;
    EXPECT_EQ(pair->GetNextCluster(3), 0u);

    CImageFileDev repaired(Restore(dir, std::string(c.name) + ".xxd"));
    const Bytes fixedBoot = ReadSectors(repaired, 0, 1);
    auto fixedPair = PairOf(repaired, FATBootSector(fixedBoot));
    // Only copy 0 of the repaired image is checked.
    EXPECT_TRUE(fixedPair->First()) << c.name << " after repair";
  }
}

TEST(FATVolume, CheckerImagesWithLabels) {
  ZIDA_REQUIRE_TESTDATA();
  if (!test::HaveTool("xxd")) GTEST_FAIL() << "xxd is not installed";
  struct Case {
    const char* name;
    std::u16string label;
  } cases[] = {{"check-label-only-root.fsck", u"LABEL1"}, {"check-label-different.fsck", u"LABEL2"}};
  for (const Case& c : cases) {
    test::TempDir dir;
    CImageFileDev dev(Restore(dir, c.name));
    const Bytes bootBytes = ReadSectors(dev, 0, 1);
    const FATBootSector boot(bootBytes);
    std::u16string label;
    // ASSERT, because with no label found the comparison below would say nothing.
    ASSERT_TRUE(ReadVolumeLabel(dev, 0, boot, label)) << c.name;
    EXPECT_EQ(label, c.label) << "the root entry, not the boot-sector copy";
  }
}

TEST(FATVolume, FailedReadsFindNoLabel) {
  if (!HaveFatTools()) GTEST_FAIL() << "mkfs.fat or mtools is not installed";
  test::TempDir dir;
  const std::string img = dir.File("f16.img");
  RunTool({"mkfs.fat", "-C", "-F", "16", "-n", "GONE", img, "20000"});
  CImageFileDev dev(img);
  const Bytes bootBytes = ReadSectors(dev, 0, 1);
  const FATBootSector boot(bootBytes);
  ASSERT_EQ(boot.GetType(), kFsFat16);
  std::u16string label;
  // Started past the end of the device, every read fails.
  EXPECT_FALSE(ReadVolumeLabel(dev, dev.GetSectorCount(), boot, label));
  Bytes notFat = bootBytes;
  // Byte 16 is the number of FATs; with 1 the sector no longer classifies as FAT, so the search is
  // refused.
  notFat[16] = 1;
  EXPECT_FALSE(ReadVolumeLabel(dev, 0, FATBootSector(notFat), label));
  // The same device still finds the label, so the two failures above came from their inputs.
  EXPECT_TRUE(ReadVolumeLabel(dev, 0, boot, label));
  EXPECT_EQ(label, u"GONE");
}

}  // namespace
}  // namespace zida

namespace zida {
namespace {

// A FAT32 volume whose directory tree loops (an entry leads back to an
// ancestor) and its loop-free control: the FAT chains themselves are sound, so
// the tables are kept; the loop is the directory walk's business.
TEST(FATVolume, DirectoryLoopImage) {
  ZIDA_REQUIRE_TESTDATA();
  test::TempDir dir;
  struct Case {
    const char* name;
    int type;
    // sound is whether copy 0 must load and validate; both images are expected to pass, and
    // neither has a label entry.
    bool sound;
  } cases[] = {{"fat32_loop.raw", kFsFat32, true}, {"fat_noloop.raw", kFsFat16, true}};
  for (const Case& c : cases) {
    const std::string img = dir.File(c.name);
    // The image is unpacked into the temp dir, with the paths passed to sh as $0 and $1.
    auto r = test::RunCommand({"sh", "-c", "gzip -dc \"$0\" > \"$1\"", kData + c.name + ".gz", img});
    ASSERT_EQ(r.status, 0) << r.err;
    CImageFileDev dev(img);
    const Bytes bootBytes = ReadSectors(dev, 0, 1);
    const FATBootSector boot(bootBytes);
    ASSERT_EQ(boot.GetType(), c.type) << c.name;
    auto pair = PairOf(dev, boot);
    // Copy 0 must exist exactly when the case says the FAT chains are sound.
    EXPECT_EQ(pair->First() != nullptr, c.sound) << c.name;
    std::u16string label;
    EXPECT_FALSE(ReadVolumeLabel(dev, 0, boot, label)) << c.name << " has no label entry";
  }
}

}  // namespace
}  // namespace zida
