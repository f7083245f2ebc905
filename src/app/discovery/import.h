#pragma once
// One snapshot of an official listing source applied to the instrument tables in a single
// immediate transaction: listings (match, venue move, verified symbol change, reactivation,
// insert), enrichment, per-file membership, two-step retirement, run record and the search
// index, committed together or not at all. Two gates (completeness, continuity) come first and
// record a run that changes no instrument.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/discovery/directory_source.h"
#include "app/historical_store/sqlite.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::discovery {

inline constexpr std::string_view DUPLICATE_IDENTITIES_MESSAGE =
    "Discovery snapshot contains duplicate canonical identities.";

struct DiscoveryReport {
    std::string source;
    std::int64_t before_count = 0;
    std::int64_t after_count = 0;
    std::int64_t added = 0;
    std::int64_t removed_inactive = 0;
    std::int64_t changed = 0;
    std::int64_t parse_errors = 0;
    std::string source_sha256;
    std::string source_timestamp;
    std::string status{"complete"};
    std::optional<std::string> error_summary;
    // One object per validation, its field names as keys in field order.
    std::vector<json::Object> source_validations;

    bool operator==(const DiscoveryReport&) const = default;
};

json::Object validation_to_object(const SourceCompleteness& validation);

// Case-folded, white-space runs collapsed to one blank, trimmed.
std::string normalize_listing_name(std::string_view value);
// The default instrument subtype of an asset-class text.
std::string subtype_for_asset(std::string_view asset);

struct ImportOptions {
    std::int64_t parse_errors = 0;
    // The import's clock; absent: the current UTC time.
    std::optional<core::UtcTime> now;
    std::vector<SourceCompleteness> source_validations;
    bool reconciliation_complete = true;
    // Runs after the retirements and before the run is closed; a throw rolls everything back.
    std::function<void(historical_store::sqlite::Connection&)> callback;
    // Runs once the listings are applied, just before the retirements, inside the transaction;
    // a throw rolls everything back. Lets a caller time the retirement step on its own.
    std::function<void(historical_store::sqlite::Connection&)> before_retirement;
};

class InstrumentDiscovery {
public:
    // Borrows an open connection of the calling thread; turns foreign keys on.
    explicit InstrumentDiscovery(historical_store::sqlite::Connection& connection);

    // Throws std::invalid_argument (duplicate identities, before anything is written) and any
    // failure after BEGIN IMMEDIATE (rolled back, run row included).
    DiscoveryReport import_snapshot(const std::string& source_id, const std::string& display_name,
                                    const std::string& official_url,
                                    const std::vector<DiscoveredInstrument>& instruments,
                                    std::string_view raw_source, const ImportOptions& options = {});

private:
    historical_store::sqlite::Connection& _c;
};

} // namespace kelvoro::discovery
