// history.sqlite costs: opening (a new file migrated to the current version, and a current file
// reopened) and the bar cache (ten years of daily bars written in one call and read back).
#include "app/core/decimal.h"
#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kelvoro::historical_store::HistoricalStore;

// Both the number of bars generated and the multiplier for the item counts, so throughput is
// reported in bars per second: 10 iterations count as 25,200 items.
constexpr std::size_t TEN_YEARS = 2520;

// Owns a temporary directory named after the process id. The benchmarks declare it before their
// store: locals are destroyed in reverse order, so the store is gone before its directory is
// deleted.
class Folder {
public:
    Folder()
        : _path(std::filesystem::temp_directory_path() /
                ("kelvoro_bench_store_" + std::to_string(::getpid()))) {
        // A reused process id could find a directory left by a killed run; clearing it first makes
        // the database start out absent.
        std::filesystem::remove_all(_path);
        std::filesystem::create_directories(_path);
    }
    ~Folder() {
        // The overload taking an error code does not report a failed removal by throwing, which
        // from a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    std::filesystem::path db() const { return _path / "history.sqlite"; }

    // SQLite may keep a write-ahead log and its shared-memory index beside the database, so all
    // three names go together. Removing a name that does not exist is not an error, which covers
    // the first iteration.
    void remove_db() const {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(db().string() + suffix);
        }
    }

private:
    std::filesystem::path _path;
};

// Dates advance by calendar day, weekends included, so each bar has its own date and the list is
// in ascending order.
std::vector<kelvoro::models::OhlcvBar> daily_bars(std::size_t count) {
    std::vector<kelvoro::models::OhlcvBar> bars;
    auto date = std::chrono::sys_days(std::chrono::year(2016) / 1 / 4);
    for (std::size_t i = 0; i < count; ++i) {
        kelvoro::models::OhlcvBar bar;
        bar.instrument.symbol = "AAPL";
        bar.instrument.exchange = "XNAS";
        bar.date = std::chrono::year_month_day(date + std::chrono::days(static_cast<int>(i)));
        // The close cycles every 40 bars: 187.44 at i = 0, 226.44 at i = 39, then 187.44 again at
        // i = 40.
        bar.close =
            kelvoro::core::Decimal::from_text("187.44") + kelvoro::core::Decimal(static_cast<int>(i % 40));
        // Derived from the close so that low < open < close < high holds: 186.19, 187.19, 187.44
        // and 188.44 for the first bar.
        bar.open = bar.close - kelvoro::core::Decimal::from_text("0.25");
        bar.high = bar.close + kelvoro::core::Decimal(1);
        bar.low = bar.open - kelvoro::core::Decimal(1);
        bar.volume = 50'000'000 + static_cast<std::int64_t>(i);
        bar.provider = "yahoo";
        bar.source = "chart";
        bar.source_timezone = "America/New_York";
        bars.push_back(bar);
    }
    return bars;
}

void BM_MigrateNewFileToCurrent(benchmark::State& state) {
    Folder folder;
    for (auto _ : state) {
        state.PauseTiming();
        folder.remove_db();
        state.ResumeTiming();
        // The store is destroyed at the end of the loop body, before the next pause, so its
        // destruction is timed along with the opening.
        HistoricalStore store(folder.db());
        benchmark::DoNotOptimize(store.is_open());
    }
}
BENCHMARK(BM_MigrateNewFileToCurrent)->Unit(benchmark::kMillisecond);

void BM_ReopenCurrentFile(benchmark::State& state) {
    Folder folder;
    { HistoricalStore store(folder.db()); }
    for (auto _ : state) {
        HistoricalStore store(folder.db());
        benchmark::DoNotOptimize(store.is_open());
    }
}
BENCHMARK(BM_ReopenCurrentFile)->Unit(benchmark::kMillisecond);

void BM_UpsertTenYearsOfBars(benchmark::State& state) {
    Folder folder;
    HistoricalStore store(folder.db());
    const auto bars = daily_bars(TEN_YEARS);
    for (auto _ : state) {
        state.PauseTiming();
        {
            // Emptying both tables makes each timed write an insertion into empty tables. The
            // inner scope destroys this second connection before timing resumes.
            kelvoro::historical_store::sqlite::Connection other(folder.db());
            other.execute("DELETE FROM ohlcv_bars");
            other.execute("DELETE FROM instruments");
        }
        state.ResumeTiming();
        store.upsert_bars(bars, "yahoo");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TEN_YEARS));
}
BENCHMARK(BM_UpsertTenYearsOfBars)->Unit(benchmark::kMillisecond);

void BM_ReplaceTenYearsOfBars(benchmark::State& state) {
    Folder folder;
    HistoricalStore store(folder.db());
    const auto bars = daily_bars(TEN_YEARS);
    // This untimed write puts the same bars in place first, so even the first timed call meets
    // existing rows.
    store.upsert_bars(bars, "yahoo");
    for (auto _ : state) {
        store.upsert_bars(bars, "yahoo");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TEN_YEARS));
}
BENCHMARK(BM_ReplaceTenYearsOfBars)->Unit(benchmark::kMillisecond);

void BM_GetTenYearsOfBars(benchmark::State& state) {
    Folder folder;
    HistoricalStore store(folder.db());
    const auto bars = daily_bars(TEN_YEARS);
    store.upsert_bars(bars, "yahoo");
    const auto start = bars.front().date;
    const auto end = bars.back().date;
    for (auto _ : state) {
        auto read = store.get_bars({"AAPL", "XNAS"}, "yahoo", start, end);
        // The range runs from the first bar's date to the last's, so a full count also shows that
        // both end dates are included.
        if (read.size() != TEN_YEARS) {
            state.SkipWithError("wrong bar count");
        }
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TEN_YEARS));
}
BENCHMARK(BM_GetTenYearsOfBars)->Unit(benchmark::kMillisecond);

void BM_GetTenYearsAnyProvider(benchmark::State& state) {
    Folder folder;
    HistoricalStore store(folder.db());
    const auto bars = daily_bars(TEN_YEARS);
    store.upsert_bars(bars, "yahoo");
    for (auto _ : state) {
        // Looks bars up by symbol and dates alone, with no exchange or provider given.
        auto read = store.get_bars_any_provider_in_range("AAPL", bars.front().date, bars.back().date);
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TEN_YEARS));
}
BENCHMARK(BM_GetTenYearsAnyProvider)->Unit(benchmark::kMillisecond);

} // namespace
