// The corporate research path on a generated company-facts document of about 4 MB with the shape
// of a real one: a few hundred us-gaap concepts (most of them outside the metric tables, each with
// a label and a description), fifteen fiscal years of 10-K and 10-Q rows with their calendar
// frames, the prior-period comparatives every filing repeats, and a dei member. Measured:
// - bytes in memory to the finished ResearchSnapshot (parse, regime, narrowing, 20 selections,
//   sections), with p50 and p99 per load; also its two halves;
// - gzip decoding of the document as the SEC client receives it;
// - the cache-hit path (entry file to snapshot) and the cache write of the document.
#include "app/core/json.h"
#include "app/core/json_filter.h"
#include "app/net/content_decoding.h"
#include "app/research/research_cache.h"
#include "app/research/research_service.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kelvoro;
using Clock = std::chrono::steady_clock;

// Both ends are inclusive, so 2010 to 2024 gives the fifteen fiscal years; the filler concepts
// below count their spans back from LAST_YEAR.
constexpr int FIRST_YEAR = 2010;
constexpr int LAST_YEAR = 2024;
// A floor, not an exact size: filler concepts are added until the text reaches it, so the document
// ends up larger by up to one concept and the closing braces.
constexpr std::size_t TARGET_BYTES = 4'000'000;

