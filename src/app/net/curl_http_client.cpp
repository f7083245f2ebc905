/*
 * Sends HTTP requests through libcurl, one connection per hop, and follows redirects itself. send
 * checks the request, fixes one deadline for the whole chain and calls run_hop for each address in
 * turn. run_hop drives the transfer in a polling loop while the libcurl callbacks fill a Transfer
 * on its stack. A callback that wants to stop records the reason there and returns a short count,
 * so run_hop must look at the Transfer before it trusts curl's result code.
 */
#include "app/net/curl_http_client.h"

#include "app/net/content_decoding.h"
#include "app/net/curl_api.h"
#include "app/net/http_headers.h"
#include "app/net/url.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

namespace kelvoro::net {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A positive time-out is held between these two bounds; zero or a negative one becomes
// FALLBACK_TIMEOUT instead.
constexpr milliseconds MIN_TIMEOUT{500};
constexpr milliseconds MAX_TIMEOUT{120'000};
constexpr milliseconds FALLBACK_TIMEOUT{12'000};
// Limits only the ceiling derived from the time-out; an explicit total_timeout may go up to
// MAX_TIMEOUT.
constexpr milliseconds MAX_DEFAULT_CEILING{60'000};
// How long one wait inside the transfer loop may last, so that stalls, the ceiling and the
// cancel check are noticed promptly.
constexpr milliseconds POLL_SLICE{25};
constexpr int MAX_HOPS = 5;

// Fixed texts: no message ever carries the address, a header, a key, the body or curl's own
// error buffer (which quotes host names and addresses).
const char* message_for(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::invalid_url:
        return "The request address is not valid.";
    case HttpErrorKind::resolve:
        return "The server name could not be resolved.";
    case HttpErrorKind::connect:
        return "Could not connect to the server.";
    case HttpErrorKind::connect_timeout:
        return "The connection to the server timed out.";
    case HttpErrorKind::timeout:
        return "The server did not respond in time.";
    case HttpErrorKind::tls:
        return "The secure connection to the server failed.";
    case HttpErrorKind::send:
        return "Sending the request failed.";
    case HttpErrorKind::receive:
        return "Receiving the response failed.";
    case HttpErrorKind::too_large:
        return "The response is larger than allowed.";
    case HttpErrorKind::redirect_refused:
        return "The redirect was refused.";
    case HttpErrorKind::decode:
        return "The response body could not be decoded.";
    case HttpErrorKind::cancelled:
        return "The request was cancelled.";
    }
    return "The request failed.";
}

[[noreturn]] void fail(HttpErrorKind kind) {
    throw HttpError(kind, message_for(kind));
}

// The deleters carry the function table because libcurl is opened at run time. unique_ptr does not
// call a deleter for a null handle, so the default null table pointer is never followed.
struct EasyDeleter {
    const CurlApi* curl = nullptr;
    void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
};
struct MultiDeleter {
    const CurlApi* curl = nullptr;
    void operator()(CURLM* multi) const { curl->multi_cleanup(multi); }
};
struct ListDeleter {
    const CurlApi* curl = nullptr;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ListHandle = std::unique_ptr<curl_slist, ListDeleter>;

// On failure slist_append leaves the old list alone and the handle still owns it. On success it
// returns the list's head, normally the pointer already held, so the handle must release it before
// reset or reset would free the list just grown.
void append(ListHandle& list, const std::string& line) {
    curl_slist* grown = list.get_deleter().curl->slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    (void)list.release();
    list.reset(grown);
}

// The explicit length keeps the NUL in the set; without it the view would stop after the line
// feed.
bool has_forbidden_byte(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Allows visible ASCII except the colon, which ends a name, and the semicolon, which libcurl reads
// as the mark of an empty header. send applies the same test to the method.
bool valid_header_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != ':' && c != ';';
    });
}

// State of one hop, shared with the libcurl callbacks (which run on the sending thread).
struct Transfer {
    const HttpRequest* request = nullptr;
    bool head = false;
    bool follow = false;
    HeaderBlockParser parser;
    bool headers_done = false;
    bool stopped_for_redirect = false;
    // Set by a callback just before it aborts the transfer; it takes precedence over curl's code,
    // which would only report a failed write.
    std::optional<HttpErrorKind> failure;
    std::string body;
    // Counts body bytes before decoding, so run_hop can tell a response without a body from a
    // truncated one.
    std::size_t raw_bytes = 0;
    std::unique_ptr<BoundedDecoder> decoder;
    // Tells a connect time-out from a slow server and switches on the idle check.
    bool connected = false;
    SteadyClock::time_point last_activity;
};

// Decides from the headers whether the body is wanted; false makes header_callback abort the
// transfer. The redirect test comes first, so neither the size nor the coding of a redirect's body
// can fail the request.
bool on_headers_complete(Transfer& t) {
    t.headers_done = true;
    const int status = t.parser.status();
    const HeaderList& headers = t.parser.headers();
    if (t.follow && is_redirect_status(status) && find_header(headers, "Location")) {
        // The body of a redirect is never read; the connection is closed after each hop anyway.
        t.stopped_for_redirect = true;
        return false;
    }
    // A HEAD reply may announce a length it does not send, and Transfer-Encoding overrides
    // Content-Length, so the early refusal skips both cases. write_callback or the decoder still
    // limits what really arrives.
    if (!t.head && !find_header(headers, "Transfer-Encoding")) {
        const auto length = announced_content_length(headers);
        if (length && *length > t.request->max_body_bytes) {
            t.failure = HttpErrorKind::too_large;
            return false;
        }
    }
    if (t.request->decode_content) {
        ContentCoding coding = ContentCoding::identity;
        if (!content_coding_from_header(find_header(headers, "Content-Encoding").value_or(""), coding)) {
            t.failure = HttpErrorKind::decode;
            return false;
        }
        t.decoder = std::make_unique<BoundedDecoder>(coding, t.request->max_body_bytes);
    }
    return true;
}

// Any return value other than n makes libcurl abort the transfer. Each line is fed to the parser,
// and the decision about the body waits until the parser reports the final block complete.
std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.last_activity = SteadyClock::now();
    const bool block_end = t.parser.feed_line(std::string_view(data, n));
    if (!t.parser.ok()) {
        t.failure = HttpErrorKind::receive;
        return 0;
    }
    if (block_end && t.parser.final_block_complete() && !on_headers_complete(t)) {
        return 0;
    }
    return n;
}

// Exceptions are turned into a recorded failure here because they must not travel through
// libcurl's C frames.
std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.last_activity = SteadyClock::now();
    t.raw_bytes += n;
    try {
        if (t.decoder) {
            t.decoder->feed(std::string_view(data, n), t.body);
        } else {
            // The body never exceeds the limit, so the subtraction cannot wrap.
            if (n > t.request->max_body_bytes - t.body.size()) {
                fail(HttpErrorKind::too_large);
            }
            t.body.append(data, n);
        }
    } catch (const HttpError& e) {
        t.failure = e.kind();
        return 0;
    } catch (const std::bad_alloc&) {
        t.failure = HttpErrorKind::too_large;
        return 0;
    }
    return n;
}

