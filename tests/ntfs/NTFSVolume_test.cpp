// The structure layer against real volumes: one made by mkntfs at test time
// and the Windows-made images kept under the shared test data.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/UpCase.h"
#include "fixtures/TestSupport.h"
#include "formats/NTFSFileRecord.h"
#include "formats/NTFSStructures.h"
#include "formats/NTFSTables.h"
#include "storage/ImageFileDev.h"

namespace zida {
namespace {

using Bytes = std::vector<uint8_t>;
const std::string kData = test::TestDataDir() + "/ntfs/";

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A volume read through an image-file device, with enough of NTFS to reach
// records and the data of small system files.
struct Volume {
  std::unique_ptr<CImageFileDev> device;
  uint64_t startSector = 0;
  NtfsBootSector boot;
  uint64_t recordSize = 0;
  uint64_t clusterSize = 0;

  Bytes At(uint64_t offset, uint64_t length) const {
    const uint64_t first = offset / 512, sectors = (offset % 512 + length + 511) / 512;
    Bytes buffer(sectors * 512);
    EXPECT_TRUE(device->ReadSectors(buffer.data(), startSector + first, sectors)) << "offset " << offset;
    return Bytes(buffer.begin() + offset % 512, buffer.begin() + offset % 512 + length);
  }
  Bytes RawRecord(uint64_t n) const { return At(boot.mftLcn * clusterSize + n * recordSize, recordSize); }
  Bytes Record(uint64_t n) const {
    Bytes r = RawRecord(n);
    EXPECT_TRUE(ApplyFixups(r)) << "record " << n;
    return r;
  }
  // Data of an unnamed $DATA stream that lies in one run (the system files used here do).
  Bytes FileData(uint64_t n) const {
    const Bytes r = Record(n);
    auto data = FindAttribute(r, kAttrData);
    EXPECT_TRUE(data);
    if (!data) return {};
    if (data->header.IsResident()) {
      ConstBytes v = data->ResidentValue();
      return Bytes(v.begin(), v.end());
    }
    ConstBytes pairs = data->MappingPairs();
    const int lw = pairs[0] & 0x0F, ow = pairs[0] >> 4;
    uint64_t lcn = 0;
    for (int i = 0; i < ow; ++i) lcn |= uint64_t(pairs[1 + lw + i]) << (8 * i);
    return At(lcn * clusterSize, data->header.dataSize);
  }
};

bool OpenVolume(const std::string& path, uint64_t startSector, Volume& v) {
  v.device = std::make_unique<CImageFileDev>(path);
  v.startSector = startSector;
  if (!v.device->IsOpen() || !ReadNtfsBootSector(*v.device, startSector, v.boot)) return false;
  v.recordSize = FileRecordSize(v.boot);
  v.clusterSize = uint64_t(v.boot.sectorsPerCluster) * 512;
  return true;
}

class MkntfsVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("mkntfs")) GTEST_FAIL() << "mkntfs (ntfs-3g) is not installed";
    path_ = dir_.File("ntfs.img");
    test::WriteFile(path_, std::string());
    ASSERT_EQ(::truncate(path_.c_str(), 16 << 20), 0);
    auto made = test::RunCommand({"mkntfs", "-F", "-Q", "-c", "4096", "-L", "Zida", path_});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(OpenVolume(path_, 0, vol_));
  }
  test::TempDir dir_;
  std::string path_;
  Volume vol_;
};

