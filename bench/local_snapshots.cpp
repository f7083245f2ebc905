// LocalSnapshotRepository::load on a store of 20,000 instruments with aliases and ten years of
// daily bars (2,520) plus a saved quote for the symbol; the window runs it on every symbol change.
// Reports the median and 95th percentile of single loads next to the mean.
#include "app/application/local_snapshots.h"
#include "app/core/time.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace hs = kelvoro::historical_store;
namespace sqlite = kelvoro::historical_store::sqlite;
using kelvoro::application::LocalSnapshotRepository;

// Measures LocalSnapshotRepository::load against a SQLite file built on disk for this process. The
// first call of store() creates and fills the database before the timed loop of whichever
// benchmark runs first, and the others reuse it. Each benchmark hands run_loads one symbol, and
// the symbol decides what the load can find: a saved quote, an alias, bars alone or nothing. The
// folder is removed when the static Store is destroyed at exit.
constexpr std::int64_t INSTRUMENTS = 20000;
constexpr int BAR_DAYS = 2520;

// Writes i in base 26 with A as zero, putting each new digit in front: 26 gives BA and 20000 gives
// BDPG. Different numbers give different texts, and the do loop still yields A for 0.
std::string symbol_of(std::int64_t i) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('A' + i % 26));
        i /= 26;
    } while (i > 0);
    return s;
}

class Store {
public:
    Store() {
        _folder = std::filesystem::temp_directory_path() /
                  ("kelvoro_bench_snapshots_" + std::to_string(::getpid()));
        std::filesystem::remove_all(_folder);
        std::filesystem::create_directories(_folder);
        sqlite::Connection db(path());
        hs::migrate_database(db);
        // One transaction covers about 85,000 inserts; committing each row on its own would make
        // the setup far slower.
        sqlite::Transaction t(db, sqlite::TransactionKind::immediate);
        auto instrument = db.prepare(
            "INSERT INTO kv_instruments (instrument_id, canonical_symbol, security_name, asset_class, "
            "primary_venue, "
            "currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) "
            "VALUES (?1, ?2, ?3, 'equity', 'XNAS', 'USD', 1, 't', 't', 't', '2026-01-01T00:00:00+00:00')");
        auto alias =
            db.prepare("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, alias_kind, "
                       "source_id, created_at_utc) VALUES (?1, ?2, ?3, 'kelvoro_company_master', 't')");
        for (std::int64_t id = 1; id <= INSTRUMENTS; ++id) {
            // Id 1 is fixed to AAPL because the quote below refers to instrument_id 1. The Q
            // suffix keeps generated symbols from matching AAPL, MSFT or NOPE; id 2 becomes CQ.
            const std::string symbol = id == 1 ? "AAPL" : symbol_of(id) + "Q";
            const std::string name = symbol + " Holdings, Inc.";
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            instrument.reset();
            instrument.bind_all(id, symbol, name);
            instrument.run();
            for (const auto& [text, kind] :
                 {std::pair{symbol + ".X", "provider_symbol"}, std::pair{name, "company_name"},
                  std::pair{symbol + "-W", "symbol"}}) {
                alias.reset();
                alias.bind_all(id, text, kind);
                alias.run();
            }
        }
        db.execute(
            "INSERT INTO kv_last_quotes (instrument_id, last_price, previous_close, volume, currency, "
            "provider_id, received_at_utc, delay_label, market_cap) VALUES (1, '187.44', '185.10', 51234567, "
            "'USD', 'yahoo', '2026-12-14T21:00:00+00:00', 'delayed', '2900000000000')");
        // These rows go to instruments, not kv_instruments, so MSFT has bars but no canonical
        // symbol, alias or saved quote.
        db.execute("INSERT INTO instruments (symbol, exchange, provider, currency) VALUES ('AAPL', NULL, "
                   "'yahoo', 'USD')");
        db.execute("INSERT INTO instruments (symbol, exchange, provider, currency) VALUES ('MSFT', NULL, "
                   "'yahoo', 'USD')");
        auto bar =
            db.prepare("INSERT INTO ohlcv_bars (symbol, provider, bar_date, open, high, low, close, volume, "
                       "adjusted, exchange, source, provider_timestamp, source_timezone) "
                       "VALUES (?1, 'yahoo', ?2, ?3, ?4, ?5, ?6, ?7, 0, 'NASDAQ', 'chart', NULL, "
                       "'America/New_York')");
        const auto first = std::chrono::sys_days{std::chrono::year{2016} / 12 / 1};
        for (const char* symbol : {"AAPL", "MSFT"}) {
            // Dates are consecutive calendar days, weekends included, from 2016-12-01 to
            // 2023-10-25.
            for (int day = 0; day < BAR_DAYS; ++day) {
                const std::string date =
                    kelvoro::core::to_iso(kelvoro::core::Date{first + std::chrono::days{day}});
                const double close = 100.0 + day * 0.37;
                bar.reset();
                bar.bind_all(symbol, date, close - 0.5, close + 1.25, close - 1.75, close,
                             std::int64_t{40000000 + day});
                bar.run();
            }
        }
        t.commit();
        // The running program's store keeps its own connection open for the whole session, so the
        // write-ahead log stays in place between loads; without it every load's close would
        // checkpoint and delete the log and the next open would create it again.
        _store_connection = std::make_unique<sqlite::Connection>(path());
    }
    ~Store() {
        // The connection closes before its files are deleted, and the error_code overload keeps a
        // failed removal from throwing out of the destructor.
        _store_connection.reset();
        std::error_code ignored;
        std::filesystem::remove_all(_folder, ignored);
    }
    std::filesystem::path path() const { return _folder / "history.sqlite"; }

private:
    std::filesystem::path _folder;
    std::unique_ptr<sqlite::Connection> _store_connection;
};

