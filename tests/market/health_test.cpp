/*
 * Checks the per-provider health record that decides whether a request may be sent. Outcomes are
 * booked through success, failure and rate_limited; allow then answers from two independent
 * barriers, a rate-limit hold and a circuit breaker, while state and metrics expose what was
 * booked. Most cases pass explicit instants measured from T0, which lets them probe both sides of
 * a deadline without waiting. The last cases cover the registry that hands out one window per
 * provider, asset class and capability, including its use from several threads.
 */
#include "app/market_data/health.h"

#include "app/core/time.h"
#include "app/market_data/contracts.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::market_data {
namespace {

using namespace std::chrono_literals;
using fakes::DEFAULT_FAKE_UTC;

constexpr core::UtcTime T0 = DEFAULT_FAKE_UTC;

// With nothing booked the rates are 0.0 instead of a division by zero, while latencies and times
// are absent.
TEST(HealthWindow, FreshWindowAllowsWithEmptyMetrics) {
    HealthWindow w;
    EXPECT_TRUE(w.allow(T0));
    const HealthMetrics m = w.metrics();
    EXPECT_EQ(m.request_count, 0);
    EXPECT_EQ(m.success_rate, 0.0);
    EXPECT_EQ(m.timeout_rate, 0.0);
    EXPECT_EQ(m.parse_failure_rate, 0.0);
    EXPECT_EQ(m.stale_rate, 0.0);
    EXPECT_EQ(m.validation_failure_rate, 0.0);
    EXPECT_FALSE(m.p50_latency_ms);
    EXPECT_FALSE(m.p95_latency_ms);
    EXPECT_FALSE(m.last_success);
    EXPECT_FALSE(m.last_failure);
    EXPECT_EQ(m.consecutive_failures, 0);
    EXPECT_FALSE(m.rate_limited_until);
    EXPECT_EQ(m.circuit_state, "closed");
}

// The three failures are of different kinds: the breaker counts failures in a row, whatever their
// cause.
TEST(HealthWindow, ThreeFailuresOpenTheCircuitForTheCooldown) {
    HealthWindow w;
    w.failure(FAILURE_TIMEOUT, T0);
    w.failure(FAILURE_OTHER, T0 + 1s);
    EXPECT_EQ(w.metrics().circuit_state, "closed");
    w.failure(FAILURE_PARSE, T0 + 2s);
    EXPECT_EQ(w.metrics().circuit_state, "open");
    EXPECT_FALSE(w.allow(T0 + 2s));
    // The circuit opened at T0 + 2 s, so with a 30 s cool-down it refuses up to the last
    // microsecond before T0 + 32 s and allows at exactly that instant.
    EXPECT_FALSE(w.allow(T0 + 2s + 30s - 1us));
    EXPECT_EQ(w.metrics().circuit_state, "open");
    // The cool-down has passed: half-open, and every request is allowed until one is booked.
    EXPECT_TRUE(w.allow(T0 + 32s));
    // metrics takes no instant, so it cannot notice by itself that the cool-down is over; the
    // allow call above is what moved the state to half-open.
    EXPECT_EQ(w.metrics().circuit_state, "half_open");
    EXPECT_TRUE(w.allow(T0 + 32s));
    EXPECT_TRUE(w.allow(T0 + 33s));
}

TEST(HealthWindow, HalfOpenClosesOnSuccessAndReopensOnFailure) {
    for (const bool succeed : {true, false}) {
        SCOPED_TRACE(succeed ? "success" : "failure");
        HealthWindow w;
        for (int i = 0; i < 3; ++i) {
            w.failure(FAILURE_OTHER, T0);
        }
        // This call matters for more than its answer: it puts the window into half-open, the state
        // under test.
        ASSERT_TRUE(w.allow(T0 + 30s));
        if (succeed) {
            w.success(12.0, T0 + 31s);
            EXPECT_EQ(w.metrics().circuit_state, "closed");
            EXPECT_EQ(w.metrics().consecutive_failures, 0);
            EXPECT_FALSE(w.state().opened_at);
            EXPECT_TRUE(w.allow(T0 + 31s));
        } else {
            // One failure is enough to reopen from half-open. The count was not reset, so it goes
            // from 3 to 4, and the new deadline is 31 + 30 = 61 s after T0.
            w.failure(FAILURE_TIMEOUT, T0 + 31s);
            EXPECT_EQ(w.metrics().circuit_state, "open");
            EXPECT_EQ(w.metrics().consecutive_failures, 4);
            // The cool-down restarts at the new failure.
            EXPECT_FALSE(w.allow(T0 + 60s));
            EXPECT_TRUE(w.allow(T0 + 61s));
        }
    }
}

// The fourth failure at 20 s moves the end from T0 + 30 s to T0 + 50 s, so the check at 45 s would
// pass if the cool-down still ran from the first opening.
TEST(HealthWindow, FailureWhileOpenRestartsTheCooldown) {
    HealthWindow w;
    for (int i = 0; i < 3; ++i) {
        w.failure(FAILURE_OTHER, T0);
    }
    w.failure(FAILURE_OTHER, T0 + 20s);
    EXPECT_FALSE(w.allow(T0 + 45s));
    EXPECT_TRUE(w.allow(T0 + 50s));
}

// There are three failures in total, but the success between them resets the run, leaving two.
TEST(HealthWindow, InterruptedFailuresStayClosed) {
    HealthWindow w;
    w.failure(FAILURE_OTHER, T0);
    w.success(5.0, T0 + 1s);
    w.failure(FAILURE_OTHER, T0 + 2s);
    w.failure(FAILURE_OTHER, T0 + 3s);
    const HealthMetrics m = w.metrics();
    EXPECT_EQ(m.circuit_state, "closed");
    EXPECT_EQ(m.consecutive_failures, 2);
    EXPECT_TRUE(w.allow(T0 + 3s));
}

struct HoldCase {
    const char* name;
    std::optional<double> retry_after;
    // The expected length of the hold, counted from the moment of booking.
    core::Microseconds hold;
};

TEST(HealthWindow, RateLimitHolds) {
    // Zero and NaN are treated like a missing value and give the 30 s default. Other waits below
    // one second, negative ones included, are raised to 1 s.
    const HoldCase cases[] = {
        {"absent", std::nullopt, 30s},
        {"zero", 0.0, 30s},
        {"short", 0.2, 1s},
        {"negative", -5.0, 1s},
        {"a day", 86400.0, 24h},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 30s},
        // A provider's wait is capped at a week before it meets a time point.
        {"huge", 1e300, std::chrono::hours{24 * 7}},
        {"infinite", std::numeric_limits<double>::infinity(), std::chrono::hours{24 * 7}},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        HealthWindow w;
        w.rate_limited(c.retry_after, T0);
        const HealthWindowState s = w.state();
        ASSERT_TRUE(s.rate_limited_until);
        EXPECT_EQ(*s.rate_limited_until, T0 + c.hold);
        // A rate limit is booked as an outcome and also counts as a failure in the current run.
        EXPECT_EQ(s.outcomes, std::vector<std::string>{"rate_limited"});
        EXPECT_EQ(s.consecutive_failures, 1);
        // A single failure leaves the circuit closed, so the hold alone decides these two answers.
        EXPECT_FALSE(w.allow(T0 + c.hold - 1us));
        EXPECT_TRUE(w.allow(T0 + c.hold));
        EXPECT_EQ(w.metrics().rate_limited_until, core::to_iso(T0 + c.hold));
    }
}

