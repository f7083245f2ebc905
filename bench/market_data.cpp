// What a quote costs the caller of the market-data service when the provider answers at once:
// request building, the router's race on its quote pool, validation and the conversion into
// a QuoteSnapshot. Four paths: an adapter that answers with a mapping (no HTTP at all), the
// Coinbase Exchange adapter and the Yahoo bridge over an HTTP client that answers at once (JSON
// transport, parsing and the adapter's own conversion included), and a cache hit. The cache is
// emptied before each timed miss, outside the timing. Goal: quote overhead under 100 us (p50 and
// p99 reported).
#include "app/core/time.h"
#include "app/market_data/default_catalog.h"
#include "app/market_data/execution_gate.h"
#include "app/market_data/market_data_service.h"
#include "app/market_data/registry.h"
#include "app/market_data/router.h"
#include "app/net/http_client.h"
#include "app/providers/provider_registry.h"
#include "support/fake_adapter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace md = kelvoro::market_data;
namespace fakes = kelvoro::fakes;
namespace net = kelvoro::net;
namespace core = kelvoro::core;
namespace providers = kelvoro::providers;
using Clock = std::chrono::steady_clock;

// Gate time that the benchmark moves on by a whole second before each call, outside the timing.
// The real adapters keep a spacing between requests (0.1 s for Coinbase Exchange, 0.5 s for
// Yahoo): on the steady clock every timed call would wait that long, and ten thousand of them
// would take a quarter of an hour to measure the spacing rather than the service.
class SteppedGateClock final : public md::GateClock {
public:
    core::MonotonicTime now() const override {
        return core::MonotonicTime{std::chrono::nanoseconds{_now_ns.load(std::memory_order_acquire)}};
    }
    void wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
              std::chrono::nanoseconds timeout) override {
        condition.wait_for(lock, std::min<std::chrono::nanoseconds>(timeout, std::chrono::milliseconds{1}));
    }
    void step() { _now_ns.fetch_add(std::chrono::nanoseconds{std::chrono::seconds{1}}.count(), std::memory_order_acq_rel); }

private:
    std::atomic<std::int64_t> _now_ns{std::chrono::nanoseconds{std::chrono::hours{1000}}.count()};
};

std::string now_iso() {
    return core::to_iso(core::UtcTime{std::chrono::floor<core::Microseconds>(std::chrono::system_clock::now())});
}

std::int64_t now_unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Answers every request at once with a fresh Coinbase Exchange ticker or Yahoo chart quote,
// whichever host was asked.
class ImmediateQuoteClient final : public net::HttpClient {
public:
    net::HttpResponse send(const net::HttpRequest& request) override {
        net::HttpResponse response;
        response.status = 200;
        response.headers = {{"Content-Type", "application/json"}};
        response.final_url = request.url;
        if (request.url.find("yahoo") != std::string::npos) {
            response.body = R"({"chart":{"result":[{"meta":{"currency":"USD","symbol":"AAPL",)"
                            R"("regularMarketPrice":187.25,"previousClose":185.5,"regularMarketVolume":51234567,)"
                            R"("regularMarketTime":)" +
                            std::to_string(now_unix_seconds()) + "}}],\"error\":null}}";
        } else {
            response.body = R"({"trade_id": 1, "price": "97123.45", "size": "0.01", "volume": "8123.5", "time": ")" +
                            now_iso() + R"("})";
        }
        return response;
    }
};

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

template <class Call>
void time_calls(benchmark::State& state, md::MarketDataRouter& router, bool clear, Call call,
                SteppedGateClock* gate_clock = nullptr) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        if (clear) {
            router.cache().clear();
        }
        if (gate_clock != nullptr) {
            gate_clock->step();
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

void BM_ServiceQuoteCoinbaseOverImmediateHttp(benchmark::State& state) {
    ImmediateQuoteClient client;
    SteppedGateClock gate_clock;
    md::FabricRegistry registry;
    md::register_native_adapters(registry, client, nullptr);
    md::MarketDataRouter router(registry, md::RouterOptions{.gate_clock = &gate_clock});
    md::FabricMarketDataService service(router, "coinbase_exchange");
    time_calls(
        state, router, true, [&] { return service.fetch_quote("BTC-USD"); }, &gate_clock);
}
BENCHMARK(BM_ServiceQuoteCoinbaseOverImmediateHttp)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The equity quote as the application asks it: the Yahoo bridge, the provider's request and
// chart parsing, in smart mode over the catalog without a credential store (Yahoo races alone).
void BM_ServiceQuoteYahooBridgeOverImmediateHttp(benchmark::State& state) {
    ImmediateQuoteClient client;
    SteppedGateClock gate_clock;
    auto legacy = std::make_shared<providers::ProviderRegistry>();
    legacy->register_provider(std::make_shared<providers::YahooFinanceProvider>(client));
    std::unique_ptr<md::FabricRegistry> registry = md::default_fabric_registry(client, nullptr, legacy);
    md::MarketDataRouter router(*registry, md::RouterOptions{.gate_clock = &gate_clock});
    md::FabricMarketDataService service(router);
    time_calls(
        state, router, true, [&] { return service.fetch_quote("AAPL"); }, &gate_clock);
}
BENCHMARK(BM_ServiceQuoteYahooBridgeOverImmediateHttp)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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
