/*
 * Serves crypto spot quotes, candles and instrument lists from three keyless public REST services
 * behind one shared adapter base. A request's symbol is turned into the service's own form, the
 * answer is fetched through _fetch and checked for shape, and the chosen values go into a payload
 * that _result stamps with request, descriptor and time fields. Coinbase and Kraken candles pass
 * through the same Bars collector, which maps their differing column orders to the same field
 * names. No method here changes an adapter member after construction, and answers without the
 * needed structure end in fail_provider_request.
 */
#include "app/market_data/providers/public_crypto.h"

#include "app/core/number_text.h"
#include "app/core/text.h"
#include "app/market_data/adapter_support.h"
#include "app/net/url.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

namespace kelvoro::market_data {

namespace {

constexpr std::string_view COINBASE_VENUE = "Coinbase";
constexpr std::string_view KRAKEN_VENUE = "Kraken";
constexpr std::string_view COINPAPRIKA_VENUE = "Aggregate";
constexpr std::string_view USD = "USD";
constexpr std::string_view SPOT = "spot";

// One day in each service's own unit: Coinbase takes candle lengths in seconds and Kraken in
// minutes, so 86400 and 1440 mean the same interval.
constexpr std::string_view COINBASE_DAILY = "86400";
constexpr std::string_view KRAKEN_DAILY = "1440";

constexpr std::string_view COINBASE_QUOTE_INCOMPLETE = "Coinbase quote response is incomplete.";
constexpr std::string_view COINBASE_CANDLES_INCOMPLETE = "Coinbase candle response is incomplete.";
constexpr std::string_view COINBASE_PRODUCTS_INCOMPLETE = "Coinbase products response is incomplete.";
constexpr std::string_view COINBASE_UNSUPPORTED =
    "Coinbase capability is not implemented by this adapter method.";
constexpr std::string_view KRAKEN_PROVIDER_ERROR = "Kraken returned a provider error.";
constexpr std::string_view KRAKEN_INCOMPLETE = "Kraken response is incomplete.";
constexpr std::string_view KRAKEN_TICKER_INCOMPLETE = "Kraken ticker response is incomplete.";
constexpr std::string_view KRAKEN_UNSUPPORTED =
    "Kraken capability is not implemented by this adapter method.";
constexpr std::string_view COINPAPRIKA_UNSUPPORTED =
    "CoinPaprika free adapter exposes quote/universe capabilities only.";
constexpr std::string_view COINPAPRIKA_USD_ONLY =
    "CoinPaprika free quote adapter supports USD normalization only.";
constexpr std::string_view COINPAPRIKA_NEEDS_DISCOVERY =
    "CoinPaprika coin ID must be resolved through discovery before quoting.";
constexpr std::string_view COINPAPRIKA_TICKER_INCOMPLETE = "CoinPaprika ticker response is incomplete.";
constexpr std::string_view COINPAPRIKA_NO_USD = "CoinPaprika USD quote is unavailable.";
constexpr std::string_view COINPAPRIKA_COINS_INCOMPLETE = "CoinPaprika coins response is incomplete.";

// Letters and digits stay as they are, and so do these; everything else in a product or coin id is
// percent-encoded in the path.
constexpr std::string_view PATH_KEEP = "-.";

// The coins that can be quoted without discovery. An id joins the symbol and the coin's name, so
// it cannot be worked out from the base alone; a base outside this table fails in
// provider_symbol_for before a request goes out.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> COINPAPRIKA_COIN_IDS = {{
    {"BTC", "btc-bitcoin"},
    {"ETH", "eth-ethereum"},
    {"SOL", "sol-solana"},
    {"XRP", "xrp-xrp"},
    {"ADA", "ada-cardano"},
    {"DOGE", "doge-dogecoin"},
}};

// Compared after trimming and lower-casing, so entries must be in lower case. The daily values of
// both services are listed, so 1440 given to Coinbase still becomes 86400, and 86400 given to
// Kraken becomes 1440.
constexpr std::array<std::string_view, 6> DAILY_SPELLINGS = {"1d", "day", "1day", "daily", "1440", "86400"};

// Quote currencies recognised at the end of a Kraken pair given in pair form, longest first so that
// "USDT" wins over "USD"; Kraken's own spelling of bitcoin is given back in the application's.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> KRAKEN_PAIR_QUOTES = {{
    {"USDT", "USDT"},
    {"USDC", "USDC"},
    {"USD", "USD"},
    {"EUR", "EUR"},
    {"GBP", "GBP"},
    {"CAD", "CAD"},
    {"JPY", "JPY"},
    {"CHF", "CHF"},
    {"AUD", "AUD"},
    {"XBT", "BTC"},
    {"ETH", "ETH"},
    {"DAI", "DAI"},
}};

