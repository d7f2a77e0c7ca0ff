/*
 * Checks CRecoveryProgress against a clock injected in milliseconds: size texts, bar range and
 * position, the time-left estimate, refreshes through a view callback at most once a second,
 * cancellation, and the closing summary lines.
 */
#include "catalogue/RecoveryProgress.h"

#include <gtest/gtest.h>

#include <vector>

namespace zida {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

TEST(RecoveryProgress, SizeTexts) {
  const std::pair<uint64_t, const char16_t*> cases[] = {
      {0, u"0 Byte"},           {1023, u"1023 Byte"},        {1024, u"1.00 KB"},
      {kMiB - 1, u"1024.00 KB"}, {kMiB * 3 / 2, u"1.50 MB"}, {kGiB, u"1.00 GB"},
      {5 * kGiB + kGiB / 4, u"5.25 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatProgressSize(bytes), text) << bytes;
}

TEST(RecoveryProgress, BarAndTimeLeft) {
  uint64_t now = 1000;
  CRecoveryProgress p([&] { return now; });
  p.BeginRecovery(3, kGiB * 3 / 2);
  RecoveryProgressView v = p.Snapshot();
  // 1.5 GiB is 1536 MiB, so the bar counts MiB.
  EXPECT_EQ(v.barRange, 1536u);  // MiB from 1 GiB on
  EXPECT_EQ(v.totalText, u"1.50 GB");
  EXPECT_EQ(v.timeLeftText, u"Calculating...");

  p.AddBytes(500 * kMiB);
  // After 4999 ms there is still no estimate.
  now += 4999;  // not yet long enough for an estimate
  EXPECT_FALSE(p.Snapshot().haveEstimate);
  now = 1000 + 10000;
  v = p.Snapshot();
  EXPECT_EQ(v.barPosition, 500u);
  EXPECT_TRUE(v.haveEstimate);
  // 500 MiB in 10 s is 50 MiB/s. The 1036 MiB left take 20.72 s, shown as 21.
  EXPECT_EQ(v.secondsLeft, 21u);
  EXPECT_EQ(v.timeLeftText, u"00:00:21");
  EXPECT_EQ(v.elapsedText, u"00:00:10");
  EXPECT_EQ(v.savedText, u"500.00 MB");

  // Below 1 GiB the bar counts bytes; an empty selection shows position 1.
  p.BeginRecovery(1, 1000);
  p.AddBytes(400);
  EXPECT_EQ(p.Snapshot().barRange, 1000u);
  EXPECT_EQ(p.Snapshot().barPosition, 400u);
  p.BeginRecovery(0, 0);
  // With nothing to save, the bar sits at position 1.
  EXPECT_EQ(p.Snapshot().barPosition, 1u);

  // A petabyte to go after hours does not wrap the estimate.
  p.BeginRecovery(1, 1ull << 50);
  p.AddBytes(kMiB);
  now += 10'000'000;
  EXPECT_EQ(p.Snapshot().secondsLeft, CRecoveryProgress::kMaxSecondsLeft);
  // 16 TiB left times 2^20 ms is 2^64.
  p.BeginRecovery(1, (1ull << 44) + (1ull << 34));
  p.AddBytes(1ull << 34);
  now += 1ull << 20;
  // 2^44 bytes left times 2^20 ms, divided by 2^34 bytes done, is 2^30 ms. That is 1073741.824 s,
  // rounded up, and the product must not wrap at 2^64.
  EXPECT_EQ(p.Snapshot().secondsLeft, (1ull << 30) / 1000 + 1);
}

TEST(RecoveryProgress, RefreshesAtMostOnceASecondAndCancels) {
  uint64_t now = 0;
  std::vector<RecoveryProgressView> shown;
  CRecoveryProgress p([&] { return now; }, [&](const RecoveryProgressView& v) { shown.push_back(v); });
  EXPECT_EQ(p.BeginRecovery(2, 3000), 0);
  ASSERT_EQ(shown.size(), 1u);

  now = 500;
  EXPECT_EQ(p.BeginFile(u"a.txt"), 0);
  EXPECT_EQ(p.AddBytes(2000), 0);
  EXPECT_EQ(shown.size(), 1u);
  now = 1000;  // exactly a second is not more than a second
  p.Poll();
  EXPECT_EQ(shown.size(), 1u);
  now = 1001;
  EXPECT_EQ(p.SubtractBytes(24), 0);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown.back().savedBytes, 1976u);
  EXPECT_EQ(shown.back().fileName, u"a.txt");
  p.SubtractBytes(100000);  // more than was added
  EXPECT_EQ(p.Snapshot().savedBytes, 0u);

  p.OnTimer();  // the timer refreshes whatever the writer does
  EXPECT_EQ(shown.size(), 3u);

  p.RequestCancel();
  // Once cancel is requested, every callback returns -1.
  EXPECT_EQ(p.FileDone(1), -1);
  EXPECT_EQ(p.AddBytes(1), -1);
  EXPECT_EQ(p.BeginFile(u"b"), -1);
  EXPECT_EQ(p.Poll(), -1);
}

TEST(RecoveryProgress, Summary) {
  CRecoveryProgress p([] { return 0; });
  p.BeginRecovery(2, 1536);
  p.AddBytes(1536);
  p.FileDone(2);
  EXPECT_EQ(p.SummaryLines(false, u"/out/1 NTFS"),
            (std::vector<std::u16string>{u"Saving is completed.", u"2 files have already been recovered.",
                                         u"Total recovered size 1.500 KB.", u"Files are saved in: /out/1 NTFS"}));
  EXPECT_EQ(p.SummaryLines(true, u"/out"),
            (std::vector<std::u16string>{u"Save is cancelled.", u"Files are saved in: /out"}));
}

}  // namespace
}  // namespace zida
