// Reference data at 100,000 instruments: search latency per keystroke (worst and p99 over each
// set of texts, after the memo preparation the application runs at start; the first pass and
// the later ones apart), the preparation itself, resolve_unique, the reference
// seeder's first run and every-start rebuild, and the bulk copy of a company master.
#include "app/historical_store/migrations.h"
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"
#include "app/instruments/company_master.h"
#include "app/instruments/reference_seeder.h"
#include "app/instruments/resolver.h"

#include "support/generated_instruments.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace hs = kelvoro::historical_store;
namespace sqlite = kelvoro::historical_store::sqlite;
namespace instruments = kelvoro::instruments;

// The generated store, the memo preparation and the company master all take this one size, so
// their figures describe the same scale. The store holds two hand-written instruments on top of
// it.
constexpr std::int64_t STORE_SIZE = 100000;

// The process id keeps two runs started side by side apart. Within one process the same name gives
// the same folder and empties it, so a name may be reused only when nobody needs its former
// content.
std::filesystem::path scratch(const std::string& name) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kelvoro_bench_instruments_" + std::to_string(::getpid()) + "_" + name);
    // A folder left by an earlier iteration or process is removed first, because copy_file without
    // options fails when its target already exists. Removing a folder that is not there is no
    // error.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// A migrated store with the generated instruments and their index, made once.
class Store {
public:
    // The folder is made in the initialiser list, so path() is usable in the body. The schema
    // comes first, then the rows, then the search index over them; later users open the finished
    // file by its path.
    Store() : _folder(scratch("store")) {
        sqlite::Connection connection(path());
        hs::migrate_database(connection);
        // One transaction around all the inserts spares SQLite a commit with its disk sync for
        // each row. If anything below throws, commit() is not reached.
        sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
        kelvoro::testing::generate_instrument_store(connection, STORE_SIZE);
        // Two instruments of the texts the window is known to see.
        connection.execute(
            "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, primary_venue, "
            "currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) VALUES "
            "('BRK.B', 'Berkshire Hathaway Inc. Class B', 'equity', 'COMMON STOCK', 'BENCH', 'USD', 1, 't', 't', 't', "
            "'t'), ('BOE', 'BlackRock Enhanced Global Dividend Trust', 'equity', 'CLOSED-END FUND', 'BENCH', 'USD', "
            "1, 't', 't', 't', 't')");
        // The index is rebuilt after the two extra rows are in, so BRK.B and BOE can be found as
        // well, and inside the transaction, so rows and index are committed together.
        hs::rebuild_instrument_search_index(connection);
        transaction.commit();
    }
    ~Store() {
        // KELVORO_BENCH_KEEP_STORE keeps the file for looking at query plans.
        if (std::getenv("KELVORO_BENCH_KEEP_STORE") == nullptr) {
            // The overload with an error code reports a failed removal there instead of throwing;
            // an exception leaving a destructor would end the program.
            std::error_code ignored;
            std::filesystem::remove_all(_folder, ignored);
        }
    }
    std::filesystem::path path() const { return _folder / "history.sqlite"; }

private:
    std::filesystem::path _folder;
};

// The store is built at the first call and shared by the benchmarks after that, so a filtered run
// that never calls this does not pay for it. The first caller waits for the whole generation,
// which is why the calls here stand outside the timed parts.
Store& store() {
    static Store instance;
    return instance;
}

