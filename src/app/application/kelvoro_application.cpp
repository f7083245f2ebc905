/*
 * Builds the program's services on one data folder in a fixed order and takes them down again. The
 * constructor goes from the folder and the store through settings, credentials and the shared
 * network client to the registries, market data, discovery, logos and maintenance, since later
 * services are built from earlier ones. Settings sit in a SettingsCell that hands out immutable
 * snapshots, so one thread can read while another replaces them. The other methods mostly forward
 * to a service. shutdown ends network requests first and closes the store last, and it must cope
 * with a half-built object because a failing constructor calls it too.
 */
#include "app/application/kelvoro_application.h"

#include "app/application/startup_failure.h"
#include "app/application/store_recovery.h"

#include "app/company_data/coordinator_refresher.h"
#include "app/company_logos/company_database_logo_records.h"
#include "app/core/clock.h"
#include "app/core/data_file.h"
#include "app/core/text.h"
#include "app/discovery/directory_source.h"
#include "app/instruments/reference_seeder.h"
#include "app/instruments/resolver.h"
#include "app/models/errors.h"
#include "app/net/closable_http_client.h"
#include "app/net/curl_http_client.h"
#include "app/platform/credential_store_factory.h"
#include "app/platform/paths.h"
#include "app/providers/public_policy/public_policy.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kelvoro::application {
namespace {

using configuration::AppSettings;

// " Yahoo " becomes "yahoo". The constructor applies this to the provider in its options;
// set_provider and get_provider pass their id to the registry as given.
std::string normalized_provider_id(std::string_view provider_id) {
    return text::lower(text::strip(provider_id));
}

// The data folder's files that are saved whole through a temporary beside them, and the fixed
// temporary names two of them use. A save cut short (a crash, a kill, a power loss) leaves its
// temporary, as large as the file; nothing but the next start removes it.
const std::vector<std::string>& files_saved_whole() {
    // These names go to remove_stale_temporaries at start, so a new file saved in this way has to
    // be added here for its leftovers to be cleared.
    static const std::vector<std::string> names{"settings.json", "notes.json", "watchlists.json", "catalysts.json",
                                                "sec_symbol_cik_cache.json"};
    return names;
}
const std::vector<std::string>& fixed_temporary_names() {
    // The two names follow different patterns, one adding ".tmp" to the whole file name and the
    // other replacing ".json", so they are spelled out and not derived.
    static const std::vector<std::string> names{"catalysts.json.tmp", "sec_symbol_cik_cache.tmp"};
    return names;
}

} // namespace

// A false "configured" can also mean that the credentials were not read; see
// fabric_provider_statuses.
json::Object FabricProviderStatus::to_json() const {
    json::Object out;
    out.set("provider_id", json::Value(provider_id));
    out.set("display_name", json::Value(display_name));
    out.set("enabled", json::Value(enabled));
    out.set("configured", json::Value(configured));
    out.set("requires_credentials", json::Value(requires_credentials));
    out.set("delay_class", json::Value(delay_class));
    out.set("decision", json::Value(decision));
    out.set("reason", json::Value(reason));
    json::Array list;
    for (const std::string& capability : capabilities) {
        list.push_back(json::Value(capability));
    }
    out.set("capabilities", json::Value(std::move(list)));
    return out;
}

// The cell starts with a record, so load has one to return from the beginning.
SettingsCell::SettingsCell(AppSettings settings)
    : _current(std::make_shared<const AppSettings>(std::move(settings))) {}

// The lock covers just the copying of the pointer. The caller's snapshot stays alive and unchanged
// even when store replaces the record a moment later.
std::shared_ptr<const AppSettings> SettingsCell::load() const {
    std::lock_guard lock(_mutex);
    return _current;
}

// Replaces the whole record. Loading, changing a copy and storing it is not one atomic step, so
// changes must come from one thread at a time or one of them is lost.
void SettingsCell::store(AppSettings settings) {
    // The new record is allocated before the lock is taken, so readers do not wait for it.
    auto next = std::make_shared<const AppSettings>(std::move(settings));
    std::lock_guard lock(_mutex);
    _current = std::move(next);
}

