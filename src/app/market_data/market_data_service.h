#pragma once
// The application's single door to quotes, daily history and company news. It meets the
// single-provider contract, so the window treats it like any provider, but every call goes
// through the router: the service builds the FabricRequest, picks the time budget and the
// routing mode, and turns the winning FabricResult into the application's records.
//
// Threading: the fetch calls run on the callers' worker threads and block them for the router's
// race; any number may run at once. The provider mode is replaced from the GUI thread while
// workers read it: it is held under its own small lock and each request uses the mode it read
// when it started. No lock is held while the router runs.
//
// Lifetime: the router and the clock are borrowed and must outlive the service; the service owns
// no other resource.
#include "app/core/clock.h"
#include "app/core/decimal.h"
#include "app/core/executor.h"
#include "app/core/time.h"
#include "app/market_data/contracts.h"
#include "app/market_data/router.h"
#include "app/models/enums.h"
#include "app/models/records.h"
#include "app/providers/contract.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::market_data {

inline constexpr std::string_view FABRIC_PROVIDER_ID = "fabric";
inline constexpr std::string_view FABRIC_PROVIDER_NAME = "Kelvoro Provider Fabric";

inline constexpr double QUOTE_BUDGET_SECONDS = 3.0;
inline constexpr double HISTORY_BUDGET_SECONDS = 15.0;
inline constexpr double NEWS_BUDGET_SECONDS = 8.0;

inline constexpr std::string_view PRODUCTION_CALLER_CONTEXT = "production-ui";
inline constexpr std::string_view NEWS_CALLER_CONTEXT = "progressive-news-enrichment";
inline constexpr std::string_view DEFAULT_HISTORY_INTERVAL = "1day";
inline constexpr int DEFAULT_NEWS_DAYS = 7;
inline constexpr int MAX_NEWS_DAYS = 30;

inline constexpr std::string_view SYMBOL_REQUIRED_MESSAGE = "Symbol is required.";
inline constexpr std::string_view BAR_TIMESTAMP_MISSING_MESSAGE = "Bar timestamp is missing.";
inline constexpr std::string_view ACTIONS_UNAVAILABLE_MESSAGE =
    "Corporate actions are unavailable through the production fabric.";

inline constexpr std::string_view PREVIOUS_CLOSE_FROM_QUOTE = "quote";
inline constexpr std::string_view PREVIOUS_CLOSE_FROM_HISTORY = "completed regular-session history";
inline constexpr std::string_view PREVIOUS_CLOSE_UNAVAILABLE = "unavailable";

// (provider id, provider symbol) pairs from the active symbol's local identity; the first pair
// naming a provider wins.
using ProviderSymbols = std::vector<std::pair<std::string, std::string>>;

// What the window knows of a quote's symbol beyond its text.
struct QuoteFetchOptions {
    // Used as given, UNKNOWN included; inferred from the symbol only when absent.
    std::optional<AssetClass> asset_class{};
    // "instrument:<store id>"; absent or empty: "<asset class>:<SYMBOL>".
    std::optional<std::string> canonical_instrument_id{};
    ProviderSymbols provider_symbols{};
    // Owned by the caller, may be set from any thread; must outlive the call only.
    const core::CancellationEvent* cancellation_event{nullptr};
};

struct HistoryFetchOptions {
    std::optional<AssetClass> asset_class{};
    std::optional<std::string> canonical_instrument_id{};
    ProviderSymbols provider_symbols{};
    const core::CancellationEvent* cancellation_event{nullptr};
    std::optional<std::string> interval{std::string(DEFAULT_HISTORY_INTERVAL)};
};

// The previous close shown beside a quote, and where it came from ("quote", "completed
// regular-session history" or "unavailable").
struct FusedPreviousClose {
    std::optional<core::Decimal> value{};
    std::string source{PREVIOUS_CLOSE_UNAVAILABLE};

    bool operator==(const FusedPreviousClose&) const = default;
};

