/*
 * Fetches chart answers over HTTP and turns them into quotes and daily bars. Both fetch paths run
 * alike: the symbol is normalized, _fetch_json sends the request and maps transport failures to
 * ProviderUnavailable, select_chart_result picks the first result, and a parser builds the
 * records. The parsers work on a decoded body and touch neither the network nor the clock, so
 * fetch_quote hands them the time. Most unusable content surfaces as DataQualityError, while an
 * error reported by the chart itself becomes ProviderUnavailable. The members are set in the
 * constructor and only read afterwards.
 */
#include "app/providers/yahoo_provider.h"

#include "app/core/text.h"
#include "app/market_data/provider_symbols.h"
#include "app/models/errors.h"
#include "app/net/url.h"
#include "app/providers/json_numbers.h"
#include "app/providers/provider_http.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace kelvoro::providers {

namespace {

using models::DataQualityError;

// The encoded symbol is appended directly to this path, so the trailing slash has to stay.
constexpr std::string_view CHART_PATH = "/v8/finance/chart/";
// A valid symbol travels unchanged in the path.
constexpr std::string_view CHART_PATH_KEEP = "._^=-";
// Longer than any listed company's name.
constexpr std::size_t MAX_COMPANY_NAME_BYTES = 256;

// Joins prefix, symbol and a full stop, so a prefix has to bring its own trailing space. Since it
// never returns, callers go on to use the pointer they have just tested without an else branch.
[[noreturn]] void data_quality(std::string_view prefix, std::string_view symbol) {
    throw DataQualityError(std::string(prefix) + std::string(symbol) + ".");
}

// Picks the most telling text of a chart error: the description, else the code, else the whole
// value when it is not an object. An object with neither gives "unknown error", so the message
// built in select_chart_result never ends in a bare colon.
std::string error_detail(const json::Value& error) {
    std::string detail;
    if (const json::Object* object = error.if_object()) {
        const json::Value* description = object->find("description");
        const json::Value* code = object->find("code");
        if (json::truthy(description)) {
            detail = python_text(*description);
        } else if (json::truthy(code)) {
            detail = python_text(*code);
        }
    } else {
        detail = python_text(error);
    }
    return detail.empty() ? std::string("unknown error") : detail;
}

// An array member where absent and null count as empty; nullptr for any other shape.
const json::Array* array_or_empty(const json::Object& object, std::string_view key) {
    // Static because its address is returned and read after this call ends.
    static const json::Array EMPTY;
    const json::Value* value = object.find(key);
    if (value == nullptr || value->is_null()) {
        return &EMPTY;
    }
    // A present value of another type gives nullptr, which parse_yahoo_history reports as
    // malformed; an empty array is instead judged by its length.
    return value->if_array();
}

// True for a value that reads as a number but not a finite one ("NaN", "Infinity", 1e999): such a
// bar row is dropped rather than failing the whole answer.
bool is_non_finite(const json::Value& value) {
    // Text is judged as a Decimal and a JSON number as a double. A text that is no decimal at all
    // counts as not non-finite here, so its row is not dropped by this test and goes on to the
    // strict conversion.
    if (const std::string* text = value.if_string()) {
        const std::optional<core::Decimal> decimal = core::Decimal::try_from_text(*text);
        return decimal && !decimal->is_finite();
    }
    if (const json::Number* number = value.if_number()) {
        return !std::isfinite(number->to_double());
    }
    return false;
}

// Dereferences without a test, so the caller must have ruled out null first, as the bar loop does.
core::Decimal required_decimal(const json::Value& value) {
    return *strict_decimal(&value);
}

// The count is in microseconds and integer division drops the fraction: 1,999,999 gives 1 and
// -1,500,000 gives -1, where rounding down would give -2.
std::int64_t whole_seconds_toward_zero(core::UtcTime t) {
    return t.time_since_epoch().count() / 1'000'000;
}

} // namespace

// With a general time-out of 12 s a quote gets 2.5 s; with 1 s it keeps 1 s.
double quote_timeout_for(double timeout_seconds) {
    return std::min(QUOTE_TIMEOUT_CEILING_SECONDS, timeout_seconds);
}

