/*
 * Drives a whole window through closes, exits and quits, and checks that each path which should
 * end it runs the shutdown once, while a close with a tray only hides it. The evidence is what the
 * harness collects: the ordered step names, the fake tray's state and the settings written to
 * disk. Tests that need a running event loop go through run_loop, which cannot hang. The handler
 * tests then throw from slots, timers and posted callables, and check when a bridge delivers or
 * drops a post and how timer delays are clamped.
 */
#include "app/adapters/qt_schedule.h"
#include "app/adapters/runtime_bridge.h"
#include "app/ui/guarded.h"
#include "app/ui/window/kelvoro_window.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using kelvoro::uitest::step_index;
using kelvoro::uitest::WindowHarness;

int count_of(const std::vector<std::string>& steps, std::string_view name) {
    return static_cast<int>(std::count(steps.begin(), steps.end(), name));
}

// Runs the application's loop until `body` (scheduled at once) lets it end; a guard timer ends a
// loop nothing ended with 99.
int run_loop(const std::function<void()>& body) {
    // Queued rather than called, because an exit requested before exec() starts has no effect. The
    // body has to run inside the loop it is meant to end.
    QTimer::singleShot(0, qApp, body);
    // Local to this call, so it is gone when the loop returns and cannot end a later loop. Its
    // code 99 differs from the 0 of a normal exit.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    return QApplication::exec();
}

TEST(WindowLifecycle, CloseWithTrayHidesAndKeepsRunning) {
    WindowHarness harness;
    auto window = harness.build();
    window->show();
    // close() returns false when the window refuses the close event, which is how the tray case
    // differs from a real close.
    EXPECT_FALSE(window->qt_window()->close());
    EXPECT_FALSE(window->qt_window()->isVisible());
    EXPECT_EQ(harness.tray->icon->messages.size(), 1u);
    EXPECT_FALSE(window->shutdown_complete());
    EXPECT_TRUE(window->live_refresh_timer()->isActive()) << "the live refresh keeps ticking while hidden";
    window->qt_window()->show();
    // A second round of show and close. The window hides again, but the message count stays at 1.
    EXPECT_FALSE(window->qt_window()->close());
    EXPECT_EQ(harness.tray->icon->messages.size(), 1u) << "the notice shows once per run";
}

TEST(WindowLifecycle, AutomationVariableDecidesByExactTrimmedOne) {
    struct Case {
        const char* value;
        bool exits;
    };
    // Only " 1 " matches, as "1" once trimmed. Words that usually mean yes do not count, and those
    // windows go to the tray as usual.
    for (const Case& c : {Case{" 1 ", true}, Case{"yes", false}, Case{"true", false}}) {
        SCOPED_TRACE(c.value);
        WindowHarness harness;
        harness.environment["KELVORO_AUTOMATION_EXIT_ON_CLOSE"] = c.value;
        auto window = harness.build();
        window->show();
        const bool closed = window->qt_window()->close();
        EXPECT_EQ(closed, c.exits);
        EXPECT_EQ(window->shutdown_complete(), c.exits);
    }
}

TEST(WindowLifecycle, WithoutTrayTheCloseShutsDownOnce) {
    WindowHarness harness;
    // Set before the window is built, so the window never has a tray to hide in and its close is
    // accepted.
    harness.tray->tray = false;
    auto window = harness.build();
    window->show();
    EXPECT_TRUE(window->qt_window()->close());
    EXPECT_EQ(count_of(harness.steps, "shutdown.begin"), 1);
    EXPECT_EQ(harness.tray->quit_on_last_window_closed, true);
    // The quit signal normally follows the last close, so it reaches a window that has already
    // shut down. The count must stay at 1.
    window->_on_application_about_to_quit();
    EXPECT_EQ(count_of(harness.steps, "shutdown.begin"), 1);
}

TEST(WindowLifecycle, ExitTwiceEndsTheLoopOnce) {
    WindowHarness harness;
    auto window = harness.build();
    window->show();
    const int code = run_loop([&] {
        // Both calls run in one handler, so the second arrives before the loop has had a chance to
        // act on the first.
        window->exit_application();
        window->exit_application();
    });
    EXPECT_EQ(code, 0) << "exit ends the loop even though the tray would intercept closes";
    EXPECT_EQ(count_of(harness.steps, "shutdown.begin"), 1);
    EXPECT_TRUE(harness.tray->icon->hides >= 1);
    EXPECT_TRUE(window->tray_controller()->state().exit_requested);
    // The persisted state has the saved size floor.
    const auto saved = harness.saved_settings();
    ASSERT_TRUE(saved);
    EXPECT_GE(saved->window_width, 1120);
    EXPECT_GE(saved->window_height, 700);
}

// Covers a quit that comes from the application, with no close and no exit_application before it.
// Tab 6 is selected first so that the saved page shows the state was stored on this path too.
TEST(WindowLifecycle, AboutToQuitAloneShutsDownOnce) {
    WindowHarness harness;
    auto window = harness.build();
    window->shell().controls().tabs->setCurrentIndex(6);
    window->_on_application_about_to_quit();
    window->_on_application_about_to_quit();
    EXPECT_EQ(count_of(harness.steps, "shutdown.begin"), 1);
    EXPECT_EQ(count_of(harness.steps, "shutdown.application"), 1);
    EXPECT_TRUE(window->tray_controller()->state().exit_requested);
    EXPECT_EQ(harness.saved_settings()->last_page, 6);
    EXPECT_FALSE(window->live_refresh_timer()->isActive());
}

