// One symbol change in the real window on the offscreen platform, from set_active_symbol to the
// completed repaint of the Market page, over a store of 20,000 instruments of which 30 hold ten
// years of daily bars (2,520) and a saved quote. Automatic refresh is off, so nothing leaves the
// machine: this is the local first paint alone. Goal: under 16 ms at the median.
//
// Cases: a cache miss (the in-memory snapshot cache emptied before each switch, so the store is
// read) and a cache hit (the symbol was painted before), each at the page's default range
// (30 days) and at the full ten years. Counters: p50 and p99 of the switch, and the window's own
// identity_switch_ms and cached_render_ms of the last switch.
#include "app/application/local_snapshots.h"
#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/window/kelvoro_window.h"
#include "support/generated_instruments.h"
#include "support/in_memory_credential_store.h"
#include "window_bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSpinBox>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace hs = kelvoro::historical_store;
using kelvoro::ui::KelvoroWindow;

constexpr std::int64_t INSTRUMENTS = 20000;
constexpr int SYMBOLS = 30;
constexpr int BAR_DAYS = 2520;

// The window over its store in a folder of its own, built once for every case and never
// destroyed (no toolkit global may outlive the application at exit).
struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<KelvoroWindow> window;
    std::vector<std::string> symbols;

    Fixture() {
        folder = kelvoro::bench::scratch_folder("switch");
        kelvoro::ui::KelvoroWindowOptions options;
        options.application_options.data_dir = (folder / "data").string();
        options.application_options.resource_root = folder / "program";
        options.application_options.background_services_enabled = false;
        options.credential_store = std::make_shared<kelvoro::testsupport::InMemoryCredentialStore>();
        options.market_data = std::make_shared<kelvoro::bench::OfflineSources>();
        options.sec_user_agent = "Kelvoro/1.3 Pellowan bench@example.com";
        options.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        options.auto_refresh = false;
        window = kelvoro::ui::build_window(std::move(options));
        const std::filesystem::path path = window->app()->store().path();
        {
            hs::sqlite::Connection db(path);
            hs::sqlite::Transaction t(db, hs::sqlite::TransactionKind::immediate);
            kelvoro::testing::generate_instrument_store(db, INSTRUMENTS);
            t.commit();
            for (const auto& row : db.query("SELECT canonical_symbol FROM kv_instruments WHERE is_active = 1 "
                                            "ORDER BY instrument_id LIMIT 30"))
                symbols.push_back(row.text(std::size_t{0}).value_or(""));
        }
        hs::HistoricalStore store(path);
        const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        for (const std::string& symbol : symbols) {
            std::vector<kelvoro::models::OhlcvBar> bars;
            double close = 100.0;
            for (int i = BAR_DAYS - 1; i >= 0; --i) {
                kelvoro::models::OhlcvBar bar;
                bar.instrument.symbol = symbol;
                bar.date = kelvoro::core::Date{today - std::chrono::days{i + 1}};
                close *= (i % 7 < 4) ? 1.004 : 0.995;
                bar.open = kelvoro::core::Decimal::from_text(std::to_string(close - 0.5).substr(0, 8));
                bar.high = kelvoro::core::Decimal::from_text(std::to_string(close + 1.25).substr(0, 8));
                bar.low = kelvoro::core::Decimal::from_text(std::to_string(close - 1.75).substr(0, 8));
                bar.close = kelvoro::core::Decimal::from_text(std::to_string(close).substr(0, 8));
                bar.volume = 55000000 + i;
                bar.provider = "yahoo";
                bars.push_back(std::move(bar));
            }
            store.upsert_bars(bars, "yahoo");
            kelvoro::models::QuoteSnapshot quote;
            quote.instrument.identifier.symbol = symbol;
            quote.instrument.name = symbol + " Holdings";
            quote.last = bars.back().close;
            quote.previous_close = bars[bars.size() - 2].close;
            quote.timestamp = kelvoro::core::UtcTime{std::chrono::floor<kelvoro::core::Microseconds>(
                std::chrono::system_clock::now())};
            window->app()->local_snapshots().save_quote(quote, "yahoo");
        }
        store.close();
        window->qt_window()->resize(1440, 900);
        window->show();
        QApplication::processEvents();
    }
};