// Pads to two digits, so 7 gives "07" and 12 gives "12"; a longer number passes through uncut.
std::string two(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// accession(2025, 8) gives "0000320193-25-000008". The four fixed zeros leave room for two digits,
// so sequence must stay below 100 to keep the last group six digits long.
std::string accession(int filed_year, int sequence) {
    return "0000320193-" + two(filed_year % 100) + "-0000" + two(sequence);
}

struct Filing {
    std::string form;
    std::string accn;
    std::string filed;
    int fy;
    std::string fp;
};

// The 10-K of fiscal year y and the three 10-Qs of that year.
Filing annual_filing(int y) {
    // A 10-K is filed in February of the following year: fiscal 2024 gives accession
    // 0000320193-25-000008 filed 2025-02-14. SUBMISSIONS names this very filing, so a change here
    // or to LAST_YEAR must be carried over there.
    return {"10-K", accession(y + 1, 8), std::to_string(y + 1) + "-02-1" + std::to_string(y % 10), y, "FY"};
}
Filing quarterly_filing(int y, int q) {
    // Each 10-Q is filed in the month after its quarter ends: q = 1 gives 2024-04-02 and q = 3
    // gives 2024-10-04. Sequences 21 to 23 keep these accessions apart from the 10-K filed in the
    // same calendar year, which uses 8.
    const int month = 3 * q + 1;
    return {"10-Q", accession(y, 20 + q), std::to_string(y) + "-" + two(month) + "-0" + std::to_string(1 + q), y,
            "Q" + std::to_string(q)};
}

// The empty entry at index 0 lets quarters numbered from 1 index both tables directly.
const char* const QUARTER_END[] = {"", "03-31", "06-30", "09-30", "12-31"};
const char* const QUARTER_START[] = {"", "01-01", "04-01", "07-01", "10-01"};

// Appends the rows of one JSON array to a string it does not own. Use a new writer for each array,
// because the comma state starts afresh only on construction; the string and the generator must
// outlive it.
class RowWriter {
public:
    RowWriter(std::string& out, std::mt19937_64& random) : _out(out), _random(random) {}

    void duration(const Filing& f, const std::string& start, const std::string& end, const std::string& frame) {
        _open();
        _out += "{\"start\":\"" + start + "\",\"end\":\"" + end + "\"";
        _tail(f, frame);
    }
    void instant(const Filing& f, const std::string& end, const std::string& frame) {
        _open();
        _out += "{\"end\":\"" + end + "\"";
        _tail(f, frame);
    }

private:
    void _open() {
        // The comma goes before every row but the first, so the array never ends in a trailing
        // comma whichever row comes last.
        if (!_first)
            _out += ",";
        _first = false;
    }
    void _tail(const Filing& f, const std::string& frame) {
        // One draw per row, below 10^12. The generator is shared with the code that picks concept
        // spans, so adding or removing a row changes the values and spans of everything generated
        // after it.
        const std::uint64_t magnitude = _random() % 1'000'000'000'000ULL;
        _out += ",\"val\":" + std::to_string(magnitude) + ",\"accn\":\"" + f.accn +
                "\",\"fy\":" + std::to_string(f.fy) + ",\"fp\":\"" + f.fp + "\",\"form\":\"" + f.form +
                "\",\"filed\":\"" + f.filed + "\"";
        // A comparative row leaves the key out altogether rather than carrying an empty frame.
        if (!frame.empty())
            _out += ",\"frame\":\"" + frame + "\"";
        _out += "}";
    }
    std::string& _out;
    std::mt19937_64& _random;
    bool _first = true;
};

// The rows of one concept over [from, to]: each filing's current figure with its frame and the
// prior-period comparative without one, as the SEC's frames give one row per period.
void concept_rows(std::string& out, std::mt19937_64& random, bool instant, int from, int to) {
    RowWriter rows(out, random);
    // Each year adds 8 rows to an instant concept (two per filing) and 11 to a duration concept
    // (two, three and three from the 10-Qs, three from the 10-K), so fifteen years give 120 or 165
    // rows.
    for (int y = from; y <= to; ++y) {
        const std::string ys = std::to_string(y);
        const std::string prior = std::to_string(y - 1);
        for (int q = 1; q <= 3; ++q) {
            const Filing f = quarterly_filing(y, q);
            if (instant) {
                rows.instant(f, ys + "-" + QUARTER_END[q], "CY" + ys + "Q" + std::to_string(q) + "I");
                // The comparative of a balance is the prior year end, not the same quarter a year
                // earlier. The three 10-Qs and the 10-K of a year therefore all repeat one date,
                // each under its own accession and with its own random value.
                rows.instant(f, prior + "-12-31", "");
            } else {
                rows.duration(f, ys + "-" + QUARTER_START[q], ys + "-" + QUARTER_END[q],
                              "CY" + ys + "Q" + std::to_string(q));
                rows.duration(f, prior + "-" + QUARTER_START[q], prior + "-" + QUARTER_END[q], "");
                // Second and third quarters also report the year to date, such as 2024-01-01 to
                // 2024-06-30. In the first quarter that span would equal the quarter row already
                // written.
                if (q > 1)
                    rows.duration(f, ys + "-01-01", ys + "-" + QUARTER_END[q], "");
            }
        }
        const Filing k = annual_filing(y);
        if (instant) {
            rows.instant(k, ys + "-12-31", "CY" + ys + "Q4I");
            rows.instant(k, prior + "-12-31", "");
        } else {
            rows.duration(k, ys + "-01-01", ys + "-12-31", "CY" + ys);
            rows.duration(k, prior + "-01-01", prior + "-12-31", "");
            // The fourth quarter has no 10-Q, so its row comes from the 10-K. It ends on the same
            // day as the full-year row, and only the start date and the frame tell the two apart.
            rows.duration(k, ys + "-10-01", ys + "-12-31", "CY" + ys + "Q4");
        }
    }
}

void concept_entry(std::string& out, std::mt19937_64& random, const std::string& name, const std::string& unit,
                   bool instant, int from, int to) {
    // Writes one complete member without a separating comma, which is left to the caller. The name
    // and unit go in unescaped, so they must not contain quotes or backslashes.
    out += "\"" + name + "\":{\"label\":\"" + name + " (label)\",\"description\":\"The amount of " + name +
           " as the taxonomy describes it, for the period or at the date reported.\",\"units\":{\"" + unit +
           "\":[";
    concept_rows(out, random, instant, from, to);
    out += "]}}";
}

struct Generated {
    std::string document;
    std::size_t concepts = 0;
    std::size_t rows = 0;
};

const Generated& generated() {
    // Built once, on the first call, and shared by all benchmarks here. They call this before
    // their timed loop, so generation is not measured, and the fixed seed gives every run the same
    // document.
    static const Generated g = [] {
        std::mt19937_64 random(7);
        Generated out;
        std::string& doc = out.document;
        doc = "{\"cik\":320193,\"entityName\":\"Example Corporation\",\"facts\":{\"dei\":{";
        // This concept is not included in the concepts counter, which counts us-gaap only, but its
        // rows are included in the row count taken over the whole text.
        concept_entry(doc, random, "EntityCommonStockSharesOutstanding", "shares", true, FIRST_YEAR, LAST_YEAR);
        doc += "},\"us-gaap\":{";
        bool first = true;
        const auto add = [&](const std::string& name, const std::string& unit, bool instant, int from, int to) {
            if (!first)
                doc += ",";
            first = false;
            concept_entry(doc, random, name, unit, instant, from, to);
            ++out.concepts;
        };
        // The metric concepts the filer uses, over all fifteen years.
        for (const research::MetricSpec& metric : research::metric_table("us-gaap")) {
            const std::string unit = metric.kind == research::UnitKind::monetary    ? "USD"
                                     : metric.kind == research::UnitKind::per_share ? "USD/shares"
                                                                                    : "shares";
            // Only the first concept listed for a metric is written, so that list must not be
            // empty.
            add(metric.concepts.front(), unit, metric.instant, FIRST_YEAR, LAST_YEAR);
        }
        // Everything else a filer tags, over spans of two to fifteen years.
        for (int c = 0; doc.size() < TARGET_BYTES; ++c) {
            // The span is 2 to 15 years and its end lies 0 to 2 years before LAST_YEAR. A span of
            // 5 shifted by 2 runs from 2018 to 2022; the longest span with the largest shift
            // starts in 2008.
            const int span = 2 + static_cast<int>(random() % 14);
            const int from = LAST_YEAR - span + 1 - static_cast<int>(random() % 3);
            add("OtherConcept" + std::to_string(c) + "IncreaseDecreaseInSomethingNet", "USD", random() % 3 == 0,
                from, std::min(LAST_YEAR, from + span - 1));
        }
        // Closes us-gaap, facts and the root object; dei was closed before us-gaap began.
        doc += "}}}";
        // Every row holds exactly one quoted accn key and nothing else in the text does, so
        // counting the key counts the rows.
        for (std::size_t at = doc.find("\"accn\""); at != std::string::npos; at = doc.find("\"accn\"", at + 1))
            ++out.rows;
        return out;
    }();
    return g;
}

const std::string SUBMISSIONS =
    R"({"cik":"0000320193","name":"Example Corporation","exchanges":["Nasdaq"],"sic":"3571",)"
    R"("sicDescription":"Electronic Computers","filings":{"recent":{"form":["10-K"],"filingDate":["2025-02-14"],)"
    R"("accessionNumber":["0000320193-25-000008"]}}})";

// Takes the facts by value and moves them in, so a caller with a temporary or a moved tree pays
// for no copy. The small submissions text is parsed on each call, and that cost is part of any
// timed body that calls this.
research::CompanyDocuments documents(json::Value facts) {
    research::CompanyDocuments docs;
    docs.symbol = "EXMP";
    docs.cik = "0000320193";
    docs.map_name = "Example Corporation";
    docs.companyfacts = std::move(facts);
    docs.submissions = json::parse(SUBMISSIONS);
    return docs;
}

std::string gzip(std::string_view data) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper, which is the format decode_gzip is given below.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound needs the initialised stream, and its worst-case size lets a single deflate
    // call with Z_FINISH take the whole input. The string is cut to the bytes written afterwards.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Takes a copy because it sorts. The index is rounded down without interpolation: of 200 samples,
// p99 reads index 197 (0.99 * 199 = 197.01) and p50 reads index 99.
double percentile_ms(std::vector<double> samples, double fraction) {
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

// Runs `body` once per iteration and reports the per-run p50 and p99 in milliseconds.
template <class Body> void timed(benchmark::State& state, Body&& body) {
    std::vector<double> samples;
    for (auto _ : state) {
        // Each run is timed separately because the library's own figure is an average over
        // iterations and cannot give percentiles. Objects local to the body are destroyed before
        // the second clock reading, so freeing them counts too.
        const auto start = Clock::now();
        body();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.counters["p50_ms"] = percentile_ms(samples, 0.50);
    state.counters["p99_ms"] = percentile_ms(samples, 0.99);
    state.counters["doc_MB"] = static_cast<double>(generated().document.size()) / 1e6;
    // Throughput is always stated in bytes of uncompressed JSON, also for gzip decoding and the
    // cache benchmarks, so the rates can be compared with each other.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(generated().document.size()));
}

json::Value research_facts(std::string_view bytes) {
    return json::parse_filtered(bytes, research::company_facts_member_wanted);
}

// The load's path: the document read with the research filter, then the snapshot.
void BM_FactsBytesToSnapshot(benchmark::State& state) {
    const std::string& bytes = generated().document;
    state.counters["concepts"] = static_cast<double>(generated().concepts);
    state.counters["rows"] = static_cast<double>(generated().rows);
    timed(state, [&] {
        // Parsing, gathering the documents and composing all happen inside the timed body. The
        // fixed time argument keeps the input identical from run to run.
        research::ResearchSnapshot s =
            research::compose_research_snapshot(documents(research_facts(bytes)), 0, "annual", core::UtcTime{});
        benchmark::DoNotOptimize(s);
    });
}
BENCHMARK(BM_FactsBytesToSnapshot)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_FactsBytesToSnapshotQuarterly(benchmark::State& state) {
    const std::string& bytes = generated().document;
    timed(state, [&] {
        research::ResearchSnapshot s = research::compose_research_snapshot(documents(research_facts(bytes)), 0,
                                                                           "quarterly", core::UtcTime{});
        benchmark::DoNotOptimize(s);
    });
}
BENCHMARK(BM_FactsBytesToSnapshotQuarterly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// For comparison: the whole document built as a tree first.
void BM_FactsBytesToSnapshotWholeTree(benchmark::State& state) {
    const std::string& bytes = generated().document;
    timed(state, [&] {
        research::ResearchSnapshot s =
            research::compose_research_snapshot(documents(json::parse(bytes)), 0, "annual", core::UtcTime{});
        benchmark::DoNotOptimize(s);
    });
}
BENCHMARK(BM_FactsBytesToSnapshotWholeTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FilteredParseOnly(benchmark::State& state) {
    const std::string& bytes = generated().document;
    timed(state, [&] {
        json::Value v = research_facts(bytes);
        benchmark::DoNotOptimize(v);
    });
}
BENCHMARK(BM_FilteredParseOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParseOnly(benchmark::State& state) {
    const std::string& bytes = generated().document;
    timed(state, [&] {
        json::Value v = json::parse(bytes);
        benchmark::DoNotOptimize(v);
    });
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ComposeOnly(benchmark::State& state) {
    // The documents are prepared once outside the loop, so only composing is timed; together with
    // BM_FilteredParseOnly this splits the full load into its two halves.
    const research::CompanyDocuments docs = documents(research_facts(generated().document));
    timed(state, [&] {
        research::ResearchSnapshot s = research::compose_research_snapshot(docs, 0, "annual", core::UtcTime{});
        benchmark::DoNotOptimize(s);
    });
}
BENCHMARK(BM_ComposeOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GzipDecode(benchmark::State& state) {
    // Compressed once before timing, so only the decoding is measured.
    const std::string compressed = gzip(generated().document);
    state.counters["gzip_MB"] = static_cast<double>(compressed.size()) / 1e6;
    timed(state, [&] {
        std::string out = net::decode_gzip(compressed, 128u * 1024 * 1024);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_GzipDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        // The random suffix keeps folders of separate runs or benchmarks from being shared.
        path = std::filesystem::temp_directory_path() /
               ("kelvoro_bench_research_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        // The error_code overload reports a failed removal through its argument instead of
        // throwing, which from a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// Serves only as the cache key here; put and get must use the same string or the read misses.
const std::string FACTS_URL = "https://data.sec.gov/api/xbrl/companyfacts/CIK0000320193.json";

void BM_CacheHitToSnapshot(benchmark::State& state) {
    // Declared before the cache so that it is destroyed after it, and the folder is removed only
    // once the cache object is gone.
    TempFolder folder;
    research::ResearchCache cache(folder.path / "research_cache");
    // The whole document is stored and the filter is applied on reading, so each hit still has the
    // full entry to narrow.
    cache.put(FACTS_URL, json::parse(generated().document));
    timed(state, [&] {
        std::optional<json::Value> hit = cache.get(FACTS_URL, research::company_facts_member_wanted);
        // A miss stops the benchmark with an error, since there would be no facts to compose and
        // dereferencing the empty optional is undefined.
        if (!hit)
            throw std::runtime_error("cache miss");
        research::ResearchSnapshot s =
            research::compose_research_snapshot(documents(std::move(*hit)), 0, "annual", core::UtcTime{});
        benchmark::DoNotOptimize(s);
    });
}
BENCHMARK(BM_CacheHitToSnapshot)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CacheWrite(benchmark::State& state) {
    TempFolder folder;
    research::ResearchCache cache(folder.path / "research_cache");
    const json::Value document = json::parse(generated().document);
    // Every iteration stores the same document under the same key, so from the second one on an
    // entry for that key has already been put.
    timed(state, [&] { cache.put(FACTS_URL, document); });
}
BENCHMARK(BM_CacheWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
