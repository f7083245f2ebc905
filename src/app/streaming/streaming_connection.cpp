/*
 * Drives one provider stream by turning owner calls and transport callbacks into state changes,
 * each announced through _enter. A normal run goes from connect() to the opened callback, through
 * authentication if the codec yields a payload, then to the connected step that sends the whole
 * book; later frames are decoded and handed to the trade listeners. Closes, failures and staleness
 * meet in _request_reconnect, where _manual_close and _reconnect_pending decide whether an attempt
 * is scheduled. Staleness is noticed only when the owner calls health_check(), as no timer here
 * does so.
 */
#include "app/streaming/streaming_connection.h"

#include "app/core/text.h"
#include "app/security/redaction.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace kelvoro::streaming {

// With the defaults, attempt 3 has a base of 1 × 2² = 4 s, and r = 1 adds 0.6 s. Attempt 6 would
// be 32 s and is cut to 30 s; from there jitter can only shorten the wait, as the last clamp uses
// the same maximum.
double ReconnectPolicy::delay(int attempt, const std::function<double()>& random_value) const {
    if (attempt < 1) {
        throw std::invalid_argument(std::string(RECONNECT_ATTEMPT_MESSAGE));
    }
    // pow saturates to infinity instead of raising, and the comparison also catches the NaN of
    // 0 × infinity, so the cap holds for any attempt count.
    double base = initial_seconds * std::pow(multiplier, static_cast<double>(attempt) - 1.0);
    if (!(base <= maximum_seconds)) {
        base = maximum_seconds;
    }
    const double r = random_value ? random_value() : 0.5;
    const double jitter = base * jitter_fraction * (2.0 * r - 1.0);
    return std::min(std::max(base + jitter, 0.0), maximum_seconds);
}

bool ReconnectPolicy::permits(int attempt) const {
    return !maximum_attempts || attempt <= *maximum_attempts;
}

StreamingConnection::StreamingConnection(std::string_view provider, security::ProviderCredentials credentials,
                                         std::unique_ptr<StreamTransport> transport, StreamCodecs codecs,
                                         StreamingConnectionOptions options)
    : _provider(text::lower(text::strip(provider))), _credentials(std::move(credentials)),
      _transport(std::move(transport)), _codecs(std::move(codecs)), _book(options.subscription_limit),
      _stale_after_seconds(options.stale_after_seconds), _policy(options.reconnect_policy),
      _clock(options.clock ? options.clock : &core::system_utc_clock()),
      _staleness_clock(options.staleness_clock), _schedule(std::move(options.schedule)),
      _self(std::make_shared<StreamingConnection*>(this)) {
    if (!_transport) {
        throw std::invalid_argument("A stream transport is required.");
    }
    // The handlers capture the raw this pointer, which holds because the class cannot be copied
    // and the destructor replaces them.
    _transport->set_callbacks(StreamCallbacks{
        [this] { _on_opened(); },
        [this](const std::string& text) { _on_message(text); },
        [this] { _on_closed(); },
        [this](const std::string& text) { _on_failed(text); },
    });
}

StreamingConnection::~StreamingConnection() {
    // Drops the lasting strong reference, so a scheduled reconnect that fires later fails to lock
    // its weak pointer. The handlers below are replaced by empty lambdas because calling an empty
    // std::function would throw.
    _self.reset();
    // The transport outlives nothing of ours, but it may still report while it winds down.
    _transport->set_callbacks(
        StreamCallbacks{[] {}, [](const std::string&) {}, [] {}, [](const std::string&) {}});
}

void StreamingConnection::add_trade_listener(TradeListener listener) {
    _trade_listeners.push_back(std::move(listener));
}

void StreamingConnection::add_status_listener(StatusListener listener) {
    _status_listeners.push_back(std::move(listener));
}

