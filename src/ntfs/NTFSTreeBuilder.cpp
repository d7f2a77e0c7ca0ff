#include "ntfs/NTFSTreeBuilder.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_set>
#include <string>
#include <unordered_map>

#include "catalogue/BuildProgress.h"
#include "core/Text.h"
#include "core/Types.h"
#include "catalogue/ClusterUseBitMap.h"
#include "ntfs/NTFSEvidence.h"
#include "formats/NTFSFileRecord.h"
#include "raw/RawFileSet.h"
#include "raw/RawTree.h"
#include "storage/IStorageDev.h"

namespace zida {

namespace {

constexpr uint64_t kRootDirectory = 5;
constexpr uint64_t kLowestAdoptingFolder = 25;  // lower numbers are system folders
constexpr uint16_t kRootSequence = 5;  // the root's record is never reused
// Folder chains longer than this are damage (or a loop through many folders).
constexpr size_t kMaxFolderChain = 256;
constexpr uint32_t kBatchSectors = 128;
constexpr size_t kSortEvery = 200000;
constexpr uint32_t kMaxRecordSectors = NtfsEvidenceCollector::kMaxRecordSectors;

constexpr uint32_t kTextFileProperties = 1610;
constexpr uint32_t kTextBuildingTree = 1702;
constexpr uint32_t kTextLostFiles = 1705;

static_assert(sizeof(void*) != 8 || sizeof(CCommonFileRecordInfo) == 24, "a summary outgrew 24 bytes");

bool Cancelled(int answer) { return answer == kBuildCancelled; }

int Step(IDIRBuildCallback* callback) { return callback ? callback->Step(1) : kBuildContinue; }

std::unique_ptr<CFileNode> NodeOf(CCommonFileRecordInfo& info) {
  auto node = std::make_unique<CFileNode>();
  node->SetProperties(std::unique_ptr<IFileProperties>(std::move(info.properties)));
  return node;
}

// -1, 0, 1 over the run lists, as the de-duplication orders them.
int CompareRuns(const IDataRunList* a, const IDataRunList* b) {
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  const size_t n = std::min(a->RunCount(), b->RunCount());
  for (size_t i = 0; i < n; ++i) {
    const DataRun& x = a->RunAt(i);
    const DataRun& y = b->RunAt(i);
    if (x.start != y.start) return x.start < y.start ? -1 : 1;
    if (x.length != y.length) return x.length < y.length ? -1 : 1;
  }
  if (a->RunCount() != b->RunCount()) return a->RunCount() < b->RunCount() ? -1 : 1;
  return 0;
}

int Compare(const CCommonFileRecordInfo& a, const CCommonFileRecordInfo& b) {
  const uint64_t ra = a.properties->GetRecordNumber();
  const uint64_t rb = b.properties->GetRecordNumber();
  if (ra != rb) return ra < rb ? -1 : 1;
  const std::u16string_view na(a.properties->GetName(), a.properties->GetNameLength());
  const std::u16string_view nb(b.properties->GetName(), b.properties->GetNameLength());
  if (const int c = na.compare(nb); c != 0) return c < 0 ? -1 : 1;
  if (a.parent != b.parent) return a.parent < b.parent ? -1 : 1;
  if (a.directory != b.directory) return a.directory ? -1 : 1;
  if (a.properties->GetSize() == 0 && b.properties->GetSize() == 0) return 0;
  return CompareRuns(a.properties->GetDataRunList(), b.properties->GetDataRunList());
}

const CCommonFileRecordInfo* InfoOf(const CFileNode* n) {
  return static_cast<const CCommonFileRecordInfo*>(n->GetSourceRecord());
}

// Of a node made from a summary (NodeOf), which took the properties.
uint64_t RecordNumberOf(const CFileNode* n) {
  return static_cast<const CNTFSFileProperties*>(n->GetProperties())->GetRecordNumber();
}

// Children are looked up by parent in lists sorted so: a multimap would cost
// several times the memory per file.
uint64_t ParentOf(const CCommonFileRecordInfo& info) { return info.parent; }
uint64_t ParentOf(const CFileNode* n) { return InfoOf(n)->parent; }
template <class T>
void SortByParent(std::vector<T>& items) {
  // Stable: children keep the order the records were read in.
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return ParentOf(a) < ParentOf(b); });
}

