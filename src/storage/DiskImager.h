#pragma once

// Copies a failing source into a raw image file, good areas first, keeping
// its state in a rescue map (GNU ddrescue's mapfile format) so that a stopped
// or crashed copy goes on where it was, with either program:
//
//  1. copying: the not-tried areas in large reads, front to back; after a read
//     error the next stretch is skipped (left not tried) so that a bad area
//     costs little on the first pass; a second copying pass then reads what
//     was skipped, without skipping;
//  2. trimming: each failed read is read sector by sector from both of its
//     edges inwards until a sector fails; what lies between is left for
//  3. scraping: sector by sector;
//  4. retrying (only when asked): each bad sector once more per pass.
//
// A bad sector is thus read at most twice, plus once per retry pass. The
// image is written only where the source was read; bad areas stay holes that
// read as zeros. The map on disk never claims more than the image holds: the
// image is flushed before each map is written.

#include <cstdint>
#include <string>

#include "storage/IStorageDev.h"
#include "storage/RescueMap.h"

namespace zida {

struct ImagingOptions {
  uint64_t clusterSectors = 128;       // sectors per read while copying (64 KiB)
  uint64_t skipSectors = 128;          // the first skip after an error; doubles while errors go on
  uint64_t maxSkipSectors = 2097152;   // at most 1 GiB, and at most 1% of the source
  int retryPasses = 0;
  // A read in the first pass that takes longer than this counts as a weak
  // area and is skipped past like an error (its data is kept); 0: never.
  double slowReadSeconds = 1.0;
  unsigned mapIntervalMs = 5000;  // how often the map is written while copying
  std::string commandLine;        // recorded in the map's header
};

// Where a copy stands. Bytes in all: finished + bad + not finished.
struct ImagingProgress {
  uint64_t totalBytes = 0;
  uint64_t rescuedBytes = 0;    // '+'
  uint64_t badBytes = 0;        // '-': sectors that failed on their own
  uint64_t pendingBytes = 0;    // '?', '*', '/': not read yet, or read in a failed block
  uint64_t currentPos = 0;
  char phase = kRescueNonTried;  // '?' copying, '*' trimming, '/' scraping, '-' retrying, '+' done
  int pass = 1;
  double bytesPerSecond = 0;  // over the last few seconds
  double secondsLeft = -1;    // unknown while < 0
  double elapsedSeconds = 0;
};

class IImagingCallback {
 public:
  virtual ~IImagingCallback() = default;
  // At most a few times a second, on the copying thread.
  virtual void OnProgress(const ImagingProgress& progress) = 0;
  virtual bool IsCancelled() = 0;
};

enum class ImagingOutcome { kFinished, kCancelled, kFailed };

struct ImagingResult {
  ImagingOutcome outcome = ImagingOutcome::kFailed;
  std::string error;  // one line, for kFailed
  ImagingProgress progress;
  bool resumed = false;  // a map was there and was continued
};

// Copies `source` into `imagePath` with its map at `mapPath`. A map already
// there is continued (the image must then exist); an image already there
// without a map is refused, so nothing is overwritten by mistake. The image is
// a sparse regular file of the source's size, never written through a
// symbolic link. `callback` may be null.
ImagingResult CopyToImage(IStorageDev& source, const std::string& imagePath, const std::string& mapPath,
                          const ImagingOptions& options, IImagingCallback* callback);

// The map's name when none is given: "disk.img" -> "disk.map", else the
// image's name with ".map" appended.
std::string DefaultMapPath(const std::string& imagePath);

}  // namespace zida
