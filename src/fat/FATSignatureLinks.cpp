/*
 * Links FAT names and sectors to the signature scan: it maps an extension to a file-type id, tests
 * for a carved file of one type at a sector, and builds the raw-files subtree.
 */
#include "fat/FATSignatureLinks.h"

#include "raw/FileTypeTable.h"
#include "raw/RawFileSet.h"
#include "raw/RawTree.h"

namespace zida {

int FATFileTypeOf(std::u16string_view name) {
  // A name with no dot gives -1; for "a.tar.gz" only "gz" is looked up.
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return -1;
  const uint32_t id = TypeOfExtension(name.substr(dot + 1));
  // Id 0 and ids beyond int's range both give -1, so the cast never yields a negative id.
  return id == 0 || id > 0x7FFFFFFF ? -1 : static_cast<int>(id);
}

bool RawFileStartsAt(const CRawFileSet* rawFiles, uint64_t sector, int typeId) {
  if (!rawFiles || typeId < 0) return false;
  const CRawFileInfo* file = rawFiles->Find(sector);
  // A carved file of another type at the same sector gives false.
  return file && file->typeId == static_cast<uint32_t>(typeId);
}

std::unique_ptr<CFileNode> BuildFATRawFiles(CRawFileSet* rawFiles, IStorageDev* device, IIsClusterUsed* clusterUse,
                                            IDIRBuildCallback* callback) {
  // A null or empty set gives no subtree.
  if (!rawFiles || rawFiles->Count() == 0) return nullptr;
  return BuildRawTree(device, rawFiles, clusterUse, callback, false);
}

}  // namespace zida
