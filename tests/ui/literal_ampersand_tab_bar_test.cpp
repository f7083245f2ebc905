/*
 * Checks a tab bar that shows an ampersand in a title as written, where Qt would read a single one
 * as a shortcut mark. The stored title keeps one ampersand, and the doubling appears only in the
 * text handed to the style. One test compares size hints with a plain bar, another records what
 * the style is asked to draw, and the last checks that the tab widget installs this bar.
 */
#include "app/ui/widgets/literal_ampersand_tab_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProxyStyle>
#include <QStyleOptionTab>

#include <memory>

namespace kelvoro::ui::charts {
namespace {

// Exposes the protected size hints of both bars for comparison.
class ProbedLiteralBar : public LiteralAmpersandTabBar {
public:
    using LiteralAmpersandTabBar::tabSizeHint;
};

class ProbedPlainBar : public QTabBar {
public:
    using QTabBar::tabSizeHint;
};

// Records the texts the style is asked to draw as tab labels.
class RecordingStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_TabBarTabLabel) {
            if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option))
                labels.append(tab->text);
        }
        if (element == CE_TabBarTabShape)
            ++shapes;
        // Passes the call on so that painting continues. The base style draws a whole tab by
        // asking for its shape and label in turn, and those requests come back through this
        // override.
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    // Mutable because drawControl is const in QStyle.
    mutable QStringList labels;
    mutable int shapes = 0;
};

TEST(LiteralAmpersandTabBar, AmpersandTitleIsFourteenPixelsWider) {
    ProbedLiteralBar literal;
    ProbedPlainBar plain;
    for (QTabBar* bar : {static_cast<QTabBar*>(&literal), static_cast<QTabBar*>(&plain)}) {
        bar->addTab(QStringLiteral("Catalysts & News"));
        bar->addTab(QStringLiteral("Overview"));
    }
    EXPECT_EQ(literal.tabSizeHint(0).width(), plain.tabSizeHint(0).width() + 14);
    EXPECT_EQ(literal.tabSizeHint(0).height(), plain.tabSizeHint(0).height());
    // A title without an ampersand must measure the same as in the plain bar.
    EXPECT_EQ(literal.tabSizeHint(1), plain.tabSizeHint(1));
    EXPECT_EQ(literal.tabText(0), QStringLiteral("Catalysts & News"));
}

TEST(LiteralAmpersandTabBar, StyleIsAskedForOneLiteralAmpersand) {
    LiteralAmpersandTabWidget tabs;
    tabs.addTab(new QLabel(QStringLiteral("a")), QStringLiteral("Catalysts & News"));
    tabs.addTab(new QLabel(QStringLiteral("b")), QStringLiteral("Overview"));
    auto style = std::make_unique<RecordingStyle>();
    tabs.literal_tab_bar()->setStyle(style.get());
    tabs.resize(500, 120);
    // Renders the widget without showing it, which triggers the draw calls recorded above.
    tabs.grab();
    EXPECT_EQ(style->labels, (QStringList{QStringLiteral("Catalysts && News"), QStringLiteral("Overview")}));
    EXPECT_EQ(style->shapes, 2);
    EXPECT_EQ(tabs.tabText(0), QStringLiteral("Catalysts & News"));
    // setStyle takes no ownership, and `style` is destroyed before `tabs`. The bar must let go of
    // it first.
    tabs.literal_tab_bar()->setStyle(nullptr);
}

TEST(LiteralAmpersandTabWidget, InstallsTheLiteralBar) {
    LiteralAmpersandTabWidget tabs;
    EXPECT_NE(qobject_cast<LiteralAmpersandTabBar*>(tabs.tabBar()), nullptr);
    EXPECT_EQ(tabs.tabBar(), tabs.literal_tab_bar());
}

} // namespace
} // namespace kelvoro::ui::charts
