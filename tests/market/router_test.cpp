/*
 * Drives the market-data router with scripted fake adapters and checks whom it asks, which answer
 * wins, what it caches and what it records. A test registers adapters, gives each a step that
 * answers, fails or holds until an event is set, calls fetch, and then reads the result or error,
 * the health windows, the diagnostics and the adapters' call counts. Attempts run on pool threads
 * and may outlive the fetch that started them. Helper threads therefore release held steps only
 * after a known point is reached, and late effects are polled for or checked after a shutdown.
 */
#include "app/market_data/router.h"

#include "app/core/executor.h"
#include "app/market_data/contracts.h"
#include "app/market_data/validation.h"
#include "app/net/http_client.h"
#include "app/providers/contract.h"
#include "support/fake_adapter.h"
#include "support/fake_clock.h"
#include "support/virtual_gate_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::market_data {

// A provider error kind of the kind adapters define, to pin that items carry the kind's name.
class ProviderUnavailable : public FabricProviderError {
public:
    using FabricProviderError::FabricProviderError;
};

namespace {

using namespace std::chrono_literals;
using fakes::FakeAdapter;
using fakes::FakeStep;
using fakes::make_descriptor;
using fakes::make_request;
using fakes::ManualEvent;

// Only a broken router makes a test wait this long.
constexpr auto PATIENCE = 10s;

// Checks the condition before the deadline, so one that already holds returns at once. It yields
// rather than sleeps between checks and gives up with false after PATIENCE. The condition runs
// many times and should only read state.
bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The defaults give a keyless, unpaced adapter for equity quotes and history that admits two calls
// at a time. The interval is in seconds: 60.0 makes a second call wait a minute at the gate.
std::shared_ptr<FakeAdapter>
make_adapter(const std::string& id, bool keyed = false, std::set<AssetClass> classes = {AssetClass::EQUITY},
             std::set<Capability> caps = {Capability::QUOTE, Capability::HISTORICAL}, int max_concurrency = 2,
             double interval = 0.0) {
    return std::make_shared<FakeAdapter>(
        make_descriptor(id, std::move(classes), std::move(caps), true, keyed, max_concurrency, interval));
}

// A missing key, a null and a value that is not a string all come back as "<absent>". A test that
// must tell null from missing has to look at the value itself.
std::string text_at(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    return (value != nullptr && value->is_string()) ? value->as_string() : std::string("<absent>");
}

// Returned by value because callers often pass a temporary diagnostic; a reference into it would
// dangle once the call ends.
json::Array attempts_of(const json::Object& diagnostic) {
    return diagnostic.at("attempts").as_array();
}

// Health is kept per provider, asset class and capability. The class is fixed to equity here, so
// this helper sees nothing booked for crypto requests.
std::vector<std::string> outcomes_of(ProviderHealth& health, const std::string& id,
                                     Capability capability = Capability::QUOTE) {
    return health.window(id, "equity", to_text(capability)).state().outcomes;
}

// Only E is caught; an exception of another type passes through and fails the test. If nothing is
// thrown, the returned text matches no expected message, so the comparison fails readably.
template <class E> std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

struct RouterFixture : ::testing::Test {
    // Declared before the router, which keeps a reference to it, so that it is destroyed after the
    // router.
    FabricRegistry registry;
    std::unique_ptr<MarketDataRouter> router = std::make_unique<MarketDataRouter>(registry);

    // The returned pointer is the adapter the registry holds, so a test can change its script or
    // read its counts after registration.
    std::shared_ptr<FakeAdapter> add(const std::string& id, bool keyed = false) {
        auto adapter = make_adapter(id, keyed);
        registry.register_adapter(adapter);
        return adapter;
    }
};

// ---------------------------------------------------------------------------------------------
// Ranking

TEST_F(RouterFixture, EmptyWindowsRaceKeylessFirstThenKeyedInIdOrder) {
    // Registration order differs from the expected ranking on purpose: yahoo first as the keyless
    // one, then alpha_vantage, finnhub and twelve_data by id. The first three fill the race and
    // twelve_data is left out.
    auto yahoo = add("yahoo");
    auto finnhub = add("finnhub", true);
    auto twelve = add("twelve_data", true);
    auto alpha = add("alpha_vantage", true);
    auto hold = std::make_shared<ManualEvent>();
    auto hold_yahoo = std::make_shared<ManualEvent>();
    // The keyed adapters are held so that none of them can win. Yahoo has its own event, because
    // it must finish while they are still inside their calls.
    for (auto& keyed : {finnhub, twelve, alpha}) {
        keyed->set_default_step(FakeStep::held(hold));
    }
    yahoo->set_default_step(FakeStep::held(hold_yahoo));
    // Yahoo answers only after both keyed rivals have been called. Released earlier, it could win
    // before they started, and the call counts below would depend on timing.
    std::thread releaser([&] {
        alpha->wait_for_calls(1, PATIENCE);
        finnhub->wait_for_calls(1, PATIENCE);
        hold_yahoo->set();
    });

    const FabricRequest request = make_request("AAPL");
    const FabricResult result = router->fetch(request);
    releaser.join();
    EXPECT_EQ(result.provider_id, "yahoo");
    EXPECT_EQ(alpha->calls(), 1u);
    EXPECT_EQ(finnhub->calls(), 1u);
    // The keyed attempts are let go before the shutdown so that they can end. Checking twelve_data
    // afterwards also catches a start that came late.
    hold->set();
    router->shutdown(true);
    EXPECT_EQ(twelve->calls(), 0u);
    EXPECT_EQ(attempts_of(router->diagnostics(request.request_id)).size(), 3u);
}

TEST_F(RouterFixture, KeyedAdapterWithoutStoredKeyIsNotAsked) {
    auto finnhub = add("finnhub", true);
    // An adapter marked unhealthy is dropped before the race starts. That is why the refusal
    // leaves no diagnostic and no call behind.
    finnhub->set_healthy(false);
    EXPECT_EQ(message_of<NoEligibleProvider>([&] { router->fetch(make_request("AAPL")); }),
              NO_ELIGIBLE_PROVIDER_MESSAGE);
    EXPECT_EQ(finnhub->calls(), 0u);
    EXPECT_TRUE(router->diagnostics().empty());
}

TEST_F(RouterFixture, LimitedAdapterIsSkippedAndHeldOnEveryRanking) {
    auto yahoo = add("yahoo");
    auto limited = add("alpha");
    limited->set_rate_limit_state(RateLimitState{.limited = true, .retry_after_seconds = 60.0});
    // Each round uses a new symbol, so the second fetch cannot be served from the cache and has to
    // rank the providers again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(router->fetch(make_request("SYM" + std::to_string(i))).provider_id, "yahoo");
    }
    EXPECT_EQ(limited->calls(), 0u);
    // Each ranking books the limit once, so two fetches leave two entries although the adapter was
    // never called.
    EXPECT_EQ(outcomes_of(router->health(), "alpha"),
              (std::vector<std::string>{"rate_limited", "rate_limited"}));
    EXPECT_TRUE(router->health().window("alpha", "equity", "quote").metrics().rate_limited_until.has_value());
}

