// Parsing and converting a Yahoo chart answer of ten years of daily bars into OhlcvBars, the
// heaviest answer a provider turns into records. Goal: under 10 ms for the whole fetch (JSON read
// included), so a chart never waits visibly on conversion.
#include "app/core/json.h"
#include "app/core/number_text.h"
#include "app/core/time.h"
#include "app/net/http_client.h"
#include "app/providers/yahoo_provider.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <variant>

namespace {

using namespace kelvoro;

constexpr int TRADING_DAYS = 2520; // ten years

// A chart answer shaped like the service's: a meta block, timestamps and the five arrays, with
// prices written as binary doubles.
std::string ten_years_answer() {
    std::string timestamps, open, high, low, close, volume;
    std::int64_t t = 1400000000 + 13 * 3600 + 1800;
    for (int i = 0; i < TRADING_DAYS; ++i) {
        const char* sep = i == 0 ? "" : ",";
        const double base = 100.0 + (i % 97) * 0.37;
        timestamps += sep + std::to_string(t);
        open += sep + core::format_double(base);
        high += sep + core::format_double(base + 1.4375);
        low += sep + core::format_double(base - 0.8125);
        close += sep + core::format_double(base + 0.21);
        volume += sep + std::to_string(40000000 + i * 1013);
        t += 86400;
    }
    return R"({"chart":{"result":[{"meta":{"currency":"USD","symbol":"AAPL","regularMarketPrice":187.25},"timestamp":[)" +
           timestamps + R"(],"indicators":{"quote":[{"open":[)" + open + "],\"high\":[" + high + "],\"low\":[" + low +
           "],\"close\":[" + close + "],\"volume\":[" + volume + R"(]}],"adjclose":[{"adjclose":[)" + close +
           "]}]}}],\"error\":null}}";
}

class CannedClient final : public net::HttpClient {
public:
    explicit CannedClient(std::string body) : _body(std::move(body)) {}
    net::HttpResponse send(const net::HttpRequest&) override {
        net::HttpResponse response;
        response.status = 200;
        response.body = _body;
        return response;
    }

private:
    std::string _body;
};

class FixedClock final : public core::UtcClock {
public:
    core::UtcTime now() const override { return core::UtcTime{core::Microseconds{1'797'271'509'000'000LL}}; }
};

void BM_YahooHistoryConversionOnly(benchmark::State& state) {
    const json::Value body = json::parse(ten_years_answer());
    for (auto _ : state) {
        auto bars = providers::parse_yahoo_history(body, "AAPL", std::nullopt, std::nullopt, models::AdjustmentMode::raw);
        benchmark::DoNotOptimize(bars);
    }
    state.SetItemsProcessed(state.iterations() * TRADING_DAYS);
}
BENCHMARK(BM_YahooHistoryConversionOnly)->Unit(benchmark::kMillisecond);

void BM_YahooHistoryFetchParseAndConvert(benchmark::State& state) {
    const std::string answer = ten_years_answer();
    state.counters["body_bytes"] = static_cast<double>(answer.size());
    CannedClient client(answer);
    const FixedClock clock;
    providers::YahooFinanceProvider provider(client, 12.0, std::nullopt, {}, clock);
    for (auto _ : state) {
        const providers::ProviderResult result = provider.fetch_historical({.symbol = "AAPL"});
        benchmark::DoNotOptimize(std::get<providers::HistoricalPayload>(result.payload).bars.data());
    }
    state.SetItemsProcessed(state.iterations() * TRADING_DAYS);
}
BENCHMARK(BM_YahooHistoryFetchParseAndConvert)->Unit(benchmark::kMillisecond);

} // namespace
