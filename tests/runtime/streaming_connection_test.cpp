/*
 * Drives StreamingConnection through its states with a fake transport, a manual scheduler and
 * hand-moved clocks, so opens, failures, frames and timers happen when a test triggers them.
 * Harness wires these together and records statuses and transport calls in one log, while
 * toy_codecs stands in for a provider's wire format. A typical test calls connect(), fires
 * transport events, then compares the log and the delays asked of the scheduler. Symbol rules, the
 * subscription book, the ticker plan and the transport factory are tested directly, without a
 * connection.
 */
#include "app/streaming/streaming_connection.h"

#include "support/fake_clock.h"
#include "support/fake_stream_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::streaming {
namespace {

using fakes::FakeStreamTransport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// A comma goes in front of a symbol once out holds something, so {"AAPL", "MSFT"} gives
// "AAPL,MSFT" and an empty list gives an empty string.
std::string join(const std::vector<std::string>& symbols) {
    std::string out;
    for (const auto& s : symbols) {
        out += (out.empty() ? "" : ",") + s;
    }
    return out;
}

// A toy wire format: "ping", "auth-ok", "trade:SYMBOL:PRICE"; anything else fails to decode.
StreamCodecs toy_codecs(bool authenticate = false) {
    StreamCodecs codecs;
    codecs.decode = [](const std::string& text, core::UtcTime received_at) {
        DecodedFrame frame;
        // The default frame has no trades and no confirmation, so a ping has no effect beyond
        // counting as traffic.
        if (text == "ping") {
            return frame;
        }
        if (text == "auth-ok") {
            frame.authenticated = true;
            return frame;
        }
        if (text.rfind("trade:", 0) == 0) {
            // The search starts at 6, the length of "trade:", to skip the colon in the prefix. In
            // "trade:AAPL:187.5" the next colon is at 10, so the symbol is the four characters
            // from 6 and the price text begins at 11.
            const auto colon = text.find(':', 6);
            TradeEvent trade;
            trade.provider = "toy";
            trade.symbol = text.substr(6, colon - 6);
            trade.price = core::Decimal::from_text(text.substr(colon + 1));
            trade.size = core::Decimal(1);
            trade.timestamp = received_at;
            trade.received_at = received_at;
            frame.trades.push_back(trade);
            return frame;
        }
        // Throwing is how a decoder reports a bad frame. The connection answers with its own fixed
        // ERROR message, so this text does not appear in a status.
        throw std::invalid_argument("unreadable");
    };
    codecs.authentication_payload =
        [authenticate](const security::ProviderCredentials& credentials) -> std::optional<std::string> {
        // Returning nullopt means there is no authentication step, and an open leads straight to
        // CONNECTED. With a payload the connection waits in AUTHENTICATING until an "auth-ok"
        // frame arrives.
        if (!authenticate) {
            return std::nullopt;
        }
        return "auth:" + *credentials.value("api_key");
    };
    codecs.subscribe_payload = [](const std::vector<std::string>& symbols) -> std::optional<std::string> {
        // An empty list yields no payload at all, instead of a bare "sub:" that names no symbol.
        if (symbols.empty()) {
            return std::nullopt;
        }
        return "sub:" + join(symbols);
    };
    codecs.unsubscribe_payload = [](const std::vector<std::string>& symbols) -> std::optional<std::string> {
        if (symbols.empty()) {
            return std::nullopt;
        }
        return "unsub:" + join(symbols);
    };
    return codecs;
}

// Choices that must be made before the connection exists, because Harness reads them only in its
// constructor. Each helper below changes one field and keeps the defaults of the others: no
// authentication, a scheduler, no subscription limit and the default policy.
struct Setup {
    bool authenticate = false;
    bool with_scheduler = true;
    std::optional<int> limit{};
    ReconnectPolicy policy{};
};
Setup authenticating() {
    Setup s;
    s.authenticate = true;
    return s;
}
Setup unscheduled() {
    Setup s;
    s.with_scheduler = false;
    return s;
}
Setup limited(int limit) {
    Setup s;
    s.limit = limit;
    return s;
}
Setup with_policy(ReconnectPolicy policy) {
    Setup s;
    s.policy = policy;
    return s;
}

// The connection under test with its fakes. Every status is also written into the transport's
// call log ("status:<state>|<message>|<attempt>"), so one log shows how statuses and transport
// calls interleave.
class Harness {
public:
    explicit Harness(Setup setup = {}) {
        auto owned = std::make_unique<FakeStreamTransport>();
        // The raw pointer is taken before ownership moves into the connection. It is a view only,
        // and must not be used once the connection has been destroyed.
        transport = owned.get();
        StreamingConnectionOptions options;
        options.subscription_limit = setup.limit;
        options.reconnect_policy = setup.policy;
        options.clock = &clock;
        if (setup.with_scheduler) {
            options.schedule = scheduler.schedule_fn();
        }
        connection = std::make_unique<StreamingConnection>(
            " FinnHub ", security::ProviderCredentials("finnhub", {{"api_key", "TESTKEY1234"}}),
            std::move(owned), toy_codecs(setup.authenticate), std::move(options));
        // Both listeners capture this, so a Harness has to stay where it was built. They are added
        // after construction, which is why the first recorded status comes from a later call.
        connection->add_status_listener([this](const StreamStatus& status) {
            statuses.push_back(status);
            transport->calls.push_back("status:" + line(status));
        });
        connection->add_trade_listener([this](const TradeEvent& trade) { trades.push_back(trade); });
    }

    static std::string line(const StreamStatus& status) {
        return std::string(to_text(status.state)) + "|" + status.message + "|" +
               std::to_string(status.attempt);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& s : statuses) {
            out.push_back(line(s));
        }
        return out;
    }
    // Only the statuses and the call log are emptied. Trades, the sent payloads, the open and
    // close counters and the scheduler's requested delays keep adding up over the whole test.
    void clear() {
        statuses.clear();
        transport->calls.clear();
    }
    // Advances both clocks: the scheduler's (reconnect timers) and the UTC one (staleness).
    void advance(std::chrono::microseconds d) {
        // The UTC clock moves first, so whatever the scheduler does during its own advance already
        // sees the new time.
        clock.advance(d);
        scheduler.advance(d);
    }
    void open_connected() {
        // The fake opens inside connect() here and is then set back to doing nothing, so a later
        // reconnect waits in CONNECTING until the test fires an event. The final clear() lets a
        // test assert only what happens after the connection is up. This works without
        // authentication; with it the state would stop at AUTHENTICATING.
        transport->on_open = FakeStreamTransport::OnOpen::open_at_once;
        connection->connect();
        transport->on_open = FakeStreamTransport::OnOpen::nothing;
        clear();
    }

    // Members are destroyed in reverse order, so the connection goes before the clock whose
    // address it holds and before the scheduler behind its schedule function. Keep both declared
    // above it.
    fakes::FakeUtcClock clock;
    fakes::ManualScheduler scheduler;
    FakeStreamTransport* transport = nullptr;
    std::unique_ptr<StreamingConnection> connection;
    std::vector<StreamStatus> statuses;
    std::vector<TradeEvent> trades;
};

TEST(ReconnectPolicy, DelaysBackOffAndCap) {
    const ReconnectPolicy policy;
    // The delay starts at 1 second and doubles: attempt 5 waits 16 seconds, and attempt 6 would
    // wait 32 but is capped at 30. The rows for 2000 and INT_MAX check that the cap still holds
    // when the doubling grows beyond what a double can represent.
    const struct {
        int attempt;
        double seconds;
    } cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {7, 30}, {2000, 30}, {INT_MAX, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempt);
        EXPECT_DOUBLE_EQ(policy.delay(c.attempt), c.seconds);
    }
    // The random draw from 0 to 1 is spread over minus to plus 15 percent of the delay. Attempt 3
    // has a base of 4 seconds, so a draw of 1 gives 4.6, a draw of 0 gives 3.4 and a draw of 0.5
    // leaves 4.0.
    EXPECT_DOUBLE_EQ(policy.delay(3, [] { return 1.0; }), 4.6);
    EXPECT_DOUBLE_EQ(policy.delay(3, [] { return 0.0; }), 3.4);
    EXPECT_DOUBLE_EQ(policy.delay(3, [] { return 0.5; }), 4.0);
    // Jitter never pushes the delay past the maximum or below zero.
    EXPECT_DOUBLE_EQ(policy.delay(2000, [] { return 1.0; }), 30.0);
    // With a jitter ratio of 3.0 the lowest draw would give 1 - 3 = -2 seconds, which is raised to
    // zero.
    EXPECT_DOUBLE_EQ((ReconnectPolicy{1.0, 30.0, 2.0, 3.0, std::nullopt}.delay(1, [] { return 0.0; })), 0.0);
    // A huge multiplier or initial value still caps.
    EXPECT_DOUBLE_EQ((ReconnectPolicy{1e308, 30.0, 1e308, 0.15, std::nullopt}.delay(5)), 30.0);
    // 1e308 to the fourth power is infinity, and zero times infinity is not a number. A plain
    // minimum may let that through, so the cap needs to handle it explicitly.
    EXPECT_DOUBLE_EQ((ReconnectPolicy{0.0, 30.0, 1e308, 0.15, std::nullopt}.delay(5)), 30.0);
    // Attempts count from one, and anything lower is rejected instead of being raised to one. The
    // check has to come before any subtraction, since INT_MIN - 1 overflows.
    for (int attempt : {0, -1, INT_MIN}) {
        try {
            policy.delay(attempt);
            FAIL() << attempt;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Reconnect attempts begin at one.");
        }
    }
}

TEST(ReconnectPolicy, Permits) {
    EXPECT_TRUE(ReconnectPolicy{}.permits(1'000'000));
    ReconnectPolicy limited;
    // The limit is inclusive: with 3, the third attempt is allowed and the fourth is not. Left
    // unset, as in the line above, it does not stop even attempt 1,000,000.
    limited.maximum_attempts = 3;
    EXPECT_TRUE(limited.permits(3));
    EXPECT_FALSE(limited.permits(4));
}

TEST(StreamingConnection, ConstructionInstallsCallbacksAndSendsNothing) {
    Harness h;
    EXPECT_EQ(h.transport->callback_installs, 1u);
    EXPECT_THAT(h.transport->calls, IsEmpty());
    EXPECT_THAT(h.statuses, IsEmpty());
    EXPECT_EQ(h.connection->state(), StreamState::disconnected);
    // Harness passes " FinnHub ", so this shows that the provider name is trimmed and lower-cased.
    EXPECT_EQ(h.connection->provider(), "finnhub");
}

TEST(StreamingConnection, ConnectEntersConnectingBeforeOpeningAndSubscribesAfterConnected) {
    Harness h;
    h.connection->subscribe({"msft", "AAPL"});
    h.transport->on_open = FakeStreamTransport::OnOpen::open_at_once;
    h.connection->connect();
    // CONNECTING must be entered before open() is called, because this fake reports the open from
    // inside that call. Set afterwards, it would overwrite CONNECTED. The symbols booked earlier
    // go out in one send, upper-cased and sorted, only after CONNECTED has been announced.
    EXPECT_THAT(h.transport->calls,
                ElementsAre("status:connecting|Connecting to provider stream.|0", "open",
                            "status:connected|Provider stream connected.|0", "send:sub:AAPL,MSFT"));
    EXPECT_EQ(h.statuses.back().provider, "finnhub");
    EXPECT_EQ(h.statuses.back().changed_at, h.clock.now());
}

TEST(StreamingConnection, EmptyBookSendsNothingAndLaterSubscribesSendOnlyTheNewOnes) {
    Harness h;
    h.transport->on_open = FakeStreamTransport::OnOpen::open_at_once;
    h.connection->connect();
    EXPECT_THAT(h.transport->sent, IsEmpty());
    EXPECT_EQ(h.connection->subscribe({"NVDA", "AAPL"}).added, (std::vector<std::string>{"AAPL", "NVDA"}));
    // AAPL is already booked, so only MSFT is reported and sent. Unknown symbols such as ZZZ are
    // dropped from an unsubscribe in the same way, and a call that changes nothing sends nothing,
    // so these five calls make three sends.
    EXPECT_EQ(h.connection->subscribe({"MSFT", "AAPL"}).added, (std::vector<std::string>{"MSFT"}));
    EXPECT_TRUE(h.connection->subscribe({"aapl"}).added.empty());
    EXPECT_EQ(h.connection->unsubscribe({"nvda", "ZZZ"}).removed, (std::vector<std::string>{"NVDA"}));
    EXPECT_TRUE(h.connection->unsubscribe({"ZZZ"}).removed.empty());
    EXPECT_THAT(h.transport->sent, ElementsAre("sub:AAPL,NVDA", "sub:MSFT", "unsub:NVDA"));
    EXPECT_EQ(h.connection->symbols(), (std::vector<std::string>{"AAPL", "MSFT"}));
}

TEST(StreamingConnection, SubscriptionsWaitInTheBookWhileNotConnected) {
    Harness h;
    h.connection->connect(); // CONNECTING, nothing opened yet
    h.connection->subscribe({"AAPL"});
    // Adding and removing AAPL before the open leaves no trace on the wire. The open sends what
    // the book holds at that moment, not a replay of the calls.
    h.connection->unsubscribe({"AAPL"});
    h.connection->subscribe({"MSFT"});
    EXPECT_THAT(h.transport->sent, IsEmpty());
    h.transport->fire_opened();
    EXPECT_THAT(h.transport->sent, ElementsAre("sub:MSFT"));
}

TEST(StreamingConnection, ConnectIsANoOpOutsideDisconnectedErrorAndStale) {
    const auto no_op = [](Harness& h) {
        h.clear();
        // clear() does not reset the open counter, so its value is taken here and compared after
        // connect().
        const auto opens = h.transport->opens;
        h.connection->connect();
        EXPECT_THAT(h.statuses, IsEmpty());
        EXPECT_EQ(h.transport->opens, opens);
    };
    {
        SCOPED_TRACE("connecting");
        Harness h;
        h.connection->connect();
        no_op(h);
    }
    {
        SCOPED_TRACE("connected");
        Harness h;
        h.open_connected();
        no_op(h);
    }
    {
        SCOPED_TRACE("reconnecting");
        Harness h;
        h.open_connected();
        // A close in CONNECTED leaves a timer pending. connect() must leave the reopening to that
        // timer, or the transport would be opened twice.
        h.transport->fire_closed();
        ASSERT_EQ(h.connection->state(), StreamState::reconnecting);
        no_op(h);
    }
    {
        SCOPED_TRACE("stopping");
        Harness h;
        h.open_connected();
        // The fake does not report its close by itself here, so the connection stays in STOPPING.
        h.connection->disconnect();
        ASSERT_EQ(h.connection->state(), StreamState::stopping);
        no_op(h);
    }
}

TEST(StreamingConnection, ConnectFromErrorAndStaleStartsAgain) {
    Harness h(unscheduled());
    h.connection->connect();
    // This failure raises the attempt counter to 1, the number that connect() still reports
    // further down. The disconnect() after it matters: without it the next failure would not rest
    // in ERROR, the state this test has to start from.
    h.transport->fire_failed("down");
    h.connection->disconnect();
    h.transport->fire_failed("late"); // ERROR after disconnect, no reconnect
    ASSERT_EQ(h.connection->state(), StreamState::error);
    h.clear();
    h.connection->connect();
    // The counter returns to 0 only when the transport opens.
    EXPECT_THAT(h.lines(), ElementsAre("connecting|Connecting to provider stream.|1"));
    // connect() has to clear the flag that disconnect() set, or later failures would end in ERROR
    // without a reconnect.
    EXPECT_FALSE(h.connection->manual_close());

    // A late open after disconnect() leaves manual-close set, so a stale check rests in STALE.
    Harness stale;
    stale.open_connected();
    stale.connection->disconnect();
    stale.transport->fire_opened();
    stale.advance(16s);
    EXPECT_FALSE(stale.connection->health_check());
    ASSERT_EQ(stale.connection->state(), StreamState::stale);
    EXPECT_EQ(stale.scheduler.scheduled_count(), 0u);
    stale.clear();
    stale.connection->connect();
    EXPECT_THAT(stale.lines(), ElementsAre("connecting|Connecting to provider stream.|0"));
}

