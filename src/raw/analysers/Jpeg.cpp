#include <algorithm>
#include <cstring>

#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/GraphicsAnalysers.h"

namespace zida {

using namespace raw;

namespace {

enum class JpegWalk { kJfif, kExif, kPlain };

bool IsFrameMarker(uint32_t m) { return m == 0xC0 || m == 0xC1 || m == 0xC2; }

// Markers that carry a length and may stand between two scans: tables,
// restart interval, line count, comments, application segments and the next
// scan header.
bool IsSegmentBetweenScans(uint32_t m) {
  return m == 0xC4 || m == 0xCC || m == 0xDA || m == 0xDB || m == 0xDC || m == 0xDD || m == 0xFE ||
         (m >= 0xE0 && m <= 0xEF);
}

// From the first scan's entropy-coded data at p: every scan and the segments
// between them, to the end-of-image marker. Restart markers and stuffed zero
// bytes belong to the data. False (no end found) at a marker that cannot
// stand there, at the end of what can be read, beyond `limit`, or after
// `dataBound` bytes of entropy-coded data.
bool WalkScans(RawByteReader& r, uint64_t p, uint64_t limit, uint64_t dataBound, uint64_t& size) {
  uint64_t data = 0;
  while (p < limit) {
    size_t available = 0;
    const uint8_t* s = r.ByteAt(p, 2, &available);
    if (!s) return false;
    const uint64_t span = std::min<uint64_t>(available - 1, limit - p);
    const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(s, 0xFF, span));
    const uint64_t k = ff ? static_cast<uint64_t>(ff - s) : span;
    data += k;
    if (data > dataBound) return false;
    p += k;
    if (!ff) continue;
    const uint32_t m = ff[1];
    if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
      ++p;
      continue;
    }
    if (m == 0xD9) {
      size = p + 2;
      return true;
    }
    if (!IsSegmentBetweenScans(m)) return false;
    uint32_t length = 0;
    if (!ReadBe16(r, p + 2, length) || length < 2) return false;
    p += 2 + length;
  }
  return false;
}

// Segment walk to the first scan header, then every scan to the end-of-image
// marker. When the scans give no end, a search for the end-of-image marker
// bounded by the frame's pixel count times three.
bool WalkJpeg(RawByteReader& r, JpegWalk walk, uint64_t& size) {
  uint64_t p = 2;
  uint32_t b = 0;
  if (!ReadU8(r, p, b) || b != 0xFF) return false;
  bool frame = false;
  uint64_t width = 0, height = 0;
  const uint64_t limit = LargestCarvedFile();
  while (true) {
    if (p > limit) return false;
    uint32_t marker = 0;
    if (!ReadU8(r, p + 1, marker)) return false;
    uint32_t length = 0;
    if (IsFrameMarker(marker)) {
      uint32_t precision = 0, h = 0, w = 0, components = 0;
      if (!ReadBe16(r, p + 2, length) || !ReadU8(r, p + 4, precision) || !ReadBe16(r, p + 5, h) ||
          !ReadBe16(r, p + 7, w) || !ReadU8(r, p + 9, components)) {
        return false;
      }
      if (walk != JpegWalk::kJfif && precision != 8) return false;
      if (walk == JpegWalk::kPlain && components != 3) return false;
      frame = true;
      width = w;
      height = h;
    } else if (marker == 0xDA) {
      if (!frame) return false;
      if (!ReadBe16(r, p + 2, length)) return false;
      if (walk == JpegWalk::kPlain) {
        uint32_t scanComponents = 0;
        if (!ReadU8(r, p + 4, scanComponents) || scanComponents != 3) return false;
      }
      p += 2 + length;
      break;
    } else if (marker != 0xFF) {
      if (!ReadBe16(r, p + 2, length)) return false;
    }
    p += 2 + length;
    if (!r.ByteAt(p, 1)) return false;
  }

  const uint64_t bound = width * height * 3;
  if (WalkScans(r, p, limit, bound, size)) return true;

  // Entropy-coded data: look for FF D9 at p + i for i below the bound.
  uint64_t i = 0;
  while (i < bound) {
    size_t available = 0;
    const uint8_t* s = r.ByteAt(p + i, 2, &available);
    if (!s) {
      if (i == 0) return false;
      break;
    }
    const uint64_t pairs = std::min<uint64_t>(available - 1, bound - i);
    uint64_t k = 0;
    for (; k < pairs; ++k) {
      if (s[k] == 0xFF && s[k + 1] == 0xD9) break;
    }
    i += k;
    if (k < pairs) break;
  }
  size = p + i + 2;
  return true;
}

}  // namespace

void FileJPGAnalyser::RegisterSignatures(SignatureTable& table) {
  AddKey(table, "\xFF\xD8\xFF\xE0");
  AddKey(table, "\xFF\xD8\xFF\xE1");
  AddKey(table, "\xFF\xD8\xFF\xDB");
}

int FileJPGAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (sector[0] != 0xFF || sector[1] != 0xD8 || sector[2] != 0xFF) return 0;
  const uint8_t m = sector[3];
  if (m != 0xE0 && m != 0xE1 && m != 0xDB) return 0;
  if (m != 0xDB && !EqualNoCase(sector + 6, "JFIF") && !EqualNoCase(sector + 6, "Exif")) return 0;
  record.typeId = 32;
  return 1;
}

int FileJPGAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint8_t* head = r.ByteAt(0, 10);
  if (!head) return 0;
  JpegWalk walk = JpegWalk::kPlain;
  if (EqualNoCase(head + 6, "JFIF")) {
    // The JFIF walk wants the identifier as written.
    if (!StartsWith(head + 6, 4, "JFIF")) return 0;
    walk = JpegWalk::kJfif;
  } else if (EqualNoCase(head + 6, "Exif")) {
    walk = JpegWalk::kExif;
  }
  uint64_t size = 0;
  if (!WalkJpeg(r, walk, size)) return 0;
  record.size = size;
  return 1;
}

}  // namespace zida
