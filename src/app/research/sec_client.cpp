/*
 * Turns a company number, or the request for the ticker map, into an address and answers it from
 * the research cache or by one spaced HTTP GET. The public readers differ only in the address and
 * in the options they hand to _fetch, which does the cache lookups and owns the request slot.
 * _request_locked runs inside that slot and does the pacing, the size limits and the parsing. Only
 * JSON objects reach the cache, and failed requests leave as exceptions. parse_company_map stands
 * apart from the transport and works on a document already in memory.
 */
#include "app/research/sec_client.h"

#include "app/core/text.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace kelvoro::research {

namespace {

// The pattern must contain "{cik}", whose five characters are replaced: the result of find is not
// tested, and replace throws std::out_of_range when given npos.
std::string replace_cik(std::string_view pattern, const std::string& cik) {
    std::string result(pattern);
    const auto at = result.find("{cik}");
    result.replace(at, 5, cik);
    return result;
}

// A JSON whole number (an integer lexeme, so 2020.0 is not one) of at most ten digits, as the
// ten-digit CIK text; nullopt for anything else, including negative numbers. Read from the text,
// so an out-of-range number can never overflow a fixed-width integer.
std::optional<std::string> cik_from_number(const json::Value& value) {
    const json::Number* number = value.if_number();
    if (number == nullptr || !number->is_integer_lexeme())
        return std::nullopt;
    std::string_view digits = number->text;
    if (digits.empty() || digits.front() == '-')
        return std::nullopt;
    // The last digit is kept, so 0 becomes ten zeros and not an empty text. Stripping comes before
    // the length test, so leading zeros do not count towards the ten digits.
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    if (!text::is_ascii_digits(digits) || digits.size() > 10)
        return std::nullopt;
    // 1234567 has seven digits, so three zeros go in front: "0001234567". The size test above
    // keeps this unsigned subtraction from wrapping round.
    return std::string(10 - digits.size(), '0') + std::string(digits);
}

// A number comes back as its text, so a ticker or title written as a bare number is still used.
// Other JSON types and a missing member give nullopt.
std::optional<std::string> text_of(const json::Value* value) {
    if (value == nullptr)
        return std::nullopt;
    if (const std::string* text = value->if_string())
        return *text;
    if (const json::Number* number = value->if_number())
        return number->text;
    return std::nullopt;
}

// NaN, infinity, zero and negative values become the default; longer waits are capped at two
// minutes, so 2.5 gives 2500 ms and 300 gives 120000 ms. The cap also keeps the conversion to an
// integer in range.
std::chrono::milliseconds timeout_from_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        seconds = SEC_DEFAULT_TIMEOUT_SECONDS;
    seconds = std::min(seconds, 120.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
}

} // namespace

std::string sec_user_agent(std::string_view contact_email) {
    return std::string(SEC_USER_AGENT_PRODUCT) + " " + std::string(contact_email);
}

std::string sec_user_agent() { return sec_user_agent(configuration::sec_contact_email()); }

SecHttpStatusError::SecHttpStatusError(int status)
    : std::runtime_error("SEC request failed with HTTP status " + std::to_string(status) + "."),
      _status(status) {}

// A clock or sleeper given by pointer is kept as a reference, so it must outlive the client just
// as the cache and the HTTP client must.
SecCompanyFactsClient::SecCompanyFactsClient(ResearchCache& cache, net::HttpClient& http,
                                             SecClientOptions options)
    : _cache(cache), _http(http), _user_agent(std::move(options.user_agent)),
      _endpoints(std::move(options.endpoints)),
      _monotonic(options.monotonic != nullptr ? *options.monotonic : core::system_monotonic_clock()),
      _sleeper(options.sleeper != nullptr ? *options.sleeper : core::system_sleeper()),
      _timeout(timeout_from_seconds(options.timeout_seconds)),
      _allow_insecure_http(options.allow_insecure_http) {
    // Tests the member, because options.user_agent has already been moved from.
    if (_user_agent.find('@') == std::string::npos || _user_agent.find("Kelvoro/") == std::string::npos)
        throw std::invalid_argument(std::string(SEC_USER_AGENT_REFUSED));
}

