// The runtime coordinator wired as the window wires it: the Qt WebSocket transport against a
// loopback server, single-shot timers for the reconnect schedule, the coordinator's own
// KelvoroFeeds executor for a fake catalyst source, and completions posted back through the
// event loop. The view must receive states, scanner hits, catalyst events and alerts.
#include "app/adapters/main_thread_post.h"
#include "app/adapters/provider_stream_transport.h"
#include "app/application/runtime_coordinator.h"
#include "app/core/clock.h"
#include "support/in_memory_credential_store.h"
#include "support/recording_runtime_view.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::application {
namespace {

// Spins the Qt event loop until `done` holds or `cap_ms` has passed. Socket signals, timers and
// posted completions are delivered by that loop, so a plain sleep here would stall the very events
// being waited for. The cap is checked only between passes.
bool run_until(const std::function<bool()>& done, int cap_ms = 5000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < cap_ms) {
        QEventLoop loop;
        // Using the loop as the timer's context ties the quit call to this pass: if the loop is
        // gone, the call is dropped.
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Asks again instead of returning false on timeout, because the last pass may have fulfilled
    // the condition.
    return done();
}

// `rfind` with position 0 can match only at the start of the string, so a recorded call may carry
// further text after the prefix and still count.
bool has_call(const std::vector<std::string>& calls, const std::string& prefix) {
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

models::CatalystEvent halt_event() {
    models::CatalystEvent e;
    // The test looks for this id again in the delivered event and in the "alert:halt-AAPL-1" call,
    // so change them together.
    e.event_id = "halt-AAPL-1";
    e.source = "Nasdaq Trader";
    e.source_url = "https://www.nasdaqtrader.com/halt/AAPL";
    e.title = "HALTED - AAPL";
    e.category = "halt";
    e.symbols = {"AAPL"};
    e.metadata = {{"official_status", "HALTED"}};
    // The coordinator runs on the system clock here, and only a recent halt is a halt in force.
    e.published_at = core::system_utc_clock().now();
    e.received_at = e.published_at;
    return e;
}

TEST(RuntimeWiring, ViewReceivesStatesHitsCatalystsAndAlerts) {
    QWebSocketServer server(QStringLiteral("kelvoro-wiring"), QWebSocketServer::NonSecureMode);
    std::vector<QWebSocket*> sockets;
    std::vector<std::string> received;
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        // Drains the whole queue, so connections that are already waiting when the signal arrives
        // are not left behind.
        while (server.hasPendingConnections()) {
            QWebSocket* socket = server.nextPendingConnection();
            sockets.push_back(socket);
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [&](const QString& text) { received.push_back(text.toStdString()); });
        }
    });
    // Port 0 lets the system pick a free port. The real number is known only after listening,
    // which is why the stream URL is built below this line.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    providers::FinnhubEndpoints endpoints;
    endpoints.stream_url = "ws://127.0.0.1:" + std::to_string(server.serverPort());
    endpoints.allow_insecure_stream = true;

    QObject owner; // the GUI-side context of timers and posted calls
    testsupport::InMemoryCredentialStore store;
    store.save(security::ProviderCredentials("finnhub", {{"api_key", "WIRINGKEY123"}}));
    testing::ScratchFolder folder;
    fakes::RecordingRuntimeView view;
    // Atomic because the source callback increments it on the feed executor while the test body
    // reads it.
    std::atomic<int> collections{0};

    RuntimeCoordinatorOptions options;
    options.catalyst_sources = std::vector<CatalystSource>{{"nasdaq", 60.0,
                                                            [&](const SymbolSet&) {
                                                                ++collections;
                                                                return EventList{halt_event()};
                                                            },
                                                            nullptr}};
    // Declared after the store, folder, view and counter it uses, so even when a failed ASSERT
    // returns early it is destroyed before them.
    auto coordinator = std::make_unique<RuntimeCoordinator>(
        view, store, folder.path(),
        [endpoints](std::string_view provider, const security::ProviderCredentials& credentials) {
            return adapters::make_provider_stream_transport(provider, credentials, endpoints);
        },
        [&owner](std::chrono::milliseconds delay, std::function<void()> callback) {
            QTimer::singleShot(static_cast<int>(delay.count()), &owner, std::move(callback));
        },
        [](std::function<void()> callback) { adapters::post_to_main_thread(std::move(callback)); },
        std::move(options));
    EXPECT_EQ(coordinator->executor()->name_prefix(), "KelvoroFeeds");

    coordinator->start("finnhub", "AAPL", {"MSFT"});
    // These waits are ASSERTs because `sockets.back()` further down needs at least one accepted
    // connection.
    ASSERT_TRUE(run_until([&] { return has_call(view.calls, "stream_status:CONNECTED"); }));
    ASSERT_TRUE(run_until([&] { return received.size() >= 2; })); // one subscribe frame per symbol

    coordinator->update_snapshot("AAPL", core::Decimal(100), core::Decimal(99), core::system_utc_clock().now());
    // The two trades are one second apart but fall on either side of a ten-second boundary (...509
    // and ...510), and the test expects exactly one completed candle from them.
    sockets.back()->sendTextMessage(QStringLiteral(
        R"({"type":"trade","data":[{"s":"AAPL","p":100,"v":10,"t":1797271509000},{"s":"AAPL","p":101,"v":10,"t":1797271510000}]})"));
    // Waits for the second trade's price, 101, and for indicators, since an update for the first
    // trade at 100 would be too early for the checks below.
    ASSERT_TRUE(run_until([&] {
        return view.last_live.symbol == "AAPL" && view.last_live.price == core::Decimal(101) && view.last_live.indicators;
    }));
    EXPECT_EQ(view.last_live.feed_state, "CONNECTED");
    EXPECT_EQ(view.last_live.completed_candles->size(), 1u);
    EXPECT_FALSE(view.last_hits.empty()); // a new day high at least
    EXPECT_TRUE(has_call(view.calls, "alert:scan:AAPL:new_day_high"));

    coordinator->tick(); // submits the catalyst source to the feed executor
    ASSERT_TRUE(run_until([&] { return has_call(view.calls, "catalysts:1"); }));
    EXPECT_EQ(collections.load(), 1);
    EXPECT_EQ(view.last_events.at(0).event.event_id, "halt-AAPL-1");
    EXPECT_TRUE(has_call(view.calls, "alert:halt-AAPL-1"));
    // The catalyst result has to reach the live state as well: the event's `official_status` shows
    // up here as the symbol's halt status.
    EXPECT_EQ(view.last_live.halt_status, "HALTED");
    EXPECT_TRUE(std::any_of(view.last_hits.begin(), view.last_hits.end(),
                            [](const scanner::ScanHit& h) { return h.rule == "halt_resumption"; }));

    // Shut down explicitly while the coordinator still exists, so that its executor can be queried
    // before `reset` destroys it.
    coordinator->shutdown();
    EXPECT_TRUE(coordinator->executor()->is_shutdown());
    coordinator.reset();
    // The condition is never true, so this runs the event loop for the full 50 ms, and the result
    // is ignored.
    run_until([] { return false; }, 50); // late socket events find nothing to call
    // The server owns these sockets and outlives `received`, which their handlers write to.
    // Disconnecting first keeps deletion from calling a handler, and deleting a socket also
    // removes it from its parent, so the server does not delete it again.
    for (QWebSocket* socket : sockets) {
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        delete socket;
    }
}

} // namespace
} // namespace kelvoro::application