// The entries of `items` (sorted by ParentOf) whose parent is `parent`.
template <class T>
std::pair<typename std::vector<T>::iterator, typename std::vector<T>::iterator> WithParent(std::vector<T>& items,
                                                                                          uint64_t parent) {
  const auto first = std::partition_point(items.begin(), items.end(), [&](const T& t) { return ParentOf(t) < parent; });
  return {first, std::partition_point(first, items.end(), [&](const T& t) { return ParentOf(t) == parent; })};
}

bool IsAncestorOrSelf(const CFileNode* candidate, const CFileNode* of) {
  for (const CFileNode* p = of; p; p = p->GetParent())
    if (p == candidate) return true;
  return false;
}

// Finds the folder an orphan belongs in when its folder's record is gone:
// the index entries name that folder and its parent, and so on up to the
// root or to a folder of the tree. Folders made this way carry no data.
class FolderPlacer {
 public:
  FolderPlacer(CFileNode& root, const std::vector<CFileNode*>& orphans, const NtfsFolderNames& names)
      : root_(root), names_(names) {
    std::vector<CFileNode*> queue{&root};
    for (size_t i = 0; i < queue.size(); ++i) {
      Remember(queue[i]);
      for (CFileNode* c = queue[i]->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
    }
    for (CFileNode* o : orphans) Remember(o);
  }

  // The folder of record `record` as children with `sequence` in their
  // parent reference know it; null when it cannot be told. Folders rebuilt on
  // the way whose chain ends at an unknown folder wait in `Unplaced`.
  CFileNode* FolderFor(uint64_t record, uint16_t sequence) {
    std::vector<NtfsIndexCatalogue::Entry> chain;  // from `record` upwards
    std::set<uint64_t> seen;
    CFileNode* anchor = nullptr;
    uint64_t at = record;
    uint16_t sequenceAt = sequence;
    while (chain.size() < kMaxFolderChain) {
      if (at == kRootDirectory) {
        if (sequenceAt == 0 || sequenceAt == kRootSequence) anchor = &root_;
        break;
      }
      if (auto it = folders_.find(at); it != folders_.end()) {
        anchor = it->second;
        break;
      }
      // A chain that comes back to itself ends here, under "LostFiles".
      if (at < kLowestAdoptingFolder || !seen.insert(at).second) break;
      const auto entry = names_.FolderEntry(at, sequenceAt);
      if (!entry) break;
      chain.push_back(*entry);
      at = entry->ParentRecord();
      sequenceAt = entry->ParentSequence();
    }
    CFileNode* parent = anchor;
    for (auto e = chain.rbegin(); e != chain.rend(); ++e) {
      auto node = std::make_unique<CFileNode>();
      auto p = std::make_unique<CNTFSFileProperties>(names_.Name(*e), kAttrDirectory, kStateReconstructed);
      p->SetTimes(e->creationTime, e->modificationTime, e->accessTime);
      p->SetRecordNumber(e->Record());
      node->SetProperties(std::move(p));
      CFileNode* made = node.get();
      folders_.emplace(e->Record(), made);
      if (parent) parent->AddChild(node.release());
      else unplaced_.push_back(std::move(node));
      parent = made;
    }
    return parent;
  }

  std::vector<std::unique_ptr<CFileNode>>& Unplaced() { return unplaced_; }

 private:
  void Remember(CFileNode* n) {
    if (!n->IsFolder()) return;
    const auto* p = dynamic_cast<const CNTFSFileProperties*>(n->GetProperties());
    const uint64_t number = p ? p->GetRecordNumber() : kUnknownRecordNumber;
    if (number == kUnknownRecordNumber || number < kLowestAdoptingFolder) return;
    folders_.emplace(number, n);  // the first one seen keeps the number
  }

  CFileNode& root_;
  const NtfsFolderNames& names_;
  std::unordered_map<uint64_t, CFileNode*> folders_;
  std::vector<std::unique_ptr<CFileNode>> unplaced_;
};

}  // namespace

void SortAndDropDuplicates(RecordInfoList& infos) {
  // Of equal summaries the one read at its place in an MFT is kept, not a
  // copy found elsewhere on the volume.
  std::stable_sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) {
    const int c = Compare(a, b);
    return c != 0 ? c < 0 : (a.store >= 0 && b.store < 0);
  });
  infos.erase(std::unique(infos.begin(), infos.end(), [](const auto& a, const auto& b) { return Compare(a, b) == 0; }),
              infos.end());
}

