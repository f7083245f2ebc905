// The window over a long stream: offscreen, the real runtime coordinator over a tape transport
// streaming 50 symbols at 20 trades a second each (one-second candles) until every symbol holds
// 600 completed candles, then 10 simulated minutes more. The window's clocks are forwarded, so
// publishes and throttles follow the tape's time; the coalesced render runs every 50 ms of tape
// time and the event loop is given a turn with it.
//
// Goals: resident memory under 150 MB at its peak (VmHWM); flat within 5 % over the last
// 10 minutes; the GUI thread busy under 25 % of one core. Counters: peak_mb, rss_start_mb and
// rss_end_mb of the last 10 minutes, drift_pct, gui_core_share_pct, trades and candles.
#include "app/application/live_trading_runtime.h"
#include "app/ui/window/kelvoro_window.h"
#include "support/in_memory_credential_store.h"
#include "support/trade_frames.h"
#include "window_bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kelvoro;
using core::Decimal;

constexpr int SYMBOLS = 50;
// With 50 symbols this makes 1000 trades a second, or 1,201,000 over the full tape of 1201
// seconds.
constexpr int TRADES_PER_SECOND = 20;
constexpr int FILL_SECONDS = 601; // 600 completed one-second candles and the current one
constexpr int STEADY_SECONDS = 600;

// A shorter tape for a quick look (KELVORO_BENCH_FILL_SECONDS, KELVORO_BENCH_STEADY_SECONDS); the
// goals are read on the full one.
int seconds_from_environment(const char* name, int fallback) {
    const QByteArray text = qgetenv(name);
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

// Time stands still until advance() is called, so delays follow the tape however fast the machine
// plays it.
class HandMonotonic final : public core::MonotonicClock {
public:
    core::MonotonicTime now() const override { return _now; }
    void advance(std::chrono::microseconds d) { _now += d; }

private:
    core::MonotonicTime _now{std::chrono::hours{1000}};
};

// The loop moves this clock directly, by the same step as the monotonic one; moving only one of
// them would separate candle times from delays. It starts at 2026-12-14T18:05:09 UTC.
class HandUtc final : public core::UtcClock {
public:
    core::UtcTime now() const override { return at; }
    core::UtcTime at{core::Microseconds{1'797'271'509'000'000LL}};
};

// Work scheduled on the tape's clock, run when the tape passes its time.
struct TapeSchedule {
    struct Item {
        core::MonotonicTime due;
        std::function<void()> fn;
    };
    const HandMonotonic* clock = nullptr;
    std::deque<Item> items;
    // The due time is fixed when the work is scheduled, from the tape's clock at that moment.
    // Nothing runs here, even for a delay of zero; it waits for run_due().
    core::ScheduleFn fn() {
        return [this](std::chrono::milliseconds delay, std::function<void()> callback) {
            items.push_back({clock->now() + delay, std::move(callback)});
        };
    }
    // Callbacks may schedule further work, so due items are moved out of the list before any of
    // them runs. Up to four passes let follow-up work that is already due run in the same call,
    // while a callback that keeps scheduling itself without delay cannot hold the loop forever.
    // Items run in the order they were scheduled, not by due time.
    void run_due() {
        for (std::size_t pass = 0; pass < 4 && !items.empty(); ++pass) {
            std::deque<Item> due;
            for (auto it = items.begin(); it != items.end();) {
                if (it->due <= clock->now()) {
                    due.push_back(std::move(*it));
                    it = items.erase(it);
                } else {
                    ++it;
                }
            }
            if (due.empty())
                return;
            for (Item& item : due)
                item.fn();
        }
    }
};

// A line such as "VmRSS: 153600 kB" gives 150: stod skips the blanks after the key and stops
// before the unit. The key must include its colon. A key that is not found gives 0.
double status_mb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::string(key).size())) / 1024.0;
    }
    return 0.0;
}

std::string symbol_of(int i) { return "S" + std::to_string(i); }

