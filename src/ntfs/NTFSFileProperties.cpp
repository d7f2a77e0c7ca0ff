#include "ntfs/NTFSFileProperties.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/Types.h"
#include "formats/NTFSFileRecord.h"

namespace zida {

// Trees hold one for each of millions of files: 88 bytes, one size class of
// the allocator below 104.
static_assert(sizeof(void*) != 8 || sizeof(CNTFSFileProperties) == 88, "NTFS properties outgrew their allocator class");

CNTFSFileProperties::CNTFSFileProperties(std::u16string_view name, uint16_t attributes, uint16_t state)
    : CStoredFileProperties(name.substr(0, kMaxNameLength), attributes, state) {}

namespace {
constexpr uint32_t kFnDirectoryFlag = 0x10000000;
constexpr uint32_t kStandardAttributesTaken = 0x01 | 0x02 | 0x04 | 0x20;
constexpr uint16_t kDataCompressedFlag = 0x0001;
constexpr uint16_t kDataEncryptedFlag = 0x4000;
// Names of one record: Windows allows 1024 hard links, Linux's ntfs3 4000.
// Most of them lie in extension records.
constexpr size_t kMaxNames = 4096;
}  // namespace

// Fills the private fields; a friend of the properties class.
struct NtfsRecordReader {
  static std::unique_ptr<NtfsRecordSummary> Read(const FileRecord& record, uint32_t sectorsPerCluster) {
    if (!record.IsValid()) return nullptr;
    const auto fnAttr0 = record.FindAttribute(kAttrFileName, 0);
    if (!fnAttr0) return nullptr;
    const auto fn0 = ReadFileName(*fnAttr0);
    if (!fn0) return nullptr;
    std::optional<FileNameValue> fn1;
    if (const auto fnAttr1 = record.FindAttribute(kAttrFileName, 1)) fn1 = ReadFileName(*fnAttr1);

    // The Win32 name when the record has one second (the DOS name comes first then).
    const FileNameValue& used = (fn1 && fn1->nameSpace == 1) ? *fn1 : *fn0;
    if (used.name.empty()) return nullptr;

    auto summary = std::make_unique<NtfsRecordSummary>();
    auto p = std::make_unique<CNTFSFileProperties>();
    p->SetNameText(std::u16string_view(used.name).substr(0, CNTFSFileProperties::kMaxNameLength));
    if (used.flags & kFnDirectoryFlag) p->attributes_ |= kAttrDirectory;
    p->creationTime_ = p->modificationTime_ = p->accessTime_ = used.creationTime;
    int64_t size = static_cast<int64_t>(used.dataSize);

    // The name shown lies in its own parent (with hard links the other names
    // lie in other folders); else a real folder of the other names.
    const FileNameValue* parentFrom = &used;
    if (used.ParentRecord() < 5) {
      if (fn1 && fn1->ParentRecord() >= 5) {
        parentFrom = &*fn1;
      } else if (fn0->ParentRecord() >= 5) {
        parentFrom = &*fn0;
      }
    }
    summary->parent = parentFrom->ParentRecord();
    summary->parentSequence = parentFrom->ParentSequence();

    if (const auto si = record.FindAttribute(kAttrStandardInformation)) {
      if (const auto v = ReadStandardInformation(*si)) {
        p->creationTime_ = v->creationTime;
        p->modificationTime_ = v->modificationTime;
        p->accessTime_ = v->accessTime;
        p->attributes_ |= static_cast<uint16_t>(v->fileAttributes & kStandardAttributesTaken);
      }
    }
    const FileRecordHeader header = record.Header();
    if (!header.InUse()) p->state_ |= kStateDeleted;
    summary->directory = header.IsDirectory();
    // A folder record whose name lacks the folder flag is still a folder:
    // shown as a file of size 0 it would be dropped with everything below it.
    if (summary->directory) p->attributes_ |= kAttrDirectory;

    // Extents by starting VCN, so that pieces from extension records line up.
    std::map<uint64_t, std::vector<DataRun>> pieces;
    bool resident = false;
    uint64_t initialized = UINT64_MAX;
    // A file of many fragments continues its runs in one $DATA per extension record.
    for (const NtfsAttribute& a : record.Attributes(kAttrData, kMaxAttributeListEntries)) {
      if (a.header.IsNamed()) continue;
      if (a.header.flags & kDataCompressedFlag) p->attributes_ |= kAttrCompressed;
      if (a.header.flags & kDataEncryptedFlag) p->attributes_ |= kAttrEncrypted;
      if (a.header.IsResident()) {
        // Where the value lies inside its record, for the recovery writer.
        p->runs_ = std::make_unique<CResidentNTFSDataRunList>(
            Owner(record, a).DeviceSector(), static_cast<uint32_t>(a.offset + a.header.valueOffset));
        size = a.header.valueLength;
        resident = true;
        break;
      }
      CNoneResidentNTFSDataRunList decoded;
      const ConstBytes pairs = a.MappingPairs();
      decoded.DecodeMappingPairs(pairs.data(), pairs.size());
      std::vector<DataRun>& runs = pieces[a.header.startVcn];
      for (size_t r = 0; r < decoded.RunCount(); ++r) runs.push_back(decoded.RunAt(r));
      if (a.header.startVcn == 0) {
        const int64_t dataSize = static_cast<int64_t>(a.header.dataSize);
        if (size <= 0 || size < dataSize) size = dataSize;
        initialized = a.header.initializedSize;
      }
    }
    if (!resident) {
      auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
      for (const auto& [vcn, runs] : pieces)
        for (const DataRun& run : runs) list->PushRun(run);
      if (list->RunCount() > 0) p->runs_ = std::move(list);
    }
    // Encrypted wins: the writer imports such files raw, whatever their compression.
    if ((p->attributes_ & kAttrCompressed) && (p->attributes_ & kAttrEncrypted)) p->attributes_ &= ~kAttrCompressed;
    // Past its initialized size a file reads as zeros, whatever its clusters
    // hold (preallocated space). Compressed and encrypted data keep their own
    // layout and are written as they are.
    if (p->runs_ && !resident && initialized < static_cast<uint64_t>(std::max<int64_t>(size, 0)) &&
        !(p->attributes_ & (kAttrCompressed | kAttrEncrypted)))
      p->runs_->SetValidBytes(initialized);

    if (size < 0) {
      uint64_t clusters = 0;
      if (p->runs_)
        for (size_t r = 0; r < p->runs_->RunCount(); ++r) clusters += p->runs_->RunAt(r).length;
      size = static_cast<int64_t>(clusters * sectorsPerCluster * kSectorSize);
    }
    p->size_ = size < 0 ? 0 : static_cast<uint64_t>(size);
    summary->size = size;
    p->recordSector_ = record.DeviceSector();
    if (record.ExtensionCount() > 0) {
      p->extensionSectors_ = std::make_unique<std::vector<uint64_t>>();
      for (size_t e = 0; e < record.ExtensionCount(); ++e) p->extensionSectors_->push_back(record.Extension(e).DeviceSector());
    }
    // Folders have one name; more on a damaged record would copy a subtree.
    if (!summary->directory) summary->links = Links(record, used, *p);
    summary->properties = std::move(p);
    return summary;
  }

