/*
 * Tests how CScanProgress turns a scan range into a bar of at most a thousand steps, holds back
 * progress reports using an injected millisecond clock, estimates the time left from the pace so
 * far, and formats hours:minutes:seconds text. FakeClock hands the object a closure over its own
 * counter, so each test moves time by setting clock.now before a report. OnScanBegin comes before
 * OnScanProgress.
 */
#include "scan/ScanProgress.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zida {
namespace {

struct FakeClock {
  uint64_t now = 0;
  // The lambda captures this, so the FakeClock must outlive any progress object that holds the
  // clock.
  MillisecondClock Get() {
    return [this] { return now; };
  }
};

TEST(ScanProgress, UnitKeepsTheBarWithinAThousandSteps) {
  struct Case {
    // The range is the span divided by the unit, rounded down: 0..10009 with unit 10 gives 1000,
    // while 0..10010 would give 1001, so the unit rises to 100 and the range falls to 100.
    uint64_t start, end, unit, range;
  } cases[] = {
      {0, 0, 1, 0},          {0, 1000, 1, 1000},   {0, 1001, 10, 100},        {0, 10000, 10, 1000},
      {0, 10009, 10, 1000},  {0, 10010, 100, 100},  {5, 1006, 10, 100},   {10, 3, 1, 0},  // backwards: no unit
      {0, 123456789, 1000000, 123},
  };
  for (const Case& c : cases) {
    CScanProgress progress;
    progress.OnScanBegin(c.start, c.end);
    EXPECT_EQ(progress.ProgressUnit(), c.unit) << c.start << ".." << c.end;
    EXPECT_EQ(progress.BarRange(), c.range) << c.start << ".." << c.end;
  }
}

TEST(ScanProgress, RefreshesAtMostEvery300Milliseconds) {
  FakeClock clock;
  CScanProgress progress(clock.Get());
  progress.OnScanBegin(0, 5000);  // unit 10
  EXPECT_FALSE(progress.OnScanProgress(0));  // the first report only starts the clock
  clock.now = 300;
  EXPECT_FALSE(progress.OnScanProgress(100));
  clock.now = 301;
  // A refresh needs strictly more than 300 ms, since 300 failed above; the position is 120 / unit
  // 10 = 12.
  EXPECT_TRUE(progress.OnScanProgress(120));
  EXPECT_EQ(progress.BarPosition(), 12u);
  clock.now = 501;  // 200 ms later: no update
  EXPECT_FALSE(progress.OnScanProgress(200));
  EXPECT_EQ(progress.BarPosition(), 12u);
  // 602 is 301 ms after the accepted refresh at 301; the rejected report at 501 does not restart
  // the wait.
  clock.now = 602;
  EXPECT_TRUE(progress.OnScanProgress(250));
  EXPECT_EQ(progress.BarPosition(), 25u);
}

TEST(ScanProgress, TimeLeftFromThePaceSoFar) {
  FakeClock clock;
  clock.now = 1000;
  CScanProgress progress(clock.Get());
  progress.OnScanBegin(0, 240);
  EXPECT_FALSE(progress.OnScanProgress(0));
  clock.now += 60000;
  ASSERT_TRUE(progress.OnScanProgress(120));
  // 60000 ms for 120 of 240 means the other 120 are expected to take as long.
  EXPECT_EQ(progress.RemainingMs(), 60000u);
  EXPECT_EQ(progress.TimeLeftText(), "0:1:0");
  EXPECT_EQ(progress.ElapsedMs(), 60000u);

  // Whole tenths of a second: 3723.45 s for half the work leaves 3723.4 s.
  clock.now = 1000 + 3723450;
  ASSERT_TRUE(progress.OnScanProgress(120));
  EXPECT_EQ(progress.RemainingMs(), 3723400u);
  EXPECT_EQ(progress.TimeLeftText(), "1:2:3");
}

TEST(ScanProgress, CalculatingUntilATimeHasBeenShown) {
  FakeClock clock;
  CScanProgress progress(clock.Get());
  progress.OnScanBegin(0, 1000);
  progress.OnScanProgress(0);
  clock.now = 400;
  ASSERT_TRUE(progress.OnScanProgress(0));  // nothing done yet: no estimate
  EXPECT_EQ(progress.TimeLeftText(), "Calculating...");
  clock.now = 800;
  ASSERT_TRUE(progress.OnScanProgress(500));  // 800 ms for half: 800 ms left
  EXPECT_EQ(progress.RemainingMs(), 800u);
  // Until a time has been shown, an estimate under a second still reads as calculating.
  EXPECT_EQ(progress.TimeLeftText(), "Calculating...");
  clock.now = 4000;
  ASSERT_TRUE(progress.OnScanProgress(500));
  EXPECT_EQ(progress.TimeLeftText(), "0:0:4");
  // Once a time was shown, under a second reads as such.
  clock.now = 4400;
  ASSERT_TRUE(progress.OnScanProgress(999));
  EXPECT_EQ(progress.TimeLeftText(), "0:0:0");
}

TEST(ScanProgress, ElapsedTimerRollsSecondsAndMinutes) {
  CScanProgress progress;
  EXPECT_EQ(progress.ElapsedText(), "0:0:0");
  for (int i = 0; i < 59; ++i) progress.OnTimerTick();
  EXPECT_EQ(progress.ElapsedText(), "0:0:59");
  progress.OnTimerTick();
  EXPECT_EQ(progress.ElapsedText(), "0:1:0");
  // 60 ticks have passed already, so 3661 in all give one hour, one minute and one second.
  for (int i = 0; i < 3661 - 60; ++i) progress.OnTimerTick();
  EXPECT_EQ(progress.ElapsedText(), "1:1:1");
}

TEST(ScanProgress, HmsText) {
  EXPECT_EQ(FormatHms(0), "0:0:0");
  EXPECT_EQ(FormatHms(3723000), "1:2:3");
  // Hours are not wrapped at 24, and the leftover 999 ms is dropped, not rounded.
  EXPECT_EQ(FormatHms(100 * 3600000ull + 59999), "100:0:59");
}

}  // namespace
}  // namespace zida