// The returned reference points into body, so body must stay alive and unchanged while the result
// is in use. Both fetch methods keep it in a local until parsing is done.
const json::Object& select_chart_result(const json::Value& body, std::string_view symbol) {
    const json::Value* chart = body.find("chart");
    if (chart == nullptr || !chart->is_object()) {
        data_quality("Malformed chart payload for ", symbol);
    }
    const json::Object& chart_object = chart->as_object();
    // The error is read before the result, so a rejection carries the service's own explanation
    // instead of the vaguer "No market data returned". A null or absent error passes on to the
    // result check.
    if (const json::Value* error = chart_object.find("error"); json::truthy(error)) {
        throw ProviderUnavailable("Live provider rejected " + std::string(symbol) + ": " + error_detail(*error) +
                                  ".");
    }
    const json::Value* result = chart_object.find("result");
    // The tests run left to right: front() is reached only once the value is known to be a
    // non-empty array. Further results after the first are ignored.
    if (result == nullptr || !result->is_array() || result->as_array().empty() ||
        !result->as_array().front().is_object()) {
        data_quality("No market data returned for ", symbol);
    }
    return result->as_array().front().as_object();
}

// The company name the chart's metadata gives (its long name, else its short one), or none. A
// name is shown and stored as the instrument's, so an empty, oversized or control-laden value
// counts as none.
namespace {
// Tries longName first and moves on to shortName whenever the first is missing, not a string or
// fails the checks, so a bad long name does not hide a usable short one.
std::optional<std::string> chart_company_name(const json::Object& meta) {
    for (const std::string_view key : {"longName", "shortName"}) {
        const json::Value* value = meta.find(key);
        const std::string* raw = value != nullptr ? value->if_string() : nullptr;
        if (raw == nullptr) {
            continue;
        }
        // Stripping comes before the checks, so a name that merely ends in a newline is kept,
        // while a newline in its middle rejects it.
        std::string name = text::strip(*raw);
        const bool control = std::any_of(name.begin(), name.end(), [](char c) {
            // Where char is signed, bytes of multi-byte UTF-8 characters are negative and would
            // compare below 0x20. The cast keeps accented names from being taken for control
            // characters.
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        });
        // The size is counted in bytes, so a name in a multi-byte script reaches the limit with
        // fewer characters.
        if (!name.empty() && name.size() <= MAX_COMPANY_NAME_BYTES && !control) {
            return name;
        }
    }
    return std::nullopt;
}
} // namespace