KelvoroApplication::KelvoroApplication(KelvoroApplicationOptions options) : _options(std::move(options)) {
    // Nothing of this process has written the data folder before this point.
    const core::UtcTime started = core::system_utc_clock().now();
    try {
        // 1. A given provider must be public before anything is touched.
        std::optional<std::string> given_provider;
        // Only the checked id is kept here. The registry that can resolve it exists from step 9
        // on, so the provider itself is set at the very end.
        if (_options.provider_id) {
            given_provider = public_policy::require_public_provider(normalized_provider_id(*_options.provider_id));
        }
        // A step is reported once it has completed. An exception thrown by the callback takes the
        // same way out as a failure of the step itself.
        _step("provider_id");

        // 2. The data folder.
        std::string requested;
        // An empty path counts as not given and leads to the platform's own folder.
        if (_options.data_dir && !_options.data_dir->empty()) {
            requested = *_options.data_dir;
        } else {
            requested = platform::platform_adapter().app_data_dir.string();
        }
        _data_dir = provision_data_root(requested, _options.data_root_operations
                                                       ? *_options.data_root_operations
                                                       : default_data_root_operations());
        _step("data_dir");
        // The time taken at the top of the constructor is the default cutoff, as this process had
        // written nothing by then; the option can replace it.
        _removed_temporaries = core::remove_stale_temporaries(_data_dir, files_saved_whole(), fixed_temporary_names(),
                                                              _options.stale_temporaries_before
                                                                  ? *_options.stale_temporaries_before
                                                                  : started);

        const std::filesystem::path resource_root =
            _options.resource_root ? *_options.resource_root : platform::application_resource_root();

        // 3-6. The store and the reference data on it. A failure here names the file (SQLite's
        // texts do not) for the entry's Startup Error box.
        const std::filesystem::path store_path = _data_dir / "history.sqlite";
        try {
            historical_store::HistoricalStoreOptions store_options;
            store_options.resource_root = resource_root;
            OpenedStore opened =
                open_store_recovering(store_path, store_options, started);
            _store = std::move(opened.store);
            _unreadable_store_moved_to = std::move(opened.moved_to);
            _step("store");
            _company_master_report = instruments::provision_company_master(
                _store->path(), resource_root / "resources" / "Kelvoro_Company_Master.sqlite");
            _step("company_master");
            // Both on the store's own connection while on its thread: each connection of their own
            // would read the whole schema again.
            _instrument_reference_changes =
                instruments::InstrumentReferenceSeeder(_store->path(),
                                                       resource_root / "resources" /
                                                           std::string(instruments::CLASSIFICATION_FILENAME),
                                                       _store->lender())
                    .apply();
            _step("reference_seeder");
            // Works through the store's lender like the seeder above, which is why shutdown closes
            // the snapshots before the store.
            _local_snapshots = std::make_unique<LocalSnapshotRepository>(_store->path(), _store->lender());
            _step("local_snapshots");
        } catch (const std::exception& error) {
            // Replaces the exception with one that knows the file. It then passes through the
            // outer handler, which still runs shutdown before letting it go.
            throw store_failure(store_path, error);
        }

        // 7. Settings.
        _settings_file_unreadable = !_options.settings && configuration::settings_file_unreadable(_data_dir);
        _settings = std::make_shared<SettingsCell>(_options.settings ? *_options.settings
                                                                     : configuration::load_user_settings(_data_dir));
        _step("settings");

        // 8. Credentials.
        if (_options.credential_store) {
            _credential_store = _options.credential_store;
        } else {
            _credential_store = platform::default_credential_store();
        }
        _step("credential_store");

        // Every network user shares one client, closed first at shutdown (see shutdown()).
        // Every outcome passes the connectivity monitor; requests cancelled at shutdown say nothing.
        _closable_http = std::make_shared<net::ClosableHttpClient>(std::make_shared<net::RecordingHttpClient>(
            _options.http_client ? _options.http_client : std::make_shared<net::CurlHttpClient>(), _connectivity));
        // Both members point to the same object: services use the general client, while
        // _closable_http keeps close() within reach of shutdown.
        _http = _closable_http;

        // 9. The public providers.
        if (_options.registry) {
            // A given registry is not used directly. Its Yahoo and Finnhub providers are moved
            // over into a new registry restricted to the public ids, and other providers in it are
            // left out.
            std::vector<std::string> allowed(public_policy::PUBLIC_PROVIDER_IDS.begin(),
                                             public_policy::PUBLIC_PROVIDER_IDS.end());
            _registry = std::make_shared<providers::ProviderRegistry>(allowed);
            for (std::string_view id : {std::string_view("yahoo"), std::string_view("finnhub")}) {
                // A provider the given registry does not have is skipped without an error; step 19
                // deals with a default that is missing as a result.
                if (providers::ProviderPtr provider = _options.registry->find(id)) {
                    _registry->register_provider(std::move(provider));
                }
            }
        } else {
            // Takes the time-out from the settings and the keys from the credential store, so both
            // must be in place before this step.
            _registry = providers::default_provider_registry(*_http, _settings->load()->live_timeout_seconds,
                                                             _credential_store.get(),
                                                             _options.fabric_endpoints.providers);
        }
        _step("registry");

        // 10-12. The fabric.
        if (_options.fabric_registry) {
            _fabric_registry = _options.fabric_registry;
        } else {
            _fabric_registry = market_data::default_fabric_registry(*_http, _credential_store.get(), _registry,
                                                                    _options.fabric_endpoints);
        }
        _step("fabric_registry");
        _router = std::make_unique<market_data::MarketDataRouter>(*_fabric_registry);
        _step("market_data_router");
        // The mode saved in the settings is the starting one; set_provider_mode changes the
        // service and the settings together later.
        _market_data_service =
            std::make_unique<market_data::FabricMarketDataService>(*_router, _settings->load()->provider_mode);
        _step("market_data_service");

        // 13-18. Discovery, logos, company data and its maintenance.
        if (_options.discovery_coordinator) {
            _discovery = _options.discovery_coordinator;
        } else {
            _discovery = std::make_shared<discovery::DiscoveryCoordinator>(
                _store->path(), std::make_shared<discovery::OfficialNasdaqDirectorySource>(*_http));
        }
        _step("discovery_coordinator");
        _company_database = std::make_shared<company_data::CompanyDatabaseRepository>(_store->path());
        _step("company_database");
        company_logos::CompanyLogoServiceOptions logo_options;
        // A raw pointer shares no ownership, so the client held by _http has to stay alive for as
        // long as the logo service uses it.
        logo_options.http = _http.get();
        logo_options.endpoints = _options.logo_endpoints;
        logo_options.company_records = std::make_shared<company_logos::CompanyDatabaseLogoRecords>(_company_database);
        _logos = std::make_shared<company_logos::CompanyLogoService>(_store->path(), *_credential_store,
                                                                     std::move(logo_options));
        _step("company_logo_service");
        _discovery_refresher = std::make_shared<company_data::CoordinatorDiscoveryRefresher>(_discovery);
        // Maintenance reaches discovery through the refresher and logos through the logo service,
        // so both are built before it.
        _maintenance =
            std::make_shared<company_data::CompanyMaintenanceService>(_company_database, _discovery_refresher, _logos);
        _step("company_maintenance");
        // The schedule thread holds the cell, not this object, so it reads a whole record even
        // while the GUI thread replaces it.
        std::shared_ptr<SettingsCell> cell = _settings;
        // The function returns a copy of the record, which stays valid after the snapshot it was
        // read from has been released.
        _scheduler = std::make_unique<company_data::RecurringMaintenanceScheduler>(
            _company_database, _maintenance, [cell] { return *cell->load(); });
        _step("company_maintenance_scheduler");
        _provider_configuration =
            std::make_unique<providers::ProviderConfigurationService>(*_registry, *_credential_store);
        _step("provider_configuration");

        // 19. The saved default must be registered; else Yahoo, saved at once.
        const std::vector<std::string> available = _registry->list_available();
        // Copied into a string of its own, since the snapshot returned by load may be released at
        // the end of this statement.
        const std::string saved_default = _settings->load()->default_provider;
        if (std::find(available.begin(), available.end(), saved_default) == available.end()) {
            // Yahoo is demanded only when the saved default is missing. With "finnhub" saved and
            // registered, a registry without Yahoo passes.
            if (std::find(available.begin(), available.end(), "yahoo") == available.end()) {
                throw std::invalid_argument("The required Yahoo provider is not registered.");
            }
            // Snapshots are constant, so the change is made on a copy. It must be stored before
            // persist_settings, which writes whatever the cell holds.
            AppSettings changed = *_settings->load();
            changed.default_provider = "yahoo";
            _settings->store(std::move(changed));
            persist_settings();
        }
        _step("default_provider");

        // 20. The current provider.
        _provider_id = given_provider ? *given_provider : _settings->load()->default_provider;
        _provider = _registry->get(_provider_id);
        _step("provider");
    } catch (...) {
        // A late failure leaves no thread behind: the destructor does not run for a constructor
        // that throws, so what was built is stopped here before the members unwind.
        shutdown();
        throw;
    }
}

