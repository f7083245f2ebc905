// The Notes page re-reads notes.json and lists it on every listing; the Exports page writes a
// ten-year daily history in one go. Both go through the real file system (fsync included).
#include "app/exports/bar_csv.h"
#include "app/notes/note_store.h"

#include "support/scratch_folder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Both benchmarks build their input before the timing loop, so only the reload with its listing,
// or the export call, is timed. Each works in a scratch folder of its own, and DoNotOptimize keeps
// the results from being discarded as unused.
void BM_NoteStoreReloadAndList(benchmark::State& state) {
    kelvoro::testing::ScratchFolder folder{"kelvoro-bench-"};
    kelvoro::notes::NoteStore store(folder.path() / "notes.json");
    const char* symbols[] = {"AAPL", "MSFT", "NVDA", "TSLA", "SPY"};
    for (int i = 0; i < 1000; ++i) {
        // The index cycles through five symbols, so 200 of the 1,000 notes (i = 0, 5, ... 995) are
        // added under AAPL, the one listed below.
        store.add(symbols[i % 5], "Note body number " + std::to_string(i) + " with some words in it.");
    }
    for (auto _ : state) {
        store.reload();
        auto listed = store.list_for("AAPL");
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_NoteStoreReloadAndList)->Unit(benchmark::kMillisecond);

void BM_ExportBarsCsv(benchmark::State& state) {
    kelvoro::testing::ScratchFolder folder{"kelvoro-bench-"};
    std::vector<kelvoro::models::OhlcvBar> bars(2520);
    std::chrono::sys_days day = std::chrono::year{2016} / 1 / 4;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        auto& bar = bars[i];
        bar.instrument.symbol = "AAPL";
        // Dates advance by calendar day, weekends included: the 2,520 bars run from 2016-01-04 to
        // 2022-11-27 without a repeat.
        bar.date = std::chrono::year_month_day{day + std::chrono::days(i)};
        // Each bar's price differs from the last by a cent, from 187.44 up to 212.63.
        bar.open = kelvoro::core::Decimal::from_double(187.44 + static_cast<double>(i) / 100);
        bar.high = bar.open;
        bar.low = bar.open;
        bar.close = bar.open;
        bar.volume = 51'000'000 + static_cast<std::int64_t>(i);
        bar.provider = "yahoo";
    }
    for (auto _ : state) {
        auto result = kelvoro::exports::export_bars_csv("AAPL", bars, folder.path());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ExportBarsCsv)->Unit(benchmark::kMillisecond);

} // namespace
