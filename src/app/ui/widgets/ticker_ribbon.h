#pragma once
// The ticker ribbon's row: the watchlist selector, one checkable chip per watched or streamed
// symbol (symbol and value labels, coloured by the value's direction) and "+ Manage". It shows a
// prepared presentation::TickerRibbonView and knows nothing of the runtime.
//
// Chips are kept by position from one render to the next and rewritten in place (symbol, value,
// direction, check); a render with fewer chips hides the surplus at once and deletes it once
// control returns to the event loop, so a chip is never deleted inside its own click.
//
// The row is as wide as the window lets it be, never wider: the chips that do not fit whole at
// its end are hidden until there is room, so no chip is squeezed under its value and none is
// drawn over its neighbour.
//
// Threads: GUI thread only.
#include "app/presentation/live_views.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QResizeEvent;

namespace kelvoro::ui {

class TickerRibbon final : public QWidget {
public:
    struct Chip {
        QString symbol;
        QPushButton* button = nullptr;
        QLabel* identity = nullptr;
        QLabel* value = nullptr;
    };
    struct Controls {
        QPushButton* selector = nullptr;
        std::vector<Chip> chips;
        QPushButton* manage = nullptr;
    };

    // `open_symbol` runs on a chip's click, `open_watchlists` on the selector's and "+ Manage".
    TickerRibbon(std::function<void(const QString& symbol)> open_symbol, std::function<void()> open_watchlists,
                 QWidget* parent = nullptr);

    const Controls& controls() const { return _controls; }
    void render(const presentation::TickerRibbonView& view);
    // Each chip wide enough for its row again: a theme change brings another font size, and the
    // widths taken under the old one would cut the values off.
    void refit_chips();
    // Renders so far (tests and the benchmark count them).
    int renders() const { return _renders; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Chip _make_chip(const presentation::TickerChipView& view);
    void _write_chip(Chip& chip, const presentation::TickerChipView& view);
    void _set_symbol(Chip& chip, const QString& symbol);
    static void _fit(Chip& chip);
    void _show_chips_that_fit();

    std::function<void(const QString&)> _open_symbol;
    std::function<void()> _open_watchlists;
    QHBoxLayout* _layout = nullptr;
    Controls _controls;
    int _renders = 0;
};

} // namespace kelvoro::ui
