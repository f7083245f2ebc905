#pragma once
// The composition root of everything below the window: it prepares the data folder, opens and
// migrates the store, provisions reference data, loads settings, builds the provider registries,
// the router and service, listing discovery, logos, the company database with its maintenance and
// schedule, and the provider configuration, then serves the window as a small facade.
//
// One object per process, used from the GUI thread; only discover_instruments runs on a worker.
// Construction makes no network request and starts no background job.
//
// Members are destroyed in reverse order of declaration, which is the reverse of construction:
// the scheduler and maintenance (which call discovery, logos and the company database) go before
// what they call, the router before the fabric registry it borrows, the registries before the
// credential store and HTTP client their adapters borrow. The destructor runs shutdown() first.
#include "app/application/data_root.h"
#include "app/application/local_snapshots.h"
#include "app/company_data/company_database.h"
#include "app/company_data/company_maintenance.h"
#include "app/company_data/maintenance_scheduler.h"
#include "app/company_logos/company_logo_service.h"
#include "app/configuration/settings.h"
#include "app/core/executor.h"
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/discovery/coordinator.h"
#include "app/historical_store/historical_store.h"
#include "app/instruments/canonical.h"
#include "app/instruments/company_master.h"
#include "app/market_data/default_catalog.h"
#include "app/market_data/market_data_service.h"
#include "app/market_data/registry.h"
#include "app/market_data/router.h"
#include "app/net/closable_http_client.h"
#include "app/net/connectivity.h"
#include "app/net/http_client.h"
#include "app/providers/provider_configuration.h"
#include "app/providers/provider_registry.h"
#include "app/security/credentials.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::application {

// Every option is optional; a given collaborator takes the place of the default one.
struct KelvoroApplicationOptions {
    // None or empty: the platform's per-user data folder.
    std::optional<std::string> data_dir;
    // The public provider to use now instead of the saved default.
    std::optional<std::string> provider_id;
    // Used instead of loading settings.json.
    std::optional<configuration::AppSettings> settings;
    // Its public providers ("yahoo", "finnhub") are taken over; others are left out.
    std::shared_ptr<providers::ProviderRegistry> registry;
    std::shared_ptr<security::CredentialStore> credential_store;
    std::shared_ptr<market_data::FabricRegistry> fabric_registry;
    std::shared_ptr<discovery::DiscoveryCoordinator> discovery_coordinator;
    bool background_services_enabled = true;

    // Seams for tests and the diagnostic mode. The HTTP client every network user shares
    // (default: the libcurl client); the resource root (default: the program's folder); the
    // folder operations of provisioning; the addresses of every service; a hook told the name of
    // each construction step when it is done (the start-up benchmark times them).
    std::shared_ptr<net::HttpClient> http_client;
    std::optional<std::filesystem::path> resource_root;
    std::optional<DataRootOperations> data_root_operations;
    market_data::CatalogEndpoints fabric_endpoints{};
    company_logos::LogoSourceEndpoints logo_endpoints{};
    std::function<void(std::string_view step)> on_step;
    // The temporaries that interrupted saves left in the data folder are removed at start when
    // they were last changed before this time (default: the start of construction).
    std::optional<core::UtcTime> stale_temporaries_before;
};

// One fabric adapter as the settings page lists it; to_json gives the keys in display order.
struct FabricProviderStatus {
    std::string provider_id;
    std::string display_name;
    bool enabled = false;
    bool configured = false;
    bool requires_credentials = false;
    std::string delay_class;
    std::string decision;
    std::string reason;
    std::vector<std::string> capabilities; // sorted

    json::Object to_json() const;
    bool operator==(const FabricProviderStatus&) const = default;
};

struct CompanyDatabaseStatusReport {
    company_data::CompanyMaintenanceStatus maintenance;
    company_data::MaintenanceScheduleStatus schedule;
};

// The current settings record, shared with the schedule thread. The record is immutable and is
// replaced whole, so a reader on any thread always sees one complete record.
class SettingsCell {
public:
    explicit SettingsCell(configuration::AppSettings settings);
    std::shared_ptr<const configuration::AppSettings> load() const;
    void store(configuration::AppSettings settings);

private:
    mutable std::mutex _mutex;
    std::shared_ptr<const configuration::AppSettings> _current;
};

