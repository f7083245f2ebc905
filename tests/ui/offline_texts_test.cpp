// What the window says when its data cannot be fetched: offline (every request failing before any
// answer) the footer banner says so and clears at the first answer; failed quote and history
// loads name their reason on the status line, the footer, the charts, Alerts and Scanner, and no
// text keeps "pending" or "awaiting" once its request has failed.
#include "app/core/time.h"
#include "app/market_data/request_failure.h"
#include "app/market_data/router.h"
#include "app/net/http_client.h"
#include "app/ui/pages/alerts_page.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/pages/scanner_page.h"
#include "app/ui/pipelines/history_pipeline.h"
#include "app/ui/pipelines/quote_pipeline.h"
#include "app/ui/shell/workstation_shell.h"
#include "app/ui/tasks/background_tasks.h"
#include "app/ui/widgets/mini_line_chart.h"
#include "app/ui/window/kelvoro_window.h"
#include "support/fake_clock.h"
#include "ui_support/market_fakes.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QThreadPool>

#include <string>
#include <vector>

namespace kelvoro::ui {
namespace {

using market_data::FailureKind;
using market_data::NoEligibleProvider;
using market_data::ProviderFailure;

// Builds the error that a pipeline handler receives when the single provider tried has failed. The
// message and detail are the same for every kind, so differing texts on screen can only come from
// the kind, the retry time or the data time.
std::exception_ptr router_failure(FailureKind kind, std::optional<core::UtcTime> retry_at = std::nullopt,
                                  std::optional<core::UtcTime> data_time = std::nullopt) {
    return std::make_exception_ptr(NoEligibleProvider(
        "All eligible providers failed validation: yahoo: x",
        {ProviderFailure{.provider_id = "yahoo", .kind = kind, .detail = "x", .retry_at = retry_at,
                         .data_time = data_time}}));
}

// Tests here put the HTTP client into an offline or reachable state with real send calls, then
// hand failed results straight to the pipeline handlers and read the labels. Both halves are
// needed: the client's record tells whether the window is offline, the handed-in error tells why a
// load failed.
class OfflineTexts : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = harness.options();
        options.auto_refresh = false;
        options.market_data = market;
        window = harness.build(std::move(options));
        // Built now, so they show what happens rather than what a late build restores.
        window->market_page();
        window->alerts_page();
        window->scanner_page();
        // A 503 is still an answer from a server, so this route ends the offline state although
        // the request itself does not succeed.
        harness.http->add_json("reachable.example", "/ping", 503, "{}");
    }
    // Order matters: workers finish first, then processEvents delivers the results they queued
    // while the window still exists, and only then is the window destroyed. Each wait is capped at
    // 30 seconds. The null check covers a SetUp that did not get as far as a window.
    void TearDown() override {
        if (window && window->quote_pipeline().private_pool())
            window->quote_pipeline().private_pool()->waitForDone(30000);
        QThreadPool::globalInstance()->waitForDone(30000);
        QCoreApplication::processEvents();
        window.reset();
    }

    // Requests that fail before any answer (no route: a refused connection), or that reach a server.
    void send(const char* url) {
        net::HttpRequest request;
        request.url = url;
        try {
            // The failure is expected and swallowed; what counts is that the client has seen the
            // request fail or be answered.
            window->app()->http_client().send(request);
        } catch (const net::HttpError&) {
        }
    }
    void go_offline() {
        send("https://unreachable.example/a");
        send("https://unreachable.example/b");
    }
    void come_back() { send("https://reachable.example/ping"); }

    // Calls the handler directly, with no quote and the given error. The request is made at this
    // moment, so it belongs to the symbol that is active now.
    void fail_quote(std::exception_ptr error) {
        const application::SymbolRequest request = window->active_symbol().request("quote-auto-refresh");
        window->quote_pipeline()._on_active_quote_finished({request, "fabric", std::nullopt, std::move(error)});
    }
    // The request's tag carries the pipeline's revision as read now, so with revision 4 it would
    // be "history-background-refresh:4". A fixed number would stop matching once the revision
    // moved on.
    void fail_history(std::exception_ptr error) {
        const application::SymbolRequest request = window->active_symbol().request(
            "history-background-refresh:" + std::to_string(window->history_pipeline().revision()));
        window->history_pipeline()._on_active_history_finished({request, "", "", std::nullopt, std::move(error)});
    }