KelvoroApplication::~KelvoroApplication() {
    try {
        shutdown();
    } catch (...) {
        // A destructor must not throw; shutdown's steps report nothing worth a crash at exit.
    }
}

void KelvoroApplication::_step(std::string_view name) const {
    if (_options.on_step) {
        _options.on_step(name);
    }
}

void KelvoroApplication::set_provider(std::string_view provider_id) {
    // The lookup comes first: if it throws, the id and the provider both keep their old values and
    // still belong together. The saved default is not touched.
    providers::ProviderPtr provider = _registry->get(provider_id);
    _provider_id = std::string(provider_id);
    _provider = std::move(provider);
}

void KelvoroApplication::persist_settings() {
    // Once saving is stopped, changed settings live on in the cell alone and the file stays as it
    // is.
    if (_settings_saves_stopped) {
        return;
    }
    if (_settings_file_unreadable) {
        // Only a file that still does not load is kept; the flag drops once that is done.
        _unreadable_settings_kept = configuration::keep_unreadable_settings(_data_dir);
        // Cleared only after the old file was kept. If keeping it throws, the flag stays set and
        // the save below is not reached, so the file is not overwritten.
        _settings_file_unreadable = false;
    }
    configuration::save_user_settings(_data_dir, *_settings->load());
}

