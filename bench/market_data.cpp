// What a quote costs the caller of the market-data service when the provider answers at once:
// request building, the router's race on its quote pool, validation and the conversion into
// a QuoteSnapshot. Two paths: an adapter that answers with a mapping at once, and a cache hit. The cache is emptied before each
// timed miss, outside the timing. Goal: quote overhead under 100 us (p50 and p99 reported).
#include "app/market_data/market_data_service.h"
#include "app/market_data/registry.h"
#include "app/market_data/router.h"
#include "support/fake_adapter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace md = kelvoro::market_data;
namespace fakes = kelvoro::fakes;
using Clock = std::chrono::steady_clock;

double percentile_us(std::vector<double> samples, double fraction) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

void report(benchmark::State& state, const std::vector<double>& samples_us) {
    state.counters["p50_us"] = percentile_us(samples_us, 0.50);
    state.counters["p99_us"] = percentile_us(samples_us, 0.99);
}

template <class Call> void time_calls(benchmark::State& state, md::MarketDataRouter& router, bool clear, Call call) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        if (clear) {
            router.cache().clear();
        }
        const auto start = Clock::now();
        benchmark::DoNotOptimize(call());
        const auto elapsed = Clock::now() - start;
        samples.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    report(state, samples);
}

void BM_ServiceQuoteImmediateAdapter(benchmark::State& state) {
    md::FabricRegistry registry;
    auto adapter = std::make_shared<fakes::FakeAdapter>(
        fakes::make_descriptor("yahoo", {md::AssetClass::EQUITY}, {md::Capability::QUOTE}, true, false, 4));
    adapter->set_cache_ttl_seconds(15);
    registry.register_adapter(adapter);
    md::MarketDataRouter router(registry);
    md::FabricMarketDataService service(router);
    time_calls(state, router, true, [&] { return service.fetch_quote("AAPL"); });
}
BENCHMARK(BM_ServiceQuoteImmediateAdapter)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ServiceQuoteCacheHit(benchmark::State& state) {
    md::FabricRegistry registry;
    auto adapter = std::make_shared<fakes::FakeAdapter>(
        fakes::make_descriptor("yahoo", {md::AssetClass::EQUITY}, {md::Capability::QUOTE}, true, false, 4));
    adapter->set_cache_ttl_seconds(3600);
    registry.register_adapter(adapter);
    md::MarketDataRouter router(registry);
    md::FabricMarketDataService service(router);
    service.fetch_quote("AAPL");
    time_calls(state, router, false, [&] { return service.fetch_quote("AAPL"); });
}
BENCHMARK(BM_ServiceQuoteCacheHit)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
