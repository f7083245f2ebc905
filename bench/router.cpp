// What the router itself costs a caller: a quote whose only adapter answers at once (cache
// disabled, so every call ranks, races on the quote pool, validates and records), a race of three
// whose winner answers after 1 ms (the race must end when the winner answers, not at the next
// 25 ms slice), and a cache hit. Goals: overhead p50 under 50 us; the 1-ms race under 2 ms.
#include "app/market_data/router.h"
#include "app/market_data/registry.h"
#include "support/fake_adapter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

namespace md = kelvoro::market_data;
namespace fakes = kelvoro::fakes;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::shared_ptr<fakes::FakeAdapter> quote_adapter(const std::string& id) {
    return std::make_shared<fakes::FakeAdapter>(
        fakes::make_descriptor(id, {md::AssetClass::EQUITY}, {md::Capability::QUOTE}, true, false, 4));
}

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

void BM_QuoteOverheadSingleImmediateAdapter(benchmark::State& state) {
    md::FabricRegistry registry;
    auto adapter = quote_adapter("yahoo");
    adapter->set_cache_ttl_seconds(0);
    registry.register_adapter(adapter);
    md::MarketDataRouter router(registry);
    std::vector<double> samples;
    samples.reserve(10000);
    for (auto _ : state) {
        const md::FabricRequest request = fakes::make_request("AAPL");
        const auto start = Clock::now();
        benchmark::DoNotOptimize(router.fetch(request));
        const auto elapsed = Clock::now() - start;
        samples.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    report(state, samples);
}
BENCHMARK(BM_QuoteOverheadSingleImmediateAdapter)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_RaceOfThreeWinnerAfterOneMillisecond(benchmark::State& state) {
    md::FabricRegistry registry;
    auto winner = quote_adapter("alpha");
    auto slow_a = quote_adapter("beta");
    auto slow_b = quote_adapter("gamma");
    for (auto& adapter : {winner, slow_a, slow_b}) {
        adapter->set_cache_ttl_seconds(0);
        registry.register_adapter(adapter);
    }
    winner->set_default_step(fakes::FakeStep::answer(1ms));
    md::MarketDataRouter router(registry);
    std::vector<double> samples;
    for (auto _ : state) {
        // The losers answer only after the race, so they never win and never hold a worker into
        // the next round.
        auto release = std::make_shared<fakes::ManualEvent>();
        slow_a->set_default_step(fakes::FakeStep::held(release));
        slow_b->set_default_step(fakes::FakeStep::held(release));
        const md::FabricRequest request = fakes::make_request("AAPL");
        const auto start = Clock::now();
        const md::FabricResult result = router.fetch(request, md::FetchOptions{.budget_seconds = 3.0});
        const auto elapsed = Clock::now() - start;
        benchmark::DoNotOptimize(result);
        if (result.provider_id != "alpha") {
            state.SkipWithError(("the slower adapter " + result.provider_id + " won").c_str());
            break;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        release->set();
        // A loser whose attempt had not begun when the race ended never runs at all.
        slow_a->wait_for_finished(slow_a->calls(), 10s);
        slow_b->wait_for_finished(slow_b->calls(), 10s);
    }
    report(state, samples);
}
BENCHMARK(BM_RaceOfThreeWinnerAfterOneMillisecond)
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_CacheHit(benchmark::State& state) {
    md::FabricRegistry registry;
    registry.register_adapter(quote_adapter("yahoo"));
    md::MarketDataRouter router(registry);
    router.fetch(fakes::make_request("AAPL"));
    std::vector<double> samples;
    samples.reserve(100000);
    for (auto _ : state) {
        const md::FabricRequest request = fakes::make_request("AAPL");
        const auto start = Clock::now();
        benchmark::DoNotOptimize(router.fetch(request));
        const auto elapsed = Clock::now() - start;
        samples.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    report(state, samples);
}
BENCHMARK(BM_CacheHit)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
