#pragma once

#include <cstdint>

#include "catalogue/FileProperties.h"

namespace zida {

// Decides whether one entry passes. A value of kAcceptAll (-1) accepts everything.
class IFileFilter {
 public:
  static constexpr uint32_t kAcceptAll = 0xFFFFFFFFu;

  explicit IFileFilter(uint32_t value = kAcceptAll) : value(value) {}
  virtual ~IFileFilter() = default;
  virtual bool Match(const IFileProperties& properties) const = 0;

  uint32_t value;
};

// Passes entries whose attributes share a bit with the value. Entries that
// cannot tell their attributes never pass.
class CFileAttributeFilter : public IFileFilter {
 public:
  using IFileFilter::IFileFilter;
  bool Match(const IFileProperties& properties) const override;
};

}  // namespace zida
