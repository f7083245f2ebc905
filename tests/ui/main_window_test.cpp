/*
 * Tests of the main window: its construction and restore order, when its network work starts, its
 * live services, saved settings, navigation, themes and widget names. Apart from the thread-watch
 * test, each test makes a WindowHarness, prepares its options or its files in the data folder,
 * builds a window from them and then drives the real widgets. The harness keeps what the checks
 * read back: the list of named steps, the fake market's call count, the saved settings and the
 * transports made. A harness is declared before its window, so the window is destroyed first.
 * Checks that depend on background work wait for the global thread pool before they read a count.
 */
#include "app/configuration/sec_contact.h"
#include "app/research/sec_client.h"
#include "app/ui/window/kelvoro_window.h"
#include "support/fake_clock.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QThread>
#include <QThreadPool>
#include <QAbstractButton>
#include <QVBoxLayout>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>
#include <thread>

namespace {

using kelvoro::uitest::step_index;
using kelvoro::uitest::WindowHarness;
namespace configuration = kelvoro::configuration;
namespace security = kelvoro::security;
namespace watchlists = kelvoro::watchlists;

TEST(MainWindow, FirstStartOnAnEmptyDataFolder) {
    WindowHarness harness;
    auto window = harness.build(
        [&] {
            // Automatic refresh is off here so that the zero call count and the absent "refresh"
            // step below describe a window that was never asked to load.
            auto o = harness.options();
            o.auto_refresh = false;
            return o;
        }());
    EXPECT_EQ(window->current_symbol(), "AAPL");
    EXPECT_EQ(window->qt_window()->size(), QSize(1280, 820));
    EXPECT_EQ(window->qt_window()->windowTitle(), "Kelvoro");
    EXPECT_EQ(window->qt_window()->minimumSize(), QSize(1120, 700));
    // This baseline of one write recurs in the restore and page clamping tests: a count above one
    // there means that restoring a value was mistaken for a user's change.
    EXPECT_EQ(window->settings_writes(), 1) << "only the theme is written during construction";
    const auto saved = harness.saved_settings();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->theme, "dark");
    EXPECT_TRUE(window->watchlist_store().list().empty());
    EXPECT_TRUE(window->note_store().notes().empty());
    EXPECT_EQ(window->shell().controls().tabs->count(), 9);
    EXPECT_EQ(window->shell().controls().navigation->count(), 9);
    EXPECT_EQ(window->context().market_data, harness.market);
    // The timer is created and runs even with automatic refresh off; 10000 is the interval when no
    // settings file exists.
    ASSERT_TRUE(window->live_refresh_timer());
    EXPECT_TRUE(window->live_refresh_timer()->isActive());
    EXPECT_EQ(window->live_refresh_timer()->interval(), 10000);
    EXPECT_EQ(harness.market->calls, 0) << "no quote or history with automatic refresh off";
    // step_index gives -1 for a step that was never recorded.
    EXPECT_EQ(step_index(harness.steps, "refresh"), -1);
    const auto perf = window->performance_diagnostics();
    // A measurement may be empty, and an empty one does not equal 0.0, so this also requires the
    // count to have been recorded.
    EXPECT_EQ(perf.at("ui_thread_network_calls"), 0.0);
    EXPECT_TRUE(perf.at("ui_composition_ms").has_value());
    EXPECT_TRUE(perf.at("startup_interactive_ms").has_value());
}

