// The window's side of the live services: building the runtime coordinator, the transport it
// streams through, and the view entries through which it reports.
#include "app/adapters/provider_stream_transport.h"
#include "app/presentation/alert_views.h"
#include "app/ui/pages/alerts_page.h"
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/guarded.h"
#include "app/ui/window/kelvoro_window.h"

namespace kelvoro::ui {

std::unique_ptr<streaming::StreamTransport>
KelvoroWindow::_production_transport(std::string_view stream_provider,
                                     const security::ProviderCredentials& credentials) {
    return adapters::make_provider_stream_transport(stream_provider, credentials);
}

std::vector<std::string> KelvoroWindow::_watchlist_symbols() const {
    if (!_watchlist_store)
        return {};
    return presentation::all_watchlist_symbols(_watchlist_store->list());
}

void KelvoroWindow::_build_runtime() {
    // Read once by the coordinator's dispatcher, so they are in place before it is built. Each
    // runs on the GUI thread from inside a runtime operation: a failure ends the channel there.
    runtime_alert_sound = [this](const alerts::AlertNotification&) {
        run_guarded("runtime_alert_sound", [&] {
            if (_alert_sound)
                _alert_sound->beep();
        });
    };
    runtime_alert_desktop = [this](const alerts::AlertNotification& notification) {
        run_guarded("runtime_alert_desktop", [&] {
            if (_tray_controller)
                _tray_controller->show_message(qs(notification.title), qs(notification.message));
        });
    };

    application::RuntimeCoordinatorOptions options;
    options.catalyst_sources = _options.catalyst_sources;
    options.executor = _options.runtime_executor;
    options.user_agent = _options.sec_user_agent;
    // The official sources share the application's client; the alias keeps the application
    // alive for as long as a source holds it.
    options.http_client = std::shared_ptr<net::HttpClient>(_context.app, &_context.app->http_client());
    // One download of the SEC ticker file serves research and the SEC feed: the feed reads the
    // copy research keeps. The source is shared, so a feed worker still reading keeps it alive.
    if (_context.research_service)
        options.sec_ticker_file = [research = _context.research_service](const std::function<bool()>& cancelled) {
            return research->sec_ticker_document(cancelled);
        };
    // The window's clocks, so tests and benchmarks drive publishes, throttles and the runtime
    // alerts' stamps and cooldowns by hand.
    options.live.monotonic = _options.clocks.monotonic;
    options.live.utc_clock = _options.clocks.utc;
    options.clock = _options.clocks.utc;
    // The stream's and the Congress source's keys are read where the keyring may keep the call
    // waiting for its prompt, and answered on the GUI thread through the bridge.
    if (_runtime_bridge && _context.run_keyring_call)
        options.read_credentials = [store = _context.app->shared_credential_store(), run = _context.run_keyring_call,
                                    post = _runtime_bridge->post_function()](
                                       std::string provider_id,
                                       std::function<void(application::CredentialAnswer)> answer) {
            run([store, post, provider_id = std::move(provider_id), answer = std::move(answer)]() mutable {
                application::CredentialAnswer result;
                try {
                    result.credentials = store->load(provider_id);
                } catch (...) {
                    result.storage_failed = true;
                }
                post([answer = std::move(answer), result = std::move(result)]() mutable { answer(std::move(result)); });
            });
        };
    _runtime = std::make_unique<application::RuntimeCoordinator>(
        *this, _context.app->credential_store(), _context.app->data_dir(), _runtime_transport_factory, _runtime_schedule,
        _runtime_post, std::move(options));
}

// The view entries, each body under run_guarded (the coordinator calls them from inside its own
// operations). Stream status, live states, the ticker and scanner hits are in window_live.cpp;
// catalyst events go to the catalyst lists (window_symbol.cpp).

void KelvoroWindow::runtime_alert_notification(const alerts::AlertNotification& notification) {
    run_guarded("runtime_alert_notification", [&] {
        const QString text = qs(presentation::runtime_alert_line(notification));
        const QString tooltip = qs(presentation::runtime_alert_tooltip(notification));
        // Both lists keep the session's alerts, so they are built with the first one if not yet.
        alerts_page().add_runtime_alert(notification, text, tooltip);
        live_trader_page().add_recent_alert(text, tooltip);
    });
}

} // namespace kelvoro::ui
