/*
 * Maps logo statuses to their text and back through one shared table, so a status written as text
 * reads back as the same member.
 */
#include "app/company_logos/logo_records.h"

#include <array>
#include <utility>

namespace kelvoro::company_logos {
namespace {

constexpr std::array<std::pair<CompanyLogoStatus, std::string_view>, 5> STATUS_TEXTS{{
    {CompanyLogoStatus::AVAILABLE, "available"},
    {CompanyLogoStatus::UNCONFIGURED, "unconfigured"},
    {CompanyLogoStatus::NOT_FOUND, "not_found"},
    {CompanyLogoStatus::RATE_LIMITED, "rate_limited"},
    {CompanyLogoStatus::UNAVAILABLE, "unavailable"},
}};

} // namespace

std::string_view to_string(CompanyLogoStatus status) {
    for (const auto& [member, text] : STATUS_TEXTS) {
        if (member == status) {
            return text;
        }
    }
    // Reached only for a value outside the five members, such as one cast from an integer.
    return "unavailable";
}

std::optional<CompanyLogoStatus> company_logo_status_from_string(std::string_view text) {
    // The match is exact and case-sensitive, so "Available" or padded text gives none.
    for (const auto& [member, value] : STATUS_TEXTS) {
        if (value == text) {
            return member;
        }
    }
    return std::nullopt;
}

} // namespace kelvoro::company_logos
