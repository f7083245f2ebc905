// The company logo (monogram, cache first, one task per key, stale reports that still free their
// key, attribution, images that must not decode, tool tips that must stay text) and provider
// news (the status sentence decided by the stored Finnhub key, read on the worker).
#include "app/company_logos/logo_clients.h"
#include "app/market_data/router.h"
#include "app/ui/window/kelvoro_window.h"
#include "app/ui/tasks/background_tasks.h"
#include "support/fake_adapter.h"
#include "ui_support/logo_fakes.h"
#include "ui_support/market_fakes.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QTextDocument>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvoro::ui {
namespace {

using uitest::FakeLogoSource;
using uitest::logo_asset;
using uitest::png_bytes;
using uitest::settle_global_pool;

// Both avatars must carry exactly this tool tip whenever no picture is shown, whether the symbol
// has no logo or its bytes could not be drawn.
const QString PLACEHOLDER_TIP = "Company logo unavailable or not configured; showing ticker monogram.";

// A QLabel holds either text or a pixmap, and setting one drops the other, so a non-null pixmap
// also means that the monogram is gone.
bool shows_image(const QLabel* avatar) { return !avatar->pixmap().isNull(); }

// Gives the tool tip as a user would read it. Markup from outside that reached the tip unescaped
// would be taken as HTML here, its tags would vanish from the plain text, and the comparison with
// the literal string would fail.
QString rendered(const QString& tooltip) {
    QTextDocument document;
    // Qt uses this same guess to choose between rich and plain tool tips, so an escaped HTML tip
    // and a plain one both come out as they appear on screen.
    if (Qt::mightBeRichText(tooltip))
        document.setHtml(tooltip);
    else
        document.setPlainText(tooltip);
    return document.toPlainText();
}

// Bitwise CRC-32 as PNG chunks use it: the register starts with all bits set, takes the bytes low
// bit first and is inverted at the end. It is slow but needs no table, which is enough for 17
// bytes.
std::uint32_t crc32_of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    // The bytes are read as unsigned because a plain char may be signed, and a value from 0x80 up
    // would then spread ones over the upper 24 bits of the register.
    for (unsigned char c : bytes) {
        crc ^= c;
        // Each round handles one bit. The term 0u - (crc & 1u) is all ones when the low bit is set
        // and zero otherwise, so the polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Overwrites four bytes in place, most significant first, which is the byte order of PNG. 20000 is
// 0x4E20 and becomes 00 00 4E 20. Nothing checks the range: at + 3 must lie inside the string.
void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// A real PNG whose header (with a valid checksum) claims 20000 x 20000 pixels.
std::string png_claiming_huge_size() {
    // Starting from a picture that decodes keeps everything but the size intact, so the claimed
    // size is what the test is about.
    std::string bytes = png_bytes();
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, 5 more bytes, CRC.
    put_be32(bytes, 16, 20000);
    put_be32(bytes, 20, 20000);
    // The checksum covers the chunk type and its data, 4 + 13 = 17 bytes from offset 12, and is
    // stored right behind them at 12 + 17 = 29. It must be computed after both sizes are written,
    // or a decoder could refuse the file for its checksum and the size would never be looked at.
    put_be32(bytes, 29, crc32_of(bytes.substr(12, 17)));
    return bytes;
}

const char* SVG = "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                  "<rect width='16' height='16' fill='#0a0'/></svg>";

// Builds a window over a fake logo source that the test keeps sharing: the test fills its cache,
// answers and gate, and reads back the calls that were made. With automatic refresh off, the
// counts start from the constructor's single request.
class CompanyLogo : public ::testing::Test {
protected:
    void SetUp() override {
        auto o = harness.options();
        o.auto_refresh = false;
        o.logo_source = logos;
        window = harness.build(std::move(o));
        // Waiting here means each test starts with that request reported and its key free, so a
        // later count of one task in flight can only be the test's own.
        ASSERT_TRUE(settle_global_pool()); // the constructor's own request for AAPL
    }
    void TearDown() override {
        // A test that stopped early may leave a worker blocked on the gate. It has to be opened
        // before the pool is waited for, or the wait could not succeed.
        if (logos->gate)
            logos->gate->set();
        settle_global_pool();
    }
    // Installs a fresh event each time, so one already set by an earlier step does not let the
    // next request through. Call it before the request that is to be held.
    void hold() { logos->gate = std::make_shared<fakes::ManualEvent>(); }
    // Counts the calls that reached the source's resolve, the constructor's included. A logo found
    // in the cache adds nothing.
    std::size_t resolves() const { return logos->resolved().size(); }

    // Members are destroyed in reverse order, so the window goes first while the harness and the
    // logo source it uses still exist.
    uitest::WindowHarness harness;
    std::shared_ptr<FakeLogoSource> logos = std::make_shared<FakeLogoSource>();
    std::unique_ptr<KelvoroWindow> window;
};

// The expected text fits trimming, upper case, a cut to four characters and then dropping trailing
// characters that are neither letter nor digit. BRK.B is cut to "BRK." and ends as BRK, ab.-x
// becomes "AB.-" and then AB, and ^GSPC keeps its leading sign as ^GSP. Where nothing is left, as
// for $$$ or blanks, a dash stands in.
TEST_F(CompanyLogo, MonogramOnBothAvatars) {
    struct Case {
        const char* symbol;
        const char* monogram;
    };
    // A monogram ends at a letter or digit: the class dot of BRK.B is no part of it.
    for (const Case& c : {Case{"BRK.B", "BRK"}, Case{"X", "X"}, Case{" msft ", "MSFT"}, Case{"   ", "\u2014"},
                          Case{"", "\u2014"}, Case{"BF-B", "BF-B"}, Case{"ab.-x", "AB"}, Case{"^GSPC", "^GSP"},
                          Case{"$$$", "\u2014"}}) {
        SCOPED_TRACE(c.symbol);
        window->logo_pipeline()._set_company_logo_placeholder(c.symbol);
        // One call must update the Market and the Research page alike, so each expectation runs
        // over both labels.
        for (QLabel* avatar : {window->market_page().controls().market_symbol_avatar, window->research_page().controls().research_symbol_avatar}) {
            EXPECT_EQ(avatar->text(), QString::fromUtf8(c.monogram));
            EXPECT_FALSE(shows_image(avatar));
            EXPECT_EQ(avatar->toolTip(), PLACEHOLDER_TIP);
        }
        // The text is checked as well as the visibility: a hidden label that kept an old credit
        // would show it again as soon as it became visible.
        for (QLabel* label : {window->market_page().controls().market_logo_attribution, window->research_page().controls().research_logo_attribution}) {
            EXPECT_TRUE(label->isHidden());
            EXPECT_TRUE(label->text().isEmpty());
        }
    }
}

TEST_F(CompanyLogo, CacheFirstAndOneTaskPerKey) {
    EXPECT_EQ(resolves(), 1u) << "the constructor asks once for the first symbol";
    // Resolving a logo may take long, so it must happen on a worker. The fake records which thread
    // called it.
    EXPECT_FALSE(logos->resolved().front().gui_thread);
    // The report has to release its key. A key left behind would make later requests for the same
    // symbol and theme look like duplicates, and they would be ignored.
    EXPECT_TRUE(window->logo_pipeline().inflight().empty());
    EXPECT_TRUE(window->performance_diagnostics().at("logo_latency_ms").has_value());

    // A cached image shows without a task.
    logos->cache[{"AAPL", "dark"}] = logo_asset("AAPL", "local", png_bytes());
    // The lower-case symbol must find the entry stored under AAPL and the dark theme, so the
    // symbol is normalised before the cache is asked.
    window->logo_pipeline()._request_company_logo("aapl");
    // Nothing ran the event loop since the request, so the picture checked next was set within the
    // call itself.
    EXPECT_TRUE(window->logo_pipeline().tasks_in_flight() == 0);
    EXPECT_TRUE(shows_image(window->market_page().controls().market_symbol_avatar));
    EXPECT_TRUE(shows_image(window->research_page().controls().research_symbol_avatar));
    ASSERT_TRUE(settle_global_pool());
    // Checked again after the pool has settled, which would also reveal a task that started
    // without being counted.
    EXPECT_EQ(resolves(), 1u);

    // A cached monogram (no image) still asks.
    logos->cache[{"AAPL", "dark"}] = logo_asset("AAPL", "local", std::nullopt);
    // The gate keeps the first task out during both requests, so the second is certain to meet a
    // key that is still taken.
    hold();
    window->logo_pipeline()._request_company_logo("AAPL");
    window->logo_pipeline()._request_company_logo("AAPL"); // a second quote painting while the first is out
    EXPECT_EQ(window->logo_pipeline().tasks_in_flight(), 1u);
    logos->gate->set();
    ASSERT_TRUE(settle_global_pool());
    // The constructor's call plus one for the two requests together makes two. Without the check
    // for a duplicate key it would be three.
    EXPECT_EQ(resolves(), 2u);
    EXPECT_TRUE(window->logo_pipeline().inflight().empty());
}

// Holds AAPL's answer until the window has moved on to MSFT, then lets it arrive. The late report
// must change nothing on screen and yet do all its bookkeeping, because the key, the task count
// and the time stamp belong to the request and not to the symbol now shown.
TEST_F(CompanyLogo, AStaleReportIsNotShownAndFreesItsKey) {
    hold();
    // Only AAPL has a picture; the symbol change asks for MSFT's logo, which has none.
    logos->answer = [](const std::string& symbol) {
        // Since MSFT gets no picture, an image on the avatar could only be AAPL's late one. If
        // both had pictures, the test could not tell them apart.
        return logo_asset(symbol, "local", symbol == "AAPL" ? std::optional(png_bytes()) : std::nullopt);
    };
    window->logo_pipeline()._set_company_logo_placeholder("AAPL");
    window->logo_pipeline()._request_company_logo("AAPL");
    // Without a request really out at this point, the symbol change would have nothing to make
    // stale.
    ASSERT_EQ(window->logo_pipeline().inflight().size(), 1u);
    window->set_active_symbol(QStringLiteral("MSFT"), "watchlist");
    logos->gate->set();
    ASSERT_TRUE(settle_global_pool());
    EXPECT_FALSE(shows_image(window->market_page().controls().market_symbol_avatar)) << "AAPL's picture came too late";
    EXPECT_EQ(window->market_page().controls().market_symbol_avatar->text(), "MSFT");
    EXPECT_TRUE(window->logo_pipeline().inflight().empty());
    EXPECT_TRUE(window->logo_pipeline().tasks_in_flight() == 0);
    // The stamp taken at dispatch for measuring latency must go with the stale report too, or one
    // would pile up for each abandoned request.
    EXPECT_TRUE(window->logo_pipeline().dispatch_stamps() == 0);

    // From here on each symbol has a picture, so the avatar can show whether the answer for the
    // current symbol is accepted.
    logos->answer = [](const std::string& symbol) { return logo_asset(symbol, "local", png_bytes()); };
    hold();
    // AAPL is no longer the active symbol. It is asked for only to show that its key was freed,
    // which the task count proves while the gate is closed.
    window->logo_pipeline()._request_company_logo("AAPL");
    EXPECT_EQ(window->logo_pipeline().tasks_in_flight(), 1u) << "the released key may be asked again";
    logos->gate->set();
    ASSERT_TRUE(settle_global_pool());
    window->logo_pipeline()._request_company_logo("MSFT");
    ASSERT_TRUE(settle_global_pool());
    EXPECT_TRUE(shows_image(window->market_page().controls().market_symbol_avatar)) << "the current symbol's answer is shown";
}

// Hands assets straight to the step that shows them, with no task involved. The credit must appear
// for this one provider id and be withdrawn when a logo from another source replaces it.
TEST_F(CompanyLogo, AttributionForTwelveDataOnly) {
    window->logo_pipeline()._apply_company_logo_asset(
        logo_asset("AAPL", std::string(company_logos::TWELVE_DATA_LOGO_PROVIDER_ID), png_bytes()));
    for (QLabel* label : {window->market_page().controls().market_logo_attribution, window->research_page().controls().research_logo_attribution}) {
        EXPECT_FALSE(label->isHidden());
        EXPECT_EQ(label->text(), "Logo: Twelve Data");
    }
    // Applied on top of the credited logo, not on a fresh window, so a credit that is set but not
    // cleared again would be caught.
    window->logo_pipeline()._apply_company_logo_asset(logo_asset("AAPL", "local_file", png_bytes()));
    for (QLabel* label : {window->market_page().controls().market_logo_attribution, window->research_page().controls().research_logo_attribution}) {
        EXPECT_TRUE(label->isHidden());
        EXPECT_TRUE(label->text().isEmpty());
    }
}

TEST_F(CompanyLogo, BytesThatAreNoSmallPictureKeepTheMonogram) {
    // Two different failures: bytes in no image format, and a readable header that claims 20000 x
    // 20000 = 400 million pixels. At four bytes each, decoding that would take 1.6 GB.
    for (const std::string& bytes : {std::string("not an image at all"), png_claiming_huge_size()}) {
        // Each round starts from the monogram, so the result of the round before cannot decide
        // this one.
        window->logo_pipeline()._set_company_logo_placeholder("AAPL");
        window->logo_pipeline()._apply_company_logo_asset(logo_asset("AAPL", "local", bytes));
        EXPECT_FALSE(shows_image(window->market_page().controls().market_symbol_avatar));
        EXPECT_EQ(window->market_page().controls().market_symbol_avatar->text(), "AAPL");
        EXPECT_EQ(window->research_page().controls().research_symbol_avatar->toolTip(), PLACEHOLDER_TIP);
    }
    // The logo service hands out SVG too: the toolkit's SVG image plugin draws it.
    window->logo_pipeline()._apply_company_logo_asset(logo_asset("AAPL", "local", std::string(SVG)));
    // This also shows that the refusals above came from the bytes, since the same avatar does take
    // a picture it can draw.
    EXPECT_TRUE(shows_image(window->market_page().controls().market_symbol_avatar));
}

// The tip is built from parts joined by bullets: the name, the message, the kind of copy and the
// licence. Message and licence come from outside, so tags and ampersands in them must appear as
// typed.
TEST_F(CompanyLogo, ToolTipShowsOutsideTextLiterally) {
    company_logos::CompanyLogoAsset asset = logo_asset("AAPL", "local", png_bytes());
    // The message carries a tag, a bare ampersand and trailing dots. The dots are dropped before
    // the next bullet, so "co..." ends as "co", while the rest stays as it is.
    asset.message = "Served by <i>Logos</i> & co...";
    asset.license_metadata = "<b>CC-BY</b> <a href='x'>terms</a>";
    asset.persistent_local_copy = true;
    window->logo_pipeline()._apply_company_logo_asset(asset);
    const QString expected = "AAPL company logo \u2022 Served by <i>Logos</i> & co \u2022 permitted local copy "
                             "\u2022 <b>CC-BY</b> <a href='x'>terms</a>";
    EXPECT_EQ(rendered(window->market_page().controls().market_symbol_avatar->toolTip()), expected);
    EXPECT_EQ(rendered(window->research_page().controls().research_symbol_avatar->toolTip()), expected);

    // Now the fallbacks: an empty message becomes "Company logo", a missing licence becomes
    // "Source attribution retained", and a copy that is not persistent is called session-only.
    asset.message = "";
    asset.license_metadata.reset();
    asset.persistent_local_copy = false;
    window->logo_pipeline()._apply_company_logo_asset(asset);
    EXPECT_EQ(rendered(window->market_page().controls().market_symbol_avatar->toolTip()),
              "AAPL company logo \u2022 Company logo \u2022 session-only image \u2022 Source attribution retained");
}

TEST_F(CompanyLogo, AThemeChangeAsksForTheOtherTheme) {
    // Theme and symbol together form the logo key, so changing the theme has to ask again for the
    // symbol on show, even though its dark logo was already resolved.
    window->settings_page().controls().theme_combo->setCurrentText("light");
    ASSERT_TRUE(settle_global_pool());
    const auto calls = logos->resolved();
    ASSERT_FALSE(calls.empty());
    // The last call counts here, because the list still begins with the constructor's request for
    // the dark theme.
    EXPECT_EQ(calls.back().theme, "light");
    EXPECT_EQ(calls.back().symbol, "AAPL");
    EXPECT_EQ(window->logo_pipeline()._logo_theme(), "light");
}

// ---- provider news ----

TEST(NewsStatus, DecidedByTheStoredKey) {
    const std::string no_eligible(market_data::NO_ELIGIBLE_PROVIDER_MESSAGE);
    const std::string all_failed = std::string(market_data::ALL_PROVIDERS_FAILED_PREFIX) + "finnhub: timeout";
    struct Case {
        NewsCredentialState credential;
        std::string failure;
        std::string_view status;
    };
    // The credential state comes first: absent or failed to read means not configured, whatever
    // the failure says. With a stored or unknown state the text decides: the word "credentials" in
    // any letter case means not configured, and the other texts listed mean unavailable. That no
    // provider was eligible is therefore no proof of a missing key once one is stored.
    const Case cases[] = {
        {NewsCredentialState::absent, no_eligible, NEWS_NOT_CONFIGURED_TEXT},
        {NewsCredentialState::absent, all_failed, NEWS_NOT_CONFIGURED_TEXT},
        {NewsCredentialState::read_failed, all_failed, NEWS_NOT_CONFIGURED_TEXT},
        {NewsCredentialState::stored, all_failed, NEWS_UNAVAILABLE_TEXT},
        {NewsCredentialState::stored, no_eligible, NEWS_UNAVAILABLE_TEXT},
        {NewsCredentialState::stored, "Finnhub rejected the CREDENTIALS", NEWS_NOT_CONFIGURED_TEXT},
        {NewsCredentialState::unknown, "missing credentials", NEWS_NOT_CONFIGURED_TEXT},
        {NewsCredentialState::unknown, all_failed, NEWS_UNAVAILABLE_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(news_failure_status(c.credential, c.failure), c.status);
    }
}

// Each test builds its own window with the switches it needs. The scripted source belongs to the
// fixture, so a test can change its answers after the window exists.
class ProviderNews : public ::testing::Test {
protected:
    std::unique_ptr<KelvoroWindow> build(bool auto_refresh = true, bool supports_news = true) {
        // Wraps the scripted source just to make supports_news switchable. The other four calls
        // pass through unchanged, so scripts and recorded calls stay on the inner object.
        struct Source final : ui::MarketDataSource {
            std::shared_ptr<fakes::ScriptedMarketDataSource> inner;
            bool news = true;
            providers::ProviderResult fetch_quote(const std::string& s,
                                                  const market_data::QuoteFetchOptions& o) override {
                return inner->fetch_quote(s, o);
            }
            providers::ProviderResult fetch_historical(const models::InstrumentIdentifier& i,
                                                       std::optional<core::UtcTime> a, std::optional<core::UtcTime> b,
                                                       const market_data::HistoryFetchOptions& o) override {
                return inner->fetch_historical(i, a, b, o);
            }
            providers::ProviderResult fetch_news(const std::string& s, int d) override {
                return inner->fetch_news(s, d);
            }
            models::Instrument resolve_instrument(const std::string& s) override { return inner->resolve_instrument(s); }
            bool supports_news() const override { return news; }
        };
        auto source = std::make_shared<Source>();
        source->inner = market;
        // Set before the window is built, so the constructor already sees the intended capability.
        source->news = supports_news;
        auto o = harness.options();
        o.auto_refresh = auto_refresh;
        o.market_data = source;
        auto window = harness.build(std::move(o));
        // Lets the requests made at construction finish with the default script, so that a test's
        // own script and counts are not mixed with them.
        settle_global_pool();
        return window;
    }
    void TearDown() override { settle_global_pool(); }
    // Joins all rows with a bar, so one comparison checks both the text and the number of rows: a
    // single expected sentence fails if a second row exists.
    QString shown(KelvoroWindow& window) const {
        QStringList lines;
        for (int i = 0; i < window.live_trader_page().controls().catalyst_list->count(); ++i)
            lines << window.live_trader_page().controls().catalyst_list->item(i)->text();
        return lines.join("|");
    }

    uitest::WindowHarness harness;
    std::shared_ptr<fakes::ScriptedMarketDataSource> market = std::make_shared<fakes::ScriptedMarketDataSource>();
};

// Checks the same decision as the table above, but along the whole path: the stored key, a fetch
// that throws on the worker, the report back to the window, the status and finally the row in the
// list.
TEST_F(ProviderNews, FailureStatusFollowsTheCredentialState) {
    const std::string no_eligible(market_data::NO_ELIGIBLE_PROVIDER_MESSAGE);
    const std::string all_failed = std::string(market_data::ALL_PROVIDERS_FAILED_PREFIX) + "finnhub: HTTP 500";
    struct Case {
        bool stored;
        bool read_fails;
        std::string failure;
        std::string_view status;
    };
    const Case cases[] = {
        {false, false, no_eligible, NEWS_NOT_CONFIGURED_TEXT},
        {true, false, all_failed, NEWS_UNAVAILABLE_TEXT},
        {true, false, no_eligible, NEWS_UNAVAILABLE_TEXT},
        {false, false, all_failed, NEWS_NOT_CONFIGURED_TEXT},
        {true, true, all_failed, NEWS_NOT_CONFIGURED_TEXT},
        {true, false, "Finnhub CREDENTIALS were refused", NEWS_NOT_CONFIGURED_TEXT},
    };
    auto window = build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure + (c.stored ? " stored" : " absent") + (c.read_fails ? " read fails" : ""));
        // The store must work again before the old key can be removed. After these two steps each
        // case starts from an empty store that answers.
        harness.credentials->fail_with(std::nullopt);
        harness.credentials->remove("finnhub");
        if (c.stored)
            harness.credentials->save(security::ProviderCredentials("finnhub", {{"api_key", "k123"}}));
        // Comes last because a store that already fails would not take the key saved above.
        if (c.read_fails)
            harness.credentials->fail_with("secret service is locked");
        const std::string failure = c.failure;
        // The text is copied into the function, which runs on a worker and stays installed after
        // this round's variables are gone.
        market->on_news = [failure](const std::string&) -> providers::ProviderResult {
            throw std::runtime_error(failure);
        };
        window->news_pipeline()._request_active_news();
        // Checked before the pool is waited for, so it proves that the request went out as a task.
        EXPECT_EQ(window->news_pipeline().tasks_in_flight(), 1u);
        ASSERT_TRUE(settle_global_pool());
        EXPECT_TRUE(window->news_pipeline().tasks_in_flight() == 0);
        EXPECT_EQ(window->news_pipeline().status(), c.status);
        EXPECT_TRUE(window->news_pipeline().events().empty());
        // The view's data is read up to a zero byte, so the status constants must view whole
        // string literals. A substring would bring along the characters behind it.
        EXPECT_EQ(shown(*window), "No matching events or stories. " + QString::fromUtf8(c.status.data()));
    }
    harness.credentials->fail_with(std::nullopt);
}

TEST_F(ProviderNews, SuccessNamesTheProvider) {
    auto window = build();
    // The empty name covers a result whose provider is unknown. The sentence then speaks of the
    // configured provider and leaves no gap.
    for (const std::string provider : {"Finnhub", ""}) {
        SCOPED_TRACE(provider);
        market->on_news = [provider](const std::string& symbol) {
            providers::ProviderResult result;
            result.kind = "news";
            models::CatalystEvent story;
            story.title = "Apple story";
            // The story names its source in both rounds, so the generic sentence in the second one
            // shows that the status comes from the result's metadata and not from the story.
            story.source = "Finnhub";
            story.source_url = "https://news.example.com/a";
            story.symbols = {symbol};
            result.payload = std::vector<models::CatalystEvent>{story};
            result.metadata.provider_name = provider;
            return result;
        };
        window->news_pipeline()._request_active_news();
        ASSERT_TRUE(settle_global_pool());
        EXPECT_EQ(window->news_pipeline().status(),
                  provider.empty() ? "Checked configured provider and official sources."
                                   : "Checked Finnhub and official sources.");
        // Still one event after the second round: the same story fetched again does not pile up.
        ASSERT_EQ(window->news_pipeline().events().size(), 1u);
        EXPECT_EQ(market->news_days.back(), NEWS_WINDOW_DAYS);
    }
}

TEST_F(ProviderNews, NoNewsOperationAndNoAutomaticRefresh) {
    {
        // Without a news operation the request ends in the call itself: no task starts, and both
        // the status and the list say why.
        auto window = build(true, false);
        window->news_pipeline()._request_active_news();
        EXPECT_TRUE(window->news_pipeline().tasks_in_flight() == 0);
        EXPECT_EQ(window->news_pipeline().status(), "No configured provider exposes an eligible news capability.");
        EXPECT_EQ(shown(*window),
                  "No matching events or stories. No configured provider exposes an eligible news capability.");
    }
    {
        // With automatic refresh off the request is dropped before the source is asked. Both
        // windows share the scripted source, so the empty day list at the end also covers the
        // first block.
        auto window = build(false, true);
        window->news_pipeline()._request_active_news();
        EXPECT_TRUE(window->news_pipeline().tasks_in_flight() == 0);
        ASSERT_TRUE(settle_global_pool());
        EXPECT_TRUE(market->news_days.empty());
    }
}

TEST_F(ProviderNews, ANewsReportForAnEarlierSymbolIsDroppedAndNewsNeverTouchesOfficialEvents) {
    auto window = build();
    catalysts::CorrelatedEvent official;
    official.event.title = "Executive order on markets";
    official.event.source = "White House";
    official.event.source_url = "https://www.whitehouse.gov/news/1";
    window->set_catalyst_events({official});

    // Holds the fetch for AAPL on its worker, so the symbol can change while the answer is still
    // out.
    auto gate = std::make_shared<fakes::ManualEvent>();
    market->on_news = [gate](const std::string&) -> providers::ProviderResult {
        gate->wait();
        throw std::runtime_error(std::string(market_data::NO_ELIGIBLE_PROVIDER_MESSAGE));
    };
    // Taken just before the request: an increase right after the call would mean that the GUI
    // thread had read the key, since the worker is still stuck in the fetch.
    const int loads = harness.credentials->loads();
    window->news_pipeline()._request_active_news();
    EXPECT_EQ(harness.credentials->loads(), loads) << "the key is read by the task, never on the GUI thread";
    // The change itself asks for no news here, so the only report is the earlier symbol's.
    window->context().auto_network_refresh = false;
    window->set_active_symbol(QStringLiteral("MSFT"), "watchlist");
    window->context().auto_network_refresh = true;
    // Remembered after the symbol change, because the change may set a status itself. The late
    // report alone must not alter it.
    const std::string before = window->news_pipeline().status();
    const int loads_before_report = harness.credentials->loads();
    gate->set();
    ASSERT_TRUE(settle_global_pool());
    // The fetch was blocked until the gate opened, so this read came after the failure, when the
    // wording of the status depends on the stored key. Even a report that is later dropped has
    // done it.
    EXPECT_GT(harness.credentials->loads(), loads_before_report) << "the task read the key on its worker";
    EXPECT_EQ(window->news_pipeline().status(), before) << "the report belonged to AAPL";
    // The change emptied the official list; the coordinator's next publication fills it.
    window->set_catalyst_events({official});

    // This request is for MSFT, the current symbol, and the gate stays open, so the same failure
    // arrives at once and is accepted. With no key stored it reads as not configured.
    window->news_pipeline()._request_active_news();
    ASSERT_TRUE(settle_global_pool());
    EXPECT_EQ(window->news_pipeline().status(), NEWS_NOT_CONFIGURED_TEXT);
    ASSERT_EQ(window->official_catalyst_events().size(), 1u);
    EXPECT_EQ(window->official_catalyst_events().front(), official);
    // A failed news report rewrites the status but leaves the official event in place, so the list
    // holds that one row and no "No matching" line.
    ASSERT_EQ(window->live_trader_page().controls().catalyst_list->count(), 1);
    EXPECT_TRUE(window->live_trader_page().controls().catalyst_list->item(0)->text().contains("Executive order on markets"));
}

} // namespace
} // namespace kelvoro::ui
