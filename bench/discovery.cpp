// Official listing discovery at real sizes: parsing and validating both directory files
// (5,000 and 6,500 rows), a first import into an empty store, a repeat import on a store of
// 100,000 instruments, catch-up imports that retire thousands of listings at once (2,000 of
// 16,000, and 10,000 in a store of 100,000 instruments), and the catch-up of a store years
// behind (8,000 listings, then 11,500 of which 7,500 new). The import holds the write lock from
// BEGIN IMMEDIATE to its commit, so its time is the longest busy wait another writer can see
// (every other writer gives up after 5 s; goal: under 2.5 s); the counters give that time and
// the shares of the search-index rebuild and of the retirement step inside it.
#include "app/discovery/directory_source.h"
#include "app/discovery/import.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"
#include "app/net/sha256.h"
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

// Other sources' rows with a symbol and a name alias each.
void add_other_source_rows(const std::filesystem::path& path, std::size_t count) {
    {
        sqlite::Connection c(path);
        sqlite::Transaction t(c, sqlite::TransactionKind::immediate);
        auto instrument = c.prepare(
            "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, primary_venue, is_active, "
            "first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) VALUES (?1, ?2, 'equity', 'OTC', 1, "
            "'t', 't', 't', 't')");
        auto alias = c.prepare("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, alias_kind, "
                               "created_at_utc) VALUES (?1, ?2, ?3, 't')");
        const auto others = ts::numbered_symbols("Z", count);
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
}

// 100,000 instruments: both files already imported once, the rest other sources' rows.
std::filesystem::path large_store(const d::OfficialDirectorySnapshot& s) {
    const auto path = fresh_store("large");
    add_other_source_rows(path, static_cast<std::size_t>(STORE_SIZE) - s.instruments.size());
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

// The validations of both files, complete, with these row counts (nasdaqlisted first); the tag
// makes each step's file digests its own.
std::vector<d::SourceCompleteness> complete_files(const std::size_t (&rows)[2], const std::string& tag) {
    std::vector<d::SourceCompleteness> validations;
    for (int file = 0; file < 2; ++file) {
        d::SourceCompleteness v;
        v.subsource_id = file == 0 ? "nasdaqlisted" : "otherlisted";
        v.row_count = static_cast<std::int64_t>(rows[file]);
        v.header_valid = true;
        v.footer_valid = true;
        v.complete = true;
        v.status = "complete";
        v.source_sha256 = kelvoro::net::sha256_hex(v.subsource_id + tag);
        validations.push_back(v);
    }
    return validations;
}

// A catch-up after a long gap: `retiring` of `listings` directory listings are gone at once,
// two in five of them from nasdaqlisted, spread evenly. The continuity gate holds the first
// file with such a loss back; the next different file marks them pending; the gate trips again
// on the file after, and the one after that retires them. Every step also lists one newcomer
// per file, so each file's symbol set differs from the last. Only the retiring import is the
// iteration time; the pending one is reported beside it.
struct CatchUp {
    std::size_t listings = 0;
    std::size_t retiring = 0;
    std::vector<std::string> symbols = ts::numbered_symbols("Q", listings);

    static bool at_nasdaq(std::size_t i) { return i % 5 < 2; }
    bool retires(std::size_t i) const { return (i + 1) * retiring / listings > i * retiring / listings; }

    static d::DiscoveredInstrument listing(const std::string& symbol, bool nasdaq) {
        d::DiscoveredInstrumentFields f;
        f.canonical_symbol = symbol;
        // The two files' own spellings of a common stock's name.
        f.security_name = symbol + (nasdaq ? " Holdings Inc. - Common Stock" : " Holdings Inc. Common Stock");
        f.security_type = "Common Stock";
        f.primary_venue = nasdaq ? "NASDAQ" : "NYSE";
        f.provider_symbol = symbol;
        f.source_partition = std::string(nasdaq ? "nasdaqlisted" : "otherlisted");
        return d::DiscoveredInstrument(f);
    }

    // Step 0 lists everything; later steps leave the retiring listings out.
    d::OfficialDirectorySnapshot snapshot(int step) const {
        d::OfficialDirectorySnapshot s;
        std::size_t rows[2] = {0, 0};
        for (std::size_t i = 0; i < listings; ++i) {
            if (step > 0 && retires(i)) {
                continue;
            }
            s.instruments.push_back(listing(symbols[i], at_nasdaq(i)));
            ++rows[at_nasdaq(i) ? 0 : 1];
        }
        for (const auto& symbol : ts::numbered_symbols("NQ", static_cast<std::size_t>(step))) {
            s.instruments.push_back(listing(symbol, true));
            s.instruments.push_back(listing("NX" + symbol.substr(2), false));
            ++rows[0];
            ++rows[1];
        }
        s.validations = complete_files(rows, "#" + std::to_string(step));
        s.raw_source = "catch-up #" + std::to_string(step);
        return s;
    }
};

struct TimedImport {
    d::DiscoveryReport report;
    double lock_s = 0;
    double listings_s = 0; // from the start to the retirement step
    double retirement_s = 0;
};

TimedImport timed_import(const std::filesystem::path& path, const d::OfficialDirectorySnapshot& s, int day) {
    sqlite::Connection c(path);
    d::InstrumentDiscovery discovery(c);
    d::ImportOptions options;
    options.source_validations = s.validations;
    options.now = kelvoro::core::UtcTime(
        std::chrono::sys_days(std::chrono::year{2026} / 12 / day).time_since_epoch());
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point retirement_start;
    TimedImport out;
    options.before_retirement = [&](sqlite::Connection&) {
        retirement_start = std::chrono::steady_clock::now();
        out.listings_s = seconds_since(start);
    };
    options.callback = [&](sqlite::Connection&) { out.retirement_s = seconds_since(retirement_start); };
    out.report = discovery.import_snapshot("nasdaq_trader_us_listings", "Nasdaq Trader official US listing directories",
                                           "https://www.nasdaqtrader.com/", s.instruments, s.raw_source, options);
    out.lock_s = seconds_since(start);
    return out;
}

// The five imports of a catch-up, `days_apart` days apart: everything; a file the gate holds
// back; the listings applied with the departures pending; the next file held back; the
// departures retired.
struct CatchUpRun {
    TimedImport full;
    TimedImport held_back;
    TimedImport applying;
    TimedImport held_back_again;
    TimedImport retiring;

    bool as_planned(std::int64_t retired) const {
        return full.report.status == "complete" && held_back.report.status == "incomplete" &&
               applying.report.status == "complete" && applying.report.removed_inactive == 0 &&
               held_back_again.report.status == "incomplete" && retiring.report.status == "complete" &&
               retiring.report.removed_inactive == retired;
    }
};

CatchUpRun run_catch_up(const std::filesystem::path& path, const std::vector<d::OfficialDirectorySnapshot>& steps,
                        int days_apart) {
    CatchUpRun run;
    TimedImport* imports[] = {&run.full, &run.held_back, &run.applying, &run.held_back_again, &run.retiring};
    for (int step = 0; step < 5; ++step) {
        *imports[step] = timed_import(path, steps[static_cast<std::size_t>(step)], 1 + step * days_apart);
    }
    return run;
}

void BM_CatchUpImportRetiring(benchmark::State& state) {
    const CatchUp shape{static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1))};
    const auto other_rows = static_cast<std::size_t>(state.range(2));
    std::vector<d::OfficialDirectorySnapshot> steps;
    for (int step = 0; step <= 4; ++step) {
        steps.push_back(shape.snapshot(step));
    }
    TimedImport pending;
    TimedImport retiring;
    std::int64_t instruments = 0;
    std::int64_t members = 0;
    int round = 0;
    for (auto _ : state) {
        const auto path = fresh_store("catch_up_" + std::to_string(round++));
        add_other_source_rows(path, other_rows);
        const auto run = run_catch_up(path, steps, 1);
        pending = run.applying;
        retiring = run.retiring;
        state.SetIterationTime(retiring.lock_s);
        if (!run.as_planned(static_cast<std::int64_t>(shape.retiring))) {
            state.SkipWithError("the catch-up did not retire what it should");
        }
        {
            sqlite::Connection c(path);
            instruments = *c.query_one("SELECT COUNT(*) FROM kv_instruments")->integer(0);
            members = *c.query_one("SELECT COUNT(*) FROM kv_discovery_subsource_members")->integer(0);
        }
        std::filesystem::remove_all(path.parent_path());
    }
    state.counters["instruments"] = static_cast<double>(instruments);
    state.counters["members"] = static_cast<double>(members);
    state.counters["retired"] = static_cast<double>(shape.retiring);
    state.counters["write_lock_s"] = retiring.lock_s;
    state.counters["listings_s"] = retiring.listings_s;
    state.counters["retirement_s"] = retiring.retirement_s;
    // The close: run and file states, the search-index rebuild, the commit.
    state.counters["close_s"] = retiring.lock_s - retiring.listings_s - retiring.retirement_s;
    state.counters["retirement_share"] = retiring.lock_s > 0 ? retiring.retirement_s / retiring.lock_s : 0;
    // Flat across sizes when the step grows linearly with the listings it retires.
    state.counters["retirement_us_per_retired"] = retiring.retirement_s * 1e6 / static_cast<double>(shape.retiring);
    state.counters["pending_write_lock_s"] = pending.lock_s;
    state.counters["pending_retirement_s"] = pending.retirement_s;
}
// listings, retiring, other sources' rows: 16,000 listings losing 2,000; then a store of 100,000
// instruments (26,000 listings and 74,000 other rows) losing 10,000.
BENCHMARK(BM_CatchUpImportRetiring)
    ->Args({16000, 2000, 0})
    ->Args({26000, 10000, 74000})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// The catch-up of a store built from directories years old, in the proportions of the 2016