TEST_F(RouterFixture, ThreeFailuresOpenTheCircuitAndTheProviderIsNoLongerAsked) {
    auto alpha = add("alpha");
    alpha->set_default_step(FakeStep::fail(std::runtime_error("boom")));
    // A failed fetch stores nothing, so the same request reaches the adapter in each of the three
    // rounds.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(message_of<NoEligibleProvider>([&] { router->fetch(make_request("AAPL")); }),
                  "All eligible providers failed validation: alpha: RuntimeError");
    }
    // The fourth fetch finds the circuit open and has nobody left to ask. The message changes to
    // the general one and the call count stays at 3.
    EXPECT_EQ(message_of<NoEligibleProvider>([&] { router->fetch(make_request("AAPL")); }),
              NO_ELIGIBLE_PROVIDER_MESSAGE);
    EXPECT_EQ(alpha->calls(), 3u);
    EXPECT_EQ(router->health().window("alpha", "equity", "quote").metrics().circuit_state, "open");
}

// After a refusal the router passes the provider over; its error still says why: a rate limit
// with the time it may be asked again, or a circuit opened by repeated failures.
TEST_F(RouterFixture, APassedOverProviderIsNamedWithItsReasonInTheError) {
    auto limited = add("alpha");
    // The first fetch reaches the adapter and gets the 60-second refusal. The second is passed
    // over on the strength of that record alone.
    limited->set_default_step(FakeStep::fail(RateLimited(60.0)));
    EXPECT_THROW(router->fetch(make_request("AAPL")), NoEligibleProvider);
    std::vector<ProviderFailure> failures;
    try {
        router->fetch(make_request("AAPL"));
        ADD_FAILURE() << "a held provider answered";
    } catch (const NoEligibleProvider& e) {
        // The text stays general; the reason for each passed-over provider travels in failures().
        EXPECT_STREQ(e.what(), std::string(NO_ELIGIBLE_PROVIDER_MESSAGE).c_str());
        failures = e.failures();
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].provider_id, "alpha");
    EXPECT_EQ(failures[0].kind, FailureKind::rate_limited);
    ASSERT_TRUE(failures[0].retry_at.has_value());
    // The hold lasts 60 s from the refusal. Asking for more than 50 s from now leaves ten seconds
    // for the test's own running time.
    EXPECT_GT(*failures[0].retry_at, core::system_utc_clock().now() + std::chrono::seconds(50));
    EXPECT_EQ(limited->calls(), 1u);

    auto broken = add("beta");
    limited->set_default_step(FakeStep::answer());
    // With alpha gone from the registry, the next error can name beta alone.
    registry.unregister("alpha");
    broken->set_default_step(FakeStep::fail(std::runtime_error("boom")));
    // Three plain failures are what opens the circuit, so the fourth request is the one that gets
    // passed over.
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(router->fetch(make_request("MSFT")), NoEligibleProvider);
    }
    try {
        router->fetch(make_request("MSFT"));
        ADD_FAILURE() << "an open circuit was asked";
    } catch (const NoEligibleProvider& e) {
        ASSERT_EQ(e.failures().size(), 1u);
        EXPECT_EQ(e.failures()[0].provider_id, "beta");
        // An open circuit is reported under a different kind from a rate limit, so a caller can
        // tell the two waits apart.
        EXPECT_EQ(e.failures()[0].kind, FailureKind::paused);
        EXPECT_EQ(e.failures()[0].detail, "circuit open");
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals before any network

struct RefusalCase {
    std::string name;
    AssetClass asset_class;
    // Without a value the router chooses by itself; with one, only that provider may be asked and
    // the refusal names it.
    std::optional<std::string> forced;
    std::string message;
};

class RouterRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The three adapters cover different grounds for refusal: yahoo serves equities, kraken only
// crypto, and twelve_data is unhealthy. A fourth ground is an id that is not registered at all.
TEST_P(RouterRefusal, RaisesWithoutCallingAnyAdapter) {
    const RefusalCase& c = GetParam();
    FabricRegistry registry;
    auto yahoo = make_adapter("yahoo");
    auto kraken = make_adapter("kraken", false, {AssetClass::CRYPTO_SPOT});
    auto twelve = make_adapter("twelve_data", true);
    twelve->set_healthy(false);
    registry.register_adapter(yahoo);
    registry.register_adapter(kraken);
    registry.register_adapter(twelve);
    MarketDataRouter router(registry);
    FabricRequest request = make_request("AAPL", c.asset_class);
    EXPECT_EQ(message_of<NoEligibleProvider>(
                  [&] { router.fetch(request, FetchOptions{.forced_provider_id = c.forced}); }),
              c.message);
    // The counts cannot be negative, so a sum of zero means that none of the three was called.
    EXPECT_EQ(yahoo->calls() + kraken->calls() + twelve->calls(), 0u);
    EXPECT_TRUE(router.diagnostics().empty());
}

// The row's name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterRefusal,
    ::testing::Values(
        RefusalCase{"unknown_smart", AssetClass::UNKNOWN, std::nullopt,
                    "No authorized healthy provider can satisfy the request."},
        RefusalCase{"unknown_forced", AssetClass::UNKNOWN, "yahoo",
                    "Yahoo is unavailable or unsupported for this request. Choose another provider or switch "
                    "to Smart Search."},
        RefusalCase{
            "kraken_for_equity", AssetClass::EQUITY, "kraken",
            "Kraken is unavailable or unsupported for this request. Choose another provider or switch "
            "to Smart Search."},
        RefusalCase{
            "unregistered", AssetClass::EQUITY, "coinbase_exchange",
            "Coinbase Exchange is unavailable or unsupported for this request. Choose another provider "
            "or switch to Smart Search."},
        RefusalCase{"keyless_keyed", AssetClass::EQUITY, "twelve_data",
                    "Twelve Data is unavailable or unsupported for this request. Choose another provider or "
                    "switch to Smart Search."}),
    [](const auto& case_info) { return case_info.param.name; });

