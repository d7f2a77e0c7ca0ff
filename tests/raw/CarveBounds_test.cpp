// What keeps the signature scan from listing junk: headers that contradict
// their signature are refused, and no carved size passes the largest-carved-
// file setting or the end of the device.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "CarveCheck.h"

namespace zida {
namespace {

using test::CarveAndCheck;
using test::CarveDisk;
using test::kNotRecognised;
using test::Le32;
using test::Sample;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Zlib(const std::string& bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                      bytes.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// A 550 x 400 stage (11-bit fields), 12 frames per second, one frame.
const std::string kMovieHeader("\x58\x00\x7D\x00\x01\xF4\x00\x00\x0C\x01\x00", 11);

std::string Fws(uint8_t version, const std::string& header, size_t bodyBytes) {
  return "FWS" + std::string(1, static_cast<char>(version)) + Le32(static_cast<uint32_t>(8 + header.size() + bodyBytes)) +
         header + std::string(bodyBytes, '\0');
}

// An LZMA-compressed movie: the body length, the properties byte, the
// dictionary size and the body, whose first byte an encoder always writes as 0.
std::string Zws(uint32_t body, uint8_t properties, uint32_t dictionary, char firstByte) {
  return "ZWS\x0D" + Le32(body * 3) + Le32(body) + std::string(1, static_cast<char>(properties)) + Le32(dictionary) +
         std::string(1, firstByte) + RandomBytes(body - 1, 5);
}

TEST(CarveBounds, HeadersThatContradictTheirSignatureAreRefused) {
  // The real movie, and the same movie zlib-compressed as CWS: the carved
  // file ends with its stream, not at the inflated length in its header.
  const std::string flash = Sample("exiftool/Flash.swf");
  ASSERT_EQ(flash.size(), 384u);
  const std::string cws = "CWS\x06" + flash.substr(4, 4) + Zlib(flash.substr(8));
  // A zlib header that is right, then bytes that do not inflate.
  const std::string cwsBroken = "CWS\x0A" + Le32(5000) + "\x78\x9C" + RandomBytes(600, 1);
  // Inflates, but to no movie header: a stage of 0 x 0.
  const std::string cwsNoStage = "CWS\x0A" + Le32(5000) + Zlib(std::string(4992, '\0'));
  // A PST's client magic, and the fields a Sun audio header always carries.
  std::string pstNoMagic(512, '\0');
  pstNoMagic.replace(0, 4, "!BDN");
  pstNoMagic[10] = 23;
  const std::string riffBinaryForm = "RIFF" + Le32(4000) + std::string("\x01\x02\x03\x04LIST", 8) + RandomBytes(600, 2);
  auto au = [](uint32_t encoding, uint32_t rate, uint32_t channels) {
    auto be = [](uint32_t v) { std::string s = Le32(v); return std::string(s.rbegin(), s.rend()); };
    return ".snd" + be(24) + be(800) + be(encoding) + be(rate) + be(channels) + std::string(800, '\x10');
  };

  CarveAndCheck({
      {"plain movie", Fws(6, kMovieHeader, 100), 57, 119},
      {"real movie", flash, 57, 384},
      {"compressed movie", cws, 57, cws.size(), RandomBytes(3000, 3)},
      {"zlib stream that breaks", cwsBroken, kNotRecognised, 0},
      {"zlib stream of no movie", cwsNoStage, kNotRecognised, 0},
      {"version 0", Fws(0, kMovieHeader, 100), kNotRecognised, 0},
      {"version above any player's", Fws(200, kMovieHeader, 100), kNotRecognised, 0},
      {"frame rate 0", Fws(6, std::string("\x58\x00\x7D\x00\x01\xF4\x00\x00\x00\x01\x00", 11), 100), kNotRecognised, 0},
      {"frame rate 200", Fws(6, std::string("\x58\x00\x7D\x00\x01\xF4\x00\x00\xC8\x01\x00", 11), 100), kNotRecognised,
       0},
      {"20001 frames", Fws(6, std::string("\x58\x00\x7D\x00\x01\xF4\x00\x00\x0C\x21\x4E", 11), 100), kNotRecognised, 0},
      {"stage of no width", Fws(6, std::string("\x08\x00\x0C\x01\x00", 5), 100), kNotRecognised, 0},
      {"length shorter than the header", "FWS\x06" + Le32(12) + kMovieHeader + std::string(100, '\0'), kNotRecognised,
       0},
      {"lzma movie", Zws(900, 0x5D, 1 << 16, 0), 57, 17 + 900},
      {"lzma properties out of range", Zws(900, 0xE1, 1 << 16, 0), kNotRecognised, 0},
      {"lzma dictionary of 16 bytes", Zws(900, 0x5D, 16, 0), kNotRecognised, 0},
      {"lzma body not starting with 0", Zws(900, 0x5D, 1 << 16, 7), kNotRecognised, 0},
      {"pst without its client magic", pstNoMagic, kNotRecognised, 0},
      {"riff of no four-character form", riffBinaryForm, kNotRecognised, 0},
      {"sun audio", au(3, 8000, 1), 6, 824},
      {"sun audio of encoding 0", au(0, 8000, 1), kNotRecognised, 0},
      {"sun audio of 0 Hz", au(3, 0, 1), kNotRecognised, 0},
      {"sun audio of 1000 channels", au(3, 8000, 1000), kNotRecognised, 0},
  });
}

// Random bytes after a signature: what a stray key in compressed or
// encrypted data looks like. None of these analysers may take one.
TEST(CarveBounds, SignaturesFollowedByRandomBytesAreRefused) {
  RawScanSettings settings = DefaultRawScanSettings();
  const std::vector<std::string> keys = {"FWS", "CWS", "ZWS", "RIFF", ".snd", "!BDN"};
  constexpr uint64_t kPerKey = 400;
  CarveDisk disk(keys.size() * kPerKey + 8, 11);
  std::mt19937 rng(17);
  uint64_t sector = 4;
  for (const std::string& key : keys) {
    for (uint64_t i = 0; i < kPerKey; ++i, ++sector) {
      disk.Place(sector, key + RandomBytes(512 - key.size(), rng()));
    }
  }
  CRAWSearchController raw;
  CRawFileSet set(settings);
  test::Carve(disk.dev, raw, set);
  std::vector<uint64_t> taken(keys.size());
  set.ForEach([&](const CRawFileInfo& r) {
    if (r.startSector >= 4 && r.startSector < sector) ++taken[(r.startSector - 4) / kPerKey];
  });
  // Each header check lets a random header through now and then; one in a
  // hundred would still be a file of junk per few GiB of compressed data.
  for (size_t k = 0; k < keys.size(); ++k) EXPECT_LE(taken[k], kPerKey / 100) << keys[k];
}

// Declared lengths and walks that run past the largest carved file or the
// end of the device end there.
TEST(CarveBounds, SizesEndAtTheLimitAndAtTheDeviceEnd) {
  RawScanSettings settings = DefaultRawScanSettings();
  settings.largestCarvedFile = 64 * 1024;
  constexpr uint64_t kSectors = 2048;  // 1 MiB
  CarveDisk disk(kSectors, 29);

  struct Case {
    const char* name;
    uint64_t sector;
    std::string bytes;
    uint32_t type;
    uint64_t size;
  };
  // QuickTime atoms and Magic Lantern blocks that go on well past the limit.
  std::string mov = std::string("\x00\x00\x00\x14" "ftypqt  ", 12) + std::string(8, '\0');
  while (mov.size() < 200 * 1024) mov += std::string("\x00\x00\x10\x00" "free", 8) + std::string(4096 - 8, 'f');
  std::string mlv = "MLVI" + Le32(64) + std::string(56, '\0');
  while (mlv.size() < 200 * 1024) mlv += "NULL" + Le32(1024) + std::string(1016, '\0');
  const std::string riff = "RIFF" + Le32(3'000'000) + "WAVEfmt " + std::string(500, '\x01');
  const std::string bmp = std::string("BM", 2) + Le32(2'000'000) + std::string(8, '\0') + Le32(40) + std::string(400, 'b');
  const Case cases[] = {
      {"riff declaring 3 MB", 10, riff, 62, 64 * 1024},
      {"quicktime walk", 300, mov, 39, 64 * 1024},
      {"magic lantern walk", 800, mlv, 80, 64 * 1024},
      // 20 sectors before the end: the header claims 2 MB.
      {"bitmap at the device end", kSectors - 20, bmp, 8, 20 * 512},
  };
  for (const Case& c : cases) disk.Place(c.sector, c.bytes);
  CRAWSearchController raw;
  CRawFileSet set(settings);
  test::Carve(disk.dev, raw, set);
  uint64_t largest = 0;
  set.ForEach([&](const CRawFileInfo& r) {
    largest = std::max(largest, r.size);
    EXPECT_LE(r.startSector * 512 + r.size, kSectors * 512) << "at sector " << r.startSector;
  });
  EXPECT_LE(largest, 64u * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CRawFileInfo* r = set.Find(c.sector);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->typeId, c.type);
    EXPECT_EQ(r->size, c.size);
  }
}

}  // namespace
}  // namespace zida