bool LinkOrphans(CFileNode& folder, RecordInfoList& infos, IDIRBuildCallback* callback,
                 const NtfsFolderNames* names) {
  std::vector<CFileNode*> orphans;
  // Until they find a place the nodes are owned here.
  std::vector<std::unique_ptr<CFileNode>> owned;
  for (auto& info : infos) {
    if (!info.properties) continue;  // linked already
    owned.push_back(NodeOf(info));
    owned.back()->SetSourceRecord(&info);
    orphans.push_back(owned.back().get());
  }
  std::vector<CFileNode*> byParent = orphans;
  SortByParent(byParent);

  bool cancelled = false;
  for (CFileNode* dir : orphans) {
    const uint64_t number = RecordNumberOf(dir);
    if (!InfoOf(dir)->directory || number == kUnknownRecordNumber || number < kLowestAdoptingFolder) continue;
    auto [first, last] = WithParent(byParent, number);
    for (auto it = first; it != last; ++it) {
      CFileNode* child = *it;
      if (child->GetParent() || IsAncestorOrSelf(child, dir)) continue;
      dir->AddChild(child);
    }
    if (Cancelled(Step(callback))) {
      cancelled = true;
      break;
    }
  }

  std::vector<std::unique_ptr<CFileNode>> rebuiltLost;
  const bool unplaced = std::any_of(orphans.begin(), orphans.end(), [](const CFileNode* o) { return !o->GetParent(); });
  if (names && unplaced && !cancelled) {
    FolderPlacer placer(folder, orphans, *names);
    for (CFileNode* o : orphans) {
      if (o->GetParent()) continue;
      CFileNode* target = placer.FolderFor(InfoOf(o)->parent, InfoOf(o)->parentSequence);
      if (target && !IsAncestorOrSelf(o, target)) target->AddChild(o);
    }
    rebuiltLost = std::move(placer.Unplaced());
  }

  auto lost = std::make_unique<CFileNode>();
  lost->SetProperties(std::make_unique<CNTFSFileProperties>(BuildText(callback, kTextLostFiles),
                                                            kAttrDirectory, kStateLost));
  std::map<uint64_t, std::vector<CFileNode*>> lostFilesByParent;
  for (CFileNode* o : orphans) {
    if (o->GetParent()) continue;
    if (InfoOf(o)->directory) lost->AddChild(o);
    else lostFilesByParent[InfoOf(o)->parent].push_back(o);
  }
  // Named folders whose own place is unknown.
  for (auto& r : rebuiltLost) lost->AddChild(r.release());
  int number = 1;
  for (auto& [parent, files] : lostFilesByParent) {
    auto group = std::make_unique<CFileNode>();
    group->SetProperties(std::make_unique<CNTFSFileProperties>(u"#Dir" + ToUtf16(std::to_string(number++)),
                                                               kAttrDirectory, kStateReconstructed));
    for (CFileNode* f : files) group->AddChild(f);
    lost->AddChild(group.release());
  }
  // Every orphan is linked now, into the tree or into "LostFiles".
  for (auto& node : owned) node.release()->SetSourceRecord(nullptr);
  if (lost->GetFirstChild()) folder.AddChild(lost.release());
  return !cancelled;
}

