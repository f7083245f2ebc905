#pragma once
// The one HTTP seam of the program: every outside request of subsystems 2 to 5 goes through an
// HttpClient. The real implementation (CurlHttpClient) sits over libcurl; tests use fakes
// (tests/support) or real loopback servers.
//
// Safety rules every implementation keeps:
// - error messages are fixed texts: never the URL, a header, a key or any part of the body;
// - bodies are bounded (max_body_bytes, checked on an announced Content-Length before reading
//   and on the bytes received, decoded size when decoding was asked);
// - redirects are followed by hand (at most 5 hops, https only unless the request allows http
//   for tests, never a downgrade), each hop passed to the caller's veto first; on a hop to another
//   host or port no caller header is sent on, so a key in a custom header never leaves its host.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using QueryList = std::vector<std::pair<std::string, std::string>>;

// Why a request failed, for callers that map failures to their own messages and codes.
enum class HttpErrorKind {
    invalid_url,      // not an absolute http(s) URL with a host
    resolve,          // host name not resolved
    connect,          // could not connect (refused, unreachable)
    connect_timeout,  // no connection within the time-out
    timeout,          // connected, then no byte for the time-out, or the overall ceiling passed
    tls,              // TLS handshake or certificate verification failed
    send,             // failed while sending
    receive,          // failed while receiving (closed mid-body, bad chunking, ...)
    too_large,        // announced or received body above max_body_bytes
    redirect_refused, // the veto hook, a downgrade, a non-http(s) target or too many hops
    decode,           // gzip/deflate decoding failed
    cancelled,        // the request's cancel check answered true
};

class HttpError : public std::runtime_error {
public:
    HttpError(HttpErrorKind kind, const std::string& safe_message)
        : std::runtime_error(safe_message), _kind(kind) {}
    HttpErrorKind kind() const { return _kind; }

private:
    HttpErrorKind _kind;
};

struct RedirectHop {
    std::string from_url;
    std::string to_url; // absolute, resolved against from_url
    int status = 0;
};

struct HttpRequest {
    std::string method = "GET";
    // Absolute URL without query, or with a query already encoded by the caller.
    std::string url;
    // Appended in order, form-encoded ("&" joined, "+" never used for blanks: %20).
    QueryList query;
    HeaderList headers;
    std::string body; // for POST
    // Per-wait time-out (connect including the TLS handshake, and no byte received for that
    // long). Clamped to 0.5-120 s; zero or negative gives 12 s (see clamp_timeout).
    std::chrono::milliseconds timeout{6000};
    // Overall ceiling of one request, redirect hops included; absent = twice the time-out, at
    // most 60 s. A given ceiling is clamped like the time-out.
    std::optional<std::chrono::milliseconds> total_timeout;
    std::size_t max_body_bytes = 8 * 1024 * 1024;
    // Follow redirects by hand (at most max_redirects hops).
    bool follow_redirects = true;
    int max_redirects = 5;
    // Called before each hop is followed; false refuses it (HttpError redirect_refused).
    std::function<bool(const RedirectHop&)> redirect_veto;
    // Send "Accept-Encoding: gzip, deflate" and decode by Content-Encoding; the body bound then
    // applies to the decoded size too.
    bool decode_content = false;
    // Tests only: allow plain http URLs and redirects between them (loopback servers).
    bool allow_insecure_http = false;
    // Polled while the request runs (about every tenth of a second and on each received chunk);
    // true aborts it with HttpError cancelled. Called on the sending thread.
    std::function<bool()> cancel_check;
};

struct HttpResponse {
    int status = 0;
    // Headers of the final response, in order, names as received.
    HeaderList headers;
    std::string body;
    // The address that answered last (after redirects).
    std::string final_url;

    // Case-insensitive header look-up (first match).
    std::optional<std::string> header(std::string_view name) const;
};

// ASCII case-insensitive comparison of header names.
bool header_name_equals(std::string_view a, std::string_view b);

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Blocks the calling thread. Any status is a response (4xx and 5xx included); transport
    // failures throw HttpError.
    virtual HttpResponse send(const HttpRequest& request) = 0;
};

} // namespace kelvoro::net
