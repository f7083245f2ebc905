// The Settings page's company-database status over 100,000 listed instruments: the status read
// (counts, coverage and the schedule) and what the GUI thread does with its report (the four lines
// of text). Goal: under 16 ms on the GUI thread, one frame. The read takes far longer at this
// size, so the page runs it on a worker; only the text is made on the GUI thread.
#include "app/application/kelvoro_application.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"
#include "app/presentation/settings_texts.h"

#include "support/fake_adapter.h"
#include "support/generated_instruments.h"
#include "support/in_memory_credential_store.h"
#include "support/named_provider.h"
#include "support/scratch_folder.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace app = kelvoro::application;
namespace hs = kelvoro::historical_store;
namespace sqlite = kelvoro::historical_store::sqlite;

// The generator skips ids whose symbol an earlier one took: a few more ids than rows wanted.
constexpr std::int64_t GENERATED_IDS = 102000;
constexpr std::int64_t WANTED = 100000;

class Folder {
public:
    Folder() {
        fs::create_directories(data());
        {
            sqlite::Connection connection(data() / "history.sqlite");
            hs::migrate_database(connection);
            sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
            instruments = kelvoro::testing::generate_instrument_store(connection, GENERATED_IDS).instruments;
            hs::rebuild_instrument_search_index(connection);
            transaction.commit();
        }
        if (instruments < WANTED)
            throw std::runtime_error("the generated store holds " + std::to_string(instruments) + " instruments, fewer than wanted");
        auto registry = std::make_shared<kelvoro::providers::ProviderRegistry>();
        registry->register_provider(std::make_shared<kelvoro::fakes::NamedProvider>("yahoo"));
        registry->register_provider(std::make_shared<kelvoro::fakes::NamedProvider>("finnhub"));
        app::KelvoroApplicationOptions options;
        options.data_dir = data().string();
        options.background_services_enabled = false;
        options.registry = registry;
        options.fabric_registry = std::make_shared<kelvoro::market_data::FabricRegistry>();
        options.credential_store = std::make_shared<kelvoro::testsupport::InMemoryCredentialStore>();
        options.resource_root = _folder.path() / "program";
        application = std::make_unique<app::KelvoroApplication>(options);
    }

    fs::path data() const { return _folder.path() / "data"; }

    kelvoro::testing::ScratchFolder _folder{"kelvoro-bench-settings-"};
    std::int64_t instruments = 0;
    std::unique_ptr<app::KelvoroApplication> application;
};

Folder& folder() {
    static Folder instance;
    return instance;
}

void BM_CompanyDatabaseStatusRead(benchmark::State& state) {
    app::KelvoroApplication& application = *folder().application;
    for (auto _ : state)
        benchmark::DoNotOptimize(application.company_database_status());
    state.counters["instruments"] = static_cast<double>(folder().instruments);
}
BENCHMARK(BM_CompanyDatabaseStatusRead)->Unit(benchmark::kMillisecond);

void BM_SettingsStatusText(benchmark::State& state) {
    const app::CompanyDatabaseStatusReport status = folder().application->company_database_status();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kelvoro::presentation::company_database_status_text(status.maintenance.database, status.schedule));
    state.counters["instruments"] = static_cast<double>(folder().instruments);
}
BENCHMARK(BM_SettingsStatusText)->Unit(benchmark::kMicrosecond);

} // namespace
