#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>
#include <cstdio>
#include <cstdlib>

#include "core/Types.h"
#include "raw/AnalyserSupport.h"
#include "raw/ChunkedReader.h"
#include "raw/RawScanSettings.h"
#include "raw/analysers/GraphicsAnalysers.h"
#include "raw/analysers/JpegScan.h"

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

// Entropy-coded data holds about as many bytes with the high bit set as
// without. A whole sector of it with few of them (text, zeros) is the data of
// something else: the picture's first piece has ended before it.
class PlainSectors {
 public:
  static constexpr uint32_t kFewestHigh = 64;

  // `n` bytes of entropy-coded data at `pos`.
  void Data(uint64_t pos, const uint8_t* bytes, uint64_t n) {
    while (n > 0) {
      const uint64_t sector = pos / kSectorSize, at = pos % kSectorSize;
      if (sector != sector_) {
        sector_ = sector;
        covered_ = high_ = 0;
        whole_ = at == 0;
      }
      const uint64_t take = std::min<uint64_t>(n, kSectorSize - at);
      if (whole_ && covered_ == at) {
        for (uint64_t i = 0; i < take; ++i) high_ += bytes[i] >> 7;
        covered_ += static_cast<uint32_t>(take);
        if (covered_ == kSectorSize && high_ < kFewestHigh && first == UINT64_MAX) first = sector * kSectorSize;
      } else {
        whole_ = false;
      }
      pos += take;
      bytes += take;
      n -= take;
    }
  }
  // A segment between scans: its sectors are not judged.
  void Segment() { whole_ = false; }

  uint64_t first = UINT64_MAX;  // offset of the first such sector

 private:
  uint64_t sector_ = UINT64_MAX;
  uint32_t covered_ = 0, high_ = 0;
  bool whole_ = false;
};

// From the first scan's entropy-coded data at p: every scan and the segments
// between them, to the end-of-image marker. Restart markers and stuffed zero
// bytes belong to the data. False (no end found) at a marker that cannot
// stand there, at the end of what can be read, beyond `limit`, or after
// `dataBound` bytes of entropy-coded data.
bool WalkScans(RawByteReader& r, uint64_t p, uint64_t limit, uint64_t dataBound, uint64_t& size, PlainSectors& plain) {
  uint64_t data = 0;
  while (p < limit) {
    size_t available = 0;
    const uint8_t* s = r.ByteAt(p, 2, &available);
    if (!s) return false;
    const uint64_t span = std::min<uint64_t>(available - 1, limit - p);
    const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(s, 0xFF, span));
    const uint64_t k = ff ? static_cast<uint64_t>(ff - s) : span;
    plain.Data(p, s, k);
    data += k;
    if (data > dataBound) return false;
    p += k;
    if (!ff) continue;
    const uint32_t m = ff[1];
    if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
      plain.Data(p, ff, 1);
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
    plain.Segment();
    p += 2 + length;
  }
  return false;
}

// What the segments before the first scan tell: the frame and, for a
// sequential scan of every component, how to check its entropy-coded data.
struct JpegHeaders {
  uint64_t width = 0, height = 0;
  uint64_t scanData = 0;  // offset of the first scan's entropy-coded data
  bool sequential = false;  // a baseline or extended Huffman frame
  uint32_t components = 0;
  uint8_t componentId[4] = {}, sampling[4] = {};
  bool tablesValid = true;
  JpegScanLayout layout;
};

