#pragma once
// The libcurl implementation of HttpClient. One request at a time per call; the object holds no
// connection or handle between calls, so one instance may serve any number of threads at once.
// Making a client does not touch libcurl: the first request loads it (see curl_library.h), on the
// thread that sends it.
#include "app/net/http_client.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvoro::net {

class CurlLibrary;

// Loads and initialises the process's libcurl on the calling thread, or waits for the load that
// begin_loading_http_library started; later calls return at once. Every request does this itself.
// Throws HttpLibraryError when libcurl cannot be loaded.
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
    // Tests only: the libcurl to send through instead of the process's.
    std::shared_ptr<CurlLibrary> library;
};

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(CurlHttpClientOptions options = {});

    // Blocks the calling thread; see HttpClient. Thread-safe. The first request of the process
    // may also wait for libcurl to load; HttpLibraryError when it cannot be.
    HttpResponse send(const HttpRequest& request) override;

private:
    CurlHttpClientOptions _options;
};

} // namespace kelvoro::net
