// Image files read through their libraries: told apart by content, and
// damage (a corrupt chunk, a missing segment, a cut-off file) fails reads or
// the opening, never passes zeroes off as data.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/ByteReader.h"
#include "fixtures/NtfsImage.h"
#include "fixtures/TestSupport.h"
#include "storage/DiskImage.h"

namespace zida {
namespace {

using test::TempDir;

constexpr size_t kChunk = 32768;  // ewfacquire -b 64

TEST(ImageFormatDetection, SignaturesDecideNotNames) {
  std::vector<uint8_t> mbr(512, 0);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  const auto bytes = [](const char* text, size_t size) { return std::vector<uint8_t>(text, text + size); };
  const struct {
    const char* what;
    std::vector<uint8_t> head, tail;
    ImageFormat expected;
  } cases[] = {
      {"EWF", bytes("EVF\x09\x0d\x0a\xff\x00\x01", 9), mbr, ImageFormat::kEwf},
      {"EWF2", bytes("EVF2\x0d\x0a\x81\x00", 8), mbr, ImageFormat::kEwf},
      {"VHDX", bytes("vhdxfile", 8), mbr, ImageFormat::kVhdx},
      {"dynamic VHD", bytes("conectix", 8), mbr, ImageFormat::kVhd},
      {"fixed VHD: footer only", mbr, bytes("conectix\0\0\0\2", 12), ImageFormat::kVhd},
      {"VMDK sparse", bytes("KDMV\1\0\0\0", 8), mbr, ImageFormat::kVmdk},
      {"VMDK ESX sparse", bytes("COWD", 4), mbr, ImageFormat::kVmdk},
      {"VMDK descriptor", bytes("# Disk DescriptorFile\nversion=1", 30), {}, ImageFormat::kVmdk},
      {"QCOW", bytes("QFI\xfb\0\0\0\3", 8), mbr, ImageFormat::kQcow},
      {"MBR disk", mbr, mbr, ImageFormat::kRaw},
      {"signature cut short", bytes("EVF\x09\x0d", 5), {}, ImageFormat::kRaw},
      {"nothing", {}, {}, ImageFormat::kRaw},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectImageFormat(c.head.data(), c.head.size(), c.tail.data(), c.tail.size()), c.expected) << c.what;
  }
}

TEST(ImageFormats, VersionListsEveryFormatOnceBuiltOrMissing) {
  // Every library format is either read or named as missing, never both.
  std::string all;
  for (const std::string& f : BuiltInImageFormats()) all += f + ";";
  for (const std::string& f : MissingImageFormats()) all += f + ";";
  all = ";" + all;
  for (const char* f : {";raw;", ";split raw;", "E01", "VHD, VHDX", "VMDK", "QCOW"}) {
    const size_t at = all.find(f);
    EXPECT_NE(at, std::string::npos) << f;
    EXPECT_EQ(all.find(f, at + 1), std::string::npos) << f;
  }
}

void RunTool(const std::vector<std::string>& argv) {
  const auto r = test::RunCommand(argv);
  ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
}

// Patterned data with no two sectors alike, so a zeroed or misplaced sector shows.
std::string MakePattern(const TempDir& dir, size_t bytes) {
  const std::string data = test::PatternBytes(bytes, 77);
  test::WriteFile(dir.File("disk.raw"), data);
  return data;
}

TEST(EwfImage, CorruptChunkFailsItsReadsOnly) {
  TempDir dir;
  const std::string data = MakePattern(dir, 1 << 20);
  ASSERT_NO_FATAL_FAILURE(RunTool({"ewfacquire", "-u", "-q", "-b", "64", "-c", "none", "-t", dir.File("disk"), dir.File("disk.raw")}));
  // Flip one byte inside chunk 5 where the file stores it.
  std::string file = test::ReadFile(dir.File("disk.E01"));
  const size_t at = file.find(data.substr(5 * kChunk + 1000, 64));
  ASSERT_NE(at, std::string::npos) << "chunk 5 not stored uncompressed";
  file[at] ^= 0x40;
  test::WriteFile(dir.File("disk.E01"), file);

  OpenedImage image = OpenImageFile(dir.File("disk.E01"));
  ASSERT_TRUE(image.device) << image.error;
  EXPECT_EQ(image.details.format, ImageFormat::kEwf);
  EXPECT_EQ(image.details.md5.size(), 32u);
  IStorageDev& dev = *image.device;
  std::vector<uint8_t> buf(kChunk);
  const uint64_t perChunk = kChunk / 512;
  for (int pass = 0; pass < 2; ++pass) {  // the scan asks twice: the second time must fail too
    for (uint64_t c = 0; c < data.size() / kChunk; ++c) {
      const bool ok = dev.ReadSectors(buf.data(), c * perChunk, perChunk);
      EXPECT_EQ(ok, c != 5) << "chunk " << c;
      if (ok) EXPECT_EQ(std::memcmp(buf.data(), data.data() + c * kChunk, kChunk), 0) << "chunk " << c;
    }
  }
  // One sector at a time, through the read-ahead: each sector of the bad
  // chunk fails, its neighbours read right.
  for (uint64_t s = 5 * perChunk - 2; s < 6 * perChunk + 2; ++s) {
    const bool inside = s >= 5 * perChunk && s < 6 * perChunk;
    const bool ok = dev.ReadSectors(buf.data(), s, 1);
    EXPECT_EQ(ok, !inside) << "sector " << s;
    if (ok) EXPECT_EQ(std::memcmp(buf.data(), data.data() + s * 512, 512), 0) << "sector " << s;
  }
}

TEST(EwfImage, MissingSegmentIsNamedAndAShortSetReadsAsFarAsItGoes) {
  TempDir dir;
  const std::string data = MakePattern(dir, 5 << 20);
  ASSERT_NO_FATAL_FAILURE(RunTool({"ewfacquire", "-u", "-q", "-c", "none", "-S", "1MiB", "-t", dir.File("disk"), dir.File("disk.raw")}));
  ASSERT_EQ(::access(dir.File("disk.E05").c_str(), F_OK), 0) << "expected five or more segments";

  OpenedImage whole = OpenImageFile(dir.File("disk.E03"));  // any segment names the set
  ASSERT_TRUE(whole.device) << whole.error;
  EXPECT_GE(whole.details.files.size(), 5u);
  EXPECT_EQ(whole.details.files.front(), dir.File("disk.E01"));
  EXPECT_TRUE(whole.details.warning.empty()) << whole.details.warning;

  // The last segment gone: the rest opens with a warning, its sectors fail as reads.
  const std::string last = whole.details.files.back();
  whole.device.reset();
  ASSERT_EQ(::rename(last.c_str(), (last + ".away").c_str()), 0);
  OpenedImage shortSet = OpenImageFile(dir.File("disk.E01"));
  ASSERT_TRUE(shortSet.device) << shortSet.error;
  EXPECT_NE(shortSet.details.warning.find("ends early"), std::string::npos) << shortSet.details.warning;
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(shortSet.device->ReadSectors(buf.data(), 0, 1));
  EXPECT_EQ(std::memcmp(buf.data(), data.data(), 512), 0);
  EXPECT_FALSE(shortSet.device->ReadSectors(buf.data(), data.size() / 512 - 1, 1));
  // Everything before the end the warning names reads right, nothing after it.
  const size_t at = shortSet.details.warning.find("after byte ");
  ASSERT_NE(at, std::string::npos) << shortSet.details.warning;
  const uint64_t end = std::stoull(shortSet.details.warning.substr(at + 11));
  ASSERT_GT(end, 3u << 20) << "four of five segments hold more than 3 MiB";
  ASSERT_LT(end, data.size());
  ASSERT_TRUE(shortSet.device->ReadSectors(buf.data(), end / 512 - 1, 1));
  EXPECT_EQ(std::memcmp(buf.data(), data.data() + end - 512, 512), 0);
  EXPECT_FALSE(shortSet.device->ReadSectors(buf.data(), end / 512, 1));
  shortSet.device.reset();

  // A gap in the middle: refused, naming the file that is missing.
  ASSERT_EQ(::rename(dir.File("disk.E02").c_str(), dir.File("disk.E02.away").c_str()), 0);
  OpenedImage gap = OpenImageFile(dir.File("disk.E01"));
  EXPECT_FALSE(gap.device);
  EXPECT_NE(gap.error.find("'" + dir.File("disk.E02") + "' is missing"), std::string::npos) << gap.error;
}

// An E01 file's sections, found through their descriptors, patched in place
// with the checksums that guard them made right again, so that only the
// patched values differ from what an imager writes.
class E01File {
 public:
  explicit E01File(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string& Bytes() const { return bytes_; }

  // The offset of the nth section of `type`'s descriptor; npos when none.
  size_t Section(const std::string& type, int nth = 0) const {
    size_t at = 13;
    for (int guard = 0; guard < 100 && at + 76 <= bytes_.size(); ++guard) {
      const ByteReader d(bytes_.data() + at, 76);
      if (bytes_.compare(at, type.size() + 1, type.c_str(), type.size() + 1) == 0 && nth-- == 0) return at;
      const uint64_t next = d.U64(16);
      if (next <= at) break;
      at = next;
    }
    return std::string::npos;
  }
  uint32_t U32(size_t at) const { return ByteReader(bytes_.data(), bytes_.size()).U32(at); }
  void SetLe(size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_[at + i] = static_cast<char>(value >> (8 * i));
  }
  // The Adler-32 of [start, start + length) into the 4 bytes after it.
  void Seal(size_t start, size_t length) {
    uint32_t a = 1, b = 0;
    for (size_t i = start; i < start + length; ++i) {
      a = (a + static_cast<uint8_t>(bytes_[i])) % 65521;
      b = (b + a) % 65521;
    }
    SetLe(start + length, (b << 16) | a, 4);
  }
  // A table (or table2) entry: its data offset and compression flag.
  size_t Entry(size_t table, uint32_t index) const { return table + 76 + 24 + 4 * index; }
  void SealEntries(size_t table) { Seal(Entry(table, 0), 4 * static_cast<size_t>(U32(table + 76))); }

 private:
  std::string bytes_;
};

// libewf works out a chunk's stored size from the table's offsets and
// allocates that much when it reads the chunk; a crafted table has it ask for
// gigabytes (3.5 GB below, as the fuzzer found). Such an image is refused when
// it is opened, before any chunk is read; a damaged table whose backup
// (table2) is sound reads right, as the library falls back on the backup.
TEST(EwfImage, ChunkTablesThatWouldAllocateFarMoreThanAChunkAreRefused) {
  TempDir dir;
  const std::string data = MakePattern(dir, 1 << 20);
  ASSERT_NO_FATAL_FAILURE(RunTool({"ewfacquire", "-u", "-q", "-b", "64", "-c", "none", "-t", dir.File("disk"), dir.File("disk.raw")}));
  const E01File made(test::ReadFile(dir.File("disk.E01")));
  const size_t table = made.Section("table"), backup = made.Section("table2");
  ASSERT_NE(table, std::string::npos);
  ASSERT_NE(backup, std::string::npos);

  // Chunk 2 placed 768 MiB on, uncompressed: the next offset lies below it and
  // the library's size wraps to 3,490,159,744 bytes.
  const auto hugeChunk = [&](E01File& f, size_t t, bool seal) {
    f.SetLe(f.Entry(t, 2), 0x30000700, 4);
    if (seal) f.SealEntries(t);
  };
  const auto hugeSection = [&](E01File& f, size_t t, bool) {
    f.SetLe(t + 24, 1ull << 40, 8);
    f.Seal(t, 72);
  };
  const struct {
    const char* what;
    std::function<void(E01File&, size_t, bool)> patch;
    bool inTable, inBackup, seal, opens;
  } cases[] = {
      {"both tables give a 3.5 GB chunk", hugeChunk, true, true, true, false},
      {"the table gives it, its checksum made right", hugeChunk, true, false, true, false},
      {"the table gives it, its checksum fails: the backup is read", hugeChunk, true, false, false, true},
      {"both give it, neither checksum holds", hugeChunk, true, true, false, false},
      {"the backup gives it but the table is sound", hugeChunk, false, true, true, true},
      {"the table section declares 1 TiB", hugeSection, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    E01File file = made;
    if (c.inTable) c.patch(file, table, c.seal);
    if (c.inBackup) c.patch(file, backup, c.seal);
    test::WriteFile(dir.File("bad.E01"), file.Bytes());
    OpenedImage image = OpenImageFile(dir.File("bad.E01"));
    if (!c.opens) {
      EXPECT_FALSE(image.device);
      EXPECT_NE(image.error.find("chunk table"), std::string::npos) << image.error;
      EXPECT_EQ(image.error.find('\n'), std::string::npos) << image.error;
      continue;
    }
    ASSERT_TRUE(image.device) << image.error;
    EXPECT_TRUE(image.details.warning.empty()) << image.details.warning;
    std::vector<uint8_t> buf(data.size());
    ASSERT_TRUE(image.device->ReadSectors(buf.data(), 0, data.size() / 512));
    EXPECT_EQ(std::memcmp(buf.data(), data.data(), data.size()), 0);
  }
}

// The chunk tables are read before libewf reads them: every variant
// ewfacquire writes (the older layouts keep their tables differently),
// compressed or not, with 4096-byte sectors, in several segments, opens
// without a warning and reads byte-exact.
TEST(EwfImage, EveryWrittenVariantOpensAndReadsExactly) {
  TempDir dir;
  std::string data = MakePattern(dir, 3 << 20);
  std::fill(data.begin() + (1 << 20), data.begin() + (2 << 20), '\0');  // compresses, or is stored as an empty block
  test::WriteFile(dir.File("disk.raw"), data);
  const struct {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"d1.s01", {"-f", "smart", "-c", "best"}},
      {"d2.e01", {"-f", "ewf", "-c", "fast"}},
      {"d3.E01", {"-f", "ftk", "-c", "best"}},
      {"d4.E01", {"-f", "encase1", "-c", "none"}},
      {"d5.E01", {"-f", "encase5", "-c", "best", "-b", "32768"}},
      {"d6.E01", {"-f", "linen6", "-c", "fast", "-b", "16"}},
      {"d7.e01", {"-f", "ewfx", "-c", "best"}},
      {"d8.E01", {"-f", "encase6", "-c", "none", "-P", "4096", "-b", "64"}},
      {"d9.E01", {"-f", "encase7", "-c", "best", "-S", "1MiB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.File(std::string(c.name).substr(0, 2));
    std::vector<std::string> argv{"ewfacquire", "-u", "-q"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"-t", target, dir.File("disk.raw")});
    ASSERT_NO_FATAL_FAILURE(RunTool(argv));
    OpenedImage image = OpenImageFile(dir.File(c.name));
    ASSERT_TRUE(image.device) << image.error;
    EXPECT_TRUE(image.details.warning.empty()) << image.details.warning;
    ASSERT_EQ(image.device->GetSectorCount(), data.size() / 512);
    std::vector<uint8_t> buf(data.size());
    ASSERT_TRUE(image.device->ReadSectors(buf.data(), 0, data.size() / 512));
    EXPECT_EQ(std::memcmp(buf.data(), data.data(), data.size()), 0);
  }
}

// A volume that declares more sectors than its tables list chunks for: it
// opens with a warning naming where the data stops, reads right up to there
// and fails after, without the library being asked for chunks it lacks.
TEST(EwfImage, MediaLargerThanItsTablesReadsAsFarAsTheTablesGo) {
  TempDir dir;
  const std::string data = MakePattern(dir, 1 << 20);
  ASSERT_NO_FATAL_FAILURE(RunTool({"ewfacquire", "-u", "-q", "-b", "64", "-c", "none", "-t", dir.File("disk"), dir.File("disk.raw")}));
  E01File file(test::ReadFile(dir.File("disk.E01")));
  // The volume section and its copy (data): chunk and sector counts, 64 times over.
  for (const char* type : {"volume", "data"}) {
    const size_t volume = file.Section(type);
    ASSERT_NE(volume, std::string::npos) << type;
    const size_t body = volume + 76;
    file.SetLe(body + 4, 64 * 32, 4);
    file.SetLe(body + 16, 64 * data.size() / 512, 8);
    file.Seal(body, 1048);
  }
  test::WriteFile(dir.File("big.E01"), file.Bytes());
  OpenedImage image = OpenImageFile(dir.File("big.E01"));
  ASSERT_TRUE(image.device) << image.error;
  ASSERT_EQ(image.device->GetSectorCount(), 64 * data.size() / 512);
  EXPECT_NE(image.details.warning.find("after byte " + std::to_string(data.size())), std::string::npos)
      << image.details.warning;
  std::vector<uint8_t> buf(data.size());
  ASSERT_TRUE(image.device->ReadSectors(buf.data(), 0, data.size() / 512));
  EXPECT_EQ(std::memcmp(buf.data(), data.data(), data.size()), 0);
  EXPECT_FALSE(image.device->ReadSectors(buf.data(), data.size() / 512, 1));
  EXPECT_FALSE(image.device->ReadSectors(buf.data(), 40 * data.size() / 512, 1));
}

// Each format cut to 60% of its length: the opening fails with one line, or
// every read that succeeds returns the image's true bytes. libqcow does not
// check the length of a data cluster it reads, so a QCOW file cut inside a
// cluster returns that cluster with bytes past the cut unread; the QCOW case
// is cut at a cluster boundary, where its reads fail as they should.
TEST(DiskImages, CutShortImagesFailReadsNeverReturnWrongData) {
  TempDir dir;
  const std::string data = MakePattern(dir, 4 << 20);
  const struct {
    const char* file;
    std::vector<std::string> make;
    size_t cutAlign = 1;
  } cases[] = {
      {"disk.E01", {"ewfacquire", "-u", "-q", "-t", dir.File("disk"), dir.File("disk.raw")}},
      {"disk.vhd", {"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "force_size=on", dir.File("disk.raw"),
                    dir.File("disk.vhd")}},
      {"disk.vhdx", {"qemu-img", "convert", "-f", "raw", "-O", "vhdx", dir.File("disk.raw"), dir.File("disk.vhdx")}},
      {"disk.vmdk", {"qemu-img", "convert", "-f", "raw", "-O", "vmdk", dir.File("disk.raw"), dir.File("disk.vmdk")}},
      {"disk.qcow2", {"qemu-img", "convert", "-f", "raw", "-O", "qcow2", dir.File("disk.raw"), dir.File("disk.qcow2")},
       65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_NO_FATAL_FAILURE(RunTool(c.make));
    const std::string path = dir.File(c.file);
    const std::string whole = test::ReadFile(path);
    const size_t cut = whole.size() * 6 / 10 / c.cutAlign * c.cutAlign;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    OpenedImage image = OpenImageFile(path);
    if (!image.device) {
      EXPECT_FALSE(image.error.empty());
      EXPECT_EQ(image.error.find('\n'), std::string::npos) << image.error;
      continue;
    }
    EXPECT_EQ(image.device->GetSectorCount(), data.size() / 512);
    std::vector<uint8_t> buf(64 * 512);
    size_t failed = 0;
    for (uint64_t s = 0; s < data.size() / 512; s += 64) {
      if (!image.device->ReadSectors(buf.data(), s, 64)) {
        ++failed;
        continue;
      }
      EXPECT_EQ(std::memcmp(buf.data(), data.data() + s * 512, buf.size()), 0) << "wrong data at sector " << s;
    }
    EXPECT_GT(failed, 0u) << "40% of the image is gone, yet every read succeeded";
  }
}

}  // namespace
// The picture thread of the desktop program reads while a file is saved: two
// threads reading different places of one library-backed image each get
// their own bytes.
TEST(DiskImages, TwoThreadsReadingOneImageEachGetTheirOwnBytes) {
  TempDir dir;
  const std::string data = MakePattern(dir, 4 << 20);
  ASSERT_NO_FATAL_FAILURE(RunTool({"ewfacquire", "-u", "-q", "-t", dir.File("disk"), dir.File("disk.raw")}));
  OpenedImage image = OpenImageFile(dir.File("disk.E01"));
  ASSERT_TRUE(image.device) << image.error;
  const uint64_t sectors = data.size() / 512;
  auto reader = [&](uint64_t start, uint64_t step, int* wrong) {
    std::vector<uint8_t> buf(512);
    for (int i = 0; i < 20000; ++i) {
      const uint64_t s = (start + i * step) % sectors;
      if (!image.device->ReadSectors(buf.data(), s, 1) || std::memcmp(buf.data(), data.data() + s * 512, buf.size()))
        ++*wrong;
    }
  };
  int wrongA = 0, wrongB = 0;
  std::thread a(reader, 0, 977, &wrongA), b(reader, sectors / 2, 1231, &wrongB);
  a.join();
  b.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
}

}  // namespace zida