// Only the price is indispensable: without it the quote is refused, while the other figures may be
// absent. The result starts from a copy of instrument, and now is recorded as the quote's own
// time, apart from the time the service reports.
models::QuoteSnapshot parse_yahoo_quote(const json::Value& body, const models::Instrument& instrument,
                                        core::UtcTime now) {
    const std::string& symbol = instrument.identifier.symbol;
    const json::Object& result = select_chart_result(body, symbol);
    static const json::Object EMPTY_META;
    const json::Object* meta = &EMPTY_META;
    // A missing or null meta leaves the empty object in place, so the failure reported is the
    // missing price. Only a truthy value of another type is called malformed.
    if (const json::Value* value = result.find("meta"); json::truthy(value)) {
        meta = value->if_object();
        if (meta == nullptr) {
            data_quality("Malformed quote metadata for ", symbol);
        }
    }
    const json::Value* price = meta->find("regularMarketPrice");
    // This test is what permits the unchecked dereference of strict_decimal's result for
    // quote.last.
    if (price == nullptr || price->is_null()) {
        data_quality("Quote payload is missing regularMarketPrice for ", symbol);
    }

    models::QuoteSnapshot quote;
    quote.instrument = instrument;
    // The name the caller supplied stays unless the chart gives an acceptable one.
    if (std::optional<std::string> name = chart_company_name(*meta)) {
        quote.instrument.name = std::move(*name);
    }
    quote.last = *strict_decimal(price);
    // The choice depends on the key being present, not on its value: a previousClose of null is
    // not replaced by chartPreviousClose.
    quote.previous_close = meta->contains("previousClose") ? strict_decimal(meta->find("previousClose"))
                                                            : strict_decimal(meta->find("chartPreviousClose"));
    quote.volume = strict_whole_number(meta->find("regularMarketVolume"));
    quote.timestamp = now;
    if (const json::Value* time = meta->find("regularMarketTime"); time != nullptr) {
        const std::optional<std::int64_t> seconds = try_whole_number(*time);
        // Zero, negative and unreadable times leave provider_timestamp unset rather than failing
        // the quote, since the price is still usable without it.
        if (seconds && *seconds > 0) {
            quote.provider_timestamp = core::from_unix_seconds(*seconds);
        }
    }
    quote.delay_label = models::DataDelay::delayed;
    quote.delay_seconds = YAHOO_QUOTE_DELAY_SECONDS;
    // A currency that is absent or not a string leaves the snapshot's default untouched.
    if (const json::Value* currency = meta->find("currency"); currency != nullptr && currency->is_string()) {
        quote.currency = currency->as_string();
    }
    quote.day_low = lenient_decimal(meta->find("regularMarketDayLow"));
    quote.day_high = lenient_decimal(meta->find("regularMarketDayHigh"));
    quote.fifty_two_week_low = lenient_decimal(meta->find("fiftyTwoWeekLow"));
    quote.fifty_two_week_high = lenient_decimal(meta->find("fiftyTwoWeekHigh"));
    quote.average_volume = strict_whole_number(meta->find("averageDailyVolume3Month"));
    quote.market_cap = lenient_decimal(meta->find("marketCap"));
    quote.pre_market_price = lenient_decimal(meta->find("preMarketPrice"));
    quote.pre_market_change = lenient_decimal(meta->find("preMarketChange"));
    quote.pre_market_change_percent = lenient_decimal(meta->find("preMarketChangePercent"));
    quote.after_hours_price = lenient_decimal(meta->find("postMarketPrice"));
    quote.after_hours_change = lenient_decimal(meta->find("postMarketChange"));
    quote.after_hours_change_percent = lenient_decimal(meta->find("postMarketChangePercent"));
    return quote;
}

