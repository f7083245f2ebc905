/*
 * Sends feed requests one at a time with a minimum pause between them and returns decoded bodies.
 * get holds the mutex, waits out the interval since the last request ended, then lets _attempt
 * build, send and decode the request; get_json adds parsing to that path. Transport failures,
 * statuses outside 2xx and decoding errors surface as the same FeedRequestError, while unusable
 * JSON gets messages of its own. The end time of the last request is the state that concurrent
 * callers share.
 */
#include "app/catalysts/feeds/official_feed_client.h"

#include "app/core/text.h"
#include "app/net/content_decoding.h"

#include <cmath>
#include <utility>

namespace kelvoro::feeds {

void CancellableSleeper::sleep_for(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero())
        return;
    // Waiting on the event lets a cancellation cut the pause short.
    if (_event)
        _event->wait_for(duration);
    else
        core::system_sleeper().sleep_for(duration);
}

namespace {

// NaN and negative intervals become zero, meaning no pause, while positive infinity is kept for
// seconds_to_nanoseconds to handle.
double sanitized_interval(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0)
        return std::isinf(seconds) && seconds > 0.0 ? seconds : 0.0;
    return seconds;
}

std::chrono::nanoseconds seconds_to_nanoseconds(double seconds) {
    // An interval of days is still far inside the range; an infinite one waits "for ever".
    if (seconds >= 1e9)
        return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

} // namespace

OfficialFeedClient::OfficialFeedClient(std::shared_ptr<net::HttpClient> http, std::string user_agent,
                                       double minimum_interval_seconds, FeedClientOptions options)
    : _http(std::move(http)), _user_agent(std::move(user_agent)),
      _interval_seconds(sanitized_interval(minimum_interval_seconds)), _options(std::move(options)),
      _clock(_options.clock ? *_options.clock : core::system_monotonic_clock()) {
    // The user agent must contain an "@", and this is checked once here, before a request can be
    // sent.
    if (_user_agent.find('@') == std::string::npos)
        throw std::invalid_argument(std::string(FEED_USER_AGENT_REFUSED));
    if (!_http)
        throw std::invalid_argument("Official feed client needs an HTTP client.");
    // A sleeper supplied in the options is borrowed and must outlive the client; the default one
    // is owned by it.
    if (_options.sleeper) {
        _sleeper = _options.sleeper;
    } else {
        _own_sleeper = std::make_unique<CancellableSleeper>(_options.cancellation);
        _sleeper = _own_sleeper.get();
    }
}

std::string OfficialFeedClient::get(std::string_view url, const net::HeaderList& headers) {
    // Held through the wait and the request, so concurrent callers queue up and the interval holds
    // between them as well.
    std::lock_guard lock(_mutex);
    if (_last_end) {
        const auto since = _clock.now() - *_last_end;
        // With an interval of 0.5 s and the last request ended 0.2 s ago, the wait is 0.3 s. The
        // first request finds no end time and starts at once.
        const auto wait = seconds_to_nanoseconds(_interval_seconds) - since;
        if (wait > std::chrono::nanoseconds::zero())
            _sleeper->sleep_for(wait);
    }
    // Recording in a destructor covers exceptions too, so a failed request also delays the next.
    // It is declared after the lock and thus runs before the mutex is released.
    struct RecordEnd {
        OfficialFeedClient& self;
        ~RecordEnd() { self._last_end = self._clock.now(); }
    } record_end{*this};
    // Checked after the wait, since a cancellation may be what ended it.
    if (_options.cancellation && _options.cancellation->is_set())
        throw FeedRequestError(FEED_UNAVAILABLE);
    return _attempt(url, headers);
}

std::string OfficialFeedClient::_attempt(std::string_view url, const net::HeaderList& headers) {
    net::HttpRequest request;
    request.url = std::string(url);
    request.headers = {{"User-Agent", _user_agent}, {"Accept-Encoding", "gzip, deflate"}};
    for (const auto& [name, value] : headers) {
        // A caller's header replaces a default of the same name, whatever the letter case, so the
        // name is not sent twice.
        std::erase_if(request.headers, [&](const auto& h) { return net::header_name_equals(h.first, name); });
        request.headers.emplace_back(name, value);
    }
    request.timeout = _options.timeout;
    request.total_timeout = _options.total_timeout;
    request.max_body_bytes = _options.max_raw_bytes;
    // Decoded here: the shared client's own decoding refuses codings other than gzip and deflate,
    // which must pass raw, and bounds raw and decoded bytes together.
    request.decode_content = false;
    request.follow_redirects = true;
    request.allow_insecure_http = _options.allow_insecure_http;
    if (_options.cancellation) {
        request.cancel_check = [event = _options.cancellation] { return event->is_set(); };
    }
    net::HttpResponse response;
    try {
        response = _http->send(request);
    } catch (const std::exception&) {
        throw FeedRequestError(FEED_UNAVAILABLE);
    }
    // Redirects have been followed by now, so a 3xx that is still left counts as a failure.
    if (response.status < 200 || response.status > 299)
        throw FeedRequestError(FEED_UNAVAILABLE);
    return decode_feed_body(std::move(response.body), response.header("Content-Encoding"),
                            _options.max_decoded_bytes);
}

std::string decode_feed_body(std::string body, const std::optional<std::string>& content_encoding,
                             std::size_t max_decoded) {
    // The whole header value must match after lower-casing. Another coding, a list of codings or
    // no header returns the body as received, and max_decoded does not apply to it.
    const std::string coding = content_encoding ? text::ascii_lower(*content_encoding) : std::string();
    try {
        if (coding == "gzip")
            return net::decode_gzip(body, max_decoded);
        if (coding == "deflate")
            return net::decode_deflate(body, max_decoded);
    } catch (const std::exception&) {
        throw FeedRequestError(FEED_UNAVAILABLE);
    }
    return body;
}

json::Object parse_feed_json(std::string_view body) {
    json::Value value;
    try {
        value = json::parse(body);
    } catch (const std::exception&) {
        throw FeedRequestError(FEED_INVALID_RESPONSE);
    }
    // Valid JSON of another kind, such as "[1]", gets a different error from text that does not
    // parse.
    if (!value.is_object())
        throw FeedRequestError(FEED_UNEXPECTED_RESPONSE);
    return std::move(value.as_object());
}

json::Object OfficialFeedClient::get_json(std::string_view url, const net::HeaderList& headers) {
    // get has returned and released the mutex before parsing starts, so a large document does not
    // hold up other requests.
    return parse_feed_json(get(url, headers));
}

} // namespace kelvoro::feeds
