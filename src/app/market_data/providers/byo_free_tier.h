#pragma once
// Fabric adapters for free-tier services that need the user's own key: Twelve Data (quotes, daily
// history, symbol search), Alpha Vantage (quotes and daily history, end of day) and FRED (macro
// series), with the local quota that mirrors each service's free allowance.
//
// Keys: each request reads the `api_key` field of the credential record stored under the
// adapter's credential id, at that moment, and sends it only as a query value; no adapter holds
// a key, so a key saved or deleted takes effect at the next request. No message carries a key or
// a request address.
//
// Threading: the router's workers call request, rate_limit_state and health_check concurrently,
// and provider discovery calls search_instruments from its own worker. The quota is the only
// mutable state and guards itself; the credential store, HTTP client and clock are borrowed and
// must be safe to share and outlive the adapter.
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/market_data/contracts.h"
#include "app/market_data/json_transport.h"
#include "app/security/credentials.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::market_data {

// ---------------------------------------------------------------------------------------------
// Local quota

// One fixed window: at most `limit` requests per `seconds`.
struct QuotaLimit {
    std::int64_t limit{0};
    std::int64_t seconds{0};

    bool operator==(const QuotaLimit&) const = default;
};

inline constexpr std::string_view QUOTA_WINDOW_REQUIRED_MESSAGE = "A quota window is required.";
inline constexpr std::string_view QUOTA_WINDOWS_POSITIVE_MESSAGE = "Quota windows must be positive.";

// A set of fixed windows that all count the same requests, on the wall clock (UTC). A window
// restarts at the first consume or state at least its length after it began, not on a fixed grid.
// When the wall clock has stepped back before a window's start, that window restarts too, so a
// clock change can never hold a window closed for longer than its length. Thread-safe: restart,
// check and count are one step under the quota's lock.
class LocalQuota final {
public:
    // `windows` takes precedence; without it both `limit` and `window_seconds` are needed.
    // std::invalid_argument QUOTA_WINDOW_REQUIRED_MESSAGE when neither is complete (an empty
    // sequence counts as none), QUOTA_WINDOWS_POSITIVE_MESSAGE for a limit or length below 1.
    LocalQuota(std::optional<std::int64_t> limit, std::optional<std::int64_t> window_seconds,
               const std::vector<QuotaLimit>& windows,
               const core::UtcClock& clock = core::system_utc_clock());
    LocalQuota(std::int64_t limit, std::int64_t window_seconds,
               const core::UtcClock& clock = core::system_utc_clock());
    explicit LocalQuota(const std::vector<QuotaLimit>& windows,
                        const core::UtcClock& clock = core::system_utc_clock());

    LocalQuota(const LocalQuota&) = delete;
    LocalQuota& operator=(const LocalQuota&) = delete;

    // The first window's figures.
    std::int64_t limit() const { return _windows.front().limit; }
    std::int64_t window_seconds() const { return _windows.front().seconds; }

    // Counts one request in every window, or throws RateLimited (retry-after the longest wait of
    // the full windows, at least 1 s) and counts nothing.
    void consume();
    // limited, retry-after and reset time when some window is full, the smallest remaining count.
    RateLimitState state();

private:
    struct _QuotaWindow {
        std::int64_t limit{0};
        std::int64_t seconds{0};
        core::UtcTime started{};
        std::int64_t count{0};
    };
    // Restarts expired windows; the longest wait of the full ones (none when none is full).
    std::optional<core::Microseconds> _refresh(core::UtcTime now);

    const core::UtcClock& _clock;
    std::mutex _mutex;
    std::vector<_QuotaWindow> _windows;
};

// ---------------------------------------------------------------------------------------------
// Configuration

// Where the services answer and document themselves. Tests point the base addresses at fakes.
struct ByoServiceEndpoints {
    std::string twelve_data_base_url{"https://api.twelvedata.com"};
    std::string twelve_data_documentation_url{"https://twelvedata.com/docs"};
    std::string alpha_vantage_base_url{"https://www.alphavantage.co"};
    std::string alpha_vantage_documentation_url{"https://www.alphavantage.co/documentation/"};
    std::string fred_base_url{"https://api.stlouisfed.org"};
    std::string fred_documentation_url{"https://fred.stlouisfed.org/docs/api/fred/"};

    bool operator==(const ByoServiceEndpoints&) const = default;
};

inline constexpr double BYO_QUOTE_TIMEOUT_SECONDS = 2.5;

inline constexpr std::string_view CREDENTIALS_REQUIRED_MESSAGE = "Provider credentials are required.";
inline constexpr std::string_view INVALID_PROVIDER_SYMBOL_MESSAGE = "Invalid provider symbol.";

ProviderDescriptor twelve_data_descriptor(const ByoServiceEndpoints& endpoints = {});
ProviderDescriptor alpha_vantage_descriptor(const ByoServiceEndpoints& endpoints = {});
ProviderDescriptor fred_descriptor(const ByoServiceEndpoints& endpoints = {});

// ---------------------------------------------------------------------------------------------
// Adapters

