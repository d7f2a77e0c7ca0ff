#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/IStorageDev.h"

namespace zida {

// What an image file holds, told by its content (never by its name, except
// that a raw image named *.001 is the first piece of a split set).
enum class ImageFormat { kRaw, kSplitRaw, kEwf, kVhd, kVhdx, kVmdk, kQcow };

const char* ImageFormatName(ImageFormat format);

// The format from the file's first bytes and its last 512 (VHD keeps its
// footer there); kRaw for anything not recognised.
ImageFormat DetectImageFormat(const uint8_t* head, size_t headSize, const uint8_t* tail, size_t tailSize);

// The formats this build reads ("raw", "split raw", "E01", ...), and those it
// cannot, each with its library: "E01 (libewf)".
std::vector<std::string> BuiltInImageFormats();
std::vector<std::string> MissingImageFormats();

struct ImageDetails {
  ImageFormat format = ImageFormat::kRaw;
  uint64_t mediaBytes = 0;          // the size the image declares for the disk it holds
  std::vector<std::string> files;   // the files it is read from, in order
  std::string md5, sha1;            // hashes of the acquisition, as lower-case hex, when stored
  std::string warning;              // one line, when the image opened but is incomplete
};

// A disk image read through a byte-addressed reader: sectors map onto the
// declared media size, cut at its end like a raw image (a partial last sector
// reads with zeroes after the media's last byte). Small reads are served from
// one aligned window, so that sector-sized reads do not decompress or look up
// a whole chunk each time.
class CDiskImageDev : public IStorageDev {
 public:
  bool ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) final;
  uint64_t GetSectorCount() final { return sectorCount_; }
  int GetDeviceKind() final { return kDeviceDisk; }
  const ImageDetails& Details() const { return details_; }

 protected:
  // `window` is the read-ahead size in bytes (0: none).
  void SetMedia(uint64_t mediaBytes, size_t window);
  // Reads exactly `size` bytes at `offset` (inside the media) or fails.
  virtual bool ReadBytes(void* buffer, size_t size, uint64_t offset) = 0;
  ImageDetails details_;

 private:
  bool ReadMedia(uint8_t* out, size_t size, uint64_t offset);

  uint64_t sectorCount_ = 0;
  // The image libraries and the read window are not safe to use from two
  // threads at once (the picture thread reads while a file is saved).
  std::mutex readLock_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  size_t windowFilled_ = 0;  // 0: the window holds nothing
};

struct OpenedImage {
  std::unique_ptr<IStorageDev> device;
  ImageDetails details;
  std::string error;  // one line, when `device` is empty
};

// Opens an image file by its content: raw, split raw (*.001 joined with its
// .002, .003, ... siblings), E01 with its segments, VHD, VHDX, VMDK with its
// extents, QCOW2. Every file is opened for reading only.
OpenedImage OpenImageFile(const std::string& path);

}  // namespace zida
