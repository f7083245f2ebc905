#pragma once
// Recent race winners in memory, so that a repeated request is answered without a race. Bounded
// twice: an entry lives only as long as its provider allowed (the result's cache_ttl_seconds),
// and at most max_entries entries are held, the least recently used evicted first. Nothing is
// written to disk.
//
// Threading: called from the router's caller threads and the diagnostic mode's thread; every
// operation runs under the cache's lock. Results are shared immutably, so a returned result
// may be read after the lock is released.
#include "app/core/clock.h"
#include "app/core/time.h"
#include "app/market_data/contracts.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kelvoro::market_data {

using SharedResult = std::shared_ptr<const FabricResult>;

// Identifies what was asked, not who asked or who answered: the request id, caller context,
// provider-symbol overrides and the answering provider are not part of it, so one entry serves
// every provider.
struct CacheKey {
    std::string canonical_instrument_id{};
    std::string canonical_symbol{}; // upper case
    std::string asset_class{};      // AssetClass text
    std::string capability{};       // Capability text
    std::optional<std::string> venue{};
    std::optional<core::UtcTime> start{};
    std::optional<core::UtcTime> end{};
    std::optional<std::string> interval{};
    std::string adjustment{};

    bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
    std::size_t operator()(const CacheKey& key) const noexcept;
};

struct CacheEntry {
    SharedResult value{};
    core::UtcTime expires_at{};

    bool operator==(const CacheEntry&) const = default;
};

class ResultCache {
public:
    static constexpr std::int64_t DEFAULT_MAX_ENTRIES = 512;

    // max_entries below 1 is refused with std::invalid_argument "max_entries must be positive".
    // `clock` gives "now" to the calls that take none; it must outlive the cache.
    explicit ResultCache(std::int64_t max_entries = DEFAULT_MAX_ENTRIES,
                         const core::UtcClock& clock = core::system_utc_clock());
    ResultCache(const ResultCache&) = delete;
    ResultCache& operator=(const ResultCache&) = delete;

    static CacheKey key(const FabricRequest& request);

    // The stored result itself (callers adapt a copy), or nullptr when none is held or it has
    // expired (an entry whose expires_at is at or before now is removed). A hit becomes the most
    // recently used.
    SharedResult get(const FabricRequest& request, core::UtcTime now);
    SharedResult get(const FabricRequest& request);

    // Stores the result for its cache_ttl_seconds (negative taken as 0; 0 stores nothing),
    // replacing any entry of the same key, then evicts least recently used entries down to
    // max_entries.
    void put(const FabricRequest& request, FabricResult result, core::UtcTime now);
    void put(const FabricRequest& request, FabricResult result);
    void put(const FabricRequest& request, SharedResult result, core::UtcTime now);

    // Drops the entry of the request's key; true when one was held (expired or not).
    bool erase(const FabricRequest& request);
    void clear();
    std::size_t size() const;
    std::size_t max_entries() const { return _max_entries; }

private:
    using Order = std::list<std::pair<CacheKey, CacheEntry>>; // least recently used first

    std::size_t _max_entries;
    const core::UtcClock& _clock;
    mutable std::mutex _mutex;
    Order _order;
    std::unordered_map<CacheKey, Order::iterator, CacheKeyHash> _index;
};

} // namespace kelvoro::market_data
