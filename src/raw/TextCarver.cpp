#include "raw/TextCarver.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "catalogue/ScanStatistics.h"
#include "core/Types.h"
#include "raw/RawFileSet.h"

namespace zida {

namespace {

constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x80 * kEachByte;

// The high bit of each byte of `w` (no byte above 7F) that is zero.
uint64_t ZeroBytes(uint64_t w) { return ~((w + 0x7F * kEachByte) | w) & kHighBits; }

// Whether all eight bytes of `w` are printable ASCII, tab, line feed or
// carriage return: most words of most text files.
bool PlainTextWord(uint64_t w) {
  if (w & kHighBits) return false;
  const uint64_t below20 = ~((w + 0x60 * kEachByte) | w) & kHighBits;
  const uint64_t breaks =
      ZeroBytes(w ^ (0x0A * kEachByte)) | ZeroBytes(w ^ (0x09 * kEachByte)) | ZeroBytes(w ^ (0x0D * kEachByte));
  return ((below20 & ~breaks) | ZeroBytes(w ^ (0x7F * kEachByte))) == 0;
}

}  // namespace

size_t TextCarver::TextPrefix(const uint8_t* bytes, size_t size, Utf8State& state) {
  // Where the character being read began; a broken one is not text. One
  // begun in an earlier call ends the text at this call's first byte.
  size_t lead = 0;
  // Plain ASCII eight bytes at a time; the bytes of any other word one by one.
  size_t slowUntil = 0;
  for (size_t i = 0; i < size; ++i) {
    if (i >= slowUntil && state.need == 0 && size - i >= 8) {
      uint64_t w;
      std::memcpy(&w, bytes + i, 8);
      if (PlainTextWord(w)) {
        i += 7;
        continue;
      }
      slowUntil = i + 8;
    }
    const uint8_t c = bytes[i];
    if (state.need) {
      if (c < state.low || c > state.high) return lead;
      --state.need;
      state.low = 0x80;
      state.high = 0xBF;
      continue;
    }
    if (c >= 0x20 && c < 0x7F) continue;
    // Tab, line feed, vertical tab, form feed, carriage return; escape for
    // the colours of terminal logs.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x1B) continue;
    lead = i;
    // Lead bytes of well-formed UTF-8: no overlong forms, no surrogates,
    // nothing above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      state.need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      state.need = 2;
      state.low = c == 0xE0 ? 0xA0 : 0x80;
      state.high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      state.need = 3;
      state.low = c == 0xF0 ? 0x90 : 0x80;
      state.high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
      return i;
    }
  }
  return size;
}

void TextCarver::SearchSectors(const uint8_t* bytes, uint64_t firstSector, uint64_t count, CRawFileSet& files,
                               ScanStatistics& statistics) {
  for (uint64_t i = 0; i < count; ++i) Examine(bytes + SectorsToBytes(i), firstSector + i, files, statistics);
}

void TextCarver::Examine(const uint8_t* sector, uint64_t sectorNumber, CRawFileSet& files,
                         ScanStatistics& statistics) {
  if (sectorNumber != next_) {
    open_ = nullptr;
    inText_ = false;
  }
  next_ = sectorNumber + 1;
  if (!inText_) state_ = Utf8State{};
  const size_t text = TextPrefix(sector, kSectorSize, state_);
  const bool whole = text == kSectorSize;

  if (inText_) {
    // A file an analyser found begins here: the text before it has ended.
    if (open_ && files.Find(sectorNumber)) open_ = nullptr;
    if (open_) {
      // Text up to a NUL belongs to the file; a sector with other bytes does not.
      const uint64_t more = whole ? kSectorSize : (sector[text] == 0 ? text : 0);
      open_->size = std::min(open_->size + more, limit_);
      if (open_->size == limit_) open_ = nullptr;
    }
    if (!whole) {
      open_ = nullptr;
      inText_ = false;
    }
    return;
  }
  if (whole) {
    inText_ = true;
    if (!files.Find(sectorNumber)) Start(sectorNumber, kSectorSize, true, files, statistics);
    return;
  }
  // A text shorter than a sector: the file's last sector, zero-filled by the
  // writer after it.
  if (text >= kShortestText && std::all_of(sector + text, sector + kSectorSize, [](uint8_t c) { return c == 0; }) &&
      !files.Find(sectorNumber)) {
    Start(sectorNumber, text, false, files, statistics);
  }
}

void TextCarver::Start(uint64_t sectorNumber, uint64_t size, bool open, CRawFileSet& files,
                       ScanStatistics& statistics) {
  auto record = std::make_unique<CRawFileInfo>();
  record->startSector = sectorNumber;
  record->size = std::min(size, limit_);
  record->typeId = kTextFileType;
  record->analyserTypeId = kTextFileType;
  CRawFileInfo* kept = files.Insert(std::move(record));
  if (!kept) return;
  ++statistics.counters[kStatCarvedFiles];
  if (open && kept->size < limit_) open_ = kept;
}

}  // namespace zida
