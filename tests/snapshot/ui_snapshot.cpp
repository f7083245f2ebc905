// Writes one picture of every page in both themes: <theme>-<index>-<page>.png, and the Market
// page scrolled to its end, <theme>-0-market-lower.png, and at the narrowest window,
// <theme>-0-market-narrow.png, the Settings page scrolled to its end, <theme>-8-settings-lower.png,
// and the Data Providers dialog, <theme>-dialog-data-providers.png. The window runs
// on the test doubles over a temporary data folder seeded with AAPL bars and a last quote, a
// watchlist and notes. Ends unsuccessfully unless all 26 pictures were written and none of them
// is a single colour.
#include "app/application/kelvoro_application.h"
#include "app/notes/note_store.h"
#include "app/ui/dialogs/data_providers_dialog.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/window/kelvoro_window.h"
#include "app/watchlists/watchlist_store.h"
#include "support/daily_bars.h"
#include "ui_support/window_fakes.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QThreadPool>

#include <charconv>
#include <chrono>
#include <iostream>

namespace {

using namespace kelvoro;

std::string price(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

void seed(uitest::WindowHarness& harness) {
    application::KelvoroApplicationOptions options = harness.options().application_options;
    options.credential_store = harness.credentials;
    application::KelvoroApplication app(options);
    std::vector<models::OhlcvBar> bars;
    core::Date day = fakes::date_of("2025-06-02");
    double close = 190.0;
    for (int i = 0; i < 120; ++i) {
        const auto weekday = std::chrono::weekday(std::chrono::sys_days(day));
        if (weekday != std::chrono::Saturday && weekday != std::chrono::Sunday) {
            close += ((i * 7) % 11 - 5) * 0.37;
            const std::string date = core::to_iso(day);
            bars.push_back(fakes::daily_bar(date, price(close - 0.8), price(close + 1.6), price(close - 1.9),
                                            price(close), 50'000'000 + i * 1000));
        }
        day = core::Date(std::chrono::sys_days(day) + std::chrono::days(1));
    }
    app.store().upsert_bars(bars, "yahoo");
    models::QuoteSnapshot quote;
    quote.instrument.identifier.symbol = "AAPL";
    quote.instrument.name = "Apple Inc.";
    quote.last = core::Decimal::from_text("201.45");
    quote.previous_close = core::Decimal::from_text("199.20");
    quote.volume = 51'234'567;
    quote.timestamp = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    app.local_snapshots().save_quote(quote, "yahoo");
    watchlists::WatchlistStore lists(app.data_dir() / "watchlists.json");
    lists.create("core", "Core Holdings");
    for (const char* symbol : {"AAPL", "MSFT", "NVDA", "SPY"})
        lists.add_symbol("core", symbol);
    notes::NoteStore notes(app.data_dir() / "notes.json");
    notes.add("AAPL", "Services margin keeps expanding; watch the next 10-Q for the segment split.");
    notes.add("AAPL", "Entered on the breakout above the 50-day average.", "Trade Journal");
    app.shutdown();
}

// An SEC filing of the active symbol and a market-wide item, as the catalyst runtime publishes them.
std::vector<catalysts::CorrelatedEvent> sample_catalysts() {
    const core::UtcTime now = core::system_utc_clock().now();
    catalysts::CorrelatedEvent filing;
    filing.event.event_id = "sec-aapl-4";
    filing.event.source = "SEC";
    filing.event.title = "Apple Inc. filed 4";
    filing.event.source_url = "https://www.sec.gov/Archives/edgar/data/320193/";
    filing.event.symbols = {"AAPL"};
    filing.event.published_at = now - std::chrono::minutes(42);
    filing.event.category = "sec_filing";
    filing.event.relevance = models::Relevance::high;
    catalysts::CorrelatedEvent policy;
    policy.event.event_id = "wh-1";
    policy.event.source = "White House";
    policy.event.title = "Fact sheet on trade policy";
    policy.event.source_url = "https://www.whitehouse.gov/briefings/";
    policy.event.published_at = now - std::chrono::hours(3);
    policy.event.category = "policy_news";
    policy.event.direction = "potentially_negative";
    policy.event.relevance = models::Relevance::medium;
    return {filing, policy};
}

bool one_colour(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

// A resize or a page switch can post further layout requests (a layout that rearranges itself
// posts its own); a few rounds let every one of them land before the grab.
void settle() {
    for (int i = 0; i < 4; ++i) {
        // Status reads run on the global pool and report back through queued events.
        QThreadPool::globalInstance()->waitForDone(2000);
        QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QString out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("snapshots");
    QDir().mkpath(out_dir);

    uitest::WindowHarness harness;
    configuration::AppSettings settings;
    settings.company_update_schedule = configuration::CompanyUpdateSchedule::off;
    settings.logo_refresh_schedule = configuration::CompanyUpdateSchedule::off;
    harness.write_settings(settings);
    seed(harness);

    auto options = harness.options();
    options.auto_refresh = false;
    auto window = harness.build(std::move(options));
    window->show();
    window->set_catalyst_events(sample_catalysts());
    settle();

    int written = 0;
    int failures = 0;
    for (const char* theme : {"dark", "light"}) {
        window->settings_page().controls().theme_combo->setCurrentText(QString::fromLatin1(theme));
        for (int index = 0; index < ui::PAGE_COUNT; ++index) {
            window->shell().controls().tabs->setCurrentIndex(index);
            settle();
            const QImage image = window->qt_window()->grab().toImage();
            const QString name = QStringLiteral("%1/%2-%3-%4.png")
                                     .arg(out_dir, QString::fromLatin1(theme))
                                     .arg(index)
                                     .arg(QString::fromUtf8(ui::PAGES[index].start_id.data(),
                                                            static_cast<qsizetype>(ui::PAGES[index].start_id.size())));
            if (image.isNull() || !image.save(name)) {
                std::cerr << "could not write " << name.toStdString() << '\n';
                ++failures;
                continue;
            }
            ++written;
            if (one_colour(image)) {
                std::cerr << name.toStdString() << " is a single colour\n";
                ++failures;
            }
        }
        // One more picture of the Market page as it stands now, named by its variant.
        auto grab_market = [&](const char* variant) {
            settle();
            const QString name =
                QStringLiteral("%1/%2-0-market-%3.png").arg(out_dir, QString::fromLatin1(theme), QString::fromLatin1(variant));
            if (window->qt_window()->grab().toImage().save(name))
                ++written;
            else
                ++failures;
        };
        // The Market page runs below the fold: its lower half as well, scrolled to the end.
        window->shell().controls().tabs->setCurrentIndex(0);
        if (auto* scroll = window->page(0)->findChild<QScrollArea*>()) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            grab_market("lower");
            scroll->verticalScrollBar()->setValue(0);
        }
        // And at the narrowest window the shell allows, where the hero is tightest.
        const QSize usual = window->qt_window()->size();
        window->qt_window()->resize(window->qt_window()->minimumWidth(), usual.height());
        grab_market("narrow");
        window->qt_window()->resize(usual);
        settle();

        auto save = [&](const QImage& image, const QString& name) {
            if (image.isNull() || !image.save(name)) {
                std::cerr << "could not write " << name.toStdString() << '\n';
                ++failures;
            } else if (one_colour(image)) {
                std::cerr << name.toStdString() << " is a single colour\n";
                ++failures;
            } else {
                ++written;
            }
        };
        // The Settings page below the fold: maintenance, local data and the About card.
        window->shell().controls().tabs->setCurrentIndex(ui::page_index(ui::PageId::settings));
        settle();
        if (auto* scroll = window->page(ui::page_index(ui::PageId::settings))->findChild<QScrollArea*>()) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            settle();
            save(window->qt_window()->grab().toImage(),
                 QStringLiteral("%1/%2-8-settings-lower.png").arg(out_dir, QString::fromLatin1(theme)));
            scroll->verticalScrollBar()->setValue(0);
        }
        // The Data Providers dialog, with the Finnhub row selected.
        window->settings_page().controls().data_providers_btn->click();
        if (ui::DataProvidersDialog* dialog = window->settings_page().data_providers_dialog()) {
            dialog->select_provider("finnhub");
            settle();
            save(dialog->grab().toImage(),
                 QStringLiteral("%1/%2-dialog-data-providers.png").arg(out_dir, QString::fromLatin1(theme)));
            dialog->close();
        } else {
            ++failures;
        }
        window->shell().controls().tabs->setCurrentIndex(0);
        settle();
    }
    window->exit_application();
    window.reset();
    std::cout << written << " snapshots in " << out_dir.toStdString() << '\n';
    return (written == 2 * ui::PAGE_COUNT + 8 && failures == 0) ? 0 : 1;
}
