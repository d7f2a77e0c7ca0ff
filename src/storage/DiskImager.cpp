/*
 * Copies a source device into a sparse raw image file while a rescue map records the status of
 * each byte range, so that a stopped copy can go on. CopyToImage checks the source, the image and
 * any existing map, opens and sizes the image, then hands everything to an Imager. The Imager runs
 * the copying, trimming, scraping and retry phases in that order, and each phase finds its work in
 * the map by status. Every read passes through Checkpoint, which reports progress, asks whether to
 * cancel and, at the map interval, flushes the image before saving the map. The map's
 * currentStatus, currentPass and currentPos are kept up to date, so a later run picks its phase
 * and position from them.
 */
#include "storage/DiskImager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "core/Log.h"
#include "core/Types.h"

namespace zida {

namespace {

using Clock = std::chrono::steady_clock;

bool IsZero(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i]) return false;
  }
  return true;
}

class Imager {
 public:
  Imager(IStorageDev& source, CRescueMap& map, int imageFd, uint64_t sparseFrom, const std::string& mapPath,
         const ImagingOptions& options, IImagingCallback* callback)
      : source_(source),
        map_(map),
        fd_(imageFd),
        sparseFrom_(sparseFrom),
        mapPath_(mapPath),
        options_(options),
        callback_(callback),
        sectors_(source.GetSectorCount()),
        start_(Clock::now()),
        lastMapWrite_(start_) {
    // Cluster and skip sizes of 0 become 1, and the largest skip is held between skipSectors and
    // the larger of skipSectors and 1% of the source.
    options_.clusterSectors = std::max<uint64_t>(1, options_.clusterSectors);
    options_.skipSectors = std::max<uint64_t>(1, options_.skipSectors);
    // Example: a source of 10,000,000 sectors with a skip of 128 gives onePercent = 100,000, so a
    // maximum skip of 2,097,152 is cut to 100,000.
    const uint64_t onePercent = std::max<uint64_t>(options_.skipSectors, sectors_ / 100);
    options_.maxSkipSectors = std::max(options_.skipSectors, std::min(options_.maxSkipSectors, onePercent));
    buffer_.resize(static_cast<size_t>(options_.clusterSectors * kSectorSize));
    // Only bytes copied in this run feed the time-left estimate, not those a resumed map already
    // counted.
    rescuedAtStart_ = map_.Bytes(kRescueFinished);
    samples_.push_back({start_, rescuedAtStart_});
  }

  ImagingResult Run() {
    ImagingResult result;
    if (callback_) callback_->OnProgress(Progress(false));  // the sizes before the first read
    if (!RunPhases()) {
      // A false from RunPhases with no error set can only come from a cancel.
      result.outcome = error_.empty() ? ImagingOutcome::kCancelled : ImagingOutcome::kFailed;
    } else {
      map_.currentPos = 0;
      map_.currentStatus = kRescueFinished;
      result.outcome = ImagingOutcome::kFinished;
    }
    // The last state, whatever the outcome: the copy resumes from it.
    if (!WriteMap() && result.outcome != ImagingOutcome::kFailed) result.outcome = ImagingOutcome::kFailed;
    result.error = error_;
    result.progress = Progress(true);
    if (callback_) callback_->OnProgress(result.progress);
    return result;
  }

 private:
  // A resumed map decides where to start: the skipping pass runs only if the map stood at
  // not-tried in pass 1 or lower. Trimming and scraping always search from byte 0.
  bool RunPhases() {
    // Copying: pass 1 skips after errors, pass 2 reads what pass 1 skipped.
    if (map_.currentStatus == kRescueNonTried && map_.currentPass <= 1) {
      map_.currentPass = 1;
      if (!Copy(map_.currentPos, true)) return false;
      map_.currentPos = 0;
    }
    map_.currentStatus = kRescueNonTried;
    map_.currentPass = std::max(map_.currentPass, 2);
    // A stored pass of 2 or lower continues at the stored position; a higher one, left by
    // retrying, restarts the copy at byte 0.
    if (!Copy(map_.currentPass == 2 ? map_.currentPos : 0, false)) return false;
    map_.currentStatus = kRescueNonTrimmed;
    map_.currentPass = 1;
    if (!Trim()) return false;
    map_.currentStatus = kRescueNonScraped;
    if (!Scrape()) return false;
    for (int pass = 1; pass <= options_.retryPasses; ++pass) {
      map_.currentStatus = kRescueBad;
      // The map records at most pass 5, although the loop runs every requested retry pass.
      map_.currentPass = std::min(pass, 5);
      if (!Retry()) return false;
    }
    return true;
  }

