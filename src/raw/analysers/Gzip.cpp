#include <zlib.h>

#include <algorithm>
#include <vector>

#include "raw/AnalyserSupport.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/DocumentAnalysers.h"

namespace zida {

using namespace raw;

namespace {

constexpr uint32_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;
constexpr uint32_t kReservedFlags = 0xE0;
// A file name or comment longer than this is not one.
constexpr uint64_t kMaxHeaderText = 64 * 1024;
// Inflated bytes beyond which a stream counts as endless: deflate can expand
// 1032 to 1, so the work of a hostile stream is bounded by the larger of a
// fixed amount and an expansion that real data rarely reaches.
constexpr uint64_t kInflatedAlways = 256ull << 20;
constexpr uint64_t kMaxExpansion = 64;

enum class Member { kEnd, kInvalid, kNoEnd };

// Skips a zero-terminated header text at p.
bool SkipText(RawByteReader& r, uint64_t& p, uint64_t limit) {
  const uint64_t stop = std::min(p + kMaxHeaderText, limit);
  while (p < stop) {
    size_t available = 0;
    const uint8_t* s = r.ByteAt(p, 1, &available);
    if (!s) return false;
    const uint64_t span = std::min<uint64_t>(available, stop - p);
    const void* zero = std::memchr(s, 0, span);
    if (zero) {
      p += static_cast<const uint8_t*>(zero) - s + 1;
      return true;
    }
    p += span;
  }
  return false;
}

// The member header at p (ID, method 8, flags, time, extra flags, system,
// then the optional fields the flags name); p ends on the deflate stream.
bool SkipHeader(RawByteReader& r, uint64_t& p, uint64_t limit) {
  const uint8_t* h = r.ByteAt(p, 10);
  if (!h || !StartsWith(h, 10, "\x1F\x8B\x08") || (h[3] & kReservedFlags)) return false;
  const uint32_t flags = h[3];
  p += 10;
  if (flags & kFlagExtra) {
    uint32_t length = 0;
    if (!ReadLe16(r, p, length)) return false;
    p += 2 + length;
  }
  if ((flags & kFlagName) && !SkipText(r, p, limit)) return false;
  if ((flags & kFlagComment) && !SkipText(r, p, limit)) return false;
  if (flags & kFlagHeaderCrc) p += 2;
  return p < limit;
}

// Inflates one member from its header at p: kEnd with p after its trailer
// when the stream ends and the trailer's CRC-32 and length match what was
// inflated; kInvalid when the stream is broken within its first block.
Member InflateMember(RawByteReader& r, z_stream& z, std::vector<uint8_t>& out, uint64_t& p, uint64_t limit) {
  if (!SkipHeader(r, p, limit)) return Member::kInvalid;
  if (inflateReset(&z) != Z_OK) return Member::kNoEnd;
  uint32_t crc = crc32(0, nullptr, 0);
  uint64_t inflated = 0;
  bool firstBlockDone = false;
  while (true) {
    if (p >= limit) return Member::kNoEnd;
    size_t available = 0;
    const uint8_t* in = r.ByteAt(p, 1, &available);
    if (!in) return Member::kNoEnd;
    const uInt given = static_cast<uInt>(std::min<uint64_t>({available, limit - p, 1u << 20}));
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = given;
    int ret = Z_OK;
    // Block by block, to tell a stream broken from its start from one that
    // breaks later.
    while (z.avail_in > 0 && ret == Z_OK) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      ret = inflate(&z, Z_BLOCK);
      const size_t produced = out.size() - z.avail_out;
      crc = crc32(crc, out.data(), static_cast<uInt>(produced));
      inflated += produced;
      if (z.data_type & 128) firstBlockDone = true;
      if (inflated > std::max(kInflatedAlways, kMaxExpansion * z.total_in)) return Member::kNoEnd;
      if (ret == Z_BUF_ERROR) {  // wants more input
        ret = Z_OK;
        break;
      }
    }
    if (z.avail_in == given && ret == Z_OK) return Member::kNoEnd;  // no progress at all
    p += given - z.avail_in;
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK) return firstBlockDone ? Member::kNoEnd : Member::kInvalid;
  }
  const uint8_t* trailer = r.ByteAt(p, 8);
  if (!trailer || p + 8 > limit) return Member::kNoEnd;
  const ByteReader t(trailer, 8);
  if (t.U32(0) != crc || t.U32(4) != static_cast<uint32_t>(inflated)) return Member::kNoEnd;
  p += 8;
  return Member::kEnd;
}

}  // namespace

void FileGZAnalyser::RegisterSignatures(SignatureTable& table) { AddKey(table, "\x1F\x8B\x08"); }

// Reserved flag bits set contradict the header at once.
int FileGZAnalyser::Recognize(const uint8_t* sector, CRawFileInfo& record, CRAWSearchController*) {
  if (!StartsWith(sector, 512, "\x1F\x8B\x08") || (sector[3] & kReservedFlags)) return 0;
  record.typeId = 28;
  return 1;
}

// A gzip file carries no length: it ends after the trailer of its deflate
// stream, which is found by inflating it, and of any members concatenated
// after it. A stream broken in its first block is no gzip file and gets no
// size; one that never ends within the limit gets the limit.
int FileGZAnalyser::DetermineSize(CRawFileInfo& record, IStorageDev* device) {
  const uint64_t limit = LargestCarvedFile();
  RawByteReader r(device, record.startSector);
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return 0;
  std::vector<uint8_t> out(64 * 1024);
  uint64_t p = 0;
  Member first = InflateMember(r, z, out, p, limit);
  if (first == Member::kEnd) {
    // Further members follow directly; one that does not inflate whole ends the file before it.
    uint64_t end = p;
    while (end < limit) {
      const uint8_t* next = r.ByteAt(end, 3);
      if (!next || !StartsWith(next, 3, "\x1F\x8B\x08")) break;
      uint64_t q = end;
      if (InflateMember(r, z, out, q, limit) != Member::kEnd) break;
      end = q;
    }
    record.size = end;
  } else if (first == Member::kNoEnd) {
    record.size = limit;
  }
  inflateEnd(&z);
  return first == Member::kInvalid ? 0 : 1;
}

}  // namespace zida