TEST(StreamingConnection, AuthenticationWaitsForTheConfirmation) {
    Harness h(authenticating());
    // The symbol is booked early and must stay unsent through AUTHENTICATING. It goes out once
    // "auth-ok" has moved the state to CONNECTED.
    h.connection->subscribe({"AAPL"});
    h.connection->connect();
    h.transport->fire_opened();
    EXPECT_THAT(h.transport->calls, ElementsAre("status:connecting|Connecting to provider stream.|0", "open",
                                                "status:authenticating|Authenticating provider stream.|0",
                                                "send:auth:TESTKEY1234"));
    h.clear();
    h.transport->fire_message("ping"); // traffic, not a confirmation
    EXPECT_EQ(h.connection->state(), StreamState::authenticating);
    h.transport->fire_message("auth-ok");
    EXPECT_THAT(h.transport->calls,
                ElementsAre("status:connected|Provider stream connected.|0", "send:sub:AAPL"));
    // A second confirmation in CONNECTED changes nothing.
    h.clear();
    h.transport->fire_message("auth-ok");
    EXPECT_THAT(h.transport->calls, IsEmpty());
}

TEST(StreamingConnection, FailuresBackOffAndAnOpenResetsTheCounter) {
    Harness h;
    h.open_connected();
    h.transport->fire_failed("socket gone");
    // ERROR still carries the old count of 0. The counter rises when the reconnect is scheduled,
    // so RECONNECTING carries 1 and the delay is that of attempt 1, exactly one second because no
    // jitter is applied.
    EXPECT_THAT(h.lines(),
                ElementsAre("error|socket gone|0", "reconnecting|Provider stream reconnect scheduled.|1"));
    EXPECT_THAT(h.scheduler.requested_delays(), ElementsAre(1000ms));
    h.clear();
    h.scheduler.run_next();
    EXPECT_THAT(h.transport->calls,
                ElementsAre("status:connecting|Reconnecting to provider stream.|1", "open"));
    h.clear();
    h.transport->fire_failed("again");
    EXPECT_THAT(h.lines(),
                ElementsAre("error|again|1", "reconnecting|Provider stream reconnect scheduled.|2"));
    EXPECT_THAT(h.scheduler.requested_delays(), ElementsAre(1000ms, 2000ms));
    h.scheduler.run_next();
    h.clear();
    h.transport->fire_opened();
    EXPECT_THAT(h.lines(), ElementsAre("connected|Provider stream connected.|0"));
    // The open before this put the counter back to 0, so the failure counts as attempt 1 and asks
    // for 1000ms. Without the reset it would be attempt 3 and ask for 4000ms.
    h.transport->fire_failed("third");
    EXPECT_THAT(h.scheduler.requested_delays(), ElementsAre(1000ms, 2000ms, 1000ms));
}

TEST(StreamingConnection, BackOffSequenceWithoutSuccessfulOpens) {
    Harness h;
    h.transport->on_open = FakeStreamTransport::OnOpen::fail_at_once;
    h.connection->connect();
    // connect() already fails once and asks for the first delay. Each of the seven timers then
    // opens and fails again, which makes eight opens, eight delays and an attempt count of 8.
    for (int i = 0; i < 7; ++i) {
        h.scheduler.run_next();
    }
    EXPECT_THAT(h.scheduler.requested_delays(),
                ElementsAre(1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms, 30000ms));
    EXPECT_EQ(h.connection->attempt(), 8);
    EXPECT_EQ(h.transport->opens, 8u);
}

TEST(StreamingConnection, FailureInsideOpenFollowsInOrder) {
    Harness h;
    h.transport->on_open = FakeStreamTransport::OnOpen::fail_at_once;
    h.connection->connect();
    EXPECT_THAT(h.transport->calls,
                ElementsAre("status:connecting|Connecting to provider stream.|0", "open",
                            "status:error|Provider WebSocket connection failed.|0",
                            "status:reconnecting|Provider stream reconnect scheduled.|1"));
}

TEST(StreamingConnection, FailedAndClosedInEitherOrderScheduleOneReconnect) {
    for (const bool failed_first : {true, false}) {
        SCOPED_TRACE(failed_first);
        Harness h;
        h.open_connected();
        if (failed_first) {
            h.transport->fire_failed("x");
            h.transport->fire_closed();
            EXPECT_THAT(h.lines(),
                        ElementsAre("error|x|0", "reconnecting|Provider stream reconnect scheduled.|1"));
        } else {
            // In this order the close has already scheduled attempt 1, so the late ERROR carries 1
            // and is the last state reported. The pending timer must still reopen from ERROR, as
            // the open count below shows.
            h.transport->fire_closed();
            h.transport->fire_failed("x");
            EXPECT_THAT(h.lines(),
                        ElementsAre("reconnecting|Provider stream reconnect scheduled.|1", "error|x|1"));
        }
        // The second event finds a reconnect pending and must not add another. Otherwise the
        // counter would reach 2 and two timers would each open the transport.
        EXPECT_EQ(h.scheduler.scheduled_count(), 1u);
        h.scheduler.run_next();
        EXPECT_EQ(h.transport->opens, 2u);
        EXPECT_EQ(h.scheduler.scheduled_count(), 0u);
    }
}