TEST(HealthWindow, ThirdHoldInARowOpensTheCircuit) {
    HealthWindow w;
    w.rate_limited(1.0, T0);
    w.rate_limited(1.0, T0 + 2s);
    EXPECT_EQ(w.metrics().circuit_state, "closed");
    w.rate_limited(1.0, T0 + 4s);
    // Holds count towards the threshold of three. This one ends at T0 + 5 s, while the circuit,
    // opened at T0 + 4 s, refuses until T0 + 34 s.
    EXPECT_EQ(w.metrics().circuit_state, "open");
    // The hold ends after 1 s but the circuit still refuses for its cool-down.
    EXPECT_FALSE(w.allow(T0 + 10s));
}

// The latest hold wins, not the longest: 1 + 2 gives T0 + 3 s although the first hold ran for a
// day.
TEST(HealthWindow, NewHoldReplacesTheEndEvenWhenEarlier) {
    HealthWindow w;
    w.rate_limited(86400.0, T0);
    w.rate_limited(2.0, T0 + 1s);
    EXPECT_EQ(w.state().rate_limited_until, T0 + 3s);
    EXPECT_TRUE(w.allow(T0 + 3s));
}

// Neither time nor a success clears the recorded end, so a reader of the metrics must compare it
// with the present before calling the provider limited.
TEST(HealthWindow, PassedHoldIsStillReportedAfterSuccess) {
    HealthWindow w;
    w.rate_limited(std::nullopt, T0);
    w.success(10.0, T0 + 40s);
    EXPECT_TRUE(w.allow(T0 + 40s));
    EXPECT_EQ(w.metrics().rate_limited_until, core::to_iso(T0 + 30s));
}

