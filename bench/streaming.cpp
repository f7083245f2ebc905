// The live path's per-trade work on generated tapes: the candle aggregator (50 symbols, 1 s
// candles, the default duplicate window, 1% repeated and 1% late trades; goal at least
// 1,000,000 trades a second on one core) and the Finnhub frame reader (50-trade frames; goal
// 500,000 trades a second). The feed itself peaks at a few hundred messages a second.
#include "app/streaming/candle_aggregator.h"
#include "app/streaming/finnhub_codec.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using kelvoro::core::Decimal;
using kelvoro::core::Microseconds;
using kelvoro::core::UtcTime;
using kelvoro::streaming::CandleAggregator;
using kelvoro::streaming::TradeEvent;

constexpr int SYMBOLS = 50;
constexpr std::size_t TAPE = 200'000;
const UtcTime START{Microseconds{1'797'271'509'000'000LL}};

std::string price_text(std::mt19937_64& random) {
    const auto cents = 10'000 + random() % 40'000; // 100.00 to 499.99
    return std::to_string(cents / 100) + "." + std::to_string(10 + cents % 90);
}

// About 1,000 trades a second over all symbols, so each 1 s candle takes some 20 trades.
const std::vector<TradeEvent>& aggregator_tape() {
    static const std::vector<TradeEvent> tape = [] {
        std::mt19937_64 random(7);
        std::vector<std::string> symbols;
        for (int s = 0; s < SYMBOLS; ++s) {
            symbols.push_back("SYM" + std::to_string(s));
        }
        std::vector<TradeEvent> out;
        out.reserve(TAPE);
        std::int64_t now_us = 0;
        while (out.size() < TAPE) {
            now_us += 500 + static_cast<std::int64_t>(random() % 1000);
            const auto roll = random() % 100;
            if (roll == 0 && out.size() > 100) {
                out.push_back(out[out.size() - 1 - random() % 100]); // a repeat within the window
                continue;
            }
            TradeEvent trade;
            trade.provider = "finnhub";
            trade.symbol = symbols[random() % SYMBOLS];
            trade.price = Decimal::from_text(price_text(random));
            trade.size = Decimal(static_cast<int>(1 + random() % 500));
            // A late trade: stamped 2 s back, in a bucket its symbol has already closed.
            trade.timestamp = START + Microseconds{roll == 1 ? now_us - 2'000'000 : now_us};
            out.push_back(std::move(trade));
        }
        return out;
    }();
    return tape;
}

void BM_CandleAggregatorProcess(benchmark::State& state) {
    const auto& tape = aggregator_tape();
    std::size_t refused = 0;
    for (auto _ : state) {
        CandleAggregator aggregator(1);
        for (const auto& trade : tape) {
            const auto update = aggregator.process(trade);
            refused += update.accepted ? 0 : 1;
            benchmark::DoNotOptimize(update);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tape.size()));
    state.counters["refused_share"] =
        static_cast<double>(refused) / static_cast<double>(state.iterations() * tape.size());
}
BENCHMARK(BM_CandleAggregatorProcess)->Unit(benchmark::kMillisecond);

constexpr int FRAME_TRADES = 50;

std::vector<std::string> finnhub_frames() {
    std::mt19937_64 random(11);
    std::vector<std::string> frames;
    std::int64_t ms = 1'700'000'000'000LL;
    for (int f = 0; f < 200; ++f) {
        std::string frame = R"({"data":[)";
        for (int i = 0; i < FRAME_TRADES; ++i) {
            ms += static_cast<std::int64_t>(random() % 5);
            frame += (i ? "," : "");
            frame += R"({"c":["1","12"],"p":)" + price_text(random) + R"(,"s":"SYM)" +
                     std::to_string(random() % SYMBOLS) + R"(","t":)" + std::to_string(ms) + R"(,"v":)" +
                     std::to_string(1 + random() % 500) + "}";
        }
        frame += R"(],"type":"trade"})";
        frames.push_back(std::move(frame));
    }
    return frames;
}

void BM_DecodeFinnhub(benchmark::State& state) {
    const auto frames = finnhub_frames();
    std::size_t trades = 0;
    for (auto _ : state) {
        for (const auto& frame : frames) {
            const auto decoded = kelvoro::streaming::decode_finnhub(frame, START);
            trades += decoded.trades.size();
            benchmark::DoNotOptimize(decoded);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(trades));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * frames.size() * frames.front().size()));
}
BENCHMARK(BM_DecodeFinnhub)->Unit(benchmark::kMillisecond);

} // namespace