bool LinkStore(CFileNode& folder, RecordInfoList& infos, const MftLocation* mft, uint64_t volumeStart,
               IDIRBuildCallback* callback, const NtfsFolderNames* names) {
  // Sorted by parent in place: a list of pointers would cost 8 bytes a file
  // at the build's peak. Each summary's place goes into `store`, which a
  // store's own list does not need, and gives the orphans back their order.
  // Memory runs out long before 2^31 summaries.
  for (size_t i = 0; i < infos.size(); ++i) infos[i].store = static_cast<int32_t>(i);
  const auto byPlace = [](const CCommonFileRecordInfo& a, const CCommonFileRecordInfo& b) { return a.store < b.store; };
  std::sort(infos.begin(), infos.end(), [](const CCommonFileRecordInfo& a, const CCommonFileRecordInfo& b) {
    return a.parent != b.parent ? a.parent < b.parent : a.store < b.store;
  });
  // A folder number met again (a stale copy of the folder) links nothing more.
  std::unordered_set<uint64_t> linked;

  std::deque<std::pair<CFileNode*, uint64_t>> queue{{&folder, kRootDirectory}};
  while (!queue.empty()) {
    auto [dir, key] = queue.front();
    queue.pop_front();
    if (!linked.insert(key).second) continue;
    auto [first, last] = WithParent(infos, key);
    for (auto it = first; it != last; ++it) {
      CCommonFileRecordInfo& info = *it;
      if (!info.properties) continue;  // linked already
      const uint64_t sector = info.properties->GetRecordSector();
      uint64_t number = info.properties->GetRecordNumber();
      std::unique_ptr<CFileNode> node = NodeOf(info);
      CFileNode* added = node.get();
      dir->AddChild(node.release());
      if (info.directory) {
        if (number == kUnknownRecordNumber && mft) number = mft->RecordNumberAt(volumeStart, sector);
        if (number != kUnknownRecordNumber && number != kRootDirectory) queue.emplace_back(added, number);
      }
      if (Cancelled(Step(callback))) return false;
    }
  }
  std::sort(infos.begin(), infos.end(), byPlace);
  return LinkOrphans(folder, infos, callback, names);
}

namespace {

struct RecordStore {
  const MftLocation* mft = nullptr;
  RecordInfoList infos;
};

// The bytes of a non-resident $ATTRIBUTE_LIST, read through its runs.
std::vector<uint8_t> ReadListData(IStorageDev& device, const NtfsAttribute& a, uint64_t volumeStart, uint32_t k) {
  std::vector<uint8_t> data;
  const uint64_t size = std::min<uint64_t>(a.header.dataSize, kMaxAttributeListBytes);
  CNoneResidentNTFSDataRunList runs;
  const ConstBytes pairs = a.MappingPairs();
  runs.DecodeMappingPairs(pairs.data(), pairs.size());
  ReadThroughRuns(runs, size, volumeStart, k, device, [&](const uint8_t* bytes, size_t n) {
    data.insert(data.end(), bytes, bytes + n);
    return 0;
  });
  return data;
}

// Loads the extension records named by the record's $ATTRIBUTE_LIST.
void AttachExtensions(FileRecord& record, uint64_t ownNumber, const MftLocation* mft, IStorageDev& device,
                      uint64_t volumeStart, uint32_t k) {
  if (!mft) return;
  const auto list = record.FindAttribute(kAttrAttributeList);
  if (!list) return;
  std::vector<uint8_t> nonResident;
  ConstBytes value;
  if (list->header.IsResident()) {
    value = list->ResidentValue();
  } else {
    nonResident = ReadListData(device, *list, volumeStart, k);
    value = nonResident;
  }
  std::set<uint64_t> done;
  for (const AttributeListEntry& e : ReadAttributeList(value)) {
    const uint64_t n = e.Record();
    if (n == ownNumber || done.count(n) || done.size() >= kMaxAttributeListEntries) continue;
    done.insert(n);
    const uint64_t sector = mft->RecordSector(volumeStart, n);
    if (sector == kUnknownSector) continue;
    FileRecord ext;
    if (!ext.Load(device, sector, SectorsToBytes(mft->recordSectors))) continue;
    // A reused slot belongs to another file now.
    if (ownNumber != kUnknownRecordNumber && ext.Header().BaseRecord() != ownNumber) continue;
    record.AddExtension(std::move(ext));
  }
}

std::u16string ReadVolumeLabel(IStorageDev& device, uint64_t mftSector, uint32_t recordSectors) {
  if (mftSector == kUnknownSector) return {};
  FileRecord volume;
  if (!volume.Load(device, mftSector + 3 * recordSectors, SectorsToBytes(recordSectors))) return {};
  if (SystemFileNumber(volume.Bytes()) != 3) return {};
  const auto a = volume.FindAttribute(kAttrVolumeName);
  if (!a || !a->header.IsResident()) return {};
  const ConstBytes v = a->ResidentValue();
  std::u16string label;
  for (size_t i = 0; i + 1 < v.size(); i += 2) label.push_back(static_cast<char16_t>(v[i] | (v[i + 1] << 8)));
  if (label.empty() || label.size() > 64) return {};
  return label;
}

}  // namespace

