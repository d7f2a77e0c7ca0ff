#include "formats/Lznt1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/TestSupport.h"

namespace zida {
namespace {

using Bytes = std::vector<uint8_t>;

// The chunks' output of a unit, joined.
std::string Decompress(const Bytes& unit, size_t* chunks = nullptr) {
  std::string out;
  size_t n = 0;
  EXPECT_EQ(Lznt1DecompressUnit(unit, [&](const uint8_t* d, size_t size) {
              EXPECT_LE(size, kLznt1ChunkOutput);
              out.append(reinterpret_cast<const char*>(d), size);
              ++n;
              return 0;
            }),
            0);
  if (chunks) *chunks = n;
  return out;
}

Bytes Chunk(bool compressed, const Bytes& payload) {
  const uint16_t header = static_cast<uint16_t>((payload.size() + 2 - 3) | (compressed ? 0xB000 : 0x3000));
  Bytes b{static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

TEST(Lznt1, SharedSampleStream) {
  ZIDA_REQUIRE_TESTDATA();
  const std::string dir = test::TestDataDir() + "/lznt1/";
  const std::string in = test::ReadFile(dir + "lznt1.compressed");
  const std::string license = test::ReadFile(dir + "lznt1.expected-first-11358-bytes.LICENSE.txt");
  size_t chunks = 0;
  const std::string out = Decompress(Bytes(in.begin(), in.end()), &chunks);
  EXPECT_EQ(out.size(), 65536u);
  EXPECT_EQ(chunks, 16u);
  EXPECT_EQ(out.substr(0, license.size()), license);
}

TEST(Lznt1, ChunkKindsAndBackReferences) {
  // Literals "abc", then a back reference of offset 3, length 6: "abcabcabc".
  // At position 3 the token has 12 length bits: offset 3 -> 2 << 12, length 6 -> 3.
  const Bytes compressed = Chunk(true, {0x08, 'a', 'b', 'c', 0x03, 0x20});
  const Bytes stored = Chunk(false, {'x', 'y', 'z'});
  Bytes unit = compressed;
  unit.insert(unit.end(), stored.begin(), stored.end());
  unit.insert(unit.end(), {0, 0, 'j', 'u', 'n', 'k'});  // a zero header ends the unit
  EXPECT_EQ(Decompress(unit), "abcabcabcxyz");
}

TEST(Lznt1, CorruptChunksNeverExceedOneChunk) {
  struct Case {
    const char* what;
    Bytes payload;
    size_t decoded;  // bytes before the fault
  } cases[] = {
      {"reference before any output", {0x01, 0x00, 0x10}, 0},
      {"offset beyond the chunk start", {0x02, 'a', 0x00, 0x70}, 1},
      {"length beyond 4096", {0x02, 'a', 0xFF, 0x0F}, 4096},
      {"token cut short", {0x02, 'a', 0x05}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t out[kLznt1ChunkOutput];
    bool corrupt = false;
    EXPECT_EQ(Lznt1DecodeChunk(c.payload, out, &corrupt), c.decoded);
    EXPECT_TRUE(corrupt);
    // In a unit the chunk keeps its place: 4096 bytes, zero-filled after the fault.
    size_t chunks = 0;
    const std::string unit = Decompress(Chunk(true, c.payload), &chunks);
    EXPECT_EQ(chunks, 1u);
    EXPECT_EQ(unit.size(), kLznt1ChunkOutput);
  }
  // Literals alone cannot overrun either: 4097 of them stop at 4096.
  Bytes many;
  for (int i = 0; i < 520; ++i) {
    many.push_back(0x00);
    many.insert(many.end(), 8, 'L');
  }
  uint8_t out[kLznt1ChunkOutput];
  bool corrupt = false;
  EXPECT_EQ(Lznt1DecodeChunk(many, out, &corrupt), kLznt1ChunkOutput);
  EXPECT_TRUE(corrupt);
}

TEST(Lznt1, ChunkLongerThanTheUnitStops) {
  Bytes unit = Chunk(false, {'o', 'k'});
  unit.insert(unit.end(), {0xFF, 0xBF, 'x'});  // claims 4098 bytes, 1 present
  EXPECT_EQ(Decompress(unit), "ok");
}

}  // namespace
}  // namespace zida