// libcurl calls this once the connection is set up, TLS included, and before it sends the request.
// A handshake that hangs therefore still counts as a connect time-out.
int prereq_callback(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    t.connected = true;
    t.last_activity = SteadyClock::now();
    return CURL_PREREQFUNC_OK;
}

// The same time-out code means connect_timeout before prereq_callback has run and timeout after
// it. Codes not listed, such as an empty reply or a body cut short, become receive.
HttpErrorKind kind_for(CURLcode code, bool connected) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Before the connection: a scheme refused by PROTOCOLS_STR; after it: a reply without
        // an HTTP/1.x status line.
        return connected ? HttpErrorKind::receive : HttpErrorKind::invalid_url;
    case CURLE_URL_MALFORMAT:
        return HttpErrorKind::invalid_url;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpErrorKind::resolve;
    case CURLE_COULDNT_CONNECT:
        return HttpErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT:
        return connected ? HttpErrorKind::timeout : HttpErrorKind::connect_timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return HttpErrorKind::tls;
    case CURLE_SEND_ERROR:
        return HttpErrorKind::send;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpErrorKind::too_large;
    case CURLE_BAD_CONTENT_ENCODING:
        return HttpErrorKind::decode;
    default:
        return HttpErrorKind::receive;
    }
}

// With redirect set, only status and headers are meaningful, since the body was not read.
struct HopResult {
    int status = 0;
    HeaderList headers;
    std::string body;
    bool redirect = false;
};

