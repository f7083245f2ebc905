/*
 * Turns requests for quotes, price history, symbol search and macro series into calls to Twelve
 * Data, Alpha Vantage and FRED, made with a key the user supplies, and turns their JSON answers
 * into results of one shape. An accepted request takes a slot from the adapter's LocalQuota, reads
 * the key from the credential store, normalizes the symbol, fetches, checks the answer and hands
 * the payload to _result. The order matters: a refused quota stops the request before the key is
 * read or the network is touched. The shared base holds the key, fetch and result steps, while the
 * three adapters differ in endpoints, quotas, field names and the rules for finding the time of
 * the data. The quota counters are the state that changes between calls, and a mutex guards them.
 */
#include "app/market_data/providers/byo_free_tier.h"

#include "app/core/number_text.h"
#include "app/core/text.h"
#include "app/market_data/adapter_support.h"
#include "app/security/secure_memory.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace kelvoro::market_data {

namespace {

// Counted in code points, after trimming and upper-casing.
constexpr std::size_t MAX_SYMBOL_LENGTH = 64;
constexpr std::size_t MIN_SEARCH_QUERY_LENGTH = 2;
constexpr std::size_t MAX_SEARCH_QUERY_LENGTH = 120;
constexpr int MAX_SEARCH_ROWS = 50;

// Used by _result when a caller passes a lifetime of zero or less.
constexpr std::int64_t DEFAULT_TTL_SECONDS = 60;
constexpr std::int64_t TWELVE_DATA_QUOTE_TTL_SECONDS = 60;
constexpr std::int64_t TWELVE_DATA_HISTORY_TTL_SECONDS = 300;
constexpr std::int64_t ALPHA_VANTAGE_QUOTE_TTL_SECONDS = 3600;
constexpr std::int64_t ALPHA_VANTAGE_HISTORY_TTL_SECONDS = 86400;
constexpr std::int64_t FRED_TTL_SECONDS = 86400;
// Alpha Vantage answers a spent allowance (and a refused key) with a notice instead of data;
// its allowance is daily.
constexpr double ALPHA_VANTAGE_NOTICE_RETRY_SECONDS = 86400.0;

// Stands in for a currency missing from a Twelve Data quote or search row, and is set on the
// results that read no currency from the answer.
constexpr std::string_view DEFAULT_CURRENCY = "USD";

// The two "not readable" texts below are thrown as std::invalid_argument; the other texts in this
// group go through fail_provider_request. Callers can therefore tell a malformed time from data
// that is not there.
constexpr std::string_view TWELVE_DATA_QUOTE_UNAVAILABLE =
    "Twelve Data quote is unavailable for this symbol or plan.";
constexpr std::string_view TWELVE_DATA_HISTORY_UNAVAILABLE =
    "Twelve Data history is unavailable for this symbol or plan.";
constexpr std::string_view TWELVE_DATA_NO_TIMESTAMPS = "Twelve Data history has no source timestamps.";
constexpr std::string_view TWELVE_DATA_DISCOVERY_UNAVAILABLE = "Twelve Data symbol discovery is unavailable.";
constexpr std::string_view TWELVE_DATA_UNSUPPORTED = "Unsupported Twelve Data capability.";
// The quote's time is required to be a whole number of Unix seconds; anything else fails the
// request (not a provider failure text of its own: it names the value, never shows it).
constexpr std::string_view TWELVE_DATA_BAD_TIMESTAMP = "Twelve Data quote timestamp is not readable.";
constexpr std::string_view ALPHA_VANTAGE_QUOTE_UNAVAILABLE = "Alpha Vantage quote is unavailable.";
constexpr std::string_view ALPHA_VANTAGE_HISTORY_UNAVAILABLE = "Alpha Vantage history is unavailable.";
constexpr std::string_view ALPHA_VANTAGE_NO_TIMESTAMPS = "Alpha Vantage history has no source timestamps.";
constexpr std::string_view ALPHA_VANTAGE_BAD_TRADING_DAY = "Alpha Vantage quote trading day is not readable.";
constexpr std::string_view FRED_NOT_MARKET = "FRED is a macro-series provider, not a market quote provider.";
constexpr std::string_view FRED_UNAVAILABLE = "FRED series is unavailable.";
constexpr std::string_view FRED_NO_TIMESTAMPS = "FRED observations have no source timestamps.";

// A scalar as text: a string as it stands, a number as written, a boolean as Python prints it.
// Arrays and objects have no text form here and give the empty text.
std::string text_of(const json::Value& value) {
    switch (value.type()) {
    case json::Value::Type::string:
        return value.as_string();
    case json::Value::Type::number:
        return value.as_number().text;
    case json::Value::Type::boolean:
        return value.as_bool() ? "True" : "False";
    // Null lands here too, so a caller that wants a fallback for null has to test for it before
    // calling.
    default:
        return {};
    }
}

// The first truthy value among `keys` as text, else `fallback` (Python's `a or b or fallback`).
std::string first_text(const json::Object& row, std::initializer_list<std::string_view> keys,
                       std::string_view fallback) {
    // A falsy value is passed over just like a missing key: with the keys "exchange" and
    // "mic_code", an empty exchange and a mic_code of "XNAS" give "XNAS". The first truthy value
    // ends the search, even if text_of has no text for its type.
    for (std::string_view key : keys) {
        const json::Value* value = row.find(key);
        if (json::truthy(value)) {
            return text_of(*value);
        }
    }
    return std::string(fallback);
}

// The latest of the texts that read as ISO 8601 (no zone counts as UTC, a date alone is its
// midnight); texts that do not parse are skipped.
struct Newest {
    // Empty until the first text parses, which is how callers learn that no usable time was
    // offered.
    std::optional<core::UtcTime> time;
    void offer(std::string_view text) {
        // The order of the offers does not matter: "2024-01-05" followed by "2024-01-02" leaves
        // the 5th in place, since only a strictly later time replaces the held one.
        if (const std::optional<core::UtcTime> parsed = core::parse_iso_utc(text);
            parsed && (!time || *parsed > *time)) {
            time = parsed;
        }
    }
};

// Looks at every row instead of trusting the first or last, so the result does not depend on how
// the service sorts. Rows without the key, or with a value that is not text, are passed over. An
// empty array or one without a readable time gives nullopt, which the callers turn into a failure.
std::optional<core::UtcTime> newest_row_time(const json::Array& rows, std::string_view key) {
    Newest newest;
    for (const json::Value& row : rows) {
        if (const json::Value* value = row.find(key); value != nullptr && value->is_string()) {
            newest.offer(value->as_string());
        }
    }
    return newest.time;
}

// Whole Unix seconds from a JSON number (fraction cut) or a text of digits.
std::optional<core::UtcTime> unix_seconds_time(const json::Value& value) {
    if (const json::Number* number = value.if_number()) {
        // Whole numbers go through int64 and not through double, so no digit is lost on the way;
        // one that does not fit gives nullopt.
        if (number->is_integer_lexeme()) {
            const std::optional<std::int64_t> seconds = number->to_int64();
            return seconds ? core::from_unix_seconds(*seconds) : std::nullopt;
        }
        // Reached by numbers written with a fraction or an exponent: 1700000000.9 becomes
        // 1700000000. Cutting goes toward zero, so -0.5 becomes 0.
        const double seconds = std::trunc(number->to_double());
        // The range is checked before the cast because converting a double outside the int64 range
        // is undefined behaviour. The finiteness test is needed as well: NaN compares false with
        // both bounds and would slip through them.
        if (!std::isfinite(seconds) || seconds < static_cast<double>(core::MIN_UNIX_SECONDS) ||
            seconds > static_cast<double>(core::MAX_UNIX_SECONDS)) {
            return std::nullopt;
        }
        return core::from_unix_seconds(static_cast<std::int64_t>(seconds));
    }
    if (const std::string* text = value.if_string()) {
        const std::optional<std::int64_t> seconds = core::parse_int64(text::strip(*text));
        return seconds ? core::from_unix_seconds(*seconds) : std::nullopt;
    }
    // Null, booleans, arrays and objects are not times.
    return std::nullopt;
}

// Fills in what the three services share: an API key is required, the provider is enabled and one
// request runs at a time. Callers supply only what differs.
ProviderDescriptor byo_descriptor(std::string provider_id, std::string display_name,
                                  std::set<AssetClass> asset_classes, std::set<Capability> capabilities,
                                  DelayClass delay_class, double interval_seconds, ProviderTerms terms) {
    ProviderDescriptor descriptor;
    descriptor.provider_id = std::move(provider_id);
    descriptor.display_name = std::move(display_name);
    descriptor.asset_classes = std::move(asset_classes);
    descriptor.capabilities = std::move(capabilities);
    descriptor.requires_credentials = true;
    descriptor.credential_kind = CredentialKind::API_KEY;
    descriptor.delay_class = delay_class;
    // Overwrites any decision the caller put in `terms`, and must come before the move on the next
    // line, after which `terms` is spent.
    terms.decision = std::string(TERMS_DECISION_BYO_ENABLED);
    descriptor.terms = std::move(terms);
    descriptor.enabled = true;
    descriptor.max_concurrency = 1;
    descriptor.minimum_request_interval_seconds = interval_seconds;
    return descriptor;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// LocalQuota

LocalQuota::LocalQuota(std::optional<std::int64_t> limit, std::optional<std::int64_t> window_seconds,
                       const std::vector<QuotaLimit>& windows, const core::UtcClock& clock)
    : _clock(clock) {
    // A list of windows wins over the single pair; the pair is used only when the list is empty
    // and both of its halves are present.
    std::vector<QuotaLimit> chosen = windows;
    if (chosen.empty() && limit && window_seconds) {
        chosen.push_back({*limit, *window_seconds});
    }
    // Half a pair ends up here as well. At least one window must exist from here on, because
    // state() reads the front one without asking.
    if (chosen.empty()) {
        throw std::invalid_argument(std::string(QUOTA_WINDOW_REQUIRED_MESSAGE));
    }
    // Read once, so that all windows start at the same moment.
    const core::UtcTime now = _clock.now();
    for (const QuotaLimit& window : chosen) {
        // A limit of 0 would make a window count as full at once and refuse every request, while a
        // length of 0 seconds would restart it at every look and never limit anything.
        if (window.limit < 1 || window.seconds < 1) {
            throw std::invalid_argument(std::string(QUOTA_WINDOWS_POSITIVE_MESSAGE));
        }
        _windows.push_back({window.limit, window.seconds, now, 0});
    }
}

// One window, handed on as the pair with an empty list.
LocalQuota::LocalQuota(std::int64_t limit, std::int64_t window_seconds, const core::UtcClock& clock)
    : LocalQuota(limit, window_seconds, {}, clock) {}

LocalQuota::LocalQuota(const std::vector<QuotaLimit>& windows, const core::UtcClock& clock)
    : LocalQuota(std::nullopt, std::nullopt, windows, clock) {}

// Restarts the windows that have run out and returns the longest wait among those still full, or
// nullopt when each has a free slot. It changes the counters, so the caller must hold _mutex, even
// when it only wants to read the state.
std::optional<core::Microseconds> LocalQuota::_refresh(core::UtcTime now) {
    std::optional<core::Microseconds> longest;
    for (_QuotaWindow& window : _windows) {
        const core::Microseconds length = std::chrono::seconds{window.seconds};
        const core::Microseconds elapsed = now - window.started;
        // A start in the future means the wall clock stepped back: begin afresh rather than
        // keep the window closed for longer than its length.
        if (elapsed >= length || elapsed < core::Microseconds{0}) {
            // The new window begins at this call and not where the old one ended: a 60-second
            // window started at second 0 and next looked at in second 95 runs until second 155.
            window.started = now;
            window.count = 0;
            continue;
        }
        // A request needs a slot in every window, so the longest wait decides. If a 60-second
        // window is full 20 seconds after its start it asks for 40 seconds, but a full daily
        // window with 3000 seconds left raises the answer to 3000.
        if (window.count >= window.limit) {
            const core::Microseconds wait = length - (now - window.started);
            longest = longest ? std::max(*longest, wait) : wait;
        }
    }
    return longest;
}

namespace {
// Never tells a caller to come back in less than a second: a wait of 0.2 seconds is reported as
// 1.0, and one of 40 seconds stays 40.0.
double retry_seconds(core::Microseconds wait) {
    return std::max(1.0, std::chrono::duration<double>(wait).count());
}
} // namespace

// Takes one slot in every window or throws RateLimited and takes none. Checking and counting
// happen under the same lock, otherwise two threads could both see the last free slot and use it.
// A slot is not given back when the request fails later.
void LocalQuota::consume() {
    std::lock_guard lock(_mutex);
    if (const std::optional<core::Microseconds> wait = _refresh(_clock.now())) {
        throw RateLimited(retry_seconds(*wait));
    }
    for (_QuotaWindow& window : _windows) {
        ++window.count;
    }
}

// Reports the quota without using a slot, though windows that have run out are restarted on the
// way.
RateLimitState LocalQuota::state() {
    std::lock_guard lock(_mutex);
    const core::UtcTime now = _clock.now();
    const std::optional<core::Microseconds> wait = _refresh(now);
    std::int64_t remaining = _windows.front().limit;
    // The tightest window sets the figure: with 3 of 8 used in the short window and 798 of 800 in
    // the long one, the slots left are 5 and 2, so 2 is reported.
    for (const _QuotaWindow& window : _windows) {
        remaining = std::min(remaining, std::max<std::int64_t>(window.limit - window.count, 0));
    }
    RateLimitState state;
    state.limited = wait.has_value();
    state.remaining = remaining;
    if (wait) {
        state.retry_after_seconds = retry_seconds(*wait);
        // Uses the exact wait, so for waits under a second it lies earlier than
        // retry_after_seconds suggests.
        state.reset_at = now + *wait;
    }
    return state;
}

// ---------------------------------------------------------------------------------------------
// Descriptors

ProviderDescriptor twelve_data_descriptor(const ByoServiceEndpoints& endpoints) {
    // The spacing of 7.5 seconds spreads the short window of this provider's default quota evenly:
    // 60 seconds divided by 8 requests. Change the two together.
    return byo_descriptor(
        "twelve_data", "Twelve Data",
        {AssetClass::EQUITY, AssetClass::ETF, AssetClass::FX, AssetClass::CRYPTO_SPOT,
         AssetClass::COMMODITY_SPOT},
        {Capability::QUOTE, Capability::HISTORICAL, Capability::CANDLES, Capability::SYMBOL_SEARCH},
        DelayClass::DELAYED, 7.5,
        ProviderTerms{
            .documentation_url = endpoints.twelve_data_documentation_url,
            .reviewed_on = "2026-08-22",
            .automated_access =
                "Official BYO-key API including symbol search and documented precious-metal spot pairs.",
            .attribution = "Twelve Data",
            .caching = "Bounded by endpoint freshness.",
            .redistribution = "User plan terms apply; Basic is personal/internal non-display use.",
            .reason = "Official APIs document /symbol_search and XAU/USD quote/time-series coverage; local "
                      "Basic-plan quota windows are enforced.",
        });
}

ProviderDescriptor alpha_vantage_descriptor(const ByoServiceEndpoints& endpoints) {
    // The spacing of 12 seconds alone would let 25 requests through in under five minutes (24 gaps
    // of 12 seconds are 288), so it is the daily window set in the adapter's constructor that
    // keeps to the allowance.
    return byo_descriptor(
        "alpha_vantage", "Alpha Vantage",
        {AssetClass::EQUITY, AssetClass::ETF, AssetClass::FX, AssetClass::CRYPTO_SPOT},
        {Capability::QUOTE, Capability::HISTORICAL}, DelayClass::END_OF_DAY, 12.0,
        ProviderTerms{
            .documentation_url = endpoints.alpha_vantage_documentation_url,
            .reviewed_on = "2026-08-19",
            .automated_access = "Official BYO-key API.",
            .attribution = "Alpha Vantage",
            .caching = "Long low-frequency TTL.",
            .redistribution = "Terms and user plan apply.",
            .reason = "Official free allowance is 25 requests/day; never a high-frequency default.",
        });
}

ProviderDescriptor fred_descriptor(const ByoServiceEndpoints& endpoints) {
    // MACRO_SERIES is the one capability listed here and the one FredAdapter::request accepts;
    // adding another means changing both.
    return byo_descriptor("fred", "FRED", {AssetClass::MACRO}, {Capability::MACRO_SERIES},
                          DelayClass::REFERENCE, 1.0,
                          ProviderTerms{
                              .documentation_url = endpoints.fred_documentation_url,
                              .reviewed_on = "2026-08-19",
                              .automated_access = "Official BYO-key FRED API.",
                              .attribution = "Federal Reserve Bank of St. Louis (FRED)",
                              .caching = "Series-appropriate bounded TTL.",
                              .redistribution = "FRED Terms of Use apply.",
                              .reason = "Macro context only; never participates in quote racing.",
                          });
}

// ---------------------------------------------------------------------------------------------
// Shared adapter part

ByoFreeTierAdapter::ByoFreeTierAdapter(std::string credential_id, ProviderDescriptor descriptor,
                                       security::CredentialStore& credential_store, JsonTransport transport,
                                       std::unique_ptr<LocalQuota> quota, const core::UtcClock& clock)
    : _credential_id(std::move(credential_id)), _descriptor(std::move(descriptor)),
      _credential_store(credential_store), _transport(transport), _quota(std::move(quota)), _clock(clock) {}

// Five requests in 60 seconds. FredAdapter asks for this one by its qualified name, while
// TwelveDataAdapter has its own function of the same name that hides it.
std::unique_ptr<LocalQuota> ByoFreeTierAdapter::default_quota(const core::UtcClock& clock) {
    return std::make_unique<LocalQuota>(5, 60, clock);
}

// Trims and upper-cases, so " brk.b " becomes "BRK.B". A symbol that is empty after trimming or
// too long throws std::invalid_argument before anything is sent.
std::string ByoFreeTierAdapter::normalize_symbol(std::string_view symbol) const {
    std::string normalized = text::upper(text::strip(symbol));
    if (normalized.empty() || text::code_point_length(normalized) > MAX_SYMBOL_LENGTH) {
        throw std::invalid_argument(std::string(INVALID_PROVIDER_SYMBOL_MESSAGE));
    }
    return normalized;
}

std::string ByoFreeTierAdapter::provider_symbol_for(const FabricRequest& request) const {
    return normalize_symbol(request.canonical_symbol);
}

// Tells only whether a key can be read from the store. It does not contact the service, so it
// neither proves that the key is accepted nor uses a quota slot. Any exception on the way counts
// as unhealthy and goes no further.
bool ByoFreeTierAdapter::health_check() {
    try {
        std::string key = _read_key();
        security::secure_wipe(key);
        return true;
    } catch (...) {
        return false;
    }
}

// Returns a copy of the key which the caller has to wipe. A missing record and an empty key end in
// the same failure message.
std::string ByoFreeTierAdapter::_read_key() const {
    // Loaded anew for each request and not kept in the adapter, so the key does not stay in a
    // member between calls.
    std::optional<security::ProviderCredentials> credentials = _credential_store.load(_credential_id);
    if (!credentials) {
        // The code below dereferences the record without another test, so it relies on
        // fail_provider_request leaving by an exception.
        fail_provider_request(CREDENTIALS_REQUIRED_MESSAGE);
    }
    const std::string* key = credentials->value("api_key");
    if (key == nullptr || key->empty()) {
        fail_provider_request(CREDENTIALS_REQUIRED_MESSAGE);
    }
    return *key;
}

// Sends one request; `query` includes the key and is taken over by the request object. `quote`
// selects the quote time limits, while other calls keep the defaults of JsonRequest.
json::Value ByoFreeTierAdapter::_fetch(std::string url, net::QueryList query, bool quote) const {
    JsonRequest request{.url = std::move(url), .query = std::move(query)};
    if (quote) {
        request.timeout_seconds = BYO_QUOTE_TIMEOUT_SECONDS;
        request.total_timeout_seconds = BYO_QUOTE_TIMEOUT_SECONDS;
    }
    // Wipes the request's query values when the function is left, whether get_json returns or
    // throws. It holds a reference to request.query, because the parameter has been moved from,
    // and it is declared after the request so that it is destroyed while those strings still
    // exist. It wipes every value and need not know which one is the key.
    struct WipeQuery {
        net::QueryList& query;
        ~WipeQuery() {
            for (auto& [name, value] : query) {
                security::secure_wipe(value);
            }
        }
    } wipe{request.query};
    return _transport.get_json(request);
}

// Pairs what the request asked for with what came back. The instrument, capability and venue are
// copied from the request, not checked against the answer; provider_timestamp is the time of the
// data, and received_at is read from the clock here.
FabricResult ByoFreeTierAdapter::_result(const FabricRequest& request, std::string provider_symbol,
                                         core::UtcTime provider_timestamp, std::string currency,
                                         json::Object payload, std::int64_t cache_ttl_seconds) const {
    FabricResult result;
    result.request_id = request.request_id;
    result.provider_id = _descriptor.provider_id;
    result.provider_symbol = std::move(provider_symbol);
    result.canonical_instrument_id = request.canonical_instrument_id;
    result.canonical_symbol = request.canonical_symbol;
    result.capability = request.capability;
    result.provider_timestamp = provider_timestamp;
    result.received_at = _clock.now();
    result.delay_class = _descriptor.delay_class;
    result.currency = std::move(currency);
    result.venue = request.venue;
    result.payload = std::move(payload);
    result.attribution = _descriptor.terms.attribution;
    result.cache_ttl_seconds = cache_ttl_seconds > 0 ? cache_ttl_seconds : DEFAULT_TTL_SECONDS;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Twelve Data

TwelveDataAdapter::TwelveDataAdapter(security::CredentialStore& credential_store, JsonTransport transport,
                                     ByoServiceEndpoints endpoints, std::unique_ptr<LocalQuota> quota,
                                     const core::UtcClock& clock)
    : ByoFreeTierAdapter("twelve_data", twelve_data_descriptor(endpoints), credential_store, transport,
                         quota ? std::move(quota) : default_quota(clock), clock),
      _base_url(std::move(endpoints.twelve_data_base_url)) {}

// Both windows are needed: at the full pace of 8 requests a minute, the 800 of a day would be gone
// after 100 minutes.
std::unique_ptr<LocalQuota> TwelveDataAdapter::default_quota(const core::UtcClock& clock) {
    return std::make_unique<LocalQuota>(std::vector<QuotaLimit>{{8, 60}, {800, 86400}}, clock);
}

// Serves quotes from one endpoint and both history capabilities from another. Any other capability
// fails at the end, after its slot has been used.
FabricResult TwelveDataAdapter::request(const FabricRequest& request) {
    // Quota first: a request without a key or with a bad symbol has still used its slot.
    quota().consume();
    std::string key = _read_key();
    // Declared right after the key, so that every later way out, by return or by exception, runs
    // its destructor.
    security::ScopedWipe wipe_key(key);
    std::string symbol = provider_symbol_for(request);

    if (request.capability == Capability::QUOTE) {
        const json::Value answer = _fetch(_base_url + "/quote", {{"symbol", symbol}, {"apikey", key}}, true);
        const json::Object* quote = answer.if_object();
        if (quote == nullptr) {
            fail_provider_request(TWELVE_DATA_QUOTE_UNAVAILABLE);
        }
        const json::Value* status = quote->find("status");
        const json::Value* close = quote->find("close");
        // A close of the text "0.00" is a real (if odd) quote; only the number zero means none.
        const bool no_close = close == nullptr || close->is_null() ||
                              (close->is_string() && close->as_string().empty()) ||
                              ((close->is_number() || close->is_bool()) && !json::truthy(close));
        // An error can arrive as an ordinary JSON object with the status "error", so the status is
        // tested as well as the close.
        if ((status != nullptr && status->is_string() && status->as_string() == "error") || no_close) {
            fail_provider_request(TWELVE_DATA_QUOTE_UNAVAILABLE);
        }
        json::Object payload;
        payload.set("price", price_text(*close));
        // Copied as it came; when the answer has no volume, the payload has no such field either.
        if (const json::Value* volume = quote->find("volume")) {
            payload.set("volume", *volume);
        }
        // The clock stands in only when the field is absent. A timestamp that is present but
        // unreadable, null included, fails the request, so that old data is not passed off as
        // current.
        core::UtcTime provider_time = _utc_clock().now();
        if (const json::Value* timestamp = quote->find("timestamp")) {
            const std::optional<core::UtcTime> parsed = unix_seconds_time(*timestamp);
            if (!parsed) {
                throw std::invalid_argument(std::string(TWELVE_DATA_BAD_TIMESTAMP));
            }
            provider_time = *parsed;
        }
        const json::Value* currency = quote->find("currency");
        // Only a missing or null currency gets the default; null has to be caught here because
        // text_of would make it an empty text.
        std::string currency_text =
            currency == nullptr || currency->is_null() ? std::string(DEFAULT_CURRENCY) : text_of(*currency);
        return _result(request, std::move(symbol), provider_time, std::move(currency_text),
                       std::move(payload), TWELVE_DATA_QUOTE_TTL_SECONDS);
    }

    // Candles and history are the same call; without an interval in the request, daily bars are
    // asked for.
    if (request.capability == Capability::HISTORICAL || request.capability == Capability::CANDLES) {
        const json::Value answer = _fetch(_base_url + "/time_series",
                                          {{"symbol", symbol},
                                           {"interval", request.interval.value_or("1day")},
                                           {"outputsize", "500"},
                                           {"apikey", key}},
                                          false);
        // An answer without an array under "values" fails here, whatever else it says, so the
        // status needs no test of its own.
        const json::Value* values = answer.find("values");
        if (values == nullptr || !values->is_array()) {
            fail_provider_request(TWELVE_DATA_HISTORY_UNAVAILABLE);
        }
        // The latest bar dates the whole result. One readable time is enough; rows without one
        // stay in the payload.
        const std::optional<core::UtcTime> newest = newest_row_time(values->as_array(), "datetime");
        if (!newest) {
            fail_provider_request(TWELVE_DATA_NO_TIMESTAMPS);
        }
        json::Object payload;
        payload.set("bars", *values);
        return _result(request, std::move(symbol), *newest, std::string(DEFAULT_CURRENCY), std::move(payload),
                       TWELVE_DATA_HISTORY_TTL_SECONDS);
    }

    // No return follows, so this call has to leave by an exception.
    fail_provider_request(TWELVE_DATA_UNSUPPORTED);
}

// Looks up instruments by free text and returns one row for each usable match. A query outside 2
// to 120 code points after trimming gives an empty list, not an error: " a " counts as 1.
std::vector<ProviderDiscoveryRow> TwelveDataAdapter::search_instruments(std::string_view query, int limit) {
    const std::string text = text::strip(query);
    const std::size_t length = text::code_point_length(text);
    if (length < MIN_SEARCH_QUERY_LENGTH || length > MAX_SEARCH_QUERY_LENGTH) {
        return {};
    }
    // Placed after the length check, so a query too short to be sent costs nothing.
    quota().consume();
    std::string key = _read_key();
    security::ScopedWipe wipe_key(key);
    // Keeps the requested size between 1 and 50: a limit of 0 asks for 1 row and a limit of 200
    // asks for 50.
    const int rows_wanted = std::clamp(limit, 1, MAX_SEARCH_ROWS);
    const json::Value answer = _fetch(_base_url + "/symbol_search",
                                      {{"symbol", text},
                                       {"outputsize", std::to_string(rows_wanted)},
                                       {"show_plan", "true"},
                                       {"apikey", key}},
                                      false);
    const json::Value* data = answer.find("data");
    if (data == nullptr || !data->is_array()) {
        fail_provider_request(TWELVE_DATA_DISCOVERY_UNAVAILABLE);
    }
    // Taken once after the answer arrived, so all rows of a search carry the same time.
    const std::string verified_at = core::to_iso(_utc_clock().now());
    std::vector<ProviderDiscoveryRow> rows;
    // An entry that is not an object or has no symbol is skipped, so one bad entry does not cost
    // the caller the rest.
    for (const json::Value& item : data->as_array()) {
        const json::Object* row = item.if_object();
        if (row == nullptr) {
            continue;
        }
        const std::string symbol = text::upper(text::strip(first_text(*row, {"symbol"}, "")));
        if (symbol.empty()) {
            continue;
        }
        const std::string instrument_type = text::strip(first_text(*row, {"instrument_type"}, ""));
        // Makes an identifier of the type: "Closed-End Fund" becomes "closed_end_fund". The
        // unchanged type is kept beside it and is what the asset class is derived from.
        const std::string subtype =
            text::replace_all(text::replace_all(text::lower(instrument_type), "-", "_"), " ", "_");
        ProviderDiscoveryRow out;
        out.push_back("canonical_symbol", symbol);
        out.push_back("provider_symbol", symbol);
        // A row without a name shows its symbol instead.
        out.push_back("name", text::strip(first_text(*row, {"instrument_name"}, symbol)));
        out.push_back("venue", text::upper(text::strip(first_text(*row, {"exchange", "mic_code"}, ""))));
        out.push_back("currency", text::upper(text::strip(first_text(*row, {"currency"}, DEFAULT_CURRENCY))));
        out.push_back("instrument_type", instrument_type);
        out.push_back("subtype", subtype);
        out.push_back("asset_class", twelve_data_asset_class(instrument_type, symbol));
        out.push_back("verified_at_utc", verified_at);
        rows.push_back(std::move(out));
    }
    return rows;
}

// Tries the stated type first and the symbol only when the type is not in the table, so XAU/USD
// labelled "Physical Currency" is "fx" and not a commodity. If neither helps, the answer is
// "unknown".
std::string twelve_data_asset_class(std::string_view instrument_type, std::string_view symbol) {
    // New entries must be in lower case with blanks in place of hyphens, the form the key is
    // brought into below; any other spelling would never match.
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {"common stock", "equity"},
        {"preferred stock", "preferred"},
        {"closed end fund", "closed_end_fund"},
        {"etf", "etf"},
        {"exchange traded fund", "etf"},
        {"exchange traded note", "etn"},
        {"physical currency", "fx"},
        {"digital currency", "crypto_spot"},
        {"commodity", "commodity_spot"},
        {"precious metal", "commodity_spot"},
        {"index", "index"},
        {"future", "future"},
        {"mutual fund", "mutual_fund"},
    };
    // Lets hyphenated and spaced spellings share one entry: "Exchange-Traded Fund" becomes
    // "exchange traded fund" and gives "etf".
    const std::string key = text::replace_all(text::lower(text::strip(instrument_type)), "-", " ");
    for (const auto& [type, asset_class] : TYPES) {
        if (key == type) {
            return std::string(asset_class);
        }
    }
    // Brings "xau-usd" to "XAU/USD". The slash is part of each prefix, so a longer code such as
    // "XAUT/USD" is not taken for the metal.
    const std::string pair = text::replace_all(text::upper(symbol), "-", "/");
    for (std::string_view metal : {"XAU/", "XAG/", "XPT/", "XPD/"}) {
        if (text::starts_with(pair, metal)) {
            return "commodity_spot";
        }
    }
    return "unknown";
}

// ---------------------------------------------------------------------------------------------
// Alpha Vantage

std::string plain_alpha_vantage_field(std::string_view field) {
    // Strips a leading number, its dot and the blanks after it: "1. open" has one digit, the dot
    // at index 1 and the name from index 3, which leaves "open".
    std::size_t digits = 0;
    while (digits < field.size() && field[digits] >= '0' && field[digits] <= '9') {
        ++digits;
    }
    // Without a number followed by a dot the name is returned unchanged, as for "open" or "12".
    // The size test comes before field[digits] is read, since a name made of digits alone has
    // nothing at that index.
    if (digits == 0 || digits >= field.size() || field[digits] != '.') {
        return std::string(field);
    }
    std::size_t start = digits + 1;
    while (start < field.size() && (field[start] == ' ' || field[start] == '\t')) {
        ++start;
    }
    // A name that ends after its dot, such as "1.", gives an empty text; substr accepts a start
    // equal to the size.
    return std::string(field.substr(start));
}

// A quota passed in replaces the default of 25 requests in 86400 seconds. The base is built first,
// so the descriptor still reads `endpoints` whole before the base address is moved out of it.
AlphaVantageAdapter::AlphaVantageAdapter(security::CredentialStore& credential_store, JsonTransport transport,
                                         ByoServiceEndpoints endpoints, std::unique_ptr<LocalQuota> quota,
                                         const core::UtcClock& clock)
    : ByoFreeTierAdapter("alpha_vantage", alpha_vantage_descriptor(endpoints), credential_store, transport,
                         quota ? std::move(quota) : std::make_unique<LocalQuota>(25, 86400, clock), clock),
      _base_url(std::move(endpoints.alpha_vantage_base_url)) {}

FabricResult AlphaVantageAdapter::request(const FabricRequest& request) {
    quota().consume();
    std::string key = _read_key();
    security::ScopedWipe wipe_key(key);
    std::string symbol = provider_symbol_for(request);

    // Decides the service function, the time limits and, further down, how the answer is read.
    const bool quote = request.capability == Capability::QUOTE;
    const json::Value answer = _fetch(
        _base_url + "/query",
        {{"function", quote ? "GLOBAL_QUOTE" : "TIME_SERIES_DAILY"}, {"symbol", symbol}, {"apikey", key}},
        quote);
    const json::Object* body = answer.if_object();
    // Tested before either reading, because a notice has none of the expected fields and would
    // otherwise be reported as missing data. An answer that is not an object takes the same path.
    if (body == nullptr || body->contains("Note") || body->contains("Information")) {
        throw RateLimited(ALPHA_VANTAGE_NOTICE_RETRY_SECONDS);
    }

    if (quote) {
        const json::Value* global = body->find("Global Quote");
        // Quote fields are read by their full numbered names; only the history fields below are
        // stripped of their numbers.
        const json::Value* price = global != nullptr ? global->find("05. price") : nullptr;
        // An empty "Global Quote" object has no price and so fails here too.
        if (global == nullptr || !global->is_object() || price == nullptr || price->is_null() ||
            (price->is_string() && price->as_string().empty())) {
            fail_provider_request(ALPHA_VANTAGE_QUOTE_UNAVAILABLE);
        }
        json::Object payload;
        payload.set("price", *price);
        if (const json::Value* volume = global->find("06. volume")) {
            payload.set("volume", *volume);
        }
        core::UtcTime provider_time = _utc_clock().now();
        const json::Value* day = global->find("07. latest trading day");
        // No day, null or an empty text leaves the clock's time in place. Anything else must be a
        // readable date, so a number fails; "2024-03-15" becomes midnight UTC of that day.
        if (day != nullptr && !day->is_null() && !(day->is_string() && day->as_string().empty())) {
            const std::optional<core::UtcTime> parsed =
                day->is_string() ? core::parse_iso_utc(day->as_string()) : std::nullopt;
            if (!parsed) {
                throw std::invalid_argument(std::string(ALPHA_VANTAGE_BAD_TRADING_DAY));
            }
            provider_time = *parsed;
        }
        return _result(request, std::move(symbol), provider_time, std::string(DEFAULT_CURRENCY),
                       std::move(payload), ALPHA_VANTAGE_QUOTE_TTL_SECONDS);
    }

    const json::Value* series = body->find("Time Series (Daily)");
    if (series == nullptr || !series->is_object()) {
        fail_provider_request(ALPHA_VANTAGE_HISTORY_UNAVAILABLE);
    }
    // The dates are the keys of the series, so one pass both finds the latest and rebuilds the
    // bars.
    Newest newest;
    json::Object bars;
    for (const auto& [date, fields] : series->as_object()) {
        newest.offer(date);
        // Gives each day plain field names, such as "open" for "1. open". A day that is not an
        // object is passed on as it came, and so is a date that does not parse.
        if (const json::Object* day = fields.if_object()) {
            json::Object plain;
            for (const auto& [name, value] : *day) {
                plain.set(plain_alpha_vantage_field(name), value);
            }
            bars.push_back(date, std::move(plain));
        } else {
            bars.push_back(date, fields);
        }
    }
    // An empty series ends here as well, since no date was offered.
    if (!newest.time) {
        fail_provider_request(ALPHA_VANTAGE_NO_TIMESTAMPS);
    }
    json::Object payload;
    // The bars are an object keyed by date here, whereas Twelve Data's are an array; readers of
    // "bars" must handle both.
    payload.set("bars", std::move(bars));
    return _result(request, std::move(symbol), *newest.time, std::string(DEFAULT_CURRENCY),
                   std::move(payload), ALPHA_VANTAGE_HISTORY_TTL_SECONDS);
}

// ---------------------------------------------------------------------------------------------
// FRED

FredAdapter::FredAdapter(security::CredentialStore& credential_store, JsonTransport transport,
                         ByoServiceEndpoints endpoints, std::unique_ptr<LocalQuota> quota,
                         const core::UtcClock& clock)
    : ByoFreeTierAdapter("fred", fred_descriptor(endpoints), credential_store, transport,
                         quota ? std::move(quota) : ByoFreeTierAdapter::default_quota(clock), clock),
      _base_url(std::move(endpoints.fred_base_url)) {}

// Fetches the observations of one macro series. The request's canonical symbol serves as the
// series id after trimming and upper-casing, so " gdp " asks for "GDP".
FabricResult FredAdapter::request(const FabricRequest& request) {
    // Refused before the quota: no part of the program asks FRED for market data, so such a
    // request must not spend the allowance.
    if (request.capability != Capability::MACRO_SERIES) {
        fail_provider_request(FRED_NOT_MARKET);
    }
    quota().consume();
    std::string key = _read_key();
    security::ScopedWipe wipe_key(key);
    std::string symbol = provider_symbol_for(request);
    // FRED answers in XML unless file_type asks for JSON.
    const json::Value answer =
        _fetch(_base_url + "/fred/series/observations",
               {{"series_id", symbol}, {"api_key", key}, {"file_type", "json"}}, false);
    const json::Value* observations = answer.find("observations");
    if (observations == nullptr || !observations->is_array()) {
        fail_provider_request(FRED_UNAVAILABLE);
    }
    // The result is dated by its latest observation, which for a monthly or quarterly series can
    // lie well before the time of the request.
    const std::optional<core::UtcTime> newest = newest_row_time(observations->as_array(), "date");
    if (!newest) {
        fail_provider_request(FRED_NO_TIMESTAMPS);
    }
    json::Object payload;
    payload.set("observations", *observations);
    return _result(request, std::move(symbol), *newest, std::string(DEFAULT_CURRENCY), std::move(payload),
                   FRED_TTL_SECONDS);
}

} // namespace kelvoro::market_data
