/*
 * Answers HTTP requests from a script held in memory and keeps a log of them. The add functions
 * funnel into _add, which groups answers into routes, and send() parses the URL, picks a route,
 * logs the request and then delivers the answer. Host names go through the same split_host_port
 * for routes and requests, so both sides compare in one form. One mutex guards routes and log
 * together; it is released before waiters are notified and before an answer is thrown, returned or
 * computed by a handler.
 */
#include "support/fake_http_client.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace kelvoro::fakes {
namespace {

// Folds A to Z without consulting the locale; other bytes pass through unchanged.
char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    // The size check must come first, because std::equal takes its length from `a` alone and would
    // read past a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii(x) == lower_ascii(y);
           });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = lower_ascii(c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A malformed or cut-off escape
// such as "%zz" or a trailing "%4" is copied as it stands.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits; the loop's own increment skips the percent sign.
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Splits before decoding, so an escaped '&' or '=' stays inside its name or value. "a=1&&b" gives
// (a, 1) and (b, empty), and "a=b=c" gives (a, "b=c") because the first '=' separates.
void split_query(std::string_view query, net::QueryList& out) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos) {
                out.emplace_back(percent_decode(pair), std::string());
            } else {
                out.emplace_back(percent_decode(pair.substr(0, eq)), percent_decode(pair.substr(eq + 1)));
            }
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
}

// "host" or "host:port" as written in a route.
std::pair<std::string, std::optional<int>> split_host_port(std::string_view host) {
    const std::size_t colon = host.rfind(':');
    // A host with a closing bracket is kept whole, since the colons within the brackets do not
    // introduce a port.
    if (colon != std::string_view::npos && host.find(']') == std::string_view::npos) {
        int port = 0;
        const std::string_view digits = host.substr(colon + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The port counts only if the whole remainder parses: "H:8443" gives "h" and 8443, while
        // "h:80x" and "h:" stay whole as host names.
        if (ec == std::errc() && end == digits.data() + digits.size()) {
            return {to_lower(host.substr(0, colon)), port};
        }
    }
    return {to_lower(host), std::nullopt};
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : request.headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Names compare exactly, unlike header names. A pair without '=' yields an empty string, which
// differs from nullopt for an absent name.
std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Peels the URL from the outside in, and each step relies on the earlier ones. "Host:81/p?a=1#x"
// gives host "host", port 81, path "/p" and the pair (a, 1), with an empty scheme.
RecordedRequest FakeHttpClient::parse(const net::HttpRequest& request) {
    RecordedRequest recorded;
    recorded.request = request;
    std::string_view url = request.url;
    // The fragment goes first so that a '/' or '?' inside it is not taken for the start of a path
    // or query.
    const std::size_t fragment = url.find('#');
    if (fragment != std::string_view::npos) {
        url = url.substr(0, fragment);
    }
    const std::size_t scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos) {
        recorded.scheme = to_lower(url.substr(0, scheme_end));
        url.remove_prefix(scheme_end + 3);
    }
    const std::size_t authority_end = url.find_first_of("/?");
    std::string_view authority = url.substr(0, authority_end);
    // With neither '/' nor '?' present, substr(npos) would throw, hence the explicit empty view.
    url = authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);
    // User information is removed before the port is split off, or it would end up in the host
    // name.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    auto [host, port] = split_host_port(authority);
    recorded.host = std::move(host);
    // Holds just a port written in the URL; no default is filled in from the scheme, so a route
    // for "h:443" does not match a URL without a port.
    recorded.port = port;
    const std::size_t question = url.find('?');
    // The path is not percent-decoded, so a route must spell escapes the way the request does.
    recorded.path = std::string(url.substr(0, question));
    if (recorded.path.empty()) {
        recorded.path = "/";
    }
    if (question != std::string_view::npos) {
        split_query(url.substr(question + 1), recorded.query);
    }
    recorded.query.insert(recorded.query.end(), request.query.begin(), request.query.end());
    return recorded;
}

// An answer for an existing combination of host, port, path and query pairs joins that route's
// sequence; otherwise a new route starts with it. Routes are thus never without an answer, which
// send() depends on. "h" and "h:81" are separate routes.
void FakeHttpClient::_add(std::string host, std::string path, net::QueryList query_match, Answer answer) {
    auto [route_host, route_port] = split_host_port(host);
    std::lock_guard lock(_mutex);
    for (Route& route : _routes) {
        if (route.host == route_host && route.port == route_port && route.path == path &&
            route.query_match == query_match) {
            route.answers.push_back(std::move(answer));
            return;
        }
    }
    Route route;
    route.host = std::move(route_host);
    route.port = route_port;
    route.path = std::move(path);
    route.query_match = std::move(query_match);
    route.answers.push_back(std::move(answer));
    _routes.push_back(std::move(route));
}

void FakeHttpClient::add_response(std::string host, std::string path, net::HttpResponse response,
                                  net::QueryList query_match) {
    _add(std::move(host), std::move(path), std::move(query_match), std::move(response));
}

void FakeHttpClient::add_json(std::string host, std::string path, int status, std::string body,
                              net::QueryList query_match) {
    net::HttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = std::move(body);
    add_response(std::move(host), std::move(path), std::move(response), std::move(query_match));
}

