#pragma once
// The one request path of the providers: a bounded HTTPS GET through the shared HttpClient whose
// outcome is sorted into the few cases the providers word their own messages for.
#include "app/core/json.h"
#include "app/net/http_client.h"

#include <optional>

namespace kelvoro::providers {

enum class ProviderHttpFailure {
    none,         // a 2xx status and a JSON body (in `body`)
    status,       // an error status (in `status`)
    network,      // resolve, connect, TLS, send, time-out or a refused redirect
    too_large,    // the body went past PROVIDER_MAX_BODY_BYTES
    not_utf8,     // the body is not UTF-8
    invalid_json, // not JSON, or nested too deeply
    other,        // any other failure while requesting or reading
};

struct ProviderHttpOutcome {
    ProviderHttpFailure failure{ProviderHttpFailure::none};
    int status{0};
    json::Value body{};
    // The transport's own reason when the request failed below HTTP.
    std::optional<net::HttpErrorKind> error_kind{};
    // The answer's Retry-After in seconds, when it had a readable one.
    std::optional<double> retry_after_seconds{};
};

// The failure code (providers::ProviderError::code) that names the outcome's kind: "transport"
// for a host that could not be reached, "timeout" for one that went silent, "rate_limited" for
// HTTP 429, "server_error" for 5xx, "refused" for any other status, "unreadable" for a body cut
// short, too large, not UTF-8 or not JSON; none for a success.
std::optional<std::string> failure_code(const ProviderHttpOutcome& outcome);

// A time-out setting as the providers use it: finite and within 0.5-120 s; zero, negative or
// non-finite gives 12 s (libcurl reads zero as "no time-out").
double clamp_provider_timeout(double seconds);

// Sends `request` with the per-wait time-out and the body cap filled in. A quote request's
// overall ceiling is its time-out itself, so a server dripping bytes cannot hold a quote worker;
// other requests keep the client's default ceiling. Never throws for a transport failure.
ProviderHttpOutcome send_provider_request(net::HttpClient& client, net::HttpRequest request,
                                          double timeout_seconds, bool quote_request);

} // namespace kelvoro::providers