    QLabel* banner() { return window->shell().controls().offline_banner; }
    QString status() { return window->market_page().controls().result_text->text(); }

    uitest::WindowHarness harness;
    std::shared_ptr<fakes::ScriptedMarketDataSource> market = std::make_shared<fakes::ScriptedMarketDataSource>();
    std::unique_ptr<KelvoroWindow> window;
};

// No quote is applied for MSFT in this test, so the banner speaks of local data and has no time to
// name, unlike the test below.
TEST_F(OfflineTexts, OfflineIsSaidOnTheFooterAndEveryWaitingTextEndsWithItsReason) {
    window->set_active_symbol("MSFT", "watchlist");
    // The client must have failed before the quote result arrives, because the banner is read
    // right after that.
    go_offline();
    fail_quote(router_failure(FailureKind::no_connection));
    EXPECT_FALSE(banner()->isHidden());
    EXPECT_EQ(banner()->text(), QStringLiteral("Offline \u2014 showing local data"));
    EXPECT_EQ(status(), QStringLiteral("MSFT quote unavailable: No connection. Use Refresh to retry."));
    EXPECT_EQ(window->shell().controls().shell_freshness_text->text(),
              QStringLiteral("Quote unavailable \u2022 No connection"));
    // Only the beginning and the end are compared; the market state that follows "MARKET " is left
    // open.
    const QString context = window->alerts_page().controls().alert_context_text->text();
    EXPECT_TRUE(context.startsWith(QStringLiteral("Active Symbol MSFT\nMARKET "))) << context.toStdString();
    EXPECT_TRUE(context.endsWith(QStringLiteral("\nProvider state: No connection"))) << context.toStdString();
    const ScannerPage::Controls& scanner = window->scanner_page().controls();
    // The request has failed, so neither the status line nor any result row may still say it is
    // waiting.
    EXPECT_FALSE(scanner.scanner_status_text->text().contains(QStringLiteral("awaiting")));
    for (int i = 0; i < scanner.scanner_results->count(); ++i)
        EXPECT_FALSE(scanner.scanner_results->item(i)->text().contains(QStringLiteral("awaiting")));

    fail_history(router_failure(FailureKind::no_connection));
    EXPECT_EQ(window->market_page().controls().chart->empty_state_text(),
              QStringLiteral("Price history unavailable: no connection to the provider."));
    // The later failure takes over the status line: the quote message checked above gives way to
    // the history one.
    EXPECT_EQ(status(), QStringLiteral("History unavailable for MSFT (No connection); quote refresh remains "
                                       "independent."));
    for (QLabel* label : {window->shell().controls().shell_freshness_text,
                          window->alerts_page().controls().alert_context_text}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_FALSE(label->text().contains(QStringLiteral("pending")));
    }
    // No official source was checked either.
    QListWidget* notices = window->alerts_page().controls().market_alert_list;
    // Checked with ASSERT because item(0) is null for an empty list and is dereferenced next.
    ASSERT_EQ(notices->count(), 1);
    EXPECT_EQ(notices->item(0)->text(),
              QStringLiteral("No current market notices; official sources could not be reached."));

    // The first request that reaches a server ends it at the next look.
    come_back();
    // Called by hand because auto_refresh is off. The answer alone is not checked to clear the
    // banner; this tick makes the window look again.
    window->_on_live_refresh_tick();
    EXPECT_TRUE(banner()->isHidden());
    ASSERT_EQ(notices->count(), 1);
    // The list still holds one row, but its wording changes from sources that could not be reached
    // to sources that were checked.
    EXPECT_EQ(notices->item(0)->text(), QStringLiteral("No current market notices from the checked official sources."));
}

