#pragma once
// Text-valued enumerations of the application records. A member's text is what is stored in
// the database, written to files and compared: compare a member with a text through to_text().
// from_text() is exact (no trimming, no case folding) and returns nullopt for a text that names
// no member; callers choose their own fallback.
#include <optional>
#include <string_view>

namespace kelvoro::models {

// How late a quote or a provider's data is; offline marks a quote rebuilt from stored bars.
enum class DataDelay { realtime, delayed, end_of_day, offline };

// Origin of a quote as shown: live for one just fetched, cached for one read back locally.
enum class DataFreshnessState { live, cached, stale, offline };

// Price adjustment asked of a daily-history request.
enum class AdjustmentMode { raw, adjusted, total_return };

// Kind of instrument in the application records (coarser than the fabric's asset class).
enum class AssetType {
    stock,
    preferred,
    etf,
    closed_end_fund,
    index,
    commodity_spot,
    future,
    forex,
    crypto,
    unknown
};

// Relevance of a catalyst event; the only enumeration with upper-case texts.
enum class Relevance { high, medium, low };

std::string_view to_text(DataDelay value);
std::string_view to_text(DataFreshnessState value);
std::string_view to_text(AdjustmentMode value);
std::string_view to_text(AssetType value);
std::string_view to_text(Relevance value);

template <class E> std::optional<E> from_text(std::string_view text);

template <> std::optional<DataDelay> from_text<DataDelay>(std::string_view text);
template <> std::optional<DataFreshnessState> from_text<DataFreshnessState>(std::string_view text);
template <> std::optional<AdjustmentMode> from_text<AdjustmentMode>(std::string_view text);
template <> std::optional<AssetType> from_text<AssetType>(std::string_view text);
template <> std::optional<Relevance> from_text<Relevance>(std::string_view text);

} // namespace kelvoro::models
