/*
 * Checks how an analyst service combines two providers' answers with a cache kept in an SQLite
 * file: freshness, cached failures, overlapping loads and provider invalidation. Scripted clients
 * take the place of the network and a fake clock is advanced by hand, so expiry can be tested to
 * the microsecond. A typical test stores keys, scripts an answer, builds a service from the
 * fixture, then compares the loaded result with the clients' call counts and the cache rows.
 * Overlapping loads are made by holding one fetch on a second thread until the test releases it.
 */
#include "app/research/analyst/analyst_service.h"

#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"
#include "support/fake_clock.h"
#include "support/in_memory_credential_store.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::research::analyst {
namespace {

namespace sqlite = historical_store::sqlite;
using namespace std::chrono_literals;

// A client that answers from a script, one step per fetch (the last step repeating).
class ScriptedClient final : public AnalystClient {
public:
    using Step = std::function<AnalystFetch(std::string_view symbol, std::string_view key)>;

    // The names are kept as views, so the text behind them must outlive the client; the fixture
    // passes string literals.
    ScriptedClient(std::string_view provider, std::string_view dataset) : _provider(provider), _dataset(dataset) {}

    std::string_view provider_id() const override { return _provider; }
    std::string_view dataset() const override { return _dataset; }

    // Counts the call and records the key before looking at the script, so even a fetch nobody
    // scripted shows up in calls(). Such a fetch ends in a logic_error, which makes an unexpected
    // request visible in tests that leave the script empty.
    AnalystFetch fetch(std::string_view symbol, std::string_view key) const override {
        Step step;
        {
            std::lock_guard lock(_mutex);
            ++_calls;
            _keys.emplace_back(key);
            if (_steps.empty())
                throw std::logic_error("no scripted step");
            // The step is copied out and run after the lock is gone. A step may block for a long
            // time, and with the mutex still held calls(), keys() and further fetches would block
            // with it.
            step = _steps.front();
            // The last step stays in the queue and answers all later fetches, so a test needs one
            // step for any number of identical answers.
            if (_steps.size() > 1)
                _steps.pop_front();
        }
        return step(symbol, key);
    }

    // Appends behind what is still queued. With script [A] already used once, adding B gives [A,
    // B] and the next fetch still answers A, which is why tests that switch answers call
    // reset_script() first.
    void then(Step step) {
        std::lock_guard lock(_mutex);
        _steps.push_back(std::move(step));
    }
    void then_answer(AnalystPayload payload, std::optional<std::string> period = std::nullopt) {
        then([payload, period](std::string_view, std::string_view) { return AnalystFetch{payload, period}; });
    }
    // Throws the provider error type the service turns into a state and a message; other exception
    // types pass out of load() unchanged.
    void then_fail(AnalystState state, std::string message) {
        then([state, message](std::string_view, std::string_view) -> AnalystFetch {
            throw AnalystProviderError(state, message);
        });
    }
    // Clears the steps only. The call count and the recorded keys go on, so expected counts after
    // a reset still include the earlier fetches.
    void reset_script() {
        std::lock_guard lock(_mutex);
        _steps.clear();
    }
    int calls() const {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    std::vector<std::string> keys() const {
        std::lock_guard lock(_mutex);
        return _keys;
    }

private:
    std::string_view _provider;
    std::string_view _dataset;
    // The members below are mutable because fetch() is const in the interface yet has to consume
    // steps and record calls. The mutex guards them, since some tests fetch on another thread.
    mutable std::mutex _mutex;
    mutable std::deque<Step> _steps;
    mutable int _calls = 0;
    mutable std::vector<std::string> _keys;
};

// Credentials that fail for one provider only.
class PartlyFailingStore final : public security::CredentialStore {
public:
    void save(const security::ProviderCredentials&) override {}
    // The throw for one provider and the empty result for the other let a test see that an error
    // on one side does not decide the state of the other.
    std::optional<security::ProviderCredentials> load(std::string_view provider_id) override {
        if (provider_id == "finnhub")
            throw security::CredentialStorageError("Secure credential storage is unavailable on this platform.");
        return std::nullopt;
    }
    bool remove(std::string_view) override { return false; }
};

// Eight entries, of which a loaded result shows seven, as "Retrieved At" is not passed on as a
// value. The labels are deliberately not in alphabetical order here, so a fresh result can be told
// from one read back from the cache. The counts add up: 10 + 20 + 5 + 1 + 0 = 36.
AnalystPayload finnhub_payload() {
    return AnalystPayload{{"Strong Buy", json::Value::raw_number("10")},
                          {"Buy", json::Value::raw_number("20")},
                          {"Hold", json::Value::raw_number("5")},
                          {"Sell", json::Value::raw_number("1")},
                          {"Strong Sell", json::Value::raw_number("0")},
                          {"Total Analysts", json::Value::raw_number("36")},
                          {"Recommendation Period", json::Value("2026-12-01")},
                          {"Retrieved At", json::Value("2026-12-14T18:05:09+00:00")}};
}

// Figures are given as text, not JSON numbers, so the service has to parse them. There is a
// "Current-year Period" but no "Next-year Period", which leaves the next-year estimate without a
// period.
AnalystPayload alpha_payload() {
    return AnalystPayload{{"Current-year EPS Estimate", json::Value("7.25")},
                          {"Current-year Revenue Estimate", json::Value("400000000000.00")},
                          {"Current-year Analyst Count", json::Value("31")},
                          {"Current-year Revisions Up (30d)", json::Value("4")},
                          {"Current-year Period", json::Value("2026-09-30")},
                          {"Next-year EPS Estimate", json::Value("8.10")},
                          {"Retrieved At", json::Value("2026-12-14T18:05:09+00:00")}};
}

std::vector<std::string> labels(const AnalystValues& values) {
    std::vector<std::string> out;
    for (const auto& [label, value] : values)
        out.push_back(label);
    return out;
}

class AnalystServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store lives only for this statement's scope; the tests rely on what its constructor
        // leaves at the path, since the services and row_count() open that same path afterwards.
        historical_store::HistoricalStore store(path);
    }