TEST(StreamingConnection, DecodeFailureKeepsTheTransportOpenAndReopensIt) {
    Harness h;
    h.open_connected();
    h.transport->fire_message("garbage");
    EXPECT_THAT(h.transport->calls,
                ElementsAre("status:error|Provider returned an invalid streaming message.|0",
                            "status:reconnecting|Provider stream reconnect scheduled.|1"));
    // Another bad frame while the reconnect is pending: ERROR again, still one reconnect.
    h.clear();
    h.transport->fire_message("garbage");
    EXPECT_THAT(h.lines(), ElementsAre("error|Provider returned an invalid streaming message.|1"));
    EXPECT_EQ(h.scheduler.scheduled_count(), 1u);
    h.scheduler.run_next();
    // A bad frame does not close the transport, so the timer calls open() on one that was never
    // closed. A transport's open() therefore has to cope with being called again.
    EXPECT_EQ(h.transport->closes, 0u);
    EXPECT_EQ(h.transport->opens, 2u);
}

TEST(StreamingConnection, NothingIsScheduledOrReopenedAfterDisconnect) {
    Harness h;
    h.open_connected();
    h.transport->fire_failed("x"); // reconnect pending
    h.clear();
    h.transport->on_close = FakeStreamTransport::OnClose::close_at_once;
    h.connection->disconnect();
    // disconnect() drops the pending reconnect but does not reset the counter, hence the 1 in both
    // statuses. STOPPING comes before close() because this fake reports the close from inside that
    // call.
    EXPECT_THAT(h.transport->calls, ElementsAre("status:stopping|Closing provider stream.|1", "close",
                                                "status:disconnected|Provider stream disconnected.|1"));
    h.clear();
    // Late transport events are still reported to listeners, but after a manual close neither of
    // them schedules anything. The requested delays at the end hold just the one from before
    // disconnect().
    h.transport->fire_failed("late");
    h.transport->fire_closed();
    EXPECT_THAT(h.lines(), ElementsAre("error|late|1", "disconnected|Provider stream disconnected.|1"));
    EXPECT_EQ(h.scheduler.run_next(), 1u); // the old timer runs and does nothing
    EXPECT_EQ(h.transport->opens, 1u);
    EXPECT_FALSE(h.connection->reconnect_pending());
    EXPECT_EQ(h.scheduler.scheduled_count(), 0u);
    EXPECT_THAT(h.scheduler.requested_delays(), ElementsAre(1000ms));
}

TEST(StreamingConnection, StalenessWindowIsInclusive) {
    Harness h;
    h.open_connected();
    // No frame has arrived, so the age counts from the moment of connecting. Exactly 15 seconds is
    // still fresh, and one more millisecond makes the stream stale.
    h.advance(15s);
    EXPECT_TRUE(h.connection->health_check());
    EXPECT_THAT(h.statuses, IsEmpty());
    h.advance(1ms);
    EXPECT_FALSE(h.connection->health_check());
    // The reconnect is scheduled right after close() returns, without waiting for the transport to
    // report that it has closed. A dead socket may take long to do so.
    EXPECT_THAT(h.transport->calls,
                ElementsAre("status:stale|Provider stream is stale; reconnecting.|0", "close",
                            "status:reconnecting|Provider stream reconnect scheduled.|1"));
    EXPECT_THAT(h.scheduler.requested_delays(), ElementsAre(1000ms));
    // The close completing later asks again: still one reconnect.
    h.transport->fire_closed();
    EXPECT_EQ(h.scheduler.scheduled_count(), 1u);
    // Not CONNECTED: false and nothing changes.
    h.clear();
    EXPECT_FALSE(h.connection->health_check());
    EXPECT_THAT(h.transport->calls, IsEmpty());
}

TEST(StreamingConnection, StalenessFollowsTheChosenClockAcrossAWallClockStep) {
    // By default the UTC clock measures, so a step back keeps a silent stream fresh.
    {
        SCOPED_TRACE("utc");
        Harness h;
        h.open_connected();
        // The age becomes minus one hour, which counts as fresh. Moving forward by an hour and 16
        // seconds then leaves a net age of 16 seconds, just outside the window.
        h.clock.advance(-std::chrono::hours{1});
        h.scheduler.advance(16s);
        EXPECT_TRUE(h.connection->health_check());
        h.clock.advance(std::chrono::hours{1} + 16s);
        EXPECT_FALSE(h.connection->health_check());
    }
    // With a staleness clock the step is ignored both ways.
    const struct {
        std::chrono::seconds wall_step;
        std::chrono::milliseconds monotonic;
        bool fresh;
    } cases[] = {
        {-3600s, 15000ms, true}, {-3600s, 15001ms, false}, {3600s, 1000ms, true}, {0s, 15001ms, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wall_step.count());
        SCOPED_TRACE(c.monotonic.count());
        fakes::FakeMonotonicClock monotonic;
        auto owned = std::make_unique<FakeStreamTransport>();
        auto* transport = owned.get();
        transport->on_open = FakeStreamTransport::OnOpen::open_at_once;
        fakes::FakeUtcClock clock;
        StreamingConnectionOptions options;
        // The connection keeps the addresses of both clocks, so they are declared before it and
        // outlive it.
        options.clock = &clock;
        options.staleness_clock = &monotonic;
        StreamingConnection connection("finnhub",
                                       security::ProviderCredentials("finnhub", {{"api_key", "k"}}),
                                       std::move(owned), toy_codecs(), std::move(options));
        connection.connect();
        clock.advance(c.wall_step);
        monotonic.advance(c.monotonic);
        EXPECT_EQ(connection.health_check(), c.fresh);
        // A stale result has already closed the transport and left CONNECTED, so the rest of the
        // loop applies only to fresh rows.
        if (!c.fresh) {
            continue;
        }
        // Traffic restarts the age on the staleness clock too.
        monotonic.advance(10s);
        transport->fire_message("ping");
        // At least 26 seconds have passed since connecting but only 15 since the ping, so the
        // check passes only if the ping restarted the age. The longer silence before it does no
        // harm, because the age is judged only when health_check() is called.
        monotonic.advance(15s);
        EXPECT_TRUE(connection.health_check());
    }
}

