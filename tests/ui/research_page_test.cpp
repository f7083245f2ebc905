// The Research page: its layout (sub-tabs, tables, provenance toggle), loading only while it
// shows through the debounce with a sticky force, the one-task-per-context guard, reports for an
// old context dropped, the routes' sub-tabs and status lines, the snapshot with the window's own
// rows, the analyst texts, redacted warnings, and a window torn down under a latched load.
#include "app/research/research_service.h"
#include "app/research/routing.h"
#include "app/ui/widgets/empty_state_table.h"
#include "app/ui/tasks/background_tasks.h"
#include "app/ui/widgets/literal_ampersand_tab_bar.h"
#include "support/daily_bars.h"
#include "support/fake_adapter.h"
#include "ui_support/logo_fakes.h"
#include "ui_support/research_fakes.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <functional>
#include <memory>
#include <string>

namespace kelvoro::ui {
namespace {

using uitest::FakeAnalystSource;
using uitest::FakeResearchSource;
using uitest::settle_global_pool;

constexpr int RESEARCH = 2;
constexpr int MARKET = 0;

class ResearchPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        research->answer = [](const application::SymbolRequest& request, std::string_view) {
            return uitest::sample_research_snapshot(request.symbol, request.generation);
        };
    }
    void TearDown() override { settle_global_pool(); }

    std::unique_ptr<KelvoroWindow> build() {
        KelvoroWindowOptions o = harness.options();
        o.research_service = research;
        o.analyst_service = analyst;
        o.auto_refresh = false;
        o.build_pages_when_idle = false;
        // The tests run the debounce out by hand (fire): a real one could run out on its own on a
        // loaded machine between a change and the check of what it left.
        o.timings.research_debounce_ms = 3600000;
        auto built = harness.build(std::move(o));
        return built;
    }
    void show(KelvoroWindow& window, int page) { window.shell().controls().tabs->setCurrentIndex(page); }
    // The debounce timer runs out now.
    static void fire(ResearchPage& page) {
        ASSERT_TRUE(page.research_debounce_timer().isActive());
        page.research_debounce_timer().stop();
        page._start_research_load();
    }
    static QString status(ResearchPage& page) { return page.controls().research_status_text->text(); }
    static QStringList metrics(QTableWidget* table) {
        QStringList names;
        for (int row = 0; row < table->rowCount(); ++row)
            names << table->item(row, 0)->text();
        return names;
    }

    uitest::WindowHarness harness;
    std::shared_ptr<FakeResearchSource> research = std::make_shared<FakeResearchSource>();
    std::shared_ptr<FakeAnalystSource> analyst = std::make_shared<FakeAnalystSource>();
};

