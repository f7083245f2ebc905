// The Market page over the real application and store with a scripted market-data source: the
// page's layout and buttons, the symbol change and its local first paint, the quote and history
// pipelines and the painting of one quote.
#include "app/core/clock.h"
#include "app/historical_store/sqlite.h"
#include "app/market_calendar/new_york_zone.h"
#include "app/market_data/execution_gate.h"
#include "app/ui/widgets/empty_state_table.h"
#include "app/ui/widgets/mini_line_chart.h"
#include "app/ui/entry.h"
#include "app/ui/guarded.h"
#include "app/ui/window/kelvoro_window.h"
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/pages/notes_page.h"
#include "app/ui/pages/research_page.h"
#include "app/ui/tasks/background_tasks.h"
#include "support/daily_bars.h"
#include "support/fake_adapter.h"
#include "support/fake_clock.h"
#include "ui_support/market_fakes.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QTabWidget>
#include <QThreadPool>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

namespace kelvoro::ui {
namespace {

using fakes::ScriptedMarketDataSource;

// A gate the fake's calls wait on until the test opens it (opened at the end in any case).
class Gate {
public:
    // Counts the caller as entered, then waits for the gate.
    void wait() {
        std::unique_lock lock(_mutex);
        ++_entered;
        _changed.notify_all();
        _changed.wait(lock, [this] { return _open; });
    }
    // Until `count` callers have entered (a worker is known to be inside the call).
    void wait_entered(int count) {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [&] { return _entered >= count; });
    }
    void open() {
        {
            std::lock_guard lock(_mutex);
            _open = true;
        }
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
    int _entered = 0;
};

models::QuoteSnapshot quote_of(const std::string& symbol, std::string_view last,
                               std::optional<std::string_view> previous = std::nullopt) {
    models::QuoteSnapshot quote;
    quote.instrument.identifier.symbol = symbol;
    quote.instrument.name = symbol + " Corp";
    quote.instrument.asset_type = models::AssetType::stock;
    quote.last = core::Decimal::from_text(last);
    if (previous)
        quote.previous_close = core::Decimal::from_text(*previous);
    quote.timestamp = fakes::DEFAULT_FAKE_UTC;
    quote.delay_label = models::DataDelay::delayed;
    return quote;
}

// `count` daily bars for `symbol`, the newest `newest_age_days` before the fake clock's day.
std::vector<models::OhlcvBar> bars_of(const std::string& symbol, int count, int newest_age_days = 1) {
    std::vector<models::OhlcvBar> bars;
    const std::chrono::sys_days today{core::utc_date(fakes::DEFAULT_FAKE_UTC)};
    for (int i = count - 1; i >= 0; --i) {
        models::OhlcvBar bar = fakes::daily_bar("2000-01-01", "100", "110", "90", "105", 1000, symbol);
        bar.date = core::Date{today - std::chrono::days{newest_age_days + i}};
        bar.provider = "yahoo";
        bars.push_back(bar);
    }
    return bars;
}

class MarketPage : public ::testing::Test {
protected:
    void TearDown() override {
        gate.open();
        history_gate.open();
        settle();
        window.reset();
    }

    // `real_fabric`: the window's adapter over the application's own market-data service, in
    // place of the scripted source.
    void build(bool auto_refresh = false, bool real_fabric = false) {
        auto options = harness.options();
        options.auto_refresh = auto_refresh;
        options.market_data = real_fabric ? nullptr : market;
        options.clocks = WindowClocks{&utc, &monotonic};
        // The product's deadline: the tests call the deadline handler themselves, and a shrunk
        // one could fire on a loaded machine before a fake's answer has been delivered.
        options.timings.active_quote_timeout_ms = ACTIVE_QUOTE_TIMEOUT_TIMER_MS;
        window = harness.build(std::move(options));
    }

