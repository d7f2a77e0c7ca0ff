/*
 * Tests the build and recover progress reporters against a view that records each call as a line
 * of text and a clock the test moves by hand. CDIRBuildCallback passes range, step and position
 * changes to the view at once, but resends the stage text and elapsed time only once more than 500
 * ms have passed since its last refresh. Once cancel is requested, every one of its calls answers
 * kBuildCancelled. CRecoverProgressImpl turns steps into whole percentages of its total and shows
 * a percentage only when it changes.
 */
#include "catalogue/BuildProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Text.h"

namespace zida {
namespace {

// Records what the window was told, one line per call.
class RecordingView : public IBuildProgressView {
 public:
  void SetStageText(std::u16string_view text) override { calls.push_back("text " + ToUtf8(text)); }
  void SetElapsedText(std::u16string_view text) override { calls.push_back("elapsed " + ToUtf8(text)); }
  void SetRange(uint32_t range) override { calls.push_back("range " + std::to_string(range)); }
  void Advance(uint32_t delta) override { calls.push_back("advance " + std::to_string(delta)); }
  void SetPosition(uint32_t position) override { calls.push_back("position " + std::to_string(position)); }
  void ResetPosition() override { calls.push_back("reset"); }
  void Close() override { calls.push_back("close"); }

