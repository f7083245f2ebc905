/*
 * The runtime's callbacks each add one prefixed text to `calls`, so a test can compare the order
 * of different callbacks as a plain list of strings. The latest live state, ticker states, hits
 * and catalyst events are kept by overwriting, while alert notifications accumulate. The sound and
 * desktop channels are callable members that are assigned only on request, and they leave their
 * trace in `calls` alone.
 */
#pragma once
// A RuntimeView that logs every call in order; with_channels adds the optional sound and desktop
// channels, which log as well.
#include "app/application/runtime_coordinator.h"

#include <string>
#include <vector>

namespace kelvoro::fakes {

class RecordingRuntimeView final : public application::RuntimeView {
public:
    explicit RecordingRuntimeView(bool with_channels = false) {
        if (with_channels) {
            // Both lambdas capture `this`, so the view has to stay alive and in place for as long
            // as the channels can be called.
            runtime_alert_sound = [this](const alerts::AlertNotification& n) { calls.push_back("sound:" + n.event_id); };
            runtime_alert_desktop = [this](const alerts::AlertNotification& n) {
                calls.push_back("desktop:" + n.event_id);
            };
        }
    }
    void runtime_stream_status(const std::optional<streaming::StreamStatus>&, const std::string& display_text) override {
        // The status itself is dropped; only its display text can be checked here.
        calls.push_back("stream_status:" + display_text);
    }
    void runtime_live_state(const application::LiveSymbolState& state) override {
        calls.push_back("live_state:" + state.symbol);
        last_live = state;
    }
    void runtime_ticker_state(const application::LiveStates& states, const streaming::TickerSubscriptionPlan&) override {
        calls.push_back("ticker_state");
        last_states = states;
    }
    void runtime_scanner_hits(const std::vector<scanner::ScanHit>& hits) override {
        // Two hits give "scanner_hits:2"; the hits themselves are in last_hits until the next
        // call.
        calls.push_back("scanner_hits:" + std::to_string(hits.size()));
        last_hits = hits;
    }
    void runtime_alert_notification(const alerts::AlertNotification& notification) override {
        calls.push_back("alert:" + notification.event_id);
        notifications.push_back(notification);
    }
    void set_catalyst_events(const std::vector<catalysts::CorrelatedEvent>& events) override {
        calls.push_back("catalysts:" + std::to_string(events.size()));
        last_events = events;
    }

    std::vector<std::string> calls;
    application::LiveSymbolState last_live;
    application::LiveStates last_states;
    std::vector<scanner::ScanHit> last_hits;
    std::vector<alerts::AlertNotification> notifications;
    std::vector<catalysts::CorrelatedEvent> last_events;
};

} // namespace kelvoro::fakes
