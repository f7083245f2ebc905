// A long watchlist at start: planning the stream subscriptions of every watched symbol (once per
// re-plan of the live runtime), ordering the ribbon's chips from them (once per ribbon push) and
// reading the list back from watchlists.json. Each runs over 1,000 to 50,000 symbols and reports
// its complexity: all three must grow linearly with the list.
#include "app/presentation/live_views.h"
#include "app/streaming/subscriptions.h"
#include "app/watchlists/watchlist_store.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace streaming = kelvoro::streaming;
namespace presentation = kelvoro::presentation;
namespace watchlists = kelvoro::watchlists;

// Distinct stream symbols with a repeat every tenth, and an invalid one every hundredth: the
// planner's three paths.
std::vector<std::string> symbols(std::size_t count) {
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 100 == 99)
            out.push_back("BAD/" + std::to_string(i));
        else if (i % 10 == 9)
            out.push_back(out[i - 5]);
        else
            out.push_back("S" + std::to_string(i));
    }
    return out;
}

void BM_PlanWithoutLimit(benchmark::State& state) {
    const std::vector<std::string> list = symbols(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(streaming::plan_ticker_subscriptions(list, std::nullopt));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlanWithoutLimit)->RangeMultiplier(5)->Range(1000, 50000)->Complexity(benchmark::oN);

void BM_PlanWithTheStreamLimit(benchmark::State& state) {
    const std::vector<std::string> list = symbols(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(streaming::plan_ticker_subscriptions(list, 50));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlanWithTheStreamLimit)->RangeMultiplier(5)->Range(1000, 50000)->Complexity(benchmark::oN);

void BM_RibbonChipOrder(benchmark::State& state) {
    const std::vector<std::string> list = symbols(static_cast<std::size_t>(state.range(0)));
    const streaming::TickerSubscriptionPlan plan = streaming::plan_ticker_subscriptions(list, std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(presentation::ticker_chip_order(list, plan, "AAPL"));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RibbonChipOrder)->RangeMultiplier(5)->Range(1000, 50000)->Complexity(benchmark::oN);

// The read of one list of that length (the load keeps the first MAX_WATCHLIST_SYMBOLS).
void BM_ParseOneLongList(benchmark::State& state) {
    watchlists::WatchlistRecord record{"big", "Big", symbols(static_cast<std::size_t>(state.range(0)))};
    const std::string bytes = watchlists::WatchlistStore::serialize({record});
    for (auto _ : state) {
        bool over = false;
        benchmark::DoNotOptimize(watchlists::WatchlistStore::parse("watchlists.json", bytes, &over));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseOneLongList)->RangeMultiplier(5)->Range(1000, 50000)->Complexity(benchmark::oN);

} // namespace