// A member's value, null when absent (the services omit members rather than send null).
json::Value member_or_null(const json::Object& object, std::string_view key) {
    // An absent member and an explicit null both come out as null, so callers can set each payload
    // field unconditionally and the field names in a result do not depend on what the service left
    // out.
    const json::Value* value = object.find(key);
    return value != nullptr ? *value : json::Value();
}

// A source time: absent, null or empty gives the receipt time; a text reads as ISO 8601 (a "Z" as
// +00:00, no zone as UTC); anything else fails the request.
core::UtcTime source_time(const json::Value* value, core::UtcTime received_at) {
    if (value == nullptr || value->is_null()) {
        return received_at;
    }
    const std::string* text = value->if_string();
    if (text == nullptr) {
        throw std::invalid_argument(std::string(INVALID_SOURCE_TIME_MESSAGE));
    }
    // Empty text counts as no time, like null, but text that cannot be read throws below. Falling
    // back to the receipt time there would make a quote of unknown age look current.
    if (text->empty()) {
        return received_at;
    }
    const std::optional<core::UtcTime> parsed = core::parse_iso_utc(text::replace_all(*text, "Z", "+00:00"));
    if (!parsed) {
        throw std::invalid_argument(std::string(INVALID_SOURCE_TIME_MESSAGE));
    }
    return *parsed;
}

// Whole Unix seconds from a JSON number (a fraction is cut) or a text of digits, within years 1 to
// 9999; std::invalid_argument otherwise.
std::int64_t whole_seconds(const json::Value& value) {
    std::optional<std::int64_t> seconds;
    if (const json::Number* number = value.if_number()) {
        if (number->is_integer_lexeme()) {
            seconds = number->to_int64();
        } else {
            const double cut = std::trunc(number->to_double());
            // The range is tested before the cast, because converting a NaN or a double that does
            // not fit into an integer is undefined behaviour. A value of 1700000000.9 passes and
            // is cut to 1700000000.
            if (std::isfinite(cut) && cut >= static_cast<double>(core::MIN_UNIX_SECONDS) &&
                cut <= static_cast<double>(core::MAX_UNIX_SECONDS)) {
                seconds = static_cast<std::int64_t>(cut);
            }
        }
    } else if (const std::string* text = value.if_string()) {
        seconds = core::parse_int64(text::strip(*text));
    }
    // One check covers the number and text routes as well as JSON types that set nothing.
    // Bars::provider_time depends on this range when it dereferences the converted time without a
    // test.
    if (!seconds || *seconds < core::MIN_UNIX_SECONDS || *seconds > core::MAX_UNIX_SECONDS) {
        throw std::invalid_argument(std::string(INVALID_CANDLE_TIME_MESSAGE));
    }
    return *seconds;
}

// Where a service puts each value in its candle rows (item 0 is always the time).
struct BarColumns {
    // One more than the highest index used below, so a row that passes the size check can be read
    // at each column. Change it together with the indexes.
    std::size_t min_items;
    std::size_t open;
    std::size_t high;
    std::size_t low;
    std::size_t close;
    std::size_t volume;
};

// For example, the Coinbase row [1700000000, 10, 14, 11, 13, 5] gives open 11, high 14, low 10,
// close 13 and volume 5. The same bar from Kraken has its prices in the order 11, 14, 10, 13, and
// its volume at index 6 because index 5 holds the vwap.
constexpr BarColumns COINBASE_COLUMNS{6, 3, 2, 1, 4, 5}; // time, low, high, open, close, volume
constexpr BarColumns KRAKEN_COLUMNS{7, 1, 2, 3, 4, 6};   // time, open, high, low, close, vwap, volume

struct Bars {
    json::Array rows;
    // The latest bar time so far, kept as a maximum so that neither the order of rows nor the
    // order of pages matters. It stays empty until a bar is added.
    std::optional<std::int64_t> newest;
    std::set<std::int64_t> seen;
    // Set when one range is fetched in pages, whose shared edge would otherwise give a bar twice.
    bool skip_repeated_times = false;