// The option's argument goes through curl_easy_setopt's "..." as it is, so its type must be the
// one libcurl reads: long for numbers and switches (never int or bool), curl_off_t for the
// _LARGE options (the same type as long on this platform), a pointer for the rest.
template <typename T> void set(const CurlApi& curl, CURL* easy, CURLoption option, T value) {
    static_assert(std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T>,
                  "libcurl reads a numeric option as long or curl_off_t");
    // A libcurl that does not know an option refuses it, and the request then fails before
    // anything is sent rather than going out without that setting.
    if (curl.easy_setopt(easy, option, value) != CURLE_OK) {
        fail(HttpErrorKind::invalid_url);
    }
}

} // namespace

void initialise_http_library() {
    (void)curl_api();
}

// For example 100 ms becomes 500 ms, 200 s becomes 120 s and 0 becomes 12 s.
milliseconds clamp_timeout(milliseconds timeout) {
    if (timeout <= milliseconds::zero()) {
        return FALLBACK_TIMEOUT;
    }
    return std::clamp(timeout, MIN_TIMEOUT, MAX_TIMEOUT);
}

// Large values are caught before the conversion, so llround never sees a number outside its range.
// NaN and infinity give the fallback, and 2.5 gives 2500 ms.
milliseconds clamp_timeout_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) {
        return FALLBACK_TIMEOUT;
    }
    if (seconds >= 120.0) {
        return MAX_TIMEOUT;
    }
    return clamp_timeout(milliseconds{static_cast<long long>(std::llround(seconds * 1000.0))});
}

// Without an explicit total, twice the time-out up to one minute: 12 s gives 24 s, while 40 s
// gives 60 s rather than 80 s.
milliseconds overall_ceiling(const HttpRequest& request) {
    if (request.total_timeout) {
        return clamp_timeout(*request.total_timeout);
    }
    return std::min(clamp_timeout(request.timeout) * 2, MAX_DEFAULT_CEILING);
}

// Nothing of libcurl here: clients are made while the window is built, on the GUI thread, and
// loading the library there would hold up its first paint.
CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options) : _options(std::move(options)) {}

