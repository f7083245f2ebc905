/*
 * Converts enumeration members to their stored texts and back through one table per enumeration.
 * to_text uses the member's number as an index, and from_text searches the same table and casts
 * the position found, so both directions agree as long as table order matches declaration order.
 */
#include "app/models/enums.h"

#include <array>
#include <cstddef>
#include <type_traits>

namespace kelvoro::models {

namespace {

// Texts in member order; the enumerations are dense from 0.
constexpr std::array<std::string_view, 4> DATA_DELAY_TEXTS{"realtime", "delayed", "end_of_day", "offline"};
// "offline" also stands in the delay table, so a text alone does not tell which enumeration it
// belongs to.
constexpr std::array<std::string_view, 4> FRESHNESS_TEXTS{"live", "cached", "stale", "offline"};
constexpr std::array<std::string_view, 3> ADJUSTMENT_TEXTS{"raw", "adjusted", "total_return"};
// A new member needs its text at the same position and a larger count; beyond the count, to_text
// gives an empty text.
constexpr std::array<std::string_view, 10> ASSET_TYPE_TEXTS{
    "stock",          "preferred", "etf",   "closed_end_fund", "index",
    "commodity_spot", "future",    "forex", "crypto",          "unknown"};
constexpr std::array<std::string_view, 3> RELEVANCE_TEXTS{"HIGH", "MEDIUM", "LOW"};

// A value outside the table gives an empty text; a negative one becomes a huge index and fails the
// same bound.
template <class E, std::size_t N>
std::string_view text_of(const std::array<std::string_view, N>& texts, E value) {
    const auto index = static_cast<std::size_t>(static_cast<std::underlying_type_t<E>>(value));
    return index < N ? texts[index] : std::string_view{};
}

// E appears only in the return type, so callers must name it; N is deduced from the table.
template <class E, std::size_t N>
std::optional<E> member_of(const std::array<std::string_view, N>& texts, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == text) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view to_text(DataDelay value) {
    return text_of(DATA_DELAY_TEXTS, value);
}
std::string_view to_text(DataFreshnessState value) {
    return text_of(FRESHNESS_TEXTS, value);
}
std::string_view to_text(AdjustmentMode value) {
    return text_of(ADJUSTMENT_TEXTS, value);
}
std::string_view to_text(AssetType value) {
    return text_of(ASSET_TYPE_TEXTS, value);
}
std::string_view to_text(Relevance value) {
    return text_of(RELEVANCE_TEXTS, value);
}

template <> std::optional<DataDelay> from_text<DataDelay>(std::string_view text) {
    return member_of<DataDelay>(DATA_DELAY_TEXTS, text);
}
template <> std::optional<DataFreshnessState> from_text<DataFreshnessState>(std::string_view text) {
    return member_of<DataFreshnessState>(FRESHNESS_TEXTS, text);
}
template <> std::optional<AdjustmentMode> from_text<AdjustmentMode>(std::string_view text) {
    return member_of<AdjustmentMode>(ADJUSTMENT_TEXTS, text);
}
template <> std::optional<AssetType> from_text<AssetType>(std::string_view text) {
    return member_of<AssetType>(ASSET_TYPE_TEXTS, text);
}
template <> std::optional<Relevance> from_text<Relevance>(std::string_view text) {
    return member_of<Relevance>(RELEVANCE_TEXTS, text);
}

} // namespace kelvoro::models
