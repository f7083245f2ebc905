#pragma once
// Keyless fabric adapters for crypto spot pairs from public market-data services: Coinbase
// Exchange (quotes and candles, real time), Kraken (quotes and candles, real time) and CoinPaprika
// (USD quotes, delayed). They need no key and keep no quota: pacing comes from the execution gate
// through each descriptor's concurrency and start interval.
//
// Payloads are mappings whose numbers stay exactly as the service delivered them (text or JSON
// number), except that a quote's "price" is turned into text:
// - quote: "price", "volume" and "trade_id" (Coinbase) or "market_cap" (CoinPaprika);
// - history and candles: "bars", rows with "timestamp" (whole Unix seconds), "open", "high",
//   "low", "close" and "volume".
//
// Threading: an adapter holds only its transport, its fixed tables and borrowed collaborators, so
// the router's workers may call it concurrently. The HTTP client behind the transport and the
// clock must outlive the adapter.
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/market_data/contracts.h"
#include "app/market_data/json_transport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::market_data {

// ---------------------------------------------------------------------------------------------
// Configuration

// Where the services answer and document themselves; the defaults are the public addresses.
// Kraken's base ends in its "/0/public" path and CoinPaprika's in "/v1". Tests point the bases at
// fakes.
struct PublicCryptoEndpoints {
    std::string coinbase_base_url{"https://api.exchange.coinbase.com"};
    std::string coinbase_documentation_url{"https://docs.cdp.coinbase.com/exchange/docs/welcome"};
    std::string kraken_base_url{"https://api.kraken.com/0/public"};
    std::string kraken_documentation_url{"https://docs.kraken.com/api/"};
    std::string coinpaprika_base_url{"https://api.coinpaprika.com/v1"};
    std::string coinpaprika_documentation_url{"https://api.coinpaprika.com/"};

    bool operator==(const PublicCryptoEndpoints&) const = default;
};

ProviderDescriptor coinbase_exchange_descriptor(const PublicCryptoEndpoints& endpoints = {});
ProviderDescriptor kraken_descriptor(const PublicCryptoEndpoints& endpoints = {});
ProviderDescriptor coinpaprika_descriptor(const PublicCryptoEndpoints& endpoints = {});

inline constexpr std::string_view INVALID_CRYPTO_SYMBOL_MESSAGE = "Invalid crypto product symbol.";
// A source time that does not read as ISO 8601 (the text itself is never shown).
inline constexpr std::string_view INVALID_SOURCE_TIME_MESSAGE =
    "Provider timestamp is not a valid ISO 8601 time.";
// A candle time that is not a whole number of Unix seconds within years 1 to 9999.
inline constexpr std::string_view INVALID_CANDLE_TIME_MESSAGE =
    "Candle time is not a whole number of seconds.";
inline constexpr std::string_view NO_SOURCE_TIMESTAMP_WARNING =
    "Provider quote has no source timestamp; receipt time is used.";

inline constexpr std::int64_t CRYPTO_QUOTE_TTL_SECONDS = 2;
inline constexpr std::int64_t COINPAPRIKA_QUOTE_TTL_SECONDS = 300;
inline constexpr std::int64_t CANDLE_TTL_SECONDS = 60;

// Coinbase refuses a candle request whose range spans more than this many candles.
inline constexpr std::int64_t COINBASE_MAX_CANDLES_PER_REQUEST = 300;
// Longer ranges are fetched in pages of at most 300 candles, newest first; beyond this many pages
// the start is moved forward (about eight years of daily candles), so one history request cannot
// turn into an unbounded run of calls.
inline constexpr int COINBASE_MAX_CANDLE_PAGES = 10;

// A symbol split into its base and quote currency.
struct CryptoProduct {
    std::string base{};
    std::string quote{};

    // "BTC-USD".
    std::string product_id() const { return base + "-" + quote; }

    bool operator==(const CryptoProduct&) const = default;
};

// Trimmed, upper-cased, "/" read as "-", a text without hyphen quoted in USD, split at the first
// hyphen. std::invalid_argument INVALID_CRYPTO_SYMBOL_MESSAGE unless both parts are non-empty, the
// base is letters and digits once its dots are removed and the quote currency letters and digits.
CryptoProduct parse_crypto_product(std::string_view symbol);

