/*
 * Tests the disk imager and its rescue map. A synthetic device computes each sector from its
 * number and can fail or slow chosen sectors. CopyToImage copies that device into an image file
 * plus a map, and the tests check the image sector by sector, the map's bad areas, how often each
 * bad sector was read, and that zero runs stay sparse. Other tests cover several further cases:
 * ddrescue-format maps must survive parse and format; damaged maps are refused with the faulty
 * line; a copy killed in a child process must resume; unsafe targets are refused; and maps are
 * exchanged with an installed ddrescue.
 */
#include "storage/DiskImager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "fixtures/TestSupport.h"
#include "storage/ImageFileDev.h"
#include "storage/RescueMap.h"

namespace zida {
namespace {

// The copy flushes the image and writes its map after every read here; on a
// tmpfs that costs nothing.
// tmpfs when it has room for the largest copy here (1 GiB).
const char* FastFolder() {
  struct statvfs fs {};
  // Returns null, leaving the place to test::TempDir's default, when /dev/shm is not writable or
  // its statistics cannot be read.
  if (::access("/dev/shm", W_OK) != 0 || ::statvfs("/dev/shm", &fs) != 0) return nullptr;
  // Free bytes are available blocks times fragment size; they must reach 3 << 30 (3 GiB),
  // otherwise null is returned.
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize >= (3ull << 30) ? "/dev/shm" : nullptr;
}
struct TempDir : test::TempDir {
  // Every test here takes FastFolder's answer, possibly null, through this one constructor.
  TempDir() : test::TempDir(FastFolder()) {}
};

// A device whose every sector is computed from its number (so a large one
// costs no memory), with chosen sectors that fail, sectors that answer
// slowly, and a count of the reads that touched each bad sector.
class PatternDev : public IStorageDev {
 public:
  explicit PatternDev(uint64_t sectors) : sectors_(sectors) {}
  static void Fill(uint64_t sector, uint8_t* out) {
    // Sector / 256 picks a 256-sector run, and run 3 of every 16 (4096 sectors, 2 MiB) is zeros;
    // e.g. sector 800 gives 3 and is zeroed, sector 4896 gives 19 % 16 = 3 and is zeroed, sector
    // 1024 gives 4 and gets the pattern.
    if ((sector / 256) % 16 == 3) {  // 128 KiB of zeros in every 2 MiB, kept as holes
      std::memset(out, 0, 512);
      return;
    }
    // The +1 keeps sector 0 from seeding with zero, which the shifts and multiply below would
    // leave at zero forever.
    uint64_t x = sector * 0x9E3779B97F4A7C15ull + 1;
    // Each of the 64 rounds mixes the previous value again and stores 8 bytes, filling the
    // 512-byte sector.
    for (int i = 0; i < 64; ++i) {
      x ^= x >> 31;
      x *= 0xBF58476D1CE4E5B9ull;
      x ^= x >> 29;
      std::memcpy(out + i * 8, &x, 8);
    }
  }
  bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    // A start past the end fails; a read that runs past the end is cut to the sectors that exist.
    if (first >= sectors_) return false;
    count = std::min(count, sectors_ - first);
    bool failed = false;
    // Every bad sector in the range is counted before failing, so one read covering three bad
    // sectors adds one to each; slow sectors cost 1 ms each even when the read then fails.
    for (uint64_t s = first; s < first + count; ++s) {
      if (bad.count(s)) {
        ++readsOfBad[s];
        failed = true;
      }
      if (slow.count(s)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // On failure nothing is written to the buffer, so no partial data comes from this device.
    if (failed) return false;
    for (uint64_t s = first; s < first + count; ++s) Fill(s, static_cast<uint8_t*>(buffer) + (s - first) * 512);
    return true;
  }
  uint64_t GetSectorCount() override { return sectors_; }
  int GetDeviceKind() override { return kDeviceDisk; }

  // Public so a test can set failures and delays before a copy and inspect the counts after it.
  std::set<uint64_t> bad;
  std::set<uint64_t> slow;
  // A bad sector that was never read has no entry, which lets a test check that each bad sector
  // was tried.
  std::map<uint64_t, int> readsOfBad;

 private:
  uint64_t sectors_;
};

// Stops the copy at the n-th question: cancels, or kills the process as a
// crash or a power cut would.
class StopAt : public IImagingCallback {
 public:
  StopAt(int n, bool kill) : n_(n), kill_(kill) {}
  void OnProgress(const ImagingProgress&) override {}
  // Calls before the n-th report no cancel; the n-th and later either raise SIGKILL, ending the
  // process without returning, or report a cancel.
  bool IsCancelled() override {
    if (++asked_ < n_) return false;
    if (kill_) ::raise(SIGKILL);
    return true;
  }