// Underscores separate words and become spaces. Each word keeps a capital first letter and has the
// rest lowered, which is why "FRED" turns into "Fred".
TEST(ForcedProviderName, CapitalisesEachWord) {
    const std::pair<std::string, std::string> cases[] = {
        {"yahoo", "Yahoo"},
        {"coinpaprika", "Coinpaprika"},
        {"twelve_data", "Twelve Data"},
        {"alpha_vantage", "Alpha Vantage"},
        {"coinbase_exchange", "Coinbase Exchange"},
        {"FRED", "Fred"},
    };
    for (const auto& [id, name] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(forced_provider_name(id), name);
    }
}

// ---------------------------------------------------------------------------------------------
// Cache

TEST_F(RouterFixture, CacheHitKeepsCallerIdAndLeavesStoredEntryAlone) {
    auto yahoo = add("yahoo");
    const FabricRequest first = make_request("AAPL");
    const FabricResult fresh = router->fetch(first);
    ASSERT_EQ(yahoo->calls(), 1u);

    // The symbol is the same but the request id is new, so the answer has to be relabelled for
    // this caller.
    const FabricRequest second = make_request("AAPL");
    const FabricResult hit = router->fetch(second);
    EXPECT_EQ(yahoo->calls(), 1u);
    EXPECT_EQ(hit.request_id, second.request_id);
    ASSERT_FALSE(hit.warnings.empty());
    EXPECT_EQ(hit.warnings.back(), "cache hit");
    const SharedResult stored = router->cache().get(second);
    ASSERT_TRUE(stored);
    // The stored entry still equals the first answer. The new id and the "cache hit" warning were
    // put on a copy, otherwise warnings would pile up with each hit.
    EXPECT_EQ(*stored, fresh);

    const RouterDiagnostic d = router->diagnostics();
    EXPECT_EQ(text_at(d, "cache"), "hit");
    EXPECT_EQ(text_at(d, "winning_provider"), "yahoo");
    // No provider was asked, so the latency is zero and the list of attempts is empty, while the
    // outcome still reads as a normal fresh answer.
    EXPECT_EQ(d.at("latency_ms"), json::Value(0.0));
    EXPECT_TRUE(attempts_of(d).empty());
    EXPECT_EQ(text_at(d, "outcome"), "fresh");
    EXPECT_EQ(text_at(d, "rate_limit_state"), "available");
    EXPECT_EQ(text_at(d, "circuit_state"), "closed");
}

TEST_F(RouterFixture, ForcedProviderIgnoresAnotherProvidersEntryAndReplacesIt) {
    auto yahoo = add("yahoo");
    auto finnhub = add("finnhub", true);
    // Forced, so finnhub is never started by the first request: a raced attempt could start after
    // the winner returned and make the call count below unknowable.
    ASSERT_EQ(router->fetch(make_request("AAPL"), FetchOptions{.forced_provider_id = "yahoo"}).provider_id,
              "yahoo");
    ASSERT_EQ(router->cache().get(make_request("AAPL"))->provider_id, "yahoo");
    // Counted just before the forced call, so that the check below measures that call alone.
    const std::size_t before = finnhub->calls();

    const FabricResult forced =
        router->fetch(make_request("AAPL"), FetchOptions{.forced_provider_id = "finnhub"});
    EXPECT_EQ(forced.provider_id, "finnhub");
    EXPECT_EQ(finnhub->calls(), before + 1);
    EXPECT_EQ(text_at(router->diagnostics(), "routing_mode"), "finnhub");
    // The key does not include the provider, so both answers compete for one entry and the later
    // one replaces yahoo's.
    EXPECT_EQ(router->cache().get(make_request("AAPL"))->provider_id, "finnhub");
}

TEST_F(RouterFixture, AfterShutdownCachedAnswersStillServeAndOthersRaise) {
    add("yahoo");
    router->fetch(make_request("AAPL"));
    // Shutting down twice must do no harm, as the destructor may also come after an explicit
    // shutdown.
    router->shutdown(true);
    router->shutdown(true);
    // A hit is served before any attempt has to be started, so it needs no running pool. MSFT is
    // not cached and gets a plain runtime_error, which callers can tell from NoEligibleProvider.
    EXPECT_EQ(router->fetch(make_request("AAPL")).provider_id, "yahoo");
    EXPECT_EQ(message_of<std::runtime_error>([&] { router->fetch(make_request("MSFT")); }),
              "Market-data router is shut down.");
}

