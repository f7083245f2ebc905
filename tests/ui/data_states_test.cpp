// What the screen says about its data: "updated" texts carry when the shown data was received,
// a symbol change leaves nothing of the previous symbol, a failed research load ends its loading
// texts, the Details line follows the active symbol, status texts follow the state they
// describe, and the key and export texts name this platform's store and folder.
#include "app/presentation/platform_texts.h"
#include "app/ui/dialogs/data_providers_dialog.h"
#include "app/ui/guarded.h"
#include "support/fake_clock.h"
#include "ui_support/logo_fakes.h"
#include "ui_support/market_fakes.h"
#include "ui_support/research_fakes.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::ui {
namespace {

using namespace std::chrono_literals;

models::QuoteSnapshot quote_of(const std::string& symbol, std::string_view last, std::string_view previous) {
    models::QuoteSnapshot quote;
    quote.instrument.identifier.symbol = symbol;
    quote.instrument.name = symbol + " Holdings";
    quote.instrument.sector = "Technology";
    quote.instrument.asset_type = models::AssetType::stock;
    quote.last = core::Decimal::from_text(last);
    quote.previous_close = core::Decimal::from_text(previous);
    quote.day_low = core::Decimal::from_text("180.00");
    quote.day_high = core::Decimal::from_text("190.00");
    // Received at 13:05:09 New York time; the provider's price is from 13:04:58.
    quote.timestamp = fakes::DEFAULT_FAKE_UTC;
    quote.provider_timestamp = fakes::DEFAULT_FAKE_UTC - 11s;
    quote.delay_label = models::DataDelay::delayed;
    return quote;
}

class DataStates : public ::testing::Test {
protected:
    void TearDown() override {
        settle();
        window.reset();
    }

    void build(bool auto_refresh = false) {
        auto options = harness.options();
        options.auto_refresh = auto_refresh;
        options.market_data = market;
        options.research_service = research;
        options.analyst_service = analyst;
        options.build_pages_when_idle = false;
        options.clocks = WindowClocks{&utc, &monotonic};
        options.timings.active_quote_timeout_ms = ACTIVE_QUOTE_TIMEOUT_TIMER_MS;
        options.timings.research_debounce_ms = 3600000;
        window = harness.build(std::move(options));
    }

    void settle() {
        if (window && window->quote_pipeline().private_pool()) {
            ASSERT_TRUE(window->quote_pipeline().private_pool()->waitForDone(30000));
        }
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // The quote report of the active symbol's current generation.
    void report_quote(const models::QuoteSnapshot& quote) {
        const application::SymbolRequest request = window->active_symbol().request("quote-auto-refresh");
        window->quote_pipeline()._on_active_quote_finished({request, "yahoo", quote, nullptr});
    }

    void fail_every_request() {
        market->on_quote = [](const std::string&, const market_data::QuoteFetchOptions&) -> providers::ProviderResult {
            throw std::runtime_error("HTTP 429 Too Many Requests");
        };
        market->on_history = [](const models::InstrumentIdentifier&) -> providers::ProviderResult {
            throw std::runtime_error("HTTP 500");
        };
    }

    QString last_updated() { return window->market_page().controls().last_updated_text->text(); }
    QString live_updated() { return window->live_trader_page().controls().live_last_update_text->text(); }
    QString footer() { return window->shell().controls().shell_freshness_text->text(); }

    uitest::WindowHarness harness;
    fakes::FakeUtcClock utc;
    fakes::FakeMonotonicClock monotonic;
    std::shared_ptr<fakes::ScriptedMarketDataSource> market = std::make_shared<fakes::ScriptedMarketDataSource>();
    std::shared_ptr<uitest::FakeResearchSource> research = std::make_shared<uitest::FakeResearchSource>();
    std::shared_ptr<uitest::FakeAnalystSource> analyst = std::make_shared<uitest::FakeAnalystSource>();
    std::unique_ptr<KelvoroWindow> window;
};

// A quote received at 13:05:09 and painted three minutes later reads 13:05:09 everywhere; the
// Refresh that paints it again from memory and then fails (rate limited, server error) changes
// none of it, and the in-memory entry keeps its time.
TEST_F(DataStates, UpdatedTextsCarryTheReceiptTimeThroughAFailedRefresh) {
    build();
    window->live_trader_page();
    window->set_active_symbol("ZZA", "watchlist");
    utc.advance(3min);
    report_quote(quote_of("ZZA", "187.44", "185.00"));
    EXPECT_EQ(last_updated(), "Last Updated: 13:05:09 ET");
    EXPECT_EQ(live_updated(), "13:05:09 ET");
    EXPECT_TRUE(footer().endsWith("updated 13:05:09 ET")) << footer().toStdString();
    EXPECT_EQ(window->live_trader_page().controls().live_trade_time_text->text(), "2026-12-14 13:04:58 ET");

    fail_every_request();
    utc.advance(2min);
    window->_on_refresh();
    settle();
    ASSERT_EQ(market->quotes().size(), 1u) << "the Refresh asked the network";
    EXPECT_FALSE(window->shell().controls().offline_banner->isHidden());
    EXPECT_EQ(last_updated(), "Last Updated: 13:05:09 ET");
    EXPECT_EQ(live_updated(), "13:05:09 ET");
    EXPECT_TRUE(footer().endsWith("updated 13:05:09 ET")) << footer().toStdString();
    const CachedSymbolSnapshot* cached = window->symbol_snapshot_cache().find("ZZA");
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->cached_at, fakes::DEFAULT_FAKE_UTC);