// The MCU layout of a sequential scan that holds every component of the
// frame; false for any other scan (progressive, one component of several).
bool ScanLayout(RawByteReader& r, uint64_t sos, JpegHeaders& h) {
  uint32_t count = 0, ss = 0, se = 0, approx = 0;
  if (!h.sequential || !h.tablesValid || !ReadU8(r, sos + 4, count) || count != h.components || count == 0) return false;
  if (!ReadU8(r, sos + 5 + 2 * count, ss) || !ReadU8(r, sos + 6 + 2 * count, se) ||
      !ReadU8(r, sos + 7 + 2 * count, approx) || ss != 0 || se != 63 || approx != 0) {
    return false;
  }
  uint32_t hMax = 1, vMax = 1;
  for (uint32_t i = 0; i < count; ++i) {
    hMax = std::max<uint32_t>(hMax, h.sampling[i] >> 4);
    vMax = std::max<uint32_t>(vMax, h.sampling[i] & 15);
  }
  JpegScanLayout& l = h.layout;
  l.blocks = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0, tables = 0;
    if (!ReadU8(r, sos + 5 + 2 * i, id) || !ReadU8(r, sos + 6 + 2 * i, tables)) return false;
    uint32_t c = 0;
    while (c < h.components && h.componentId[c] != id) ++c;
    if (c == h.components) return false;
    const uint32_t hv = count == 1 ? 1 : (h.sampling[c] >> 4) * (h.sampling[c] & 15);
    if (hv == 0 || l.blocks + hv > JpegScanLayout::kMaxBlocks) return false;
    if (!l.dc[(tables >> 4) & 3].defined || !l.ac[tables & 3].defined || (tables >> 4) > 3 || (tables & 15) > 3)
      return false;
    for (uint32_t k = 0; k < hv; ++k, ++l.blocks) {
      l.dcTable[l.blocks] = static_cast<uint8_t>(tables >> 4);
      l.acTable[l.blocks] = static_cast<uint8_t>(tables & 15);
    }
  }
  if (count == 1) hMax = vMax = 1;
  l.mcus = ((h.width + 8 * hMax - 1) / (8 * hMax)) * ((h.height + 8 * vMax - 1) / (8 * vMax));
  return l.mcus > 0;
}

// Segment walk to the first scan header; the headers of a file that has one.
bool WalkHeaders(RawByteReader& r, JpegWalk walk, JpegHeaders& h) {
  uint64_t p = 2;
  uint32_t b = 0;
  if (!ReadU8(r, p, b) || b != 0xFF) return false;
  bool frame = false;
  const uint64_t limit = LargestCarvedFile();
  std::vector<uint8_t> segment;
  while (true) {
    if (p > limit) return false;
    uint32_t marker = 0;
    if (!ReadU8(r, p + 1, marker)) return false;
    uint32_t length = 0;
    if (IsFrameMarker(marker)) {
      uint32_t precision = 0, height = 0, width = 0, components = 0;
      if (!ReadBe16(r, p + 2, length) || !ReadU8(r, p + 4, precision) || !ReadBe16(r, p + 5, height) ||
          !ReadBe16(r, p + 7, width) || !ReadU8(r, p + 9, components)) {
        return false;
      }
      if (walk != JpegWalk::kJfif && precision != 8) return false;
      if (walk == JpegWalk::kPlain && components != 3) return false;
      frame = true;
      h.width = width;
      h.height = height;
      h.sequential = marker != 0xC2 && precision == 8 && components >= 1 && components <= 4;
      h.components = h.sequential ? components : 0;
      for (uint32_t i = 0; i < h.components; ++i) {
        uint32_t id = 0, sampling = 0;
        if (!ReadU8(r, p + 10 + 3 * i, id) || !ReadU8(r, p + 11 + 3 * i, sampling)) return false;
        h.componentId[i] = static_cast<uint8_t>(id);
        h.sampling[i] = static_cast<uint8_t>(sampling);
        if ((sampling >> 4) == 0 || (sampling >> 4) > 4 || (sampling & 15) == 0 || (sampling & 15) > 4)
          h.sequential = false;
      }
    } else if (marker == 0xDA) {
      if (!frame) return false;
      if (!ReadBe16(r, p + 2, length)) return false;
      if (walk == JpegWalk::kPlain) {
        uint32_t scanComponents = 0;
        if (!ReadU8(r, p + 4, scanComponents) || scanComponents != 3) return false;
      }
      if (!ScanLayout(r, p, h)) h.layout.blocks = 0;
      h.scanData = p + 2 + length;
      return true;
    } else if (marker != 0xFF) {
      if (!ReadBe16(r, p + 2, length)) return false;
      if (marker == 0xC4 && length > 2) {
        segment.resize(length - 2);
        h.tablesValid = h.tablesValid && r.ReadAt(p + 4, segment.size(), segment.data()) == segment.size() &&
                        AddHuffmanTables(segment.data(), segment.size(), h.layout);
      } else if (marker == 0xDD && length == 4) {
        uint32_t interval = 0;
        if (ReadBe16(r, p + 4, interval)) h.layout.restartInterval = interval;
      }
    }
    p += 2 + length;
    if (!r.ByteAt(p, 1)) return false;
  }
}

