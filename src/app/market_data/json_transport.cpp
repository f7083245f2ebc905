/*
 * Turns one GET into a parsed JSON value or an exception. Both get_json() forms meet in the
 * JsonRequest one, which combines the caller's fields with the transport's clamped settings and
 * sends them through the borrowed client. It then checks the status, the announced length and the
 * real body size, in that order, before parsing. The constructor fixes the settings and the calls
 * only read them.
 */
#include "app/market_data/json_transport.h"

#include "app/market_data/contracts.h"
#include "app/net/http_headers.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace kelvoro::market_data {

namespace {

constexpr double MIN_TIMEOUT_SECONDS = 0.5;
constexpr double MAX_TIMEOUT_SECONDS = 120.0;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// libcurl reads 0 as "no time-out", and a non-finite double has no duration: neither may pass.
double clamp_timeout(double seconds, double fallback) {
    // This test must come before the clamp: NaN compares false with both bounds, so std::clamp
    // would hand it on.
    if (!std::isfinite(seconds)) {
        return fallback;
    }
    // Finite values are pulled to the nearest bound: 0.2 becomes 0.5 and 500 becomes 120.
    return std::clamp(seconds, MIN_TIMEOUT_SECONDS, MAX_TIMEOUT_SECONDS);
}

// Expects a value that clamp_timeout() has bounded, so the result lies between 500 and 120000 and
// cannot round down to 0.
std::chrono::milliseconds to_milliseconds(double seconds) {
    return std::chrono::milliseconds{static_cast<std::int64_t>(std::llround(seconds * 1000.0))};
}

// True when the announced length is above the cap. Digits beyond any integer type are above it
// too; anything but digits (after blanks) is not a whole number.
bool content_length_exceeds(std::string_view announced, std::size_t cap) {
    const std::string_view digits = trim_blanks(announced);
    // The empty test is needed because all_of is true for an empty range. A sign or a list such as
    // "12, 12" is refused here as well.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw std::invalid_argument(std::string(INVALID_CONTENT_LENGTH_MESSAGE));
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // 18446744073709551616 is one more than a uint64 can hold; from_chars then leaves value at 0,
    // which would otherwise pass as a small length.
    if (error == std::errc::result_out_of_range) {
        return true;
    }
    return error != std::errc{} || end != digits.data() + digits.size() || value > cap;
}

} // namespace

std::string http_status_failure_message(int status) {
    return "Provider HTTP request failed with status " + std::to_string(status) + ".";
}

std::optional<double> retry_after_from_header(std::string_view value) {
    return net::parse_retry_after(value);
}

JsonTransport::JsonTransport(net::HttpClient& client, double timeout_seconds, std::size_t max_response_bytes)
    : _client(&client), _timeout_seconds(clamp_timeout(timeout_seconds, DEFAULT_TRANSPORT_TIMEOUT_SECONDS)),
      _max_response_bytes(max_response_bytes) {}

net::HeaderList JsonTransport::effective_headers(const net::HeaderList& caller_headers) {
    net::HeaderList headers{{"User-Agent", std::string(DEFAULT_USER_AGENT)}};
    for (const auto& caller : caller_headers) {
        auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& header) {
            return net::header_name_equals(header.first, caller.first);
        });
        // The whole pair is replaced in place, so the caller's spelling of the name is sent and
        // the position stays. Accept: a followed by ACCEPT: b leaves one entry, ACCEPT: b.
        if (same != headers.end()) {
            *same = caller;
        } else {
            headers.push_back(caller);
        }
    }
    return headers;
}

json::Value JsonTransport::get_json(const std::string& url, const net::HeaderList& headers,
                                    std::optional<double> timeout_seconds) const {
    return get_json(JsonRequest{.url = url, .headers = headers, .timeout_seconds = timeout_seconds});
}

json::Value JsonTransport::get_json(const JsonRequest& request) const {
    net::HttpRequest http;
    http.method = "GET";
    http.url = request.url;
    http.query = request.query;
    http.headers = effective_headers(request.headers);
    // A non-finite per-call value falls back to the transport's own time-out, which the
    // constructor has already clamped.
    http.timeout =
        to_milliseconds(request.timeout_seconds ? clamp_timeout(*request.timeout_seconds, _timeout_seconds)
                                                : _timeout_seconds);
    if (request.total_timeout_seconds) {
        http.total_timeout = to_milliseconds(clamp_timeout(*request.total_timeout_seconds, _timeout_seconds));
    }
    // The client refuses an announced length above the cap before reading and stops a streamed
    // body at its first byte past the cap.
    http.max_body_bytes = _max_response_bytes;
    http.follow_redirects = true;
    http.decode_content = false;

    net::HttpResponse response;
    try {
        response = _client->send(http);
    } catch (const net::HttpError& error) {
        if (error.kind() == net::HttpErrorKind::too_large) {
            throw FabricProviderError(std::string(RESPONSE_TOO_LARGE_MESSAGE));
        }
        throw FabricProviderError(std::string(NETWORK_FAILURE_MESSAGE));
    }

    // Tested ahead of the general status check, which would also catch 429 but lose the waiting
    // time.
    if (response.status == 429) {
        const std::optional<std::string> retry_after = response.header("Retry-After");
        throw RateLimited(retry_after ? retry_after_from_header(*retry_after) : std::nullopt);
    }
    if (response.status < 200 || response.status > 299) {
        throw FabricProviderError(http_status_failure_message(response.status));
    }
    // A blank header counts as absent. A malformed one raises std::invalid_argument, which leaves
    // this method unconverted. A length equal to the cap passes.
    if (const std::optional<std::string> length = response.header("Content-Length");
        length && !trim_blanks(*length).empty() && content_length_exceeds(*length, _max_response_bytes)) {
        throw FabricProviderError(std::string(RESPONSE_TOO_LARGE_MESSAGE));
    }
    // Measures what really arrived, so the cap also holds when the length was missing or
    // understated.
    if (response.body.size() > _max_response_bytes) {
        throw FabricProviderError(std::string(RESPONSE_TOO_LARGE_MESSAGE));
    }
    try {
        return json::parse(response.body);
    } catch (const json::JsonParseError&) {
        throw FabricProviderError(std::string(MALFORMED_JSON_MESSAGE));
    }
}

} // namespace kelvoro::market_data
