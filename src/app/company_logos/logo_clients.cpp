/*
 * Fetches company logo images from three providers and turns each failed answer into a
 * LogoProviderError with a short code and a readable message. One client requests the image
 * directly; the other two first read a JSON answer, take the image address from it and check that
 * address before requesting it. Redirects are vetted while they happen, through a guard that
 * remembers why it refused, and the final address is checked again afterwards. Bad caller input
 * (ticker or key) raises std::invalid_argument before any request is sent.
 */
#include "app/company_logos/logo_clients.h"

#include "app/company_logos/logo_address_rules.h"
#include "app/core/json.h"
#include "app/core/text.h"
#include "app/net/curl_http_client.h"
#include "app/net/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <utility>

namespace kelvoro::company_logos {
namespace {

constexpr std::string_view USER_AGENT = "Kelvoro/CompanyLogo";
constexpr std::string_view IMAGE_ACCEPT = "image/png,image/webp,image/jpeg;q=0.9";
constexpr std::string_view JSON_ACCEPT = "application/json";
constexpr std::array<std::string_view, 3> ALLOWED_CONTENT_TYPES = {"image/png", "image/jpeg", "image/webp"};
// The empty entry makes a missing exchange count as a US one, so the symbol goes out without a
// suffix.
constexpr std::array<std::string_view, 8> US_EXCHANGES = {"",     "AMEX",   "ARCA",   "BATS",
                                                          "CBOE", "NYSE",   "NASDAQ", "NYSEARCA"};

struct Suffix {
    std::string_view exchange;
    std::string_view suffix;
};
// Looked up by the whole upper-case name, so "NASDAQ STOCKHOLM" is not confused with "NASDAQ" in
// the list above. Several names may share one suffix, and a name in neither list leaves the symbol
// unchanged.
constexpr std::array<Suffix, 20> EXCHANGE_SUFFIXES{{
    {"LSE", ".L"},
    {"LONDON", ".L"},
    {"LONDON STOCK EXCHANGE", ".L"},
    {"TSX", ".TO"},
    {"TORONTO", ".TO"},
    {"TSXV", ".V"},
    {"ASX", ".AX"},
    {"AUSTRALIAN SECURITIES EXCHANGE", ".AX"},
    {"TSE", ".T"},
    {"TOKYO", ".T"},
    {"TOKYO STOCK EXCHANGE", ".T"},
    {"HKEX", ".HK"},
    {"HONG KONG", ".HK"},
    {"EURONEXT AMSTERDAM", ".AS"},
    {"EURONEXT PARIS", ".PA"},
    {"BORSA ITALIANA", ".MI"},
    {"MILAN", ".MI"},
    {"SIX", ".SW"},
    {"SIX SWISS EXCHANGE", ".SW"},
    {"NASDAQ STOCKHOLM", ".ST"},
}};

bool is_allowed_image_type(std::string_view media) {
    return std::find(ALLOWED_CONTENT_TYPES.begin(), ALLOWED_CONTENT_TYPES.end(), media) != ALLOWED_CONTENT_TYPES.end();
}

// Anything below one second is raised to 1.0 before the network clamp; zero, negative values and
// NaN also end up as 1.0, because std::max returns its first argument unless the second compares
// greater.
std::chrono::milliseconds request_timeout(double seconds) {
    return net::clamp_timeout_seconds(std::max(1.0, seconds));
}

// Being [[noreturn]], it lets the switches below list their cases without a break: control cannot
// run on into the next case.
[[noreturn]] void fail(std::string_view code, std::string_view message) {
    throw LogoProviderError(std::string(code), std::string(message));
}

// A missing header gives an empty text, which is not an allowed type, so the callers' type checks
// refuse it.
std::string response_media_type(const net::HttpResponse& response) {
    const auto header = response.header("Content-Type");
    return header ? media_type_of(*header) : std::string();
}

// A status left at 0 is read as 200; any other value is passed on unchanged.
int effective_status(const net::HttpResponse& response) {
    return response.status == 0 ? 200 : response.status;
}

// Statuses at or above 300 reach us only when no redirect was followed: they count as HTTP errors.
bool is_error_status(int status) {
    return status >= 300;
}

// The JSON body, or none when it is no UTF-8 text or no JSON.
std::optional<json::Value> parse_json(const std::string& body) {
    // The bytes are tested before parsing, so text in another encoding is reported like broken
    // JSON.
    if (!text::is_valid_utf8(body)) {
        return std::nullopt;
    }
    try {
        // Only parse errors become "none"; any other exception passes through to the caller.
        return json::parse(body);
    } catch (const json::JsonParseError&) {
        return std::nullopt;
    }
}

// Twelve Data error codes are read as whole numbers from their trimmed text; 0 when absent or
// not a number.
int code_number(const json::Value* code) {
    if (code == nullptr) {
        return 0;
    }
    std::string text;
    if (const auto* s = code->if_string()) {
        text = text::strip(*s);
    } else if (const auto* n = code->if_number()) {
        text = n->text;
    } else {
        return 0;
    }
    std::string_view digits = text;
    // std::from_chars does not accept a leading plus sign, so "+429" is cut to "429" first.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text has to be consumed: "429" gives 429, while "429.0", "4x" and a number too
    // large for int all give 0, which callers treat as no known code.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return 0;
    }
    return value;
}

// The trimmed text of a member that holds an address; none when absent, null or empty.
// A member of another kind that is not empty gives a text no address rule accepts.
std::optional<std::string> address_member(const json::Object& object, std::string_view name) {
    const json::Value* value = object.find(name);
    if (!json::truthy(value)) {
        return std::nullopt;
    }
    if (const auto* s = value->if_string()) {
        std::string trimmed = text::strip(*s);
        // A text of blanks only is not empty until it is trimmed, hence this second check.
        if (trimmed.empty()) {
            return std::nullopt;
        }
        return trimmed;
    }
    // For example {"logo": 5} yields "-", which has no scheme or host. The caller then reports an
    // unsafe address instead of a missing logo.
    return std::string("-");
}

// Watches each redirect target of an image request; the first refusal's message is kept so the
// caller reports the rule that refused.
struct RedirectGuard {
    // Shared because the veto is stored in the request as a std::function, which may be copied.
    // Each copy writes to this same slot, and the guard can still read it after send has thrown.
    std::shared_ptr<std::optional<std::string>> refusal = std::make_shared<std::optional<std::string>>();

