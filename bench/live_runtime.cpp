// A synthetic tape through LiveTradingRuntime: the real connection, Finnhub codecs, aggregator,
// indicators and scanner, a sink that drops everything, 50 streamed symbols plus one quoted one
// (51 states), each streamed symbol's ring filled to 600 completed candles and a previous close
// known, so every publish computes indicators over 601 candles.
//
// - BM_TradeHandling: trades between publishes (aggregation, ring, throttle, state); goal at
//   least 1,000,000 trades a second on one core.
// - BM_PublishWithinBucket / BM_PublishAfterCompletedCandle: one publish (indicators, a scan of
//   51 states, the state-map copy); goal p50 under 100 us and under 2 ms. p50 and p99 are
//   reported as counters (microseconds).
// - BM_TapeRate/peak and /worst: 60 s of tape as frames through the transport: the feed's peak
//   (500 messages a second of 1 to 5 trades) and the worst the rules allow (every symbol trading
//   every 10 ms, 1 s candles: 20 throttled publishes and one completion per symbol a second). Counters: publishes per tape second and the share of one core the
//   GUI thread spends (goal at most 20%).
#include "app/application/live_trading_runtime.h"
#include "support/in_memory_credential_store.h"
#include "support/trade_frames.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kelvoro;
using core::Decimal;

class HandClock final : public core::MonotonicClock {
public:
    core::MonotonicTime now() const override { return _now; }
    void advance(std::chrono::microseconds d) { _now += d; }

private:
    core::MonotonicTime _now{std::chrono::hours{1000}};
};

