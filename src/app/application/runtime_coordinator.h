#pragma once
// The single root of the live services: owns the feed executor (unless one is given), the alert
// dispatcher, the live trading runtime and the catalyst runtime; routes the window's commands to
// them, forwards what the live runtime produces to the window and turns every runtime alert into
// a dispatched notification.
//
// Threading: every operation, sink callback and view call runs on the GUI thread; the only other
// threads are the feed workers running catalyst collections, whose results come back through
// post_to_owner.
// Shutdown: once, in order: catalysts, live stream, then the own executor stopped without
// waiting (queued work cancelled). The destructor joins the own executor; the feed clients'
// cancellation keeps that join short, so exit never waits out a spacing sleep.
#include "app/alerts/alert_dispatcher.h"
#include "app/application/catalyst_runtime.h"
#include "app/application/live_trading_runtime.h"
#include "app/catalysts/correlator.h"
#include "app/core/clock.h"
#include "app/core/executor.h"
#include "app/net/http_client.h"
#include "app/security/credentials.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::application {

inline constexpr std::string_view FEED_EXECUTOR_PREFIX = "KelvoroFeeds";
inline constexpr int FEED_EXECUTOR_WORKERS = 2;
inline constexpr std::string_view MISSING_HTTP_CLIENT_MESSAGE = "The official catalyst sources need an HTTP client.";

// What the window implements.
class RuntimeView {
public:
    virtual ~RuntimeView() = default;
    virtual void runtime_stream_status(const std::optional<streaming::StreamStatus>& status,
                                       const std::string& display_text) = 0;
    virtual void runtime_live_state(const LiveSymbolState& state) = 0;
    virtual void runtime_ticker_state(const LiveStates& states, const streaming::TickerSubscriptionPlan& plan) = 0;
    virtual void runtime_scanner_hits(const std::vector<scanner::ScanHit>& hits) = 0;
    virtual void runtime_alert_notification(const alerts::AlertNotification& notification) = 0;
    virtual void set_catalyst_events(const std::vector<catalysts::CorrelatedEvent>& events) = 0;

    // The optional sound and desktop channels: empty when the view has none. Read once, when the
    // coordinator is built.
    alerts::AlertChannel runtime_alert_sound;
    alerts::AlertChannel runtime_alert_desktop;

protected:
    RuntimeView() = default;
    RuntimeView(const RuntimeView&) = default;
    RuntimeView& operator=(const RuntimeView&) = default;
};

struct RuntimeCoordinatorOptions {
    // A ready list replacing the official sources (then no feed client is built).
    std::optional<std::vector<CatalystSource>> catalyst_sources;
    // A ready executor, left running at shutdown.
    std::shared_ptr<core::Executor> executor;
    // How collections reach the executor; Executor::submit on the feed executor when none is
    // given (tests run them at once or hold them).
    CollectionSubmitter submitter;
    // The official feeds' User-Agent; the configured SEC user agent ("Kelvoro/1.3 Pellowan", a
    // blank and the contact address) when none is given.
    std::optional<std::string> user_agent;
    // The shared HTTP client for the default sources (std::invalid_argument without one).
    std::shared_ptr<net::HttpClient> http_client;
    // The default sources' addresses and test seams.
    feeds::OfficialEndpoints endpoints{};
    OfficialSourceHooks source_hooks{};
    // Where the default SEC source reads the ticker file when something else already keeps it
    // (the window's research client); its own client downloads it when none is given.
    SecTickerFileSource sec_ticker_file{};
    // Clocks and limits of the live runtime (tests).
    LiveTradingOptions live{};
    // Where the stream's and the Congress source's keys are read when a read may block (the
    // window's keyring worker); unset: from the store, in place. It replaces the live options'
    // reader. With a reader the Congress source joins when its key's answer comes back.
    CredentialReader read_credentials{};
    // Stamps runtime alerts and drives the dispatcher's cooldown; the system clock when none.
    const core::UtcClock* clock = nullptr;
};

class RuntimeCoordinator final : public LiveTradingSink {
public:
    RuntimeCoordinator(RuntimeView& view, security::CredentialStore& credential_store, std::filesystem::path data_dir,
                       streaming::StreamTransportFactory transport_factory, core::ScheduleFn schedule,
                       core::PostFn post_to_owner, RuntimeCoordinatorOptions options = {});
    ~RuntimeCoordinator() override;
    RuntimeCoordinator(const RuntimeCoordinator&) = delete;
    RuntimeCoordinator& operator=(const RuntimeCoordinator&) = delete;

    void start(std::string_view provider, std::string_view active_symbol, const std::vector<std::string>& watchlist_symbols);
    void set_symbols(std::string_view active_symbol, const std::vector<std::string>& watchlist_symbols);
    void set_provider(std::string_view provider);
    void refresh_credential_source(std::string_view provider_id);
    void set_interval(int interval_seconds);
    void update_snapshot(std::string_view symbol, const core::Decimal& price,
                         const std::optional<core::Decimal>& previous_close, core::UtcTime timestamp);
    void tick();
    void configure_alerts(alerts::AlertPreferences preferences);
    void shutdown();

    // The catalyst runtime raises its alerts here too.
    void runtime_alert(alerts::AlertType alert_type, const std::string& event_id, const std::string& title,
                       const std::string& message, const std::optional<std::string>& symbol) override;
    // An alert about an event of its own (a catalyst): dated with the event's time, not the clock.
    void runtime_alert(alerts::AlertType alert_type, const std::string& event_id, const std::string& title,
                       const std::string& message, const std::optional<std::string>& symbol,
                       core::UtcTime occurred_at);

    RuntimeView& view;
    alerts::AlertDispatcher alert_dispatcher;
    LiveTradingRuntime& live() { return *_live; }
    CatalystRuntime& catalysts() { return *_catalysts; }
    const std::string& user_agent() const { return _user_agent; }
    bool owns_executor() const { return _owns_executor; }
    const std::shared_ptr<core::Executor>& executor() const { return _executor; }
    bool is_shut_down() const { return _shut_down; }

    // The live runtime's sink: passed to the view unchanged.
    void stream_status(const std::optional<streaming::StreamStatus>& status, const std::string& display_text) override;
    void live_state(const LiveSymbolState& state) override;
    void ticker_state(const LiveStates& states, const streaming::TickerSubscriptionPlan& plan) override;
    void scanner_hits(const std::vector<scanner::ScanHit>& hits) override;

private:
    security::CredentialStore& _credentials;
    std::string _user_agent;
    std::shared_ptr<net::HttpClient> _http_client;
    feeds::OfficialEndpoints _endpoints;
    OfficialSourceHooks _source_hooks;
    const core::UtcClock& _clock;
    std::shared_ptr<core::Executor> _executor;
    bool _owns_executor = false;
    std::unique_ptr<LiveTradingRuntime> _live;
    std::unique_ptr<CatalystRuntime> _catalysts;
    bool _shut_down = false;
    bool _shutdown_done = false;
    void _read_congress_key();
    CredentialReader _read_credentials;
    std::uint64_t _congress_read = 0;
    // Answers of the reader find the coordinator through this; it goes with the coordinator.
    std::shared_ptr<RuntimeCoordinator*> _self = std::make_shared<RuntimeCoordinator*>(this);
};

} // namespace kelvoro::application
