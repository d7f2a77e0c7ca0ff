#include "storage/BadSectorMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "storage/MemoryStorageDev.h"

namespace zida {
namespace {

using Ranges = std::vector<SectorRange>;

TEST(CBadSectorMap, RangesMergeWhenTheyOverlapOrTouch) {
  struct Case {
    Ranges added;
    Ranges want;
  };
  const std::vector<Case> cases = {
      {{{10, 5}, {20, 5}}, {{10, 5}, {20, 5}}},
      {{{10, 5}, {15, 5}}, {{10, 10}}},                    // touching
      {{{15, 5}, {10, 5}}, {{10, 10}}},                    // touching, other order
      {{{10, 5}, {12, 1}}, {{10, 5}}},                     // inside
      {{{10, 2}, {20, 2}, {30, 2}, {11, 20}}, {{10, 22}}},  // swallows several
      {{{10, 0}}, {}},                                     // empty
      {{{std::numeric_limits<uint64_t>::max() - 1, 5}}, {{std::numeric_limits<uint64_t>::max() - 1, 1}}},
  };
  for (const Case& c : cases) {
    CBadSectorMap map;
    for (const SectorRange& r : c.added) map.Add(r.start, r.length);
    EXPECT_EQ(map.Ranges(), c.want) << c.added.size() << " ranges, first at " << c.added[0].start;
  }
}

TEST(CBadSectorMap, QueriesCutRangesToTheWindow) {
  CBadSectorMap map;
  map.Add(10, 5);
  map.Add(100, 50);
  EXPECT_EQ(map.SectorCount(), 55u);
  EXPECT_EQ(map.RangesIn(12, 100), (Ranges{{12, 3}, {100, 12}}));
  EXPECT_EQ(map.RangesIn(15, 85), Ranges{});
  EXPECT_EQ(map.RangesIn(140, 1000), (Ranges{{140, 10}}));
  EXPECT_TRUE(map.Intersects(14, 1));
  EXPECT_FALSE(map.Intersects(15, 85));
  EXPECT_TRUE(map.Intersects(0, 11));
  EXPECT_FALSE(map.Intersects(0, 10));
  EXPECT_FALSE(map.Intersects(12, 0));
  const CBadSectorMap copy = map;
  EXPECT_EQ(copy.Ranges(), map.Ranges());
}

TEST(ReadAroundBadSectors, KnownBadSectorsAreNeverAskedForAndNewOnesAreLearnt) {
  CMemoryStorageDev dev(100);
  dev.SetFill(0x5A);
  dev.MarkBad(20, 2);
  dev.MarkBad(40);
  dev.MarkBad(99);
  CBadSectorMap map;
  map.Add(20, 2);  // known before
  std::vector<uint8_t> out(512 * 100, 0xEE);

  // Around the known range: two good stretches, each read once whole.
  EXPECT_FALSE(ReadAroundBadSectors(dev, map, out.data(), 10, 20));
  EXPECT_EQ(dev.Reads(), (std::vector<std::pair<uint64_t, uint64_t>>{{10, 10}, {22, 8}}));
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_EQ(out[10 * 512], 0);
  EXPECT_EQ(out[11 * 512 + 511], 0);
  EXPECT_EQ(out[12 * 512], 0x5A);

  // A stretch that fails is read once more sector by sector; its bad sector
  // joins the map and reads as zeros, its good ones as they are.
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_FALSE(ReadAroundBadSectors(dev, map, out.data(), 38, 4));
  EXPECT_EQ(map.Ranges(), (Ranges{{20, 2}, {40, 1}}));
  EXPECT_EQ(dev.ReadsOf(40), 2u);
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_EQ(out[2 * 512], 0);
  EXPECT_EQ(out[3 * 512], 0x5A);
  EXPECT_FALSE(ReadAroundBadSectors(dev, map, out.data(), 30, 20));
  EXPECT_EQ(dev.ReadsOf(40), 2u);

  // Past the device's end is not bad: the last sector is, the rest is refused.
  EXPECT_FALSE(ReadAroundBadSectors(dev, map, out.data(), 98, 5));
  EXPECT_EQ(map.Ranges(), (Ranges{{20, 2}, {40, 1}, {99, 1}}));
  // A clean range is one read, and true.
  const size_t before = dev.Reads().size();
  EXPECT_TRUE(ReadAroundBadSectors(dev, map, out.data(), 50, 40));
  EXPECT_EQ(dev.Reads().size(), before + 1);
}

TEST(ReadGoodSectors, TheGoodSectorsOfAFailedReadArePutInPlaceAndTheOthersListed) {
  CMemoryStorageDev dev(20);
  dev.SetFill(0x5A);
  dev.MarkBad(4, 2);
  dev.MarkBad(7);
  std::vector<uint8_t> out(512 * 12, 0xEE);
  std::vector<SectorRange> unreadable;

  // A clean range: one read.
  EXPECT_EQ(ReadGoodSectors(dev, out.data(), 10, 2, &unreadable), 2u);
  EXPECT_EQ(dev.Reads().size(), 1u);
  EXPECT_TRUE(unreadable.empty());

  // A failed read is read again sector by sector; neighbouring bad sectors
  // make one range, and every bad sector and the part past the end is zeros.
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(ReadGoodSectors(dev, out.data(), 3, 12, &unreadable), 9u);
  EXPECT_EQ(unreadable, (Ranges{{4, 2}, {7, 1}}));
  for (uint64_t i = 0; i < 12; ++i) {
    const uint64_t s = 3 + i;
    const uint8_t want = (s >= 4 && s < 6) || s == 7 ? 0 : 0x5A;
    EXPECT_EQ(out[i * 512], want) << "sector " << s;
    EXPECT_EQ(out[i * 512 + 511], want) << "sector " << s;
  }
  EXPECT_EQ(dev.ReadsOf(4), 2u);
  EXPECT_EQ(dev.ReadsOf(8), 2u);
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(ReadGoodSectors(dev, out.data(), 18, 4, &unreadable), 2u);
  EXPECT_TRUE(unreadable.empty());  // past the end is not unreadable, only absent
  EXPECT_EQ(out[2 * 512], 0);
  EXPECT_EQ(ReadGoodSectors(dev, out.data(), 30, 2, &unreadable), 0u);

  // Through a device that reads around its map, the map says which sectors
  // are zeros: the good ones are not asked for a second time.
  CBadSectorMap map;
  CBadSectorAwareDev aware(dev, map);
  const uint64_t before = dev.ReadsOf(9);
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(ReadGoodSectors(aware, out.data(), 6, 4, &unreadable), 3u);
  EXPECT_EQ(unreadable, (Ranges{{7, 1}}));
  EXPECT_EQ(dev.ReadsOf(9), before + 2);  // the failed whole read and its sector-by-sector pass, no more
  EXPECT_EQ(out[512], 0);
  EXPECT_EQ(out[2 * 512], 0x5A);
}

TEST(CMemoryStorageDev, ImageSectorsAndDiskRules) {
  std::vector<uint8_t> image(512 * 2 + 100, 7);
  CMemoryStorageDev dev(image);
  EXPECT_EQ(dev.GetSectorCount(), 3u);  // the partial sector counts
  dev.Write(2, "xy", 2, 200);           // into the partial sector
  dev.SetSectorCount(5);
  dev.Write(4, "z", 1);
  std::vector<uint8_t> out(512 * 6, 0xEE);
  EXPECT_TRUE(dev.ReadSectors(out.data(), 0, 6));  // cut at the end
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[2 * 512 + 99], 7);
  EXPECT_EQ(out[2 * 512 + 100], 0);
  EXPECT_EQ(out[2 * 512 + 200], 'x');
  EXPECT_EQ(out[3 * 512], 0);
  EXPECT_EQ(out[4 * 512], 'z');
  EXPECT_EQ(out[5 * 512], 0xEE);
  EXPECT_FALSE(dev.ReadSectors(out.data(), 5, 1));
  dev.MarkBad(1);
  EXPECT_FALSE(dev.ReadSectors(out.data(), 0, 2));
  EXPECT_TRUE(dev.ReadSectors(out.data(), 2, 2));
  EXPECT_EQ(dev.ReadsOf(1), 2u);
}

}  // namespace
}  // namespace zida
