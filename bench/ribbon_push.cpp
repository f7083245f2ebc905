// One whole publish as the window takes it, for 50 priced streamed states: the ticker state and
// the scanner hits handed to the view, the coalesced render of the ribbon (50 chips), the
// scanner rows (merge, filter, list) and the Live Trader hits list, and the deferred deletion of
// replaced chips. Offscreen, real window, nothing leaves the machine. Goal: under 4 ms.
//
// Cases: /0 the same 50 chips again (values rewritten in place, the usual push); /1 a plan one
// symbol shorter every other push (the last chip goes and comes back, the one before it changes
// symbol); /2 a plan without the first watched symbol every other push (every chip shifts along
// by one and shows another symbol, the worst push for chips kept by position). Counters: p50 and
// p99 in ms.
#include "app/application/live_trading_runtime.h"
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/scanner_page.h"
#include "app/ui/widgets/ticker_ribbon.h"
#include "app/ui/window/kelvoro_window.h"
#include "support/in_memory_credential_store.h"
#include "support/live_candles.h"
#include "window_bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kelvoro;
using core::Decimal;

constexpr int SYMBOLS = 50;

std::string symbol_of(int i) {
    return "S" + std::to_string(i);
}

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<ui::KelvoroWindow> window;

    Fixture() {
        std::vector<std::string> watched;
        for (int i = 1; i < SYMBOLS; ++i)
            watched.push_back(symbol_of(i));
        folder = bench::watched_scratch_folder("ribbon", watched);
        ui::KelvoroWindowOptions options =
            bench::offline_window_options(folder, std::make_shared<testsupport::InMemoryCredentialStore>());
        // The render runs when the benchmark says.
        options.live_render_schedule = [](std::chrono::milliseconds, std::function<void()>) {};
        window = ui::build_window(std::move(options));
        window->set_active_symbol(QString::fromStdString(symbol_of(0)), "watchlist");
        window->live_trader_page();
        window->scanner_page();
        window->qt_window()->resize(1440, 900);
        window->show();
        QApplication::processEvents();
    }
};

Fixture& fixture() {
    bench::offscreen_application();
    static Fixture* made = new Fixture();
    return *made;
}

application::LiveStates priced_states(int round) {
    application::LiveStates states;
    const core::UtcTime at = fakes::utc("2026-12-14T18:05:09+00:00") + std::chrono::seconds(round);
    for (int i = 0; i < SYMBOLS; ++i) {
        application::LiveSymbolState s;
        s.symbol = symbol_of(i);
        const Decimal price = Decimal::from_parts(false, 10000 + (round * 7 + i * 13) % 500, -2);
        s.price = price;
        s.previous_close = Decimal(100);
        s.last_trade_at = at;
        s.current_candle = fakes::live_candle(at, "100", "105", "99", price.to_string(), "1234", 1, s.symbol);
        analytics::IndicatorSnapshot indicators;
        indicators.vwap = Decimal::from_text("101.25");
        s.indicators = indicators;
        s.feed_state = "CONNECTED";
        states.items.push_back(std::move(s));
    }
    return states;
}

using kelvoro::bench::percentile;

void BM_RibbonPush(benchmark::State& state) {
    Fixture& f = fixture();
    const int plan_change = static_cast<int>(state.range(0));
    std::vector<double> ms;
    int round = 0;
    for (auto _ : state) {
        const application::LiveStates states = priced_states(round);
        streaming::TickerSubscriptionPlan plan;
        for (int i = 0; i < SYMBOLS; ++i)
            plan.subscribed.push_back(symbol_of(i));
        if (round % 2 == 1 && plan_change == 1)
            plan.subscribed.pop_back();
        // S0, the active symbol, is first in the plan; S1 leads the watched chips.
        if (round % 2 == 1 && plan_change == 2)
            plan.subscribed.erase(plan.subscribed.begin() + 1);
        std::vector<scanner::ScanHit> hits{
            {symbol_of(round % SYMBOLS), "new_day_high", "Day high 104.99"},
            {symbol_of((round + 1) % SYMBOLS), "vwap_cross", "Price crossed above VWAP"}};
        const auto t0 = std::chrono::steady_clock::now();
        f.window->runtime_ticker_state(states, plan);
        f.window->runtime_scanner_hits(hits);
        f.window->flush_live_render();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        ++round;
    }
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["chips"] = static_cast<double>(f.window->ticker_ribbon().controls().chips.size());
}
BENCHMARK(BM_RibbonPush)->Arg(0)->Arg(1)->Arg(2)->Iterations(400)->Unit(benchmark::kMillisecond);

} // namespace
