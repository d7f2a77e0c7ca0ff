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

// Frames of one stream share the version, layer and sample rate.
bool SameStream(uint32_t a, uint32_t b) { return ((a ^ b) & 0x001E0C00u) == 0; }

// The length of a valid frame.
uint32_t FrameLength(uint32_t h) {
  const uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, index = (h >> 12) & 15, rate = (h >> 10) & 3;
  static constexpr uint32_t kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const bool mpeg1 = version == 3;
  const int column = (mpeg1 ? 0 : 3) + (layer == 3 ? 0 : layer == 2 ? 1 : 2);
  const uint32_t bitrate = kBitrates[column][index - 1];
  const uint32_t sampleRate = kRates[version][rate];
  const uint32_t padding = (h >> 9) & 1;
  // Layer I counts in 4-byte slots; MPEG-2 and 2.5 layer III frames hold half the samples.
  if (layer == 3) return (12000 * bitrate / sampleRate + padding) * 4;
  if (layer == 1 && !mpeg1) return 72000 * bitrate / sampleRate + padding;
  return 144000 * bitrate / sampleRate + padding;
}

// An APEv2 tag at p (header or footer first, 32 bytes each): its length.
uint64_t ApeTagLength(RawByteReader& r, uint64_t p, uint64_t limit) {
  const uint8_t* t = r.ByteAt(p, 32);
  if (!t || !StartsWith(t, 32, "APETAGEX")) return 0;
  const ByteReader b(t, 32);
  // The size counts the items and the footer; a header comes on top.
  const uint64_t size = b.U32(12);
  const bool header = (b.U32(20) & (1u << 29)) != 0;
  const uint64_t length = size + (header ? 32 : 0);
  if (size < 32 || p + length > limit) return 0;
  return length;
}

}  // namespace

void FileMP3Analyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "ID3"); }

int FileMP3Analyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "ID3")) return 0;
  record.typeId = 40;
  return 1;
}

// Skips the ID3v2 tag and its padding, walks the MPEG frames of one stream
// (resynchronising by one byte) to the end of the last one, and takes the
// APEv2 and ID3v1 tags that may follow.
int FileMP3Analyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  const uint8_t* tag = r.ByteAt(0, 10);
  // Versions 2.2 to 2.4 share the header; 2.4 may add a 10-byte footer.
  if (!tag || tag[3] < 2 || tag[3] > 4 || tag[4] == 0xFF) return 0;
  uint64_t tagSize = 0;
  for (int i = 6; i < 10; ++i) {
    if (tag[i] & 0x80) return 0;
    tagSize = (tagSize << 7) | tag[i];
  }
  const bool footer = tag[3] == 4 && (tag[5] & 0x10);
  uint64_t p = tagSize + (footer ? 20 : 10);
  for (int i = 0; i < kMaxPadding; ++i) {
    uint32_t b = 0;
    if (!ReadU8(r, p, b)) return 0;
    if (b != 0) break;
    ++p;
  }

  uint32_t h = 0;
  if (!ReadBe32(r, p, h)) return 0;
  const uint32_t first = h;
  while (ValidFrameHeader(h) && SameStream(h, first)) {
    const uint64_t next = p + FrameLength(h);
    p = next;
    if (p > limit) break;
    // The device may end with the last frame.
    if (!ReadBe32(r, next, h)) break;
    if (ValidFrameHeader(h) && SameStream(h, first)) continue;
    uint32_t shifted = 0;
    if (ReadBe32(r, next + 1, shifted) && ValidFrameHeader(shifted) && SameStream(shifted, first)) {
      p = next + 1;
      h = shifted;
      continue;
    }
    break;
  }

  p += ApeTagLength(r, p, limit);
  const uint8_t* v1 = r.ByteAt(p, 3);
  if (v1 && std::memcmp(v1, "TAG", 3) == 0) p += 128;
  record.size = p;
  return 1;
}

}  // namespace zida