class FixedUtc final : public core::UtcClock {
public:
    core::UtcTime now() const override { return at; }
    core::UtcTime at{core::Microseconds{1'797'271'509'000'000LL}};
};

class NullSink final : public application::LiveTradingSink {
public:
    void stream_status(const std::optional<streaming::StreamStatus>&, const std::string&) override {}
    void live_state(const application::LiveSymbolState&) override {}
    void ticker_state(const application::LiveStates& states, const streaming::TickerSubscriptionPlan&) override {
        benchmark::DoNotOptimize(states.items.data());
    }
    void scanner_hits(const std::vector<scanner::ScanHit>& hits) override {
        ++publishes;
        benchmark::DoNotOptimize(hits.data());
    }
    void runtime_alert(alerts::AlertType, const std::string&, const std::string&, const std::string&,
                       const std::optional<std::string>&) override {}
    std::int64_t publishes = 0;
};

constexpr std::int64_t TAPE_START_S = 1'797'271'509LL - 3600; // 12:05 New York: regular session
constexpr int SYMBOLS = 50;

std::string symbol_of(int i) {
    return "S" + std::to_string(i);
}

streaming::TradeEvent trade_of(int symbol, std::int64_t at_us, int price_step, int size) {
    return fakes::trade_event(symbol_of(symbol), Decimal::from_parts(false, 10000 + price_step, -2),
                              Decimal(size), core::UtcTime{core::Microseconds{at_us}});
}

struct Rig {
    testsupport::InMemoryCredentialStore store;
    NullSink sink;
    HandClock monotonic;
    FixedUtc utc;
    fakes::TapeTransport* transport = nullptr;
    std::unique_ptr<application::LiveTradingRuntime> runtime;
    std::int64_t now_s = TAPE_START_S; // the bucket of the current candles

    Rig() {
        store.save(security::ProviderCredentials("finnhub", {{"api_key", "BENCHKEY1234"}}));
        application::LiveTradingOptions options;
        options.monotonic = &monotonic;
        options.utc_clock = &utc;
        runtime = std::make_unique<application::LiveTradingRuntime>(
            store, sink,
            [this](std::string_view, const security::ProviderCredentials&) {
                auto t = std::make_unique<fakes::TapeTransport>();
                transport = t.get();
                return std::unique_ptr<streaming::StreamTransport>(std::move(t));
            },
            [](std::chrono::milliseconds, std::function<void()>) {}, options);
        std::vector<std::string> watchlist;
        for (int i = 1; i < SYMBOLS; ++i) {
            watchlist.push_back(symbol_of(i));
        }
        runtime->start("finnhub", symbol_of(0), watchlist);
        transport->opened();
        // 601 one-second candles per symbol: 600 completed and the current one. No previous
        // close yet, so the filling computes no indicators.
        std::mt19937 rng(7);
        for (int second = 0; second <= 600; ++second) {
            for (int s = 0; s < SYMBOLS; ++s) {
                runtime->handle_trade(trade_of(s, (now_s + second) * 1'000'000LL, static_cast<int>(rng() % 400),
                                               1 + static_cast<int>(rng() % 500)));
            }
        }
        now_s += 600;
        for (int s = 0; s < SYMBOLS; ++s) {
            runtime->update_snapshot(symbol_of(s), Decimal(100), Decimal(99), utc.at);
        }
        runtime->update_snapshot("QUOTED", Decimal(50), Decimal(49), utc.at); // the 51st state
        monotonic.advance(std::chrono::seconds{1});
        // One publish per symbol with indicators, so the incremental state is warm.
        for (int s = 0; s < SYMBOLS; ++s) {
            runtime->handle_trade(trade_of(s, now_s * 1'000'000LL + 1, 1, 1));
        }
    }
};

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) {
        return;
    }
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_TradeHandling(benchmark::State& state) {
    Rig rig;
    // Within the current bucket and the throttle window: no publish, no completion.
    std::vector<streaming::TradeEvent> tape;
    constexpr int TAPE = 200'000;
    tape.reserve(TAPE);
    for (int k = 0; k < TAPE; ++k) {
        tape.push_back(trade_of(k % SYMBOLS, rig.now_s * 1'000'000LL + 10 + k / SYMBOLS, k % 97, 1 + k % 300));
    }
    const std::int64_t before = rig.sink.publishes;
    std::size_t i = 0;
    for (auto _ : state) {
        rig.runtime->handle_trade(tape[i]);
        if (++i == tape.size()) {
            // A fresh pass would repeat identities the duplicate memory may still hold.
            state.PauseTiming();
            for (auto& t : tape) {
                t.timestamp += std::chrono::microseconds{TAPE / SYMBOLS + 1};
            }
            i = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["publishes"] = static_cast<double>(rig.sink.publishes - before);
}
BENCHMARK(BM_TradeHandling)->Iterations(2'000'000);

void BM_PublishWithinBucket(benchmark::State& state) {
    Rig rig;
    std::vector<double> micros;
    int k = 0;
    for (auto _ : state) {
        rig.monotonic.advance(std::chrono::milliseconds{50});
        const auto trade = trade_of(k % SYMBOLS, rig.now_s * 1'000'000LL + 100 + k, k % 50, 7);
        const auto t0 = std::chrono::steady_clock::now();
        rig.runtime->handle_trade(trade);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        ++k;
    }
    report_percentiles(state, micros);
}
BENCHMARK(BM_PublishWithinBucket)->Iterations(20'000);

void BM_PublishAfterCompletedCandle(benchmark::State& state) {
    Rig rig;
    std::vector<double> micros;
    int k = 0;
    for (auto _ : state) {
        const int symbol = k % SYMBOLS;
        if (symbol == 0) {
            ++rig.now_s; // every symbol's next trade opens the next bucket
        }
        const auto trade = trade_of(symbol, rig.now_s * 1'000'000LL, k % 50, 7);
        const auto t0 = std::chrono::steady_clock::now();
        rig.runtime->handle_trade(trade);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        ++k;
    }
    report_percentiles(state, micros);
}
BENCHMARK(BM_PublishAfterCompletedCandle)->Iterations(2'000);

// range(0): 0 the feed's peak, 1 the worst rate the rules allow.
void BM_TapeRate(benchmark::State& state) {
    const bool worst = state.range(0) == 1;
    constexpr int SECONDS = 60;
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig;
        std::mt19937 rng(11);
        struct Message {
            std::int64_t at_us;
            std::string frame;
        };
        std::vector<Message> tape;
        const std::int64_t start_us = (rig.now_s + 1) * 1'000'000LL;
        // peak: 500 messages a second of 1 to 5 trades; worst: 1000 of 5, every symbol every 10 ms.
        const int per_second = worst ? 1000 : 500;
        std::int64_t trades_total = 0;
        for (int m = 0; m < SECONDS * per_second; ++m) {
            const std::int64_t at = start_us + static_cast<std::int64_t>(m) * 1'000'000LL / per_second;
            std::vector<streaming::TradeEvent> trades;
            const int count = worst ? 5 : 1 + static_cast<int>(rng() % 5);
            for (int t = 0; t < count; ++t) {
                const int symbol = worst ? (m * 5 + t) % SYMBOLS : static_cast<int>(rng() % (SYMBOLS + 1)); // S50 is not streamed
                trades.push_back(trade_of(symbol, at + t, static_cast<int>(rng() % 400), 1 + static_cast<int>(rng() % 900)));
            }
            trades_total += count;
            tape.push_back({at, fakes::trade_frame(trades)});
        }
        const std::int64_t before = rig.sink.publishes;
        std::int64_t last_us = start_us;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        for (const Message& m : tape) {
            rig.monotonic.advance(std::chrono::microseconds{m.at_us - last_us});
            last_us = m.at_us;
            rig.transport->message(m.frame);
        }
        const double busy_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        state.counters["publishes_per_tape_s"] = static_cast<double>(rig.sink.publishes - before) / SECONDS;
        state.counters["gui_core_share_pct"] = 100.0 * busy_s / SECONDS;
        state.counters["trades_per_tape_s"] = static_cast<double>(trades_total) / SECONDS;
        rig.runtime.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TapeRate)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
