// The Alerts page over the real window and the real runtime coordinator's dispatcher: manual
// rules and their evaluation over the loaded bars, the live alert switch and its channels, the
// runtime alert history and the market notices with their filter, and the bounded lists.
#include "app/ui/guarded.h"
#include "app/ui/production_seams.h"
#include "support/daily_bars.h"
#include "support/fake_clock.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace kelvoro::ui {
namespace {

using alerts::AlertType;
using namespace std::chrono_literals;

// Gives the texts in row order, placeholder rows included, so one comparison checks content, order
// and length together.
QStringList lines_of(const QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

// Each test gets its own window running on fake clocks. add_rule and enable work through the input
// widgets and buttons as a user would, while raise hands an alert straight to the window's runtime
// coordinator.
class AlertsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = harness.options();
        options.auto_refresh = false;
        options.build_pages_when_idle = false;
        // The window gets the addresses of the fixture's clocks, so moving `utc` in a test moves
        // the time that the alerts see.
        options.clocks = WindowClocks{&utc, &monotonic};
        window = harness.build(std::move(options));
    }

    AlertsPage& page() { return window->alerts_page(); }
    const AlertsPage::Controls& c() { return page().controls(); }
    void raise(AlertType type, const std::string& id, std::optional<std::string> symbol,
               const std::string& message = "HALTED") {
        window->runtime()->runtime_alert(type, id, "Title " + id, message, symbol);
    }
    void add_rule(const QString& symbol, const QString& mode, double threshold) {
        // The click comes last because the rule is made from what the three inputs hold at that
        // moment.
        c().alert_symbol_input->setText(symbol);
        c().alert_mode_input->setCurrentText(mode);
        c().alert_threshold_input->setValue(threshold);
        c().new_alert_button->click();
    }
    void enable(const QString& entry, bool sound, bool desktop) {
        c().live_alert_type_input->setCurrentText(entry);
        c().alert_sound_input->setCurrentText(sound ? QStringLiteral("On") : QStringLiteral("Off"));
        c().alert_desktop_input->setCurrentText(desktop ? QStringLiteral("On") : QStringLiteral("Off"));
        c().enable_live_alert_button->click();
    }

    uitest::WindowHarness harness;
    fakes::FakeUtcClock utc;
    fakes::FakeMonotonicClock monotonic;
    // Declared last so that it is destroyed first, while the clocks it points to and the harness
    // that built it still exist.
    std::unique_ptr<KelvoroWindow> window;
};

TEST_F(AlertsPageTest, StartTextsAndTheSelectors) {
    EXPECT_EQ(c().alert_hero_symbol->text(), QStringLiteral("AAPL"));
    EXPECT_EQ(c().alert_symbol_input->text(), QStringLiteral("AAPL"));
    EXPECT_EQ(c().alert_threshold_input->value(), 5.0);
    EXPECT_EQ(c().alert_threshold_input->suffix(), QStringLiteral(" %"));
    // With 13 entries, index 12 is the last. The item text is the label for the user, the item
    // data the key behind it.
    EXPECT_EQ(c().live_alert_type_input->count(), 13);
    EXPECT_EQ(c().live_alert_type_input->itemText(0), QStringLiteral("Trade Halt"));
    EXPECT_EQ(c().live_alert_type_input->itemData(12).toString(), QStringLiteral("provider_reconnect"));
    EXPECT_EQ(lines_of(c().alert_list), QStringList{QStringLiteral("No active alerts configured.")});
    EXPECT_EQ(lines_of(c().alert_history_list), QStringList{QStringLiteral("No alerts triggered in this session.")});
    EXPECT_EQ(lines_of(c().market_alert_list),
              QStringList{QStringLiteral("No current market notices from the checked official sources.")});
    EXPECT_TRUE(c().alert_hero_market->text().startsWith(QStringLiteral("MARKET ")));
    EXPECT_TRUE(c().new_alert_button->property("primary").toBool());
}

