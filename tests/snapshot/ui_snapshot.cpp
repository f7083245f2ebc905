// Writes one picture of every page in both themes: <theme>-<index>-<page>.png, and the Market
// page scrolled to its end, <theme>-0-market-lower.png, the Market, Live Trader and Scanner
// pages at the narrowest window, <theme>-<index>-<page>-narrow.png, the Settings page scrolled to
// its end, <theme>-8-settings-lower.png, the Data Providers dialog,
// <theme>-dialog-data-providers.png, and every further Research sub-tab with a loaded snapshot,
// <theme>-2-research-tab<N>.png (the provenance table expanded on the Overview, tab 0). A fake
// Finnhub stream has fed the live surfaces first. The window runs on the test doubles over a
// temporary data folder seeded with AAPL bars and a last quote, a watchlist and notes; research
// comes from the fake source. Then every page at the smallest window (1120x700) and at 1600x1000
// in both themes, <theme>-<w>x<h>-<index>-<page>.png, each checked for texts that are cut, elided,
// outside their card or over one another. Ends unsuccessfully unless all 86 pictures were written,
// none of them is a single colour and every check held.
#include "app/application/kelvoro_application.h"
#include "app/notes/note_store.h"
#include "app/ui/dialogs/data_providers_dialog.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/window/kelvoro_window.h"
#include "app/watchlists/watchlist_store.h"
#include "support/daily_bars.h"
#include "ui_support/logo_fakes.h"
#include "ui_support/research_fakes.h"
#include "support/trade_frames.h"
#include "ui_support/window_fakes.h"
#include "ui_support/window_parts.h"
#include "app/ui/widgets/literal_ampersand_tab_bar.h"

#include <QApplication>
#include "app/ui/pages/live_trader_page.h"
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QThreadPool>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <vector>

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

// What a session gathers on the Alerts and Watchlists pages: runtime alerts through the real
// dispatcher (halts with and without a symbol, a scanner high), two rules and their evaluation
// over the loaded bars, and a second list.
void add_session_alerts(ui::KelvoroWindow& window) {
    application::RuntimeCoordinator& runtime = *window.runtime();
    runtime.runtime_alert(alerts::AlertType::TRADE_HALT, "halt-nvda", "Trading halt", "HALTED \u2014 LUDP", "NVDA");
    runtime.runtime_alert(alerts::AlertType::TRADE_RESUME, "resume-nvda", "Trading resumed", "RESUMED", "NVDA");
    runtime.runtime_alert(alerts::AlertType::NEW_DAY_HIGH, "scan:AAPL:new_day_high", "New Day High", "Day high 201.45",
                          "AAPL");
    runtime.runtime_alert(alerts::AlertType::TRADE_HALT, "halt-market", "Trading halt", "HALTED", std::nullopt);
    const ui::AlertsPage::Controls& alerts_view = window.alerts_page().controls();
    alerts_view.alert_threshold_input->setValue(2.5);
    alerts_view.new_alert_button->click();
    alerts_view.alert_symbol_input->setText(QStringLiteral("MSFT"));
    alerts_view.alert_mode_input->setCurrentText(QStringLiteral("stale_data"));
    alerts_view.new_alert_button->click();
    alerts_view.evaluate_button->click();
    alerts_view.alert_symbol_input->setText(QStringLiteral("AAPL"));
    alerts_view.alert_mode_input->setCurrentText(QStringLiteral("percent_change"));
    const ui::WatchlistsPage::Controls& lists = window.watchlists_page().controls();
    lists.watchlist_id_input->setText(QStringLiteral("growth"));
    lists.watchlist_title_input->setText(QStringLiteral("Growth Ideas"));
    lists.save_button->click();
    for (const char* symbol : {"TSLA", "AMD", "PLTR"}) {
        lists.watchlist_symbol_input->setText(QString::fromLatin1(symbol));
        lists.add_symbol_button->click();
    }
    lists.watchlist_id_input->setText(QStringLiteral("core"));
    lists.watchlist_title_input->clear();
    window.watchlists_page()._refresh_watchlists_widget();
}

