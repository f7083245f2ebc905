/*
 * Stores results in a list ordered by use, with a hash index from request key to list node.
 * Lookups drop an expired entry or move a live one to the back; stores do the same for a replaced
 * entry and then evict from the front. The list and the index must hold the same keys, so they
 * change together under one mutex. Keys and expiry times are computed before the lock is taken.
 */
#include "app/market_data/result_cache.h"

#include "app/core/text.h"

#include <iterator>
#include <stdexcept>

namespace kelvoro::market_data {

namespace {

void combine(std::size_t& seed, std::size_t value) {
    // Mixing in shifted copies of the seed makes the field order count; with a bare XOR, two
    // fields of equal hash would cancel out.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hash_time(const std::optional<core::UtcTime>& t) {
    // A present time may hash to the same number as an absent one; that only costs a collision,
    // which key equality settles.
    return t ? std::hash<std::int64_t>{}(t->time_since_epoch().count()) : 0x51ed27u;
}

// now + ttl seconds, saturating at the last representable instant rather than overflowing.
core::UtcTime expiry(core::UtcTime now, std::int64_t ttl_seconds) {
    constexpr std::int64_t MICROS = 1'000'000;
    // Whole seconds left before the maximum. With 10.5 seconds left room is 10, so a ttl of 9 is
    // added and a ttl of 10 saturates; the multiplication below therefore cannot overflow.
    const std::int64_t room = (core::MAX_UTC_TIME - now).count() / MICROS;
    if (now >= core::MAX_UTC_TIME || ttl_seconds >= room) {
        return core::MAX_UTC_TIME;
    }
    return now + core::Microseconds{ttl_seconds * MICROS};
}

} // namespace

std::size_t CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    std::size_t seed = std::hash<std::string>{}(key.canonical_instrument_id);
    combine(seed, std::hash<std::string>{}(key.canonical_symbol));
    combine(seed, std::hash<std::string>{}(key.asset_class));
    combine(seed, std::hash<std::string>{}(key.capability));
    combine(seed, std::hash<std::optional<std::string>>{}(key.venue));
    combine(seed, hash_time(key.start));
    combine(seed, hash_time(key.end));
    combine(seed, std::hash<std::optional<std::string>>{}(key.interval));
    combine(seed, std::hash<std::string>{}(key.adjustment));
    return seed;
}

// Clamping before the cast keeps a negative limit from wrapping to a huge size in the moment
// before the body throws.
ResultCache::ResultCache(std::int64_t max_entries, const core::UtcClock& clock)
    : _max_entries(max_entries < 1 ? 0 : static_cast<std::size_t>(max_entries)), _clock(clock) {
    if (max_entries < 1) {
        throw std::invalid_argument("max_entries must be positive");
    }
}

// Upper-casing lets requests that differ only in the symbol's letter case share an entry; the
// other fields must match exactly.
CacheKey ResultCache::key(const FabricRequest& request) {
    return CacheKey{
        .canonical_instrument_id = request.canonical_instrument_id,
        .canonical_symbol = text::upper(request.canonical_symbol),
        .asset_class = std::string(to_text(request.asset_class)),
        .capability = std::string(to_text(request.capability)),
        .venue = request.venue,
        .start = request.start,
        .end = request.end,
        .interval = request.interval,
        .adjustment = request.adjustment,
    };
}

SharedResult ResultCache::get(const FabricRequest& request, core::UtcTime now) {
    const CacheKey k = key(request);
    std::lock_guard lock(_mutex);
    const auto found = _index.find(k);
    if (found == _index.end()) {
        return nullptr;
    }
    // Copied out of the index because erasing the index entry invalidates found.
    const Order::iterator entry = found->second;
    if (entry->second.expires_at <= now) {
        _index.erase(found);
        _order.erase(entry);
        return nullptr;
    }
    // splice() relinks the node without moving it, so the iterators held in the index stay valid.
    _order.splice(_order.end(), _order, entry);
    return entry->second.value;
}

SharedResult ResultCache::get(const FabricRequest& request) {
    return get(request, _clock.now());
}

void ResultCache::put(const FabricRequest& request, FabricResult result, core::UtcTime now) {
    if (result.cache_ttl_seconds <= 0) {
        return;
    }
    put(request, std::make_shared<const FabricResult>(std::move(result)), now);
}

void ResultCache::put(const FabricRequest& request, FabricResult result) {
    put(request, std::move(result), _clock.now());
}

void ResultCache::put(const FabricRequest& request, SharedResult result, core::UtcTime now) {
    if (!result || result->cache_ttl_seconds <= 0) {
        return;
    }
    // Computed before the result is moved into the entry on the next line.
    const core::UtcTime expires_at = expiry(now, result->cache_ttl_seconds);
    CacheEntry entry{.value = std::move(result), .expires_at = expires_at};
    CacheKey k = key(request);
    std::lock_guard lock(_mutex);
    if (const auto found = _index.find(k); found != _index.end()) {
        found->second->second = std::move(entry);
        _order.splice(_order.end(), _order, found->second);
    } else {
        // The key is stored twice, copied into the list so that eviction can find the index entry,
        // then moved into the index.
        _order.emplace_back(k, std::move(entry));
        _index.emplace(std::move(k), std::prev(_order.end()));
    }
    while (_order.size() > _max_entries) {
        // The index goes first, because the key used for the lookup lives in the node that
        // pop_front() destroys. With a limit of 2 and A, B held, storing C drops A.
        _index.erase(_order.front().first);
        _order.pop_front();
    }
}

bool ResultCache::erase(const FabricRequest& request) {
    const CacheKey k = key(request);
    std::lock_guard lock(_mutex);
    const auto found = _index.find(k);
    if (found == _index.end()) {
        return false;
    }
    // The list node must go first, while found still gives its iterator.
    _order.erase(found->second);
    _index.erase(found);
    return true;
}

void ResultCache::clear() {
    std::lock_guard lock(_mutex);
    _index.clear();
    _order.clear();
}

std::size_t ResultCache::size() const {
    std::lock_guard lock(_mutex);
    return _order.size();
}

} // namespace kelvoro::market_data