TEST(WindowLifecycle, SavedSizeNeverBelowTheFloor) {
    WindowHarness harness;
    auto window = harness.build();
    // Qt holds a resize to the window's minimum size. Lowering it first lets 800 by 600 take
    // effect, so the saved 1120 by 700 comes from the floor applied when saving.
    window->qt_window()->setMinimumSize(100, 100);
    window->qt_window()->resize(800, 600);
    window->_shutdown_runtime();
    const auto saved = harness.saved_settings();
    EXPECT_EQ(saved->window_width, 1120);
    EXPECT_EQ(saved->window_height, 700);
}

TEST(WindowLifecycle, FailingPersistStepStillShutsDownAndQuits) {
    WindowHarness harness;
    auto window = harness.build();
    window->show();
    // A folder where settings.json must go: the save fails on rename.
    std::filesystem::remove(harness.settings_file());
    // The old file has to be removed first, as a folder cannot be made over it. The child keeps
    // the folder from being empty, so a rename cannot replace it.
    std::filesystem::create_directories(harness.settings_file() / "blocker");
    const int code = run_loop([&] { window->exit_application(); });
    EXPECT_EQ(code, 0);
    // The failed save is the window's own to report (it ends no step of the shutdown).
    ASSERT_TRUE(window->settings_write_failure());
    EXPECT_NE(window->settings_write_failure()->find(harness.settings_file().string()), std::string::npos)
        << *window->settings_write_failure();
    EXPECT_EQ(count_of(harness.steps, "shutdown.application"), 1);
    EXPECT_EQ(count_of(harness.steps, "shutdown.end"), 1);
    EXPECT_FALSE(window->live_refresh_timer()->isActive());
}

// A bare RuntimeMainWindow with nothing attached to it must accept the close like any ordinary
// window.
TEST(WindowLifecycle, CloseBeforeHooksClosesWithoutShutdown) {
    kelvoro::ui::RuntimeMainWindow window;
    window.show();
    EXPECT_TRUE(window.close());
}

// A throw from a slot, a timer callback and a posted callable ends only that handler.
TEST(HandlerGuards, ThrowsEndTheHandlerNotTheProgram) {
    // The count may already hold failures from earlier tests, so the checks below look only at the
    // increase.
    const long before = kelvoro::ui::handler_failure_count();
    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked, &button,
                     kelvoro::ui::guarded("test.slot", [](bool) { throw std::runtime_error("slot"); }));
    // click() calls the slot before it returns, so the first of the three expected failures is
    // already counted here.
    button.click();

    QObject context;
    auto schedule = kelvoro::adapters::qt_schedule(
        &context, [](std::function<void()> fn) { return kelvoro::ui::guarded_function("test.timer", std::move(fn)); });
    bool after_timer = false;
    schedule(std::chrono::milliseconds(0), [] { throw std::logic_error("timer"); });
    // A negative delay must still fire. This callback also shows that a throw in one timer does
    // not stop another.
    schedule(std::chrono::milliseconds(-5), [&] { after_timer = true; });

    kelvoro::adapters::RuntimeBridge bridge(
        [](const kelvoro::adapters::RuntimeBridge::Callable& fn) { kelvoro::ui::run_guarded("test.post", fn); });
    auto post = bridge.post_function();
    std::atomic<bool> delivered{false};
    // Posting from another thread queues the callables for the bridge's thread. join() only
    // ensures they were posted; they run in the processEvents loop below.
    std::thread worker([&] {
        post([] { throw std::runtime_error("posted"); });
        post([&] { delivered = true; });
    });
    worker.join();
    // Until all three handlers ran, however slowly this machine delivers them; a fixed wait let a
    // loaded run end before the timers came due.
    const QDeadlineTimer deadline(10000);
    while ((!after_timer || !delivered || kelvoro::ui::handler_failure_count() < before + 3) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(after_timer);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(kelvoro::ui::handler_failure_count(), before + 3);
}

TEST(HandlerGuards, PostsAfterTheBridgeAreDropped) {
    // Declared outside the block so that it outlives the bridge and can be called after the bridge
    // is gone.
    std::function<void(std::function<void()>)> post;
    std::atomic<int> runs{0};
    {
        kelvoro::adapters::RuntimeBridge bridge;
        post = bridge.post_function();
        post([&] { ++runs; }); // on the bridge's thread: runs at once
        EXPECT_EQ(runs, 1);
        // Unlike the direct call above, this one is queued. The bridge closes before events are
        // processed, so `runs` stays at 1.
        std::thread worker([&] { post([&] { ++runs; }); });
        worker.join();
        bridge.close(); // the queued one is dropped on delivery
        QCoreApplication::processEvents();
    }
    // The bridge no longer exists here. Calling the kept function must be harmless and deliver
    // nothing.
    std::thread late([&] { post([&] { ++runs; }); });
    late.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

// Negative delays become 0 and 1'000'000'000'000 stops at INT_MAX, 2147483647. A double outside
// the range of int has no defined conversion, so 1e300 and NaN need their own handling before the
// cast. Fractions are cut off, so 12.9 gives 12.
TEST(HandlerGuards, TimerMillisecondsAreClamped) {
    EXPECT_EQ(kelvoro::adapters::clamp_timer_ms(std::int64_t{-1}), 0);
    EXPECT_EQ(kelvoro::adapters::clamp_timer_ms(std::int64_t{1'000'000'000'000}), INT_MAX);
    EXPECT_EQ(kelvoro::adapters::clamp_timer_ms(1e300), INT_MAX);
    EXPECT_EQ(kelvoro::adapters::clamp_timer_ms(std::nan("")), 0);
    EXPECT_EQ(kelvoro::adapters::clamp_timer_ms(12.9), 12);
}

} // namespace