// Unlike in cik_from_number, leading zeros count here: eleven characters throw even when the first
// is a zero. Padding gives "42" and "0000000042" the same address and so the same cache entry.
std::string SecCompanyFactsClient::pad_cik(std::string_view cik) {
    if (!text::is_ascii_digits(cik) || cik.size() > 10)
        throw std::invalid_argument("SEC CIK must be one to ten digits.");
    return std::string(10 - cik.size(), '0') + std::string(cik);
}

std::string SecCompanyFactsClient::company_tickers_url() const {
    return _endpoints.main_host + std::string(SEC_COMPANY_TICKERS_PATH);
}

std::string SecCompanyFactsClient::companyfacts_url(std::string_view cik) const {
    return _endpoints.data_host + replace_cik(SEC_COMPANY_FACTS_PATH, pad_cik(cik));
}

std::string SecCompanyFactsClient::submissions_url(std::string_view cik) const {
    return _endpoints.data_host + replace_cik(SEC_SUBMISSIONS_PATH, pad_cik(cik));
}

// A document that is not an object gives an empty map, not an error. The outer keys are ignored: a
// row with ticker " ab ", cik_str 42 and title "A B" is stored under "AB" with the CIK
// "0000000042".
SecCompanyMap SecCompanyFactsClient::parse_company_map(const json::Value& document) {
    SecCompanyMap result;
    const json::Object* rows = document.if_object();
    if (rows == nullptr)
        return result;
    for (const auto& [key, row] : *rows) {
        if (!row.is_object())
            continue;
        const std::optional<std::string> ticker_text = text_of(row.find("ticker"));
        const json::Value* cik_value = row.find("cik_str");
        if (!ticker_text || cik_value == nullptr)
            continue;
        std::string ticker = text::upper(text::strip(*ticker_text));
        std::optional<std::string> cik = cik_from_number(*cik_value);
        if (ticker.empty() || !cik)
            continue;
        // A missing title leaves the name empty; the row still counts, since the ticker and the
        // CIK are enough for a lookup.
        SecCompanyEntry entry{.cik = std::move(*cik),
                              .name = text::strip(text_of(row.find("title")).value_or(""))};
        // A ticker met twice keeps its later row.
        result.insert_or_assign(std::move(ticker), std::move(entry));
    }
    return result;
}

SecCompanyMap SecCompanyFactsClient::company_map() {
    return parse_company_map(_fetch(company_tickers_url()));
}

json::Value SecCompanyFactsClient::companyfacts(std::string_view cik) {
    return _fetch(companyfacts_url(cik));
}

json::Value SecCompanyFactsClient::companyfacts(std::string_view cik, const json::MemberFilter& keep) {
    return _fetch(companyfacts_url(cik), &keep);
}

json::Value SecCompanyFactsClient::submissions(std::string_view cik) {
    return _fetch(submissions_url(cik));
}

json::Value SecCompanyFactsClient::company_tickers_document(const std::function<bool()>& cancelled) {
    return _fetch(company_tickers_url(), nullptr, cancelled);
}

// A cached value that is not an object counts as a miss, so the caller goes on to a download. A
// null keep reads the whole document.
std::optional<json::Value> SecCompanyFactsClient::_cached_object(const std::string& url,
                                                                 const json::MemberFilter* keep) {
    std::optional<json::Value> cached = keep ? _cache.get(url, *keep) : _cache.get(url);
    if (cached && cached->is_object())
        return cached;
    return std::nullopt;
}