// The state is stored before the listeners run, so state() agrees with the status they receive.
// The status also captures _attempt, so callers change the counter first. Iterating over a copy
// lets a listener register another without invalidating the loop; the newcomer hears the next
// status.
void StreamingConnection::_enter(StreamState state, std::string_view message) {
    _state = state;
    const StreamStatus status{_provider, state, security::redact_secrets(message), _clock->now(), _attempt};
    const auto listeners = _status_listeners;
    for (const auto& listener : listeners) {
        listener(status);
    }
}

void StreamingConnection::_deliver(const TradeEvent& trade) {
    const auto listeners = _trade_listeners;
    for (const auto& listener : listeners) {
        listener(trade);
    }
}

void StreamingConnection::connect() {
    // In the other states an attempt, a live stream, a scheduled reconnect or a close is already
    // under way, so the call is dropped, not queued.
    if (_state != StreamState::disconnected && _state != StreamState::error && _state != StreamState::stale) {
        return;
    }
    _manual_close = false;
    _reconnect_pending = false;
    _enter(StreamState::connecting, CONNECTING_MESSAGE);
    _transport->open();
}

void StreamingConnection::disconnect() {
    // Set before close(), because closed() may fire from inside it, and _on_closed would otherwise
    // schedule a reconnect. The flag stays set until the next connect().
    _manual_close = true;
    _reconnect_pending = false;
    _enter(StreamState::stopping, STOPPING_MESSAGE);
    _transport->close();
}

SubscriptionChange StreamingConnection::subscribe(const std::vector<std::string>& symbols) {
    SubscriptionChange change = _book.subscribe(symbols);
    // Outside connected the change rests in the book alone, and _connected_step sends the full
    // book later. The book is already updated when _send throws, so a failed send does not undo
    // it.
    if (!change.added.empty() && _state == StreamState::connected && _codecs.subscribe_payload) {
        _send(_codecs.subscribe_payload(change.added));
    }
    return change;
}

SubscriptionChange StreamingConnection::unsubscribe(const std::vector<std::string>& symbols) {
    SubscriptionChange change = _book.unsubscribe(symbols);
    if (!change.removed.empty() && _state == StreamState::connected && _codecs.unsubscribe_payload) {
        _send(_codecs.unsubscribe_payload(change.removed));
    }
    return change;
}

bool StreamingConnection::health_check() {
    if (_state != StreamState::connected) {
        return false;
    }
    // An age of zero stands when no frame time exists, which counts as fresh.
    double age = 0.0;
    if (_staleness_clock != nullptr) {
        if (_last_frame_monotonic) {
            age = std::chrono::duration<double>(_staleness_clock->now() - *_last_frame_monotonic).count();
        }
    } else if (_last_frame_at) {
        // The difference is counted in microseconds: 15,000,000 gives 15.0 and still passes the
        // default window, 15,000,001 does not.
        age = static_cast<double>((_clock->now() - *_last_frame_at).count()) / 1e6;
    }
    if (age <= _stale_after_seconds) {
        return true;
    }
    _enter(StreamState::stale, STALE_MESSAGE);
    _transport->close();
    // If close() already ran _on_closed and that scheduled a reconnect, the pending flag turns
    // this second request into a no-op.
    _request_reconnect();
    return false;
}

void StreamingConnection::_send(const std::optional<std::string>& payload) {
    if (!payload || payload->empty()) {
        return;
    }
    try {
        _transport->send(*payload);
    } catch (...) {
        // The transport's own failure may name the address; only the fixed text leaves here.
        throw StreamingError();
    }
}

void StreamingConnection::_on_opened() {
    _reconnect_pending = false;
    // Any successful open restarts the back-off at the first delay, even before authentication is
    // confirmed.
    _attempt = 0;
    std::optional<std::string> authentication;
    if (_codecs.authentication_payload) {
        authentication = _codecs.authentication_payload(_credentials);
    }
    if (authentication && !authentication->empty()) {
        // The state has to be authenticating before a reply is handled, since _on_message ignores
        // a confirmation in any other state.
        _enter(StreamState::authenticating, AUTHENTICATING_MESSAGE);
        _send(authentication);
        return;
    }
    _connected_step();
}

