#pragma once
// The vocabulary of the analyst outlook: the state of each keyed service for one load, the
// failure a client reports, the result handed to the window and one cached answer or failure.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/research/records.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::research::analyst {

enum class AnalystState {
    NOT_CONFIGURED,
    FRESH,
    CACHED,
    STALE_CACHED,
    UNAUTHORIZED,
    ENTITLEMENT_UNAVAILABLE,
    RATE_LIMITED,
    UNAVAILABLE,
};

// "not_configured", "fresh", ... : the text stored as a cached failure's status and shown in the
// selection reasons.
std::string_view analyst_state_text(AnalystState state);
// The member whose text is exactly `text`; nullopt for any other text.
std::optional<AnalystState> analyst_state_from_text(std::string_view text);

inline constexpr std::string_view FINNHUB_PROVIDER_ID = "finnhub";
inline constexpr std::string_view ALPHA_VANTAGE_PROVIDER_ID = "alpha_vantage";
inline constexpr std::string_view RECOMMENDATION_TRENDS_DATASET = "recommendation_trends";
inline constexpr std::string_view EARNINGS_ESTIMATES_DATASET = "earnings_estimates";

// A keyed service refused or failed a request. The message is one of the clients' fixed texts:
// it never holds a key or a request address, so it may be shown.
class AnalystProviderError : public std::runtime_error {
public:
    AnalystProviderError(AnalystState state, const std::string& message)
        : std::runtime_error(message), _state(state) {}

    AnalystState state() const { return _state; }

private:
    AnalystState _state;
};

using AnalystValues = OrderedMap<std::string, ResearchValue>;
using AnalystProviderStates = OrderedMap<std::string, AnalystState>;

struct AnalystResult {
    std::string symbol{}; // trimmed and upper-cased
    // Returned unchanged so that the window can drop the results of an older request.
    std::int64_t generation = 0;
    AnalystValues values{};                 // Finnhub's values first, then Alpha Vantage's
    AnalystProviderStates provider_states{}; // "finnhub", then "alpha_vantage"
    core::UtcTime retrieved_at = research_now();
    std::vector<std::string> messages{};

    bool operator==(const AnalystResult&) const = default;
};

// The flat mapping a client makes of an answer: display label to a whole number or a text.
using AnalystPayload = json::Object;

struct AnalystCacheEntry {
    std::string provider_id{};
    std::string symbol{};
    std::string dataset{};
    AnalystPayload payload{};
    std::optional<std::string> provider_timestamp_utc{}; // the service's period text, unchanged
    core::UtcTime retrieved_at_utc{};
    core::UtcTime expires_at_utc{};
    std::string status = "ok";

    bool operator==(const AnalystCacheEntry&) const = default;

    // Expired at `now`: the expiry is at or before it.
    bool is_stale_at(core::UtcTime now) const { return expires_at_utc <= now; }
    // Expired by the system clock.
    bool stale() const;
};

} // namespace kelvoro::research::analyst