    // A live refresh tick republishes the live state: still when the data arrived.
    utc.advance(1min);
    window->_on_live_refresh_tick();
    settle();
    EXPECT_EQ(live_updated(), "13:05:09 ET");
}

// Every text that belongs to a symbol, after a switch from a symbol painted everywhere to one
// that never had a quote: each shows its blank form, and none shows a value of the old symbol.
TEST_F(DataStates, ASymbolChangeLeavesNothingOfThePreviousSymbol) {
    build();
    window->live_trader_page();
    window->research_page();
    window->set_active_symbol("ZZA", "watchlist");
    report_quote(quote_of("ZZA", "187.44", "185.00"));
    ASSERT_TRUE(window->shell().controls().shell_freshness_text->text().contains("Delayed"));

    window->set_active_symbol("ZZQB", "watchlist");
    const MarketPage::Controls& m = window->market_page().controls();
    const LiveTraderPage::Controls& l = window->live_trader_page().controls();
    const WorkstationShell::Controls& s = window->shell().controls();
    struct Field {
        const char* name;
        QLabel* label;
        const char* blank;
    };
    const std::vector<Field> fields{
        {"price", m.price_text, "\u2014 Loading ZZQB quote\u2026"},
        {"change", m.market_change_text, "\u2014 Change loading"},
        {"last updated", m.last_updated_text, "Last Updated: -- ET"},
        {"day range", m.market_range_text, "DAY RANGE\nLoading\u2026\n\n52-WEEK RANGE\nLoading\u2026"},
        {"live symbol", l.live_symbol_text, "ZZQB"},
        {"live price", l.live_price_text, "\u2014 Loading"},
        {"trade time", l.live_trade_time_text, "--"},
        {"updated", l.live_last_update_text, "--"},
        {"footer freshness", s.shell_freshness_text, "Loading ZZQB quote\u2026"},
        // The store's read of an unknown symbol: the symbol alone, in US dollars.
        {"footer identity", s.shell_company_text, "ZZQB \u2022 USD"},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(field.label->text(), QString::fromUtf8(field.blank));
        for (const char* old : {"ZZA", "187.44", "13:05", "Holdings", "Delayed"})
            EXPECT_FALSE(field.label->text().contains(QString::fromUtf8(old))) << old;
    }

    // Back to the symbol painted before, from memory: its own identity in the footer again.
    window->set_active_symbol("ZZA", "watchlist");
    EXPECT_TRUE(s.shell_company_text->text().startsWith("ZZA Holdings")) << s.shell_company_text->text().toStdString();
    EXPECT_EQ(m.last_updated_text->text(), "Last Updated: 13:05:09 ET");
}

// A failed research load ends every loading text in its unavailable form and keeps the local
// store's name and sector; Refresh Research that succeeds replaces them.
TEST_F(DataStates, AFailedResearchLoadEndsEveryLoadingTextAndKeepsTheLocalIdentity) {
    build();
    window->app()->local_snapshots().save_quote(quote_of("ZZR", "50.00", "49.00"), "yahoo");
    research->answer = [](const application::SymbolRequest&, std::string_view) -> research::ResearchSnapshot {
        throw std::runtime_error("SEC answered 404");
    };
    analyst->answer = [](std::string_view, std::int64_t) -> research::analyst::AnalystResult {
        throw std::runtime_error("offline");
    };
    ResearchPage& page = window->research_page();
    window->shell().controls().tabs->setCurrentIndex(page_index(PageId::research));
    window->set_active_symbol("ZZR", "watchlist");
    page._on_research_refresh();
    ASSERT_TRUE(uitest::settle_global_pool());
    QCoreApplication::processEvents();
    const ResearchPage::Controls& c = page.controls();
    for (QLabel* label : {c.research_company_text, c.research_profile_text, c.research_profile_detail_text,
                          c.research_about_text, c.research_key_metrics_text, c.research_market_metrics_text,
                          c.research_status_text, c.research_analyst_empty_state}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_FALSE(label->text().contains("oading"));
        EXPECT_FALSE(label->text().contains("waiting"));
    }
    EXPECT_EQ(c.research_company_text->text(), "ZZR Holdings  \u2022  ZZR");
    EXPECT_EQ(c.research_key_metrics_text->text(), "Revenue  N/A\nNet income  N/A\nAssets  N/A\nEquity  N/A");
    // The stored quote's own figures stay.
    EXPECT_TRUE(c.research_market_metrics_text->text().startsWith("Day range  180.00 \u2013 190.00"))
        << c.research_market_metrics_text->text().toStdString();
    EXPECT_TRUE(c.research_status_text->text().startsWith("Research data unavailable for ZZR."));

    research->answer = [](const application::SymbolRequest& request, std::string_view) {
        return uitest::sample_research_snapshot(request.symbol, request.generation);
    };
    page._on_research_refresh();
    ASSERT_TRUE(uitest::settle_global_pool());
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.research_status_text->text().startsWith("SEC: ZZR")) << c.research_status_text->text().toStdString();
    EXPECT_FALSE(c.research_key_metrics_text->text().contains("N/A\nNet income  N/A"));
}

