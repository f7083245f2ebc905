#pragma once
// A scripted HttpClient for the tests of its users (adapters, transports, research and feed
// clients). Routes match a request by host and path, and optionally by query pairs; each route
// answers with canned responses or thrown HttpErrors, in the order they were added, the last one
// repeating. Every request is recorded, matched or not.
//
// Thread-safe: a fake may be shared with code that sends from worker threads. Handlers run
// outside the internal lock, so a handler may script further routes.
//
// The fake keeps the body bound of the real client (a canned body above max_body_bytes throws
// HttpError too_large) but follows no redirects: a canned 3xx is returned as it stands.
#include "app/net/http_client.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvoro::fakes {

// One request as the fake saw it; host, port, path and query are split out of the URL.
struct RecordedRequest {
    net::HttpRequest request;
    std::string scheme; // lower case
    std::string host;   // lower case, without port
    std::optional<int> port;
    std::string path; // as written in the URL, "/" when absent
    // The URL's own query pairs (percent-decoded, '+' kept) followed by request.query.
    net::QueryList query;
    bool matched = false;

    std::optional<std::string> header(std::string_view name) const;      // case-insensitive, first
    std::optional<std::string> query_value(std::string_view name) const; // first
};

class FakeHttpClient final : public net::HttpClient {
public:
    using Handler = std::function<net::HttpResponse(const RecordedRequest&)>;

    // The error thrown for a request no route matches (kind connect).
    static constexpr const char* UNMATCHED_MESSAGE = "No scripted route for this request.";

    // `host` matches case-insensitively and ignores the port unless it holds one ("h:8443");
    // `path` matches exactly; each `query_match` pair must be present (decoded name and value).
    void add_response(std::string host, std::string path, net::HttpResponse response,
                      net::QueryList query_match = {});
    // Shorthand: a response with this status and body and a JSON content type.
    void add_json(std::string host, std::string path, int status, std::string body,
                  net::QueryList query_match = {});
    void add_error(std::string host, std::string path, net::HttpErrorKind kind,
                   std::string message = "Scripted network failure.", net::QueryList query_match = {});
    void add_handler(std::string host, std::string path, Handler handler, net::QueryList query_match = {});
    // Drops every route (recorded requests stay).
    void clear_routes();

    net::HttpResponse send(const net::HttpRequest& request) override;

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Requests to this host (and path, when given) that a route answered or not.
    std::size_t request_count(std::string_view host,
                              std::optional<std::string_view> path = std::nullopt) const;
    // Blocks until `count` requests to this host (and path, when given) have been recorded;
    // false on time-out. A request is recorded before its handler runs, so a handler may wait
    // here for the other requests of a race to have been sent.
    bool wait_for_requests(std::string_view host, std::optional<std::string_view> path, std::size_t count,
                           std::chrono::nanoseconds timeout) const;
    std::vector<RecordedRequest> unmatched_requests() const;
    void clear_requests();

    // Splits a URL the way send() records it (exposed for tests of the fake and of callers).
    static RecordedRequest parse(const net::HttpRequest& request);

private:
    struct Thrown {
        net::HttpErrorKind kind;
        std::string message;
    };
    using Answer = std::variant<net::HttpResponse, Thrown, Handler>;
    struct Route {
        std::string host;
        std::optional<int> port;
        std::string path;
        net::QueryList query_match;
        std::vector<Answer> answers;
        std::size_t next = 0;
    };

    void _add(std::string host, std::string path, net::QueryList query_match, Answer answer);
    static bool _matches(const Route& route, const RecordedRequest& recorded);

    std::size_t _count_locked(std::string_view host, std::optional<std::string_view> path) const;

    mutable std::mutex _mutex;
    mutable std::condition_variable _recorded;
    std::vector<Route> _routes;
    std::vector<RecordedRequest> _requests;
};

} // namespace kelvoro::fakes