    std::function<bool(const net::RedirectHop&)> remote_image_rules() const {
        auto slot = refusal;
        return [slot](const net::RedirectHop& hop) {
            const RemoteImageVerdict verdict = check_remote_image_url(hop.to_url);
            if (verdict != RemoteImageVerdict::ok) {
                *slot = std::string(remote_image_message(verdict));
                return false;
            }
            return true;
        };
    }
    // Takes its own copy of the host list, so the veto does not depend on how long the caller's
    // list lives.
    std::function<bool(const net::RedirectHop&)> twelve_data_rules(std::vector<std::string> hosts) const {
        auto slot = refusal;
        return [slot, hosts = std::move(hosts)](const net::RedirectHop& hop) {
            if (!is_approved_twelve_data_url(hop.to_url, hosts)) {
                *slot = std::string(TWELVE_DATA_UNAPPROVED_URL_MESSAGE);
                return false;
            }
            return true;
        };
    }
    // A hop the client refused on its own (a downgrade to http, too many hops) fails the same
    // rule family as the veto does.
    std::string message_or(std::string_view fallback) const { return refusal->value_or(std::string(fallback)); }
};

// Builds the part common to all requests. The query is left empty: callers either add it
// afterwards or pass a URL that is already complete. `bound` limits the body size, and each client
// gives the too_large error its own message.
net::HttpRequest get_request(std::string url, std::string_view accept, double timeout_seconds, std::size_t bound,
                             std::string_view user_agent = USER_AGENT) {
    net::HttpRequest request;
    request.url = std::move(url);
    request.headers = {{"User-Agent", std::string(user_agent)}, {"Accept", std::string(accept)}};
    request.timeout = request_timeout(timeout_seconds);
    request.max_body_bytes = bound;
    return request;
}

// Status mapping shared by the Finnhub requests.
[[noreturn]] void finnhub_status_error(int status) {
    // Also used for the image request, so a 404 reads the same whether the profile or the image
    // was missing. Redirect statuses and server errors end in the default case.
    switch (status) {
    case 404:
        fail("not_found", "Finnhub company logo was not found.");
    case 429:
        fail("rate_limited", "Finnhub company-logo limit reached.");
    case 401:
    case 403:
        fail("authentication", "Finnhub API key was rejected.");
    default:
        fail("http_error", "Finnhub returned HTTP " + std::to_string(status) + ".");
    }
}

// Receives HTTP statuses and also the codes found inside a JSON body. Its callers accept nothing
// but 200, so a 204 ends in the default case here as well.
[[noreturn]] void twelve_data_status_error(int status) {
    switch (status) {
    case 404:
        fail("not_found", "Twelve Data company logo was not found.");
    case 429:
        fail("rate_limited", "Twelve Data company-logo limit reached.");
    case 401:
    case 403:
        fail("authentication", "Twelve Data API key was rejected.");
    default:
        fail("http_error", "Twelve Data returned HTTP " + std::to_string(status) + ".");
    }
}

constexpr std::string_view FINNHUB_NETWORK = "Finnhub company-logo lookup is temporarily unavailable.";
constexpr std::string_view FINNHUB_INVALID = "Finnhub returned an invalid company profile.";
constexpr std::string_view TWELVE_DATA_NETWORK = "Twelve Data company-logo lookup is temporarily unavailable.";

} // namespace

