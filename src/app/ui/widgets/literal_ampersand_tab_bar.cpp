/*
 * Paints tab titles with visible ampersands by doubling them only in the temporary style option,
 * and widens the size hint to make room, so tabText() still returns the stored title.
 */
#include "app/ui/widgets/literal_ampersand_tab_bar.h"

#include <QStyleOptionTab>
#include <QStylePainter>

namespace kelvoro::ui::charts {

LiteralAmpersandTabBar::LiteralAmpersandTabBar(QWidget* parent) : QTabBar(parent) {}

QSize LiteralAmpersandTabBar::tabSizeHint(int index) const {
    QSize hint = QTabBar::tabSizeHint(index);
    // The allowance is added once per title, however many ampersands it holds.
    if (tabText(index).contains(QLatin1Char('&')))
        hint.setWidth(hint.width() + AMPERSAND_EXTRA_WIDTH);
    return hint;
}

void LiteralAmpersandTabBar::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    for (int index = 0; index < count(); ++index) {
        QStyleOptionTab option;
        initStyleOption(&option, index);
        // "&&" is the style's escape for one literal ampersand with no mnemonic underline.
        option.text.replace(QLatin1String("&"), QLatin1String("&&"));
        painter.drawControl(QStyle::CE_TabBarTabShape, option);
        painter.drawControl(QStyle::CE_TabBarTabLabel, option);
    }
}

LiteralAmpersandTabWidget::LiteralAmpersandTabWidget(QWidget* parent)
    : QTabWidget(parent), _bar(new LiteralAmpersandTabBar(this)) {
    // Qt needs a custom bar installed before any tab is added, hence the constructor.
    setTabBar(_bar);
}

} // namespace kelvoro::ui::charts
