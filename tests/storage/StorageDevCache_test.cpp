#include "storage/StorageDevCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "storage/MemoryStorageDev.h"

namespace zida {
namespace {


constexpr uint64_t kBlock = CacheBlockSectors;

// Stamps the sector number into the first 8 bytes of each listed sector, so a
// read shows which sector it really got.
void Stamp(CMemoryStorageDev& dev, uint64_t sector) { dev.Write(sector, &sector, sizeof sector); }

uint64_t StampAt(const uint8_t* bytes, uint64_t sectorIndex) {
  uint64_t v;
  std::memcpy(&v, bytes + sectorIndex * 512, sizeof v);
  return v;
}

uint64_t HighestSectorRead(const CMemoryStorageDev& dev) {
  uint64_t high = 0;
  for (auto [first, count] : dev.Reads()) high = std::max(high, first + count);
  return high;
}

TEST(StorageDevCache, TwoBlocksReadInPiecesLastOneShort) {
  CMemoryStorageDev dev(10000);
  for (uint64_t s : {0ull, 6143ull, 6144ull, 9999ull}) Stamp(dev, s);
  {
    StorageDevCache cache(&dev);
    EXPECT_EQ(cache.GetDeviceKind(), kDeviceCache);
    EXPECT_EQ(cache.GetSectorCount(), 10000u);

    ASSERT_TRUE(cache.WaitForData());
    EXPECT_EQ(cache.CurrentBlockFirst(), 0u);
    EXPECT_EQ(cache.CurrentBlockValid(), kBlock);
    EXPECT_EQ(StampAt(cache.CurrentBlockData(), 6143), 6143u);
    cache.ReleaseBlock();

    ASSERT_TRUE(cache.WaitForData());
    EXPECT_EQ(cache.CurrentBlockFirst(), kBlock);
    EXPECT_EQ(cache.CurrentBlockValid(), 3856u);
    EXPECT_EQ(StampAt(cache.CurrentBlockData(), 0), 6144u);
    EXPECT_EQ(StampAt(cache.CurrentBlockData(), 3855), 9999u);
    cache.ReleaseBlock();

    // The producer has read the device through; no third block comes.
    EXPECT_FALSE(cache.WaitForData());
  }
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {0, 1024},    {1024, 1024}, {2048, 1024}, {3072, 1024}, {4096, 1024}, {5120, 1024},
      {6144, 1024}, {7168, 1024}, {8192, 1024}, {9216, 784}};
  EXPECT_EQ(dev.Reads(), expected);
}

TEST(StorageDevCache, ReadAcrossTwoFilledBuffersNeedsNoDeviceRead) {
  CMemoryStorageDev dev(10000);
  for (uint64_t s = 6140; s <= 6150; ++s) Stamp(dev, s);
  StorageDevCache cache(&dev);
  ASSERT_EQ(cache.WaitForFilled(2), 2u);
  const size_t readsBefore = dev.Reads().size();

  std::vector<uint8_t> out(11 * 512, 0xEE);
  ASSERT_TRUE(cache.ReadSectors(out.data(), 6140, 11));
  for (uint64_t i = 0; i < 11; ++i) EXPECT_EQ(StampAt(out.data(), i), 6140 + i);
  EXPECT_EQ(dev.Reads().size(), readsBefore);

  // Running past the device's end is the device's business: it cuts the read.
  std::vector<uint8_t> tail(8 * 512);
  EXPECT_TRUE(cache.ReadSectors(tail.data(), 9996, 8));
  EXPECT_EQ(dev.Reads().back(), (std::pair<uint64_t, uint64_t>{9996, 8}));
}

TEST(StorageDevCache, FailedPieceIsReadAgainSectorBySectorAndOnlyTheBadSectorIsLost) {
  CMemoryStorageDev dev(3 * kBlock);
  dev.SetFill(0xAB);
  dev.MarkBad(kBlock + 1500);  // inside the second piece of block 1
  CBadSectorMap map;
  StorageDevCache cache(&dev, &map);
  // Let the producer finish, so the device's read log is ours alone below.
  ASSERT_EQ(cache.WaitForFilled(3), 3u);
  EXPECT_EQ(map.Ranges(), (std::vector<SectorRange>{{kBlock + 1500, 1}}));
  // The failed piece once whole, then each of its sectors once; the others once.
  EXPECT_EQ(dev.ReadsOf(kBlock + 1500), 2u);
  EXPECT_EQ(dev.ReadsOf(kBlock + 1024), 2u);
  EXPECT_EQ(dev.ReadsOf(kBlock + 1023), 1u);
  EXPECT_EQ(dev.ReadsOf(kBlock + 2048), 1u);

  ASSERT_TRUE(cache.WaitForData());
  EXPECT_EQ(cache.CurrentBlockValid(), kBlock);
  EXPECT_EQ(cache.CurrentBlockData()[0], 0xAB);
  cache.ReleaseBlock();

  ASSERT_TRUE(cache.WaitForData());
  EXPECT_EQ(cache.CurrentBlockFirst(), kBlock);
  EXPECT_EQ(cache.CurrentBlockValid(), kBlock);
  const uint8_t* data = cache.CurrentBlockData();
  for (uint64_t i : {uint64_t{0}, uint64_t{1499}, uint64_t{1501}, kBlock - 1}) EXPECT_EQ(data[i * 512 + 7], 0xAB) << i;
  EXPECT_TRUE(std::all_of(data + 1500 * 512, data + 1501 * 512, [](uint8_t b) { return b == 0; }));

  // Reads inside the block come from the ring; one that covers the bad
  // sector fails with the good sector in place and the bad one zeros, and
  // none of them reaches the device.
  std::vector<uint8_t> out(4 * 512, 0xEE);
  const size_t readsBefore = dev.Reads().size();
  ASSERT_TRUE(cache.ReadSectors(out.data(), kBlock, 4));
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_FALSE(cache.ReadSectors(out.data(), kBlock + 1499, 2));
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[512], 0);
  EXPECT_EQ(dev.Reads().size(), readsBefore);
  cache.ReleaseBlock();