// The Details line is the active symbol's latest request, with rounded figures: a new symbol
// starts without the old one's record and figures.
TEST_F(DataStates, TheDetailsLineFollowsTheActiveSymbolWithRoundedFigures) {
    build();
    QLabel* details = window->market_page().controls().provider_diagnostics_text;
    window->set_active_symbol("ZZA", "watchlist");
    window->context().provider_details_record = json::Object{{"symbol", "ZZA"},
                                                             {"winning_provider", "yahoo"},
                                                             {"latency_ms", json::Number{"41.23456"}},
                                                             {"provider_timestamp", "2026-12-14T18:04:58+00:00"},
                                                             {"cache", "miss"}};
    window->context().provider_details_timings["local_sqlite_snapshot_ms"] = 2.583678;
    window->market_page()._toggle_provider_details();
    ASSERT_FALSE(details->isHidden());
    const QString text = details->text();
    EXPECT_TRUE(text.startsWith("winner yahoo \u2022 latency 41.2 ms \u2022 provider time 2026-12-14 13:04:58 ET"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("local snapshot 2.6 ms")) << text.toStdString();
    EXPECT_TRUE(text.contains("circuit N/A \u2022")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("quote pending \u2022 history pending")) << text.toStdString();
    EXPECT_FALSE(text.contains("N/A ms"));

    // A later symbol: the old record and figures are gone at once; the new symbol's request
    // shows its own figures while the line stays open (the fake clocks make its latency 0).
    window->set_active_symbol("ZZB", "watchlist");
    EXPECT_EQ(details->text(), "No provider request details yet.");
    EXPECT_FALSE(details->isHidden());
    EXPECT_FALSE(window->context().provider_details_timings.count("quote_latency_ms"));
    window->context().provider_details_record = json::Object{{"symbol", "ZZB"}, {"winning_provider", "yahoo"}};
    market->on_quote = [](const std::string& symbol, const market_data::QuoteFetchOptions&) {
        return fakes::provider_answer(quote_of(symbol, "10.00", "9.00"));
    };
    window->quote_pipeline()._request_active_quote_refresh("quote-auto-refresh");
    settle();
    const QString later = details->text();
    EXPECT_FALSE(later.contains("41.2")) << later.toStdString();
    EXPECT_TRUE(later.contains("quote 0.0 ms")) << later.toStdString();
}

// The Settings page's company status is read again when the page is shown; a saved Finnhub key
// reaches Live Trader's news status and the Market page's provider selector at once.
TEST_F(DataStates, StatusTextsFollowTheirStateWithoutARestart) {
    build(true);
    settle();
    SettingsPage& settings = window->settings_page();
    settle();
    ASSERT_TRUE(settings.controls().company_database_status_text->text().startsWith("Never updated"));
    window->app()->company_database().record_update_run("company_metadata", "complete", {});
    window->shell().controls().tabs->setCurrentIndex(page_index(PageId::market));
    window->shell().controls().tabs->setCurrentIndex(page_index(PageId::settings));
    // The read runs off the GUI thread and may be asked again while it runs: a few rounds.
    for (int round = 0; round < 20; ++round) {
        settle();
        if (settings.controls().company_database_status_text->text().startsWith("Complete"))
            break;
        QThread::msleep(50);
    }
    EXPECT_TRUE(settings.controls().company_database_status_text->text().startsWith("Complete \u2022 "))
        << settings.controls().company_database_status_text->text().toStdString();

    // News fails for want of a key; the selector lists Finnhub as missing its key.
    market->on_news = [](const std::string&) -> providers::ProviderResult {
        throw std::runtime_error("Finnhub credentials are not configured.");
    };
    market->on_quote = [](const std::string& symbol, const market_data::QuoteFetchOptions&) {
        return fakes::provider_answer(quote_of(symbol, "10.00", "9.00"));
    };
    market->on_history = [](const models::InstrumentIdentifier&) {
        return fakes::provider_answer(providers::HistoricalPayload{{}, {}});
    };
    window->set_active_symbol("ZZN", "watchlist");
    settle();
    QListWidget* news = window->live_trader_page().controls().catalyst_list;
    ASSERT_EQ(news->count(), 1);
    ASSERT_TRUE(news->item(0)->text().contains("Finnhub news not configured")) << news->item(0)->text().toStdString();
    QComboBox* selector = window->market_page().controls().provider_combo;
    const int finnhub = selector->findData(QStringLiteral("finnhub"));
    ASSERT_GE(finnhub, 0);
    ASSERT_TRUE(selector->itemText(finnhub).endsWith("Missing API key"));
    const int selected = selector->currentIndex();

    market->on_news = [](const std::string&) {
        return fakes::provider_answer(std::vector<models::CatalystEvent>{}, "finnhub", "Finnhub");
    };
    window->app()->provider_configuration().save_credentials("finnhub", {{"api_key", "fh-key-0123456789"}});
    settle();
    EXPECT_FALSE(news->item(0)->text().contains("not configured")) << news->item(0)->text().toStdString();
    EXPECT_EQ(selector->itemText(finnhub), "Finnhub");
    auto* model = qobject_cast<QStandardItemModel*>(selector->model());
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->item(finnhub)->isEnabled());
    EXPECT_EQ(selector->currentIndex(), selected) << "refilling the list chose nothing";
}