    // Rows that are arrays of enough items give a bar; others are skipped.
    void add(const json::Array& answer, const BarColumns& columns) {
        for (const json::Value& row : answer) {
            const json::Array* items = row.if_array();
            if (items == nullptr || items->size() < columns.min_items) {
                continue;
            }
            // A short row is merely skipped, but a time that cannot be read throws out of add and
            // fails the whole request, so no bar is stored under a guessed time.
            const std::int64_t timestamp = whole_seconds((*items)[0]);
            // The insert must stay on the left of the && so that each time is recorded even while
            // repeats are allowed. With skipping on, the first row for a time wins: if two pages
            // both hold 1700000000, the bar from the page fetched first is kept.
            if (!seen.insert(timestamp).second && skip_repeated_times) {
                continue;
            }
            json::Object bar;
            bar.set("timestamp", json::Value(timestamp));
            // Prices and volume are copied just as the service sent them, number or text. Only the
            // time is converted, so readers of the payload must accept both forms.
            bar.set("open", (*items)[columns.open]);
            bar.set("high", (*items)[columns.high]);
            bar.set("low", (*items)[columns.low]);
            bar.set("close", (*items)[columns.close]);
            bar.set("volume", (*items)[columns.volume]);
            rows.push_back(json::Value(std::move(bar)));
            newest = newest ? std::max(*newest, timestamp) : timestamp;
        }
    }

    // The newest bar dates the whole result. With no bars the receipt time stands in, so an empty
    // candle list is a valid result and not a failure.
    core::UtcTime provider_time(core::UtcTime received_at) const {
        // whole_seconds keeps every time within the representable years.
        return newest ? *core::from_unix_seconds(*newest) : received_at;
    }
};

bool is_daily(const std::string& interval) {
    const std::string folded = text::ascii_lower(text::strip(interval));
    return std::find(DAILY_SPELLINGS.begin(), DAILY_SPELLINGS.end(), folded) != DAILY_SPELLINGS.end();
}

// Compares plain ranges because std::isalnum depends on the locale and is undefined for negative
// char values, which the bytes of non-ASCII text can be.
bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Fills in what the three services have in common: crypto spot only, no key, enabled. The review
// date and the decision are written over whatever `terms` holds, so setting them in a caller has
// no effect.
ProviderDescriptor crypto_descriptor(std::string provider_id, std::string display_name,
                                     std::set<Capability> capabilities, DelayClass delay_class,
                                     int max_concurrency, double interval_seconds, ProviderTerms terms) {
    ProviderDescriptor descriptor;
    descriptor.provider_id = std::move(provider_id);
    descriptor.display_name = std::move(display_name);
    descriptor.asset_classes = {AssetClass::CRYPTO_SPOT};
    descriptor.capabilities = std::move(capabilities);
    descriptor.requires_credentials = false;
    descriptor.credential_kind = CredentialKind::NONE;
    descriptor.delay_class = delay_class;
    terms.reviewed_on = "2026-08-18";
    terms.decision = std::string(TERMS_DECISION_ENABLED);
    descriptor.terms = std::move(terms);
    descriptor.enabled = true;
    descriptor.max_concurrency = max_concurrency;
    descriptor.minimum_request_interval_seconds = interval_seconds;
    return descriptor;
}

// Kraken wraps every answer as {"error": [...], "result": {...}}; the result refers into `answer`.
const json::Object& kraken_result(const json::Value& answer) {
    // Callers must keep the answer in a named variable for as long as they use the result; a
    // temporary would leave the reference dangling. The error member is tested for truth and not
    // for presence, because Kraken sends an empty list on success.
    const json::Object* object = answer.if_object();
    if (object == nullptr || json::truthy(object->find("error"))) {
        fail_provider_request(KRAKEN_PROVIDER_ERROR);
    }
    const json::Value* result = object->find("result");
    if (result == nullptr || !result->is_object()) {
        fail_provider_request(KRAKEN_INCOMPLETE);
    }
    return result->as_object();
}