namespace {

// What one hop needs. The pointers are borrowed from send, which outlives each hop; between hops
// send changes the address, method, body and header flag, but leaves the deadline alone.
struct HopSettings {
    const CurlApi* curl = nullptr;
    const CurlHttpClientOptions* options = nullptr;
    const HttpRequest* request = nullptr;
    std::string url;
    std::string method;
    std::string body;
    bool send_caller_headers = true;
    milliseconds timeout{};
    SteadyClock::time_point deadline;
};

// Performs one request and returns its response, or a redirect for send to judge. Locals are
// destroyed in reverse order, which the code depends on: the transfer is detached first, then the
// lists, the Transfer and the two handles go.
HopResult run_hop(const HopSettings& hop) {
    const HttpRequest& request = *hop.request;
    const CurlApi& curl = *hop.curl;
    EasyHandle easy(curl.easy_init(), EasyDeleter{&curl});
    MultiHandle multi(curl.multi_init(), MultiDeleter{&curl});
    if (!easy || !multi) {
        throw std::bad_alloc();
    }
    Transfer t;
    t.request = &request;
    t.head = hop.method == "HEAD";
    t.follow = request.follow_redirects;
    t.last_activity = SteadyClock::now();

    // FOLLOWLOCATION is off so that a redirect comes back to send, which applies its own checks.
    // NOSIGNAL keeps libcurl from using signals, which suits worker threads. A fresh connection
    // that is never reused means a transfer stopped halfway leaves nothing behind for the next
    // one.
    CURL* e = easy.get();
    set(curl, e, CURLOPT_URL, hop.url.c_str());
    set(curl, e, CURLOPT_PROTOCOLS_STR, request.allow_insecure_http ? "http,https" : "https");
    set(curl, e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(curl, e, CURLOPT_FOLLOWLOCATION, 0L);
    set(curl, e, CURLOPT_NOSIGNAL, 1L);
    set(curl, e, CURLOPT_VERBOSE, 0L);
    set(curl, e, CURLOPT_FORBID_REUSE, 1L);
    set(curl, e, CURLOPT_FRESH_CONNECT, 1L);
    set(curl, e, CURLOPT_SSL_VERIFYPEER, 1L);
    set(curl, e, CURLOPT_SSL_VERIFYHOST, 2L);
    set(curl, e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Changes where the trusted certificates are read from, not whether the server's certificate
    // is checked.
    if (hop.options->ca_bundle_path) {
        set(curl, e, CURLOPT_CAINFO, hop.options->ca_bundle_path->c_str());
    }
    // libcurl keeps a pointer to this list instead of copying it, so it must live until the
    // transfer has been detached.
    ListHandle connect_to(nullptr, ListDeleter{&curl});
    for (const std::string& entry : hop.options->connect_to) {
        append(connect_to, entry);
    }
    if (connect_to) {
        set(curl, e, CURLOPT_CONNECT_TO, connect_to.get());
    }
    if (!hop.options->use_environment_proxy) {
        set(curl, e, CURLOPT_PROXY, "");
    }

    // Earlier hops have used part of the deadline: if 20 s of a 24 s ceiling are gone, this hop
    // gets 4 s in total, and at most 4 s to connect. Zero must fail here, because libcurl reads a
    // TIMEOUT_MS of 0 as no limit.
    const auto remaining = std::chrono::duration_cast<milliseconds>(hop.deadline - SteadyClock::now());
    if (remaining <= milliseconds::zero()) {
        fail(HttpErrorKind::timeout);
    }
    set(curl, e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(hop.timeout, remaining).count()));
    set(curl, e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    // A backstop only: libcurl counts whole seconds here; the loop below measures the idle time
    // to the millisecond.
    set(curl, e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(curl, e, CURLOPT_LOW_SPEED_TIME, static_cast<long>((hop.timeout.count() + 999) / 1000 + 1));

    // POSTFIELDS is not copied either, so hop.body must stay unchanged during the hop. Giving the
    // size lets a body contain NUL bytes. A body on GET or HEAD is not sent, and NOBODY tells
    // libcurl not to wait for one in a HEAD reply.
    if (hop.method == "GET") {
        set(curl, e, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
        set(curl, e, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "POST") {
        set(curl, e, CURLOPT_POST, 1L);
        set(curl, e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
        set(curl, e, CURLOPT_POSTFIELDS, hop.body.c_str());
    } else {
        set(curl, e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        // Setting POSTFIELDS makes libcurl send a body, while CUSTOMREQUEST only replaces the
        // verb; a DELETE without a body therefore goes out without one.
        if (!hop.body.empty()) {
            set(curl, e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
            set(curl, e, CURLOPT_POSTFIELDS, hop.body.c_str());
        }
    }

    ListHandle headers(nullptr, ListDeleter{&curl});
    // Stays false when the caller's headers are held back after a change of host, so the default
    // Accept-Encoding is then sent instead.
    bool caller_accept_encoding = false;
    if (hop.send_caller_headers) {
        for (const auto& [name, value] : request.headers) {
            if (header_name_equals(name, "Accept-Encoding")) {
                caller_accept_encoding = true;
            }
            // "Name;" is libcurl's spelling of a header with an empty value.
            append(headers, value.empty() ? name + ";" : name + ": " + value);
        }
    }
    // Offers just the codings that BoundedDecoder can undo, and leaves a caller's own choice in
    // place.
    if (request.decode_content && !caller_accept_encoding) {
        append(headers, "Accept-Encoding: gzip, deflate");
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    append(headers, "Expect:");
    set(curl, e, CURLOPT_HTTPHEADER, headers.get());

    set(curl, e, CURLOPT_HEADERFUNCTION, &header_callback);
    set(curl, e, CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(curl, e, CURLOPT_WRITEFUNCTION, &write_callback);
    set(curl, e, CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(curl, e, CURLOPT_PREREQFUNCTION, &prereq_callback);
    set(curl, e, CURLOPT_PREREQDATA, static_cast<void*>(&t));

    if (curl.multi_add_handle(multi.get(), e) != CURLM_OK) {
        throw std::bad_alloc();
    }
    // Removes the easy handle from the multi handle on every way out, exceptions included.
    // Declared after everything the transfer points to, it runs before any of that is destroyed.
    struct Detach {
        const CurlApi& curl;
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl.multi_remove_handle(multi, easy); }
    } detach{curl, multi.get(), e};

    // The LOW_SPEED_TIME set above always lies beyond this limit, 13 s for a time-out of 12000 ms,
    // so the loop normally notices a stall first.
    const auto idle_limit = hop.timeout;
    int running = 1;
    while (true) {
        if (curl.multi_perform(multi.get(), &running) != CURLM_OK) {
            fail(HttpErrorKind::receive);
        }
        // Tested before cancellation and the deadline, so a transfer that has just finished is
        // still delivered.
        if (running == 0) {
            break;
        }
        if (request.cancel_check && request.cancel_check()) {
            fail(HttpErrorKind::cancelled);
        }
        const auto now = SteadyClock::now();
        if (now >= hop.deadline) {
            fail(t.connected ? HttpErrorKind::timeout : HttpErrorKind::connect_timeout);
        }
        // Before the connection is up, CONNECTTIMEOUT_MS does this job. Afterwards the wait for
        // the first header line counts as idle time too.
        if (t.connected && now - t.last_activity >= idle_limit) {
            fail(HttpErrorKind::timeout);
        }
        // Sleeps until the nearest of the slice, the deadline and the idle limit; socket activity
        // ends the wait sooner.
        auto wait = std::min<SteadyClock::duration>(POLL_SLICE, hop.deadline - now);
        if (t.connected) {
            wait = std::min<SteadyClock::duration>(wait, t.last_activity + idle_limit - now);
        }
        // Rounded up and at least 1, because 0.3 ms cut down to 0 would make the loop spin without
        // sleeping.
        const auto wait_ms = std::max<long long>(1, std::chrono::ceil<milliseconds>(wait).count());
        if (curl.multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) {
            fail(HttpErrorKind::receive);
        }
    }

    // multi_perform reports only trouble with the multi handle itself; the result of the transfer
    // has to be fetched from the message queue.
    CURLcode code = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl.multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
            code = message->data.result;
        }
    }
    // The order of these tests matters: a callback that stops the transfer also leaves an error in
    // code, so its recorded failure and then the redirect stop must be handled before code is.
    if (t.failure) {
        fail(*t.failure);
    }
    HopResult result;
    if (t.stopped_for_redirect) {
        result.redirect = true;
    } else if (code != CURLE_OK) {
        fail(kind_for(code, t.connected));
    } else if (!t.parser.final_block_complete()) {
        // curl saw no error, yet no complete final header block arrived, so there is no usable
        // status.
        fail(HttpErrorKind::receive);
    }
    // A HEAD or 304 reply can name a coding and have no body; finish would call that truncated, so
    // it runs only when bytes arrived.
    if (t.decoder && t.raw_bytes > 0) {
        try {
            t.decoder->finish();
        } catch (const HttpError& error) {
            fail(error.kind());
        }
    }
    result.status = t.parser.status();
    result.headers = t.parser.headers();
    result.body = std::move(t.body);
    return result;
}

} // namespace

HttpResponse CurlHttpClient::send(const HttpRequest& request) {
    // On the sending thread (a worker): the first request of the process may wait here for the
    // start-up load to finish.
    const CurlApi& curl = _options.library ? _options.library->api() : curl_api();
    // Read after the library is ready, so waiting for it to load does not use up the request's
    // time.
    const auto started = SteadyClock::now();
    const std::string first_url = append_query(request.url, request.query);
    const auto first_origin = url_origin(first_url);
    // Refused before any connection is opened; the same rule is applied to each redirect target
    // below.
    if (!first_origin || (first_origin->scheme == "http" && !request.allow_insecure_http)) {
        fail(HttpErrorKind::invalid_url);
    }
    for (const auto& [name, value] : request.headers) {
        // A line break in a header would let a caller's value smuggle further headers.
        if (!valid_header_name(name) || has_forbidden_byte(value)) {
            fail(HttpErrorKind::invalid_url);
        }
    }
    // The method goes into the request line as it stands, so a space or line break in it would
    // change that line.
    if (request.method.empty() || !valid_header_name(request.method)) {
        fail(HttpErrorKind::invalid_url);
    }

    HopSettings hop;
    hop.curl = &curl;
    hop.options = &_options;
    hop.request = &request;
    hop.url = first_url;
    hop.method = request.method;
    // A copy, because a redirect may clear it while the caller's request stays untouched.
    hop.body = request.body;
    hop.timeout = clamp_timeout(request.timeout);
    hop.deadline = started + overall_ceiling(request);

    // A negative limit becomes 0 and anything above 5 becomes 5. With 0 the first redirect fails;
    // a caller who wants to see the 3xx response itself turns follow_redirects off.
    const int max_hops = std::clamp(request.max_redirects, 0, MAX_HOPS);
    int hops = 0;
    UrlOrigin current = *first_origin;
    while (true) {
        HopResult result = run_hop(hop);
        // Also taken by a 3xx status without a Location header, or with following turned off: the
        // caller gets it as an ordinary response.
        if (!result.redirect) {
            HttpResponse response;
            response.status = result.status;
            response.headers = std::move(result.headers);
            response.body = std::move(result.body);
            response.final_url = hop.url;
            return response;
        }
        // With a limit of 2, two redirects are followed and the third is refused.
        if (hops >= max_hops) {
            fail(HttpErrorKind::redirect_refused);
        }
        // Location may be relative, so it is resolved against the address of the hop that sent it,
        // not the first one.
        const auto target = resolve_redirect(hop.url, find_header(result.headers, "Location").value_or(""));
        const auto target_origin = target ? url_origin(*target) : std::nullopt;
        if (!target_origin) {
            fail(HttpErrorKind::redirect_refused);
        }
        // Going from https to http is refused even when allow_insecure_http is set; that flag only
        // permits chains that are already on http.
        const bool downgrade = current.scheme == "https" && target_origin->scheme == "http";
        if (downgrade || (target_origin->scheme == "http" && !request.allow_insecure_http)) {
            fail(HttpErrorKind::redirect_refused);
        }
        // Asked last, once the target has passed the other checks, and before any connection to it
        // is made.
        if (request.redirect_veto && !request.redirect_veto(RedirectHop{hop.url, *target, result.status})) {
            fail(HttpErrorKind::redirect_refused);
        }
        ++hops;
        // Once the chain has left the caller's host and port, its headers (keys among them)
        // stay behind for the rest of the chain.
        if (target_origin->host != first_origin->host || target_origin->port != first_origin->port) {
            hop.send_caller_headers = false;
        }
        // 303 turns every method but HEAD into a GET without a body, while 301 and 302 do so only
        // for POST. Otherwise method and body are repeated, so a PUT answered with 302 stays a
        // PUT.
        if (result.status == 303 && hop.method != "HEAD") {
            hop.method = "GET";
            hop.body.clear();
        } else if ((result.status == 301 || result.status == 302) && hop.method == "POST") {
            hop.method = "GET";
            hop.body.clear();
        }
        hop.url = *target;
        // The next downgrade test compares with this hop, whereas the header test keeps comparing
        // with the first origin.
        current = *target_origin;
    }
}

} // namespace kelvoro::net
