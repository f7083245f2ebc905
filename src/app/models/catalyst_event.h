#pragma once
// One market event from an official feed or from provider company news. Field names are the
// keys of the catalyst event file, and the field order is part of the contract.
#include "app/core/time.h"
#include "app/models/enums.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::models {

// Retention classes; any other text is treated as metadata-only.
inline constexpr std::string_view RETENTION_FULL_TEXT_ALLOWED = "full_text_allowed";
inline constexpr std::string_view RETENTION_SUMMARY_ALLOWED = "summary_allowed";
inline constexpr std::string_view RETENTION_METADATA_ONLY = "metadata_only";

struct CatalystEvent {
    std::string event_id{};       // required: stable identity; a repeated id replaces the earlier event
    std::string source{};         // required: source name as shown
    std::string source_url{};     // required: link to the item at its source
    core::UtcTime published_at{}; // required
    core::UtcTime received_at{};  // required
    std::string title{};          // required
    std::optional<std::string> summary{};
    std::optional<std::string> body{};
    std::vector<std::string> company_names{};
    std::vector<std::string> symbols{}; // upper-case tickers the event concerns
    std::vector<std::string> sectors{};
    std::string category{"other"};
    Relevance relevance{Relevance::low};
    std::string urgency{"normal"};
    std::string direction{"unclear"};
    std::string retention{RETENTION_METADATA_ONLY};
    // Written with sorted keys, so an ordered map loses nothing.
    std::map<std::string, std::string> metadata{};

    // The event reduced to what its retention class allows. The class is compared exactly
    // (case-sensitive): "full_text_allowed" keeps everything, "summary_allowed" drops the body,
    // any other text drops body and summary.
    CatalystEvent without_restricted_content() const;

    bool operator==(const CatalystEvent&) const = default;
};

} // namespace kelvoro::models