TEST(MainWindow, ConstructionOrder) {
    WindowHarness harness;
    auto window = harness.build();
    // A reference, not a copy; the indexes below are positions in this list, so a smaller index
    // means an earlier step.
    const auto& s = harness.steps;
    const int root = step_index(s, "root_ui");
    const int restored = step_index(s, "restored");
    const int theme = step_index(s, "theme");
    const int wired = step_index(s, "wired");
    const int background = step_index(s, "background_services");
    const int local_paint = step_index(s, "local_paint");
    const int runtime = step_index(s, "runtime");
    const int hooks = step_index(s, "close_hooks");
    const int runtime_start = step_index(s, "runtime_start");
    const int refresh = step_index(s, "refresh");
    const int timer = step_index(s, "live_timer");
    // This one lower bound covers the whole chain. With root at 0 or more, each strict comparison
    // forces the next index higher, so a missing step, at -1, fails as the right-hand side of its
    // comparison.
    ASSERT_GE(root, 0);
    EXPECT_LT(root, restored);
    EXPECT_LT(restored, theme);
    EXPECT_LT(theme, wired) << "handlers connect only after the state they react to is restored";
    EXPECT_LT(wired, background);
    EXPECT_LT(background, local_paint);
    EXPECT_LT(local_paint, runtime);
    EXPECT_LT(runtime, hooks);
    EXPECT_LT(hooks, runtime_start) << "the live services start after the local paint and the close hooks";
    EXPECT_LT(runtime_start, refresh) << "local paint and close hooks come before the first refresh";
    EXPECT_LT(refresh, timer);
    // Only the presence of the two close hooks is checked here; the order above shows when they
    // were installed.
    EXPECT_EQ(window->qt_window()->runtime_close_interceptor != nullptr, true);
    EXPECT_EQ(window->qt_window()->runtime_close_callback != nullptr, true);
}

// Every text of the window's widgets, in widget order: what its first frame shows.
std::vector<std::string> shown_texts(kelvoro::ui::KelvoroWindow& window) {
    std::vector<std::string> texts;
    // findChildren walks the whole widget tree in a fixed order, so two windows built alike give
    // lists that can be compared element by element.
    for (QWidget* widget : window.qt_window()->findChildren<QWidget*>()) {
        const std::string name = widget->objectName().toStdString();
        // The first matching cast wins and other widget kinds are skipped. The object name goes in
        // front of the text so that a mismatch tells which widget differs.
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts.push_back(name + " label: " + label->text().toStdString());
        else if (auto* field = qobject_cast<QLineEdit*>(widget))
            texts.push_back(name + " field: " + field->text().toStdString());
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts.push_back(name + " button: " + button->text().toStdString());
    }
    return texts;
}

