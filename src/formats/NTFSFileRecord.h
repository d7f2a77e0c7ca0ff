#pragma once

// Reading NTFS structures through a storage device, and the view of a file
// record that the scan controller parses.

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/NTFSStructures.h"
#include "storage/IStorageDev.h"

namespace zida {

// Reads one sector and decodes it; false when the read fails or the sector is
// no NTFS boot sector.
bool ReadNtfsBootSector(IStorageDev& device, uint64_t sector, NtfsBootSector& out);

// A file record prepared for parsing: its fix-ups stay applied while the view
// holds it. A record attached in place inside a caller's buffer gets its
// fix-ups undone when the view lets it go, because such buffers are reused.
// Extension records found through $ATTRIBUTE_LIST are searched after the base
// record, in list order.
class FileRecord {
 public:
  FileRecord() = default;
  ~FileRecord();
  FileRecord(FileRecord&& other) noexcept;
  FileRecord& operator=(FileRecord&& other) noexcept;
  FileRecord(const FileRecord&) = delete;
  FileRecord& operator=(const FileRecord&) = delete;

  // Takes the record in place; false (and nothing held) unless it is a valid record.
  bool Attach(MutableBytes record, uint64_t deviceSector);
  // Reads `recordSize` bytes at `sector` into a buffer of its own.
  bool Load(IStorageDev& device, uint64_t sector, uint64_t recordSize);
  // Undoes the fix-ups of an attached record; a loaded one is just dropped.
  void Release();

  bool IsValid() const { return !bytes_.empty(); }
  ConstBytes Bytes() const { return bytes_; }
  uint64_t DeviceSector() const { return deviceSector_; }
  FileRecordHeader Header() const { return DecodeFileRecordHeader(bytes_); }

  // Adds an extension record (loaded the same way); ignored when invalid.
  bool AddExtension(FileRecord&& extension);
  size_t ExtensionCount() const { return extensions_.size(); }
  const FileRecord& Extension(size_t index) const { return extensions_[index]; }

  // n-th attribute of `type`, the base record first, then the extensions.
  std::optional<NtfsAttribute> FindAttribute(uint32_t type, int n = 0) const;
  int CountAttributes(uint32_t type) const;
  // Every attribute of `type` in the same order, at most `max`: one walk over
  // each record, where FindAttribute walks them again for every n.
  std::vector<NtfsAttribute> Attributes(uint32_t type, size_t max) const;

 private:
  MutableBytes bytes_;
  std::vector<uint8_t> owned_;
  bool attached_ = false;
  uint64_t deviceSector_ = 0;
  std::vector<FileRecord> extensions_;
};

}  // namespace zida
