// Rebuild of the instrument search index and FTS5 prefix queries over it, on a real file.
// Prints the documents written and, for each query, the number of matching documents.
#include "app/historical_store/search_index.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"
#include "app/normalization/search_text.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace hs = kelvoro::historical_store;
namespace sqlite = kelvoro::historical_store::sqlite;

// Names are built from two of these words and a suffix. Six words start with A, two with Ap
// (Apple, Apex) and one with App, so the prefixes in TYPED pick ever smaller shares of the names;
// editing the list shifts the match counts.
constexpr std::array<const char*, 48> WORDS = {
    "Apple",   "Alpha",    "Atlas",   "Apex",         "Amber",   "Acme",    "Bright",    "Beacon",
    "Blue",    "Cedar",    "Crown",   "Coastal",      "Delta",   "Dynamic", "Eagle",     "Energy",
    "First",   "Frontier", "Global",  "Granite",      "Harbor",  "Horizon", "Iron",      "Keystone",
    "Liberty", "Lumen",    "Metro",   "Meridian",     "North",   "Nova",    "Oak",       "Orion",
    "Pacific", "Pioneer",  "Quantum", "River",        "Summit",  "Silver",  "Titan",     "Union",
    "Vertex",  "Western",  "Zenith",  "Therapeutics", "Bancorp", "Systems", "Resources", "Capital",
};
constexpr std::array<const char*, 8> SUFFIXES = {"Inc.",  "Corp", "Holdings, Inc.", "Group Ltd",
                                                 "& Co.", "plc",  "Trust",          "Partners L.P."};

// Writes i in base 26 with A as the zero digit: 0 gives "A", 25 "Z", 26 "BA" and 20000 "BDPG".
// Distinct non-negative numbers give distinct symbols, and from 1 up none starts with A, since a
// leading digit is not zero. i must not be negative, or the remainder falls below 'A'.
std::string symbol_of(std::int64_t i) {
    std::string s;
    // The body runs before the test so that 0 still yields one letter.
    do {
        s.insert(s.begin(), static_cast<char>('A' + i % 26));
        i /= 26;
    } while (i > 0);
    return s;
}

// A migrated file holding `count` instruments, each with a symbol alias, a company-name alias and
// a provider-scoped alias; shared by the benchmarks of one size.
class Corpus {
public:
    explicit Corpus(std::int64_t count) {
        // The process id and the count keep benchmark programs running side by side, and the
        // corpora of one program, in separate folders.
        _folder = std::filesystem::temp_directory_path() /
                  ("kelvoro_bench_search_" + std::to_string(::getpid()) + "_" + std::to_string(count));
        // Process ids are reused, so a run that was killed may have left a folder of this name;
        // its rows would clash with the ids inserted below.
        std::filesystem::remove_all(_folder);
        std::filesystem::create_directories(_folder);
        _db = std::make_unique<sqlite::Connection>(_folder / "history.sqlite");
        // The tables must exist before the two INSERT statements are prepared.
        hs::migrate_database(*_db);
        // One transaction spans the inserts and the first index build. 100,000 instruments mean
        // 400,000 inserts, and a commit for each would make the set-up wait on the disk every
        // time.
        sqlite::Transaction t(*_db, sqlite::TransactionKind::immediate);
        auto instrument = _db->prepare(
            "INSERT INTO kv_instruments (instrument_id, canonical_symbol, security_name, asset_class, "
            "is_active, "
            "first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) VALUES (?1, ?2, ?3, 'equity', 1, "
            "'t', 't', 't', 't')");
        auto alias =
            _db->prepare("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, alias_kind, "
                         "created_at_utc) VALUES (?1, ?2, ?3, 't')");
        // A fixed seed gives the same names on every run of one binary, so match counts can be
        // compared between runs.
        std::uint64_t seed = 12345;
        const auto next = [&seed] {
            // A linear congruential step; unsigned overflow wraps modulo 2^64, which the generator
            // relies on. The low bits of such a generator repeat quickly, so the shift keeps the
            // top 31.
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<std::size_t>(seed >> 33);
        };
        for (std::int64_t id = 1; id <= count; ++id) {
            const std::string symbol = symbol_of(id);
            const std::string name = std::string(WORDS[next() % WORDS.size()]) + " " +
                                     WORDS[next() % WORDS.size()] + " " + SUFFIXES[next() % SUFFIXES.size()];
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            instrument.reset();
            instrument.bind_all(id, symbol, name);
            instrument.run();
            // Three alias rows per instrument: id 27 gets "BB", its company name and "BB.X".
            for (const auto& [text, kind] : {std::pair{symbol, "symbol"}, std::pair{name, "company_name"},
                                             std::pair{symbol + ".X", "provider_symbol"}}) {
                alias.reset();
                alias.bind_all(id, text, kind);
                alias.run();
            }
        }
        _documents = hs::rebuild_instrument_search_index(*_db);
        t.commit();
    }
    ~Corpus() {
        // The connection closes first, so that SQLite is done with its files before the folder
        // goes.
        _db.reset();
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(_folder, ignored);
    }

    sqlite::Connection& db() { return *_db; }
    std::int64_t documents() const { return _documents; }

private:
    std::filesystem::path _folder;
    std::unique_ptr<sqlite::Connection> _db;
    std::int64_t _documents = 0;
};

