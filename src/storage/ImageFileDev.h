#pragma once

#include <string>

#include "platform/Device.h"
#include "storage/IStorageDev.h"

namespace zida {

// A raw (dd/ddrescue) disk image read as a whole disk. Same read rules as a
// disk: a read that runs past the end is cut there, one that starts past it is
// refused. An image whose size is not a multiple of 512 ends in a partial
// sector that reads with zeroes after the file's last byte.
class CImageFileDev : public IStorageDev {
 public:
  explicit CImageFileDev(const std::string& path);

  bool ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) override;
  uint64_t GetSectorCount() override { return sectorCount_; }
  int GetDeviceKind() override { return kDeviceDisk; }

  bool IsOpen() const { return fd_.Valid(); }
  int OpenError() const { return openError_; }
  uint64_t ByteSize() const { return byteSize_; }
  const std::string& Path() const { return path_; }

 private:
  platform::UniqueFd fd_;
  std::string path_;
  uint64_t byteSize_ = 0;
  uint64_t sectorCount_ = 0;
  int openError_ = 0;
};

}  // namespace zida
