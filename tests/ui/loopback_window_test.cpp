// The real window over the real application, its providers, router and research client, and the
// shared libcurl client, talking TLS to loopback services that answer in the recorded shapes of
// Yahoo's chart service, the SEC's company files and the Nasdaq Trader halt feed. Each case loads
// one symbol while the services answer, then meets one way of failing on a Refresh and on a
// switch to a symbol it never had, and reads what every page and the footer say.
//
// Each answer that matters for ordering waits on a gate the test opens, so the quote's outcome is
// read before the history's, whatever the workers' timing.
#include "app/core/time.h"
#include "app/net/curl_http_client.h"
#include "app/ui/pages/alerts_page.h"
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/pages/research_page.h"
#include "app/ui/pages/scanner_page.h"
#include "app/ui/pipelines/quote_pipeline.h"
#include "app/ui/shell/workstation_shell.h"
#include "app/ui/widgets/mini_line_chart.h"
#include "support/loopback_http_server.h"
#include "support/scratch_folder.h"
#include "ui_support/logo_fakes.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace kelvoro::ui {
namespace {

namespace fs = std::filesystem;
using testsupport::LoopbackConnection;
using testsupport::LoopbackHttpServer;
using testsupport::ReceivedRequest;

std::string fixture(const char* relative) {
    std::ifstream in(fs::path(KELVORO_SOURCE_DIR) / "tests" / "data" / relative, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::int64_t now_seconds() { return core::to_unix_seconds(core::system_utc_clock().now()); }

// The recorded chart answer for `symbol`; `fresh` moves its market time to a minute ago (the
// recording itself is from Dec 16, 2025, far older than any freshness policy allows).
std::string yahoo_quote(std::string_view symbol, bool fresh) {
    std::string body = replace_all(fixture("yahoo/chart_quote_names_the_company.json"), "\"MSFT\"",
                                   "\"" + std::string(symbol) + "\"");
    if (fresh) {
        const std::string now = std::to_string(now_seconds() - 60);
        body = replace_all(body, "\"regularMarketTime\":1765918800", "\"regularMarketTime\":" + now);
        body = replace_all(body, "\"timestamp\":[1765918740]", "\"timestamp\":[" + now + "]");
    }
    return body;
}

// Thirty daily bars ending yesterday, in the chart service's shape.
std::string yahoo_history() {
    const std::int64_t today = now_seconds() / 86400 * 86400;
    std::string stamps, open, high, low, close, volume;
    for (int day = 30; day >= 1; --day) {
        const std::string sep = stamps.empty() ? "" : ",";
        const double base = 470.0 + (30 - day) * 0.25;
        stamps += sep + std::to_string(today - day * 86400 + 52200);
        open += sep + std::to_string(base);
        high += sep + std::to_string(base + 3.5);
        low += sep + std::to_string(base - 2.25);
        close += sep + std::to_string(base + 1.0);
        volume += sep + std::to_string(18000000 + day * 1000);
    }
    return R"({"chart":{"result":[{"meta":{"currency":"USD","exchangeTimezoneName":"America/New_York"},"timestamp":[)" +
           stamps + R"(],"indicators":{"quote":[{"open":[)" + open + "],\"high\":[" + high + "],\"low\":[" + low +
           "],\"close\":[" + close + "],\"volume\":[" + volume + "]}]}}],\"error\":null}}";
}

// Holds a handler until the test opens it (or the case ends).
class Gate {
public:
    void open() {
        std::lock_guard lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    void close() {
        std::lock_guard lock(_mutex);
        _open = false;
    }
    void wait() {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(30), [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = true;
};

// The shared client of the application: every request goes to the loopback server, or, while
// `unreachable` is set, to a port nothing listens on (the machine without a network).
class SwitchableClient final : public net::HttpClient {
public:
    SwitchableClient(std::uint16_t live, std::uint16_t closed, const fs::path& ca)
        : _live(options(live, ca)), _closed(options(closed, ca)) {}
    net::HttpResponse send(const net::HttpRequest& request) override {
        return unreachable ? _closed.send(request) : _live.send(request);
    }
    std::atomic<bool> unreachable{false};

private:
    static net::CurlHttpClientOptions options(std::uint16_t port, const fs::path& ca) {
        net::CurlHttpClientOptions o;
        o.use_environment_proxy = false;
        o.connect_to.push_back("::127.0.0.1:" + std::to_string(port));
        o.ca_bundle_path = ca.string();
        return o;
    }
    net::CurlHttpClient _live;
    net::CurlHttpClient _closed;
};

// Every text a page shows: labels, buttons, list and table items and the chart's empty state,
// of the widgets visible within it.
std::vector<QString> shown_texts(QWidget* root) {
    std::vector<QString> out;
    const auto visible = [root](QWidget* widget) { return widget == root || widget->isVisibleTo(root); };
    for (QLabel* label : root->findChildren<QLabel*>())
        if (visible(label) && !label->text().isEmpty())
            out.push_back(label->text());
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (visible(button) && !button->text().isEmpty())
            out.push_back(button->text());
    for (QListWidget* list : root->findChildren<QListWidget*>())
        if (visible(list))
            for (int i = 0; i < list->count(); ++i)
                out.push_back(list->item(i)->text());
    for (QTableWidget* table : root->findChildren<QTableWidget*>())
        if (visible(table))
            for (int row = 0; row < table->rowCount(); ++row)
                for (int column = 0; column < table->columnCount(); ++column)
                    if (const QTableWidgetItem* item = table->item(row, column))
                        out.push_back(item->text());
    // A chart says its empty state only while it has no series to draw.
    for (charts::MiniLineChart* chart : root->findChildren<charts::MiniLineChart*>())
        if (visible(chart) && chart->series().closes.empty() && !chart->empty_state_text().isEmpty())
            out.push_back(chart->empty_state_text());
    return out;
}

struct Failure {
    const char* name;
    // Answers the chart service's requests (quote and history) and the SEC's; none: nothing
    // listens at all.
    LoopbackHttpServer::Handler answer;
    // Only the quote meets the failure; the history is answered as recorded.
    bool quote_only = false;
    // What the quote's status line and the footer name, and what the Alerts page's provider state
    // ends with once a symbol without a quote has failed.
    QString reason;
    // The history's failure names this (none: the history was answered).
    QString history_reason;
    bool offline = false;
    // The service takes the request and never answers (until the case lets it go).
    bool stall = false;
    // The service named when it may be asked again (after the case ends).
    bool retry_later = false;
};

class LoopbackWindow : public ::testing::TestWithParam<Failure> {
protected:
    static void SetUpTestSuite() {
        folder = new testing::ScratchFolder("kelvoro-loopback-window-");
        certificates = testsupport::make_test_certificates(
            folder->path(), {"query1.finance.yahoo.com", "query2.finance.yahoo.com", "www.sec.gov", "data.sec.gov",
                             "www.nasdaqtrader.com", "www.whitehouse.gov"});
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    void SetUp() override {
        server = std::make_unique<LoopbackHttpServer>(certificates.server);
        for (const char* symbol : {"ENVA", "EXI"})
            server->route(std::string("/v8/finance/chart/") + symbol,
                          [this, symbol](const ReceivedRequest& request, LoopbackConnection& connection) {
                              const bool history = request.query.find("period1=") != std::string::npos;
                              (history ? history_gate : quote_gate).wait();
                              if (failing && (!history || !GetParam().quote_only)) {
                                  if (GetParam().stall) {
                                      stall_gate.wait();
                                      connection.reset_on_close();
                                      return;
                                  }
                                  GetParam().answer(request, connection);
                                  return;
                              }
                              json_answer(history ? yahoo_history() : yahoo_quote(symbol, true))(request, connection);
                          });
        server->route("/files/company_tickers.json", [this](const ReceivedRequest& request, LoopbackConnection& c) {
            sec_answer(fixture("sec/company_tickers.json"), request, c);
        });
        server->route("/api/xbrl/companyfacts/CIK0000000202.json",
                      [this](const ReceivedRequest& request, LoopbackConnection& c) {
                          sec_answer(fixture("sec/companyfacts_enva.json"), request, c);
                      });
        server->route("/api/xbrl/companyfacts/CIK0000000101.json",
                      [this](const ReceivedRequest& request, LoopbackConnection& c) {
                          sec_answer(fixture("sec/companyfacts_exi.json"), request, c);
                      });
        server->route("/rss.aspx", LoopbackHttpServer::respond(200, {{"Content-Type", "application/rss+xml"}},
                                                               fixture("feeds/halt_rss_namespaced_issue_symbol.xml")));
        client = std::make_shared<SwitchableClient>(server->port(), testsupport::closed_loopback_port(),
                                                    certificates.ca_certificate);

        auto options = harness.options();
        options.application_options.http_client = client;
        options.market_data = nullptr;
        options.logo_source = std::make_shared<uitest::FakeLogoSource>();
        options.catalyst_sources = std::nullopt;
        options.auto_refresh = false;
        options.build_pages_when_idle = false;
        options.timings.active_quote_timeout_ms = 3500;
        options.timings.research_debounce_ms = 3600000;
        window = harness.build(std::move(options));
        for (int page = 0; page < 9; ++page)
            window->page(page);
    }

    void TearDown() override {
        quote_gate.open();
        history_gate.open();
        stall_gate.open();
        // First, so that no worker of the application's pools still waits on a held answer.
        server->stop();
        if (window) {
            window->wait_for_quote_pool(30000);
            QThreadPool::globalInstance()->waitForDone(30000);
            QCoreApplication::processEvents();
            window.reset();
        }
    }

    static LoopbackHttpServer::Handler json_answer(std::string body) {
        return LoopbackHttpServer::respond(200, {{"Content-Type", "application/json"}}, std::move(body));
    }
    void sec_answer(std::string body, const ReceivedRequest& request, LoopbackConnection& connection) {
        if (failing && !GetParam().quote_only) {
            GetParam().answer(request, connection);
            return;
        }
        json_answer(std::move(body))(request, connection);
    }

    void fail() {
        stall_gate.close();
        failing = true;
        client->unreachable = GetParam().offline;
    }
    void recover() {
        stall_gate.open();
        failing = false;
        client->unreachable = false;
    }

    // Runs the event loop until `done` holds and no quote task runs, nor (with `background`) any
    // task of the global pool, then empties the event queue.
    void settle(const std::function<bool()>& done, const char* what, bool background = true) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (done() && window->wait_for_quote_pool(0) &&
                (!background || QThreadPool::globalInstance()->activeThreadCount() == 0)) {
                for (int i = 0; i < 3; ++i)
                    QCoreApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "never settled: " << what;
        return;
    }

    std::size_t history_requests() const {
        std::size_t n = 0;
        for (const ReceivedRequest& request : server->requests())
            n += request.query.find("period1=") != std::string::npos ? 1 : 0;
        return n;
    }

    // A Refresh whose quote outcome is read before its history is let through.
    void refresh_quote_first() {
        history_gate.close();
        window->_on_refresh();
        // The history task waits on its gate meanwhile.
        settle([this] { return !status().startsWith(QStringLiteral("Refreshing")); }, "the quote's outcome", false);
    }
    void let_history_through() {
        history_gate.open();
        settle([] { return true; }, "the history's outcome");
    }
    void load_research() {
        window->_on_research_refresh();
        settle([] { return true; }, "the research load");
    }

    QString status() const { return window->market_page().controls().result_text->text(); }
    QString last_updated() const { return window->market_page().controls().last_updated_text->text(); }
    QString footer() const { return window->shell().controls().shell_freshness_text->text(); }
    QLabel* banner() const { return window->shell().controls().offline_banner; }

    // The texts of the Market, Research, Live Trader, Alerts and Scanner pages and the footer.
    std::vector<std::pair<const char*, QString>> surface_texts() const {
        std::vector<std::pair<const char*, QString>> out;
        const std::vector<std::pair<const char*, QWidget*>> surfaces = {
            {"Market", &window->market_page()},     {"Research", &window->research_page()},
            {"Live Trader", &window->live_trader_page()}, {"Alerts", &window->alerts_page()},
            {"Scanner", &window->scanner_page()},
        };
        for (const auto& [name, widget] : surfaces)
            for (const QString& text : shown_texts(widget))
                out.emplace_back(name, text);
        for (QLabel* label : {window->shell().controls().shell_freshness_text, banner()})
            if (!label->isHidden())
                out.emplace_back("footer", label->text());
        return out;
    }

    void expect_nothing_waits() const {
        for (const auto& [surface, text] : surface_texts()) {
            // The indicators wait for candles built from the quotes to come, not for a request.
            if (text.startsWith(QStringLiteral("Indicators: N/A \u2014 awaiting previous close and sufficient live "
                                               "candle history")))
                continue;
            for (const char* word : {"loading", "pending", "awaiting"}) {
                EXPECT_FALSE(text.contains(QLatin1String(word), Qt::CaseInsensitive))
                    << surface << ": " << text.toStdString();
            }
        }
    }

    static inline testing::ScratchFolder* folder = nullptr;
    static inline testsupport::TestCertificates certificates;
    std::unique_ptr<LoopbackHttpServer> server;
    std::shared_ptr<SwitchableClient> client;
    std::atomic<bool> failing{false};
    Gate quote_gate;
    Gate history_gate;
    Gate stall_gate;
    uitest::WindowHarness harness;
    std::unique_ptr<KelvoroWindow> window;
};

TEST_P(LoopbackWindow, AFailedRefreshAndASwitchNameTheirReasonAndLeaveNothingWaiting) {
    const Failure& failure = GetParam();

    // The services answer: ENVA's quote, history and research arrive.
    window->set_active_symbol("ENVA", "market-search");
    refresh_quote_first();
    let_history_through();
    load_research();
    const QString updated = last_updated();
    ASSERT_TRUE(updated.startsWith(QStringLiteral("Last Updated: "))) << updated.toStdString();
    ASSERT_TRUE(updated.endsWith(QStringLiteral(" ET"))) << updated.toStdString();
    ASSERT_TRUE(window->market_page().controls().price_text->text().contains(QStringLiteral("476.39")));
    ASSERT_TRUE(banner()->isHidden()) << banner()->text().toStdString();
    expect_nothing_waits();

    // A Refresh that fails keeps the quote, its time and its footer time, and names why.
    fail();
    const std::size_t histories = history_requests();
    refresh_quote_first();
    EXPECT_EQ(last_updated(), updated);
    EXPECT_TRUE(status().contains(failure.reason)) << status().toStdString();
    EXPECT_FALSE(banner()->isHidden());
    EXPECT_TRUE(banner()->text().endsWith(QStringLiteral(" ET"))) << banner()->text().toStdString();
    // One unreachable request names no connection; the machine is called offline only once a
    // second one failed the same way, which this Refresh's history may or may not have been yet.
    if (failure.offline) {
        EXPECT_TRUE(banner()->text().startsWith(QStringLiteral("Offline \u2014 showing cached data from ")) ||
                    banner()->text().startsWith(QStringLiteral("No connection \u2014 showing cached data from ")))
            << banner()->text().toStdString();
    } else {
        EXPECT_FALSE(banner()->text().startsWith(QStringLiteral("Offline"))) << banner()->text().toStdString();
    }
    let_history_through();
    EXPECT_EQ(last_updated(), updated);
    // (A provider that asked for time may be left alone by the history as well.)
    if (!failure.offline && !failure.retry_later) {
        EXPECT_GT(history_requests(), histories) << "the refresh asked for the history again";
    }
    if (!failure.history_reason.isEmpty()) {
        // Whichever of the two outcomes came last, the line names the reason.
        EXPECT_TRUE(status().contains(failure.history_reason)) << status().toStdString();
    }
    EXPECT_TRUE(window->market_page().controls().price_text->text().contains(QStringLiteral("476.39")));
    load_research();
    expect_nothing_waits();

    // A switch to a symbol never loaded, while the failure lasts: nothing of ENVA is left, and
    // every text that waited for EXI says what came of it.
    window->set_active_symbol("EXI", "market-search");
    refresh_quote_first();
    let_history_through();
    load_research();
    EXPECT_TRUE(footer().contains(failure.reason)) << footer().toStdString();
    if (failure.offline) {
        // Every request of the switch failed before any answer: the next look says offline.
        window->_on_live_refresh_tick();
        settle([] { return true; }, "the tick's quote");
        EXPECT_FALSE(banner()->isHidden());
        EXPECT_EQ(banner()->text(), QStringLiteral("Offline \u2014 showing local data"));
        const QListWidget* notices = window->alerts_page().controls().market_alert_list;
        ASSERT_EQ(notices->count(), 1);
        EXPECT_EQ(notices->item(0)->text(),
                  QStringLiteral("No current market notices; official sources could not be reached."));
    }
    const QString context = window->alerts_page().controls().alert_context_text->text();
    EXPECT_TRUE(context.startsWith(QStringLiteral("Active Symbol EXI"))) << context.toStdString();
    EXPECT_TRUE(context.contains(QStringLiteral("\nProvider state: ") + failure.reason)) << context.toStdString();
    const QListWidget* scanner_rows = window->scanner_page().controls().scanner_results;
    for (const auto& [surface, text] : surface_texts()) {
        // The scanner lists every symbol it has a row for, each under its own name.
        bool scanner_row = false;
        for (int i = 0; i < scanner_rows->count(); ++i)
            scanner_row = scanner_row || scanner_rows->item(i)->text() == text;
        if (scanner_row)
            continue;
        for (const QString& old : {QStringLiteral("ENVA"), QStringLiteral("Euronova"), QStringLiteral("476.39")}) {
            EXPECT_FALSE(text.contains(old)) << surface << ": " << text.toStdString();
        }
    }
    expect_nothing_waits();

    // The first answer ends the offline banner: here the research's, since the chart provider
    // that failed before any answer may still be paused by its breaker. A provider that asked
    // for time is left alone until then: the Refresh is refused at once, for the same reason,
    // and asks nothing.
    recover();
    load_research();
    window->_on_live_refresh_tick();
    settle([] { return true; }, "the tick after the network came back");
    EXPECT_TRUE(banner()->isHidden()) << banner()->text().toStdString();
    const std::size_t asked = history_requests();
    refresh_quote_first();
    let_history_through();
    if (failure.retry_later) {
        EXPECT_TRUE(status().contains(failure.reason)) << status().toStdString();
        EXPECT_EQ(history_requests(), asked);
    } else if (!failure.offline) {
        EXPECT_TRUE(window->market_page().controls().price_text->text().contains(QStringLiteral("476.39")));
    }
    // The Refresh adopted the identity the local store has learnt for EXI, a change of symbol
    // that leaves the Research page to load again when it is next looked at.
    load_research();
    expect_nothing_waits();
}

const Failure FAILURES[] = {
    {"no_listener", {}, false, QStringLiteral("No connection"), QStringLiteral("No connection"), true},
    {"rate_limited",
     LoopbackHttpServer::respond(429, {{"Retry-After", "30"}, {"Content-Type", "application/json"}}, "{}"), false,
     QStringLiteral("Yahoo Finance rate limited the request; try again after "),
     QStringLiteral("Yahoo Finance rate limited the request; try again after "), false, false, true},
    {"server_error",
     LoopbackHttpServer::respond(500, {{"Content-Type", "text/html"}}, "<html><body>Internal error</body></html>"),
     false, QStringLiteral("Yahoo Finance answered with a server error"),
     QStringLiteral("Yahoo Finance answered with a server error")},
    {"truncated",
     LoopbackHttpServer::respond_raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                     "Content-Length: 400\r\n\r\n{\"chart\":{\"result\":[{\"meta\""),
     false, QStringLiteral("Yahoo Finance sent an answer that could not be read"),
     QStringLiteral("Yahoo Finance sent an answer that could not be read")},
    {"html_error_page",
     LoopbackHttpServer::respond(200, {{"Content-Type", "text/html; charset=utf-8"}},
                                 "<!DOCTYPE html><html><head><title>Will be right back</title></head>"
                                 "<body><p>Thank you for your patience.</p></body></html>"),
     false, QStringLiteral("Yahoo Finance sent an answer that could not be read"),
     QStringLiteral("Yahoo Finance sent an answer that could not be read")},
    {"too_old",
     [](const ReceivedRequest& request, LoopbackConnection& connection) {
         const std::string symbol = request.path.substr(request.path.rfind('/') + 1);
         LoopbackHttpServer::respond(200, {{"Content-Type", "application/json"}}, yahoo_quote(symbol, false))(
             request, connection);
     },
     true, QStringLiteral("Data too old: the newest quote Yahoo Finance returned is from Dec 16, 2025"), {}},
    {"stall", {}, true, QStringLiteral("Yahoo Finance did not answer in time"), {}, false, true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, LoopbackWindow, ::testing::ValuesIn(FAILURES),
                         [](const ::testing::TestParamInfo<Failure>& param_info) {
                             return std::string(param_info.param.name);
                         });

} // namespace
} // namespace kelvoro::ui
