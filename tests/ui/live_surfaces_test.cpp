// The live surfaces over the real window and the real runtime coordinator, with the window's
// clocks forwarded, a manual schedule for the runtime and the coalesced render, and fake stream
// transports: the Live Trader page, the ticker ribbon, the Scanner page and a fake Finnhub
// stream end to end, through to a runtime alert's lists, balloon and beep.
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"
#include "app/ui/pages/alerts_page.h"
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/widgets/mini_line_chart.h"
#include "app/ui/widgets/ticker_ribbon.h"
#include "support/fake_clock.h"
#include "support/live_candles.h"
#include "support/trade_frames.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace kelvoro::ui {
namespace {

using core::Decimal;
using uitest::WindowHarness;
using namespace std::chrono_literals;

// Saved under the finnhub provider before each window is built, whichever provider the test then
// selects.
constexpr const char* FINNHUB_KEY = "test-key-0123456789";

// One test's whole environment. Members are destroyed in reverse order, so the window, declared
// last, goes first, while the clocks and the scheduler it was given still exist. The scheduler
// takes the address of the monotonic clock and so has to be declared after it.
struct LiveRig {
    WindowHarness harness;
    fakes::FakeMonotonicClock monotonic;
    fakes::FakeUtcClock utc;
    fakes::ManualScheduler scheduler{&monotonic};
    std::unique_ptr<KelvoroWindow> window;

    // Writes the watchlist straight to the JSON file in the harness's data directory, through a
    // store of its own. Call it before build(), as the tests here do, so that the window finds the
    // list when it starts.
    void watch(const std::string& id, const std::string& title, const std::vector<std::string>& symbols) {
        watchlists::WatchlistStore store(harness.data_dir() / "watchlists.json");
        store.create(id, title);
        for (const std::string& symbol : symbols)
            store.add_symbol(id, symbol);
    }

    // `own_render_schedule`: the window's own timer renders, not the test's scheduler.
    KelvoroWindow& build(const std::string& provider = "yahoo", bool own_render_schedule = false) {
        // Settings and credentials are put in place before harness.build(), because the window
        // gets its provider and key at construction, not through a later call from the rig.
        configuration::AppSettings settings;
        settings.default_provider = provider;
        harness.write_settings(settings);
        harness.credentials->save(security::ProviderCredentials("finnhub", {{"api_key", FINNHUB_KEY}}));
        KelvoroWindowOptions o = harness.options();
        o.auto_refresh = false;
        // Without idle building a page comes into being when something first asks for it.
        // BuiltLateShowsWhatWasPushed depends on this: it pushes data while the Scanner page does
        // not exist yet.
        o.build_pages_when_idle = false;
        // Both clocks are handed over as plain pointers into this rig, so the rig must outlive the
        // window.
        o.clocks = {.utc = &utc, .monotonic = &monotonic};
        o.runtime_schedule = scheduler.schedule_fn();
        // Left unset, this option makes the window time its renders itself, and a test then has to
        // run the Qt event loop instead of calling render().
        if (!own_render_schedule)
            o.live_render_schedule = scheduler.schedule_fn();
        window = harness.build(std::move(o));
        return *window;
    }

    // Lets the coalesced render run.
    void render() { scheduler.advance(50ms); }
    // The controls come back by value, so a test can keep one set for its whole length. The first
    // call also brings the page into being if it has not been built yet.
    LiveTraderPage::Controls live() { return window->live_trader_page().controls(); }
    ScannerPage::Controls scan() { return window->scanner_page().controls(); }
    // By reference, unlike the two above: a render can replace the chips, and reading through the
    // reference gives the current ones. A button pointer taken out of an earlier chip does not
    // follow along.
    const TickerRibbon::Controls& ribbon() { return window->ticker_ribbon().controls(); }
};

// Builds a state as the runtime would push it. A missing price or previous close stays unset in
// the state rather than becoming zero, which lets a test tell "not known" apart from a real 0.
application::LiveSymbolState state_of(std::string symbol, std::optional<std::string_view> price,
                                      std::optional<std::string_view> previous_close = std::nullopt) {
    application::LiveSymbolState s;
    s.symbol = std::move(symbol);
    if (price)
        s.price = Decimal::from_text(*price);
    if (previous_close)
        s.previous_close = Decimal::from_text(*previous_close);
    s.feed_state = "CONNECTED";
    return s;
}

// Builds a quote with a name derived from the symbol ("AAPL Corp"), a volume of 1,000 and the
// default fake time. Without a previous close the field stays unset, so the quote by itself gives
// no move.
models::QuoteSnapshot quote_of(const std::string& symbol, std::string_view last,
                               std::optional<std::string_view> previous = std::nullopt) {
    models::QuoteSnapshot quote;
    quote.instrument.identifier.symbol = symbol;
    quote.instrument.name = symbol + " Corp";
    quote.last = Decimal::from_text(last);
    if (previous)
        quote.previous_close = Decimal::from_text(*previous);
    quote.volume = 1'000;
    quote.timestamp = fakes::DEFAULT_FAKE_UTC;
    return quote;
}

// Copies the item texts from top to bottom, so that a whole list, its length and order included,
// can be compared in one assertion.
std::vector<QString> lines(const QListWidget* list) {
    std::vector<QString> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->item(i)->text());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Live Trader

TEST(LiveTraderPage, StatesToTexts) {
    LiveRig rig;
    KelvoroWindow& window = rig.build();
    const auto c = rig.live();
    // In December Eastern Time is five hours behind UTC, so 18:05:08 UTC has to appear as 13:05:08
    // ET.
    const core::UtcTime trade = fakes::utc("2026-12-14T18:05:08+00:00");
    const std::vector<models::OhlcvBar> no_bars;

    // The price, change and trade time must match exactly. The market text is compared as a
    // prefix, since the label may carry more after it.
    struct Case {
        const char* name;
        application::LiveSymbolState state;
        const char* price;
        const char* change;
        const char* trade_time;
        QString market;
    };
    // Takes the state by value, changes that copy and returns it, so a case can set one extra
    // field inside the initializer list.
    auto with = [](application::LiveSymbolState s, auto change) {
        change(s);
        return s;
    };
    const QString open = QStringLiteral("MARKET OPEN");
    // The moves are taken against the previous close: 187.44 - 185 = 2.44, and 2.44 / 185 = 1.32%;
    // 10 - 9 = 1.00, and 1 / 9 = 11.11%. A previous close of zero leaves nothing to divide by, so
    // both halves read N/A while the price still shows. A NaN price counts as no price. The
    // fractional case adds 250 ms, which must not change the printed second. RESUMED is a halt
    // status too, but one that must show the market as open.
    const std::vector<Case> cases{
        {"priced", with(state_of("AAPL", "187.44", "185"), [&](auto& s) { s.last_trade_at = trade; }),
         "187.44", "+2.44 / +1.32%", "2026-12-14 13:05:08 ET", open},
        {"fractional trade time",
         with(state_of("AAPL", "187.44", "185"), [&](auto& s) { s.last_trade_at = trade + 250ms; }), "187.44",
         "+2.44 / +1.32%", "2026-12-14 13:05:08 ET", open},
        {"previous close zero", state_of("AAPL", "10", "0"), "10", "N/A / N/A", "Unavailable", open},
        {"not a number", state_of("AAPL", "NaN", "NaN"), "N/A", "N/A / N/A", "Unavailable", open},
        {"resumed", with(state_of("AAPL", "10", "9"), [](auto& s) { s.halt_status = "RESUMED"; }), "10",
         "+1.00 / +11.11%", "Unavailable", open},
        {"halted", with(state_of("AAPL", "10", "9"), [](auto& s) { s.halt_status = "HALTED"; }), "10",
         "+1.00 / +11.11%", "Unavailable", QStringLiteral("HALTED \u2014 HALTED")},
    };
    // The cases share one window, and each state replaces what the one before it painted. The
    // order matters at the end: the last case leaves AAPL at 10, which the check with another
    // symbol's state relies on.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        window.runtime_live_state(item.state);
        EXPECT_EQ(c.live_symbol_text->text(), "AAPL");
        EXPECT_EQ(c.live_price_text->text(), item.price);
        EXPECT_EQ(c.live_change_text->text(), item.change);
        EXPECT_EQ(c.live_trade_time_text->text(), item.trade_time);
        // When the shown price arrived (its trade), not when the state was painted; no trade and
        // no quote of the symbol: nothing to date.
        EXPECT_EQ(c.live_last_update_text->text(),
                  QString::fromUtf8(item.trade_time) == "Unavailable" ? "--" : "13:05:08 ET");
        EXPECT_EQ(c.live_bid_text->text(), "Unavailable");
        EXPECT_TRUE(c.live_market_status_text->text().startsWith(item.market))
            << c.live_market_status_text->text().toStdString();
        EXPECT_EQ(c.live_indicators_text->text(),
                  "Indicators: N/A \u2014 awaiting previous close and sufficient live candle history");
        // No candles and no daily bars: the chart is emptied.
        EXPECT_TRUE(c.live_chart->series().closes.empty());
    }
    // Another symbol's state changes nothing.
    window.runtime_live_state(state_of("MSFT", "400", "390"));
    // MSFT was pushed at 400 while AAPL is active. The 10 is what the last case left behind, so a
    // page that painted whatever state arrived would fail here.
    EXPECT_EQ(c.live_price_text->text(), "10");
    EXPECT_EQ(c.live_symbol_text->text(), "AAPL");