    void store_keys(bool with_finnhub, bool with_alpha) {
        if (with_finnhub)
            credentials.save(security::ProviderCredentials("finnhub", {{"api_key", "fh-key"}}));
        if (with_alpha)
            credentials.save(security::ProviderCredentials("alpha_vantage", {{"api_key", "av-key"}}));
    }

    // Services built here share the fixture's clients, clock and database, so cached rows and call
    // counts carry over from one service to the next within a test. The clock is passed by address
    // and must outlive the service.
    AnalystService make_service() {
        return AnalystService(path, credentials,
                              AnalystServiceOptions{.finnhub = finnhub, .alpha_vantage = alpha, .clock = &clock});
    }

    // Reads through a connection of its own and counts rows of all providers, stored failures
    // included. The result is dereferenced unchecked because COUNT(*) without grouping yields one
    // row even for an empty table.
    std::int64_t row_count() {
        sqlite::Connection connection(path);
        return *connection.query_one("SELECT COUNT(*) AS n FROM kv_analyst_cache")->integer("n");
    }

    testing::TempFolder folder;
    // Built from folder, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::filesystem::path path = folder / "history.sqlite";
    testsupport::InMemoryCredentialStore credentials;
    fakes::FakeUtcClock clock;
    std::shared_ptr<ScriptedClient> finnhub = std::make_shared<ScriptedClient>("finnhub", "recommendation_trends");
    std::shared_ptr<ScriptedClient> alpha = std::make_shared<ScriptedClient>("alpha_vantage", "earnings_estimates");
};

TEST_F(AnalystServiceTest, NoKeyStoredTouchesNoCache) {
    // A database path that does not exist: any cache access would fail.
    AnalystService service(folder / "absent.sqlite", credentials,
                           AnalystServiceOptions{.finnhub = finnhub, .alpha_vantage = alpha, .clock = &clock});
    // An empty symbol is accepted here because no key is stored, so no provider gets as far as
    // checking it. The 7 is the caller's generation number and comes back unchanged.
    const auto result = service.load("", 7);
    EXPECT_EQ(result.symbol, "");
    EXPECT_EQ(result.generation, 7);
    EXPECT_TRUE(result.values.empty());
    ASSERT_EQ(result.provider_states.size(), 2U);
    EXPECT_EQ(result.provider_states.entries()[0],
              (std::pair<std::string, AnalystState>{"finnhub", AnalystState::NOT_CONFIGURED}));
    EXPECT_EQ(result.provider_states.entries()[1],
              (std::pair<std::string, AnalystState>{"alpha_vantage", AnalystState::NOT_CONFIGURED}));
    // With neither provider configured there is one shared hint instead of a message for each. The
    // bytes are the UTF-8 form of a dash, and the space after them matters: a hex digit there
    // would be read as part of the last escape.
    EXPECT_EQ(result.messages, std::vector<std::string>{"Analyst data not configured \xe2\x80\x94 add a free Finnhub "
                                                        "and/or Alpha Vantage API key in Settings."});
    EXPECT_EQ(result.retrieved_at, clock.now());
    EXPECT_EQ(finnhub->calls() + alpha->calls(), 0);
}

