/*
 * Each override first appends a short text to `calls` and then stores its arguments, so one vector
 * shows the order across the different kinds of call while the other members hold the values.
 * Statuses, display texts, live states and alerts pile up call by call; ticker states, plan and
 * scanner hits are overwritten, with a counter beside them. A test calls clear() between two
 * phases to look at the second alone. The credential store below throws std::logic_error from its
 * three operations, for callers that must cope with an unexpected exception type.
 */
#pragma once
// A LiveTradingSink that logs every call in order, for pinning the runtime's sink-call order,
// and keeps the arguments of the latest call of each kind.
#include "app/application/live_trading_runtime.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvoro::fakes {

struct RecordedAlert {
    alerts::AlertType type;
    std::string event_id;
    std::string title;
    std::string message;
    std::optional<std::string> symbol;
};

class RecordingLiveSink final : public application::LiveTradingSink {
public:
    void stream_status(const std::optional<streaming::StreamStatus>& status, const std::string& display_text) override {
        // A missing status is marked in the log: the text "Live" without a status becomes
        // "stream_status:Live:none".
        calls.push_back("stream_status:" + display_text + (status ? "" : ":none"));
        statuses.push_back(status);
        // Grows in step with `statuses`, so the same index in both belongs to the same call.
        display_texts.push_back(display_text);
    }
    void live_state(const application::LiveSymbolState& state) override {
        calls.push_back("live_state:" + state.symbol);
        live_states.push_back(state);
    }
    void ticker_state(const application::LiveStates& states, const streaming::TickerSubscriptionPlan& plan) override {
        calls.push_back("ticker_state");
        last_states = states;
        last_plan = plan;
        ++ticker_states;
    }
    void scanner_hits(const std::vector<scanner::ScanHit>& hits) override {
        // Only the number of hits is logged. An empty publish still counts and reads
        // "scanner_hits:0".
        calls.push_back("scanner_hits:" + std::to_string(hits.size()));
        last_hits = hits;
        ++publishes;
    }
    void runtime_alert(alerts::AlertType alert_type, const std::string& event_id, const std::string& title,
                       const std::string& message, const std::optional<std::string>& symbol) override {
        calls.push_back("runtime_alert:" + event_id);
        alerts_raised.push_back({alert_type, event_id, title, message, symbol});
    }

    // Resets the log, the lists and both counters. last_states, last_plan and last_hits keep their
    // values, so a counter above zero is what shows that they were set after the clear.
    void clear() {
        calls.clear();
        statuses.clear();
        display_texts.clear();
        live_states.clear();
        alerts_raised.clear();
        publishes = 0;
        ticker_states = 0;
    }

    std::vector<std::string> calls;
    std::vector<std::optional<streaming::StreamStatus>> statuses;
    std::vector<std::string> display_texts;
    std::vector<application::LiveSymbolState> live_states;
    application::LiveStates last_states;
    streaming::TickerSubscriptionPlan last_plan;
    std::vector<scanner::ScanHit> last_hits;
    std::vector<RecordedAlert> alerts_raised;
    int publishes = 0; // scanner_hits calls: one per publish
    int ticker_states = 0;
};

// A credential store whose every call fails with something other than the store's own error.
class BrokenCredentialStore final : public security::CredentialStore {
public:
    void save(const security::ProviderCredentials&) override { throw std::logic_error("store broken"); }
    std::optional<security::ProviderCredentials> load(std::string_view) override {
        throw std::logic_error("store broken");
    }
    bool remove(std::string_view) override { throw std::logic_error("store broken"); }
};

} // namespace kelvoro::fakes
