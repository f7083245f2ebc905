#pragma once
// The runtime alerts' one vocabulary and one dispatcher. The live and catalyst runtimes raise
// typed alerts through the coordinator, which stamps each into an AlertNotification and hands it
// here; the dispatcher filters by the user's preferences, suppresses repeats of one event id
// within the cooldown and delivers to the channels the window supplies.
//
// Threading: producers and channels all run on the GUI thread, so the dispatcher has no lock.
#include "app/core/clock.h"
#include "app/core/time.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kelvoro::alerts {

enum class AlertType {
    TRADE_HALT,
    TRADE_RESUME,
    SEC_FILING,
    GOVERNMENT_CATALYST,
    WATCHLIST_NEWS,
    VOLUME_SPIKE,
    VWAP_CROSS,
    OPENING_RANGE_BREAK,
    NEW_DAY_HIGH,
    NEW_DAY_LOW,
    STALE_STREAM,
    PROVIDER_DISCONNECT,
    PROVIDER_RECONNECT,
};

// Every member, in declaration order.
inline constexpr std::array<AlertType, 13> ALL_ALERT_TYPES = {
    AlertType::TRADE_HALT,          AlertType::TRADE_RESUME,        AlertType::SEC_FILING,
    AlertType::GOVERNMENT_CATALYST, AlertType::WATCHLIST_NEWS,      AlertType::VOLUME_SPIKE,
    AlertType::VWAP_CROSS,          AlertType::OPENING_RANGE_BREAK, AlertType::NEW_DAY_HIGH,
    AlertType::NEW_DAY_LOW,         AlertType::STALE_STREAM,        AlertType::PROVIDER_DISCONNECT,
    AlertType::PROVIDER_RECONNECT,
};

// "trade_halt", "trade_resume", ... "provider_reconnect".
std::string_view to_text(AlertType type);
std::optional<AlertType> alert_type_from_text(std::string_view text);

struct AlertPreferences {
    std::set<AlertType> enabled{ALL_ALERT_TYPES.begin(), ALL_ALERT_TYPES.end()};
    bool visual = true;
    bool sound = false;
    bool desktop = false;
    // Repeats of one event id within this many seconds of its delivery are suppressed; a
    // negative value counts as 0.
    std::int64_t duplicate_cooldown_seconds = 60;

    bool operator==(const AlertPreferences&) const = default;
};

struct AlertNotification {
    std::string event_id{}; // the key of repeat suppression
    AlertType alert_type{AlertType::WATCHLIST_NEWS};
    std::string title{};
    std::string message{};
    std::optional<std::string> symbol{}; // none for market-wide alerts
    core::UtcTime occurred_at{};

    bool operator==(const AlertNotification&) const = default;
};

using AlertChannel = std::function<void(const AlertNotification&)>;

struct AlertChannels {
    AlertChannel visual{};  // the alert lists
    AlertChannel sound{};   // a system beep
    AlertChannel desktop{}; // a tray balloon
    // The current UTC time; the system clock when none is given. Borrowed.
    const core::UtcClock* clock = nullptr;
};

class AlertDispatcher {
public:
    // The memory is pruned of deliveries older than max(10 x cooldown, this), in seconds.
    static constexpr std::int64_t MINIMUM_MEMORY_SECONDS = 3600;

    explicit AlertDispatcher(AlertPreferences preferences_, AlertChannels channels = {});

    // True when the notification was accepted for delivery (also when no channel ran), false
    // when its type is disabled (nothing is remembered then) or it repeats an event id delivered
    // less than the cooldown ago (counted from that delivery, so suppressed repeats never extend
    // it). Channels run synchronously in the order visual, sound, desktop, each only when its
    // preference is on and it exists. A channel that throws ends the dispatch there: the
    // delivery stays recorded, the channels after it do not run, and the error reaches the
    // producer.
    bool dispatch(const AlertNotification& notification);

    // Event id to the time of its last delivery.
    const std::map<std::string, core::UtcTime, std::less<>>& delivery_memory() const { return _delivered; }

    // Replaced whole when the user changes alert settings.
    AlertPreferences preferences;

private:
    AlertChannels _channels;
    const core::UtcClock& _clock;
    std::map<std::string, core::UtcTime, std::less<>> _delivered;
};

} // namespace kelvoro::alerts