void StreamingConnection::_mark_traffic(core::UtcTime at) {
    _last_frame_at = at;
    if (_staleness_clock != nullptr) {
        _last_frame_monotonic = _staleness_clock->now();
    }
}

void StreamingConnection::_connected_step() {
    // Restarts the silence measurement for the new connection. Otherwise, after a 60 s outage,
    // health_check() would compare the previous connection's last frame with the 15 s window and
    // close the new one at once.
    _mark_traffic(_clock->now());
    _enter(StreamState::connected, CONNECTED_MESSAGE);
    if (_book.size() > 0 && _codecs.subscribe_payload) {
        _send(_codecs.subscribe_payload(_book.symbols()));
    }
}

void StreamingConnection::_on_message(const std::string& text) {
    const core::UtcTime received_at = _clock->now();
    DecodedFrame frame;
    try {
        // A frame that fails to decode is not marked as traffic; it takes the failure path with a
        // fixed text, so the exception's own wording is not shown.
        frame = _codecs.decode(text, received_at);
    } catch (...) {
        _on_failed(std::string(INVALID_MESSAGE_MESSAGE));
        return;
    }
    _mark_traffic(received_at);
    // The state check keeps a repeated confirmation from sending the subscriptions again. Trades
    // carried by the confirming frame are still delivered, after the connected status.
    if (frame.authenticated && _state == StreamState::authenticating) {
        _connected_step();
    }
    for (const auto& trade : frame.trades) {
        _deliver(trade);
    }
}

void StreamingConnection::_on_closed() {
    if (_manual_close) {
        _enter(StreamState::disconnected, DISCONNECTED_MESSAGE);
        return;
    }
    _request_reconnect();
}

void StreamingConnection::_on_failed(const std::string& text) {
    std::string message = security::redact_secrets(text);
    if (message.empty()) {
        message = std::string(STREAMING_ERROR_MESSAGE);
    }
    _enter(StreamState::error, message);
    // During a requested close a failure is still reported as error, but no new attempt follows.
    if (!_manual_close) {
        _request_reconnect();
    }
}

void StreamingConnection::_request_reconnect() {
    // A transport may report both failed() and closed() for one drop; the pending flag makes them
    // share one scheduled attempt.
    if (_reconnect_pending || _manual_close) {
        return;
    }
    // Holds at INT_MAX because signed overflow is undefined. With a maximum of 3, the fourth
    // request computes 4, is refused and leaves the stream in error.
    const int next = _attempt == INT_MAX ? INT_MAX : _attempt + 1;
    if (!_policy.permits(next)) {
        _attempt = next;
        _enter(StreamState::error, RECONNECT_LIMIT_MESSAGE);
        return;
    }
    _reconnect_pending = true;
    _attempt = next;
    _enter(StreamState::reconnecting, RECONNECT_SCHEDULED_MESSAGE);
    if (!_schedule) {
        return;
    }
    // No random source is passed, so r is 0.5 and the jitter is zero: the default waits are 1, 2,
    // 4, 8, 16 and then 30 s.
    const double seconds = _policy.delay(_attempt);
    const auto delay = std::chrono::milliseconds{static_cast<std::int64_t>(seconds * 1000.0)};
    std::weak_ptr<StreamingConnection*> weak = _self;
    _schedule(delay, [weak] {
        if (const auto self = weak.lock()) {
            (*self)->_run_scheduled_reconnect();
        }
    });
}

void StreamingConnection::_run_scheduled_reconnect() {
    // Cleared before open(), so a failure reported from inside it can schedule the next attempt.
    _reconnect_pending = false;
    if (_manual_close) {
        return;
    }
    _enter(StreamState::connecting, RECONNECTING_MESSAGE);
    _transport->open();
}

} // namespace kelvoro::streaming
