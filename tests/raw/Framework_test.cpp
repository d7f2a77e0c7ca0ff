// The analyser factory, the signature tables of the scan, the shared byte
// window and the end-marker search.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CarveSupport.h"
#include "raw/RawByteReader.h"
#include "raw/RawFileAnalyser.h"

namespace zida {
namespace {


std::vector<int> OwnIds(const AnalyserList& list) {
  std::vector<int> ids;
  for (const auto& a : list) ids.push_back(a->typeId);
  return ids;
}

std::vector<uint32_t> GraphicsTypes() {
  std::vector<uint32_t> ids;
  for (const auto& e : FileTypeGroups()[1].entries) ids.push_back(e.id);
  return ids;
}

TEST(AnalyserFactory, EveryGraphicsTypeGivesItsAnalysersInTableOrder) {
  AnalyserList list;
  BuildAnalyserList(GraphicsTypes(), list);
  // MAX is carved by the compound-document analyser, AI by the PDF one, CDR
  // and CMX by one RIFF analyser each.
  EXPECT_EQ(OwnIds(list), (std::vector<int>{43, 45, 8, 54, 54, 21, 22, 23, 24, 26, 27, 31, 32, 46, 49, 15, 69, 71, 72,
                                            70, 59, 83}));
}

TEST(AnalyserFactory, CoverRuleLooksAtOwnIds) {
  AnalyserList list;
  BuildAnalyserList({32, 32, 70, 70, 69, 999, 0, 17}, list);
  // A repeated id adds nothing; each raw-image id makes its own instance;
  // ids without analysers (cursor 17 included) add nothing.
  EXPECT_EQ(OwnIds(list), (std::vector<int>{32, 70, 69}));
  BuildAnalyserList({59}, list);
  EXPECT_EQ(OwnIds(list), (std::vector<int>{59}));

  // Compound documents: the low-level Word analyser only when DOC comes first.
  struct Case {
    std::vector<uint32_t> chosen;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {{66}, {43}},
      {{20, 66}, {43, 20}},
      {{66, 20}, {43}},
      {{7, 62}, {54, 54}},  // AVI and WAV: a RIFF analyser each
      {{45, 4}, {45}},
      {{76, 74, 75}, {74}},
  };
  for (const Case& c : cases) {
    BuildAnalyserList(c.chosen, list);
    EXPECT_EQ(OwnIds(list), c.ids) << c.chosen.front();
  }
}

TEST(SignatureTables, KeysSortBytewiseWithEqualKeysInRegistrationOrder) {
  CRawFileSet set;
  set.Settings().chosenTypes = GraphicsTypes();
  CRAWSearchController raw;
  raw.SetRawFileSet(&set);
  raw.BeginSearch();
  const SignatureTable& keyed = raw.KeyedTable();
  EXPECT_TRUE(raw.UnkeyedList().empty());
  for (size_t i = 1; i < keyed.size(); ++i) {
    const std::string& a = keyed[i - 1].key;
    const std::string& b = keyed[i].key;
    EXPECT_FALSE(std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
      return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
    })) << i;
  }
  // The "II" run: the CRW key, the four-byte keys of 71, 72, 70 and the TIFF
  // analyser (registration order), then the five-byte CR2 key.
  std::vector<int> run;
  for (const SignatureEntry& e : keyed) {
    if (e.key.compare(0, 2, "II") == 0) run.push_back(e.analyser->typeId);
  }
  EXPECT_EQ(run, (std::vector<int>{15, 71, 72, 70, 59, 69}));
}

TEST(RawByteReader, WindowHoldsOneExtraSectorSoFieldsAcrossItsEndStayWhole) {
  CMemoryStorageDev dev(4096);
  dev.Write(100 + 1023, "\xAA", 1, 511);  // file offset 524287
  dev.Write(100 + 1024, "\xBB", 1);       // file offset 524288
  RawByteReader r(&dev, 100);
  const uint8_t* p = r.ByteAt(524287, 2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0xAA);
  EXPECT_EQ(p[1], 0xBB);
  EXPECT_EQ(dev.Reads().size(), 1u);
  EXPECT_EQ(dev.Reads().back(), (std::pair<uint64_t, uint64_t>{100, 1025}));
  // 524288 starts the next window: a second read.
  p = r.ByteAt(524288, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0xBB);
  EXPECT_EQ(dev.Reads().back(), (std::pair<uint64_t, uint64_t>{1124, 1025}));
}