TEST_F(AlertsPageTest, TheSymbolChangeAndTheQuotePaintWriteTheHero) {
    // Asks for the page before the symbol changes, so the checks below are about updating an
    // existing page and not about its start texts.
    page();
    window->set_active_symbol(QStringLiteral("MSFT"), "watchlist");
    EXPECT_EQ(c().alert_hero_symbol->text(), QStringLiteral("MSFT  \u2022  Active Symbol"));
    EXPECT_EQ(c().alert_symbol_input->text(), QStringLiteral("MSFT"));
    // The price line names the new symbol at once and shows a loading text until a quote is
    // applied.
    EXPECT_EQ(c().alert_hero_price->text(), QStringLiteral("\u2014 Loading MSFT quote\u2026"));
    EXPECT_EQ(c().alert_context_text->text(),
              QStringLiteral("Active Symbol MSFT\nMarket and provider state follow the global workstation context."));

    models::QuoteSnapshot quote;
    quote.instrument.identifier.symbol = "MSFT";
    quote.last = core::Decimal::from_text("410.00");
    quote.previous_close = core::Decimal::from_text("400");
    quote.currency = "USD";
    quote.timestamp = utc.now();
    window->_apply_quote_success(quote);
    // 410.00 - 400 = +10.00, and 10 / 400 = +2.50%. The change has two decimals although the
    // previous close was given without any.
    EXPECT_EQ(c().alert_hero_price->text(), QStringLiteral("410.00 USD  \u2022  \u25b2 +10.00 \u2022 +2.50%"));
    EXPECT_TRUE(c().alert_context_text->text().startsWith(QStringLiteral("Active Symbol MSFT\nMARKET ")));
    EXPECT_TRUE(c().alert_context_text->text().endsWith(QStringLiteral(" ET")));
}

// Whole thresholds keep one decimal (5 becomes "5.0", 0 becomes "0.0") and 12.35 stays as it is.
// The symbol is trimmed and upper-cased, so " aapl " makes a rule for AAPL.
TEST_F(AlertsPageTest, RulesReadTheirThresholdsInShortestForm) {
    add_rule(QStringLiteral(" aapl "), QStringLiteral("percent_change"), 5);
    add_rule(QStringLiteral("AAPL"), QStringLiteral("drawdown"), 12.35);
    add_rule(QStringLiteral("AAPL"), QStringLiteral("stale_data"), 0);
    add_rule(QStringLiteral("  "), QStringLiteral("stale_data"), 1);
    EXPECT_EQ(lines_of(c().alert_list), (QStringList{QStringLiteral("No active alerts configured."),
                                                     QStringLiteral("Rule added: AAPL percent_change >= 5.0"),
                                                     QStringLiteral("Rule added: AAPL drawdown >= 12.35"),
                                                     QStringLiteral("Rule added: AAPL stale_data >= 0.0"),
                                                     QStringLiteral("Enter a symbol before creating an alert.")}));
    // Four clicks make three rules: the blank symbol adds a message to the list but no rule.
    ASSERT_EQ(page().alert_rules().size(), 3u);
    EXPECT_EQ(page().alert_rules()[0].id, "percent_change:AAPL");
}

TEST_F(AlertsPageTest, EvaluationOverTheLoadedBars) {
    add_rule(QStringLiteral("AAPL"), QStringLiteral("percent_change"), 5);
    c().evaluate_button->click();
    // The result is the only row, so an evaluation replaces the placeholder and the "Rule added"
    // text instead of appending to them.
    EXPECT_EQ(lines_of(c().alert_list), QStringList{QStringLiteral("No alerts triggered.")});

    // A 6 % rise over the loaded range.
    window->context().current_bars = {fakes::daily_bar("2026-12-10", "100", "101", "99", "100"),
                                      fakes::daily_bar("2026-12-11", "100", "107", "99", "106")};
    // From 100 to the last close of 106 is 6.00%, which reaches the threshold of 5.
    c().evaluate_button->click();
    EXPECT_EQ(lines_of(c().alert_list),
              QStringList{QStringLiteral("INFO AAPL: AAPL percent change 6.00% vs threshold 5.0%.")});

    // A rule for another symbol finds no bars: only its stale-data rule speaks.
    add_rule(QStringLiteral("MSFT"), QStringLiteral("stale_data"), 3);
    // The AAPL rule is still there and its bars have not changed, so only the last row is
    // compared, which belongs to the newer MSFT rule.
    c().evaluate_button->click();
    EXPECT_EQ(lines_of(c().alert_list).last(), QStringLiteral("WARN MSFT: MSFT has no data for stale-data alert."));

    // Bars the figure cannot be computed over leave the list as it was.
    const QStringList before = lines_of(c().alert_list);
    // The single bar starts at 0, and no percentage can be measured from a base of zero.
    window->context().current_bars = {fakes::daily_bar("2026-12-10", "0", "1", "0", "1")};
    c().evaluate_button->click();
    EXPECT_EQ(lines_of(c().alert_list), before);
}

