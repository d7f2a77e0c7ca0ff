#pragma once

// The front ends' door to copying a failing source into an image file (the
// imager and its rescue map) and to the time texts of its progress.

#include <string>

#include "storage/DiskImager.h"
#include "storage/RescueMap.h"

namespace zida {

// "h:mm:ss" for a progress line or window; "-" while unknown (negative).
std::string ImagingTimeText(double seconds);

}  // namespace zida
