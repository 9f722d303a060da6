/*
 * Checks the window-free rules behind the scan and save status panel: transfer rate and time left,
 * the bar percent, the two progress lines, the counters and log line trimming. Each test fills a
 * StatusReading by hand, mostly through the fixture's Scan helper, and calls one function on it.
 */
#include <gtest/gtest.h>

#include "foundation/Globals.h"
#include "foundation/Utilities.h"
#include "ui/core/StatusTexts.h"

namespace {

class StatusTexts : public ::testing::Test {
 protected:
  GlobalObjectsScope scope;
  static constexpr int64_t kMiB = 1 << 20;
  // A sector pass `seconds` in, with done of total MiB.
  static StatusReading Scan(double seconds, int64_t doneMiB, int64_t totalMiB) {
    StatusReading r;
    r.activity = 0;
    r.rateFlag = true;
    r.ticksPerSecond = 1000;
    r.startTicks = 5000;
    // At 1000 ticks per second from tick 5000, exactly `seconds` have elapsed; activity 0 takes
    // its progress from bytesScanned over bytesToScan.
    r.nowTicks = 5000 + int64_t(seconds * 1000);
    r.bytesScanned = doneMiB * kMiB;
    r.bytesToScan = totalMiB * kMiB;
    return r;
  }
};

TEST_F(StatusTexts, RateAndRemainingTime) {
  // 300 MiB in 30 s is 10 MiB/s, leaving (1200 − 300) / 10 = 90 s.
  const auto t = ComputeRateTexts(Scan(30, 300, 1200));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rate, FormatByteCount(10 * kMiB, true) + u" (" + FormatByteCount(300 * kMiB) + u" in " +
                         FormatDuration(30, true) + u")");
  EXPECT_EQ(t->rate, u"10.00 MB/second (300.00 MB in 30 seconds)");
  EXPECT_EQ(t->remaining, FormatDuration(90, true));  // r = 90
  EXPECT_EQ(ComputeRateTexts(Scan(30, 300, 1190))->remaining, u"About 1 minute");  // r = 89
}

TEST_F(StatusTexts, CalculatingDuringTheFirstTenSeconds) {
  // Even with a rate known, the estimate waits until 10 seconds have elapsed.
  EXPECT_EQ(ComputeRateTexts(Scan(9.9, 100, 1200))->remaining, u"Calculating...");
  EXPECT_NE(ComputeRateTexts(Scan(10, 100, 1200))->remaining, u"Calculating...");
}

TEST_F(StatusTexts, NoRateGivesNoEstimate) {
  const auto t = ComputeRateTexts(Scan(20, 0, 1200));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rate, u"0 byte/second (0 byte in 20 seconds)");
  EXPECT_EQ(t->remaining, u"");
}

// Bytes read while the bar stands at 0 (the scan's total is then unknown)
// or nothing written yet by a save: no time left is made up.
TEST_F(StatusTexts, NoEstimateBeforeTheBarMoves) {
  // A save with 5 of 10 MiB written in 60 s needs another 60 s at that pace.
  EXPECT_EQ(ComputeRateTexts(Scan(60, 5, 0))->remaining, u"Calculating...");
  StatusReading save = Scan(60, 0, 0);
  save.activity = 1;
  save.checkedBytes = 10 * kMiB;
  save.savedBytes = 0;
  EXPECT_EQ(ComputeRateTexts(save)->remaining, u"");
  save.savedBytes = 5 * kMiB;
  EXPECT_EQ(ComputeRateTexts(save)->remaining, u"About 1 minute");
}

// Under one second both texts are empty, as they are for activities 2 and -1.
TEST_F(StatusTexts, EmptyBeforeOneSecondOrWhenNotScanningOrSaving) {
  auto t = ComputeRateTexts(Scan(0.5, 1, 10));
  EXPECT_EQ(t->rate, u"");
  EXPECT_EQ(t->remaining, u"");
  StatusReading r = Scan(30, 300, 1200);
  r.activity = 2;
  EXPECT_EQ(ComputeRateTexts(r)->rate, u"");
  r.activity = -1;
  EXPECT_EQ(ComputeRateTexts(r)->remaining, u"");
}

TEST_F(StatusTexts, PausedLeavesTheTextsAndPausedTimeIsNotCounted) {
  StatusReading r = Scan(40, 300, 1200);
  r.paused = true;
  // No result at all, so the caller keeps its last texts.
  EXPECT_FALSE(ComputeRateTexts(r));
  r.paused = false;
  r.pausedSeconds = 10;  // 30 seconds of work
  EXPECT_EQ(ComputeRateTexts(r)->rate, u"10.00 MB/second (300.00 MB in 30 seconds)");
  // 40 − 100 is clamped to 0 and falls under the one-second rule.
  r.pausedSeconds = 100;  // elapsed never below 0
  EXPECT_EQ(ComputeRateTexts(r)->rate, u"");
}