TEST_F(AlertsPageTest, RuntimeAlertsReachTheHistoryTheLiveTraderAndTheMarketNotices) {
    // The watchlist has to hold AAPL for the "Watchlist" filter further down to have something to
    // match.
    window->watchlist_store().create("w", "W");
    window->watchlist_store().add_symbol("w", "AAPL");
    // The value is in microseconds since the Unix epoch and falls on 14:31 UTC, five hours ahead
    // of New York in December.
    utc.set(core::UtcTime{core::Microseconds{1'797'258'660'000'000LL}}); // 09:31 AM in New York
    // An alert without a symbol concerns the whole market: the history row says "Market", and the
    // notice record has an empty symbol.
    raise(AlertType::TRADE_HALT, "halt-market", std::nullopt, "HALTED \u2014 LUDP");
    raise(AlertType::TRADE_RESUME, "resume-aapl", "AAPL", "RESUMED");
    raise(AlertType::SEC_FILING, "sec-1", "AAPL", "8-K filed");

    // The newest alert comes first, the reverse of the order raised. Messages that open with a
    // shouted word are softened ("RESUMED" to "Resumed") while the code LUDP keeps its capitals.
    EXPECT_EQ(lines_of(c().alert_history_list),
              (QStringList{QStringLiteral("Sec Filing \u00b7 AAPL \u00b7 8-K filed \u00b7 Dec 14, 09:31 AM ET"),
                           QStringLiteral("Trade Resume \u00b7 AAPL \u00b7 Resumed \u00b7 Dec 14, 09:31 AM ET"),
                           QStringLiteral("Trading Halted \u00b7 Market \u00b7 Halted \u2014 LUDP \u00b7 Dec 14, 09:31 AM ET")}));
    EXPECT_EQ(c().alert_history_list->item(0)->toolTip(), plain_tooltip(QStringLiteral("Title sec-1\n8-K filed")));
    // The live trader page shows the same history, so both lists must match row for row.
    EXPECT_EQ(lines_of(window->live_trader_page().controls().live_recent_alerts), lines_of(c().alert_history_list));

    // Three alerts give two notices, since the SEC filing goes to the history alone. The records
    // are in order of arrival, so index 0 is the market-wide halt.
    ASSERT_EQ(page().market_alert_records().size(), 2u);
    EXPECT_EQ(page().market_alert_records()[0].symbol, "");
    EXPECT_EQ(lines_of(c().market_alert_list).size(), 2);
    c().market_alert_filter->setCurrentText(QStringLiteral("Watchlist"));
    // The market-wide halt has no symbol that a watchlist could contain, so this filter drops it.
    EXPECT_EQ(lines_of(c().market_alert_list),
              QStringList{QStringLiteral("Trade Resume \u00b7 AAPL \u00b7 Resumed \u00b7 Dec 14, 09:31 AM ET")});
    c().market_alert_filter->setCurrentText(QStringLiteral("Regulatory"));
    // Notices exist but none match, which has its own text, different from the one for an empty
    // page.
    EXPECT_EQ(lines_of(c().market_alert_list),
              QStringList{QStringLiteral("No current market notices match this filter from the checked official sources.")});
    c().market_alert_filter->setCurrentText(QStringLiteral("Trading Halts"));
    // Halts and resumes are told apart: only one of the two notices passes.
    EXPECT_EQ(lines_of(c().market_alert_list).size(), 1);
}

TEST_F(AlertsPageTest, EachListKeepsTheNewest500) {
    // Indices 0 to 500 are one alert more than the limit, so S0 must drop out. Each has its own
    // id, which keeps duplicate suppression out of the count, and both alternating types also
    // count as market notices, so all three lists overflow.
    for (int i = 0; i < 501; ++i)
        raise(i % 2 ? AlertType::TRADE_HALT : AlertType::TRADE_RESUME, "id-" + std::to_string(i),
              "S" + std::to_string(i));
    const QListWidget* history = c().alert_history_list;
    ASSERT_EQ(history->count(), 500);
    // The spaces around the symbol matter: without them, "S1" in the next check would also match
    // S10 or S100.
    EXPECT_TRUE(history->item(0)->text().contains(QStringLiteral(" S500 ")));
    EXPECT_TRUE(history->item(499)->text().contains(QStringLiteral(" S1 ")));
    EXPECT_EQ(window->live_trader_page().controls().live_recent_alerts->count(), 500);
    ASSERT_EQ(page().market_alert_records().size(), 500u);
    // The records run from oldest to newest, opposite to the widget, so the front is S1, the
    // oldest survivor.
    EXPECT_EQ(page().market_alert_records().front().symbol, "S1");
    EXPECT_EQ(c().market_alert_list->count(), 500);
}

TEST_F(AlertsPageTest, EnablingOneLiveTypeSetsItsChannelsAndDisablesTheRest) {
    // Shows that a halt gets through under the default preferences, as a contrast to the one
    // raised after another type has been enabled.
    raise(AlertType::TRADE_HALT, "before", "AAPL");
    EXPECT_EQ(harness.sound->beeps, 0); // the default preferences are visual only
    enable(QStringLiteral("Volume Spike"), true, true);
    EXPECT_EQ(lines_of(c().alert_list).last(),
              QStringLiteral("Live runtime alert enabled: volume_spike | visual=on | sound=on | desktop=on | "
                             "duplicate suppression=60s"));
    raise(AlertType::VOLUME_SPIKE, "scan:AAPL:unusual_volume", "AAPL", "RVOL <b>2.50</b>");
    EXPECT_EQ(harness.sound->beeps, 1);
    ASSERT_EQ(harness.tray->icon->messages.size(), 1u);
    // The balloon receives the message with its markup characters untouched; escaping is checked
    // separately in the TrayBalloon test.
    EXPECT_EQ(harness.tray->icon->messages[0].second, QStringLiteral("RVOL <b>2.50</b>"));
    // Repeats within the minute are suppressed; after it the alert comes again.
    utc.advance(59s);
    // 59 s is still inside the 60 s window. The message differs from the first one, so a repeat is
    // recognised without comparing the text.
    raise(AlertType::VOLUME_SPIKE, "scan:AAPL:unusual_volume", "AAPL", "RVOL 2.60");
    EXPECT_EQ(harness.sound->beeps, 1);
    // 59 + 2 = 61 s since the first alert. The beep that follows also shows that the suppressed
    // repeat did not restart the window, or only 2 s would have passed.
    utc.advance(2s);
    raise(AlertType::VOLUME_SPIKE, "scan:AAPL:unusual_volume", "AAPL", "RVOL 2.70");
    EXPECT_EQ(harness.sound->beeps, 2);

    raise(AlertType::TRADE_HALT, "after", "AAPL");
    // Five alerts were raised: the suppressed repeat and the halt whose type is now disabled are
    // missing from the history too, not just silent.
    EXPECT_EQ(c().alert_history_list->count(), 3); // the halt before, two volume spikes
    // The one notice is the halt from the start, as volume spikes are not market notices.
    EXPECT_EQ(page().market_alert_records().size(), 1u);
}

TEST(TrayBalloon, TheBodyIsEscapedWhereNotificationServersRenderMarkup) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The ampersand must be replaced before the angle brackets; the other way round, "&lt;" would
    // turn into "&amp;lt;".
    EXPECT_EQ(tray_balloon_body(QStringLiteral("<b>AT&T</b> halted")),
              QStringLiteral("&lt;b&gt;AT&amp;T&lt;/b&gt; halted"));
#else
    // On other platforms the text is passed on unchanged, as escaping would put the entities in
    // front of the user.
    EXPECT_EQ(tray_balloon_body(QStringLiteral("<b>AT&T</b> halted")), QStringLiteral("<b>AT&T</b> halted"));
#endif
}

} // namespace
} // namespace kelvoro::ui
