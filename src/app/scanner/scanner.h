#pragma once
// The scanner over the symbols the program already follows (the active symbol, the streamed and
// the watchlist symbols; it never asks a provider for more). The rule scan turns one
// observation per symbol into rule hits; the row half merges the Scanner page's rows that arrive
// piecemeal from the stream and from quotes, sorts them and applies the page's named filters.
//
// Threading: pure functions, called on the GUI thread.
#include "app/core/decimal.h"
#include "app/core/time.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::scanner {

struct ScannerObservation {
    std::string symbol;
    core::Decimal price;
    std::optional<core::Decimal> vwap;
    std::optional<core::Decimal> previous_price;
    std::optional<core::Decimal> opening_range_high;
    std::optional<core::Decimal> opening_range_low;
    std::optional<core::Decimal> day_high;
    std::optional<core::Decimal> day_low;
    std::optional<core::Decimal> rvol;
    std::optional<core::Decimal> gap_percent;
    std::optional<core::Decimal> volatility_ratio;
    bool news_catalyst = false;
    bool sec_catalyst = false;
    bool government_catalyst = false;
    std::optional<std::string> halt_status;

    bool operator==(const ScannerObservation&) const = default;
};

struct ScanHit {
    std::string symbol;
    std::string rule;
    std::string detail;

    bool operator==(const ScanHit&) const = default;
};

// The rules in the order the scan tests them.
inline constexpr std::string_view RULE_UNUSUAL_VOLUME = "unusual_volume";
inline constexpr std::string_view RULE_GAP = "gap";
inline constexpr std::string_view RULE_VWAP_CROSS = "vwap_cross";
inline constexpr std::string_view RULE_OPENING_RANGE_BREAK = "opening_range_break";
inline constexpr std::string_view RULE_NEW_DAY_HIGH = "new_day_high";
inline constexpr std::string_view RULE_NEW_DAY_LOW = "new_day_low";
inline constexpr std::string_view RULE_VOLATILITY_SPIKE = "volatility_spike";
inline constexpr std::string_view RULE_NEWS_CATALYST = "news_catalyst";
inline constexpr std::string_view RULE_SEC_CATALYST = "sec_catalyst";
inline constexpr std::string_view RULE_GOVERNMENT_CATALYST = "government_catalyst";
inline constexpr std::string_view RULE_HALT_RESUMPTION = "halt_resumption";
inline constexpr std::array<std::string_view, 11> SCAN_RULES{
    RULE_UNUSUAL_VOLUME,  RULE_GAP,           RULE_VWAP_CROSS,    RULE_OPENING_RANGE_BREAK,
    RULE_NEW_DAY_HIGH,    RULE_NEW_DAY_LOW,   RULE_VOLATILITY_SPIKE, RULE_NEWS_CATALYST,
    RULE_SEC_CATALYST,    RULE_GOVERNMENT_CATALYST, RULE_HALT_RESUMPTION,
};

inline constexpr std::string_view DEFAULT_FRESHNESS = "Latest Available";

struct ScannerRow {
    std::string symbol;
    std::string company;
    core::Decimal price;
    std::optional<core::Decimal> change;
    std::optional<core::Decimal> change_percent;
    std::optional<std::int64_t> volume;
    std::optional<core::Decimal> relative_volume;
    std::optional<core::Decimal> day_high;
    std::optional<core::Decimal> day_low;
    std::optional<core::Decimal> vwap;
    std::optional<std::string> breakout_state;
    bool catalyst = false;
    std::optional<std::string> halt_state;
    std::string freshness = std::string(DEFAULT_FRESHNESS);
    std::vector<std::string> sources; // provider names
    std::optional<core::UtcTime> updated_at;

    bool operator==(const ScannerRow&) const = default;
};

inline constexpr std::string_view FILTER_ALL_LIVE = "All Live";
inline constexpr std::string_view FILTER_TOP_GAINERS = "Top Gainers";
inline constexpr std::string_view FILTER_RELATIVE_VOLUME = "Relative Volume";
inline constexpr std::string_view FILTER_BREAKOUT = "Breakout";
inline constexpr std::string_view FILTER_OPENING_RANGE = "Opening Range";
inline constexpr std::string_view FILTER_VWAP_CROSS = "VWAP Cross";
inline constexpr std::string_view FILTER_NEWS_CATALYST = "News Catalyst";
inline constexpr std::string_view FILTER_WATCHLIST_ONLY = "Watchlist Only";
inline constexpr std::array<std::string_view, 8> SCANNER_FILTERS{
    FILTER_ALL_LIVE,   FILTER_TOP_GAINERS,    FILTER_RELATIVE_VOLUME, FILTER_BREAKOUT,
    FILTER_OPENING_RANGE, FILTER_VWAP_CROSS,  FILTER_NEWS_CATALYST,   FILTER_WATCHLIST_ONLY,
};

// The active symbol, every subscribed and every watchlist symbol, trimmed and upper-cased;
// blank ones left out.
std::set<std::string> permitted_scan_universe(std::string_view active_symbol,
                                              const std::vector<std::string>& subscriptions,
                                              const std::vector<std::string>& watchlist_symbols);

// The hits of the observations whose upper-cased symbol is among the (upper-cased) allowed
// symbols, each rule tested in SCAN_RULES order; sorted by symbol, rule and detail as bytes.
// Details: two places half-even ("RVOL 2.00", "Gap -3.00%", "Volatility 2.50x"), the exact
// decimal text for "Price crossed VWAP ", "Day high " and "Day low ".
std::vector<ScanHit> scan_observations(const std::vector<ScannerObservation>& observations,
                                       const std::set<std::string>& allowed_symbols);

// Rows merged field by field per symbol (trimmed, upper-cased; first-met order), the newer row
// by updated_at winning where it has a value, then sorted by change percent, highest first
// (none last), equal values by symbol.
std::vector<ScannerRow> aggregate_scanner_rows(const std::vector<ScannerRow>& rows);

// The rows passing the named filter, in their order; an empty name is "All Live", an unknown
// name keeps every row, "Watchlist Only" without a watchlist keeps none.
std::vector<ScannerRow> filter_scanner_rows(const std::vector<ScannerRow>& rows, std::string_view filter_name,
                                            const std::optional<std::set<std::string>>& watchlist = std::nullopt);

} // namespace kelvoro::scanner
