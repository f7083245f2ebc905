#pragma once
// The libcurl implementation of HttpClient. One request at a time per call; the object holds no
// connection or handle between calls, so one instance may serve any number of threads at once.
#include "app/net/http_client.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelvoro::net {

// Initialises libcurl for the process. Call once at start, before any thread is started; later
// calls (and the lazy call every CurlHttpClient makes) do nothing.
void initialise_http_library();

// The per-wait time-out a caller's setting maps to: a zero, negative (or, for the seconds form,
// non-finite) value becomes 12 s, anything else is clamped to 0.5-120 s. libcurl reads 0 as
// "no time-out", so no unclamped value ever reaches it.
std::chrono::milliseconds clamp_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds clamp_timeout_seconds(double seconds);
// The overall ceiling of one request: the request's own ceiling (clamped like a time-out) or
// twice the per-wait time-out, at most 60 s.
std::chrono::milliseconds overall_ceiling(const HttpRequest& request);

struct CurlHttpClientOptions {
    // Tests only: trust this CA bundle (PEM file) instead of the system's.
    std::optional<std::string> ca_bundle_path;
    // Tests only: CURLOPT_CONNECT_TO entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", so that
    // a public-looking https address reaches a loopback server.
    std::vector<std::string> connect_to;
    // Whether the proxy variables of the environment apply; tests turn it off so a loopback
    // server is reached directly.
    bool use_environment_proxy = true;
};

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(CurlHttpClientOptions options = {});

    // Blocks the calling thread; see HttpClient. Thread-safe.
    HttpResponse send(const HttpRequest& request) override;

private:
    CurlHttpClientOptions _options;
};

} // namespace kelvoro::net
