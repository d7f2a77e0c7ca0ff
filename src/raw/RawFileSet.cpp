#include "raw/RawFileSet.h"

namespace zida {

CRawFileInfo* CRawFileSet::Insert(std::unique_ptr<CRawFileInfo> record) {
  if (!record) return nullptr;
  const uint64_t sector = record->startSector;
  auto [it, inserted] = records_.try_emplace(sector, std::move(record));
  return inserted ? it->second.get() : nullptr;
}

CRawFileInfo* CRawFileSet::Find(uint64_t startSector) const {
  const auto it = records_.find(startSector);
  return it == records_.end() ? nullptr : it->second.get();
}

void CRawFileSet::Clear() {
  records_.clear();
  cursor_ = records_.end();
}

}  // namespace zida