// An empty research table says why in one line, through each stage of a load: nothing loaded
// yet, loading, loaded without values for it (Valuation waits for a quote, Performance for price
// history), and a failed load.
// The peer cards are narrow: their lines ("No curated comparable symbols available.") wrap
// instead of being cut.
TEST_F(ResearchPageTest, PeerListsWrapTheirLines) {
    auto window = build();
    const ResearchPage::Controls& c = window->research_page().controls();
    for (const auto& [name, list] : {std::pair{"peer_list", c.peer_list},
                                     std::pair{"research_overview_peers", c.research_overview_peers}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(list->wordWrap());
        EXPECT_EQ(list->textElideMode(), Qt::ElideNone);
    }
}

TEST_F(ResearchPageTest, EmptyTablesSayWhy) {
    research->gate = std::make_shared<fakes::ManualEvent>();
    research->answer = [](const application::SymbolRequest& request, std::string_view) {
        research::ResearchSnapshot snapshot;
        snapshot.symbol = request.symbol;
        snapshot.generation = request.generation;
        return snapshot;
    };
    auto window = build();
    ResearchPage& page = window->research_page();
    const QStringList sections{"Overview", "Valuation", "Earnings", "Growth", "Financials", "Financial Health",
                               "Performance"};
    auto expect_texts = [&](const std::function<QString(const QString&)>& expected) {
        for (const QString& section : sections) {
            SCOPED_TRACE(section.toStdString());
            auto* table = dynamic_cast<EmptyStateTable*>(page.research_table(section));
            ASSERT_TRUE(table);
            EXPECT_EQ(table->rowCount(), 0);
            EXPECT_EQ(table->shown_empty_text(), expected(section));
        }
    };
    {
        SCOPED_TRACE("before any load");
        expect_texts([](const QString&) { return QStringLiteral("No research loaded yet for AAPL."); });
    }
    show(*window, RESEARCH);
    fire(page);
    {
        SCOPED_TRACE("loading");
        expect_texts([](const QString&) { return QStringLiteral("Loading research for AAPL\u2026"); });
    }
    research->gate->set();
    ASSERT_TRUE(settle_global_pool());
    {
        SCOPED_TRACE("loaded without values");
        expect_texts([](const QString& section) {
            if (section == "Valuation")
                return QStringLiteral("No Valuation values for AAPL yet: no quote loaded.");
            if (section == "Performance")
                return QStringLiteral("No Performance values for AAPL yet: no price history loaded.");
            return QStringLiteral("No %1 values in the research loaded for AAPL.").arg(section);
        });
    }
    research->answer = [](const application::SymbolRequest&, std::string_view) -> research::ResearchSnapshot {
        throw std::runtime_error("SEC unavailable");
    };
    page._on_research_refresh();
    ASSERT_TRUE(settle_global_pool());
    {
        SCOPED_TRACE("failed");
        expect_texts([](const QString&) {
            return QStringLiteral("Research unavailable for AAPL; no values were fabricated.");
        });
    }
    // A table with rows shows them, not the line.
    QTableWidget* earnings = page.research_table("Earnings");
    earnings->setRowCount(1);
    EXPECT_EQ(dynamic_cast<EmptyStateTable*>(earnings)->shown_empty_text(), QString());
}

TEST_F(ResearchPageTest, LayoutTabsTablesAndProvenanceToggle) {
    auto window = build();
    ResearchPage& page = window->research_page();
    const auto& c = page.controls();
    QStringList titles;
    for (int i = 0; i < c.research_tabs->count(); ++i)
        titles << c.research_tabs->tabText(i);
    EXPECT_EQ(titles,
              (QStringList{"Overview", "Valuation", "Earnings", "Growth", "Financials", "Financial Health",
                           "Performance", "Peers", "Analyst Outlook", "Catalysts & News"}));
    QStringList tables;
    for (const auto& [name, table] : c.research_tables) {
        tables << name;
        EXPECT_EQ(table->columnCount(), 5);
        EXPECT_EQ(table->rowCount(), 0);
    }
    EXPECT_EQ(tables, (QStringList{"Overview", "Valuation", "Earnings", "Growth", "Financials",
                                   "Financial Health", "Performance", "Analyst Outlook"}));
    EXPECT_EQ(page.research_table("Financial Health")->objectName(), "research_financial_health");
    EXPECT_EQ(page.research_table("Overview")->objectName(), "research_overview");
    EXPECT_EQ(c.research_tabs->tabText(9), "Catalysts & News");

    // The header card with the status lines lives inside the Overview sub-tab only.
    EXPECT_TRUE(c.research_tabs->widget(0)->isAncestorOf(c.research_header));
    EXPECT_TRUE(c.research_tabs->widget(0)->isAncestorOf(c.research_status_text));
    EXPECT_TRUE(c.research_tabs->widget(7)->isAncestorOf(c.comparison_tab));

    EXPECT_TRUE(c.research_provenance_table->isHidden());
    EXPECT_EQ(c.research_provenance_card->maximumHeight(), 96);
    c.research_provenance_toggle->click();
    EXPECT_FALSE(c.research_provenance_table->isHidden());
    EXPECT_EQ(c.research_provenance_card->maximumHeight(), 360);
    EXPECT_EQ(c.research_provenance_toggle->text(), "Hide traceable source detail");
    c.research_provenance_toggle->click();
    EXPECT_TRUE(c.research_provenance_table->isHidden());
    EXPECT_EQ(c.research_provenance_card->maximumHeight(), 96);
    EXPECT_EQ(c.research_provenance_toggle->text(), "Show traceable source detail");
}

TEST_F(ResearchPageTest, RestoredQuarterlyPeriodLoadsAndSavesNothing) {
    configuration::AppSettings settings;
    settings.research_period = "quarterly";
    harness.write_settings(settings);
    auto window = build();
    const int writes = window->settings_writes();
    ResearchPage& page = window->research_page();
    EXPECT_EQ(page.controls().research_period_combo->currentText(), "Quarterly");
    EXPECT_EQ(window->settings_writes(), writes);
    EXPECT_FALSE(page.research_debounce_timer().isActive());
    EXPECT_TRUE(research->calls().empty());
}

TEST_F(ResearchPageTest, BurstOfSymbolChangesStartsOneLoadForTheLast) {
    auto window = build();
    ResearchPage& page = window->research_page();
    show(*window, RESEARCH);
    for (const char* symbol : {"MSFT", "NVDA", "TSLA"})
        window->set_active_symbol(symbol, "test");
    fire(page);
    ASSERT_TRUE(settle_global_pool());
    const auto calls = research->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request.symbol, "TSLA");
    EXPECT_EQ(calls[0].period, "annual");
    EXPECT_FALSE(calls[0].gui_thread);
    ASSERT_EQ(analyst->calls().size(), 1u);
    EXPECT_FALSE(analyst->calls()[0].force);
    EXPECT_FALSE(analyst->calls()[0].gui_thread);
    ASSERT_TRUE(page.current_research_snapshot());
    EXPECT_EQ(page.current_research_snapshot()->symbol, "TSLA");
    EXPECT_TRUE(window->performance_diagnostics().at("sec_latency_ms").has_value());
}