  // Sectors of a map area (bytes), rounded outwards, cut to the source.
  void AreaSectors(const RescueArea& area, uint64_t* first, uint64_t* end) const {
    *first = area.pos / kSectorSize;
    *end = std::min(sectors_, (area.End() + kSectorSize - 1) / kSectorSize);
  }

  void Mark(uint64_t first, uint64_t count, char status) {
    map_.Set(first * kSectorSize, count * kSectorSize, status);
  }

  // Each read takes up to one cluster from the start of the next not-tried area. A good read is
  // written and marked finished. A failed one marks the whole cluster non-trimmed for Trim. While
  // skipping, trouble doubles the skip: errors in a row leave 128, 256, 512 ... sectors not tried,
  // up to maxSkipSectors.
  bool Copy(uint64_t fromByte, bool skipping) {
    uint64_t skip = options_.skipSectors;
    RescueArea area;
    uint64_t pos = fromByte;
    while (map_.Find(kRescueNonTried, pos, &area)) {
      uint64_t first = 0, end = 0;
      AreaSectors(area, &first, &end);
      // An area that holds no whole or partial sector of the source ends the pass.
      if (first >= end) break;
      const uint64_t count = std::min(options_.clusterSectors, end - first);
      // The position is set before Checkpoint, so a saved map and the progress both name the read
      // about to start.
      map_.currentPos = first * kSectorSize;
      if (!Checkpoint()) return false;
      const auto before = Clock::now();
      const bool ok = source_.ReadSectors(buffer_.data(), first, count);
      const double took = std::chrono::duration<double>(Clock::now() - before).count();
      bool trouble = !ok;
      if (ok) {
        if (!Write(first, count)) return false;
        Mark(first, count, kRescueFinished);
        // A slow read keeps its data, but it still counts as trouble, so the skip grows instead of
        // resetting.
        if (skipping && options_.slowReadSeconds > 0 && took > options_.slowReadSeconds) trouble = true;
      } else {
        Mark(first, count, kRescueNonTrimmed);
      }
      pos = (first + count) * kSectorSize;
      if (skipping && trouble) {
        // Leave the next stretch for the second pass: a bad area is often
        // wide, and each failed read there costs seconds.
        pos += skip * kSectorSize;
        skip = std::min(options_.maxSkipSectors, skip * 2);
      } else if (ok) {
        skip = options_.skipSectors;
      }
    }
    return true;
  }

  // Reads one sector between checkpoints, writes it when good and marks it.
  // False when the copy must stop (error_ set, or a cancel).
  bool ReadSector(uint64_t sector, bool* good) {
    // Marking the sector bad takes it out of the non-trimmed and non-scraped searches, so the trim
    // and scrape loops always advance. A failed write returns before Mark, so the map never claims
    // data that was not written.
    map_.currentPos = sector * kSectorSize;
    if (!Checkpoint()) return false;
    *good = source_.ReadSectors(buffer_.data(), sector, 1);
    if (*good && !Write(sector, 1)) return false;
    Mark(sector, 1, *good ? kRescueFinished : kRescueBad);
    return true;
  }

  bool ReadEachSector(const RescueArea& area) {
    uint64_t first = 0, end = 0;
    AreaSectors(area, &first, &end);
    for (uint64_t sector = first; sector < end; ++sector) {
      bool good = false;
      if (!ReadSector(sector, &good)) return false;
    }
    return true;
  }

  // Each pass over an area turns all of it into finished, bad or non-scraped, so searching again
  // from 0 always moves on. Example: for area [10,20), sectors 10 and 11 read and 12 fails, giving
  // low = 13. Then 19 reads and 18 fails, giving high = 18, so [13,18) is left for scraping.
  bool Trim() {
    RescueArea area;
    while (map_.Find(kRescueNonTrimmed, 0, &area)) {
      uint64_t first = 0, end = 0;
      AreaSectors(area, &first, &end);
      uint64_t low = first;
      uint64_t high = end;  // [low, high) still untrimmed
      bool good = true;
      while (low < high && good) {
        if (!ReadSector(low, &good)) return false;
        ++low;
      }
      good = true;
      while (low < high && good) {
        if (!ReadSector(high - 1, &good)) return false;
        --high;
      }
      if (low < high) Mark(low, high - low, kRescueNonScraped);
    }
    return true;
  }

