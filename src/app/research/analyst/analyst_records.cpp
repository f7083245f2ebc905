/*
 * Translates analyst states to and from their stored text through a single table, so both
 * directions agree, and checks a cache entry's expiry against the system clock.
 */
#include "app/research/analyst/analyst_records.h"

#include "app/core/clock.h"

#include <array>
#include <utility>

namespace kelvoro::research::analyst {

namespace {

// A state added to the enum needs a row here; without one it is written as "unavailable" and reads
// back as UNAVAILABLE.
constexpr std::array<std::pair<AnalystState, std::string_view>, 8> STATE_TEXTS{{
    {AnalystState::NOT_CONFIGURED, "not_configured"},
    {AnalystState::FRESH, "fresh"},
    {AnalystState::CACHED, "cached"},
    {AnalystState::STALE_CACHED, "stale_cached"},
    {AnalystState::UNAUTHORIZED, "unauthorized"},
    {AnalystState::ENTITLEMENT_UNAVAILABLE, "entitlement_unavailable"},
    {AnalystState::RATE_LIMITED, "rate_limited"},
    {AnalystState::UNAVAILABLE, "unavailable"},
}};

} // namespace

std::string_view analyst_state_text(AnalystState state) {
    for (const auto& [member, text] : STATE_TEXTS)
        if (member == state)
            return text;
    return "unavailable";
}

std::optional<AnalystState> analyst_state_from_text(std::string_view text) {
    for (const auto& [member, member_text] : STATE_TEXTS)
        if (member_text == text)
            return member;
    // Matching is exact, so "Fresh" or " fresh" gives nullopt.
    return std::nullopt;
}

bool AnalystCacheEntry::stale() const {
    return is_stale_at(core::system_utc_clock().now());
}

} // namespace kelvoro::research::analyst
