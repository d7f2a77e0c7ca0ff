#pragma once

#include <array>
#include <cstdint>

namespace zida {

// Counters the controllers add their findings to while a scan runs. The
// orchestrator clears the per-block ones before every block; the others add
// up over the whole scan.
struct ScanStatistics {
  std::array<uint64_t, 16> counters{};

  static constexpr std::array<int, 5> kPerBlock{8, 9, 11, 14, 15};

  void ResetPerBlock() {
    for (int i : kPerBlock) counters[i] = 0;
  }
};

static_assert(sizeof(ScanStatistics) == 128, "sixteen 64-bit counters, copied as one record");

}  // namespace zida
