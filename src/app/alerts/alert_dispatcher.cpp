/*
 * Decides whether an alert reaches the user and hands it to the visual, sound and desktop
 * channels. An alert must have its type enabled and must not repeat an event id delivered within
 * the cooldown. The delivery times behind that second test are kept per event id and pruned on
 * each accepted alert, so memory stays bounded by time. The same code maps alert types to their
 * text names and back through one table.
 */
#include "app/alerts/alert_dispatcher.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kelvoro::alerts {

namespace {

constexpr std::pair<AlertType, std::string_view> TEXTS[] = {
    {AlertType::TRADE_HALT, "trade_halt"},
    {AlertType::TRADE_RESUME, "trade_resume"},
    {AlertType::SEC_FILING, "sec_filing"},
    {AlertType::GOVERNMENT_CATALYST, "government_catalyst"},
    {AlertType::WATCHLIST_NEWS, "watchlist_news"},
    {AlertType::VOLUME_SPIKE, "volume_spike"},
    {AlertType::VWAP_CROSS, "vwap_cross"},
    {AlertType::OPENING_RANGE_BREAK, "opening_range_break"},
    {AlertType::NEW_DAY_HIGH, "new_day_high"},
    {AlertType::NEW_DAY_LOW, "new_day_low"},
    {AlertType::STALE_STREAM, "stale_stream"},
    {AlertType::PROVIDER_DISCONNECT, "provider_disconnect"},
    {AlertType::PROVIDER_RECONNECT, "provider_reconnect"},
};

constexpr std::int64_t INT64_MAXIMUM = std::numeric_limits<std::int64_t>::max();

// Seconds to microseconds, saturating: a cooldown of any size never wraps.
std::int64_t saturating_micros(std::int64_t seconds) {
    constexpr std::int64_t PER_SECOND = 1'000'000;
    // Only the upper end is checked, so callers must not pass a large negative count; dispatch
    // clamps to 0 first.
    return seconds > INT64_MAXIMUM / PER_SECOND ? INT64_MAXIMUM : seconds * PER_SECOND;
}

// Microseconds from `earlier` to `later`, saturating (the clock is outside input too).
std::int64_t elapsed_micros(core::UtcTime earlier, core::UtcTime later) {
    const std::int64_t a = earlier.time_since_epoch().count();
    const std::int64_t b = later.time_since_epoch().count();
    std::int64_t difference = 0;
    // Subtraction overflows only when the signs differ, so comparing b with a tells which end to
    // saturate to.
    if (__builtin_sub_overflow(b, a, &difference)) {
        return b > a ? INT64_MAXIMUM : std::numeric_limits<std::int64_t>::min();
    }
    return difference;
}

} // namespace

std::string_view to_text(AlertType type) {
    for (const auto& [member, text] : TEXTS) {
        if (member == type) {
            return text;
        }
    }
    return "";
}

std::optional<AlertType> alert_type_from_text(std::string_view text) {
    for (const auto& [member, value] : TEXTS) {
        if (value == text) {
            return member;
        }
    }
    return std::nullopt;
}

// The clock is read from _channels because the parameter has been moved from by then; _channels
// must therefore be declared before _clock.
AlertDispatcher::AlertDispatcher(AlertPreferences preferences_, AlertChannels channels)
    : preferences(std::move(preferences_)), _channels(std::move(channels)),
      _clock(_channels.clock != nullptr ? *_channels.clock : core::system_utc_clock()) {}

bool AlertDispatcher::dispatch(const AlertNotification& notification) {
    if (!preferences.enabled.contains(notification.alert_type)) {
        return false;
    }
    const core::UtcTime now = _clock.now();
    const std::int64_t cooldown_seconds = std::max<std::int64_t>(0, preferences.duplicate_cooldown_seconds);
    const std::int64_t cooldown = saturating_micros(cooldown_seconds);

    if (const auto previous = _delivered.find(notification.event_id); previous != _delivered.end()) {
        // A suppressed repeat leaves the stored time alone, so the cooldown runs from the last
        // delivery. A clock that stepped back gives a negative elapsed time, which also
        // suppresses.
        if (cooldown > 0 && elapsed_micros(previous->second, now) < cooldown) {
            return false;
        }
    }
    // Recorded before any channel runs, so an alert whose channel throws still counts as
    // delivered.
    _delivered.insert_or_assign(notification.event_id, now);

    // Ten cooldowns, but at least the minimum: 60 s gives 600 s or MINIMUM_MEMORY_SECONDS,
    // whichever is larger. Staying at or above the cooldown keeps pruning from forgetting an id
    // that must still be suppressed.
    const std::int64_t horizon_seconds =
        cooldown_seconds > INT64_MAXIMUM / 10 ? INT64_MAXIMUM
                                              : std::max(cooldown_seconds * 10, MINIMUM_MEMORY_SECONDS);
    const std::int64_t horizon = saturating_micros(horizon_seconds);
    std::erase_if(_delivered, [&](const auto& entry) { return elapsed_micros(entry.second, now) > horizon; });

    if (preferences.visual && _channels.visual) {
        _channels.visual(notification);
    }
    if (preferences.sound && _channels.sound) {
        _channels.sound(notification);
    }
    if (preferences.desktop && _channels.desktop) {
        _channels.desktop(notification);
    }
    // True means accepted, even when no channel was switched on or set.
    return true;
}

} // namespace kelvoro::alerts