// Two minutes of one-second trades of the watched symbols through the fake Finnhub transport, so
// the Live Trader page, the ribbon and the scanner show a streamed state with candles and hits.
void stream(uitest::WindowHarness& harness, ui::KelvoroWindow& window) {
    if (harness.transports.made.empty())
        return;
    fakes::FakeStreamTransport* transport = harness.transports.made.back();
    transport->fire_opened();
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    const auto start = std::chrono::floor<std::chrono::seconds>(now) - std::chrono::seconds(150);
    const std::vector<std::pair<const char*, double>> symbols{{"AAPL", 201.0}, {"MSFT", 431.2}, {"NVDA", 118.4},
                                                              {"SPY", 602.3}};
    // The painted quote goes to the runtime again now that it runs: the active symbol's previous close.
    if (window.context().current_quote)
        window._apply_quote_success(*window.context().current_quote, true);
    for (int second = 0; second < 120; ++second) {
        for (int tick = 0; tick < 4; ++tick) {
            std::vector<streaming::TradeEvent> trades;
            for (std::size_t i = 0; i < symbols.size(); ++i) {
                const int k = second * 4 + tick + static_cast<int>(i) * 5;
                const double wave = ((k * 7) % 23 - 11) * 0.04 + ((second / 9) % 5 - 2) * 0.3 + second * 0.006;
                trades.push_back(fakes::trade_event(symbols[i].first, core::Decimal::from_text(price(symbols[i].second + wave)),
                                                    core::Decimal(10 + (k * 13) % 90),
                                                    start + std::chrono::seconds(second) + std::chrono::milliseconds(tick * 200)));
            }
            transport->fire_message(fakes::trade_frame(trades));
        }
    }
    auto& live = window.live_trader_page();
    live.add_recent_alert(QStringLiteral("01:05 PM  NVDA  New Day High — Day high 119.95"), QString());
    live.add_recent_alert(QStringLiteral("01:07 PM  AAPL  VWAP Cross — Price crossed above VWAP"), QString());
    window.flush_live_render();
}