// The fabric's class of a bare symbol: "^..." is an index; a pair split at its last "-" (after
// "/" became "-" and "=X" was dropped) is a metal against fiat, fiat against fiat, or crypto on
// either side; six letters followed by "=X" is a currency pair; everything else is an equity.
AssetClass infer_asset_class(std::string_view symbol);

// The application's asset type of a fabric asset class (classes without one give unknown).
models::AssetType asset_type_of(AssetClass asset_class);
// REFERENCE data counts as end of day.
models::DataDelay data_delay_of(DelayClass delay_class);

// The quote's own previous close when present and not zero; otherwise the close of the newest
// bar dated before the quote's receipt day (UTC), falling back to the bar before the newest and
// then to the newest itself; "unavailable" without bars.
FusedPreviousClose previous_regular_close(const std::optional<models::QuoteSnapshot>& quote,
                                          const std::vector<models::OhlcvBar>& bars);

class FabricMarketDataService final : public providers::MarketDataProvider {
public:
    // `provider_mode` is normalised ("smart" unless it names a forced provider).
    explicit FabricMarketDataService(MarketDataRouter& router, std::string_view provider_mode = "smart",
                                     const core::UtcClock& clock = core::system_utc_clock());

    // Stores and returns the normalised mode; requests already running keep theirs.
    std::string set_provider_mode(std::string_view mode);
    std::string provider_mode() const;
    MarketDataRouter& router() const { return _router; }

    std::string provider_id() const override;
    std::string provider_name() const override;
    providers::ProviderCapability capabilities() const override;

    // Needs no service state. Raises models::ValidationError "Symbol is required." for a symbol
    // that is empty once trimmed.
    models::Instrument resolve_instrument(const std::string& symbol) override;
    models::Instrument resolve_instrument(const std::string& symbol, std::optional<AssetClass> asset_class,
                                          std::optional<std::string> exchange = std::nullopt) const;

    // Block the calling thread for the race (3.0 s for quotes, 15.0 s for history) in the mode
    // read at the start. Raise what the router raises (RequestCancelled, NoEligibleProvider, the
    // shut-down error) and ProviderUnavailable for a winner that cannot be converted; such a
    // winner is dropped from the result cache so that the next request races again.
    providers::ProviderResult fetch_quote(const std::string& symbol) override;
    providers::ProviderResult fetch_quote(const std::string& symbol, const QuoteFetchOptions& options);
    providers::ProviderResult
    fetch_historical(const models::InstrumentIdentifier& identifier,
                     std::optional<core::UtcTime> start = std::nullopt,
                     std::optional<core::UtcTime> end = std::nullopt,
                     models::AdjustmentMode adjustment = models::AdjustmentMode::raw) override;
    providers::ProviderResult fetch_historical(const models::InstrumentIdentifier& identifier,
                                               std::optional<core::UtcTime> start,
                                               std::optional<core::UtcTime> end,
                                               models::AdjustmentMode adjustment,
                                               const HistoryFetchOptions& options);
    // Equity news of the last `days` days (clamped to 1..30), always raced in smart mode within
    // 8.0 s. Items as old as the window asked for are accepted.
    providers::ProviderResult fetch_news(const std::string& symbol, int days = DEFAULT_NEWS_DAYS);

    // Always raises ProviderUnavailable.
    std::vector<models::CorporateAction> fetch_actions(const models::InstrumentIdentifier& identifier) override;
    models::ProviderMetadata capabilities_report() const override;

    static AssetClass infer_asset_class(std::string_view symbol) { return market_data::infer_asset_class(symbol); }

    // The router's answer to `request` as the application's records (exposed for the tests of
    // the conversion rules; the fetch calls use it).
    providers::ProviderResult convert(const FabricRequest& request, const FabricResult& result) const;

private:
    std::optional<std::string> _forced_provider() const;
    providers::ProviderResult _fetch(const FabricRequest& request, const FetchOptions& options);

    MarketDataRouter& _router;
    const core::UtcClock& _clock;
    mutable std::mutex _mode_mutex;
    std::string _provider_mode;
};

} // namespace kelvoro::market_data
