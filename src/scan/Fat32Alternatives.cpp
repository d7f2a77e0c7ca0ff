/*
 * Adds sibling entries to a FAT tree for files whose data may lie at a carved result elsewhere.
 * The carved results are first grouped by the low 16 bits of their start sector. The tree is then
 * walked folder by folder with a stack. A folder that gains entries has its children unlinked and
 * linked again, so that each file's new siblings follow it. Each sibling is a
 * CAlternativeProperties: the file's attributes, state, times and size, with a single run that
 * starts at the carved place.
 */
#include "scan/Fat32Alternatives.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "core/Types.h"
#include "fat/FATSignatureLinks.h"
#include "partition/SearchedPartitionInfo.h"
#include "raw/RawFileSet.h"

namespace zida {

namespace {

// A copy of a FAT file's properties under another name and with its own run.
class CAlternativeProperties : public CStoredFileProperties {
 public:
  // The new entry takes ownership of `runs` and copies everything else from `from`.
  CAlternativeProperties(const IFileProperties& from, std::u16string name, std::unique_ptr<CFATDataRunList> runs)
      : CStoredFileProperties(name, from.GetAttributes(), from.GetState()) {
    uint64_t creation = 0, modification = 0, access = 0;
    from.GetCreationTime(creation);
    from.GetModificationTime(modification);
    from.GetAccessTime(access);
    SetTimes(creation, modification, access);
    SetSize(from.GetSize());
    SetDataRunList(std::move(runs));
  }

  // Like the FAT entry it copies, it answers 1 whatever the mark was.
  uint8_t SetMark(uint8_t mark) override {
    mark_ = mark;
    return 1;
  }
};

}  // namespace

std::u16string AlternativeName(std::u16string_view name) {
  std::u16string out(name);
  const size_t dot = out.rfind(u'.');
  // "a.tar.gz" gives "a.tar#2.gz" and "notes" gives "notes#2". A leading dot also counts: ".rc"
  // gives "#2.rc".
  out.insert(dot == std::u16string::npos ? out.size() : dot, u"#2");
  return out;
}

size_t AddFat32Alternatives(CFileSystemNode& volume, const CSearchedPartitionInfo& partition,
                            const CRawFileSet& results) {
  const uint64_t dataStart = partition.firstDataSector;
  const uint32_t spc = partition.sectorsPerCluster;
  // Zero sectors per cluster would divide by zero below, so such a partition gets no alternatives.
  if (spc == 0) return 0;
  const uint64_t clusterBytes = uint64_t{spc} * kSectorSize;
  const uint64_t last = partition.start + partition.totalSectors;

  std::unordered_multimap<uint16_t, const CRawFileInfo*> byLowBits;
  results.ForEach([&](const CRawFileInfo& r) {
    // Only results strictly after the first data sector are kept, and only those up to the
    // partition's last sector.
    if (r.startSector > dataStart && r.startSector <= last)
      byLowBits.emplace(static_cast<uint16_t>(r.startSector & 0xFFFF), &r);
  });
  if (byLowBits.empty()) return 0;

  size_t added = 0;
  std::vector<CFileNode*> folders{&volume};
  // Every child goes into `order`, even the skipped ones, so that re-linking keeps the folder
  // complete.
  std::vector<std::pair<CFileNode*, std::vector<std::unique_ptr<CFileNode>>>> order;
  while (!folders.empty()) {
    CFileNode* folder = folders.back();
    folders.pop_back();
    order.clear();
    bool any = false;
    for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) {
      order.emplace_back(c, std::vector<std::unique_ptr<CFileNode>>{});
      const IFileProperties* p = c->GetProperties();
      if (!p) continue;
      if (c->IsFileSystemNode() == 1 && c->GetFileSystemType() == kFsRaw) continue;  // the carved files' own folder
      if (p->IsFolder()) {
        folders.push_back(c);
        continue;
      }
      const IDataRunList* runs = p->GetDataRunList();
      // A file needs a non-resident, non-sparse first run and a non-zero size to have a start
      // sector to compare.
      if (!runs || runs->RunCount() == 0 || runs->IsResident() || runs->RunAt(0).IsSparse() || p->GetSize() == 0)
        continue;
      const std::u16string_view name(p->GetName(), p->GetNameLength());
      const int typeId = FATFileTypeOf(name);
      if (typeId < 0) continue;
      const uint32_t type = static_cast<uint32_t>(typeId);
      // This is the absolute sector of the file's first cluster. Example: 0x12345 has the key
      // 0x2345, which it shares with a result at 0x52345.
      const uint64_t s = dataStart + runs->RunAt(0).start * spc;
      auto [from, to] = byLowBits.equal_range(static_cast<uint16_t>(s & 0xFFFF));
      // The multimap keeps no order among equal keys; the siblings follow the results' start sectors.
      std::vector<const CRawFileInfo*> matches;
      for (auto it = from; it != to; ++it) {
        // A result at the file's own start sector is the file itself, not an alternative.
        if (it->second->typeId == type && it->second->startSector != s) matches.push_back(it->second);
      }
      std::sort(matches.begin(), matches.end(),
                [](const CRawFileInfo* a, const CRawFileInfo* b) { return a->startSector < b->startSector; });
      // Because the list was sorted first, the cap keeps the results that start lowest.
      if (matches.size() > kMaxAlternativesPerFile) matches.resize(kMaxAlternativesPerFile);
      for (const CRawFileInfo* r : matches) {
        auto list = std::make_unique<CFATDataRunList>();
        // Integer division puts a result that is not cluster-aligned in the cluster that holds it.
        // With data at 100 and 8 sectors per cluster, sector 125 gives cluster 3. The cluster
        // count rounds up, so a size of 10000 with 4096-byte clusters gives 3.
        list->PushRun({(r->startSector - dataStart) / spc, (p->GetSize() + clusterBytes - 1) / clusterBytes});
        auto node = std::make_unique<CFileNode>();
        node->SetProperties(std::make_unique<CAlternativeProperties>(*p, AlternativeName(name), std::move(list)));
        order.back().second.push_back(std::move(node));
        any = true;
        ++added;
      }
    }
    // A folder that gained no entries keeps its children linked exactly as they were.
    if (!any) continue;
    // Re-link the children with each file's alternatives right after it.
    while (CFileNode* first = folder->GetFirstChild()) folder->RemoveChild(first);
    for (auto& [child, alternatives] : order) {
      folder->AppendChild(child);
      for (auto& a : alternatives) folder->AppendChild(std::move(a));
    }
  }
  return added;
}

}  // namespace zida
