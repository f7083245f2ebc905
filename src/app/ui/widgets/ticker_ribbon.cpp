#include "app/ui/widgets/ticker_ribbon.h"

#include "app/ui/guarded.h"
#include "app/ui/widgets/roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSizePolicy>
#include <QSpacerItem>

#include <algorithm>

namespace kelvoro::ui {

namespace {

constexpr int CHIP_MINIMUM_WIDTH = 72;
constexpr int CHIP_MAXIMUM_WIDTH = 210;

} // namespace

TickerRibbon::TickerRibbon(std::function<void(const QString&)> open_symbol,
                           std::function<void()> open_watchlists, QWidget* parent)
    : QWidget(parent), _open_symbol(std::move(open_symbol)), _open_watchlists(std::move(open_watchlists)) {
    setObjectName(QStringLiteral("ticker_ribbon_row"));
    _layout = new QHBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(2);
    auto open_lists = [this](bool) {
        if (_open_watchlists)
            _open_watchlists();
    };
    _controls.selector = new QPushButton(this);
    _controls.selector->setObjectName(QStringLiteral("ticker_selector"));
    _controls.selector->setFixedWidth(120);
    _controls.selector->setToolTip(QStringLiteral("Open and manage the current watchlist"));
    connect(_controls.selector, &QPushButton::clicked, this, guarded("ticker_selector", open_lists));
    _controls.manage = new QPushButton(QStringLiteral("+ Manage"), this);
    _controls.manage->setObjectName(QStringLiteral("ticker_manage"));
    _controls.manage->setFixedWidth(64);
    _controls.manage->setToolTip(QStringLiteral("Add or manage watchlist symbols"));
    connect(_controls.manage, &QPushButton::clicked, this, guarded("ticker_manage", open_lists));
    _layout->addWidget(_controls.selector);
    // Chips take the row's room first (up to their widest); what is left lies between the last
    // chip and "+ Manage", so a short list reads from the selector on rather than spread across.
    _layout->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    _layout->addWidget(_controls.manage);
    // The chips' widths never hold the window open: what does not fit is hidden instead.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

void TickerRibbon::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _show_chips_that_fit();
}

// In order from the first chip, each whole or not at all: a value cut off, or drawn under the
// next chip, would read as another price.
void TickerRibbon::_show_chips_that_fit() {
    const int spacing = std::max(0, _layout->spacing());
    const QMargins margins = _layout->contentsMargins();
    int used = margins.left() + margins.right() + _controls.selector->minimumWidth() +
               _controls.manage->minimumWidth() + spacing;
    bool room = true;
    for (Chip& chip : _controls.chips) {
        used += chip.button->minimumWidth() + spacing;
        room = room && used <= width();
        if (chip.button->isHidden() == room)
            chip.button->setVisible(room);
    }
}

TickerRibbon::Chip TickerRibbon::_make_chip(const presentation::TickerChipView& view) {
    Chip chip;
    chip.button = new QPushButton(this);
    chip.button->setObjectName(QStringLiteral("ticker_symbol"));
    chip.button->setCheckable(true);
    chip.button->setAutoExclusive(true);
    chip.button->setMinimumWidth(CHIP_MINIMUM_WIDTH);
    // Room for a four-digit price with its move in either theme's font.
    chip.button->setMaximumWidth(CHIP_MAXIMUM_WIDTH);
    chip.button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(chip.button);
    row->setContentsMargins(5, 0, 5, 0);
    row->setSpacing(4);
    // One unwrapped line each, rewritten on nearly every push: plain labels measure such a line once.
    chip.identity = plain_label(QString());
    chip.identity->setObjectName(QStringLiteral("ticker_identity"));
    chip.identity->setProperty("identityNeutral", true);
    chip.identity->setAttribute(Qt::WA_TransparentForMouseEvents);
    chip.value = plain_label(QString());
    chip.value->setObjectName(QStringLiteral("ticker_value"));
    chip.value->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chip.identity);
    row->addWidget(chip.value, 1);
    // The symbol is looked up at the click: a chip kept by a later render may show another one.
    QPushButton* button = chip.button;
    connect(chip.button, &QPushButton::clicked, this, guarded("ticker_chip", [this, button](bool) {
                for (const Chip& shown : _controls.chips) {
                    if (shown.button == button && _open_symbol) {
                        _open_symbol(shown.symbol);
                        return;
                    }
                }
            }));
    _set_symbol(chip, qs(view.symbol));
    return chip;
}

void TickerRibbon::_set_symbol(Chip& chip, const QString& symbol) {
    chip.symbol = symbol;
    set_plain_text(chip.identity, symbol);
    chip.button->setToolTip(plain_tooltip(QStringLiteral("Open %1 as the global Active Symbol").arg(symbol)));
}

void TickerRibbon::_write_chip(Chip& chip, const presentation::TickerChipView& view) {
    const QString symbol = qs(view.symbol);
    if (chip.symbol != symbol)
        _set_symbol(chip, symbol);
    set_plain_text(chip.value, qs(view.value));
    set_role(chip.value, "tickerDirection", qs(view.direction));
    _fit(chip);
    if (view.checked)
        chip.button->setChecked(true);
}

// The button does not ask its own row for a minimum: without this a long value is cut off while a
// shorter neighbour keeps room to spare.
void TickerRibbon::_fit(Chip& chip) {
    if (QLayout* row = chip.button->layout()) {
        row->invalidate();
        chip.button->setMinimumWidth(
            std::clamp(row->sizeHint().width(), CHIP_MINIMUM_WIDTH, CHIP_MAXIMUM_WIDTH));
    }
}

void TickerRibbon::refit_chips() {
    for (Chip& chip : _controls.chips)
        _fit(chip);
    if (isVisible())
        _show_chips_that_fit();
}

void TickerRibbon::render(const presentation::TickerRibbonView& view) {
    ++_renders;
    const QString selector = qs(view.selector);
    if (_controls.selector->text() != selector)
        _controls.selector->setText(selector);

    // Chips are kept by position and given their new symbol; only the surplus goes, later.
    while (_controls.chips.size() > view.chips.size()) {
        Chip& chip = _controls.chips.back();
        chip.button->hide();
        _layout->removeWidget(chip.button);
        // Still a child until it goes, so a window closed first takes it along.
        chip.button->deleteLater();
        _controls.chips.pop_back();
    }
    while (_controls.chips.size() < view.chips.size()) {
        Chip chip = _make_chip(view.chips[_controls.chips.size()]);
        // After the last chip, before the free room and "+ Manage".
        _layout->insertWidget(_layout->count() - 2, chip.button, 1);
        _controls.chips.push_back(chip);
    }
    bool any_checked = false;
    for (std::size_t i = 0; i < view.chips.size(); ++i) {
        _write_chip(_controls.chips[i], view.chips[i]);
        any_checked = any_checked || view.chips[i].checked;
    }
    if (!any_checked) {
        // An exclusive chip cannot be unchecked on its own.
        for (Chip& chip : _controls.chips) {
            chip.button->setAutoExclusive(false);
            chip.button->setChecked(false);
            chip.button->setAutoExclusive(true);
        }
    }
    // Before the row is first laid out its width means nothing: the first resize places them.
    if (isVisible())
        _show_chips_that_fit();
}

} // namespace kelvoro::ui
