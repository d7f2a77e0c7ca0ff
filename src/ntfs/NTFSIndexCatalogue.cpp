/*
 * Gathers folder entries from NTFS index blocks and $INDEX_ROOT attributes into a flat entry
 * vector whose names live in one shared char16_t buffer, addressed by offset and length. Add
 * filters each entry and appends it. Compact sorts by record, newest sequence first, merges
 * duplicates, caps the entries kept per record and rebuilds the name buffer. EntriesOf
 * binary-searches by record, so it needs the order Compact leaves. NtfsFolderNames then picks,
 * among a record's entries seen within a source range, the best name.
 */
#include "ntfs/NTFSIndexCatalogue.h"

#include <algorithm>
#include <tuple>

#include "formats/NTFSFileRecord.h"

namespace zida {

namespace {

constexpr uint32_t kDosNameSpace = 2;
constexpr uint64_t kRootDirectory = 5;
constexpr size_t kCompactEvery = 65536;
constexpr size_t kCompactWhenFull = 4096;
// A record holds a handful of $INDEX_ROOT attributes at most.
constexpr int kMaxIndexRoots = 8;

// The name as far as its first NUL; empty when it is no usable folder name.
std::u16string_view UsableName(const std::u16string& name, uint8_t nameSpace) {
  std::u16string_view n(name);
  // With no NUL, find returns npos and substr keeps the whole name.
  n = n.substr(0, n.find(u'\0'));
  if (n.empty() || n == u"." || n == u"..") return {};
  // The UTF-16 units are checked as raw bytes, two per unit.
  if (!IsValidFileNameChars(ConstBytes(reinterpret_cast<const uint8_t*>(n.data()), n.size() * 2), n.size(), nameSpace))
    return {};
  return n;
}

bool SameEntry(const NtfsIndexCatalogue::Entry& a, const NtfsIndexCatalogue::Entry& b, std::u16string_view na,
               std::u16string_view nb) {
  // Times and sources are left out, so entries that differ only in them count as one and are
  // merged by Compact.
  return a.reference == b.reference && a.parentReference == b.parentReference && a.nameSpace == b.nameSpace &&
         na == nb;
}

}  // namespace

void NtfsIndexCatalogue::AddIndexBlock(ConstBytes block, uint64_t source, uint32_t unreadable) {
  for (const IndexEntry& e : ReadIndexBlockEntries(block, unreadable)) Add(e, source);
}

void NtfsIndexCatalogue::AddIndexRoot(const FileRecord& record, uint64_t source) {
  for (int i = 0; i < kMaxIndexRoots; ++i) {
    const auto root = record.FindAttribute(kAttrIndexRoot, i);
    if (!root) break;
    for (const IndexEntry& e : ReadIndexRootEntries(*root)) Add(e, source);
  }
}

void NtfsIndexCatalogue::Add(const IndexEntry& e, uint64_t source) {
  if (!e.key.IsDirectory()) return;
  const uint64_t record = e.Record();
  // The root is always there, and a folder cannot be its own parent.
  if (record == kRootDirectory || record == e.key.ParentRecord()) return;
  const std::u16string_view name = UsableName(e.key.name, e.key.nameSpace);
  if (name.empty()) return;
  // Full means either the entry cap or the name-buffer cap would be passed by this entry.
  auto full = [&] { return entries_.size() >= kMaxEntries || names_.size() + name.size() > kMaxNameUnits; };
  if (full()) {
    // Once full, compacting again is worth it only after enough new entries;
    // otherwise every further entry would cost a whole sort.
    if (sinceCompact_ < kCompactWhenFull) return;
    Compact();
    if (full()) return;
  }
  Entry entry;
  entry.reference = e.fileReference;
  entry.parentReference = e.key.parentReference;
  entry.creationTime = e.key.creationTime;
  entry.modificationTime = e.key.modificationTime;
  entry.accessTime = e.key.accessTime;
  entry.firstSource = entry.lastSource = source;
  entry.nameAt = static_cast<uint32_t>(names_.size());
  // The length field is 8 bits, so a longer name is cut to its first 255 units, and only that
  // prefix is copied.
  entry.nameLength = static_cast<uint8_t>(std::min<size_t>(name.size(), 255));
  entry.nameSpace = e.key.nameSpace;
  names_.insert(names_.end(), name.begin(), name.begin() + entry.nameLength);
  entries_.push_back(entry);
  // Compacting every 65536 additions keeps repeated sightings of one entry from piling up.
  if (++sinceCompact_ >= kCompactEvery) Compact();
}

void NtfsIndexCatalogue::Compact() {
  sinceCompact_ = 0;
  // By record, the newest use of the record (highest sequence) first.
  auto key = [this](const Entry& e) {
    // Inverting the sequence sorts higher sequences first: 3 becomes 0xFFFC and 2 becomes 0xFFFD,
    // so sequence 3 comes before 2.
    return std::make_tuple(e.Record(), uint16_t(~e.Sequence()), e.parentReference, e.nameSpace, NameOf(e));
  };
  std::sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
  std::vector<Entry> kept;
  std::vector<char16_t> names;
  kept.reserve(entries_.size());
  size_t ofRecord = 0;
  for (const Entry& e : entries_) {
    if (!kept.empty()) {
      Entry& last = kept.back();
      // last.nameAt already points into the new buffer, so its name is read from there rather than
      // from names_.
      const std::u16string_view lastName(names.data() + last.nameAt, last.nameLength);
      if (SameEntry(last, e, lastName, NameOf(e))) {
        last.firstSource = std::min(last.firstSource, e.firstSource);
        last.lastSource = std::max(last.lastSource, e.lastSource);
        // All three times come together from whichever duplicate has the later modification time.
        if (e.modificationTime > last.modificationTime) {
          last.creationTime = e.creationTime;
          last.modificationTime = e.modificationTime;
          last.accessTime = e.accessTime;
        }
        continue;
      }
      // Counts the distinct entries already met for this record, resetting to 0 at a new record.
      // Past the cap, later ones are dropped, and by the sort order these are the lowest
      // sequences.
      ofRecord = last.Record() == e.Record() ? ofRecord + 1 : 0;
    }
    if (ofRecord >= kMaxEntriesPerRecord) continue;
    Entry copy = e;
    copy.nameAt = static_cast<uint32_t>(names.size());
    const std::u16string_view name = NameOf(e);
    names.insert(names.end(), name.begin(), name.end());
    kept.push_back(copy);
  }
  entries_ = std::move(kept);
  names_ = std::move(names);
}

std::span<const NtfsIndexCatalogue::Entry> NtfsIndexCatalogue::EntriesOf(uint64_t record) const {
  // Relies on entries_ being sorted by record. A record with no entries gives an empty span.
  auto first = std::lower_bound(entries_.begin(), entries_.end(), record,
                                [](const Entry& e, uint64_t r) { return e.Record() < r; });
  auto last = std::upper_bound(first, entries_.end(), record,
                               [](uint64_t r, const Entry& e) { return r < e.Record(); });
  return {first, last};
}

bool NtfsFolderNames::Inside(const NtfsIndexCatalogue::Entry& e) const {
  // An entry counts as inside when either its first or its last source falls in [start_, end_).
  return (e.firstSource >= start_ && e.firstSource < end_) || (e.lastSource >= start_ && e.lastSource < end_);
}

std::optional<NtfsIndexCatalogue::Entry> NtfsFolderNames::FolderEntry(uint64_t record, uint16_t sequence) const {
  if (!catalogue_) return std::nullopt;
  const NtfsIndexCatalogue::Entry* best = nullptr;
  auto better = [](const NtfsIndexCatalogue::Entry& a, const NtfsIndexCatalogue::Entry& b) {
    // Names outside the DOS namespace win first, then the later modification. On a tie the entry
    // found earlier stays.
    const bool aLong = a.nameSpace != kDosNameSpace, bLong = b.nameSpace != kDosNameSpace;
    if (aLong != bLong) return aLong;
    return a.modificationTime > b.modificationTime;
  };
  for (const NtfsIndexCatalogue::Entry& e : catalogue_->EntriesOf(record)) {
    // A sequence of 0 accepts entries of any sequence.
    if (!Inside(e) || (sequence != 0 && e.Sequence() != sequence)) continue;
    if (!best || better(e, *best)) best = &e;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace zida
