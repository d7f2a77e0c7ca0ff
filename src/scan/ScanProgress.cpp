/*
 * Turns scan positions and clock readings into what a progress view shows, with no window
 * attached. OnScanBegin scales the scanned span down by powers of ten to at most 1000 bar steps
 * and starts the estimate clock. OnScanProgress then throttles refreshes, moves the bar and
 * re-estimates the time left from the pace so far. OnTimerTick counts elapsed seconds on its own,
 * independent of the injected clock.
 */
#include "scan/ScanProgress.h"

#include <chrono>
#include <cstdio>

namespace zida {

uint64_t SteadyMilliseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string FormatHms(uint64_t ms) {
  char text[64];
  std::snprintf(text, sizeof text, "%llu:%llu:%llu", static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60));
  return text;
}

void CScanProgress::OnScanBegin(uint64_t start, uint64_t end) {
  const uint64_t span = end > start ? end - start : 0;
  unit_ = 1;
  while (span / unit_ > 1000) unit_ *= 10;
  range_ = span / unit_;
  barPosition_ = 0;
  startTick_ = clock_();
}

bool CScanProgress::OnScanProgress(uint64_t position) {
  const uint64_t now = clock_();
  if (!refreshClockStarted_) {
    refreshClockStarted_ = true;
    lastRefresh_ = now;
    return false;
  }
  // A gap of exactly 300 ms still skips the refresh; only a longer gap passes.
  if (now - lastRefresh_ <= kRefreshMs) return false;
  lastRefresh_ = now;

  const uint64_t p = position / unit_;
  barPosition_ = p;
  if (p > 0) {
    // Whole tenths of a second, as the estimate has always been made; 64-bit
    // so that a scan of days cannot overflow it.
    const uint64_t elapsed = now - startTick_;
    const uint64_t left = range_ > p ? range_ - p : 0;
    // Dividing before multiplying keeps whole tenths: 12345 ms elapsed is 123 tenths, so with p 20
    // of range 100 the estimate is 80*123/20 = 492, then 49200 ms.
    remainingMs_ = left * (elapsed / 100) / p * 100;
  }
  // Once a time of a second or more has been shown, smaller estimates keep showing as h:m:s.
  if (remainingMs_ < 1000 && !timeShown_) {
    timeLeftText_ = calculatingText_;
  } else {
    timeLeftText_ = FormatHms(remainingMs_);
    timeShown_ = true;
  }
  return true;
}

void CScanProgress::OnTimerTick() {
  if (++seconds_ == 60) {
    seconds_ = 0;
    if (++minutes_ == 60) {
      minutes_ = 0;
      ++hours_;
    }
  }
}

std::string CScanProgress::ElapsedText() const {
  char text[48];
  std::snprintf(text, sizeof text, "%u:%u:%u", hours_, minutes_, seconds_);
  return text;
}

}  // namespace zida
