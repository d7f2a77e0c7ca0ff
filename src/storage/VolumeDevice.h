#pragma once

#include <string>

#include "platform/Device.h"
#include "storage/IStorageDev.h"

namespace zida {

// A volume opened through the system by path: a partition node (/dev/sdb1),
// a device-mapper node (an unlocked encrypted volume), a floppy. Reads go
// straight to the node; the kernel refuses reads beyond its end.
class CVolumeDevice : public IStorageDev {
 public:
  explicit CVolumeDevice(const std::u16string& path);
  explicit CVolumeDevice(const std::string& path);
  // A drive letter: A and B are the floppy nodes /dev/fd0 and /dev/fd1; any
  // other letter names nothing here, so the device opens nothing.
  explicit CVolumeDevice(char driveLetter);
  ~CVolumeDevice() override = default;

  bool ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) override;
  uint64_t GetSectorCount() override;
  int GetDeviceKind() override { return kDeviceVolume; }
  virtual bool OpenDevice(const std::u16string& path);
  virtual int CloseDevice();

  // Removable 11, fixed 12, 0 when unknown.
  uint32_t GetMediaType();
  void SetExplicitSize(uint64_t sectors) { explicitSize_ = sectors; }
  char GetDriveLetter() const { return driveLetter_; }
  bool IsOpen() const { return fd_.Valid(); }
  int OpenError() const { return openError_; }
  const std::string& Path() const { return path_; }

  // The node a drive letter stands for; empty when none.
  static std::string PathForDriveLetter(char letter);

 private:
  uint64_t explicitSize_ = 0;
  platform::UniqueFd fd_;
  char driveLetter_ = 0;
  int openError_ = 0;
  std::string path_;
};

}  // namespace zida
