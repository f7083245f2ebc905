// AnalystService::load answered from the cache for both services (one credential read, one
// cache row read and the value conversion per service, no request), as the Research page's
// analyst task runs it on every visit of a symbol within the data lifetimes. Reports the median
// and 95th percentile of single loads next to the mean.
// Two settings: with no other connection open, every load's connections create, checkpoint and
// delete the write-ahead log (most of the cost); with the store's own connection held open for
// the run, as the application holds it, the log stays and a load is reads only.
#include "app/core/clock.h"
#include "app/historical_store/historical_store.h"
#include "app/research/analyst/analyst_service.h"
#include "support/in_memory_credential_store.h"
#include "support/scratch_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace analyst = kelvoro::research::analyst;
namespace json = kelvoro::json;

// A client that must never be asked: every load is answered from the cache.
class UnusedClient final : public analyst::AnalystClient {
public:
    UnusedClient(std::string_view provider, std::string_view dataset) : _provider(provider), _dataset(dataset) {}
    std::string_view provider_id() const override { return _provider; }
    std::string_view dataset() const override { return _dataset; }
    analyst::AnalystFetch fetch(std::string_view, std::string_view) const override {
        throw std::logic_error("the cached load made a request");
    }

private:
    std::string_view _provider;
    std::string_view _dataset;
};

struct Fixture {
    explicit Fixture(bool hold_store) {
        store.emplace(path);
        if (!hold_store)
            store.reset();
        credentials.save(kelvoro::security::ProviderCredentials("finnhub", {{"api_key", "fh"}}));
        credentials.save(kelvoro::security::ProviderCredentials("alpha_vantage", {{"api_key", "av"}}));
        const auto now = kelvoro::core::system_utc_clock().now();
        const analyst::AnalystCacheRepository cache(path);
        cache.put("finnhub", "AAPL", "recommendation_trends",
                  analyst::AnalystPayload{{"Strong Buy", json::Value(13)},
                                          {"Buy", json::Value(24)},
                                          {"Hold", json::Value(7)},
                                          {"Sell", json::Value(0)},
                                          {"Strong Sell", json::Value(0)},
                                          {"Total Analysts", json::Value(44)},
                                          {"Recommendation Period", json::Value("2026-12-01")},
                                          {"Retrieved At", json::Value("2026-12-14T18:05:09+00:00")}},
                  now, now + std::chrono::hours(6));
        analyst::AnalystPayload estimates;
        for (const char* horizon : {"Current-year", "Next-year", "Current-quarter", "Next-quarter"}) {
            const std::string h = horizon;
            estimates.set(h + " EPS Estimate", json::Value("7.25"));
            estimates.set(h + " Analyst Count", json::Value("31"));
            estimates.set(h + " Revenue Estimate", json::Value("400000000000.00"));
            estimates.set(h + " Revisions Up (30d)", json::Value("4"));
            estimates.set(h + " Revisions Down (30d)", json::Value("1"));
            estimates.set(h + " Period", json::Value("2026-09-30"));
        }
        estimates.set("Retrieved At", json::Value("2026-12-14T18:05:09+00:00"));
        cache.put("alpha_vantage", "AAPL", "earnings_estimates", estimates, now, now + std::chrono::hours(24));
    }

    kelvoro::testing::ScratchFolder folder{"kelvoro-bench-analyst-"};
    std::filesystem::path path = folder.path() / "history.sqlite";
    std::optional<kelvoro::historical_store::HistoricalStore> store;
    kelvoro::testsupport::InMemoryCredentialStore credentials;
    analyst::AnalystService service{
        path, credentials,
        analyst::AnalystServiceOptions{
            .finnhub = std::make_shared<UnusedClient>("finnhub", "recommendation_trends"),
            .alpha_vantage = std::make_shared<UnusedClient>("alpha_vantage", "earnings_estimates"),
            .clock = nullptr}};
};

void BM_AnalystLoadFromCache(benchmark::State& state) {
    Fixture fixture(state.range(0) != 0);
    std::vector<double> samples;
    samples.reserve(100000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = fixture.service.load("AAPL");
        const auto end = std::chrono::steady_clock::now();
        if (result.values.size() != 31)
            std::abort();
        benchmark::DoNotOptimize(result);
        samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_us"] = samples[samples.size() / 2];
        state.counters["p95_us"] = samples[samples.size() * 95 / 100];
    }
}
// Argument 0: no other connection open; 1: the store's connection held open.
BENCHMARK(BM_AnalystLoadFromCache)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
