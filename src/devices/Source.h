#pragma once

#include <memory>
#include <string>

#include "storage/BadSectorMap.h"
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
  // For an image made by a rescue copy and opened with its map: the sectors
  // the copy could not read, which hold zeros in the image.
  CBadSectorMap knownBad;
  std::string mapPath;
  explicit operator bool() const { return device != nullptr; }
};

OpenedSource OpenSource(const std::string& path);

// Reads the rescue map (GNU ddrescue's mapfile format) of an image opened
// by OpenSource into `knownBad`. False with `error` set when the source is
// not an image file, or the map is unreadable, damaged or of a larger disk.
bool AttachRescueMap(OpenedSource& source, const std::string& mapPath, std::string* error);

const char* SourceKindName(SourceKind kind);

}  // namespace zida
