// The scrolling pages under the user's hands: the wheel over a selector or spin box that does
// not have the focus scrolls the page and leaves the value alone (with the focus it changes it),
// and the scroll range follows the page's content when a label grows after the first layout,
// also while another page is shown. A page says it is opaque once shown, so the window leaves its
// area unpainted under it, whether the theme came before the page was first shown or after.
#include "app/ui/pages/settings_page.h"
#include "app/ui/shell/workstation_shell.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QWheelEvent>

#include <string>
#include <vector>

namespace kelvoro::ui {
namespace {

constexpr const char* PAGE_NAMES[PAGE_COUNT] = {"market", "live-trader", "research", "watchlists", "scanner",
                                               "alerts",  "notes",       "exports",  "settings"};

class PageScrolling : public ::testing::Test {
protected:
    void SetUp() override {
        KelvoroWindowOptions options = harness.options();
        options.auto_refresh = false;
        options.build_pages_when_idle = false;
        window = harness.build(std::move(options));
        window->qt_window()->resize(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);
        window->show();
        settle();
    }

    static void settle() {
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
    }

    QWidget* show_page(int index) {
        window->shell().controls().tabs->setCurrentIndex(index);
        settle();
        return window->page(index);
    }

    static QScrollArea* scroll_of(QWidget* page) {
        return page->findChild<QScrollArea*>(QStringLiteral("surface_scroll"));
    }

    // A wheel notch as the pointer turns it over `target` (down: towards the page's end).
    static void wheel(QWidget* target, bool down) {
        const QPointF at = QPointF(target->rect().center());
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &event);
    }

    static QString value_of(QWidget* control) {
        if (auto* combo = qobject_cast<QComboBox*>(control))
            return QString::number(combo->currentIndex());
        return static_cast<QAbstractSpinBox*>(control)->text();
    }

    // The notch that can change the value: down unless the value is already at its end.
    static bool changing_direction(QWidget* control) {
        if (auto* combo = qobject_cast<QComboBox*>(control))
            return combo->currentIndex() < combo->count() - 1;
        if (auto* spin = qobject_cast<QSpinBox*>(control))
            return spin->value() > spin->minimum();
        auto* spin = static_cast<QDoubleSpinBox*>(control);
        return spin->value() > spin->minimum();
    }

    uitest::WindowHarness harness;
    std::unique_ptr<KelvoroWindow> window;
};

TEST_F(PageScrolling, TheWheelOverAnUnfocusedSelectorScrollsThePage) {
    int pages_with_controls = 0;
    int pages_scrolled = 0;
    for (int index = 0; index < PAGE_COUNT; ++index) {
        SCOPED_TRACE(PAGE_NAMES[index]);
        QWidget* page = show_page(index);
        std::vector<QWidget*> controls;
        for (QComboBox* combo : page->findChildren<QComboBox*>())
            controls.push_back(combo);
        for (QAbstractSpinBox* spin : page->findChildren<QAbstractSpinBox*>())
            controls.push_back(spin);
        if (controls.empty())
            continue;
        ++pages_with_controls;
        for (QWidget* control : controls) {
            SCOPED_TRACE(control->objectName().toStdString() + " " + control->metaObject()->className());
            EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus) << "focus by click or keyboard, not by the wheel";
            // A control on a sub-tab not shown cannot take the focus; the wheel never meets it.
            if (!control->isEnabled() || !control->isVisible())
                continue;
            // The scrolling surface that holds the control (a page may nest one in a sub-tab, or
            // keep a selector in a heading above it: that one only keeps its value).
            QAbstractScrollArea* area = nullptr;
            for (QWidget* parent = control->parentWidget(); parent && !area; parent = parent->parentWidget())
                area = qobject_cast<QAbstractScrollArea*>(parent);
            QScrollBar* bar = area ? area->verticalScrollBar() : nullptr;
            if (bar)
                bar->setValue(0);
            window->shell().controls().active_symbol_input->setFocus();
            ASSERT_FALSE(control->hasFocus());
            const QString before = value_of(control);
            wheel(control, true);
            settle();
            EXPECT_EQ(value_of(control), before) << "the setting under the pointer stays";
            if (bar && bar->maximum() > 0) {
                EXPECT_GT(bar->value(), 0) << "the page scrolled";
                ++pages_scrolled;
            }

            // With the focus, the wheel changes the value as it always did.
            control->setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(control->hasFocus());
            const QString focused_before = value_of(control);
            wheel(control, changing_direction(control));
            settle();
            EXPECT_NE(value_of(control), focused_before);
            window->shell().controls().active_symbol_input->setFocus();
            // The page may have been rebuilt meanwhile (a theme change re-polishes it): look again.
            if (!window->page(index)->isAncestorOf(control))
                break;
        }
    }
    EXPECT_GE(pages_with_controls, 5);
    EXPECT_GT(pages_scrolled, 0);
}