TEST_F(ResearchPageTest, LeavingBeforeTheDebounceStartsNothingAndTheNextVisitLoads) {
    auto window = build();
    ResearchPage& page = window->research_page();
    show(*window, RESEARCH);
    show(*window, MARKET);
    fire(page);
    EXPECT_TRUE(research->calls().empty());
    EXPECT_TRUE(page.research_dirty());
    show(*window, RESEARCH);
    fire(page);
    ASSERT_TRUE(settle_global_pool());
    EXPECT_EQ(research->calls().size(), 1u);
}

TEST_F(ResearchPageTest, UnchangedLoadedContextStartsNothingAndRefreshForcesBoth) {
    auto window = build();
    ResearchPage& page = window->research_page();
    show(*window, RESEARCH);
    fire(page);
    ASSERT_TRUE(settle_global_pool());
    show(*window, MARKET);
    show(*window, RESEARCH);
    EXPECT_FALSE(page.research_debounce_timer().isActive());
    page.controls().refresh_button->click();
    ASSERT_TRUE(settle_global_pool());
    EXPECT_EQ(research->calls().size(), 2u);
    ASSERT_EQ(analyst->calls().size(), 2u);
    EXPECT_TRUE(analyst->calls()[1].force);
}

TEST_F(ResearchPageTest, AForcedRequestIsNotLostToALaterUnforcedOne) {
    auto window = build();
    ResearchPage& page = window->research_page();
    page._schedule_research_load(true);
    page._schedule_research_load();
    // Forced: it loads although the page is not showing.
    fire(page);
    ASSERT_TRUE(settle_global_pool());
    ASSERT_EQ(analyst->calls().size(), 1u);
    EXPECT_TRUE(analyst->calls()[0].force);
    EXPECT_EQ(research->calls().size(), 1u);
}

TEST_F(ResearchPageTest, RefreshWhileTheSameContextIsInFlightDoesNothing) {
    auto window = build();
    ResearchPage& page = window->research_page();
    research->gate = std::make_shared<fakes::ManualEvent>();
    show(*window, RESEARCH);
    page._on_research_refresh();
    page._on_research_refresh();
    EXPECT_EQ(page.research_tasks_in_flight(), 1u);
    research->gate->set();
    ASSERT_TRUE(settle_global_pool());
    EXPECT_EQ(research->calls().size(), 1u);
    EXPECT_EQ(page.research_tasks_in_flight(), 0u);
}

TEST_F(ResearchPageTest, PeriodFlipBackWhileInFlightStartsNothingAndTheAnnualResultShows) {
    auto window = build();
    ResearchPage& page = window->research_page();
    research->gate = std::make_shared<fakes::ManualEvent>();
    show(*window, RESEARCH);
    fire(page);
    page.controls().research_period_combo->setCurrentIndex(1);
    page.controls().research_period_combo->setCurrentIndex(0);
    fire(page);
    // The first load may not have reached the source yet (it runs on the pool): what is in flight
    // is counted here, what reached the source once everything has run.
    EXPECT_EQ(page.research_tasks_in_flight(), 1u);
    research->gate->set();
    ASSERT_TRUE(settle_global_pool());
    EXPECT_EQ(research->calls().size(), 1u);
    ASSERT_TRUE(page.research_loaded_context());
    EXPECT_EQ(page.research_loaded_context()->period, "annual");
    EXPECT_EQ(harness.saved_settings()->research_period, "annual");
}

