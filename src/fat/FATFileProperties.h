#pragma once

// Properties of one FAT directory entry (or of a folder the FAT engine makes
// itself), with the cluster-chain run list of a file.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "catalogue/DataRunList.h"
#include "catalogue/FileProperties.h"

namespace zida {

// Cluster value for "unknown" (start cluster of LOST DIR, parent of a lost entry).
inline constexpr uint32_t kFATNoCluster = 0xFFFFFFFF;

// FILETIME (100 ns ticks since 1601) of a DOS date and time, read as they are
// stored, without a time-zone conversion; 0 when the date or time is invalid.
uint64_t DosDateTimeToFileTime(uint16_t date, uint16_t time);

class CFATFileProperties : public IFileProperties {
 public:
  CFATFileProperties() = default;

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
  uint8_t SetMark(uint8_t mark) override {
    mark_ = mark;
    return 1;
  }

  // The name is cut at its first zero unit, as the stored length says.
  void SetName(std::u16string_view name);
  void SetSize(uint64_t size) { size_ = size; }
  void SetAttributes(uint16_t attributes) { attributes_ = attributes; }
  void SetCreationTime(uint16_t date, uint16_t time) { creationTime_ = DosDateTimeToFileTime(date, time); }
  void SetModificationTime(uint16_t date, uint16_t time) { modificationTime_ = DosDateTimeToFileTime(date, time); }
  void SetAccessTime(uint16_t date) { accessTime_ = DosDateTimeToFileTime(date, 0); }
  void ClearTimes() { creationTime_ = modificationTime_ = accessTime_ = 0; }
  void SetState(uint16_t state) { state_ = static_cast<uint8_t>(state); }
  uint32_t GetStartCluster() const { return startCluster_; }
  void SetStartCluster(uint32_t cluster) { startCluster_ = cluster; }
  uint32_t GetParentCluster() const { return parentCluster_; }
  void SetParentCluster(uint32_t cluster) { parentCluster_ = cluster; }
  void SetRunList(std::unique_ptr<CFATDataRunList> runs) { runs_ = std::move(runs); }

 private:
  std::u16string name_;
  uint64_t size_ = 0;
  uint16_t attributes_ = 0;
  uint64_t creationTime_ = 0;
  uint64_t modificationTime_ = 0;
  uint64_t accessTime_ = 0;
  uint8_t state_ = 0;
  uint8_t checkState_ = kUnchecked;
  uint8_t mark_ = 0;
  uint32_t startCluster_ = 0;
  uint32_t parentCluster_ = kFATNoCluster;
  std::unique_ptr<CFATDataRunList> runs_;
};

}  // namespace zida
