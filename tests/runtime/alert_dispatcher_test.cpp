/*
 * Drives an AlertDispatcher by hand: a fake clock is set or advanced, notifications go in, and the
 * tests compare the returned flag, the recorded channel calls and the delivery memory. Event ids
 * tie these together, since a repeat means the same id again and the memory is looked up by id.
 * Cooldown and horizon depend on the fake time alone, so spans of up to a century run without
 * waiting. The clock and the recorder are handed over by pointer, which is why they are declared
 * before the dispatcher and outlive it.
 */
#include "app/alerts/alert_dispatcher.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::alerts {
namespace {

using namespace std::chrono_literals;

// Title, message and symbol stay fixed even when another type is passed, because the tests here
// tell notifications apart by id and type alone.
AlertNotification notification(std::string id, AlertType type = AlertType::SEC_FILING) {
    AlertNotification n;
    n.event_id = std::move(id);
    n.alert_type = type;
    n.title = "SEC filing";
    n.message = "ACME filed Form 4";
    n.symbol = "ACME";
    return n;
}

// Writes the calls of all three channels into one list, so a comparison with it checks the order
// across channels as well as which of them ran.
struct Recorder {
    std::vector<std::string> calls;

    // The callbacks capture `this` and the channels keep the clock's address: the recorder must be
    // neither moved nor destroyed while a dispatcher holds them.
    AlertChannels channels(const core::UtcClock& clock) {
        AlertChannels c;
        c.visual = [this](const AlertNotification& n) { calls.push_back("visual:" + n.event_id); };
        c.sound = [this](const AlertNotification& n) { calls.push_back("sound:" + n.event_id); };
        c.desktop = [this](const AlertNotification& n) { calls.push_back("desktop:" + n.event_id); };
        c.clock = &clock;
        return c;
    }
};

TEST(AlertType, ThirteenMembersInOrderWithTheirTexts) {
    const char* texts[] = {"trade_halt",     "trade_resume", "sec_filing",         "government_catalyst",
                           "watchlist_news", "volume_spike", "vwap_cross",         "opening_range_break",
                           "new_day_high",   "new_day_low",  "stale_stream",       "provider_disconnect",
                           "provider_reconnect"};
    // This has to stop the test on a mismatch, because the loop indexes `texts` by the size of the
    // other array and could read past its end.
    ASSERT_EQ(ALL_ALERT_TYPES.size(), std::size(texts));
    for (std::size_t i = 0; i < ALL_ALERT_TYPES.size(); ++i) {
        EXPECT_EQ(to_text(ALL_ALERT_TYPES[i]), texts[i]);
        EXPECT_EQ(alert_type_from_text(texts[i]), ALL_ALERT_TYPES[i]);
        // The numeric value must equal the position in the list, so a member inserted in the
        // middle fails here even if its text is right.
        EXPECT_EQ(static_cast<std::size_t>(ALL_ALERT_TYPES[i]), i);
    }
    // Parsing is case-sensitive: the upper-case spelling yields no type.
    EXPECT_EQ(alert_type_from_text("TRADE_HALT"), std::nullopt);
}

TEST(AlertPreferences, Defaults) {
    const AlertPreferences preferences;
    // Thirteen is the full number of alert types, so by default nothing is filtered by type and
    // the visual channel is the one switched on.
    EXPECT_EQ(preferences.enabled.size(), 13u);
    EXPECT_TRUE(preferences.visual);
    EXPECT_FALSE(preferences.sound);
    EXPECT_FALSE(preferences.desktop);
    EXPECT_EQ(preferences.duplicate_cooldown_seconds, 60);
}

// The cooldown runs from the delivery, not from the last attempt.
TEST(AlertDispatcher, RepeatsWithinTheCooldownAreSuppressed) {
    fakes::FakeUtcClock clock;
    Recorder recorder;
    AlertDispatcher dispatcher(AlertPreferences{}, recorder.channels(clock));
    const core::UtcTime start = clock.now();
    EXPECT_TRUE(dispatcher.dispatch(notification("e1")));
    struct Step {
        std::chrono::seconds at;
        bool delivered;
    };
    // Times count from the first delivery, with the default cooldown of 60 s. The delivery at 61
    // restarts it, so 90 is 29 s later and suppressed, while 121 is exactly 60 s later and goes
    // out: reaching the cooldown is enough. Had the attempt at 90 restarted it, 121 would be 31 s
    // later and suppressed.
    for (const Step step : {Step{30s, false}, Step{59s, false}, Step{61s, true}, Step{90s, false}, Step{121s, true}}) {
        SCOPED_TRACE(step.at.count());
        clock.set(start + step.at);
        EXPECT_EQ(dispatcher.dispatch(notification("e1")), step.delivered);
    }
    // Other ids are independent.
    EXPECT_TRUE(dispatcher.dispatch(notification("e2")));
    // The three e1 entries come from 0, 61 and 121 s. Sound and desktop callbacks are supplied
    // too, but the default preferences keep them quiet.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"visual:e1", "visual:e1", "visual:e1", "visual:e2"}));
}

TEST(AlertDispatcher, AZeroOrNegativeCooldownDeliversEverything) {
    // The clock stands still, so all three dispatches happen at the same instant. The smallest
    // 64-bit value also tries the arithmetic, as ten times it leaves the integer range.
    for (const std::int64_t cooldown : {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(cooldown);
        fakes::FakeUtcClock clock;
        Recorder recorder;
        AlertPreferences preferences;
        preferences.duplicate_cooldown_seconds = cooldown;
        AlertDispatcher dispatcher(preferences, recorder.channels(clock));
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(dispatcher.dispatch(notification("same")));
        }
        EXPECT_EQ(recorder.calls.size(), 3u);
    }
}

TEST(AlertDispatcher, ADisabledTypeLeavesNoMemory) {
    fakes::FakeUtcClock clock;
    Recorder recorder;
    AlertPreferences preferences;
    preferences.enabled.erase(AlertType::TRADE_HALT);
    AlertDispatcher dispatcher(preferences, recorder.channels(clock));
    // The type is refused before anything is remembered. Otherwise the second dispatch, with the
    // same id at the same instant, would fall within the cooldown.
    EXPECT_FALSE(dispatcher.dispatch(notification("halt-1", AlertType::TRADE_HALT)));
    EXPECT_TRUE(dispatcher.delivery_memory().empty());
    EXPECT_TRUE(recorder.calls.empty());

    // Preferences can be changed on a live dispatcher and take effect at the next dispatch.
    dispatcher.preferences.enabled.insert(AlertType::TRADE_HALT);
    EXPECT_TRUE(dispatcher.dispatch(notification("halt-1", AlertType::TRADE_HALT)));
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"visual:halt-1"});
}

