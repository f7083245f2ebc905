// The Exports page and the research CSV: the bar export and the research export from both pages,
// their history lines, the failures shown where success would show (a folder standing at the
// target's name: tests run as root, so permissions would not stop the write), and the comparison
// on the Research page's Peers tab.
#include "app/presentation/research_presentation.h"
#include "support/daily_bars.h"
#include "ui_support/logo_fakes.h"
#include "ui_support/market_fakes.h"
#include "ui_support/research_fakes.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvoro::ui {
namespace {

using uitest::settle_global_pool;
namespace fs = std::filesystem;

constexpr int RESEARCH = 2;

// Reads in binary, so the bytes are compared exactly as written. A file that cannot be opened
// gives an empty string and no error, so check first that it exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Gives the rows from top to bottom. An untouched history list yields its placeholder as one row,
// not an empty result.
QStringList lines(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Makes one bar per calendar day from 2025-01-01, weekends included, with the price rising by 1: a
// count of 3 gives 100, 101 and 102 on the first three days of January.
std::vector<models::OhlcvBar> bars(const std::string& symbol, int count) {
    std::vector<models::OhlcvBar> out;
    core::Date day = *core::parse_iso_date("2025-01-01");
    for (int i = 0; i < count; ++i) {
        out.push_back(fakes::flat_bar(core::to_iso(day), std::to_string(100 + i), symbol));
        // The step goes through sys_days so that month ends roll over: 2025-01-31 is followed by
        // 2025-02-01.
        day = core::Date(std::chrono::sys_days(day) + std::chrono::days(1));
    }
    return out;
}

// Builds a window whose research, analyst and market sources are fakes, with automatic refresh and
// idle page building switched off. Data therefore appears only when a test loads it or puts it
// into the context.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Answers each request with the sample snapshot for the requested symbol and generation,
        // but replaces one Overview value with a text that a spreadsheet would run as a formula.
        research->answer = [](const application::SymbolRequest& request, std::string_view) {
            auto snapshot = uitest::sample_research_snapshot(request.symbol, request.generation);
            snapshot.sections["Overview"].set("Filer", [] {
                research::ResearchValue value;
                value.value = std::string("=HYPERLINK(\"http://evil.example\")");
                value.source = "SEC submissions";
                return value;
            }());
            return snapshot;
        };
        KelvoroWindowOptions o = harness.options();
        o.research_service = research;
        o.analyst_service = std::make_shared<uitest::FakeAnalystSource>();
        o.market_data = market;
        o.auto_refresh = false;
        o.build_pages_when_idle = false;
        window = harness.build(std::move(o));
    }
    // The window goes first, then the pool is drained while the fakes and the harness still exist,
    // so no background task outlives what it uses.
    void TearDown() override {
        window.reset();
        settle_global_pool();
    }
    // The fixture does not create this folder, so a test can take its absence as proof that
    // nothing was written.
    fs::path folder() const { return harness.home() / "Documents" / "KelvoroExports"; }
    // The research is loaded in the background, so the pool must settle before the snapshot is
    // there. A failed ASSERT leaves this helper only, not the test that called it.
    void load_research() {
        window->_on_research_refresh();
        ASSERT_TRUE(settle_global_pool());
        ASSERT_TRUE(window->research_page().current_research_snapshot());
    }
    ResearchPage& research_page() { return window->research_page(); }
    const ExportsPage::Controls& exports() { return window->exports_page().controls(); }
    QString market_status() { return window->market_page().controls().result_text->text(); }

    // Members are destroyed in reverse order, so the harness, declared first, outlasts the window
    // and the sources.
    uitest::WindowHarness harness;
    std::shared_ptr<uitest::FakeResearchSource> research = std::make_shared<uitest::FakeResearchSource>();
    std::shared_ptr<fakes::ScriptedMarketDataSource> market =
        std::make_shared<fakes::ScriptedMarketDataSource>();
    std::unique_ptr<KelvoroWindow> window;
};

TEST_F(ExportsTest, PageLayoutAndPlaceholders) {
    const auto& c = exports();
    EXPECT_EQ(lines(c.export_history_list), QStringList{"No exports in this session."});
    EXPECT_EQ(c.export_result->text(), "No exports yet. Refresh a symbol first.");
    EXPECT_EQ(c.preset_buttons.size(), 4u);
    EXPECT_TRUE(c.export_current_button->property("primary").toBool());
}

TEST_F(ExportsTest, ResearchExportWritesTheGuardedFileAndAHistoryLine) {
    // Before any research: nothing written, and said on the page the export was asked from.
    exports().export_research_button->click();
    EXPECT_EQ(exports().export_result->text(), "Load Research for the Active Symbol before exporting.");
    EXPECT_FALSE(fs::exists(folder()));

    load_research();
    research_page().controls().export_button->click();
    const fs::path file = folder() / "AAPL-research.csv";
    ASSERT_TRUE(fs::is_regular_file(file));
    const std::string bytes = read_file(file);
    // Ties the file to the presentation function byte for byte; the searches that follow pin down
    // what those bytes must contain.
    EXPECT_EQ(bytes, presentation::research_csv_bytes(*research_page().current_research_snapshot()));
    // The value gets a leading apostrophe, which makes a spreadsheet read it as text, then its
    // inner quotes are doubled and the whole field is quoted as CSV requires.
    EXPECT_NE(bytes.find(",\"'=HYPERLINK(\"\"http://evil.example\"\")\","), std::string::npos);
    // A negative number also begins with a character that can start a formula, but it must stay a
    // bare number without apostrophe or quotes.
    EXPECT_NE(bytes.find(",Total debt,-106629000000,"), std::string::npos);
    EXPECT_NE(bytes.find("AAPL,Financial Health,Gross margin,0.4621,"), std::string::npos);
    EXPECT_NE(bytes.find("AAPL,Analyst Outlook,Coverage,"), std::string::npos);
    EXPECT_EQ(research_page().controls().research_status_text->text(),
              "Exported traceable Research data to " + QString::fromStdString(file.string()));
    EXPECT_EQ(lines(exports().export_history_list),
              QStringList{"Research CSV \u2022 AAPL \u2022 AAPL-research.csv"});
    // Started on the Research page, the Exports page's result line is left alone.
    EXPECT_EQ(exports().export_result->text(), "Load Research for the Active Symbol before exporting.");

    // This preset runs the research export from the Exports page, so now the result line there
    // does change. The same file is written again and still adds a second history line.
    exports().preset_buttons[2]->click();
    EXPECT_EQ(exports().export_result->text(),
              "Exported traceable Research data to " + QString::fromStdString(file.string()));
    EXPECT_EQ(exports().export_history_list->count(), 2);
}

TEST_F(ExportsTest, ResearchExportForBrkBAndAfterASymbolChange) {
    // The slash cannot be part of a file name, so BRK/B is written to BRK_B-research.csv, while
    // the history line keeps the symbol as BRK/B.
    window->set_active_symbol("BRK/B", "test");
    load_research();
    research_page()._on_research_export();
    EXPECT_TRUE(fs::is_regular_file(folder() / "BRK_B-research.csv"));
    EXPECT_EQ(lines(exports().export_history_list).front(),
              "Research CSV \u2022 BRK/B \u2022 BRK_B-research.csv");

    // The research loaded so far belongs to BRK/B. After the change an export must be refused
    // until MSFT has its own, or the old figures would be saved under the new name.
    window->set_active_symbol("MSFT", "test");
    research_page()._on_research_export();
    EXPECT_EQ(research_page().controls().research_status_text->text(),
              "Load Research for the Active Symbol before exporting.");
    EXPECT_FALSE(fs::exists(folder() / "MSFT-research.csv"));
    EXPECT_EQ(exports().export_history_list->count(), 1);
}

TEST_F(ExportsTest, BlockedTargetsShowTheFailureAndAddNoLine) {
    // Also creates the export folder itself, so the writes fail at the target name and not for
    // want of a folder.
    fs::create_directories(folder() / "AAPL-research.csv");
    fs::create_directories(folder() / "AAPL.csv");
    load_research();
    // Bars are put straight into the context, so the bar export gets as far as writing without any
    // refresh.
    window->context().current_bars = bars("AAPL", 3);

    struct Case {
        const char* name;
        std::function<void()> run;
        // Reads the text on the page where the export was started, which differs between the first
        // two cases although both write the same file.
        std::function<QString()> shown;
    };
    const Case cases[] = {
        {"research from the Research page", [this] { research_page().controls().export_button->click(); },
         [this] { return research_page().controls().research_status_text->text(); }},
        {"research from the Exports page", [this] { exports().export_research_button->click(); },
         [this] { return exports().export_result->text(); }},
        {"bars", [this] { exports().export_current_button->click(); },
         [this] { return exports().export_result->text(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_TRUE(c.shown().startsWith("Export failed: ")) << c.shown().toStdString();
        // The cases share one window, so the placeholder still standing after each proves that
        // none of the failures so far added a line.
        EXPECT_EQ(lines(exports().export_history_list), QStringList{"No exports in this session."});
    }
    // The bar export reports on the Market page as well, so its failure has to show in both
    // places.
    EXPECT_TRUE(market_status().startsWith("Export failed: "));
    // Nothing but the two folders: no partial file beside them.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder()))
        entries.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"AAPL-research.csv", "AAPL.csv"}));
}