    // Candles are drawn with their opens.
    application::LiveSymbolState candles = state_of("AAPL", "11", "10");
    // Completed candles are held through a shared pointer to a constant vector, so the list is
    // built in full before it is put in the state.
    candles.completed_candles = std::make_shared<const std::vector<streaming::LiveCandle>>(
        std::vector{fakes::live_candle(trade, "10", "11", "9", "10.5", "100", 1)});
    candles.current_candle = fakes::live_candle(trade + 1s, "10.5", "12", "10", "11", "50", 1);
    window.runtime_live_state(candles);
    // The candle still being formed is drawn as the last point after the completed ones: closes
    // 10.5 and then 11, opens 10 and then 10.5.
    EXPECT_EQ(c.live_chart->series().closes, (std::vector<double>{10.5, 11}));
    EXPECT_EQ(c.live_chart->series().opens, (std::vector<double>{10, 10.5}));
}

TEST(LiveTraderPage, HaltBannerBelongsToTheActiveSymbol) {
    LiveRig rig;
    KelvoroWindow& window = rig.build();
    const auto c = rig.live();
    application::LiveSymbolState halted = state_of("AAPL", "10", "9");
    // A status other than HALTED, to show that the banner repeats the status text it was given
    // after the fixed "HALTED" word.
    halted.halt_status = "RESUMPTION PENDING";
    window.runtime_live_state(halted);
    EXPECT_EQ(c.live_market_status_text->text(), "HALTED \u2014 RESUMPTION PENDING");
    EXPECT_EQ(c.live_market_status_text->property("marketState").toString(), "halted");
    // The market status update (a tick, a failed quote) and a theme change keep it.
    window._update_market_status();
    // Neither call brings a new live state, so the page has to remember the halt itself. A repaint
    // worked out from the clock alone would put "MARKET OPEN" back over it.
    window._apply_theme(QStringLiteral("light"));
    EXPECT_EQ(c.live_market_status_text->text(), "HALTED \u2014 RESUMPTION PENDING");
    // A symbol change takes it away at once.
    window.set_active_symbol(QStringLiteral("MSFT"), "watchlist");
    // No state for MSFT has been pushed at this point. The halt has to go because the symbol
    // changed, not because a newer state replaced it.
    EXPECT_TRUE(c.live_market_status_text->text().startsWith("MARKET OPEN"));
    EXPECT_EQ(c.live_symbol_text->text(), "MSFT");
}

TEST(LiveTraderPage, IntervalButtonsAreOneGroupDrivingTheRuntime) {
    LiveRig rig;
    // With this provider the runtime has a stream transport to drive, found as the first one made.
    // The tests that fire frames build with it for that reason.
    KelvoroWindow& window = rig.build("finnhub");
    const auto c = rig.live();
    auto& live = window.runtime()->live();
    // The connection is opened before the first trade is sent, the order in which a real socket
    // would report them.
    rig.harness.transports.made.at(0)->fire_opened();
    const core::UtcTime t = fakes::DEFAULT_FAKE_UTC;
    auto trade = [&](std::string_view price, core::UtcTime at) {
        rig.harness.transports.made.at(0)->fire_message(fakes::trade_frame("AAPL", price, "10", at));
    };
    EXPECT_EQ(live.interval_seconds(), 1);
    EXPECT_EQ(c.interval_group->checkedId(), 0);

    // The button's position is also its id in the group: 0 stands for 1 s, 1 for 5 s and 4 for 60
    // s. Reordering the buttons would change what these clicks mean.
    c.interval_buttons[4]->click(); // 1m
    EXPECT_EQ(live.interval_seconds(), 60);
    EXPECT_EQ(c.interval_group->checkedId(), 4);
    c.interval_buttons[0]->click(); // 1s
    EXPECT_EQ(live.interval_seconds(), 1);
    // With one-second candles the trade at t opens a candle, and the trade at t + 1s completes it
    // and opens the next. That makes one completed candle and one in progress, hence two points on
    // the chart.
    trade("10", t);
    trade("11", t + 1s);
    const application::LiveStates before = live.states();
    ASSERT_EQ(before.find("AAPL")->completed_candles->size(), 1u);
    EXPECT_EQ(c.live_chart->series().closes.size(), 2u);
    // Choosing an interval drops the candles, so a click on the interval already in use has to be
    // recognised and leave them alone. Otherwise a stray click would empty the chart.
    c.interval_buttons[0]->click(); // 1s again: nothing changes
    EXPECT_EQ(live.states().find("AAPL")->completed_candles->size(), 1u);
    EXPECT_EQ(c.live_chart->series().closes.size(), 2u);
    EXPECT_EQ(c.interval_group->checkedId(), 0);
    // Counted over the buttons themselves, because the group's checkedId alone would not show a
    // second button that is also drawn as checked.
    int checked = 0;
    for (QPushButton* button : c.interval_buttons)
        checked += button->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);

    // A new interval drops the candles: the chart goes back to its daily state at once.
    c.interval_buttons[1]->click();
    EXPECT_EQ(live.interval_seconds(), 5);
    EXPECT_TRUE(c.live_chart->series().closes.empty());
    // The indicator buttons switch nothing.
    c.indicator_buttons[0]->click();
    EXPECT_EQ(live.interval_seconds(), 5);
}

