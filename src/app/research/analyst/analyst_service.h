#pragma once
// The analyst outlook of one symbol from the two keyed services, spending as little of the
// user's free-tier quota as it can: answers are cached for their dataset's lifetime (Finnhub
// 6 h, Alpha Vantage 24 h), failures for 30 minutes, a dataset already being fetched by another
// load is not fetched again, and an older answer is shown as stale when a refresh fails.
//
// Threading: load runs on worker threads, several at once; invalidate_provider runs on the GUI
// thread. The one lock guards only the in-flight set and the provider generations; it is never
// held during a request, a credential read or a database call.
#include "app/core/clock.h"
#include "app/research/analyst/analyst_cache.h"
#include "app/research/analyst/analyst_clients.h"
#include "app/research/analyst/analyst_records.h"
#include "app/security/credentials.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace kelvoro::research::analyst {

inline constexpr std::string_view FINNHUB_DISPLAY_NAME = "Finnhub recommendation trends";
inline constexpr std::string_view ALPHA_VANTAGE_DISPLAY_NAME = "Alpha Vantage EARNINGS_ESTIMATES";
inline constexpr std::chrono::hours FINNHUB_DATA_LIFETIME{6};
inline constexpr std::chrono::hours ALPHA_VANTAGE_DATA_LIFETIME{24};
inline constexpr std::chrono::minutes FAILURE_LIFETIME{30};

inline constexpr std::string_view NOT_CONFIGURED_MESSAGE =
    "Analyst data not configured \u2014 add a free Finnhub and/or Alpha Vantage API key in Settings.";

// The values of a payload, one per entry in payload order, without the entries whose label
// begins with "_" and without "Retrieved At". A number, or a text that reads as a finite decimal
// under a label not ending in "Period", becomes an exact decimal; every other value its text.
AnalystValues analyst_payload_values(std::string_view provider_id, const AnalystPayload& payload,
                                     core::UtcTime retrieved_at, AnalystState state);

struct AnalystServiceOptions {
    // Replace the default clients (which reach the services' public addresses over libcurl).
    std::shared_ptr<const AnalystClient> finnhub{};
    std::shared_ptr<const AnalystClient> alpha_vantage{};
    // The clock; the system clock when none is given. Must outlive the service.
    const core::UtcClock* clock = nullptr;
};

class AnalystService {
public:
    // Opens nothing; the credential store must outlive the service.
    AnalystService(std::filesystem::path database_path, security::CredentialStore& credentials,
                   AnalystServiceOptions options = {});

    // The outlook of the trimmed upper-cased symbol. Provider failures end as states and
    // messages; an invalid symbol (for a configured provider), a payload over the cache bound,
    // database errors and transport errors other than the fabric's are not caught. `force` skips
    // the fresh-entry and cached-failure tests, never the in-flight test.
    AnalystResult load(std::string_view symbol, std::int64_t generation = 0, bool force = false);

    // For "finnhub" or "alpha_vantage" exactly: deletes that provider's cached entries, and makes
    // sure that a load of it already under way stores nothing it fetched with the old key.
    // Any other id does nothing.
    void invalidate_provider(std::string_view provider_id);

    const AnalystCacheRepository& cache() const { return _cache; }

private:
    struct Provider {
        std::string_view id;
        std::string_view display_name;
        std::chrono::hours lifetime;
        std::shared_ptr<const AnalystClient> client;
    };
    struct Outcome {
        AnalystValues values;
        AnalystState state;
        std::optional<std::string> message;
    };
    using InFlightKey = std::tuple<std::string, std::string, std::string>;

    Outcome _load_dataset(const Provider& provider, const std::string& symbol, const std::string& api_key, bool force);
    Outcome _from_entry(const Provider& provider, const AnalystCacheEntry& entry, bool stale, core::UtcTime now) const;
    // Stores an entry unless the provider was invalidated since `generation` was taken; an
    // invalidation that raced the write removes what was written.
    void _store(const Provider& provider, const std::string& symbol, std::uint64_t generation,
                const AnalystPayload& payload, core::UtcTime retrieved, core::UtcTime expires,
                const AnalystPutOptions& options);
    std::uint64_t _generation(std::string_view provider_id) const;

    AnalystCacheRepository _cache;
    security::CredentialStore& _credentials;
    std::array<Provider, 2> _providers;
    const core::UtcClock* _clock;

    mutable std::recursive_mutex _mutex;
    std::set<InFlightKey> _in_flight;
    std::array<std::uint64_t, 2> _generations{0, 0};
};

} // namespace kelvoro::research::analyst