// ---------------------------------------------------------------------------------------------
// Race

TEST_F(RouterFixture, FastInvalidAnswerLosesToSlowValidOne) {
    auto fast = add("alpha");
    auto slow = add("beta");
    // An answer with an empty payload arrives normally and is refused only by validation. Arriving
    // first is therefore not enough to win.
    fast->set_default_step(FakeStep::answer_with([](const FabricRequest& r) {
        FabricResult result =
            fakes::echo_result(r, make_descriptor("alpha", {}, {}), core::system_utc_clock().now());
        result.payload = std::monostate{};
        return result;
    }));
    auto release = std::make_shared<ManualEvent>();
    slow->set_default_step(FakeStep::held(release));
    // Released once the race has booked the fast answer, so the order is certain.
    std::thread releaser([&] {
        eventually([&] { return !outcomes_of(router->health(), "alpha").empty(); });
        release->set();
    });

    const FabricRequest request = make_request("AAPL");
    const FabricResult result = router->fetch(request);
    releaser.join();
    EXPECT_EQ(result.provider_id, "beta");

    // The expected text and kind come from running the validator on an equally empty result. The
    // test then follows the validator's wording instead of fixing it here.
    FabricResult invalid =
        fakes::echo_result(request, make_descriptor("alpha", {}, {}), core::system_utc_clock().now());
    invalid.payload = std::monostate{};
    std::string expected;
    std::string kind;
    try {
        validate_result(request, invalid);
    } catch (const ResultValidationError& e) {
        expected = e.what();
        kind = e.kind();
    }
    const RouterDiagnostic d = router->diagnostics(request.request_id);
    EXPECT_EQ(text_at(d, "fallback_reason"), "alpha: " + expected);
    EXPECT_EQ(text_at(d, "winning_provider"), "beta");
    // The validator's own kind is booked against alpha rather than a general failure.
    EXPECT_EQ(outcomes_of(router->health(), "alpha"), std::vector<std::string>{kind});
    EXPECT_EQ(outcomes_of(router->health(), "beta"), std::vector<std::string>{"success"});
}

// One row ties a single adapter error to the four places where it shows: the exception text, the
// health window, the attempt record and the request's outcome.
struct FailureCase {
    std::string name;
    FakeStep step;
    // Holds "id: detail" as it appears in the message; the same detail is expected in the
    // diagnostic's failure entry.
    std::string item;
    // What the health window records. It can differ from the request's outcome: an unresolved host
    // is booked as "failure" but reported as "transport".
    std::string booked;
    std::string error_type; // "" when the attempt is not "failed"
    std::string outcome;    // the request's outcome in its diagnostic, and its failure's kind
};

class RouterFailureItems : public ::testing::TestWithParam<FailureCase> {};

// With one adapter registered, the message carries exactly one item and the diagnostic one failure
// and one attempt.
TEST_P(RouterFailureItems, NameTheProviderAndTheReason) {
    const FailureCase& c = GetParam();
    FabricRegistry registry;
    auto yahoo = make_adapter("yahoo");
    yahoo->set_default_step(c.step);
    registry.register_adapter(yahoo);
    MarketDataRouter router(registry);
    const FabricRequest request = make_request("AAPL");
    EXPECT_EQ(message_of<NoEligibleProvider>([&] { router.fetch(request); }),
              "All eligible providers failed validation: " + c.item);
    EXPECT_EQ(outcomes_of(router.health(), "yahoo"), std::vector<std::string>{c.booked});
    const RouterDiagnostic d = router.diagnostics(request.request_id);
    EXPECT_EQ(text_at(d, "outcome"), c.outcome);
    ASSERT_TRUE(d.contains("failures"));
    ASSERT_EQ(d.at("failures").as_array().size(), 1u);
    const json::Object failure = d.at("failures").as_array()[0].as_object();
    EXPECT_EQ(text_at(failure, "provider_id"), "yahoo");
    EXPECT_EQ(text_at(failure, "kind"), c.outcome);
    EXPECT_EQ("yahoo: " + text_at(failure, "detail"), c.item);
    EXPECT_EQ(text_at(d, "winning_provider"), "<absent>");
    // The helper cannot tell null from missing, so this looks at the value itself: the key is
    // present and holds null when nobody won.
    EXPECT_EQ(d.find("winning_provider")->is_null(), true);
    ASSERT_EQ(attempts_of(d).size(), 1u);
    const json::Object attempt = attempts_of(d)[0].as_object();
    if (c.error_type.empty()) {
        EXPECT_EQ(text_at(attempt, "outcome"), "success");
    } else {
        EXPECT_EQ(text_at(attempt, "outcome"), "failed");
        EXPECT_EQ(text_at(attempt, "error_type"), c.error_type);
    }
}