// A window built to be shown at once (the process entry's) with automatic refresh on: it is
// built with the same texts as one that starts its work at once, starts no quote, history or
// news work before its first frame, and starts it right after that frame.
TEST(MainWindow, AShownStartPaintsItsFirstFrameBeforeItsNetworkWorkStarts) {
    // Both windows read the same fake clocks, so a text derived from the time cannot differ
    // between them. The clocks are passed by address and are declared first, which keeps them
    // alive longer than either window.
    kelvoro::fakes::FakeUtcClock utc;
    kelvoro::fakes::FakeMonotonicClock monotonic;
    std::vector<std::string> texts_at_once;
    {
        // The inner block destroys the first window and its harness before the second pair is
        // made; only the collected texts survive it.
        WindowHarness harness;
        auto o = harness.options();
        o.clocks = kelvoro::ui::WindowClocks{&utc, &monotonic};
        auto window = harness.build(std::move(o));
        texts_at_once = shown_texts(*window);
        // The market is called from pool threads, so the count is settled only once the pool is
        // idle. waitForDone returns false if 30 seconds pass first, and the test then stops.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        EXPECT_GT(harness.market->calls, 0) << "the work starts while the window is built";
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    WindowHarness harness;
    // Starts at -1 so that a first_paint step that never came cannot pass for one that came with
    // zero calls.
    int calls_at_first_paint = -1;
    auto o = harness.options();
    o.clocks = kelvoro::ui::WindowClocks{&utc, &monotonic};
    o.hold_dispatch_until_first_paint = true;
    // The callback appends to harness.steps itself, because the step_index checks below read that
    // list. Both captured objects are declared before the window and so outlive it.
    o.on_step = [&harness, &calls_at_first_paint](std::string_view step) {
        harness.steps.emplace_back(step);
        // The count is taken inside the step, since work released just after the frame could
        // already have raised it by the time the event loop returns.
        if (step == "first_paint")
            calls_at_first_paint = harness.market->calls;
    };
    auto window = harness.build(std::move(o));
    EXPECT_EQ(shown_texts(*window), texts_at_once);
    // With the pool drained, a count of zero means that no call was started, not that one is still
    // on its way.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    EXPECT_EQ(harness.market->calls, 0);
    // Proves that work was requested and is being held. Without it, a window that never asked for
    // any data would also pass the zero check above.
    EXPECT_GT(window->context().dispatch_hold.held_count(), 0u);

    // Showing the window only queues the paint, so events must be pumped. The loop ends at the
    // release step, or after 500 rounds limited to 10 ms each, about 5 seconds at the longest.
    window->show();
    // Bounded: the offscreen platform exposes a shown window at once.
    for (int i = 0; i < 500 && step_index(harness.steps, "dispatch_released") < 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Needed before the order check: a missing first_paint would be -1 and would compare as
    // earlier than the release.
    ASSERT_GE(step_index(harness.steps, "first_paint"), 0);
    EXPECT_LT(step_index(harness.steps, "first_paint"), step_index(harness.steps, "dispatch_released"));
    EXPECT_EQ(calls_at_first_paint, 0);
    EXPECT_FALSE(window->context().dispatch_hold.holding());
    // The released work runs on the pool, so wait for it again before expecting calls; the event
    // rounds after that deliver queued results while the window still exists.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    EXPECT_GT(harness.market->calls, 0);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The live services start on the current provider, the current symbol and every symbol of every
// watchlist in store order; a streaming provider with a key gets its transport from the factory
// the window was given, and the shutdown closes it before the application goes.
TEST(MainWindow, RuntimeStartsOnTheProviderSymbolAndWatchlistsAndStopsAtShutdown) {
    // The number of transports is what tells the cases apart: none for yahoo, one for finnhub.
    struct Case {
        const char* provider;
        std::size_t transports;
    };
    for (const Case& item : {Case{"yahoo", 0}, Case{"finnhub", 1}}) {
        SCOPED_TRACE(item.provider);
        WindowHarness harness;
        {
            // The lists are written through a separate store that is gone before the window is
            // built, so the window has to load them from the data folder.
            watchlists::WatchlistStore store(harness.data_dir() / "watchlists.json");
            store.create("tech", "Tech");
            store.add_symbol("tech", "MSFT");
            store.add_symbol("tech", "NVDA");
            store.create("banks", "Banks");
            store.add_symbol("banks", "JPM");
        }
        configuration::AppSettings settings;
        settings.default_provider = item.provider;
        harness.write_settings(settings);
        // The key is saved in both cases, so the chosen provider alone decides whether a transport
        // is made.
        harness.credentials->save(
            security::ProviderCredentials("finnhub", {{"api_key", "test-key-0123456789"}}));
        auto window = harness.build([&] {
            auto o = harness.options();
            o.auto_refresh = false;
            return o;
        }());
        ASSERT_TRUE(window->runtime());
        auto& live = window->runtime()->live();
        EXPECT_EQ(live.provider(), item.provider);
        EXPECT_EQ(live.active_symbol(), "AAPL");
        // The active symbol comes first, then the lists in the order they were created: tech gives
        // MSFT and NVDA, banks gives JPM.
        EXPECT_EQ(live.subscription_plan().subscribed,
                  (std::vector<std::string>{"AAPL", "MSFT", "NVDA", "JPM"}));
        // An assertion that stops the test, because front() below needs the list to be non-empty
        // in the finnhub case.
        ASSERT_EQ(harness.transports.made.size(), item.transports);
        // A symbol change moves the live services with it.
        window->set_active_symbol("IBM", "watchlist");
        EXPECT_EQ(live.active_symbol(), "IBM");
        // IBM takes the first place and AAPL leaves the plan, since no watchlist contains it; the
        // watchlist symbols keep their order.
        EXPECT_EQ(live.subscription_plan().subscribed,
                  (std::vector<std::string>{"IBM", "MSFT", "NVDA", "JPM"}));

        // Shutdown is called directly rather than through the destructor, so the window and its
        // runtime can still be queried afterwards.
        window->_shutdown_runtime();
        EXPECT_TRUE(window->runtime()->is_shut_down());
        const int runtime_down = step_index(harness.steps, "shutdown.runtime");
        EXPECT_LT(step_index(harness.steps, "shutdown.persisted"), runtime_down);
        EXPECT_LT(runtime_down, step_index(harness.steps, "shutdown.application"));
        if (item.transports == 1) {
            // Exactly one close: a shutdown path that closed the transport twice would fail as
            // well as one that left it open.
            EXPECT_EQ(harness.transports.made.front()->closes, 1u);
        }
    }
}

// Values are restored into tabs, lists and combo boxes whose change handlers save settings. The
// single write holds only while those handlers connect after the restore, the order that
// ConstructionOrder checks.
TEST(MainWindow, RestoringSavesNothingAndStartsNoLoad) {
    WindowHarness harness;
    configuration::AppSettings settings;
    settings.theme = "light";
    settings.research_period = "quarterly";
    settings.last_page = 4;
    settings.window_x = 40; // without window_y the position is left alone
    settings.company_update_schedule = configuration::CompanyUpdateSchedule::off;
    settings.ticker_position = "bottom";
    settings.live_refresh_interval_ms = 1000;
    harness.write_settings(settings);
    auto window = harness.build();
    EXPECT_EQ(window->settings_writes(), 1);
    EXPECT_EQ(window->shell().controls().tabs->currentIndex(), 4);
    EXPECT_EQ(window->shell().controls().navigation->currentRow(), 4);
    // Combo boxes are compared by item data where they have it, because the saved value is the
    // data and the visible text may differ.
    EXPECT_EQ(window->research_page().controls().research_period_combo->currentData().toString(), "quarterly");
    EXPECT_EQ(window->settings_page().controls().theme_combo->currentText(), "light");
    EXPECT_EQ(window->settings_page().controls().company_update_schedule_combo->currentData().toString(), "off");
    EXPECT_EQ(window->settings_page().controls().refresh_interval_combo->currentData().toLongLong(), 1000);
    EXPECT_EQ(window->live_refresh_timer()->interval(), 1000);
    EXPECT_EQ(window->effective_theme(), "light");
    // The theme write during construction must carry the other settings along; a write from
    // defaults would lose the saved page.
    EXPECT_EQ(harness.saved_settings()->last_page, 4);
    // "bottom" places the ribbon in the layout slot directly after the tabs.
    EXPECT_EQ(window->shell().controls().root_layout->indexOf(window->shell().controls().ticker_ribbon), window->shell().controls().root_layout->indexOf(window->shell().controls().tabs) + 1);
}

TEST(MainWindow, LastPageIsClamped) {
    struct Case {
        std::int64_t saved;
        int shown;
    };
    // There are nine pages, so valid indexes run from 0 to 8: 12 becomes 8, -1 becomes 0, and 4 is
    // kept.
    for (const Case& c : {Case{12, 8}, Case{-1, 0}, Case{4, 4}}) {
        SCOPED_TRACE(c.saved);
        WindowHarness harness;
        auto o = harness.options();
        configuration::AppSettings settings;
        settings.last_page = c.saved;
        // The settings are handed over in the application options here, with no settings file
        // written first.
        o.application_options.settings = settings;
        auto window = harness.build(std::move(o));
        EXPECT_EQ(window->shell().controls().tabs->currentIndex(), c.shown);
        EXPECT_EQ(window->shell().controls().navigation->currentRow(), c.shown);
        // Clamping does not save the corrected page; the one write is the usual one from
        // construction.
        EXPECT_EQ(window->settings_writes(), 1);
    }
}

TEST(MainWindow, NavigationShortcutsAndHeaderButtons) {
    WindowHarness harness;
    auto window = harness.build();
    // The size is asserted first because the lines below index into the list.
    ASSERT_EQ(window->shortcuts().size(), 11u);
    EXPECT_EQ(window->shortcuts()[0]->key(), QKeySequence("Ctrl+K"));
    EXPECT_EQ(window->shortcuts()[1]->key(), QKeySequence("Ctrl+R"));
    EXPECT_EQ(window->shortcuts()[5]->key(), QKeySequence("Ctrl+4"));
    // Emitting the signal runs the connected handler without key events, which would need a shown
    // and focused window. Ctrl+4 opens tab 3 because tabs count from zero.
    emit window->shortcuts()[5]->activated();
    EXPECT_EQ(window->shell().controls().tabs->currentIndex(), 3);
    EXPECT_EQ(window->shell().controls().navigation->currentRow(), 3);
    EXPECT_EQ(harness.saved_settings()->last_page, 3);

    // The opposite direction: selecting a row in the list moves the tabs and saves the page, just
    // as the shortcut moved both.
    window->shell().controls().navigation->setCurrentRow(5);
    EXPECT_EQ(window->shell().controls().tabs->currentIndex(), 5);
    EXPECT_EQ(harness.saved_settings()->last_page, 5);

    ASSERT_EQ(window->shell().controls().header_buttons.size(), 3u);
    window->shell().controls().header_buttons[0]->click();
    window->shell().controls().header_buttons[1]->click();
    EXPECT_EQ(window->shell().controls().tabs->currentIndex(), 5) << "Notifications and Help do nothing";
    window->shell().controls().header_buttons[2]->click();
    EXPECT_EQ(window->shell().controls().tabs->currentIndex(), 8);
    EXPECT_EQ(harness.saved_settings()->last_page, 8);

    // The window is never shown here, so isVisible would be false for any child. isVisibleTo asks
    // whether the tab bar would appear if the window were shown.
    EXPECT_FALSE(window->shell().controls().tabs->tabBar()->isVisibleTo(window->qt_window()));
    ASSERT_NE(window->search_box().completer(), nullptr);
    // The unfiltered mode makes Qt show every entry of the completer's model, without dropping
    // those that do not begin with the typed text.
    EXPECT_EQ(window->search_box().completer()->completionMode(), QCompleter::UnfilteredPopupCompletion);
    EXPECT_EQ(window->search_box().completer()->caseSensitivity(), Qt::CaseInsensitive);
    EXPECT_EQ(window->shell().controls().active_symbol_input->completer(), window->search_box().completer());
}

TEST(MainWindow, HiddenRibbonIsNeitherPlacedNorVisible) {
    WindowHarness harness;
    configuration::AppSettings settings;
    settings.ticker_position = "hidden";
    harness.write_settings(settings);
    auto window = harness.build();
    // The window must be shown, as a child of an unshown window is never visible and the last
    // check would prove nothing.
    window->show();
    // indexOf returns -1 for a widget that is not in the layout.
    EXPECT_EQ(window->shell().controls().root_layout->indexOf(window->shell().controls().ticker_ribbon), -1);
    EXPECT_FALSE(window->shell().controls().ticker_ribbon->isVisible());
}

TEST(MainWindow, ThemeSelectorAppliesAndSaves) {
    WindowHarness harness;
    auto window = harness.build();
    // Writes are counted from here, so the check below measures the selector's own save and not
    // those of construction.
    const int writes = window->settings_writes();
    window->settings_page().controls().theme_combo->setCurrentText("light");
    EXPECT_EQ(window->effective_theme(), "light");
    EXPECT_EQ(harness.saved_settings()->theme, "light");
    EXPECT_EQ(window->settings_writes(), writes + 1);
    // Looks for a colour in the applied style sheet, which shows that the theme reached the window
    // and not just the stored preference.
    EXPECT_TRUE(window->qt_window()->styleSheet().contains("#eef3f8"));
    // A scheme change is ignored unless the preference is "system", and never saves.
    window->_on_system_color_scheme_changed(2LL);
    EXPECT_EQ(window->effective_theme(), "light");
    window->settings_page().controls().theme_combo->setCurrentText("system");
    // Taken after choosing "system", which is itself a saved change; the two scheme changes that
    // follow must add nothing to it. Scheme 1 gives light and 2 gives dark.
    const int after_system = window->settings_writes();
    window->_on_system_color_scheme_changed(1LL);
    EXPECT_EQ(window->effective_theme(), "light");
    window->_on_system_color_scheme_changed(2LL);
    EXPECT_EQ(window->effective_theme(), "dark");
    EXPECT_EQ(window->settings_writes(), after_system);
    // The file keeps the preference "system", not the dark theme it currently resolves to; saving
    // the result would stop the window from following later scheme changes.
    EXPECT_EQ(harness.saved_settings()->theme, "system");
}

TEST(MainWindow, ObjectNamesAndProperties) {
    WindowHarness harness;
    auto window = harness.build();
    QWidget* root = window->qt_window()->centralWidget();
    struct Named {
        const char* name;
        int at_least;
    };
    // Every page, built now: the others are built when first shown.
    for (int index = 0; index < kelvoro::ui::PAGE_COUNT; ++index)
        window->page(index);
    // The counts are lower bounds, so adding a widget that shares a name does not break the test,
    // while removing or renaming one can.
    for (const Named& n : std::initializer_list<Named>{{"workstation_root", 1},
                                                       {"active_symbol_header", 1},
                                                       {"brand_label", 1},
                                                       {"search_mark", 1},
                                                       {"global_symbol_search", 1},
                                                       {"global_search_action", 1},
                                                       {"header_utility", 3},
                                                       {"navigation_rail", 1},
                                                       {"primary_navigation", 1},
                                                       {"rail_footer", 1},
                                                       {"ticker_ribbon", 1},
                                                       {"status_footer", 1},
                                                       {"offline_banner", 1},
                                                       {"surface_heading", 7},
                                                       {"surface_title", 8},
                                                       {"surface_subtitle", 7},
                                                       {"surface_scroll", 8}, // every page but Research, whose Overview scrolls on its own
                                                       {"card_title", 5},
                                                       {"company_identity", 1},
                                                       {"symbol_avatar", 1},
                                                       {"open_data_providers_button", 1},
                                                       {"market_provider_mode_selector", 1}}) {
        SCOPED_TRACE(n.name);
        QList<QWidget*> found = root->findChildren<QWidget*>(QString::fromLatin1(n.name));
        // findChildren searches below the root and leaves out the root itself, so the root is
        // added by hand when it bears the name.
        if (root->objectName() == QLatin1String(n.name))
            found.append(root);
        EXPECT_GE(found.size(), n.at_least);
    }
    EXPECT_EQ(window->shell().controls().global_search_action->property("primary").toBool(), true);
    EXPECT_EQ(window->shell().controls().active_symbol_input->placeholderText(), "Search symbols or companies...");
    EXPECT_EQ(window->shell().controls().active_symbol_input->maximumWidth(), 720);
    const auto cards = root->findChildren<QFrame*>();
    // A frame without the property yields an invalid variant, which converts to false, so only
    // marked cards are counted.
    const auto card_count = std::count_if(cards.begin(), cards.end(),
                                          [](QFrame* f) { return f->property("dashboardCard").toBool(); });
    EXPECT_GE(card_count, 10);
    // Shared controls carry their first texts; labels take outside text as plain text only.
    EXPECT_EQ(window->settings_page().controls().data_providers_btn->text(), "Open Data Providers && API Keys");
    // The constructor's local paint has replaced the start text: the store holds nothing for
    // AAPL, so its identity is the symbol alone.
    EXPECT_EQ(window->market_page().controls().market_company_text->text(), "AAPL  \u2022  AAPL  \u2022  Sector N/A");
    EXPECT_EQ(window->market_page().controls().market_company_text->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->live_trader_page().controls().live_provider_text->text(), "Yahoo Finance");
    EXPECT_EQ(window->market_page().controls().provider_combo->itemText(0), "Smart Search (Recommended)");
    EXPECT_EQ(window->live_trader_page().controls().live_candle_interval->count(), 6);
    // Index 5 is the last of the six intervals.
    EXPECT_EQ(window->live_trader_page().controls().live_candle_interval->itemData(5).toInt(), 300);
    EXPECT_TRUE(window->shell().controls().shell_market_state_text->text().startsWith("MARKET "));
    // Either state is accepted, since this test sets no clock and so does not fix the market
    // hours.
    const QString state = window->shell().controls().shell_market_state_text->property("marketState").toString();
    EXPECT_TRUE(state == "open" || state == "closed") << state.toStdString();
}

TEST(MainWindow, SecContactWithoutAtSignIsRefused) {
    WindowHarness harness;
    auto o = harness.options();
    // There is no '@' in this value, which is what the refusal depends on.
    o.sec_user_agent = "Kelvoro/1.3 Pellowan";
    // Caught by hand rather than with EXPECT_THROW so that the message can be compared too. FAIL
    // returns from the test if the build succeeds.
    try {
        harness.build(std::move(o));
        FAIL() << "the research client must refuse a User-Agent without a contact";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), kelvoro::research::SEC_USER_AGENT_REFUSED.data());
    }
    struct Case {
        std::optional<std::string> environment;
        std::string expected;
    };
    const std::string built_in(configuration::built_in_sec_contact_email());
    // No value and a value without '@' both fall back to the built-in address, while a usable
    // address is kept with its surrounding spaces trimmed.
    for (const Case& c : {Case{std::nullopt, built_in}, Case{"nobody", built_in}, Case{" ops@example.com ",
                                                                                          "ops@example.com"}})
        EXPECT_EQ(configuration::resolve_sec_contact_email(c.environment), c.expected);
    // The fallback needs an '@' of its own, or a User-Agent made from it would lack the contact
    // that the client demands.
    EXPECT_NE(built_in.find('@'), std::string::npos);
    EXPECT_EQ(kelvoro::research::sec_user_agent("a@b.c"), "Kelvoro/1.3 Pellowan a@b.c");
}

TEST(MainWindow, GuiThreadWatchCountsOnlyGuiThreadCalls) {
    kelvoro::ui::GuiThreadWatch watch;
    // The test body runs on the thread that created the QApplication, so the worker stands for any
    // other thread. It is joined before the count is read.
    std::thread worker([&] { watch.check(); });
    worker.join();
    EXPECT_EQ(watch.count(), 0);
    watch.check();
    EXPECT_EQ(watch.count(), 1);
}

} // namespace

