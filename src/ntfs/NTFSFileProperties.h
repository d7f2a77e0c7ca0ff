#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/DataRunList.h"
#include "catalogue/FileProperties.h"

namespace zida {

class FileRecord;

inline constexpr uint64_t kUnknownRecordNumber = ~uint64_t{0};

// Properties of one NTFS entry, or of a folder the NTFS tree build makes
// ("%d NTFS", "LostFiles", "#Dir%d").
class CNTFSFileProperties : public CStoredFileProperties {
 public:
  static constexpr size_t kMaxNameLength = 260;

  CNTFSFileProperties() = default;
  // A synthetic folder.
  CNTFSFileProperties(std::u16string_view name, uint16_t attributes, uint16_t state);

  // Device sector of the base file record; the recovery writer reads resident
  // values and the encryption stream from it.
  uint64_t GetRecordSector() const { return recordSector_; }
  int GetFileRecordSector(uint64_t& sector) const override {
    sector = recordSector_;
    return recordSector_ != 0;
  }
  // Device sectors of the extension records found through $ATTRIBUTE_LIST.
  std::vector<uint64_t> GetExtensionRecordSectors() const override {
    return extensionSectors_ ? *extensionSectors_ : std::vector<uint64_t>{};
  }
  uint64_t GetRecordNumber() const { return recordNumber_; }
  void SetRecordNumber(uint64_t number) { recordNumber_ = number; }
  void SetRecordSector(uint64_t sector) { recordSector_ = sector; }

 private:
  friend struct NtfsRecordReader;
  uint64_t recordNumber_ = kUnknownRecordNumber;
  uint64_t recordSector_ = 0;
  // Few records have extensions; the others pay one null pointer.
  std::unique_ptr<std::vector<uint64_t>> extensionSectors_;
};

// Another name of a record with hard links: the same file in another folder
// or under another name, sharing the record's data.
struct NtfsLink {
  std::unique_ptr<CNTFSFileProperties> properties;
  uint64_t parent = kUnknownRecordNumber;
};

// What one base record gives the tree build.
struct NtfsRecordSummary {
  std::unique_ptr<CNTFSFileProperties> properties;
  std::vector<NtfsLink> links;  // names beside the one shown, DOS aliases left out
  bool directory = false;  // the record header's directory flag
  // Parent for linking: the parent of the name shown when at least 5; else the
  // second $FILE_NAME's when at least 5, else the first's when at least 5,
  // else the parent the name was taken from.
  uint64_t parent = kUnknownRecordNumber;
  uint16_t parentSequence = 0;  // of the reference the parent was taken from
  int64_t size = -1;  // -1: unknown, which the record filter drops
};

// Reads the properties of a valid record (fix-ups applied, extensions
// attached). `sectorsPerCluster` sizes files whose data size is unknown.
// Null when the record has no usable $FILE_NAME.
std::unique_ptr<NtfsRecordSummary> ReadNtfsRecordSummary(const FileRecord& record, uint32_t sectorsPerCluster);

// The record filter: a known size, and a folder, a run list or at most 900 bytes.
bool KeepNtfsRecord(const NtfsRecordSummary& summary);

}  // namespace zida
