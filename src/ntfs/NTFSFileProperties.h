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
class CNTFSFileProperties : public IFileProperties {
 public:
  static constexpr size_t kMaxNameLength = 260;

  CNTFSFileProperties() = default;
  // A synthetic folder.
  CNTFSFileProperties(std::u16string_view name, uint16_t attributes, uint16_t state);

  uint32_t GetNameLength() const override { return static_cast<uint32_t>(name_.size()); }
  const char16_t* GetName() const override { return name_.c_str(); }
  uint64_t GetSize() const override { return size_; }
  uint16_t GetAttributes() const override { return attributes_; }
  void GetCreationTime(uint64_t& time) const override { time = creationTime_; }
  void GetModificationTime(uint64_t& time) const override { time = modificationTime_; }
  void GetAccessTime(uint64_t& time) const override { time = accessTime_; }
  uint16_t GetState() const override { return state_; }
  uint8_t GetCheckState() const override { return checkState_; }
  void SetCheckState(uint8_t state) override { checkState_ = state; }
  IDataRunList* GetDataRunList() const override { return runs_.get(); }
  uint32_t GetValidMask() const override { return kValidFileSystemEntry; }
  uint8_t GetMark() const override { return mark_; }
  uint8_t SetMark(uint8_t mark) override;

  // Device sector of the base file record; the recovery writer reads resident
  // values and the encryption stream from it.
  uint64_t GetRecordSector() const { return recordSector_; }
  // Device sectors of the extension records found through $ATTRIBUTE_LIST.
  const std::vector<uint64_t>& GetExtensionSectors() const { return extensionSectors_; }
  uint64_t GetRecordNumber() const { return recordNumber_; }
  void SetRecordNumber(uint64_t number) { recordNumber_ = number; }
  void SetState(uint16_t state) { state_ = state; }
  void SetSize(uint64_t size) { size_ = size; }
  void SetRecordSector(uint64_t sector) { recordSector_ = sector; }
  void SetDataRunList(std::unique_ptr<IDataRunList> runs) { runs_ = std::move(runs); }

 private:
  friend struct NtfsRecordReader;
  std::u16string name_;
  uint64_t size_ = 0;
  uint16_t attributes_ = 0;
  uint64_t creationTime_ = 0;
  uint64_t modificationTime_ = 0;
  uint64_t accessTime_ = 0;
  uint16_t state_ = 0;
  uint8_t checkState_ = kUnchecked;
  uint8_t mark_ = 0;
  uint64_t recordNumber_ = kUnknownRecordNumber;
  uint64_t recordSector_ = 0;
  std::vector<uint64_t> extensionSectors_;
  std::unique_ptr<IDataRunList> runs_;
};

// What one base record gives the tree build.
struct NtfsRecordSummary {
  std::unique_ptr<CNTFSFileProperties> properties;
  bool directory = false;  // the record header's directory flag
  // Parent for linking: the second $FILE_NAME's parent when at least 5, else
  // the first's when at least 5, else the parent the name was taken from.
  uint64_t parent = kUnknownRecordNumber;
  int64_t size = -1;  // -1: unknown, which the record filter drops
};

// Reads the properties of a valid record (fix-ups applied, extensions
// attached). `sectorsPerCluster` sizes files whose data size is unknown.
// Null when the record has no usable $FILE_NAME.
std::unique_ptr<NtfsRecordSummary> ReadNtfsRecordSummary(const FileRecord& record, uint32_t sectorsPerCluster);

// The record filter: a known size, and a folder, a run list or at most 900 bytes.
bool KeepNtfsRecord(const NtfsRecordSummary& summary);

}  // namespace zida