json::Value SecCompanyFactsClient::_fetch(const std::string& url, const json::MemberFilter* keep,
                                          const std::function<bool()>& cancelled) {
    // This first look takes no slot, so a cached document is returned even while another caller's
    // download is running.
    if (std::optional<json::Value> cached = _cached_object(url, keep))
        return std::move(*cached);
    {
        std::unique_lock slot(_slot_mutex);
        // A cancellation does not signal _slot_free, so this branch wakes about every 100 ms to
        // poll for one. A caller that wakes to a free slot goes on without asking and leaves the
        // check to the request itself.
        if (cancelled) {
            while (_slot_taken) {
                _slot_free.wait_for(slot, std::chrono::milliseconds(100));
                // cancelled() runs while _slot_mutex is held, so it must be quick and must not
                // call back into this client.
                if (_slot_taken && cancelled())
                    throw net::HttpError(net::HttpErrorKind::cancelled, "SEC request cancelled.");
            }
        } else {
            _slot_free.wait(slot, [this] { return !_slot_taken; });
        }
        // From here the flag alone marks the slot as taken. The mutex is let go at the closing
        // brace, so others can test the flag during a long transfer.
        _slot_taken = true;
    }
    // Given back on every way out, the throws of the request and of the parsing included.
    struct SlotRelease {
        SecCompanyFactsClient& client;
        ~SlotRelease() {
            {
                // The flag changes under the mutex, so a waiter cannot see it taken and then miss
                // the notification before it falls asleep.
                const std::lock_guard slot(client._slot_mutex);
                client._slot_taken = false;
            }
            client._slot_free.notify_all();
        }
    } const release{*this};
    // Two loads (or research and the catalyst feeds) that miss together fetch once: the second
    // finds the first one's answer here.
    if (std::optional<json::Value> cached = _cached_object(url, keep))
        return std::move(*cached);
    json::Value document = _request_locked(url, cancelled);
    // Tested before the cache write, so an array or a bare value is thrown out and not stored. The
    // answer has still set _last_success, so the next request is spaced after it.
    if (!document.is_object())
        throw std::invalid_argument(std::string(SEC_NON_OBJECT_PAYLOAD));
    _cache.put(url, document);
    return document;
}

// The caller must hold the request slot: _last_success is read and written here with no other
// lock.
json::Value SecCompanyFactsClient::_request_locked(const std::string& url, const std::function<bool()>& cancelled) {
    // The first request goes out at once. Later, if 50 ms have passed since the last success, the
    // sleep lasts the remaining 75 ms.
    if (_last_success) {
        const auto elapsed = _monotonic.now() - *_last_success;
        if (elapsed < SEC_MIN_REQUEST_INTERVAL)
            _sleeper.sleep_for(SEC_MIN_REQUEST_INTERVAL - elapsed);
    }
    net::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {
        {"User-Agent", _user_agent},
        {"Accept-Encoding", "gzip, deflate"},
        {"Accept", "application/json"},
    };
    request.timeout = _timeout;
    // The body is bounded as received and, being decoded as it arrives, as decoded.
    request.max_body_bytes = SEC_MAX_RESPONSE_BYTES;
    // The headers above invite gzip or deflate, while json::parse below needs the plain text.
    request.decode_content = true;
    request.allow_insecure_http = _allow_insecure_http;
    request.cancel_check = cancelled;

    net::HttpResponse response;
    try {
        response = _http.send(request);
    } catch (const net::HttpError& error) {
        // Only the size error gets a new text, the same one as the check after the transfer gives;
        // other errors pass through unchanged.
        if (error.kind() == net::HttpErrorKind::too_large)
            throw net::HttpError(net::HttpErrorKind::too_large, std::string(SEC_RESPONSE_TOO_LARGE));
        throw;
    }
    // Thrown before parsing, so an error page is neither read as JSON nor cached.
    if (response.status < 200 || response.status >= 300)
        throw SecHttpStatusError(response.status);
    if (response.body.size() > SEC_MAX_RESPONSE_BYTES)
        throw net::HttpError(net::HttpErrorKind::too_large, std::string(SEC_RESPONSE_TOO_LARGE));
    json::Value document = json::parse(response.body);
    // Taken after parsing, so the time spent on download and parsing does not count towards the
    // interval. A request that threw earlier leaves the previous time in place.
    _last_success = _monotonic.now();
    return document;
}

} // namespace kelvoro::research
