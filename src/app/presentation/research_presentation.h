#pragma once
// What the Research page shows of a research snapshot, computed without the toolkit: the display
// semantic of each figure, the five cells of a table row, the window's own rows (quote metadata,
// derived valuation), the header and card texts by route, the analyst texts, and the research
// CSV file. Pure functions; the clock comes in as an argument.
#include "app/models/records.h"
#include "app/presentation/formatting.h"
#include "app/research/analyst/analyst_records.h"
#include "app/research/records.h"
#include "app/research/routing.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::presentation {

// How a figure is written: the semantic for format_financial_value, the currency it passes
// ("USD" when the units name none), and whether the number is a fraction to be shown as a
// percentage (margins: 0.25 with units "ratio" reads "25.00%").
struct ResearchSemantic {
    std::string semantic{"number"};
    std::string currency{"USD"};
    bool fraction_as_percent = false;

    bool operator==(const ResearchSemantic&) const = default;
};

// The currency code of a units text: its part before the first "/", upper-cased, when that is
// exactly three ASCII letters ("USD/shares" gives USD; "shares" gives none).
std::optional<std::string> units_currency(const std::optional<std::string>& units);
ResearchSemantic research_semantic(std::string_view metric, const std::optional<std::string>& units);
FinancialValue financial_value(const research::ResearchFigure& figure);
FormattedValue format_research_value(std::string_view metric, const research::ResearchValue& value);

// One table row's five cells.
struct ResearchRow {
    std::string metric;
    std::string value;
    std::string period_units;
    std::string source_filed;
    std::string availability_selection;
    // False only for the "text" semantic.
    bool value_right_aligned = true;

    bool operator==(const ResearchRow&) const = default;
};
ResearchRow research_row(std::string_view metric, const research::ResearchValue& value);

inline constexpr std::string_view DERIVED_VALUATION_SOURCE =
    "Calculated from market quote and SEC companyfacts";

// The nine quote rows, from the quote alone.
research::ResearchSection market_research_values(const models::QuoteSnapshot& quote);
// The derived valuation rows; none without a quote. `now` is the rows' calculation time.
research::ResearchSection derived_valuation_values(const research::ResearchSnapshot& snapshot,
                                                   const std::optional<models::QuoteSnapshot>& quote,
                                                   core::UtcTime now);

// "ABC_DEF ghi" -> "Abc_def Ghi": the first letter of every blank-separated word upper-cased,
// the rest lower-cased.
std::string capitalize_words(std::string_view text);
std::string underscores_to_blanks(std::string_view text);

// ---- Header, cards and status lines ----
inline constexpr std::string_view PROFILE_UNAVAILABLE_TEXT = "Company profile unavailable";
// In place of the exchange and the SIC line when the company's submissions could not be read.
inline constexpr std::string_view SUBMISSIONS_UNAVAILABLE_TEXT = "unavailable (SEC submissions could not be read)";
std::string profile_text(const research::CompanyProfile& profile);
// "SEC: AAPL • Apple Inc. • CIK 0000320193 • retrieved 2026-12-14 09:30:05 ET".
std::string research_loaded_status(const research::ResearchSnapshot& snapshot);
// "Sector / industry • Electronic Computers • SIC 3571"; "Sector / industry • unavailable (SEC
// submissions could not be read)" when they could not.
std::string research_profile_line(const research::CompanyProfile& profile);
std::string research_about_text(const research::ResearchSnapshot& snapshot, research::ResearchRoute route,
                                std::string_view asset_class);
// A key figure of the Overview: "N/A" when missing; money in the units' currency, else a number.
std::string key_figure_text(const research::ResearchValue* value);
std::string research_key_metrics_text(const research::ResearchSnapshot& snapshot,
                                      research::ResearchRoute route, std::string_view asset_class);

struct ResearchLoadingTexts {
    std::string market_metrics;
    std::string key_metrics;
};
ResearchLoadingTexts research_loading_texts(research::ResearchRoute route, std::string_view asset_class);

// The texts of the Research header and cards once a load has failed: every loading text in its
// unavailable form, with what the local company store knows (name, exchange, sector) kept.
struct LocalResearchIdentity {
    std::optional<std::string> name{};
    std::optional<std::string> exchange{};
    std::optional<std::string> sector{};
    std::optional<std::string> industry{};
};
struct ResearchUnavailableTexts {
    std::string company;
    std::string profile;
    std::string about;
    std::string key_metrics;
    std::string market_metrics;
};
ResearchUnavailableTexts research_unavailable_texts(std::string_view symbol, research::ResearchRoute route,
                                                    std::string_view asset_class,
                                                    const LocalResearchIdentity& local);
// The market metrics card without a quote of the symbol: "Day range  N/A\n…".
std::string research_market_metrics_unavailable(research::ResearchRoute route);
inline constexpr std::string_view ANALYST_UNAVAILABLE_TITLE = "Analyst Outlook Unavailable";

struct ResearchCardTitles {
    std::string profile_title;
    std::string profile_subtitle;
    std::string metrics_title;
    std::string metrics_subtitle;
};
ResearchCardTitles research_card_titles(research::ResearchRoute route);

// ---- Analyst ----
// "Finnhub: not configured, Alpha Vantage: fresh" (empty when the result names no provider).
std::string analyst_state_summary(const research::analyst::AnalystResult& result);
struct AnalystPresentation {
    std::string summary;     // analyst_state_summary
    std::string message;     // the messages joined by blanks
    std::string empty_title; // shown when there are no values
    std::string empty_detail;
    std::string status_line; // the second status line
};
AnalystPresentation analyst_presentation(const research::analyst::AnalystResult& result);

// The two blocks (Finnhub, then Alpha Vantage) joined by a blank line; `result` may be null.
std::string analyst_availability_text(bool finnhub_configured, bool alpha_vantage_configured,
                                      const research::analyst::AnalystResult* result);
// The same while a key's presence is not known yet (nullopt: its read has not answered).
std::string analyst_availability_text(std::optional<bool> finnhub_configured, std::optional<bool> alpha_vantage_configured,
                                      const research::analyst::AnalystResult* result);

// ---- Empty research tables ----
// Where a section's research stands; an empty table says which in one line.
enum class ResearchTableState { waiting, loading, loaded, unavailable, not_applicable };
// The line an empty table of `section` shows for `symbol`. Once research is loaded, Valuation
// also needs the symbol's quote and Performance its price history.
std::string research_table_empty_text(std::string_view section, std::string_view symbol, ResearchTableState state,
                                      bool quote_loaded, bool bars_loaded);

// ---- Research CSV ----
inline constexpr std::string_view RESEARCH_CSV_HEADER =
    "symbol,section,metric,value,period,units,source,filing_date,availability,selection_reason";
// "<safe symbol>-research.csv".
std::string research_csv_file_name(std::string_view symbol);
// The file's bytes: UTF-8 without BOM, CRLF rows, every text field guarded against formulas and
// quoted where needed; exact numbers in their canonical text.
std::string research_csv_bytes(const research::ResearchSnapshot& snapshot);

} // namespace kelvoro::presentation