  // Every sector read here becomes finished or bad, so each search from byte 0 finds a later area
  // or none.
  bool Scrape() {
    RescueArea area;
    while (map_.Find(kRescueNonScraped, 0, &area)) {
      if (!ReadEachSector(area)) return false;
    }
    return true;
  }

  bool Retry() {
    // One read per bad sector: walk the bad areas as they were when the
    // pass began, so that a sector is not read twice in one pass.
    std::vector<RescueArea> bad;
    for (const RescueArea& area : map_.Areas()) {
      if (area.status == kRescueBad) bad.push_back(area);
    }
    for (const RescueArea& area : bad) {
      if (!ReadEachSector(area)) return false;
    }
    return true;
  }

  // sparseFrom_ is the file's length before ftruncate. Past it the file is a hole, so zero
  // clusters need no write. Below it, older content may remain, so zeros are written there.
  bool Write(uint64_t first, uint64_t count) {
    const uint64_t offset = first * kSectorSize;
    const size_t size = static_cast<size_t>(count * kSectorSize);
    // A hole already reads as zeros; keep the image sparse there.
    if (offset >= sparseFrom_ && IsZero(buffer_.data(), size)) return true;
    size_t done = 0;
    while (done < size) {
      // Short writes are continued, and EINTR is retried. A zero return is reported as ENOSPC.
      const ssize_t put = ::pwrite(fd_, buffer_.data() + done, size - done, static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error_ = std::string("writing the image failed: ") + std::strerror(put < 0 ? errno : ENOSPC);
        return false;
      }
      done += static_cast<size_t>(put);
    }
    return true;
  }

  // Between reads: progress, the cancel question and the map now and then.
  bool Checkpoint() {
    const auto now = Clock::now();
    if (now - lastProgress_ >= std::chrono::milliseconds(200)) {
      lastProgress_ = now;
      if (callback_) callback_->OnProgress(Progress(false));
    }
    if (callback_ && callback_->IsCancelled()) return false;
    if (now - lastMapWrite_ >= std::chrono::milliseconds(options_.mapIntervalMs)) {
      if (!WriteMap()) return false;
    }
    return true;
  }

  bool WriteMap() {
    // The timer restarts even when the write fails, and only the first error is kept.
    lastMapWrite_ = Clock::now();
    // What the map calls copied must be on the disk before the map says so.
    if (::fdatasync(fd_) != 0) {
      if (error_.empty()) error_ = std::string("writing the image failed: ") + std::strerror(errno);
      return false;
    }
    std::string why;
    if (!map_.Save(mapPath_, options_.commandLine, &why)) {
      if (error_.empty()) error_ = "writing the map failed: " + why;
      return false;
    }
    return true;
  }

  // The speed compares the rescued bytes now with those in the oldest kept sample. Samples are
  // dropped from the front while the second one is at least 5 s old, so the window spans a little
  // over 5 s once that much time has passed.
  ImagingProgress Progress(bool final) {
    ImagingProgress p;
    p.totalBytes = map_.Size();
    p.rescuedBytes = map_.Bytes(kRescueFinished);
    p.badBytes = map_.Bytes(kRescueBad);
    p.pendingBytes = p.totalBytes - p.rescuedBytes - p.badBytes;
    p.currentPos = map_.currentPos;
    p.phase = map_.currentStatus;
    p.pass = map_.currentPass;
    const auto now = Clock::now();
    p.elapsedSeconds = std::chrono::duration<double>(now - start_).count();
    // The current speed over the last few seconds.
    samples_.push_back({now, p.rescuedBytes});
    while (samples_.size() > 2 && now - samples_[1].first >= std::chrono::seconds(5)) samples_.pop_front();
    const double window = std::chrono::duration<double>(now - samples_.front().first).count();
    if (window > 0) p.bytesPerSecond = static_cast<double>(p.rescuedBytes - samples_.front().second) / window;
    const uint64_t doneThisRun = p.rescuedBytes - rescuedAtStart_;
    // Time left assumes this run's average rate: 100 MB copied in 50 s with 400 MB pending gives
    // 200 s. Until some data is copied, it stays at -1 (unknown).
    if (!final && doneThisRun > 0 && p.elapsedSeconds > 0) {
      p.secondsLeft = static_cast<double>(p.pendingBytes) / (static_cast<double>(doneThisRun) / p.elapsedSeconds);
    } else if (final || p.pendingBytes == 0) {
      p.secondsLeft = 0;
    }
    return p;
  }