TEST(HealthWindow, LatencyPercentiles) {
    struct Case {
        std::vector<double> latencies;
        double p50;
        double p95;
    };
    // The median averages the two middle values when the count is even: 200 and 300 give 250. The
    // 95th percentile takes index floor(0.95 x n) - 1 of the sorted values, so four samples give
    // index 2, which is 300. For one sample the formula gives -1 and the index is held at 0. The
    // second row shows that booking order does not matter.
    const Case cases[] = {
        {{100, 200, 300, 400}, 250.0, 300.0},
        {{400, 100, 300, 200}, 250.0, 300.0},
        {{42}, 42.0, 42.0},
        {{1, 2, 3}, 2.0, 2.0},
        // floor(0.95 x 20) - 1 = 18.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 10.5, 19.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latencies.size());
        HealthWindow w;
        for (double l : c.latencies) {
            w.success(l, T0);
        }
        const HealthMetrics m = w.metrics();
        EXPECT_EQ(m.p50_latency_ms, c.p50);
        EXPECT_EQ(m.p95_latency_ms, c.p95);
    }
}

// The sample is raised to zero and kept, not dropped.
TEST(HealthWindow, NegativeLatencyBecomesZero) {
    HealthWindow w;
    w.success(-3.0, T0);
    EXPECT_EQ(w.state().latencies_ms, std::vector<double>{0.0});
}

// Ten bookings, three of them successes. The other, rate-limited and budget-timeout outcomes have
// no rate of their own but still enlarge the divisor. A budget timeout is not counted as a
// timeout, which is why that rate is 0.1 and not 0.2.
TEST(HealthWindow, RatesByKindAndUnratedKindsStillCount) {
    HealthWindow w;
    w.success(1.0, T0);
    w.failure(FAILURE_TIMEOUT, T0);
    w.failure(FAILURE_PARSE, T0);
    w.failure(FAILURE_STALE, T0);
    w.success(1.0, T0);
    w.failure(FAILURE_VALIDATION, T0);
    w.failure(FAILURE_OTHER, T0);
    w.rate_limited(5.0, T0);
    w.failure(FAILURE_BUDGET_TIMEOUT, T0);
    w.success(1.0, T0);
    const HealthMetrics m = w.metrics();
    EXPECT_EQ(m.request_count, 10);
    EXPECT_DOUBLE_EQ(m.success_rate, 0.3);
    EXPECT_DOUBLE_EQ(m.timeout_rate, 0.1);
    EXPECT_DOUBLE_EQ(m.parse_failure_rate, 0.1);
    EXPECT_DOUBLE_EQ(m.stale_rate, 0.1);
    EXPECT_DOUBLE_EQ(m.validation_failure_rate, 0.1);
    EXPECT_EQ(m.last_success, core::to_iso(T0));
    EXPECT_EQ(m.last_failure, core::to_iso(T0));
}

TEST(HealthWindow, OutcomesAndLatenciesAreTrimmedSeparately) {
    HealthWindow w;
    w.success(7.0, T0);
    // 1 + 2 x 199 = 399 outcomes but only 1 + 199 = 200 latencies, since failures record none. The
    // first latency, 7.0, therefore outlives its own outcome.
    for (int i = 0; i < 199; ++i) {
        w.failure(FAILURE_TIMEOUT, T0);
        w.success(1.0, T0); // keeps the circuit closed
    }
    // 399 outcomes booked: the oldest 199 are gone, the latencies keep their newest 200.
    HealthWindowState s = w.state();
    EXPECT_EQ(s.outcomes.size(), 200u);
    EXPECT_EQ(s.latencies_ms.size(), 200u);
    EXPECT_EQ(s.latencies_ms.front(), 7.0);

    HealthWindow small;
    for (int i = 0; i < 200; ++i) {
        small.success(static_cast<double>(i), T0);
    }
    EXPECT_EQ(small.state().outcomes.size(), 200u);
    // A failure adds no latency, so the latency list stays full and keeps its first value, 0.0.
    small.failure(FAILURE_PARSE, T0); // the 201st booking drops the oldest outcome only
    s = small.state();
    EXPECT_EQ(s.outcomes.size(), 200u);
    EXPECT_EQ(s.outcomes.back(), "parse");
    EXPECT_EQ(s.latencies_ms.size(), 200u);
    EXPECT_EQ(s.latencies_ms.front(), 0.0);
    EXPECT_DOUBLE_EQ(small.metrics().success_rate, 199.0 / 200.0);
}

