#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "catalogue/DataRunList.h"
#include "catalogue/FileProperties.h"

namespace zida {

// An exFAT timestamp (the u16 time and date as stored, the 10 ms steps and
// the UTC-offset byte) as FILETIME. With a valid offset the local time is
// moved to UTC; without one it is taken as it stands. 0 for an impossible date.
uint64_t ExFATTimeToFileTime(uint16_t time, uint16_t date, uint8_t tenMs, uint8_t utcOffset);

// One entry of an exFAT tree: a file, a folder, the volume node or a folder
// the builder made itself.
class CExFATFileProperties : public IFileProperties {
 public:
  CExFATFileProperties() = default;
  explicit CExFATFileProperties(std::u16string_view name, uint16_t attributes = 0, uint16_t state = 0)
      : name_(name), attributes_(attributes), state_(state) {}

  uint32_t GetNameLength() const override { return static_cast<uint32_t>(name_.size()); }
  const char16_t* GetName() const override { return name_.c_str(); }
  uint64_t GetSize() const override { return size_; }
  uint16_t GetAttributes() const override { return attributes_; }
  void GetCreationTime(uint64_t& time) const override { time = times_[0]; }
  void GetModificationTime(uint64_t& time) const override { time = times_[1]; }
  void GetAccessTime(uint64_t& time) const override { time = times_[2]; }
  uint16_t GetState() const override { return state_; }
  uint8_t GetCheckState() const override { return checkState_; }
  void SetCheckState(uint8_t state) override { checkState_ = state; }
  IDataRunList* GetDataRunList() const override { return runs_.get(); }
  uint32_t GetValidMask() const override { return kValidFileSystemEntry; }
  uint8_t GetMark() const override { return mark_; }
  // Stores the mark; answers 1 like the other FAT-family properties.
  uint8_t SetMark(uint8_t mark) override {
    mark_ = mark;
    return 1;
  }

  void SetName(std::u16string_view name) { name_ = name; }
  void SetSize(uint64_t size) { size_ = size; }
  void SetAttributes(uint16_t attributes) { attributes_ = attributes; }
  void SetTimes(uint64_t creation, uint64_t modification, uint64_t access) { times_[0] = creation, times_[1] = modification, times_[2] = access; }
  void SetState(uint16_t state) { state_ = state; }
  void SetRunList(std::unique_ptr<IDataRunList> runs) { runs_ = std::move(runs); }
  uint32_t GetFirstCluster() const { return firstCluster_; }
  void SetFirstCluster(uint32_t cluster) { firstCluster_ = cluster; }
  // Bytes of the file that were ever written; the rest reads as zeros.
  uint64_t GetValidDataLength() const { return validDataLength_; }
  void SetValidDataLength(uint64_t length) { validDataLength_ = length; }

 private:
  std::u16string name_;
  uint64_t size_ = 0;
  uint16_t attributes_ = 0;
  uint64_t times_[3] = {};
  uint16_t state_ = 0;
  uint8_t checkState_ = kUnchecked;
  uint8_t mark_ = 0;
  uint32_t firstCluster_ = 0;
  uint64_t validDataLength_ = 0;
  std::unique_ptr<IDataRunList> runs_;
};

}  // namespace zida