namespace {

TEST(MainWindow, PositionNeedsBothCoordinates) {
    struct Case {
        std::optional<std::int64_t> x;
        std::optional<std::int64_t> y;
        bool moved;
    };
    // The two incomplete cases must not end up at (40, 30); only the complete pair moves the
    // window there.
    for (const Case& c : {Case{40, std::nullopt, false}, Case{std::nullopt, 30, false}, Case{40, 30, true}}) {
        WindowHarness harness;
        auto o = harness.options();
        configuration::AppSettings settings;
        settings.window_x = c.x;
        settings.window_y = c.y;
        o.application_options.settings = settings;
        auto window = harness.build(std::move(o));
        EXPECT_EQ(window->qt_window()->pos() == QPoint(40, 30), c.moved);
    }
}

TEST(MainWindow, GivenApplicationIsUsedAndItsOwnCredentialsKept) {
    WindowHarness harness;
    auto o = harness.options();
    auto app_options = o.application_options;
    // Two different stores are in play: this one belongs to the application, and the empty one set
    // on the window options below must not replace it.
    app_options.credential_store = harness.credentials;
    auto application = std::make_shared<kelvoro::application::KelvoroApplication>(app_options);
    o.application = application;
    o.credential_store = std::make_shared<kelvoro::testsupport::InMemoryCredentialStore>();
    auto window = harness.build(std::move(o));
    EXPECT_EQ(window->app(), application);
    // Compares addresses, because an equal but separate store would mean that the application's
    // own one had been swapped.
    EXPECT_EQ(&window->app()->credential_store(), harness.credentials.get());
}

TEST(MainWindow, UnknownSavedResearchPeriodKeepsTheFirstItem) {
    WindowHarness harness;
    auto o = harness.options();
    configuration::AppSettings settings;
    settings.research_period = "monthly";
    o.application_options.settings = settings;
    auto window = harness.build(std::move(o));
    // Qt uses index -1 for a combo box with no selection, so 0 shows that the unknown value
    // "monthly" left the first item chosen instead of clearing the box.
    EXPECT_EQ(window->research_page().controls().research_period_combo->currentIndex(), 0);
}

} // namespace
