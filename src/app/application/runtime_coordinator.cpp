/*
 * Joins a live trading runtime and a catalyst runtime to one view and one alert dispatcher. The
 * live runtime reports to this object, which hands its results to the view; catalyst events reach
 * the view through a callback, and halt statuses go from the catalysts to the live runtime. Alerts
 * from both pass through the dispatcher. A credential reader, when given, delivers the Congress
 * key later through a callback, so that source is swapped in after construction. Both runtimes
 * stop before the executor does, and an executor is stopped here only if it was created here.
 */
#include "app/application/runtime_coordinator.h"

#include "app/catalysts/catalyst_store.h"
#include "app/core/text.h"
#include "app/research/sec_client.h"

#include <stdexcept>
#include <utility>

namespace kelvoro::application {
namespace {

// The visual channel captures a plain pointer to the view, so the view must outlive the dispatcher
// that holds these channels. A null clock is passed on as it is.
alerts::AlertChannels channels_of(RuntimeView& view, const core::UtcClock* clock) {
    alerts::AlertChannels channels;
    RuntimeView* target = &view;
    channels.visual = [target](const alerts::AlertNotification& n) { target->runtime_alert_notification(n); };
    // Read once: a view without them has no sound or desktop channel, whatever the preferences.
    channels.sound = view.runtime_alert_sound;
    channels.desktop = view.runtime_alert_desktop;
    channels.clock = clock;
    return channels;
}

SymbolSet symbol_set(const std::vector<std::string>& symbols) {
    return SymbolSet(symbols.begin(), symbols.end());
}

// A store that holds nothing: the official sources are built without the Congress key.
class NoStoredCredentials final : public security::CredentialStore {
public:
    // Throws instead of ignoring the call, so a caller cannot mistake an unsaved key for a saved
    // one.
    void save(const security::ProviderCredentials&) override {
        throw security::CredentialStorageError("Provider credentials cannot be saved here.");
    }
    std::optional<security::ProviderCredentials> load(std::string_view) override { return std::nullopt; }
    bool remove(std::string_view) override { return false; }
};

// The one answer a reader gave, as a store for the source builder.
class AnsweredCredentials final : public security::CredentialStore {
public:
    AnsweredCredentials(std::string provider_id, std::optional<security::ProviderCredentials> credentials)
        : _provider_id(std::move(provider_id)), _credentials(std::move(credentials)) {}
    void save(const security::ProviderCredentials&) override {
        throw security::CredentialStorageError("Provider credentials cannot be saved here.");
    }
    // Answers only for the provider the reader was asked about; a request for another id gets
    // none, even while a key is held.
    std::optional<security::ProviderCredentials> load(std::string_view provider_id) override {
        return provider_id == _provider_id ? _credentials : std::nullopt;
    }
    bool remove(std::string_view) override { return false; }

private:
    std::string _provider_id;
    std::optional<security::ProviderCredentials> _credentials;
};

} // namespace

RuntimeCoordinator::RuntimeCoordinator(RuntimeView& view_, security::CredentialStore& credential_store,
                                       std::filesystem::path data_dir,
                                       streaming::StreamTransportFactory transport_factory, core::ScheduleFn schedule,
                                       core::PostFn post_to_owner, RuntimeCoordinatorOptions options)
    : view(view_), alert_dispatcher(alerts::AlertPreferences{}, channels_of(view_, options.clock)),
      _credentials(credential_store),
      _user_agent(options.user_agent ? *options.user_agent : research::sec_user_agent()),
      _http_client(std::move(options.http_client)), _endpoints(std::move(options.endpoints)),
      _source_hooks(options.source_hooks), _clock(options.clock ? *options.clock : core::system_utc_clock()) {
    // An executor passed in stays its owner's to stop. Only the one created here sets
    // _owns_executor, which the failure path, shutdown() and the destructor all test.
    if (options.executor) {
        _executor = std::move(options.executor);
    } else {
        _executor = std::make_shared<core::Executor>(std::string(FEED_EXECUTOR_PREFIX), FEED_EXECUTOR_WORKERS);
        _owns_executor = true;
    }
    // Copied for this object before the original is moved into the live options, so both use the
    // same reader. This has to precede the construction of the live runtime, which receives those
    // options.
    if (options.read_credentials) {
        _read_credentials = options.read_credentials;
        options.live.read_credentials = std::move(options.read_credentials);
    }
    try {
        _live = std::make_unique<LiveTradingRuntime>(_credentials, *this, std::move(transport_factory),
                                                     std::move(schedule), options.live);
        std::vector<CatalystSource> sources;
        if (options.catalyst_sources) {
            sources = std::move(*options.catalyst_sources);
        } else {
            // The client is needed only to build the official sources; a caller that supplies its
            // own catalyst sources may leave it out.
            if (!_http_client) {
                throw std::invalid_argument(std::string(MISSING_HTTP_CLIENT_MESSAGE));
            }
            // With a reader the Congress key is not read here: its source joins on the answer.
            NoStoredCredentials none;
            // The cast gives both branches of the conditional the same base type. The empty store
            // is a local of this block, so nothing built here may keep a reference to it.
            sources = build_official_sources(_read_credentials ? static_cast<security::CredentialStore&>(none)
                                                               : _credentials,
                                             data_dir, _user_agent, _http_client, _endpoints, _source_hooks,
                                             std::move(options.sec_ticker_file));
        }
        // The callbacks below hold plain pointers. They stay valid because the live runtime is
        // built first and the destructor resets the catalyst runtime while this object and the
        // live runtime still exist.
        RuntimeCoordinator* self = this;
        LiveTradingRuntime* live = _live.get();
        // A supplied submitter takes the place of the executor for the catalyst work. Otherwise
        // the submitter is made from *_executor, which therefore has to outlive its use by this
        // runtime.
        _catalysts = std::make_unique<CatalystRuntime>(
            std::move(sources), options.submitter ? std::move(options.submitter) : executor_submitter(*_executor), std::move(post_to_owner), catalysts::SymbolCatalog{},
            catalysts::CatalystStore(data_dir / std::string(catalysts::CATALYST_FILE_NAME),
                                     static_cast<std::int64_t>(CATALYST_EVENT_LIMIT)),
            [self](const std::vector<catalysts::CorrelatedEvent>& events) { self->view.set_catalyst_events(events); },
            [self](alerts::AlertType type, const std::string& event_id, const std::string& title,
                   const std::string& message, const std::optional<std::string>& symbol, core::UtcTime occurred_at) {
                self->runtime_alert(type, event_id, title, message, symbol, occurred_at);
            },
            [live](const std::string& symbol, const std::optional<std::string>& status) {
                live->set_halt_status(symbol, status);
            },
            CatalystRuntimeOptions{CATALYST_EVENT_LIMIT, options.clock});
    } catch (...) {
        // The destructor does not run when a constructor throws, so an executor created above has
        // to be joined here before the error goes on to the caller.
        if (_owns_executor) {
            _executor->shutdown(true, true);
        }
        throw;
    }
    // Started only after _catalysts exists, because the answer calls replace_source() on it and
    // may arrive before the reader call returns. Sources supplied by the caller are left as given.
    if (_read_credentials && !options.catalyst_sources) {
        _read_congress_key();
    }
}

RuntimeCoordinator::~RuntimeCoordinator() {
    *_self = nullptr;
    // With the pointer behind _self already cleared, a credential answer that still arrives
    // returns at its first check. If the owner has called shutdown() before, this call does
    // nothing.
    shutdown();
    // The catalyst runtime goes before the executor is joined: completions still queued hold it
    // only weakly and do nothing.
    _catalysts.reset();
    if (_owns_executor) {
        // Stopped without waiting at shutdown; joined here so no worker runs on against freed
        // objects. The sources' cancellation ends spacing sleeps and transfers, so this is short.
        _executor->shutdown(true, true);
    }
}

void RuntimeCoordinator::start(std::string_view provider, std::string_view active_symbol,
                               const std::vector<std::string>& watchlist_symbols) {
    _shut_down = false;
    _catalysts->set_context(active_symbol, symbol_set(watchlist_symbols));
    _live->start(provider, active_symbol, watchlist_symbols);
}

void RuntimeCoordinator::set_symbols(std::string_view active_symbol, const std::vector<std::string>& watchlist_symbols) {
    _live->set_symbols(active_symbol, watchlist_symbols);
    _catalysts->set_context(active_symbol, symbol_set(watchlist_symbols));
}

void RuntimeCoordinator::set_provider(std::string_view provider) {
    _live->set_provider(provider);
}

// Reacts to the Congress source alone and ignores other provider ids. The id is trimmed and
// lower-cased before the comparison, so spacing and case do not matter.
void RuntimeCoordinator::refresh_credential_source(std::string_view provider_id) {
    if (_shut_down || text::lower(text::strip(provider_id)) != CONGRESS_SOURCE) {
        return;
    }
    if (_read_credentials) {
        _read_congress_key();
        return;
    }
    // Built first: a credential-store error leaves the current source in place.
    std::optional<CatalystSource> source =
        build_congress_source(_credentials, _user_agent, _http_client, _endpoints, _source_hooks);
    _catalysts->replace_source(CONGRESS_SOURCE, std::move(source));
}

void RuntimeCoordinator::_read_congress_key() {
    // Numbers each read so that only the newest answer counts. If read 1 is still open when a
    // refresh starts read 2, the answer to 1 finds the counter at 2 and is dropped, whichever
    // arrives first.
    const std::uint64_t read = ++_congress_read;
    std::weak_ptr<RuntimeCoordinator*> weak = _self;
    _read_credentials(std::string(CONGRESS_SOURCE), [weak, read](CredentialAnswer answer) {
        const auto self = weak.lock();
        // The lock fails once the coordinator's members are gone; the null pointer covers the time
        // while its destructor is running. Neither test takes a mutex, so answers must not run
        // concurrently with the destructor.
        if (!self || *self == nullptr)
            return;
        RuntimeCoordinator& coordinator = **self;
        // A later read overtook this one; a failing store leaves the current source in place.
        if (coordinator._shutdown_done || read != coordinator._congress_read || answer.storage_failed)
            return;
        // Wraps the answer as a store so that the same builder serves both the direct and the
        // asynchronous path. It lives only until this callback ends.
        AnsweredCredentials store(std::string(CONGRESS_SOURCE), std::move(answer.credentials));
        std::optional<CatalystSource> source = build_congress_source(
            store, coordinator._user_agent, coordinator._http_client, coordinator._endpoints, coordinator._source_hooks);
        coordinator._catalysts->replace_source(CONGRESS_SOURCE, std::move(source));
    });
}

void RuntimeCoordinator::set_interval(int interval_seconds) {
    _live->set_interval(interval_seconds);
}

void RuntimeCoordinator::update_snapshot(std::string_view symbol, const core::Decimal& price,
                                         const std::optional<core::Decimal>& previous_close, core::UtcTime timestamp) {
    _live->update_snapshot(symbol, price, previous_close, timestamp);
}

void RuntimeCoordinator::tick() {
    if (_shut_down) {
        return;
    }
    _live->health_check();
    _catalysts->poll_due();
}

void RuntimeCoordinator::configure_alerts(alerts::AlertPreferences preferences) {
    // Replaces the preferences as a whole. The channels keep the callbacks they were given at
    // construction.
    alert_dispatcher.preferences = std::move(preferences);
}

void RuntimeCoordinator::shutdown() {
    if (_shutdown_done) {
        return;
    }
    // Set before the runtimes are stopped, so a callback that calls shutdown() again returns at
    // once, and a credential answer arriving meanwhile changes nothing.
    _shutdown_done = true;
    _shut_down = true;
    // The catalyst runtime stops first because its halt callback calls into the live runtime.
    _catalysts->shutdown();
    _live->shutdown();
    if (_owns_executor) {
        // Does not wait for running workers, so the caller is not held up; the destructor does the
        // joining.
        _executor->shutdown(false, true);
    }
}

void RuntimeCoordinator::runtime_alert(alerts::AlertType alert_type, const std::string& event_id,
                                       const std::string& title, const std::string& message,
                                       const std::optional<std::string>& symbol) {
    // An alert of the live runtime (a scanner hit, a stream change) happens as it is raised.
    runtime_alert(alert_type, event_id, title, message, symbol, _clock.now());
}

// Both runtimes' alerts end here. A catalyst alert brings the time of its event, which may lie
// well before the moment of dispatch, while the shorter overload fills in the current time.
void RuntimeCoordinator::runtime_alert(alerts::AlertType alert_type, const std::string& event_id,
                                       const std::string& title, const std::string& message,
                                       const std::optional<std::string>& symbol, core::UtcTime occurred_at) {
    alert_dispatcher.dispatch(alerts::AlertNotification{event_id, alert_type, title, message, symbol, occurred_at});
}

// This and the three methods below hand the live runtime's reports to the view unchanged and
// within the same call, so the view runs on whichever thread the runtime reports from.
void RuntimeCoordinator::stream_status(const std::optional<streaming::StreamStatus>& status,
                                       const std::string& display_text) {
    view.runtime_stream_status(status, display_text);
}

void RuntimeCoordinator::live_state(const LiveSymbolState& state) {
    view.runtime_live_state(state);
}

void RuntimeCoordinator::ticker_state(const LiveStates& states, const streaming::TickerSubscriptionPlan& plan) {
    view.runtime_ticker_state(states, plan);
}

void RuntimeCoordinator::scanner_hits(const std::vector<scanner::ScanHit>& hits) {
    view.runtime_scanner_hits(hits);
}

} // namespace kelvoro::application