TEST(AlertDispatcher, TheMemoryHorizonIsTenCooldownsOrAnHour) {
    struct Case {
        std::int64_t cooldown;
        std::chrono::minutes kept;
        std::chrono::minutes forgotten;
    };
    // The longer span wins: 600 s gives 6000 s, or 100 minutes, while 60 s gives 10 minutes and 0
    // gives nothing, so the hour applies to both. The two times lie one minute on either side of
    // the limit.
    for (const Case c : {Case{600, 99min, 101min}, Case{60, 59min, 61min}, Case{0, 59min, 61min}}) {
        SCOPED_TRACE(c.cooldown);
        fakes::FakeUtcClock clock;
        AlertPreferences preferences;
        preferences.duplicate_cooldown_seconds = c.cooldown;
        AlertDispatcher dispatcher(preferences, AlertChannels{.clock = &clock});
        const core::UtcTime start = clock.now();
        ASSERT_TRUE(dispatcher.dispatch(notification("first")));
        clock.set(start + c.kept);
        ASSERT_TRUE(dispatcher.dispatch(notification("second")));
        EXPECT_TRUE(dispatcher.delivery_memory().contains("first"));
        clock.set(start + c.forgotten);
        // The memory is inspected after a dispatch at the new time. By then "first" is past the
        // horizon, but "second" is just two minutes old and must survive.
        ASSERT_TRUE(dispatcher.dispatch(notification("third")));
        EXPECT_FALSE(dispatcher.delivery_memory().contains("first"));
        EXPECT_TRUE(dispatcher.delivery_memory().contains("second"));
    }
}

