#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zida {

// Milliseconds on a clock that only goes forward.
using MillisecondClock = std::function<uint64_t()>;
uint64_t SteadyMilliseconds();

// "%d:%d:%d" of hours, minutes and seconds.
std::string FormatHms(uint64_t milliseconds);

// What the scanning window shows, without the window: a bar of at most 1000
// steps, refreshed at most every 300 ms, the time left estimated from the
// pace so far, and the elapsed time counted by a one-second timer. One object
// per scan, used from one thread at a time.
class CScanProgress {
 public:
  static constexpr uint64_t kRefreshMs = 300;

  explicit CScanProgress(MillisecondClock clock = SteadyMilliseconds) : clock_(std::move(clock)) {}

  void OnScanBegin(uint64_t start, uint64_t end);
  // True when the view should be refreshed; false when the last refresh was
  // at most 300 ms ago (and for the very first report, which starts that clock).
  bool OnScanProgress(uint64_t position);
  // The view's one-second timer.
  void OnTimerTick();

  uint64_t ProgressUnit() const { return unit_; }
  uint64_t BarRange() const { return range_; }
  uint64_t BarPosition() const { return barPosition_; }
  uint64_t RemainingMs() const { return remainingMs_; }
  // Milliseconds since OnScanBegin, on the injected clock.
  uint64_t ElapsedMs() const { return clock_() - startTick_; }
  // The time-left text: "Calculating..." (or the translation given) until a
  // time of at least a second has been shown, then "%d:%d:%d".
  const std::string& TimeLeftText() const { return timeLeftText_; }
  // The elapsed time counted by OnTimerTick, "%d:%d:%d".
  std::string ElapsedText() const;
  void SetCalculatingText(std::string text) { calculatingText_ = std::move(text); }

 private:
  MillisecondClock clock_;
  uint64_t unit_ = 1;
  uint64_t range_ = 0;
  uint64_t barPosition_ = 0;
  uint64_t startTick_ = 0;
  uint64_t remainingMs_ = 0;
  bool refreshClockStarted_ = false;
  uint64_t lastRefresh_ = 0;
  bool timeShown_ = false;
  std::string calculatingText_ = "Calculating...";
  std::string timeLeftText_ = "00:00:00";
  uint32_t seconds_ = 0, minutes_ = 0, hours_ = 0;
};

}  // namespace zida
