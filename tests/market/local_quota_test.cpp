/*
 * Exercises LocalQuota, which admits a request only when each of its windows has room and
 * otherwise throws RateLimited with the seconds to wait. The tests move a FakeUtcClock by hand, so
 * windows open and close at exact moments without sleeping. refused_after turns an admission into
 * an empty optional and a refusal into its wait, so a test reads as a sequence of calls and clock
 * steps. state() is checked alongside, since it reports on the same windows without using up a
 * request.
 */
#include "app/market_data/contracts.h"
#include "app/market_data/providers/byo_free_tier.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::market_data {
namespace {

using namespace std::chrono_literals;
using fakes::FakeUtcClock;

// The retry-after of the refusal, or none when consume admitted the request.
std::optional<double> refused_after(LocalQuota& quota) {
    try {
        quota.consume();
        return std::nullopt;
    } catch (const RateLimited& error) {
        EXPECT_EQ(std::string(error.what()), "Provider rate limit reached.");
        EXPECT_TRUE(error.retry_after_seconds().has_value());
        // The -1.0 keeps a refusal without a wait apart from an admission, which is the empty
        // optional.
        return error.retry_after_seconds().value_or(-1.0);
    }
}

TEST(LocalQuota, ConstructionChecks) {
    FakeUtcClock clock;
    struct Case {
        const char* name;
        std::optional<std::int64_t> limit;
        std::optional<std::int64_t> seconds;
        std::vector<QuotaLimit> windows;
        const char* expected;
    };
    // A limit and a length count only as a pair, and a zero or negative number is refused in later
    // windows too, not just in the first. When a window list is given the pair is ignored, even a
    // pair of zeros.
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, std::nullopt, {}, "A quota window is required."},
        {"limit alone", 5, std::nullopt, {}, "A quota window is required."},
        {"length alone", std::nullopt, 60, {}, "A quota window is required."},
        {"limit 0", 0, 60, {}, "Quota windows must be positive."},
        {"length 0", 5, 0, {}, "Quota windows must be positive."},
        {"negative limit", -1, 60, {}, "Quota windows must be positive."},
        {"one bad window of two",
         std::nullopt,
         std::nullopt,
         {{8, 60}, {800, 0}},
         "Quota windows must be positive."},
        {"windows win over a bad pair", 0, 0, {{8, 60}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected == nullptr) {
            EXPECT_NO_THROW(LocalQuota(c.limit, c.seconds, c.windows, clock));
            continue;
        }
        try {
            LocalQuota quota(c.limit, c.seconds, c.windows, clock);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), c.expected);
        }
    }
    EXPECT_THROW(LocalQuota(std::vector<QuotaLimit>{}, clock), std::invalid_argument);

    // With two windows, limit() and window_seconds() answer for the first entry, 8 per 60 seconds,
    // not for the day.
    const LocalQuota windows({{8, 60}, {800, 86400}}, clock);
    EXPECT_EQ(windows.limit(), 8);
    EXPECT_EQ(windows.window_seconds(), 60);
    const LocalQuota pair(25, 86400, clock);
    EXPECT_EQ(pair.limit(), 25);
    EXPECT_EQ(pair.window_seconds(), 86400);
}

TEST(LocalQuota, MinuteWindowRefusesTheNinthWithTheRestOfTheWindow) {
    FakeUtcClock clock;
    auto quota = TwelveDataAdapter::default_quota(clock);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(refused_after(*quota), std::nullopt) << i;
    }
    // The window began with the first request, so after 10 seconds 60 - 10 = 50 remain. The steps
    // add up to exactly 60 seconds at the last call, which is already enough for a new window.
    clock.advance(10s);
    EXPECT_EQ(refused_after(*quota), 50.0);
    clock.advance(49500ms);
    EXPECT_EQ(refused_after(*quota), 1.0); // 0.5 s left, reported as at least 1 s
    clock.advance(500ms);
    EXPECT_EQ(refused_after(*quota), std::nullopt);
}

TEST(LocalQuota, RefusedRequestsAreNotCountedAndTheDayWindowHolds) {
    FakeUtcClock clock;
    auto quota = TwelveDataAdapter::default_quota(clock);
    // 100 minutes of 8 admitted and 2 refused: exactly 800 admitted, so the day is full only if
    // the refusals were left uncounted in the day window.
    for (int minute = 0; minute < 100; ++minute) {
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(refused_after(*quota), std::nullopt) << minute << " " << i;
        }
        ASSERT_TRUE(refused_after(*quota).has_value());
        ASSERT_TRUE(refused_after(*quota).has_value());
        clock.advance(60s);
    }
    // The minute window is fresh again, yet the day is spent.
    const RateLimitState state = quota->state();
    EXPECT_TRUE(state.limited);
    EXPECT_EQ(state.remaining, 0);
    // The 100 minutes used 6000 seconds of the day window, so 80400 remain. The wait comes from
    // the full window, although the other has room for 8.
    const double rest_of_day = 86400.0 - 100 * 60.0;
    EXPECT_EQ(state.retry_after_seconds, rest_of_day);
    EXPECT_EQ(state.reset_at, clock.now() + core::Microseconds{static_cast<std::int64_t>(rest_of_day * 1e6)});
    EXPECT_EQ(refused_after(*quota), rest_of_day);
}