// Works in three stages: find the quote arrays, check that they line up with the timestamps, then
// build one bar per usable row. Structural trouble fails the whole answer, whereas a gap in a
// single row drops only that row. Bars keep the order in which the service sent them; nothing is
// sorted or deduplicated.
std::vector<models::OhlcvBar> parse_yahoo_history(const json::Value& body, std::string_view symbol,
                                                  std::optional<core::UtcTime> start,
                                                  std::optional<core::UtcTime> end,
                                                  models::AdjustmentMode adjustment) {
    const json::Object& result = select_chart_result(body, symbol);

    const json::Array* quotes = nullptr;
    // Each missing or wrongly typed level leaves quotes null, so one check after the descent
    // covers them all.
    if (const json::Value* indicators = result.find("indicators"); indicators != nullptr) {
        if (const json::Object* object = indicators->if_object()) {
            if (const json::Value* quote = object->find("quote"); quote != nullptr) {
                quotes = quote->if_array();
            }
        }
    }
    if (quotes == nullptr || quotes->empty()) {
        data_quality("No historical bar payload for ", symbol);
    }
    static const json::Object EMPTY_QUOTE;
    const json::Object* quote = &EMPTY_QUOTE;
    // A null first entry is read as an object without arrays. It is therefore not malformed by
    // itself; with no timestamps either, it ends in the "No valid bars" failure.
    if (!quotes->front().is_null()) {
        quote = quotes->front().if_object();
        if (quote == nullptr) {
            data_quality("No historical bar payload for ", symbol);
        }
    }
    const json::Array* timestamps = array_or_empty(result, "timestamp");
    const json::Array* opens = array_or_empty(*quote, "open");
    const json::Array* highs = array_or_empty(*quote, "high");
    const json::Array* lows = array_or_empty(*quote, "low");
    const json::Array* closes = array_or_empty(*quote, "close");
    const json::Array* volumes = array_or_empty(*quote, "volume");
    if (timestamps == nullptr || opens == nullptr || highs == nullptr || lows == nullptr || closes == nullptr ||
        volumes == nullptr) {
        data_quality("Malformed historical payload for ", symbol);
    }
    const std::size_t count = timestamps->size();
    // The loop indexes all six arrays with one i, so equal lengths are what keep the reads in
    // bounds. An absent array counts as length 0: three timestamps and no volume array fail here.
    if (opens->size() != count || highs->size() != count || lows->size() != count || closes->size() != count ||
        volumes->size() != count) {
        data_quality("Malformed bar component lengths for ", symbol);
    }

    // The window is compared by UTC calendar date, both ends included. A start of 15:00 on 5 March
    // still admits a bar stamped 14:30 that day.
    const std::optional<core::Date> first_date = start ? std::optional(core::utc_date(*start)) : std::nullopt;
    const std::optional<core::Date> last_date = end ? std::optional(core::utc_date(*end)) : std::nullopt;
    const std::string bar_symbol = text::upper(symbol);
    const bool adjusted = adjustment == models::AdjustmentMode::adjusted;

    std::vector<models::OhlcvBar> bars;
    bars.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<std::int64_t> seconds = try_whole_number((*timestamps)[i]);
        const std::optional<core::UtcTime> time = seconds ? core::from_unix_seconds(*seconds) : std::nullopt;
        // A timestamp that gives no time fails the whole answer, even if the row's prices are
        // null, because without a date the row cannot be placed inside or outside the window. The
        // exception is std::invalid_argument, not DataQualityError.
        if (!time) {
            throw std::invalid_argument(std::string(WHOLE_NUMBER_MESSAGE));
        }
        const core::Date date = core::utc_date(*time);
        if ((first_date && date < *first_date) || (last_date && date > *last_date)) {
            continue;
        }
        const json::Value& open = (*opens)[i];
        const json::Value& high = (*highs)[i];
        const json::Value& low = (*lows)[i];
        const json::Value& close = (*closes)[i];
        const json::Value& volume = (*volumes)[i];
        // One null component drops the row. This also guarantees that the conversions below have a
        // value to dereference.
        if (open.is_null() || high.is_null() || low.is_null() || close.is_null() || volume.is_null()) {
            continue;
        }
        // Has to run before the conversions, so that a value such as NaN costs one row instead of
        // reaching the strict helpers.
        if (is_non_finite(open) || is_non_finite(high) || is_non_finite(low) || is_non_finite(close) ||
            is_non_finite(volume)) {
            continue;
        }
        models::OhlcvBar bar;
        // The symbol is the caller's own text in upper case, not the normalized form used in the
        // request.
        bar.instrument.symbol = bar_symbol;
        bar.date = date;
        bar.open = required_decimal(open);
        bar.high = required_decimal(high);
        bar.low = required_decimal(low);
        bar.close = required_decimal(close);
        bar.volume = *strict_whole_number(&volume);
        bar.provider = std::string(YAHOO_PROVIDER_ID);
        bar.adjusted = adjusted;
        bar.source = std::string(YAHOO_PROVIDER_ID);
        bar.provider_timestamp = time;
        bar.source_timezone = "UTC";
        bars.push_back(std::move(bar));
    }
    // Covers an empty answer as well as one whose rows were all filtered out. The text is split so
    // that the symbol lands in the middle: "No valid bars for ABC in requested window."
    if (bars.empty()) {
        data_quality("No valid bars for " + std::string(symbol), " in requested window");
    }
    return bars;
}

