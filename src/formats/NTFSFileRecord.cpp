/*
 * Implements the file record view. Attach and Load accept a record only after IsValidFileRecord
 * passes, then apply its fix-ups and keep them applied. Release undoes the fix-ups only for an
 * attached record, whose bytes belong to the caller; a loaded record lives in owned_. Attach and
 * Load both call Release first, so a view holds one record and a failed call leaves it empty.
 * Attribute lookups treat the base record and then each extension, in AddExtension order, as one
 * sequence.
 */
#include "formats/NTFSFileRecord.h"

#include <utility>

#include "core/Types.h"

namespace zida {

bool ReadNtfsBootSector(IStorageDev& device, uint64_t sector, NtfsBootSector& out) {
  uint8_t buffer[kSectorSize];
  if (!device.ReadSectors(buffer, sector, 1)) return false;
  // out is filled even when the sector proves not to be NTFS.
  out = DecodeNtfsBootSector(buffer);
  return IsNtfsBootSector(out);
}

FileRecord::~FileRecord() { Release(); }

FileRecord::FileRecord(FileRecord&& other) noexcept { *this = std::move(other); }

FileRecord& FileRecord::operator=(FileRecord&& other) noexcept {
  if (this == &other) return *this;
  Release();
  // Decided before the move: a loaded record's span points into other.owned_, so the span is
  // rebuilt over this view's owned_. An attached span points into the caller's buffer and is kept
  // as it is.
  const bool ownedBytes = !other.attached_ && !other.bytes_.empty();
  owned_ = std::move(other.owned_);
  bytes_ = ownedBytes ? MutableBytes(owned_) : other.bytes_;
  attached_ = other.attached_;
  deviceSector_ = other.deviceSector_;
  extensions_ = std::move(other.extensions_);
  // Emptying other keeps its destructor from undoing fix-ups that now belong to this view.
  other.bytes_ = {};
  other.attached_ = false;
  return *this;
}

bool FileRecord::Attach(MutableBytes record, uint64_t deviceSector) {
  Release();
  // Validation runs on a copy, so fix-ups reach the caller's buffer only once the record passes.
  if (!IsValidFileRecord(record) || !ApplyFixups(record)) return false;
  bytes_ = record;
  attached_ = true;
  deviceSector_ = deviceSector;
  return true;
}

bool FileRecord::Load(IStorageDev& device, uint64_t sector, uint64_t recordSize) {
  Release();
  const uint64_t sectors = BytesToSectors(recordSize);
  // Record sizes come from a boot sector; no real volume has records above 64 KiB.
  if (sectors == 0 || sectors > 128) return false;
  std::vector<uint8_t> buffer(SectorsToBytes(sectors));
  if (!device.ReadSectors(buffer.data(), sector, sectors)) return false;
  if (!IsValidFileRecord(buffer) || !ApplyFixups(buffer)) return false;
  owned_ = std::move(buffer);
  bytes_ = owned_;
  deviceSector_ = sector;
  return true;
}

void FileRecord::Release() {
  if (attached_ && !bytes_.empty()) UndoFixups(bytes_);
  bytes_ = {};
  owned_.clear();
  attached_ = false;
  extensions_.clear();
}

bool FileRecord::AddExtension(FileRecord&& extension) {
  if (!extension.IsValid()) return false;
  extensions_.push_back(std::move(extension));
  return true;
}

std::optional<NtfsAttribute> FileRecord::FindAttribute(uint32_t type, int n) const {
  if (bytes_.empty()) return std::nullopt;
  const int inBase = zida::CountAttributes(bytes_, type);
  // Example: with two matches in the base, n = 3 becomes n = 1, which is the second match in the
  // first extension holding at least two.
  if (n < inBase) return zida::FindAttribute(bytes_, type, n);
  n -= inBase;
  for (const FileRecord& ext : extensions_) {
    const int here = zida::CountAttributes(ext.bytes_, type);
    if (n < here) return zida::FindAttribute(ext.bytes_, type, n);
    n -= here;
  }
  return std::nullopt;
}

int FileRecord::CountAttributes(uint32_t type) const {
  int count = bytes_.empty() ? 0 : zida::CountAttributes(bytes_, type);
  for (const FileRecord& ext : extensions_) count += zida::CountAttributes(ext.bytes_, type);
  return count;
}

std::vector<NtfsAttribute> FileRecord::Attributes(uint32_t type, size_t max) const {
  std::vector<NtfsAttribute> found;
  auto gather = [&](ConstBytes bytes) {
    AttributeWalk walk(bytes);
    // max caps the total over all records, because every gather call appends to the same vector.
    while (found.size() < max) {
      auto a = walk.Next();
      if (!a) break;
      if (a->header.type == type) found.push_back(*a);
    }
  };
  if (bytes_.empty()) return found;
  gather(bytes_);
  for (const FileRecord& ext : extensions_) gather(ext.bytes_);
  return found;
}

}  // namespace zida