TEST(StreamingConnection, StaleWithACloseInsideCloseStillOneReconnect) {
    Harness h;
    h.open_connected();
    // The close is now reported inside close(), before health_check() asks for its own reconnect.
    // Whichever request comes second must find one pending and leave the counter at 1.
    h.transport->on_close = FakeStreamTransport::OnClose::close_at_once;
    h.advance(20s);
    EXPECT_FALSE(h.connection->health_check());
    EXPECT_THAT(h.lines(), ElementsAre("stale|Provider stream is stale; reconnecting.|0",
                                       "reconnecting|Provider stream reconnect scheduled.|1"));
    EXPECT_EQ(h.scheduler.scheduled_count(), 1u);
}

TEST(StreamingConnection, PingsCountAsTrafficUndecodableFramesDoNot) {
    Harness h;
    h.open_connected();
    h.advance(10s);
    h.transport->fire_message("ping");
    EXPECT_EQ(h.connection->last_frame_at(), h.clock.now());
    h.advance(15s);
    EXPECT_TRUE(h.connection->health_check());

    Harness bad;
    bad.open_connected();
    // Reaching CONNECTED sets last_frame_at, and the clock has not moved since. The bad frame 10
    // seconds later must leave that time alone, or a stream of garbage would look healthy.
    const auto connected_at = bad.clock.now();
    bad.advance(10s);
    bad.connection->add_status_listener([&](const StreamStatus&) {});
    bad.transport->fire_message("garbage");
    EXPECT_EQ(bad.connection->last_frame_at(), connected_at);
}

TEST(StreamingConnection, TradesReachListenersInOrderWithTheReceiptTime) {
    Harness h;
    h.open_connected();
    h.advance(3s);
    h.transport->fire_message("trade:AAPL:187.5");
    h.transport->fire_message("trade:MSFT:400");
    ASSERT_EQ(h.trades.size(), 2u);
    EXPECT_EQ(h.trades[0].symbol, "AAPL");
    // The connection reads its clock when the frame arrives and passes that time to the decoder,
    // which copies it into the trade. The 3 second advance sets it apart from the time of
    // connecting.
    EXPECT_EQ(h.trades[0].received_at, h.clock.now());
    EXPECT_EQ(h.trades[1].symbol, "MSFT");
}

TEST(StreamingConnection, ListenersRunOverACopyAndTheirFailuresPropagate) {
    Harness h;
    h.open_connected();
    int late_trades = 0;
    int late_statuses = 0;
    bool added = false;
    // Adding a listener from inside a listener must not disturb the loop that is running. The new
    // one misses the current trade and sees the next, and the added flag keeps it to a single
    // extra listener so that the count stays readable.
    h.connection->add_trade_listener([&](const TradeEvent&) {
        if (!added) {
            added = true;
            h.connection->add_trade_listener([&](const TradeEvent&) { ++late_trades; });
        }
    });
    h.connection->add_status_listener([&](const StreamStatus&) {
        h.connection->add_status_listener([&](const StreamStatus&) { ++late_statuses; });
    });
    h.transport->fire_message("trade:AAPL:1");
    EXPECT_EQ(late_trades, 0);
    h.transport->fire_message("trade:AAPL:2");
    EXPECT_EQ(late_trades, 1);
    h.transport->fire_failed("x"); // ERROR adds one, RECONNECTING adds another
    // ERROR runs only the adding listener, which adds a first counter. RECONNECTING runs that
    // counter once and adds a second, which has nothing left to count, so the total is 1.
    EXPECT_EQ(late_statuses, 1);

    Harness failing;
    failing.open_connected();
    // A throwing listener is not treated like a bad frame: the exception leaves through the
    // transport's callback unchanged.
    failing.connection->add_trade_listener([](const TradeEvent&) { throw std::runtime_error("listener"); });
    EXPECT_THROW(failing.transport->fire_message("trade:AAPL:1"), std::runtime_error);
}

