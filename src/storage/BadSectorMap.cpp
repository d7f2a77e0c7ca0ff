/*
 * Keeps unreadable sectors as a map from start to exclusive end, merged on every Add so that no
 * two ranges overlap or touch, with each access under the object's mutex. ReadGoodSectors tries
 * one whole read, then falls back to single sectors, zeroing refused sectors and those past the
 * device's end. ReadAroundBadSectors splits a request at the map's known ranges, zeroes those
 * without asking the device, and reads each gap through ReadStretch, which adds newly failed
 * sectors to the map. CBadSectorAwareDev reads through ReadAroundBadSectors, and ReadGoodSectors
 * recognises such a device and takes the failed sectors from its map instead of reading again.
 */
#include "storage/BadSectorMap.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/Types.h"

namespace zida {

CBadSectorMap::CBadSectorMap(const CBadSectorMap& other) {
  std::lock_guard<std::mutex> lock(other.lock_);
  ranges_ = other.ranges_;
}

CBadSectorMap& CBadSectorMap::operator=(const CBadSectorMap& other) {
  if (this == &other) return *this;
  // Copying under the source's lock and only then taking our own means the two mutexes are never
  // held together, so a = b and b = a on two threads cannot deadlock.
  std::map<uint64_t, uint64_t> copy;
  {
    std::lock_guard<std::mutex> lock(other.lock_);
    copy = other.ranges_;
  }
  std::lock_guard<std::mutex> lock(lock_);
  ranges_ = std::move(copy);
  return *this;
}

void CBadSectorMap::Add(uint64_t start, uint64_t length) {
  if (length == 0) return;
  // The end is clamped rather than wrapped: start = max - 5 with length 10 gives end = max.
  uint64_t end = length > std::numeric_limits<uint64_t>::max() - start ? std::numeric_limits<uint64_t>::max()
                                                                        : start + length;
  std::lock_guard<std::mutex> lock(lock_);
  // Swallow every range that starts inside or touches [start, end).
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin()) {
    auto before = std::prev(it);
    // Touching counts as well as overlapping: with {10->20}, Add(20, 5) sees 20 >= 20 and leaves
    // one range {10->25}.
    if (before->second >= start) {
      start = before->first;
      end = std::max(end, before->second);
      it = ranges_.erase(before);
    }
  }
  // Later ranges that start at or before the new end, including one starting exactly at it, are
  // swallowed; after this the map stays disjoint, with at least one good sector between ranges.
  while (it != ranges_.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(start, end);
}

bool CBadSectorMap::Empty() const {
  std::lock_guard<std::mutex> lock(lock_);
  return ranges_.empty();
}

uint64_t CBadSectorMap::SectorCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  uint64_t total = 0;
  for (const auto& [start, end] : ranges_) total += end - start;
  return total;
}

std::vector<SectorRange> CBadSectorMap::Ranges() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<SectorRange> out;
  out.reserve(ranges_.size());
  for (const auto& [start, end] : ranges_) out.push_back({start, end - start});
  return out;
}

std::vector<SectorRange> CBadSectorMap::RangesIn(uint64_t first, uint64_t count) const {
  std::vector<SectorRange> out;
  if (count == 0) return out;
  const uint64_t end = count > std::numeric_limits<uint64_t>::max() - first ? std::numeric_limits<uint64_t>::max()
                                                                            : first + count;
  std::lock_guard<std::mutex> lock(lock_);
  auto it = ranges_.upper_bound(first);
  // Stepping back one catches a range that starts before `first` and reaches into the window; if
  // it ends earlier, lo >= hi below and it adds nothing.
  if (it != ranges_.begin()) --it;
  for (; it != ranges_.end() && it->first < end; ++it) {
    const uint64_t lo = std::max(first, it->first), hi = std::min(end, it->second);
    if (lo < hi) out.push_back({lo, hi - lo});
  }
  return out;
}