providers::ProviderPtr KelvoroApplication::get_provider(std::optional<std::string_view> provider_id) const {
    if (!provider_id) {
        return _provider;
    }
    return _registry->get(*provider_id);
}

// With read_credentials false the credential store is not touched, and a provider that needs a key
// is reported with the field's initial value.
std::vector<FabricProviderStatus> KelvoroApplication::fabric_provider_statuses(bool read_credentials) const {
    std::vector<FabricProviderStatus> out;
    for (const market_data::AdapterPtr& adapter : _fabric_registry->snapshot()) {
        const market_data::ProviderDescriptor& descriptor = adapter->descriptor();
        FabricProviderStatus status;
        status.provider_id = descriptor.provider_id;
        status.display_name = descriptor.display_name;
        status.enabled = descriptor.enabled;
        status.requires_credentials = descriptor.requires_credentials;
        status.delay_class = std::string(market_data::to_text(descriptor.delay_class));
        status.decision = descriptor.terms.decision;
        status.reason = descriptor.terms.reason;
        for (market_data::Capability capability : descriptor.capabilities) {
            status.capabilities.emplace_back(market_data::to_text(capability));
        }
        // Sorted by text, so the order in the result does not depend on how the descriptor holds
        // its capabilities.
        std::sort(status.capabilities.begin(), status.capabilities.end());
        if (!descriptor.requires_credentials) {
            status.configured = true;
        } else if (read_credentials) {
            try {
                // Any stored entry counts as configured; whether the provider accepts the key is
                // not tested here.
                status.configured = _credential_store->load(descriptor.provider_id).has_value();
            } catch (...) {
                // A store that fails to answer is reported like a missing key, so one failed read
                // does not cost the caller the whole list.
                status.configured = false;
            }
        }
        out.push_back(std::move(status));
    }
    return out;
}

std::string KelvoroApplication::set_provider_mode(std::string_view mode) {
    // The service comes first: if it throws on the given mode, the settings keep the old one. Its
    // normalized form is what is compared, saved and returned.
    std::string normalized = _market_data_service->set_provider_mode(mode);
    std::shared_ptr<const AppSettings> current = _settings->load();
    // Choosing the mode already in force writes no file.
    if (normalized != current->provider_mode) {
        AppSettings changed = *current;
        changed.provider_mode = normalized;
        _settings->store(std::move(changed));
        persist_settings();
    }
    return normalized;
}

std::optional<core::Future<company_data::CompanyRefreshReport>> KelvoroApplication::start_background_services(bool prepare_search) {
    // With background services disabled neither the search preparation nor the schedule starts,
    // and the caller gets no future to wait for.
    if (!_options.background_services_enabled) {
        return std::nullopt;
    }
    if (prepare_search)
        prepare_instrument_search();
    return _scheduler->start();
}

core::Future<std::size_t> KelvoroApplication::prepare_instrument_search() {
    // The lock makes the first call start the work and later calls share its future. shutdown
    // takes the same lock, so a start falls either wholly before the stop request or after it.
    const std::lock_guard lock(_search_preparation_mutex);
    if (!_search_prepared && _search_preparation_stop.stop_requested()) {
        // After shutdown no thread is started again.
        core::Promise<std::size_t> nothing;
        // A future that is already complete with 0 lets callers wait on the result without
        // hanging.
        nothing.set_value(std::size_t{0});
        _search_prepared = nothing.future();
    }
    if (!_search_prepared) {
        _search_preparation = std::make_unique<core::Executor>("search_preparation", 1);
        // The path and the stop token are copied into the task, so the worker does not reach back
        // into this object.
        const std::filesystem::path path = _store->path();
        const std::stop_token stop = _search_preparation_stop.get_token();
        _search_prepared = _search_preparation->submit([path, stop]() -> std::size_t {
            try {
                return instruments::InstrumentResolver::prepare_search_memos(
                    path, instruments::InstrumentResolver::search_memo_capacity(), stop);
            } catch (...) {
                return 0; // only a head start: a search meeting the same fault reports it
            }
        });
    }
    return *_search_prepared;
}