// directories brought up to 2025: 8,000 listings, then files of 11,500 in which 4,300 of the old
// listings are gone from where they were listed (300 of them reappear at the other venue under
// the same name: venue moves; the other 4,000 are retired in the end), 800 of those that stay
// are renamed, and 7,500 are new, 250 of them under the symbol of a retiring listing at the other
// venue (a new company taking a departing one's symbol). As above, the gate holds the first such
// file back; the next one applies the listings (adds 7,500, changes 1,100, marks 4,000 pending):
// that week is the iteration time. The gate holds the file after back again and the one after
// that retires the 4,000, reported beside it; by then no current listing may be left without
// Yahoo support for want of a symbol that only a retired listing held.
struct CatchUpWeek {
    static constexpr std::size_t LISTINGS = 8000;
    static constexpr std::size_t NEW_LISTINGS = 7500;
    std::vector<std::string> symbols = ts::numbered_symbols("Q", LISTINGS);
    // Distinct from the old symbols and from the newcomers that tell each step's files apart.
    std::vector<std::string> new_symbols = ts::numbered_symbols("W", NEW_LISTINGS);

    // Out of every 80 old listings: 3 move, 40 retire, 8 of the 37 that stay are renamed.
    static bool moves(std::size_t i) { return i % 80 < 3; }
    static bool retires(std::size_t i) { return i % 80 >= 3 && i % 80 < 43; }
    static bool renamed(std::size_t i) { return i % 80 >= 43 && i % 80 < 51; }
    // 5 of every 160, within the retiring ones: their symbols are listed anew at the other venue.
    static bool relisted(std::size_t i) { return i % 160 >= 6 && i % 160 < 11; }