std::unique_ptr<CFileNode> BuildNtfsTree(const NtfsTreeJob& job) {
  if (!job.partition || !job.device || job.partition->GetRecordKind() != kRecordNtfs) return nullptr;
  const CSearchedNTFSPartitionInfo& cand = *job.partition;
  IStorageDev& device = *job.device;
  IDIRBuildCallback* callback = job.callback;
  const uint64_t start = cand.start;
  const uint32_t k = cand.sectorsPerCluster;
  if (k == 0) return nullptr;
  const uint64_t end = start + cand.totalSectors;

  // One store per $MFT that lies where its own first run says.
  std::vector<RecordStore> stores;
  const MftLocation* candidateMft = nullptr;
  if (job.mftLocations) {
    for (const MftLocation& loc : *job.mftLocations) {
      if (loc.sectorsPerCluster != k || loc.extents.empty() || loc.extents.front().vcn != 0) continue;
      const uint64_t lcn = loc.extents.front().lcn;
      if (lcn == kSparseRunStart || lcn > (loc.sector - start) / k || loc.sector < start ||
          start + lcn * k != loc.sector)
        continue;
      uint64_t highest = 0;
      for (const NtfsExtent& e : loc.extents)
        if (e.lcn != kSparseRunStart) highest = std::max(highest, e.lcn + e.length);
      if (highest > cand.clusters) continue;
      stores.push_back({&loc, {}});
      if (loc.sector == cand.mftSector) candidateMft = &loc;
    }
  }
  if (!candidateMft && !stores.empty()) candidateMft = stores.front().mft;

  // Batches of at most 128 sectors over the remembered record ranges inside the candidate.
  struct Batch {
    uint64_t first, last, rangeEnd;
  };
  std::vector<Batch> batches;
  if (job.recordRanges) {
    for (auto [first, last] : *job.recordRanges) {
      first = std::max(first, start);
      last = std::min(last, end);
      for (uint64_t b = first; b < last; b += kBatchSectors)
        batches.push_back({b, std::min(b + kBatchSectors, last), last});
    }
  }

  bool cancelled = false;
  RecordInfoList collected;
  RecordInfoList outside;
  std::vector<uint64_t> liveNumbers;  // numbers the live MFT holds a record for

  if (callback && Cancelled(callback->BeginStage(BuildText(callback, kTextFileProperties),
                                                 static_cast<uint32_t>(batches.size()))))
    cancelled = true;
  // A batch is read with the sectors a record starting in its last sector
  // may still need, up to the end of its range.
  std::vector<uint8_t> buffer(size_t{kBatchSectors + kMaxRecordSectors} * kSectorSize);
  size_t sinceSort = 0;
  for (size_t b = 0; b < batches.size() && !cancelled && !(callback && callback->NodeCapReached()); ++b) {
    const auto [first, last, rangeEnd] = batches[b];
    const uint64_t count = last - first;
    const uint64_t readable = std::min<uint64_t>(rangeEnd - first, count + kMaxRecordSectors);
    std::fill(buffer.begin(), buffer.end(), 0);
    ReadGoodSectors(device, buffer.data(), first, readable);  // records around a bad sector still count
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t* at = buffer.data() + i * kSectorSize;
      uint32_t signature;
      std::memcpy(&signature, at, 4);
      if (signature != kFileRecordSignature) continue;
      const uint32_t recordSectors = DecodeFileRecordHeader(ConstBytes(at, kSectorSize)).RecordSectors();
      if (recordSectors > kMaxRecordSectors || i + recordSectors > readable) continue;
      const uint64_t s = first + i;
      FileRecord record;
      if (!record.Attach(MutableBytes(at, SectorsToBytes(recordSectors)), s)) continue;
      const FileRecordHeader header = record.Header();

      int store = -1;
      uint64_t number = kUnknownRecordNumber;
      for (size_t st = 0; st < stores.size(); ++st) {
        number = stores[st].mft->RecordNumberAt(start, s);
        if (number != kUnknownRecordNumber) {
          store = static_cast<int>(st);
          break;
        }
      }
      if (store >= 0 && stores[store].mft == candidateMft && cand.storeAssignment != 0) liveNumbers.push_back(number);
      if (header.BaseRecord() != 0 || SystemFileNumber(record.Bytes()) != -1) continue;
      if (cand.mftOnly == 1 && store < 0) continue;
      if (cand.storeAssignment == 0) store = -1;
      if (store < 0) number = header.HasRecordNumber() ? header.recordNumber : kUnknownRecordNumber;

      AttachExtensions(record, number, store >= 0 ? stores[store].mft : candidateMft, device, start, k);
      std::unique_ptr<NtfsRecordSummary> summary = ReadNtfsRecordSummary(record, k);
      if (!summary || !KeepNtfsRecord(*summary)) continue;
      // The cap on entries: what was collected is kept, the rest left out.
      if (callback && !callback->TakeNodes(summary->links.size() + 1)) break;
      CCommonFileRecordInfo info;
      info.directory = summary->directory;
      info.parent = summary->parent;
      info.parentSequence = summary->parentSequence;
      summary->properties->SetRecordNumber(number);
      info.properties = std::move(summary->properties);
      info.store = store;
      // Every name of a record with hard links is an entry of its own folder.
      for (NtfsLink& link : summary->links) {
        CCommonFileRecordInfo other;
        other.directory = info.directory;
        other.parent = link.parent;
        link.properties->SetRecordNumber(number);
        other.properties = std::move(link.properties);
        other.store = store;
        collected.push_back(std::move(other));
      }
      collected.push_back(std::move(info));
      ++sinceSort;
    }
    if (sinceSort >= kSortEvery) {
      SortAndDropDuplicates(collected);
      sinceSort = 0;
    }
    if (Cancelled(Step(callback))) cancelled = true;
  }
  SortAndDropDuplicates(collected);
  std::sort(liveNumbers.begin(), liveNumbers.end());
  std::vector<size_t> perStore(stores.size());
  for (const auto& info : collected)
    if (info.store >= 0) ++perStore[info.store];
  for (size_t st = 0; st < stores.size(); ++st) stores[st].infos.reserve(perStore[st]);
  for (auto& info : collected) {
    if (info.store >= 0) {
      stores[info.store].infos.push_back(std::move(info));
    } else if (!std::binary_search(liveNumbers.begin(), liveNumbers.end(), info.properties->GetRecordNumber())) {
      // Copies of records found outside every MFT (shadow-copy stores hold
      // many) only fill in what the live MFT lacks: its own records are newer.
      outside.push_back(std::move(info));
    }
  }
  RecordInfoList().swap(collected);
  std::vector<uint64_t>().swap(liveNumbers);

  auto volume = std::make_unique<CFileSystemNode>();
  volume->SetProperties(std::make_unique<CNTFSFileProperties>(
      ToUtf16(std::to_string(job.partitionIndex + 1) + " NTFS"), kAttrDirectory, 0));
  volume->SetVolumeLocation(start, k);
  volume->SetFileSystemType(kFsNtfs);
  std::u16string label =
      ReadVolumeLabel(device, cand.mftSector, candidateMft ? candidateMft->recordSectors : 2);
  if (label.empty()) label = cand.label;
  volume->SetVolumeLabel(label);

  if (!cancelled) {
    size_t summaries = outside.size();
    for (const RecordStore& st : stores) summaries += st.infos.size();
    if (callback && Cancelled(callback->BeginStage(BuildText(callback, kTextBuildingTree),
                                                   static_cast<uint32_t>(summaries))))
      cancelled = true;
  }
  const NtfsFolderNames names(job.indexCatalogue, start, end);
  for (RecordStore& st : stores) {
    if (cancelled) break;
    CFileNode placeholder;
    if (!LinkStore(placeholder, st.infos, st.mft, start, callback, &names)) cancelled = true;
    RecordInfoList().swap(st.infos);
    while (CFileNode* child = placeholder.GetFirstChild()) {
      placeholder.RemoveChild(child);
      volume->AddChild(child);
    }
  }
  if (!cancelled && !LinkOrphans(*volume, outside, callback, &names)) cancelled = true;

  // Carved files that start in clusters no file of the volume uses.
  if (!cancelled && job.rawFiles && job.rawFiles->Count() > 0) {
    CClusterUseBitMap used(start, k, cand.clusters);
    used.FillFromTree(*volume);
    if (std::unique_ptr<CFileSystemNode> raw = BuildRawTree(&device, job.rawFiles, &used, callback, false))
      volume->AddChild(raw.release());
  }

  if (!volume->GetFirstChild()) return nullptr;
  return volume;
}

}  // namespace zida