  // Every other name of the record but DOS aliases, each once, as a copy of
  // the properties under that name.
  static std::vector<NtfsLink> Links(const FileRecord& record, const FileNameValue& shown,
                                     const CNTFSFileProperties& p) {
    std::vector<NtfsLink> links;
    std::set<std::pair<uint64_t, std::u16string>> seen{{shown.ParentRecord(), shown.name}};
    for (const NtfsAttribute& a : record.Attributes(kAttrFileName, kMaxNames)) {
      const auto fn = ReadFileName(a);
      if (!fn || fn->nameSpace == kNameSpaceDos || fn->name.empty()) continue;
      if (!seen.emplace(fn->ParentRecord(), fn->name).second) continue;
      auto copy = std::make_unique<CNTFSFileProperties>(fn->name, p.attributes_, p.state_);
      copy->size_ = p.size_;
      copy->creationTime_ = p.creationTime_;
      copy->modificationTime_ = p.modificationTime_;
      copy->accessTime_ = p.accessTime_;
      copy->recordSector_ = p.recordSector_;
      if (p.extensionSectors_) copy->extensionSectors_ = std::make_unique<std::vector<uint64_t>>(*p.extensionSectors_);
      copy->runs_ = CopyRuns(p.runs_.get());
      links.push_back({std::move(copy), fn->ParentRecord()});
    }
    return links;
  }

  static std::unique_ptr<IDataRunList> CopyRuns(const IDataRunList* runs) {
    if (!runs) return nullptr;
    std::unique_ptr<IDataRunList> copy;
    if (runs->IsResident()) {
      copy = std::make_unique<CResidentNTFSDataRunList>(runs->RunAt(0).start, runs->GetResidentOffset());
    } else {
      copy = std::make_unique<CNoneResidentNTFSDataRunList>();
      for (size_t r = 0; r < runs->RunCount(); ++r) copy->PushRun(runs->RunAt(r));
    }
    copy->SetValidBytes(runs->GetValidBytes());
    return copy;
  }

  // The record (base or extension) an attribute lies in.
  static const FileRecord& Owner(const FileRecord& record, const NtfsAttribute& a) {
    auto inside = [&](const FileRecord& r) {
      const ConstBytes b = r.Bytes();
      return a.bytes.data() >= b.data() && a.bytes.data() < b.data() + b.size();
    };
    if (inside(record)) return record;
    for (size_t e = 0; e < record.ExtensionCount(); ++e)
      if (inside(record.Extension(e))) return record.Extension(e);
    return record;
  }
};

std::unique_ptr<NtfsRecordSummary> ReadNtfsRecordSummary(const FileRecord& record, uint32_t sectorsPerCluster) {
  return NtfsRecordReader::Read(record, sectorsPerCluster);
}

bool KeepNtfsRecord(const NtfsRecordSummary& s) {
  if (s.size < 0 || !s.properties) return false;
  return s.directory || s.properties->GetDataRunList() != nullptr || s.size <= 900;
}

}  // namespace zida
