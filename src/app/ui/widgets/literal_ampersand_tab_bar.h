#pragma once
// Tab bar whose titles show "&" literally ("Catalysts & News") instead of as a mnemonic marker,
// while the stored titles keep their single ampersands so that reading a title gives the section
// name back. GUI thread only.
#include <QTabBar>
#include <QTabWidget>

namespace kelvoro::ui::charts {

class LiteralAmpersandTabBar : public QTabBar {
    Q_OBJECT

public:
    // The toolkit measures a title without its mnemonic ampersand; the literal one needs room.
    static constexpr int AMPERSAND_EXTRA_WIDTH = 14;

    explicit LiteralAmpersandTabBar(QWidget* parent = nullptr);

protected:
    QSize tabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* event) override;
};

// A tab widget that installs LiteralAmpersandTabBar as its bar.
class LiteralAmpersandTabWidget : public QTabWidget {
    Q_OBJECT

public:
    explicit LiteralAmpersandTabWidget(QWidget* parent = nullptr);

    LiteralAmpersandTabBar* literal_tab_bar() const { return _bar; }

private:
    LiteralAmpersandTabBar* _bar;
};

} // namespace kelvoro::ui::charts