// Typed as a user types: every key through the box's own validation, then Enter.
void type_into(QAbstractSpinBox* box, const QString& text) {
    // The spin box keeps its text in an inner line edit. It is looked up only to select the old
    // text; the keys go to the box itself, so its validator sees each one.
    auto* edit = box->findChild<QLineEdit*>();
    // A failed ASSERT in a helper leaves the helper, not the calling test, which then goes on to
    // its own checks.
    ASSERT_NE(edit, nullptr);
    // With everything selected, the first accepted character replaces the old text. Otherwise
    // "10.5" would be inserted into "10.0000".
    edit->selectAll();
    for (const QChar character : text) {
        // No key code is given, just the text, so the result does not depend on which physical key
        // makes a dot or a comma on some keyboard layout.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(box, &press);
    }
    // Return makes the box interpret the text, so value() holds the final number whether or not
    // the box reports changes while typing.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &enter);
}

// The window's decimal boxes show and read the dot form of every other figure, whatever the
// desktop's locale: a German one (comma decimals, dot groups) turned a typed "10.5" into 105.
TEST(LiveTraderPage, DecimalBoxesKeepTheDotFormUnderACommaLocale) {
    const QLocale before;
    // Set before the rig is built, because widgets take up the default locale when they are
    // created. Changing it afterwards would not test how the boxes are set up.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    // Stops the test if the locale does not give a decimal comma, since every check below would
    // then pass without proving anything.
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
    // Puts the previous default back when the test ends, also when an ASSERT leaves it early,
    // because the default locale is shared by the whole process. It is declared before the rig and
    // so runs after the window is gone.
    struct Restore {
        QLocale locale;
        ~Restore() { QLocale::setDefault(locale); }
    } restore{before};
    LiveRig rig;
    KelvoroWindow& window = rig.build();
    const auto c = rig.live();
    QDoubleSpinBox* threshold = window.alerts_page().controls().alert_threshold_input;
    QSpinBox* days = window.market_page().controls().market_days_input;

    struct Case {
        const char* name;
        QAbstractSpinBox* box;
        const char* shown;
        const char* typed;
        double value;
    };
    // The rows run in order on the same boxes, so the fourth starts from the 1000 the third typed.
    // There the comma is refused and the digits 1, 0, 0, 0 go in one by one, giving 1000. The
    // first two rows also set the entry and stop that the risk calculation at the end uses.
    const Case cases[] = {
        {"entry", c.risk_entry_input, "10.0000", "10.5", 10.5},
        {"stop", c.risk_stop_input, "9.5000", "9.25", 9.25},
        {"max risk", c.risk_max_input, "100.0000", "1000", 1000.0},
        // A group separator is refused as it is typed, not read as one.
        {"max risk with a comma", c.risk_max_input, "1000.0000", "1,000", 1000.0},
        {"alert threshold", threshold, "5.00 %", "7.5", 7.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto* box = static_cast<QDoubleSpinBox*>(k.box);
        EXPECT_EQ(box->text(), QString::fromLatin1(k.shown));
        type_into(box, QString::fromLatin1(k.typed));
        EXPECT_DOUBLE_EQ(box->value(), k.value);
    }
    // The days box takes whole numbers, so it has no decimal form to type. Its locale settings are
    // checked directly instead: the C locale with group separators refused.
    EXPECT_EQ(days->locale().language(), QLocale::C);
    EXPECT_TRUE(days->locale().numberOptions().testFlag(QLocale::RejectGroupSeparator));

    // Back from 1000 to 100, so that the result follows from the typed entry and stop: 10.5 - 9.25
    // = 1.25 a share, and 100 / 1.25 = 80 shares.
    c.risk_max_input->setValue(100.0);
    c.calculate_risk_btn->click();
    EXPECT_EQ(c.risk_result_text->text(), "Shares: 80 | Actual risk: $100.00 | Stop distance: $1.2500");
}

TEST(LiveTraderPage, RiskRecentAlertsAndTradePlan) {
    LiveRig rig;
    KelvoroWindow& window = rig.build();
    const auto c = rig.live();
    EXPECT_EQ(c.risk_result_text->text(), "Shares: -- | Actual risk: -- | Stop distance: --");
    // Uses the values the boxes start with, entry 10, stop 9.5 and maximum risk 100: a distance of
    // 0.5 a share, so 100 / 0.5 = 200 shares.
    c.calculate_risk_btn->click();
    EXPECT_EQ(c.risk_result_text->text(), "Shares: 200 | Actual risk: $100.00 | Stop distance: $0.5000");
    // The stop now equals the entry. The distance is zero, so there is no share count to work out
    // and the message replaces the earlier result instead of leaving it standing.
    c.risk_stop_input->setValue(10.0);
    c.calculate_risk_btn->click();
    EXPECT_EQ(c.risk_result_text->text(),
              "Entry, stop, and max risk must be positive and entry must differ from stop.");

    EXPECT_EQ(lines(c.live_recent_alerts), std::vector<QString>{"No alerts triggered in this session."});
    LiveTraderPage& page = window.live_trader_page();
    // One more than the list may hold. The newest goes on top, so with a limit of 500 the alerts
    // run from 500 at the top down to 1, and alert 0 has dropped off the bottom.
    for (int i = 0; i < LIVE_RECENT_ALERTS_LIMIT + 1; ++i)
        page.add_recent_alert(QStringLiteral("<b>alert %1</b>").arg(i), QStringLiteral("<i>tip</i>"));
    ASSERT_EQ(c.live_recent_alerts->count(), LIVE_RECENT_ALERTS_LIMIT);
    EXPECT_EQ(c.live_recent_alerts->item(0)->text(), "<b>alert 500</b>");
    EXPECT_EQ(c.live_recent_alerts->item(LIVE_RECENT_ALERTS_LIMIT - 1)->text(), "<b>alert 1</b>");
    // Qt shows a tooltip as rich text when it looks like markup, so the tags have to be
    // neutralised there. The item text keeps them as typed, as the two checks above show.
    EXPECT_FALSE(c.live_recent_alerts->item(0)->toolTip().contains("<i>"));

    // The plan belongs to the session rather than to a symbol, so changing the active symbol must
    // not clear it.
    c.trade_plan_text->setPlainText(QStringLiteral("Wait for the open."));
    window.set_active_symbol(QStringLiteral("MSFT"), "watchlist");
    EXPECT_EQ(c.trade_plan_text->toPlainText(), "Wait for the open.");
}

// ---------------------------------------------------------------------------------------------
// Ticker ribbon

TEST(TickerRibbon, StartsWithTheActiveSymbolAlone) {
    LiveRig rig;
    rig.build();
    // Chips are made by the coalesced render, not by build(), so the scheduler has to move on
    // before there is anything to look at.
    rig.render();
    const auto& r = rig.ribbon();
    EXPECT_EQ(r.selector->text(), "My Watchlist \u2304");
    ASSERT_EQ(r.chips.size(), 1u);
    EXPECT_EQ(r.chips[0].symbol, "AAPL");
    EXPECT_TRUE(r.chips[0].button->isChecked());
    // No state has been pushed. The chip still appears, with a placeholder for the price and for
    // the move, and its direction is marked as unavailable rather than as unchanged.
    EXPECT_EQ(r.chips[0].value->text(), "N/A  N/A");
    EXPECT_EQ(r.chips[0].value->property("tickerDirection").toString(), "unavailable");
    EXPECT_EQ(r.manage->text(), "+ Manage");
}

TEST(TickerRibbon, ChipsFollowWatchlistsAndPlan) {
    LiveRig rig;
    rig.watch("tech", "Tech", {"MSFT", "BRK/B", "NVDA"});
    rig.watch("more", "More", {"MSFT"});
    KelvoroWindow& window = rig.build();
    rig.render();
    // Reads the chips afresh on each call, because every render in this test may replace them.
    auto symbols = [&] {
        std::vector<QString> out;
        for (const auto& chip : rig.ribbon().chips)
            out.push_back(chip.symbol);
        return out;
    };
    EXPECT_EQ(rig.ribbon().selector->text(), "Tech \u2304");
    // MSFT is in both lists and keeps a chip for each. BRK/B is watched but gets no chip at this
    // point. AAPL is active without being watched, and its chip is added at the end.
    EXPECT_EQ(symbols(), (std::vector<QString>{"MSFT", "NVDA", "MSFT", "AAPL"}));
    window.set_active_symbol(QStringLiteral("BRK/B"), "watchlist");
    rig.render();
    // Once active, BRK/B gets a chip, at the front. AAPL is in no list and is no longer active, so
    // its chip goes.
    EXPECT_EQ(symbols(), (std::vector<QString>{"BRK/B", "MSFT", "NVDA", "MSFT"}));
    window.set_active_symbol(QStringLiteral("MSFT"), "watchlist");
    rig.render();
    // MSFT already has chips of its own, so becoming active adds none, and BRK/B drops out again.
    // Of the two MSFT chips only the first is checked, which leaves a single mark on the ribbon.
    EXPECT_EQ(symbols(), (std::vector<QString>{"MSFT", "NVDA", "MSFT"}));
    EXPECT_TRUE(rig.ribbon().chips[0].button->isChecked());
    EXPECT_FALSE(rig.ribbon().chips[2].button->isChecked());
}

// The light sheet's larger text needs wider chips: widths taken under the dark one cut it off.
TEST(TickerRibbon, ChipsWidenForTheOtherThemesText) {
    LiveRig rig;
    rig.watch("tech", "Tech", {"MSFT", "NVDA"});
    KelvoroWindow& window = rig.build();
    // The dark theme is applied and rendered first, so that the chips have widths taken from its
    // text. No render follows the switch to light: the theme change itself must measure them
    // again.
    window._apply_theme(QStringLiteral("dark"));
    rig.render();
    window._apply_theme(QStringLiteral("light"));
    for (const auto& chip : rig.ribbon().chips) {
        SCOPED_TRACE(chip.symbol.toStdString());
        ASSERT_TRUE(chip.button->layout());
        // 210 caps what a chip must grant its text. A layout asking for 180 has to get 180, while
        // one asking for 240 has to get just 210.
        EXPECT_GE(chip.button->minimumWidth(), std::min(chip.button->layout()->sizeHint().width(), 210));
    }
}

// A chip's labels measure their line themselves: in either theme, for symbols and for values with
// and without a move, they must answer what a plain QLabel in their place answers.
TEST(TickerRibbon, ChipLabelsMeasureAsAPlainLabelDoes) {
    LiveRig rig;
    rig.watch("tech", "Tech", {"MSFT", "BRK.B", "NVDA", "GOOGL", "WWWWW"});
    KelvoroWindow& window = rig.build();
    // AAPL and GOOGL are subscribed but have no state below, so their chips show the placeholder,
    // one more kind of text to measure.
    streaming::TickerSubscriptionPlan plan;
    plan.subscribed = {"AAPL", "MSFT", "BRK.B", "NVDA", "GOOGL", "WWWWW"};
    application::LiveStates states;
    // One state for each form of the value: MSFT up, BRK.B down with long figures, NVDA with a
    // price but no previous close, and WWWWW unchanged.
    states.items = {state_of("MSFT", "10.5", "10"), state_of("BRK.B", "12345.67", "13580.23"),
                    state_of("NVDA", "1"), state_of("WWWWW", "0.01", "0.01")};
    window.runtime_ticker_state(states, plan);
    rig.render();
    // Sizes are compared as pairs of numbers, which the test framework can print when they differ.
    auto width_height = [](QSize size) { return std::pair{size.width(), size.height()}; };
    // Dark comes back at the end, so a measurement kept from the light theme would show up as a
    // wrong size.
    for (const char* theme : {"dark", "light", "dark"}) {
        window._apply_theme(QString::fromLatin1(theme));
        for (const auto& chip : rig.ribbon().chips) {
            for (QLabel* label : {chip.identity, chip.value}) {
                SCOPED_TRACE(std::string(theme) + " " + label->text().toStdString());
                // A child of the same button, so the style sheet rules that depend on the parent
                // apply to it as well. It leaves the button again at the end of the loop body.
                QLabel reference(chip.button);
                // Style sheet rules can select on the object name and on dynamic properties, so
                // both are copied. Without them the reference could get another font or padding
                // and the comparison would mean nothing.
                reference.setObjectName(label->objectName());
                for (const QByteArray& name : label->dynamicPropertyNames())
                    reference.setProperty(name.constData(), label->property(name.constData()));
                reference.setTextFormat(Qt::PlainText);
                reference.setText(label->text());
                EXPECT_EQ(width_height(label->sizeHint()), width_height(reference.sizeHint()));
                EXPECT_EQ(width_height(label->minimumSizeHint()), width_height(reference.minimumSizeHint()));
            }
        }
    }
}

// A short list in a wide window: the chips follow the selector in order and the free room lies
// before "+ Manage" at the row's end (the toolkit spread it between every item).
TEST(TickerRibbon, AShortListStartsAtTheSelector) {
    LiveRig rig;
    rig.watch("pair", "Pair", {"MSFT"});
    KelvoroWindow& window = rig.build();
    rig.render();
    QWidget* top = window.qt_window();
    // Far more room than two chips need, so the spare width has to go somewhere. Geometry is valid
    // only once the window is shown and its layout events have been processed.
    top->resize(1600, top->height());
    top->show();
    QCoreApplication::processEvents();
    const TickerRibbon::Controls& r = rig.ribbon();
    ASSERT_EQ(r.chips.size(), 2u);
    // QRect::right() is the last pixel inside the rectangle. The next item therefore starts at
    // right + 1 + spacing: with right at 99 and a spacing of 6, at 106.
    const int spacing = window.ticker_ribbon().layout()->spacing();
    int right = r.selector->geometry().right();
    for (const TickerRibbon::Chip& chip : r.chips) {
        SCOPED_TRACE(chip.symbol.toStdString());
        EXPECT_FALSE(chip.button->isHidden());
        EXPECT_EQ(chip.button->geometry().left(), right + 1 + spacing);
        // At its maximum width, a chip has neither been squeezed nor stretched to take up spare
        // room.
        EXPECT_EQ(chip.button->width(), chip.button->maximumWidth());
        right = chip.button->geometry().right();
    }
    EXPECT_EQ(r.manage->geometry().right(), window.ticker_ribbon().contentsRect().right());
    // Strictly more than one ordinary spacing, so the free room really does lie here.
    EXPECT_GT(r.manage->geometry().left(), right + 1 + spacing);
    top->hide();
}

// Sixty watched symbols: more than the Finnhub plan streams.
KelvoroWindow& build_with_sixty_watched(LiveRig& rig) {
    // None of the names is the active AAPL, so there are 61 candidates for the plan, one of them
    // from outside the watchlist.
    std::vector<std::string> many;
    for (int i = 0; i < 60; ++i)
        many.push_back("S" + std::to_string(i));
    rig.watch("many", "Many", many);
    return rig.build("finnhub");
}

TEST(TickerRibbon, FinnhubPlanBoundsTheChips) {
    LiveRig rig;
    KelvoroWindow& window = build_with_sixty_watched(rig);
    rig.render();
    // Fifty of the 61 candidates are taken. AAPL is still among them although its chip comes last,
    // so the active symbol is not crowded out by the watched ones that precede it.
    EXPECT_EQ(window.runtime()->live().subscription_plan().subscribed.size(), 50u);
    ASSERT_EQ(rig.ribbon().chips.size(), 50u);
    EXPECT_EQ(rig.ribbon().chips.back().symbol, "AAPL");
}

// Fifty priced chips cannot all stand in the narrowest window: those at the end that do not fit
// whole are hidden, none is narrower than its value, none is drawn over another, "+ Manage" stays
// at the end, and a wider window brings the hidden ones back in order.
TEST(TickerRibbon, ChipsThatDoNotFitAreHiddenNotSqueezed) {
    LiveRig rig;
    KelvoroWindow& window = build_with_sixty_watched(rig);
    // Every subscribed symbol gets a price and a move, 1234.56 against 1200.00 being +34.56 or
    // +2.88%. The chips are then wider than with placeholders, and the narrow window cannot hold
    // them all.
    application::LiveStates states;
    for (const std::string& symbol : window.runtime()->live().subscription_plan().subscribed)
        states.items.push_back(state_of(symbol, "1234.56", "1200.00"));
    window.runtime_ticker_state(states, window.runtime()->live().subscription_plan());
    rig.render();
    QWidget* top = window.qt_window();
    top->show();

    // Resizes the window, lets the layout settle, checks the chips still showing and returns how
    // many there are. The returned counts let the caller compare one width with another.
    auto check = [&](int width) -> std::size_t {
        top->resize(width, top->height());
        QCoreApplication::processEvents();
        SCOPED_TRACE(width);
        const TickerRibbon::Controls& r = rig.ribbon();
        std::size_t shown = 0;
        int right = r.selector->geometry().right();
        for (const TickerRibbon::Chip& chip : r.chips) {
            if (chip.button->isHidden())
                continue;
            // The pointer difference is the chip's index. It equals the number shown so far as
            // long as nothing before it was hidden: with chips 0, 1 and 3 visible, chip 3 would
            // meet a count of 2 and fail.
            EXPECT_EQ(shown, static_cast<std::size_t>(&chip - r.chips.data())) << "only a tail is hidden";
            ++shown;
            const QRect g = chip.button->geometry();
            EXPECT_GE(g.width(), chip.button->minimumWidth());
            // Each chip starts to the right of the previous one's last pixel, and the first to the
            // right of the selector, so nothing overlaps.
            EXPECT_GT(g.left(), right) << chip.symbol.toStdString();
            right = g.right();
        }
        EXPECT_GT(r.manage->geometry().left(), right);
        EXPECT_LE(r.manage->geometry().right(), window.ticker_ribbon().width());
        return shown;
    };
    const std::size_t narrow = check(1120);
    EXPECT_GT(narrow, 0u);
    EXPECT_LT(narrow, rig.ribbon().chips.size());
    const std::size_t wide = check(3000);
    EXPECT_GT(wide, narrow);
    // Back at the first width the count must be the same: what is hidden depends on the width, not
    // on the sizes the window went through before.
    EXPECT_EQ(check(1120), narrow);
    top->hide();
}

TEST(TickerRibbon, BurstOfPushesRendersOnceWithTheLastState) {
    LiveRig rig;
    KelvoroWindow& window = rig.build();
    rig.render();
    // Building and the first render have already counted, so the test compares against this figure
    // rather than against zero.
    const int before = rig.window->ticker_ribbon().renders();
    streaming::TickerSubscriptionPlan plan;
    plan.subscribed = {"AAPL"};
    // The prices run from 100 to 299. Only the last may reach the chip: 299 - 100 = +199.00, or
    // +199.00% of 100.
    for (int i = 0; i < 200; ++i) {
        application::LiveStates states;
        states.items = {state_of("AAPL", Decimal(100 + i).to_string(), "100")};
        window.runtime_ticker_state(states, plan);
    }
    // The manual schedule has not moved during the loop, so the pushes have done no more than
    // leave one render pending.
    EXPECT_EQ(rig.window->ticker_ribbon().renders(), before);
    EXPECT_TRUE(window.live_render_pending());
    rig.render();
    EXPECT_EQ(rig.window->ticker_ribbon().renders(), before + 1);
    EXPECT_EQ(rig.ribbon().chips.at(0).value->text(), "299.00  \u25b2 +199.00 +199.00%");
    EXPECT_EQ(rig.ribbon().chips.at(0).value->property("tickerDirection").toString(), "up");
}

// With the window's own schedule, pushes that come before the first paint wait for it: the
// render (a store search per watched symbol for its company) follows the paint instead of
// holding it up. Once the window has painted, renders are timed as before.
TEST(TickerRibbon, TheWindowsOwnScheduleRendersOnlyOnceTheWindowHasPainted) {
    LiveRig rig;
    // The second argument keeps the window's own timer. From here on real time and the event loop
    // drive the renders, and rig.render() has no part in them.
    KelvoroWindow& window = rig.build("yahoo", true);
    const int before = window.ticker_ribbon().renders();
    streaming::TickerSubscriptionPlan plan;
    plan.subscribed = {"AAPL"};
    application::LiveStates states;
    states.items = {state_of("AAPL", "101", "100")};
    window.runtime_ticker_state(states, plan);
    EXPECT_TRUE(window.live_render_pending());
    // Longer than the render interval: a render timed as usual would have run by now.
    QEventLoop idle;
    // Runs a real event loop, so that any timer the window had started would fire. Merely sleeping
    // would let none of them run and would prove nothing.
    QTimer::singleShot(150, &idle, &QEventLoop::quit);
    idle.exec();
    EXPECT_EQ(window.ticker_ribbon().renders(), before);
    EXPECT_TRUE(window.live_render_pending());

    window.show();
    // A limit on the wait for both loops below. If the render does not come, the loop ends and the
    // count check fails, instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window.ticker_ribbon().renders() == before && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Exactly one render: the push that was held back is drawn once, not once for the paint and
    // again for its own timer.
    EXPECT_EQ(window.ticker_ribbon().renders(), before + 1);
    EXPECT_FALSE(window.live_render_pending());
    EXPECT_EQ(rig.ribbon().chips.at(0).value->text(), "101.00  \u25b2 +1.00 +1.00%");

    // The second half: the window has painted, so a new push needs nothing more than the event
    // loop to be drawn.
    states.items = {state_of("AAPL", "102", "100")};
    window.runtime_ticker_state(states, plan);
    EXPECT_TRUE(window.live_render_pending());
    while (window.ticker_ribbon().renders() == before + 1 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(window.ticker_ribbon().renders(), before + 2);
}

TEST(TickerRibbon, PositionIsSavedThenPlaced) {
    LiveRig rig;
    KelvoroWindow& window = rig.build();
    // isVisible() is true only when the parents are visible too, so the window has to be shown for
    // the visibility checks to mean anything.
    window.show();
    QComboBox* combo = window.settings_page().controls().ticker_position_combo;
    const auto& shell = window.shell().controls();
    struct Case {
        const char* position;
        int offset; // from the page stack; 1 below it, 0 above it, -1 not placed
    };
    // The combo reports a change only when its index really changes, so each position has to
    // differ from the one before it. Hidden in the middle also shows that the ribbon can be put
    // back into the layout afterwards.
    for (const Case& item : {Case{"bottom", 1}, Case{"hidden", -1}, Case{"top", 0}}) {
        SCOPED_TRACE(item.position);
        combo->setCurrentIndex(combo->findData(QString::fromLatin1(item.position)));
        EXPECT_EQ(rig.harness.saved_settings()->ticker_position, item.position);
        // indexOf gives -1 for a widget that is not in the layout. A hidden ribbon is taken out of
        // it and not just made invisible.
        const int ribbon = shell.root_layout->indexOf(shell.ticker_ribbon);
        if (item.offset < 0) {
            EXPECT_EQ(ribbon, -1);
            EXPECT_FALSE(shell.ticker_ribbon->isVisible());
        } else {
            const int stack = shell.root_layout->indexOf(shell.tabs);
            EXPECT_EQ(ribbon, item.offset == 1 ? stack + 1 : stack - 1);
            EXPECT_TRUE(shell.ticker_ribbon->isVisible());
        }
    }
}

TEST(TickerRibbon, ChipClickOpensTheSymbolOnTheLiveTraderPage) {
    LiveRig rig;
    rig.watch("tech", "Tech", {"MSFT"});
    KelvoroWindow& window = rig.build();
    rig.render();
    QTabWidget* tabs = window.shell().controls().tabs;
    // Moves away from the Live Trader page first, so that the click has a page change to make.
    tabs->setCurrentIndex(0);
    // AAPL is already active, so no symbol change happens here. The click still has to switch the
    // page.
    rig.ribbon().chips.at(1).button->click(); // AAPL, the active symbol
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(window.current_symbol(), "AAPL");
    tabs->setCurrentIndex(0);
    QPushButton* msft = rig.ribbon().chips.at(0).button;
    msft->click();
    EXPECT_EQ(window.current_symbol(), "MSFT");
    EXPECT_EQ(tabs->currentIndex(), 1);
    // The chips are replaced later, never inside their own click.
    rig.render();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(rig.ribbon().chips.at(0).button->isChecked());
    rig.ribbon().selector->click();
    EXPECT_EQ(tabs->currentIndex(), 3);
}

// ---------------------------------------------------------------------------------------------
// Scanner

TEST(ScannerPage, QuotesMakeRowsAndTheStatusFollowsTheSession) {
    LiveRig rig;
    KelvoroWindow& window = rig.build();
    const auto c = rig.scan();
    EXPECT_EQ(c.scanner_total_text->text(), "0");
    // 201.45 - 199.20 = 2.25, and 2.25 / 199.20 = 1.13%. One quote is enough for a row, with no
    // stream connected.
    window._apply_quote_success(quote_of("AAPL", "201.45", "199.20"));
    ASSERT_EQ(c.scanner_results->count(), 1);
    EXPECT_EQ(c.scanner_total_text->text(), "1");
    EXPECT_TRUE(c.scanner_results->item(0)->text().startsWith(
        "AAPL \u00b7 AAPL Corp \u00b7 201.45 \u00b7 +2.25 (+1.13%) \u00b7 Volume 1,000"));
    EXPECT_TRUE(c.scanner_status_text->text().startsWith("All Live \u2022 1 eligible rows"));
    EXPECT_TRUE(c.scanner_detail_text->text().startsWith("Price  \u25b2 201.45 USD"));
    // A second quote for the same symbol updates its row instead of adding another.
    window._apply_quote_success(quote_of("AAPL", "202"));
    ASSERT_EQ(c.scanner_results->count(), 1);
    EXPECT_TRUE(c.scanner_results->item(0)->text().contains("202.00"));

    // A Sunday: the regular session is closed.
    rig.utc.set(fakes::utc("2026-12-13T18:00:00+00:00"));
    c.scanner_filter_buttons.at("All Live")->click();
    EXPECT_TRUE(c.scanner_status_text->text().startsWith("Latest Available"));
    window._update_market_status();
    EXPECT_EQ(c.scanner_market_text->text(), "CLOSED");
}

TEST(ScannerPage, MovementWithoutPreviousCloseAndSelection) {
    LiveRig rig;
    KelvoroWindow& window = rig.build();
    const auto c = rig.scan();
    // A previous close of zero counts as none: the row and the detail both say N/A, and no
    // percentage is attempted.
    window._apply_quote_success(quote_of("AAPL", "10", "0"));
    ASSERT_EQ(c.scanner_results->count(), 1);
    EXPECT_TRUE(c.scanner_results->item(0)->text().contains("\u00b7 N/A \u00b7"));
    window.scanner_page()._on_scanner_selected(c.scanner_results->item(0));
    EXPECT_EQ(c.scanner_detail_symbol->text(), "AAPL");
    EXPECT_TRUE(c.scanner_detail_text->text().contains("Change  N/A"));
}

TEST(ScannerPage, FiltersAndTheNoRowsLine) {
    LiveRig rig;
    KelvoroWindow& window = rig.build();
    const auto c = rig.scan();
    // 9 against 10 is a loss, so the row exists but does not pass the gainers filter.
    window._apply_quote_success(quote_of("AAPL", "9", "10"));
    QPushButton* gainers = c.scanner_filter_buttons.at("Top Gainers");
    gainers->click();
    // The single item is the explanatory line, not a row. The status counts 0 eligible rows, while
    // the total still counts the one symbol known before the filter.
    ASSERT_EQ(c.scanner_results->count(), 1);
    EXPECT_EQ(
        c.scanner_results->item(0)->text(),
        "All Live \u2014 no rows match this filter; background work never blocks Active Symbol quotes.");
    EXPECT_TRUE(c.scanner_status_text->text().startsWith("All Live \u2022 0 eligible rows"));
    EXPECT_EQ(c.scanner_total_text->text(), "1");
    // Clicking the status line changes nothing.
    const QString detail = c.scanner_detail_text->text();
    // The handlers are called with the explanatory line itself. It stands for no symbol, so
    // neither the detail nor the active symbol may change.
    window.scanner_page()._on_scanner_selected(c.scanner_results->item(0));
    window.scanner_page()._on_scanner_activate(c.scanner_results->item(0));
    EXPECT_EQ(c.scanner_detail_text->text(), detail);
    EXPECT_EQ(window.current_symbol(), "AAPL");
    // Exactly one chip checked, also after clicking the checked one again.
    QPushButton* all = c.scanner_filter_buttons.at("All Live");
    // The second click would uncheck an ordinary toggle button. Here it must leave the filter in
    // place, so that one is in force at any time.
    all->click();
    all->click();
    int checked = 0;
    for (const auto& [label, button] : c.scanner_filter_buttons)
        checked += button->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(all->isChecked());
}

TEST(ScannerPage, HitsAnnotateRowsAndFillTheLiveTraderList) {
    LiveRig rig;
    rig.watch("tech", "Tech", {"NVDA"});
    KelvoroWindow& window = rig.build();
    const auto c = rig.scan();
    const auto l = rig.live();
    EXPECT_EQ(lines(l.live_scanner_context),
              std::vector<QString>{"No current scanner hits in the permitted live universe."});
    // The plan, the states and the hits arrive by separate calls, and the render joins them by
    // symbol.
    streaming::TickerSubscriptionPlan plan;
    plan.subscribed = {"AAPL", "NVDA"};
    application::LiveStates states;
    states.items = {state_of("NVDA", "120", "100"), state_of("TSLA", "300", "290"),
                    state_of("AMD", std::nullopt)};
    window.runtime_ticker_state(states, plan);
    // Two hits for one symbol: the Scanner joins them in a single row, separated by a semicolon,
    // while the Live Trader list gives each a line of its own.
    window.runtime_scanner_hits(
        {{"NVDA", "new_day_high", "Day high 120"}, {"NVDA", "vwap_cross", "Above VWAP"}});
    rig.render();
    // TSLA is neither active, watched nor subscribed; AMD has no price.
    ASSERT_EQ(c.scanner_results->count(), 1);
    EXPECT_TRUE(c.scanner_results->item(0)->text().endsWith(
        "\u00b7 Rules New Day High (new_day_high): Day high 120; Vwap Cross (vwap_cross): Above VWAP"));
    EXPECT_EQ(lines(l.live_scanner_context),
              (std::vector<QString>{"NVDA | New Day High | Day high 120", "NVDA | Vwap Cross | Above VWAP"}));
    // An empty push replaces the earlier hits rather than adding to them. The text differs from
    // the one at the start because there are now Scanner rows to see, just no rules met.
    window.runtime_scanner_hits({});
    rig.render();
    EXPECT_FALSE(c.scanner_results->item(0)->text().contains("Rules"));
    EXPECT_EQ(lines(l.live_scanner_context),
              std::vector<QString>{"No current rule hits; eligible Scanner feed rows remain visible."});

    // NVDA is on the watchlist, so its row stays. Activating it makes it the active symbol and
    // opens the Live Trader page, while the Scanner's detail follows.
    c.scanner_filter_buttons.at("Watchlist Only")->click();
    EXPECT_EQ(c.scanner_results->count(), 1);
    window.scanner_page()._on_scanner_activate(c.scanner_results->item(0));
    EXPECT_EQ(window.current_symbol(), "NVDA");
    EXPECT_EQ(window.shell().controls().tabs->currentIndex(), 1);
    EXPECT_EQ(c.scanner_detail_symbol->text(), "NVDA");
}

TEST(ScannerPage, BuiltLateShowsWhatWasPushed) {
    LiveRig rig;
    KelvoroWindow& window = rig.build();
    window._apply_quote_success(quote_of("AAPL", "10", "9"));
    window.runtime_scanner_hits({{"AAPL", "gap", "Gap 11.1%"}});
    rig.render();
    // Guards the point of the test: if something had already built the page, the checks below
    // would pass without showing that earlier pushes are kept. The next line is what builds it.
    ASSERT_FALSE(window.page_built(page_index(PageId::scanner)));
    const auto c = rig.scan();
    ASSERT_EQ(c.scanner_results->count(), 1);
    EXPECT_TRUE(c.scanner_results->item(0)->text().contains("Rules Gap (gap)"));
}

// Company names come from the local instrument search and are kept between pushes, until the
// company data changes: whether the writer indexes its rows in the same transaction (listing
// discovery, and with it the company refresh) or not (an edit by hand).
TEST(ScannerPage, CompanyNamesFollowTheInstrumentStore) {
    LiveRig rig;
    rig.watch("tech", "Tech", {"MSFT"});
    KelvoroWindow& window = rig.build();
    const auto c = rig.scan();
    const std::filesystem::path database = window.app()->store().path();
    // Writes through a connection of its own, as a separate writer of the database would, so the
    // window is not told of the change and has to notice it. An immediate transaction takes the
    // write lock at its start, and rebuilding the index before the commit makes rows and index
    // visible together.
    auto write = [&](const std::string& sql, bool indexed) {
        historical_store::sqlite::Connection connection(database);
        historical_store::sqlite::Transaction transaction(
            connection, historical_store::sqlite::TransactionKind::immediate);
        connection.execute(sql);
        if (indexed)
            historical_store::rebuild_instrument_search_index(connection);
        transaction.commit();
    };
    auto rename = [](const std::string& name) {
        return "UPDATE kv_instruments SET security_name = '" + name + "' WHERE canonical_symbol = 'MSFT'";
    };
    streaming::TickerSubscriptionPlan plan;
    plan.subscribed = {"AAPL", "MSFT"};
    application::LiveStates states;
    // AAPL is subscribed as well but has no price, so MSFT is the one row in the list.
    states.items = {state_of("MSFT", "400", "390")};

    struct Step {
        const char* name;
        std::string sql;
        bool indexed;
        QString company;
    };
    // Each step builds on the database the one before it left: absent, inserted, renamed with the
    // index rebuilt, renamed without. The last is the hard case, since the search index still
    // holds the old name while the table has the new one.
    const std::vector<Step> steps{
        {"not in the store", "", false, "Company name unavailable"},
        {"discovered",
         "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, "
         "primary_venue, currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) "
         "VALUES ('MSFT', 'Microsoft Corp', 'equity', 'COMMON STOCK', 'XNAS', 'USD', 1, 't', 't', 't', 't')",
         true, "Microsoft Corp"},
        {"renamed by a refresh", rename("Microsoft Corporation"), true, "Microsoft Corporation"},
        {"renamed by hand", rename("Microsoft Corp Class A"), false, "Microsoft Corp Class A"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.sql.empty())
            write(step.sql, step.indexed);
        // Twice: the second push meets the name kept by the first.
        for (int push = 0; push < 2; ++push) {
            window.runtime_ticker_state(states, plan);
            rig.render();
            ASSERT_EQ(c.scanner_results->count(), 1);
            EXPECT_TRUE(c.scanner_results->item(0)->text().startsWith("MSFT \u00b7 " + step.company +
                                                                      " \u00b7 400.00"))
                << c.scanner_results->item(0)->text().toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// End to end

TEST(LiveStream, FinnhubFramesReachTheLiveTraderRibbonAndScanner) {
    LiveRig rig;
    rig.watch("tech", "Tech", {"MSFT"});
    KelvoroWindow& window = rig.build("finnhub");
    const auto l = rig.live();
    const auto c = rig.scan();
    // The stream carries trades, not previous closes. This quote supplies 100 for AAPL, so that
    // its trade at 101.5 gives +1.50 and +1.50%. MSFT gets no quote and therefore shows a price
    // without a move.
    window._apply_quote_success(quote_of("AAPL", "100", "100"));
    auto* transport = rig.harness.transports.made.at(0);
    transport->fire_opened();
    EXPECT_EQ(l.live_stream_status_text->text(), "CONNECTED");
    const core::UtcTime t = fakes::DEFAULT_FAKE_UTC;
    // Two symbols in one frame: both must be taken from it, not just the active one.
    transport->fire_message(
        fakes::trade_frame({fakes::trade_event("AAPL", Decimal::from_text("101.5"), Decimal(10), t),
                            fakes::trade_event("MSFT", Decimal::from_text("400.25"), Decimal(5), t)}));
    rig.render();
    // The Live Trader page keeps the figure as it was sent, 101.5, while the ribbon and the
    // Scanner print two decimals, 101.50.
    EXPECT_EQ(l.live_price_text->text(), "101.5");
    EXPECT_EQ(l.live_change_text->text(), "+1.50 / +1.50%");
    EXPECT_EQ(l.live_trade_time_text->text(), "2026-12-14 13:05:09 ET");
    const auto& chips = rig.ribbon().chips;
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[0].symbol, "MSFT");
    EXPECT_EQ(chips[0].value->text(), "400.25  \u2014 N/A");
    EXPECT_EQ(chips[1].value->text(), "101.50  \u25b2 +1.50 +1.50%");
    std::vector<QString> rows = lines(c.scanner_results);
    // The order differs from the ribbon's: the Scanner has AAPL first, the ribbon MSFT.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].startsWith("AAPL \u00b7 AAPL Corp \u00b7 101.50 \u00b7 +1.50 (+1.50%)"));
    EXPECT_TRUE(rows[1].startsWith("MSFT \u00b7 Company name unavailable \u00b7 400.25 \u00b7 N/A"));
    EXPECT_TRUE(rows[1].contains("Connected \u00b7 Finnhub"));
}

// The Alerts page switches the volume spike on with its sound and balloon; the tape then brings
// two quiet one-second candles and a third at five times their volume. Only that rule reaches the
// tray and the speaker (the new high and the VWAP cross it also makes are switched off), and its
// repeat within the cooldown, with a new figure, reaches nothing.
TEST(LiveStream, FinnhubFramesRaiseARuntimeAlertWithItsBalloonAndBeep) {
    LiveRig rig;
    KelvoroWindow& window = rig.build("finnhub");
    const auto l = rig.live();
    const AlertsPage::Controls& a = window.alerts_page().controls();
    // The form's fields are set before the button is clicked, since the click is what applies
    // them. The rule then has to be in force before the first trade arrives.
    a.live_alert_type_input->setCurrentText(QStringLiteral("Volume Spike"));
    a.alert_sound_input->setCurrentText(QStringLiteral("On"));
    a.alert_desktop_input->setCurrentText(QStringLiteral("On"));
    a.enable_live_alert_button->click();
    // The previous close the indicators need.
    window._apply_quote_success(quote_of("AAPL", "100", "100"));
    auto* transport = rig.harness.transports.made.at(0);
    transport->fire_opened();
    const core::UtcTime t = fakes::DEFAULT_FAKE_UTC;
    // Each trade falls in a second of its own and so makes a candle of its own, 10 each. A volume
    // equal to the one before it is no spike, so everything below stays silent.
    transport->fire_message(fakes::trade_frame("AAPL", "100.5", "10", t));
    transport->fire_message(fakes::trade_frame("AAPL", "100.75", "10", t + 1s));
    rig.render();
    EXPECT_EQ(rig.harness.sound->beeps, 0);
    EXPECT_TRUE(rig.harness.tray->icon->messages.empty());
    EXPECT_EQ(lines(l.live_recent_alerts), std::vector<QString>{"No alerts triggered in this session."});

    // 50 against an average of 10 for the two candles before it gives the 5.00.
    transport->fire_message(fakes::trade_frame("AAPL", "101", "50", t + 2s));
    rig.render();
    // The lists label the detail's upper-case word and keep its figure; the balloon carries the detail
    // as the rule wrote it.
    const std::vector<QString> expected{
        "Volume Spike \u00b7 AAPL \u00b7 Rvol 5.00 \u00b7 Dec 14, 01:05 PM ET"};
    EXPECT_EQ(lines(a.alert_history_list), expected);
    EXPECT_EQ(lines(l.live_recent_alerts), expected);
    // The rule is called Volume Spike on the Alerts page and in the lists, while the balloon and
    // the Scanner hit title it Unusual Volume.
    ASSERT_EQ(rig.harness.tray->icon->messages.size(), 1u);
    EXPECT_EQ(rig.harness.tray->icon->messages[0].first, "Unusual Volume");
    EXPECT_EQ(rig.harness.tray->icon->messages[0].second, "RVOL 5.00");
    EXPECT_EQ(rig.harness.sound->beeps, 1);
    // Searches the list instead of comparing it whole, because the same trade also meets other
    // rules, whose hits appear here even though their alerts are switched off.
    auto has_hit = [&](const QString& line) {
        const std::vector<QString> hits = lines(l.live_scanner_context);
        return std::find(hits.begin(), hits.end(), line) != hits.end();
    };
    EXPECT_TRUE(has_hit("AAPL | Unusual Volume | Rvol 5.00"));
    EXPECT_EQ(l.live_price_text->text(), "101");

    // Thirty seconds later the rule is still met: the three earlier candles average (10 + 10 + 50)
    // / 3 = 23.33, and 100 / 23.33 = 4.29. The hit list takes the new figure because hits describe
    // the present, while the alert waits out its cooldown, so the history, the balloon and the
    // beep stay at one.
    rig.utc.advance(30s);
    transport->fire_message(fakes::trade_frame("AAPL", "101.25", "100", t + 3s));
    rig.render();
    EXPECT_TRUE(has_hit("AAPL | Unusual Volume | Rvol 4.29"));
    EXPECT_EQ(lines(a.alert_history_list), expected);
    EXPECT_EQ(rig.harness.tray->icon->messages.size(), 1u);
    EXPECT_EQ(rig.harness.sound->beeps, 1);
}

} // namespace
} // namespace kelvoro::ui