// Applying it twice gives the same result as once, so methods may pass on a symbol that is already
// normalized. " abc.l " becomes "ABC.L".
std::string normalize_logo_symbol(std::string_view symbol) {
    return text::upper(text::strip(symbol));
}

// Judges the normalized form, so " abc " passes although the raw text has blanks; code that goes
// on to use the symbol must normalize it too. The result must be 1 to 32 bytes long, start with an
// ASCII letter or digit and continue with those, dots or dashes, which keeps slashes and '@' out
// of URLs and identifiers.
bool is_logo_ticker(std::string_view symbol) {
    const std::string s = normalize_logo_symbol(symbol);
    if (s.empty() || s.size() > 32) {
        return false;
    }
    const auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(s.front())) {
        return false;
    }
    return std::all_of(s.begin() + 1, s.end(), [&](char c) { return alnum(c) || c == '.' || c == '-'; });
}

// "Image/PNG; q=1" becomes "image/png". Without a semicolon, find gives npos and the whole text is
// used.
std::string media_type_of(std::string_view content_type) {
    return text::ascii_lower(text::strip(content_type.substr(0, content_type.find(';'))));
}

// Compares the first bytes, and for JPEG also the last two, with the declared type. This is a look
// at the markers, not a decode, and a type other than these three is refused.
bool image_signature_matches(std::string_view media_type, std::string_view bytes) {
    if (media_type == "image/png") {
        // A body under 8 bytes gives a shorter view, which simply compares unequal.
        return bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
    }
    if (media_type == "image/jpeg") {
        // JPEG data starts with FF D8 and ends with FF D9. Requiring 4 bytes keeps the two markers
        // from overlapping and stops size() - 2 from wrapping around on a tiny body. Extra bytes
        // after the end marker make the check fail.
        return bytes.size() >= 4 && bytes.substr(0, 2) == "\xFF\xD8" && bytes.substr(bytes.size() - 2) == "\xFF\xD9";
    }
    if (media_type == "image/webp") {
        // Bytes 4 to 7 hold the RIFF length, which varies by file and is skipped.
        return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Logo image service

LogoDevClient::LogoDevClient(net::HttpClient& http, LogoSourceEndpoints endpoints, double timeout_seconds)
    : _http(http), _endpoints(std::move(endpoints)), _timeout_seconds(timeout_seconds) {}

// Turns a symbol and exchange into the form with a market suffix, which the Finnhub client uses as
// well. US and unknown exchanges leave the symbol as it is.
std::string LogoDevClient::ticker_identifier(std::string_view symbol, std::string_view exchange) {
    const std::string s = normalize_logo_symbol(symbol);
    if (!is_logo_ticker(s)) {
        throw std::invalid_argument("Invalid stock ticker for company-logo lookup.");
    }
    const std::string e = text::upper(text::strip(exchange));
    if (std::find(US_EXCHANGES.begin(), US_EXCHANGES.end(), e) != US_EXCHANGES.end()) {
        return s;
    }
    for (const Suffix& entry : EXCHANGE_SUFFIXES) {
        if (entry.exchange == e) {
            // A symbol that already has the suffix is kept: with "LSE" both "ABC" and "ABC.L" give
            // "ABC.L".
            return text::ends_with(s, entry.suffix) ? s : s + std::string(entry.suffix);
        }
    }
    return s;
}

// Trailing slashes are dropped so the join has exactly one, however the base was configured. The
// result also goes into the fetch response in place of the request URL, which contains the key.
std::string LogoDevClient::ticker_base_url() const {
    std::string base = _endpoints.logo_dev_base_url;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + "/ticker/";
}

std::string LogoDevClient::build_url(std::string_view symbol, std::string_view exchange,
                                     std::string_view publishable_key, std::string_view theme) const {
    const std::string key = text::strip(publishable_key);
    // The key is trimmed before this test, so one made of blanks counts as missing.
    if (key.empty()) {
        throw std::invalid_argument(_endpoints.logo_dev_display_name + " publishable key is required.");
    }
    const std::string identifier = ticker_identifier(symbol, exchange);
    // Any theme other than "light" is sent as "dark". The fallback value asks the service for a
    // 404 instead of a substitute picture, and fetch reports that as not_found.
    const net::QueryList query = {{"token", key},       {"size", "96"},
                                  {"retina", "true"},   {"format", "png"},
                                  {"theme", theme == "light" ? "light" : "dark"}, {"fallback", "404"}};
    return ticker_base_url() + net::encode_path_segment(identifier, "-._~") + "?" + net::form_encode(query);
}

LogoFetchResponse LogoDevClient::fetch(std::string_view symbol, std::string_view exchange, std::string_view key,
                                       std::string_view theme) {
    // Throws for a bad ticker or an empty key, so neither gets as far as the network.
    std::string url = build_url(symbol, exchange, key, theme);
    const std::string identifier = ticker_identifier(symbol, exchange);
    const std::string user_agent = std::string(USER_AGENT) + " (+" + _endpoints.logo_dev_home_url + ")";
    net::HttpRequest request = get_request(std::move(url), IMAGE_ACCEPT, _timeout_seconds, MAX_LOGO_BYTES, user_agent);
    RedirectGuard guard;
    // The veto has to be in place before send, since it runs during the transfer for each redirect
    // hop.
    request.redirect_veto = guard.remote_image_rules();
    net::HttpResponse response;
    try {
        response = _http.send(request);
    } catch (const net::HttpError& e) {
        switch (e.kind()) {
        case net::HttpErrorKind::timeout:
            fail("timeout", "Company-logo provider timed out.");
        case net::HttpErrorKind::too_large:
            fail("too_large", "Logo image exceeded the local safety limit.");
        case net::HttpErrorKind::redirect_refused:
            // Uses the reason the guard stored. If the client refused the hop by itself, the slot
            // is empty and the general unsafe message is used.
            fail("unsafe_url", guard.message_or(UNSAFE_URL_MESSAGE));
        default:
            fail("network", "Company-logo provider is temporarily unavailable.");
        }
    }
    const int status = effective_status(response);
    // Runs before the success test below so that known statuses get their own codes. A 302 that
    // was not followed ends as http_error, while a 204 passes here and ends as http_status.
    if (is_error_status(status)) {
        switch (status) {
        case 404:
            fail("not_found", "No company logo is available for this ticker.");
        case 429:
            fail("rate_limited", "Company-logo provider rate limit reached.");
        case 401:
        case 403:
            fail("authentication", "Company-logo publishable key was rejected.");
        default:
            fail("http_error", "Company-logo provider returned HTTP " + std::to_string(status) + ".");
        }
    }
    // 202 is accepted along with 200; the body still has to pass the type and empty checks.
    if (status != 200 && status != 202) {
        fail("http_status", "Logo provider returned HTTP " + std::to_string(status) + ".");
    }
    // Only an address that differs from the one requested is judged, so the configured base URL
    // itself is not held to the remote image rules.
    if (response.final_url != request.url) {
        if (const auto verdict = check_remote_image_url(response.final_url); verdict != RemoteImageVerdict::ok) {
            fail("unsafe_url", remote_image_message(verdict));
        }
    }
    const std::string media = response_media_type(response);
    if (!is_allowed_image_type(media)) {
        fail("content_type", "Logo provider returned a non-image response.");
    }
    if (response.body.empty()) {
        fail("empty", "Logo provider returned an empty image.");
    }
    // The body is moved out of the response, so it must not be read after this line.
    return LogoFetchResponse{std::move(response.body), media, ticker_base_url(), identifier};
}

// ---------------------------------------------------------------------------------------------
// Finnhub company profile

FinnhubProfileLogoClient::FinnhubProfileLogoClient(net::HttpClient& http, LogoSourceEndpoints endpoints,
                                                   double timeout_seconds)
    : _http(http), _endpoints(std::move(endpoints)), _timeout_seconds(timeout_seconds) {}

// Holds no symbol or key; fetch adds those as query values.
std::string FinnhubProfileLogoClient::profile_url() const {
    std::string base = _endpoints.finnhub_base_url;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + "/api/v1/stock/profile2";
}

// Two requests in a row: the profile gives the image address, and only an address that passes the
// rules is fetched. The theme argument is ignored.
LogoFetchResponse FinnhubProfileLogoClient::fetch(std::string_view symbol, std::string_view exchange,
                                                  std::string_view key, std::string_view) {
    const std::string identifier = LogoDevClient::ticker_identifier(symbol, exchange);
    const std::string token = text::strip(key);
    if (token.empty()) {
        throw std::invalid_argument("Finnhub API key is required.");
    }
    net::HttpRequest profile_request = get_request(profile_url(), JSON_ACCEPT, _timeout_seconds, MAX_LOGO_METADATA_BYTES);
    // The key travels with this request only. The image request goes to whatever host the profile
    // names and carries no key.
    profile_request.query = {{"symbol", identifier}, {"token", token}};
    net::HttpResponse profile;
    try {
        profile = _http.send(profile_request);
    } catch (const net::HttpError& e) {
        if (e.kind() == net::HttpErrorKind::too_large) {
            fail("too_large", "Finnhub profile response exceeded the safety limit.");
        }
        // Timeouts have no case of their own here and are reported as network errors.
        fail("network", FINNHUB_NETWORK);
    }
    const int status = effective_status(profile);
    if (is_error_status(status)) {
        finnhub_status_error(status);
    }
    if (status != 200) {
        fail("http_status", "Finnhub returned HTTP " + std::to_string(status) + ".");
    }
    const auto payload = parse_json(profile.body);
    if (!payload) {
        fail("invalid_response", FINNHUB_INVALID);
    }
    const auto* object = payload->if_object();
    // A body that is valid JSON but not an object, such as [], is handled like a profile without a
    // logo and gives not_found, not invalid_response.
    const auto logo = object ? address_member(*object, "logo") : std::nullopt;
    if (!logo) {
        fail("not_found", "Finnhub profile did not provide a company logo.");
    }
    const RemoteImageVerdict verdict = check_remote_image_url(*logo);
    // An address that cannot even be split is blamed on the profile, while one that splits but
    // breaks a rule is reported as unsafe with that rule's message.
    if (verdict == RemoteImageVerdict::malformed) {
        fail("invalid_response", FINNHUB_INVALID);
    }
    if (verdict != RemoteImageVerdict::ok) {
        fail("unsafe_url", remote_image_message(verdict));
    }

    net::HttpRequest image_request = get_request(*logo, IMAGE_ACCEPT, _timeout_seconds, MAX_LOGO_BYTES);
    RedirectGuard guard;
    image_request.redirect_veto = guard.remote_image_rules();
    net::HttpResponse image;
    try {
        image = _http.send(image_request);
    } catch (const net::HttpError& e) {
        switch (e.kind()) {
        case net::HttpErrorKind::too_large:
            fail("too_large", "Finnhub logo image was empty or too large.");
        case net::HttpErrorKind::redirect_refused:
            fail("unsafe_url", guard.message_or(UNSAFE_URL_MESSAGE));
        default:
            fail("network", FINNHUB_NETWORK);
        }
    }
    const int image_status = effective_status(image);
    if (is_error_status(image_status)) {
        finnhub_status_error(image_status);
    }
    // Judges the address the image really came from. When the client reports none, the profile's
    // address is checked again in its place.
    if (const auto final_verdict = check_remote_image_url(image.final_url.empty() ? *logo : image.final_url);
        final_verdict != RemoteImageVerdict::ok) {
        fail("unsafe_url", remote_image_message(final_verdict));
    }
    const std::string media = response_media_type(image);
    if (!is_allowed_image_type(media)) {
        fail("content_type", "Finnhub logo URL returned a non-image response.");
    }
    if (image.body.empty()) {
        fail("empty", "Finnhub logo image was empty or too large.");
    }
    // Returns the address the profile gave, not the one reached after redirects.
    return LogoFetchResponse{std::move(image.body), media, *logo, identifier};
}

// ---------------------------------------------------------------------------------------------
// Twelve Data

TwelveDataLogoClient::TwelveDataLogoClient(net::HttpClient& http, LogoSourceEndpoints endpoints, double timeout_seconds)
    : _http(http), _endpoints(std::move(endpoints)), _timeout_seconds(timeout_seconds) {}

// Removes trailing slashes from the base so that exactly one stands before "logo".
std::string TwelveDataLogoClient::logo_url() const {
    std::string base = _endpoints.twelve_data_base_url;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + "/logo";
}

// Like the Finnhub client it makes two requests, but the exchange is sent as a separate field
// instead of a suffix, and image addresses must be on the configured host list.
LogoFetchResponse TwelveDataLogoClient::fetch(std::string_view symbol, std::string_view exchange,
                                              std::string_view key, std::string_view) {
    const std::string s = normalize_logo_symbol(symbol);
    if (!is_logo_ticker(s)) {
        throw std::invalid_argument("Invalid stock ticker for Twelve Data logo lookup.");
    }
    const std::string apikey = text::strip(key);
    if (apikey.empty()) {
        throw std::invalid_argument("Twelve Data API key is required.");
    }
    const std::string e = text::upper(text::strip(exchange));
    net::HttpRequest metadata_request = get_request(logo_url(), JSON_ACCEPT, _timeout_seconds, MAX_LOGO_METADATA_BYTES);
    metadata_request.query = {{"symbol", s}, {"apikey", apikey}};
    if (!e.empty()) {
        // Four characters starting with X are taken as a market identifier code: "XLON" goes out
        // as mic_code, while "NYSE" and "LSE" go out as exchange. An empty exchange adds no field.
        const bool mic = e.size() == 4 && e.front() == 'X';
        metadata_request.query.emplace_back(mic ? "mic_code" : "exchange", e);
    }
    net::HttpResponse metadata;
    try {
        metadata = _http.send(metadata_request);
    } catch (const net::HttpError& error) {
        if (error.kind() == net::HttpErrorKind::too_large) {
            fail("too_large", "Twelve Data logo metadata exceeded the safety limit.");
        }
        fail("network", TWELVE_DATA_NETWORK);
    }
    const int status = effective_status(metadata);
    if (status != 200) {
        twelve_data_status_error(status);
    }
    // Parameters are removed first, so "application/json; charset=utf-8" passes.
    if (response_media_type(metadata) != "application/json") {
        fail("content_type", "Twelve Data returned non-JSON logo metadata.");
    }
    if (metadata.body.empty()) {
        fail("empty", "Twelve Data returned empty logo metadata.");
    }
    const auto payload = parse_json(metadata.body);
    if (!payload) {
        fail("invalid_response", "Twelve Data returned malformed logo metadata.");
    }
    const auto* object = payload->if_object();
    if (object == nullptr) {
        fail("invalid_response", "Twelve Data returned invalid logo metadata.");
    }
    const auto url = address_member(*object, "url");
    std::string status_text;
    // A status that is missing or not a string leaves the text empty, which does not count as an
    // error.
    if (const auto* st = object->find("status"); st && st->if_string()) {
        status_text = text::lower(text::strip(*st->if_string()));
    }
    // An error status wins even when a url is present. A bare "code" counts as an error only
    // without a url, so an answer with both continues to the address check.
    if (status_text == "error" || (object->contains("code") && !url)) {
        const int code = code_number(object->find("code"));
        // A refusal can arrive with HTTP status 200 and the real code in the body. These four get
        // the same errors as the matching HTTP statuses; others, including an unreadable code (0),
        // become provider_error.
        if (code == 401 || code == 403 || code == 404 || code == 429) {
            twelve_data_status_error(code);
        }
        fail("provider_error", "Twelve Data rejected the company-logo request.");
    }
    if (!url) {
        fail("not_found", "Twelve Data did not provide a stock logo URL.");
    }
    // Checked before the request is built, so a host off the list is never contacted.
    if (!is_approved_twelve_data_url(*url, _endpoints.twelve_data_logo_hosts)) {
        fail("unsafe_url", TWELVE_DATA_UNAPPROVED_URL_MESSAGE);
    }

    net::HttpRequest image_request = get_request(*url, IMAGE_ACCEPT, _timeout_seconds, MAX_LOGO_BYTES);
    RedirectGuard guard;
    // Redirects are held to the same host list as the first address.
    image_request.redirect_veto = guard.twelve_data_rules(_endpoints.twelve_data_logo_hosts);
    net::HttpResponse image;
    try {
        image = _http.send(image_request);
    } catch (const net::HttpError& error) {
        switch (error.kind()) {
        case net::HttpErrorKind::too_large:
            fail("too_large", "Twelve Data logo image exceeded the safety limit.");
        case net::HttpErrorKind::redirect_refused:
            fail("unsafe_url", guard.message_or(TWELVE_DATA_UNAPPROVED_URL_MESSAGE));
        default:
            fail("network", TWELVE_DATA_NETWORK);
        }
    }
    const int image_status = effective_status(image);
    // Stricter than the other two clients: a 202 is an error here as well.
    if (image_status != 200) {
        twelve_data_status_error(image_status);
    }
    // The address actually reached when the client reports one, otherwise the address from the
    // metadata. It is checked next and also returned to the caller.
    const std::string final_url = image.final_url.empty() ? *url : image.final_url;
    if (!is_approved_twelve_data_url(final_url, _endpoints.twelve_data_logo_hosts)) {
        fail("unsafe_url", TWELVE_DATA_UNAPPROVED_URL_MESSAGE);
    }
    const std::string media = response_media_type(image);
    if (!is_allowed_image_type(media)) {
        fail("content_type", "Twelve Data logo URL returned a non-image response.");
    }
    if (image.body.empty()) {
        fail("empty", "Twelve Data returned an empty logo image.");
    }
    // Comes last because it needs an allowed type to choose the right markers; PNG bytes declared
    // as JPEG fail here.
    if (!image_signature_matches(media, image.body)) {
        fail("invalid_image", "Twelve Data returned invalid logo image bytes.");
    }
    // The identifier includes the exchange when one was given: "ABC" with "XLON" becomes
    // "ABC@XLON", so equal symbols on different markets stay apart.
    return LogoFetchResponse{std::move(image.body), media, final_url, e.empty() ? s : s + "@" + e};
}

} // namespace kelvoro::company_logos
