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

class CFATFileProperties : public CStoredFileProperties {
 public:
  CFATFileProperties() = default;

  // FAT entries answer 1 whatever the mark was.
  uint8_t SetMark(uint8_t mark) override {
    mark_ = mark;
    return 1;
  }

  // The name is cut at its first zero unit, as the stored length says.
  void SetName(std::u16string_view name);
  void SetCreationTime(uint16_t date, uint16_t time) { creationTime_ = DosDateTimeToFileTime(date, time); }
  void SetModificationTime(uint16_t date, uint16_t time) { modificationTime_ = DosDateTimeToFileTime(date, time); }
  void SetAccessTime(uint16_t date) { accessTime_ = DosDateTimeToFileTime(date, 0); }
  void ClearTimes() { SetTimes(0, 0, 0); }
  uint32_t GetStartCluster() const { return startCluster_; }
  void SetStartCluster(uint32_t cluster) { startCluster_ = cluster; }
  uint32_t GetParentCluster() const { return parentCluster_; }
  void SetParentCluster(uint32_t cluster) { parentCluster_ = cluster; }

 private:
  uint32_t startCluster_ = 0;
  uint32_t parentCluster_ = kFATNoCluster;
};

}  // namespace zida