// The number is a benchmark argument and also the index into SET_NAMES, so a new case needs a name
// at the same position. No set may be empty, since the benchmarks read the last duration without
// checking.
std::vector<std::string> text_set(int which) {
    std::vector<std::string> texts;
    switch (which) {
    case 0:
        // Two nested loops over 26 letters give 676 texts, from "aa" to "zz".
        for (char a = 'a'; a <= 'z'; ++a) {
            for (char b = 'a'; b <= 'z'; ++b) {
                // The braces choose the string constructor that takes a list of characters, so
                // each text is exactly these two letters.
                texts.push_back({a, b});
            }
        }
        break;
    case 1:
        for (const std::string_view word : kelvoro::testing::INSTRUMENT_NAME_WORDS) {
            // Each word gives its beginnings of three to six letters, as far as it is long enough:
            // a five-letter word gives three texts, a two-letter word none. Words with the same
            // beginning add the same text again, and repeats are kept.
            for (std::size_t length = 3; length <= 6 && length <= word.size(); ++length) {
                std::string text(word.substr(0, length));
                for (auto& c : text) {
                    // The cast to unsigned char is needed because tolower is undefined for
                    // negative values, which a plain char may hold.
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                texts.push_back(text);
            }
        }
        break;
    case 2:
        texts = {"BRK.B", "AAPL", "MSFT", "GOOG", "XYZ", "ABCD"};
        break;
    case 3:
        texts = {"berkshire hath"};
        break;
    default:
        // Found only by the similarity rule: a word left out of the name.
        texts = {"blackrock global dividend trust"};
        break;
    }
    return texts;
}

// The order must follow the cases of text_set; the registered ranges keep the index between 0 and
// 4.
const char* const SET_NAMES[] = {"two_letters", "name_prefixes", "exact_symbol", "berkshire_hath", "fuzzy_only"};

// Resident memory of the process in MiB (Linux).
double resident_mib() {
    // The first two fields of statm are the total and the resident size, both in pages. The first
    // is read only to reach the second. If the file cannot be opened, both stay 0 and so does the
    // result.
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    double resident = 0;
    statm >> pages >> resident;
    // With pages of 4096 bytes, 25,600 resident pages come out as 100 MiB.
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The memory figure is a difference of two readings of the whole process, so it also contains
// whatever else changed between them and can be negative.
struct MemoPreparation {
    double milliseconds = 0;
    double added_mib = 0;
};

// What the application does in the background at start, once per process: its time, and the
// memory the prepared forms and the kept rows take.
const MemoPreparation& prepared_search_memos() {
    // The lambda runs once, when the static is first initialised. Later calls return the same
    // stored measurement, so every text set reports identical memo figures.
    static const MemoPreparation preparation = [] {
        // Asking for the path first builds the store if it does not exist yet, which keeps that
        // work out of both the memory reading and the time.
        const auto path = store().path();
        const double before = resident_mib();
        const auto start = std::chrono::steady_clock::now();
        instruments::InstrumentResolver::prepare_search_memos(path, STORE_SIZE);
        const auto stop = std::chrono::steady_clock::now();
        return MemoPreparation{std::chrono::duration<double, std::milli>(stop - start).count(),
                               resident_mib() - before};
    }();
    return preparation;
}

// One pass over a set of texts per iteration, after the start's memo preparation; the counters
// give the worst and the 99th percentile of the single searches, in milliseconds.
void BM_Keystroke(benchmark::State& state) {
    const auto texts = text_set(static_cast<int>(state.range(0)));
    // This call, ahead of the loop, makes sure the preparation is finished before the first search
    // is timed, whichever text set runs first.
    state.counters["memo_preparation_ms"] = prepared_search_memos().milliseconds;
    state.counters["memo_added_mib"] = prepared_search_memos().added_mib;
    const instruments::InstrumentResolver resolver(store().path());
    std::vector<double> durations;
    std::vector<double> later; // the passes after the first
    std::size_t hits = 0;
    bool first = true;
    double first_worst = 0;
    for (auto _ : state) {
        for (const auto& text : texts) {
            // Each search is timed by hand because one iteration is a whole pass, and the
            // library's own time would only show the sum over the texts.
            const auto start = std::chrono::steady_clock::now();
            const auto found = resolver.search(text);
            const auto stop = std::chrono::steady_clock::now();
            hits += found.size();
            durations.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
            // The flag changes after the complete pass, so every text of the first pass counts as
            // first, not just the first search.
            if (first) {
                first_worst = std::max(first_worst, durations.back());
            } else {
                later.push_back(durations.back());
            }
        }
        first = false;
    }
    // Worst, percentile and median are all read by position, so the lists must be sorted before
    // the counters below. Sorting loses the order of the passes, which is why the later ones were
    // collected separately.
    std::sort(durations.begin(), durations.end());
    std::sort(later.begin(), later.end());
    if (!later.empty()) {
        // For the two-letter set the later passes give 1352 durations and this reads index 1338.
        // For the six exact symbols there are 12, the index is 11, and the percentile equals the
        // worst.
        state.counters["later_p99_ms"] = later[std::min(later.size() - 1, later.size() * 99 / 100)];
        state.counters["later_worst_ms"] = later.back();
    }
    state.SetLabel(SET_NAMES[state.range(0)]);
    state.counters["texts"] = static_cast<double>(texts.size());
    state.counters["worst_ms"] = durations.back();
    state.counters["p99_ms"] = durations[std::min(durations.size() - 1, durations.size() * 99 / 100)];
    // With an even count this is the upper of the two middle values: 2028 durations give index
    // 1014.
    state.counters["median_ms"] = durations[durations.size() / 2];
    state.counters["first_pass_worst_ms"] = first_worst;
    state.counters["hits_per_text"] = static_cast<double>(hits) / static_cast<double>(durations.size());
}
// Five runs, one for each text set, with the number of passes fixed at three: one counted as first
// and two as later.
BENCHMARK(BM_Keystroke)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same texts on a copy of the store whose full-text table keeps prefix indexes of one and
// two characters (the shipped table keeps two and three: a measurement of what a one-character
// index would add).
class PrefixIndexedStore {
public:
    // The finished store file is copied rather than generated again, so both stores hold the same
    // instruments and differ only in the full-text table.
    PrefixIndexedStore() : _folder(scratch("prefix_index")) {
        std::filesystem::copy_file(store().path(), path());
        sqlite::Connection connection(path());
        sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
        // The prefix lengths of an FTS5 table are fixed when it is created, so the table is
        // dropped and made anew. It is empty until the rebuild below fills it, and the transaction
        // lets both steps take effect together.
        connection.execute_script(R"sql(
DROP TABLE kv_instrument_search_fts;
CREATE VIRTUAL TABLE kv_instrument_search_fts USING fts5(
    instrument_id UNINDEXED,
    normalized_text,
    source_kind UNINDEXED,
    tokenize='unicode61 remove_diacritics 2',
    prefix='1 2'
);
)sql");
        hs::rebuild_instrument_search_index(connection);
        transaction.commit();
    }
    ~PrefixIndexedStore() {
        std::error_code ignored;
        std::filesystem::remove_all(_folder, ignored);
    }
    std::filesystem::path path() const { return _folder / "history.sqlite"; }

private:
    std::filesystem::path _folder;
};

void BM_KeystrokePrefixIndex(benchmark::State& state) {
    // The copy is made at the first run, before the loop, and is shared by the text sets.
    static PrefixIndexedStore copy;
    const auto texts = text_set(static_cast<int>(state.range(0)));
    const instruments::InstrumentResolver resolver(copy.path());
    std::vector<double> durations;
    for (auto _ : state) {
        for (const auto& text : texts) {
            const auto start = std::chrono::steady_clock::now();
            // The result is destroyed at the end of this statement, before the clock is read
            // again, so these times include freeing it. BM_Keystroke stops its clock while the
            // result is still alive.
            benchmark::DoNotOptimize(resolver.search(text));
            durations.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::sort(durations.begin(), durations.end());
    state.SetLabel(SET_NAMES[state.range(0)]);
    state.counters["worst_ms"] = durations.back();
    state.counters["p99_ms"] = durations[std::min(durations.size() - 1, durations.size() * 99 / 100)];
    state.counters["median_ms"] = durations[durations.size() / 2];
}
// Only the two-letter and the name-prefix sets run here.
BENCHMARK(BM_KeystrokePrefixIndex)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ResolveUnique(benchmark::State& state) {
    const instruments::InstrumentResolver resolver(store().path());
    const std::vector<std::string> texts = {"BRK.B", "berkshire hathaway", "berkshire hath", "apple", "zenith"};
    std::size_t resolved = 0;
    std::vector<double> durations;
    for (auto _ : state) {
        for (const auto& text : texts) {
            const auto start = std::chrono::steady_clock::now();
            // A text without a unique answer adds 0, so the counter shows how many of the five
            // resolve, while its time is recorded all the same.
            resolved += resolver.resolve_unique(text).has_value() ? 1 : 0;
            durations.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::sort(durations.begin(), durations.end());
    // Plain milliseconds per text (a rate counter would print them as seconds).
    state.counters["median_ms"] = durations[durations.size() / 2];
    state.counters["worst_ms"] = durations.back();
    // The total is divided by the number of passes, which the library chooses here; the result
    // lies between 0 and 5.
    state.counters["resolved_per_pass"] = static_cast<double>(resolved) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ResolveUnique)->Unit(benchmark::kMillisecond);

// Seeding a copy of the store twice: once from nothing, then again as at a later start, when
// only the search index is rebuilt.
void BM_SeederFirstRunAndRebuild(benchmark::State& state) {
    for (auto _ : state) {
        // Copying the store and making the seeder are kept out of the reported time. Each
        // iteration needs its own copy, because the first apply() changes it and would leave no
        // first run to measure.
        state.PauseTiming();
        const auto folder = scratch("seeder");
        std::filesystem::copy_file(store().path(), folder / "history.sqlite");
        // The folder was just emptied, so no file exists at the second path.
        instruments::InstrumentReferenceSeeder seeder(folder / "history.sqlite", folder / "absent.json");
        state.ResumeTiming();
        const auto first_start = std::chrono::steady_clock::now();
        const auto changed = seeder.apply();
        const auto first_stop = std::chrono::steady_clock::now();
        // The same seeder on the same file now meets its own earlier work. The library's time
        // covers both calls; the counters tell them apart.
        seeder.apply();
        const auto again_stop = std::chrono::steady_clock::now();
        // The counters are assigned, not summed, so the figures of the last iteration are the ones
        // reported.
        state.counters["first_run_ms"] = std::chrono::duration<double, std::milli>(first_stop - first_start).count();
        state.counters["rebuild_ms"] = std::chrono::duration<double, std::milli>(again_stop - first_stop).count();
        state.counters["changes"] = static_cast<double>(changed);
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        // The clock must run again before the loop goes on, since the library stops it itself
        // after the last iteration.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SeederFirstRunAndRebuild)->Unit(benchmark::kMillisecond)->Iterations(2);

// A master of 100,000 instruments with one alias and one source each, copied whole into an
// empty store.
void BM_MasterBulkCopy(benchmark::State& state) {
    const auto master_folder = scratch("master");
    const auto master_path = master_folder / "master.sqlite";
    {
        // The inner block ends the statements, the transaction and the connection before the loop
        // opens the finished master through its path.
        sqlite::Connection master(master_path);
        master.execute_script(R"sql(
CREATE TABLE master_meta (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE seed_instruments (canonical_symbol TEXT, security_name TEXT, asset_class TEXT, security_type TEXT,
  primary_venue TEXT, mic_code TEXT, currency TEXT, country_code TEXT, cik TEXT, listing_date TEXT,
  is_active INTEGER, source_date TEXT, sector TEXT, industry TEXT, website_domain TEXT);
CREATE TABLE seed_aliases (canonical_symbol TEXT, primary_venue TEXT, asset_class TEXT, alias_symbol TEXT,
  alias_kind TEXT, source_date TEXT);
CREATE TABLE source_snapshots (source_id TEXT, source_url TEXT, retrieved_utc TEXT);
CREATE TABLE seed_instrument_sources (canonical_symbol TEXT, primary_venue TEXT, asset_class TEXT, source_id TEXT,
  source_symbol TEXT, source_name TEXT, source_exchange TEXT, source_snapshot_sha256 TEXT);
INSERT INTO master_meta VALUES ('version', '3');
INSERT INTO source_snapshots VALUES ('sec_tickers', 'https://example.invalid/tickers', '2026-08-01T00:00:00+00:00');
)sql");
        sqlite::Transaction transaction(master, sqlite::TransactionKind::immediate);
        // The values go in by position, so these inserts depend on the column order of the tables
        // above. The third parameter fills both the venue and the MIC code.
        auto instrument = master.prepare(
            "INSERT INTO seed_instruments VALUES (?1, ?2, 'equity', 'Common Stock', ?3, ?3, 'USD', 'US', NULL, NULL, "
            "1, '2026-08-01T00:00:00+00:00', NULL, NULL, NULL)");
        auto alias = master.prepare("INSERT INTO seed_aliases VALUES (?1, ?2, 'equity', ?3, 'company_name', "
                                    "'2026-08-01T00:00:00+00:00')");
        // The source id has to be the one entered in source_snapshots above. The symbol and the
        // venue are each used twice, as the key and as the source's own symbol and exchange.
        auto source = master.prepare("INSERT INTO seed_instrument_sources VALUES (?1, ?2, 'equity', 'sec_tickers', "
                                     "?1, ?3, ?2, 'abc')");
        // A fixed seed gives the same sequence of draws in every run, so runs stay comparable.
        kelvoro::testing::StoreRandom random(7);
        for (std::int64_t i = 0; i < STORE_SIZE; ++i) {
            const std::string symbol = kelvoro::testing::generated_symbol(i + 26);
            const std::string name =
                std::string(kelvoro::testing::INSTRUMENT_NAME_WORDS[random.next(160)]) + " " +
                std::string(kelvoro::testing::INSTRUMENT_NAME_WORDS[random.next(160)]) + " Inc.";
            // Even numbers go to XNAS and odd ones to XNYS, 50,000 instruments each.
            const std::string venue = i % 2 == 0 ? "XNAS" : "XNYS";
            // A statement that has run must be reset before SQLite accepts new values for it.
            // Preparing once and resetting avoids parsing the SQL for each row.
            instrument.reset();
            instrument.bind_all(symbol, name, venue);
            instrument.run();
            alias.reset();
            // The alias is the name up to its first space, so "Summit Global Inc." would get the
            // alias "Summit".
            alias.bind_all(symbol, venue, name.substr(0, name.find(' ')));
            alias.run();
            source.reset();
            source.bind_all(symbol, venue, name);
            source.run();
        }
        transaction.commit();
    }
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = scratch("bulk");
        {
            // The target gets its schema outside the timed part, and the block closes this
            // connection before the copy starts.
            sqlite::Connection target(folder / "history.sqlite");
            hs::migrate_database(target);
        }
        state.ResumeTiming();
        const auto report = instruments::provision_company_master(folder / "history.sqlite", master_path);
        // Each iteration fills a new empty store, so the value of the last one stands for both.
        state.counters["added"] = static_cast<double>(report.added);
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    // The master serves every iteration, so it is removed only after the loop.
    std::filesystem::remove_all(master_folder);
}
BENCHMARK(BM_MasterBulkCopy)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
