/*
 * Sends one provider request and sorts whatever comes back into a single outcome value. The checks
 * run in the order transport, status, size, UTF-8 and JSON, and the first that fails decides the
 * failure, so the body is filled only when all pass. The transport's own error kind is kept beside
 * the coarse failure because the failure code needs the finer split. The time-out is not clamped
 * during sending, so a raw setting has to be clamped first.
 */
#include "app/providers/provider_http.h"

#include "app/core/text.h"
#include "app/net/http_headers.h"
#include "app/providers/yahoo_provider.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>

namespace kelvoro::providers {

namespace {

std::chrono::milliseconds to_milliseconds(double seconds) {
    // Needs a finite value, since rounding NaN or infinity to an integer has no defined result.
    // 0.5 gives 500 ms, and a positive value under 0.0005 rounds to 0 ms.
    return std::chrono::milliseconds{static_cast<std::int64_t>(std::llround(seconds * 1000.0))};
}

ProviderHttpFailure failure_of(net::HttpErrorKind kind) {
    // With no default label, compilers can warn here when a new kind is added; the return after
    // the switch serves a value outside the enumerators.
    switch (kind) {
    case net::HttpErrorKind::too_large:
        return ProviderHttpFailure::too_large;
    case net::HttpErrorKind::resolve:
    case net::HttpErrorKind::connect:
    case net::HttpErrorKind::connect_timeout:
    case net::HttpErrorKind::timeout:
    case net::HttpErrorKind::tls:
    case net::HttpErrorKind::send:
    case net::HttpErrorKind::redirect_refused:
        return ProviderHttpFailure::network;
    case net::HttpErrorKind::invalid_url:
    case net::HttpErrorKind::receive:
    case net::HttpErrorKind::decode:
    case net::HttpErrorKind::cancelled:
        return ProviderHttpFailure::other;
    }
    return ProviderHttpFailure::other;
}

} // namespace

std::optional<std::string> failure_code(const ProviderHttpOutcome& outcome) {
    switch (outcome.failure) {
    case ProviderHttpFailure::none:
        return std::nullopt;
    case ProviderHttpFailure::status:
        if (outcome.status == 429) {
            return "rate_limited";
        }
        // 503 is a server_error; 404 falls through to refused, as does a 3xx that reaches this
        // point.
        if (outcome.status >= 500 && outcome.status <= 599) {
            return "server_error";
        }
        return "refused";
    case ProviderHttpFailure::too_large:
    case ProviderHttpFailure::not_utf8:
    case ProviderHttpFailure::invalid_json:
        return "unreadable";
    case ProviderHttpFailure::network:
    case ProviderHttpFailure::other:
        break;
    }
    // An exception other than HttpError during the send leaves this empty, so that failure has no
    // code.
    if (!outcome.error_kind) {
        return std::nullopt;
    }
    // The network failure alone is too coarse: a time-out, an unreachable host and a refused
    // redirect share it but get the codes timeout, transport and refused.
    switch (*outcome.error_kind) {
    case net::HttpErrorKind::resolve:
    case net::HttpErrorKind::connect:
    case net::HttpErrorKind::connect_timeout:
    case net::HttpErrorKind::tls:
    case net::HttpErrorKind::send:
        return "transport";
    case net::HttpErrorKind::timeout:
        return "timeout";
    case net::HttpErrorKind::receive:
    case net::HttpErrorKind::decode:
    case net::HttpErrorKind::too_large:
        return "unreadable";
    case net::HttpErrorKind::redirect_refused:
    case net::HttpErrorKind::invalid_url:
        return "refused";
    case net::HttpErrorKind::cancelled:
        return std::nullopt;
    }
    return std::nullopt;
}

double clamp_provider_timeout(double seconds) {
    // The finite test is needed because std::clamp hands NaN back unchanged. 0.1 becomes 0.5, 300
    // becomes 120, and -1 gives the default.
    if (!std::isfinite(seconds) || seconds <= 0.0) {
        return DEFAULT_PROVIDER_TIMEOUT_SECONDS;
    }
    return std::clamp(seconds, 0.5, 120.0);
}

ProviderHttpOutcome send_provider_request(net::HttpClient& client, net::HttpRequest request,
                                          double timeout_seconds, bool quote_request) {
    request.timeout = to_milliseconds(timeout_seconds);
    if (quote_request) {
        request.total_timeout = request.timeout;
    }
    request.max_body_bytes = PROVIDER_MAX_BODY_BYTES;
    request.follow_redirects = true;
    request.decode_content = false;

    ProviderHttpOutcome outcome;
    net::HttpResponse response;
    try {
        response = client.send(request);
    } catch (const net::HttpError& error) {
        outcome.failure = failure_of(error.kind());
        outcome.error_kind = error.kind();
        return outcome;
    } catch (const std::exception&) {
        outcome.failure = ProviderHttpFailure::other;
        return outcome;
    }
    outcome.status = response.status;
    if (response.status < 200 || response.status > 299) {
        outcome.failure = ProviderHttpFailure::status;
        // The body of an error answer is not copied into the outcome; status and Retry-After are
        // what remains of it.
        outcome.retry_after_seconds = net::parse_retry_after(response.header("Retry-After"));
        return outcome;
    }
    // A client that hands back more than was asked is held to the cap here as well.
    if (response.body.size() > PROVIDER_MAX_BODY_BYTES) {
        outcome.failure = ProviderHttpFailure::too_large;
        return outcome;
    }
    if (!text::is_valid_utf8(response.body)) {
        outcome.failure = ProviderHttpFailure::not_utf8;
        return outcome;
    }
    try {
        outcome.body = json::parse(response.body);
    } catch (const json::JsonParseError&) {
        outcome.failure = ProviderHttpFailure::invalid_json;
    } catch (const std::exception&) {
        outcome.failure = ProviderHttpFailure::invalid_json;
    }
    return outcome;
}

} // namespace kelvoro::providers
