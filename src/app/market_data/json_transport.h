#pragma once
// The small HTTPS JSON client of the fabric's own adapters and of the analyst clients: one GET,
// bounded in time and size, every failure turned into a FabricProviderError or RateLimited whose
// text holds no address, header, key or response content.
//
// It does not retry, cache, decompress, pace or authenticate: keys travel in the caller's query
// or headers, and pacing belongs to the execution gates.
//
// Thread safety: a transport holds only its settings and a borrowed client, so one instance (or
// any copy) serves concurrent calls; each call blocks its own thread. The HttpClient must outlive
// every transport that borrows it.
#include "app/core/json.h"
#include "app/net/http_client.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::market_data {

inline constexpr std::string_view DEFAULT_USER_AGENT = "Kelvoro/1.3 (Pellowan; market-data client)";

inline constexpr double DEFAULT_TRANSPORT_TIMEOUT_SECONDS = 6.0;
inline constexpr std::size_t DEFAULT_MAX_RESPONSE_BYTES = 8388608; // 8 MiB

inline constexpr std::string_view RESPONSE_TOO_LARGE_MESSAGE =
    "Provider response exceeds the configured safety limit.";
inline constexpr std::string_view NETWORK_FAILURE_MESSAGE = "Provider network request failed.";
inline constexpr std::string_view MALFORMED_JSON_MESSAGE = "Provider returned malformed JSON.";
// Only when a client hands over a Content-Length it did not check itself (libcurl refuses a
// malformed one as a network failure first).
inline constexpr std::string_view INVALID_CONTENT_LENGTH_MESSAGE =
    "Provider response has an invalid Content-Length.";

// "Provider HTTP request failed with status 401." (callers tell 401 and 403 apart by the digits).
std::string http_status_failure_message(int status);

// The Retry-After header as a number of seconds; none when it is empty, an HTTP date or not a
// finite number.
std::optional<double> retry_after_from_header(std::string_view value);

// One GET as the adapters build it: the query pairs are form-encoded in order after `url`.
struct JsonRequest {
    std::string url{};         // https address, without the query or with one already encoded
    net::QueryList query{};    // form-encoded in order
    net::HeaderList headers{}; // laid over the default User-Agent
    // Per-wait time-out replacing the transport's own (connect, and no byte for that long).
    std::optional<double> timeout_seconds{};
    // Ceiling of the whole request; none lets the client use twice the time-out, at most 60 s.
    // Quote requests pass their own time-out so that a byte drip cannot hold a quote worker.
    std::optional<double> total_timeout_seconds{};

    bool operator==(const JsonRequest&) const = default;
};

class JsonTransport final {
public:
    // The time-out is clamped to 0.5-120 s (a non-finite or non-positive value gives the default).
    explicit JsonTransport(net::HttpClient& client,
                           double timeout_seconds = DEFAULT_TRANSPORT_TIMEOUT_SECONDS,
                           std::size_t max_response_bytes = DEFAULT_MAX_RESPONSE_BYTES);

    double timeout_seconds() const { return _timeout_seconds; }
    std::size_t max_response_bytes() const { return _max_response_bytes; }

    // The decoded JSON value of the body, whatever its type; callers check the shape.
    // Throws RateLimited for 429, FabricProviderError for every other failure (texts above),
    // std::invalid_argument for a Content-Length that is not a whole number.
    json::Value get_json(const std::string& url, const net::HeaderList& headers = {},
                         std::optional<double> timeout_seconds = std::nullopt) const;
    json::Value get_json(const JsonRequest& request) const;

    // The headers sent for `caller_headers`: User-Agent first, a caller's own User-Agent (any
    // case) replacing it, the others after it in order; a repeated name keeps its last value.
    static net::HeaderList effective_headers(const net::HeaderList& caller_headers);

private:
    net::HttpClient* _client;
    double _timeout_seconds;
    std::size_t _max_response_bytes;
};

} // namespace kelvoro::market_data
