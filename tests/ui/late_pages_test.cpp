// A page built late shows what a page built early shows after the same events: each case runs
// one script of symbol changes, quotes and live pushes twice, once with the page built before it
// and once with the page built after it, and compares the page's texts. Also the order of the
// symbol change's texts on the Alerts page (the local quote paint first, the context after it),
// and the Research company name's own font.
#include "app/ui/pages/alerts_page.h"
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/pages/notes_page.h"
#include "app/ui/pages/research_page.h"
#include "app/ui/pages/scanner_page.h"
#include "support/fake_clock.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QListWidget>

#include <functional>
#include <memory>
#include <string>

namespace kelvoro::ui {
namespace {

// The previous close is fixed at 400, so a last price of 410.00 is a rise of 10, or 2.5 percent.
// The caller passes the fake clock's time, which gives both runs of a script the same timestamp.
models::QuoteSnapshot quote_of(const std::string& symbol, const char* last, core::UtcTime at) {
    models::QuoteSnapshot quote;
    quote.instrument.identifier.symbol = symbol;
    quote.last = core::Decimal::from_text(last);
    quote.previous_close = core::Decimal::from_text("400");
    quote.currency = "USD";
    quote.timestamp = at;
    return quote;
}

// Joins the rows so that one string comparison covers their number, order and text. An empty list
// gives an empty string.
QString lines_of(const QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines.join(QLatin1Char('\n'));
}

struct Script {
    const char* name;
    // Builds the page (or only asks for it when built already).
    std::function<void(KelvoroWindow&)> page;
    // Runs before or after the page is built, so it must drive the window alone and not touch the
    // page. Quotes take their timestamp from `now`.
    std::function<void(KelvoroWindow&, core::UtcTime now)> events;
    std::function<QString(KelvoroWindow&)> text;
    // What the early page shows, when the case also pins it.
    const char* expected = nullptr;
};

class LatePages : public ::testing::Test {
protected:
    // Runs the script on a fresh window, with the page built before or after its events.
    QString run(const Script& script, bool page_first) {
        // The old window was built from the old harness's options, so it is destroyed before the
        // next line replaces that harness.
        window.reset();
        harness = std::make_unique<uitest::WindowHarness>();
        KelvoroWindowOptions options = harness->options();
        options.auto_refresh = false;
        // A page built in idle time could exist before the script asks for it, and the late run
        // would then quietly become a second early one.
        options.build_pages_when_idle = false;
        // The window gets pointers to the fixture's clocks. Nothing here moves them between runs,
        // so texts that depend on the time cannot differ for that reason.
        options.clocks = WindowClocks{&utc, &monotonic};
        // The coalesced live render runs when the script flushes it.
        options.live_render_schedule = [](std::chrono::milliseconds, std::function<void()>) {};
        window = harness->build(std::move(options));
        if (page_first)
            script.page(*window);
        // The events sit between the two possible build points. Apart from those points, the early
        // and the late run take the same steps.
        script.events(*window, utc.now());
        if (!page_first)
            script.page(*window);
        return script.text(*window);
    }

    // Ends the window while the harness and the clocks it was built with still exist.
    void TearDown() override { window.reset(); }

