#include <zlib.h>

#include <algorithm>
#include <memory>

#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/MediaAnalysers.h"

namespace zida {

using namespace raw;

namespace {

// Bytes before the movie header: signature, version, length.
constexpr uint32_t kFileHeader = 8;
// A compressed movie carries its LZMA properties and body length as well.
constexpr uint32_t kLzmaHeader = 17;
// The frame rectangle is in twips (1/20 pixel); no player shows a stage
// larger than this many pixels a side.
constexpr int64_t kLargestStageTwips = 20 * 20000;
constexpr uint32_t kLargestFrameRate = 120;  // frames per second, integer part
constexpr uint32_t kMostFrames = 16000;
// Compression arrived with version 6 (zlib) and 13 (LZMA); versions run below 64.
constexpr uint32_t kLatestVersion = 63;

// Reads fields of `bits` bits, most significant first, from a byte span.
class BitReader {
 public:
  BitReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  bool Read(uint32_t bits, uint32_t& value) {
    value = 0;
    if (bit_ + bits > size_ * 8) return false;
    for (uint32_t i = 0; i < bits; ++i, ++bit_) value = (value << 1) | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
    return true;
  }
  size_t BytesUsed() const { return (bit_ + 7) / 8; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t bit_ = 0;
};

int64_t Signed(uint32_t value, uint32_t bits) {
  return bits && (value >> (bits - 1)) ? static_cast<int64_t>(value) - (int64_t{1} << bits) : value;
}

// The movie header that follows the file header (inflated, for a compressed
// movie): a frame rectangle no player would show, a frame rate of zero or
// above what players run, or more frames than a movie may hold, mean the
// bytes only happen to start with the signature. Answers the header's length.
size_t MovieHeaderLength(const uint8_t* b, size_t size) {
  BitReader bits(b, size);
  uint32_t n = 0;
  if (!bits.Read(5, n) || n == 0) return 0;
  uint32_t field[4];
  for (uint32_t& f : field) {
    if (!bits.Read(n, f)) return 0;
  }
  const int64_t xMin = Signed(field[0], n), xMax = Signed(field[1], n);
  const int64_t yMin = Signed(field[2], n), yMax = Signed(field[3], n);
  if (xMax <= xMin || yMax <= yMin || xMax - xMin > kLargestStageTwips || yMax - yMin > kLargestStageTwips) return 0;
  const size_t at = bits.BytesUsed();
  if (at + 4 > size) return 0;
  const ByteReader h(b, size);
  const uint32_t rate = h.U16(at), frames = h.U16(at + 2);
  if (rate == 0 || (rate >> 8) > kLargestFrameRate || frames > kMostFrames) return 0;
  return at + 4;
}

// The first bytes of a zlib stream: deflate, a window of at most 32 KiB, no
// preset dictionary, and the check bits right.
bool ZlibHeader(const uint8_t* b) {
  return (b[0] & 0x0F) == 8 && (b[0] >> 4) <= 7 && !(b[1] & 0x20) && ((b[0] << 8) | b[1]) % 31 == 0;
}

// Inflates a zlib stream read through `r` from `offset`. The answer is the
// stream's compressed length when it ends before `inputLimit` compressed and
// `outputLimit` inflated bytes; 0 when it breaks, runs past a limit or the
// device ends first.
uint64_t ZlibStreamLength(RawByteReader& r, uint64_t offset, uint64_t inputLimit, uint64_t outputLimit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::unique_ptr<uint8_t[]> out(new uint8_t[1 << 16]);
  uint64_t in = 0, produced = 0;
  while (in < inputLimit) {
    size_t available = 0;
    const uint8_t* p = r.ByteAt(offset + in, 1, &available);
    if (!p) return 0;
    const uint64_t chunk = std::min<uint64_t>({available, inputLimit - in, 1 << 16});
    z.next_in = const_cast<uint8_t*>(p);
    z.avail_in = static_cast<uInt>(chunk);
    while (z.avail_in > 0) {
      z.next_out = out.get();
      z.avail_out = 1 << 16;
      const int status = inflate(&z, Z_NO_FLUSH);
      produced += (1 << 16) - z.avail_out;
      if (status == Z_STREAM_END) return in + (chunk - z.avail_in);
      if (status != Z_OK || produced > outputLimit) return 0;
    }
    in += chunk;
  }
  return 0;
}

// Whether the start of a zlib stream inflates to a plausible movie header.
bool InflatesToMovieHeader(const uint8_t* stream, size_t size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  uint8_t out[64];
  z.next_in = const_cast<uint8_t*>(stream);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out;
  z.avail_out = sizeof out;
  const int status = inflate(&z, Z_SYNC_FLUSH);
  const size_t produced = sizeof out - z.avail_out;
  inflateEnd(&z);
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
  return MovieHeaderLength(out, produced) != 0;
}

// The LZMA properties of a ZWS movie: literal, position and state bits in
// range, a dictionary from 4 KiB to 1 GiB, and the range coder's first byte,
// which every encoder writes as 0.
bool LzmaHeader(const uint8_t* sector) {
  const ByteReader h(sector, 512);
  const uint32_t dictionary = h.U32(13);
  return h.U32(8) != 0 && sector[12] < 9 * 5 * 5 && dictionary >= (1u << 12) && dictionary <= (1u << 30) &&
         sector[kLzmaHeader] == 0;
}

}  // namespace

void FileSWFAnalyser::RegisterSignatures(SignatureTable& table) {
  AddKey(table, "FWS");
  AddKey(table, "CWS");
  AddKey(table, "ZWS");
}

// The header's length field is the movie's inflated length. A plain movie
// ends there; a compressed one is sized by its stream (DetermineSize). A
// header that no writer makes refuses the sector: three letters at a sector
// start are common in text and compressed data.
int FileSWFAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  const bool plain = StartsWith(sector, 512, "FWS"), zlib = StartsWith(sector, 512, "CWS");
  const bool lzma = StartsWith(sector, 512, "ZWS");
  if (!plain && !zlib && !lzma) return 0;
  const uint32_t version = sector[3];
  const uint32_t length = ByteReader(sector, 512).U32(4);
  if (version == 0 || version > kLatestVersion || (zlib && version < 6) || (lzma && version < 13)) return 0;
  if (plain) {
    const size_t header = MovieHeaderLength(sector + kFileHeader, 512 - kFileHeader);
    // The header and at least the end tag.
    if (header == 0 || length < kFileHeader + header + 2) return 0;
    record.size = length;
  } else if (zlib) {
    if (length < kFileHeader + 6 || !ZlibHeader(sector + kFileHeader) ||
        !InflatesToMovieHeader(sector + kFileHeader, 512 - kFileHeader)) {
      return 0;
    }
  } else {
    if (length < kFileHeader + 6 || !LzmaHeader(sector)) return 0;
    record.size = kLzmaHeader + uint64_t{ByteReader(sector, 512).U32(8)};
  }
  record.typeId = 57;
  return 1;
}

// A zlib-compressed movie ends with its stream. When the stream breaks or
// runs past the largest carved file, the header's length stands.
int FileSWFAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  RawByteReader r(device, record.startSector);
  const uint8_t* h = r.ByteAt(0, kFileHeader);
  if (!h) return 0;
  const uint32_t length = ByteReader(h, kFileHeader).U32(4);
  if (StartsWith(h, kFileHeader, "CWS")) {
    // The inflated movie is the header's length less the file header; the
    // slack lets a writer that counted it wrong still be measured.
    const uint64_t limit = LargestCarvedFile();
    const uint64_t stream =
        ZlibStreamLength(r, kFileHeader, limit, std::min(uint64_t{length} + (1 << 20), 16 * limit));
    if (stream) {
      record.size = kFileHeader + stream;
      return 1;
    }
  }
  record.size = length;
  return 1;
}

}  // namespace zida