TEST_F(AnalystServiceTest, CredentialStoreFailingForOneProvider) {
    PartlyFailingStore store;
    AnalystService service(path, store,
                           AnalystServiceOptions{.finnhub = finnhub, .alpha_vantage = alpha, .clock = &clock});
    const auto result = service.load("AAPL");
    EXPECT_EQ(*result.provider_states.find("finnhub"), AnalystState::UNAVAILABLE);
    EXPECT_EQ(*result.provider_states.find("alpha_vantage"), AnalystState::NOT_CONFIGURED);
    // The store's own error text is replaced by a fixed sentence that names the dataset. The
    // provider without a key adds no message, and the shared setup hint stays away because one
    // provider is unavailable, not unconfigured.
    EXPECT_EQ(result.messages,
              std::vector<std::string>{"Finnhub recommendation trends: secure credential storage is unavailable."});
}

TEST_F(AnalystServiceTest, FreshThenCachedWithinSixHoursInSortedOrder) {
    store_keys(true, false);
    finnhub->then_answer(finnhub_payload(), "2026-12-01");
    auto service = make_service();
    const core::UtcTime first_load = clock.now();

    // The symbol is trimmed and put in upper case before use, so " aapl " and the later "AAPL"
    // reach the same cache row.
    const auto fresh = service.load(" aapl ", 3);
    EXPECT_EQ(fresh.symbol, "AAPL");
    EXPECT_EQ(*fresh.provider_states.find("finnhub"), AnalystState::FRESH);
    EXPECT_EQ(*fresh.provider_states.find("alpha_vantage"), AnalystState::NOT_CONFIGURED);
    EXPECT_TRUE(fresh.messages.empty());
    // Fresh values keep the order of the provider's payload, without "Retrieved At".
    EXPECT_EQ(labels(fresh.values), (std::vector<std::string>{"Strong Buy", "Buy", "Hold", "Sell", "Strong Sell",
                                                              "Total Analysts", "Recommendation Period"}));
    const ResearchValue& strong_buy = *fresh.values.find("Strong Buy");
    ASSERT_NE(strong_buy.number(), nullptr);
    EXPECT_EQ(strong_buy.number()->to_string(), "10");
    EXPECT_EQ(strong_buy.units, "analysts");
    EXPECT_EQ(strong_buy.period, "2026-12-01");
    EXPECT_EQ(strong_buy.source, "Finnhub recommendation trends");
    EXPECT_EQ(strong_buy.availability, Availability::AVAILABLE);
    EXPECT_EQ(strong_buy.selection_reason, "Provider-supplied analyst data; cache state fresh.");
    EXPECT_EQ(strong_buy.retrieved_at, first_load);
    EXPECT_EQ(fresh.values.find("Total Analysts")->units, "analysts");
    const ResearchValue& period = *fresh.values.find("Recommendation Period");
    ASSERT_NE(period.text(), nullptr);
    EXPECT_EQ(*period.text(), "2026-12-01");
    EXPECT_FALSE(period.units.has_value());
    EXPECT_EQ(finnhub->keys(), std::vector<std::string>{"fh-key"});

    const auto entry = service.cache().get("finnhub", "AAPL", "recommendation_trends");
    ASSERT_TRUE(entry.has_value());
    // Finnhub answers last six hours from the moment of the load; the period given with the answer
    // is stored as the provider's timestamp.
    EXPECT_EQ(entry->expires_at_utc, first_load + 6h);
    EXPECT_EQ(entry->provider_timestamp_utc, "2026-12-01");

    // One microsecond before expiry, the last instant at which the row still counts as fresh.
    clock.advance(6h - 1us);
    const auto cached = service.load("AAPL", 4);
    EXPECT_EQ(finnhub->calls(), 1);
    EXPECT_EQ(*cached.provider_states.find("finnhub"), AnalystState::CACHED);
    EXPECT_EQ(cached.messages, std::vector<std::string>{"Finnhub recommendation trends: showing cached data."});
    // Cached values come out in the sorted key order the cache stores them in.
    EXPECT_EQ(labels(cached.values), (std::vector<std::string>{"Buy", "Hold", "Recommendation Period", "Sell",
                                                               "Strong Buy", "Strong Sell", "Total Analysts"}));
    EXPECT_EQ(cached.values.find("Buy")->source, "Finnhub recommendation trends (cached)");
    EXPECT_EQ(cached.values.find("Buy")->selection_reason, "Provider-supplied analyst data; cache state cached.");
    // The retrieval time is that of the stored answer, not of this load almost six hours later.
    // Cached data within its lifetime also stays AVAILABLE; only the source, the reason and the
    // message reveal the cache.
    EXPECT_EQ(cached.values.find("Buy")->retrieved_at, first_load);
    EXPECT_EQ(cached.values.find("Buy")->availability, Availability::AVAILABLE);
}