TEST(RawByteReader, EndOfDeviceAndFailedReadsGiveNothing) {
  CMemoryStorageDev dev(20);
  RawByteReader r(&dev, 10);
  EXPECT_NE(r.ByteAt(10 * 512 - 4, 4), nullptr);  // the last four bytes of the device
  EXPECT_EQ(r.ByteAt(10 * 512 - 3, 4), nullptr);
  EXPECT_EQ(r.ByteAt(10 * 512), nullptr);
  EXPECT_EQ(r.ByteAt(UINT64_MAX - 10), nullptr);

  uint8_t buf[1024];
  std::memset(buf, 0x55, sizeof buf);
  EXPECT_EQ(r.ReadAt(9 * 512 + 10, 1000, buf), 1000u);  // cut at the end, still the full answer
  EXPECT_EQ(buf[501], 0);                                // past the device: zeros
  EXPECT_EQ(r.ReadAt(10 * 512, 10, buf), 0u);

  dev.MarkBad(12);
  RawByteReader bad(&dev, 10);
  EXPECT_EQ(bad.ByteAt(0), nullptr);
  EXPECT_EQ(bad.ReadAt(2 * 512, 100, buf), 0u);
}

TEST(RawByteReader, TwoReadersSharingTheWindowEachSeeTheirOwnBytes) {
  CMemoryStorageDev dev(4096);
  dev.Write(0, "first", 5);
  dev.Write(2000, "second", 6);
  RawByteReader a(&dev, 0), b(&dev, 2000);
  ASSERT_NE(a.ByteAt(0, 5), nullptr);
  ASSERT_NE(b.ByteAt(0, 6), nullptr);
  // b reloaded the shared window; a must not read b's bytes as its own.
  const uint8_t* p = a.ByteAt(0, 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 5), "first");
}

TEST(FindEndMarker, FirstMarkerWithoutCaseOrTheLimitOrNothingAtTheDeviceEnd) {
  CMemoryStorageDev dev(3000);
  dev.SetFill('x');
  const std::string body = "  0\r\nSECTION\r\nbody\r\n  0\r\neof\r\nEOF\r\n";
  dev.Write(10, body.data(), body.size());

  CRawFileInfo r;
  r.startSector = 10;
  ASSERT_EQ(FindEndMarker(r, &dev, MakeEndMarker("EOF\r\n")), 1);
  EXPECT_EQ(r.size, body.find("eof\r\n") + 5);  // case is ignored: the first one counts

  EndMarker limited = MakeEndMarker("nowhere");
  limited.limit = 5000;
  r.size = 0;
  ASSERT_EQ(FindEndMarker(r, &dev, limited), 1);
  EXPECT_EQ(r.size, 5000u);

  // The device ends before the limit: no size.
  EndMarker unlimited = MakeEndMarker("nowhere");
  unlimited.limit = 10'000'000;
  r.size = 0;
  EXPECT_EQ(FindEndMarker(r, &dev, unlimited), 0);
  EXPECT_EQ(r.size, 0u);
}

TEST(FindEndMarker, MarkerAcrossTheWindowEndIsFound) {
  CMemoryStorageDev dev(3000);
  dev.SetFill('x');
  dev.Write(10 + 1023, "EOF\r\n", 5, 510);  // file offsets 524286 .. 524290
  CRawFileInfo r;
  r.startSector = 10;
  ASSERT_EQ(FindEndMarker(r, &dev, MakeEndMarker("EOF\r\n")), 1);
  EXPECT_EQ(r.size, 524286u + 5);
}

}  // namespace
}  // namespace zida
