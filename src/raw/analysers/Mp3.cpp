#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {

constexpr int kMaxPadding = 512;

// kbit/s by bitrate index 1-14: MPEG-1 layers I, II, III, then MPEG-2 and
// 2.5 layers I, II, III.
constexpr uint16_t kBitrates[6][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

bool ValidFrameHeader(uint32_t h) {
  return (h & 0xFFE00000u) == 0xFFE00000u && ((h >> 19) & 3) != 1 && ((h >> 17) & 3) != 0 &&
         ((h >> 12) & 15) != 0 && ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3;
}

// The length of a valid frame. Padded frames of 40 kbit/s are taken one
// byte short; the walk's resynchronisation finds the next header anyway.
uint32_t FrameLength(uint32_t h) {
  const uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, index = (h >> 12) & 15, rate = (h >> 10) & 3;
  static constexpr uint32_t kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const bool mpeg1 = version == 3;
  const int column = (mpeg1 ? 0 : 3) + (layer == 3 ? 0 : layer == 2 ? 1 : 2);
  const uint32_t bitrate = kBitrates[column][index - 1];
  const uint32_t sampleRate = kRates[version][rate];
  const uint32_t padding = bitrate == 40 ? 0 : (h >> 9) & 1;
  // Layer I counts in 4-byte slots; MPEG-2 and 2.5 layer III frames hold half the samples.
  if (layer == 3) return (12000 * bitrate / sampleRate + padding) * 4;
  if (layer == 1 && !mpeg1) return 72000 * bitrate / sampleRate + padding;
  return 144000 * bitrate / sampleRate + padding;
}

}  // namespace

void FileMP3Analyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "ID3"); }

int FileMP3Analyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "ID3")) return 0;
  record.typeId = 40;
  return 1;
}

// Skips the ID3v2.3 tag and its padding, walks the MPEG frames (resynchronising
// by one byte once) and takes a trailing ID3v1 tag.
int FileMP3Analyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  const uint8_t* tag = r.ByteAt(0, 10);
  if (!tag || tag[3] != 3 || tag[4] != 0) return 0;
  uint64_t tagSize = 0;
  for (int i = 6; i < 10; ++i) {
    if (tag[i] & 0x80) return 0;
    tagSize = (tagSize << 7) | tag[i];
  }
  uint64_t p = tagSize + 10;
  for (int i = 0; i < kMaxPadding; ++i) {
    uint32_t b = 0;
    if (!ReadU8(r, p, b)) return 0;
    if (b != 0) break;
    ++p;
  }

  uint32_t h = 0;
  if (!ReadBe32(r, p, h)) return 0;
  while (ValidFrameHeader(h)) {
    p += FrameLength(h);
    if (p > limit) break;
    if (!ReadBe32(r, p, h)) return 0;
    if (ValidFrameHeader(h)) continue;
    ++p;
    if (!ReadBe32(r, p, h)) return 0;
  }

  // A 128-byte ID3v1 tag after the frames. The walk stops one byte into it
  // (after its one-byte resynchronisation), so it is looked for from there back.
  for (uint64_t t = p ? p - 1 : 0; t <= p + 1; ++t) {
    const uint8_t* b = r.ByteAt(t, 3);
    if (b && std::memcmp(b, "TAG", 3) == 0) {
      record.size = t + 128;
      return 1;
    }
  }
  record.size = p;
  return 1;
}

}  // namespace zida
