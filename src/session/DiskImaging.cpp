/*
 * Formats imaging times given in seconds as hours:minutes:seconds text.
 */
#include "session/DiskImaging.h"

#include "scan/ScanProgress.h"

namespace zida {

std::string ImagingTimeText(double seconds) {
  if (seconds < 0) return "-";
  return FormatHms(static_cast<uint64_t>(seconds * 1000));
}

}  // namespace zida