    // With the official aliases the directory source gives: the file's symbol column, and in
    // otherlisted the CQS and Nasdaq spellings as well.
    static d::DiscoveredInstrument listing(const std::string& symbol, bool nasdaq,
                                           const std::string& name = {}) {
        auto fields = CatchUp::listing(symbol, nasdaq).fields();
        if (!name.empty()) {
            fields.security_name = name;
        }
        fields.official_aliases = {{symbol, std::string(d::ALIAS_KIND_OFFICIAL_DIRECTORY_SYMBOL)}};
        if (!nasdaq) {
            fields.official_aliases.emplace_back(symbol, std::string(d::ALIAS_KIND_OFFICIAL_SOURCE_VARIANT));
        }
        return d::DiscoveredInstrument(fields);
    }

    d::OfficialDirectorySnapshot snapshot(int step) const {
        d::OfficialDirectorySnapshot s;
        std::size_t rows[2] = {0, 0};
        const auto add = [&](d::DiscoveredInstrument record) {
            ++rows[*record.source_partition() == "nasdaqlisted" ? 0 : 1];
            s.instruments.push_back(std::move(record));
        };
        std::size_t fresh = 0;
        for (std::size_t i = 0; i < LISTINGS; ++i) {
            const bool nasdaq = CatchUp::at_nasdaq(i);
            if (step == 0) {
                add(listing(symbols[i], nasdaq));
                continue;
            }
            if (moves(i)) {
                add(listing(symbols[i], !nasdaq));
            } else if (relisted(i)) {
                add(listing(symbols[i], !nasdaq, symbols[i] + " Newco Ltd. Common Stock"));
                ++fresh;
            } else if (renamed(i)) {
                add(listing(symbols[i], nasdaq, symbols[i] + " Group Corp. Common Stock"));
            } else if (!retires(i)) {
                add(listing(symbols[i], nasdaq));
            }
        }
        if (step > 0) {
            // Two of the new listings differ from step to step, so no two steps' files are alike.
            for (std::size_t i = 0; fresh + 2 < NEW_LISTINGS; ++i, ++fresh) {
                add(listing(new_symbols[i], i % 5 < 2));
            }
            add(listing("NQ" + std::string(1, static_cast<char>('A' + step)), true));
            add(listing("NX" + std::string(1, static_cast<char>('A' + step)), false));
        }
        s.validations = complete_files(rows, "#week" + std::to_string(step));
        s.raw_source = "catch-up week #" + std::to_string(step);
        return s;
    }
};