// Members are initialized in the order the class declares them, so _timeout_seconds is already
// clamped when the quote time-out is derived from it. Declaring them the other way round would
// read an unset value.
YahooFinanceProvider::YahooFinanceProvider(net::HttpClient& http_client, double timeout_seconds,
                                           std::optional<std::string> user_agent, YahooEndpoints endpoints,
                                           const core::UtcClock& clock)
    : _http(&http_client), _timeout_seconds(clamp_provider_timeout(timeout_seconds)),
      _quote_timeout_seconds(quote_timeout_for(_timeout_seconds)),
      _user_agent(user_agent ? std::move(*user_agent) : std::string(DEFAULT_PROVIDER_USER_AGENT)),
      _endpoints(std::move(endpoints)), _clock(&clock) {}

// States the same limits as capabilities_report in another shape; a change to one, such as
// supporting actions, has to be made in both.
ProviderCapability YahooFinanceProvider::capabilities() const {
    ProviderCapability capability;
    capability.can_lookup_symbol = true;
    capability.can_fetch_quote = true;
    capability.can_fetch_historical = true;
    capability.can_fetch_actions = false;
    capability.delay = models::DataDelay::delayed;
    capability.supports_realtime = false;
    capability.supports_adjusted = true;
    capability.supports_indices = true;
    capability.supports_etf = true;
    capability.supports_stock = true;
    return capability;
}

// The translation keeps callers to one exception type for bad symbols. Both fetch methods pass
// through here before sending, so a refused symbol costs no request.
std::string YahooFinanceProvider::normalize_symbol(std::string_view raw) const {
    try {
        return market_data::normalize_yahoo_symbol(raw);
    } catch (const market_data::ProviderSymbolError& error) {
        throw models::ValidationError(error.what());
    }
}

// Makes no request. The name is just the symbol until parse_yahoo_quote finds a better one, and
// asset type and currency are fixed values, not looked up.
models::Instrument YahooFinanceProvider::resolve_instrument(const std::string& symbol) {
    const std::string normalized = normalize_symbol(symbol);
    models::Instrument instrument;
    instrument.identifier.symbol = normalized;
    instrument.name = normalized;
    instrument.asset_type = models::AssetType::stock;
    instrument.currency = "USD";
    instrument.provider = std::string(YAHOO_PROVIDER_ID);
    return instrument;
}

// Returns only a body that is a JSON object; every other outcome throws ProviderUnavailable with a
// failure code. The quote flag is passed on to send_provider_request.
json::Value YahooFinanceProvider::_fetch_json(const std::string& symbol, net::QueryList query,
                                              double timeout_seconds, bool quote) const {
    net::HttpRequest request;
    request.method = "GET";
    request.url = _endpoints.base_url + std::string(CHART_PATH) + net::encode_path_segment(symbol, CHART_PATH_KEEP);
    request.query = std::move(query);
    request.headers = {{"User-Agent", _user_agent}, {"Accept", "application/json"}};
    request.allow_insecure_http = _endpoints.allow_insecure_http;
    const ProviderHttpOutcome outcome = send_provider_request(*_http, std::move(request), timeout_seconds, quote);
    // Taken once before the switch, so each branch attaches the same classification to its own
    // message.
    const std::optional<std::string> code = failure_code(outcome);
    switch (outcome.failure) {
    case ProviderHttpFailure::none:
        break;
    case ProviderHttpFailure::status:
        // The only branch that passes on a retry delay, as that comes with an HTTP answer.
        throw ProviderUnavailable(std::string(YAHOO_HTTP_STATUS_PREFIX) + std::to_string(outcome.status) + ".", code,
                                  outcome.retry_after_seconds);
    case ProviderHttpFailure::network:
        throw ProviderUnavailable(std::string(YAHOO_NETWORK_MESSAGE), code);
    case ProviderHttpFailure::other:
        throw ProviderUnavailable(std::string(YAHOO_NETWORK_MESSAGE), code);
    case ProviderHttpFailure::too_large:
    case ProviderHttpFailure::not_utf8:
    case ProviderHttpFailure::invalid_json:
        throw ProviderUnavailable(std::string(YAHOO_INVALID_RESPONSE_MESSAGE), code);
    }
    // Valid JSON such as a bare array passes the switch but has no members to look up, so it is
    // refused here with a code of its own.
    if (!outcome.body.is_object()) {
        throw ProviderUnavailable(std::string(YAHOO_UNEXPECTED_RESPONSE_MESSAGE), "unreadable");
    }
    return outcome.body;
}

