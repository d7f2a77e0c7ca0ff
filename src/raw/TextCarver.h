#pragma once

#include <cstddef>
#include <cstdint>

namespace zida {

struct CRawFileInfo;
class CRawFileSet;
struct ScanStatistics;

// The type id of carved plain-text files.
inline constexpr uint32_t kTextFileType = 89;

// Plain-text files have no signature. A sector of text (printable ASCII or
// UTF-8, tabs, line and page breaks) that follows a sector that is not all
// text begins a text file; the file goes on through the text sectors after it
// and ends at its first NUL byte, before the first sector that is not text,
// where another carved file begins, or at the largest-carved-file setting. A
// text of less than a sector must be at least kShortestText bytes and be
// followed by zeros to the sector's end.
//
// The scan shows it the sectors in ascending order, after the analysers have
// taken theirs; the sizes grow as the sectors go by, so a text file costs no
// read of its own.
class TextCarver {
 public:
  static constexpr size_t kShortestText = 256;

  // `limit`: the largest-carved-file setting.
  explicit TextCarver(uint64_t limit) : limit_(limit) {}

  // Looks at `count` sectors of `bytes`, sectors `firstSector` onwards. A
  // range that does not follow the previous one ends the open file.
  void SearchSectors(const uint8_t* bytes, uint64_t firstSector, uint64_t count, CRawFileSet& files,
                     ScanStatistics& statistics);

  // How a UTF-8 sequence left open at a sector's end goes on.
  struct Utf8State {
    uint8_t need = 0;  // continuation bytes still due
    uint8_t low = 0x80, high = 0xBF;  // bounds of the next one
  };
  // The count of leading bytes of `bytes` that are text, going on from `state`.
  static size_t TextPrefix(const uint8_t* bytes, size_t size, Utf8State& state);

 private:
  void Examine(const uint8_t* sector, uint64_t sectorNumber, CRawFileSet& files, ScanStatistics& statistics);
  void Start(uint64_t sectorNumber, uint64_t size, bool open, CRawFileSet& files, ScanStatistics& statistics);

  uint64_t limit_;
  CRawFileInfo* open_ = nullptr;  // the file being grown; owned by the set
  uint64_t next_ = UINT64_MAX;    // the sector that continues the run
  bool inText_ = false;           // the sector before next_ was all text
  Utf8State state_;
};

}  // namespace zida