// On this platform the key and export texts name its own store and folder.
TEST_F(DataStates, KeyAndExportTextsNameThisPlatformsStoreAndFolder) {
    build();
    QStringList texts;
    for (QLabel* label : window->settings_page().findChildren<QLabel*>())
        texts << label->text();
    for (QLabel* label : window->exports_page().findChildren<QLabel*>())
        texts << label->text();
    window->settings_page()._open_data_providers();
    ASSERT_NE(window->settings_page().data_providers_dialog(), nullptr);
    for (QLabel* label : window->settings_page().data_providers_dialog()->findChildren<QLabel*>())
        texts << label->text();
    texts << qs(KEY_NOT_SAVED_TEXT);
    const QString all = texts.join('\n');
    EXPECT_TRUE(all.contains(qs(presentation::stored_keys_text())));
    EXPECT_TRUE(all.contains(qs(presentation::keys_stay_text())));
#ifndef _WIN32
    EXPECT_FALSE(all.contains("Windows")) << all.toStdString();
    EXPECT_FALSE(all.contains("Documents\\KelvoroExports"));
    EXPECT_TRUE(all.contains(qs("DESTINATION\n" + (harness.home() / "Documents" / "KelvoroExports").generic_string())))
        << all.toStdString();
#endif
    window->settings_page().data_providers_dialog()->close();
}

} // namespace
} // namespace kelvoro::ui