 private:
  int n_;
  bool kill_;
  int asked_ = 0;
};

// Every sector of the image equals the device's, bad ones read as zeros.
void ExpectImageOfDevice(const std::string& image, PatternDev& dev) {
  CImageFileDev file(image);
  ASSERT_TRUE(file.IsOpen());
  ASSERT_EQ(file.GetSectorCount(), dev.GetSectorCount());
  // Reads 2048 sectors (1 MiB) at a time; the last chunk is cut to what remains.
  std::vector<uint8_t> got(512 * 2048), want(512);
  const std::vector<uint8_t> zero(512, 0);
  uint64_t mismatches = 0;
  for (uint64_t s = 0; s < dev.GetSectorCount(); s += 2048) {
    const uint64_t n = std::min<uint64_t>(2048, dev.GetSectorCount() - s);
    ASSERT_TRUE(file.ReadSectors(got.data(), s, n));
    for (uint64_t i = 0; i < n; ++i) {
      // A bad sector must read back as zeros, any other as Fill's pattern; mismatches are counted,
      // not asserted, so one fault doesn't print millions of failures.
      if (dev.bad.count(s + i)) {
        mismatches += std::memcmp(got.data() + i * 512, zero.data(), 512) != 0;
      } else {
        PatternDev::Fill(s + i, want.data());
        mismatches += std::memcmp(got.data() + i * 512, want.data(), 512) != 0;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// The map's bad areas, as sectors.
std::set<uint64_t> BadSectorsOf(const CRescueMap& map) {
  std::set<uint64_t> bad;
  for (const RescueArea& area : map.Areas()) {
    // A finished copy's map may hold only finished and bad areas; any other status is reported.
    EXPECT_TRUE(area.status == kRescueFinished || area.status == kRescueBad) << area.status;
    if (area.status != kRescueBad) continue;
    // Map positions are bytes; each 512-byte step becomes one sector, e.g. position 0x100000 gives
    // sector 0x800.
    for (uint64_t b = area.pos; b < area.End(); b += 512) bad.insert(b / 512);
  }
  return bad;
}

ImagingOptions Quick() {
  ImagingOptions options;
  options.mapIntervalMs = 0;  // the map after every read: a kill loses nothing
  options.slowReadSeconds = 0;
  return options;
}

TEST(RescueMap, ReadsWhatDdrescueWritesAndWritesWhatItReads) {
  // Header comments, a status line of position, status and pass, then areas of position, size and
  // one status character.
  const std::string text =
      "# Mapfile. Created by GNU ddrescue version 1.27\n"
      "# Command line: ddrescue /dev/sdb disk.img disk.map\n"
      "# current_pos  current_status  current_pass\n"
      "0x00120000     *               1\n"
      "#      pos        size  status\n"
      "0x00000000  0x00100000  +\n"
      "0x00100000  0x00000200  -\n"
      "0x00100200  0x0001FE00  /\n"
      "0x00120000  0x00010000  *\n"
      "0x00130000  0x000D0000  ?\n";
  CRescueMap map;
  std::string error;
  ASSERT_TRUE(CRescueMap::Parse(text, &map, &error)) << error;
  // Size is the end of the last area: 0x130000 + 0xD0000 = 0x200000.
  EXPECT_EQ(map.Size(), 0x200000u);
  EXPECT_EQ(map.currentPos, 0x120000u);
  EXPECT_EQ(map.currentStatus, '*');
  EXPECT_EQ(map.Bytes('+'), 0x100000u);
  EXPECT_EQ(map.Bytes('?'), 0xD0000u);
  // The single '-' area starts at byte 0x100000, which is sector 0x800 at 512 bytes a sector.
  EXPECT_EQ(map.UnreadableSectors().Ranges(), (std::vector<SectorRange>{{0x800, 0x800}}));

  CRescueMap again;
  // Formatting and parsing again must give back the same areas and position.
  ASSERT_TRUE(CRescueMap::Parse(map.Format("zida-cli image"), &again, &error)) << error;
  EXPECT_EQ(again.Areas(), map.Areas());
  EXPECT_EQ(again.currentPos, map.currentPos);
}

TEST(RescueMap, DamagedMapsAreRefusedWithTheirLine) {
  // A valid status line comes first, so the area lines of each case are numbered from 2.
  const std::string head = "0x0 ? 1\n";
  const struct {
    std::string text;
    std::string says;
  } cases[] = {
      {"", "no status line"},
      {"# only comments\n", "no status line"},
      {"garbage\n", "line 1"},
      {head + "0x0 0x200 +\n0x400 0x200 +\n", "line 3: a gap"},
      {head + "0x0 0x400 +\n0x200 0x200 -\n", "line 3: the area overlaps"},
      {head + "0x0 0x200 x\n", "line 2"},
      {head + "0x0 0 +\n", "size 0"},
      {head + "0x0 0x1FFFFFFFFFFFFFFFFF +\n", "line 2"},
      {head + "0x0 0xFFFFFFFFFFFFFFFF +\n0xFFFFFFFFFFFFFFFF 0x10 +\n", "line 3"},
      {head + "0x0 0x200 + extra\n", "line 2"},
      {"0x0 ? 9\n", "pass"},
      {head + std::string("0x0 0x2\0 +\n", 11), "not text"},
  };
  // Each case must be refused, and its error must contain the expected phrase, often the line
  // number.
  for (const auto& c : cases) {
    CRescueMap map;
    std::string error;
    EXPECT_FALSE(CRescueMap::Parse(c.text, &map, &error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
  }
}

TEST(RescueMap, MarkingSplitsAndMergesAreas) {
  // A new map of 10 sectors is one '?' area; the untouched gaps in the expected list below show
  // it.
  CRescueMap map(10 * 512);
  map.Set(2 * 512, 3 * 512, '+');
  map.Set(5 * 512, 512, '+');
  map.Set(0, 512, '-');
  map.Set(9 * 512, 100 * 512, '*');  // cut at the end
  // The '+' runs for sectors 2–4 and 5 merge into one 2048-byte area, sectors 6–8 stay '?', and
  // the '*' request from sector 9 stops at byte 5120.
  EXPECT_EQ(map.Areas(), (std::vector<RescueArea>{{0, 512, '-'},
                                                  {512, 512, '?'},
                                                  {1024, 2048, '+'},
                                                  {3072, 1536, '?'},
                                                  {4608, 512, '*'}}));
  // Marking all of it one status collapses the map to one area; a map that is all '+' counts as
  // finished.
  map.Set(0, 10 * 512, '+');
  EXPECT_EQ(map.Areas(), (std::vector<RescueArea>{{0, 5120, '+'}}));
  EXPECT_TRUE(map.Finished());
}

TEST(DiskImager, GoodSectorsAllArriveAndTheMapListsExactlyTheBadOnes) {
  TempDir dir;
  const uint64_t sectors = 1024 * 2048;  // 1 GiB
  PatternDev dev(sectors);
  // 200 scattered bad sectors, a few pairs, one wide area, one at each end.
  uint64_t x = 12345;
  // A fixed seed gives the same positions each run; collisions merge in the set, so it may hold
  // fewer than 200.
  for (int i = 0; i < 200; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    dev.bad.insert((x >> 20) % sectors);
  }
  // Sector 0 and sectors - 1 test both ends, 4096 and 4097 a pair of neighbours.
  for (uint64_t s : std::initializer_list<uint64_t>{0, 777, 4096, 4097, 20000, 65535, sectors - 1}) dev.bad.insert(s);
  for (uint64_t s = 50000; s < 50300; ++s) dev.bad.insert(s);
  // Every seventh sector of a hundred: bad sectors close together with good ones between.
  for (uint64_t s = 90000; s < 90100; s += 7) dev.bad.insert(s);
  // Each slow sector costs 1 ms in ReadSectors.
  for (uint64_t s = 100000; s < 100200; ++s) dev.slow.insert(s);

  ImagingOptions options = Quick();
  // A map written each second, not after every read, keeps the 1 GiB copy from rewriting its map
  // constantly.
  options.mapIntervalMs = 1000;
  options.slowReadSeconds = 0.05;  // the slow area is skipped on the first pass, then copied
  const ImagingResult result = CopyToImage(dev, dir.File("disk.img"), dir.File("disk.map"), options, nullptr);
  ASSERT_EQ(result.outcome, ImagingOutcome::kFinished) << result.error;
  // Equal totals mean no good sector was called bad and no bad one was left pending.
  EXPECT_EQ(result.progress.badBytes, dev.bad.size() * 512);
  EXPECT_EQ(result.progress.pendingBytes, 0u);
  ExpectImageOfDevice(dir.File("disk.img"), dev);

  CRescueMap map;
  std::string error;
  ASSERT_TRUE(CRescueMap::Load(dir.File("disk.map"), &map, &error)) << error;
  EXPECT_EQ(BadSectorsOf(map), dev.bad);
  for (const auto& [sector, reads] : dev.readsOfBad) EXPECT_LE(reads, 2) << "sector " << sector;
  // Every bad sector has an entry, so each was read at least once.
  EXPECT_EQ(dev.readsOfBad.size(), dev.bad.size());  // each one was tried

  // Holes stay holes: the empty sectors were not written.
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("disk.img").c_str(), &st), 0);
  // One run in 16 is zeros, so at most 15/16 of the bytes may be allocated plus 1 MiB slack: 1 GiB
  // / 16 * 15 = 960 MiB, limit 961 MiB.
  EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, sectors * 512 / 16 * 15 + (1 << 20));
}

TEST(DiskImager, RetryPassesReadEachBadSectorOnceMore) {
  TempDir dir;
  PatternDev dev(4096);
  // Three neighbouring bad sectors and one alone.
  for (uint64_t s : {10ull, 11ull, 12ull, 3000ull}) dev.bad.insert(s);
  ImagingOptions options = Quick();
  options.retryPasses = 2;
  const ImagingResult result = CopyToImage(dev, dir.File("d.img"), dir.File("d.map"), options, nullptr);
  ASSERT_EQ(result.outcome, ImagingOutcome::kFinished) << result.error;
  for (const auto& [sector, reads] : dev.readsOfBad) EXPECT_LE(reads, 4) << "sector " << sector;
  EXPECT_EQ(dev.readsOfBad.at(11), 4);  // inside the failed block: chunk, scrape, two retries
}

TEST(DiskImager, AKillAtAnyPointResumesToTheSameImage) {
  PatternDev reference(16 * 2048);
  // Every third sector from 3000 to 3399 (134 sectors), plus scattered ones including the last,
  // 32767.
  for (uint64_t s = 3000; s < 3400; s += 3) reference.bad.insert(s);
  for (uint64_t s : {100ull, 9000ull, 9001ull, 32767ull}) reference.bad.insert(s);

  // An uninterrupted copy gives the image and map that every resumed copy must match exactly.
  TempDir whole;
  ASSERT_EQ(CopyToImage(reference, whole.File("a.img"), whole.File("a.map"), Quick(), nullptr).outcome,
            ImagingOutcome::kFinished);
  const std::string wantImage = test::ReadFile(whole.File("a.img"));
  CRescueMap wantMap;
  std::string error;
  ASSERT_TRUE(CRescueMap::Load(whole.File("a.map"), &wantMap, &error));

  // While copying, while trimming, while scraping; then a cancel and a resume.
  std::set<char> phases;
  for (const int killAt : {30, 290, 800}) {
    TempDir dir;
    // The kill happens in a child, so this process survives and resumes from what the child left
    // on disk; the status is 128 + SIGKILL.
    const int status = test::RunInChild([&] {
      PatternDev dev(16 * 2048);
      dev.bad = reference.bad;
      StopAt stop(killAt, true);
      CopyToImage(dev, dir.File("a.img"), dir.File("a.map"), Quick(), &stop);
      return 0;
    });
    ASSERT_EQ(status, 128 + SIGKILL) << "kill at " << killAt;
    CRescueMap partial;
    ASSERT_TRUE(CRescueMap::Load(dir.File("a.map"), &partial, &error)) << error;
    // Quick writes the map after every read, so the killed copy still leaves a loadable,
    // unfinished map.
    EXPECT_FALSE(partial.Finished());
    phases.insert(partial.currentStatus);

    PatternDev dev(16 * 2048);
    dev.bad = reference.bad;
    // A second interruption, a cancel at the 25th question, returns normally and reports that it
    // resumed.
    StopAt cancel(25, false);
    const ImagingResult cancelled = CopyToImage(dev, dir.File("a.img"), dir.File("a.map"), Quick(), &cancel);
    EXPECT_EQ(cancelled.outcome, ImagingOutcome::kCancelled);
    EXPECT_TRUE(cancelled.resumed);
    const ImagingResult resumed = CopyToImage(dev, dir.File("a.img"), dir.File("a.map"), Quick(), nullptr);
    ASSERT_EQ(resumed.outcome, ImagingOutcome::kFinished) << resumed.error;
    // Compared with == so a mismatch doesn't print megabytes of image.
    EXPECT_TRUE(test::ReadFile(dir.File("a.img")) == wantImage) << "kill at " << killAt;
    CRescueMap map;
    ASSERT_TRUE(CRescueMap::Load(dir.File("a.map"), &map, &error));
    EXPECT_EQ(map.Areas(), wantMap.Areas()) << "kill at " << killAt;
  }
  EXPECT_EQ(phases, (std::set<char>{kRescueNonTried, kRescueNonTrimmed, kRescueNonScraped}));
}

TEST(DiskImager, RefusesWhatWouldOverwriteOrMisleadTheCopy) {
  TempDir dir;
  // 256 sectors, a 128 KiB source.
  PatternDev dev(256);
  // An image without its map: not overwritten.
  test::WriteFile(dir.File("old.img"), "precious");
  ImagingResult r = CopyToImage(dev, dir.File("old.img"), dir.File("old.map"), Quick(), nullptr);
  EXPECT_EQ(r.outcome, ImagingOutcome::kFailed);
  EXPECT_NE(r.error.find("exists already"), std::string::npos) << r.error;
  EXPECT_EQ(test::ReadFile(dir.File("old.img")), "precious");
  // A damaged map.
  test::WriteFile(dir.File("bad.map"), "0x0 ? 1\n0x0 0x200 +\n0x400 0x200 ?\n");
  // The map has a gap between 0x200 and 0x400, refused at its third line.
  r = CopyToImage(dev, dir.File("bad.img"), dir.File("bad.map"), Quick(), nullptr);
  EXPECT_EQ(r.outcome, ImagingOutcome::kFailed);
  EXPECT_NE(r.error.find("not a usable map, line 3"), std::string::npos) << r.error;
  // A map of a larger source.
  test::WriteFile(dir.File("big.map"), "0x0 ? 1\n0x0 0x100000 ?\n");
  // The map's 0x100000 bytes exceed the device's 256 * 512 = 128 KiB.
  r = CopyToImage(dev, dir.File("big.img"), dir.File("big.map"), Quick(), nullptr);
  EXPECT_NE(r.error.find("larger source"), std::string::npos) << r.error;
  // A map that claims copied data whose image is gone.
  test::WriteFile(dir.File("gone.map"), "0x0 ? 1\n0x0 0x200 +\n");
  // The map says the first sector is copied, but no image exists to hold it.
  r = CopyToImage(dev, dir.File("gone.img"), dir.File("gone.map"), Quick(), nullptr);
  EXPECT_NE(r.error.find("is missing"), std::string::npos) << r.error;
  // An image name that is a link: never written through.
  test::WriteFile(dir.File("target"), "");
  // link.img points at target; the copy must fail and leave target empty.
  ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("link.img").c_str()), 0);
  r = CopyToImage(dev, dir.File("link.img"), dir.File("link.map"), Quick(), nullptr);
  EXPECT_EQ(r.outcome, ImagingOutcome::kFailed);
  EXPECT_EQ(test::ReadFile(dir.File("target")), "");
}

TEST(DiskImager, DdrescueContinuesOurCopyAndWeContinueItsCopy) {
  if (!test::HaveTool("ddrescue")) GTEST_SKIP() << "ddrescue is not installed";
  TempDir dir;
  PatternDev dev(8192);
  std::string bytes(8192 * 512, '\0');
  // source.bin holds exactly what the device returns when nothing is bad, the reference for both
  // directions.
  for (uint64_t s = 0; s < 8192; ++s) PatternDev::Fill(s, reinterpret_cast<uint8_t*>(&bytes[s * 512]));
  test::WriteFile(dir.File("source.bin"), bytes);

  // Ours, with bad sectors, finished by ddrescue's retry pass from a source
  // that now reads.
  for (uint64_t s : {7ull, 8ull, 4000ull, 8191ull}) dev.bad.insert(s);
  ASSERT_EQ(CopyToImage(dev, dir.File("ours.img"), dir.File("ours.map"), Quick(), nullptr).outcome,
            ImagingOutcome::kFinished);
  // One retry pass over our bad areas, reading them from source.bin where they are good.
  const test::CommandResult finish = test::RunCommand(
      {"ddrescue", "-r1", "-q", dir.File("source.bin"), dir.File("ours.img"), dir.File("ours.map")});
  ASSERT_EQ(finish.status, 0) << finish.err;
  EXPECT_TRUE(test::ReadFile(dir.File("ours.img")) == bytes);
  CRescueMap after;
  std::string error;
  ASSERT_TRUE(CRescueMap::Load(dir.File("ours.map"), &after, &error)) << error;
  EXPECT_TRUE(after.Finished());

  // Theirs, stopped after its first MiB, finished by us.
  const test::CommandResult start = test::RunCommand(
      {"ddrescue", "-q", "-s", "1MiB", dir.File("source.bin"), dir.File("theirs.img"), dir.File("theirs.map")});
  // Limited to the first MiB, ddrescue's map marks exactly 1 << 20 bytes finished.
  ASSERT_EQ(start.status, 0) << start.err;
  CRescueMap theirs;
  ASSERT_TRUE(CRescueMap::Load(dir.File("theirs.map"), &theirs, &error)) << error;
  EXPECT_EQ(theirs.Bytes(kRescueFinished), 1u << 20);
  // With no bad sectors, our copy reads everything that remains.
  dev.bad.clear();
  const ImagingResult ours = CopyToImage(dev, dir.File("theirs.img"), dir.File("theirs.map"), Quick(), nullptr);
  ASSERT_EQ(ours.outcome, ImagingOutcome::kFinished) << ours.error;
  EXPECT_TRUE(ours.resumed);
  EXPECT_TRUE(test::ReadFile(dir.File("theirs.img")) == bytes);
}

TEST(DiskImager, MapNameFollowsTheImageName) {
  // A trailing .img on the file name becomes .map, any other name gets .map appended; .img in a
  // folder name or a name that is only .img is left alone.
  EXPECT_EQ(DefaultMapPath("/x/disk.img"), "/x/disk.map");
  EXPECT_EQ(DefaultMapPath("/x/disk.raw"), "/x/disk.raw.map");
  EXPECT_EQ(DefaultMapPath("/x.img/disk"), "/x.img/disk.map");
  EXPECT_EQ(DefaultMapPath("/x/.img"), "/x/.img.map");
}

}  // namespace
}  // namespace zida
