#pragma once
// Everything live about the active symbol and the watchlist: which symbols are streamed, the one
// trade stream (or snapshot mode fed by the window's quotes), each symbol's candles and intraday
// indicators, the scanner and the stream and scanner alerts. One LiveSymbolState per symbol,
// published through LiveTradingSink in a fixed call order that the window relies on.
//
// Threading: every operation and callback runs on the GUI thread (window calls, the
// coordinator's tick, the transport's callbacks, scheduled reconnects); nothing is locked and the
// sink is called synchronously from inside the runtime's own operations and handlers.
//
// Lifetime: a replaced or shut-down connection is kept, with its transport, until that transport
// reports the close (or fails; the transport's own watchdog bounds the wait), and released on a
// later turn through `schedule`, so no transport callback ever reaches a freed connection. A
// release scheduled before the runtime is destroyed does nothing when it runs afterwards.
#include "app/application/credential_reader.h"
#include "app/alerts/alert_dispatcher.h"
#include "app/analytics/indicators.h"
#include "app/core/clock.h"
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/scanner/scanner.h"
#include "app/security/credentials.h"
#include "app/streaming/candle_aggregator.h"
#include "app/streaming/stream_events.h"
#include "app/streaming/streaming_connection.h"
#include "app/streaming/subscriptions.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kelvoro::application {

// The providers that stream live trades, with their subscription limit; every other public
// provider runs in snapshot mode.
inline constexpr std::array<std::pair<std::string_view, int>, 1> STREAM_LIMITS{{{"finnhub", 50}}};
// The limit of a streaming provider, none for snapshot mode.
std::optional<int> stream_limit(std::string_view provider);

inline constexpr std::size_t CANDLE_HISTORY_LIMIT = 600;
inline constexpr std::size_t MINIMUM_HISTORY_LIMIT = 20;
inline constexpr std::chrono::microseconds DEFAULT_PUBLISH_INTERVAL{50'000};

// The feed texts: each state's feed_state and the display text given to stream_status. Streams
// add every StreamState in upper case ("DISCONNECTED", "CONNECTING", ... "STOPPING").
inline constexpr std::string_view FEED_SNAPSHOT_MODE = "SNAPSHOT MODE";
inline constexpr std::string_view FEED_STREAMING_NOT_ACTIVE = "STREAMING NOT ACTIVE";
inline constexpr std::string_view FEED_SECURE_STORAGE_UNAVAILABLE = "SECURE STORAGE UNAVAILABLE";
inline constexpr std::string_view FEED_CREDENTIALS_REQUIRED = "CREDENTIALS REQUIRED";
// While the stream's key is being read from a keyring that may be asking the user.
inline constexpr std::string_view FEED_WAITING_FOR_KEYRING = "WAITING FOR KEYRING";
inline constexpr std::string_view FEED_DISCONNECTED = "DISCONNECTED";
inline constexpr std::string_view FEED_CONNECTED = "CONNECTED";

// "CONNECTED" and the other stream states in upper case.
std::string feed_text(streaming::StreamState state);

// Immutable and shared: states hand out pointers to one ring, never copies of its candles.
using CandleRing = std::shared_ptr<const std::vector<streaming::LiveCandle>>;
// The one empty ring that states without completed candles point at.
const CandleRing& empty_candle_ring();

struct LiveSymbolState {
    std::string symbol; // upper case
    std::optional<core::Decimal> price;
    std::optional<core::Decimal> previous_price;
    std::optional<core::Decimal> previous_close;
    std::optional<core::UtcTime> last_trade_at;
    std::optional<streaming::LiveCandle> current_candle;
    CandleRing completed_candles = empty_candle_ring(); // oldest first; never null
    std::optional<analytics::IndicatorSnapshot> indicators;
    std::string feed_state = std::string(FEED_DISCONNECTED);
    std::optional<std::string> halt_status;

    // Candles compared by content.
    bool operator==(const LiveSymbolState& other) const;
};

// Every symbol's state in the order in which symbols first got one. A value: the copy handed to
// the sink on each publish shares only the immutable candle rings.
struct LiveStates {
    std::vector<LiveSymbolState> items;

    const LiveSymbolState* find(std::string_view symbol) const;
    std::size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }

    bool operator==(const LiveStates&) const = default;
};

// How the runtime reports; the runtime coordinator implements it.
class LiveTradingSink {
public:
    virtual ~LiveTradingSink() = default;
    // A status of the current stream or none, and the feed text to show.
    virtual void stream_status(const std::optional<streaming::StreamStatus>& status, const std::string& display_text) = 0;
    // The active symbol's state.
    virtual void live_state(const LiveSymbolState& state) = 0;
    virtual void ticker_state(const LiveStates& states, const streaming::TickerSubscriptionPlan& plan) = 0;
    // The latest scan, possibly empty.
    virtual void scanner_hits(const std::vector<scanner::ScanHit>& hits) = 0;
    virtual void runtime_alert(alerts::AlertType alert_type, const std::string& event_id, const std::string& title,
                               const std::string& message, const std::optional<std::string>& symbol) = 0;

protected:
    LiveTradingSink() = default;
    LiveTradingSink(const LiveTradingSink&) = default;
    LiveTradingSink& operator=(const LiveTradingSink&) = default;
};

