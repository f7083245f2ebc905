/*
 * Converts availability states to and from their texts through one shared table, reads the system
 * clock for default timestamps, and builds the standard value for a figure that cannot be had.
 */
#include "app/research/records.h"

#include "app/core/clock.h"

#include <array>

namespace kelvoro::research {

namespace {

// Both lookups scan this table, so a new Availability member needs a row here and a larger array
// size; without a row it reads as "error".
constexpr std::array<std::pair<Availability, std::string_view>, 8> AVAILABILITY_TEXTS{{
    {Availability::AVAILABLE, "available"},
    {Availability::NOT_AVAILABLE, "not_available"},
    {Availability::STALE, "stale"},
    {Availability::NOT_APPLICABLE, "not_applicable"},
    {Availability::UNAVAILABLE, "unavailable"},
    {Availability::PROVIDER_NOT_SUPPORTED, "provider_not_supported"},
    {Availability::LOOKUP_FAILED, "lookup_failed"},
    {Availability::ERROR, "error"},
}};

} // namespace

std::string_view availability_text(Availability availability) {
    for (const auto& [member, text] : AVAILABILITY_TEXTS)
        if (member == availability)
            return text;
    return "error";
}

std::optional<Availability> availability_from_text(std::string_view text) {
    for (const auto& [member, member_text] : AVAILABILITY_TEXTS)
        if (member_text == text)
            return member;
    return std::nullopt;
}

core::UtcTime research_now() {
    return core::system_utc_clock().now();
}

ResearchValue ResearchValue::unavailable(std::string source, std::string reason) {
    ResearchValue result{.value = std::monostate{}, .source = std::move(source)};
    // The member's default is AVAILABLE, so an empty value must be marked explicitly.
    result.availability = Availability::NOT_AVAILABLE;
    result.selection_reason = std::move(reason);
    return result;
}

} // namespace kelvoro::research
