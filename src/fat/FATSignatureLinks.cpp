#include "fat/FATRawSeam.h"

namespace zida {

// SEAM (see the header): these answer "nothing" until the signature scan's
// result set and file-type table exist.

int FATFileTypeOf(std::u16string_view) { return -1; }

bool RawFileStartsAt(const CRawFileSet*, uint64_t, int) { return false; }

std::unique_ptr<CFileNode> BuildFATRawFiles(CRawFileSet*, IStorageDev*, const std::vector<bool>&, uint64_t, uint32_t,
                                            uint64_t, IDIRBuildCallback*) {
  return nullptr;
}

}  // namespace zida
