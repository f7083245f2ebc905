// Official listing discovery at real sizes: parsing and validating both directory files
// (5,000 and 6,500 rows), a first import into an empty store, and a repeat import on a store of
// 100,000 instruments. The import holds the write lock from BEGIN IMMEDIATE to its commit, so
// its time is the longest busy wait another writer can see (goal: under 5 s); the counters give
// that time and the share of the search-index rebuild inside it.
#include "app/discovery/directory_source.h"
#include "app/discovery/import.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"
#include "support/discovery_directory_files.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace d = kelvoro::discovery;
namespace hs = kelvoro::historical_store;
namespace sqlite = kelvoro::historical_store::sqlite;
namespace ts = kelvoro::testsupport;

constexpr std::size_t NASDAQ_ROWS = 5000;
constexpr std::size_t OTHER_ROWS = 6500;
constexpr std::int64_t STORE_SIZE = 100000;

std::vector<ts::DirectoryRowSpec> rows_for(const std::string& prefix, std::size_t count) {
    auto rows = ts::common_stock_rows(ts::numbered_symbols(prefix, count));
    for (std::size_t i = 0; i < rows.size(); i += 9) {
        rows[i].name = rows[i].symbol + " Select Sector SPDR Fund";
        rows[i].etf = "Y";
    }
    for (std::size_t i = 4; i < rows.size(); i += 13) {
        rows[i].name = rows[i].symbol + " Holdings Inc. Warrants";
    }
    return rows;
}

const std::string& nasdaq_text() {
    static const std::string text = ts::directory_file(true, rows_for("Q", NASDAQ_ROWS), {false, "\r\n", 0, 0, true});
    return text;
}
const std::string& other_text() {
    static const std::string text = ts::directory_file(false, rows_for("X", OTHER_ROWS), {false, "\r\n", 0, 0, true});
    return text;
}

d::OfficialDirectorySnapshot snapshot() {
    d::OfficialNasdaqDirectorySource source([](const std::string& address) {
        return address.ends_with("nasdaqlisted.txt") ? nasdaq_text() : other_text();
    });
    return source.fetch_snapshot();
}

void BM_ParseNasdaqListed(benchmark::State& state) {
    for (auto _ : state) {
        auto result = d::validate_official_directory("nasdaqlisted", nasdaq_text(), "Q", 5000);
        benchmark::DoNotOptimize(result);
        if (!result.validation.complete) {
            state.SkipWithError("file not complete");
        }
    }
    state.counters["rows"] = static_cast<double>(NASDAQ_ROWS);
}
BENCHMARK(BM_ParseNasdaqListed)->Unit(benchmark::kMillisecond);

void BM_ParseOtherListed(benchmark::State& state) {
    for (auto _ : state) {
        auto result = d::validate_official_directory("otherlisted", other_text(), "N", 6500);
        benchmark::DoNotOptimize(result);
        if (!result.validation.complete) {
            state.SkipWithError("file not complete");
        }
    }
    state.counters["rows"] = static_cast<double>(OTHER_ROWS);
}
BENCHMARK(BM_ParseOtherListed)->Unit(benchmark::kMillisecond);

std::filesystem::path fresh_store(const std::string& tag) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kelvoro_bench_discovery_" + std::to_string(::getpid()) + "_" + tag);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto path = folder / "history.sqlite";
    sqlite::Connection c(path);
    hs::migrate_database(c);
    return path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

d::DiscoveryReport import(const std::filesystem::path& path, const d::OfficialDirectorySnapshot& s, int day,
                          double* after_retirement = nullptr) {
    sqlite::Connection c(path);
    d::InstrumentDiscovery discovery(c);
    d::ImportOptions options;
    options.parse_errors = s.parse_errors;
    options.source_validations = s.validations;
    options.reconciliation_complete = s.complete();
    options.now = kelvoro::core::UtcTime(
        std::chrono::sys_days(std::chrono::year{2026} / 12 / day).time_since_epoch());
    const auto start = std::chrono::steady_clock::now();
    if (after_retirement != nullptr) {
        options.callback = [&](sqlite::Connection&) { *after_retirement = seconds_since(start); };
    }
    return discovery.import_snapshot("nasdaq_trader_us_listings", "Nasdaq Trader official US listing directories",
                                     "https://www.nasdaqtrader.com/", s.instruments, s.raw_source, options);
}

void BM_FirstImportIntoEmptyStore(benchmark::State& state) {
    const auto s = snapshot();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = fresh_store("first_" + std::to_string(round++));
        state.ResumeTiming();
        const auto report = import(path, s, 1);
        if (report.added != static_cast<std::int64_t>(NASDAQ_ROWS + OTHER_ROWS)) {
            state.SkipWithError("not every listing was added");
        }
        state.PauseTiming();
        std::filesystem::remove_all(path.parent_path());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstImportIntoEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(2);

// 100,000 instruments: both files already imported once, the rest other sources' rows with a
// symbol and a name alias each.
std::filesystem::path large_store(const d::OfficialDirectorySnapshot& s) {
    const auto path = fresh_store("large");
    {
        sqlite::Connection c(path);
        sqlite::Transaction t(c, sqlite::TransactionKind::immediate);
        auto instrument = c.prepare(
            "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, primary_venue, is_active, "
            "first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) VALUES (?1, ?2, 'equity', 'OTC', 1, "
            "'t', 't', 't', 't')");
        auto alias = c.prepare("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, alias_kind, "
                               "created_at_utc) VALUES (?1, ?2, ?3, 't')");
        const auto others = ts::numbered_symbols("Z", static_cast<std::size_t>(STORE_SIZE) - s.instruments.size());
        for (const auto& symbol : others) {
            instrument.reset();
            instrument.bind_all(symbol, symbol + " Pacific Resources Corp");
            instrument.run();
            const auto id = c.last_insert_rowid();
            for (const auto& [text, kind] :
                 {std::pair{symbol, "symbol"}, std::pair{symbol + " Pacific Resources Corp", "company_name"}}) {
                alias.reset();
                alias.bind_all(id, text, kind);
                alias.run();
            }
        }
        t.commit();
    }
    import(path, s, 1);
    return path;
}

void BM_RepeatImportOnLargeStore(benchmark::State& state) {
    const auto s = snapshot();
    const auto path = large_store(s);
    double total = 0;
    double rebuild = 0;
    double before_close = 0;
    int day = 2;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto report = import(path, s, day++, &before_close);
        total = seconds_since(start);
        if (report.status != "complete" || report.added != 0) {
            state.SkipWithError("repeat import was not a clean match");
        }
        state.PauseTiming();
        {
            sqlite::Connection c(path);
            sqlite::Transaction t(c, sqlite::TransactionKind::immediate);
            const auto rebuild_start = std::chrono::steady_clock::now();
            hs::rebuild_instrument_search_index(c);
            rebuild = seconds_since(rebuild_start);
            t.rollback();
        }
        state.ResumeTiming();
    }
    sqlite::Connection c(path);
    state.counters["instruments"] = static_cast<double>(*c.query_one("SELECT COUNT(*) FROM kv_instruments")->integer(0));
    state.counters["write_lock_s"] = total;
    state.counters["listings_s"] = before_close;
    state.counters["rebuild_s"] = rebuild;
    state.counters["rebuild_share"] = total > 0 ? rebuild / total : 0;
    std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_RepeatImportOnLargeStore)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