// The two ProviderUnavailable rows use different classes that share a name. The one defined above
// gives the outcome "failed", while the other carries the kind "server_error", which becomes the
// outcome. Validation errors show their message instead of a type name, as in "yahoo: Old.".
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterFailureItems,
    ::testing::Values(FailureCase{"provider_kind", FakeStep::fail(ProviderUnavailable("down")),
                                  "yahoo: ProviderUnavailable", "failure", "ProviderUnavailable", "failed"},
                      FailureCase{"plain_runtime", FakeStep::fail(std::runtime_error("x")),
                                  "yahoo: RuntimeError", "failure", "RuntimeError", "failed"},
                      FailureCase{"invalid_value", FakeStep::fail(std::invalid_argument("x")),
                                  "yahoo: ValueError", "failure", "ValueError", "failed"},
                      FailureCase{"rate_limited", FakeStep::fail(RateLimited(5.0)), "yahoo: rate limited",
                                  "rate_limited", "RateLimited", "rate_limited"},
                      FailureCase{"timeout",
                                  FakeStep::fail(net::HttpError(net::HttpErrorKind::timeout, "Timed out.")),
                                  "yahoo: timeout", "timeout", "HttpError", "timeout"},
                      FailureCase{"no_connection",
                                  FakeStep::fail(net::HttpError(net::HttpErrorKind::resolve, "Not resolved.")),
                                  "yahoo: HttpError", "failure", "HttpError", "transport"},
                      FailureCase{"server_error",
                                  FakeStep::fail(providers::ProviderUnavailable("HTTP 500.", "server_error")),
                                  "yahoo: ProviderUnavailable", "failure", "ProviderUnavailable", "server_error"},
                      FailureCase{"stale", FakeStep::fail(ResultValidationError("Old.", "stale")), "yahoo: Old.",
                                  "stale", "ResultValidationError", "stale"},
                      FailureCase{"adapter_validation",
                                  FakeStep::fail(ResultValidationError("Bad body.", "parse")),
                                  "yahoo: Bad body.", "parse", "ResultValidationError", "unreadable"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST_F(RouterFixture, BudgetExceededBooksUnfinishedAndLateAttemptsKeepReporting) {
    auto alpha = add("alpha");
    auto beta = add("beta");
    auto release = std::make_shared<ManualEvent>();
    alpha->set_default_step(FakeStep::held(release));
    beta->set_default_step(FakeStep::held(release));
    const FabricRequest request = make_request("AAPL");

    // Timed with the steady clock, so a change of the system time cannot disturb the measurement.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(
        message_of<NoEligibleProvider>([&] { router->fetch(request, FetchOptions{.budget_seconds = 0.2}); }),
        "All eligible providers failed validation: alpha: request budget exceeded; beta: request budget "
        "exceeded");
    // The budget is 200 ms; asking for 190 leaves a little room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms);
    // The unfinished attempts are booked when the budget ends, before either adapter has returned.
    EXPECT_EQ(outcomes_of(router->health(), "alpha"), std::vector<std::string>{"budget_timeout"});
    EXPECT_EQ(outcomes_of(router->health(), "beta"), std::vector<std::string>{"budget_timeout"});

    RouterDiagnostic d = router->diagnostics(request.request_id);
    EXPECT_EQ(text_at(d, "outcome"), "timeout");
    ASSERT_EQ(attempts_of(d).size(), 2u);
    // Both adapters are still held, so the records have to say "running" even though the request
    // itself is already closed as a timeout.
    for (const json::Value& attempt : attempts_of(d)) {
        EXPECT_EQ(text_at(attempt.as_object(), "outcome"), "running");
    }

    release->set();
    EXPECT_TRUE(eventually([&] {
        // A diagnostic is a copy taken at the time of the call, so each poll has to fetch a new
        // one to see the late updates.
        const RouterDiagnostic now = router->diagnostics(request.request_id);
        for (const json::Value& attempt : attempts_of(now)) {
            if (text_at(attempt.as_object(), "outcome") != "success") {
                return false;
            }
        }
        return true;
    }));
    d = router->diagnostics(request.request_id);
    for (const json::Value& attempt : attempts_of(d)) {
        EXPECT_TRUE(attempt.as_object().contains("adapter_network_ms"));
        EXPECT_TRUE(attempt.as_object().contains("finished_utc"));
    }
    // Checked after the shutdown, when the late attempts are over; before that, the absence of a
    // booking or a cache entry would prove little.
    router->shutdown(true);
    // Dropped unseen: never booked, never cached.
    EXPECT_EQ(outcomes_of(router->health(), "alpha"), std::vector<std::string>{"budget_timeout"});
    EXPECT_FALSE(router->cache().get(request));
}

TEST_F(RouterFixture, TinyBudgetIsRaisedToTheMinimum) {
    auto alpha = add("alpha");
    auto release = std::make_shared<ManualEvent>();
    alpha->set_default_step(FakeStep::held(release));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(router->fetch(make_request("AAPL"), FetchOptions{.budget_seconds = 0.01}),
                 NoEligibleProvider);
    // The budget asked for is 10 ms, yet the call has to last about 50 ms; the check allows one
    // millisecond of rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 49ms);
    // The adapter is still inside its call. Without this, the fixture's router would be left
    // waiting for it on destruction.
    release->set();
}

// Yahoo is ready and could answer, so its call count of zero shows that the failure was not passed
// on to the next provider.
TEST_F(RouterFixture, ForcedFailureDoesNotFallBack) {
    auto yahoo = add("yahoo");
    auto finnhub = add("finnhub", true);
    finnhub->set_default_step(FakeStep::fail(std::runtime_error("x")));
    EXPECT_EQ(
        message_of<NoEligibleProvider>(
            [&] { router->fetch(make_request("AAPL"), FetchOptions{.forced_provider_id = "finnhub"}); }),
        "Finnhub failed this request. Kelvoro did not fall back because forced-provider mode is active.");
    EXPECT_EQ(yahoo->calls(), 0u);
}

TEST_F(RouterFixture, CrossCheckAppendsTheDiscrepancyWarning) {
    auto alpha = add("alpha");
    auto beta = add("beta");
    // Beta's price is set well away from alpha's default, so that comparing the two yields a
    // warning.
    beta->set_default_payload(json::Object{{"price", json::Value::raw_number("120.00")}});
    auto release = std::make_shared<ManualEvent>();
    beta->set_default_step(FakeStep::held(release));
    std::thread releaser([&] {
        // Beta answers only after alpha has been booked. This makes alpha the winner and beta the
        // second opinion.
        eventually([&] { return !outcomes_of(router->health(), "alpha").empty(); });
        release->set();
    });
    const FabricRequest request = make_request("AAPL");
    const FabricResult result = router->fetch(request, FetchOptions{.cross_check = true});
    releaser.join();
    EXPECT_EQ(result.provider_id, "alpha");
    // Only the provider ids and the payloads are set to differ between these copies, and the
    // warning is computed from them, so the test does not fix its wording.
    FabricResult a = fakes::echo_result(request, alpha->descriptor(), core::system_utc_clock().now());
    FabricResult b = a;
    b.provider_id = "beta";
    b.payload = json::Object{{"price", json::Value::raw_number("120.00")}};
    const std::optional<std::string> expected = discrepancy_warning(a, b);
    // If the two prices no longer counted as a discrepancy, the test would stop here instead of
    // comparing against nothing.
    ASSERT_TRUE(expected);
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_EQ(result.warnings.back(), *expected);
}

// ---------------------------------------------------------------------------------------------
// Cancellation

TEST_F(RouterFixture, EventSetOnEntryRaisesWithoutDiagnostic) {
    auto yahoo = add("yahoo");
    core::CancellationEvent event;
    event.set();
    EXPECT_EQ(message_of<RequestCancelled>(
                  [&] { router->fetch(make_request("AAPL"), FetchOptions{.cancellation_event = &event}); }),
              "Provider request was cancelled.");
    // The event was already set on entry, so the call ends before it opens a record. A
    // cancellation during the race does leave one.
    EXPECT_TRUE(router->diagnostics().empty());
    EXPECT_EQ(yahoo->calls(), 0u);
}

TEST_F(RouterFixture, EventSetDuringRaceStopsTheCallAndTheWaitingAttempt) {
    auto held = add("held");
    // A one-minute spacing keeps the second request to this one waiting inside its gate.
    auto paced = make_adapter("paced", false, {AssetClass::EQUITY}, {Capability::QUOTE}, 2, 60.0);
    registry.register_adapter(paced);
    // With a lifetime of zero the first answer is not stored. Otherwise the second AAPL request
    // would be a cache hit and no race would take place.
    held->set_cache_ttl_seconds(0);
    paced->set_cache_ttl_seconds(0);
    auto release = std::make_shared<ManualEvent>();
    held->set_default_step(FakeStep::held(release));
    // This uses up the paced adapter's free slot. The attempt started by the next fetch then has
    // to wait at the gate for the rest of the minute.
    router->fetch(make_request("AAPL"), FetchOptions{.forced_provider_id = "paced"});

    core::CancellationEvent event;
    const FabricRequest request = make_request("AAPL");
    std::thread canceller([&] {
        // The event is set only once the held adapter is inside its call, so the test cancels a
        // running race and not one still being set up.
        held->wait_for_calls(1, PATIENCE);
        event.set();
    });
    EXPECT_EQ(message_of<RequestCancelled>(
                  [&] { router->fetch(request, FetchOptions{.cancellation_event = &event}); }),
              "Provider request was cancelled.");
    canceller.join();
    EXPECT_EQ(text_at(router->diagnostics(request.request_id), "outcome"), "cancelled");
    // Reads the diagnostic afresh on each call, because the attempts go on changing their records
    // after fetch has thrown.
    auto outcome_of = [&](const std::string& id) {
        for (const json::Value& attempt : attempts_of(router->diagnostics(request.request_id))) {
            if (text_at(attempt.as_object(), "provider_id") == id) {
                return text_at(attempt.as_object(), "outcome");
            }
        }
        return std::string("<none>");
    };
    EXPECT_TRUE(eventually([&] { return outcome_of("paced") == "cancelled"; }));
    // A call already inside an adapter is not interrupted by the event; the fetch returns without
    // it and the record goes on reading "running".
    EXPECT_EQ(outcome_of("held"), "running");
    // The single call is the earlier forced one, so the attempt at the gate was dropped without
    // reaching the adapter.
    EXPECT_EQ(paced->calls(), 1u);
    release->set();
    // The released call still completes its record, although the request it belonged to was
    // cancelled.
    EXPECT_TRUE(eventually([&] { return outcome_of("held") == "success"; }));
}

// ---------------------------------------------------------------------------------------------
// Overrides and replaced adapters

TEST_F(RouterFixture, OverrideAppliesUnderTheExactIdAndResultIsRelabelled) {
    auto coinbase = make_adapter("coinbase_exchange", false, {AssetClass::CRYPTO_SPOT});
    auto kraken = make_adapter("kraken", false, {AssetClass::CRYPTO_SPOT});
    registry.register_adapter(coinbase);
    registry.register_adapter(kraken);
    FabricRequest request = make_request("BTC-USD", AssetClass::CRYPTO_SPOT);
    // The first key is "coinbase" while the adapter is registered as "coinbase_exchange". Ids must
    // match exactly, so only kraken's override takes effect.
    request.provider_symbol_overrides = {{"coinbase", "BTC-EUR"}, {"kraken", "xbtusd"}};

    const FabricResult result = router->fetch(request, FetchOptions{.forced_provider_id = "kraken"});
    ASSERT_EQ(kraken->requests().size(), 1u);
    // The adapter receives the override in place of the canonical symbol but keeps the request id,
    // so the attempt can still be tied to its request.
    EXPECT_EQ(kraken->requests()[0].canonical_symbol, "xbtusd");
    EXPECT_EQ(kraken->requests()[0].request_id, request.request_id);
    // The symbol that was really asked for is reported in upper case, while the canonical symbol
    // and instrument id are those of the caller's request.
    EXPECT_EQ(result.provider_symbol, "XBTUSD");
    EXPECT_EQ(result.canonical_symbol, "BTC-USD");
    EXPECT_EQ(result.canonical_instrument_id, request.canonical_instrument_id);

    router->cache().clear();
    router->fetch(request, FetchOptions{.forced_provider_id = "coinbase_exchange"});
    ASSERT_EQ(coinbase->requests().size(), 1u);
    // No override matched this adapter's id, so it is asked for the canonical symbol.
    EXPECT_EQ(coinbase->requests()[0].canonical_symbol, "BTC-USD");
}

TEST_F(RouterFixture, AdapterReplacedDuringItsRequestIsRefused) {
    auto old_yahoo = add("yahoo");
    auto release = std::make_shared<ManualEvent>();
    old_yahoo->set_default_step(FakeStep::held(release));
    auto new_yahoo = make_adapter("yahoo");
    // The swap is made while the old adapter is inside its call, and only then may it answer. The
    // answer thus arrives from an adapter that is no longer the registered one.
    std::thread replacer([&] {
        old_yahoo->wait_for_calls(1, PATIENCE);
        registry.register_adapter(new_yahoo);
        release->set();
    });
    EXPECT_EQ(
        message_of<NoEligibleProvider>([&] { router->fetch(make_request("AAPL")); }),
        "All eligible providers failed validation: yahoo: Provider was disabled or replaced during request.");
    replacer.join();
    // The refused answer was not cached and one failure is not enough to open the circuit, so the
    // next fetch goes to the new adapter.
    EXPECT_EQ(router->fetch(make_request("AAPL")).provider_id, "yahoo");
    EXPECT_EQ(new_yahoo->calls(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Diagnostics, pools and shutdown

TEST_F(RouterFixture, KeepsTheLast64Diagnostics) {
    auto yahoo = add("yahoo");
    // Nothing is stored, so each of the 65 fetches asks the adapter and writes its own record.
    yahoo->set_cache_ttl_seconds(0);
    std::vector<std::string> ids;
    // One more than the 64 that are kept: the first id drops out and the second becomes the oldest
    // still found.
    for (int i = 0; i < 65; ++i) {
        const FabricRequest request = make_request("AAPL");
        ids.push_back(request.request_id);
        router->fetch(request);
    }
    EXPECT_TRUE(router->diagnostics(ids[0]).empty());
    // Asking without an id returns the newest record, as the next check shows.
    EXPECT_EQ(text_at(router->diagnostics(ids[1]), "request_id"), ids[1]);
    EXPECT_EQ(text_at(router->diagnostics(), "request_id"), ids.back());
}

TEST_F(RouterFixture, SuccessDiagnosticHasEveryKeyInOrder) {
    add("yahoo");
    const FabricRequest request = make_request("AAPL");
    router->fetch(request);
    const RouterDiagnostic d = router->diagnostics(request.request_id);
    std::vector<std::string> keys;
    // The loop follows the object's own key order, and the comparison covers that order too.
    // Inserting or moving a key therefore breaks this test.
    for (const auto& [key, value] : d) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"request_id", "symbol", "winning_provider", "cache", "latency_ms",
                                        "provider_timestamp", "fallback_reason", "circuit_state",
                                        "rate_limit_state", "delay_class", "capability", "fetch_thread_id",
                                        "request_started_utc", "request_finished_utc", "routing_mode",
                                        "total_wall_clock_ms", "outcome", "attempts"}));
    EXPECT_EQ(text_at(d, "routing_mode"), "smart");
    EXPECT_TRUE(d.at("fallback_reason").is_null());
    // This is the thread that called fetch; the pool thread that ran an adapter is noted in its
    // attempt as "thread_id".
    EXPECT_EQ(d.at("fetch_thread_id"), json::Value(current_thread_ident()));
    ASSERT_EQ(attempts_of(d).size(), 1u);
    const json::Object attempt = attempts_of(d)[0].as_object();
    for (const char* key : {"provider_id", "thread_id", "started_utc", "outcome", "executor_queue_wait_ms",
                            "gate_wait_ms", "provider_started_monotonic", "adapter_network_ms",
                            "finished_utc", "latency_ms", "provider_timestamp", "delay_class"}) {
        EXPECT_TRUE(attempt.contains(key)) << key;
    }
    // The error type is left out of a successful attempt rather than stored as null.
    EXPECT_FALSE(attempt.contains("error_type"));
}

TEST(RouterPools, QuotesAndBackgroundWorkRunOnTheirOwnPools) {
    const std::pair<Capability, std::string> cases[] = {
        {Capability::QUOTE, "kelvoro-provider-quote_"},
        {Capability::HISTORICAL, "kelvoro-provider-background_"},
    };
    for (const auto& [capability, prefix] : cases) {
        SCOPED_TRACE(prefix);
        FabricRegistry registry;
        auto yahoo = make_adapter("yahoo");
        std::string thread_name;
        // The step runs on the pool thread and notes that thread's name. The write is done before
        // the answer goes back to fetch, so the test can read it afterwards.
        yahoo->set_default_step(FakeStep::answer_with([&](const FabricRequest& r) {
            thread_name = core::current_thread_name();
            return fakes::echo_result(r, make_descriptor("yahoo", {}, {}), core::system_utc_clock().now(),
                                      json::Object{{"price", json::Value::raw_number("1")}}, 0);
        }));
        registry.register_adapter(yahoo);
        MarketDataRouter router(registry);
        FabricRequest request = make_request("AAPL", AssetClass::EQUITY, capability);
        try {
            router.fetch(request);
        } catch (const NoEligibleProvider&) {
            // A history answer without bars fails validation; only the thread matters here.
        }
        // Searching backwards from position 0 finds the prefix only at the very start, so the rest
        // of the thread's name is left open.
        EXPECT_EQ(thread_name.rfind(prefix, 0), 0u) << thread_name;
    }
}

TEST(RouterPools, QuoteIsNotQueuedBehindHistory) {
    FabricRegistry registry;
    // Eight calls are admitted at once, so the adapter's own limit is not what could hold anything
    // back.
    auto history = make_adapter("history", false, {AssetClass::EQUITY}, {Capability::HISTORICAL}, 8);
    auto quotes = make_adapter("quotes", false, {AssetClass::EQUITY}, {Capability::QUOTE});
    auto release = std::make_shared<ManualEvent>();
    history->set_default_step(FakeStep::held(release));
    registry.register_adapter(history);
    registry.register_adapter(quotes);
    // With one worker to a pool, the held history call occupies its whole pool. If quotes shared
    // that pool, the quote below would wait behind it.
    MarketDataRouter router(registry, RouterOptions{.max_workers = 1});
    // The fetch gives up after 50 ms, but its attempt stays inside the adapter and keeps the
    // worker busy, which is the state the quote has to get past.
    std::thread blocked([&] {
        EXPECT_THROW(router.fetch(make_request("AAPL", AssetClass::EQUITY, Capability::HISTORICAL),
                                  FetchOptions{.budget_seconds = 0.05}),
                     NoEligibleProvider);
    });
    // The quote is sent only once the history call is known to be running, otherwise it might pass
    // simply by being first.
    ASSERT_TRUE(history->wait_for_calls(1, PATIENCE));
    EXPECT_EQ(router.fetch(make_request("AAPL")).provider_id, "quotes");
    blocked.join();
    // The release comes before the router goes out of scope, since its destructor waits for
    // attempts that are still running.
    release->set();
}

TEST(RouterLifetime, DestructorJoinsAttemptsStillInsideAnAdapter) {
    FabricRegistry registry;
    auto yahoo = make_adapter("yahoo");
    auto release = std::make_shared<ManualEvent>();
    yahoo->set_default_step(FakeStep::held(release, 20ms));
    registry.register_adapter(yahoo);
    {
        MarketDataRouter router(registry);
        EXPECT_THROW(router.fetch(make_request("AAPL"), FetchOptions{.budget_seconds = 0.05}),
                     NoEligibleProvider);
        // Shutting down with false does not wait for the attempt; the adapter is still held at
        // this point, so a waiting call could not return.
        router.shutdown(false);
        // Set just before the scope ends, so the attempt finishes while the router is being
        // destroyed.
        release->set();
    }
    // The destructor waited for the late attempt, which wrote its record into the live router.
    EXPECT_EQ(yahoo->finished_calls(), 1u);
}

TEST(RouterOptionsTest, FanoutIsAtLeastOneAndDefaultsAreMade) {
    FabricRegistry registry;
    // A fan-out of 0 would leave no provider to ask, so it is raised to 1.
    MarketDataRouter router(registry, RouterOptions{.max_fanout = 0});
    EXPECT_EQ(router.max_fanout(), 1);
    EXPECT_EQ(router.cache().max_entries(), 512u);
    // The addresses are compared to show that the router works on the caller's registry and not on
    // a copy, so later registrations reach it.
    EXPECT_EQ(&router.registry(), &registry);
}

} // namespace
} // namespace kelvoro::market_data

