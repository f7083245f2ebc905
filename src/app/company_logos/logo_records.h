#pragma once
// The records the logo pipeline hands out. Image bytes live only in memory (the service's
// session cache); the database keeps status, times, media type, digest and error code.
#include "app/core/time.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::company_logos {

enum class CompanyLogoStatus {
    AVAILABLE,    // an image is present
    UNCONFIGURED, // no keyed source has a stored key and no permitted local file exists
    NOT_FOUND,    // the last source asked has no logo for the symbol
    RATE_LIMITED, // the last source asked refused for its rate limit
    UNAVAILABLE,  // any other failure of the last source asked
};

// "available", "unconfigured", "not_found", "rate_limited", "unavailable".
std::string_view to_string(CompanyLogoStatus status);
// The member whose value is exactly `text`, else none.
std::optional<CompanyLogoStatus> company_logo_status_from_string(std::string_view text);

struct CompanyLogoAsset {
    std::string symbol;                  // trimmed upper-case symbol
    std::optional<std::string> exchange; // trimmed upper-case exchange as asked; none when none given
    std::string provider_id;             // the logo source that produced the asset
    CompanyLogoStatus status = CompanyLogoStatus::UNAVAILABLE;
    std::optional<std::string> image_bytes; // encoded image, memory only
    std::optional<std::string> content_type;
    std::optional<std::string> content_sha256; // 64 upper-case hex digits
    std::optional<core::UtcTime> fetched_at;
    std::optional<core::UtcTime> retry_after; // fallback asset only
    std::string message;
    std::optional<std::string> source_url; // provenance; never holds a key or token
    std::optional<std::string> lookup_identifier;
    std::optional<std::string> license_metadata;
    bool persistent_local_copy = false;

    // An image the window may paint.
    bool has_image() const {
        return image_bytes && !image_bytes->empty() && status == CompanyLogoStatus::AVAILABLE;
    }

    bool operator==(const CompanyLogoAsset&) const = default;
};

// One row of kv_company_logo_state.
struct LogoState {
    std::string symbol;
    std::string exchange; // empty when none
    std::string provider_id;
    std::string status; // a CompanyLogoStatus value as stored
    core::UtcTime last_attempt_utc{};
    std::optional<core::UtcTime> last_success_utc;
    std::optional<core::UtcTime> retry_after_utc;
    std::optional<std::string> content_type;
    std::optional<std::string> content_sha256;
    std::optional<std::string> error_code;

    bool operator==(const LogoState&) const = default;
};

} // namespace kelvoro::company_logos