void BM_CatchUpWeekAddingAndChanging(benchmark::State& state) {
    const CatchUpWeek shape;
    std::vector<d::OfficialDirectorySnapshot> steps;
    for (int step = 0; step <= 4; ++step) {
        steps.push_back(shape.snapshot(step));
    }
    TimedImport applying;
    TimedImport retiring;
    std::int64_t left_without_yahoo = -1;
    int round = 0;
    for (auto _ : state) {
        const auto path = fresh_store("catch_up_week_" + std::to_string(round++));
        const auto run = run_catch_up(path, steps, 7);
        applying = run.applying;
        retiring = run.retiring;
        state.SetIterationTime(applying.lock_s);
        if (!run.as_planned(4000) || applying.report.added != 7500 || applying.report.changed != 1100) {
            state.SkipWithError("the catch-up did not add, change and retire what it should");
        }
        {
            sqlite::Connection c(path);
            left_without_yahoo = *c.query_one("SELECT COUNT(DISTINCT s.instrument_id) FROM "
                                              "kv_provider_instrument_support s JOIN kv_instruments i "
                                              "ON i.instrument_id = s.instrument_id WHERE i.is_active = 1 "
                                              "AND s.reason = 'provider_symbol_collision'")
                                      ->integer(0);
        }
        std::filesystem::remove_all(path.parent_path());
    }
    state.counters["records"] = static_cast<double>(steps[2].instruments.size());
    state.counters["added"] = static_cast<double>(applying.report.added);
    state.counters["changed"] = static_cast<double>(applying.report.changed);
    state.counters["retired"] = static_cast<double>(retiring.report.removed_inactive);
    state.counters["write_lock_s"] = applying.lock_s;
    state.counters["listings_s"] = applying.listings_s;
    state.counters["close_s"] = applying.lock_s - applying.listings_s - applying.retirement_s;
    state.counters["retiring_write_lock_s"] = retiring.lock_s;
    state.counters["retiring_retirement_s"] = retiring.retirement_s;
    state.counters["left_without_yahoo"] = static_cast<double>(left_without_yahoo);
}
BENCHMARK(BM_CatchUpWeekAddingAndChanging)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
