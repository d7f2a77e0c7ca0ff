/*
 * Keeps carved-file records keyed by start sector, one per sector, up to the settings' cap; the
 * map's order gives the tree builder start-sector order, and Clear puts the shared cursor back at
 * the end.
 */
#include "raw/RawFileSet.h"

#include "core/Log.h"

namespace zida {

CRawFileInfo* CRawFileSet::Insert(std::unique_ptr<CRawFileInfo> record) {
  if (!record) return nullptr;
  const uint64_t sector = record->startSector;
  // A record at a sector already held skips the cap test, so it is turned away by try_emplace
  // below and is not counted as dropped for the cap.
  if (records_.size() >= settings_.maxCarvedFiles && !records_.count(sector)) {
    // The post-increment compares the old count, so only the first drop is logged.
    if (droppedForCap_++ == 0)
      LogWarning("signature scan: %llu carved files kept, the cap; further ones are left out",
                 static_cast<unsigned long long>(records_.size()));
    return nullptr;
  }
  auto [it, inserted] = records_.try_emplace(sector, std::move(record));
  return inserted ? it->second.get() : nullptr;
}

CRawFileInfo* CRawFileSet::Find(uint64_t startSector) const {
  const auto it = records_.find(startSector);
  return it == records_.end() ? nullptr : it->second.get();
}

void CRawFileSet::Clear() {
  records_.clear();
  droppedForCap_ = 0;
  // Clearing invalidates any old cursor, so it is reset to the new end.
  cursor_ = records_.end();
}

}  // namespace zida
