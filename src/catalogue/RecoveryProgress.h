#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/BuildProgress.h"
#include "core/Strings.h"

namespace zida {

struct RecoverySummary;

// The size text of the saving window: "%.2f GB", "%.2f MB", "%.2f KB" from
// 1 GiB, 1 MiB, 1 KiB on, else "%llu Byte".
std::u16string FormatProgressSize(uint64_t bytes);

// What the saving window shows at one refresh.
struct RecoveryProgressView {
  uint64_t totalBytes = 0;
  uint64_t savedBytes = 0;
  uint32_t files = 0;  // as BeginRecovery announced them
  uint32_t filesDone = 0;
  // The bar counts bytes below 1 GiB and MiB from there on.
  uint64_t barRange = 0;
  uint64_t barPosition = 0;
  uint64_t elapsedMs = 0;
  bool haveEstimate = false;
  uint64_t secondsLeft = 0;
  std::u16string savedText;
  std::u16string totalText;
  std::u16string elapsedText;   // "%02d:%02d:%02d"
  std::u16string timeLeftText;  // "%02d:%02d:%02d", or "Calculating..." without an estimate
  std::u16string fileName;
};

// The numbers of a save in progress, without the window: the recovery
// writer's callback operations feed it on the writer's thread; the view is
// refreshed from there at most once a second and by a one-second timer on
// any thread. The cancel flag answers -1 to every operation once set.
class CRecoveryProgress {
 public:
  static constexpr uint64_t kRefreshIntervalMs = 1000;
  static constexpr uint64_t kEstimateAfterMs = 4999;
  static constexpr uint64_t kBarInMiBFrom = 1ull << 30;
  // Estimates beyond this many seconds are shown as this many.
  static constexpr uint64_t kMaxSecondsLeft = 99999ull * 3600;

  using RefreshSink = std::function<void(const RecoveryProgressView&)>;

  explicit CRecoveryProgress(TickSource ticks = SteadyTicks(), RefreshSink sink = nullptr);

  // The recovery writer's callback operations: 0 go on, -1 cancelled.
  // BeginRecovery takes the selection's totals and starts the clocks.
  int BeginRecovery(uint32_t files, uint64_t totalBytes);
  int FileDone(uint32_t count);
  int AddBytes(uint64_t bytes);
  int SubtractBytes(uint32_t bytes);
  int BeginFile(std::u16string_view name);
  int Poll();

  // The one-second timer: refreshes whatever the writer is doing.
  void OnTimer();
  // "Quit Saving?" answered Yes.
  void RequestCancel() { cancelled_.store(true); }
  bool IsCancelled() const { return cancelled_.load(); }

  RecoveryProgressView Snapshot() const;

  // The summary window's lines: "Save is cancelled." or "Saving is
  // completed.", the files and size when not cancelled, how many files the
  // source could not give whole (from `summary`, when given), then where the
  // files are.
  std::vector<NumberedText> SummaryTexts(bool cancelled, std::u16string_view folder,
                                         const RecoverySummary* summary = nullptr) const;
  // The same lines in English.
  std::vector<std::u16string> SummaryLines(bool cancelled, std::u16string_view folder,
                                           const RecoverySummary* summary = nullptr) const;

 private:
  int AfterChange();
  RecoveryProgressView SnapshotLocked(uint64_t now) const;

  TickSource ticks_;
  RefreshSink sink_;
  mutable std::mutex mutex_;
  uint64_t totalBytes_ = 0;
  uint64_t savedBytes_ = 0;
  uint32_t files_ = 0;
  uint32_t filesDone_ = 0;
  std::u16string fileName_;
  uint64_t startTick_ = 0;
  uint64_t lastRefresh_ = 0;
  std::atomic<bool> cancelled_{false};
};

}  // namespace zida