bool one_colour(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

// A page's scroll area must let the user reach all of its content: every card lies inside the
// content (a card laid out for an earlier, taller content once ran past its end and was cut off
// without a scroll bar), and content taller than the view gives the scroll bar the difference.
bool content_reachable(QWidget* page, const QString& name) {
    bool reachable = true;
    for (QScrollArea* scroll : page->findChildren<QScrollArea*>()) {
        if (!scroll->isVisible() || !scroll->widget() || !scroll->widgetResizable())
            continue;
        QWidget* content = scroll->widget();
        for (QWidget* card : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (card->isVisible() && card->geometry().bottom() >= content->height()) {
                std::cerr << name.toStdString() << ": " << card->objectName().toStdString() << " runs "
                          << card->geometry().bottom() + 1 - content->height()
                          << " px past the end of its page's content\n";
                reachable = false;
            }
        }
        const int overflow = std::max(0, content->height() - scroll->viewport()->height());
        if (scroll->verticalScrollBar()->maximum() != overflow) {
            std::cerr << name.toStdString() << ": a scroll area's content is " << overflow
                      << " px taller than its view, its scroll bar reaches "
                      << scroll->verticalScrollBar()->maximum() << '\n';
            reachable = false;
        }
    }
    return reachable;
}

// The frame a widget's text belongs to: its card, or the shell's bar it sits in, else `root`.
QWidget* enclosing_card(QWidget* widget, QWidget* root) {
    for (QWidget* w = widget->parentWidget(); w && w != root; w = w->parentWidget()) {
        const QString name = w->objectName();
        if (w->property("dashboardCard").toBool() || name == QLatin1String("research_header") ||
            name == QLatin1String("active_symbol_header") || name == QLatin1String("status_footer") ||
            name == QLatin1String("navigation_rail") || name == QLatin1String("ticker_ribbon"))
            return w;
    }
    return root;
}

bool scrolls_its_content(const QWidget* widget) {
    const auto* area = widget->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
    return area && area->viewport() == widget;
}

// Every text the user reads in `root` is whole where it stands: each label, button and field lies
// inside every frame it sits in (a scroll area's view aside: its content scrolls), a label shows
// all of its lines at its size, no two labels of one card cover each other, a list line that is
// wider than its row wraps (and its row is tall enough for the wrapped lines), and the rail shows
// every page without a scroll bar of its own.
bool texts_whole(QWidget* root, const QString& name) {
    bool whole = true;
    auto fail = [&](const QWidget* widget, const std::string& what) {
        std::cerr << name.toStdString() << ": " << widget->metaObject()->className() << " '"
                  << widget->objectName().toStdString() << "' ";
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            std::cerr << "\"" << label->text().left(60).toStdString() << "\" ";
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            std::cerr << "\"" << button->text().toStdString() << "\" ";
        std::cerr << what << '\n';
        whole = false;
    };
    std::vector<QWidget*> placed;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow())
            continue;
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
            qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget))
            placed.push_back(widget);
    }
    for (QWidget* widget : placed) {
        // Inside each frame up to the root.
        const QRect own(widget->mapTo(root, QPoint(0, 0)), widget->size());
        for (QWidget* frame = widget->parentWidget(); frame && frame != root; frame = frame->parentWidget()) {
            if (scrolls_its_content(frame))
                break;
            const QRect bounds(frame->mapTo(root, QPoint(0, 0)), frame->size());
            if (!bounds.adjusted(-1, -1, 1, 1).contains(own)) {
                fail(widget, "runs past the edge of its " + std::string(frame->metaObject()->className()) + " '" +
                                 frame->objectName().toStdString() + "'");
                break;
            }
        }
        auto* label = qobject_cast<QLabel*>(widget);
        if (!label || label->text().isEmpty() || !label->pixmap().isNull())
            continue;
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (label->height() + 1 < needed)
                fail(label, "is " + std::to_string(label->height()) + " px tall for " + std::to_string(needed) +
                                " px of wrapped lines");
        } else {
            const QSize needed = label->sizeHint();
            if (label->width() + 1 < needed.width() || label->height() + 1 < needed.height())
                fail(label, "is cut: " + std::to_string(label->width()) + "x" + std::to_string(label->height()) +
                                " for " + std::to_string(needed.width()) + "x" + std::to_string(needed.height()));
        }
    }
    // No label covers another of its card.
    std::map<QWidget*, std::vector<QLabel*>> by_card;
    for (QWidget* widget : placed)
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty())
            by_card[enclosing_card(label, root)].push_back(label);
    for (const auto& [card, labels] : by_card) {
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const QRect a(labels[i]->mapTo(card, QPoint(0, 0)), labels[i]->size());
            for (std::size_t j = i + 1; j < labels.size(); ++j) {
                const QRect b(labels[j]->mapTo(card, QPoint(0, 0)), labels[j]->size());
                if (a.adjusted(1, 1, -1, -1).intersects(b.adjusted(1, 1, -1, -1)))
                    fail(labels[i], "covers \"" + labels[j]->text().left(60).toStdString() + "\"");
            }
        }
    }
    // List lines: whole in their rows.
    for (QListWidget* list : root->findChildren<QListWidget*>()) {
        if (!list->isVisible() || list->objectName() == QLatin1String("primary_navigation"))
            continue;
        const QFontMetrics metrics(list->font());
        for (int row = 0; row < list->count(); ++row) {
            const QListWidgetItem* item = list->item(row);
            const QRect rect = list->visualItemRect(item);
            if (rect.isEmpty() || item->text().isEmpty())
                continue;
            if (rect.right() >= list->viewport()->width() + 1) {
                std::cerr << name.toStdString() << ": list '" << list->objectName().toStdString() << "' line \""
                          << item->text().left(60).toStdString() << "\" runs past the list's edge\n";
                whole = false;
            }
            // Inside the sheet's item padding (7 px) and the painter's text margins (3 px).
            const int text_width = std::min(rect.width(), list->viewport()->width()) - 20;
            int widest = 0;
            for (const QString& line : item->text().split(QLatin1Char('\n')))
                widest = std::max(widest, metrics.horizontalAdvance(line));
            if (widest <= text_width)
                continue;
            if (!list->wordWrap() || list->textElideMode() != Qt::ElideNone) {
                std::cerr << name.toStdString() << ": list '" << list->objectName().toStdString() << "' line \""
                          << item->text().left(60).toStdString() << "\" is cut at the list's edge\n";
                whole = false;
                continue;
            }
            const int needed =
                metrics.boundingRect(QRect(0, 0, text_width, 100000), Qt::TextWordWrap, item->text()).height();
            if (rect.height() < needed) {
                std::cerr << name.toStdString() << ": list '" << list->objectName().toStdString() << "' line \""
                          << item->text().left(60).toStdString() << "\" needs " << needed << " px, its row has "
                          << rect.height() << '\n';
                whole = false;
            }
        }
    }
    // The rail: every page's row in view, no scroll bar.
    for (QListWidget* rail : root->findChildren<QListWidget*>(QStringLiteral("primary_navigation"))) {
        if (rail->verticalScrollBar()->isVisible()) {
            std::cerr << name.toStdString() << ": the navigation rail scrolls\n";
            whole = false;
        }
        for (int row = 0; row < rail->count(); ++row)
            if (!rail->viewport()->rect().contains(rail->visualItemRect(rail->item(row)))) {
                std::cerr << name.toStdString() << ": the rail's \"" << rail->item(row)->text().toStdString()
                          << "\" is cut off\n";
                whole = false;
            }
    }
    return whole;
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
    settings.default_provider = "finnhub";
    harness.write_settings(settings);
    seed(harness);

    harness.credentials->save(security::ProviderCredentials("finnhub", {{"api_key", "snapshot-key-0123456789"}}));
    auto options = harness.options();
    options.auto_refresh = false;
    auto research = std::make_shared<uitest::FakeResearchSource>();
    research->answer = [](const application::SymbolRequest& request, std::string_view) {
        return uitest::sample_research_snapshot(request.symbol, request.generation);
    };
    options.research_service = research;
    options.analyst_service = std::make_shared<uitest::FakeAnalystSource>();
    auto window = harness.build(std::move(options));
    window->show();
    window->set_catalyst_events(sample_catalysts());
    add_session_alerts(*window);
    settle();
    // A loaded snapshot on the Research page and one research export in the history.
    window->_on_research_refresh();
    uitest::settle_global_pool();
    window->exports_page().controls().export_research_button->click();
    settle();
    stream(harness, *window);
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
            if (!content_reachable(window->page(index), name))
                ++failures;
        }
        // Every further Research sub-tab, and the Overview with its provenance expanded.
        {
            window->shell().controls().tabs->setCurrentIndex(2);
            const auto& research_controls = window->research_page().controls();
            for (int tab = 0; tab < research_controls.research_tabs->count(); ++tab) {
                research_controls.research_tabs->setCurrentIndex(tab);
                QScrollArea* overview_scroll = nullptr;
                if (tab == 0) {
                    research_controls.research_provenance_toggle->setChecked(true);
                    settle();
                    overview_scroll = research_controls.research_tabs->widget(0)->findChild<QScrollArea*>();
                    overview_scroll->verticalScrollBar()->setValue(overview_scroll->verticalScrollBar()->maximum());
                }
                settle();
                const QString name =
                    QStringLiteral("%1/%2-2-research-tab%3.png").arg(out_dir, QString::fromLatin1(theme)).arg(tab);
                const QImage image = window->qt_window()->grab().toImage();
                if (image.save(name) && !one_colour(image))
                    ++written;
                else
                    ++failures;
                if (overview_scroll) {
                    overview_scroll->verticalScrollBar()->setValue(0);
                    research_controls.research_provenance_toggle->setChecked(false);
                }
            }
            research_controls.research_tabs->setCurrentIndex(0);
        }
        // One more picture of a page as it stands now, named by its variant.
        auto grab_page = [&](const char* page, const char* variant) {
            settle();
            const QString name = QStringLiteral("%1/%2-%3-%4.png")
                                     .arg(out_dir, QString::fromLatin1(theme), QString::fromLatin1(page),
                                          QString::fromLatin1(variant));
            if (window->qt_window()->grab().toImage().save(name))
                ++written;
            else
                ++failures;
        };
        // The Market page runs below the fold: its lower half as well, scrolled to the end.
        window->shell().controls().tabs->setCurrentIndex(0);
        if (auto* scroll = window->page(0)->findChild<QScrollArea*>()) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            grab_page("0-market", "lower");
            scroll->verticalScrollBar()->setValue(0);
        }
        // And at the narrowest window the shell allows, where the hero is tightest.
        const QSize usual = window->qt_window()->size();
        window->qt_window()->resize(window->qt_window()->minimumWidth(), usual.height());
        grab_page("0-market", "narrow");
        window->shell().controls().tabs->setCurrentIndex(1);
        grab_page("1-live-trader", "narrow");
        window->shell().controls().tabs->setCurrentIndex(4);
        grab_page("4-scanner", "narrow");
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
    // Every page at the smallest window and at a large one, in both themes: each card's texts
    // whole and inside it, and every page's content reachable.
    int sized_written = 0;
    {
        const QSize usual = window->qt_window()->size();
        for (const QSize size : {QSize(ui::MIN_WINDOW_WIDTH, ui::MIN_WINDOW_HEIGHT), QSize(1600, 1000)}) {
            for (const char* theme : {"dark", "light"}) {
                window->settings_page().controls().theme_combo->setCurrentText(QString::fromLatin1(theme));
                window->qt_window()->resize(size);
                for (int index = 0; index < ui::PAGE_COUNT; ++index) {
                    window->shell().controls().tabs->setCurrentIndex(index);
                    settle();
                    const QString name =
                        QStringLiteral("%1/%2-%3x%4-%5-%6.png")
                            .arg(out_dir, QString::fromLatin1(theme))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(index)
                            .arg(QString::fromUtf8(ui::PAGES[index].start_id.data(),
                                                   static_cast<qsizetype>(ui::PAGES[index].start_id.size())));
                    const QImage image = window->qt_window()->grab().toImage();
                    if (image.isNull() || !image.save(name) || one_colour(image)) {
                        std::cerr << "could not write " << name.toStdString() << '\n';
                        ++failures;
                        continue;
                    }
                    ++sized_written;
                    if (!content_reachable(window->page(index), name))
                        ++failures;
                    if (!texts_whole(window->qt_window()->centralWidget(), name))
                        ++failures;
                }
            }
        }
        window->qt_window()->resize(usual);
        settle();
    }
    window->exit_application();
    window.reset();
    std::cout << written << " snapshots in " << out_dir.toStdString() << '\n';
    std::cout << sized_written << " sized snapshots\n";
    return (written == 2 * ui::PAGE_COUNT + 12 + 2 * 10 && sized_written == 2 * 2 * ui::PAGE_COUNT && failures == 0)
               ? 0
               : 1;
}
