#pragma once

#include <memory>
#include <string>

#include "storage/IStorageDev.h"

namespace zida {

enum class SourceKind { kImage, kDisk, kPartition };

// A source given by the user: an image file, a whole-disk node or a
// partition (or device-mapper) node. On failure `device` is empty and `error`
// is one line naming the path and the system's reason.
struct OpenedSource {
  std::unique_ptr<IStorageDev> device;
  SourceKind kind = SourceKind::kImage;
  std::string path;
  std::string error;
  explicit operator bool() const { return device != nullptr; }
};

OpenedSource OpenSource(const std::string& path);

const char* SourceKindName(SourceKind kind);

}  // namespace zida
