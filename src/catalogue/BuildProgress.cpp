/*
 * Turns a builder's progress calls into updates of an optional view. CDIRBuildCallback keeps a
 * stage text, a start tick and a step count. Every progress call ends in Poll, which turns a
 * cancel request into the return value and redraws the stage text and elapsed time at most once
 * per refresh interval. CRecoverProgressImpl instead turns a running sum against a total into a
 * percentage that only moves forward. Both take their clock and texts as functions, so tests can
 * drive time.
 */
#include "catalogue/BuildProgress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/Log.h"
#include "core/Strings.h"
#include "core/Text.h"

namespace zida {

TickSource SteadyTicks() {
  return [] {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  };
}

std::u16string DefaultBuildText(uint32_t number) { return std::u16string(BuiltInText(number)); }

// An empty text from the callback counts as none and falls back to the built-in one.
std::u16string BuildText(IDIRBuildCallback* callback, uint32_t number) {
  std::u16string text = callback ? callback->LoadText(number) : std::u16string();
  return text.empty() ? DefaultBuildText(number) : text;
}

// Hours do not wrap at a day. For example, 90,061,000 ms gives 25 hours and 61 seconds into the
// hour, which prints as "25:01:01".
std::u16string FormatElapsed(uint64_t elapsedMs) {
  const uint64_t hours = elapsedMs / 3600000;
  const uint64_t secondsInHour = (elapsedMs / 1000) % 3600;
  char text[64];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                static_cast<unsigned long long>(secondsInHour / 60), static_cast<unsigned long long>(secondsInHour % 60));
  return ToUtf16(text);
}

CDIRBuildCallback::CDIRBuildCallback(IBuildProgressView* view, TickSource ticks, TextSource texts)
    : view_(view), ticks_(std::move(ticks)), texts_(std::move(texts)) {
  // Both ticks start here, so a Poll before any BeginStage still measures from construction.
  const uint64_t now = ticks_();
  stageStart_ = now;
  lastRefresh_ = now;
}

int CDIRBuildCallback::BeginStage(std::u16string_view text, uint32_t range) {
  stageText_.assign(text);
  const uint64_t now = ticks_();
  stageStart_ = now;
  lastRefresh_ = now;
  range_ = range;
  if (view_) {
    view_->SetRange(range);
    view_->SetElapsedText(u"00:00:00");
  }
  return Poll();
}

int CDIRBuildCallback::Step(uint32_t delta) {
  steps_ += delta;
  if (view_) view_->Advance(delta);
  return Poll();
}

int CDIRBuildCallback::SetPosition(uint32_t position) {
  // A jump of any size counts as one step, so Steps() counts calls here, not distance.
  steps_ += 1;
  if (view_) view_->SetPosition(position);
  return Poll();
}

int CDIRBuildCallback::ResetProgress() {
  range_ = 0;
  steps_ = 0;
  if (view_) view_->ResetPosition();
  return Poll();
}

int CDIRBuildCallback::Poll() {
  if (cancelled_.load()) return kBuildCancelled;
  const uint64_t now = ticks_();
  // The test is strict and unsigned. With a 500 ms interval, a Poll exactly 500 ms after the last
  // refresh does nothing, and one at 501 ms redraws.
  if (now - lastRefresh_ > kRefreshIntervalMs) {
    lastRefresh_ = now;
    if (view_) {
      view_->SetStageText(stageText_);
      view_->SetElapsedText(FormatElapsed(now - stageStart_));
    }
  }
  return kBuildContinue;
}

std::u16string CDIRBuildCallback::LoadText(uint32_t stringNumber) { return texts_ ? texts_(stringNumber) : u""; }

bool CDIRBuildCallback::TakeNodes(uint64_t count) {
  // Headroom is the limit minus the nodes used so far, floored at zero, which holds even if
  // SetNodeLimit lowered the limit below the count. Comparing against it avoids overflow in nodes_
  // + count. For example, with limit 10 and 8 used, 2 is granted and 3 is refused. A refusal adds
  // nothing, so a later, smaller request can still succeed.
  if (count <= nodeLimit_ - std::min(nodes_, nodeLimit_)) {
    nodes_ += count;
    return true;
  }
  if (!capReached_)
    LogWarning("tree building: the tree reached its cap of %llu entries; the rest is left out",
               static_cast<unsigned long long>(nodeLimit_));
  capReached_ = true;
  return false;
}

// stageStart_ is atomic because the window's timer reads it from another thread.
std::u16string CDIRBuildCallback::ElapsedText() const { return FormatElapsed(ticks_() - stageStart_.load()); }

CRecoverProgressImpl::CRecoverProgressImpl(IBuildProgressView* view, TickSource ticks, TextSource texts)
    : view_(view), ticks_(std::move(ticks)), texts_(std::move(texts)) {}

int CRecoverProgressImpl::BeginStage(std::u16string_view text, uint32_t range) {
  stageText_.assign(text);
  stageStart_ = ticks_();
  if (view_) {
    view_->SetRange(range);
    view_->SetElapsedText(u"00:00:00");
  }
  return Poll();
}

int CRecoverProgressImpl::Step(uint32_t delta) {
  sum_ += delta;
  // With no total there is nothing to divide by; the bar stays where it is.
  if (!view_ || total_ == 0) return 0;
  // sum / total x 100, halves rounded up, in integers wide enough for any sum.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(sum_) * 200 + total_;
  const unsigned __int128 percent128 = scaled / (static_cast<unsigned __int128>(total_) * 2);
  const uint32_t percent = percent128 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(percent128);
  // A smaller percentage, for instance after SetTotal raised the total, leaves the bar where it
  // is.
  if (percent > highestPercent_) {
    highestPercent_ = percent;
    view_->SetPosition(percent);
  }
  return 0;
}

int CRecoverProgressImpl::ResetProgress() {
  // Here a reset closes the window instead of rewinding the bar.
  if (view_) view_->Close();
  return 0;
}

int CRecoverProgressImpl::SetTotal(uint32_t total) {
  total_ = total;
  return 0;
}

std::u16string CRecoverProgressImpl::LoadText(uint32_t stringNumber) { return texts_ ? texts_(stringNumber) : u""; }

}  // namespace zida