    // Lets every started task finish and delivers its report (a hang guard, not a timing).
    void settle() {
        if (window && window->quote_pipeline().private_pool()) {
            ASSERT_TRUE(window->quote_pipeline().private_pool()->waitForDone(30000));
        }
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    void seed_bars(const std::vector<models::OhlcvBar>& bars) { window->app()->store().upsert_bars(bars, "yahoo"); }
    void seed_quote(const models::QuoteSnapshot& quote) { window->app()->local_snapshots().save_quote(quote, "yahoo"); }

    // Quotes answer at once with `last`; history returns `history`.
    void answer_quotes(std::string last = "187.44") {
        market->on_quote = [last](const std::string& symbol, const market_data::QuoteFetchOptions&) {
            return fakes::provider_answer(quote_of(symbol, last, "185.00"));
        };
    }
    void gate_quotes() {
        market->on_quote = [this](const std::string& symbol, const market_data::QuoteFetchOptions&) {
            gate.wait();
            return fakes::provider_answer(quote_of(symbol, "187.44", "185.00"));
        };
    }
    void answer_history(std::vector<models::OhlcvBar> bars) {
        market->on_history = [bars](const models::InstrumentIdentifier&) {
            return fakes::provider_answer(providers::HistoricalPayload{bars, {}});
        };
    }

    QString text(QLabel* label) const { return label->text(); }

    uitest::WindowHarness harness;
    fakes::FakeUtcClock utc;
    fakes::FakeMonotonicClock monotonic;
    std::shared_ptr<ScriptedMarketDataSource> market = std::make_shared<ScriptedMarketDataSource>();
    Gate gate;
    // Outlives every history call, also one still queued when a test body ends.
    Gate history_gate;
    std::unique_ptr<KelvoroWindow> window;
};

// ---- layout and buttons ----

TEST_F(MarketPage, BuilderPlacesTheControlsWithTheirStartStateAndWiresTheButtons) {
    build();
    EXPECT_EQ(window->shell().controls().tabs->widget(0), window->shell().page_slot(0));
    EXPECT_EQ(window->page(0)->parentWidget(), window->shell().page_slot(0));
    EXPECT_EQ(window->market_page().controls().market_days_input->value(), 30);
    EXPECT_EQ(window->market_page().controls().market_days_input->suffix(), QStringLiteral(" days"));
    EXPECT_EQ(window->market_page().controls().chart->minimumHeight(), 345);
    EXPECT_EQ(window->market_page().controls().chart->display_mode(), QStringLiteral("line"));
    EXPECT_EQ(window->market_page().controls().market_symbol_avatar->objectName(), QStringLiteral("symbol_avatar"));
    EXPECT_EQ(window->market_page().controls().market_symbol_avatar->size(), QSize(82, 82));
    EXPECT_TRUE(window->market_page().controls().market_logo_attribution->isHidden());
    EXPECT_EQ(window->market_page().controls().market_related_list->count(), 1);
    EXPECT_EQ(window->market_page().controls().market_related_list->item(0)->text(),
              QStringLiteral("Add symbols to a watchlist for related context."));
    EXPECT_EQ(window->market_page().controls().bars_table->columnCount(), 7);
    EXPECT_EQ(window->market_page().controls().bars_table->rowCount(), 0);
    EXPECT_EQ(window->market_page().controls().bars_table->maximumHeight(), 150);
    EXPECT_TRUE(window->page(0)->findChild<QFrame*>(QStringLiteral("market_symbol_hero")));
    // The market status routine has written its text from the start.
    EXPECT_TRUE(window->market_page().controls().market_status_text->text().startsWith(QStringLiteral("MARKET ")));

    ASSERT_EQ(window->market_page().controls().market_range_buttons.size(), 5u);
    for (const auto& [days, button] : window->market_page().controls().market_range_buttons) {
        SCOPED_TRACE(days);
        EXPECT_TRUE(button->isCheckable());
        EXPECT_EQ(button->isChecked(), days == 30);
    }

    auto button = [&](const QString& title) -> QPushButton* {
        for (QPushButton* candidate : window->page(0)->findChildren<QPushButton*>())
            if (candidate->text() == title)
                return candidate;
        return nullptr;
    };
    for (const auto& [title, page] : std::initializer_list<std::pair<const char*, int>>{
             {"Compare", 2}, {"Alerts", 5}, {"Notes", 6}}) {
        SCOPED_TRACE(title);
        window->shell().controls().tabs->setCurrentIndex(0);
        ASSERT_TRUE(button(QString::fromLatin1(title)));
        button(QString::fromLatin1(title))->click();
        EXPECT_EQ(window->shell().controls().tabs->currentIndex(), page);
    }
    window->shell().controls().tabs->setCurrentIndex(0);
    for (const char* idle : {"Indicators", "Studies", "+ Watchlist"}) {
        SCOPED_TRACE(idle);
        ASSERT_TRUE(button(QString::fromLatin1(idle)));
        button(QString::fromLatin1(idle))->click();
        EXPECT_EQ(window->shell().controls().tabs->currentIndex(), 0);
    }
    EXPECT_TRUE(button(QStringLiteral("Refresh"))->property("primary").toBool());

    // Details with no router request yet: shown, then hidden, with the start text.
    EXPECT_TRUE(window->market_page().controls().provider_diagnostics_text->isHidden());
    window->market_page().controls().provider_details_btn->click();
    EXPECT_FALSE(window->market_page().controls().provider_diagnostics_text->isHidden());
    EXPECT_EQ(window->market_page().controls().provider_diagnostics_text->text(), QStringLiteral("No provider request details yet."));
    window->market_page().controls().provider_details_btn->click();
    EXPECT_TRUE(window->market_page().controls().provider_diagnostics_text->isHidden());
    EXPECT_TRUE(market->quotes().empty());
}

// The hero takes one row in the usual window and two at the narrowest, with a wide quote painted,
// and no page is ever wider than its viewport, whose horizontal bar is off (it would be clipped).
// The bars table says why it is empty: nothing loaded yet for the symbol, or nothing to be had
// from the providers; once bars arrive they show instead.
TEST_F(MarketPage, EmptyBarsTableSaysWhy) {
    build();
    auto* table = dynamic_cast<EmptyStateTable*>(window->market_page().controls().bars_table);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(table->shown_empty_text(), "No daily bars loaded yet for AAPL.");
    window->market_page().show_history(presentation::history_unavailable_view("AAPL"));
    EXPECT_EQ(table->shown_empty_text(), "Daily bars unavailable for AAPL from the configured providers.");
    window->market_page().show_history(presentation::history_loading_view("MSFT"));
    EXPECT_EQ(table->shown_empty_text(), "No daily bars loaded yet for MSFT.");
    const std::vector<models::OhlcvBar> bars{fakes::daily_bar("2025-06-02", "190.00", "192.00", "189.00", "191.00", 1000)};
    window->market_page().show_history(presentation::history_ready_view("MSFT", bars, "yahoo", false));
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->shown_empty_text(), QString());
}

TEST_F(MarketPage, TheHeroGivesWayAtTheNarrowestWindowAndNoPageIsWiderThanItsViewport) {
    build();
    models::QuoteSnapshot quote = quote_of("AAPL", "12345.67", "12000.00");
    quote.market_cap = core::Decimal::from_text("2950000000000");
    quote.volume = 51200000;
    quote.day_low = core::Decimal::from_text("12001.25");
    quote.day_high = core::Decimal::from_text("12399.75");
    window->_apply_quote_success(quote);
    QWidget* shell = window->qt_window();
    shell->show();
    auto hero_rows = [&](int width) {
        shell->resize(width, 820);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        return window->market_page().controls().market_hero_body->property("heroRows").toInt();
    };
    EXPECT_EQ(hero_rows(1800), 1);
    // In one row no line of a range card is broken, at any width: the layout's stretch must not
    // hand a card less than its longest line where the row only just fits.
    int one_row_widths = 0;
    for (int width = shell->minimumWidth(); width <= 1800; width += 20) {
        if (hero_rows(width) != 1)
            continue;
        ++one_row_widths;
        for (QLabel* card : {window->market_page().controls().market_range_text,
                             window->market_page().controls().market_volume_text,
                             window->market_page().controls().market_cap_text})
            for (const QString& line : card->text().split(QLatin1Char('\n')))
                EXPECT_LE(card->fontMetrics().horizontalAdvance(line), card->contentsRect().width())
                    << width << " " << line.toStdString();
    }
    EXPECT_GT(one_row_widths, 0);
    EXPECT_EQ(hero_rows(shell->minimumWidth()), 2);

    auto* hero = window->page(0)->findChild<QFrame*>(QStringLiteral("market_symbol_hero"));
    ASSERT_TRUE(hero);
    const QRect hero_rect = hero->rect();
    for (QWidget* part : std::initializer_list<QWidget*>{window->market_page().controls().market_watchlist_button, window->market_page().controls().provider_details_btn,
                                                         window->market_page().controls().provider_combo, window->market_page().controls().price_text,
                                                         window->market_page().controls().market_cap_text, window->market_page().controls().market_range_text}) {
        SCOPED_TRACE(part->objectName().toStdString() + " " + part->metaObject()->className());
        EXPECT_TRUE(part->isVisible());
        const QRect placed(part->mapTo(hero, QPoint(0, 0)), part->size());
        EXPECT_TRUE(hero_rect.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                                << placed.height() << " in " << hero_rect.width() << "x"
                                                << hero_rect.height();
    }
    // The range cards sit below the price in two rows.
    EXPECT_GT(window->market_page().controls().market_range_text->mapTo(hero, QPoint(0, 0)).y(),
              window->market_page().controls().price_text->mapTo(hero, QPoint(0, 0)).y() + window->market_page().controls().price_text->height());

    for (int page = 0; page < window->shell().controls().tabs->count(); ++page) {
        SCOPED_TRACE(page);
        window->shell().controls().tabs->setCurrentIndex(page);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QWidget* tab = window->shell().controls().tabs->widget(page);
        QList<QScrollArea*> scrolls = tab->findChildren<QScrollArea*>();
        if (auto* own = qobject_cast<QScrollArea*>(tab))
            scrolls.prepend(own);
        int checked = 0;
        for (QScrollArea* scroll : scrolls) {
            if (!scroll->isVisible() || !scroll->widget() ||
                scroll->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
                continue;
            ++checked;
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        }
        EXPECT_GT(checked, 0);
    }
    // Back to the usual width: one row again.
    window->shell().controls().tabs->setCurrentIndex(0);
    EXPECT_EQ(hero_rows(1800), 1);
}

// The hero's arrangement at the first paint, with the quote still loading, is the one it keeps
// when the quote arrives a moment later: range cards painted under the identity stay there (they
// once moved up beside it within a second or two of the first paint).
// Disabled while it fails: with the stored company name on the quote line the identity grows when
// the quote arrives, and a one-row hero still breaks into two rows over about 120 px of widths.
// The hero's arrangement is decided on the window's width alone: the quote's figures, the
// company name and the change line that arrive after the first paint never move the range
// cards between the row beside the identity and the row under it. Both themes, every width
// from the smallest window up.
TEST_F(MarketPage, TheHeroKeepsItsFirstArrangementWhenTheQuoteArrives) {
    build();
    QWidget* shell = window->qt_window();
    shell->show();
    models::QuoteSnapshot quote = quote_of("AAPL", "201.45", "199.20");
    // A long name, as the listing directories give them, and every figure the hero shows.
    quote.instrument.name = "Berkshire Hathaway Incorporated New Common Stock";
    quote.instrument.sector = "Financial Services";
    quote.market_cap = core::Decimal::from_text("3010000000000");
    quote.volume = 51234567;
    quote.average_volume = 61234567;
    quote.day_low = core::Decimal::from_text("198.05");
    quote.day_high = core::Decimal::from_text("202.30");
    quote.fifty_two_week_low = core::Decimal::from_text("164.08");
    quote.fifty_two_week_high = core::Decimal::from_text("260.10");
    QWidget* body = window->market_page().controls().market_hero_body;
    auto settle_layout = [] {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    };
    for (const char* theme : {"dark", "light"}) {
        window->_apply_theme(QString::fromUtf8(theme));
        std::set<int> arrangements;
        for (int width = 1120; width <= 1700; width += 20) {
            SCOPED_TRACE(std::string(theme) + " " + std::to_string(width));
            window->market_page().show_quote(presentation::quote_loading_view("AAPL"));
            window->market_page().show_company(QStringLiteral("AAPL  \u2022  Company profile pending"));
            shell->resize(width, 820);
            settle_layout();
            const int first = body->property("heroRows").toInt();
            arrangements.insert(first);
            window->_apply_quote_success(quote);
            settle_layout();
            EXPECT_EQ(body->property("heroRows").toInt(), first);
            // Whatever the arrangement, the hero's parts stay inside the card.
            const QRect card = body->rect();
            for (QWidget* part : body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!part->isVisible())
                    continue;
                EXPECT_TRUE(card.contains(part->geometry())) << part->metaObject()->className();
            }
        }
        // The table crosses the width where the hero changes arrangement.
        SCOPED_TRACE(theme);
        EXPECT_EQ(arrangements, (std::set<int>{1, 2}));
    }
}

// The loading and failure lines in place of a price are small text on every page that shows the
// price (the big price type is for a price), and a price that follows is big again.
TEST_F(MarketPage, TheQuotesLoadingAndFailureLinesAreSmallTextOnEveryPage) {
    build();
    window->qt_window()->show();
    struct Page {
        const char* name;
        std::function<QLabel*()> label;
    };
    const Page pages[] = {
        {"Market", [&] { return window->market_page().controls().price_text; }},
        {"Live Trader", [&] { return window->live_trader_page().controls().live_price_text; }},
        {"Research", [&] { return window->research_page().controls().research_quote_text; }},
        {"Notes", [&] { return window->notes_page().controls().notes_hero_price; }},
    };
    struct Form {
        const char* name;
        presentation::QuoteView view;
        const char* role;
        bool small;
    };
    const Form forms[] = {
        {"loading", presentation::quote_loading_view("AAPL"), "loading", true},
        {"unavailable", presentation::quote_unavailable_view("AAPL"), "missing", true},
        {"timed out", presentation::quote_unavailable_view("AAPL", true), "missing", true},
    };
    for (const char* theme : {"dark", "light"}) {
        window->_apply_theme(QString::fromUtf8(theme));
        for (const Form& form : forms) {
            window->market_page().show_quote(form.view);
            window->live_trader_page().show_quote(form.view);
            window->research_page().show_quote(form.view);
            window->notes_page().show_quote(form.view);
            for (const Page& page : pages) {
                SCOPED_TRACE(std::string(theme) + " " + form.name + " " + page.name);
                QLabel* label = page.label();
                label->ensurePolished();
                EXPECT_EQ(label->property("priceDirection").toString(), QString::fromUtf8(form.role));
                EXPECT_LT(label->font().pointSizeF(), 12.0) << label->text().toStdString();
            }
        }
        // A quote, then (Live Trader) a live state after a failure: the price type again.
        window->_apply_quote_success(quote_of("AAPL", "201.45", "199.20"));
        for (const Page& page : pages) {
            SCOPED_TRACE(std::string(theme) + " ready " + page.name);
            page.label()->ensurePolished();
            EXPECT_GT(page.label()->font().pointSizeF(), 18.0);
        }
        window->live_trader_page().show_quote(presentation::quote_unavailable_view("AAPL"));
        application::LiveSymbolState live;
        live.symbol = "AAPL";
        live.price = core::Decimal::from_text("201.50");
        window->runtime_live_state(live);
        QLabel* live_price = window->live_trader_page().controls().live_price_text;
        live_price->ensurePolished();
        SCOPED_TRACE(std::string(theme) + " live state after a failure");
        EXPECT_EQ(live_price->text(), QStringLiteral("201.50"));
        EXPECT_GT(live_price->font().pointSizeF(), 18.0);
    }
}

// ---- symbol change ----

TEST_F(MarketPage, SymbolChangeBlanksEverySurfaceOfTheOldSymbol) {
    build();
    seed_quote(quote_of("AAPL", "187.44", "185.00"));
    window->_load_local_symbol_snapshot("AAPL");
    ASSERT_TRUE(window->context().current_quote);
    window->shell().controls().offline_banner->show();

    window->set_active_symbol("ZZZQ", "watchlist");
    EXPECT_FALSE(window->context().current_quote);
    EXPECT_TRUE(window->context().current_bars.empty());
    const std::initializer_list<std::pair<QLabel*, const char*>> expected{
        {window->market_page().controls().price_text, "\u2014 Loading ZZZQ quote\u2026"},
        {window->market_page().controls().market_change_text, "\u2014 Change loading"},
        {window->market_page().controls().extended_hours_text, "Extended hours loading\u2026"},
        {window->live_trader_page().controls().live_price_text, "\u2014 Loading"},
        {window->live_trader_page().controls().live_change_text, "\u2014 Loading"},
        {window->research_page().controls().research_quote_text, "\u2014 Loading ZZZQ quote\u2026"},
        {window->market_page().controls().metrics_text, "Loading ZZZQ market data\u2026"},
        {window->market_page().controls().market_range_text, "DAY RANGE\nLoading\u2026\n\n52-WEEK RANGE\nLoading\u2026"},
        {window->market_page().controls().market_volume_text, "VOLUME\nLoading\u2026\n\nAVERAGE VOLUME\nLoading\u2026"},
        {window->market_page().controls().market_cap_text, "MARKET CAP\nLoading\u2026\n\nSHARES\nLoading\u2026"},
        {window->market_page().controls().market_performance_text, "Loading cached price history\u2026"},
        {window->market_page().controls().market_overview_text, "Loading ZZZQ provider context\u2026"},
        // A symbol the store does not hold: its identity is the symbol alone.
        {window->market_page().controls().market_company_text, "ZZZQ  \u2022  ZZZQ  \u2022  Sector N/A"},
        {window->live_trader_page().controls().live_symbol_text, "ZZZQ"},
    };
    for (const auto& [label, want] : expected) {
        SCOPED_TRACE(want);
        EXPECT_EQ(label->text(), QString::fromUtf8(want));
    }
    for (QLabel* label : {window->market_page().controls().price_text, window->live_trader_page().controls().live_price_text, window->live_trader_page().controls().live_change_text,
                          window->market_page().controls().market_change_text})
        EXPECT_TRUE(label->styleSheet().isEmpty());
    EXPECT_EQ(window->market_page().controls().price_text->property("priceDirection").toString(), QStringLiteral("loading"));
    EXPECT_EQ(window->market_page().controls().chart->empty_state_text(),
              QStringLiteral("Offline/local mode \u2014 no cached price history is available."));
    EXPECT_TRUE(window->market_page().controls().chart->series().closes.empty());
    // Blanked, then filled at once by the runtime coordinator's publication for the new symbol.
    ASSERT_EQ(window->market_page().controls().insight_list->count(), 1);
    EXPECT_EQ(window->market_page().controls().insight_list->item(0)->text(),
              QStringLiteral("No matching events or stories. Provider news has not been checked yet."))
        << "automatic refresh is off: no source is being checked";
    EXPECT_TRUE(window->shell().controls().offline_banner->isHidden());
    EXPECT_EQ(window->market_page().controls().market_symbol_input->text(), QStringLiteral("ZZZQ"));
    EXPECT_EQ(window->shell().controls().active_symbol_input->text(), QStringLiteral("ZZZQ"));
    EXPECT_EQ(window->recent_symbols().values().front(), "ZZZQ");
    EXPECT_TRUE(window->performance_diagnostics().at("identity_switch_ms").has_value());
    EXPECT_FALSE(window->performance_diagnostics().at("time_to_first_meaningful_render_ms").has_value());
    // Automatic refresh off: nothing went to the network.
    EXPECT_TRUE(market->quotes().empty());
    EXPECT_TRUE(market->histories().empty());

    // The same symbol again runs nothing.
    const int writes = window->settings_writes();
    window->market_page().controls().result_text->setText(QStringLiteral("marker"));
    window->set_active_symbol("zzzq", "watchlist");
    EXPECT_EQ(window->market_page().controls().result_text->text(), QStringLiteral("marker"));
    EXPECT_EQ(window->settings_writes(), writes);
}

// A switch blanks the page (the loading roles) and paints the local snapshot at once; the roles
// that show are the snapshot's, polished: the price's colour and type follow its direction, also
// when it falls after a rising symbol, and a symbol without a snapshot shows the loading form.
TEST_F(MarketPage, ASwitchShowsTheLocalSnapshotsRolesPolished) {
    build();
    window->qt_window()->show();
    seed_quote(quote_of("NVDA", "187.44", "185.00"));
    seed_quote(quote_of("MSFT", "180.00", "185.00"));
    QLabel* price = window->market_page().controls().price_text;
    const struct {
        const char* symbol;
        const char* role;
        const char* colour;
        bool big;
    } steps[] = {{"NVDA", "up", "#22c55e", true},
                 {"MSFT", "down", "#f05252", true},
                 {"NVDA", "up", "#22c55e", true},
                 {"ZZZQ", "loading", "#d8e4f3", false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.symbol);
        window->set_active_symbol(QString::fromUtf8(step.symbol), "watchlist");
        EXPECT_EQ(price->property("priceDirection").toString(), QString::fromUtf8(step.role));
        EXPECT_EQ(price->palette().color(QPalette::WindowText).name(), QString::fromUtf8(step.colour));
        EXPECT_EQ(price->font().pointSizeF() > 12.0, step.big);
    }
}

TEST_F(MarketPage, StoredBarsWithoutAQuotePaintAsCachedAndTheCacheHitPaintsTheHistoryTextsToo) {
    build();
    seed_bars(bars_of("MSFT", 20));
    window->set_active_symbol("MSFT", "watchlist");
    // The store synthesises a price from the newest bar.
    ASSERT_TRUE(window->context().current_quote);
    EXPECT_TRUE(window->market_page().controls().price_text->text().contains(QStringLiteral("105")));
    EXPECT_TRUE(window->shell().controls().shell_freshness_text->text().startsWith(QStringLiteral("Cached")));
    EXPECT_EQ(window->context().current_bars.size(), 20u);
    EXPECT_EQ(window->market_page().controls().chart->series().closes.size(), 20u);
    EXPECT_EQ(window->market_page().controls().bars_table->rowCount(), 15);
    EXPECT_TRUE(window->market_page().controls().market_overview_text->text().contains(QStringLiteral("Provider  Local SQLite cache")));
    EXPECT_EQ(window->performance_diagnostics().at("local_snapshot_query_count"), 3.0);

    window->set_active_symbol("AAPL", "watchlist");
    EXPECT_EQ(window->market_page().controls().bars_table->rowCount(), 0);
    window->set_active_symbol("MSFT", "watchlist");
    // From memory: no query, and the history texts and the table are painted as well.
    const auto timings = window->performance_diagnostics();
    EXPECT_EQ(timings.at("local_snapshot_query_count"), 0.0);
    EXPECT_EQ(timings.at("local_sqlite_snapshot_ms"), 0.0);
    EXPECT_EQ(window->market_page().controls().bars_table->rowCount(), 15);
    EXPECT_EQ(window->market_page().controls().bars_table->item(14, 6)->text(), QStringLiteral("yahoo"));
    EXPECT_TRUE(window->market_page().controls().market_performance_text->text().startsWith(QStringLiteral("Window  20 bars")));
    EXPECT_TRUE(window->market_page().controls().market_overview_text->text().contains(QStringLiteral("Data state  cached/local")));
    EXPECT_EQ(window->market_page().controls().chart->series().closes.size(), 20u);
    EXPECT_TRUE(market->quotes().empty());

    // The hit wrote the entry's quote again and kept its bars: the next switch back paints them.
    const CachedSymbolSnapshot* cached = window->symbol_snapshot_cache().find("MSFT");
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->bars, window->context().current_bars);
    ASSERT_TRUE(cached->quote);
    EXPECT_EQ(cached->quote->instrument.identifier.symbol, "MSFT");
    window->set_active_symbol("AAPL", "watchlist");
    window->set_active_symbol("MSFT", "watchlist");
    EXPECT_EQ(window->performance_diagnostics().at("local_snapshot_query_count"), 0.0);
    EXPECT_EQ(window->context().current_bars.size(), 20u);
    EXPECT_EQ(window->market_page().controls().bars_table->rowCount(), 15);
    EXPECT_EQ(window->market_page().controls().chart->series().closes.size(), 20u);
}

// The range box changed without a refresh: a switch back shows the new range's stored bars, not
// the ones held from the old range, and the entry read for the new range serves the next one.
TEST_F(MarketPage, ASwitchBackAfterTheRangeChangedShowsTheNewRangesBars) {
    build();
    seed_bars(bars_of("MSFT", 100));
    window->set_active_symbol("MSFT", "watchlist");
    ASSERT_EQ(window->context().current_bars.size(), 30u);
    window->market_page().controls().market_days_input->setValue(90);
    window->set_active_symbol("AAPL", "watchlist");
    window->set_active_symbol("MSFT", "watchlist");
    EXPECT_EQ(window->performance_diagnostics().at("local_snapshot_query_count"), 3.0);
    EXPECT_EQ(window->context().current_bars.size(), 90u);
    EXPECT_EQ(window->market_page().controls().chart->series().closes.size(), 90u);
    EXPECT_TRUE(window->market_page().controls().market_performance_text->text().startsWith(QStringLiteral("Window  90 bars")));
    window->set_active_symbol("AAPL", "watchlist");
    window->set_active_symbol("MSFT", "watchlist");
    EXPECT_EQ(window->performance_diagnostics().at("local_snapshot_query_count"), 0.0);
    EXPECT_EQ(window->context().current_bars.size(), 90u);
}

TEST_F(MarketPage, TheTwentyFifthPaintedSymbolEvictsTheFirst) {
    build();
    for (int i = 0; i < 25; ++i) {
        const std::string symbol = "S" + std::to_string(i);
        seed_quote(quote_of(symbol, "10"));
        window->set_active_symbol(qs(symbol), "watchlist");
    }
    EXPECT_FALSE(window->symbol_snapshot_cache().contains("S0"));
    EXPECT_TRUE(window->symbol_snapshot_cache().contains("S1"));
    EXPECT_TRUE(window->symbol_snapshot_cache().contains("S24"));
}

TEST_F(MarketPage, AFailingLocalReadAndAFailingSettingsSaveStillStartTheRequests) {
    build(true);
    settle();
    gate_quotes();
    answer_history({});
    {
        historical_store::sqlite::Connection connection(window->app()->store().path());
        connection.execute("ALTER TABLE kv_last_quotes RENAME TO kv_last_quotes_gone");
    }
    // settings.json cannot be replaced while a folder stands in its place.
    std::filesystem::remove(harness.settings_file());
    std::filesystem::create_directory(harness.settings_file());
    const std::size_t quotes_before = market->quotes().size();
    const std::size_t histories_before = market->histories().size();

    window->set_active_symbol("MSFT", "watchlist");
    EXPECT_EQ(window->market_page().controls().result_text->text(), QStringLiteral("Local data unavailable for MSFT."));
    EXPECT_EQ(window->recent_symbols().values().front(), "MSFT");
    EXPECT_TRUE(window->performance_diagnostics().at("identity_switch_ms").has_value());
    EXPECT_EQ(window->quote_pipeline().tasks().count(window->active_symbol().state().generation), 1u);
    gate.open();
    settle();
    EXPECT_EQ(market->quotes().size(), quotes_before + 1);
    EXPECT_EQ(market->histories().size(), histories_before + 1);
    std::filesystem::remove(harness.settings_file());
}

// ---- quote pipeline ----

TEST_F(MarketPage, QuotesRunOnThePrivatePoolOnePerGenerationAndPaintWhenAccepted) {
    build();
    answer_quotes();
    window->context().auto_network_refresh = true;
    gate_quotes();
    answer_history(bars_of("MSFT", 5, 0)); // a success writes no status line
    window->set_active_symbol("MSFT", "watchlist");
    const std::int64_t generation = window->active_symbol().state().generation;
    ASSERT_EQ(window->quote_pipeline().tasks().count(generation), 1u);
    // Ticks while it runs add nothing.
    window->_on_live_refresh_tick();
    window->_on_live_refresh_tick();
    EXPECT_EQ(window->quote_pipeline().tasks().size(), 1u);
    gate.open();
    settle();
    const auto calls = market->quotes();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(window->quote_pipeline().private_pool()->maxThreadCount(), 1);
    EXPECT_EQ(window->quote_pipeline().private_pool()->expiryTimeout(), 30000);
    EXPECT_EQ(window->market_page().controls().result_text->text(), QStringLiteral("Updated MSFT using %1; data classification: delayed.")
                                               .arg(qs(window->_fabric_provider_name("yahoo"))));
    // In snapshot mode the painted quote goes on to the live runtime, whose state follows at once.
    EXPECT_EQ(window->live_trader_page().controls().live_change_text->text(), QStringLiteral("+2.44 / +1.32%"));
    EXPECT_EQ(window->market_page().controls().market_change_text->text(),
              QStringLiteral("Regular session • previous close 185.00 USD • quote"));
    EXPECT_EQ(window->context().timing_texts.at("quote_deadline_outcome"), "fresh");
    EXPECT_EQ(window->context().timing_texts.at("quote_provider_winner"), "yahoo");
    EXPECT_TRUE(window->performance_diagnostics().at("quote_latency_ms").has_value());
    EXPECT_TRUE(window->quote_pipeline().timeout_timers().empty());
    // A cache-hit-free router record has no attempts: nothing copied.
    EXPECT_FALSE(window->performance_diagnostics().count("quote_gate_wait_ms"));
    // The first tick after the report dispatches one more.
    window->_on_live_refresh_tick();
    settle();
    EXPECT_EQ(market->quotes().size(), 2u);
}

TEST_F(MarketPage, RapidPlainSwitchesCoalesceAndAnIdentitySwitchDispatchesAtOnce) {
    build();
    window->context().auto_network_refresh = true;
    gate_quotes();
    answer_history({});
    window->set_active_symbol("MSFT", "watchlist");
    ASSERT_EQ(window->quote_pipeline().tasks().size(), 1u);
    gate.wait_entered(1); // running, so it cannot be withdrawn
    core::MonotonicTime last_switch{};
    for (const char* symbol : {"A1", "A2", "A3", "A4", "A5"}) {
        monotonic.advance(std::chrono::milliseconds(10));
        last_switch = monotonic.now();
        window->set_active_symbol(QString::fromLatin1(symbol), "watchlist");
        EXPECT_TRUE(window->quote_pipeline().coalesce_timer()->isActive());
    }
    EXPECT_EQ(window->quote_pipeline().coalesce_timer()->interval(), harness.timings.quote_coalesce_ms);
    ASSERT_TRUE(window->quote_pipeline().pending_selection());
    EXPECT_EQ(*window->quote_pipeline().pending_selection(), last_switch);
    // Only the running (cancelled) MSFT task is still held.
    EXPECT_EQ(window->quote_pipeline().tasks().size(), 1u);
    window->quote_pipeline().coalesce_timer()->stop();
    window->quote_pipeline()._dispatch_coalesced_quote();
    const std::int64_t generation = window->active_symbol().state().generation;
    ASSERT_EQ(window->quote_pipeline().tasks().count(generation), 1u);
    EXPECT_EQ(window->quote_pipeline().tasks().at(generation)->request.source, "quote-symbol-selection");
    EXPECT_EQ(window->quote_pipeline().tasks().at(generation)->request.symbol, "A5");

    // A switch with an identity dispatches at once even with work pending.
    const auto match = [&] {
        instruments::InstrumentMatch m;
        m.instrument.symbol = "IBM";
        m.instrument.instrument_id = 77;
        return m;
    }();
    window->set_active_symbol(match, "instrument-search");
    EXPECT_FALSE(window->quote_pipeline().coalesce_timer()->isActive());
    const std::int64_t identity_generation = window->active_symbol().state().generation;
    ASSERT_EQ(window->quote_pipeline().tasks().count(identity_generation), 1u);
    EXPECT_EQ(window->quote_pipeline().tasks().at(identity_generation)->request.source, "quote-instrument-selection");
}

// The gates hear of the active symbol's quote before the history of the same switch can reach
// them: at once for a quote dispatched now, for the coalescing time and the hold for one that is
// coalesced; withdrawn once no quote work is left.
TEST_F(MarketPage, EveryQuoteDispatchIsAnnouncedBeforeTheSwitchsHistory) {
    build();
    window->context().auto_network_refresh = true;
    gate_quotes();
    answer_history({});
    window->set_active_symbol("MSFT", "watchlist");
    gate.wait_entered(1);
    window->set_active_symbol("A1", "watchlist");
    ASSERT_TRUE(window->quote_pipeline().coalesce_timer()->isActive());
    window->quote_pipeline().coalesce_timer()->stop();
    window->quote_pipeline()._dispatch_coalesced_quote();
    gate.open();
    settle();
    using std::chrono::milliseconds;
    EXPECT_EQ(market->announced(),
              (std::vector<milliseconds>{milliseconds{150}, milliseconds{harness.timings.quote_coalesce_ms + 150},
                                         milliseconds{150}, milliseconds{0}}));
    EXPECT_EQ(market->announced_off_gui_thread, 0);
    ASSERT_EQ(market->announced_before_history.size(), 2u);
    EXPECT_GE(market->announced_before_history[0], 1u);
    EXPECT_GE(market->announced_before_history[1], 2u);
}

TEST_F(MarketPage, TheDeadlineCountsFromTheSelectionAndEachBranchShowsItsTexts) {
    build();
    gate_quotes();
    window->set_active_symbol("MSFT", "watchlist");
    // A switch that spent 3600 ms before dispatch gets the shortest deadline.
    window->quote_pipeline()._request_active_quote_refresh("quote-instrument-selection",
                                          monotonic.now() - std::chrono::milliseconds(3600));
    ASSERT_EQ(window->quote_pipeline().tasks().size(), 1u);
    const application::SymbolRequest request = window->quote_pipeline().tasks().begin()->second->request;
    ASSERT_EQ(window->quote_pipeline().timeout_timers().count(request.request_id), 1u);
    EXPECT_EQ(window->quote_pipeline().timeout_timers().at(request.request_id)->interval(), 1);

    // A deadline for another request of the generation does nothing.
    application::SymbolRequest other = request;
    other.request_id += 100;
    window->quote_pipeline()._on_active_quote_deadline(other);
    EXPECT_FALSE(window->quote_pipeline().tasks().begin()->second->cancellation_event.is_set());

    // No quote on screen: every price label times out.
    window->quote_pipeline()._on_active_quote_deadline(request);
    EXPECT_TRUE(window->quote_pipeline().tasks().begin()->second->cancellation_event.is_set());
    EXPECT_EQ(window->market_page().controls().price_text->text(), QStringLiteral("— Quote timed out"));
    EXPECT_EQ(window->live_trader_page().controls().live_price_text->text(), QStringLiteral("— Quote timed out"));
    const QString timed_out =
        QStringLiteral("No fresh MSFT quote arrived within 4 seconds. Quote timed out; use Refresh to retry.");
    EXPECT_EQ(window->market_page().controls().result_text->text(), timed_out);
    EXPECT_EQ(window->context().timing_texts.at("quote_deadline_outcome"), "timeout");

    // The cancelled task's report keeps the timeout texts.
    QuoteReport cancelled{request, "fabric", std::nullopt,
                          std::make_exception_ptr(market_data::RequestCancelled("cancelled"))};
    window->quote_pipeline()._on_active_quote_finished(cancelled);
    EXPECT_EQ(window->market_page().controls().result_text->text(), timed_out);
    EXPECT_EQ(window->market_page().controls().price_text->text(), QStringLiteral("— Quote timed out"));

    // With the symbol's quote on screen: the banner with its receipt time (09:05 New York).
    models::QuoteSnapshot shown = quote_of("MSFT", "400");
    shown.timestamp = core::parse_iso_aware("2026-12-14T14:05:00+00:00").value();
    window->_apply_quote_success(shown);
    gate.open();
    settle();
    window->quote_pipeline()._request_active_quote_refresh();
    const application::SymbolRequest second = window->quote_pipeline().tasks().begin()->second->request;
    window->quote_pipeline()._on_active_quote_deadline(second);
    EXPECT_FALSE(window->shell().controls().offline_banner->isHidden());
    EXPECT_EQ(window->shell().controls().offline_banner->text(),
              QStringLiteral("Fresh quote timed out — showing cached data from 9:05 AM ET"));
    EXPECT_EQ(window->market_page().controls().result_text->text(),
              QStringLiteral("No fresh MSFT quote arrived within 4 seconds; showing cached data. Use Refresh to retry."));
}

TEST_F(MarketPage, FailuresOfTheCurrentGenerationShowTheirTextsAndEarlierGenerationsAreDropped) {
    build();
    const auto failure = std::make_exception_ptr(std::runtime_error("all providers failed"));
    window->set_active_symbol("MSFT", "watchlist");
    const application::SymbolRequest request = window->active_symbol().request("quote-auto-refresh");
    window->quote_pipeline()._on_active_quote_finished({request, "fabric", std::nullopt, failure});
    EXPECT_EQ(window->market_page().controls().result_text->text(), QStringLiteral("MSFT quote unavailable. Use Refresh to retry."));

    window->_apply_quote_success(quote_of("MSFT", "400"));
    window->quote_pipeline()._on_active_quote_finished({request, "fabric", std::nullopt, failure});
    EXPECT_FALSE(window->shell().controls().offline_banner->isHidden());
    EXPECT_TRUE(window->shell().controls().offline_banner->text().startsWith(QStringLiteral("Offline — showing cached data from ")));
    EXPECT_EQ(window->market_page().controls().result_text->text(),
              QStringLiteral("Provider unavailable; retaining the last successful MSFT quote as cached data. Retry is "
                             "available."));

    // A report of the previous generation after the switch changes nothing on screen.
    window->set_active_symbol("IBM", "watchlist");
    const QString price = window->market_page().controls().price_text->text();
    window->market_page().controls().result_text->setText(QStringLiteral("marker"));
    window->quote_pipeline()._on_active_quote_finished({request, "yahoo", quote_of("MSFT", "401"), nullptr});
    window->quote_pipeline()._on_active_quote_finished({request, "fabric", std::nullopt, failure});
    EXPECT_EQ(window->market_page().controls().price_text->text(), price);
    EXPECT_EQ(window->market_page().controls().result_text->text(), QStringLiteral("marker"));
    EXPECT_FALSE(window->context().current_quote);
}

// A symbol whose quote and history both fail with nothing of it on screen (offline, say): no
// placeholder of any page keeps saying it is loading, whether the page was built before the
// failure (Market) or after it (Live Trader, Research).
TEST_F(MarketPage, AFailedLoadWithNothingOnScreenShowsTheUnavailableFormsOnEveryPage) {
    build();
    window->context().auto_network_refresh = true;
    // Nothing is scripted: every quote and history call fails.
    window->set_active_symbol("ZZZQ", "watchlist");
    settle();
    const ui::MarketPage::Controls& market_controls = window->market_page().controls();
    const LiveTraderPage::Controls& live = window->live_trader_page().controls();
    const ResearchPage::Controls& research = window->research_page().controls();
    for (QLabel* label : {market_controls.price_text, market_controls.market_change_text,
                          market_controls.extended_hours_text, market_controls.market_range_text,
                          market_controls.market_volume_text, market_controls.market_cap_text,
                          market_controls.metrics_text, market_controls.market_performance_text,
                          market_controls.market_overview_text, live.live_price_text, live.live_change_text,
                          research.research_quote_text}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_FALSE(label->text().contains(QStringLiteral("oading")));
    }
    EXPECT_EQ(market_controls.price_text->text(), QStringLiteral("\u2014 Quote unavailable"));
    EXPECT_EQ(market_controls.price_text->property("priceDirection").toString(), QStringLiteral("missing"));
    EXPECT_EQ(market_controls.market_range_text->text(), QStringLiteral("DAY RANGE\nN/A\n\n52-WEEK RANGE\nN/A"));
    EXPECT_EQ(market_controls.market_performance_text->text(), QStringLiteral("Period performance N/A\nDrawdown N/A"));
    EXPECT_EQ(market_controls.chart->series().closes.size(), 0u);
    EXPECT_EQ(live.live_price_text->text(), QStringLiteral("\u2014 Quote unavailable"));
    EXPECT_EQ(research.research_quote_text->text(), QStringLiteral("\u2014 Quote unavailable"));

    // The next symbol starts loading again.
    window->context().auto_network_refresh = false;
    window->set_active_symbol("ZZZR", "watchlist");
    EXPECT_EQ(market_controls.price_text->text(), QStringLiteral("\u2014 Loading ZZZR quote\u2026"));
}

TEST_F(MarketPage, AWatchlistSwitchThenRefreshResolvesLocallyIntoASecondGenerationWithAnIdentity) {
    build();
    seed_quote(quote_of("MSFT", "400")); // the store now holds an MSFT instrument
    gate_quotes();
    answer_history({});
    const auto plain = window->set_active_symbol("MSFT", "watchlist");
    EXPECT_FALSE(plain.instrument_id.has_value());
    EXPECT_EQ(plain.asset_class, "unknown");
    window->_on_refresh();
    const auto resolved = window->active_symbol().state();
    EXPECT_EQ(resolved.symbol, "MSFT");
    ASSERT_TRUE(resolved.instrument_id.has_value());
    EXPECT_EQ(resolved.generation, plain.generation + 1);
    ASSERT_EQ(window->quote_pipeline().tasks().count(resolved.generation), 1u);
    EXPECT_GT(window->quote_pipeline().tasks().at(resolved.generation)->request.request_id, 0);
}

TEST_F(MarketPage, TheQuotePoolAnswersWhileHistoryWorkBlocksTheGlobalPool) {
    build();
    market->on_history = [this](const models::InstrumentIdentifier&) {
        history_gate.wait();
        return fakes::provider_answer(providers::HistoricalPayload{});
    };
    answer_quotes();
    window->context().auto_network_refresh = true;
    window->set_active_symbol("MSFT", "watchlist");
    history_gate.wait_entered(1);
    ASSERT_TRUE(window->quote_pipeline().private_pool()->waitForDone(30000)); // a hang guard
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(window->context().current_quote);
    EXPECT_EQ(window->context().current_quote->instrument.identifier.symbol, "MSFT");
    EXPECT_EQ(window->history_pipeline().tasks().size(), 1u);
}

TEST_F(MarketPage, ShutdownWithdrawsAQueuedQuote) {
    build();
    gate_quotes();
    window->set_active_symbol("MSFT", "watchlist");
    window->quote_pipeline()._request_active_quote_refresh(); // runs and blocks the single thread
    gate.wait_entered(1);
    window->set_active_symbol("IBM", "watchlist");
    window->quote_pipeline()._request_active_quote_refresh(); // queued behind it
    ASSERT_EQ(window->quote_pipeline().tasks().size(), 2u);
    window->_shutdown_runtime();
    EXPECT_EQ(window->quote_pipeline().tasks().size(), 1u); // only the running one stays
    EXPECT_TRUE(window->quote_pipeline().timeout_timers().empty());
    // The exit's bounded wait sees the running quote, so the process would end without
    // destroying the window under it.
    EXPECT_FALSE(entry::wait_for_worker_pools(0, window.get()));
    gate.open();
    EXPECT_TRUE(entry::wait_for_worker_pools(30000, window.get()));
    settle();
    EXPECT_EQ(market->quotes().size(), 1u);
    EXPECT_EQ(market->quotes()[0].symbol, "MSFT");
}

TEST_F(MarketPage, IntervalChangesSaveOnlyANewAllowedValue) {
    build();
    window->_configure_live_refresh_timer();
    const int writes = window->settings_writes();
    const int current = window->settings_page().controls().refresh_interval_combo->currentIndex();
    window->settings_page()._on_refresh_interval_changed(current);
    EXPECT_EQ(window->settings_writes(), writes);
    const int thirty = window->settings_page().controls().refresh_interval_combo->findData(static_cast<qlonglong>(30000));
    window->settings_page()._on_refresh_interval_changed(thirty);
    EXPECT_EQ(window->settings_writes(), writes + 1);
    EXPECT_EQ(window->app()->settings()->live_refresh_interval_ms, 30000);
    EXPECT_EQ(window->live_refresh_timer()->interval(), 30000);
}

TEST_F(MarketPage, RefreshAsksForAQuoteAndAForcedHistoryAndAnEmptyFieldOnlyPrompts) {
    build();
    gate_quotes();
    answer_history(bars_of("AAPL", 10, 0));
    window->market_page().controls().market_symbol_input->setText(QStringLiteral("  "));
    window->_on_refresh();
    EXPECT_EQ(window->market_page().controls().result_text->text(), QStringLiteral("Please enter a symbol, for example AAPL, then click Refresh."));
    EXPECT_TRUE(window->quote_pipeline().tasks().empty());

    seed_bars(bars_of("AAPL", 10));
    window->market_page().controls().market_symbol_input->setText(QStringLiteral("aapl"));
    window->_on_refresh();
    EXPECT_EQ(window->market_page().controls().result_text->text(),
              QStringLiteral("Refreshing AAPL… cached/local data remains available."));
    EXPECT_EQ(window->context().current_bars.size(), 10u); // the local snapshot painted again
    EXPECT_EQ(window->quote_pipeline().tasks().size(), 1u);
    EXPECT_EQ(window->history_pipeline().tasks().size(), 1u);
    // A second Refresh finds the history request of this revision still out.
    window->_on_refresh();
    EXPECT_EQ(window->history_pipeline().tasks().size(), 1u);
    gate.open();
    settle();
    EXPECT_TRUE(window->performance_diagnostics().count("total_fresh_completion_ms"));
}

// ---- history ----

TEST_F(MarketPage, HistoryIsAskedOnlyWhenTheStoredBarsAreOlderThanFourDays) {
    build();
    answer_history({});
    gate_quotes();
    window->context().auto_network_refresh = true;
    // Thirty days of bars cover the 30-day range, so only their age decides.
    seed_bars(bars_of("MSFT", 30, 3));
    seed_bars(bars_of("IBM", 30, 5));
    window->set_active_symbol("MSFT", "watchlist");
    EXPECT_TRUE(window->history_pipeline().tasks().empty());
    window->set_active_symbol("IBM", "watchlist");
    ASSERT_EQ(window->history_pipeline().tasks().size(), 1u);
    EXPECT_EQ(window->history_pipeline().tasks().begin()->second->request.source,
              "history-background-refresh:" + std::to_string(window->history_pipeline().revision()));
}

// Recent stored bars skip the request only when they also span the selected range: with "1Y"
// on, 22 bars of the last month are painted and the year is asked for.
TEST_F(MarketPage, ASymbolSwitchAsksForHistoryWhenRecentBarsDoNotCoverTheSelectedRange) {
    build();
    answer_history({});
    answer_quotes();
    const struct Case {
        const char* symbol;
        int range_days;
        int bars;
        int newest_age_days;
        bool asks;
    } cases[] = {
        {"R1M", 30, 30, 3, false},  {"S1M", 30, 10, 3, true},   {"O1M", 30, 30, 5, true},
        {"S1Y", 365, 22, 1, true},  {"F1Y", 365, 365, 1, false}, {"S3M", 90, 60, 0, true},
        {"F3M", 90, 90, 2, false},
    };
    for (const Case& c : cases)
        seed_bars(bars_of(c.symbol, c.bars, c.newest_age_days));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        window->context().auto_network_refresh = false;
        window->market_page().controls().market_range_buttons.at(c.range_days)->click();
        window->context().auto_network_refresh = true;
        window->set_active_symbol(c.symbol, "watchlist");
        EXPECT_EQ(window->context().current_bars.size(), static_cast<std::size_t>(c.bars));
        const std::string source = "history-background-refresh:" + std::to_string(window->history_pipeline().revision());
        std::size_t asked = 0;
        for (const auto& [id, task] : window->history_pipeline().tasks())
            asked += task->request.source == source && task->request.symbol == c.symbol ? 1 : 0;
        EXPECT_EQ(asked, c.asks ? 1u : 0u);
        settle();
    }
}

TEST_F(MarketPage, HistoryReportsKeepTheRangeReadAtReportTimeAndShowEachOutcome) {
    build();
    window->set_active_symbol("MSFT", "watchlist");
    auto report_of = [&](std::optional<std::vector<models::OhlcvBar>> bars, std::exception_ptr error = nullptr) {
        const application::SymbolRequest request = window->active_symbol().request(
            "history-background-refresh:" + std::to_string(window->history_pipeline().revision()));
        return HistoryReport{request, "yahoo", "Yahoo Finance", std::move(bars), error};
    };
    // Empty report: every empty chart says so.
    window->history_pipeline()._on_active_history_finished(report_of(std::vector<models::OhlcvBar>{}));
    EXPECT_EQ(window->market_page().controls().chart->empty_state_text(),
              QStringLiteral("No price history was returned by the configured provider."));
    // A failure without bars.
    window->history_pipeline()._on_active_history_finished(report_of(std::nullopt, std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_EQ(window->market_page().controls().result_text->text(),
              QStringLiteral("History unavailable for MSFT; quote refresh remains independent."));
    EXPECT_EQ(window->market_page().controls().chart->empty_state_text(),
              QStringLiteral("Price history unavailable from the configured provider."));

    // 252 bars after the range went from 365 to 90: only the last 90 days remain.
    window->market_page().controls().market_days_input->setValue(365);
    const auto stale = report_of(bars_of("MSFT", 252, 0));
    window->market_page().controls().market_days_input->setValue(90);
    window->history_pipeline()._on_active_history_finished(stale);
    ASSERT_FALSE(window->context().current_bars.empty());
    EXPECT_LE(window->context().current_bars.size(), 91u);
    EXPECT_EQ(window->market_page().controls().chart->series().closes.size(), window->context().current_bars.size());
    EXPECT_TRUE(window->market_page().controls().market_overview_text->text().contains(QStringLiteral("Provider  Yahoo Finance")));
    EXPECT_TRUE(window->market_page().controls().market_overview_text->text().contains(QStringLiteral("fresh background result")));

    // A failure with bars shown keeps them and says how many.
    window->context().current_bars.resize(30);
    window->history_pipeline()._on_active_history_finished(report_of(std::nullopt, std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_EQ(window->market_page().controls().result_text->text(), QStringLiteral("History refresh unavailable; retaining 30 cached MSFT bars."));
    EXPECT_FALSE(window->market_page().controls().chart->series().closes.empty());

    // A report of an earlier revision is dropped whole.
    const auto earlier = report_of(bars_of("MSFT", 5, 0));
    window->market_page()._on_market_range_selected(180);
    window->market_page().controls().result_text->setText(QStringLiteral("marker"));
    window->history_pipeline()._on_active_history_finished(earlier);
    EXPECT_EQ(window->market_page().controls().result_text->text(), QStringLiteral("marker"));
}

TEST_F(MarketPage, RangeSelectionPaintsStoredBarsAndAsksWhenTheyDoNotCoverTheRange) {
    build();
    answer_history({});
    seed_bars(bars_of("MSFT", 400, 1));
    window->set_active_symbol("MSFT", "watchlist");
    window->context().auto_network_refresh = true;
    const std::int64_t revision = window->history_pipeline().revision();
    window->market_page().controls().market_range_buttons.at(1095)->click();
    EXPECT_EQ(window->history_pipeline().revision(), revision + 1);
    EXPECT_EQ(window->market_page().controls().market_days_input->value(), 1095);
    for (const auto& [days, button] : window->market_page().controls().market_range_buttons)
        EXPECT_EQ(button->isChecked(), days == 1095);
    EXPECT_EQ(window->context().current_bars.size(), 400u);
    EXPECT_EQ(window->market_page().controls().result_text->text(), QStringLiteral("Showing 400 cached MSFT bars for the selected range."));
    // The first stored bar lies far after the start of three years: a forced request.
    ASSERT_EQ(window->history_pipeline().tasks().size(), 1u);
    settle();

    // One year is covered by the 400 days: no request.
    window->market_page().controls().market_range_buttons.at(365)->click();
    EXPECT_TRUE(window->history_pipeline().tasks().empty());
    EXPECT_LE(window->context().current_bars.size(), 366u);
}

TEST_F(MarketPage, HistoryTextsFromTheBars) {
    build();
    window->set_active_symbol("MSFT", "watchlist");
    std::vector<models::OhlcvBar> bars{fakes::daily_bar("2026-12-10", "0", "10", "8", "9"),
                                       fakes::daily_bar("2026-12-11", "9", "12", "6", "11")};
    window->_apply_history_presentation(bars, "Yahoo Finance");
    // First open 0: change 0; peak 10 then 12, lows 8 and 6: drawdown (6 - 12) / 12.
    EXPECT_EQ(window->market_page().controls().metrics_text->text(), QStringLiteral("Loaded bars  2\nPeriod high  12.00\nPeriod low  6.00\n"
                                                           "Change  0.00%\nMax drawdown  -50.00%"));
    EXPECT_EQ(window->market_page().controls().market_performance_text->text(),
              QStringLiteral("Window  2 bars\nChange  0.00%\nPeriod high  12.00\nPeriod low  6.00\nMax drawdown  -50.00%"));
    EXPECT_EQ(window->market_page().controls().bars_table->rowCount(), 2);
    EXPECT_EQ(window->market_page().controls().bars_table->item(0, 0)->text(), QStringLiteral("2026-12-10"));
    EXPECT_EQ(window->market_page().controls().bars_table->item(1, 4)->text(), QStringLiteral("11.00"));
    EXPECT_EQ(window->market_page().controls().bars_table->item(1, 5)->text(), QStringLiteral("1000"));
}

// ---- quote presentation ----

TEST_F(MarketPage, QuotePaintingCoversFieldsFallbacksAndTheCachedFooter) {
    build();
    window->set_active_symbol("MSFT", "watchlist");
    models::QuoteSnapshot quote = quote_of("MSFT", "187.44");
    quote.market_cap = core::Decimal::from_text("2950000000000");
    quote.volume = 51200000;
    quote.pre_market_price = core::Decimal::from_text("188.10");
    window->_apply_quote_success(quote, true, core::parse_iso_aware("2026-12-14T19:03:07+00:00").value());
    // The quote paints "-- / --"; the live state of the snapshot that follows reads "N/A / N/A".
    EXPECT_EQ(window->live_trader_page().controls().live_change_text->text(), QStringLiteral("N/A / N/A"));
    EXPECT_EQ(window->market_page().controls().market_change_text->text(), QStringLiteral("Regular session • previous close unavailable"));
    EXPECT_TRUE(window->market_page().controls().metrics_text->text().startsWith(QStringLiteral("Previous close  N/A (unavailable)")));
    EXPECT_EQ(window->market_page().controls().market_cap_text->text(), QStringLiteral("MARKET CAP\n2,950,000,000,000 USD\n\nSHARES\nN/A"));
    EXPECT_EQ(window->market_page().controls().market_volume_text->text(), QStringLiteral("VOLUME\n51,200,000\n\nAVERAGE VOLUME\nN/A"));
    EXPECT_EQ(window->market_page().controls().extended_hours_text->text(), QStringLiteral("PRE-MARKET 188.10 USD"));
    EXPECT_TRUE(window->shell().controls().shell_freshness_text->text().startsWith(QStringLiteral("Cached")));
    EXPECT_TRUE(window->shell().controls().shell_freshness_text->text().endsWith(QStringLiteral("updated 14:03:07 ET")));
    EXPECT_EQ(window->market_page().controls().market_company_text->text(), QStringLiteral("MSFT  •  MSFT Corp  •  Sector N/A"));

    // Two stored bars before the quote's day: the later close is the previous close.
    window->context().current_bars = {fakes::daily_bar("2026-12-10", "1", "1", "1", "180.00", 1, "MSFT"),
                            fakes::daily_bar("2026-12-11", "1", "1", "1", "185.00", 1, "MSFT")};
    window->_apply_quote_success(quote_of("MSFT", "187.44"));
    EXPECT_EQ(window->market_page().controls().market_change_text->text(),
              QStringLiteral("Regular session • previous close 185.00 USD • completed regular-session history"));
    EXPECT_EQ(window->market_page().controls().price_text->property("priceDirection").toString(), QStringLiteral("up"));
    window->market_page().controls().price_text->ensurePolished();
    EXPECT_EQ(window->market_page().controls().price_text->palette().color(QPalette::WindowText).name(),
              QStringLiteral("#22c55e"));

    // A non-finite price reads as unavailable and gives no change.
    models::QuoteSnapshot broken = quote_of("MSFT", "1", "185.00");
    broken.last = core::Decimal::nan();
    window->_apply_quote_success(broken);
    EXPECT_EQ(window->market_page().controls().price_text->text(), QStringLiteral("— Price unavailable"));
    EXPECT_EQ(window->live_trader_page().controls().live_change_text->text(), QStringLiteral("N/A / N/A"));
    EXPECT_EQ(window->live_trader_page().controls().live_price_text->text(), QStringLiteral("N/A"));
}

// ---- end to end ----

// A Yahoo chart document for AAPL: the quote fields in its meta, and ten daily bars ending on
// New York's day of `now`, each stamped a minute after that day's midnight in New York (never in
// the future, and on the same date in UTC: stamped after UTC midnight instead, the last bar fell
// on the next UTC date during New York's evening and was not kept, so the test failed then).
std::string yahoo_chart_document(core::UtcTime now) {
    const core::TimeZone& new_york = market_calendar::new_york_zone();
    const auto new_york_day = std::chrono::floor<std::chrono::days>(core::to_local(new_york, now));
    std::string timestamps;
    std::string opens;
    std::string highs;
    std::string lows;
    std::string closes;
    std::string volumes;
    for (int i = 9; i >= 0; --i) {
        const char* sep = i == 9 ? "" : ",";
        const int step = 9 - i;
        const auto day = new_york_day - std::chrono::days(i);
        timestamps += sep + std::to_string(core::to_unix_seconds(core::to_utc(new_york, day)) + 60);
        opens += sep + std::to_string(180 + step) + ".5";
        highs += sep + std::to_string(182 + step) + ".0";
        lows += sep + std::to_string(179 + step) + ".0";
        closes += sep + std::to_string(181 + step) + ".0";
        volumes += sep + std::to_string(40000000 + step * 1000);
    }
    return R"({"chart":{"result":[{"meta":{"symbol":"AAPL","currency":"USD","regularMarketPrice":191.25,)"
           R"("previousClose":190.00,"regularMarketVolume":51234567},"timestamp":[)" +
           timestamps + R"(],"indicators":{"quote":[{"open":[)" + opens + R"(],"high":[)" + highs + R"(],"low":[)" +
           lows + R"(],"close":[)" + closes + R"(],"volume":[)" + volumes + R"(]}]}}],"error":null}})";
}

// The application's own market-data service, over HTTP answered by a scripted Yahoo, reaches
// the page: the quote in the hero, ten bars in the chart and Yahoo named as the source.
// The service checks the freshness of daily bars against the system clock, which it does not take
// from the window, so the window's clock and the bars start from the real time here.
TEST_F(MarketPage, TheRealFabricOverAYahooChartDocumentPaintsQuoteChartAndProvider) {
    utc.set(core::system_utc_clock().now());
    harness.http->add_json("query1.finance.yahoo.com", "/v8/finance/chart/AAPL", 200, yahoo_chart_document(utc.now()));
    build(false, true);
    window->market_page().controls().market_symbol_input->setText(QStringLiteral("AAPL"));
    window->_on_refresh();
    settle();
    settle();

    EXPECT_GE(harness.http->request_count("query1.finance.yahoo.com", "/v8/finance/chart/AAPL"), 2u)
        << "one request for the quote, one for the history";
    EXPECT_TRUE(window->market_page().controls().price_text->text().contains(QStringLiteral("191.25"))) << window->market_page().controls().price_text->text().toStdString();
    EXPECT_TRUE(window->market_page().controls().market_change_text->text().contains(QStringLiteral("190.00")))
        << window->market_page().controls().market_change_text->text().toStdString();
    EXPECT_EQ(window->last_quote_provider_id(), "yahoo");
    EXPECT_TRUE(window->shell().controls().shell_freshness_text->text().contains(QStringLiteral("Yahoo Finance")))
        << window->shell().controls().shell_freshness_text->text().toStdString();
    ASSERT_EQ(window->market_page().controls().chart->series().closes.size(), 10u) << window->market_page().controls().result_text->text().toStdString() << " | "
                                                          << window->market_page().controls().chart->empty_state_text().toStdString();
    EXPECT_DOUBLE_EQ(window->market_page().controls().chart->series().closes.back(), 190.0);
    EXPECT_EQ(window->market_page().controls().chart->series().markers.size(), 2u) << "the period high and low";
    EXPECT_EQ(window->context().current_bars.size(), 10u);
    EXPECT_EQ(window->market_page().controls().bars_table->rowCount(), 10);
}

// The quote's gate, queue and network times are its own record's: the router's latest record may
// be another request's, filed after the quote and before its report reaches the window (here a
// cached quote of another symbol, whose record has no attempts at all).
TEST_F(MarketPage, TheQuotesTimingsComeFromItsOwnRouterRecord) {
    utc.set(core::system_utc_clock().now());
    harness.http->add_json("query1.finance.yahoo.com", "/v8/finance/chart/AAPL", 200, yahoo_chart_document(utc.now()));
    build(false, true);
    window->market_page().controls().market_symbol_input->setText(QStringLiteral("AAPL"));
    window->_on_refresh();
    // Both requests end on their pools while this thread takes no report.
    ASSERT_TRUE(window->quote_pipeline().private_pool()->waitForDone(30000));
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));

    market_data::MarketDataRouter& router = window->app()->market_data_router();
    const market_data::FabricRequest later = fakes::make_request("ZZZZ");
    const auto descriptor = fakes::make_descriptor("yahoo", {market_data::AssetClass::EQUITY},
                                                   {market_data::Capability::QUOTE});
    router.cache().put(later, fakes::echo_result(later, descriptor, core::system_utc_clock().now()));
    (void)router.fetch(later);
    const market_data::RouterDiagnostic latest = router.diagnostics();
    const json::Value* attempts = latest.find("attempts");
    ASSERT_TRUE(attempts == nullptr || (attempts->is_array() && attempts->as_array().empty()))
        << "the later record is a cache hit";

    settle();
    ASSERT_TRUE(window->context().current_quote.has_value());
    const auto timings = window->performance_diagnostics();
    for (const char* key : {"quote_gate_wait_ms", "quote_executor_queue_wait_ms", "quote_adapter_network_ms"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(timings.count(key));
        EXPECT_TRUE(timings.at(key).has_value());
    }
}

} // namespace
} // namespace kelvoro::ui