TEST_F(MkntfsVolume, BootSectorAndItsBackup) {
  EXPECT_EQ(vol_.boot.sectorsPerCluster, 8);
  EXPECT_EQ(vol_.recordSize, 1024u);
  // The backup lies at volume start + total sectors: the device's last sector here.
  const uint64_t backup = vol_.boot.totalSectors;
  ASSERT_LT(backup, vol_.device->GetSectorCount());
  EXPECT_TRUE(IsNtfsBootSector(vol_.At(backup * 512, 512)));

  CImageFileDev device(path_);
  ASSERT_TRUE(device.IsOpen());
  NtfsBootSector read;
  EXPECT_TRUE(ReadNtfsBootSector(device, 0, read));
  EXPECT_EQ(read.serialNumber, vol_.boot.serialNumber);
  EXPECT_FALSE(ReadNtfsBootSector(device, 1, read));
  EXPECT_FALSE(ReadNtfsBootSector(device, device.GetSectorCount(), read)) << "read past the end";
}

TEST_F(MkntfsVolume, SystemRecordsAreValidAndNamed) {
  for (int n = 0; n < 12; ++n) {
    const Bytes raw = vol_.RawRecord(n);
    const Bytes before = raw;
    EXPECT_TRUE(IsFileRecordHeader(raw)) << n;
    EXPECT_TRUE(IsValidFileRecord(raw)) << n;
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), before.begin())) << "record " << n << " changed";
    const Bytes r = vol_.Record(n);
    const FileRecordHeader h = DecodeFileRecordHeader(r);
    EXPECT_TRUE(h.InUse()) << n;
    ASSERT_TRUE(h.HasRecordNumber()) << n;
    EXPECT_EQ(h.recordNumber, uint32_t(n));
    EXPECT_EQ(SystemFileNumber(r), n) << "record " << n;
  }
  EXPECT_TRUE(DecodeFileRecordHeader(vol_.Record(5)).IsDirectory());
  EXPECT_EQ(CountAttributes(vol_.Record(5), kAttrIndexRoot), 1);

  const Bytes volumeRecord = vol_.Record(3);
  auto label = FindAttribute(volumeRecord, kAttrVolumeName);
  ASSERT_TRUE(label);
  ConstBytes v = label->ResidentValue();
  std::u16string text;
  for (size_t i = 0; i + 1 < v.size(); i += 2) text.push_back(char16_t(v[i] | (v[i + 1] << 8)));
  EXPECT_EQ(text, u"Zida");

  // Tear the second sector of $MFT's record: rejected, buffer untouched.
  Bytes torn = vol_.RawRecord(0);
  torn[1022] ^= 0xFF;
  const Bytes before = torn;
  EXPECT_FALSE(IsValidFileRecord(torn));
  EXPECT_EQ(torn, before);

  CImageFileDev device(path_);
  FileRecord view;
  const uint64_t mftSector = vol_.boot.mftLcn * vol_.boot.sectorsPerCluster;
  ASSERT_TRUE(view.Load(device, mftSector + 2 * 10, vol_.recordSize));
  EXPECT_EQ(SystemFileNumber(view.Bytes()), 10);
  EXPECT_FALSE(view.Load(device, mftSector + 1, vol_.recordSize)) << "half a record";
}

TEST_F(MkntfsVolume, GeneratedTablesEqualTheFormattersFiles) {
  const Bytes upcase = vol_.FileData(10);
  ASSERT_EQ(upcase.size(), kUpCaseSize);
  auto standard = StandardUpCase();
  // Compare sector by sector, as the scan does, to point at the first difference.
  for (size_t s = 0; s < kUpCaseSize / 512; ++s)
    ASSERT_TRUE(std::equal(standard.begin() + s * 512, standard.begin() + s * 512 + 512, upcase.begin() + s * 512))
        << "sector " << s;
  EXPECT_EQ(UpCase(u'a'), u'A');
  EXPECT_EQ(UpCase(u'\u00FF'), u'\u0178');
  EXPECT_EQ(UpCase(u'\u0431'), u'\u0411');
  EXPECT_EQ(UpCase(u'1'), u'1');

  if (test::HaveTool("ntfscat")) {  // the same file through ntfs-3g's own reader
    auto cat = test::RunCommand({"ntfscat", path_, "$UpCase"});
    ASSERT_EQ(cat.status, 0) << cat.err;
    const Bytes catted = ToBytes(cat.out);
    EXPECT_TRUE(std::equal(standard.begin(), standard.end(), catted.begin(), catted.end()));
  }

  const Bytes attrdef = vol_.FileData(4);
  auto std = StandardAttrDef();
  EXPECT_TRUE(std::equal(std.begin(), std.end(), attrdef.begin(), attrdef.end()));
}