// The daily interval spellings ("1d", "day", "1day", "daily", "1440", "86400", any case) as each
// service writes them; an absent interval is daily too. Any other text passes unchanged.
std::string coinbase_granularity(const std::optional<std::string>& interval);
std::string kraken_interval(const std::optional<std::string>& interval);

// "BTC-USD" -> "XBTUSD": base and quote currency joined, BTC written XBT.
std::string kraken_pair(const CryptoProduct& product);
// True for a text already in Kraken's pair form: 4 to 16 ASCII letters and digits.
bool is_kraken_pair_form(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Adapters

// The shared part of the three adapters.
class PublicCryptoAdapter : public MarketDataAdapter {
public:
    const ProviderDescriptor& descriptor() const override { return _descriptor; }
    // The service's REST base address.
    const std::string& base_url() const { return _base_url; }
    const JsonTransport& transport() const { return _transport; }
    // The venue every result names ("Coinbase", "Kraken", "Aggregate").
    const std::string& venue() const { return _venue; }

    // parse_crypto_product(symbol).product_id().
    std::string normalize_symbol(std::string_view symbol) const override;
    // Never limited: these services need no local quota.
    RateLimitState rate_limit_state() override { return {}; }
    // True when list_instruments() gives at least one row; false when it gives none or fails.
    bool health_check() override;

protected:
    PublicCryptoAdapter(ProviderDescriptor descriptor, std::string base_url, std::string venue,
                        JsonTransport transport, const core::UtcClock& clock);

    // A GET of base_url + path with the query pairs in order; quotes are held to the transport's
    // time-out overall, so a slow drip cannot keep a quote worker.
    json::Value _fetch(std::string_view path, net::QueryList query, bool quote) const;
    core::UtcTime _now() const { return _clock.now(); }
    // Fields copied from the request and the descriptor, this adapter's venue.
    FabricResult _result(const FabricRequest& request, std::string provider_symbol,
                         core::UtcTime provider_timestamp, core::UtcTime received_at, std::string currency,
                         json::Object payload, std::int64_t cache_ttl_seconds,
                         std::vector<std::string> warnings = {}) const;

private:
    ProviderDescriptor _descriptor;
    std::string _base_url;
    std::string _venue;
    JsonTransport _transport;
    const core::UtcClock& _clock;
};

// Coinbase Exchange: ticker quotes, candles (daily unless asked otherwise), the product list.
class CoinbaseExchangeAdapter final : public PublicCryptoAdapter {
public:
    explicit CoinbaseExchangeAdapter(JsonTransport transport, const PublicCryptoEndpoints& endpoints = {},
                                     const core::UtcClock& clock = core::system_utc_clock());

    // The product id, "BTC-USD".
    std::string provider_symbol_for(const FabricRequest& request) const override;
    FabricResult request(const FabricRequest& request) override;
    std::vector<json::Object> list_instruments() override;
};

// Kraken: ticker quotes (no source time), OHLC candles, the asset pairs.
class KrakenAdapter final : public PublicCryptoAdapter {
public:
    explicit KrakenAdapter(JsonTransport transport, const PublicCryptoEndpoints& endpoints = {},
                           const core::UtcClock& clock = core::system_utc_clock());

    // The pair, "XBTUSD" for BTC-USD. A Kraken override already in pair form (the local
    // instrument database stores them so, e.g. XBTUSD) is used as it stands rather than read as a
    // base quoted in USD.
    std::string provider_symbol_for(const FabricRequest& request) const override;
    FabricResult request(const FabricRequest& request) override;
    std::vector<json::Object> list_instruments() override;
};

// CoinPaprika: USD quotes for the coins of its fixed table, the coin list.
class CoinPaprikaAdapter final : public PublicCryptoAdapter {
public:
    explicit CoinPaprikaAdapter(JsonTransport transport, const PublicCryptoEndpoints& endpoints = {},
                                const core::UtcClock& clock = core::system_utc_clock());

    // The coin id ("sol-solana"); FabricProviderError for a quote currency other than USD or a
    // base outside the table.
    std::string provider_symbol_for(const FabricRequest& request) const override;
    FabricResult request(const FabricRequest& request) override;
    std::vector<json::Object> list_instruments() override;
};

// The coin id of a base CoinPaprika can quote, or nullopt.
std::optional<std::string_view> coinpaprika_coin_id(std::string_view base);

} // namespace kelvoro::market_data
