#pragma once

// The folders that directory indexes name. A folder whose own file record is
// gone is still named, with its record number and its parent, by its entry
// in its parent's index; the scan keeps those entries so the tree build can
// give lost folders back their names and places.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/NTFSStructures.h"

namespace zida {

class FileRecord;

class NtfsIndexCatalogue {
 public:
  // A disk of hostile index blocks must not grow the catalogue without end;
  // a record reused over and over keeps only a few of its names.
  // At most about 32 MiB of entries and 32 MiB of names (twice that while compacting).
  static constexpr size_t kMaxEntries = 500000;
  static constexpr size_t kMaxNameUnits = 16u << 20;
  static constexpr size_t kMaxEntriesPerRecord = 16;

  // One folder entry, as far as the tree build needs it.
  struct Entry {
    uint64_t reference = 0;        // the folder: record number and sequence number
    uint64_t parentReference = 0;  // the folder it is in
    uint64_t creationTime = 0, modificationTime = 0, accessTime = 0;
    // Lowest and highest device sector where this entry was seen.
    uint64_t firstSource = 0, lastSource = 0;
    uint32_t nameAt = 0;  // into the name pool
    uint8_t nameLength = 0;
    uint8_t nameSpace = 0;  // 2: the DOS 8.3 name
    uint64_t Record() const { return reference & kMftReferenceMask; }
    uint16_t Sequence() const { return static_cast<uint16_t>(reference >> 48); }
    uint64_t ParentRecord() const { return parentReference & kMftReferenceMask; }
    uint16_t ParentSequence() const { return static_cast<uint16_t>(parentReference >> 48); }
  };

  // The keyed entries of an index block or of a record's $INDEX_ROOT seen at
  // device sector `source`. Only folders are kept: a file without its own
  // record has no data to recover. Bit i of `unreadable`: sector i of the
  // block could not be read.
  void AddIndexBlock(ConstBytes block, uint64_t source, uint32_t unreadable = 0);
  void AddIndexRoot(const FileRecord& record, uint64_t source);
  void Add(const IndexEntry& entry, uint64_t source);

  // Sorts, merges equal entries and applies the per-record cap. Called by the
  // adds as the catalogue grows, and once before lookups.
  void Compact();

  // Entries of `record`, in catalogue order (compacted first).
  std::span<const Entry> EntriesOf(uint64_t record) const;
  std::u16string_view NameOf(const Entry& e) const {
    return std::u16string_view(names_.data() + e.nameAt, e.nameLength);
  }
  size_t Size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
  std::vector<char16_t> names_;
  size_t sinceCompact_ = 0;
};

// The catalogue as one candidate volume sees it: only entries found between
// its first and its end sector, and the rules that pick one entry of a record.
class NtfsFolderNames {
 public:
  NtfsFolderNames(const NtfsIndexCatalogue* catalogue, uint64_t volumeStart, uint64_t volumeEnd)
      : catalogue_(catalogue), start_(volumeStart), end_(volumeEnd) {}

  // The entry that names folder `record` as its children know it: the
  // sequence number must match theirs (0 when they do not say), the long name
  // wins over the DOS name, then the newest entry. None when no entry fits.
  std::optional<NtfsIndexCatalogue::Entry> FolderEntry(uint64_t record, uint16_t sequence) const;
  std::u16string Name(const NtfsIndexCatalogue::Entry& e) const { return std::u16string(catalogue_->NameOf(e)); }

 private:
  bool Inside(const NtfsIndexCatalogue::Entry& e) const;

  const NtfsIndexCatalogue* catalogue_;
  uint64_t start_, end_;
};

}  // namespace zida
