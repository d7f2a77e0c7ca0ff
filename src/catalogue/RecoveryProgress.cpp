/*
 * Keeps the numbers of one save (files announced and done, bytes saved, the current file name, and
 * the start and last-refresh ticks) under one mutex, and turns them into views for the saving
 * window. BeginRecovery comes first: it resets the counters and restarts both clocks. Each writer
 * callback updates a field and then goes through AfterChange, which sends a view to the sink at
 * most once per refresh interval and answers -1 once cancelled. OnTimer refreshes regardless, and
 * the summary lines are built from the same counters.
 */
#include "catalogue/RecoveryProgress.h"

#include <algorithm>
#include <cstdio>

#include "catalogue/RecoveryWriter.h"
#include "core/Text.h"

namespace zida {

// The thresholds are binary multiples. For example, 1536 gives 1536/1024 = "1.50 KB", while 1023
// stays "1023 Byte".
std::u16string FormatProgressSize(uint64_t bytes) {
  char text[64];
  const double b = static_cast<double>(bytes);
  if (bytes >= (1ull << 30)) {
    std::snprintf(text, sizeof text, "%.2f GB", b / (1ull << 30));
  } else if (bytes >= (1ull << 20)) {
    std::snprintf(text, sizeof text, "%.2f MB", b / (1ull << 20));
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof text, "%.2f KB", b / 1024);
  } else {
    std::snprintf(text, sizeof text, "%llu Byte", static_cast<unsigned long long>(bytes));
  }
  return ToUtf16(text);
}

CRecoveryProgress::CRecoveryProgress(TickSource ticks, RefreshSink sink)
    : ticks_(std::move(ticks)), sink_(std::move(sink)) {
  // Both ticks start equal, so no refresh happens until a full interval has passed.
  startTick_ = lastRefresh_ = ticks_();
}

int CRecoveryProgress::BeginRecovery(uint32_t files, uint64_t totalBytes) {
  {
    std::lock_guard lock(mutex_);
    files_ = files;
    totalBytes_ = totalBytes;
    savedBytes_ = 0;
    filesDone_ = 0;
    fileName_.clear();
    startTick_ = lastRefresh_ = ticks_();
  }
  // Snapshot takes the lock itself, so the sink is called only after the block above has released
  // it; calling it inside would deadlock the non-recursive mutex.
  if (sink_) sink_(Snapshot());
  return IsCancelled() ? -1 : 0;
}

int CRecoveryProgress::FileDone(uint32_t count) {
  {
    std::lock_guard lock(mutex_);
    filesDone_ += count;
  }
  return AfterChange();
}

int CRecoveryProgress::AddBytes(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    savedBytes_ += bytes;
  }
  return AfterChange();
}

int CRecoveryProgress::SubtractBytes(uint32_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // Clamps at zero instead of wrapping when more is withdrawn than was added.
    savedBytes_ = savedBytes_ > bytes ? savedBytes_ - bytes : 0;
  }
  return AfterChange();
}

int CRecoveryProgress::BeginFile(std::u16string_view name) {
  {
    std::lock_guard lock(mutex_);
    fileName_.assign(name);
  }
  return AfterChange();
}

int CRecoveryProgress::Poll() { return AfterChange(); }

int CRecoveryProgress::AfterChange() {
  RecoveryProgressView view;
  bool refresh = false;
  {
    std::lock_guard lock(mutex_);
    const uint64_t now = ticks_();
    // The view is built under the lock, but the sink runs after the lock is released, so the sink
    // may call Snapshot.
    if (sink_ && now - lastRefresh_ > kRefreshIntervalMs) {
      lastRefresh_ = now;
      view = SnapshotLocked(now);
      refresh = true;
    }
  }
  if (refresh) sink_(view);
  return IsCancelled() ? -1 : 0;
}

void CRecoveryProgress::OnTimer() {
  if (!sink_) return;
  RecoveryProgressView view;
  {
    std::lock_guard lock(mutex_);
    // Moves the writer's next refresh a full interval past this one.
    lastRefresh_ = ticks_();
    view = SnapshotLocked(lastRefresh_);
  }
  sink_(view);
}

RecoveryProgressView CRecoveryProgress::Snapshot() const {
  std::lock_guard lock(mutex_);
  return SnapshotLocked(ticks_());
}

RecoveryProgressView CRecoveryProgress::SnapshotLocked(uint64_t now) const {
  RecoveryProgressView v;
  v.totalBytes = totalBytes_;
  v.savedBytes = savedBytes_;
  v.files = files_;
  v.filesDone = filesDone_;
  // For example, a 3 GiB total gives barRange 3072, and 1.5 GiB saved gives barPosition 1536. A
  // zero total gives position 1 against range 0.
  const bool inMiB = totalBytes_ >= kBarInMiBFrom;
  v.barRange = inMiB ? totalBytes_ >> 20 : totalBytes_;
  v.barPosition = totalBytes_ == 0 ? 1 : (inMiB ? savedBytes_ >> 20 : savedBytes_);
  v.elapsedMs = now - startTick_;
  v.elapsedText = FormatElapsed(v.elapsedMs);
  // Waiting for some saved bytes also keeps the division below away from zero.
  if (v.elapsedMs > kEstimateAfterMs && savedBytes_ > 0) {
    // 128 bits: a petabyte still to go times hours of milliseconds would not fit in 64.
    const unsigned __int128 left = totalBytes_ > savedBytes_ ? totalBytes_ - savedBytes_ : 0;
    // For example, 75 MB left, 10000 ms elapsed and 25 MB saved gives 30000 ms, then 30 s, plus 1,
    // which is 31 s.
    const unsigned __int128 seconds = left * v.elapsedMs / savedBytes_ / 1000 + 1;
    v.secondsLeft = static_cast<uint64_t>(std::min<unsigned __int128>(seconds, kMaxSecondsLeft));
    v.haveEstimate = true;
    v.timeLeftText = FormatElapsed(v.secondsLeft * 1000);
  } else {
    v.timeLeftText = u"Calculating...";
  }
  v.savedText = FormatProgressSize(savedBytes_);
  v.totalText = FormatProgressSize(totalBytes_);
  v.fileName = fileName_;
  return v;
}

std::vector<NumberedText> CRecoveryProgress::SummaryTexts(bool cancelled, std::u16string_view folder,
                                                          const RecoverySummary* summary) const {
  // The lock lets filesDone_ and savedBytes_ be read together while the writer may still update
  // them.
  std::lock_guard lock(mutex_);
  std::vector<NumberedText> lines;
  if (cancelled) {
    lines.push_back({9146, {}});
  } else {
    lines.push_back({9147, {}});
    lines.push_back({9148, ToUtf16(std::to_string(filesDone_))});
    lines.push_back({9149, FormatSizeW(savedBytes_)});
  }
  // Also after a cancel: those files were saved.
  if (summary && summary->filesIncomplete) lines.push_back({9151, ToUtf16(std::to_string(summary->filesIncomplete))});
  lines.push_back({9150, std::u16string(folder)});
  return lines;
}

std::vector<std::u16string> CRecoveryProgress::SummaryLines(bool cancelled, std::u16string_view folder,
                                                            const RecoverySummary* summary) const {
  std::vector<std::u16string> lines;
  for (const NumberedText& text : SummaryTexts(cancelled, folder, summary)) lines.push_back(BuiltInText(text));
  return lines;
}

}  // namespace zida