// A picture written in two pieces: its entropy-coded data breaks where the
// first piece ends, at a sector boundary shortly before the check fails (or
// at the first sector of text or zeros), and goes on at a later sector. Tries
// the boundaries just before the break with the sectors after them, in
// order, until the data checks to the last MCU and the end-of-image marker.
// Bounded by the search window, by the work spent on checks and by the
// largest-carved-file setting.
constexpr uint64_t kSecondPieceWindow = 16 << 20;
constexpr uint64_t kSecondPieceWork = 64 << 20;
constexpr uint64_t kBoundariesTried = 8;

// Checks of candidates that run through the same data meet: a Huffman
// decoder falls into step within a few symbols. From where a check stands
// where an earlier one stood (same bits, block and coefficient, MCU count
// apart by some number), it ends as that one did, its MCU count apart by the
// same number; so each sector of other data is checked about once.
class CheckMemo {
 public:
  struct Point {
    uint32_t bits = 0, bitCount = 0, block = 0, k = 0, phase = 0;
    uint64_t mcu = 0;
    size_t outcome = 0;
    bool operator==(const Point& o) const {
      return bits == o.bits && bitCount == o.bitCount && block == o.block && k == o.k && phase == o.phase;
    }
  };
  struct Outcome {
    JpegStep step;
    uint64_t mcu;
  };

  static Point At(const JpegScanLayout& layout, const JpegScanState& t) {
    Point p;
    p.bits = t.bits;
    p.bitCount = t.bitCount;
    p.block = t.block;
    p.k = t.k;
    // Restart markers make the interval position and the marker number count.
    if (layout.restartInterval) p.phase = static_cast<uint32_t>((t.mcu % layout.restartInterval) << 3 | (t.restarts & 7));
    p.mcu = t.mcu;
    return p;
  }
  // The earlier outcome the check standing at `p` in `sector` will have; null
  // when it must go on (no earlier check stood there, or its count differs
  // so that it could reach the last MCU elsewhere).
  const Outcome* Known(uint64_t sector, const Point& p, uint64_t mcus) const {
    const auto it = points_.find(sector);
    if (it == points_.end() || !(it->second == p)) return nullptr;
    const Outcome& o = outcomes_[it->second.outcome];
    const int64_t shifted = static_cast<int64_t>(o.mcu) + static_cast<int64_t>(p.mcu) - static_cast<int64_t>(it->second.mcu);
    return o.mcu < mcus && shifted < static_cast<int64_t>(mcus) ? &o : nullptr;
  }
  void Add(uint64_t sector, const Point& p) {
    if (!points_.count(sector)) pending_.push_back({sector, p});
  }
  void Finish(JpegStep step, uint64_t mcu) {
    outcomes_.push_back({step, mcu});
    for (auto& [sector, p] : pending_) {
      p.outcome = outcomes_.size() - 1;
      points_.emplace(sector, p);
    }
    pending_.clear();
  }

 private:
  std::unordered_map<uint64_t, Point> points_;
  std::vector<std::pair<uint64_t, Point>> pending_;
  std::vector<Outcome> outcomes_;
};