Store& store() {
    static Store instance;
    return instance;
}

// range(0): bar limit. Symbols: AAPL (saved quote, bars), an alias of another instrument, and
// MSFT (bars only, quote derived), each loaded on a fresh connection as the window does.
void run_loads(benchmark::State& state, const std::string& symbol) {
    LocalSnapshotRepository repository(store().path());
    std::vector<double> samples;
    std::size_t bars = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto snapshot = repository.load(symbol, state.range(0));
        // The sample ends before snapshot is destroyed, while the benchmark's own mean also
        // includes that destruction and this push_back.
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        bars = snapshot.bars.size();
        benchmark::DoNotOptimize(snapshot);
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_ms"] = samples[samples.size() / 2];
        // With 200 samples this reads index 190; integer division keeps the index below the size
        // for any count above zero.
        state.counters["p95_ms"] = samples[samples.size() * 95 / 100];
    }
    state.counters["bars"] = static_cast<double>(bars);
}

void BM_LoadWithQuote(benchmark::State& state) {
    run_loads(state, "AAPL");
}
void BM_LoadByAlias(benchmark::State& state) {
    // AAPL-W is the alias row of kind symbol written for instrument 1; no bars are stored under
    // that text.
    run_loads(state, "AAPL-W");
}
void BM_LoadBarsOnly(benchmark::State& state) {
    run_loads(state, "MSFT");
}
void BM_LoadUnknown(benchmark::State& state) {
    run_loads(state, "NOPE");
}

// 3650 exceeds the 2520 bars stored per symbol, so that limit cannot cut the series. The time
// column is in microseconds but the percentile counters are in milliseconds: 250 in the one is
// 0.25 in the other.
BENCHMARK(BM_LoadWithQuote)->Arg(365)->Arg(3650)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadByAlias)->Arg(365)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadBarsOnly)->Arg(365)->Arg(3650)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadUnknown)->Arg(365)->Unit(benchmark::kMicrosecond);

} // namespace
