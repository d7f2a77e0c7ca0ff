/*
 * Keeps a rescue map in memory and in its text form. areas_ is sorted by position, each area (pos,
 * size, status) in bytes, together covering [0, size_) with no gap or overlap, and no two
 * neighbours share a status. Parse checks text line by line into a fresh map and Load feeds it a
 * file; Format writes the same layout and Save replaces the file atomically. Set rewrites a
 * range's status while keeping that order, Extend grows the end as not tried, Find and Bytes query
 * by status, and UnreadableSectors rounds every unfinished area out to whole sectors.
 */
#include "storage/RescueMap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace zida {

namespace {

// Both limits are checked before the work they cap: text size before parsing or while a file is
// read, area count before each area is added.
constexpr size_t kMaxMapText = 64u << 20;   // far more than any real map
constexpr size_t kMaxAreas = 4u << 20;      // lines of areas accepted
constexpr uint64_t kSector = 512;

bool IsAreaStatus(char c) {
  return c == kRescueNonTried || c == kRescueNonTrimmed || c == kRescueNonScraped || c == kRescueBad ||
         c == kRescueFinished;
}

// The status line also accepts 'F' and 'G', which no area line may carry.
bool IsCurrentStatus(char c) { return IsAreaStatus(c) || c == 'F' || c == 'G'; }

// Splits a line into blank-separated words.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A number as the format writes it: 0x hexadecimal, or decimal. No sign, no
// overflow.
bool ParseNumber(const std::string& word, uint64_t* value) {
  uint64_t v = 0;
  size_t i = 0;
  int base = 10;
  // The prefix needs at least one digit after it: "0x" alone falls to decimal and fails on the
  // 'x', while "0x200" gives 512.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= word.size()) return false;
  for (; i < word.size(); ++i) {
    const char c = word[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // Stops before v * base + digit can pass 2^64 - 1 instead of letting it wrap.
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / base) return false;
    v = v * base + digit;
  }
  *value = v;
  return true;
}

std::string Hex(uint64_t v) {
  char text[24];
  // At least eight upper-case hex digits: 512 is written 0x00000200.
  std::snprintf(text, sizeof text, "0x%08" PRIX64, v);
  return text;
}

std::string LineError(size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

// A size of 0 leaves no areas; any other size gets one not-tried area covering it all.
CRescueMap::CRescueMap(uint64_t size) : size_(size) {
  if (size_ > 0) areas_.push_back({0, size_, kRescueNonTried});
}

// Works on a local map, so *map is replaced only when the whole text is accepted.
bool CRescueMap::Parse(const std::string& text, CRescueMap* map, std::string* error) {
  if (text.size() > kMaxMapText) {
    *error = "the map is larger than any map of a disk can be";
    return false;
  }
  CRescueMap result;
  bool haveStatusLine = false;
  size_t lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (line.find('\0') != std::string::npos) {
      *error = LineError(lineNumber, "not text");
      return false;
    }
    const std::vector<std::string> words = Words(line);
    // Blank lines and any line whose first word starts with '#' are skipped, even with more words
    // after.
    if (words.empty() || words[0][0] == '#') continue;
    // The first line that is neither blank nor comment must be the status line; every line after
    // it is an area.
    if (!haveStatusLine) {
      // "current_pos current_status [current_pass]"
      uint64_t current = 0;
      if (words.size() < 2 || words.size() > 3 || !ParseNumber(words[0], &current) || words[1].size() != 1 ||
          !IsCurrentStatus(words[1][0])) {
        *error = LineError(lineNumber, "expected the current position and status");
        return false;
      }
      uint64_t pass = 1;
      if (words.size() == 3 && (!ParseNumber(words[2], &pass) || pass < 1 || pass > 5)) {
        *error = LineError(lineNumber, "the current pass is not 1 to 5");
        return false;
      }
      result.currentPos = current;
      result.currentStatus = words[1][0];
      result.currentPass = static_cast<int>(pass);
      haveStatusLine = true;
      continue;
    }
    uint64_t areaPos = 0;
    uint64_t areaSize = 0;
    if (words.size() != 3 || !ParseNumber(words[0], &areaPos) || !ParseNumber(words[1], &areaSize) ||
        words[2].size() != 1 || !IsAreaStatus(words[2][0])) {
      *error = LineError(lineNumber, "expected an area: position, size and one of ?*/-+");
      return false;
    }
    if (areaSize == 0) {
      *error = LineError(lineNumber, "an area of size 0");
      return false;
    }
    // Areas must follow on from 0 with no gap: result.size_ is the end of the last one, so after
    // 0x0 0x200 the next must start at 0x200.
    if (areaPos != result.size_) {
      *error = LineError(lineNumber, areaPos < result.size_ ? "the area overlaps the one before"
                                                            : "a gap before the area");
      return false;
    }
    if (areaSize > std::numeric_limits<uint64_t>::max() - areaPos) {
      *error = LineError(lineNumber, "the area runs past the largest position");
      return false;
    }
    if (result.areas_.size() >= kMaxAreas) {
      *error = LineError(lineNumber, "too many areas");
      return false;
    }
    const char status = words[2][0];
    // Equal neighbours merge as they arrive: 0x0 0x200 + followed by 0x200 0x100 + becomes one
    // area 0x0 0x300 +.
    if (!result.areas_.empty() && result.areas_.back().status == status) {
      result.areas_.back().size += areaSize;
    } else {
      result.areas_.push_back({areaPos, areaSize, status});
    }
    result.size_ = areaPos + areaSize;
  }
  // A text of only blanks and comments is refused; a status line with no areas gives a map of size
  // 0.
  if (!haveStatusLine) {
    *error = "no status line: this is not a map";
    return false;
  }
  *map = std::move(result);
  return true;
}

bool CRescueMap::Load(const std::string& path, CRescueMap* map, std::string* error) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path; the fstat below refuses
  // devices, pipes and folders.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = path + ": not a regular file";
    return false;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    // Checked per chunk, so an oversized file is dropped before all of it is in memory.
    if (text.size() + static_cast<size_t>(got) > kMaxMapText) {
      ::close(fd);
      *error = path + ": the map is larger than any map of a disk can be";
      return false;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  std::string why;
  if (!Parse(text, map, &why)) {
    *error = path + ": not a usable map, " + why;
    return false;
  }
  return true;
}

std::string CRescueMap::Format(const std::string& commandLine) const {
  std::string text = "# Mapfile. Created by Zida\n";
  if (!commandLine.empty()) {
    std::string safe;
    // Line breaks become spaces so the command line stays a single comment line.
    for (const char c : commandLine) safe += (c == '\n' || c == '\r') ? ' ' : c;
    text += "# Command line: " + safe + "\n";
  }
  char stamp[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  // If the local time can't be found, the stamp is left empty.
  if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  text += std::string("# Current time: ") + stamp + "\n";
  if (Finished()) text += "# Finished\n";
  text += "# current_pos  current_status  current_pass\n";
  text += Hex(currentPos) + "     " + currentStatus + "               " + std::to_string(currentPass) + "\n";
  text += "#      pos        size  status\n";
  for (const RescueArea& area : areas_) text += Hex(area.pos) + "  " + Hex(area.size) + "  " + area.status + "\n";
  return text;
}

bool CRescueMap::Save(const std::string& path, const std::string& commandLine, std::string* error) const {
  const std::string text = Format(commandLine);
  // The map is written to path.new, flushed, then renamed over path, so a crash leaves either the
  // old map or the whole new one.
  const std::string temporary = path + ".new";
  // A file left by a run that died is ours to replace; anything else there
  // (a link planted in its place) is refused by O_EXCL below.
  struct stat st {};
  if (::lstat(temporary.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = temporary + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = temporary + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<size_t>(put);
  }
  // fsync before the rename so the renamed file already holds all its bytes; a failing close is
  // reported here too.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *error = temporary + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself must reach the disk before the copy goes on.
  const size_t slash = path.rfind('/');
  // "map" gives ".", "/map" gives "/", and "runs/map" gives "runs".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that can't be opened only loses that flush; Save still succeeds.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void CRescueMap::Extend(uint64_t size) {
  // Only grows; a size at or below the current one does nothing.
  if (size <= size_) return;
  if (!areas_.empty() && areas_.back().status == kRescueNonTried) {
    areas_.back().size += size - size_;
  } else {
    areas_.push_back({size_, size - size_, kRescueNonTried});
  }
  size_ = size;
}

void CRescueMap::Set(uint64_t pos, uint64_t size, char status) {
  // Positions at or past the end and empty sizes are ignored; a range running past the end is cut
  // at size_, computed without forming pos + size.
  if (pos >= size_ || size == 0) return;
  const uint64_t end = size > size_ - pos ? size_ : pos + size;
  // The first area that ends after pos.
  auto first = std::upper_bound(areas_.begin(), areas_.end(), pos,
                                [](uint64_t p, const RescueArea& a) { return p < a.End(); });
  // Because pos < size_ and the areas cover [0, size_), first is a real area and last ends up at
  // least one past it.
  auto last = first;
  while (last != areas_.end() && last->pos < end) ++last;
  // [first, last) overlap [pos, end): replace them by up to three areas.
  std::vector<RescueArea> middle;
  // With one area 0 1000 ?, Set(200, 100, +) keeps 0 200 ? here, adds 200 100 +, and keeps 300 700
  // ? from the tail.
  if (first->pos < pos) middle.push_back({first->pos, pos - first->pos, first->status});
  middle.push_back({pos, end - pos, status});
  const RescueArea& tail = *(last - 1);
  if (tail.End() > end) middle.push_back({end, tail.End() - end, tail.status});
  size_t index = static_cast<size_t>(first - areas_.begin());
  areas_.erase(first, last);
  areas_.insert(areas_.begin() + static_cast<std::ptrdiff_t>(index), middle.begin(), middle.end());
  // Merge equal neighbours around what changed.
  size_t from = index > 0 ? index - 1 : 0;
  // The merge window spans one area before and one after the inserted ones, the only places a new
  // equal neighbour can appear; to shrinks with each merge.
  size_t to = std::min(areas_.size(), index + middle.size() + 1);
  for (size_t i = from; i + 1 < to;) {
    if (areas_[i].status == areas_[i + 1].status) {
      areas_[i].size += areas_[i + 1].size;
      areas_.erase(areas_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      --to;
    } else {
      ++i;
    }
  }
}

// Returns the first area of that status that ends after from, cut to start at from: area 0x1000
// 0x800 with from 0x1200 yields 0x1200 0x600.
bool CRescueMap::Find(char status, uint64_t from, RescueArea* area) const {
  auto it = std::upper_bound(areas_.begin(), areas_.end(), from,
                             [](uint64_t p, const RescueArea& a) { return p < a.End(); });
  for (; it != areas_.end(); ++it) {
    if (it->status != status) continue;
    *area = *it;
    if (area->pos < from) {
      area->size -= from - area->pos;
      area->pos = from;
    }
    return true;
  }
  return false;
}

uint64_t CRescueMap::Bytes(char status) const {
  uint64_t total = 0;
  for (const RescueArea& area : areas_) {
    if (area.status == status) total += area.size;
  }
  return total;
}

CBadSectorMap CRescueMap::UnreadableSectors() const {
  CBadSectorMap bad;
  for (const RescueArea& area : areas_) {
    if (area.status == kRescueFinished) continue;
    // Byte areas round outward to whole sectors: pos 1000 size 100 covers bytes 1000 to 1099 and
    // gives sectors 1 and 2.
    const uint64_t first = area.pos / kSector;
    const uint64_t end = (area.End() + kSector - 1) / kSector;
    bad.Add(first, end - first);
  }
  return bad;
}

}  // namespace zida
