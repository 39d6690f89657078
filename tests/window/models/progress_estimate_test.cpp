/*
 * Checks ProgressEstimate against a clock the test moves by hand. Each test calls Start, usually
 * SetTotal, then feeds counts through AddDone or SetDone while advancing FakeClock::now, and reads
 * View, Rate or RemainingSeconds. The boolean that AddDone and SetDone return says whether the
 * view was refreshed. That depends on the total being known and on a throttle between refreshes.
 * FormatDuration is compared with date(1) and with its 99:59:59 ceiling.
 */
#include "window/models/progress_estimate.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

// The estimate calls the lambda from Get whenever it needs the time, so changing now between calls
// is how a test makes time pass. The clock must outlive the estimate because the lambda holds
// this.
struct FakeClock {
    int64_t now = 100000;
    window::dialogs::MillisecondClock Get() {
        return [this] { return now; };
    }
};

// Copies each UTF-16 unit into one char, which is enough for the ASCII texts compared here.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(ProgressEstimate, NothingMovesBeforeTheTotal) {
    FakeClock clock;
    window::dialogs::ProgressEstimate estimate(clock.Get());
    estimate.Start(u"Saving");
    clock.now += 500;
    // Without SetTotal the count is still kept, but AddDone reports no refresh and the view stays
    // blank even 500 ms after Start.
    EXPECT_FALSE(estimate.AddDone(1000));
    EXPECT_EQ(estimate.Done(), 1000);
    EXPECT_EQ(estimate.View().barMaximum, 0);
    EXPECT_TRUE(estimate.View().percentText.empty());
}

// Percent and bar for totals and counts, each refreshed once after the throttle.
TEST(ProgressEstimate, PercentAndBarTable) {
    // Each row gets a fresh clock and estimate, so no throttle or smoothing carries over between
    // rows. For total 1000 the bar counts in steps of 64: 1000/64 = 15 and 500/64 = 7, truncated.
    struct Case {
        uint64_t total;
        uint64_t done;
        const char* percent;
        int32_t barMaximum;
        int32_t barPosition;
    } cases[] = {
        {1000, 500, "50%", 15, 7},
        {1000, 1000, "100%", 15, 15},
        {1000, 1500, "100%", 15, 15},     // past the total: never more than 100
        {0, 0, "100%", 1, 1},             // nothing to do is done
        {10, 3, "30%", 1, 0},             // under 64 units: a real range, never 0..0
        {uint64_t(1) << 40, uint64_t(1) << 39, "50%", 1 << 30, 1 << 29},
        {uint64_t(1) << 37, 3, "0%", int32_t(1) << 30, 0},   // 2^37 does not fit a 32-bit range / 64
    };
    for (const Case& c : cases) {
        FakeClock clock;
        window::dialogs::ProgressEstimate estimate(clock.Get());
        estimate.Start(u"t");
        estimate.SetTotal(c.total);
        // Moving 60 ms passes the 50 ms throttle, so the single SetDone must report a refresh.
        clock.now += 60;
        EXPECT_TRUE(estimate.SetDone(c.done)) << c.total;
        EXPECT_EQ(Narrow(estimate.View().percentText), c.percent) << c.total << " " << c.done;
        EXPECT_EQ(estimate.View().barMaximum, c.barMaximum) << c.total;
        EXPECT_EQ(estimate.View().barPosition, c.barPosition) << c.total << " " << c.done;
        EXPECT_GE(estimate.View().barMaximum, 1);
        EXPECT_LE(estimate.View().barPosition, estimate.View().barMaximum);
    }
}

TEST(ProgressEstimate, ThrottleSkippedOnlyOnFirstReachingTheTotal) {
    FakeClock clock;
    window::dialogs::ProgressEstimate estimate(clock.Get());
    estimate.Start(u"t");
    estimate.SetTotal(1000);
    clock.now += 60;
    EXPECT_TRUE(estimate.AddDone(100));
    clock.now += 10;
    EXPECT_FALSE(estimate.AddDone(100));     // within 50 ms
    clock.now += 10;
    // Only 20 ms have passed since the last refresh, yet reaching 1000 refreshes at once. Past the
    // total the throttle applies again, so only the step 60 ms later refreshes.
    EXPECT_TRUE(estimate.AddDone(800));      // reaches the total: shown at once
    EXPECT_EQ(Narrow(estimate.View().percentText), "100%");
    clock.now += 10;
    EXPECT_FALSE(estimate.AddDone(500));     // past the total: throttled again
    clock.now += 60;
    EXPECT_TRUE(estimate.AddDone(1));
}