bool CBadSectorMap::Intersects(uint64_t first, uint64_t count) const {
  if (count == 0) return false;
  std::lock_guard<std::mutex> lock(lock_);
  if (ranges_.empty()) return false;
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin() && std::prev(it)->second > first) return true;
  // upper_bound gives a start strictly above `first`, so the subtraction cannot wrap, and it lies
  // inside when less than `count` away.
  return it != ranges_.end() && it->first - first < count;
}

uint64_t ReadGoodSectors(IStorageDev& device, void* buffer, uint64_t first, uint64_t count,
                         std::vector<SectorRange>* unreadable) {
  auto* out = static_cast<uint8_t*>(buffer);
  if (unreadable) unreadable->clear();
  // Sectors past the device's end are not bad: the device refuses them.
  const uint64_t sectors = device.GetSectorCount();
  // A reported size of 0 is taken as unknown, and every requested sector counts as usable.
  const uint64_t usable = sectors == 0 ? count : first >= sectors ? 0 : std::min(count, sectors - first);
  // A read that runs past the end is the device's to cut; what lies past it is zeros.
  const bool whole = usable > 0 && device.ReadSectors(out, first, count);
  if (usable < count) std::memset(out + SectorsToBytes(usable), 0, SectorsToBytes(count - usable));
  // Returning 0 here tells the caller there is nothing to parse.
  if (usable == 0 || whole) return usable;
  // Consecutive failures extend the last entry, so single-sector failures at 5, 6 and 7 become one
  // range {5, 3}.
  const auto lost = [&](uint64_t start, uint64_t length) {
    std::memset(out + SectorsToBytes(start - first), 0, SectorsToBytes(length));
    if (!unreadable) return;
    if (!unreadable->empty() && unreadable->back().start + unreadable->back().length == start)
      unreadable->back().length += length;
    else
      unreadable->push_back({start, length});
  };
  uint64_t good = usable;
  if (const auto* aware = dynamic_cast<const CBadSectorAwareDev*>(&device)) {
    // It has read around its bad sectors already; asking again sector by
    // sector would only read the good ones twice.
    for (const SectorRange& r : aware->Map().RangesIn(first, usable)) {
      lost(r.start, r.length);
      good -= r.length;
    }
    return good;
  }
  for (uint64_t i = 0; i < usable; ++i) {
    if (device.ReadSectors(out + SectorsToBytes(i), first + i, 1)) continue;
    lost(first + i, 1);
    --good;
  }
  return good;
}

namespace {

// A stretch not known to be bad: read whole, else sector by sector, the
// sectors that fail then going into the map.
bool ReadStretch(IStorageDev& device, CBadSectorMap& map, uint8_t* out, uint64_t first, uint64_t count) {
  std::vector<SectorRange> failed;
  const uint64_t good = ReadGoodSectors(device, out, first, count, &failed);
  for (const SectorRange& r : failed) map.Add(r.start, r.length);
  // A range that runs past the device's end is cut there, as a device cuts it.
  return failed.empty() && (good > 0 || count == 0);
}

}  // namespace

bool ReadAroundBadSectors(IStorageDev& device, CBadSectorMap& map, void* buffer, uint64_t first, uint64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  const std::vector<SectorRange> bad = map.RangesIn(first, count);
  if (bad.empty()) return ReadStretch(device, map, out, first, count);
  uint64_t at = first;
  const uint64_t end = count > std::numeric_limits<uint64_t>::max() - first ? std::numeric_limits<uint64_t>::max()
                                                                            : first + count;
  for (const SectorRange& r : bad) {
    // Each gap's own result is ignored because the call returns false anyway; ReadStretch is still
    // needed for the data and for adding new failures to the map.
    if (r.start > at) ReadStretch(device, map, out + SectorsToBytes(at - first), at, r.start - at);
    std::memset(out + SectorsToBytes(r.start - first), 0, SectorsToBytes(r.length));
    at = r.start + r.length;
  }
  if (at < end) ReadStretch(device, map, out + SectorsToBytes(at - first), at, end - at);
  return false;  // a known bad sector lies in the range
}

}  // namespace zida