void BM_LiveMemory(benchmark::State& state) {
    bench::offscreen_application();
    for (auto _ : state) {
        std::vector<std::string> watched;
        // The list starts at 1 because symbol 0 becomes the active symbol below; together they
        // make the 50.
        for (int i = 1; i < SYMBOLS; ++i)
            watched.push_back(symbol_of(i));
        const std::filesystem::path folder = bench::watched_scratch_folder("live_memory", watched);
        configuration::AppSettings settings;
        settings.default_provider = "finnhub";
        configuration::save_user_settings(folder / "data", settings);

        auto credentials = std::make_shared<testsupport::InMemoryCredentialStore>();
        credentials->save(security::ProviderCredentials("finnhub", {{"api_key", "BENCHKEY1234567890"}}));
        HandMonotonic monotonic;
        HandUtc utc;
        TapeSchedule schedule{.clock = &monotonic, .items = {}};
        // The factory below hands ownership of the transport to its caller and leaves this plain
        // pointer, through which the loop feeds the tape.
        fakes::TapeTransport* transport = nullptr;

        ui::KelvoroWindowOptions options = bench::offline_window_options(folder, credentials);
        options.clocks = {.utc = &utc, .monotonic = &monotonic};
        options.runtime_schedule = schedule.fn();
        options.live_render_schedule = schedule.fn();
        options.runtime_transport_factory = [&](std::string_view, const security::ProviderCredentials&) {
            auto made = std::make_unique<fakes::TapeTransport>();
            transport = made.get();
            return std::unique_ptr<streaming::StreamTransport>(std::move(made));
        };
        auto window = ui::build_window(std::move(options));
        window->set_active_symbol(QString::fromStdString(symbol_of(0)), "watchlist");
        window->live_trader_page();
        window->scanner_page();
        window->show();
        QApplication::processEvents();
        // The factory must have run by now, since the pointer is null until then.
        transport->opened();
        const core::UtcTime start = utc.at;
        for (int i = 0; i < SYMBOLS; ++i)
            window->runtime()->update_snapshot(symbol_of(i), Decimal(100), Decimal(99), start);

        const int fill_seconds = seconds_from_environment("KELVORO_BENCH_FILL_SECONDS", FILL_SECONDS);
        const int steady_seconds = seconds_from_environment("KELVORO_BENCH_STEADY_SECONDS", STEADY_SECONDS);
        const int total_seconds = fill_seconds + steady_seconds;
        constexpr int FRAMES_PER_SECOND = 100; // every 10 ms, 10 trades
        // 50 times 20 over 100 gives 10 trades a frame. The division must come out even, or fewer
        // trades would be sent than the counter adds for each second.
        constexpr int PER_FRAME = SYMBOLS * TRADES_PER_SECOND / FRAMES_PER_SECOND;
        double busy_s = 0.0;
        double steady_busy_s = 0.0;
        double rss_start = 0.0;
        std::int64_t trades = 0;
        // The counter runs on across frames and seconds, so the symbols take turns without a gap
        // and each gets 20 of a second's 1000 trades.
        int k = 0;
        for (int second = 0; second < total_seconds; ++second) {
            // Read before the first steady second is played, when the candle histories have been
            // filled.
            if (second == fill_seconds)
                rss_start = status_mb("VmRSS:");
            // The frames of a second are prepared before the clock starts, so the cost of making
            // them does not count as work of the window.
            std::vector<std::string> frames;
            frames.reserve(FRAMES_PER_SECOND);
            for (int f = 0; f < FRAMES_PER_SECOND; ++f) {
                std::vector<streaming::TradeEvent> batch;
                for (int t = 0; t < PER_FRAME; ++t, ++k) {
                    // The ten trades of a frame share one time: frame 25 of second 3 lies 3.25
                    // seconds after the start. The clocks move before delivery, so a trade is 10
                    // ms old when it arrives.
                    const core::UtcTime at = start + std::chrono::seconds(second) + std::chrono::milliseconds(f * 10);
                    batch.push_back(fakes::trade_event(symbol_of(k % SYMBOLS),
                                                       Decimal::from_parts(false, 10000 + (k * 7919) % 400, -2),
                                                       Decimal(1 + k % 300), at));
                }
                frames.push_back(fakes::trade_frame(batch));
            }
            const auto t0 = std::chrono::steady_clock::now();
            for (int f = 0; f < FRAMES_PER_SECOND; ++f) {
                // Both clocks move first, then the message arrives, then due work runs, so a
                // render that falls due at this step already sees the new trades.
                monotonic.advance(std::chrono::milliseconds(10));
                utc.at += std::chrono::milliseconds(10);
                transport->message(frames[static_cast<std::size_t>(f)]);
                schedule.run_due();
                // Frames 4, 9, 14 and so on give the event loop a turn every 50 ms of tape time,
                // 20 times a second.
                if (f % 5 == 4)
                    QCoreApplication::processEvents();
            }
            // This is real time spent on one second of tape. The loop never waits, so the whole
            // tape may take far less than its nominal length.
            const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            busy_s += spent;
            if (second >= fill_seconds)
                steady_busy_s += spent;
            trades += SYMBOLS * TRADES_PER_SECOND;
        }
        const double rss_end = status_mb("VmRSS:");
        const application::LiveStates states = window->runtime()->live().states();
        // The smallest history among the symbols is kept, so the counter shows whether even the
        // slowest one was filled; an average could hide a symbol that lags.
        std::size_t least = SIZE_MAX;
        for (const auto& s : states)
            if (s.symbol.rfind("S", 0) == 0)
                least = std::min(least, s.completed_candles->size());
        // The kernel keeps this peak for the life of the process, so benchmarks run earlier in the
        // same process count towards it.
        state.counters["peak_mb"] = status_mb("VmHWM:");
        state.counters["rss_start_mb"] = rss_start;
        state.counters["rss_end_mb"] = rss_end;
        // Growth from 120 to 126 MB gives 5; memory that shrinks gives a negative value. A failed
        // first reading of 0 gives 0 instead of a division by zero.
        state.counters["drift_pct"] = rss_start > 0 ? 100.0 * (rss_end - rss_start) / rss_start : 0.0;
        // Busy real time is set against tape time: 300 seconds of work for the full 1201 would be
        // just under 25 %.
        state.counters["gui_core_share_pct"] = 100.0 * busy_s / total_seconds;
        state.counters["steady_gui_core_share_pct"] = 100.0 * steady_busy_s / steady_seconds;
        state.counters["trades"] = static_cast<double>(trades);
        state.counters["least_candles"] = static_cast<double>(least);
        window->exit_application();
        // The window stays: no toolkit global may outlive the application at exit.
        static std::vector<std::unique_ptr<ui::KelvoroWindow>> kept;
        kept.push_back(std::move(window));
    }
}
BENCHMARK(BM_LiveMemory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