// Calls without an instant read the clock that the registry passed to its window, so advancing the
// fake clock by the 30 s default hold is enough to end it.
TEST(HealthWindow, OperationsWithoutAnInstantUseTheClock) {
    fakes::FakeUtcClock clock(T0);
    ProviderHealth health(200, 3, 30.0, clock);
    HealthWindow& w = health.window("yahoo", "equity", "quote");
    w.rate_limited(std::nullopt);
    EXPECT_FALSE(w.allow());
    clock.advance(30s);
    EXPECT_TRUE(w.allow());
    w.success(3.0);
    EXPECT_EQ(w.metrics().last_success, core::to_iso(T0 + 30s));
}

// Absent values stay in the object as nulls, so the set and order of keys do not depend on what
// was booked. A zero rate is written as 0.0, not 0.
TEST(HealthMetrics, JsonKeysInOrderWithNulls) {
    HealthWindow w;
    const json::Object fresh = to_json(w.metrics());
    std::vector<std::string> keys;
    for (const auto& [key, value] : fresh) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "request_count", "success_rate", "timeout_rate", "parse_failure_rate", "stale_rate",
                        "validation_failure_rate", "p50_latency_ms", "p95_latency_ms", "last_success",
                        "last_failure", "consecutive_failures", "rate_limited_until", "circuit_state"}));
    EXPECT_TRUE(fresh.at("p50_latency_ms").is_null());
    EXPECT_TRUE(fresh.at("rate_limited_until").is_null());
    EXPECT_EQ(json::dump(fresh.at("success_rate")), "0.0");
    EXPECT_EQ(fresh.at("circuit_state").as_string(), "closed");
}

// A window is created on first request and the same object is returned afterwards. The references
// taken here are used after further windows were added, so growth of the registry must not move
// existing windows.
TEST(ProviderHealth, WindowPerKeyAndSnapshotInCreationOrder) {
    ProviderHealth health;
    HealthWindow& a = health.window("yahoo", "equity", "quote");
    HealthWindow& b = health.window("yahoo", "crypto_spot", "quote");
    HealthWindow& c = health.window("finnhub", "equity", "quote");
    EXPECT_EQ(&a, &health.window("yahoo", "equity", "quote"));
    EXPECT_NE(&a, &b);
    // A failing crypto history does not touch equity quotes.
    for (int i = 0; i < 3; ++i) {
        b.failure(FAILURE_OTHER, T0);
    }
    EXPECT_TRUE(a.allow(T0));
    c.rate_limited(std::nullopt, T0);

    const auto snapshot = health.snapshot();
    ASSERT_EQ(snapshot.size(), 3u);
    // The three parts are joined with bars, and the order is that of creation: sorting would put
    // finnhub first.
    EXPECT_EQ(snapshot[0].first, "yahoo|equity|quote");
    EXPECT_EQ(snapshot[1].first, "yahoo|crypto_spot|quote");
    EXPECT_EQ(snapshot[2].first, "finnhub|equity|quote");
    EXPECT_EQ(snapshot[1].second.circuit_state, "open");
    EXPECT_TRUE(snapshot[2].second.rate_limited_until);
}

// The arguments are the sample limit, the failure threshold and the cool-down in seconds.
TEST(ProviderHealth, SettingsAreCopiedIntoEveryWindow) {
    ProviderHealth health(5, 2, 10.0);
    const HealthWindowState s = health.window("kraken", "crypto_spot", "candles").state();
    EXPECT_EQ(s.max_samples, 5u);
    EXPECT_EQ(s.failure_threshold, 2);
    EXPECT_EQ(s.cooldown_seconds, 10.0);
}

// Four threads race to create and use the same three windows. A window created twice or a lost
// update could change the final total.
TEST(ProviderHealth, ConcurrentBookingsAndReads) {
    ProviderHealth health;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&health, t] {
            for (int i = 0; i < 300; ++i) {
                HealthWindow& w = health.window("p" + std::to_string(i % 3), "equity", "quote");
                // Adding the thread number makes neighbouring threads book opposite outcomes at
                // the same step, so both paths run against each other.
                if ((i + t) % 2 == 0) {
                    w.success(static_cast<double>(i), T0);
                } else {
                    w.failure(FAILURE_TIMEOUT, T0);
                }
                (void)w.allow(T0);
                (void)health.snapshot();
            }
        });
    }
    // All threads must have ended before the total is taken, or bookings could still be under way.
    for (auto& th : threads) {
        th.join();
    }
    std::int64_t total = 0;
    for (const auto& [key, m] : health.snapshot()) {
        total += m.request_count;
    }
    EXPECT_EQ(total, 600); // three windows, each trimmed to 200 of its 400 bookings
}

} // namespace
} // namespace kelvoro::market_data