// ------------------------------------------------------- Windows-made images

// Unpacks a .gz image into `dir` and returns the path of the image.
std::string Gunzip(const test::TempDir& dir, const std::string& name) {
  const std::string out = dir.File(name);
  auto r = test::RunCommand({"sh", "-c", "gzip -dc \"$0\" > \"$1\"", kData + name + ".gz", out});
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

TEST(NtfsWindowsVolume, TablesLogFileAndRecords) {
  ZIDA_REQUIRE_TESTDATA();
  test::TempDir dir;
  Volume vol;  // Windows 10, partition at sector 128
  ASSERT_TRUE(OpenVolume(Gunzip(dir, "ntfs-ramslack.raw"), 128, vol));
  EXPECT_EQ(vol.boot.clustersPerRecord, -10);
  EXPECT_EQ(vol.recordSize, 1024u);

  const Bytes upcase = vol.FileData(10);
  auto standard = StandardUpCase();
  EXPECT_TRUE(std::equal(standard.begin(), standard.end(), upcase.begin(), upcase.end()));
  const Bytes attrdef = vol.FileData(4);
  auto std = StandardAttrDef();
  EXPECT_TRUE(std::equal(std.begin(), std.end(), attrdef.begin(), attrdef.end()));

  // mkntfs leaves $LogFile empty; Windows writes two restart pages 8 sectors apart.
  const Bytes logRecord = vol.Record(2);
  auto logData = FindAttribute(logRecord, kAttrData);
  ASSERT_TRUE(logData);
  const Bytes head = [&] {
    ConstBytes pairs = logData->MappingPairs();
    uint64_t lcn = 0;
    for (int i = 0; i < (pairs[0] >> 4); ++i) lcn |= uint64_t(pairs[1 + (pairs[0] & 0x0F) + i]) << (8 * i);
    return vol.At(lcn * vol.clusterSize, 16384);
  }();
  EXPECT_TRUE(IsRestartPage(ConstBytes(head).first(4096)));
  EXPECT_TRUE(IsRestartPage(ConstBytes(head).subspan(4096, 4096)));
  EXPECT_FALSE(IsRestartPage(ConstBytes(head).subspan(8192, 4096)));

  int valid = 0;
  for (uint64_t n = 0; n < 16; ++n) valid += IsValidFileRecord(vol.RawRecord(n));
  EXPECT_EQ(valid, 16);
}

// The INDX blocks of folders are accepted and name a directory record that
// owns an $INDEX_ALLOCATION; blocks of view indexes (security descriptors,
// object ids) key no file names and are turned away.
TEST(NtfsWindowsVolume, IndexBlocksOfLargeFolders) {
  ZIDA_REQUIRE_TESTDATA();
  test::TempDir dir;
  Volume vol;
  ASSERT_TRUE(OpenVolume(Gunzip(dir, "ntfs_index.raw"), 128, vol));
  const Bytes image = ToBytes(test::ReadFile(dir.File("ntfs_index.raw")));
  size_t accepted = 0;
  std::vector<size_t> rejected;
  for (size_t off = 128 * 512; off + 4096 <= image.size(); off += 512) {
    if (std::memcmp(&image[off], "INDX", 4) != 0) continue;
    ConstBytes block = ConstBytes(image).subspan(off, 4096);
    const Bytes before(block.begin(), block.end());
    if (!IsIndexBlock(block)) {
      rejected.push_back(off);
      continue;
    }
    ++accepted;
    EXPECT_TRUE(std::equal(block.begin(), block.end(), before.begin()));
    const uint64_t dirRecord = IndexBlockDirectory(block) & kMftReferenceMask;
    ASSERT_LT(dirRecord, 4096u);
    const Bytes r = vol.Record(dirRecord);
    EXPECT_TRUE(DecodeFileRecordHeader(r).IsDirectory()) << "record " << dirRecord;
    EXPECT_EQ(CountAttributes(r, kAttrIndexAllocation), 1) << "record " << dirRecord;

    Bytes torn = before;
    torn[3 * 512 + 511] ^= 0x01;
    EXPECT_FALSE(IsIndexBlock(torn));
  }
  EXPECT_GE(accepted, 4u);
  // $Secure's $SDH and $SII and $ObjId's $O: keys of 16, 4 and 16 bytes, no file names.
  EXPECT_EQ(rejected, (std::vector<size_t>{3764224, 3768320, 3778560}));
}

// ntfs-3g leaves stale sizes in index keys: in this image the key of
// "sparse-file" says 500005 bytes of data in 1024 allocated, and the entry
// rule turns the whole block away.
TEST(NtfsWindowsVolume, IndexBlockWithStaleKeySizesIsRejected) {
  ZIDA_REQUIRE_TESTDATA();
  const Bytes image = ToBytes(test::ReadFile(kData + "testfs1.ntfs.img"));
  ASSERT_EQ(image.size(), 2097152u);
  ConstBytes block = ConstBytes(image).subspan(282624, 4096);
  ASSERT_EQ(std::memcmp(block.data(), "INDX", 4), 0);
  EXPECT_FALSE(IsIndexBlock(block));
  Bytes fixed(block.begin(), block.end());
  // Key of the entry at 1680: allocated size +16+40, data size +16+48.
  ASSERT_EQ(fixed[1680 + 64], 0x25);  // 500005 = 0x7A125
  std::memset(&fixed[1680 + 64], 0, 8);
  EXPECT_TRUE(IsIndexBlock(fixed));
}

TEST(NtfsWindowsVolume, BootSectorsOfOtherClusterSizes) {
  ZIDA_REQUIRE_TESTDATA();
  struct Case {
    const char* file;
    bool accepted;
    uint64_t recordSize;
    uint32_t clusterSectors;
  } cases[] = {
      {"512.boot", true, 1024, 1},  // records of 2 clusters of 512
      {"4k.boot", true, 1024, 8},
      {"64k.boot", true, 1024, 128},
      {"128k.boot", true, 1024, 256},  // sectors-per-cluster byte 0xF8: 2^(256 - 0xF8) sectors
  };
  for (const Case& c : cases) {
    const Bytes b = ToBytes(test::ReadFile(kData + c.file));
    EXPECT_EQ(IsNtfsBootSector(b), c.accepted) << c.file;
    if (c.accepted) {
      EXPECT_EQ(FileRecordSize(b), c.recordSize) << c.file;
      EXPECT_EQ(DecodeNtfsBootSector(b).ClusterSectors(), c.clusterSectors) << c.file;
    }
  }
}

TEST(NtfsWindowsVolume, MftFragmentsWithDeletedAndOrphanRecords) {
  ZIDA_REQUIRE_TESTDATA();
  for (const char* file : {"deleted.mft", "orphan.mft", "unicode.mft", "compressed_sparse.mft"}) {
    const Bytes mft = ToBytes(test::ReadFile(kData + file));
    size_t records = 0, valid = 0;
    for (size_t off = 0; off + 1024 <= mft.size(); off += 1024) {
      ConstBytes r = ConstBytes(mft).subspan(off, 1024);
      if (!IsFileRecordHeader(r)) continue;
      ++records;
      valid += IsValidFileRecord(r);
    }
    EXPECT_GT(records, 30u) << file;
    EXPECT_EQ(valid, records) << file;
  }
}

}  // namespace
}  // namespace zida