core::Future<discovery::DiscoveryReport> KelvoroApplication::refresh_instrument_discovery() {
    return _discovery->refresh_manual();
}

json::Object KelvoroApplication::instrument_discovery_status() { return _discovery->status(); }

company_logos::LogoSourceStatus KelvoroApplication::company_logo_status() const { return _logos->source_status(); }

CompanyDatabaseStatusReport KelvoroApplication::company_database_status() const {
    return CompanyDatabaseStatusReport{_maintenance->status(), _scheduler->status()};
}

company_data::StartedMaintenanceJobs KelvoroApplication::reevaluate_company_maintenance() {
    return _scheduler->check_due();
}

core::Future<company_data::CompanyRefreshReport> KelvoroApplication::refresh_company_database() {
    return _maintenance->refresh_companies();
}

core::Future<company_data::LogoBatchResult> KelvoroApplication::refresh_company_logos() {
    return _maintenance->refresh_logos();
}

company_data::DatabaseHealthReport KelvoroApplication::check_local_database() const {
    return _company_database->health();
}

// Asks the providers one after another on the caller's thread, feeds their rows to the resolver
// and then answers with one search of the resolver, so provider rows are not returned directly.
std::vector<instruments::InstrumentMatch> KelvoroApplication::discover_instruments(std::string_view query, int limit) {
    instruments::InstrumentResolver resolver(_store->path());
    for (const market_data::AdapterPtr& adapter : _fabric_registry->snapshot()) {
        const market_data::ProviderDescriptor& descriptor = adapter->descriptor();
        if (!descriptor.enabled || !descriptor.capabilities.count(market_data::Capability::SYMBOL_SEARCH)) {
            continue;
        }
        // The capability is only what the descriptor claims; an adapter without the search
        // interface yields null and is passed over.
        market_data::InstrumentSearchAdapter* search = market_data::as_instrument_search(*adapter);
        if (search == nullptr) {
            continue;
        }
        try {
            // Only providers that need a key are checked. The check sits inside the try block, so
            // one that throws costs that provider alone.
            if (descriptor.requires_credentials && !adapter->health_check()) {
                continue;
            }
            std::vector<market_data::ProviderDiscoveryRow> rows = search->search_instruments(query, limit);
            resolver.enrich_provider_results(descriptor.provider_id, rows);
        } catch (...) {
            // A provider that cannot search now is skipped; the local search still answers.
        }
    }
    // Runs after the loop so that it can draw on the rows the providers just contributed.
    return resolver.search(query, limit);
}

// Each member is tested because a constructor that failed early leaves later ones empty: a failure
// at the settings has a store but no scheduler. The destructor calls this again after an explicit
// call, so every service has to accept being shut down twice.
void KelvoroApplication::shutdown() {
    // Requests still running end now: the joins below wait for running work, and a stalled
    // server would otherwise hold them for its whole time-out.
    if (_closable_http) {
        _closable_http->close();
    }
    {
        const std::lock_guard lock(_search_preparation_mutex);
        // Requested even when no preparation was started, because this is what makes a later
        // prepare_instrument_search return 0 without a new thread. It precedes the executor's
        // shutdown so that a running task can see it.
        _search_preparation_stop.request_stop();
        if (_search_preparation) {
            // Waits while holding the mutex; the task does not take that mutex, so the wait cannot
            // block itself.
            _search_preparation->shutdown(true, true);
        }
    }
    if (_scheduler) {
        // The scheduler hands jobs to maintenance, so it stops first and no new job arrives at a
        // service already shut down.
        _scheduler->shutdown();
    }
    if (_maintenance) {
        _maintenance->shutdown();
    }
    if (_discovery) {
        // Follows maintenance, whose jobs refresh discovery through the shared coordinator.
        _discovery->shutdown(true);
    }
    if (_router) {
        _router->shutdown(true);
    }
    if (_local_snapshots) {
        _local_snapshots->close();
    }
    if (_store) {
        // Comes last, because the services above were built on this store's file and the snapshots
        // on its lender.
        _store->close();
    }
}

} // namespace kelvoro::application