TEST(StreamingConnection, StatusMessagesAreRedacted) {
    // A named secret is replaced together with its name, whether written with "=" or ":", and in a
    // URL the part up to "?" stays. A long run of letters and digits is hidden even with no name
    // before it. An empty message gets a general text, so a status is not left blank.
    const struct {
        const char* failure;
        const char* shown;
    } cases[] = {
        {"handshake failed api_key=TESTKEY1234", "handshake failed [REDACTED]"},
        {"token: abcdefgh12", "[REDACTED]"},
        {"wss://ws.example/?token=TESTKEY1234", "wss://ws.example/?[REDACTED]"},
        {"key ABCDEFGHIJ0123456789XYZ leaked", "key [REDACTED] leaked"},
        {"", "Provider streaming error."},
        {"plain text", "plain text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        Harness h;
        h.open_connected();
        h.transport->fire_failed(c.failure);
        ASSERT_FALSE(h.statuses.empty());
        EXPECT_EQ(h.statuses.front().message, c.shown);
        // The failure text is checked in the first status, and the later ones must not carry the
        // key either.
        for (const auto& status : h.statuses) {
            EXPECT_EQ(status.message.find("TESTKEY"), std::string::npos);
        }
    }
}

TEST(StreamingConnection, SendFailureBecomesTheSafeStreamingError) {
    Harness h;
    h.open_connected();
    h.transport->send_throws = true;
    try {
        h.connection->subscribe({"AAPL"});
        FAIL() << "no error";
    } catch (const StreamingError& e) {
        EXPECT_STREQ(e.what(), "Provider stream send failed safely.");
    }
    // The book changes before the send, so a failed send does not lose the symbol. The next time
    // the connection reaches CONNECTED it sends the whole book.
    EXPECT_EQ(h.connection->symbols(), (std::vector<std::string>{"AAPL"})); // the book took it

    // From the connected step the error leaves through the transport's callback.
    Harness opening;
    opening.connection->subscribe({"AAPL"});
    opening.connection->connect();
    opening.transport->send_throws = true;
    EXPECT_THROW(opening.transport->fire_opened(), StreamingError);
    // The state changes before the book is sent, so it stays CONNECTED although the send threw.
    EXPECT_EQ(opening.connection->state(), StreamState::connected);
}

TEST(StreamingConnection, SubscriptionLimitAndSymbolRules) {
    Harness h(limited(50));
    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) {
        fifty.push_back("S" + std::to_string(i));
    }
    EXPECT_EQ(h.connection->subscribe(fifty).added.size(), 50u);
    try {
        h.connection->subscribe({"NEW"});
        FAIL() << "limit";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "The active provider supports at most 50 streaming symbols.");
    }
    EXPECT_EQ(h.connection->symbols().size(), 50u);
    // "s7" becomes S7, which is already booked. Repeats take no room, so a full book accepts the
    // call and returns an empty change.
    EXPECT_EQ(h.connection->subscribe({"s7"}), SubscriptionChange{});

    Harness loose;
    EXPECT_EQ(loose.connection->subscribe({"aapl", "AAPL "}).added, (std::vector<std::string>{"AAPL"}));
    try {
        // MSFT is valid, but the 17 character symbol beside it fails the whole call, so MSFT must
        // not be booked either.
        loose.connection->subscribe({"MSFT", "ABCDEFGHIJKLMNOPQ"});
        FAIL() << "17 characters";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "A valid symbol is required.");
    }
    EXPECT_EQ(loose.connection->symbols(), (std::vector<std::string>{"AAPL"}));
    StreamingConnectionOptions zero_limit;
    // Zero does not mean unlimited; an unset limit does. The constructor rejects zero instead of
    // building a connection that could hold no symbol.
    zero_limit.subscription_limit = 0;
    EXPECT_THROW(StreamingConnection("finnhub", security::ProviderCredentials("finnhub", {{"api_key", "k"}}),
                                     std::make_unique<FakeStreamTransport>(), toy_codecs(), zero_limit),
                 std::invalid_argument);
}

TEST(StreamingConnection, ReconnectLimitEndsInError) {
    ReconnectPolicy policy;
    policy.maximum_attempts = 2;
    Harness h(with_policy(policy));
    h.transport->on_open = FakeStreamTransport::OnOpen::fail_at_once;
    h.connection->connect();
    // connect() fails and schedules attempt 1, and this timer fails and schedules attempt 2. The
    // next failure raises the counter to 3, which is over the limit of 2, so ERROR carries 3 and
    // no timer follows.
    h.scheduler.run_next();
    h.scheduler.run_next();
    EXPECT_EQ(h.lines().back(), "error|Provider reconnect limit reached.|3");
    EXPECT_EQ(h.scheduler.scheduled_count(), 0u);
    EXPECT_FALSE(h.connection->reconnect_pending());
    // Only connect() starts again.
    h.transport->on_open = FakeStreamTransport::OnOpen::open_at_once;
    h.connection->connect();
    EXPECT_EQ(h.connection->state(), StreamState::connected);
    EXPECT_EQ(h.connection->attempt(), 0);
}

TEST(StreamingConnection, WithoutASchedulerTheReconnectWaits) {
    Harness h(unscheduled());
    h.open_connected();
    // The status and the pending flag are the same as with a scheduler, but no timer exists to act
    // on them. The flag stays set until disconnect() clears it.
    h.transport->fire_closed();
    EXPECT_THAT(h.lines(), ElementsAre("reconnecting|Provider stream reconnect scheduled.|1"));
    EXPECT_TRUE(h.connection->reconnect_pending());
    h.connection->disconnect();
    EXPECT_FALSE(h.connection->reconnect_pending());
}

TEST(StreamingConnection, AReconnectScheduledBeforeDestructionIsInert) {
    auto h = std::make_unique<Harness>();
    h->open_connected();
    h->transport->fire_closed();
    fakes::ManualScheduler& scheduler = h->scheduler;
    // Only the connection is destroyed; the scheduler lives on in the Harness and still holds the
    // timer. The return value of 1 shows that the callback did run, so it must notice that its
    // connection is gone and not touch it.
    h->connection.reset();
    EXPECT_EQ(scheduler.run_next(), 1u);
}