// Builds the corpus of a size on first use and hands out the same one until the program ends, so
// changes one benchmark commits are seen by those that run later. If the constructor throws, the
// slot stays null and the next call tries again.
Corpus& corpus(std::int64_t count) {
    static std::map<std::int64_t, std::unique_ptr<Corpus>> corpora;
    auto& slot = corpora[count];
    if (!slot) {
        slot = std::make_unique<Corpus>(count);
    }
    return *slot;
}

// The corpus is fetched before the loop, which leaves its construction out of the time. Nothing
// changes the instruments between iterations, so this is a rebuild over an index that is already
// current, with the commit included.
void BM_RebuildInstrumentSearchIndex(benchmark::State& state) {
    Corpus& c = corpus(state.range(0));
    std::int64_t written = 0;
    for (auto _ : state) {
        sqlite::Transaction t(c.db(), sqlite::TransactionKind::immediate);
        written = hs::rebuild_instrument_search_index(c.db());
        t.commit();
    }
    state.counters["documents"] = static_cast<double>(written);
}
BENCHMARK(BM_RebuildInstrumentSearchIndex)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A rebuild after every instrument moved in the search order (all priorities changed): each
// document is renumbered, as on the first start of a store whose documents were numbered otherwise.
void BM_RenumberInstrumentSearchIndex(benchmark::State& state) {
    Corpus& c = corpus(state.range(0));
    std::int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The update commits by itself before the timed transaction opens. The modulo keeps a
        // priority that starts in 0..99 within that range: 98 becomes 99, and 99 becomes 0.
        c.db().execute("UPDATE kv_instruments SET search_priority = (search_priority + 1) % 100");
        state.ResumeTiming();
        sqlite::Transaction t(c.db(), sqlite::TransactionKind::immediate);
        written = hs::rebuild_instrument_search_index(c.db());
        t.commit();
    }
    state.counters["documents"] = static_cast<double>(written);
}
BENCHMARK(BM_RenumberInstrumentSearchIndex)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(2);

constexpr std::array<const char*, 3> TYPED = {"a", "ap", "app"};

// range(0): instruments; range(1): typed characters (1..3); range(2): 1 for ranked (bm25), 0 unranked.
// Both forms stop at 50 candidates, as a suggestion list does; "matches" counts every match.
void BM_FtsPrefixQuery(benchmark::State& state) {
    Corpus& c = corpus(state.range(0));
    // range(1) counts from 1 and the array from 0, so 3 typed characters select "app"; arguments
    // outside 1..3 would read past the array.
    const std::string query = kelvoro::normalization::fts_prefix_query(TYPED[state.range(1) - 1]);
    const bool ranked = state.range(2) != 0;
    // Preparing once leaves SQL compilation out of the time. ORDER BY rank has to score every
    // match before LIMIT applies, while the unranked form can stop at the fiftieth row.
    auto statement = c.db().prepare(
        ranked ? "SELECT instrument_id, normalized_text, source_kind FROM kv_instrument_search_fts "
                 "WHERE kv_instrument_search_fts MATCH ?1 ORDER BY rank LIMIT 50"
               : "SELECT instrument_id, normalized_text, source_kind FROM kv_instrument_search_fts "
                 "WHERE kv_instrument_search_fts MATCH ?1 LIMIT 50");
    std::int64_t rows = 0;
    for (auto _ : state) {
        statement.reset();
        statement.bind(1, query);
        // Cleared per pass, so the counter reports one execution and not the sum of all
        // iterations.
        rows = 0;
        while (statement.step()) {
            benchmark::DoNotOptimize(statement.column_int64(0));
            ++rows;
        }
    }
    // Counted separately after the loop, since LIMIT caps rows at 50 and the extra query must not
    // be timed.
    auto count =
        c.db().query_one("SELECT count(*) FROM kv_instrument_search_fts WHERE kv_instrument_search_fts "
                         "MATCH ?1",
                         query);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["matches"] = static_cast<double>(count->integer(0).value_or(0));
    state.SetLabel(query);
}
// The product of the lists gives 2 x 3 x 2 = 12 runs.
BENCHMARK(BM_FtsPrefixQuery)
    ->ArgsProduct({{20000, 100000}, {1, 2, 3}, {0, 1}})
    ->ArgNames({"instruments", "chars", "ranked"})
    ->Unit(benchmark::kMicrosecond);

// Every match, ranked: what a resolver that ranks the whole candidate set would pay.
void BM_FtsPrefixQueryAllRanked(benchmark::State& state) {
    Corpus& c = corpus(state.range(0));
    const std::string query = kelvoro::normalization::fts_prefix_query(TYPED[state.range(1) - 1]);
    // Without a LIMIT each match is scored, sorted and stepped through, so here rows is the full
    // match count.
    auto statement = c.db().prepare("SELECT instrument_id FROM kv_instrument_search_fts "
                                    "WHERE kv_instrument_search_fts MATCH ?1 ORDER BY rank");
    std::int64_t rows = 0;
    for (auto _ : state) {
        statement.reset();
        statement.bind(1, query);
        rows = 0;
        while (statement.step()) {
            ++rows;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetLabel(query);
}
BENCHMARK(BM_FtsPrefixQueryAllRanked)
    ->ArgsProduct({{20000, 100000}, {1, 2, 3}})
    ->ArgNames({"instruments", "chars"})
    ->Unit(benchmark::kMillisecond);

} // namespace
