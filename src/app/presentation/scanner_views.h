#pragma once
// What the Scanner page and the Live Trader hits list show: scanner rows made from live states
// and from painted quotes, the result and status lines, the selected row's detail and the hit
// lines. Pure: no toolkit, no state.
#include "app/application/live_trading_runtime.h"
#include "app/models/records.h"
#include "app/scanner/scanner.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::presentation {

inline constexpr std::string_view COMPANY_UNAVAILABLE = "Company name unavailable";
inline constexpr std::string_view SCANNER_STATUS_START_TEXT =
    "Latest Available \u2022 local/cache first \u2022 awaiting provider-backed rows";
inline constexpr std::string_view SCANNER_RESULTS_START_TEXT =
    "Latest Available \u2014 awaiting cached or provider-backed rows for the permitted universe.";
inline constexpr std::string_view SCANNER_DETAIL_START_TEXT =
    "Price N/A\nChange N/A\nSetup N/A\nRelative volume N/A";
inline constexpr std::string_view LIVE_HITS_START_TEXT = "No current scanner hits in the permitted live universe.";
inline constexpr std::string_view LIVE_NO_HITS_TEXT = "No current rule hits; eligible Scanner feed rows remain visible.";
inline constexpr std::string_view SCANNER_STATE_LIVE = "All Live";
inline constexpr std::string_view SCANNER_STATE_LATEST = "Latest Available";

using ScanHitsBySymbol = std::map<std::string, std::vector<scanner::ScanHit>>;

// Trimmed, upper-case.
std::string scanner_key(std::string_view symbol);
ScanHitsBySymbol group_scan_hits(const std::vector<scanner::ScanHit>& hits);

// A row of a priced state (none without a finite price). `company` is the name found for the
// symbol (empty: none found).
std::optional<scanner::ScannerRow> scanner_row_from_state(const application::LiveSymbolState& state,
                                                          const std::string& company,
                                                          const std::string& provider_name);
// A row of a painted quote: the previous close is the fused one the caller found.
scanner::ScannerRow scanner_row_from_quote(const models::QuoteSnapshot& quote,
                                           const std::optional<core::Decimal>& previous_close,
                                           const std::string& freshness, const std::string& provider_name);

// "+1.25 (+0.83%)", or "N/A" without a change percent.
std::string scanner_movement(const scanner::ScannerRow& row);
std::string scanner_result_line(const scanner::ScannerRow& row, const std::vector<scanner::ScanHit>* hits);
// "All Live • 3 eligible rows • Finnhub, Yahoo Finance • progressive enrichment".
std::string scanner_status_line(std::string_view state, const std::vector<scanner::ScannerRow>& filtered);
std::string scanner_no_rows_line(std::string_view state);
// Six lines: Company, Price, Change, Volume, Sources, Freshness.
std::string scanner_detail_text(const scanner::ScannerRow& row);
// The detail a painted quote writes: price line, provider, setup.
std::string scanner_quote_detail_text(const std::string& directional_price_text, const std::string& provider_name);
// "NVDA | New Day High | Day high 187.44".
std::string live_hit_line(const scanner::ScanHit& hit);

// Rows merged into the existing ones, no more than one per symbol.
std::vector<scanner::ScannerRow> merge_scanner_rows(const std::vector<scanner::ScannerRow>& existing,
                                                    const std::vector<scanner::ScannerRow>& incoming);

} // namespace kelvoro::presentation
