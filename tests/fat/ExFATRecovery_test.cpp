/*
 * Tests exFAT recovery at three levels: entry sets parsed from hand-built byte blocks, timestamp
 * conversion, and whole volumes scanned and rebuilt into a file tree. A volume test runs Scan (an
 * exFAT search controller driven by ScanDevice), picks the candidate by start sector with
 * FindCandidate, calls Build, then compares the tree through Paths and Contents against the bytes
 * written. The real volume is made once per suite with external exFAT tools and copied, sometimes
 * with byte edits, for each test. The sample tests instead check shared images against md5
 * listings kept beside them.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/SearchController.h"
#include "core/Text.h"
#include "fat/ExFATFileProperties.h"
#include "fat/ExFATSearchController.h"
#include "fat/ExFATTreeBuilder.h"
#include "formats/ExFATVolume.h"
#include "fixtures/ExFatImage.h"
#include "storage/MemoryStorageDev.h"
#include "fixtures/TestSupport.h"
#include "raw/FileTypeTable.h"
#include "raw/RawScanSettings.h"
#include "raw/RawFileSet.h"
#include "scan/IntelligentSearchController.h"
#include "storage/ImageFileDev.h"

namespace zida {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ExFatEntrySetBytes;

// ---------------------------------------------------------------- entry sets

std::vector<ExFATEntrySet> Parse(const Bytes& bytes, size_t* tail = nullptr) {
  std::vector<ExFATEntrySet> sets;
  // The returned offset is where unused bytes begin. It is the block size when every byte was
  // consumed, or the start of a set cut off by the end of the block, so a caller can carry those
  // bytes over to the next block.
  const size_t t = ParseExFATEntrySets(bytes, [&](const ExFATEntrySet& s) { sets.push_back(s); });
  if (tail) *tail = t;
  return sets;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  // Parts are appended in the order given, so each set's offset in the result is the total size of
  // the parts before it.
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ExFatEntrySets, LiveAndDeletedSetsParseAndBrokenOnesArePassedOver) {
  const std::u16string longName = u"a name longer than fifteen characters, over three entries";
  // The trailing arguments differ between calls; for the long name, an extra false makes the set a
  // deleted one, which the test then checks.
  Bytes broken = ExFatEntrySetBytes(u"broken.txt", 0x20, 9, 10, true);
  broken[kExFatEntrySize + 24] ^= 1;  // data length changed after the checksum was taken
  Bytes noStream = ExFatEntrySetBytes(u"nostream", 0x20, 9, 10, true);
  // Zeroing the type byte of the second entry removes the stream entry, so the set has no data
  // location and is passed over.
  noStream[kExFatEntrySize] = 0x00;
  Bytes mixed = ExFatEntrySetBytes(u"mixed", 0x20, 9, 10, true);
  mixed[2 * kExFatEntrySize] &= ~kExFatInUse;  // a deleted name entry in a live set

  // The leading 32 zero bytes form one empty entry, which is why the first set's offset is 32.
  const Bytes block = Concat({Bytes(32, 0), ExFatEntrySetBytes(u"live.txt", 0x20, 5, 1234, false), broken, noStream,
                              ExFatEntrySetBytes(longName, 0x10, 7, 4096, true, false), mixed,
                              ExFatEntrySetBytes(u"Ünïcødé 日本語", 0x21, 8, 1, true)});
  size_t tail = 0;
  const auto sets = Parse(block, &tail);
  // No set is cut off at the end, so the whole block counts as consumed.
  EXPECT_EQ(tail, block.size());
  // Seven parts go in and three come out: the live, long-named and Unicode sets. The broken,
  // noStream and mixed sets are dropped, and so are the leading zeros.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].name, u"live.txt");
  EXPECT_TRUE(sets[0].inUse);
  EXPECT_EQ(sets[0].offset, 32u);
  EXPECT_EQ(sets[0].stream.firstCluster, 5u);
  EXPECT_EQ(sets[0].stream.dataLength, 1234u);
  EXPECT_EQ(sets[1].name, longName);
  EXPECT_FALSE(sets[1].inUse);
  EXPECT_EQ(sets[1].file.attributes, 0x10);
  EXPECT_EQ(sets[2].name, u"Ünïcødé 日本語");
}

TEST(ExFatEntrySets, SetRunningPastTheEndIsReportedForCarryingAndHostileNamesStayBounded) {
  const Bytes set = ExFatEntrySetBytes(u"split across pieces.txt", 0x20, 3, 100, true);
  // Only the file and stream entries are kept; the name entries that would follow are beyond the
  // end.
  const Bytes head(set.begin(), set.begin() + 2 * kExFatEntrySize);
  size_t tail = 0;
  EXPECT_TRUE(Parse(Concat({Bytes(64, 0), head}), &tail).empty());
  // The 64 zero bytes are consumed, and the cut-off set begins right after them, so that is where
  // the tail points.
  EXPECT_EQ(tail, 64u);
  // Joined with the rest, it parses.
  EXPECT_EQ(Parse(set).size(), 1u);

  // A file entry claiming 255 secondaries that are not there is no set.
  Bytes claims = ExFatEntrySetBytes(u"x", 0x20, 3, 1, true);
  // Byte 1 of the file entry is its secondary count; WithVendorEntries raises the same byte when
  // it appends entries.
  claims[1] = 255;
  // The zero padding gives room for 255 entries, but zero bytes are not secondaries, so the count
  // cannot be met.
  EXPECT_EQ(Parse(Concat({claims, Bytes(256 * 32, 0)})).size(), 0u);

  // A zero character ends the name; '/' and control characters are kept for
  // the writer to deal with.
  EXPECT_EQ(Parse(ExFatEntrySetBytes(std::u16string(u"a/b\x01" u"c\0d", 7), 0x20, 3, 1, true))[0].name,
            std::u16string(u"a/b\x01" u"c"));
}

// A file set with vendor secondaries after its name (an allocation, 0xE1,
// and an extension, 0xE0, as an encrypted file carries), its checksum
// taken over all of them.
Bytes WithVendorEntries(Bytes set, bool inUse) {
  Bytes allocation(kExFatEntrySize, 0), extension(kExFatEntrySize, 0);
  // In a deleted set the in-use bit is cleared from the two new type bytes too, so they match the
  // state of the entries before them.
  const uint8_t clear = inUse ? 0 : kExFatInUse;
  allocation[0] = 0xE1 & ~clear;
  allocation[1] = 0x01;  // allocation possible
  for (int i = 0; i < 16; ++i) allocation[2 + i] = static_cast<uint8_t>(0xA0 + i);  // vendor GUID
  allocation[20] = 40;   // first cluster
  allocation[24] = 0x80;  // 128 bytes
  extension[0] = 0xE0 & ~clear;
  for (int i = 0; i < 16; ++i) extension[2 + i] = static_cast<uint8_t>(0xB0 + i);
  for (int i = 18; i < 32; ++i) extension[i] = static_cast<uint8_t>(i);
  set.insert(set.end(), allocation.begin(), allocation.end());
  set.insert(set.end(), extension.begin(), extension.end());
  // The two appended entries must be counted as secondaries, or the parser would end the set
  // before them.
  set[1] = static_cast<uint8_t>(set[1] + 2);
  // The count and the new entries change the set, so the checksum is taken again over everything
  // and stored little-endian in bytes 2 and 3.
  const uint16_t sum = ExFATEntrySetChecksum(set);
  set[2] = sum & 0xFF;
  set[3] = sum >> 8;
  return set;
}

TEST(ExFatEntrySets, VendorSecondariesBelongToTheirSetAndTheNextSetIsRead) {
  for (bool inUse : {true, false}) {
    SCOPED_TRACE(inUse);
    const Bytes secret = WithVendorEntries(ExFatEntrySetBytes(u"secret.docx", 0x20 | 0x4000, 20, 5000, false, inUse), inUse);
    const Bytes block = Concat({secret, ExFatEntrySetBytes(u"plain.txt", 0x20, 30, 1200, true)});
    size_t tail = 0;
    const auto sets = Parse(block, &tail);
    EXPECT_EQ(tail, block.size());
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].name, u"secret.docx");
    // The count of 5 is the file entry, the stream entry, one name entry (the 11 characters fit in
    // one) and the two vendor entries.
    EXPECT_EQ(sets[0].entries, 5u);
    EXPECT_EQ(sets[1].name, u"plain.txt");
    EXPECT_EQ(sets[1].stream.firstCluster, 30u);
  }

  // A live set that still counts a vendor allocation it gave up (0x61), its
  // checksum summed over the type as stored or as if in use.
  const auto seal = [](Bytes set, bool asStored) {
    // The default seal uses the library's checksum; the asStored branch below replaces it with one
    // taken over the bytes exactly as they are.
    uint16_t sum = ExFATEntrySetChecksum(set);
    if (asStored) {
      sum = 0;
      for (size_t i = 0; i < set.size(); ++i)
        if (i != 2 && i != 3) sum = static_cast<uint16_t>(((sum >> 1) | (sum << 15)) + set[i]);
    }
    set[2] = sum & 0xFF;
    set[3] = sum >> 8;
    return set;
  };
  Bytes givenUp = WithVendorEntries(ExFatEntrySetBytes(u"was secret.txt", 0x20, 20, 5000, false), true);
  // Index 3 is the allocation entry, after file, stream and the single name entry; 0x61 is 0xE1
  // with its top bit cleared.
  givenUp[3 * kExFatEntrySize] = 0x61;
  Bytes critical = givenUp;
  critical[4 * kExFatEntrySize] = 0x5F;  // a critical secondary out of use: not a live set
  const auto sets = Parse(Concat({seal(givenUp, true), seal(givenUp, false), seal(critical, true), seal(critical, false),
                                  ExFatEntrySetBytes(u"plain.txt", 0x20, 30, 1200, true)}));
  // Both seals of givenUp are accepted and both seals of critical are rejected, leaving three
  // sets.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].name, u"was secret.txt");
  EXPECT_EQ(sets[1].name, u"was secret.txt");
  EXPECT_EQ(sets[2].name, u"plain.txt");
}

TEST(ExFatTimes, LocalTimeWithTenMillisecondsAndOffsetBecomesUtcFileTime) {
  // 2022-01-19 21:12:28.50 at UTC+3 is 18:12:28.50 UTC.
  const uint16_t date = (42u << 9) | (1u << 5) | 19u;
  // Seconds are stored in two-second units, so 14 means 28 s; the 50 ten-millisecond units passed
  // below add the 0.5 s.
  const uint16_t time = (21u << 11) | (12u << 5) | 14u;
  const uint64_t utc = 132870895485000000ull;  // 2022-01-19 18:12:28.5 UTC
  // 0x80 marks the offset as valid, and 12 quarter-hour steps are +3 h, which are subtracted to
  // reach UTC.
  EXPECT_EQ(ExFATTimeToFileTime(time, date, 50, 0x80 | 12), utc);
  // Without the valid bit the local time is taken as UTC unchanged, so the result is 3 h later
  // than utc.
  EXPECT_EQ(ExFATTimeToFileTime(time, date, 50, 0), utc + 3ull * 3600 * 10'000'000);
  // West of UTC: -5 h is -20 steps, 0x6C in seven bits.
  EXPECT_EQ(ExFATTimeToFileTime(time, date, 50, 0x80 | 0x6C), utc + 8ull * 3600 * 10'000'000);
  EXPECT_EQ(ExFATTimeToFileTime(time, 0, 0, 0), 0u);  // day 0 is no date
}

// ---------------------------------------------------------------- whole volumes

struct ScanResult {
  // Held by pointer in the result, so the set outlives the scan and a test can add carved records
  // before Build.
  std::unique_ptr<CRawFileSet> rawFiles = std::make_unique<CRawFileSet>();
  SearchControllerList controllers;
  SearchedPartitionList found;
  CExFATSearchController* exfat = nullptr;
};

// The single controller gets the raw file set before ScanDevice runs; candidates are collected in
// found.
ScanResult Scan(IStorageDev& device) {
  ScanResult r;
  auto c = std::make_unique<CExFATSearchController>();
  // The raw pointer is taken before ownership moves into the list, so tests can still reach the
  // controller for BuildDirectoryTree.
  r.exfat = c.get();
  r.controllers.push_back(std::move(c));
  for (auto& controller : r.controllers) controller->SetRawFileSet(r.rawFiles.get());
  ScanDevice(&device, r.controllers, r.found, nullptr);
  return r;
}

const CExFATSearchedPartitionInfo* FindCandidate(const ScanResult& r, uint64_t start) {
  // Matching the record kind as well as the start is what makes the static_cast to the exFAT type
  // valid.
  for (const auto& p : r.found)
    if (p->start == start && p->GetRecordKind() == kRecordExFat)
      return static_cast<const CExFATSearchedPartitionInfo*>(p.get());
  return nullptr;
}

std::map<std::string, const CFileNode*> Paths(const CFileNode& volume) {
  // The walk is depth-first with an explicit stack. Keys are '/'-joined UTF-8 names relative to
  // the volume, and a repeated path keeps the node visited last.
  std::map<std::string, const CFileNode*> out;
  std::vector<std::pair<const CFileNode*, std::string>> pending{{&volume, ""}};
  while (!pending.empty()) {
    auto [node, prefix] = pending.back();
    pending.pop_back();
    for (const CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
      const std::string path = prefix + ToUtf8(c->GetProperties()->GetName());
      out[path] = c;
      pending.push_back({c, path + "/"});
    }
  }
  return out;
}

std::string Contents(const CFileNode& node, IStorageDev& device) {
  uint64_t start = 0;
  uint32_t spc = 0;
  node.GetVolumeLocation(start, spc);
  const IFileProperties* p = node.GetProperties();
  // Nodes without a run list, such as folders, read as empty.
  if (!p->GetDataRunList()) return {};
  std::string out;
  ReadThroughRuns(*p->GetDataRunList(), p->GetSize(), start, spc, device, [&](const uint8_t* d, size_t n) {
    // Every chunk delivered by ReadThroughRuns is appended in order; the callback returns 0 for
    // each chunk.
    out.append(reinterpret_cast<const char*>(d), n);
    return 0;
  });
  return out;
}

std::unique_ptr<CFileNode> Build(ScanResult& r, CSearchedPartitionInfo* partition, IStorageDev& device) {
  return r.exfat->BuildDirectoryTree(partition, &device, 0, 0, 0, nullptr);
}

std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  // The seed is scattered first, so that neighbouring seeds give unrelated streams.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    // Each character is the top byte of the next step of a linear congruential sequence, so
    // contents are repeatable and differ for every file.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The volume starts at sector 2048, 1 MiB into the image.
constexpr uint64_t kVolumeOffset = 2048 * 512ull;
// 64 MiB is 131072 sectors, the total the first volume test expects.
constexpr uint64_t kVolumeSize = 64ull << 20;

// One filled volume at sector 2048 of a disk image with no partition table,
// made once for the tests below; each test works on its own copy.
class ExFatRealVolume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A non-empty message makes SetUp skip every test in the suite.
    missing_ = test::ExFatToolsMissing();
    if (!missing_.empty()) return;
    // The directory is on the heap because it must last across the whole suite; TearDownTestSuite
    // deletes it.
    dir_ = new test::TempDir();
    image_ = dir_->File("disk.img");
    std::string error;
    files_ = {
        {"docs/readme.txt", Pattern(1000, 1)},
        {"docs/deep/nested/notes.txt", Pattern(5000, 2)},
        {"A very long file name that goes well past fifteen characters, in several entries.txt", Pattern(70000, 3)},
        {"Ünïcødé 日本語 файл.txt", Pattern(4097, 4)},
        {"photo.jpg", Pattern(300000, 5)},
        // Made encrypted by a test below (the names sort in the order they are made).
        {"private/a secret.docx", Pattern(6000, 11)},
        {"private/b secret.docx", Pattern(9000, 12)},
        {"private/plain.txt", Pattern(2500, 13)},
    };
    deleted_ = {{"deleted.txt", Pattern(3000, 6)}, {"gone/inner.txt", Pattern(2000, 7)}, {"gone/sub/x.bin", Pattern(9000, 8)}};
    const std::string frag = Pattern(256 * 1024, 9), other = Pattern(256 * 1024, 10);
    // The three steps are chained with &&, so a failure stops the later ones and leaves its
    // message in error. The last mount deletes files, leaving their entries marked deleted in the
    // image.
    ok_ = test::MakeExFat(image_, kVolumeOffset, kVolumeSize, {"-L", "Zida Test", "-c", "4096"}, &error) &&
          test::WithMountedExFat(image_, kVolumeOffset, kVolumeSize, [&](const std::string& m) {
            for (const auto& [path, bytes] : files_) {
              std::filesystem::create_directories(std::filesystem::path(m + "/" + path).parent_path());
              test::WriteFile(m + "/" + path, bytes);
            }
            for (const auto& [path, bytes] : deleted_) {
              std::filesystem::create_directories(std::filesystem::path(m + "/" + path).parent_path());
              test::WriteFile(m + "/" + path, bytes);
            }
            // Two files growing in turn get interleaved clusters.
            std::ofstream a(m + "/frag.bin", std::ios::binary), b(m + "/other.bin", std::ios::binary);
            for (size_t at = 0; at < frag.size(); at += 4096) {
              a.write(frag.data() + at, 4096);
              a.flush();
              b.write(other.data() + at, 4096);
              b.flush();
            }
          }, &error) &&
          test::WithMountedExFat(image_, kVolumeOffset, kVolumeSize, [&](const std::string& m) {
            std::filesystem::remove(m + "/deleted.txt");
            std::filesystem::remove_all(m + "/gone");
          }, &error);
    // These two are added only after the image is made, because they are written by the loop above
    // rather than from files_.
    files_["frag.bin"] = frag;
    files_["other.bin"] = other;
    if (!ok_) missing_ = "could not make the volume: " + error;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
  }

  // A copy of the image, changed by `edit` (byte offset, bytes).
  std::string Copy(const std::string& name, const std::vector<std::pair<uint64_t, std::string>>& edits = {}) {
    // Edits are at byte offsets of the whole image, so callers add kVolumeOffset or use offsets
    // already counted from the image start.
    const std::string path = dir_->File(name);
    std::filesystem::copy_file(image_, path, std::filesystem::copy_options::overwrite_existing);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& [at, bytes] : edits) {
      f.seekp(static_cast<std::streamoff>(at));
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
  }

  // Every file of the volume is in the tree with its bytes; the deleted ones
  // too, marked deleted.
  void ExpectFullTree(const CFileNode& volume, IStorageDev& device) {
    const auto paths = Paths(volume);
    for (const auto& [path, bytes] : files_) {
      SCOPED_TRACE(path);
      auto it = paths.find(path);
      ASSERT_NE(it, paths.end());
      // A live file has state 0, with no flags set.
      EXPECT_EQ(it->second->GetProperties()->GetState(), 0);
      EXPECT_EQ(it->second->GetProperties()->GetSize(), bytes.size());
      EXPECT_TRUE(Contents(*it->second, device) == bytes);
    }
    for (const auto& [path, bytes] : deleted_) {
      SCOPED_TRACE(path);
      auto it = paths.find(path);
      ASSERT_NE(it, paths.end());
      EXPECT_EQ(it->second->GetProperties()->GetState(), kStateDeleted);
      EXPECT_TRUE(Contents(*it->second, device) == bytes);
    }
    // The deleted folder itself must be listed too, not only the files that were in it.
    ASSERT_TRUE(paths.count("gone"));
    EXPECT_EQ(paths.at("gone")->GetProperties()->GetState(), kStateDeleted);
    EXPECT_TRUE(paths.at("gone")->IsFolder());
  }

  static inline std::string missing_;
  static inline bool ok_ = false;
  static inline test::TempDir* dir_ = nullptr;
  static inline std::string image_;
  static inline std::map<std::string, std::string> files_, deleted_;
};

TEST_F(ExFatRealVolume, FoundAtItsStartAndItsTreeGivesBackEveryFile) {
  CImageFileDev device(image_);
  ScanResult r = Scan(device);
  const CExFATSearchedPartitionInfo* c = FindCandidate(r, 2048);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->fileSystem, kFsExFat);
  EXPECT_EQ(c->totalSectors, kVolumeSize / 512);
  // 4096-byte clusters divided by 512-byte sectors gives 8.
  EXPECT_EQ(c->sectorsPerCluster, 8);
  EXPECT_EQ(c->label, u"Zida Test");
  EXPECT_EQ(c->flags & (kExFatMainBoot | kExFatBackupBoot | kExFatRootSeen),
            kExFatMainBoot | kExFatBackupBoot | kExFatRootSeen);
  EXPECT_GE(c->folderMatches, 3u);  // docs, docs/deep, docs/deep/nested
  EXPECT_EQ(c->suggested, 1);
  EXPECT_EQ(r.found.size(), 1u) << "the regions read at the wrong place are dropped";

  auto volume = Build(r, r.found[0].get(), device);
  ASSERT_NE(volume, nullptr);
  // The volume node is named from its number and file system.
  EXPECT_EQ(ToUtf8(volume->GetProperties()->GetName()), "1 exFAT");
  EXPECT_EQ(volume->GetFileSystemType(), static_cast<uint32_t>(kFsExFat));
  EXPECT_EQ(static_cast<CFileSystemNode&>(*volume).GetVolumeLabel(), u"Zida Test");
  ExpectFullTree(*volume, device);
  const auto paths = Paths(*volume);
  EXPECT_GT(paths.at("frag.bin")->GetProperties()->GetDataRunList()->RunCount(), 1u) << "the file is not fragmented";
  EXPECT_EQ(paths.count("LOST DIR"), 0u) << "every directory cluster was reached";
  // The files were written moments ago.
  uint64_t written = 0;
  paths.at("docs/readme.txt")->GetProperties()->GetModificationTime(written);
  // Unix seconds are moved to the 1601 epoch (11644473600 s apart) and counted in 100 ns units,
  // matching the file times.
  const uint64_t now = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ull) * 10'000'000;
  // The timestamp must lie within 600 s of now in either direction.
  EXPECT_LT(now > written ? now - written : written - now, 600ull * 10'000'000);
}

TEST_F(ExFatRealVolume, ZeroedMainBootRegionIsFoundThroughTheBackup) {
  // Twelve zeroed sectors from the volume start wipe the main boot region, leaving only its backup
  // to find.
  const std::string path = Copy("noboot.img", {{kVolumeOffset, std::string(12 * 512, '\0')}});
  CImageFileDev device(path);
  ScanResult r = Scan(device);
  const CExFATSearchedPartitionInfo* c = FindCandidate(r, 2048);
  ASSERT_NE(c, nullptr);
  // Only the backup flag may be set once the main region is gone.
  EXPECT_EQ(c->flags & (kExFatMainBoot | kExFatBackupBoot), kExFatBackupBoot);
  EXPECT_EQ(c->suggested, 1);
  auto volume = Build(r, const_cast<CExFATSearchedPartitionInfo*>(c), device);
  ASSERT_NE(volume, nullptr);
  ExpectFullTree(*volume, device);
}

TEST_F(ExFatRealVolume, QuickReformatLeavesTheOldFoldersUnderLostDir) {
  const std::string path = Copy("reformat.img");
  std::string error;
  // A new format over the copy replaces the root and label but leaves old folder clusters in
  // place.
  ASSERT_TRUE(test::MakeExFat(path, kVolumeOffset, kVolumeSize, {"-L", "NEW", "-c", "4096"}, &error)) << error;
  CImageFileDev device(path);
  ScanResult r = Scan(device);
  const CExFATSearchedPartitionInfo* c = FindCandidate(r, 2048);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->label, u"NEW");
  auto volume = Build(r, const_cast<CExFATSearchedPartitionInfo*>(c), device);
  ASSERT_NE(volume, nullptr);
  // The old root is gone; its folders' own clusters are found by the scan.
  const auto paths = Paths(*volume);
  bool foundReadme = false, foundNotes = false;
  for (const auto& [p, node] : paths) {
    // The rfind at 0 is a prefix test: only paths under "LOST DIR/DIR" are checked.
    if (p.rfind("LOST DIR/DIR", 0) != 0) continue;
    if (p.ends_with("/readme.txt")) foundReadme = Contents(*node, device) == files_.at("docs/readme.txt");
    if (p.ends_with("/nested/notes.txt")) foundNotes = Contents(*node, device) == files_.at("docs/deep/nested/notes.txt");
  }
  EXPECT_TRUE(foundReadme);
  EXPECT_TRUE(foundNotes);
  ASSERT_TRUE(paths.count("LOST DIR"));
  EXPECT_EQ(paths.at("LOST DIR")->GetProperties()->GetState(), kStateDeleted | kStateLost);
}

// An encrypted file carries vendor secondaries after its name. In a folder
// of two such files and a plain one, every file is listed and the plain one
// reads back whole.
TEST_F(ExFatRealVolume, FilesWithVendorEntriesAndThePlainFileBesideThem) {
  const std::string image = test::ReadFile(image_);
  const std::u16string first = u"a secret.docx";
  const std::string needle(reinterpret_cast<const char*>(first.data()), first.size() * 2);
  // The needle is the UTF-16 bytes of the first private file name, searched for in the raw image.
  const size_t name = image.find(needle);
  ASSERT_NE(name, std::string::npos);
  // A name entry's characters begin 2 bytes into it, after its type and flags, and the stream and
  // file entries come before it.
  const size_t at = name - 2 - 2 * kExFatEntrySize;  // the name entry's type byte, then the stream and file entries
  const Bytes old(image.begin() + static_cast<ptrdiff_t>(at), image.begin() + static_cast<ptrdiff_t>(at + 1024));
  std::vector<Bytes> sets;
  ParseExFATEntrySets(old, [&](const ExFATEntrySet& set) {
    sets.push_back(Bytes(old.begin() + static_cast<ptrdiff_t>(set.offset),
                         old.begin() + static_cast<ptrdiff_t>(set.offset + set.entries * kExFatEntrySize)));
  });
  // The three sets are the two private documents and plain.txt, in creation order.
  ASSERT_EQ(sets.size(), 3u);
  Bytes folder = Concat({WithVendorEntries(sets[0], true), WithVendorEntries(sets[1], true), sets[2]});
  // Each vendor set grows by 64 bytes; the buffer is brought back to 1024 bytes so the write
  // covers the same span it was read from.
  folder.resize(1024, 0);
  const std::string path = Copy("vendor.img", {{at, std::string(folder.begin(), folder.end())}});

  CImageFileDev device(path);
  ScanResult r = Scan(device);
  const CExFATSearchedPartitionInfo* c = FindCandidate(r, 2048);
  ASSERT_NE(c, nullptr);
  auto volume = Build(r, const_cast<CExFATSearchedPartitionInfo*>(c), device);
  ASSERT_NE(volume, nullptr);
  ExpectFullTree(*volume, device);
}

TEST_F(ExFatRealVolume, LoopsInChainsEndAndCancelGivesNothing) {
  // Read the geometry from the image, then point the root's FAT entry at
  // itself and the fragmented file's first cluster at itself.
  CImageFileDev original(image_);
  ScanResult r0 = Scan(original);
  const CExFATSearchedPartitionInfo* c0 = FindCandidate(r0, 2048);
  ASSERT_NE(c0, nullptr);
  auto tree0 = Build(r0, const_cast<CExFATSearchedPartitionInfo*>(c0), original);
  ASSERT_NE(tree0, nullptr);
  const auto* frag = static_cast<const CExFATFileProperties*>(Paths(*tree0).at("frag.bin")->GetProperties());
  const ExFATGeometry& g = c0->geometry;
  // The lambda gives the four raw bytes of v as they are laid out in memory.
  auto self = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // FAT entries are four bytes each, with fatStart taken as a sector of the whole image. Writing a
  // cluster's own number into its entry makes each chain loop at its first link.
  const std::string path = Copy("loops.img", {{g.fatStart * 512 + 4ull * g.rootCluster, self(g.rootCluster)},
                                              {g.fatStart * 512 + 4ull * frag->GetFirstCluster(),
                                               self(frag->GetFirstCluster())}});
  CImageFileDev device(path);
  ScanResult r = Scan(device);
  const CExFATSearchedPartitionInfo* c = FindCandidate(r, 2048);
  ASSERT_NE(c, nullptr);
  auto volume = Build(r, const_cast<CExFATSearchedPartitionInfo*>(c), device);
  ASSERT_NE(volume, nullptr);
  const auto paths = Paths(*volume);
  ASSERT_TRUE(paths.count("frag.bin"));
  // The chain ends at its repeat; the rest is taken as contiguous, within the file's size.
  const IDataRunList* runs = paths.at("frag.bin")->GetProperties()->GetDataRunList();
  uint64_t clusters = 0;
  for (size_t i = 0; i < runs->RunCount(); ++i) clusters += runs->RunAt(i).length;
  // 256 KiB in 4096-byte clusters is 64 clusters.
  EXPECT_EQ(clusters, 256u * 1024 / 4096);

  class Cancel : public IDIRBuildCallback {
   public:
    int BeginStage(std::u16string_view, uint32_t) override { return 0; }
    // Step and Poll both return -1, and the build returns nullptr in that case.
    int Step(uint32_t) override { return -1; }
    int SetPosition(uint32_t) override { return 0; }
    int ResetProgress() override { return 0; }
    int Poll() override { return -1; }
    std::u16string LoadText(uint32_t) override { return u""; }
  } cancel;
  EXPECT_EQ(r.exfat->BuildDirectoryTree(r.found[0].get(), &device, 0, 0, 0, &cancel), nullptr);
}

TEST_F(ExFatRealVolume, CliScansAndRecoversTheVolume) {
  test::TempDir dir;
  const auto result = test::RunCli(dir, {"scan", image_, "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\"file_system\": \"exFAT\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"start_lba\": 2048"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"label\": \"Zida Test\""), std::string::npos) << result.out;

  // The recovered tree is rooted at the volume's node name, "1 exFAT".
  const auto recovered = test::RunCli(dir, {"recover", image_, "--to", dir.File("out")});
  EXPECT_EQ(recovered.status, 0) << recovered.err;
  for (const auto& [path, bytes] : files_) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(test::ReadFile(dir.File("out/1 exFAT/" + path)) == bytes);
  }
  // A file from a deleted folder is recovered as well.
  EXPECT_TRUE(test::ReadFile(dir.File("out/1 exFAT/gone/inner.txt")) == deleted_.at("gone/inner.txt"));
}

// ---------------------------------------------------------------- shared samples

struct Listed {
  std::string path;
  uint64_t size;
  bool deleted;
  std::string md5;
};

// The md5 lists beside the samples: offset, inode, state, size, bytes, md5, path.
std::vector<Listed> ReadListing(const std::string& file) {
  std::vector<Listed> out;
  std::istringstream in(test::ReadFile(file));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() < 7 || f[6].starts_with("$") || f[6].find("(Volume Label Entry)") != std::string::npos) continue;
    // The fields used are state (2), size (3), md5 (5) and path (6).
    out.push_back({f[6], std::stoull(f[3]), f[2] == "deleted", f[5]});
  }
  return out;
}

std::string Md5(const test::TempDir& dir, const std::string& bytes) {
  const std::string file = dir.File("md5.bin");
  test::WriteFile(file, bytes);
  // md5sum prints the 32-character hex digest first, so that prefix is kept.
  const auto r = test::RunCommand({"md5sum", file});
  return r.out.substr(0, 32);
}

void ExpectListing(const CFileNode& volume, IStorageDev& device, const std::vector<Listed>& listing,
                   const test::TempDir& dir) {
  const auto paths = Paths(volume);
  ASSERT_FALSE(listing.empty());
  for (const Listed& l : listing) {
    SCOPED_TRACE(l.path);
    auto it = paths.find(l.path);
    ASSERT_NE(it, paths.end());
    const IFileProperties* p = it->second->GetProperties();
    EXPECT_EQ((p->GetState() & kStateDeleted) != 0, l.deleted);
    // Folders are checked only for their deleted state.
    if (p->IsFolder()) continue;
    EXPECT_EQ(p->GetSize(), l.size);
    EXPECT_EQ(Md5(dir, Contents(*it->second, device)), l.md5);
  }
}

TEST(ExFatSamples, VolumeWithDeletedJpegsAndFoldersMatchesItsListing) {
  ZIDA_REQUIRE_TESTDATA();
  const std::string data = test::TestDataDir() + "/exfat/";
  CImageFileDev device(data + "test.exfat");
  ScanResult r = Scan(device);
  const CExFATSearchedPartitionInfo* c = FindCandidate(r, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->label, u"testvolumelabel");
  EXPECT_EQ(c->totalSectors, 2048u);
  auto volume = Build(r, const_cast<CExFATSearchedPartitionInfo*>(c), device);
  ASSERT_NE(volume, nullptr);
  test::TempDir dir;
  ExpectListing(*volume, device, ReadListing(data + "test.exfat.md5.txt"), dir);
}

TEST(ExFatSamples, CarvedFilesInFreeClustersGoUnderRawFiles) {
  ZIDA_REQUIRE_TESTDATA();
  const std::string data = test::TestDataDir() + "/exfat/";
  CImageFileDev device(data + "test.exfat");
  ScanResult r = Scan(device);
  const CExFATSearchedPartitionInfo* c = FindCandidate(r, 0);
  ASSERT_NE(c, nullptr);
  // Carved files as the signature scan records them: the live JPEG at sector
  // 176 lies in used clusters, the deleted one at sector 800 in free ones,
  // and sector 40 lies before the cluster heap.
  const uint32_t jpeg = TypeOfExtension(u"jpg");
  // Only the record at sector 800 is expected under Raw Files, as the comment above and the check
  // below require.
  for (const auto& [sector, size] : std::vector<std::pair<uint64_t, uint64_t>>{{40, 1000}, {176, 313299}, {800, 41123}}) {
    auto record = std::make_unique<CRawFileInfo>();
    record->startSector = sector;
    record->size = size;
    record->typeId = jpeg;
    r.rawFiles->Insert(std::move(record));
  }
  auto volume = Build(r, const_cast<CExFATSearchedPartitionInfo*>(c), device);
  ASSERT_NE(volume, nullptr);
  std::vector<const CFileNode*> carved;
  std::string listed;
  for (const auto& [path, node] : Paths(*volume)) {
    listed += path + "\n";
    if (path.starts_with("Raw Files/") && !node->IsFolder()) carved.push_back(node);
  }
  ASSERT_EQ(carved.size(), 1u) << listed;
  test::TempDir dir;
  // The digest is compared with the one for the deleted JPEG.
  EXPECT_EQ(Md5(dir, Contents(*carved[0], device)), "cbe1d2f3c520e9cf5bdacf896a4dab4d");  // the deleted JPEG
}

TEST(ExFatSamples, LinuxPartitionWithItsTableEntryZeroedIsFoundAt2048) {
  ZIDA_REQUIRE_TESTDATA();
  if (!test::HaveTool("gzip")) GTEST_FAIL() << "gzip is not installed";
  const std::string data = test::TestDataDir() + "/exfat/";
  test::TempDir dir;
  const auto unpacked = test::RunCommand({"gzip", "-dc", data + "exfat_lin_part.raw.gz"});
  ASSERT_EQ(unpacked.status, 0);
  std::string disk = unpacked.out;
  ASSERT_GT(disk.size(), 512u);
  // The 16 bytes at offset 446 are the first entry of the MBR partition table.
  std::fill(disk.begin() + 446, disk.begin() + 462, '\0');  // the partition's table entry
  test::WriteFile(dir.File("disk.raw"), disk);

  CImageFileDev device(dir.File("disk.raw"));
  ScanResult r = Scan(device);
  // The volume must be found by scanning, at sector 2048, now that no table entry points there.
  const CExFATSearchedPartitionInfo* c = FindCandidate(r, 2048);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->label, u"1234567890abcde");
  EXPECT_EQ(c->suggested, 1);
  auto volume = Build(r, const_cast<CExFATSearchedPartitionInfo*>(c), device);
  ASSERT_NE(volume, nullptr);
  ExpectListing(*volume, device, ReadListing(data + "exfat_lin_part.raw.md5.txt"), dir);
}

}  // namespace
}  // namespace zida
