#pragma once

#include <memory>

#include "storage/IStorageDev.h"

namespace zida {

// A bounded window (first sector, length) onto another device. With an
// override set (an unlocked encrypted volume), reads go to the override at
// the same, volume-relative sector numbers.
class CPartitionDevice : public IStorageDev {
 public:
  CPartitionDevice(IStorageDev* inner, uint64_t firstSector, uint64_t length)
      : inner_(inner), first_(firstSector), length_(length) {}

  // Refuses (without reading) any request not wholly inside the window.
  bool ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) override;
  uint64_t GetSectorCount() override { return override_ ? override_->GetSectorCount() : length_; }
  int GetDeviceKind() override { return kDevicePartition; }

  uint64_t GetStartSector() const { return first_; }
  IStorageDev* GetInnerDevice() const { return inner_; }
  IStorageDev* GetOverrideDevice() const { return override_.get(); }
  // Takes ownership of the override.
  void SetOverrideDevice(std::unique_ptr<IStorageDev> device) { override_ = std::move(device); }

 private:
  IStorageDev* inner_;  // not owned
  uint64_t first_;
  uint64_t length_;
  std::unique_ptr<IStorageDev> override_;
};

// An unbounded offset onto another device.
class CVolumeDev : public IStorageDev {
 public:
  CVolumeDev(IStorageDev* inner, uint64_t offset) : offset_(offset), inner_(inner) {}

  bool ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) override;
  uint64_t GetSectorCount() override;
  int GetDeviceKind() override { return kDeviceVolume; }

 private:
  uint64_t offset_;
  IStorageDev* inner_;  // not owned
};

}  // namespace zida
