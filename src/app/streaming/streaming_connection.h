#pragma once
// The provider-neutral state machine of one live trade stream: opens the transport,
// authenticates where the provider needs it, keeps the book of subscribed symbols, decodes every
// frame into trades, declares the stream stale after a silence and schedules reconnects with a
// capped exponential back-off. The provider's wire format comes in as four codec callables.
//
// Threading: everything runs on the owner (GUI) thread, including the transport callbacks and
// the scheduled reconnect; nothing is locked. Re-entrancy: each state is entered and its status
// given before the connection calls into the transport, so callbacks that a transport fires from
// inside open() or close() follow in order.
// Lifetime: the connection owns its transport; a reconnect scheduled before the connection is
// destroyed does nothing when it runs afterwards.
#include "app/core/clock.h"
#include "app/core/time.h"
#include "app/security/credentials.h"
#include "app/streaming/stream_events.h"
#include "app/streaming/subscriptions.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::streaming {

inline constexpr std::string_view RECONNECT_ATTEMPT_MESSAGE = "Reconnect attempts begin at one.";

inline constexpr std::string_view CONNECTING_MESSAGE = "Connecting to provider stream.";
inline constexpr std::string_view STOPPING_MESSAGE = "Closing provider stream.";
inline constexpr std::string_view AUTHENTICATING_MESSAGE = "Authenticating provider stream.";
inline constexpr std::string_view CONNECTED_MESSAGE = "Provider stream connected.";
inline constexpr std::string_view INVALID_MESSAGE_MESSAGE = "Provider returned an invalid streaming message.";
inline constexpr std::string_view DISCONNECTED_MESSAGE = "Provider stream disconnected.";
inline constexpr std::string_view STREAMING_ERROR_MESSAGE = "Provider streaming error.";
inline constexpr std::string_view STALE_MESSAGE = "Provider stream is stale; reconnecting.";
inline constexpr std::string_view RECONNECT_LIMIT_MESSAGE = "Provider reconnect limit reached.";
inline constexpr std::string_view RECONNECT_SCHEDULED_MESSAGE = "Provider stream reconnect scheduled.";
inline constexpr std::string_view RECONNECTING_MESSAGE = "Reconnecting to provider stream.";

struct ReconnectPolicy {
    double initial_seconds = 1.0;
    double maximum_seconds = 30.0;
    double multiplier = 2.0;
    double jitter_fraction = 0.15;
    std::optional<int> maximum_attempts; // none: no limit

    // The wait before reconnect attempt `attempt` (1 or more; std::invalid_argument
    // RECONNECT_ATTEMPT_MESSAGE below 1): base = initial × multiplier^(attempt − 1) capped at the
    // maximum (never overflowing, whatever the count), plus base × jitter × (2r − 1), clamped to
    // 0..maximum. `random_value` returns r in 0..1; 0.5 when absent (no jitter).
    double delay(int attempt, const std::function<double()>& random_value = {}) const;
    bool permits(int attempt) const;

    bool operator==(const ReconnectPolicy&) const = default;
};

struct DecodedFrame {
    std::vector<TradeEvent> trades;
    bool authenticated = false; // the frame confirms authentication
};

// The provider's wire format. decode throws on a frame it cannot read; the payload makers return
// none (or an empty text) when there is nothing to send.
struct StreamCodecs {
    std::function<DecodedFrame(const std::string& text, core::UtcTime received_at)> decode;
    std::function<std::optional<std::string>(const security::ProviderCredentials&)> authentication_payload;
    std::function<std::optional<std::string>(const std::vector<std::string>& symbols)> subscribe_payload;
    std::function<std::optional<std::string>(const std::vector<std::string>& symbols)> unsubscribe_payload;
};