bool FindSecondPiece(IStorageDev* device, CRawFileInfo& record, const JpegHeaders& h, uint64_t plainSector,
                     uint64_t& bytesLeft) {
  if (bytesLeft == 0) return false;
  const JpegScanLayout& layout = h.layout;
  const uint64_t limit = LargestCarvedFile();
  ChunkedReader reader(device, record.startSector);
  struct Charge {
    ChunkedReader& reader;
    uint64_t& left;
    ~Charge() { left -= std::min(left, reader.BytesRead()); }
  } charge{reader, bytesLeft};
  const JpegPieces whole;

  // The check of the file as it lies, with the state last seen at or before
  // each sector boundary.
  struct Snapshot {
    uint64_t boundary;
    JpegScanState state;
  };
  std::deque<Snapshot> snapshots;
  JpegScanState s;
  s.pos = h.scanData;
  // Past a sector of text or zeros the data is not the file's: the
  // boundaries before it are the ones to try.
  const uint64_t lastKept = plainSector == UINT64_MAX ? UINT64_MAX : plainSector + kSectorSize;
  while (true) {
    const uint64_t boundary = (s.pos + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (boundary <= lastKept) {
      if (!snapshots.empty() && snapshots.back().boundary == boundary) {
        snapshots.back().state = s;
      } else {
        snapshots.push_back({boundary, s});
        if (snapshots.size() > kBoundariesTried + 1) snapshots.pop_front();
      }
    }
    const JpegStep step = StepJpegScan(layout, reader, whole, s);
    if (step == JpegStep::kEnd) return false;  // whole after all
    if (step != JpegStep::kGoOn) break;
    if (s.pos > limit) return false;
  }
  // Every MCU is there before any foreign sector and only the end marker is
  // missing: no piece is.
  if (s.mcu >= layout.mcus && s.pos <= plainSector) return false;
  const uint64_t broken = std::min(s.pos / kSectorSize * kSectorSize, plainSector);

  struct Candidate {
    uint64_t end;  // of the first piece
    JpegScanState state;
  };
  std::vector<Candidate> ends;
  for (uint64_t k = 0; k < kBoundariesTried && k * kSectorSize <= broken; ++k) {
    const uint64_t end = broken - k * kSectorSize;
    if (end <= h.scanData) break;
    const Snapshot* best = nullptr;
    for (const Snapshot& snap : snapshots) {
      if (snap.boundary <= end) best = &snap;
    }
    if (!best) break;
    ends.push_back({end, best->state});
  }
  if (ends.empty()) return false;

  uint64_t work = 0;
  CheckMemo memo;
  const uint64_t window = std::min(kSecondPieceWindow, limit);
  const uint64_t lowest = ends.back().end;
  for (uint64_t next = lowest + kSectorSize; next <= broken + window; next += kSectorSize) {
    if (reader.BytesRead() >= bytesLeft) return false;
    size_t available = 0;
    const uint8_t* sector = reader.At(next, &available);
    if (!sector || available < kSectorSize) return false;
    // Entropy-coded data never holds a whole sector of zeros.
    if (std::all_of(sector, sector + kSectorSize, [](uint8_t c) { return c == 0; })) continue;
    for (const Candidate& c : ends) {
      if (c.end >= next) continue;
      const JpegPieces pieces{c.end, next - c.end};
      JpegScanState t = c.state;
      JpegStep step = JpegStep::kGoOn;
      uint64_t lastSector = UINT64_MAX;
      bool known = false;
      while (step == JpegStep::kGoOn && t.pos - c.state.pos < limit) {
        if (t.pos >= c.end) {
          const uint64_t at = pieces.Physical(t.pos) / kSectorSize;
          if (at != lastSector) {
            lastSector = at;
            const CheckMemo::Point point = CheckMemo::At(layout, t);
            if (const CheckMemo::Outcome* o = memo.Known(at, point, layout.mcus)) {
              step = o->step;
              known = true;
              break;
            }
            memo.Add(at, point);
          }
        }
        step = StepJpegScan(layout, reader, pieces, t);
      }
      work += t.pos - c.state.pos;
      if (!known) memo.Finish(step, t.mcu);
      // A second piece of a few bytes could be chance: random data that
      // decodes for a symbol or two and holds FF D9.
      if (step == JpegStep::kEnd && t.pos >= c.end + kSectorSize) {
        record.firstPieceBytes = c.end;
        record.gapSectors = (next - c.end) / kSectorSize;
        record.size = t.pos;
        return true;
      }
      if (work > kSecondPieceWork) return false;
    }
  }
  return false;
}

// Every scan to the end-of-image marker; for a picture whose data breaks,
// its second piece; else a search for the end-of-image marker bounded by the
// frame's pixel count times three.
bool WalkJpeg(RawByteReader& r, IStorageDev* device, CRawFileInfo& record, JpegWalk walk, uint64_t& size,
              uint64_t& searchBytesLeft) {
  JpegHeaders h;
  if (!WalkHeaders(r, walk, h)) return false;
  const uint64_t p = h.scanData;
  const uint64_t limit = LargestCarvedFile();
  const uint64_t bound = h.width * h.height * 3;
  PlainSectors plain;
  const bool ended = WalkScans(r, p, limit, bound, size, plain);
  if (ended && plain.first == UINT64_MAX) return true;
  if (h.layout.blocks && FindSecondPiece(device, record, h, plain.first, searchBytesLeft)) {
    size = record.size;
    return true;
  }
  if (ended) return true;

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
  if (!WalkJpeg(r, device, record, walk, size, searchBytesLeft_)) return 0;
  record.size = size;
  return 1;
}

}  // namespace zida