// A save measures the rate from savedBytes and time left from checkedBytes − savedBytes: 1800 MiB
// at 10 MiB/s is 180 s. bytesScanned is ignored here.
TEST_F(StatusTexts, RecoveryUsesTheSavedBytes) {
  StatusReading r;
  r.activity = 1;
  r.ticksPerSecond = 1;
  r.nowTicks = 20;
  r.checkedBytes = 2000 * kMiB;
  r.savedBytes = 200 * kMiB;
  r.bytesScanned = 1;
  EXPECT_EQ(ComputeRateTexts(r)->rate, u"10.00 MB/second (200.00 MB in 20 seconds)");
  EXPECT_EQ(ComputeRateTexts(r)->remaining, FormatDuration(180, true));
}

// During a save the bar shows savedBytes × 100 / checkedBytes, truncated (505 → 50) and capped at
// 99. A scan shows the reading's own percent.
TEST_F(StatusTexts, RecoveryPercentNeverPasses99) {
  StatusReading r;
  r.activity = 1;
  r.percent = 57;
  EXPECT_EQ(BarPercent(r), 0);  // nothing checked
  r.checkedBytes = 1000;
  r.savedBytes = 505;
  EXPECT_EQ(BarPercent(r), 50);
  r.savedBytes = 1000;
  EXPECT_EQ(BarPercent(r), 99);
  r.savedBytes = 5000;
  EXPECT_EQ(BarPercent(r), 99);
  r.activity = 0;
  EXPECT_EQ(BarPercent(r), 57);
  EXPECT_EQ(PercentText(57), u"57%");
}

TEST_F(StatusTexts, ProgressLines) {
  StatusReading r;
  r.activity = 1;
  r.progressText = u"Saving\r\nC:\\a.txt";
  ProgressLines l = SplitProgressLines(r);
  EXPECT_EQ(l.line1, u"Saving");
  EXPECT_EQ(l.line2, u"C:\\a.txt");
  r.progressText = u"one line";
  l = SplitProgressLines(r);
  EXPECT_EQ(l.line1, u"");
  EXPECT_EQ(l.line2, u"one line");
  r.activity = 0;
  r.progressText = u"Scanning\nmore";
  l = SplitProgressLines(r);
  EXPECT_EQ(l.line1, u"Scanning\nmore");
  EXPECT_EQ(l.line2, u"");
}

// The third counter shows inProgress in phase 1 and selected in phase 2, adding the checked bytes
// once they are non-zero.
TEST_F(StatusTexts, Counters) {
  StatusReading r;
  r.total = 1234567;
  r.displayed = 1000;
  r.inProgress = 7;
  r.selected = 12;
  r.saved = 3;
  r.failed = 2;
  r.skipped = 1;
  r.phase = 1;
  CounterTexts c = ComputeCounterTexts(r);
  EXPECT_EQ(c.total, u"1,234,567");
  EXPECT_EQ(c.displayed, u"1,000");
  EXPECT_EQ(c.third, u"7");
  EXPECT_EQ(c.saved, u"3");
  EXPECT_EQ(c.failed, u"2");
  EXPECT_EQ(c.skipped, u"1");
  // Corrupt items are told apart, as the closing message counts them.
  r.corrupt = 4;
  EXPECT_EQ(ComputeCounterTexts(r).failed, u"2 (Corrupt: 4)");
  r.failed = 0;
  EXPECT_EQ(ComputeCounterTexts(r).failed, u"0 (Corrupt: 4)");
  r.phase = 2;
  EXPECT_EQ(ComputeCounterTexts(r).third, u"12");
  r.checkedBytes = 3 * kMiB;
  EXPECT_EQ(ComputeCounterTexts(r).third, u"12 (3.00 MB)");
  EXPECT_EQ(ThirdCounterLabelId(1), 120);
  EXPECT_EQ(ThirdCounterLabelId(2), 563);
  EXPECT_EQ(ThirdCounterLabelId(3), 0);
}

TEST_F(StatusTexts, LogLines) {
  EXPECT_EQ(TrimLogLine(u"text\r\n\t "), u"text");
  EXPECT_EQ(TrimLogLine(u" lead stays"), u" lead stays");
  EXPECT_EQ(TrimLogLine(u"\r\n"), u"");
  EXPECT_EQ(LogTimeText(7, 5, 9), u"07:05:09");
  EXPECT_EQ(LogDateLine(2024, 3, 1), u"========== Friday, March 1, 2024 ==========\n");
}

}  // namespace