// A cooldown so large that ten of them leave the integer range saturates instead of wrapping to
// a negative horizon (which would forget every delivery at once and let repeats through).
TEST(AlertDispatcher, AHugeCooldownSaturates) {
    // The middle value is the smallest cooldown whose tenfold no longer fits in 64 bits; the other
    // two lie well beyond it.
    for (const std::int64_t cooldown : {std::numeric_limits<std::int64_t>::max(),
                                        std::numeric_limits<std::int64_t>::max() / 10 + 1, std::int64_t{1} << 60}) {
        SCOPED_TRACE(cooldown);
        fakes::FakeUtcClock clock;
        AlertPreferences preferences;
        preferences.duplicate_cooldown_seconds = cooldown;
        AlertDispatcher dispatcher(preferences, AlertChannels{.clock = &clock});
        ASSERT_TRUE(dispatcher.dispatch(notification("e1")));
        clock.advance(std::chrono::hours{24 * 365 * 100});
        // A different id is dispatched after the hundred years, so that old entries would be
        // dropped here if the horizon had wrapped; e1 must still be known and its repeat refused.
        EXPECT_TRUE(dispatcher.dispatch(notification("e2")));
        EXPECT_TRUE(dispatcher.delivery_memory().contains("e1"));
        EXPECT_FALSE(dispatcher.dispatch(notification("e1")));
    }
}

TEST(AlertDispatcher, ChannelsRunVisualSoundDesktopAsPreferred) {
    struct Case {
        bool visual;
        bool sound;
        bool desktop;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, true, true, {"visual:e", "sound:e", "desktop:e"}},
        {false, true, false, {"sound:e"}},
        {true, false, true, {"visual:e", "desktop:e"}},
        {false, false, false, {}},
    };
    // All three callbacks are present in each case, so a missing call is due to the preference
    // alone. With all of them off, dispatch still returns true.
    for (const Case& c : cases) {
        fakes::FakeUtcClock clock;
        Recorder recorder;
        AlertPreferences preferences;
        preferences.visual = c.visual;
        preferences.sound = c.sound;
        preferences.desktop = c.desktop;
        AlertDispatcher dispatcher(preferences, recorder.channels(clock));
        EXPECT_TRUE(dispatcher.dispatch(notification("e")));
        EXPECT_EQ(recorder.calls, c.calls);
    }
    // Missing channels are simply not called, and the notification still counts as delivered.
    fakes::FakeUtcClock clock;
    AlertPreferences all;
    all.sound = all.desktop = true;
    AlertDispatcher silent(all, AlertChannels{.clock = &clock});
    EXPECT_TRUE(silent.dispatch(notification("e")));
    EXPECT_TRUE(silent.delivery_memory().contains("e"));
}

TEST(AlertDispatcher, AThrowingChannelStopsTheRestButTheDeliveryStaysRecorded) {
    fakes::FakeUtcClock clock;
    Recorder recorder;
    AlertChannels channels = recorder.channels(clock);
    // Replaces the visual callback, the first to run; the other two still record, so a lone
    // "visual" entry proves that they were not reached.
    channels.visual = [&](const AlertNotification&) {
        recorder.calls.push_back("visual");
        throw std::runtime_error("list gone");
    };
    AlertPreferences preferences;
    preferences.sound = preferences.desktop = true;
    AlertDispatcher dispatcher(preferences, channels);
    EXPECT_THROW(dispatcher.dispatch(notification("e")), std::runtime_error);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"visual"});
    // The id is in the memory although the first channel threw, so a caller that catches the
    // exception cannot simply dispatch again within the cooldown.
    EXPECT_TRUE(dispatcher.delivery_memory().contains("e"));
    // The repeat is suppressed: the failed delivery counted.
    EXPECT_FALSE(dispatcher.dispatch(notification("e")));
}

} // namespace
} // namespace kelvoro::alerts