  // Once the block is given back, a read of it goes to the device around
  // the known bad sector.
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_FALSE(cache.ReadSectors(out.data(), kBlock + 1499, 3));
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[512], 0);
  EXPECT_EQ(out[1024], 0xAB);
  EXPECT_EQ(dev.ReadsOf(kBlock + 1500), 2u);

  // The scan goes on past the failure.
  ASSERT_TRUE(cache.WaitForData());
  EXPECT_EQ(cache.CurrentBlockFirst(), 2 * kBlock);
  EXPECT_EQ(cache.CurrentBlockValid(), kBlock);
  EXPECT_EQ(cache.CurrentBlockData()[kBlock * 512 - 1], 0xAB);
  cache.ReleaseBlock();
  EXPECT_FALSE(cache.WaitForData());
}

TEST(StorageDevCache, RingWrapsAndProducerStaysAtMostTwentyBlocksAhead) {
  constexpr uint64_t kBlocks = 45;
  CMemoryStorageDev dev(kBlocks * kBlock - 100);
  dev.SetFill(0x5A);
  for (uint64_t b = 0; b < kBlocks; ++b) Stamp(dev, b * kBlock);
  StorageDevCache cache(&dev);

  for (uint64_t b = 0; b < kBlocks; ++b) {
    if (b == 3) {
      // Three blocks consumed: the ring refills to twenty and the producer
      // stops there.
      ASSERT_EQ(cache.WaitForFilled(kCacheRingSize), kCacheRingSize);
      EXPECT_EQ(HighestSectorRead(dev), (3 + kCacheRingSize) * kBlock);
      // A read beyond what was read ahead goes to the device.
      std::vector<uint8_t> out(512);
      ASSERT_TRUE(cache.ReadSectors(out.data(), 30 * kBlock, 1));
      EXPECT_EQ(StampAt(out.data(), 0), 30 * kBlock);
      EXPECT_EQ(dev.Reads().back(), (std::pair<uint64_t, uint64_t>{30 * kBlock, 1}));
    }
    ASSERT_TRUE(cache.WaitForData()) << "block " << b;
    EXPECT_EQ(cache.CurrentBlockFirst(), b * kBlock);
    EXPECT_EQ(StampAt(cache.CurrentBlockData(), 0), b * kBlock);
    EXPECT_EQ(cache.CurrentBlockValid(), b + 1 == kBlocks ? kBlock - 100 : kBlock);
    if (b + 1 == kBlocks) {
      // Its memory held earlier blocks; nothing of them shows past the end.
      const uint8_t* data = cache.CurrentBlockData();
      EXPECT_EQ(data[(kBlock - 101) * 512 + 511], 0x5A);
      EXPECT_TRUE(std::all_of(data + (kBlock - 100) * 512, data + kBlock * 512, [](uint8_t x) { return x == 0; }));
    }
    cache.ReleaseBlock();
  }
  EXPECT_FALSE(cache.WaitForData());
}

TEST(StorageDevCache, EmptyDeviceGivesNoBlockAndReadsNothingAhead) {
  CMemoryStorageDev dev(0);
  StorageDevCache cache(&dev);
  EXPECT_FALSE(cache.WaitForData());
  EXPECT_TRUE(dev.Reads().empty());
  std::vector<uint8_t> out(512);
  EXPECT_FALSE(cache.ReadSectors(out.data(), 0, 1));
}

TEST(StorageDevCache, DestructionEndsAProducerWaitingOnAFullRing) {
  CMemoryStorageDev dev(40 * kBlock);
  auto cache = std::make_unique<StorageDevCache>(&dev);
  for (int b = 0; b < 3; ++b) {
    ASSERT_TRUE(cache->WaitForData());
    cache->ReleaseBlock();
  }
  ASSERT_EQ(cache->WaitForFilled(kCacheRingSize), kCacheRingSize);
  cache.reset();  // must return although the producer waits for space that never comes
  EXPECT_EQ(HighestSectorRead(dev), (3 + kCacheRingSize) * kBlock);
}

}  // namespace
}  // namespace zida
