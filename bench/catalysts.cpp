// The catalyst path's GUI-thread work after every ingest: correlating the runtime's full cache
// (1000 events with realistic titles) and writing catalysts.json for it, the serialisation apart
// from the write with its flush. Goals: correlate p50 under 5 ms, serialisation under 5 ms. The
// per-row display helpers (safe_source_url, human_event_title) are reported per call.
//
// Run with --benchmark_repetitions=N to read the median (p50) of the aggregate rows.
#include "app/catalysts/catalyst_store.h"
#include "app/catalysts/correlator.h"
#include "app/catalysts/display.h"
#include "app/catalysts/normalizer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using kelvoro::catalysts::NormalizeOptions;
using kelvoro::models::CatalystEvent;

// Built once, on the first call, and then shared by reference for the rest of the program. The
// benchmarks call it before their loops, so building it is never timed.
const std::vector<CatalystEvent>& full_cache() {
    static const std::vector<CatalystEvent> events = [] {
        // A fixed seed, with plain modulo instead of the library's distributions, gives the same
        // events with every standard library. The draws form one sequence, so adding or removing
        // one changes all the events after it.
        std::mt19937 random(42);
        const char* companies[][2] = {{"AAPL", "Apple Inc."},     {"MSFT", "MICROSOFT CORP"},
                                      {"NVDA", "NVIDIA CORP"},    {"AMZN", "AMAZON COM INC"},
                                      {"TSLA", "Tesla, Inc."},    {"META", "Meta Platforms, Inc."},
                                      {"JPM", "JPMORGAN CHASE & CO"}, {"XOM", "EXXON MOBIL CORP"},
                                      {"GOOGL", "Alphabet Inc."}, {"BRK-B", "BERKSHIRE HATHAWAY INC"}};
        // Repeated entries act as weights: "4" fills three of the ten places, so about 30% of the
        // filings get it.
        const char* forms[] = {"4", "4", "4", "8-K", "10-Q", "10-K", "144", "424B2", "S-3", "SC 13G/A"};
        const char* statuses[] = {"HALTED", "RESUMPTION PENDING", "RESUMED"};
        const char* policy_titles[] = {
            "Fact Sheet: President Signs Executive Order on Critical Mineral Supply Chains",
            "Proclamation on Adjusting Imports of Steel into the United States",
            "Memorandum on Export Controls for Advanced Semiconductors",
            "Statement on the Senate Passage of the Infrastructure Bill",
            "Remarks on the Economy and New Tariff Measures",
        };
        const char* bills[] = {"Lower Energy Costs Act", "American Innovation and Jobs Act",
                               "Securities Fraud Enforcement Improvements Act", "Tariff Relief Act of 2026",
                               "Consumer Data Privacy and Security Act"};
        std::vector<CatalystEvent> out;
        // The newest possible time in the set. It is a constant and not the clock, so the data
        // does not change from day to day.
        const auto published = kelvoro::core::UtcTime{kelvoro::core::Microseconds{1'797'271'509'000'000LL}};
        for (int i = 0; i < 1000; ++i) {
            // Made anew for each event, so that a summary or metadata set for one kind cannot
            // carry over into the next.
            NormalizeOptions options;
            options.received_at = published;
            // Goes back 0 to 19,999 minutes, just under 14 days, so the events are not in time
            // order.
            const auto when = published - std::chrono::minutes{static_cast<int>(random() % 20000)};
            CatalystEvent event;
            // One draw picks the kind: 0 to 5 is an SEC filing (about 60%), 6 a trading halt
            // (10%), 7 and 8 a White House item (20%), 9 a bill (10%).
            const unsigned kind = random() % 10;
            if (kind < 6) {
                const auto& company = companies[random() % 10];
                const std::string form = forms[random() % 10];
                options.retention = "metadata_only";
                // The index serves as the accession and also ends the URL, which keeps filings
                // apart even when company and form are the same.
                options.metadata = {{"form", form}, {"cik", "0000320193"}, {"accession", std::to_string(i)}};
                event = kelvoro::catalysts::normalize_event(
                    "SEC", "https://www.sec.gov/Archives/edgar/data/320193/0000320193260" + std::to_string(i) + "/",
                    when, std::string(company[1]) + " filed " + form, options);
                // These fields are set after the call because normalize_event's result replaces
                // the whole event; set earlier, they would be lost.
                event.symbols = {company[0]};
                event.company_names = {company[1]};
                event.category = "sec_filing";
                event.urgency = "high";
            } else if (kind < 7) {
                const std::string symbol = companies[random() % 10][0];
                // i % 10 keeps the minute to one digit, so the times run from 10:00 to 10:09.
                options.summary = "Trading halt code T1 (news pending) at 10:0" + std::to_string(i % 10);
                options.retention = "summary_allowed";
                const std::string status = statuses[random() % 3];
                options.metadata = {{"official_status", status}};
                // All halts share one URL, and ten symbols with three statuses allow only 30
                // titles, so many halts differ in little but their time.
                event = kelvoro::catalysts::normalize_event(
                    "Nasdaq Trader", "https://www.nasdaqtrader.com/trader.aspx?id=TradeHalts", when,
                    status + " \xe2\x80\x94 " + symbol, options);
                event.symbols = {symbol};
                event.urgency = "critical";
                event.relevance = kelvoro::models::Relevance::high;
            } else if (kind < 9) {
                // Unlike the filings and halts, the policy items and bills get no symbols here;
                // their titles are the text there is to match.
                options.metadata = {{"section", "Presidential Actions"}};
                event = kelvoro::catalysts::normalize_event(
                    "White House", "https://www.whitehouse.gov/presidential-actions/" + std::to_string(i) + "/",
                    when, policy_titles[random() % 5], options);
            } else {
                // The roll number follows the index, so event 7 reads "Roll no. 107" and no two
                // bills share a summary.
                options.summary = "Passed House (Roll no. " + std::to_string(100 + i) + ").";
                options.retention = "summary_allowed";
                options.metadata = {{"stage", "passed_house"}};
                event = kelvoro::catalysts::normalize_event(
                    "Congress.gov", "https://www.congress.gov/bill/119th-congress/house-bill/" + std::to_string(i),
                    when, bills[random() % 5], options);
            }
            out.push_back(std::move(event));
        }
        return out;
    }();
    return events;
}

void BM_Correlate1000(benchmark::State& state) {
    const auto& events = full_cache();
    // Default-constructed once outside the loop, so the time includes building the correlator but
    // not the catalogue.
    const kelvoro::catalysts::SymbolCatalog catalog;
    // AAPL is left out because it is passed on its own to correlate. GOOGL and BRK-B are in
    // neither place, so some filings and halts concern a symbol that is not followed.
    const kelvoro::catalysts::TextSet watchlist = {"MSFT", "NVDA", "AMZN", "TSLA", "META", "JPM", "XOM"};
    for (auto _ : state) {
        // The runtime builds one correlator per publication.
        kelvoro::catalysts::CatalystCorrelator correlator(catalog);
        auto result = correlator.correlate(events, "AAPL", watchlist, {});
        benchmark::DoNotOptimize(result);
    }
    // Counts events, not calls, so the reported rate is events per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
BENCHMARK(BM_Correlate1000)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_CatalystFileBytes1000(benchmark::State& state) {
    const auto& events = full_cache();
    for (auto _ : state) {
        auto bytes = kelvoro::catalysts::catalyst_file_bytes(events, 1000);
        benchmark::DoNotOptimize(bytes);
    }
    // Serialises once more after the loop just to learn the size, which adds nothing to the
    // measured time.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(kelvoro::catalysts::catalyst_file_bytes(events, 1000).size()));
}
BENCHMARK(BM_CatalystFileBytes1000)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

// Serialisation plus the write through the temporary, fsync and rename, in a scratch folder
// under the system temporary directory (the disk's flush dominates).
void BM_CatalystStoreSave1000(benchmark::State& state) {
    const auto& events = full_cache();
    // mkdtemp needs the six X at the very end and overwrites them in place, hence a string that
    // can be modified.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvoro-bench-XXXXXX").string();
    // On failure the benchmark is reported as an error and returns before the loop, with no folder
    // to remove.
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    // Copied only after mkdtemp has filled in the real name; an earlier copy would still hold the
    // X pattern.
    const std::filesystem::path folder = pattern;
    const kelvoro::catalysts::CatalystStore store(folder / "catalysts.json");
    for (auto _ : state) {
        // Every save goes to the same path, so all but the first replace an existing file.
        store.save(events);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CatalystStoreSave1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SafeSourceUrl(benchmark::State& state) {
    // The mix covers a plain URL, upper-case scheme and host with a fragment, a query, a host
    // outside the official sources, plain http and an IPv6 literal. The result is an average over
    // these six, so changing the list changes the figure.
    const std::vector<std::string> urls = {
        "https://www.sec.gov/Archives/edgar/data/320193/000032019326000001/",
        "HTTPS://WWW.NASDAQTRADER.COM/trader.aspx?id=TradeHalts#halts",
        "https://www.congress.gov/bill/119th-congress/house-bill/1234?s=1&r=2",
        "https://news.example.com/markets/2026/12/14/some-long-article-slug-about-the-market",
        "http://www.sec.gov/",
        "https://[2001:db8::1]/path",
    };
    kelvoro::catalysts::SafeUrlOptions official;
    official.official_only = true;
    std::size_t i = 0;
    for (auto _ : state) {
        auto result = kelvoro::catalysts::safe_source_url(urls[i++ % urls.size()], official);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SafeSourceUrl);

void BM_HumanEventTitle(benchmark::State& state) {
    // Holds titles in the "company filed form" shape that full_cache builds, a long headline, an
    // upper-case name with an underscore, and one with a two-byte UTF-8 letter. The time is again
    // the average over the list.
    const std::vector<std::string> titles = {
        "Apple Inc. filed 4", "MICROSOFT CORP filed 8-K", "NVIDIA CORP filed 424B2",
        "Fact Sheet: President Signs Executive Order on Critical Mineral Supply Chains",
        "QUARTERLY_REPORT", "Caf\xc3\xa9 Holdings S.A. filed DEF 14A"};
    std::size_t i = 0;
    for (auto _ : state) {
        auto result = kelvoro::catalysts::human_event_title(titles[i++ % titles.size()]);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_HumanEventTitle);

} // namespace