TEST_F(PageScrolling, SettingsScrollRangeReachesTheLastCardAfterALabelGrew) {
    struct Case {
        const char* name;
        bool page_hidden_while_growing;
    };
    const Case cases[] = {{"grown while the page is shown", false}, {"grown while another page is shown", true}};
    window->qt_window()->resize(1280, 820);
    settle();
    const int settings_index = page_index(PageId::settings);
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ++round;
        show_page(settings_index);
        SettingsPage& page = window->settings_page();
        QScrollArea* scroll = scroll_of(&page);
        ASSERT_NE(scroll, nullptr);
        if (test.page_hidden_while_growing)
            show_page(page_index(PageId::market));
        QString grown;
        for (int line = 0; line < 24 * round; ++line)
            grown += QStringLiteral("Status line %1 of a report that came back after the first layout.\n").arg(line);
        page.set_status_text(grown.trimmed());
        settle();
        if (test.page_hidden_while_growing)
            show_page(settings_index);
        settle();

        QWidget* content = scroll->widget();
        QWidget* last = page.controls().verify_restart_btn;
        QScrollBar* bar = scroll->verticalScrollBar();
        const int last_bottom = last->mapTo(content, QPoint(0, last->height())).y();
        EXPECT_LE(last_bottom, content->height()) << "the last card lies inside the scrolled content";
        EXPECT_EQ(bar->maximum(), std::max(0, content->height() - scroll->viewport()->height()));
        bar->setValue(bar->maximum());
        settle();
        const int on_screen = last->mapTo(scroll->viewport(), QPoint(0, last->height())).y();
        EXPECT_LE(on_screen, scroll->viewport()->height()) << "\"Verify Restart Persistence\" can be reached";
    }
}

// Each page on the scrolling layout is drawn with the toolkit's background fills under it cut
// away, and looks exactly as it does with them. The window's theme is set while it is built, before
// any page is first shown; then it is changed once the pages have been shown.
TEST_F(PageScrolling, ShownPagesAreOpaqueAndLookTheSameAsWithTheFillsUnderThem) {
    const auto region_of = [&](QWidget* page) {
        QWidget* top = window->qt_window();
        return top->grab(QRect(page->mapTo(top, QPoint(0, 0)), page->size())).toImage().convertToFormat(
            QImage::Format_RGB32);
    };
    for (const char* theme : {"dark", "light"}) {
        if (std::string(theme) == "light") {
            window->settings_page().controls().theme_combo->setCurrentText(QStringLiteral("light"));
            settle();
        }
        for (int index = 0; index < PAGE_COUNT; ++index) {
            if (index == page_index(PageId::research))
                continue; // its header stays above its own scrolling content
            SCOPED_TRACE(std::string(theme) + " " + PAGE_NAMES[index]);
            QWidget* page = show_page(index);
            EXPECT_TRUE(page->testAttribute(Qt::WA_OpaquePaintEvent)) << "the window fills the page's area too";
            const QImage opaque = region_of(page);
            page->setAttribute(Qt::WA_OpaquePaintEvent, false);
            const QImage filled = region_of(page);
            page->setAttribute(Qt::WA_OpaquePaintEvent, true);
            EXPECT_TRUE(opaque == filled) << "the page looks different without the fills under it";
        }
    }
}

} // namespace
} // namespace kelvoro::ui