Fixture& fixture() {
    kelvoro::bench::offscreen_application();
    static Fixture* made = new Fixture();
    return *made;
}

using kelvoro::bench::percentile;

// range(0): the range in days; range(1): 1 for a cache hit.
void BM_SymbolSwitchToPaintedPage(benchmark::State& state) {
    Fixture& f = fixture();
    KelvoroWindow& window = *f.window;
    window.market_page().controls().market_days_input->setValue(static_cast<int>(state.range(0)));
    const bool hit = state.range(1) == 1;
    // A hit cycles through 20 symbols (inside the cache's 24); a miss through all 30.
    const std::size_t cycle = hit ? 20 : f.symbols.size();
    window.symbol_snapshot_cache().clear();
    if (hit)
        for (std::size_t i = 0; i < cycle; ++i)
            window.set_active_symbol(QString::fromStdString(f.symbols[i]), "watchlist");
    std::vector<double> samples;
    std::size_t next = 0;
    for (auto _ : state) {
        if (!hit) {
            state.PauseTiming();
            window.symbol_snapshot_cache().clear();
            state.ResumeTiming();
        }
        const auto began = std::chrono::steady_clock::now();
        window.set_active_symbol(QString::fromStdString(f.symbols[next]), "watchlist");
        window.page(0)->repaint();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        next = (next + 1) % cycle;
    }
    const auto timings = window.performance_diagnostics();
    state.counters["p50_ms"] = percentile(samples, 0.50);
    state.counters["p99_ms"] = percentile(samples, 0.99);
    state.counters["identity_switch_ms"] = timings.at("identity_switch_ms").value_or(-1.0);
    state.counters["cached_render_ms"] = timings.at("cached_render_ms").value_or(-1.0);
    state.counters["bars"] = static_cast<double>(window.context().current_bars.size());
}
BENCHMARK(BM_SymbolSwitchToPaintedPage)
    ->ArgNames({"days", "hit"})
    ->Args({30, 0})
    ->Args({30, 1})
    ->Args({3650, 0})
    ->Args({3650, 1})
    ->Unit(benchmark::kMillisecond);

// The two painters over ten years of bars, on the window as it stands after a switch.
void BM_ApplyQuoteSuccess(benchmark::State& state) {
    KelvoroWindow& window = *fixture().window;
    window.market_page().controls().market_days_input->setValue(3650);
    window.symbol_snapshot_cache().clear();
    window.set_active_symbol(QString::fromStdString(fixture().symbols[0]), "watchlist");
    const kelvoro::models::QuoteSnapshot quote = *window.context().current_quote;
    for (auto _ : state)
        window._apply_quote_success(quote);
    state.counters["bars"] = static_cast<double>(window.context().current_bars.size());
}
BENCHMARK(BM_ApplyQuoteSuccess)->Unit(benchmark::kMillisecond);

void BM_ApplyHistoryPresentation(benchmark::State& state) {
    KelvoroWindow& window = *fixture().window;
    window.market_page().controls().market_days_input->setValue(3650);
    window.symbol_snapshot_cache().clear();
    window.set_active_symbol(QString::fromStdString(fixture().symbols[1]), "watchlist");
    const std::vector<kelvoro::models::OhlcvBar> bars = window.context().current_bars;
    for (auto _ : state)
        window._apply_history_presentation(bars, "Yahoo Finance");
    state.counters["bars"] = static_cast<double>(bars.size());
}
BENCHMARK(BM_ApplyHistoryPresentation)->Unit(benchmark::kMillisecond);

} // namespace