  // Returns the calls made since the last Take and empties the list, so each check sees only what
  // the step under test sent.
  std::vector<std::string> Take() { return std::exchange(calls, {}); }
  std::vector<std::string> calls;
};

struct FakeClock {
  uint64_t now = 1'000'000;
  // The lambda keeps a pointer to this clock, so the clock must outlive any callback given these
  // ticks.
  TickSource Ticks() {
    return [this] { return now; };
  }
};

using Lines = std::vector<std::string>;

TEST(BuildProgress, ElapsedTimeText) {
  EXPECT_EQ(FormatElapsed(0), u"00:00:00");
  // 59,999 ms is cut down to 59 s, not rounded up, and the hours field may grow past two digits,
  // as the 100-hour case shows.
  EXPECT_EQ(FormatElapsed(59'999), u"00:00:59");
  EXPECT_EQ(FormatElapsed(3'723'000), u"01:02:03");
  EXPECT_EQ(FormatElapsed(100ull * 3'600'000 + 61'000), u"100:01:01");
}

TEST(BuildProgress, RefreshesAtMostEvery500Ms) {
  FakeClock clock;
  RecordingView view;
  CDIRBuildCallback callback(&view, clock.Ticks());
  EXPECT_EQ(callback.BeginStage(u"Building NTFS directory tree...", 40), kBuildContinue);
  EXPECT_EQ(view.Take(), (Lines{"range 40", "elapsed 00:00:00"}));

  clock.now += 500;  // not more than 500 ms yet
  EXPECT_EQ(callback.Poll(), kBuildContinue);
  EXPECT_EQ(view.Take(), Lines{});

  clock.now += 1;
  EXPECT_EQ(callback.Step(3), kBuildContinue);
  // The step is passed on first; the refresh after it resends the stage text as well as the time,
  // still 00:00:00 after 501 ms.
  EXPECT_EQ(view.Take(), (Lines{"advance 3", "text Building NTFS directory tree...", "elapsed 00:00:00"}));
  EXPECT_EQ(callback.Steps(), 3u);

  clock.now += 400;  // measured from the last refresh, not the stage start
  callback.SetPosition(7);
  EXPECT_EQ(view.Take(), Lines{"position 7"});
  // SetPosition adds one to Steps, from 3 to 4, whatever position it is given.
  EXPECT_EQ(callback.Steps(), 4u);

  // 3,723,000 ms after the clock's start reads as 01:02:03.
  clock.now = 1'000'000 + 3'723'000;
  callback.Poll();
  EXPECT_EQ(view.Take(), (Lines{"text Building NTFS directory tree...", "elapsed 01:02:03"}));
  EXPECT_EQ(callback.ElapsedText(), u"01:02:03");

  callback.ResetProgress();
  EXPECT_EQ(view.Take(), Lines{"reset"});
  EXPECT_EQ(callback.Range(), 0u);
  EXPECT_EQ(callback.Steps(), 0u);
}

TEST(BuildProgress, CancelIsAnsweredByEveryCall) {
  FakeClock clock;
  // A null view is accepted; the callback then only counts and answers.
  CDIRBuildCallback callback(nullptr, clock.Ticks());  // no window at all
  callback.BeginStage(u"x", 10);
  EXPECT_EQ(callback.IsCancelled(), 0);
  callback.RequestCancel();
  EXPECT_EQ(callback.Poll(), kBuildCancelled);
  EXPECT_EQ(callback.Step(1), kBuildCancelled);
  EXPECT_EQ(callback.SetPosition(1), kBuildCancelled);
  EXPECT_EQ(callback.BeginStage(u"y", 1), kBuildCancelled);
  EXPECT_EQ(callback.IsCancelled(), 1);
}

TEST(BuildProgress, LoadsStageTextsByNumber) {
  CDIRBuildCallback english;
  EXPECT_EQ(english.LoadText(1703), u"Reading NTFS meta information...");
  EXPECT_EQ(english.LoadText(209), u"Root");
  // The third argument replaces the built-in English lookup that the default constructor uses.
  CDIRBuildCallback translated(nullptr, SteadyTicks(), [](uint32_t n) { return n == 1501 ? u"RAW!" : u"?"; });
  EXPECT_EQ(translated.LoadText(1501), u"RAW!");
}

TEST(RecoverProgress, ShowsRisingPercentagesRoundedHalfUp) {
  FakeClock clock;
  RecordingView view;
  CRecoverProgressImpl progress(&view, clock.Ticks());
  EXPECT_EQ(progress.GetTotal(), 1u);
  progress.SetTotal(8);
  EXPECT_EQ(progress.GetTotal(), 8u);
  progress.BeginStage(u"Saving", 100);
  view.Take();
  // The percentage is steps over the total of 8 set above, not over BeginStage's range of 100:
  // 1/8, 2/8, 3/8.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(progress.Step(1), 0);
  EXPECT_EQ(view.Take(), (Lines{"position 13", "position 25", "position 38"}));  // 12.5 -> 13, 37.5 -> 38
  progress.Step(0);  // the same percentage is not shown again
  EXPECT_EQ(view.Take(), Lines{});

  // Neither SetPosition nor Poll changes the shown percentage here; only Step does.
  EXPECT_EQ(progress.SetPosition(99), 0);
  EXPECT_EQ(progress.Poll(), 0);
  EXPECT_EQ(view.Take(), Lines{});

  progress.RequestCancel();
  EXPECT_EQ(progress.Step(1), 0);  // saving checks IsCancelled
  EXPECT_EQ(progress.IsCancelled(), 1);
  // Cancel changes no answer here, and the fourth step still shows 4/8 = 50.
  EXPECT_EQ(view.Take(), Lines{"position 50"});

  EXPECT_EQ(progress.ResetProgress(), 0);
  EXPECT_EQ(view.Take(), Lines{"close"});
  progress.DetachView();
  progress.Step(4);
  EXPECT_EQ(view.Take(), Lines{});
}

TEST(RecoverProgress, LargeSumsAndNoTotal) {
  RecordingView view;
  CRecoverProgressImpl progress(&view);
  progress.SetTotal(0);
  EXPECT_EQ(progress.Step(5), 0);  // nothing to divide by: no crash, nothing shown
  EXPECT_EQ(view.Take(), Lines{});

  progress.SetTotal(UINT32_MAX);
  for (int i = 0; i < 4; ++i) progress.Step(UINT32_MAX);  // the sum outgrows 32 bits
  // Four times UINT32_MAX over a total of UINT32_MAX gives 400: the percentage is not capped at
  // 100.
  EXPECT_EQ(progress.HighestPercent(), 400u);
}

}  // namespace
}  // namespace zida
