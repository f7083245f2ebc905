#pragma once
// The shared vocabulary of the live trade stream: the state of a provider stream, the trade and
// status records it produces, its error type and the transport seam the socket work sits behind.
//
// Threading: everything on this path runs on the thread that owns the connection (the GUI
// thread); the records are immutable values and may be copied to any thread.
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/security/credentials.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::streaming {

// In declaration order; each member's text is its name in lower case, and shown upper-cased.
enum class StreamState {
    disconnected,   // initial; a requested close has completed
    connecting,     // the transport was asked to open
    authenticating, // opened and an authentication frame sent; confirmation awaited
    connected,      // subscriptions sent, staleness watched
    reconnecting,   // a reconnect is scheduled
    stale,          // no frame within the staleness window; the transport is being closed
    error,          // the transport failed, a frame failed to decode, or the reconnect limit was hit
    stopping,       // a requested close is under way
};

// "disconnected", "connecting", ...
std::string_view to_text(StreamState state);
// The exact text of a member, else nullopt.
std::optional<StreamState> stream_state_from_text(std::string_view text);

// One trade as the provider reported it. Price and size keep the decimal form they arrived in
// (187.5 and 187.50 are different texts of one value).
struct TradeEvent {
    std::string provider; // lower-case provider id
    std::string symbol;   // upper case
    core::Decimal price;  // > 0
    core::Decimal size;   // >= 0; a trade of size 0 is valid
    core::UtcTime timestamp;
    std::optional<std::string> event_id; // the provider's own trade id, where its protocol has one
    std::vector<std::string> conditions;
    std::optional<core::UtcTime> received_at; // arrival of the carrying frame, by the connection's clock

    bool operator==(const TradeEvent&) const = default;
};

// One entry into a state (also when it repeats the previous one).
struct StreamStatus {
    std::string provider;
    StreamState state = StreamState::disconnected;
    std::string message; // already through redact_secrets: safe to show
    core::UtcTime changed_at;
    int attempt = 0; // the reconnect attempt counter at that moment

    bool operator==(const StreamStatus&) const = default;
};

inline constexpr std::string_view STREAM_SEND_FAILED_MESSAGE = "Provider stream send failed safely.";

// The stream's own failure; its message is safe to log and show and no cause is attached.
class StreamingError : public std::runtime_error {
public:
    explicit StreamingError(std::string_view message = STREAM_SEND_FAILED_MESSAGE)
        : std::runtime_error(std::string(message)) {}
};

// What a transport reports. A callback may run from inside open() or close() or later from the
// owner's event loop. failed() carries a short text without address or key.
struct StreamCallbacks {
    std::function<void()> opened;
    std::function<void(const std::string& text)> message;
    std::function<void()> closed;
    std::function<void(const std::string& text)> failed;
};

// The socket side of one stream. Network conditions never raise from open() or close(); they
// come back through the callbacks.
class StreamTransport {
public:
    virtual ~StreamTransport() = default;

    // Replaces the callbacks installed before.
    virtual void set_callbacks(StreamCallbacks callbacks) = 0;
    // Starts a connection attempt and returns at once. Called again after a failure or a close,
    // and also while an earlier connection is still up: a fresh connection then replaces it.
    virtual void open() = 0;
    // Sends one text payload (a transport may split it into several frames by its own rules);
    // throws when it cannot.
    virtual void send(const std::string& payload) = 0;
    // Asks for an orderly close and returns; closed() follows once the close has completed.
    virtual void close() = 0;

protected:
    StreamTransport() = default;
    StreamTransport(const StreamTransport&) = default;
    StreamTransport& operator=(const StreamTransport&) = default;
};

// Makes the transport for one provider from its stored key set.
using StreamTransportFactory = std::function<std::unique_ptr<StreamTransport>(
    std::string_view provider, const security::ProviderCredentials& credentials)>;

} // namespace kelvoro::streaming
