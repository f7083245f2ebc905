/*
 * Runs a LiveTradingRuntime against fakes and checks what it tells its sink, mostly as an exact,
 * ordered log of call strings. A test moves time through the fake clocks and the manual scheduler,
 * feeds the stream by firing events on the newest fake transport, and then reads the sink log, the
 * subscription plan or a copy of the symbol states. Most tests begin with a provider start or with
 * connect(), which leaves an open finnhub stream and an empty log, so what is asserted afterwards
 * comes from the step under test. Scheduled work such as reconnects and the release of old
 * connections happens only when the test runs the scheduler.
 */
#include "app/application/live_trading_runtime.h"

#include "support/fake_clock.h"
#include "support/fake_stream_transport.h"
#include "support/in_memory_credential_store.h"
#include "support/recording_live_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::application {
namespace {

using core::Decimal;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

Decimal dec(std::string_view text) {
    return Decimal::from_text(text);
}

// 2026-12-14T18:05:09Z is 13:05 in New York: regular session.
constexpr std::int64_t TRADE_EPOCH_MS = 1'797'271'509'000LL;

// The members are shared by all steps of one test, so a test that loops over cases has to put back
// whatever an earlier case changed. GoogleTest builds a new fixture for each TEST_F, so nothing
// carries over between tests.
class LiveRuntime : public ::testing::Test {
public:
    void SetUp() override { make(); }

    // The old runtime is destroyed before the new one is built, so two runtimes never report to
    // the same sink. The clock pointers in the options are overwritten here, so a test can set its
    // other options but not its own clocks. The store is dereferenced at this point: a test that
    // changes the store pointer has to call make() again.
    void make(LiveTradingOptions options = {}) {
        runtime.reset();
        options.monotonic = &monotonic;
        options.utc_clock = &utc;
        runtime = std::make_unique<LiveTradingRuntime>(*store, sink, transports.factory(), scheduler.schedule_fn(),
                                                       options);
    }

    void save_key(std::string key = "TESTKEY1234") {
        memory_store.save(security::ProviderCredentials("finnhub", {{"api_key", key}}));
    }

    // Gives the transport made last and needs at least one to exist. After a provider change that
    // opens a new stream this is the new one, so a test that wants to fire events on the old
    // stream must take its address first.
    fakes::FakeStreamTransport& transport() { return *transports.made.back(); }

    // finnhub with a key, the stream opened and connected; the sink log cleared.
    void connect(std::string_view active = "AAPL", const std::vector<std::string>& watchlist = {}) {
        // The key has to be stored before the start, because finnhub without one ends in
        // CREDENTIALS REQUIRED and makes no transport for the next line to open.
        save_key();
        runtime->start("finnhub", active, watchlist);
        transport().fire_opened();
        sink.clear();
    }

    // One trade frame; the monotonic clock is not moved.
    void trade(std::string_view symbol, std::string_view price, std::string_view size, std::int64_t at_ms) {
        // Price and size go in unquoted, as JSON numbers, so their text must be a valid number:
        // AAPL, 100 and 1 give "s":"AAPL","p":100,"v":1 followed by the trade time in epoch
        // milliseconds.
        transport().fire_message(R"({"type":"trade","data":[{"s":")" + std::string(symbol) + R"(","p":)" +
                                 std::string(price) + R"(,"v":)" + std::string(size) +
                                 R"(,"t":)" + std::to_string(at_ms) + "}]}");
    }

    // Takes a new copy of the states on each call, so a returned reference holds only until the
    // next call. A symbol without a state fails the test but does not stop it: the caller gets an
    // empty state rather than a null pointer.
    const LiveSymbolState& state(std::string_view symbol) {
        states_copy = runtime->states();
        const LiveSymbolState* s = states_copy.find(symbol);
        EXPECT_NE(s, nullptr) << symbol;
        static const LiveSymbolState none;
        return s ? *s : none;
    }