ProviderResult YahooFinanceProvider::fetch_quote(const std::string& symbol) {
    const models::Instrument instrument = resolve_instrument(symbol);
    const json::Value body = _fetch_json(instrument.identifier.symbol,
                                         {{"interval", "1m"}, {"range", "1d"}, {"includePrePost", "false"},
                                          {"events", "div,splits"}},
                                         _quote_timeout_seconds, true);
    // Read after the answer has arrived and used for both the snapshot and the result, so the two
    // times agree.
    const core::UtcTime now = _clock->now();
    models::QuoteSnapshot quote = parse_yahoo_quote(body, instrument, now);
    return ProviderResult{"quote", std::move(quote), now, capabilities_report(), {}};
}

// Without a start the period begins at 0, the Unix epoch; without an end it runs to the current
// time.
std::pair<std::int64_t, std::int64_t> YahooFinanceProvider::history_period(std::optional<core::UtcTime> start,
                                                                           std::optional<core::UtcTime> end) const {
    const std::int64_t period1 = start ? whole_seconds_toward_zero(*start) : 0;
    core::UtcTime until = end ? *end : _clock->now();
    if (end) {
        const auto day = std::chrono::floor<std::chrono::days>(*end);
        // An end at exactly midnight usually stands for a whole day, so the period is stretched to
        // include it: 86,400 becomes 172,800. An end with a time of day is left alone.
        if (*end == day) {
            until = *end + std::chrono::days{1};
        }
    }
    return {period1, whole_seconds_toward_zero(until)};
}

ProviderResult YahooFinanceProvider::fetch_historical(const models::InstrumentIdentifier& identifier,
                                                      std::optional<core::UtcTime> start,
                                                      std::optional<core::UtcTime> end,
                                                      models::AdjustmentMode adjustment) {
    const std::string normalized = normalize_symbol(identifier.symbol);
    const auto [period1, period2] = history_period(start, end);
    const json::Value body = _fetch_json(normalized,
                                         {{"interval", "1d"},
                                          {"events", "history"},
                                          {"includeAdjustedClose", "true"},
                                          {"period1", std::to_string(period1)},
                                          {"period2", std::to_string(period2)}},
                                         _timeout_seconds, false);
    // Gets the original end, not the stretched one, so the date filter removes any bar of the
    // following day that the longer period let in. Without an end there is no upper filter.
    std::vector<models::OhlcvBar> bars = parse_yahoo_history(body, identifier.symbol, start, end, adjustment);
    return ProviderResult{"historical", HistoricalPayload{std::move(bars), {}}, _clock->now(), capabilities_report(),
                          {}};
}

// Throws for every identifier, in line with can_fetch_actions being false.
std::vector<models::CorporateAction> YahooFinanceProvider::fetch_actions(const models::InstrumentIdentifier&) {
    throw ProviderUnavailable(std::string(YAHOO_ACTIONS_MESSAGE));
}

// Built afresh from constants and attached to every result, so it describes the provider rather
// than the particular answer.
models::ProviderMetadata YahooFinanceProvider::capabilities_report() const {
    models::ProviderMetadata metadata;
    metadata.provider_id = std::string(YAHOO_PROVIDER_ID);
    metadata.provider_name = std::string(YAHOO_PROVIDER_NAME);
    metadata.supports_real_time = false;
    metadata.supports_adjusted = true;
    metadata.delay_label = models::DataDelay::delayed;
    metadata.capabilities.push_back("exchange_coverage", json::Array{"US", "CA", "EU"});
    metadata.capabilities.push_back("supported_adjustment_modes", json::Array{"raw", "adjusted"});
    metadata.capabilities.push_back("supports_realtime", false);
    metadata.capabilities.push_back("supports_actions", false);
    metadata.capabilities.push_back("network_required", true);
    metadata.capabilities.push_back("upstream", "Yahoo Finance chart endpoint");
    return metadata;
}

} // namespace kelvoro::providers