struct LiveTradingOptions {
    int interval_seconds = 1;
    std::size_t history_limit = CANDLE_HISTORY_LIMIT;            // raised to MINIMUM_HISTORY_LIMIT
    std::chrono::microseconds publish_interval = DEFAULT_PUBLISH_INTERVAL; // negative counts as 0
    // The system's clocks when none is given; borrowed, must outlive the runtime. The UTC clock
    // goes to the stream connection (status times).
    const core::MonotonicClock* monotonic = nullptr;
    const core::UtcClock* utc_clock = nullptr;
    // Where the stream's key is read; unset: from the store, in place. With a reader the feed
    // says FEED_WAITING_FOR_KEYRING until the answer, and an answer overtaken by a later
    // provider change or the shutdown is dropped.
    CredentialReader read_credentials{};
};

class LiveTradingRuntime {
public:
    // Nothing is published or opened. The store and the sink are borrowed and must outlive the
    // runtime. std::invalid_argument for an unsupported candle interval.
    LiveTradingRuntime(security::CredentialStore& credential_store, LiveTradingSink& sink,
                       streaming::StreamTransportFactory transport_factory, core::ScheduleFn schedule,
                       LiveTradingOptions options = {});
    ~LiveTradingRuntime();
    LiveTradingRuntime(const LiveTradingRuntime&) = delete;
    LiveTradingRuntime& operator=(const LiveTradingRuntime&) = delete;

    const streaming::TickerSubscriptionPlan& subscription_plan() const { return _plan; }
    // A copy of every state.
    LiveStates states() const { return LiveStates{_states}; }
    const std::string& provider() const { return _provider; }
    const std::string& active_symbol() const { return _active_symbol; }
    int interval_seconds() const { return _aggregator.interval_seconds(); }
    bool has_connection() const { return _connection != nullptr; }
    // Replaced connections still waiting for their transport to close.
    std::size_t retired_connections() const { return _retired.size(); }

    // Clears the shut-down flag, takes the active symbol ("AAPL" when blank) and the watchlist,
    // then set_provider.
    void start(std::string_view provider, std::string_view active_symbol, const std::vector<std::string>& watchlist_symbols);
    // The public-policy error (std::invalid_argument) before anything changes; a transport
    // factory failure after the old connection was dropped and the plan made.
    void set_provider(std::string_view provider);
    void set_symbols(std::string_view active_symbol, const std::vector<std::string>& watchlist_symbols);
    // std::invalid_argument "Unsupported candle interval." with nothing changed.
    void set_interval(int interval_seconds);
    void update_snapshot(std::string_view symbol, const core::Decimal& price,
                         const std::optional<core::Decimal>& previous_close, core::UtcTime timestamp);
    void set_halt_status(std::string_view symbol, const std::optional<std::string>& status);
    // The connection's staleness check (true without a connection), then a publish of every
    // state not published within the publish interval.
    bool health_check();
    void shutdown();

    // A trade as if the current stream had delivered it (ignored without a stream): replays a
    // recorded tape without decoding frames.
    void handle_trade(const streaming::TradeEvent& trade) { _on_trade(_connection_id, trade); }

private:
    struct SymbolExtra {
        CandleRing ring = empty_candle_ring();
        std::int64_t last_publish_us = 0; // 0: never
        analytics::IncrementalIndicators indicators;
    };

    std::size_t _slot(const std::string& symbol);
    std::optional<std::size_t> _find(const std::string& symbol) const;
    void _plan_symbols();
    void _set_feed_everywhere(const std::string& text);
    void _publish(std::size_t index);
    void _on_trade(std::uint64_t connection_id, const streaming::TradeEvent& trade);
    void _on_status(std::uint64_t connection_id, const streaming::StreamStatus& status);
    void _drop_connection();
    // The rest of set_provider once the key is known.
    void _open_stream(const CredentialAnswer& answer);
    void _release_later(std::uint64_t connection_id);
    std::int64_t _now_us() const;

    security::CredentialStore& _credentials;
    LiveTradingSink& _sink;
    streaming::StreamTransportFactory _transport_factory;
    core::ScheduleFn _schedule;
    const core::MonotonicClock& _monotonic;
    const core::UtcClock* _utc_clock;
    std::size_t _history_limit;
    std::int64_t _publish_interval_us;

    streaming::CandleAggregator _aggregator;
    std::vector<LiveSymbolState> _states;
    std::vector<SymbolExtra> _extras;
    std::unordered_map<std::string, std::size_t> _index;

    std::unique_ptr<streaming::StreamingConnection> _connection;
    std::uint64_t _connection_id = 0;      // of _connection; 0 without one
    std::uint64_t _next_connection_id = 1;
    std::uint64_t _stopping_id = 0;        // the connection being closed inside set_provider
    std::map<std::uint64_t, std::unique_ptr<streaming::StreamingConnection>> _retired;
    std::set<std::uint64_t> _closed_ids;   // connections whose transport reported the close

    std::string _provider = "yahoo";
    std::string _active_symbol = "AAPL";
    std::vector<std::string> _watchlist;
    streaming::TickerSubscriptionPlan _plan;
    std::unordered_set<std::string> _subscribed;
    std::set<std::string> _universe;
    bool _shut_down = false;
    bool _destroying = false;
    bool _connected_once = false;
    // Scheduled releases hold a weak view of this.
    std::shared_ptr<LiveTradingRuntime*> _self;
    CredentialReader _read_credentials;
    std::uint64_t _credential_read = 0;
};

} // namespace kelvoro::application
