/*
 * Answers quote, history and news calls by turning each into a FabricRequest, letting the router
 * pick a provider and converting the FabricResult into the application's own models. The three
 * share one path: normalise the symbol, settle the asset class, fill the request, then _fetch(),
 * convert() and the file-local Converter. Conversion can still reject a provider's answer, and
 * _fetch() then removes it from the router's cache. The provider mode may change between calls, so
 * it is read and written under a mutex. previous_regular_close() stands apart and works on a quote
 * and bars that were already fetched.
 */
#include "app/market_data/market_data_service.h"

#include "app/configuration/settings.h"
#include "app/core/json.h"
#include "app/core/text.h"
#include "app/models/errors.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <variant>

namespace kelvoro::market_data {

namespace {

using providers::ProviderUnavailable;

// Each stated size must match its list. A size that is too large would leave empty entries, and
// listed() would then accept the empty half of a symbol such as "-USD".
constexpr std::array<std::string_view, 14> FIAT_CODES = {"AUD", "BRL", "CAD", "CHF", "CNY", "EUR", "GBP",
                                                         "HKD", "INR", "JPY", "MXN", "NZD", "SGD", "USD"};
constexpr std::array<std::string_view, 9> CRYPTO_CODES = {"ADA", "BTC",  "ETH",  "SOL", "XBT",
                                                          "XRP", "DOGE", "USDC", "USDT"};
constexpr std::array<std::string_view, 4> METAL_CODES = {"XAG", "XAU", "XPD", "XPT"};

template <std::size_t N> bool listed(const std::array<std::string_view, N>& codes, std::string_view code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Gives the one spelling used for requests and for the upper-case code lists: " brk.b " becomes
// "BRK.B".
std::string normalized_symbol(std::string_view symbol) {
    return text::upper(text::strip(symbol));
}

// The test follows the stripping, so a symbol made only of spaces is refused like an empty one.
std::string require_symbol(std::string_view symbol) {
    std::string normalized = normalized_symbol(symbol);
    if (normalized.empty()) {
        throw models::ValidationError(std::string(SYMBOL_REQUIRED_MESSAGE));
    }
    return normalized;
}

// A value's text form read as a decimal: a number's own lexeme or a string's text; anything
// else does not read as a number. Non-finite values never make a price or a volume.
std::optional<core::Decimal> finite_decimal(const json::Value& value) {
    // Reading the text rather than a double keeps the provider's decimal digits: 101.10 does not
    // pass through binary rounding.
    std::optional<core::Decimal> number;
    if (const json::Number* n = value.if_number()) {
        number = core::Decimal::try_from_text(n->text);
    } else if (const std::string* s = value.if_string()) {
        number = core::Decimal::try_from_text(*s);
    }
    if (!number || !number->is_finite()) {
        return std::nullopt;
    }
    return number;
}

// True only for a string of length zero. A number 0 is a real value, and a string of spaces goes
// on to finite_decimal().
bool is_empty_text(const json::Value& value) {
    const std::string* s = value.if_string();
    return s != nullptr && s->empty();
}

// A quote's volume: absent when missing, null, empty or unreadable, or beyond a whole int64.
std::optional<std::int64_t> quote_volume(const json::Object& payload) {
    // A bad volume costs the quote only this field, whereas _add_bar() drops the whole row for
    // one.
    const json::Value* value = payload.find("volume");
    if (value == nullptr || value->is_null() || is_empty_text(*value)) {
        return std::nullopt;
    }
    std::optional<core::Decimal> number = finite_decimal(*value);
    if (!number) {
        return std::nullopt;
    }
    return number->truncate_to_int64();
}

// Both fields are kept because they can name different days: 2024-03-05T23:30:00-05:00 has the
// date 5 March, while its instant is 04:30 UTC on 6 March.
struct BarTime {
    core::UtcTime instant;
    core::Date date; // in the time's own zone
};

// Epoch seconds are UTC; a text is an ISO date or date-time whose missing zone means UTC.
std::optional<BarTime> bar_time(const json::Value& value) {
    if (const json::Number* n = value.if_number()) {
        std::optional<core::UtcTime> instant;
        // Whole seconds are tried first so that they stay exact; only a number that does not fit
        // an int64, such as one with a fraction, goes through a double.
        if (std::optional<std::int64_t> whole = n->to_int64()) {
            instant = core::from_unix_seconds(*whole);
        } else {
            instant = core::from_unix_seconds(n->to_double());
        }
        if (!instant) {
            return std::nullopt;
        }
        // An epoch number carries no zone, so its date is the UTC one: 86400 gives 1970-01-02.
        return BarTime{*instant, core::utc_date(*instant)};
    }
    if (const std::string* s = value.if_string()) {
        // The text is parsed twice because the two results serve different fields: the wall time
        // gives the date and the UTC form gives the instant. Both must succeed.
        const std::optional<core::ParsedDateTime> parsed = core::parse_iso_datetime(*s);
        const std::optional<core::UtcTime> instant = core::parse_iso_utc(*s);
        if (!parsed || !instant) {
            return std::nullopt;
        }
        // Floor matters before 1970: noon on 1969-12-31 is half a day below zero and must round
        // down to that day, where truncation would give 1970-01-01.
        return BarTime{*instant, core::Date{std::chrono::floor<std::chrono::days>(parsed->wall)}};
    }
    return std::nullopt;
}

// The first key present decides, whatever its value. A null "datetime" is returned even if "date"
// is filled, and _add_bar() then skips the row because bar_time() cannot read it.
const json::Value* row_time_value(const json::Object& row) {
    for (std::string_view key : {"datetime", "date", "timestamp"}) {
        if (const json::Value* value = row.find(key)) {
            return value;
        }
    }
    return nullptr;
}

// Falls back to the id when the registry has no adapter under it, so an answer can still be
// labelled.
std::string metadata_name(const MarketDataRouter& router, const std::string& provider_id) {
    if (AdapterPtr adapter = router.registry().find(provider_id)) {
        return adapter->descriptor().display_name;
    }
    return provider_id;
}

json::Array text_list(const std::vector<std::string>& texts) {
    json::Array list;
    list.reserve(texts.size());
    for (const std::string& t : texts) {
        list.emplace_back(t);
    }
    return list;
}

// Covers the four prices only; volume plays no part in whether a bar is kept.
bool finite_bar(const models::OhlcvBar& bar) {
    return bar.open.is_finite() && bar.high.is_finite() && bar.low.is_finite() && bar.close.is_finite();
}

// Turns one router result into the payload type of the requested capability. Quotes and history
// arrive either as typed records, which are copied, checked and relabelled, or as a JSON mapping,
// which is read field by field. An answer that cannot be used ends in ProviderUnavailable, the
// exception on which _fetch() clears the cache entry.
class Converter {
public:
    // Only the exact text "adjusted" sets the flag, which _add_bar() stamps on bars built from
    // JSON. Bars from typed records keep their own.
    Converter(const FabricRequest& request, const FabricResult& result)
        : _request(request), _result(result), _adjusted(request.adjustment == "adjusted") {}

    providers::ProviderPayload payload() const {
        switch (_request.capability) {
        case Capability::QUOTE:
            return _quote();
        case Capability::HISTORICAL:
        case Capability::CANDLES:
            return _history();
        // A capability without a case of its own ends here and succeeds only if the result carries
        // a NewsPayload.
        default:
            return _other();
        }
    }

private:
    std::string _message(std::string_view tail) const { return _result.provider_id + " " + std::string(tail); }

    // Providers reached through an override file their records under the symbol they were sent
    // (BRK-B for BRK.B); the application stores and reads them back under its own symbol.
    bool _relabels() const { return _result.provider_symbol != _request.canonical_symbol; }

    models::QuoteSnapshot _quote() const {
        if (const auto* record = std::get_if<models::QuoteSnapshot>(&_result.payload)) {
            if (!record->last.is_finite()) {
                throw ProviderUnavailable(_message("returned no usable quote price."));
            }
            // The result is const, so the symbol is rewritten on a copy.
            models::QuoteSnapshot quote = *record;
            // The name changes only when it merely repeats the provider's symbol. For BRK.B sent
            // as BRK-B, the name "BRK-B" becomes "BRK.B", but a real company name is left alone.
            // The identifier below is rewritten in either case.
            if (_relabels() && quote.instrument.name == _result.provider_symbol) {
                quote.instrument.name = _request.canonical_symbol;
            }
            quote.instrument.identifier.symbol = _request.canonical_symbol;
            return quote;
        }
        const json::Object* mapping = payload_mapping(_result);
        if (mapping == nullptr) {
            throw ProviderUnavailable(_message("returned an unsupported quote shape."));
        }
        // Only a missing price falls back to "last"; a null one is no price.
        const json::Value* price = mapping->find("price");
        if (price == nullptr) {
            price = mapping->find("last");
        }
        // A null or unreadable price and a mapping without either key all end as an empty
        // optional, so the one test below covers them.
        std::optional<core::Decimal> last = price != nullptr ? finite_decimal(*price) : std::nullopt;
        if (!last) {
            throw ProviderUnavailable(_message("returned no usable quote price."));
        }
        models::QuoteSnapshot quote;
        quote.instrument = models::Instrument{
            .identifier = models::InstrumentIdentifier{.symbol = _request.canonical_symbol, .exchange = _request.venue},
            .name = _request.canonical_symbol,
            .asset_type = asset_type_of(_request.asset_class),
            .currency = _result.currency,
            .provider = _result.provider_id,
        };
        quote.last = std::move(*last);
        quote.volume = quote_volume(*mapping);
        // This is the time of receipt, not the provider's own time, which has its own field.
        // previous_regular_close() takes the quote's day from it.
        quote.timestamp = _result.received_at;
        quote.provider_timestamp = _result.provider_timestamp;
        quote.delay_label = data_delay_of(_result.delay_class);
        quote.currency = _result.currency;
        return quote;
    }

    providers::HistoricalPayload _history() const {
        if (const auto* record = std::get_if<HistoryPayload>(&_result.payload)) {
            // Corporate actions are carried over unfiltered; only the bars are checked.
            providers::HistoricalPayload history{.bars = {}, .actions = record->actions};
            history.bars.reserve(record->bars.size());
            // Bars are judged one by one, so a single non-finite price loses that bar and not the
            // series. The kept bars stay in the record's order.
            for (const models::OhlcvBar& bar : record->bars) {
                if (finite_bar(bar)) {
                    history.bars.push_back(bar);
                    history.bars.back().instrument.symbol = _request.canonical_symbol;
                }
            }
            // A record that came with no bars is passed on as an empty history. It is a failure
            // only when there were bars and the filter removed them all.
            if (history.bars.empty() && !record->bars.empty()) {
                throw ProviderUnavailable(_message("returned no valid historical bars."));
            }
            return history;
        }
        const json::Object* mapping = payload_mapping(_result);
        if (mapping == nullptr) {
            throw ProviderUnavailable(_message("returned an unsupported history shape."));
        }
        const json::Value* rows = mapping->find("bars");
        std::vector<models::OhlcvBar> bars;
        // "bars" may be an object keyed by date or an array of rows. A missing key or any other
        // type falls through to the exception in the last branch.
        if (const json::Object* dated = rows != nullptr ? rows->if_object() : nullptr) {
            bars.reserve(dated->size());
            // An entry that is not an object is skipped rather than failing the whole series.
            for (const auto& [date_text, row] : *dated) {
                if (const json::Object* fields = row.if_object()) {
                    // The entry's key stands in for the row's "datetime".
                    const json::Value key(date_text);
                    // The pointer to the local key is valid because _add_bar() reads it during the
                    // call and does not keep it.
                    _add_bar(bars, *fields, &key);
                }
            }
        } else if (const json::Array* list = rows != nullptr ? rows->if_array() : nullptr) {
            bars.reserve(list->size());
            for (const json::Value& row : *list) {
                if (const json::Object* fields = row.if_object()) {
                    // A row without any time key passes a null pointer, which _add_bar() treats as
                    // a row to skip.
                    _add_bar(bars, *fields, row_time_value(*fields));
                }
            }
        } else {
            throw ProviderUnavailable(_message("returned no usable historical bars."));
        }
        // Unlike a typed record, an empty JSON list also fails here.
        if (bars.empty()) {
            throw ProviderUnavailable(_message("returned no valid historical bars."));
        }
        // Orders the bars oldest first. Only the date is compared, so rows that share one keep
        // their arrival order, and duplicates are not removed.
        std::stable_sort(bars.begin(), bars.end(),
                         [](const models::OhlcvBar& a, const models::OhlcvBar& b) { return a.date < b.date; });
        return providers::HistoricalPayload{.bars = std::move(bars), .actions = {}};
    }

    // Skips a row without a readable time, a missing price, a price that is not a finite number
    // or a volume that is not a whole number within range.
    void _add_bar(std::vector<models::OhlcvBar>& bars, const json::Object& row, const json::Value* time) const {
        if (time == nullptr) {
            return;
        }
        const std::optional<BarTime> when = bar_time(*time);
        if (!when) {
            return;
        }
        // The prices are gathered before anything is added, so a row that fails at its last price
        // leaves no partial bar behind.
        std::array<core::Decimal, 4> prices;
        constexpr std::array<std::string_view, 4> PRICE_KEYS = {"open", "high", "low", "close"};
        // The order of PRICE_KEYS fixes the slots: 0 to 3 are open, high, low and close, and the
        // bar built below reads them by those numbers.
        for (std::size_t i = 0; i < PRICE_KEYS.size(); ++i) {
            const json::Value* value = row.find(PRICE_KEYS[i]);
            std::optional<core::Decimal> number = value != nullptr ? finite_decimal(*value) : std::nullopt;
            if (!number) {
                return;
            }
            prices[i] = std::move(*number);
        }
        // A missing, null or empty volume counts as 0 and keeps the bar; a value that is present
        // but unreadable drops it.
        std::int64_t volume = 0;
        if (const json::Value* value = row.find("volume");
            value != nullptr && !value->is_null() && !is_empty_text(*value)) {
            std::optional<core::Decimal> number = finite_decimal(*value);
            std::optional<std::int64_t> whole = number ? number->truncate_to_int64() : std::nullopt;
            if (!whole) {
                return;
            }
            volume = *whole;
        }
        // The bar's date is the day in the row's own zone and its provider_timestamp the exact
        // instant, so the two may fall on different UTC days.
        bars.push_back(models::OhlcvBar{
            .instrument = models::InstrumentIdentifier{.symbol = _request.canonical_symbol, .exchange = _request.venue},
            .date = when->date,
            .open = std::move(prices[0]),
            .high = std::move(prices[1]),
            .low = std::move(prices[2]),
            .close = std::move(prices[3]),
            .volume = volume,
            .provider = _result.provider_id,
            .adjusted = _adjusted,
            .source = _result.provider_id,
            .provider_timestamp = when->instant,
        });
    }

    // The news payload is returned as it came; neither its items nor its symbols are checked or
    // relabelled here.
    providers::ProviderPayload _other() const {
        if (const auto* news = std::get_if<NewsPayload>(&_result.payload)) {
            return *news;
        }
        throw ProviderUnavailable(_message("returned an unsupported news shape."));
    }

    // Held by reference, so a Converter must not outlive its request and result. convert() keeps
    // to this by using a temporary within one expression.
    const FabricRequest& _request;
    const FabricResult& _result;
    bool _adjusted;
};

} // namespace

// Guesses the class from the spelling alone and never fails: what matches no pattern, an empty
// symbol included, is EQUITY. It normalises its input itself, so callers may pass raw text.
AssetClass infer_asset_class(std::string_view symbol) {
    const std::string upper = normalized_symbol(symbol);
    // "XAU/USD" becomes "XAU-USD" and "EURUSD=X" becomes "EURUSD", so one set of tests serves all
    // spellings. The upper-case original is kept because the last test needs the suffix that is
    // removed here.
    const std::string worked = text::replace_all(text::replace_all(upper, "=X", ""), "/", "-");
    if (text::starts_with(worked, "^")) {
        return AssetClass::INDEX;
    }
    // Splits at the last dash. A dash proves nothing by itself: "BRK-B" has one, but neither half
    // is a listed code, so it goes on to the later tests and ends as EQUITY.
    if (const std::size_t dash = worked.rfind('-'); dash != std::string::npos) {
        const std::string_view base = std::string_view(worked).substr(0, dash);
        const std::string_view quote = std::string_view(worked).substr(dash + 1);
        // The quote side must be a fiat code: XAU-USD is a spot commodity, while XAU-BTC fails
        // here and becomes crypto through the test on either half below.
        if (listed(METAL_CODES, base) && listed(FIAT_CODES, quote)) {
            return AssetClass::COMMODITY_SPOT;
        }
        if (listed(FIAT_CODES, base) && listed(FIAT_CODES, quote)) {
            return AssetClass::FX;
        }
        // One known half is enough, so a coin that is not listed is still recognised when it is
        // priced in USDT.
        if (listed(CRYPTO_CODES, base) || listed(CRYPTO_CODES, quote)) {
            return AssetClass::CRYPTO_SPOT;
        }
    }
    // Catches pairs written without a separator: "EURUSD=X" leaves six characters. The suffix is
    // required, since six characters alone could be an ordinary ticker.
    if (text::ends_with(upper, "=X") && text::code_point_length(worked) == 6) {
        return AssetClass::FX;
    }
    return AssetClass::EQUITY;
}

// Several classes share one type here, so the mapping cannot be reversed: ADR and OTC both become
// stock. A class without a case becomes unknown rather than an error.
models::AssetType asset_type_of(AssetClass asset_class) {
    using models::AssetType;
    switch (asset_class) {
    case AssetClass::EQUITY:
    case AssetClass::ADR:
    case AssetClass::OTC:
        return AssetType::stock;
    case AssetClass::PREFERRED:
        return AssetType::preferred;
    case AssetClass::ETF:
        return AssetType::etf;
    case AssetClass::CLOSED_END_FUND:
        return AssetType::closed_end_fund;
    case AssetClass::INDEX:
        return AssetType::index;
    case AssetClass::COMMODITY_SPOT:
        return AssetType::commodity_spot;
    case AssetClass::FUTURE:
        return AssetType::future;
    case AssetClass::FX:
        return AssetType::forex;
    case AssetClass::CRYPTO_SPOT:
        return AssetType::crypto;
    default:
        return AssetType::unknown;
    }
}

// Reference data is labelled end of day, as there is no separate label for it in this mapping.
models::DataDelay data_delay_of(DelayClass delay_class) {
    switch (delay_class) {
    case DelayClass::REALTIME:
        return models::DataDelay::realtime;
    case DelayClass::DELAYED:
        return models::DataDelay::delayed;
    case DelayClass::END_OF_DAY:
    case DelayClass::REFERENCE:
        return models::DataDelay::end_of_day;
    }
    // Reached only by a value outside the cases above; it is reported as delayed so that it does
    // not pass for realtime.
    return models::DataDelay::delayed;
}

// Picks the close to compare a quote with, from the quote itself if possible and otherwise from
// the daily bars. The text returned with it names the source, and bars may come in any order.
FusedPreviousClose previous_regular_close(const std::optional<models::QuoteSnapshot>& quote,
                                          const std::vector<models::OhlcvBar>& bars) {
    // A previous close of zero counts as missing, so the search moves on to the bars.
    if (quote && quote->previous_close && !quote->previous_close->is_zero()) {
        return FusedPreviousClose{quote->previous_close, std::string(PREVIOUS_CLOSE_FROM_QUOTE)};
    }
    if (bars.empty()) {
        return FusedPreviousClose{std::nullopt, std::string(PREVIOUS_CLOSE_UNAVAILABLE)};
    }
    // Sorting pointers leaves the caller's vector untouched and copies no bars. They stay valid
    // because the vector is not changed during the call.
    std::vector<const models::OhlcvBar*> sorted;
    sorted.reserve(bars.size());
    for (const models::OhlcvBar& bar : bars) {
        sorted.push_back(&bar);
    }
    // partition_point below needs this order. With equal dates the later bar of the input stays
    // last and is therefore the one chosen.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const models::OhlcvBar* a, const models::OhlcvBar* b) { return a->date < b->date; });
    // Candidates are a prefix of the sorted bars: those dated before the quote's receipt day.
    std::size_t candidates = sorted.size();
    if (quote) {
        const core::Date quote_day = core::utc_date(quote->timestamp);
        // With bars of 4, 5 and 6 March and a quote received on 6 March UTC, this gives 2, so the
        // close of 5 March is used. Without a quote all bars count and the newest one is taken.
        candidates = static_cast<std::size_t>(
            std::partition_point(sorted.begin(), sorted.end(),
                                 [&](const models::OhlcvBar* bar) { return bar->date < quote_day; }) -
            sorted.begin());
    }
    // No bar is older than the quote's day. The newest bar is then set aside and the one before it
    // used: bars of 6 and 7 March give the close of 6 March. A single bar is used as it is. This
    // also keeps the index below from going under zero.
    if (candidates == 0) {
        candidates = sorted.size() >= 2 ? sorted.size() - 1 : sorted.size();
    }
    return FusedPreviousClose{sorted[candidates - 1]->close, std::string(PREVIOUS_CLOSE_FROM_HISTORY)};
}

FabricMarketDataService::FabricMarketDataService(MarketDataRouter& router, std::string_view provider_mode,
                                                 const core::UtcClock& clock)
    : _router(router), _clock(clock), _provider_mode(configuration::normalize_provider_mode(provider_mode)) {}

std::string FabricMarketDataService::set_provider_mode(std::string_view mode) {
    // Normalising comes before the lock and the assignment, so an exception from it leaves the
    // current mode in place.
    std::string normalized = configuration::normalize_provider_mode(mode);
    std::lock_guard lock(_mode_mutex);
    _provider_mode = normalized;
    return normalized;
}

// Returns a copy made under the lock, so the caller's text cannot change while another thread sets
// the mode.
std::string FabricMarketDataService::provider_mode() const {
    std::lock_guard lock(_mode_mutex);
    return _provider_mode;
}

// Smart mode forces no provider and leaves the router its choice; any other mode is itself the
// provider id. The single copy taken here keeps the comparison and the returned value consistent
// if the mode changes in between.
std::optional<std::string> FabricMarketDataService::_forced_provider() const {
    std::string mode = provider_mode();
    if (mode == configuration::SMART_PROVIDER_MODE) {
        return std::nullopt;
    }
    return mode;
}

std::string FabricMarketDataService::provider_id() const {
    return std::string(FABRIC_PROVIDER_ID);
}

std::string FabricMarketDataService::provider_name() const {
    return std::string(FABRIC_PROVIDER_NAME);
}

providers::ProviderCapability FabricMarketDataService::capabilities() const {
    // These values describe the service as a whole and do not depend on the provider mode. The
    // delay of an actual answer is set in convert() from the provider that supplied it.
    return providers::ProviderCapability{
        .can_lookup_symbol = true,
        .can_fetch_quote = true,
        .can_fetch_historical = true,
        .can_fetch_actions = false,
        .delay = models::DataDelay::delayed,
        .supports_realtime = true,
        .supports_adjusted = false,
        .supports_indices = true,
        .supports_etf = true,
        .supports_stock = true,
    };
}

models::Instrument FabricMarketDataService::resolve_instrument(const std::string& symbol) {
    return std::as_const(*this).resolve_instrument(symbol, std::nullopt);
}

// Checks and normalises the symbol without asking any provider, so a result does not prove that
// the instrument exists. The name is just the symbol, and the currency is fixed at USD.
models::Instrument FabricMarketDataService::resolve_instrument(const std::string& symbol,
                                                               std::optional<AssetClass> asset_class,
                                                               std::optional<std::string> exchange) const {
    std::string normalized = require_symbol(symbol);
    // value_or evaluates its argument first, so the inference runs even when the caller gives a
    // class; the given class still wins.
    const AssetClass resolved = asset_class.value_or(market_data::infer_asset_class(normalized));
    return models::Instrument{
        .identifier = models::InstrumentIdentifier{.symbol = normalized, .exchange = std::move(exchange)},
        .name = normalized,
        .asset_type = asset_type_of(resolved),
        .currency = "USD",
        .provider = std::string(FABRIC_PROVIDER_ID),
    };
}

providers::ProviderResult FabricMarketDataService::fetch_quote(const std::string& symbol) {
    return fetch_quote(symbol, QuoteFetchOptions{});
}

providers::ProviderResult FabricMarketDataService::fetch_quote(const std::string& symbol,
                                                               const QuoteFetchOptions& options) {
    // This reads the raw symbol before it is checked. An empty one gives EQUITY here and is
    // refused by resolve_instrument() on the next line, before any request is built.
    const AssetClass asset_class = options.asset_class.value_or(market_data::infer_asset_class(symbol));
    const models::Instrument instrument = resolve_instrument(symbol, asset_class);
    const std::string& canonical = instrument.identifier.symbol;

    FabricRequest request;
    // An id that is present but empty is treated like a missing one. The substitute joins the
    // class text and the symbol with a colon, so the same symbol under two classes gets two ids.
    request.canonical_instrument_id = options.canonical_instrument_id && !options.canonical_instrument_id->empty()
                                          ? *options.canonical_instrument_id
                                          : std::string(to_text(asset_class)) + ":" + canonical;
    request.canonical_symbol = canonical;
    request.asset_class = asset_class;
    request.capability = Capability::QUOTE;
    request.caller_context = std::string(PRODUCTION_CALLER_CONTEXT);
    request.provider_symbol_overrides = options.provider_symbols;

    // The mode is read here, once per call, so a change affects later fetches and not one already
    // handed to the router.
    return _fetch(request, FetchOptions{.budget_seconds = QUOTE_BUDGET_SECONDS,
                                        .forced_provider_id = _forced_provider(),
                                        .cancellation_event = options.cancellation_event});
}

providers::ProviderResult FabricMarketDataService::fetch_historical(const models::InstrumentIdentifier& identifier,
                                                                    std::optional<core::UtcTime> start,
                                                                    std::optional<core::UtcTime> end,
                                                                    models::AdjustmentMode adjustment) {
    return fetch_historical(identifier, start, end, adjustment, HistoryFetchOptions{});
}

providers::ProviderResult FabricMarketDataService::fetch_historical(const models::InstrumentIdentifier& identifier,
                                                                    std::optional<core::UtcTime> start,
                                                                    std::optional<core::UtcTime> end,
                                                                    models::AdjustmentMode adjustment,
                                                                    const HistoryFetchOptions& options) {
    // An empty symbol would race every provider for nothing.
    const std::string canonical = require_symbol(identifier.symbol);
    const AssetClass asset_class = options.asset_class.value_or(market_data::infer_asset_class(canonical));

    FabricRequest request;
    request.canonical_instrument_id = options.canonical_instrument_id && !options.canonical_instrument_id->empty()
                                          ? *options.canonical_instrument_id
                                          : std::string(to_text(asset_class)) + ":" + canonical;
    request.canonical_symbol = canonical;
    request.asset_class = asset_class;
    request.capability = Capability::HISTORICAL;
    request.venue = identifier.exchange;
    request.start = start;
    request.end = end;
    request.interval = options.interval;
    // Converter compares this text with "adjusted" to mark the bars, and convert() does so for the
    // metadata.
    request.adjustment = std::string(models::to_text(adjustment));
    request.caller_context = std::string(PRODUCTION_CALLER_CONTEXT);
    request.provider_symbol_overrides = options.provider_symbols;

    return _fetch(request, FetchOptions{.budget_seconds = HISTORY_BUDGET_SECONDS,
                                        .forced_provider_id = _forced_provider(),
                                        .cancellation_event = options.cancellation_event});
}

// News is always requested as equity, whatever class the symbol suggests: the instrument is
// resolved only to check and normalise the symbol.
providers::ProviderResult FabricMarketDataService::fetch_news(const std::string& symbol, int days) {
    const models::Instrument instrument = resolve_instrument(symbol, std::nullopt);
    const std::string& canonical = instrument.identifier.symbol;
    // Zero and negative values become 1 and larger ones stop at MAX_NEWS_DAYS, so the window below
    // is never empty or reversed.
    const int window_days = std::max(1, std::min(days, MAX_NEWS_DAYS));
    const core::Microseconds window = std::chrono::days{window_days};
    // The clock is read once, so start and end are exactly one window apart.
    const core::UtcTime end = _clock.now();

    FabricRequest request;
    request.canonical_instrument_id = "equity:" + canonical;
    request.canonical_symbol = canonical;
    request.asset_class = AssetClass::EQUITY;
    request.capability = Capability::NEWS;
    request.start = end - window;
    request.end = end;
    // News is as fresh as the window asked for: the newest item of a quiet company is often days
    // old, which is a good answer and no reason to refuse the provider.
    request.freshness = FreshnessPolicy{.max_age = window, .allow_delayed = true, .allow_end_of_day = false};
    request.caller_context = std::string(NEWS_CALLER_CONTEXT);

    // No forced provider is set here, unlike in the quote and history calls, so the provider mode
    // is not applied to news.
    return _fetch(request, FetchOptions{.budget_seconds = NEWS_BUDGET_SECONDS});
}

std::vector<models::CorporateAction> FabricMarketDataService::fetch_actions(const models::InstrumentIdentifier&) {
    // Agrees with can_fetch_actions being false in capabilities(). Actions that come along with a
    // history record still reach the caller through fetch_historical().
    throw ProviderUnavailable(std::string(ACTIONS_UNAVAILABLE_MESSAGE));
}

models::ProviderMetadata FabricMarketDataService::capabilities_report() const {
    return models::ProviderMetadata{
        .provider_id = std::string(FABRIC_PROVIDER_ID),
        .provider_name = std::string(FABRIC_PROVIDER_NAME),
        .supports_real_time = true,
        .supports_adjusted = false,
        .delay_label = models::DataDelay::delayed,
        .capabilities = json::Object{{"routing", "validated multi-provider race"}, {"network_required", true}},
    };
}

providers::ProviderResult FabricMarketDataService::_fetch(const FabricRequest& request, const FetchOptions& options) {
    // Stands outside the try block, so an exception from the router itself passes through without
    // touching the cache.
    const FabricResult result = _router.fetch(request, options);
    try {
        return convert(request, result);
    } catch (const ProviderUnavailable&) {
        // The winner is already cached; left there it would replay this failure for its whole
        // lifetime (a day for some daily series) instead of letting another provider answer.
        _router.cache().erase(request);
        throw;
    }
}

// Builds the application's answer from a result without fetching anything. An exception from
// Converter leaves before any answer is returned, so callers see either a complete result or none.
providers::ProviderResult FabricMarketDataService::convert(const FabricRequest& request,
                                                           const FabricResult& result) const {
    providers::ProviderResult answer;
    answer.kind = std::string(to_text(request.capability));
    answer.payload = Converter(request, result).payload();
    answer.timestamp = result.received_at;
    // The metadata names the provider that answered, not the fabric, and gives its own delay.
    // supports_adjusted tells whether adjusted data was requested, not what the provider can do in
    // general.
    answer.metadata = models::ProviderMetadata{
        .provider_id = result.provider_id,
        .provider_name = metadata_name(_router, result.provider_id),
        .supports_real_time = result.delay_class == DelayClass::REALTIME,
        .supports_adjusted = request.adjustment == "adjusted",
        .delay_label = data_delay_of(result.delay_class),
        .capabilities = json::Object{{"fabric_request_id", result.request_id},
                                     {"provider_symbol", result.provider_symbol},
                                     {"attribution", result.attribution},
                                     {"warnings", text_list(result.warnings)}},
    };
    // The warnings are given twice: as a JSON list in the metadata above and as plain texts here.
    answer.warnings = result.warnings;
    return answer;
}

} // namespace kelvoro::market_data
