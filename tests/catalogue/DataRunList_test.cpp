/*
 * Tests the run lists that map a file's clusters to places on the volume, and the reader that
 * follows them. The NTFS list decodes mapping pairs into runs whose offsets are added to the
 * previous run's start. The FAT list merges contiguous clusters as they are appended, while the
 * resident and carved lists each hold one fixed run. ReadThroughRuns walks a list against a memory
 * device whose sectors each carry a tag byte. From the bytes it delivers, the tests can tell which
 * sector each came from, where holes and unreadable pieces became zeros, and where reading
 * stopped.
 */
#include "catalogue/DataRunList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/MemoryStorageDev.h"

namespace zida {
namespace {


std::vector<DataRun> Runs(const IDataRunList& list) {
  std::vector<DataRun> runs;
  for (size_t i = 0; i < list.RunCount(); ++i) runs.push_back(list.RunAt(i));
  return runs;
}

// DecodeMappingPairs must return 1 for every case below, even truncated or empty input; only the
// runs it leaves differ.
std::vector<DataRun> Decode(std::vector<uint8_t> bytes) {
  CNoneResidentNTFSDataRunList list;
  // The vector is exactly `bytes` long, so the sanitizer catches any read past it.
  EXPECT_EQ(list.DecodeMappingPairs(bytes.data(), bytes.size()), 1);
  return Runs(list);
}

// A run in a hole carries this start in place of a cluster number.
constexpr uint64_t kSparse = kSparseRunStart;

TEST(MappingPairs, Decodes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<DataRun> want;
  };
  // Each header byte gives in its low four bits the size of the length field and in its high four
  // the size of the offset field, both little-endian. So 0x21 reads one byte, 0x18, as the length
  // and two bytes as the offset 0x5634. Offsets are signed and added to the previous start, so
  // 0xF0 takes 0x20 back to 0x10. A header with no offset bytes makes a hole.
  const Case cases[] = {
      {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, {{0x5634, 0x18}}},
      {"second offset relative to the first",
       {0x11, 0x30, 0x60, 0x21, 0x10, 0x00, 0x01, 0x00},
       {{0x60, 0x30}, {0x160, 0x10}}},
      {"0xF0 moves back 16", {0x11, 0x05, 0x20, 0x11, 0x03, 0xF0, 0x00}, {{0x20, 5}, {0x10, 3}}},
      {"one-byte 0x80 moves back 128", {0x21, 0x01, 0x00, 0x01, 0x11, 0x01, 0x80}, {{0x100, 1}, {0x80, 1}}},
      {"three-byte 0x800000 moves back 8388608",
       {0x41, 0x01, 0x00, 0x00, 0x00, 0x01, 0x31, 0x01, 0x00, 0x00, 0x80, 0x00},
       {{0x1000000, 1}, {0x800000, 1}}},
      {"sparse run keeps the previous start",
       {0x11, 0x04, 0x10, 0x01, 0x02, 0x11, 0x03, 0x05, 0x00},
       {{0x10, 4}, {kSparse, 2}, {0x15, 3}}},
      {"eight-byte offset taken as it stands",
       {0x81, 0x02, 0x00, 0x10, 0, 0, 0, 0, 0, 0x80},
       {{0x8000000000001000ull, 2}}},
      {"no terminator: ends with the bytes", {0x11, 0x01, 0x05}, {{5, 1}}},
      {"field running past the end is dropped", {0x11, 0x01, 0x05, 0x21, 0x18, 0x34}, {{5, 1}}},
      {"nine-byte field stops decoding", {0x11, 0x01, 0x05, 0x91, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {{5, 1}}},
      {"empty input", {}, {}},
      {"terminator first", {0x00, 0x11, 0x01, 0x05}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.want) << c.what;
}

TEST(MappingPairs, ReadsNothingBeyondTheGivenLength) {
  const uint8_t bytes[] = {0x21, 0x18, 0x34, 0x56, 0x00};
  CNoneResidentNTFSDataRunList list;
  list.DecodeMappingPairs(bytes, 3);  // the offset's second byte lies outside
  EXPECT_EQ(list.RunCount(), 0u);
  // A null buffer with a nonzero length yields no runs.
  list.DecodeMappingPairs(nullptr, 10);
  EXPECT_EQ(list.RunCount(), 0u);
}

TEST(DataRunList, AppendMergesContiguousClustersPushDoesNot) {
  CFATDataRunList fat;
  // AppendRun merges a run that starts where the last one ends, so 10, 11 and 12 become {10, 3},
  // while 20 starts a new run.
  for (uint64_t cluster : {10, 11, 12, 20}) fat.AppendRun({cluster, 1});
  EXPECT_EQ(Runs(fat), (std::vector<DataRun>{{10, 3}, {20, 1}}));

  CFATDataRunList withHole;
  withHole.AppendRun({kSparse, 2});
  withHole.AppendRun({0, 1});  // sparse + 2 wraps to 1, but a hole is never grown
  withHole.AppendRun({5, 1});
  withHole.AppendRun({kSparse, 1});  // nor does a hole extend a run
  EXPECT_EQ(Runs(withHole), (std::vector<DataRun>{{kSparse, 2}, {0, 1}, {5, 1}, {kSparse, 1}}));

  CNoneResidentNTFSDataRunList ntfs;
  // PushRun never merges, so two adjacent clusters stay two runs.
  ntfs.PushRun({10, 1});
  ntfs.PushRun({11, 1});
  EXPECT_EQ(ntfs.RunCount(), 2u);
}

// The first run is kept in the list itself and moves to the array with the
// second: every count on the way keeps every run and merges into the last.
TEST(DataRunList, RunsSurviveTheGrowthFromOneToMany) {
  CFATDataRunList list;
  std::vector<DataRun> want;
  // Each round ends at i*10+3 and the next starts at i*10+10, so rounds never merge and the list
  // gains exactly one run per round.
  for (uint64_t i = 0; i < 1000; ++i) {
    list.AppendRun({i * 10, 1});
    list.AppendRun({i * 10 + 1, 2});  // merges with the run just added
    want.push_back({i * 10, 3});
    ASSERT_EQ(Runs(list), want) << "after " << i + 1 << " runs";
  }
  ASSERT_NE(list.FirstRun(), nullptr);
  // FirstRun counts as the first run and each NextRun as one more, until NextRun gives null.
  size_t walked = 1;
  while (list.NextRun()) ++walked;
  EXPECT_EQ(walked, want.size());
}

TEST(DataRunList, CursorWalksTheRunsOnce) {
  CFATDataRunList empty;
  EXPECT_EQ(empty.FirstRun(), nullptr);
  EXPECT_TRUE(empty.AtEnd());

  CNoneResidentNTFSDataRunList list;
  list.PushRun({1, 1});
  list.PushRun({5, 2});
  const DataRun* r = list.FirstRun();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->start, 1u);
  EXPECT_FALSE(list.AtEnd());
  r = list.NextRun();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->start, 5u);
  EXPECT_EQ(list.NextRun(), nullptr);
  EXPECT_TRUE(list.AtEnd());
  // Past the end, NextRun keeps giving null, while FirstRun starts the walk over.
  EXPECT_EQ(list.NextRun(), nullptr);
  EXPECT_EQ(list.FirstRun()->start, 1u);
}

TEST(DataRunList, ResidentAndCarvedLists) {
  CResidentNTFSDataRunList resident(777, 0x98);
  EXPECT_EQ(resident.IsResident(), 1);
  EXPECT_EQ(resident.GetResidentOffset(), 0x98u);
  EXPECT_EQ(Runs(resident), (std::vector<DataRun>{{777, 1}}));
  // The value lies whole in its record: no valid-bytes limit, and setting
  // one leaves the offset alone.
  resident.SetValidBytes(5);
  EXPECT_EQ(resident.GetValidBytes(), ~uint64_t{0});
  EXPECT_EQ(resident.GetResidentOffset(), 0x98u);

  CNoneResidentNTFSDataRunList many;
  many.SetValidBytes(12345);
  for (uint64_t i = 0; i < 9; ++i) many.PushRun({i * 100, 1});
  EXPECT_EQ(many.GetValidBytes(), 12345u) << "kept across the growth to many runs";
  EXPECT_EQ(many.GetResidentOffset(), 0u);

  CRAWDataRunList carved(1000, 1025);
  EXPECT_EQ(carved.IsResident(), 0);
  EXPECT_EQ(Runs(carved), (std::vector<DataRun>{{1000, 3}}));
}

// Every byte of sector s holds Tag(s), never zero, so the bytes delivered show
// which sector they came from and zeros show a hole.
uint8_t Tag(uint64_t sector) { return static_cast<uint8_t>(sector % 251 + 1); }

CMemoryStorageDev NumberedDevice(uint64_t sectors) {
  CMemoryStorageDev dev(sectors);
  for (uint64_t s = 0; s < sectors; ++s) dev.WriteSector(s, std::vector<uint8_t>(512, Tag(s)));
  return dev;
}

uint8_t At(const std::string& bytes, size_t i) { return static_cast<uint8_t>(bytes.at(i)); }

struct Collected {
  std::string bytes;
  std::vector<size_t> pieces;
  // The sink appends each piece and records its size; answering 0 lets the read go on.
  RunReadSink Sink() {
    return [this](const uint8_t* data, size_t size) {
      bytes.append(reinterpret_cast<const char*>(data), size);
      pieces.push_back(size);
      return 0;
    };
  }
};

TEST(ReadThroughRuns, ReadsFromTheVolumeClusterAndStopsAtTheFileSize) {
  CMemoryStorageDev dev = NumberedDevice(1000);
  CNoneResidentNTFSDataRunList list;
  list.PushRun({100, 2});
  Collected out;
  uint64_t delivered = 0;
  // The arguments after the list are the file size, the volume's first sector and the sectors per
  // cluster. Cluster 100 at 8 sectors each, after 64 sectors, is sector 864, and 5000 bytes end in
  // its tenth sector.
  EXPECT_EQ(ReadThroughRuns(list, 5000, 64, 8, dev, out.Sink(), &delivered), 0);
  EXPECT_EQ(delivered, 5000u);
  ASSERT_EQ(out.bytes.size(), 5000u);
  EXPECT_EQ(At(out.bytes, 0), Tag(864));
  EXPECT_EQ(At(out.bytes, 4999), Tag(864 + 9));
  ASSERT_FALSE(dev.Reads().empty());
  EXPECT_EQ(dev.Reads()[0].first, 864u);
}

TEST(ReadThroughRuns, RunsEndingEarlyEndTheRead) {
  CMemoryStorageDev dev = NumberedDevice(1000);
  CNoneResidentNTFSDataRunList list;
  list.PushRun({100, 1});
  Collected out;
  uint64_t delivered = 0;
  EXPECT_EQ(ReadThroughRuns(list, 5000, 64, 8, dev, out.Sink(), &delivered), 0);
  // One cluster of 8 sectors holds 4096 bytes, less than the 5000 asked for, and the read ends
  // there without an error.
  EXPECT_EQ(delivered, 4096u);

  CFATDataRunList none;
  EXPECT_EQ(ReadThroughRuns(none, 5000, 0, 8, dev, out.Sink(), &delivered), 0);
  EXPECT_EQ(delivered, 0u);
}

TEST(ReadThroughRuns, PiecesOfAtMost128SectorsAcrossRunsAndHoles) {
  CMemoryStorageDev dev = NumberedDevice(1000);
  CNoneResidentNTFSDataRunList list;
  list.PushRun({10, 150});     // 300 sectors at K = 2
  list.PushRun({kSparse, 4});  // 8 sectors of zeros
  list.PushRun({400, 10});
  const uint64_t size = (300 + 8) * 512 + 700;
  Collected out;
  EXPECT_EQ(ReadThroughRuns(list, size, 0, 2, dev, out.Sink()), 0);
  // At 2 sectors per cluster, 150 clusters from sector 20 are 300 sectors, read as 128 + 128 + 44.
  // The hole gives 8 sectors of zeros as one piece. The last run reads 2 whole sectors but
  // delivers only the 700 bytes left of the file.
  EXPECT_EQ(out.pieces, (std::vector<size_t>{65536, 65536, 44 * 512, 8 * 512, 700}));
  ASSERT_EQ(out.bytes.size(), size);
  EXPECT_EQ(At(out.bytes, 0), Tag(20));
  EXPECT_EQ(At(out.bytes, 300 * 512 - 1), Tag(319));
  EXPECT_EQ(out.bytes.substr(300 * 512, 8 * 512), std::string(8 * 512, '\0'));
  EXPECT_EQ(At(out.bytes, 308 * 512), Tag(800));
  const std::vector<std::pair<uint64_t, uint64_t>> wantReads{{20, 128}, {148, 128}, {276, 44}, {800, 2}};
  EXPECT_EQ(dev.Reads(), wantReads);  // the hole reads nothing
}

TEST(ReadThroughRuns, UnreadablePiecesBecomeZerosAndTheReadGoesOn) {
  CMemoryStorageDev dev = NumberedDevice(1000);
  dev.MarkBad(300);
  CNoneResidentNTFSDataRunList list;
  list.PushRun({0x7FFFFFFFFFFFull, 1});  // far past the end of the device: two pieces of zeros
  list.PushRun({1, 1});                  // sectors 256..511; the piece 256..383 holds the bad sector
  Collected out;
  // At 256 sectors per cluster each run is two 128-sector pieces, and the one bad sector turns its
  // whole piece to zeros.
  EXPECT_EQ(ReadThroughRuns(list, 4 * 65536, 0, 256, dev, out.Sink()), 0);
  ASSERT_EQ(out.bytes.size(), 4 * 65536u);
  EXPECT_EQ(out.bytes.substr(0, 3 * 65536), std::string(3 * 65536, '\0'));
  EXPECT_EQ(At(out.bytes, 3 * 65536), Tag(384));
  EXPECT_EQ(At(out.bytes, 4 * 65536 - 1), Tag(511));
}

TEST(ReadThroughRuns, BytesPastTheValidLengthAreZeros) {
  // exFAT: 70000 of 200000 bytes were written; the boundary falls inside the
  // second piece, mid-sector.
  CMemoryStorageDev dev = NumberedDevice(1000);
  CFATDataRunList list;
  list.PushRun({0, 400});
  list.SetValidBytes(70000);
  Collected out;
  EXPECT_EQ(ReadThroughRuns(list, 200000, 0, 1, dev, out.Sink()), 0);
  ASSERT_EQ(out.bytes.size(), 200000u);
  EXPECT_EQ(At(out.bytes, 0), Tag(0));
  // 70000 lies 368 bytes into sector 136, which starts at 69632: those 368 bytes keep the tag, and
  // everything after them is zero.
  EXPECT_EQ(At(out.bytes, 69632), Tag(136));  // the sector that holds the boundary, read
  EXPECT_EQ(out.bytes.substr(70000), std::string(130000, '\0'));
  EXPECT_NE(out.bytes.substr(69632, 368), std::string(368, '\0'));
}

TEST(ReadThroughRuns, SinkAnswerStopsTheRead) {
  CMemoryStorageDev dev = NumberedDevice(1000);
  CNoneResidentNTFSDataRunList list;
  list.PushRun({0, 500});
  int calls = 0;
  uint64_t delivered = 0;
  const int result = ReadThroughRuns(
      list, 500 * 512, 0, 1, dev, [&](const uint8_t*, size_t) { return ++calls == 2 ? 2 : 0; }, &delivered);
  // The sink's nonzero answer is returned as it stands, and both pieces handed over, 2 * 65536
  // bytes, count as delivered.
  EXPECT_EQ(result, 2);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(delivered, 2 * 65536u);
}

TEST(ReadThroughRuns, HostileLengthsNeitherWrapNorRunOn) {
  CMemoryStorageDev dev = NumberedDevice(1000);
  CNoneResidentNTFSDataRunList list;
  list.PushRun({kSparse, ~uint64_t{0}});
  list.PushRun({3, ~uint64_t{0} / 2});
  Collected out;
  // The 100-byte file size bounds the read although the runs' lengths times this cluster size
  // overflow 64 bits; all 100 bytes come from the hole.
  EXPECT_EQ(ReadThroughRuns(list, 100, 0, 0xFFFFFFFFu, dev, out.Sink()), 0);
  EXPECT_EQ(out.bytes, std::string(100, '\0'));
  EXPECT_EQ(ReadThroughRuns(list, 100, 0, 0, dev, out.Sink()), 0);  // no cluster size: nothing to read
  // `out` is not cleared between the calls, so a size still of 100 shows that the second call
  // delivered nothing.
  EXPECT_EQ(out.bytes.size(), 100u);
}

}  // namespace
}  // namespace zida