TEST_F(AnalystServiceTest, DataLifetimesEndExactlyAtTheirBoundary) {
    struct Case {
        const char* provider;
        std::chrono::hours lifetime;
    };
    // Each case has its own client and lifetime. The clock is not reset between cases, which does
    // no harm because only the time since each load counts.
    for (const Case c : {Case{"finnhub", 6h}, Case{"alpha_vantage", 24h}}) {
        SCOPED_TRACE(c.provider);
        credentials.save(security::ProviderCredentials(c.provider, {{"api_key", "k"}}));
        auto& client = std::string_view(c.provider) == "finnhub" ? finnhub : alpha;
        client->then_answer(std::string_view(c.provider) == "finnhub" ? finnhub_payload() : alpha_payload());
        auto service = make_service();
        const int before = client->calls();
        service.load("MSFT");
        // For Finnhub this is 5 h 59 min 59.999999 s after the load, so the second load is served
        // from the cache. One microsecond later the age equals the lifetime and the third load
        // fetches again, making two calls in all.
        clock.advance(c.lifetime - 1us);
        service.load("MSFT");
        EXPECT_EQ(client->calls(), before + 1);
        clock.advance(1us); // the expiry itself: no longer fresh
        const auto refreshed = service.load("MSFT");
        EXPECT_EQ(client->calls(), before + 2);
        EXPECT_EQ(*refreshed.provider_states.find(c.provider), AnalystState::FRESH);
        // Without this, the first provider would be loaded along with the second one in the next
        // round.
        credentials.remove(c.provider);
    }
}

TEST_F(AnalystServiceTest, AlphaVantageValuesTakeTheirHorizonPeriodAndUnits) {
    store_keys(false, true);
    alpha->then_answer(alpha_payload(), "2026-09-30");
    auto service = make_service();
    const auto result = service.load("AAPL");
    EXPECT_EQ(labels(result.values),
              (std::vector<std::string>{"Current-year EPS Estimate", "Current-year Revenue Estimate",
                                        "Current-year Analyst Count", "Current-year Revisions Up (30d)",
                                        "Current-year Period", "Next-year EPS Estimate"}));
    // Units follow the label: an EPS figure is in USD per share, revenue in USD, an analyst count
    // in analysts, and revision counts get no unit.
    EXPECT_EQ(result.values.find("Current-year EPS Estimate")->units, "USD/shares");
    EXPECT_EQ(result.values.find("Current-year Revenue Estimate")->units, "USD");
    EXPECT_EQ(result.values.find("Current-year Analyst Count")->units, "analysts");
    EXPECT_FALSE(result.values.find("Current-year Revisions Up (30d)")->units.has_value());
    EXPECT_EQ(result.values.find("Current-year EPS Estimate")->period, "2026-09-30");
    EXPECT_EQ(result.values.find("Current-year Revisions Up (30d)")->period, "2026-09-30");
    // A value takes its period from the entry of its own horizon. The period returned with the
    // whole answer, 2026-09-30, is not used to fill the gap for next year.
    EXPECT_FALSE(result.values.find("Next-year EPS Estimate")->period.has_value());
    EXPECT_EQ(result.values.find("Current-year EPS Estimate")->number()->to_string(), "7.25");
    // Parsing the text to a number keeps its digits as written, trailing zeros included.
    EXPECT_EQ(result.values.find("Current-year Revenue Estimate")->number()->to_string(), "400000000000.00");
    EXPECT_EQ(*result.values.find("Current-year Period")->text(), "2026-09-30");
    EXPECT_EQ(result.values.find("Next-year EPS Estimate")->source, "Alpha Vantage EARNINGS_ESTIMATES");
}