void FakeHttpClient::add_error(std::string host, std::string path, net::HttpErrorKind kind,
                               std::string message, net::QueryList query_match) {
    _add(std::move(host), std::move(path), std::move(query_match), Thrown{kind, std::move(message)});
}

void FakeHttpClient::add_handler(std::string host, std::string path, Handler handler,
                                 net::QueryList query_match) {
    _add(std::move(host), std::move(path), std::move(query_match), std::move(handler));
}

// The position in each answer sequence goes too, so a route added again starts from its first
// answer.
void FakeHttpClient::clear_routes() {
    std::lock_guard lock(_mutex);
    _routes.clear();
}

// Query pairs in the request that the route does not mention are ignored, and an empty query_match
// accepts any query.
bool FakeHttpClient::_matches(const Route& route, const RecordedRequest& recorded) {
    if (route.host != recorded.host || route.path != recorded.path) {
        return false;
    }
    if (route.port && route.port != recorded.port) {
        return false;
    }
    return std::all_of(route.query_match.begin(), route.query_match.end(), [&](const auto& wanted) {
        return std::find(recorded.query.begin(), recorded.query.end(), wanted) != recorded.query.end();
    });
}

net::HttpResponse FakeHttpClient::send(const net::HttpRequest& request) {
    RecordedRequest recorded = parse(request);
    Answer answer;
    bool found = false;
    {
        std::lock_guard lock(_mutex);
        // The most specific route wins: a port, then more query pairs; ties go to the first added.
        Route* best = nullptr;
        for (Route& route : _routes) {
            if (!_matches(route, recorded)) {
                continue;
            }
            // The strict comparison keeps the earlier route on a tie. For a request to port 81, a
            // route "h:81" without query pairs beats "h" with two, whichever was added first.
            if (best == nullptr || (route.port.has_value() && !best->port.has_value()) ||
                (route.port.has_value() == best->port.has_value() &&
                 route.query_match.size() > best->query_match.size())) {
                best = &route;
            }
        }
        if (best != nullptr) {
            // Copied, because the answer is used after the lock is released, when the routes may
            // already have changed. The subtraction cannot wrap, as a route has at least one
            // answer.
            answer = best->answers[std::min(best->next, best->answers.size() - 1)];
            // With answers A and B, three sends give A, B, B and `next` rests at 2. A third answer
            // added afterwards lands at index 2 and is served by the next send.
            if (best->next < best->answers.size()) {
                ++best->next;
            }
            found = true;
        }
        recorded.matched = found;
        // Stored before the answer is delivered, so requests that end in an exception are in the
        // log too.
        _requests.push_back(recorded);
    }
    // Waiters may be watching different hosts, paths and counts, so all of them have to check
    // again.
    _recorded.notify_all();
    if (!found) {
        throw net::HttpError(net::HttpErrorKind::connect, UNMATCHED_MESSAGE);
    }
    net::HttpResponse response;
    if (auto* thrown = std::get_if<Thrown>(&answer)) {
        throw net::HttpError(thrown->kind, thrown->message);
    } else if (auto* handler = std::get_if<Handler>(&answer)) {
        response = (*handler)(recorded);
    } else {
        response = std::get<net::HttpResponse>(answer);
    }
    // Applies to handler results as well as canned responses; a body of exactly max_body_bytes
    // passes.
    if (response.body.size() > request.max_body_bytes) {
        throw net::HttpError(net::HttpErrorKind::too_large, "Response body exceeds the allowed size.");
    }
    if (response.final_url.empty()) {
        response.final_url = request.url;
    }
    return response;
}

std::vector<RecordedRequest> FakeHttpClient::requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

std::size_t FakeHttpClient::request_count() const {
    std::lock_guard lock(_mutex);
    return _requests.size();
}

// The caller must hold _mutex. Recorded hosts have their port split off, so `host` should be given
// without one.
std::size_t FakeHttpClient::_count_locked(std::string_view host, std::optional<std::string_view> path) const {
    const std::string wanted = to_lower(host);
    return static_cast<std::size_t>(std::count_if(_requests.begin(), _requests.end(), [&](const auto& r) {
        return r.host == wanted && (!path || r.path == *path);
    }));
}

std::size_t FakeHttpClient::request_count(std::string_view host, std::optional<std::string_view> path) const {
    std::lock_guard lock(_mutex);
    return _count_locked(host, path);
}

bool FakeHttpClient::wait_for_requests(std::string_view host, std::optional<std::string_view> path,
                                       std::size_t count, std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(_mutex);
    // The condition is checked before the first wait, so requests already logged count. It uses
    // _count_locked because request_count would lock the mutex a second time.
    return _recorded.wait_for(lock, timeout, [&] { return _count_locked(host, path) >= count; });
}

std::vector<RecordedRequest> FakeHttpClient::unmatched_requests() const {
    std::lock_guard lock(_mutex);
    std::vector<RecordedRequest> out;
    std::copy_if(_requests.begin(), _requests.end(), std::back_inserter(out),
                 [](const auto& r) { return !r.matched; });
    return out;
}

// Routes keep their place in their answer sequences; just the log is emptied, so counts for
// wait_for_requests start again from zero.
void FakeHttpClient::clear_requests() {
    std::lock_guard lock(_mutex);
    _requests.clear();
}

} // namespace kelvoro::fakes
