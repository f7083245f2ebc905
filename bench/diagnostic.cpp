// The live-network diagnostic in process over fake adapters that answer at once: what the run
// itself costs (application and window built, three symbols with their polls and event
// processing, the report written), apart from any network.
#include "app/diagnostics/live_network_diagnostic.h"
#include "app/market_data/registry.h"
#include "support/daily_bars.h"
#include "support/fake_adapter.h"
#include "support/in_memory_credential_store.h"
#include "window_bench_support.h"

#include <benchmark/benchmark.h>

#include <QThreadPool>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace md = kelvoro::market_data;
namespace fakes = kelvoro::fakes;
using Clock = std::chrono::steady_clock;

// Answers from inside the process: a quote request gets a fixed price, and any other request gets
// a history of one flat bar. The descriptor offers just these two capabilities, so the second
// branch needs no check of its own.
std::shared_ptr<fakes::FakeAdapter> instant_adapter() {
    auto adapter = std::make_shared<fakes::FakeAdapter>(fakes::make_descriptor(
        "yahoo", {md::AssetClass::EQUITY}, {md::Capability::QUOTE, md::Capability::HISTORICAL}, true, false, 4));
    // The step is stored in the adapter, so capturing the shared_ptr would make the adapter own
    // itself and never be freed. The raw pointer stays valid as long as the adapter that holds the
    // step.
    fakes::FakeAdapter* raw = adapter.get();
    adapter->set_default_step(fakes::FakeStep::answer_with([raw](const md::FabricRequest& request) {
        const auto now = kelvoro::core::system_utc_clock().now();
        if (request.capability == md::Capability::QUOTE)
            return fakes::echo_result(request, raw->descriptor(), now,
                                      kelvoro::json::Object{{"price", kelvoro::json::Value::raw_number("187.44")}});
        md::HistoryPayload bars;
        // Counting in sys_days carries the subtraction across month ends: 2 March 2025 gives 27
        // February.
        const auto day = std::chrono::sys_days(kelvoro::core::utc_date(now)) - std::chrono::days(3);
        bars.bars.push_back(fakes::flat_bar(kelvoro::core::to_iso(std::chrono::year_month_day(day)), "180.5",
                                            request.canonical_symbol));
        return fakes::echo_result(request, raw->descriptor(), now, bars);
    }));
    return adapter;
}

void BM_DiagnosticRunThreeSymbols(benchmark::State& state) {
    QApplication& application = kelvoro::bench::offscreen_application();
    kelvoro::diagnostics::ensure_global_pool_threads();
    // The process id keeps two benchmark processes running at once out of each other's files.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("kelvoro_bench_diagnostic_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "home");
    // Code that finds its directories through HOME now lands in the scratch directory instead of
    // the user's own.
    qputenv("HOME", QByteArray::fromStdString((root / "home").string()));
    auto sources = std::make_shared<kelvoro::bench::OfflineSources>();
    double symbol_ms = 0.0;
    int runs = 0;
    int failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder and registry for each run, so no run starts from the profile or report of
        // the one before.
        const std::filesystem::path folder = root / std::to_string(runs);
        auto registry = std::make_shared<md::FabricRegistry>();
        registry->register_adapter(instant_adapter());
        kelvoro::diagnostics::LiveNetworkDiagnosticOptions options;
        options.output_path = folder / "report.json";
        options.data_dir = folder / "profile";
        options.window_options.application_options.resource_root = folder / "program";
        options.window_options.application_options.fabric_registry = registry;
        options.window_options.credential_store = std::make_shared<kelvoro::testsupport::InMemoryCredentialStore>();
        options.window_options.market_data = sources;
        options.window_options.logo_source = sources;
        options.window_options.catalyst_sources = std::vector<kelvoro::application::CatalystSource>{};
        options.window_options.sec_user_agent = "Kelvoro/1.3 Pellowan bench@example.com";
        // Reports each variable as unset, so the result does not depend on the shell that starts
        // the benchmark.
        options.window_options.environment = [](std::string_view) -> std::optional<std::string> {
            return std::nullopt;
        };
        // Declared outside the call because the callback writes to it by reference during the run.
        // Stamps at 40, 55 and 75 ms give (75 - 40) / 2 = 17.5 ms per symbol; the first stamp only
        // marks where the steady part begins.
        std::vector<Clock::time_point> recorded;
        options.on_symbol_recorded = [&recorded](const std::string&) { recorded.push_back(Clock::now()); };
        state.ResumeTiming();
        if (kelvoro::diagnostics::run_live_network_diagnostic(application, std::move(options)) != 0)
            ++failed;
        state.PauseTiming();
        // The second and third symbols: one symbol's steady cost, construction left out.
        if (recorded.size() == 3)
            symbol_ms += std::chrono::duration<double, std::milli>(recorded[2] - recorded[0]).count() / 2.0;
        ++runs;
        // Tasks left in the global pool may still use the run's files, so they have to finish
        // before the folder goes. Both steps fall in the paused stretch.
        QThreadPool::globalInstance()->waitForDone();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(root);
    state.counters["per_symbol_ms"] = runs ? symbol_ms / runs : 0.0;
    // A failed run does not stop the benchmark, so a count above zero here means the times include
    // runs that did not succeed.
    state.counters["failed_runs"] = failed;
}
// The fixed count keeps the library from choosing its own number of iterations, each of which also
// carries untimed setup and cleanup.
BENCHMARK(BM_DiagnosticRunThreeSymbols)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