TEST_F(AnalystServiceTest, BothProvidersFinnhubFirst) {
    store_keys(true, true);
    finnhub->then_answer(finnhub_payload());
    alpha->then_answer(alpha_payload());
    auto service = make_service();
    const auto result = service.load("AAPL");
    // Seven Finnhub values and six Alpha Vantage values; the payloads have eight and seven
    // entries, less "Retrieved At" in each.
    ASSERT_EQ(result.values.size(), 13U);
    EXPECT_EQ(result.values.entries().front().first, "Strong Buy");
    EXPECT_EQ(result.values.entries().back().first, "Next-year EPS Estimate");
    EXPECT_TRUE(result.messages.empty());
}

TEST_F(AnalystServiceTest, NonFiniteCachedTextsStayText) {
    store_keys(false, true);
    auto service = make_service();
    // The row is written directly and is valid for 24 hours, so load() reads these texts from the
    // cache and the unscripted client must not be called.
    service.cache().put("alpha_vantage", "AAPL", "earnings_estimates",
                        AnalystPayload{{"Current-year EPS Estimate", json::Value("NaN")},
                                       {"Current-year Revenue Estimate", json::Value("-Infinity")},
                                       {"Next-year EPS Estimate", json::Value("1.50")},
                                       {"Next-year Period", json::Value("2027")},
                                       {"Flag", json::Value(true)},
                                       {"_note", json::Value("hidden")}},
                        clock.now(), clock.now() + 24h);
    const auto result = service.load("AAPL");
    EXPECT_EQ(alpha->calls(), 0);
    // A number parser may accept such words, so the test pins that they remain text, while "1.50"
    // in the same payload becomes a number.
    EXPECT_EQ(*result.values.find("Current-year EPS Estimate")->text(), "NaN");
    EXPECT_EQ(*result.values.find("Current-year Revenue Estimate")->text(), "-Infinity");
    EXPECT_EQ(result.values.find("Next-year EPS Estimate")->number()->to_string(), "1.50");
    // A period is never a number, even when it reads as one.
    EXPECT_EQ(*result.values.find("Next-year Period")->text(), "2027");
    EXPECT_EQ(result.values.find("Next-year EPS Estimate")->period, "2027");
    // A boolean is shown as text with a capital letter. The entry whose label starts with an
    // underscore is left out of the values.
    EXPECT_EQ(*result.values.find("Flag")->text(), "True");
    EXPECT_FALSE(result.values.contains("_note"));
}

TEST_F(AnalystServiceTest, FailureIsCachedForThirtyMinutes) {
    store_keys(true, false);
    finnhub->then_fail(AnalystState::RATE_LIMITED, "Finnhub recommendation data is rate limited.");
    auto service = make_service();

    const auto first = service.load("AAPL");
    EXPECT_EQ(*first.provider_states.find("finnhub"), AnalystState::RATE_LIMITED);
    EXPECT_EQ(first.messages, std::vector<std::string>{"Finnhub recommendation data is rate limited."});
    EXPECT_TRUE(first.values.empty());
    const auto entry = service.cache().get("finnhub", "AAPL", "recommendation_trends");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->status, "rate_limited");
    // A failure takes the same cache row an answer would, but for 30 minutes instead of six hours.
    // Its payload holds the message and the state, which lets later loads repeat both without a
    // request.
    EXPECT_EQ(entry->expires_at_utc, clock.now() + 30min);
    EXPECT_EQ(render_analyst_payload(entry->payload),
              R"({"_message":"Finnhub recommendation data is rate limited.","_state":"rate_limited"})");

    clock.advance(30min - 1us);
    const auto negative = service.load("AAPL");
    EXPECT_EQ(finnhub->calls(), 1);
    EXPECT_EQ(*negative.provider_states.find("finnhub"), AnalystState::RATE_LIMITED);
    EXPECT_EQ(negative.messages, first.messages);

    // The third argument forces a fetch even though the stored failure is still valid. The
    // repeated script step fails again, and that failure starts its own 30 minutes.
    service.load("AAPL", 0, true);
    EXPECT_EQ(finnhub->calls(), 2);

    clock.advance(30min); // past the failure stored by the forced load
    service.load("AAPL");
    EXPECT_EQ(finnhub->calls(), 3);
}

TEST_F(AnalystServiceTest, CachedFailureStatesAndMessagesFromDamagedPayloads) {
    store_keys(true, false);
    auto service = make_service();
    struct Case {
        AnalystPayload payload;
        std::string status;
        AnalystState state;
        std::string message;
    };
    // The first case has an empty message, so a general sentence naming the dataset is used. The
    // second has an unknown state, which becomes UNAVAILABLE while its message is kept. The third
    // lacks the state and the fourth lacks both entries; there the row's status decides, and the
    // fourth case's "Buy" is not shown as a value.
    const std::vector<Case> cases = {
        {AnalystPayload{{"_message", json::Value("")}, {"_state", json::Value("unauthorized")}}, "unauthorized",
         AnalystState::UNAUTHORIZED, "Finnhub recommendation trends is unavailable."},
        {AnalystPayload{{"_message", json::Value("m")}, {"_state", json::Value("odd")}}, "odd",
         AnalystState::UNAVAILABLE, "m"},
        {AnalystPayload{{"_message", json::Value("m")}}, "entitlement_unavailable",
         AnalystState::ENTITLEMENT_UNAVAILABLE, "m"},
        {AnalystPayload{{"Buy", json::Value(1)}}, "rate_limited", AnalystState::RATE_LIMITED,
         "Finnhub recommendation trends is unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Each round writes to the same provider, symbol and dataset, replacing the row of the
        // round before.
        service.cache().put("finnhub", "AAPL", "recommendation_trends", c.payload, clock.now(), clock.now() + 10min,
                            AnalystPutOptions{.provider_timestamp_utc = std::nullopt, .status = c.status});
        const auto result = service.load("AAPL");
        EXPECT_EQ(*result.provider_states.find("finnhub"), c.state);
        EXPECT_EQ(result.messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(result.values.empty());
    }
    EXPECT_EQ(finnhub->calls(), 0);
}

TEST_F(AnalystServiceTest, FailureWithAnExpiredAnswerShowsItStale) {
    store_keys(true, false);
    finnhub->then_answer(finnhub_payload());
    auto service = make_service();
    service.load("AAPL");
    const core::UtcTime stored_at = clock.now();
    // The answer expired after six hours, so at seven the service has to ask again, and now the
    // provider fails.
    clock.advance(7h);
    finnhub->reset_script();
    finnhub->then_fail(AnalystState::UNAVAILABLE, "Finnhub recommendation data is unavailable.");

    const auto result = service.load("AAPL");
    EXPECT_EQ(*result.provider_states.find("finnhub"), AnalystState::STALE_CACHED);
    // The dataset name, the provider's full sentence and the stale notice are joined as they are,
    // hence the full stop before the semicolon.
    EXPECT_EQ(result.messages, std::vector<std::string>{"Finnhub recommendation trends: Finnhub recommendation data "
                                                        "is unavailable.; showing stale cached data."});
    ASSERT_EQ(result.values.size(), 7U);
    EXPECT_EQ(result.values.find("Hold")->availability, Availability::STALE);
    EXPECT_EQ(result.values.find("Hold")->source, "Finnhub recommendation trends (cached)");
    EXPECT_EQ(result.values.find("Hold")->selection_reason, "Provider-supplied analyst data; cache state stale_cached.");
    EXPECT_EQ(result.values.find("Hold")->retrieved_at, stored_at);
    // The stored answer stays, so the next load asks again.
    const auto entry = service.cache().get("finnhub", "AAPL", "recommendation_trends");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->status, "ok");
    EXPECT_EQ(entry->retrieved_at_utc, stored_at);
    service.load("AAPL");
    // One successful fetch and two failed ones. Because the old answer was kept in place of the
    // failure, there is no 30-minute pause between attempts.
    EXPECT_EQ(finnhub->calls(), 3);
}

TEST_F(AnalystServiceTest, ForcedLoadFailingOverAFreshAnswer) {
    store_keys(true, false);
    finnhub->then_answer(finnhub_payload());
    auto service = make_service();
    service.load("AAPL");
    finnhub->reset_script();
    finnhub->then_fail(AnalystState::RATE_LIMITED, "Finnhub recommendation data is rate limited.");
    const auto result = service.load("AAPL", 0, true);
    EXPECT_EQ(finnhub->calls(), 2);
    // The clock has not moved, so the stored answer is still within its six hours. It is reported
    // as stale all the same, because the refresh the caller asked for failed.
    EXPECT_EQ(*result.provider_states.find("finnhub"), AnalystState::STALE_CACHED);
    EXPECT_EQ(result.values.size(), 7U);
}

// A fetch held until the test lets it go, to keep a load in flight.
struct Latch {
    std::promise<void> entered;
    // Must stay declared before released, which is initialised from this promise's future.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    // The step keeps a pointer to this latch, so the latch must stay in place while the step can
    // run. It can run once only: a second run would set entered again, and std::promise throws on
    // that.
    ScriptedClient::Step step(AnalystPayload payload) {
        return [this, payload](std::string_view, std::string_view) {
            entered.set_value();
            released.wait();
            return AnalystFetch{payload, std::nullopt};
        };
    }
};

TEST_F(AnalystServiceTest, ASecondLoadOfADatasetInFlightDoesNotWaitOrFetch) {
    store_keys(true, false);
    Latch latch;
    finnhub->then(latch.step(finnhub_payload()));
    auto service = make_service();

    // The async policy is required. A deferred task would not start until first.get(), and the
    // wait on entered below would never end.
    std::future<AnalystResult> first = std::async(std::launch::async, [&] { return service.load("AAPL"); });
    // Once this returns, the first load is inside fetch(), so the next load is sure to find the
    // dataset in flight.
    latch.entered.get_future().wait();

    const auto second = service.load("AAPL");
    EXPECT_EQ(*second.provider_states.find("finnhub"), AnalystState::UNAVAILABLE);
    EXPECT_EQ(second.messages,
              std::vector<std::string>{"Finnhub recommendation trends: request already in progress."});
    // Has to be reached on all paths: the future from std::async waits for its task when
    // destroyed, so a fatal assertion that returned earlier would hang the test.
    latch.release.set_value();
    EXPECT_EQ(*first.get().provider_states.find("finnhub"), AnalystState::FRESH);
    EXPECT_EQ(finnhub->calls(), 1);
}

TEST_F(AnalystServiceTest, InFlightWithAnExpiredAnswerServesItStale) {
    store_keys(true, false);
    auto service = make_service();
    // Retrieved eight hours ago and expired two hours ago, so the first load has to fetch while
    // the old answer is still there for the others to show.
    service.cache().put("finnhub", "AAPL", "recommendation_trends", finnhub_payload(), clock.now() - 8h,
                        clock.now() - 2h);
    Latch latch;
    finnhub->then(latch.step(finnhub_payload()));

    std::future<AnalystResult> first = std::async(std::launch::async, [&] { return service.load("AAPL"); });
    latch.entered.get_future().wait();
    const auto second = service.load("AAPL");
    EXPECT_EQ(*second.provider_states.find("finnhub"), AnalystState::STALE_CACHED);
    EXPECT_EQ(second.messages, std::vector<std::string>{"Finnhub recommendation trends: showing stale cached data."});
    EXPECT_EQ(second.values.size(), 7U);
    EXPECT_EQ(second.values.find("Buy")->availability, Availability::STALE);
    // A forced load does not skip the in-flight test either.
    EXPECT_EQ(*service.load("AAPL", 0, true).provider_states.find("finnhub"), AnalystState::STALE_CACHED);
    latch.release.set_value();
    first.get();
    // Three loads, one fetch: the second and the forced one were both answered from the expired
    // row.
    EXPECT_EQ(finnhub->calls(), 1);
}

TEST_F(AnalystServiceTest, InFlightKeyIsReleasedAfterExceptions) {
    store_keys(true, false);
    auto service = make_service();
    finnhub->then([](std::string_view, std::string_view) -> AnalystFetch { throw std::runtime_error("socket"); });
    // An exception that is not a provider error leaves load() as it is and is not cached as a
    // failure. If the in-flight mark stayed behind, the loads below would report a request in
    // progress instead of fetching.
    EXPECT_THROW(service.load("AAPL"), std::runtime_error);

    finnhub->reset_script();
    // The text alone is as long as the limit, so the label and quotes around it push the payload
    // over. Here the fetch succeeds and storing the answer is what throws, a later point at which
    // the mark must also be released.
    AnalystPayload huge{{"Note", json::Value(std::string(MAX_ANALYST_PAYLOAD_BYTES, 'x'))}};
    finnhub->then_answer(huge);
    try {
        service.load("AAPL");
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Analyst cache payload exceeds the safety limit.");
    }

    finnhub->reset_script();
    finnhub->then_answer(finnhub_payload());
    EXPECT_EQ(*service.load("AAPL").provider_states.find("finnhub"), AnalystState::FRESH);
    EXPECT_EQ(finnhub->calls(), 3);
}

TEST_F(AnalystServiceTest, InvalidSymbolWithAStoredKeyEndsTheLoad) {
    store_keys(true, false);
    auto service = make_service();
    try {
        // With a key stored the symbol is checked, and a bad one raises an exception instead of
        // becoming a provider state. That happens before the fetch, so the call count stays at
        // zero.
        service.load("XAU/USD");
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Invalid analyst symbol.");
    }
    EXPECT_EQ(finnhub->calls(), 0);
}

TEST_F(AnalystServiceTest, InvalidateProvider) {
    store_keys(true, true);
    finnhub->then_answer(finnhub_payload());
    alpha->then_answer(alpha_payload());
    auto service = make_service();
    service.load("AAPL");
    EXPECT_EQ(row_count(), 2);
    // Provider names are matched exactly: different case, a leading space or a provider without
    // analyst data removes nothing.
    for (const char* other : {"logo_dev", "congress", "FINNHUB", " finnhub"}) {
        service.invalidate_provider(other);
        EXPECT_EQ(row_count(), 2) << other;
    }
    service.invalidate_provider("finnhub");
    EXPECT_EQ(row_count(), 1);
    const auto result = service.load("AAPL");
    // Only the invalidated provider is asked again; the other one's row survived and serves this
    // load.
    EXPECT_EQ(finnhub->calls(), 2);
    EXPECT_EQ(alpha->calls(), 1);
    EXPECT_EQ(*result.provider_states.find("finnhub"), AnalystState::FRESH);
    EXPECT_EQ(*result.provider_states.find("alpha_vantage"), AnalystState::CACHED);
}

TEST_F(AnalystServiceTest, AnswerFetchedWithTheOldKeyIsNotStoredAfterInvalidation) {
    store_keys(true, false);
    Latch latch;
    finnhub->then(latch.step(finnhub_payload()));
    auto service = make_service();

    std::future<AnalystResult> first = std::async(std::launch::async, [&] { return service.load("AAPL"); });
    latch.entered.get_future().wait();
    // Invalidation arrives while the fetch is held, so the answer to come belongs to the key used
    // before it. The waiting caller still receives that answer as fresh, but it must not be
    // written to the cache.
    service.invalidate_provider("finnhub");
    latch.release.set_value();
    EXPECT_EQ(*first.get().provider_states.find("finnhub"), AnalystState::FRESH);
    EXPECT_FALSE(service.cache().get("finnhub", "AAPL", "recommendation_trends").has_value());

    // The latched step would otherwise repeat and fail on its second run.
    finnhub->reset_script();
    finnhub->then_answer(finnhub_payload());
    EXPECT_EQ(*service.load("AAPL").provider_states.find("finnhub"), AnalystState::FRESH);
    EXPECT_EQ(finnhub->calls(), 2);
    // Only the load under way at the time of the invalidation loses its right to store; one
    // started afterwards is cached as usual.
    EXPECT_TRUE(service.cache().get("finnhub", "AAPL", "recommendation_trends").has_value());
}

TEST_F(AnalystServiceTest, FailureWithTheOldKeyIsNotCachedAfterInvalidation) {
    store_keys(true, false);
    Latch latch;
    finnhub->then([&](std::string_view s, std::string_view k) -> AnalystFetch {
        // Runs the latch for its waiting alone and drops the empty answer, so the error below is
        // thrown only after the test has invalidated the provider.
        latch.step({})(s, k);
        throw AnalystProviderError(AnalystState::UNAUTHORIZED, "The configured Finnhub key was not authorized.");
    });
    auto service = make_service();
    std::future<AnalystResult> first = std::async(std::launch::async, [&] { return service.load("AAPL"); });
    latch.entered.get_future().wait();
    service.invalidate_provider("finnhub");
    latch.release.set_value();
    EXPECT_EQ(*first.get().provider_states.find("finnhub"), AnalystState::UNAUTHORIZED);
    // The new key is tried at once instead of after the 30-minute failure time.
    EXPECT_EQ(row_count(), 0);
}

} // namespace
} // namespace kelvoro::research::analyst