TEST(StreamSymbols, NormalizeStreamSymbol) {
    // Outer spaces are trimmed but inner ones are a format error. Sixteen characters pass and
    // seventeen do not, with the same message as an empty symbol. The "stra" literal is split
    // before its "e" because a hex escape takes in every hex digit that follows, and "e" is one.
    const struct {
        const char* given;
        const char* expected; // nullptr: fails with `message`
        const char* message;
    } cases[] = {
        {" brk.b ", "BRK.B", nullptr},
        {"btc-usd", "BTC-USD", nullptr},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", nullptr},
        {"7203", "7203", nullptr},
        {"\xc3\xa9lan", "\xc3\x89LAN", nullptr},   // É: any script
        {"\xe6\xa0\xaa", "\xe6\xa0\xaa", nullptr}, // a CJK letter
        {"stra\xc3\x9f"
         "e",
         "STRASSE", nullptr}, // full upper-case mapping
        {"", nullptr, "A valid symbol is required."},
        {"   ", nullptr, "A valid symbol is required."},
        {"ABCDEFGHIJKLMNOPQ", nullptr, "A valid symbol is required."},
        {"^GSPC", nullptr, "Symbol format is invalid."},
        {"$SPX", nullptr, "Symbol format is invalid."},
        {"BTC/USD", nullptr, "Symbol format is invalid."},
        {"AA PL", nullptr, "Symbol format is invalid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        if (c.expected) {
            EXPECT_EQ(normalize_stream_symbol(c.given), c.expected);
            continue;
        }
        try {
            normalize_stream_symbol(c.given);
            FAIL() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(StreamSymbols, BookLimitMustBePositive) {
    for (int limit : {0, -1}) {
        try {
            SubscriptionBook book(limit);
            FAIL() << limit;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Subscription limit must be positive.");
        }
    }
    EXPECT_FALSE(SubscriptionBook().limit());
}

TEST(StreamSymbols, AnInvalidSymbolChangesNothing) {
    SubscriptionBook book(3);
    book.subscribe({"AAPL"});
    EXPECT_THROW(book.subscribe({"MSFT", "^GSPC"}), std::invalid_argument);
    EXPECT_THROW(book.unsubscribe({"AAPL", "^GSPC"}), std::invalid_argument);
    // The limit is checked against the result of the whole call: AAPL plus three new symbols makes
    // 4, over the limit of 3. Nothing is added, not even the two that would have fitted.
    EXPECT_THROW(book.subscribe({"MSFT", "NVDA", "TSLA"}), std::invalid_argument);
    EXPECT_EQ(book.symbols(), (std::vector<std::string>{"AAPL"}));
}

TEST(StreamSymbols, TickerPlanSplitsAtTheLimit) {
    std::vector<std::string> symbols;
    for (int i = 0; i < 60; ++i) {
        symbols.push_back("T" + std::to_string(i));
        // The invalid "btc/usd" is skipped without an error, unlike in subscribe(), and "t3"
        // repeats T3. Neither takes a slot, so T0 to T49 fill the 50 places and the ten after them
        // overflow.
        if (i == 10) {
            symbols.emplace_back("btc/usd");
            symbols.emplace_back("t3"); // a repeat
        }
    }
    const auto plan = plan_ticker_subscriptions(symbols, 50);
    ASSERT_EQ(plan.subscribed.size(), 50u);
    EXPECT_EQ(plan.subscribed.front(), "T0");
    EXPECT_EQ(plan.subscribed.back(), "T49");
    EXPECT_THAT(plan.overflow,
                ElementsAre("T50", "T51", "T52", "T53", "T54", "T55", "T56", "T57", "T58", "T59"));
    EXPECT_EQ(plan.limit, 50);

    const auto open = plan_ticker_subscriptions({"msft", " aapl", "^GSPC", "MSFT"}, std::nullopt);
    // The plan keeps the order given instead of sorting as the book does, so MSFT stays ahead of
    // AAPL.
    EXPECT_THAT(open.subscribed, ElementsAre("MSFT", "AAPL"));
    EXPECT_THAT(open.overflow, IsEmpty());
    EXPECT_EQ(open.limit, std::nullopt);

    // A limit of zero is accepted here and sends everything to overflow, and a negative limit
    // likewise subscribes nothing.
    EXPECT_THAT(plan_ticker_subscriptions({"A", "B"}, 0).overflow, ElementsAre("A", "B"));
    EXPECT_THAT(plan_ticker_subscriptions({"A", "B"}, -3).subscribed, IsEmpty());
}

} // namespace
} // namespace kelvoro::streaming

namespace kelvoro::fakes {
namespace {

TEST(FakeStreamTransportFactory, HandsOutConfiguredTransportsAndKeepsAView) {
    FakeStreamTransportFactory made;
    made.configure = [](FakeStreamTransport& t) { t.on_open = FakeStreamTransport::OnOpen::open_at_once; };
    const auto factory = made.factory();
    const security::ProviderCredentials key("finnhub", {{"api_key", "k"}});
    // The factory object keeps only raw pointers to what it hands out, so first and second must
    // stay alive while made.made is read below.
    auto first = factory("finnhub", key);
    auto second = factory("finnhub", key);
    ASSERT_EQ(made.made.size(), 2u);
    EXPECT_EQ(made.made[0], first.get());
    EXPECT_EQ(made.made[1], second.get());
    EXPECT_THAT(made.providers, ::testing::ElementsAre("finnhub", "finnhub"));
    EXPECT_EQ(made.made[0]->on_open, FakeStreamTransport::OnOpen::open_at_once);
}

} // namespace
} // namespace kelvoro::fakes