struct StreamingConnectionOptions {
    std::optional<int> subscription_limit;
    double stale_after_seconds = 15.0;
    ReconnectPolicy reconnect_policy{};
    // Wall-clock UTC by default; must outlive the connection. Stamps statuses and receipt times,
    // and measures staleness unless a staleness clock is given.
    const core::UtcClock* clock = nullptr;
    // When given (and outliving the connection), the last frame's age is measured on it instead,
    // so a step of the system clock neither keeps a silent stream fresh nor makes a live one stale.
    const core::MonotonicClock* staleness_clock = nullptr;
    // Runs a reconnect after the policy's delay (whole milliseconds, truncated); without one a
    // scheduled reconnect waits until disconnect().
    core::ScheduleFn schedule;
};

class StreamingConnection {
public:
    using TradeListener = std::function<void(const TradeEvent&)>;
    using StatusListener = std::function<void(const StreamStatus&)>;

    // Installs the connection's four handlers on the transport and sends nothing. The provider
    // id is trimmed and lower-cased. std::invalid_argument for a null transport or a subscription
    // limit below 1.
    StreamingConnection(std::string_view provider, security::ProviderCredentials credentials,
                        std::unique_ptr<StreamTransport> transport, StreamCodecs codecs,
                        StreamingConnectionOptions options = {});
    ~StreamingConnection();
    StreamingConnection(const StreamingConnection&) = delete;
    StreamingConnection& operator=(const StreamingConnection&) = delete;

    const std::string& provider() const { return _provider; }
    StreamState state() const { return _state; }
    int attempt() const { return _attempt; }
    bool reconnect_pending() const { return _reconnect_pending; }
    bool manual_close() const { return _manual_close; }
    std::optional<core::UtcTime> last_frame_at() const { return _last_frame_at; }
    // The book's symbols, ascending.
    std::vector<std::string> symbols() const { return _book.symbols(); }

    // Called in registration order over a copy of the list taken at delivery; a listener's
    // failure reaches whoever caused the delivery.
    void add_trade_listener(TradeListener listener);
    void add_status_listener(StatusListener listener);

    // From disconnected, error or stale: CONNECTING, then open; otherwise nothing.
    void connect();
    // STOPPING, then close; no reconnect follows.
    void disconnect();
    // Book changes (their std::invalid_argument reaches the caller); while CONNECTED the added or
    // removed symbols are sent at once. StreamingError when the transport cannot send.
    SubscriptionChange subscribe(const std::vector<std::string>& symbols);
    SubscriptionChange unsubscribe(const std::vector<std::string>& symbols);

    // True while CONNECTED and the last frame is at most the staleness window old (by the
    // staleness clock when given, else by the UTC clock, where a clock jump counts as elapsed
    // time); past it: STALE, close, reconnect request, false. Not CONNECTED: false, no change.
    bool health_check();

private:
    void _enter(StreamState state, std::string_view message);
    void _on_opened();
    void _on_message(const std::string& text);
    void _on_closed();
    void _on_failed(const std::string& text);
    void _connected_step();
    void _request_reconnect();
    void _run_scheduled_reconnect();
    void _send(const std::optional<std::string>& payload);
    void _deliver(const TradeEvent& trade);
    void _mark_traffic(core::UtcTime at);

    std::string _provider;
    security::ProviderCredentials _credentials;
    std::unique_ptr<StreamTransport> _transport;
    StreamCodecs _codecs;
    SubscriptionBook _book;
    double _stale_after_seconds;
    ReconnectPolicy _policy;
    const core::UtcClock* _clock;
    const core::MonotonicClock* _staleness_clock;
    core::ScheduleFn _schedule;

    StreamState _state = StreamState::disconnected;
    int _attempt = 0;
    std::optional<core::UtcTime> _last_frame_at;
    std::optional<core::MonotonicTime> _last_frame_monotonic;
    bool _manual_close = false;
    bool _reconnect_pending = false;
    std::vector<TradeListener> _trade_listeners;
    std::vector<StatusListener> _status_listeners;
    // Scheduled reconnects hold a weak view of this, so one that runs after destruction is inert.
    std::shared_ptr<StreamingConnection*> _self;
};

} // namespace kelvoro::streaming
