/*
 * Serves quotes and company news over Finnhub's REST interface with the user's own key. A request
 * runs in a fixed order: the symbol is normalized, the key is read through the loader, the HTTP
 * request is built and sent, and the decoded JSON is checked for its outer shape before it is
 * used. CredentialedProvider holds the key, fetch and error steps, while FinnhubProvider adds the
 * addresses, headers and parsing. HTTP and shape failures become ProviderUnavailable, whereas a
 * bad symbol raises ValidationError before a key is read. No request data is kept in members, so
 * calls share only construction values and the borrowed client and clock.
 */
#include "app/providers/finnhub_provider.h"

#include "app/core/text.h"
#include "app/models/errors.h"
#include "app/providers/json_numbers.h"
#include "app/providers/provider_http.h"

#include <algorithm>
#include <utility>

namespace kelvoro::providers {

namespace {

constexpr std::size_t MAX_REST_SYMBOL_LENGTH = 16;

// Takes capitals only, so it must run on text that is already upper-cased. The fixed ASCII ranges
// keep the answer independent of the locale and turn down every byte of a non-ASCII character.
bool is_rest_symbol_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Joins without a separator, so the caller's text must start with its own space.
std::string name_message(std::string_view text) {
    return std::string(FINNHUB_PROVIDER_NAME) + std::string(text);
}

} // namespace

// Trimming and upper-casing come first, so " brk.b " passes as "BRK.B". "^GSPC" fails on its first
// character and "ABC-" on its last.
std::string normalize_rest_symbol(std::string_view raw) {
    const std::string symbol = text::upper(text::strip(raw));
    // Besides giving its own message, this check protects the front() and back() calls below,
    // which are undefined on an empty string.
    if (symbol.empty()) {
        throw models::ValidationError(std::string(SYMBOL_REQUIRED_MESSAGE));
    }
    if (symbol.size() > MAX_REST_SYMBOL_LENGTH ||
        !std::all_of(symbol.begin(), symbol.end(), is_rest_symbol_character) || symbol.front() == '.' ||
        symbol.front() == '-' || symbol.back() == '.' || symbol.back() == '-') {
        throw models::ValidationError(std::string(SYMBOL_FORMAT_MESSAGE));
    }
    return symbol;
}

std::string normalize_rest_symbol_value(const json::Value& raw) {
    const std::string* text = raw.if_string();
    if (text == nullptr) {
        throw models::ValidationError(std::string(SYMBOL_NOT_TEXT_MESSAGE));
    }
    return normalize_rest_symbol(*text);
}

// Only the current price "c" is required. The other fields are optional extras, and a missing one
// does not by itself cost the caller the quote.
models::QuoteSnapshot parse_finnhub_quote(const json::Value& body, const models::Instrument& instrument,
                                          core::UtcTime now) {
    const std::string& symbol = instrument.identifier.symbol;
    const json::Object& object = body.as_object();
    const std::string no_quote = "Finnhub returned no valid quote for " + symbol + ".";
    const json::Value* current = object.find("c");
    if (current == nullptr || current->is_null()) {
        throw models::DataQualityError(no_quote);
    }
    // A price that is not a number ("NaN", "Infinity") is no quote at all; other text that does not
    // convert fails with the conversion error.
    std::optional<core::Decimal> last = try_decimal(*current);
    if (!last) {
        if (const std::string* text = current->if_string()) {
            if (core::Decimal::try_from_text(*text)) {
                throw models::DataQualityError(no_quote);
            }
        } else if (current->is_number()) {
            throw models::DataQualityError(no_quote);
        }
        // Reached by text that is no decimal and by values that are neither text nor number, such
        // as true. The strict conversion is called for its error; if it did yield a value, the
        // sign check below would still apply.
        last = strict_decimal(current);
    }
    // A price of 0 or below counts as no quote, so an answer with "c": 0 raises DataQualityError
    // instead of showing a zero price.
    if (last->is_zero() || last->is_negative()) {
        throw models::DataQualityError(no_quote);
    }

    models::QuoteSnapshot quote;
    quote.instrument = instrument;
    quote.last = *last;
    // find gives a null pointer for an absent field, and it is handed on unchecked here and for
    // the day's low and high; the conversion used must therefore accept null.
    quote.previous_close = lenient_decimal(object.find("pc"));
    quote.volume = std::nullopt;
    quote.timestamp = now;
    if (const json::Value* time = object.find("t"); time != nullptr) {
        const std::optional<std::int64_t> seconds = try_whole_number(*time);
        // Zero, negative or unreadable seconds leave provider_timestamp unset, so a "t" of 0 does
        // not show up as 1 January 1970. The receipt time in timestamp is set either way.
        if (seconds && *seconds > 0) {
            quote.provider_timestamp = core::from_unix_seconds(*seconds);
        }
    }
    quote.delay_label = models::DataDelay::delayed;
    quote.delay_seconds = std::nullopt;
    quote.day_low = lenient_decimal(object.find("l"));
    quote.day_high = lenient_decimal(object.find("h"));
    return quote;
}

// The quote time-out is derived from the already clamped _timeout_seconds, not from the argument.
// This relies on _timeout_seconds being declared before _quote_timeout_seconds, since members are
// initialized in declaration order.
CredentialedProvider::CredentialedProvider(CredentialLoader credential_loader, net::HttpClient& http_client,
                                           double timeout_seconds, const core::UtcClock& clock)
    : _credential_loader(std::move(credential_loader)), _http(&http_client),
      _timeout_seconds(clamp_provider_timeout(timeout_seconds)),
      _quote_timeout_seconds(quote_timeout_for(_timeout_seconds)), _clock(&clock) {}

// An empty loader, no stored set, a set without "api_key" and an empty key all end in the same
// message. The key is returned as a copy because the pointer refers into the local credentials.
std::string CredentialedProvider::_require_key() const {
    const std::string id = provider_id();
    std::optional<security::ProviderCredentials> credentials =
        _credential_loader ? _credential_loader(id) : std::nullopt;
    const std::string* key = credentials ? credentials->value("api_key") : nullptr;
    if (key == nullptr || key->empty()) {
        throw ProviderUnavailable(provider_name() +
                                  " credentials are required. Configure them in Settings > Market Data Providers.");
    }
    return *key;
}

// Turns each transport outcome into either the decoded body or ProviderUnavailable with the
// outcome's failure code. Only the HTTP status case also passes on the retry delay, so a caller
// can wait as long as the service asked.
json::Value CredentialedProvider::_fetch(net::HttpRequest request, double timeout_seconds, bool quote) const {
    const ProviderHttpOutcome outcome = send_provider_request(*_http, std::move(request), timeout_seconds, quote);
    const std::string name = provider_name();
    const std::optional<std::string> code = failure_code(outcome);
    switch (outcome.failure) {
    case ProviderHttpFailure::none:
        return outcome.body;
    case ProviderHttpFailure::status:
        throw ProviderUnavailable(name + " rejected the request (HTTP " + std::to_string(outcome.status) +
                                      "). Check credentials and provider access.",
                                  code, outcome.retry_after_seconds);
    case ProviderHttpFailure::network:
        throw ProviderUnavailable(name + " is unavailable. Check the network connection and try again.", code);
    case ProviderHttpFailure::too_large:
    case ProviderHttpFailure::not_utf8:
    case ProviderHttpFailure::other:
        throw ProviderUnavailable(name + " request failed safely.", code);
    case ProviderHttpFailure::invalid_json:
        throw ProviderUnavailable(name + " returned an invalid response.", code);
    }
    // Reached only if the outcome holds a value outside the cases above; without it the function
    // could end without returning.
    throw ProviderUnavailable(name + " request failed safely.");
}

json::Object CredentialedProvider::_fetch_object(net::HttpRequest request, double timeout_seconds,
                                                 bool quote) const {
    json::Value body = _fetch(std::move(request), timeout_seconds, quote);
    if (!body.is_object()) {
        throw ProviderUnavailable(provider_name() + " returned an unexpected response.");
    }
    return std::move(body.as_object());
}

// An empty array is a valid answer and gives no rows. Elements that are not objects are skipped
// without an error, so [{...}, 3, {...}] yields two rows.
std::vector<json::Object> CredentialedProvider::_fetch_rows(net::HttpRequest request, double timeout_seconds) const {
    json::Value body = _fetch(std::move(request), timeout_seconds, false);
    if (!body.is_array()) {
        throw ProviderUnavailable(provider_name() + " returned an unexpected response.");
    }
    std::vector<json::Object> rows;
    for (json::Value& element : body.as_array()) {
        if (element.is_object()) {
            rows.push_back(std::move(element.as_object()));
        }
    }
    return rows;
}

FinnhubProvider::FinnhubProvider(CredentialLoader credential_loader, net::HttpClient& http_client,
                                 double timeout_seconds, FinnhubEndpoints endpoints, const core::UtcClock& clock)
    : CredentialedProvider(std::move(credential_loader), http_client, timeout_seconds, clock),
      _endpoints(std::move(endpoints)) {}

// Several of the contract's defaults are true, so the unsupported operations must be switched off
// explicitly. The history and actions flags match the two methods below that always throw.
ProviderCapability FinnhubProvider::capabilities() const {
    ProviderCapability capability;
    capability.can_lookup_symbol = true;
    capability.can_fetch_quote = true;
    capability.can_fetch_historical = false;
    capability.can_fetch_actions = false;
    capability.delay = models::DataDelay::realtime;
    capability.supports_realtime = true;
    capability.supports_adjusted = false;
    capability.supports_indices = false;
    capability.supports_etf = true;
    capability.supports_stock = true;
    return capability;
}

// Makes no request: the name is just the normalized symbol, and the type and currency are fixed
// values rather than looked-up facts.
models::Instrument FinnhubProvider::resolve_instrument(const std::string& symbol) {
    const std::string normalized = normalize_symbol(symbol);
    models::Instrument instrument;
    instrument.identifier.symbol = normalized;
    instrument.name = normalized;
    instrument.asset_type = models::AssetType::stock;
    instrument.currency = "USD";
    instrument.provider = std::string(FINNHUB_PROVIDER_ID);
    return instrument;
}

// The path is appended directly to base_url, so the path brings the leading slash and base_url
// should have none at its end.
net::HttpRequest FinnhubProvider::_request(std::string_view path, net::QueryList query, std::string_view user_agent,
                                           const std::string& key) const {
    net::HttpRequest request;
    request.method = "GET";
    request.url = _endpoints.base_url + std::string(path);
    request.query = std::move(query);
    request.headers = {{"Accept", "application/json"},
                       {"User-Agent", std::string(user_agent)},
                       {std::string(FINNHUB_TOKEN_HEADER), key}};
    request.allow_insecure_http = _endpoints.allow_insecure_http;
    return request;
}

ProviderResult FinnhubProvider::fetch_quote(const std::string& symbol) {
    const models::Instrument instrument = resolve_instrument(symbol);
    const std::string key = _require_key();
    const json::Object body = _fetch_object(
        _request("/api/v1/quote", {{"symbol", instrument.identifier.symbol}}, FINNHUB_QUOTE_USER_AGENT, key),
        quote_timeout_seconds(), true);
    // The clock is read after the answer has arrived, and the same instant stamps both the quote
    // and its envelope, so the two times agree.
    const core::UtcTime now = _now_clock().now();
    models::QuoteSnapshot quote = parse_finnhub_quote(json::Value(body), instrument, now);
    return ProviderResult{"quote", std::move(quote), now, capabilities_report(), {}};
}

ProviderResult FinnhubProvider::fetch_historical(const models::InstrumentIdentifier&, std::optional<core::UtcTime>,
                                                 std::optional<core::UtcTime>, models::AdjustmentMode) {
    throw ProviderUnavailable(std::string(FINNHUB_HISTORY_MESSAGE));
}

// Both instants are cut to UTC calendar dates, so the time of day is lost: a start and end within
// one UTC day send equal "from" and "to" values.
std::vector<json::Object> FinnhubProvider::fetch_company_news(const std::string& symbol, core::UtcTime start,
                                                              core::UtcTime end) {
    const std::string normalized = normalize_symbol(symbol);
    const std::string key = _require_key();
    return _fetch_rows(_request("/api/v1/company-news",
                                {{"symbol", normalized},
                                 {"from", core::to_iso(core::utc_date(start))},
                                 {"to", core::to_iso(core::utc_date(end))}},
                                FINNHUB_NEWS_USER_AGENT, key),
                       timeout_seconds());
}

std::vector<models::CorporateAction> FinnhubProvider::fetch_actions(const models::InstrumentIdentifier&) {
    throw ProviderUnavailable(name_message(" corporate-action retrieval is not supported in M1."));
}

// Built from constants without reading a key, so it also works when no credentials are stored.
models::ProviderMetadata FinnhubProvider::capabilities_report() const {
    models::ProviderMetadata metadata;
    metadata.provider_id = std::string(FINNHUB_PROVIDER_ID);
    metadata.provider_name = std::string(FINNHUB_PROVIDER_NAME);
    metadata.supports_real_time = true;
    metadata.supports_adjusted = false;
    metadata.delay_label = models::DataDelay::realtime;
    metadata.capabilities.push_back("authentication", "BYO user API key in Windows Credential Manager");
    metadata.capabilities.push_back("quote_transport", "authenticated REST snapshot");
    metadata.capabilities.push_back("historical_free_tier", false);
    metadata.capabilities.push_back("streaming", "BYO-key WebSocket trade stream; one connection per API key");
    metadata.capabilities.push_back("network_required", true);
    return metadata;
}

} // namespace kelvoro::providers
