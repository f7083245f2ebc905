#pragma once
// The rows of the Data Providers dialog: one per fabric adapter, then the five reference sources
// outside the fabric, each with the status the dialog shows. Pure: the caller hands in the
// fabric statuses, the router's health snapshot and a key look-up, so the rules are testable
// without the application.
#include "app/application/kelvoro_application.h"
#include "app/market_data/health.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::presentation {

inline constexpr std::string_view NO_KEY_REQUIRED_TEXT = "No key required";
inline constexpr std::string_view API_KEY_TEXT = "API key";
inline constexpr std::string_view PUBLISHABLE_KEY_TEXT = "Publishable key";
inline constexpr std::string_view DISABLED_UNSUPPORTED_TEXT = "Disabled / unsupported";
inline constexpr std::string_view CONFIGURED_TEXT = "Configured";
inline constexpr std::string_view MISSING_API_KEY_TEXT = "Missing API key";
inline constexpr std::string_view AVAILABLE_TEXT = "Available";
inline constexpr std::string_view OPTIONAL_TEXT = "Optional";
inline constexpr std::string_view RATE_LIMITED_TEXT = "Rate limited";
inline constexpr std::string_view TEMPORARILY_UNAVAILABLE_TEXT = "Temporarily unavailable";

struct ProviderRow {
    std::string provider_id;
    std::string name;
    std::string used_for;
    std::string key_type;
    std::string status;
    std::string details;

    bool operator==(const ProviderRow&) const = default;
};

struct ReferenceRow {
    std::string_view provider_id;
    std::string_view name;
    std::string_view used_for;
    std::string_view key_type;
    std::string_view details;
};

// The sources outside the fabric, in dialog order.
extern const std::array<ReferenceRow, 5> REFERENCE_ROWS;

// Display-name overrides of the routing-mode selector and the reference sources.
extern const std::array<std::pair<std::string_view, std::string_view>, 7> DISPLAY_NAMES;
// The override for an id, or an empty view.
std::string_view display_name_override(std::string_view id);

// True when a key is stored for the id; any failure of the look-up counts as false.
using KeyStoredFn = std::function<bool(std::string_view provider_id)>;

// Fabric rows in the given order with the health override, then the reference rows.
std::vector<ProviderRow> provider_rows(const std::vector<application::FabricProviderStatus>& statuses,
                                       const std::vector<std::pair<std::string, market_data::HealthMetrics>>& health,
                                       const KeyStoredFn& key_stored);

// (active rows, unavailable rows): unavailable are those "Disabled / unsupported"; both keep the
// given order.
std::pair<std::vector<ProviderRow>, std::vector<ProviderRow>> split_provider_rows(std::vector<ProviderRow> rows);

// The routing-mode entries after "Smart Search (Recommended)": the forced modes whose fabric
// status is enabled with the quote capability, sorted by their label in lower case; (id, label).
std::vector<std::pair<std::string, std::string>>
forced_mode_entries(const std::vector<application::FabricProviderStatus>& statuses);

} // namespace kelvoro::presentation