  IStorageDev& source_;
  CRescueMap& map_;
  int fd_;
  uint64_t sparseFrom_;
  std::string mapPath_;
  ImagingOptions options_;
  IImagingCallback* callback_;
  uint64_t sectors_;
  std::vector<uint8_t> buffer_;
  std::string error_;
  Clock::time_point start_;
  Clock::time_point lastMapWrite_;
  Clock::time_point lastProgress_{};
  uint64_t rescuedAtStart_ = 0;
  std::deque<std::pair<Clock::time_point, uint64_t>> samples_;
};

// lstat describes a symbolic link itself, so a link at the image path fails the regular-file check
// that follows.
bool Exists(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

ImagingResult Failed(const std::string& error) {
  ImagingResult result;
  result.outcome = ImagingOutcome::kFailed;
  result.error = error;
  return result;
}

}  // namespace

// "disk.img" becomes "disk.map", while "disk.raw" becomes "disk.raw.map". A name that is just
// ".img", such as "dir/.img", fails dot > slash + 1 and becomes "dir/.img.map".
std::string DefaultMapPath(const std::string& imagePath) {
  const size_t slash = imagePath.rfind('/');
  const size_t dot = imagePath.rfind('.');
  const bool hasImgExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) &&
                               imagePath.compare(dot, std::string::npos, ".img") == 0;
  return (hasImgExtension ? imagePath.substr(0, dot) : imagePath) + ".map";
}

ImagingResult CopyToImage(IStorageDev& source, const std::string& imagePath, const std::string& mapPath,
                          const ImagingOptions& options, IImagingCallback* callback) {
  const uint64_t sectors = source.GetSectorCount();
  if (sectors == 0) return Failed("the source has no size");
  if (imagePath == mapPath) return Failed("the image and its map must be two files");
  const uint64_t size = SectorsToBytes(sectors);

  struct stat imageStat {};
  struct stat mapStat {};
  const bool imageThere = Exists(imagePath, &imageStat);
  const bool mapThere = Exists(mapPath, &mapStat);
  if (imageThere && !S_ISREG(imageStat.st_mode)) return Failed(imagePath + ": not a regular file");

  CRescueMap map(size);
  ImagingResult result;
  // A map from a larger source is refused, and so is a map claiming copied data when the image is
  // gone. A smaller map is extended to this source's size.
  if (mapThere) {
    std::string why;
    if (!CRescueMap::Load(mapPath, &map, &why)) return Failed(why);
    if (map.Size() > size) {
      return Failed(mapPath + ": the map is of a larger source (" + std::to_string(map.Size()) + " bytes, this one has " +
                    std::to_string(size) + ")");
    }
    if (!imageThere && map.Bytes(kRescueFinished) > 0) {
      return Failed(mapPath + ": the map says data was copied, but the image " + imagePath + " is missing");
    }
    map.Extend(size);
    result.resumed = true;
  } else if (imageThere && imageStat.st_size > 0) {
    return Failed(imagePath + ": exists already; give its map to continue that copy, or choose another name");
  }

  // Never through a link; 0600: the copy of a disk holds everything on it.
  const int fd = ::open(imagePath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failed(imagePath + ": " + std::strerror(errno));
  struct stat opened {};
  // The earlier check was on the path; this one checks the file actually opened.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return Failed(imagePath + ": not a regular file");
  }
  const uint64_t sparseFrom = static_cast<uint64_t>(opened.st_size);
  // The image is only ever lengthened to the source's size; a longer existing file keeps its
  // length.
  if (sparseFrom < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const std::string error = imagePath + ": " + std::strerror(errno);
    ::close(fd);
    return Failed(error);
  }
  LogDebug("imaging %llu sectors into %s, map %s%s", static_cast<unsigned long long>(sectors), imagePath.c_str(),
            mapPath.c_str(), mapThere ? " (continued)" : "");
  Imager imager(source, map, fd, sparseFrom, mapPath, options, callback);
  ImagingResult run = imager.Run();
  // A failed close turns a finished or cancelled run into a failure, since written data may not
  // have reached the disk.
  if (::close(fd) != 0 && run.outcome != ImagingOutcome::kFailed) {
    run.outcome = ImagingOutcome::kFailed;
    run.error = imagePath + ": " + std::strerror(errno);
  }
  run.resumed = result.resumed;
  return run;
}

}  // namespace zida
