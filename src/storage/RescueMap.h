#pragma once

// The state of a disk copy, kept in the text mapfile format that GNU ddrescue
// reads and writes, so either program can continue the other's copy:
//
//   # comment lines
//   0x00000000     ?               1          <- current position, status, pass
//   #      pos        size  status
//   0x00000000  0x00100000  +                 <- one line per area, in order
//
// Positions and sizes are in bytes. An area's status is one of
//   '?' not tried yet, '*' failed and not trimmed, '/' failed and not scraped,
//   '-' bad sector(s), '+' copied.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/BadSectorMap.h"

namespace zida {

enum RescueStatus : char {
  kRescueNonTried = '?',
  kRescueNonTrimmed = '*',
  kRescueNonScraped = '/',
  kRescueBad = '-',
  kRescueFinished = '+',
};

struct RescueArea {
  uint64_t pos = 0;
  uint64_t size = 0;
  char status = kRescueNonTried;
  uint64_t End() const { return pos + size; }
  bool operator==(const RescueArea&) const = default;
};

class CRescueMap {
 public:
  // A map of `size` bytes, all of them not tried.
  explicit CRescueMap(uint64_t size = 0);

  // Reads a mapfile's text. False with `error` naming the line and what is
  // wrong for anything that is not a well-formed map (areas out of order,
  // overlapping or with gaps, unknown status characters, numbers that do not
  // parse or overflow, more areas than a map can sensibly hold).
  static bool Parse(const std::string& text, CRescueMap* map, std::string* error);
  // Reads the map at `path` (at most 64 MiB of text, not following a final
  // symbolic link).
  static bool Load(const std::string& path, CRescueMap* map, std::string* error);
  // The text of the map; `commandLine` goes into its header.
  std::string Format(const std::string& commandLine) const;
  // Writes the map atomically: a new file beside `path`, flushed to disk,
  // then renamed over it. False with `error` set when any step fails.
  bool Save(const std::string& path, const std::string& commandLine, std::string* error) const;

  uint64_t Size() const { return size_; }
  // Grows the map to `size` with not-tried bytes (a map that ends early, as
  // one made with a size limit does). Never shrinks it.
  void Extend(uint64_t size);
  // Marks [pos, pos + size) (cut to the map) with `status`, merging equal
  // neighbours.
  void Set(uint64_t pos, uint64_t size, char status);
  const std::vector<RescueArea>& Areas() const { return areas_; }
  // The first area at or after byte `from` with `status`; false when none.
  bool Find(char status, uint64_t from, RescueArea* area) const;
  // Bytes with `status`.
  uint64_t Bytes(char status) const;
  bool Finished() const { return Bytes(kRescueFinished) == size_; }

  // Every 512-byte sector that holds a byte not copied, as a bad-sector map:
  // in an image made from this map those sectors read as zeros or stale data.
  CBadSectorMap UnreadableSectors() const;

  uint64_t currentPos = 0;
  char currentStatus = kRescueNonTried;  // '?', '*', '/', '-', 'F', 'G' or '+'
  int currentPass = 1;

 private:
  uint64_t size_ = 0;
  std::vector<RescueArea> areas_;  // in order, covering [0, size_) without gaps
};

}  // namespace zida
