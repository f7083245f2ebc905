// A symbol switch in the real window with automatic refresh on, to the fresh quote painted: the
// application's own market-data service and HTTP client, every request sent over TLS to a
// loopback server that plays the keyless chart provider and answers each chart request after
// 20 ms. A switch asks that provider for the quote and for the history; the quote must not wait
// behind the history request's start spacing at the provider's gate.
//
// One iteration: set_active_symbol (a symbol never shown before, so neither a stored quote nor
// stored bars exist), then the event loop runs until the quote report has been painted and the
// Market page has repainted. Between iterations (untimed) the history request ends and the
// provider's start spacing passes, as between a user's switches.
//
// Goal: p50 within 50 ms of the provider's latency (p50_over_provider_ms under 50). Counters:
// p50 and p90 of the switch, the provider latency, and the gate wait and network time of the last
// switch's quote as the router recorded them.
#include "app/net/curl_http_client.h"
#include "app/ui/pipelines/history_pipeline.h"
#include "app/ui/pipelines/quote_pipeline.h"
#include "app/ui/window/kelvoro_window.h"
#include "support/in_memory_credential_store.h"
#include "support/loopback_http_server.h"
#include "window_bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>


namespace {

using kelvoro::ui::KelvoroWindow;
using Clock = std::chrono::steady_clock;

constexpr auto PROVIDER_LATENCY = std::chrono::milliseconds{20};
constexpr int SWITCHES = 40;
constexpr int WARM_UP_SWITCHES = 3;
constexpr std::string_view CHART_PATH = "/v8/finance/chart/";

// A chart document for `symbol`: a last price, a previous close and 30 daily bars up to yesterday
// (none in the future, whatever the hour).
std::string chart_document(const std::string& symbol) {
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    std::string timestamps, opens, highs, lows, closes, volumes;
    for (int i = 30; i >= 1; --i) {
        const char* sep = i == 30 ? "" : ",";
        const auto day = today - std::chrono::days{i};
        // 14:30 UTC, inside the New York session of that day.
        const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                               (day + std::chrono::hours{14} + std::chrono::minutes{30}).time_since_epoch())
                               .count();
        const int step = 30 - i;
        timestamps += sep + std::to_string(stamp);
        opens += sep + std::to_string(180 + step) + ".5";
        highs += sep + std::to_string(182 + step) + ".0";
        lows += sep + std::to_string(179 + step) + ".0";
        closes += sep + std::to_string(181 + step) + ".0";
        volumes += sep + std::to_string(40000000 + step * 1000);
    }
    return R"({"chart":{"result":[{"meta":{"symbol":")" + symbol +
           R"(","currency":"USD","regularMarketPrice":211.25,"previousClose":210.00,)"
           R"("regularMarketVolume":51234567},"timestamp":[)" +
           timestamps + R"(],"indicators":{"quote":[{"open":[)" + opens + R"(],"high":[)" + highs + R"(],"low":[)" +
           lows + R"(],"close":[)" + closes + R"(],"volume":[)" + volumes + R"(]}]}}],"error":null}})";
}

// Three letters per index, none of them a listed symbol of the empty store.
std::string symbol_of(int index) {
    std::string symbol = "Q";
    symbol += static_cast<char>('A' + (index / 26) % 26);
    symbol += static_cast<char>('A' + index % 26);
    return symbol;
}

struct Fixture {
    std::filesystem::path folder;
    kelvoro::testsupport::TestCertificates certificates;
    std::unique_ptr<kelvoro::testsupport::LoopbackHttpServer> server;
    std::unique_ptr<KelvoroWindow> window;

