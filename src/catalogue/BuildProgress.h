#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "catalogue/SearchController.h"

namespace zida {

// What a build or save progress window shows. The GUI implements it with
// queued signals to its window, the CLI with a line on stderr. The callbacks
// below call it on the worker thread.
class IBuildProgressView {
 public:
  virtual ~IBuildProgressView() = default;
  virtual void SetStageText(std::u16string_view text) = 0;
  virtual void SetElapsedText(std::u16string_view text) = 0;
  // The bar's range becomes 0..range and its position 0.
  virtual void SetRange(uint32_t range) = 0;
  virtual void Advance(uint32_t delta) = 0;
  virtual void SetPosition(uint32_t position) = 0;
  // The bar returns to the bottom of its range.
  virtual void ResetPosition() = 0;
  // Closes the window as its OK button would.
  virtual void Close() = 0;
};

// Milliseconds from a monotonic clock; injectable so tests need not sleep.
using TickSource = std::function<uint64_t()>;
TickSource SteadyTicks();

// The user-interface text with a number: the built-in English one; empty
// for a number without one.
using TextSource = std::function<std::u16string(uint32_t)>;
std::u16string DefaultBuildText(uint32_t number);
// The callback's text with that number (a language pack's), else the
// built-in one. `callback` may be null.
std::u16string BuildText(IDIRBuildCallback* callback, uint32_t number);

// "%02d:%02d:%02d" of an elapsed time in milliseconds.
std::u16string FormatElapsed(uint64_t elapsedMs);

// Entries one tree build may make: far above any real volume (a few
// hundred bytes each), far below what a crafted one could claim.
inline constexpr uint64_t kMaxTreeNodes = 50'000'000;

// Progress of tree building: a stage text, a bar and the elapsed time,
// refreshed at most every 500 ms, the window's cancel flag, and the cap on
// the entries of the build.
class CDIRBuildCallback : public IDIRBuildCallback {
 public:
  static constexpr uint64_t kRefreshIntervalMs = 500;

  // `view` may be null (nothing shown) and is not owned.
  explicit CDIRBuildCallback(IBuildProgressView* view = nullptr, TickSource ticks = SteadyTicks(),
                             TextSource texts = DefaultBuildText);

  int BeginStage(std::u16string_view text, uint32_t range) override;
  int Step(uint32_t delta) override;
  int SetPosition(uint32_t position) override;
  int ResetProgress() override;
  int Poll() override;
  // The cancel flag, like Poll's answer: a caller asking directly must not be
  // told "go on" after the user cancelled.
  int IsCancelled() override { return cancelled_.load() ? 1 : 0; }
  // Logs once when the cap is first reached.
  bool TakeNodes(uint64_t count) override;
  bool NodeCapReached() override { return capReached_; }
  std::u16string LoadText(uint32_t stringNumber) override;

  void SetNodeLimit(uint64_t limit) { nodeLimit_ = limit; }

  // Set by the window when the user confirmed "Abort building?"; any thread.
  void RequestCancel() { cancelled_.store(true); }
  // For the window's own 1-second timer; any thread.
  std::u16string ElapsedText() const;

  uint32_t Range() const { return range_; }
  uint64_t Steps() const { return steps_; }

 private:
  IBuildProgressView* view_;
  TickSource ticks_;
  TextSource texts_;
  std::u16string stageText_;
  std::atomic<uint64_t> stageStart_{0};
  uint64_t lastRefresh_ = 0;
  uint32_t range_ = 0;
  uint64_t steps_ = 0;
  std::atomic<bool> cancelled_{false};
  uint64_t nodeLimit_ = kMaxTreeNodes;
  uint64_t nodes_ = 0;
  bool capReached_ = false;
};

// Percentage progress against a known total (bytes or items), as the save
// window shows it. Step never asks to stop; workers test IsCancelled.
class CRecoverProgressImpl : public IDIRBuildCallback {
 public:
  explicit CRecoverProgressImpl(IBuildProgressView* view = nullptr, TickSource ticks = SteadyTicks(),
                                TextSource texts = DefaultBuildText);

  int BeginStage(std::u16string_view text, uint32_t range) override;
  int Step(uint32_t delta) override;
  int SetPosition(uint32_t position) override { return 0; }
  int ResetProgress() override;
  int Poll() override { return 0; }
  uint32_t GetTotal() override { return total_; }
  int SetTotal(uint32_t total) override;
  int IsCancelled() override { return cancelled_.load() ? 1 : 0; }
  std::u16string LoadText(uint32_t stringNumber) override;

  void RequestCancel() { cancelled_.store(true); }
  // The window is gone: nothing is shown any more.
  void DetachView() { view_ = nullptr; }
  uint32_t HighestPercent() const { return highestPercent_; }

 private:
  IBuildProgressView* view_;
  TickSource ticks_;
  TextSource texts_;
  std::u16string stageText_;
  uint64_t stageStart_ = 0;
  uint32_t total_ = 1;
  uint64_t sum_ = 0;
  uint32_t highestPercent_ = 0;
  std::atomic<bool> cancelled_{false};
};

}  // namespace zida