// Every row shows a quote first and then fails its refresh, so the texts must name the failure and
// still date the quote that stays on screen.
TEST_F(OfflineTexts, WithTheSymbolsQuoteShownAFailedRefreshNamesItsKindAndKeepsTheQuote) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        // Chooses whether the client is put offline or made to reach a server before the row's
        // failure.
        bool offline;
        QString banner;
        QString status_start;
    };
    // 14:05 UTC is 9:05 AM in New York in December; the Retry-After ends at 09:07:30 ET.
    const core::UtcTime received = core::parse_iso_aware("2026-12-14T14:05:00+00:00").value();
    const core::UtcTime retry = core::parse_iso_aware("2026-12-14T14:07:30+00:00").value();
    // 21:00 UTC is 4 PM in New York in February, so the day stays the same and the status line
    // reads Feb 19, 2025.
    const core::UtcTime old = core::parse_iso_aware("2025-02-19T21:00:00+00:00").value();
    // The retry time is given only in the rate-limited row and the data time only in the too-old
    // row, the two whose status line shows them. The banner time is the same in each row, as it
    // comes from the quote and not from the failure.
    const std::vector<Case> cases = {
        {"offline", router_failure(FailureKind::no_connection), true,
         QStringLiteral("Offline \u2014 showing cached data from 9:05 AM ET"), QStringLiteral("No connection; retaining")},
        {"rate_limited", router_failure(FailureKind::rate_limited, retry), false,
         QStringLiteral("Rate limited \u2014 showing cached data from 9:05 AM ET"),
         QStringLiteral("Yahoo Finance rate limited the request; try again after 09:07:30 ET; retaining")},
        {"server_error", router_failure(FailureKind::server_error), false,
         QStringLiteral("Provider server error \u2014 showing cached data from 9:05 AM ET"),
         QStringLiteral("Yahoo Finance answered with a server error; retaining")},
        {"truncated", router_failure(FailureKind::unreadable), false,
         QStringLiteral("Unreadable provider answer \u2014 showing cached data from 9:05 AM ET"),
         QStringLiteral("Yahoo Finance sent an answer that could not be read; retaining")},
        {"stall", router_failure(FailureKind::timeout), false,
         QStringLiteral("Fresh quote timed out \u2014 showing cached data from 9:05 AM ET"),
         QStringLiteral("Yahoo Finance did not answer in time; retaining")},
        {"too_old", router_failure(FailureKind::stale, std::nullopt, old), false,
         QStringLiteral("Provider data too old \u2014 showing cached data from 9:05 AM ET"),
         QStringLiteral("Data too old: the newest quote Yahoo Finance returned is from Feb 19, 2025; retaining")},
    };
    window->set_active_symbol("MSFT", "watchlist");
    // All rows share one window, so each must set the connection state and the quote again instead
    // of relying on what the row before left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row leaves the client offline; without a reached server in the next ones, that
        // state could hide the kind of failure they test.
        if (c.offline)
            go_offline();
        else
            come_back();
        models::QuoteSnapshot quote;
        quote.instrument.identifier.symbol = "MSFT";
        quote.last = core::Decimal::from_text("400");
        quote.timestamp = received;
        // Gives the window a current quote for the active symbol, stamped 14:05 UTC. Without it
        // the failure would be reported as "quote unavailable", as in the test above.
        window->_apply_quote_success(quote);
        fail_quote(c.error);
        EXPECT_FALSE(banner()->isHidden());
        EXPECT_EQ(banner()->text(), c.banner);
        EXPECT_TRUE(status().startsWith(c.status_start)) << status().toStdString();
        EXPECT_TRUE(status().endsWith(QStringLiteral(" MSFT quote as cached data. Retry is available.")));
        // A failed refresh must leave the earlier quote in the context, or the promise of cached
        // data on screen would be untrue.
        ASSERT_TRUE(window->context().current_quote.has_value());
    }
}

} // namespace
} // namespace kelvoro::ui