// The shared part of the three adapters.
class ByoFreeTierAdapter : public MarketDataAdapter {
public:
    const ProviderDescriptor& descriptor() const override { return _descriptor; }
    const std::string& credential_id() const { return _credential_id; }
    // Trimmed and upper-cased; std::invalid_argument INVALID_PROVIDER_SYMBOL_MESSAGE when empty or
    // longer than 64 characters.
    std::string normalize_symbol(std::string_view symbol) const override;
    std::string provider_symbol_for(const FabricRequest& request) const override;
    RateLimitState rate_limit_state() override { return _quota->state(); }
    // True when a key can be read; false when none is stored or reading fails in any way.
    bool health_check() override;
    std::vector<json::Object> list_instruments() override { return {}; }

    LocalQuota& quota() { return *_quota; }
    const JsonTransport& transport() const { return _transport; }

    // 5 requests per 60 s.
    static std::unique_ptr<LocalQuota> default_quota(const core::UtcClock& clock = core::system_utc_clock());

protected:
    // `quota` is never null (each adapter supplies its default).
    ByoFreeTierAdapter(std::string credential_id, ProviderDescriptor descriptor,
                       security::CredentialStore& credential_store, JsonTransport transport,
                       std::unique_ptr<LocalQuota> quota, const core::UtcClock& clock);

    // The stored key, read now. FabricProviderError CREDENTIALS_REQUIRED_MESSAGE when no record
    // (or no key in it) is stored; a failure of the store propagates unchanged. The caller wipes it.
    std::string _read_key() const;
    // Fields copied from the request and the descriptor; receipt time is now.
    FabricResult _result(const FabricRequest& request, std::string provider_symbol,
                         core::UtcTime provider_timestamp, std::string currency, json::Object payload,
                         std::int64_t cache_ttl_seconds) const;
    json::Value _fetch(std::string url, net::QueryList query, bool quote) const;
    const core::UtcClock& _utc_clock() const { return _clock; }

private:
    std::string _credential_id;
    ProviderDescriptor _descriptor;
    security::CredentialStore& _credential_store;
    JsonTransport _transport;
    std::unique_ptr<LocalQuota> _quota;
    const core::UtcClock& _clock;
};

// Twelve Data: quotes, daily history and candles, symbol search. Default quota 8 per 60 s and
// 800 per 86400 s.
class TwelveDataAdapter final : public ByoFreeTierAdapter, public InstrumentSearchAdapter {
public:
    static constexpr int DEFAULT_SEARCH_LIMIT = 20;

    TwelveDataAdapter(security::CredentialStore& credential_store, JsonTransport transport,
                      ByoServiceEndpoints endpoints = {}, std::unique_ptr<LocalQuota> quota = nullptr,
                      const core::UtcClock& clock = core::system_utc_clock());

    static std::unique_ptr<LocalQuota> default_quota(const core::UtcClock& clock = core::system_utc_clock());

    FabricResult request(const FabricRequest& request) override;
    // Rows with canonical_symbol, provider_symbol, name, venue, currency, instrument_type,
    // subtype, asset_class and verified_at_utc. A query shorter than 2 or longer than 120
    // characters (after trimming) gives no rows without using the quota; the limit is kept to 1-50.
    std::vector<ProviderDiscoveryRow> search_instruments(std::string_view query, int limit) override;

private:
    std::string _base_url;
};

// Alpha Vantage: quotes and daily history, end of day. Default quota 25 per 86400 s.
// The daily series' field names ("1. open", "2. high", ...) are passed on as "open", "high", "low",
// "close" and "volume", the names the market-data service reads from every history payload.
class AlphaVantageAdapter final : public ByoFreeTierAdapter {
public:
    AlphaVantageAdapter(security::CredentialStore& credential_store, JsonTransport transport,
                        ByoServiceEndpoints endpoints = {}, std::unique_ptr<LocalQuota> quota = nullptr,
                        const core::UtcClock& clock = core::system_utc_clock());

    FabricResult request(const FabricRequest& request) override;

private:
    std::string _base_url;
};

// FRED: macro series only. Default quota 5 per 60 s.
class FredAdapter final : public ByoFreeTierAdapter {
public:
    FredAdapter(security::CredentialStore& credential_store, JsonTransport transport,
                ByoServiceEndpoints endpoints = {}, std::unique_ptr<LocalQuota> quota = nullptr,
                const core::UtcClock& clock = core::system_utc_clock());

    FabricResult request(const FabricRequest& request) override;

private:
    std::string _base_url;
};

// "Exchange-Traded Fund" -> "etf", ...; a type outside the known list gives "commodity_spot" for
// a precious-metal pair (XAU/, XAG/, XPT/, XPD/, hyphen or slash) and "unknown" otherwise.
std::string twelve_data_asset_class(std::string_view instrument_type, std::string_view symbol);

// "1. open" -> "open": the leading number, its point and the blanks after it removed.
std::string plain_alpha_vantage_field(std::string_view field);

} // namespace kelvoro::market_data