TEST(ProgressEstimate, TimeLeftFromTheSmoothedRate) {
    FakeClock clock;
    window::dialogs::ProgressEstimate estimate(clock.Get());
    estimate.Start(u"t");
    estimate.SetTotal(100'000'000);
    // 10,000 units per ms for the first second: nothing estimated yet.
    for (int i = 0; i < 10; ++i) {
        clock.now += 100;
        estimate.AddDone(1'000'000);
        EXPECT_TRUE(estimate.View().timeLeftText.empty());
    }
    for (int i = 0; i < 25; ++i) {
        clock.now += 100;
        estimate.AddDone(1'000'000);
    }
    // 35 samples of 1,000,000 units every 100 ms give 10,000 units per ms.
    EXPECT_EQ(estimate.Rate(), 10000);
    // Taken at the last sample (33e6 done): (100e6 - 33e6) / 10000 ms, shown as ms / 1024.
    EXPECT_EQ(estimate.RemainingSeconds(), (67'000'000 / 10000) / 1024);
    // 6700 ms / 1024 truncates to 6 seconds, formatted as hours, minutes and seconds.
    EXPECT_EQ(Narrow(estimate.View().timeLeftText), "00:00:06");
    EXPECT_FALSE(estimate.View().elapsedText.empty());
}

TEST(ProgressEstimate, LongGapAndHeldSamplesAreEmpty) {
    for (bool held : {false, true}) {
        FakeClock clock;
        window::dialogs::ProgressEstimate estimate(clock.Get());
        estimate.Start(u"t");
        estimate.SetTotal(1'000'000'000);
        for (int i = 0; i < 30; ++i) {
            clock.now += 100;
            estimate.AddDone(1'000'000);   // 10,000 per ms
        }
        const int64_t before = estimate.Rate();
        ASSERT_EQ(before, 10000);
        if (held) {
            estimate.DiscardNextSample();
            clock.now += 2000;   // a two-second box: not a gap, but held
        } else {
            clock.now += 6000;   // a pause with no calls at all
        }
        estimate.AddDone(1000);
        // Any sample of 1000 units over 2 or 6 seconds would lower the rate. It is unchanged, so
        // neither sample fed the smoothed rate.
        EXPECT_EQ(estimate.Rate(), before) << "held " << held;
    }
}

TEST(ProgressEstimate, SlowRateShowsNoTimeLeft) {
    FakeClock clock;
    window::dialogs::ProgressEstimate estimate(clock.Get());
    estimate.Start(u"t");
    estimate.SetTotal(1'000'000);
    for (int i = 0; i < 40; ++i) {
        clock.now += 100;
        estimate.AddDone(10);   // 0.1 unit per ms
    }
    // Ten units per 100 ms is 0.1 per ms, which Rate reports as 0 in whole units. With a zero rate
    // no time left is shown.
    EXPECT_EQ(estimate.Rate(), 0);
    EXPECT_TRUE(estimate.View().timeLeftText.empty());
}

TEST(ProgressEstimate, DurationsMatchDate) {
    for (int64_t seconds : {0, 59, 3725, 86399}) {
        const std::string expected =
            qvtest::RunOk("date -u -d @" + std::to_string(seconds) + " +%T");
        EXPECT_EQ(Narrow(window::dialogs::FormatDuration(seconds)) + "\n", expected);
    }
    // Hours are not wrapped at 24 (90000 s is 25:00:00), which %T would wrap, so those values are
    // checked by hand. From 359999 up the text stays at 99:59:59.
    EXPECT_EQ(Narrow(window::dialogs::FormatDuration(359999)), "99:59:59");
    EXPECT_EQ(Narrow(window::dialogs::FormatDuration(360000)), "99:59:59");
    EXPECT_EQ(Narrow(window::dialogs::FormatDuration(INT64_MAX)), "99:59:59");
    EXPECT_EQ(Narrow(window::dialogs::FormatDuration(90000)), "25:00:00");
}

}  // namespace