    fakes::FakeUtcClock utc;
    fakes::FakeMonotonicClock monotonic;
    std::unique_ptr<uitest::WindowHarness> harness;
    std::unique_ptr<KelvoroWindow> window;
};

TEST_F(LatePages, APageBuiltLateShowsWhatAnEarlyOneShows) {
    // The quote arrives while MSFT is active, then IBM takes over and MSFT returns. The last event
    // is therefore a switch to a symbol whose quote is already stored, with no newer quote after
    // it.
    const auto back_to_msft_with_stored_data = [](KelvoroWindow& w, core::UtcTime now) {
        w.set_active_symbol(QStringLiteral("MSFT"), "watchlist");
        w._apply_quote_success(quote_of("MSFT", "410.00", now));
        w.set_active_symbol(QStringLiteral("IBM"), "watchlist");
        w.set_active_symbol(QStringLiteral("MSFT"), "watchlist");
    };
    const Script scripts[] = {
        {"Notes header after switching back to the start symbol",
         [](KelvoroWindow& w) { w.notes_page(); },
         [](KelvoroWindow& w, core::UtcTime) {
             w.set_active_symbol(QStringLiteral("TSLA"), "watchlist");
             // The script ends on AAPL, the symbol the window started with, so a late page must
             // show the full header even though the active symbol looks unchanged.
             w.set_active_symbol(QStringLiteral("AAPL"), "watchlist");
         },
         [](KelvoroWindow& w) { return w.notes_page().controls().notes_hero_symbol->text(); },
         "AAPL  \u2022  Active Symbol"},
        {"Alerts context after a switch to a symbol with stored data",
         [](KelvoroWindow& w) { w.alerts_page(); },
         back_to_msft_with_stored_data,
         [](KelvoroWindow& w) { return w.alerts_page().controls().alert_context_text->text(); },
         "Active Symbol MSFT\nMarket and provider state follow the global workstation context."},
        {"Alerts context after a quote that came after the switch",
         [](KelvoroWindow& w) { w.alerts_page(); },
         [](KelvoroWindow& w, core::UtcTime now) {
             // Here the quote is the last event, the reverse of the stored-data case, so the early
             // page's text comes from the quote and the late page has to arrive at the same text.
             w.set_active_symbol(QStringLiteral("MSFT"), "watchlist");
             w._apply_quote_success(quote_of("MSFT", "410.00", now));
         },
         [](KelvoroWindow& w) { return w.alerts_page().controls().alert_context_text->text(); }},
        {"Alerts hero price after a switch to a symbol with stored data",
         [](KelvoroWindow& w) { w.alerts_page(); },
         back_to_msft_with_stored_data,
         [](KelvoroWindow& w) { return w.alerts_page().controls().alert_hero_price->text(); }},
        {"Live Trader hits after an empty push",
         [](KelvoroWindow& w) { w.live_trader_page(); },
         [](KelvoroWindow& w, core::UtcTime) {
             w.runtime_scanner_hits({});
             // The schedule given in run() drops its callback, so without this flush the pushed
             // hits would never be rendered.
             w.flush_live_render();
         },
         [](KelvoroWindow& w) { return lines_of(w.live_trader_page().controls().live_scanner_context); }},
        {"Scanner status after an empty push",
         [](KelvoroWindow& w) { w.scanner_page(); },
         [](KelvoroWindow& w, core::UtcTime) {
             w.runtime_scanner_hits({});
             w.flush_live_render();
         },
         [](KelvoroWindow& w) { return w.scanner_page().controls().scanner_status_text->text(); }},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        const QString early = run(script, true);
        const QString late = run(script, false);
        // Only the two runs are compared here. Where a case also pins `expected`, checking the
        // early text is enough, since this line ties the late one to it.
        EXPECT_EQ(late, early);
        if (script.expected) {
            // The expected texts are narrow literals, and the bullet in the Notes header takes
            // several bytes in UTF-8, so they are decoded as such.
            EXPECT_EQ(early, QString::fromUtf8(script.expected));
        }
    }
}

TEST_F(LatePages, AQuoteAfterTheSwitchWritesTheAlertsContextAgain) {
    const Script script{"", [](KelvoroWindow& w) { w.alerts_page(); },
                        [](KelvoroWindow& w, core::UtcTime now) {
                            w.set_active_symbol(QStringLiteral("MSFT"), "watchlist");
                            w._apply_quote_success(quote_of("MSFT", "410.00", now));
                        },
                        [](KelvoroWindow& w) { return w.alerts_page().controls().alert_context_text->text(); }};
    // The comparison is case-sensitive. The text written by the switch alone goes on with "Market
    // and provider state", so the capitals of "MARKET " show that the quote wrote the context
    // after the switch.
    EXPECT_TRUE(run(script, true).startsWith(QStringLiteral("Active Symbol MSFT\nMARKET ")));
}

TEST_F(LatePages, TheResearchCompanyNameHasItsOwnSize) {
    const Script script{"", [](KelvoroWindow& w) { w.research_page(); }, [](KelvoroWindow&, core::UtcTime) {},
                        [](KelvoroWindow&) { return QString(); }};
    for (const char* theme : {"dark", "light"}) {
        SCOPED_TRACE(theme);
        // Called for its side effect: it leaves a fresh window with the Research page built in the
        // fixture's member. The returned text is empty and ignored.
        run(script, true);
        window->_apply_theme(QString::fromLatin1(theme));
        QLabel* company = window->research_page().controls().research_company_text;
        QLabel* market_identity = window->market_page().controls().market_company_text;
        // The labels are never shown, and a style sheet's font reaches a widget only when it is
        // polished, so that is forced before the fonts are read.
        company->ensurePolished();
        market_identity->ensurePolished();
        EXPECT_EQ(company->objectName(), "company_identity");
        // QFont returns -1 for the pixel size of a font set in points, and the reverse. The checks
        // for 17 pixels here and 15 points below therefore pin the unit as well as the number.
        EXPECT_EQ(company->font().pixelSize(), 17);
        EXPECT_EQ(company->font().weight(), QFont::Bold);
        EXPECT_EQ(market_identity->font().pointSize(), 15) << "the other identity labels keep theirs";
    }
}

} // namespace
} // namespace kelvoro::ui