class KelvoroApplication {
public:
    explicit KelvoroApplication(KelvoroApplicationOptions options = {});
    ~KelvoroApplication();
    KelvoroApplication(const KelvoroApplication&) = delete;
    KelvoroApplication& operator=(const KelvoroApplication&) = delete;

    const std::filesystem::path& data_dir() const { return _data_dir; }
    // The HTTP client every network user shares (the window builds the SEC research client on it).
    net::HttpClient& http_client() { return *_http; }
    // Whether the requests sent through that client reach the network at all (any thread).
    const net::ConnectivityMonitor& connectivity() const { return *_connectivity; }
    historical_store::HistoricalStore& store() { return *_store; }
    // Where an unreadable history.sqlite was moved at start (a fresh store took its place); none
    // when the store opened as it was. The window tells the user once.
    const std::optional<std::filesystem::path>& unreadable_store_moved_to() const { return _unreadable_store_moved_to; }
    // The temporaries of interrupted saves removed from the data folder at start.
    const std::vector<std::filesystem::path>& removed_temporaries() const { return _removed_temporaries; }
    const instruments::CompanyMasterProvisionReport& company_master_report() const { return _company_master_report; }
    std::int64_t instrument_reference_changes() const { return _instrument_reference_changes; }
    LocalSnapshotRepository& local_snapshots() { return *_local_snapshots; }
    std::shared_ptr<const configuration::AppSettings> settings() const { return _settings->load(); }
    // Replaces the record whole (the window saves it at once through persist_settings).
    void set_settings(configuration::AppSettings settings) { _settings->store(std::move(settings)); }
    security::CredentialStore& credential_store() { return *_credential_store; }
    // For a call that runs on a worker and may outlive the caller's wait (a keyring prompt).
    std::shared_ptr<security::CredentialStore> shared_credential_store() const { return _credential_store; }
    providers::ProviderRegistry& registry() { return *_registry; }
    market_data::FabricRegistry& fabric_registry() { return *_fabric_registry; }
    market_data::MarketDataRouter& market_data_router() { return *_router; }
    market_data::FabricMarketDataService& market_data_service() { return *_market_data_service; }
    discovery::DiscoveryCoordinator& discovery_coordinator() { return *_discovery; }
    company_logos::CompanyLogoService& company_logo_service() { return *_logos; }
    company_data::CompanyDatabaseRepository& company_database() { return *_company_database; }
    company_data::CompanyMaintenanceService& company_maintenance() { return *_maintenance; }
    company_data::RecurringMaintenanceScheduler& company_maintenance_scheduler() { return *_scheduler; }
    providers::ProviderConfigurationService& provider_configuration() { return *_provider_configuration; }
    const std::string& provider_id() const { return _provider_id; }
    const providers::ProviderPtr& provider() const { return _provider; }
    // The window switches the live provider: both change together. Throws the registry's
    // look-up error for an id it lacks.
    void set_provider(std::string_view provider_id);

