// Lost NTFS folders rebuilt from index entries, over arbitrary entries and
// orphans: few record numbers, so that entries collide, name each other in
// loops and claim the same record many times. Every orphan must end up in the
// tree exactly once, and the tree must stay a tree.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/FileNode.h"
#include "core/ByteReader.h"
#include "ntfs/NTFSIndexCatalogue.h"
#include "ntfs/NTFSTreeBuilder.h"

using namespace zida;

namespace {
constexpr size_t kEntryBytes = 10;
constexpr size_t kOrphanBytes = 6;
constexpr uint64_t kFirstRecord = 20;  // a few below the lowest user folder, and the root (5) now and then

uint64_t RecordOf(uint8_t b) { return b < 8 ? 5 : kFirstRecord + b % 64; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ByteReader r(data, size);
  const size_t entries = std::min<size_t>(data[0], (size - 2) / kEntryBytes);
  const bool viaStore = data[1] & 1;
  size_t pos = 2;

  NtfsIndexCatalogue catalogue;
  for (size_t i = 0; i < entries; ++i, pos += kEntryBytes) {
    IndexEntry e;
    e.fileReference = RecordOf(r.U8(pos)) | (uint64_t{r.U8(pos + 1) % 4u} << 48);
    e.key.parentReference = RecordOf(r.U8(pos + 2)) | (uint64_t{r.U8(pos + 3) % 4u} << 48);
    e.key.flags = (r.U8(pos + 4) & 0x80) ? 0 : 0x10000000;
    e.key.nameSpace = r.U8(pos + 4) % 4;
    e.key.modificationTime = r.U8(pos + 5);
    // Names from a small alphabet with the bad characters in it.
    static constexpr char16_t kAlphabet[] = {u'a', u'b', u'/', u'\0', u'.', u':', u'\\', u'c'};
    for (size_t c = 0; c < 3; ++c) e.key.name.push_back(kAlphabet[(r.U8(pos + 6 + c)) % 8]);
    e.key.nameLength = 3;
    // A few entries come from outside the volume.
    catalogue.Add(e, r.U8(pos + 9) < 16 ? 1 : 5000);
  }
  catalogue.Compact();

  RecordInfoList infos;
  for (; pos + kOrphanBytes <= size && infos.size() < 512; pos += kOrphanBytes) {
    CCommonFileRecordInfo info;
    info.parent = RecordOf(r.U8(pos + 1));
    info.parentSequence = r.U8(pos + 2) % 4;
    info.directory = r.U8(pos + 3) & 1;
    info.properties = std::make_unique<CNTFSFileProperties>(u"o" + std::u16string(1, char16_t(u'a' + infos.size() % 26)),
                                                            info.directory ? kAttrDirectory : 0, 0);
    info.properties->SetRecordNumber(RecordOf(r.U8(pos)));
    info.properties->SetRecordSector(pos);
    infos.push_back(std::move(info));
  }

  std::set<const IFileProperties*> orphans;
  for (const auto& info : infos) orphans.insert(info.properties.get());
  const NtfsFolderNames names(&catalogue, 1000, 9000);
  CFileNode root;
  if (viaStore) LinkStore(root, infos, nullptr, 0, nullptr, &names);
  else LinkOrphans(root, infos, nullptr, &names);

  // A tree: the walk ends, every node's parent is the node it was reached
  // from, and each orphan is there once.
  size_t orphansSeen = 0;
  std::vector<const CFileNode*> queue{&root};
  const size_t bound = 4 + 2 * infos.size() + catalogue.Size() * 2;
  for (size_t i = 0; i < queue.size(); ++i) {
    if (queue.size() > bound) __builtin_trap();
    for (const CFileNode* c = queue[i]->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (c->GetParent() != queue[i]) __builtin_trap();
      if (orphans.count(c->GetProperties())) ++orphansSeen;
      queue.push_back(c);
    }
  }
  if (orphansSeen != infos.size()) __builtin_trap();
  return 0;
}
