// The catalyst list: official events narrowed to the active symbol and market-wide items, merged
// with provider news, newest first, repeats dropped, four lines per entry, safe links only, and
// the double-click that re-selects the symbol and opens an accepted link.
#include "app/configuration/official_sources.h"
#include "app/ui/stylesheets.h"
#include "app/ui/widgets/page_layout.h"
#include "app/ui/widgets/catalyst_list.h"
#include "app/ui/window/kelvoro_window.h"
#include "support/fake_clock.h"
#include "ui_support/logo_fakes.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QListWidget>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::ui {
namespace {

using std::chrono::minutes;

// Feeds official events and provider news into a complete window with a fixed clock, then reads
// its list widgets back as plain rows and compares them with the expected text, link and symbol.
// The live trader page and the market page must show the same rows, so the content cases check
// both. A case replaces the news first, sets the official events second and reads the lists last.
// The final two tests need no window: they put a list in a narrow card and measure whether each
// wrapped text fits its item.
struct Row {
    std::string text;
    // Empty when the item carries no link at all, which is kept apart from a link that is an empty
    // string.
    std::optional<std::string> link;
    std::string symbol;
    bool operator==(const Row&) const = default;
};

// The test library finds this by its name and the namespace of Row, and uses it to print rows
// readably when a comparison fails.
void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.text << " | " << row.link.value_or("<none>") << " | " << row.symbol << "}";
}

models::CatalystEvent event(std::string source, std::string title, std::string url, std::vector<std::string> symbols,
                            core::UtcTime published, models::Relevance relevance = models::Relevance::high,
                            std::string category = "sec_filing", std::string direction = "unclear") {
    models::CatalystEvent e;
    // The title serves as the id as well. It is copied here, before the move two lines down
    // empties it.
    e.event_id = title;
    e.source = std::move(source);
    e.title = std::move(title);
    e.source_url = std::move(url);
    e.symbols = std::move(symbols);
    e.published_at = published;
    // Received at the moment of publication, so an entry's age and time come out the same
    // whichever of the two is used.
    e.received_at = published;
    e.relevance = relevance;
    e.category = std::move(category);
    e.direction = std::move(direction);
    return e;
}

// Only the event is filled in; whatever else a correlated event carries keeps its default.
catalysts::CorrelatedEvent correlated(models::CatalystEvent e) {
    catalysts::CorrelatedEvent c;
    c.event = std::move(e);
    return c;
}

// Builds one window per test with a recording link opener and a fixed clock, so opened links and
// printed ages can be checked exactly.
class CatalystList : public ::testing::Test {
protected:
    void SetUp() override {
        auto o = harness.options();
        o.auto_refresh = false;
        o.url_opener = opener;
        // The window gets a pointer to the fixture's clock and not a copy, so the clock must
        // outlive the window.
        o.clocks.utc = &utc;
        window = harness.build(std::move(o));
    }
    void TearDown() override { uitest::settle_global_pool(); }

    // Reads a list back through the two values stored on each item: the link under the first user
    // role and the symbol under the next. An item without a symbol reads as an empty string.
    static std::vector<Row> rows(const QListWidget* list) {
        std::vector<Row> out;
        for (int i = 0; i < list->count(); ++i) {
            const QListWidgetItem* item = list->item(i);
            // Asked for validity before it is converted, because a missing value would turn into
            // an empty string and look like a link.
            const QVariant link = item->data(Qt::UserRole);
            out.push_back({item->text().toStdString(),
                           link.isValid() ? std::optional(link.toString().toStdString()) : std::nullopt,
                           item->data(Qt::UserRole + 1).toString().toStdString()});
        }
        return out;
    }

    // Ages are counted back from the fixed clock, so a text such as "2 minutes ago" does not
    // depend on when the test runs.
    core::UtcTime at(minutes ago) const { return utc.now() - ago; }

    uitest::WindowHarness harness;
    fakes::FakeUtcClock utc;
    std::shared_ptr<uitest::RecordingUrlOpener> opener = std::make_shared<uitest::RecordingUrlOpener>();
    // Declared last and so destroyed first, while the clock, the opener and the harness it was
    // built from still exist.
    std::unique_ptr<KelvoroWindow> window;
};

