// The scripted fake is shared by every fabric test; these pin the behaviour those tests rely on.
#include "support/fake_adapter.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace md = kelvoro::market_data;
using namespace std::chrono_literals;
using kelvoro::fakes::FakeAdapter;
using kelvoro::fakes::FakeStep;
using kelvoro::fakes::ManualEvent;

namespace {

const md::ProviderDescriptor YAHOO =
    kelvoro::fakes::make_descriptor("yahoo", {md::AssetClass::EQUITY}, {md::Capability::QUOTE});

// With nothing scripted, the default step echoes the request. The canonical symbol keeps the
// caller's lower case while the provider symbol is normalised, and received_at comes from the
// injected clock, which is why it can be compared exactly.
TEST(FakeAdapter, EchoesTheRequestByDefault) {
    kelvoro::fakes::FakeUtcClock utc;
    FakeAdapter adapter(YAHOO, utc);
    md::FabricRequest request = kelvoro::fakes::make_request("aapl");
    request.venue = "NASDAQ";
    const md::FabricResult r = adapter.request(request);
    EXPECT_EQ(r.request_id, request.request_id);
    EXPECT_EQ(r.provider_id, "yahoo");
    EXPECT_EQ(r.provider_symbol, "AAPL");
    EXPECT_EQ(r.canonical_symbol, "aapl");
    EXPECT_EQ(r.canonical_instrument_id, request.canonical_instrument_id);
    EXPECT_EQ(r.venue, "NASDAQ");
    EXPECT_EQ(r.received_at, utc.now());
    EXPECT_EQ(r.attribution, YAHOO.terms.attribution);
    ASSERT_NE(md::payload_mapping(r), nullptr);
    EXPECT_EQ(adapter.calls(), 1u);
}

// Calls one and two use up the two pushed steps; calls three and four both meet the default step,
// which is not consumed.
TEST(FakeAdapter, RunsTheScriptInOrderThenTheDefaultStep) {
    kelvoro::fakes::FakeMonotonicClock mono;
    kelvoro::fakes::FakeSleeper sleeper(mono);
    FakeAdapter adapter(YAHOO, kelvoro::core::system_utc_clock(), sleeper);
    adapter.push(FakeStep::fail(md::RateLimited(3.0), 250ms));
    adapter.push(FakeStep::answer_with([](const md::FabricRequest& r) {
        md::FabricResult out;
        out.request_id = "other";
        out.canonical_symbol = r.canonical_symbol;
        return out;
    }));
    adapter.set_default_step(FakeStep::fail(std::runtime_error("boom")));

    const md::FabricRequest request = kelvoro::fakes::make_request("AAPL");
    try {
        (void)adapter.request(request);
        ADD_FAILURE() << "no error";
    } catch (const md::RateLimited& e) {
        EXPECT_EQ(e.retry_after_seconds(), 3.0);
    }
    // A failing step spends its delay before it throws, and spends it on the injected sleeper, so
    // no real time passes.
    EXPECT_EQ(sleeper.total(), 250ms);
    EXPECT_EQ(adapter.request(request).request_id, "other");
    EXPECT_THROW((void)adapter.request(request), std::runtime_error);
    EXPECT_THROW((void)adapter.request(request), std::runtime_error);
    EXPECT_EQ(adapter.calls(), 4u);
    // Calls that throw also count as finished, and active() falls back to zero after them.
    EXPECT_EQ(adapter.finished_calls(), 4u);
    EXPECT_EQ(adapter.active(), 0u);
}

TEST(FakeAdapter, HeldStepsBlockUntilReleased) {
    FakeAdapter adapter(YAHOO);
    auto release = std::make_shared<ManualEvent>();
    // Both steps wait on one shared event, so a single set() frees both. Two steps are needed
    // because each call consumes one.
    adapter.push(FakeStep::held(release));
    adapter.push(FakeStep::held(release));
    const md::FabricRequest request = kelvoro::fakes::make_request("AAPL");
    auto first = std::async(std::launch::async, [&] { return adapter.request(request); });
    auto second = std::async(std::launch::async, [&] { return adapter.request(request); });
    // Wait until both threads are inside request(); otherwise active() could be read as 0 or 1.
    ASSERT_TRUE(adapter.wait_for_calls(2, 5s));
    EXPECT_EQ(adapter.active(), 2u);
    EXPECT_EQ(adapter.finished_calls(), 0u);
    release->set();
    EXPECT_EQ(first.get().request_id, request.request_id);
    EXPECT_EQ(second.get().request_id, request.request_id);
    EXPECT_TRUE(adapter.wait_for_finished(2, 5s));
    // This is a high-water mark: it stays at 2 after both calls have ended.
    EXPECT_EQ(adapter.max_active(), 2u);
}

TEST(FakeAdapter, ScriptedStateQueries) {
    FakeAdapter adapter(YAHOO);
    EXPECT_TRUE(adapter.health_check());
    adapter.set_healthy(false);
    EXPECT_FALSE(adapter.health_check());
    adapter.set_rate_limit_state(md::RateLimitState{.limited = true, .retry_after_seconds = 2.0});
    EXPECT_TRUE(adapter.rate_limit_state().limited);
    // A check that answers unhealthy is counted as well, hence two.
    EXPECT_EQ(adapter.health_checks(), 2u);
    EXPECT_EQ(adapter.rate_limit_checks(), 1u);
    EXPECT_THROW((void)adapter.normalize_symbol("   "), std::invalid_argument);
}

} // namespace