    // Saves settings.json. The first save keeps a settings.json that did not load beside it as
    // settings.json.unreadable first. Does nothing once settings saves were stopped.
    void persist_settings();
    // After a local-data deletion: no later call (persist_settings, set_provider_mode) writes
    // settings.json again in this run.
    void stop_settings_saves() { _settings_saves_stopped = true; }
    bool settings_saves_stopped() const { return _settings_saves_stopped; }
    // Where an unreadable settings.json was kept, once the first save has kept it.
    const std::optional<std::filesystem::path>& unreadable_settings_kept() const { return _unreadable_settings_kept; }
    providers::ProviderPtr get_provider(std::optional<std::string_view> provider_id = std::nullopt) const;
    // With `read_credentials` false no stored key is looked at: `configured` is then false for
    // every provider that needs a key (for callers that read the keys elsewhere, off the GUI
    // thread, or need only what the providers are).
    std::vector<FabricProviderStatus> fabric_provider_statuses(bool read_credentials = true) const;
    std::string set_provider_mode(std::string_view mode);
    // Also starts prepare_instrument_search, unless `prepare_search` is false (a caller that
    // starts it later itself, once the CPU it takes no longer delays anything).
    std::optional<core::Future<company_data::CompanyRefreshReport>>
    start_background_services(bool prepare_search = true);
    // Derives the search forms of the store's instruments on a worker of its own, so that the
    // window's first keystrokes cost what later ones do. Started once: a second call gives the
    // same future, which holds the number of instruments prepared (0 after an error: searches
    // report their own). shutdown() stops it early (the future is cancelled if it had not begun);
    // after shutdown nothing is started (0).
    core::Future<std::size_t> prepare_instrument_search();
    core::Future<discovery::DiscoveryReport> refresh_instrument_discovery();
    json::Object instrument_discovery_status();
    company_logos::LogoSourceStatus company_logo_status() const;
    // The maintenance status with the schedule's status beside it.
    CompanyDatabaseStatusReport company_database_status() const;
    // The due check now (after a schedule setting changed): the jobs it started, by kind.
    company_data::StartedMaintenanceJobs reevaluate_company_maintenance();
    core::Future<company_data::CompanyRefreshReport> refresh_company_database();
    core::Future<company_data::LogoBatchResult> refresh_company_logos();
    company_data::DatabaseHealthReport check_local_database() const;
    // Off the GUI thread only: asks the providers that can search, stores what they give and
    // answers the local search.
    std::vector<instruments::InstrumentMatch> discover_instruments(std::string_view query, int limit = 12);
    // Stops the services in order; repeatable.
    void shutdown();

private:
    void _step(std::string_view name) const;

    KelvoroApplicationOptions _options;
    std::filesystem::path _data_dir;
    std::shared_ptr<net::HttpClient> _http;
    std::shared_ptr<net::ClosableHttpClient> _closable_http;
    std::shared_ptr<net::ConnectivityMonitor> _connectivity =
        std::make_shared<net::ConnectivityMonitor>(core::system_utc_clock());
    std::unique_ptr<historical_store::HistoricalStore> _store;
    std::optional<std::filesystem::path> _unreadable_store_moved_to;
    std::vector<std::filesystem::path> _removed_temporaries;
    instruments::CompanyMasterProvisionReport _company_master_report;
    std::int64_t _instrument_reference_changes = 0;
    std::unique_ptr<LocalSnapshotRepository> _local_snapshots;
    std::shared_ptr<SettingsCell> _settings;
    std::shared_ptr<security::CredentialStore> _credential_store;
    std::shared_ptr<providers::ProviderRegistry> _registry;
    std::shared_ptr<market_data::FabricRegistry> _fabric_registry;
    std::unique_ptr<market_data::MarketDataRouter> _router;
    std::unique_ptr<market_data::FabricMarketDataService> _market_data_service;
    std::shared_ptr<discovery::DiscoveryCoordinator> _discovery;
    std::shared_ptr<company_logos::CompanyLogoService> _logos;
    std::shared_ptr<company_data::CompanyDatabaseRepository> _company_database;
    std::shared_ptr<company_data::DiscoveryRefresher> _discovery_refresher;
    std::shared_ptr<company_data::CompanyMaintenanceService> _maintenance;
    std::unique_ptr<company_data::RecurringMaintenanceScheduler> _scheduler;
    std::unique_ptr<providers::ProviderConfigurationService> _provider_configuration;
    std::string _provider_id;
    providers::ProviderPtr _provider;
    // Whether settings.json failed to load at construction, until the first save has kept it.
    bool _settings_file_unreadable = false;
    std::optional<std::filesystem::path> _unreadable_settings_kept;
    bool _settings_saves_stopped = false;
    std::mutex _search_preparation_mutex;
    std::stop_source _search_preparation_stop;
    std::unique_ptr<core::Executor> _search_preparation;
    std::optional<core::Future<std::size_t>> _search_prepared;
};

} // namespace kelvoro::application