TEST_F(ResearchPageTest, ReportsForAnOldContextAreDropped) {
    struct Case {
        const char* name;
        std::function<void(KelvoroWindow&, ResearchPage&)> change;
    };
    const Case cases[] = {
        {"period changed",
         [](KelvoroWindow&, ResearchPage& page) {
             page.controls().research_period_combo->setCurrentIndex(1);
         }},
        {"symbol changed",
         [](KelvoroWindow& window, ResearchPage&) { window.set_active_symbol("MSFT", "test"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        research = std::make_shared<FakeResearchSource>();
        SetUp();
        research->gate = std::make_shared<fakes::ManualEvent>();
        auto window = build();
        ResearchPage& page = window->research_page();
        show(*window, RESEARCH);
        fire(page);
        c.change(*window, page);
        research->gate->set();
        ASSERT_TRUE(settle_global_pool());
        EXPECT_FALSE(page.current_research_snapshot());
        EXPECT_FALSE(page.research_loaded_context());
        EXPECT_EQ(page.research_table("Overview")->rowCount(), 0);
        EXPECT_TRUE(window->performance_diagnostics().at("sec_latency_ms").has_value());
        EXPECT_TRUE(status(page).startsWith("SEC: waiting to load")) << status(page).toStdString();
    }
}

TEST_F(ResearchPageTest, MarketInstrumentRouteShowsThreeSubTabsAndNoAnalystLoad) {
    research->answer = [](const application::SymbolRequest& request, std::string_view) {
        return research::unavailable_snapshot(request, research::plan_research(request.asset_class));
    };
    research->gate = std::make_shared<fakes::ManualEvent>();
    auto window = build();
    ResearchPage& page = window->research_page();
    const auto& c = page.controls();
    c.research_tabs->setCurrentIndex(1); // Valuation: hidden for this instrument
    window->active_symbol().set("SPX", application::SymbolChange{.source = "test", .asset_class = "index"});
    show(*window, RESEARCH);
    fire(page);
    QStringList visible;
    for (int i = 0; i < c.research_tabs->count(); ++i)
        if (c.research_tabs->isTabVisible(i))
            visible << c.research_tabs->tabText(i);
    EXPECT_EQ(visible, (QStringList{"Overview", "Performance", "Catalysts & News"}));
    EXPECT_EQ(c.research_tabs->currentIndex(), 0);
    const QString message =
        "SEC corporate fundamentals and analyst estimates do not apply to this instrument type.";
    EXPECT_EQ(status(page), "Research: NOT APPLICABLE \u2014 " + message +
                                "\nAnalyst Outlook: NOT APPLICABLE \u2014 " + message);
    EXPECT_EQ(c.research_analyst_empty_state->text(), "Not Applicable\n" + message);
    EXPECT_EQ(c.research_profile_card_title->text(), "INSTRUMENT PROFILE");
    research->gate->set();
    ASSERT_TRUE(settle_global_pool());
    EXPECT_TRUE(analyst->calls().empty());
    EXPECT_TRUE(status(page).startsWith("SEC: SPX \u2022 SPX \u2022 CIK N/A \u2022 retrieved "))
        << status(page).toStdString();
    EXPECT_TRUE(status(page).endsWith("\nAnalyst Outlook: NOT APPLICABLE \u2014 " + message));
    EXPECT_EQ(page.research_table("Overview")->item(0, 0)->text(), "Data state");
    EXPECT_EQ(page.research_table("Performance")->item(0, 0)->text(), "Data state");
}

TEST_F(ResearchPageTest, SnapshotWithQuoteAndBarsAddsTheWindowsOwnRows) {
    auto window = build();
    ResearchPage& page = window->research_page();
    models::QuoteSnapshot quote;
    quote.instrument.identifier.symbol = "AAPL";
    quote.last = core::Decimal::from_text("200");
    quote.previous_close = core::Decimal::from_text("190");
    window->context().current_quote = quote;
    window->context().current_bars = {fakes::flat_bar("2026-10-01", "180"),
                                      fakes::flat_bar("2026-12-11", "200")};
    show(*window, RESEARCH);
    fire(page);
    ASSERT_TRUE(settle_global_pool());
    const auto& c = page.controls();
    EXPECT_EQ(c.research_company_text->text(), "Apple Inc.  \u2022  AAPL");
    EXPECT_EQ(c.research_profile_detail_text->text(),
              "Sector / industry \u2022 Electronic Computers \u2022 SIC 3571");
    EXPECT_EQ(c.research_key_metrics_text->text(),
              "Revenue  $391,035,000,000\nNet income  $93,736,000,000\nAssets  $364,980,000,000\nEquity  "
              "$56,950,000,000");
    EXPECT_EQ(status(page).section('\n', 0, 0),
              "SEC: AAPL \u2022 Apple Inc. \u2022 CIK 0000320193 \u2022 retrieved "
              "2026-12-14 09:30:05 ET");
    QTableWidget* overview = page.research_table("Overview");
    EXPECT_EQ(overview->rowCount(), 5 + 9);
    EXPECT_EQ(overview->item(5, 0)->text(), "Current price");
    EXPECT_EQ(overview->item(5, 1)->text(), "$200.00");
    EXPECT_EQ(overview->item(5, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    const QStringList valuation = metrics(page.research_table("Valuation"));
    EXPECT_EQ(valuation, (QStringList{"Diluted EPS", "Shares outstanding", "P/E", "Enterprise value",
                                      "Price / earnings", "Earnings yield",
                                      "Calculated market capitalization", "Price / sales", "Price / book"}));
    QTableWidget* health = page.research_table("Financial Health");
    EXPECT_EQ(health->item(0, 1)->text(), "46.21%");
    EXPECT_EQ(health->item(2, 1)->text(), "0.87\u00d7");
    EXPECT_TRUE(metrics(page.research_table("Performance")).contains("1M"));
    EXPECT_EQ(page.research_table("Peers"), nullptr);
}

TEST_F(ResearchPageTest, ProfileWithoutNameAndAnalystResults) {
    research->answer = [](const application::SymbolRequest& request, std::string_view) {
        research::ResearchSnapshot snapshot;
        snapshot.symbol = request.symbol;
        snapshot.generation = request.generation;
        snapshot.sections["Overview"];
        return snapshot;
    };
    analyst->answer = [](std::string_view symbol, std::int64_t generation) {
        research::analyst::AnalystResult result;
        result.symbol = std::string(symbol);
        result.generation = generation;
        result.provider_states.set("finnhub", research::analyst::AnalystState::FRESH);
        result.provider_states.set("alpha_vantage", research::analyst::AnalystState::NOT_CONFIGURED);
        research::ResearchValue buy;
        buy.value = core::Decimal(12);
        buy.source = "Finnhub";
        result.values.set("Buy ratings", buy);
        return result;
    };
    auto window = build();
    MarketPage& market = window->market_page();
    ResearchPage& page = window->research_page();
    show(*window, RESEARCH);
    fire(page);
    ASSERT_TRUE(settle_global_pool());
    const auto& c = page.controls();
    EXPECT_EQ(c.research_company_text->text(), "Company profile unavailable  \u2022  AAPL");
    EXPECT_TRUE(c.research_about_text->text().startsWith(
        "Company profile unavailable (AAPL) is identified by SEC CIK N/A"));
    EXPECT_TRUE(status(page).contains("\u2022 Company profile unavailable \u2022"));
    EXPECT_TRUE(status(page).endsWith("\nAnalyst Outlook: Finnhub: fresh, Alpha Vantage: not configured"));
    EXPECT_TRUE(c.research_analyst_empty_state->isHidden());
    EXPECT_FALSE(page.research_table("Analyst Outlook")->isHidden());
    EXPECT_EQ(page.research_table("Analyst Outlook")->rowCount(), 1);
    EXPECT_TRUE(market.controls().market_analyst_text->text().startsWith("Finnhub\n  Status: Fresh\n"));
}

// Company facts without submissions: the figures fill their tables and only the profile parts
// that come from the submissions say they are unavailable.
TEST_F(ResearchPageTest, FactsWithoutSubmissionsFillTheTablesAndSayWhatIsMissing) {
    research->answer = [](const application::SymbolRequest& request, std::string_view) {
        research::ResearchSnapshot snapshot;
        snapshot.symbol = request.symbol;
        snapshot.generation = request.generation;
        snapshot.profile.symbol = request.symbol;
        snapshot.profile.name = "Apple Inc.";
        snapshot.profile.cik = "0000320193";
        snapshot.profile.submissions_available = false;
        research::ResearchValue revenue;
        revenue.value = core::Decimal(391035);
        revenue.units = "USD";
        revenue.source = "SEC companyfacts";
        snapshot.sections["Overview"].set("Revenue", revenue);
        snapshot.sections["Financials"].set("Revenue", revenue);
        snapshot.warnings = {std::string(research::SUBMISSIONS_UNAVAILABLE_WARNING)};
        return snapshot;
    };
    auto window = build();
    ResearchPage& page = window->research_page();
    show(*window, RESEARCH);
    fire(page);
    ASSERT_TRUE(settle_global_pool());
    const auto& c = page.controls();
    EXPECT_TRUE(status(page).startsWith("SEC: AAPL \u2022 Apple Inc. \u2022 CIK 0000320193"));
    EXPECT_EQ(page.research_table("Financials")->rowCount(), 1);
    EXPECT_EQ(c.research_profile_text->text(),
              "Sector / industry \u2022 unavailable (SEC submissions could not be read)");
    EXPECT_TRUE(c.research_about_text->text().contains("and exchange unavailable (SEC submissions could not be read)"));
    EXPECT_TRUE(c.research_key_metrics_text->text().startsWith("Revenue  $"));
}

class WarningLog {
public:
    WarningLog() {
        _lines().clear();
        _previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                if (type == QtWarningMsg && QByteArray(context.category) == "kelvoro.ui.window")
                    _lines() << text;
            });
    }
    ~WarningLog() { qInstallMessageHandler(_previous); }
    static QStringList& _lines() {
        static QStringList lines;
        return lines;
    }

private:
    QtMessageHandler _previous;
};

TEST_F(ResearchPageTest, FailuresWarnRedactedAndSayNoValuesWereFabricated) {
    const std::string key = "sk_live_ABCDEFGHIJKLMNOPQRSTUV0123";
    research->answer = [key](const application::SymbolRequest&,
                             std::string_view) -> research::ResearchSnapshot {
        throw std::runtime_error("SEC refused token=" + key);
    };
    analyst->answer = [key](std::string_view, std::int64_t) -> research::analyst::AnalystResult {
        throw std::runtime_error("provider said apikey=" + key);
    };
    WarningLog log;
    auto window = build();
    ResearchPage& page = window->research_page();
    show(*window, RESEARCH);
    fire(page);
    ASSERT_TRUE(settle_global_pool());
    EXPECT_EQ(status(page), "Research data unavailable for AAPL. No values were fabricated.\n"
                            "Analyst Outlook unavailable for AAPL.");
    const QStringList lines = WarningLog::_lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.filter("Research provider failure for AAPL: SEC refused").size() == 1)
        << lines.join("|").toStdString();
    EXPECT_TRUE(lines.filter("Analyst provider failure for AAPL: provider said").size() == 1);
    EXPECT_FALSE(lines.join("|").contains(QString::fromStdString(key)));
    EXPECT_FALSE(page.research_loaded_context());
}

// The production research adapter holds the application's HTTP client: a load still running
// when the window goes must find it alive, and it is freed once that load ends.
TEST(ResearchTeardown, WindowGoesUnderALatchedResearchLoad) {
    uitest::WindowHarness harness;
    auto gate = std::make_shared<fakes::ManualEvent>();
    auto entered = std::make_shared<fakes::ManualEvent>();
    auto http = std::make_shared<fakes::FakeHttpClient>();
    http->add_handler("www.sec.gov", "/files/company_tickers.json",
                      [gate, entered](const fakes::RecordedRequest&) {
                          entered->set();
                          gate->wait();
                          net::HttpResponse response;
                          response.status = 503;
                          return response;
                      });
    std::weak_ptr<fakes::FakeHttpClient> watched = http;
    {
        KelvoroWindowOptions o = harness.options();
        o.application_options.http_client = std::move(http);
        o.auto_refresh = false;
        o.build_pages_when_idle = false;
        auto window = harness.build(std::move(o));
        window->_on_research_refresh();
        entered->wait();
    }
    EXPECT_FALSE(watched.expired());
    gate->set();
    ASSERT_TRUE(settle_global_pool());
    EXPECT_TRUE(watched.expired());
}

} // namespace
} // namespace kelvoro::ui