// Builds the fields common to the three instrument lists; Kraken and CoinPaprika add their own to
// the returned row. The values arrive as JSON so that a null for a missing member can pass
// straight through.
json::Object instrument_row(json::Value provider_product_id, json::Value base_asset, json::Value quote_asset,
                            json::Value status, std::string_view venue) {
    json::Object row;
    row.set("provider_product_id", std::move(provider_product_id));
    row.set("base_asset", std::move(base_asset));
    row.set("quote_asset", std::move(quote_asset));
    row.set("status", std::move(status));
    row.set("venue", json::Value(venue));
    row.set("product_type", json::Value(SPOT));
    return row;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Symbols and intervals

CryptoProduct parse_crypto_product(std::string_view symbol) {
    // Both separators become a hyphen, and a symbol with neither is taken as a base quoted in USD:
    // " btc/eur " gives BTC and EUR, while "eth" gives ETH and USD.
    std::string normalized = text::replace_all(text::upper(text::strip(symbol)), "/", "-");
    if (normalized.find('-') == std::string::npos) {
        normalized += "-USD";
    }
    const std::size_t hyphen = normalized.find('-');
    // Splits at the first hyphen only. A second one stays in the quote, where the
    // letters-and-digits test rejects it: BTC-USD-X gives the quote USD-X and throws. Points are
    // allowed in the base but not in the quote.
    CryptoProduct product{normalized.substr(0, hyphen), normalized.substr(hyphen + 1)};
    if (product.base.empty() || product.quote.empty() ||
        !text::is_alnum(text::replace_all(product.base, ".", "")) || !text::is_alnum(product.quote)) {
        throw std::invalid_argument(std::string(INVALID_CRYPTO_SYMBOL_MESSAGE));
    }
    return product;
}

// A missing interval means daily. Text that is not a daily spelling is returned as it stands,
// without trimming or checking, so "3600" reaches Coinbase unchanged.
std::string coinbase_granularity(const std::optional<std::string>& interval) {
    if (!interval || is_daily(*interval)) {
        return std::string(COINBASE_DAILY);
    }
    return *interval;
}

// Works like coinbase_granularity but in minutes. Apart from the daily spellings nothing is
// converted between the two units: an hour is "60" here and "3600" there.
std::string kraken_interval(const std::optional<std::string>& interval) {
    if (!interval || is_daily(*interval)) {
        return std::string(KRAKEN_DAILY);
    }
    return *interval;
}

// Kraken writes bitcoin as XBT, so BTC-USD becomes XBTUSD; other bases are joined to the quote
// unchanged, as in ETH-USDT to ETHUSDT.
std::string kraken_pair(const CryptoProduct& product) {
    return (product.base == "BTC" ? std::string("XBT") : product.base) + product.quote;
}

bool is_kraken_pair_form(std::string_view text) {
    // BTC-USD and BTC/USD fail on their separator and a bare BTC fails on its length, so all three
    // are left to parse_crypto_product. XBTUSD passes.
    return text.size() >= 4 && text.size() <= 16 && std::all_of(text.begin(), text.end(), is_ascii_alnum);
}

// The returned view points into the constant table, so it stays valid for the whole run. The match
// is exact, so the base must already be upper-case, as parse_crypto_product leaves it.
std::optional<std::string_view> coinpaprika_coin_id(std::string_view base) {
    for (const auto& [coin_base, coin_id] : COINPAPRIKA_COIN_IDS) {
        if (coin_base == base) {
            return coin_id;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Descriptors

ProviderDescriptor coinbase_exchange_descriptor(const PublicCryptoEndpoints& endpoints) {
    // The capabilities must match the code that serves them: request handles quotes, historical
    // data and candles, while the universe comes from list_instruments and fails as unsupported if
    // passed to request. The two numbers declare at most 2 requests at once and at least 0.1 s
    // between them.
    return crypto_descriptor(
        "coinbase_exchange", "Coinbase Exchange",
        {Capability::QUOTE, Capability::HISTORICAL, Capability::CANDLES, Capability::UNIVERSE},
        DelayClass::REALTIME, 2, 0.1,
        ProviderTerms{
            .documentation_url = endpoints.coinbase_documentation_url,
            .automated_access = "Official public Exchange market-data REST API.",
            .attribution = "Coinbase Exchange",
            .caching = "Short-lived normalized cache only.",
            .redistribution = "Coinbase Market Data Terms apply.",
            .reason = "Official documentation explicitly classifies market-data APIs as public.",
        });
}

ProviderDescriptor kraken_descriptor(const PublicCryptoEndpoints& endpoints) {
    // Offers the same capabilities as Coinbase, with twice the minimum spacing between requests,
    // 0.2 s.
    return crypto_descriptor(
        "kraken", "Kraken",
        {Capability::QUOTE, Capability::HISTORICAL, Capability::CANDLES, Capability::UNIVERSE},
        DelayClass::REALTIME, 2, 0.2,
        ProviderTerms{
            .documentation_url = endpoints.kraken_documentation_url,
            .automated_access = "Official public Spot REST market-data endpoints.",
            .attribution = "Kraken",
            .caching = "Short-lived normalized cache only.",
            .redistribution = "Kraken API terms apply.",
            .reason = "Official structured public market-data endpoints.",
        });
}

ProviderDescriptor coinpaprika_descriptor(const PublicCryptoEndpoints& endpoints) {
    // Candles are left out because request accepts quotes alone. The entry is marked delayed and
    // is limited to one request at a time, 1 s apart.
    return crypto_descriptor("coinpaprika", "CoinPaprika", {Capability::QUOTE, Capability::UNIVERSE},
                             DelayClass::DELAYED, 1, 1.0,
                             ProviderTerms{
                                 .documentation_url = endpoints.coinpaprika_documentation_url,
                                 .automated_access = "Official no-key free REST base URL and endpoints.",
                                 .attribution = "CoinPaprika",
                                 .caching = "Bounded five-minute quote and daily metadata cache.",
                                 .redistribution = "CoinPaprika Terms of Use apply.",
                                 .reason = "Official documentation provides free no-key endpoints.",
                             });
}

// ---------------------------------------------------------------------------------------------
// Shared adapter part

PublicCryptoAdapter::PublicCryptoAdapter(ProviderDescriptor descriptor, std::string base_url,
                                         std::string venue, JsonTransport transport,
                                         const core::UtcClock& clock)
    : _descriptor(std::move(descriptor)), _base_url(std::move(base_url)), _venue(std::move(venue)),
      _transport(transport), _clock(clock) {}

// Shared by the three adapters. Kraken and CoinPaprika send a different form, which they build in
// provider_symbol_for. A symbol that cannot be split throws std::invalid_argument.
std::string PublicCryptoAdapter::normalize_symbol(std::string_view symbol) const {
    return parse_crypto_product(symbol).product_id();
}

// Makes a real request for the adapter's full instrument list, so a check costs as much as a
// listing. An empty list counts as unhealthy, and an exception of whatever type becomes false and
// does not reach the caller.
bool PublicCryptoAdapter::health_check() {
    try {
        return !list_instruments().empty();
    } catch (...) {
        return false;
    }
}

json::Value PublicCryptoAdapter::_fetch(std::string_view path, net::QueryList query, bool quote) const {
    JsonRequest request{.url = _base_url + std::string(path), .query = std::move(query)};
    // Only quotes get the transport's timeout as a limit on the total time. Candle and list
    // requests, whose answers can be much larger, keep the default of JsonRequest.
    if (quote) {
        request.total_timeout_seconds = _transport.timeout_seconds();
    }
    return _transport.get_json(request);
}

FabricResult PublicCryptoAdapter::_result(const FabricRequest& request, std::string provider_symbol,
                                          core::UtcTime provider_timestamp, core::UtcTime received_at,
                                          std::string currency, json::Object payload,
                                          std::int64_t cache_ttl_seconds,
                                          std::vector<std::string> warnings) const {
    // Both times are passed in, not read from the clock here, so a caller that falls back to the
    // receipt time reports exactly the same instant in both fields.
    FabricResult result;
    result.request_id = request.request_id;
    result.provider_id = _descriptor.provider_id;
    result.provider_symbol = std::move(provider_symbol);
    result.canonical_instrument_id = request.canonical_instrument_id;
    result.canonical_symbol = request.canonical_symbol;
    result.capability = request.capability;
    result.provider_timestamp = provider_timestamp;
    result.received_at = received_at;
    result.delay_class = _descriptor.delay_class;
    result.currency = std::move(currency);
    result.venue = _venue;
    result.payload = std::move(payload);
    result.attribution = _descriptor.terms.attribution;
    result.cache_ttl_seconds = cache_ttl_seconds;
    result.warnings = std::move(warnings);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Coinbase Exchange

CoinbaseExchangeAdapter::CoinbaseExchangeAdapter(JsonTransport transport,
                                                 const PublicCryptoEndpoints& endpoints,
                                                 const core::UtcClock& clock)
    : PublicCryptoAdapter(coinbase_exchange_descriptor(endpoints), endpoints.coinbase_base_url,
                          std::string(COINBASE_VENUE), transport, clock) {}

std::string CoinbaseExchangeAdapter::provider_symbol_for(const FabricRequest& request) const {
    return normalize_symbol(request.canonical_symbol);
}

FabricResult CoinbaseExchangeAdapter::request(const FabricRequest& request) {
    // Parsing comes first, so an invalid symbol throws before any request is made. The path is
    // built now because product_id is later moved into the result.
    const CryptoProduct product = parse_crypto_product(request.canonical_symbol);
    std::string product_id = product.product_id();
    const std::string product_path = "/products/" + net::encode_path_segment(product_id, PATH_KEEP);

    if (request.capability == Capability::QUOTE) {
        const core::UtcTime received_at = _now();
        const json::Value answer = _fetch(product_path + "/ticker", {}, true);
        const json::Object* ticker = answer.if_object();
        // The price is the one member a quote cannot do without; a missing volume or trade id
        // becomes null in the payload.
        if (ticker == nullptr || !ticker->contains("price")) {
            fail_provider_request(COINBASE_QUOTE_INCOMPLETE);
        }
        json::Object payload;
        payload.set("price", price_text(ticker->at("price")));
        payload.set("volume", member_or_null(*ticker, "volume"));
        payload.set("trade_id", member_or_null(*ticker, "trade_id"));
        // A time that is present but unreadable throws here, so the quote fails even though its
        // price was found.
        const core::UtcTime provider_time = source_time(ticker->find("time"), received_at);
        return _result(request, std::move(product_id), provider_time, received_at, product.quote,
                       std::move(payload), CRYPTO_QUOTE_TTL_SECONDS);
    }

    if (request.capability == Capability::HISTORICAL || request.capability == Capability::CANDLES) {
        const std::string granularity = coinbase_granularity(request.interval);
        const core::UtcTime received_at = _now();
        Bars bars;
        const auto fetch_page = [&](std::optional<core::UtcTime> start, std::optional<core::UtcTime> end) {
            net::QueryList query{{"granularity", granularity}};
            if (start) {
                query.emplace_back("start", core::to_iso(*start));
            }
            if (end) {
                query.emplace_back("end", core::to_iso(*end));
            }
            const json::Value answer = _fetch(product_path + "/candles", std::move(query), false);
            const json::Array* rows = answer.if_array();
            if (rows == nullptr) {
                fail_provider_request(COINBASE_CANDLES_INCOMPLETE);
            }
            bars.add(*rows, COINBASE_COLUMNS);
        };

        // Coinbase refuses a range of more than 300 candles, so a longer range is asked page by
        // page from its end backwards. Pages share their edge instant (each covers 299 candle
        // lengths), so no candle between two pages is lost whatever the alignment of the range;
        // the shared candle is kept once.
        const std::optional<std::int64_t> seconds = core::parse_int64(granularity);
        // The upper bound of one week keeps the page length, which is multiplied up to
        // microseconds below, far from overflowing 64 bits. Longer or non-numeric granularities
        // take the single request in the else branch.
        constexpr std::int64_t MAX_PAGED_GRANULARITY = 7 * 86400;
        if (request.start && request.end && *request.start < *request.end && seconds && *seconds > 0 &&
            *seconds <= MAX_PAGED_GRANULARITY) {
            const core::Microseconds page{*seconds * (COINBASE_MAX_CANDLES_PER_REQUEST - 1) * 1'000'000LL};
            // The page cap limits how many requests one call can make. When a range is longer than
            // the cap allows, its oldest part is left out and the newest part is kept.
            const core::UtcTime earliest =
                std::max(*request.start, *request.end - page * COINBASE_MAX_CANDLE_PAGES);
            core::UtcTime page_end = *request.end;
            bars.skip_repeated_times = true;
            do {
                // The last page is shortened to end exactly at `earliest`. With daily candles a
                // page spans 299 days, so a range of 700 days is asked as days 401 to 700, 102 to
                // 401 and 0 to 102, three requests if the cap allows them.
                const core::UtcTime page_start = page_end - earliest > page ? page_end - page : earliest;
                fetch_page(page_start, page_end);
                page_end = page_start;
            } while (page_end > earliest);
        } else {
            // Open-ended, empty or reversed ranges go out as one request with whichever bounds are
            // present. Repeated times are not removed on this path.
            fetch_page(request.start, request.end);
        }

        json::Object payload;
        // Only the rows are moved out. The newest time stays in `bars`, so provider_time can still
        // be called afterwards.
        payload.set("bars", json::Value(std::move(bars.rows)));
        return _result(request, std::move(product_id), bars.provider_time(received_at), received_at,
                       product.quote, std::move(payload), CANDLE_TTL_SECONDS);
    }

    fail_provider_request(COINBASE_UNSUPPORTED);
}

std::vector<json::Object> CoinbaseExchangeAdapter::list_instruments() {
    const json::Value answer = _fetch("/products", {}, false);
    const json::Array* products = answer.if_array();
    if (products == nullptr) {
        fail_provider_request(COINBASE_PRODUCTS_INCOMPLETE);
    }
    std::vector<json::Object> rows;
    for (const json::Value& item : *products) {
        const json::Object* product = item.if_object();
        // A product without a usable id is dropped, since nothing could be requested for it later.
        // Its other members may be missing and then become null.
        if (product == nullptr || !json::truthy(product->find("id"))) {
            continue;
        }
        rows.push_back(instrument_row(product->at("id"), member_or_null(*product, "base_currency"),
                                      member_or_null(*product, "quote_currency"),
                                      member_or_null(*product, "status"), COINBASE_VENUE));
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Kraken

KrakenAdapter::KrakenAdapter(JsonTransport transport, const PublicCryptoEndpoints& endpoints,
                             const core::UtcClock& clock)
    : PublicCryptoAdapter(kraken_descriptor(endpoints), endpoints.kraken_base_url, std::string(KRAKEN_VENUE),
                          transport, clock) {}

namespace {

// The pair to send and the quote currency of the result.
struct KrakenTarget {
    std::string pair;
    std::string currency;
};

// A Kraken override in pair form names no quote currency of its own; the currency is read from a
// known quote code at its end, else the USD the normalisation rule would have given.
std::string kraken_pair_currency(std::string_view pair) {
    // The first match wins, and the pair must be longer than the suffix so that some base remains.
    // ETHUSDT gives USDT, ETHXBT gives BTC, and a pair ending in none of the codes gives USD.
    for (const auto& [suffix, currency] : KRAKEN_PAIR_QUOTES) {
        if (pair.size() > suffix.size() && pair.substr(pair.size() - suffix.size()) == suffix) {
            return std::string(currency);
        }
    }
    return std::string(USD);
}

KrakenTarget kraken_target(const FabricRequest& request) {
    // The router has put a Kraken override in place of the canonical symbol; one already in pair
    // form would otherwise be read as a base quoted in USD (XBTUSD as XBTUSDUSD).
    if (const std::optional<std::string> override_symbol = provider_symbol_override(request, "kraken")) {
        const std::string candidate = text::ascii_upper(text::strip(*override_symbol));
        // The override is used as it stands only when it equals the canonical symbol, which shows
        // that the router has put it there. A canonical XBTUSD with the override "xbtusd" gives
        // the pair XBTUSD in USD; in other cases the canonical symbol is parsed, so ETH-USDT gives
        // ETHUSDT in USDT.
        if (candidate == text::ascii_upper(text::strip(request.canonical_symbol)) &&
            is_kraken_pair_form(candidate)) {
            return {candidate, kraken_pair_currency(candidate)};
        }
    }
    const CryptoProduct product = parse_crypto_product(request.canonical_symbol);
    return {kraken_pair(product), product.quote};
}

} // namespace

std::string KrakenAdapter::provider_symbol_for(const FabricRequest& request) const {
    // Uses the same function as request, so the symbol reported here is the pair that is sent.
    return kraken_target(request).pair;
}

FabricResult KrakenAdapter::request(const FabricRequest& request) {
    KrakenTarget target = kraken_target(request);

    if (request.capability == Capability::QUOTE) {
        const core::UtcTime received_at = _now();
        const json::Value answer = _fetch("/Ticker", {{"pair", target.pair}}, true);
        const json::Object& result = kraken_result(answer);
        // The member is taken by position because Kraken may answer under another key than the one
        // asked for. The test for an empty result must come first, since front() on an empty list
        // is undefined.
        const json::Object* ticker = result.empty() ? nullptr : result.members().front().second.if_object();
        const json::Value* last_trade = ticker != nullptr ? ticker->find("c") : nullptr;
        if (last_trade == nullptr || !last_trade->is_array() || last_trade->as_array().empty()) {
            fail_provider_request(KRAKEN_TICKER_INCOMPLETE);
        }
        json::Object payload;
        payload.set("price", price_text(last_trade->as_array().front()));
        // Volume is optional: if the array is absent, empty or of another type, the payload
        // carries null and the quote still succeeds.
        const json::Value* volumes = ticker->find("v");
        const json::Array* volume_items = volumes != nullptr ? volumes->if_array() : nullptr;
        payload.set("volume",
                    volume_items != nullptr && !volume_items->empty() ? volume_items->back() : json::Value());
        // No source time is read from this answer, so the receipt time fills both time fields and
        // the warning tells readers that the age of the price is unknown.
        return _result(request, std::move(target.pair), received_at, received_at, std::move(target.currency),
                       std::move(payload), CRYPTO_QUOTE_TTL_SECONDS,
                       {std::string(NO_SOURCE_TIMESTAMP_WARNING)});
    }

    if (request.capability == Capability::HISTORICAL || request.capability == Capability::CANDLES) {
        const core::UtcTime received_at = _now();
        const json::Value answer =
            _fetch("/OHLC", {{"pair", target.pair}, {"interval", kraken_interval(request.interval)}}, false);
        const json::Object& result = kraken_result(answer);
        // The pair's rows sit beside the "last" cursor under a key Kraken chooses (XXBTZUSD for
        // XBTUSD), so they are the first member that is not the cursor, in document order.
        Bars bars;
        for (const auto& [key, value] : result) {
            if (key == "last") {
                continue;
            }
            if (const json::Array* rows = value.if_array()) {
                bars.add(*rows, KRAKEN_COLUMNS);
            }
            // Stops after the first member that is not the cursor, even when it is not an array.
            // In that case the result has no bars and carries the receipt time.
            break;
        }
        json::Object payload;
        payload.set("bars", json::Value(std::move(bars.rows)));
        return _result(request, std::move(target.pair), bars.provider_time(received_at), received_at,
                       std::move(target.currency), std::move(payload), CANDLE_TTL_SECONDS);
    }

    fail_provider_request(KRAKEN_UNSUPPORTED);
}

std::vector<json::Object> KrakenAdapter::list_instruments() {
    const json::Value answer = _fetch("/AssetPairs", {}, false);
    const json::Object& result = kraken_result(answer);
    std::vector<json::Object> rows;
    for (const auto& [key, value] : result) {
        const json::Object* entry = value.if_object();
        if (entry == nullptr) {
            continue;
        }
        // A pair without a status is listed as online; a status that is present is passed on
        // unchanged, even if null.
        const json::Value* status = entry->find("status");
        // The member key serves as the product id, so it is the name Kraken files the pair under,
        // not one built by kraken_pair.
        json::Object row =
            instrument_row(json::Value(key), member_or_null(*entry, "base"), member_or_null(*entry, "quote"),
                           status != nullptr ? *status : json::Value("online"), KRAKEN_VENUE);
        row.set("price_precision", member_or_null(*entry, "pair_decimals"));
        row.set("size_precision", member_or_null(*entry, "lot_decimals"));
        row.set("minimum_size", member_or_null(*entry, "ordermin"));
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// CoinPaprika

CoinPaprikaAdapter::CoinPaprikaAdapter(JsonTransport transport, const PublicCryptoEndpoints& endpoints,
                                       const core::UtcClock& clock)
    : PublicCryptoAdapter(coinpaprika_descriptor(endpoints), endpoints.coinpaprika_base_url,
                          std::string(COINPAPRIKA_VENUE), transport, clock) {}

std::string CoinPaprikaAdapter::provider_symbol_for(const FabricRequest& request) const {
    const CryptoProduct product = parse_crypto_product(request.canonical_symbol);
    // Both checks run before any network access. BTC-USD gives btc-bitcoin, BTC-EUR fails on its
    // quote currency, and a base missing from the table fails even when it is quoted in USD.
    if (product.quote != USD) {
        fail_provider_request(COINPAPRIKA_USD_ONLY);
    }
    const std::optional<std::string_view> coin_id = coinpaprika_coin_id(product.base);
    if (!coin_id) {
        fail_provider_request(COINPAPRIKA_NEEDS_DISCOVERY);
    }
    return std::string(*coin_id);
}

FabricResult CoinPaprikaAdapter::request(const FabricRequest& request) {
    if (request.capability != Capability::QUOTE) {
        fail_provider_request(COINPAPRIKA_UNSUPPORTED);
    }
    // The capability was checked first, so a request for candles fails as unsupported whatever its
    // symbol is.
    std::string coin_id = provider_symbol_for(request);
    const core::UtcTime received_at = _now();
    const json::Value answer = _fetch("/tickers/" + net::encode_path_segment(coin_id, PATH_KEEP), {}, true);
    const json::Value* quotes = answer.find("quotes");
    if (quotes == nullptr || !quotes->is_object()) {
        fail_provider_request(COINPAPRIKA_TICKER_INCOMPLETE);
    }
    const json::Value* usd = quotes->find("USD");
    // The price must be known to exist before it is read with at() below. Volume and market cap
    // are optional and become null when missing.
    if (usd == nullptr || !usd->is_object() || !usd->as_object().contains("price")) {
        fail_provider_request(COINPAPRIKA_NO_USD);
    }
    const json::Object& quote = usd->as_object();
    json::Object payload;
    payload.set("price", price_text(quote.at("price")));
    payload.set("volume", member_or_null(quote, "volume_24h"));
    payload.set("market_cap", member_or_null(quote, "market_cap"));
    const core::UtcTime provider_time = source_time(answer.find("last_updated"), received_at);
    return _result(request, std::move(coin_id), provider_time, received_at, std::string(USD),
                   std::move(payload), COINPAPRIKA_QUOTE_TTL_SECONDS);
}

std::vector<json::Object> CoinPaprikaAdapter::list_instruments() {
    const json::Value answer = _fetch("/coins", {}, false);
    const json::Array* coins = answer.if_array();
    if (coins == nullptr) {
        fail_provider_request(COINPAPRIKA_COINS_INCOMPLETE);
    }
    std::vector<json::Object> rows;
    for (const json::Value& item : *coins) {
        const json::Object* coin = item.if_object();
        if (coin == nullptr || !json::truthy(coin->find("id")) || !json::truthy(coin->find("symbol"))) {
            continue;
        }
        const json::Value* active = coin->find("is_active");
        // Only a JSON true counts as active; an absent flag or a value of another type gives
        // "inactive".
        const bool is_active = active != nullptr && active->is_bool() && active->as_bool();
        // The quote is fixed to USD because request accepts no other. The listing holds each coin
        // with an id and a symbol, including coins outside the id table, which request cannot
        // quote by their symbol.
        json::Object row = instrument_row(coin->at("id"), coin->at("symbol"), json::Value(USD),
                                          json::Value(is_active ? "active" : "inactive"), COINPAPRIKA_VENUE);
        row.set("name", member_or_null(*coin, "name"));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace kelvoro::market_data
