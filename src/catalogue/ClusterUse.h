#pragma once

#include <cstdint>

namespace zida {

// Answers whether the cluster holding a device sector belongs to a file. The
// signature scan's tree builder takes any implementation to leave out carved
// files that start inside a file of the volume.
class IIsClusterUsed {
 public:
  virtual ~IIsClusterUsed() = default;
  // Non-zero when the cluster that holds `deviceSector` is in use.
  virtual int IsClusterUsed(uint64_t deviceSector) = 0;
};

}  // namespace zida