namespace kelvoro::market_data {
namespace {

// An announced quote holds back history on the gates that serve quotes, also on a gate the
// router makes only afterwards, and for no longer than announced; a provider without quotes is
// not held.
TEST(RouterAnnouncedQuote, HoldsHistoryOnQuoteServingGatesOnly) {
    struct Case {
        const char* provider;
        std::set<Capability> capabilities;
        // True when the announcement is expected to delay this provider's history call.
        bool held;
    };
    const Case cases[] = {
        {"yahoo", {Capability::QUOTE, Capability::HISTORICAL}, true},
        {"archive", {Capability::HISTORICAL}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        // Time at the gate moves only when the test advances this clock, so the waits come out
        // exact and cost no real time.
        fakes::FakeMonotonicClock monotonic;
        fakes::VirtualGateClock clock{monotonic};
        FabricRegistry registry;
        auto adapter = make_adapter(c.provider, false, {AssetClass::EQUITY}, c.capabilities);
        registry.register_adapter(adapter);
        MarketDataRouter router(registry, RouterOptions{.gate_clock = &clock});
        router.expect_quote(150ms);
        // The fetch blocks at the gate until the test moves the clock, so it has to run on another
        // thread.
        auto history = std::async(std::launch::async, [&] {
            return router.fetch(make_request("AAPL", AssetClass::EQUITY, Capability::HISTORICAL),
                                FetchOptions{.forced_provider_id = std::string(c.provider)});
        });
        if (c.held) {
            // At the gate (made after the announcement), waiting for the quote.
            ASSERT_TRUE(eventually([&] {
                // There are no counts until the gate exists, hence the optional. Advancing before
                // the attempt has arrived could let the hold run out unseen and make the measured
                // wait too short.
                const std::optional<GateCounts> counts = router.gate_counts(c.provider);
                return counts && counts->waiting + counts->active == 1;
            }));
            // 100 of the 150 ms have passed and the adapter must still be untouched; the next 50
            // ms bring the hold to its end.
            clock.advance(100ms);
            EXPECT_EQ(adapter->calls(), 0u);
            clock.advance(50ms);
        }
        ASSERT_TRUE(adapter->wait_for_calls(1, PATIENCE));
        // get() waits for the fetch to finish and rethrows what it threw, so the diagnostic read
        // next is complete.
        EXPECT_NO_THROW(history.get());
        const json::Object attempt = attempts_of(router.diagnostics())[0].as_object();
        // Virtual time allows an exact comparison: 150 ms for the provider that serves quotes and
        // 0 for the one that does not, whose clock was never advanced.
        EXPECT_EQ(attempt.at("gate_wait_ms"), json::Value(c.held ? 150.0 : 0.0));
    }
}

} // namespace
} // namespace kelvoro::market_data
