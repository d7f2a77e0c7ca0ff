/*
 * Checks dynamic-disk volumes on real disk images. The suite unpacks the images once into a shared
 * folder, and each test opens them as CImageFileDev disks and lets ReadDynamicVolumes assemble the
 * volumes. ReadSmallNtfsFile then reads test.txt through each volume's own MFT, which works only
 * if members and offsets are right. The second test drops disks to show mirrored and RAID-5
 * volumes are still read, while volumes missing every member are not listed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/DataRunList.h"
#include "core/Text.h"
#include "core/Types.h"
#include "fixtures/TestSupport.h"
#include "formats/NTFSStructures.h"
#include "storage/ImageFileDev.h"
#include "devices/LdmVolumes.h"

namespace zida {
namespace {

// Ten dynamic disks that Windows Server 2003 R2 made: one disk group with a
// simple, two spanned, a striped, a mirrored and a RAID-5 volume, each holding
// NTFS with test.txt = "Filesystem test".
class RealDynamicDisks : public ::testing::Test {
 protected:
  // Runs once for the suite. If the data folder or tar is missing, or unpacking fails, dir_ stays
  // null and SetUp skips each test.
  static void SetUpTestSuite() {
    if (test::TestDataDir().empty() || !test::HaveTool("tar")) return;
    dir_ = new test::TempDir();
    const auto r = test::RunCommand(
        {"tar", "-xJf", test::TestDataDir() + "/ldm/ldm-2003r2.tar.xz", "-C", dir_->path()});
    if (r.status != 0) {
      delete dir_;
      dir_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // ZIDA_REQUIRE_TESTDATA runs first, and only then does a failed unpack skip.
    ZIDA_REQUIRE_TESTDATA();
    if (!dir_) GTEST_SKIP() << "could not unpack ldm/ldm-2003r2.tar.xz";
  }

  // The images named, opened as disks in this order.
  std::map<std::string, std::unique_ptr<CImageFileDev>> Open(const std::vector<std::string>& names) {
    // A failed open is reported, but the device is still stored, so the caller gets an entry for
    // every name.
    std::map<std::string, std::unique_ptr<CImageFileDev>> out;
    for (const auto& n : names) {
      auto dev = std::make_unique<CImageFileDev>(dir_->File("ldm-2003r2-" + n + ".img"));
      EXPECT_TRUE(dev->IsOpen()) << n;
      out[n] = std::move(dev);
    }
    return out;
  }

  // Shared by every test of the suite, and owned by SetUpTestSuite and TearDownTestSuite.
  static test::TempDir* dir_;
};
test::TempDir* RealDynamicDisks::dir_ = nullptr;

const std::vector<std::string> kAllDisks = {"mirrored-1", "mirrored-2", "raid5-1",   "raid5-2",   "raid5-3",
                                            "simple-1",   "spanned-1",  "spanned-2", "striped-1", "striped-2"};

// The unnamed $DATA of the file named `name`, found by walking the first MFT
// records of the NTFS volume at sector 0 of `volume`.
std::optional<std::string> ReadSmallNtfsFile(IStorageDev& volume, const std::u16string& name) {
  std::vector<uint8_t> boot(512);
  if (!volume.ReadSectors(boot.data(), 0, 1) || !IsNtfsBootSector(boot)) return std::nullopt;
  const NtfsBootSector b = DecodeNtfsBootSector(boot);
  const uint64_t recordSize = FileRecordSize(b);
  // A record that is not a whole number of sectors cannot be read with ReadSectors, so the search
  // gives up.
  if (recordSize < 512 || recordSize % 512) return std::nullopt;
  const uint64_t perRecord = recordSize / 512;
  std::vector<uint8_t> record(recordSize);
  // Only the first 256 records are searched. Record i starts at mftLcn * sectorsPerCluster + i *
  // perRecord: with mftLcn 4, 8 sectors a cluster and 1024-byte records, record 3 is at sector 38.
  for (uint64_t i = 0; i < 256; ++i) {
    if (!volume.ReadSectors(record.data(), b.mftLcn * b.sectorsPerCluster + i * perRecord, perRecord)) continue;
    if (!IsValidFileRecord(record) || !ApplyFixups(record)) continue;
    bool named = false;
    // Every file-name attribute is checked, because a record can carry more than one name.
    for (int n = 0; const auto attr = FindAttribute(record, kAttrFileName, n); ++n) {
      if (const auto fn = ReadFileName(*attr); fn && fn->name == name) named = true;
    }
    if (!named) continue;
    const auto data = FindAttribute(record, kAttrData);
    if (!data) return std::nullopt;
    // A resident value lies in the record itself and is returned as it is.
    if (data->header.IsResident()) {
      const auto value = data->ResidentValue();
      return std::string(value.begin(), value.end());
    }
    CNoneResidentNTFSDataRunList runs;
    const auto pairs = data->MappingPairs();
    runs.DecodeMappingPairs(pairs.data(), pairs.size());
    std::string content;
    // Reads dataSize bytes from offset 0 through the decoded runs, appending each piece.
    ReadThroughRuns(runs, data->header.dataSize, 0, b.sectorsPerCluster, volume, [&](const uint8_t* p, size_t n) {
      content.append(reinterpret_cast<const char*>(p), n);
      return 0;
    });
    return content;
  }
  return std::nullopt;
}

struct ExpectedVolume {
  const char* name;
  const char16_t* type;
  uint64_t sectors;
  // The starts are on each image: 63 for most members, and 63 + 61440 where Volume4 follows the
  // stripe on the striped disks.
  std::vector<std::pair<std::string, uint64_t>> members;  // image, start on it (all 96256 or 34816/61440 long)
};

TEST_F(RealDynamicDisks, EveryVolumeOnceWithItsMembersAndItsFile) {
  auto images = Open(kAllDisks);
  std::vector<IStorageDev*> disks;
  for (const auto& n : kAllDisks) disks.push_back(images[n].get());
  std::vector<DynamicVolumeRecord> volumes;
  ReadDynamicVolumes(disks, volumes);

  const ExpectedVolume expected[] = {
      {"Volume1", u"SIMPLE", 96256, {{"simple-1", 63}}},
      {"Volume2", u"SPANNED", 192512, {{"spanned-1", 63}, {"spanned-2", 63}}},
      {"Volume3", u"MIRROR", 96256, {{"mirrored-1", 63}, {"mirrored-2", 63}}},
      {"Volume4", u"SPANNED", 69632, {{"striped-1", 63 + 61440}, {"striped-2", 63 + 61440}}},
      {"Stripe1", u"STRIPPED", 122880, {{"striped-1", 63}, {"striped-2", 63}}},
      {"Raid1", u"RAID5", 192512, {{"raid5-1", 63}, {"raid5-2", 63}, {"raid5-3", 63}}},
  };
  ASSERT_EQ(volumes.size(), std::size(expected));
  for (const ExpectedVolume& e : expected) {
    SCOPED_TRACE(e.name);
    const auto it = std::find_if(volumes.begin(), volumes.end(),
                                 [&](const auto& v) { return v.device->Info().volumeName == e.name; });
    ASSERT_NE(it, volumes.end());
    EXPECT_EQ(it->typeName, e.type);
    EXPECT_EQ(it->sizeSectors, e.sectors);
    EXPECT_EQ(it->fileSystem, kFsNtfs);
    EXPECT_EQ(it->device->Info().groupName, "Red-nzv8x6obywgDg0");
    EXPECT_TRUE(it->mountPoint.empty());  // nothing assembles them on this machine
    std::vector<DynamicMember> members;
    it->device->GetMembers(members);
    ASSERT_EQ(members.size(), e.members.size());
    // Members are matched by disk object and start, in any order.
    for (const auto& [image, start] : e.members) {
      EXPECT_TRUE(std::any_of(members.begin(), members.end(), [&](const DynamicMember& m) {
        return m.disk == images[image].get() && m.start == start;
      })) << image;
    }
    EXPECT_EQ(ReadSmallNtfsFile(*it->device, u"test.txt"), "Filesystem test");
  }
}

TEST_F(RealDynamicDisks, Raid5AndMirrorReadWithADiskMissing) {
  // Only one mirror disk and two of the three RAID-5 disks are given, so only Raid1 and Volume3
  // are expected. The other volumes have no member among these disks.
  const std::vector<std::string> names = {"mirrored-2", "raid5-1", "raid5-3"};
  auto images = Open(names);
  std::vector<IStorageDev*> disks;
  for (const auto& n : names) disks.push_back(images[n].get());
  std::vector<DynamicVolumeRecord> volumes;
  ReadDynamicVolumes(disks, volumes);
  std::vector<std::string> found;
  for (const auto& v : volumes) {
    found.push_back(v.device->Info().volumeName);
    EXPECT_EQ(ReadSmallNtfsFile(*v.device, u"test.txt"), "Filesystem test") << found.back();
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Raid1", "Volume3"}));
}

}  // namespace
}  // namespace zida
