/*
 * Runs the tray controller against a fake backend and a real widget, so that closing, reopening
 * and exiting can be checked without a desktop tray. install creates the icon and its actions,
 * after which intercept_close decides whether a close only hides the window. The fake's flags
 * stand for the state of the desktop and the application, and its icon records what the controller
 * did. Once an exit has been requested, the controller no longer hides or restores the window.
 */
#include "app/ui/system_tray.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QWidget>

#include <memory>

namespace {

using kelvoro::ui::SystemTrayController;
using kelvoro::ui::TrayIcon;
using kelvoro::ui::TrayLifecycleState;
using kelvoro::uitest::FakeTrayBackend;

TEST(TrayLifecycleState, ShouldHideOnClose) {
    struct Case {
        bool available;
        bool closing;
        bool exit_requested;
        bool hide;
    };
    // Only the first row hides: a tray is there, the application is not closing and no exit was
    // requested. Each other row breaks at least one of these conditions.
    for (const Case& c : {Case{true, false, false, true}, Case{false, false, false, false},
                          Case{true, true, false, false}, Case{true, false, true, false},
                          Case{false, true, true, false}}) {
        TrayLifecycleState state;
        // The exit request is remembered in the state object, while the other two conditions are
        // passed in with each question.
        if (c.exit_requested)
            state.request_exit();
        EXPECT_EQ(state.should_hide_on_close(c.available, c.closing), c.hide)
            << c.available << c.closing << c.exit_requested;
    }
}

class TrayControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window has to be visible at the start, because a close of a hidden window is not
        // intercepted.
        window.resize(200, 100);
        window.show();
    }
    SystemTrayController make() {
        // The controller gets the window's address and a callback that captures the fixture, so it
        // must not outlive either. The tests keep it as a local variable.
        return SystemTrayController(&window, backend, QIcon(), [this] { ++exits; });
    }
    QWidget window;
    std::shared_ptr<FakeTrayBackend> backend = std::make_shared<FakeTrayBackend>();
    int exits = 0;
};

TEST_F(TrayControllerTest, FirstCloseHidesWithOneBalloonSecondWithout) {
    SystemTrayController tray = make();
    ASSERT_TRUE(tray.install());
    EXPECT_EQ(backend->icon->tool_tip, "Kelvoro");
    ASSERT_NE(tray.open_action(), nullptr);
    EXPECT_EQ(tray.open_action()->text(), "Open Kelvoro");
    EXPECT_EQ(tray.exit_action()->text(), "Exit Kelvoro");
    EXPECT_TRUE(tray.install()); // idempotent
    EXPECT_EQ(backend->icons_made, 1);

    EXPECT_TRUE(tray.intercept_close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(backend->quit_on_last_window_closed, false);
    ASSERT_EQ(backend->icon->messages.size(), 1u);
    EXPECT_EQ(backend->icon->messages[0].first, "Kelvoro is still running");
    EXPECT_EQ(backend->icon->messages[0].second, "Use the tray icon to reopen Kelvoro or choose Exit Kelvoro.");

    // Calls the handler that the controller put on the icon, as a click on the tray would.
    backend->icon->activated(TrayIcon::Activation::trigger);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(tray.intercept_close());
    // Still one message: the balloon belongs to the first hiding only, even though the window was
    // reopened in between.
    EXPECT_EQ(backend->icon->messages.size(), 1u);
    EXPECT_FALSE(tray.intercept_close()) << "an already hidden window closes";
}

TEST_F(TrayControllerTest, ClosingApplicationAndNoTrayLetTheCloseGoOn) {
    {
        // The inner scope ends this controller before the backend is changed for the next one.
        SystemTrayController tray = make();
        ASSERT_TRUE(tray.install());
        backend->closing = true;
        EXPECT_FALSE(tray.intercept_close());
        EXPECT_TRUE(window.isVisible());
    }
    backend->closing = false;
    backend->tray = false;
    SystemTrayController tray = make();
    EXPECT_FALSE(tray.install());
    EXPECT_FALSE(tray.intercept_close());
    // Without a tray a hidden window could not be reached again, so closing the last window has to
    // end the application.
    EXPECT_EQ(backend->quit_on_last_window_closed, true);
    EXPECT_FALSE(tray.show_message("t", "m"));
    // A tray that appears later is taken up at the next close.
    backend->tray = true;
    // intercept_close tries the installation again by itself, so no second call of install is
    // needed.
    EXPECT_TRUE(tray.intercept_close());
    EXPECT_NE(tray.tray_icon(), nullptr);
}

TEST_F(TrayControllerTest, MissingFactoryInstallsNothing) {
    backend->icon_factory = false;
    SystemTrayController tray = make();
    EXPECT_FALSE(tray.install());
    EXPECT_EQ(tray.tray_icon(), nullptr);
}

TEST_F(TrayControllerTest, ExitOnceAndInertAfterwards) {
    SystemTrayController tray = make();
    ASSERT_TRUE(tray.install());
    // Four ways to ask for the exit follow one another, and the callback still runs once.
    tray.exit_action()->trigger();
    tray.exit_action()->trigger();
    tray.request_exit();
    tray.prepare_for_application_exit();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(backend->icon->visible);
    // Hidden first, so that an open action or a double click that still worked would show the
    // window and be noticed.
    window.hide();
    tray.open_action()->trigger();
    backend->icon->activated(TrayIcon::Activation::double_click);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(tray.show_message("t", "m"));
    EXPECT_FALSE(tray.intercept_close());
}

TEST_F(TrayControllerTest, RestoreBringsAMinimisedWindowBackNormal) {
    SystemTrayController tray = make();
    ASSERT_TRUE(tray.install());
    // A minimised window still counts as visible in Qt, so restore has to clear the minimised
    // state and not merely show the window.
    window.showMinimized();
    tray.restore();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    backend->icon->activated(TrayIcon::Activation::context); // no effect either way
    EXPECT_TRUE(tray.show_message("Alert", "AAPL halted"));
    EXPECT_EQ(backend->icon->messages.back().first, "Alert");
}

} // namespace