    testsupport::InMemoryCredentialStore memory_store;
    security::CredentialStore* store = &memory_store;
    fakes::RecordingLiveSink sink;
    fakes::FakeStreamTransportFactory transports;
    fakes::FakeMonotonicClock monotonic;
    fakes::FakeUtcClock utc;
    fakes::ManualScheduler scheduler{&monotonic};
    // Declared after the store, sink, factory, clocks and scheduler it was given, so it is
    // destroyed before them and they are still there while it shuts down.
    std::unique_ptr<LiveTradingRuntime> runtime;
    LiveStates states_copy;
};

TEST_F(LiveRuntime, YahooRunsInSnapshotModeAndQuotesPublishAtOnce) {
    runtime->start("yahoo", " msft ", {});
    EXPECT_EQ(sink.calls, (Calls{"ticker_state", "stream_status:SNAPSHOT MODE:none"}));
    // The symbol given as " msft " is trimmed and put in upper case before it enters the plan.
    // Unlike finnhub with its limit of 50, yahoo has no limit and makes no transport.
    EXPECT_EQ(runtime->subscription_plan().subscribed, std::vector<std::string>{"MSFT"});
    EXPECT_EQ(runtime->subscription_plan().limit, std::nullopt);
    EXPECT_FALSE(runtime->has_connection());
    EXPECT_TRUE(transports.made.empty());

    sink.clear();
    runtime->update_snapshot("msft", dec("410"), dec("400"), utc.now());
    // This is the full publish order for the active symbol: its state, then the ticker, then the
    // scan result, which is sent even when there are no hits.
    EXPECT_EQ(sink.calls, (Calls{"live_state:MSFT", "ticker_state", "scanner_hits:0"}));
    const LiveSymbolState& s = state("MSFT");
    EXPECT_EQ(s.price, dec("410"));
    EXPECT_EQ(s.previous_close, dec("400"));
    EXPECT_EQ(s.feed_state, "SNAPSHOT MODE");
    EXPECT_FALSE(s.indicators);
    EXPECT_EQ(sink.live_states.back(), s);
}

TEST_F(LiveRuntime, FeedTextsWithoutAStream) {
    struct Case {
        const char* name;
        std::function<void(LiveRuntime&)> prepare;
        const char* text;
    };
    const std::vector<Case> cases{
        {"no stored key", [](LiveRuntime&) {}, "CREDENTIALS REQUIRED"},
        {"the store's own failure", [](LiveRuntime& t) { t.memory_store.fail_with("Secure storage is locked."); },
         "SECURE STORAGE UNAVAILABLE"},
        {"any other failure", [](LiveRuntime& t) {
             // Static because the runtime built on it lives on after this lambda returns, until
             // the fixture goes away.
             static fakes::BrokenCredentialStore broken;
             t.store = &broken;
             t.make();
         },
         "SECURE STORAGE UNAVAILABLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the failure text, the store pointer and the runtime are
        // all reset before the case sets up its own condition.
        memory_store.fail_with(std::nullopt);
        store = &memory_store;
        make();
        c.prepare(*this);
        // The snapshot creates the AAPL state. Without it there would be no state to read the feed
        // text from after the provider change.
        runtime->update_snapshot("AAPL", dec("1"), std::nullopt, utc.now());
        sink.clear();
        runtime->set_provider("finnhub");
        EXPECT_EQ(sink.calls, (Calls{"ticker_state", std::string("stream_status:") + c.text + ":none"}));
        EXPECT_EQ(state("AAPL").feed_state, c.text);
        EXPECT_FALSE(runtime->has_connection());
        EXPECT_TRUE(transports.made.empty());
    }
}

// With a reader the key is read where the keyring may keep the call waiting: the feed says so
// until the answer, which opens the stream or names what is missing; an answer that a later
// provider change, a second read or the shutdown overtook is dropped.
TEST_F(LiveRuntime, AKeyReadThroughTheReaderAnswersLaterAndStaleAnswersAreDropped) {
    struct Case {
        const char* name;
        // The second value marks a failed read. It separates the two answers without credentials:
        // {nullopt, false} gives CREDENTIALS REQUIRED and {nullopt, true} gives SECURE STORAGE
        // UNAVAILABLE.
        CredentialAnswer answer;
        // Run before the held answer is delivered.
        std::function<void(LiveRuntime&)> meanwhile;
        // Null skips the feed check, as for the stored key, where the answer opens a stream and
        // the transport count is the result that matters.
        const char* feed_after;
        std::size_t transports_after;
    };
    const security::ProviderCredentials key("finnhub", {{"api_key", "TESTKEY1234"}});
    const std::vector<Case> cases{
        {"a stored key", {key, false}, {}, nullptr, 1},
        {"no stored key", {std::nullopt, false}, {}, "CREDENTIALS REQUIRED", 0},
        {"a failing store", {std::nullopt, true}, {}, "SECURE STORAGE UNAVAILABLE", 0},
        {"a switch to yahoo first", {key, false}, [](LiveRuntime& t) { t.runtime->set_provider("yahoo"); },
         "SNAPSHOT MODE", 0},
        {"the shutdown first", {key, false}, [](LiveRuntime& t) { t.runtime->shutdown(); }, "WAITING FOR KEYRING", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::function<void(CredentialAnswer)>>> reads;
        LiveTradingOptions options;
        // The reader only stores the callback, so the test decides when the answer arrives. It
        // refers to a vector local to this iteration, so this runtime must not start another read
        // once the iteration is over; the next make() replaces it.
        options.read_credentials = [&reads](std::string provider_id, std::function<void(CredentialAnswer)> answer) {
            reads.emplace_back(std::move(provider_id), std::move(answer));
        };
        transports.made.clear();
        make(options);
        // A state to carry the feed text.
        runtime->update_snapshot("AAPL", dec("1"), std::nullopt, utc.now());
        runtime->set_provider("finnhub");
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].first, "finnhub");
        EXPECT_EQ(sink.calls.back(), "stream_status:WAITING FOR KEYRING:none");
        EXPECT_EQ(state("AAPL").feed_state, "WAITING FOR KEYRING");
        EXPECT_FALSE(runtime->has_connection());
        if (c.meanwhile)
            c.meanwhile(*this);
        // In the last two cases the answer carries a valid key but comes too late, so it must open
        // nothing. After the shutdown the state also keeps the feed text it had, WAITING FOR
        // KEYRING.
        reads[0].second(c.answer);
        EXPECT_EQ(transports.made.size(), c.transports_after);
        EXPECT_EQ(runtime->has_connection(), c.transports_after > 0);
        if (c.feed_after) {
            EXPECT_EQ(state("AAPL").feed_state, c.feed_after);
        }
        sink.clear();
    }
    // A second read overtakes the first: only its answer counts.
    std::vector<std::function<void(CredentialAnswer)>> answers;
    LiveTradingOptions options;
    options.read_credentials = [&answers](std::string, std::function<void(CredentialAnswer)> answer) {
        answers.push_back(std::move(answer));
    };
    transports.made.clear();
    make(options);
    runtime->update_snapshot("AAPL", dec("1"), std::nullopt, utc.now());
    runtime->set_provider("finnhub");
    // Naming the same provider again starts a second read, so the provider name alone cannot tell
    // a current answer from an overtaken one.
    runtime->set_provider("finnhub");
    ASSERT_EQ(answers.size(), 2u);
    answers[0]({key, false});
    EXPECT_TRUE(transports.made.empty()) << "the overtaken answer opens nothing";
    // The two answers differ on purpose: the first would have opened a stream, while this one can
    // only lead to CREDENTIALS REQUIRED, so the result shows which of them counted.
    answers[1]({std::nullopt, false});
    EXPECT_EQ(state("AAPL").feed_state, "CREDENTIALS REQUIRED");
}

TEST_F(LiveRuntime, UnknownProviderFailsBeforeAnythingChanges) {
    runtime->start("yahoo", "MSFT", {});
    sink.clear();
    // The name is checked before the running provider is touched: the exception leaves yahoo in
    // place and the sink hears nothing.
    EXPECT_THROW(runtime->set_provider("kraken"), std::invalid_argument);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(runtime->provider(), "yahoo");
}

TEST_F(LiveRuntime, ATransportFactoryFailureReachesTheCallerAfterThePlan) {
    connect();
    transports.configure = [](fakes::FakeStreamTransport&) { throw std::runtime_error("no transport"); };
    sink.clear();
    EXPECT_THROW(runtime->set_provider("finnhub"), std::runtime_error);
    // The old stream is stopped and the new plan sent out before the factory is asked for a
    // transport. When that throws, the runtime has no connection, and the old one stays retired
    // because it has not yet reported its close.
    EXPECT_EQ(sink.calls, (Calls{"stream_status:STOPPING", "ticker_state"}));
    EXPECT_FALSE(runtime->has_connection());
    EXPECT_EQ(runtime->retired_connections(), 1u);
}

TEST_F(LiveRuntime, StreamConnectsAndOnlyALaterConnectionAlerts) {
    save_key();
    runtime->start(" FinnHub ", "aapl", {"msft"});
    ASSERT_EQ(transports.made.size(), 1u);
    // The provider name is trimmed and put in lower case, so " FinnHub " reaches the factory as
    // finnhub.
    EXPECT_EQ(transports.providers, std::vector<std::string>{"finnhub"});
    transport().fire_opened();
    // The first connection raises no alert; the same status after a lost stream does, further
    // down.
    EXPECT_EQ(sink.calls, (Calls{"ticker_state", "stream_status:CONNECTING", "stream_status:CONNECTED"}));
    EXPECT_EQ(runtime->subscription_plan().limit, 50);
    // The booked symbols went out on connecting, expanded later by the transport.
    EXPECT_EQ(transport().sent, std::vector<std::string>{R"({"_kelvoro": "finnhub_subscribe", "symbols": ["AAPL", "MSFT"]})"});

    sink.clear();
    transport().fire_closed(); // not asked for: a reconnect follows
    EXPECT_EQ(sink.calls, (Calls{"stream_status:RECONNECTING"}));
    // Both clocks matter here: the scheduler's second makes the pending reconnect run, and the UTC
    // time becomes part of the alert id, so reconnects at different times get different ids.
    utc.advance(1s);
    scheduler.advance(1s);
    const core::UtcTime reconnected_at = utc.now();
    transport().fire_opened();
    EXPECT_EQ(sink.calls, (Calls{"stream_status:RECONNECTING", "stream_status:CONNECTING", "stream_status:CONNECTED",
                                 "runtime_alert:stream-reconnect:finnhub:" + core::to_iso(reconnected_at)}));
    const fakes::RecordedAlert& alert = sink.alerts_raised.back();
    EXPECT_EQ(alert.type, alerts::AlertType::PROVIDER_RECONNECT);
    EXPECT_EQ(alert.title, "Provider reconnected");
    EXPECT_EQ(alert.message, "Provider stream connected.");
    EXPECT_EQ(alert.symbol, std::nullopt);
}

TEST_F(LiveRuntime, StatusAlertsAndFeedTexts) {
    connect();
    runtime->update_snapshot("AAPL", dec("10"), dec("9"), utc.now());
    sink.clear();
    transport().fire_failed("socket reset");
    ASSERT_GE(sink.alerts_raised.size(), 1u);
    EXPECT_EQ(sink.calls.front(), "stream_status:ERROR");
    EXPECT_EQ(sink.calls.at(1), "runtime_alert:stream-disconnect:finnhub:0");
    EXPECT_EQ(sink.alerts_raised.front().title, "Provider disconnected");
    EXPECT_EQ(sink.alerts_raised.front().message, "socket reset");
    // ERROR is only the first status. A retry follows the failure at once, so the state ends on
    // RECONNECTING.
    EXPECT_EQ(state("AAPL").feed_state, "RECONNECTING");
}

TEST_F(LiveRuntime, StaleStreamAlertsOnceAndReconnects) {
    connect();
    runtime->update_snapshot("AAPL", dec("10"), dec("9"), utc.now());
    sink.clear();
    utc.advance(16s);
    monotonic.advance(16s);
    EXPECT_FALSE(runtime->health_check());
    EXPECT_EQ(sink.calls.at(0), "stream_status:STALE");
    EXPECT_EQ(sink.calls.at(1), "runtime_alert:stream-stale:finnhub");
    EXPECT_EQ(sink.alerts_raised.at(0).type, alerts::AlertType::STALE_STREAM);
    EXPECT_EQ(sink.alerts_raised.at(0).title, "Stale stream");
    // The stale text is shown once although the same check also starts the reconnect, whose text
    // is what the state ends on.
    EXPECT_EQ(std::count(sink.display_texts.begin(), sink.display_texts.end(), "STALE"), 1);
    EXPECT_EQ(state("AAPL").feed_state, "RECONNECTING");
}

TEST_F(LiveRuntime, StalenessIsMeasuredOnTheMonotonicClock) {
    connect();
    utc.advance(1h); // a wall-clock step alone
    EXPECT_TRUE(runtime->health_check());
    EXPECT_TRUE(sink.alerts_raised.empty());
    // The limit is exclusive: exactly 15 s without stream activity still passes, and one more
    // millisecond fails. The hour added to the UTC clock has no part in it.
    monotonic.advance(15s);
    EXPECT_TRUE(runtime->health_check());
    monotonic.advance(1ms);
    EXPECT_FALSE(runtime->health_check());
    EXPECT_EQ(sink.display_texts.at(0), "STALE");
}

TEST_F(LiveRuntime, SixtyWatchlistSymbolsStreamFiftyAndIgnoreTheOverflow) {
    std::vector<std::string> watchlist;
    for (int i = 0; i < 60; ++i) {
        watchlist.push_back("S" + std::to_string(i));
    }
    // s0 becomes S0 and merges with the watchlist entry, leaving 60 different symbols: 50 are
    // subscribed and 10 overflow. Counted twice, it would give 11.
    connect("s0", watchlist); // the active symbol is also on the watchlist
    const auto& plan = runtime->subscription_plan();
    ASSERT_EQ(plan.subscribed.size(), 50u);
    EXPECT_EQ(plan.subscribed.front(), "S0");
    EXPECT_EQ(plan.overflow.size(), 10u);
    // A trade for a symbol outside the subscription is dropped before it can create a state, so
    // the states stay empty as well as the log.
    trade(plan.overflow.front(), "10", "1", TRADE_EPOCH_MS);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_TRUE(runtime->states().empty());
    trade("S1", "10", "1", TRADE_EPOCH_MS);
    // S1 is subscribed but not active, so it gets the ticker and the scan but no live_state call.
    EXPECT_EQ(sink.calls, (Calls{"ticker_state", "scanner_hits:0"}));
}

TEST_F(LiveRuntime, SetSymbolsSendsOnlyTheDifferencesRemovalsFirst) {
    connect("AAPL", {"MSFT"});
    transport().sent.clear();
    // A blank active symbol keeps the present one. AAPL is in both the old and the new plan and is
    // not sent again. With the removal going out first, a full subscription does not pass its
    // limit during the change.
    runtime->set_symbols(" ", {"NVDA"});
    EXPECT_EQ(sink.calls, (Calls{"ticker_state"}));
    EXPECT_EQ(runtime->active_symbol(), "AAPL");
    EXPECT_EQ(transport().sent, (std::vector<std::string>{R"({"_kelvoro": "finnhub_unsubscribe", "symbols": ["MSFT"]})",
                                                          R"({"_kelvoro": "finnhub_subscribe", "symbols": ["NVDA"]})"}));
}

// Trades 10 ms apart over one second of fake time, in one one-second bucket, then a trade of the
// next bucket: one publish per 50 ms plus the one of the completed candle.
TEST_F(LiveRuntime, TradesPublishAtMostOncePerFiftyMillisecondsAndAtEachCompletedCandle) {
    connect();
    std::vector<int> published_at;
    for (int ms = 0; ms < 1000; ms += 10) {
        // The first trade comes without a clock step and publishes at once, so the 100 trades at 0
        // to 990 ms publish at 0, 50, and so on up to 950: 20 times.
        if (ms > 0) {
            monotonic.advance(10ms);
        }
        const int before = sink.publishes;
        trade("AAPL", "100", "1", TRADE_EPOCH_MS + ms); // one bucket: the second starting at the epoch
        if (sink.publishes > before) {
            published_at.push_back(ms);
        }
    }
    ASSERT_EQ(published_at.size(), 20u);
    for (std::size_t i = 0; i < published_at.size(); ++i) {
        EXPECT_EQ(published_at[i], static_cast<int>(i) * 50);
    }
    // 40 ms after the last throttled publish: only the completed candle makes this one due.
    sink.clear();
    trade("AAPL", "100", "1", TRADE_EPOCH_MS + 1000);
    EXPECT_EQ(sink.publishes, 1);
    EXPECT_EQ(sink.calls, (Calls{"live_state:AAPL", "ticker_state", "scanner_hits:0"}));
    EXPECT_EQ(state("AAPL").completed_candles->size(), 1u);
    // All 100 trades are in the candle although only 20 of them were published: throttling holds
    // back the publish, not the counting.
    EXPECT_EQ(state("AAPL").completed_candles->front().trade_count, 100);
}

TEST_F(LiveRuntime, HealthCheckRepublishesOnlyStatesIdleForTheInterval) {
    connect("AAPL", {"MSFT"});
    trade("AAPL", "100", "1", TRADE_EPOCH_MS);
    monotonic.advance(30ms);
    trade("MSFT", "200", "1", TRADE_EPOCH_MS);
    monotonic.advance(20ms); // AAPL idle for 50 ms, MSFT for 20 ms
    sink.clear();
    EXPECT_TRUE(runtime->health_check());
    EXPECT_EQ(sink.calls, (Calls{"live_state:AAPL", "ticker_state", "scanner_hits:0"}));
    sink.clear();
    // The republish above restarted AAPL's wait, so it is now idle for 30 ms while MSFT has
    // reached 20 + 30 = 50 ms. MSFT is not the active symbol, hence no live_state call.
    monotonic.advance(30ms);
    runtime->health_check();
    EXPECT_EQ(sink.calls, (Calls{"ticker_state", "scanner_hits:0"})); // MSFT only
}

TEST_F(LiveRuntime, IndicatorsNeedAPreviousCloseOtherThanZero) {
    connect();
    trade("AAPL", "100", "10", TRADE_EPOCH_MS);
    EXPECT_FALSE(state("AAPL").indicators);
    runtime->update_snapshot("AAPL", dec("99"), dec("0"), utc.now());
    EXPECT_EQ(state("AAPL").price, dec("100")); // the stream owns the price
    // Indicators are worked out only when a trade is due to publish. The full 50 ms makes this one
    // due, so their absence is down to the zero previous close and not to throttling.
    monotonic.advance(50ms);
    trade("AAPL", "101", "10", TRADE_EPOCH_MS + 100);
    EXPECT_FALSE(state("AAPL").indicators);

    runtime->update_snapshot("AAPL", dec("99"), dec("98"), utc.now());
    EXPECT_EQ(state("AAPL").previous_close, dec("98"));
    runtime->update_snapshot("AAPL", dec("97"), std::nullopt, utc.now());
    EXPECT_EQ(state("AAPL").previous_close, dec("98")); // kept when none is given
    EXPECT_EQ(state("AAPL").price, dec("101"));
    monotonic.advance(50ms);
    trade("AAPL", "102", "10", TRADE_EPOCH_MS + 200);
    ASSERT_TRUE(state("AAPL").indicators);
    EXPECT_EQ(state("AAPL").indicators->day_high, dec("102"));

    // Between throttled publishes the prior indicators stay.
    trade("AAPL", "103", "10", TRADE_EPOCH_MS + 210);
    EXPECT_EQ(state("AAPL").indicators->day_high, dec("102"));
    EXPECT_EQ(state("AAPL").price, dec("103"));
}

TEST_F(LiveRuntime, AnIndicatorFailureLeavesNone) {
    connect();
    // With a usable previous close in place, the zero volume of the next trade is the only reason
    // left for missing indicators. The failure does not stop the trade, whose price is still taken
    // over.
    runtime->update_snapshot("AAPL", dec("99"), dec("98"), utc.now());
    trade("AAPL", "100", "0", TRADE_EPOCH_MS); // no volume: no VWAP
    EXPECT_FALSE(state("AAPL").indicators);
    EXPECT_EQ(state("AAPL").price, dec("100"));
}

TEST_F(LiveRuntime, ScannerHitsRaiseAlertsWithTheirIds) {
    connect();
    runtime->update_snapshot("AAPL", dec("100"), dec("99"), utc.now());
    trade("AAPL", "100", "100", TRADE_EPOCH_MS);
    // More than the 50 ms interval, so the second trade publishes and is scanned.
    monotonic.advance(60ms);
    sink.clear();
    trade("AAPL", "102", "100", TRADE_EPOCH_MS + 60);
    EXPECT_EQ(sink.calls, (Calls{"live_state:AAPL", "ticker_state", "scanner_hits:2",
                                 "runtime_alert:scan:AAPL:new_day_high", "runtime_alert:scan:AAPL:vwap_cross"}));
    EXPECT_EQ(sink.alerts_raised.at(0).message, "Day high 102");
    EXPECT_EQ(sink.alerts_raised.at(0).title, "New Day High");
    EXPECT_EQ(sink.alerts_raised.at(0).type, alerts::AlertType::NEW_DAY_HIGH);
    // The title is made from the words of the kind, so it reads Vwap and not VWAP.
    EXPECT_EQ(sink.alerts_raised.at(1).title, "Vwap Cross");
    EXPECT_EQ(sink.alerts_raised.at(1).type, alerts::AlertType::VWAP_CROSS);
    // Both trades fall in one candle with high 102, low 100 and close 102. The value is its
    // typical price, (102 + 100 + 102) / 3, and not the trade average of 101; with a single candle
    // the volume cancels out.
    EXPECT_EQ(sink.alerts_raised.at(1).message, "Price crossed VWAP 101.3333333333333333333333333");
    EXPECT_EQ(sink.alerts_raised.at(1).symbol, "AAPL");
}

TEST_F(LiveRuntime, HaltStatusGoesOutTwiceAndHitsWithoutAnAlert) {
    runtime->start("yahoo", "AAPL", {});
    runtime->update_snapshot("AAPL", dec("10"), dec("10"), utc.now());
    sink.clear();
    runtime->set_halt_status(" aapl ", "HALTED");
    // The first live_state and ticker_state pair goes out without a scan; the second belongs to a
    // full publish, which finds the halt hit.
    EXPECT_EQ(sink.calls, (Calls{"live_state:AAPL", "ticker_state", "live_state:AAPL", "ticker_state", "scanner_hits:1"}));
    EXPECT_EQ(sink.last_hits, (std::vector<scanner::ScanHit>{{"AAPL", "halt_resumption", "HALTED"}}));
    EXPECT_TRUE(sink.alerts_raised.empty());
}

TEST_F(LiveRuntime, IntervalChangeDropsCandlesAndIndicatorsWithoutPublishing) {
    connect();
    runtime->update_snapshot("AAPL", dec("100"), dec("99"), utc.now());
    trade("AAPL", "100", "1", TRADE_EPOCH_MS);
    // This trade opens the next one-second bucket and so completes a candle. That makes it publish
    // without a clock step and gives the state a completed candle and indicators to lose.
    trade("AAPL", "101", "1", TRADE_EPOCH_MS + 1000);
    ASSERT_TRUE(state("AAPL").indicators);
    sink.clear();
    runtime->set_interval(1);
    // An interval that is not supported throws, and like the accepted ones it sends nothing to the
    // sink.
    EXPECT_THROW(runtime->set_interval(7), std::invalid_argument);
    runtime->set_interval(60);
    EXPECT_TRUE(sink.calls.empty());
    const LiveSymbolState& s = state("AAPL");
    EXPECT_FALSE(s.current_candle);
    EXPECT_TRUE(s.completed_candles->empty());
    EXPECT_FALSE(s.indicators);
    // Only what was built from the old interval is dropped; price, previous close and feed text do
    // not depend on it and stay.
    EXPECT_EQ(s.price, dec("101"));
    EXPECT_EQ(s.previous_close, dec("99"));
    EXPECT_EQ(s.feed_state, "CONNECTED");
    EXPECT_EQ(runtime->interval_seconds(), 60);
}

TEST_F(LiveRuntime, RingKeepsTheHistoryLimit) {
    LiveTradingOptions options;
    options.history_limit = 5; // raised to 20
    make(options);
    connect();
    // Thirty trades one second apart complete 29 candles and leave one open. The ring keeps the
    // newest 20, so its last entry is the one just before the open candle.
    for (int i = 0; i < 30; ++i) {
        trade("AAPL", "100", "1", TRADE_EPOCH_MS + i * 1000);
    }
    const LiveSymbolState& s = state("AAPL");
    ASSERT_EQ(s.completed_candles->size(), 20u);
    EXPECT_EQ(s.completed_candles->back().started_at, s.current_candle->started_at - 1s);
}

TEST_F(LiveRuntime, SwitchingToYahooHandlesTheOldStreamsLateCloseSafely) {
    connect();
    runtime->update_snapshot("AAPL", dec("10"), dec("9"), utc.now());
    sink.clear();
    fakes::FakeStreamTransport* old = &transport();
    runtime->set_provider("yahoo");
    EXPECT_EQ(sink.calls, (Calls{"stream_status:STOPPING", "ticker_state", "stream_status:SNAPSHOT MODE:none"}));
    // The stopped connection is kept as retired until its close is reported, so callbacks that
    // arrive late still find it.
    EXPECT_EQ(runtime->retired_connections(), 1u);
    EXPECT_EQ(old->closes, 1u);

    sink.clear();
    old->fire_message(R"({"type":"trade","data":[{"s":"AAPL","p":11,"v":1,"t":1797271509000}]})");
    old->fire_closed(); // the close completes later, as a real socket reports it
    // The late close still raises the disconnect alert but sends no stream_status, since yahoo now
    // owns the feed text. The trade at 11 before it was dropped, so the price stays 10.
    EXPECT_EQ(sink.calls, (Calls{"runtime_alert:stream-disconnect:finnhub:0"}));
    EXPECT_EQ(state("AAPL").feed_state, "SNAPSHOT MODE");
    EXPECT_EQ(state("AAPL").price, dec("10"));
    EXPECT_EQ(runtime->retired_connections(), 1u); // released on a later turn, not inside its callback
    scheduler.run_due();
    EXPECT_EQ(runtime->retired_connections(), 0u);
}

TEST_F(LiveRuntime, AKeyChangesOldCloseDoesNotOverwriteTheNewStream) {
    connect();
    // Taken before the provider change, after which transport() gives the new stream.
    fakes::FakeStreamTransport* old = &transport();
    save_key("NEWKEY5678");
    // Setting the same provider again is not ignored: it retires the running stream and opens one
    // with the key now in the store.
    runtime->set_provider("finnhub");
    ASSERT_EQ(transports.made.size(), 2u);
    transport().fire_opened();
    // Creates the AAPL state under the new stream, so that the feed text can be checked after the
    // old one closes.
    trade("AAPL", "10", "1", TRADE_EPOCH_MS);
    sink.clear();
    old->fire_closed();
    EXPECT_EQ(sink.calls, (Calls{"runtime_alert:stream-disconnect:finnhub:0"}));
    EXPECT_EQ(state("AAPL").feed_state, "CONNECTED");
    scheduler.run_due();
    EXPECT_EQ(runtime->retired_connections(), 0u);
}

TEST_F(LiveRuntime, ACloseReportedAtOnceIsStillTheStoppingStreams) {
    // Set before connect() so that it applies to the transport made there. The close is then
    // reported from within the stop, before the runtime has moved on to yahoo.
    transports.configure = [](fakes::FakeStreamTransport& t) { t.on_close = fakes::FakeStreamTransport::OnClose::close_at_once; };
    connect();
    runtime->set_provider("yahoo");
    // Unlike a late close, this one still sends DISCONNECTED, as it comes before the new plan and
    // mode text. Those follow it, so the last status is the one of the new provider.
    EXPECT_EQ(sink.calls, (Calls{"stream_status:STOPPING", "stream_status:DISCONNECTED",
                                 "runtime_alert:stream-disconnect:finnhub:0", "ticker_state",
                                 "stream_status:SNAPSHOT MODE:none"}));
    scheduler.run_due();
    EXPECT_EQ(runtime->retired_connections(), 0u);
}

TEST_F(LiveRuntime, NothingHappensAfterShutdown) {
    connect();
    fakes::FakeStreamTransport* old = &transport();
    transport().fire_closed(); // a reconnect is pending
    sink.clear();
    runtime->shutdown();
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_FALSE(runtime->has_connection());
    old->fire_message(R"({"type":"trade","data":[{"s":"AAPL","p":11,"v":1,"t":1797271509000}]})");
    old->fire_opened();
    // Far longer than the one second after which a reconnect runs, so a retry that survived the
    // shutdown would show up in the log.
    scheduler.advance(60s);
    old->fire_closed();
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_TRUE(runtime->states().empty());
    scheduler.run_due();
    EXPECT_EQ(runtime->retired_connections(), 0u);
}

TEST_F(LiveRuntime, ReplayedTradesNeedACurrentStream) {
    runtime->start("yahoo", "AAPL", {});
    streaming::TradeEvent t;
    t.provider = "finnhub";
    t.symbol = "AAPL";
    t.price = dec("10");
    t.size = dec("1");
    t.timestamp = utc.now();
    sink.clear();
    // The trade skips the transport and goes straight to the runtime. It is dropped while yahoo
    // runs, and the same event is accepted once a finnhub stream is open.
    runtime->handle_trade(t);
    EXPECT_TRUE(sink.calls.empty());
    save_key();
    runtime->set_provider("finnhub");
    transport().fire_opened();
    sink.clear();
    runtime->handle_trade(t);
    EXPECT_EQ(sink.calls, (Calls{"live_state:AAPL", "ticker_state", "scanner_hits:0"}));
}

TEST_F(LiveRuntime, DestroyedWhileAReleaseIsPending) {
    connect();
    fakes::FakeStreamTransport* old = &transport();
    runtime->set_provider("yahoo");
    old->fire_closed();
    runtime.reset();
    // The scheduler outlives the runtime and still runs the queued release. The task therefore has
    // to find out that the runtime is gone before it touches any of it.
    EXPECT_EQ(scheduler.run_due(), 1u); // the release finds no runtime
}

} // namespace
} // namespace kelvoro::application