TEST_F(ExportsTest, BarExport) {
    exports().export_current_button->click();
    EXPECT_EQ(exports().export_result->text(), "No bars loaded yet. Refresh a symbol first.");
    EXPECT_EQ(market_status(), "No bars loaded yet. Refresh a symbol first.");
    EXPECT_FALSE(fs::exists(folder()));

    // One row is counted per bar, so 250 bars must give "250 rows" in the message.
    window->context().current_bars = bars("AAPL", 250);
    exports().preset_buttons[0]->click();
    const fs::path file = folder() / "AAPL.csv";
    EXPECT_TRUE(fs::is_regular_file(file));
    const QString expected = "Exported 250 rows to " + QString::fromStdString(file.string());
    EXPECT_EQ(exports().export_result->text(), expected);
    EXPECT_EQ(market_status(), expected);
    EXPECT_EQ(lines(exports().export_history_list),
              QStringList{"Current Symbol CSV \u2022 AAPL \u2022 AAPL.csv"});

    window->set_active_symbol("BRK/B", "test");
    window->context().current_bars = bars("BRK/B", 2);
    exports().preset_buttons[1]->click();
    // The line for AAPL is already in the list, so finding BRK/B in front shows that new exports
    // go on top.
    EXPECT_EQ(lines(exports().export_history_list).front(),
              "Current Symbol CSV \u2022 BRK/B \u2022 BRK_B.csv");
}

TEST_F(ExportsTest, ComparisonInputsResultsAndTheLastReportStays) {
    // Only UP10 and UP4 have bars. Another symbol gets a valid result with an empty history, not
    // an error, which the last part of this test depends on.
    market->on_history = [](const models::InstrumentIdentifier& identifier) -> providers::ProviderResult {
        providers::HistoricalPayload payload;
        if (identifier.symbol == "UP10")
            payload.bars = {fakes::flat_bar("2026-01-02", "100", "UP10"),
                            fakes::flat_bar("2026-02-02", "110", "UP10")};
        else if (identifier.symbol == "UP4")
            payload.bars = {fakes::flat_bar("2026-01-02", "50", "UP4"),
                            fakes::flat_bar("2026-02-02", "52", "UP4")};
        providers::ProviderResult result;
        result.kind = "historical";
        result.payload = std::move(payload);
        return result;
    };
    const auto& c = research_page().controls();
    EXPECT_EQ(c.compare_symbol_input->text(), "AAPL");
    EXPECT_EQ(c.compare_benchmark_input->text(), "SPY");
    window->set_active_symbol("MSFT", "test");
    EXPECT_EQ(c.compare_symbol_input->text(), "MSFT");

    // Blanks count as no entry: the click asks for both names and starts no background task.
    c.compare_benchmark_input->setText("  ");
    c.compare_button->click();
    EXPECT_EQ(c.comparison_result->text(), "Please enter both symbol and benchmark first.");
    EXPECT_EQ(research_page().comparison_tasks_in_flight(), 0u);

    // The fake matches names exactly, so " up10 " finds its bars only if the page trims it and
    // turns it into capitals.
    c.compare_symbol_input->setText(" up10 ");
    c.compare_benchmark_input->setText("up4");
    c.compare_button->click();
    // Read before the pool is settled: the click itself sets this text, and the result replaces it
    // later.
    EXPECT_EQ(c.comparison_result->text(), "Comparing UP10 with UP4 in background\u2026");
    ASSERT_TRUE(settle_global_pool());
    // From 100 to 110 is 10%, from 50 to 52 is 4%, and the outperformance is the difference of the
    // two, 6 percentage points.
    EXPECT_EQ(c.comparison_result->text(), "UP10: 10.00% | UP4: 4.00% | outperformance 6.00%");
    EXPECT_EQ(research_page().comparison_tasks_in_flight(), 0u);
    // A symbol change writes the new symbol into the input and leaves the last result on screen.
    window->set_active_symbol("NVDA", "test");
    EXPECT_EQ(c.comparison_result->text(), "UP10: 10.00% | UP4: 4.00% | outperformance 6.00%");

    // The change to NVDA has overwritten the symbol input, so it is filled in again before the
    // next comparison.
    c.compare_symbol_input->setText("UP10");
    c.compare_benchmark_input->setText("NOHISTORY");
    c.compare_button->click();
    ASSERT_TRUE(settle_global_pool());
    // With no bars for the benchmark there is nothing to compute, and the page says so in place of
    // the earlier figures; it does not treat the missing history as a change of 0%.
    EXPECT_EQ(c.comparison_result->text(), "Comparison unavailable: No bars to compare.");
}

} // namespace
} // namespace kelvoro::ui
