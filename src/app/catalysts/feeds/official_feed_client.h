#pragma once
// The one HTTP client of the official catalyst feeds. Each source owns its own instance, so each
// keeps its own polite spacing between requests: the spacing runs from the end of the previous
// attempt (failed or not) on a monotonic clock. The client names the program and a contact
// address in its User-Agent, asks for compressed bodies and decodes them itself, and turns every
// transport, status or decoding failure into one of three fixed, safe messages.
//
// Bounds: a raw body of at most 32 MiB, a decoded body of at most 64 MiB (a compression bomb
// stops there), 15 s per wait and the shared client's overall ceiling per request, redirects as
// the shared client follows them (at most 5 hops, https only, no caller header such as an API key
// carried to another host). Passing any of them is "temporarily unavailable".
//
// Threading: runs on the feed workers. Calls on one instance are serialised by a lock (a source
// never has two collections at once, so the lock is normally free). The spacing sleep waits on
// the cancellation event when one is given, so shutdown never waits for it; the same event
// aborts a transfer in flight.
#include "app/core/clock.h"
#include "app/core/executor.h"
#include "app/core/json.h"
#include "app/net/http_client.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::feeds {

inline constexpr std::string_view FEED_UNAVAILABLE = "Official catalyst source is temporarily unavailable.";
inline constexpr std::string_view FEED_INVALID_RESPONSE = "Official catalyst source returned an invalid response.";
inline constexpr std::string_view FEED_UNEXPECTED_RESPONSE =
    "Official catalyst source returned an unexpected response.";
inline constexpr std::string_view FEED_USER_AGENT_REFUSED = "Official-source User-Agent must include a contact email.";

inline constexpr std::size_t FEED_MAX_RAW_BYTES = 32 * 1024 * 1024;
inline constexpr std::size_t FEED_MAX_DECODED_BYTES = 64 * 1024 * 1024;
inline constexpr std::chrono::milliseconds FEED_TIMEOUT{15000};

// A feed failure with one of the three fixed messages above and no cause attached: the message
// never holds an address, a header or a key.
class FeedRequestError : public std::runtime_error {
public:
    explicit FeedRequestError(std::string_view message) : std::runtime_error(std::string(message)) {}
};

// A sleeper that returns early once the event is set (shutdown or source removal). The event is
// shared so that a worker still sleeping after its runtime is gone holds it alive.
class CancellableSleeper final : public core::Sleeper {
public:
    explicit CancellableSleeper(std::shared_ptr<const core::CancellationEvent> event) : _event(std::move(event)) {}
    void sleep_for(std::chrono::nanoseconds duration) override;

private:
    std::shared_ptr<const core::CancellationEvent> _event;
};

struct FeedClientOptions {
    const core::MonotonicClock* clock = nullptr; // the system monotonic clock when none is given
    core::Sleeper* sleeper = nullptr; // when none: waits on `cancellation` (or plainly without one)
    // Set by the runtime at shutdown or when the source is removed: the spacing sleep ends, the
    // transfer in flight aborts and the request fails as "temporarily unavailable".
    std::shared_ptr<const core::CancellationEvent> cancellation{};
    std::size_t max_raw_bytes = FEED_MAX_RAW_BYTES;
    std::size_t max_decoded_bytes = FEED_MAX_DECODED_BYTES;
    std::chrono::milliseconds timeout = FEED_TIMEOUT;
    // The whole request, redirects included; none gives the shared client's ceiling.
    std::optional<std::chrono::milliseconds> total_timeout{};
    // Tests only: plain http loopback servers.
    bool allow_insecure_http = false;
};

class OfficialFeedClient {
public:
    // Throws std::invalid_argument(FEED_USER_AGENT_REFUSED) for a user agent without "@", before
    // any request. A negative (or non-finite) interval becomes 0. `http` is shared: collections
    // own their clients, and a collection may outlive its runtime.
    OfficialFeedClient(std::shared_ptr<net::HttpClient> http, std::string user_agent,
                       double minimum_interval_seconds, FeedClientOptions options = {});

    // The decoded body. `headers` replace the defaults (User-Agent, Accept-Encoding) of the same
    // name in any letter case. Blocks for the spacing and the request.
    std::string get(std::string_view url, const net::HeaderList& headers = {});
    // The body as strict UTF-8 JSON (a byte-order mark is invalid) that must be an object.
    json::Object get_json(std::string_view url, const net::HeaderList& headers = {});

    const std::string& user_agent() const { return _user_agent; }
    double minimum_interval_seconds() const { return _interval_seconds; }

private:
    std::string _attempt(std::string_view url, const net::HeaderList& headers);

    std::shared_ptr<net::HttpClient> _http;
    std::string _user_agent;
    double _interval_seconds;
    FeedClientOptions _options;
    const core::MonotonicClock& _clock;
    std::unique_ptr<core::Sleeper> _own_sleeper;
    core::Sleeper* _sleeper;
    std::mutex _mutex;
    std::optional<core::MonotonicTime> _last_end;
};

// The body decoded by a Content-Encoding value, compared lower-cased: "gzip" (one or more
// members), "deflate" (a zlib stream), anything else or none leaves it as it is. Throws
// FeedRequestError(FEED_UNAVAILABLE) for a damaged body or one that decodes past `max_decoded`.
std::string decode_feed_body(std::string body, const std::optional<std::string>& content_encoding,
                             std::size_t max_decoded);

// Strict UTF-8 JSON object, as get_json reads a body.
json::Object parse_feed_json(std::string_view body);

} // namespace kelvoro::feeds
