#pragma once

#include <memory>
#include <string>

#include "storage/DiskImage.h"
#include "storage/IStorageDev.h"

namespace zida {

enum class SourceKind { kImage, kDisk, kPartition, kDynamicVolume };

// A source given by the user: an image file (raw, split raw, E01, VHD, VHDX,
// VMDK or QCOW, told by its content), a whole-disk node, a partition
// (or device-mapper) node, "disk:N" (disk number N of the machine's device
// list) or "vol:N" (row N of its volume list). On failure `device` is empty
// and `error` is one line naming the source and the reason.
struct OpenedSource {
  // The device lists a disk:N or vol:N device reads through; declared first
  // so that it goes last.
  std::shared_ptr<void> lists;
  std::unique_ptr<IStorageDev> device;
  SourceKind kind = SourceKind::kImage;
  std::string path;
  std::string error;
  // For an image file: its format, declared size, files and stored hashes.
  ImageDetails image;
  explicit operator bool() const { return device != nullptr; }
};

OpenedSource OpenSource(const std::string& path);

const char* SourceKindName(SourceKind kind);

}  // namespace zida