TEST(LocalQuota, StateReportsTheSmallestRemainder) {
    FakeUtcClock clock;
    // The window with the least room decides. After two requests 1 against 3 gives 1; after the
    // third the short window is full, with 60 - 20 = 40 seconds left. Once restarted it offers 3,
    // but the long one has only 5 - 3 = 2.
    LocalQuota quota({{3, 60}, {5, 3600}}, clock);
    EXPECT_EQ(quota.state(), (RateLimitState{.limited = false, .remaining = 3}));
    quota.consume();
    quota.consume();
    EXPECT_EQ(quota.state(), (RateLimitState{.limited = false, .remaining = 1}));
    quota.consume();
    clock.advance(20s);
    EXPECT_EQ(
        quota.state(),
        (RateLimitState{
            .limited = true, .retry_after_seconds = 40.0, .remaining = 0, .reset_at = clock.now() + 40s}));
    clock.advance(40s);
    EXPECT_EQ(quota.state(), (RateLimitState{.limited = false, .remaining = 2}));
}

TEST(LocalQuota, WindowsRestartLazilyNotOnAGrid) {
    struct Case {
        const char* name;
        bool restart_by_state;
    };
    for (const Case& c : {Case{"by consume", false}, Case{"by state", true}}) {
        SCOPED_TRACE(c.name);
        FakeUtcClock clock;
        LocalQuota quota(1, 60, clock);
        quota.consume();
        clock.advance(70s);
        if (c.restart_by_state) {
            // Asking for the state also restarts an expired window, here at 70 seconds, the same
            // moment as the consume that follows. Both rows therefore end with 70 + 60 - 125 = 5
            // seconds.
            EXPECT_EQ(quota.state().remaining, 1);
        }
        EXPECT_EQ(refused_after(quota), std::nullopt);
        // A grid from construction would have opened a window at 120 s; the window began at 70 s.
        clock.advance(55s);
        EXPECT_EQ(refused_after(quota), 5.0);
    }
}

TEST(LocalQuota, WallClockSteppingBackNeverHoldsAWindowLongerThanItsLength) {
    struct Case {
        const char* name;
        std::chrono::seconds step_back;
    };
    const std::vector<Case> cases = {{"an hour", 3600s}, {"ten seconds", 10s}, {"a day", 86400s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUtcClock clock;
        LocalQuota quota(1, 60, clock);
        quota.consume();
        // Counting from the old start would give a wait of 3660 seconds after the one-hour step
        // and 70 after the ten-second one. Restarting at the current time brings it back to 60.
        clock.set(clock.now() - c.step_back);
        // The window began "in the future": it starts again now instead of staying closed.
        const RateLimitState before = quota.state();
        EXPECT_FALSE(before.limited);
        EXPECT_EQ(refused_after(quota), std::nullopt);
        const std::optional<double> wait = refused_after(quota);
        ASSERT_TRUE(wait.has_value());
        EXPECT_LE(*wait, 60.0);
        EXPECT_EQ(*wait, 60.0);
        clock.advance(60s);
        EXPECT_EQ(refused_after(quota), std::nullopt);
    }
}

TEST(LocalQuota, ConcurrentConsumersNeverOverAdmit) {
    FakeUtcClock clock;
    // The clock stands still, so of 8 * 40 = 320 attempts 50 pass and 270 are refused, and the
    // window of 80 is not filled. If check and count were not one step, two threads could both
    // take the last place.
    LocalQuota quota({{50, 3600}, {80, 86400}}, clock);
    std::atomic<int> admitted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                try {
                    quota.consume();
                    ++admitted;
                } catch (const RateLimited&) {
                    ++refused;
                }
                // Reads the windows while other threads consume, so that state() is exercised
                // under the same contention.
                quota.state();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(admitted.load(), 50);
    EXPECT_EQ(refused.load(), 8 * 40 - 50);
}

TEST(LocalQuota, AdapterDefaults) {
    FakeUtcClock clock;
    auto base = ByoFreeTierAdapter::default_quota(clock);
    EXPECT_EQ(base->limit(), 5);
    EXPECT_EQ(base->window_seconds(), 60);
    auto twelve = TwelveDataAdapter::default_quota(clock);
    EXPECT_EQ(twelve->limit(), 8);
    EXPECT_EQ(twelve->window_seconds(), 60);
}

} // namespace
} // namespace kelvoro::market_data