    Fixture() {
        folder = kelvoro::bench::scratch_folder("fresh_quote");
        std::filesystem::create_directories(folder / "tls");
        certificates = kelvoro::testsupport::make_test_certificates(folder / "tls", {"query1.finance.yahoo.com"});
        server = std::make_unique<kelvoro::testsupport::LoopbackHttpServer>(certificates.server);
        server->set_fallback([](const kelvoro::testsupport::ReceivedRequest& request,
                                kelvoro::testsupport::LoopbackConnection& connection) {
            if (!request.path.starts_with(CHART_PATH)) {
                kelvoro::testsupport::LoopbackHttpServer::respond(404, {}, "")(request, connection);
                return;
            }
            // The provider's own time to answer.
            std::this_thread::sleep_for(PROVIDER_LATENCY);
            const std::string symbol = request.path.substr(CHART_PATH.size());
            kelvoro::testsupport::LoopbackHttpServer::respond(200, {{"Content-Type", "application/json"}},
                                                              chart_document(symbol))(request, connection);
        });

        kelvoro::net::CurlHttpClientOptions http;
        http.use_environment_proxy = false;
        http.connect_to.push_back("::127.0.0.1:" + std::to_string(server->port()));
        http.ca_bundle_path = certificates.ca_certificate.string();

        kelvoro::ui::KelvoroWindowOptions options;
        options.application_options.data_dir = (folder / "data").string();
        options.application_options.resource_root = folder / "program";
        options.application_options.background_services_enabled = false;
        options.application_options.http_client = std::make_shared<kelvoro::net::CurlHttpClient>(std::move(http));
        options.credential_store = std::make_shared<kelvoro::testsupport::InMemoryCredentialStore>();
        options.sec_user_agent = "Kelvoro/1.3 Pellowan bench@example.com";
        options.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        options.auto_refresh = true;
        options.build_pages_when_idle = false;
        window = kelvoro::ui::build_window(std::move(options));
        window->qt_window()->resize(1440, 900);
        window->show();
        settle();
    }

    // Runs the event loop until `done` holds; false after `limit`. It sleeps until an event comes
    // (a report posted by a worker, a timer), so that the loop takes no processor from the
    // workers it waits for; a 5 ms timer bounds each sleep.
    template <typename Done> bool run_until(Done done, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        QTimer wake;
        wake.start(5);
        while (!done()) {
            if (Clock::now() > until)
                return false;
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // Every request of the last switch has ended and the provider's start spacing has passed.
    void settle() {
        run_until([&] { return window->history_pipeline().tasks().empty() && window->quote_pipeline().tasks().empty(); },
                  std::chrono::seconds{10});
        const auto quiet_until = Clock::now() + std::chrono::milliseconds{600};
        run_until([&] { return Clock::now() >= quiet_until; }, std::chrono::seconds{1});
    }

    // One switch to `symbol`: milliseconds to the fresh quote painted.
    double switch_to(const std::string& symbol) {
        auto& texts = window->context().timing_texts;
        texts.erase("quote_deadline_outcome");
        const auto began = Clock::now();
        window->set_active_symbol(QString::fromStdString(symbol), "watchlist");
        const bool painted = run_until(
            [&] {
                const auto outcome = texts.find("quote_deadline_outcome");
                const auto& quote = window->context().current_quote;
                return outcome != texts.end() && outcome->second == "fresh" && quote &&
                       quote->instrument.identifier.symbol == symbol;
            },
            std::chrono::seconds{10});
        if (!painted)
            throw std::runtime_error("no fresh quote was painted for " + symbol);
        window->page(0)->repaint();
        return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    }
};

Fixture& fixture() {
    kelvoro::bench::offscreen_application();
    static Fixture* made = new Fixture();
    return *made;
}

using kelvoro::bench::percentile;

void BM_SymbolSwitchToFreshQuote(benchmark::State& state) {
    Fixture& f = fixture();
    int next = 0;
    try {
        for (int i = 0; i < WARM_UP_SWITCHES; ++i) {
            f.switch_to(symbol_of(next++));
            f.settle();
        }
        std::vector<double> samples;
        for (auto _ : state) {
            samples.push_back(f.switch_to(symbol_of(next++)));
            state.SetIterationTime(samples.back() / 1000.0);
            f.settle();
        }
        const double latency = std::chrono::duration<double, std::milli>(PROVIDER_LATENCY).count();
        const auto timings = f.window->performance_diagnostics();
        const auto timing = [&](const char* key) {
            const auto it = timings.find(key);
            return it != timings.end() && it->second ? *it->second : -1.0;
        };
        state.counters["p50_ms"] = percentile(samples, 0.50);
        state.counters["p90_ms"] = percentile(samples, 0.90);
        state.counters["provider_latency_ms"] = latency;
        state.counters["p50_over_provider_ms"] = percentile(samples, 0.50) - latency;
        state.counters["quote_gate_wait_ms"] = timing("quote_gate_wait_ms");
        state.counters["quote_adapter_network_ms"] = timing("quote_adapter_network_ms");
        state.counters["quote_executor_queue_wait_ms"] = timing("quote_executor_queue_wait_ms");
        // From the quote's dispatch to its report on the GUI thread, and the switch's own work.
        state.counters["quote_latency_ms"] = timing("quote_latency_ms");
        state.counters["identity_switch_ms"] = timing("identity_switch_ms");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_SymbolSwitchToFreshQuote)->UseManualTime()->Iterations(SWITCHES)->Unit(benchmark::kMillisecond);

} // namespace
