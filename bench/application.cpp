// Start-up of the application object, which the window waits on before it shows: construction on
// a warm store (schema 16, reference data current) holding 20,000 listed instruments, background
// services off. The whole construction is the iteration time; each construction step's share
// comes from the step hook (mean milliseconds over the iterations), and shutdown is reported
// beside it. Goal: construction under 200 ms.
//
// Two cases: "fakes" gives a provider registry, a fabric registry of scripted adapters and an
// in-memory credential store; "default_catalog" builds the shipped provider and fabric catalogues
// over a libcurl client that construction never uses (construction makes no request).
#include "app/application/kelvoro_application.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"

#include "support/fake_adapter.h"
#include "support/generated_instruments.h"
#include "support/in_memory_credential_store.h"
#include "support/named_provider.h"
#include "support/scratch_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace app = kelvoro::application;
namespace hs = kelvoro::historical_store;
namespace sqlite = kelvoro::historical_store::sqlite;
namespace providers = kelvoro::providers;
namespace market_data = kelvoro::market_data;
namespace models = kelvoro::models;
namespace core = kelvoro::core;

constexpr std::int64_t INSTRUMENTS = 20000;
// The generator leaves out rows whose symbol an earlier row took, and its symbols step through
// the ids modulo (ids + 1000) by 7: 20,000 ids would repeat every seventh symbol, 20,100 ids give
// 20,044 rows.
constexpr std::int64_t GENERATED_IDS = 20100;

std::shared_ptr<providers::ProviderRegistry> fake_registry() {
    auto registry = std::make_shared<providers::ProviderRegistry>();
    registry->register_provider(std::make_shared<kelvoro::fakes::NamedProvider>("yahoo"));
    registry->register_provider(std::make_shared<kelvoro::fakes::NamedProvider>("finnhub"));
    return registry;
}

std::shared_ptr<market_data::FabricRegistry> fake_fabric() {
    using market_data::AssetClass;
    using market_data::Capability;
    auto fabric = std::make_shared<market_data::FabricRegistry>();
    const char* ids[] = {"yahoo", "finnhub", "twelve_data", "coinbase", "kraken", "sec"};
    for (const char* id : ids) {
        fabric->register_adapter(
            std::make_shared<kelvoro::fakes::FakeAdapter>(kelvoro::fakes::make_descriptor(
                id, {AssetClass::EQUITY, AssetClass::ETF},
                {Capability::QUOTE, Capability::HISTORICAL, Capability::SYMBOL_SEARCH})));
    }
    return fabric;
}

// The data folder: a migrated store with the generated instruments and their search index,
// then one start of the application object, which seeds the reference data and settles the
// rest, so that every measured start finds the store as a second start of the program would.
class WarmDataFolder {
public:
    WarmDataFolder() {
        fs::create_directories(data());
        {
            sqlite::Connection connection(data() / "history.sqlite");
            hs::migrate_database(connection);
            sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
            _generated = kelvoro::testing::generate_instrument_store(connection, GENERATED_IDS);
            hs::rebuild_instrument_search_index(connection);
            transaction.commit();
        }
        if (_generated.instruments < INSTRUMENTS) {
            throw std::runtime_error("the generated store holds fewer instruments than wanted");
        }
        app::KelvoroApplication first(options(true));
        first.shutdown();
    }

    fs::path data() const { return _folder.path() / "data"; }
    std::int64_t instruments() const { return _generated.instruments; }

    app::KelvoroApplicationOptions options(bool fakes) const {
        app::KelvoroApplicationOptions o;
        o.data_dir = data().string();
        o.background_services_enabled = false;
        o.credential_store = std::make_shared<kelvoro::testsupport::InMemoryCredentialStore>();
        if (fakes) {
            o.registry = fake_registry();
            o.fabric_registry = fake_fabric();
        }
        return o;
    }

private:
    kelvoro::testing::ScratchFolder _folder{"kelvoro-bench-application-"};
    kelvoro::testing::GeneratedStore _generated;
};

WarmDataFolder& warm_folder() {
    static WarmDataFolder folder;
    return folder;
}

void BM_ApplicationConstruction(benchmark::State& state) {
    const bool fakes = state.range(0) == 0;
    WarmDataFolder& folder = warm_folder();
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> order;
    std::map<std::string, double, std::less<>> step_ms;
    double shutdown_ms = 0;
    double worst_ms = 0;
    std::int64_t iterations = 0;
    for (auto _ : state) {
        app::KelvoroApplicationOptions o = folder.options(fakes);
        Clock::time_point last = Clock::now();
        const Clock::time_point start = last;
        o.on_step = [&](std::string_view step) {
            const Clock::time_point now = Clock::now();
            auto [it, added] = step_ms.try_emplace(std::string(step), 0.0);
            if (added) {
                order.emplace_back(step);
            }
            it->second += std::chrono::duration<double, std::milli>(now - last).count();
            last = Clock::now(); // the hook's own bookkeeping is no step's time
        };
        auto application = std::make_unique<app::KelvoroApplication>(std::move(o));
        const Clock::time_point built = Clock::now();
        const double seconds = std::chrono::duration<double>(built - start).count();
        state.SetIterationTime(seconds);
        worst_ms = std::max(worst_ms, seconds * 1000);
        application.reset();
        shutdown_ms += std::chrono::duration<double, std::milli>(Clock::now() - built).count();
        ++iterations;
    }
    state.SetLabel(fakes ? "fakes" : "default_catalog");
    state.counters["instruments"] = static_cast<double>(folder.instruments());
    state.counters["worst_ms"] = worst_ms;
    state.counters["shutdown_ms"] = shutdown_ms / static_cast<double>(iterations);
    int n = 1;
    for (const std::string& step : order) {
        const std::string key = (n < 10 ? "s0" : "s") + std::to_string(n) + "_" + step + "_ms";
        state.counters[key] = step_ms[step] / static_cast<double>(iterations);
        ++n;
    }
}
BENCHMARK(BM_ApplicationConstruction)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace
