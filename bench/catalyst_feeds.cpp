// The official feeds' parsers and the catalyst runtime's ingest on the GUI thread.
// - parse_submissions of a company with 1,000 recent filings (most pass the form filter);
// - each RSS parser on a feed of 200 items;
// - ingest of a 2,000-event SEC batch into a full cache of 1,000 (merge, evict, save, correlate,
//   alert), goal p50 under 16 ms without the disk flush: the event file in /dev/shm (a RAM file
//   system, where the flush costs nothing) against the same on the disk's temporary folder.
#include "app/application/catalyst_runtime.h"
#include "app/catalysts/feeds/rss_feeds.h"
#include "app/catalysts/feeds/sec_submissions.h"
#include "app/core/json.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kelvoro;

// The parse result is dereferenced unchecked, so the literal must stay a valid ISO time. Fixing it
// gives the parsers the same input on every run.
const core::UtcTime RECEIVED = *core::parse_iso_utc("2024-03-09T08:00:00+00:00");

// Writes the JSON by hand as three parallel arrays: index i in each describes one filing, so every
// pass of the loop must add to all three. The name goes in unescaped and must hold no quote or
// backslash.
std::string submissions_document(const std::string& name, int cik, int filings, int seed) {
    static const char* FORMS[] = {"4", "4", "4", "144", "8-K", "10-Q", "SC 13G", "424B2", "S-8", "3", "DEF 14A", "4/A"};
    std::string forms, accessions, dates;
    for (int i = 0; i < filings; ++i) {
        const char* sep = i ? ", " : "";
        // The seed shifts the cycle of twelve forms: with seed 1, filing 0 is "4" and filing 2 is
        // "144".
        forms += sep + std::string("\"") + FORMS[(i + seed) % 12] + "\"";
        // Seed and index together keep the numbers distinct between batches: CIK 320193, seed 1,
        // filing 0 gives 000320193-21-100000. Without the seed, a later batch would repeat the
        // numbers of the first.
        accessions += sep + std::string("\"000") + std::to_string(cik) + "-2" + std::to_string(seed) + "-" +
                      std::to_string(100000 + i) + "\"";
        // Days stop at 28 so that the date exists in every month, which makes a year 28 x 12 = 336
        // filings: filing 335 is dated 2024-12-28 and filing 336 is dated 2023-01-01.
        const int day = 1 + i % 28, month = 1 + (i / 28) % 12, year = 2024 - i / 336;
        dates += sep + std::string("\"") + std::to_string(year) + "-" + (month < 10 ? "0" : "") +
                 std::to_string(month) + "-" + (day < 10 ? "0" : "") + std::to_string(day) + "\"";
    }
    return "{\"cik\": \"" + std::to_string(cik) + "\", \"name\": \"" + name + "\", \"filings\": {\"recent\": {\"form\": [" +
           forms + "], \"accessionNumber\": [" + accessions + "], \"filingDate\": [" + dates + "]}}}";
}

std::string rss(int items, bool halts) {
    std::string body = "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:ndaq=\"http://www.nasdaqtrader.com/\"><channel>";
    for (int i = 0; i < items; ++i) {
        body += "<item><title>" + std::string(halts ? "SYM" : "Statement on item number ") + std::to_string(i) +
                "</title><link>https://www.example.test/item/" + std::to_string(i) +
                "</link><pubDate>Fri, 01 Mar 2024 14:30:00 -0000</pubDate>";
        // The ndaq prefix is legal only because the root element above declares its namespace; the
        // two must change together.
        if (halts)
            body += "<ndaq:IssueSymbol>SYM" + std::to_string(i) +
                    "</ndaq:IssueSymbol><description><![CDATA[Halt reason LUDP. Resumption quote 10:05]]></description>";
        else
            body += "<category>Briefing Room</category><description>A longer text that is not kept.</description>";
        body += "</item>";
    }
    return body + "</channel></rss>";
}

void BM_parse_submissions_1000_filings(benchmark::State& state) {
    // The text is built and parsed as JSON before the loop, so the time is that of
    // parse_submissions alone.
    const json::Object payload = json::parse(submissions_document("Apple Inc.", 320193, 1000, 1)).as_object();
    std::size_t events = 0;
    for (auto _ : state) {
        auto parsed = feeds::sec::parse_submissions(payload, "AAPL", RECEIVED);
        events = parsed.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_parse_submissions_1000_filings)->Unit(benchmark::kMillisecond);

void BM_parse_halt_rss_200_items(benchmark::State& state) {
    const std::string body = rss(200, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(feeds::nasdaq_halts::parse_halt_rss(body, RECEIVED));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_parse_halt_rss_200_items)->Unit(benchmark::kMillisecond);

void BM_parse_white_house_feed_200_items(benchmark::State& state) {
    const std::string body = rss(200, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(feeds::white_house::parse_feed(body, RECEIVED));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_parse_white_house_feed_200_items)->Unit(benchmark::kMillisecond);

// Two large companies' filings: 2,000 distinct events per poll, as the SEC collection returns.
application::EventList sec_batch(int seed) {
    application::EventList batch;
    // Only the first entry spells out the tuple; the second is converted to the type deduced from
    // it.
    for (auto [name, cik, symbol] : {std::tuple{"Apple Inc.", 320193, "AAPL"}, {"MICROSOFT CORP", 789019, "MSFT"}}) {
        // 2,400 filings hold each of the twelve form slots 200 times, so the form filter must pass
        // at least five slots for 1,000 events to remain.
        const json::Object payload = json::parse(submissions_document(name, cik, 2400, seed)).as_object();
        auto events = feeds::sec::parse_submissions(payload, symbol, RECEIVED);
        // The min lets resize only shrink the list; a bare 1,000 would pad a shorter one with
        // empty events.
        events.resize(std::min<std::size_t>(events.size(), 1000));
        batch.insert(batch.end(), events.begin(), events.end());
    }
    return batch;
}

void ingest_benchmark(benchmark::State& state, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // Declared before the runtime because the alert callback refers to it, so it must be destroyed
    // later.
    std::size_t alerts = 0;
    // The callback that takes a function runs it at once on the calling thread, so work handed to
    // it during an ingest counts in the timed call. The collection callback only returns an empty
    // future.
    application::CatalystRuntime runtime(
        {}, [](std::function<application::EventList()>) { return application::CollectionFuture(); },
        [](std::function<void()> f) { f(); }, catalysts::SymbolCatalog{},
        catalysts::CatalystStore(folder / "catalysts.json"), [](const auto& list) { benchmark::DoNotOptimize(list); },
        [&](alerts::AlertType, const std::string&, const std::string&, const std::string&,
            const std::optional<std::string>&, core::UtcTime) { ++alerts; },
        {});
    // These are the two symbols that sec_batch parses its filings for.
    runtime.set_context("AAPL", {"MSFT"});
    runtime.ingest(sec_batch(0)); // a full cache
    // Batches made before timing; alternating them keeps every ingest a full merge and eviction.
    const application::EventList batches[] = {sec_batch(1), sec_batch(2)};
    int i = 0;
    for (auto _ : state)
        runtime.ingest(batches[i++ % 2]);
    state.counters["batch"] = static_cast<double>(batches[0].size());
    state.counters["cached"] = static_cast<double>(runtime.cached_events().size());
    // Each call of this function creates its folder and removes it again, so the next repetition
    // does not find this one's event file.
    std::filesystem::remove_all(folder);
}

void BM_ingest_2000_sec_events_ram_file(benchmark::State& state) {
    ingest_benchmark(state, "/dev/shm/kelvoro-bench-catalysts");
}
// The median row is the median of five repetition means, not of single ingests.
BENCHMARK(BM_ingest_2000_sec_events_ram_file)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// Differs from the RAM case only in the folder, so the gap between the two is the cost of the file
// system. It vanishes where the temporary folder is itself in RAM.
void BM_ingest_2000_sec_events_disk_file(benchmark::State& state) {
    ingest_benchmark(state, std::filesystem::temp_directory_path() / "kelvoro-bench-catalysts");
}
BENCHMARK(BM_ingest_2000_sec_events_disk_file)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

} // namespace