TEST_F(CatalystList, TheFirstPublicationAtStartShowsTheInitialNewsStatus) {
    ASSERT_NE(window->live_trader_page().controls().catalyst_list, nullptr);
    // The runtime coordinator publishes its (empty) events once it has started.
    const std::vector<Row> expected{{"No matching events or stories. Provider news has not been checked yet.", {}, ""}};
    EXPECT_EQ(rows(window->live_trader_page().controls().catalyst_list), expected);
    EXPECT_EQ(rows(window->market_page().controls().insight_list), expected);
    // Publishing an empty set again changes nothing. The list falls back to its one status row
    // instead of becoming empty.
    window->set_catalyst_events({});
    EXPECT_EQ(rows(window->live_trader_page().controls().catalyst_list), expected);
    EXPECT_EQ(rows(window->market_page().controls().insight_list), expected);
}

// Each case gives both inputs and the exact rows they must produce, so filtering, merging, order,
// wording and link checks are all tested through the visible result.
TEST_F(CatalystList, ItemsFromOfficialEventsAndNews) {
    const std::string sec_url = "https://www.sec.gov/Archives/edgar/data/320193/000032019326000001.txt";
    const std::string wh_url = "https://www.whitehouse.gov/briefings/markets";
    const std::string shared_url = "https://news.example.com/apple-supplier";
    struct Case {
        const char* name;
        // Official events are kept if they name the active symbol or name no symbol at all. The
        // latter are headed "Broad Market" and carry an empty symbol.
        std::vector<catalysts::CorrelatedEvent> official;
        // News is matched to the active symbol without regard to case: an entry for "aapl" is
        // kept, shows its own spelling in the heading and stores "AAPL" for the double-click. Its
        // heading starts with "News" where an official event shows its relevance.
        std::vector<models::CatalystEvent> news;
        std::vector<Row> expected;
    };
    // The clock stands at 01:05 PM ET, so 90 minutes earlier prints as 11:35 AM and "1 hour ago",
    // rounded down. Entries with one address and titles that differ only in case are one story:
    // the newer stays, and at equal times the official one. A plain http address, or an official
    // event whose host is not accepted, keeps its entry but loses the link.
    const Case cases[] = {
        {"watchlist-only event hidden, market-wide shown",
         {correlated(event("SEC", "Microsoft Corp filed 8-K", "https://www.sec.gov/m", {"MSFT"}, at(minutes(5)))),
          correlated(event("White House", "Fact sheet on trade", wh_url, {}, at(minutes(90)),
                           models::Relevance::medium, "policy_news", "potentially_negative"))},
         {},
         {{"Medium — Broad Market\nFact sheet on trade\n1 hour ago · Dec 14, 11:35 AM ET · White House · Open official source\nPolicy News "
           "· Direction Potentially Negative",
           wh_url, ""}}},
        {"SEC title and caption",
         {correlated(event("SEC", "Apple Inc. filed 4", sec_url, {"AAPL"}, at(minutes(2)), models::Relevance::low))},
         {},
         {{"Low — AAPL\nApple Inc. filed Form 4\n2 minutes ago · Dec 14, 01:03 PM ET · SEC · Open SEC filing\nSec Filing · Direction "
           "Unclear",
           sec_url, "AAPL"}}},
        {"same story in another case at one address: the newer one",
         {correlated(event("SEC", "apple supplier news", shared_url, {"AAPL"}, at(minutes(30))))},
         {event("Finnhub", "Apple Supplier News", shared_url, {"AAPL"}, at(minutes(3)), models::Relevance::low,
                "company_news", "neutral")},
         {{"News — AAPL\nApple Supplier News\n3 minutes ago · Dec 14, 01:02 PM ET · Finnhub · Unused\nCompany News · Direction Neutral",
           shared_url, "AAPL"}}},
        {"equal times: the official one stays",
         {correlated(event("Finnhub Wire", "Apple supplier news", shared_url, {"AAPL"}, at(minutes(3))))},
         {event("Finnhub", "APPLE SUPPLIER NEWS", shared_url, {"AAPL"}, at(minutes(3)))},
         {{"High — AAPL\nApple supplier news\n3 minutes ago · Dec 14, 01:02 PM ET · Finnhub Wire · Unused\nSec Filing · Direction Unclear",
           shared_url, "AAPL"}}},
        {"plain http news and an official address off the host list",
         {correlated(event("Nasdaq Trader", "Trading halt AAPL", "https://halts.example.com/aapl", {"AAPL"},
                           at(minutes(10)), models::Relevance::high, "halt", "potentially_negative"))},
         {event("Finnhub", "Apple in the news", "http://news.example.com/plain", {"aapl"}, at(minutes(1)),
                models::Relevance::low, "company_news"),
          event("Finnhub", "Microsoft only", "https://news.example.com/m", {"MSFT"}, at(minutes(1)))},
         {{"News — aapl\nApple in the news\n1 minute ago · Dec 14, 01:04 PM ET · Finnhub · Source link unavailable\nCompany News · "
           "Direction Unclear",
           std::nullopt, "AAPL"},
          {"High — AAPL\nTrading halt AAPL\n10 minutes ago · Dec 14, 12:55 PM ET · Nasdaq Trader · Source link unavailable\nHalt · "
           "Direction Potentially Negative",
           std::nullopt, "AAPL"}}},
        {"nothing to show",
         {correlated(event("SEC", "Other filed 4", "https://www.sec.gov/o", {"TSLA"}, at(minutes(1))))},
         {event("Finnhub", "Tesla only", "https://news.example.com/t", {"TSLA"}, at(minutes(1)))},
         {{"No matching events or stories. Provider news has not been checked yet.", std::nullopt, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both inputs are replaced in each case, even with empty ones, so nothing is left over
        // from the case before.
        window->news_pipeline().replace_events(c.news);
        window->set_catalyst_events(c.official);
        // The caption of a non-official article link depends on its label only.
        std::vector<Row> expected = c.expected;
        for (Row& row : expected) {
            // The table writes "Unused" where the caption of an article link belongs. Rows without
            // that word are compared as they stand.
            const auto pos = row.text.find("Unused");
            if (pos != std::string::npos)
                row.text.replace(pos, 6, "Open article");
        }
        EXPECT_EQ(rows(window->live_trader_page().controls().catalyst_list), expected);
        EXPECT_EQ(rows(window->market_page().controls().insight_list), expected);
    }
}

// A double-click does two separate things: it selects the entry's symbol, and it opens the link if
// the entry has one. The symbol is set to MSFT before each step so that a return to AAPL can be
// seen.
TEST_F(CatalystList, DoubleClickReselectsAndOpensOnlyAcceptedLinks) {
    const std::string good = "https://www.sec.gov/filing/1";
    window->news_pipeline().replace_events({
        event("Finnhub", "Plain link story", "http://news.example.com/p", {"AAPL"}, at(minutes(1)))});
    window->set_catalyst_events({correlated(event("SEC", "Apple filed 8-K", good, {"AAPL"}, at(minutes(2))))});
    // The story is one minute old and the filing two, so newest first puts the story at row 0 and
    // the filing at row 1.
    ASSERT_EQ(window->live_trader_page().controls().catalyst_list->count(), 2);
    // A symbol change redraws the lists: keep the two entries as the user last saw them.
    const std::unique_ptr<QListWidgetItem> plain(window->live_trader_page().controls().catalyst_list->item(0)->clone());
    // A clone belongs to no list, so the pointer owns it and it survives the redraw that deletes
    // the original.
    const std::unique_ptr<QListWidgetItem> filing(window->live_trader_page().controls().catalyst_list->item(1)->clone());
    window->set_active_symbol(QStringLiteral("MSFT"), "watchlist");

    // The plain-http story: re-selects its symbol, opens nothing.
    window->_open_catalyst_item(plain.get());
    EXPECT_EQ(window->current_symbol(), "AAPL");
    // The selection names the catalyst list as its source, although the symbol before it was set
    // from the watchlist.
    EXPECT_EQ(window->active_symbol().state().source, "catalyst");
    // The plain http address was turned down when the list was built, so the item holds no link to
    // open.
    EXPECT_TRUE(opener->opened.empty());

    window->set_active_symbol(QStringLiteral("MSFT"), "watchlist");
    // Goes through the widget's signal instead of calling the handler, so the connection between
    // the two is tested as well.
    emit window->live_trader_page().controls().catalyst_list->itemDoubleClicked(filing.get());
    EXPECT_EQ(window->current_symbol(), "AAPL");
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened.front().toString().toStdString(), good);

    // A status line carries no values and does nothing.
    window->news_pipeline().replace_events({});
    window->set_active_symbol(QStringLiteral("MSFT"), "watchlist");
    window->set_catalyst_events({});
    window->_open_catalyst_item(window->live_trader_page().controls().catalyst_list->item(0));
    // The status row has no symbol, so the selection must stay at MSFT and not become empty.
    EXPECT_EQ(window->current_symbol(), "MSFT");
    // Still the one link from the filing; the status row added none.
    EXPECT_EQ(opener->opened.size(), 1u);
}

TEST_F(CatalystList, LatencyIsRecordedOncePerDispatch) {
    // No value at all before the first measured dispatch, rather than a zero that would read as a
    // real latency.
    EXPECT_FALSE(window->performance_diagnostics().at("catalyst_latency_ms").has_value());
    // The start is taken from the window's own monotonic clock, so both ends of the measurement
    // come from one clock.
    window->set_catalyst_dispatch_started(window->options().clocks.monotonic->now());
    window->set_catalyst_events({});
    EXPECT_TRUE(window->performance_diagnostics().at("catalyst_latency_ms").has_value());
    // Publishing uses up the start mark, so a later publication without a new dispatch has nothing
    // to measure from.
    EXPECT_FALSE(window->catalyst_dispatch_pending());
}

// Wrapped entries in a narrow card, in both themes and at several widths: every line of every
// entry lies inside the item, within the sheet's padding, and no entry scrolls sideways.
TEST(CatalystListLayout, WrappedEntriesKeepTheirLastLineInsideThePadding) {
    QWidget card;
    card.resize(260, 400);
    // The full name is needed because the test fixture above is also called CatalystList. The card
    // is the parent and deletes the list.
    auto* list = new kelvoro::ui::CatalystList({}, &card);
    kelvoro::ui::CatalystListing listing;
    for (const char* text : {"No matching events or stories. Provider news has not been checked yet.",
                             "SEC \u2014 AAPL\nApple files its annual report with the commission\n3h ago \u00b7 SEC "
                             "\u00b7 Official source\nFiling \u00b7 Direction Unclear"})
        listing.entries.push_back({.text = QString::fromUtf8(text), .link = std::nullopt, .symbol = {}});
    list->show_listing(listing);
    // A scroll bar in a hidden window never counts as visible, so without this call the checks for
    // sideways scrolling would pass without proving anything.
    card.show();
    for (const bool dark : {true, false}) {
        const QString sheet = kelvoro::ui::workstation_stylesheet(dark);
        card.setStyleSheet(sheet);
        const QString rule = QStringLiteral("QListWidget::item { padding: ");
        // The padding is read from the sheet itself, so the check follows the style. For a rule
        // that goes on with "7px" the text is cut at the letter p and gives 7; anything that is no
        // number gives 0 and is stopped by the assertion below.
        const qsizetype at = sheet.indexOf(rule);
        ASSERT_GE(at, 0);
        const int padding = QStringView(sheet).mid(at + rule.size()).split(u'p').front().toInt();
        ASSERT_GT(padding, 0);
        for (const int width : {200, 230, 260, 310}) {
            SCOPED_TRACE(std::to_string(width) + (dark ? " dark" : " light"));
            list->setGeometry(0, 0, width, 380);
            QCoreApplication::processEvents();
            // Forces the layout for the new width and theme at once, so the item rectangles read
            // below are not those of the previous round.
            list->doItemsLayout();
            EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
            for (int row = 0; row < list->count(); ++row) {
                QListWidgetItem* item = list->item(row);
                // The sheet pads every item alike and draws a border under it; the text is drawn
                // inside the focus frame's margin of what is left. That must hold every line.
                const QRect rect = list->visualItemRect(item);
                QStyleOptionViewItem option;
                option.initFrom(list);
                // The style's item drawing leaves this margin, plus one pixel, to the left and
                // right of the text.
                const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, list) + 1;
                // Measures the height the text needs when wrapped to the width really left for it.
                // An item 200 wide with padding 7 and margin 3 leaves 180. The height of 10000 is
                // only a bound large enough not to limit the result.
                const QRect needed = QFontMetrics(list->font()).boundingRect(
                    QRect(0, 0, rect.width() - 2 * padding - 2 * margin, 10000), Qt::TextWordWrap, item->text());
                // The item must hold the text, the padding above and below, and one pixel of
                // border. An item 60 high with padding 7 has room for 45.
                EXPECT_LE(needed.height(), rect.height() - 2 * padding - 1) << item->text().toStdString();
            }
        }
    }
}

// The pages' own lists wrap their sentences the same way: the placeholder lines of the Watchlists
// and Notes pages and a long note line, in a narrow card in both themes, each whole in its row
// (never elided), and again after the theme changes under them.
TEST(WrappedListLines, PageListsKeepEveryLineWhole) {
    QWidget card;
    card.resize(260, 400);
    auto* list = new QListWidget(&card);
    // Set up while the list is still empty, so the rows added afterwards are laid out with
    // wrapping from the start.
    layout::wrap_list_lines(list);
    for (const char* text : {"No watchlists yet. Create one to get started.",
                             "No research notes yet for AAPL. Choose New Note to create one.",
                             "Dec 17, 10:05 AM\nResearch \u00b7 AAPL\nServices margin keeps expanding; watch the next "
                             "10-Q for the segment split."})
        list->addItem(QString::fromUtf8(text));
    card.show();
    EXPECT_EQ(list->textElideMode(), Qt::ElideNone);
    for (const bool dark : {true, false}) {
        // The rows already exist when the sheet changes, so their heights have to follow the new
        // theme without being added again.
        card.setStyleSheet(workstation_stylesheet(dark));
        for (const int width : {180, 230, 310}) {
            SCOPED_TRACE(std::to_string(width) + (dark ? " dark" : " light"));
            // No layout is forced here, unlike in the test above: the list has to find its new row
            // heights by itself from the events it receives.
            list->setGeometry(0, 0, width, 380);
            // The relayout the theme or the width asks for runs from the event loop.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
            for (int row = 0; row < list->count(); ++row) {
                QListWidgetItem* item = list->item(row);
                // The right edge of a rectangle is its left plus its width minus 1, so an item
                // that starts at 0 and fills a view 180 wide ends at 179, the largest value the
                // check below accepts.
                const QRect rect = list->visualItemRect(item);
                QStyleOptionViewItem option;
                option.initFrom(list);
                const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, list) + 1;
                // A fixed number and not read from the sheet as in the test above, so a different
                // item padding in the sheet does not reach this check by itself.
                const int padding = 7;
                // Within the view: an item wider than it is painted past its edge and cut.
                EXPECT_LE(rect.right(), list->viewport()->width() - 1) << item->text().toStdString();
                const QRect needed = QFontMetrics(list->font()).boundingRect(
                    QRect(0, 0, rect.width() - 2 * padding - 2 * margin, 10000), Qt::TextWordWrap, item->text());
                // The same sum as for the catalyst entries: padding on both sides and one pixel of
                // border come off the row before the text is compared.
                EXPECT_LE(needed.height(), rect.height() - 2 * padding - 1) << item->text().toStdString();
            }
        }
    }
}

} // namespace
} // namespace kelvoro::ui
