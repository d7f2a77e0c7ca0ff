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
class CExFATFileProperties : public CStoredFileProperties {
 public:
  CExFATFileProperties() = default;
  explicit CExFATFileProperties(std::u16string_view name, uint16_t attributes = 0, uint16_t state = 0)
      : CStoredFileProperties(name, attributes, state) {}

  // Answers 1 like the other FAT-family properties.
  uint8_t SetMark(uint8_t mark) override {
    mark_ = mark;
    return 1;
  }

  void SetName(std::u16string_view name) { SetNameText(name); }
  uint32_t GetFirstCluster() const { return firstCluster_; }
  void SetFirstCluster(uint32_t cluster) { firstCluster_ = cluster; }
  // Bytes of the file that were ever written; the rest reads as zeros.
  uint64_t GetValidDataLength() const { return validDataLength_; }
  void SetValidDataLength(uint64_t length) { validDataLength_ = length; }

 private:
  uint32_t firstCluster_ = 0;
  uint64_t validDataLength_ = 0;
};

}  // namespace zida
