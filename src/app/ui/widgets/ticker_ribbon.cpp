#include "app/ui/widgets/ticker_ribbon.h"

#include "app/ui/guarded.h"
#include "app/ui/widgets/roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace kelvoro::ui {

namespace {

constexpr int CHIP_MINIMUM_WIDTH = 72;
constexpr int CHIP_MAXIMUM_WIDTH = 210;

} // namespace

TickerRibbon::TickerRibbon(std::function<void(const QString&)> open_symbol, std::function<void()> open_watchlists,
                           QWidget* parent)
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
    _layout->addWidget(_controls.manage);
}

TickerRibbon::Chip TickerRibbon::_make_chip(const presentation::TickerChipView& view) {
    Chip chip;
    chip.symbol = qs(view.symbol);
    chip.button = new QPushButton(this);
    chip.button->setObjectName(QStringLiteral("ticker_symbol"));
    chip.button->setCheckable(true);
    chip.button->setAutoExclusive(true);
    chip.button->setMinimumWidth(CHIP_MINIMUM_WIDTH);
    // Room for a four-digit price with its move in either theme's font.
    chip.button->setMaximumWidth(CHIP_MAXIMUM_WIDTH);
    chip.button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    chip.button->setToolTip(plain_tooltip(QStringLiteral("Open %1 as the global Active Symbol").arg(chip.symbol)));
    auto* row = new QHBoxLayout(chip.button);
    row->setContentsMargins(5, 0, 5, 0);
    row->setSpacing(4);
    chip.identity = plain_label(chip.symbol);
    chip.identity->setObjectName(QStringLiteral("ticker_identity"));
    chip.identity->setProperty("identityNeutral", true);
    chip.identity->setAttribute(Qt::WA_TransparentForMouseEvents);
    chip.value = plain_label(QString());
    chip.value->setObjectName(QStringLiteral("ticker_value"));
    chip.value->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chip.identity);
    row->addWidget(chip.value, 1);
    const QString symbol = chip.symbol;
    connect(chip.button, &QPushButton::clicked, this, guarded("ticker_chip", [this, symbol](bool) {
                if (_open_symbol)
                    _open_symbol(symbol);
            }));
    return chip;
}

void TickerRibbon::_write_chip(Chip& chip, const presentation::TickerChipView& view) {
    set_plain_text(chip.value, qs(view.value));
    set_role(chip.value, "tickerDirection", qs(view.direction));
    // The button does not ask its own row for a minimum: without this a long value is cut off
    // while a shorter neighbour keeps room to spare.
    if (QLayout* row = chip.button->layout())
        chip.button->setMinimumWidth(std::clamp(row->sizeHint().width(), CHIP_MINIMUM_WIDTH, CHIP_MAXIMUM_WIDTH));
    if (view.checked)
        chip.button->setChecked(true);
}

void TickerRibbon::render(const presentation::TickerRibbonView& view) {
    ++_renders;
    const QString selector = qs(view.selector);
    if (_controls.selector->text() != selector)
        _controls.selector->setText(selector);

    bool same = view.chips.size() == _controls.chips.size();
    for (std::size_t i = 0; same && i < view.chips.size(); ++i)
        same = _controls.chips[i].symbol == qs(view.chips[i].symbol);
    if (!same) {
        for (Chip& chip : _controls.chips) {
            chip.button->hide();
            _layout->removeWidget(chip.button);
            // Still a child until it goes, so a window closed first takes it along.
            chip.button->deleteLater();
        }
        _controls.chips.clear();
        _controls.chips.reserve(view.chips.size());
        for (const presentation::TickerChipView& chip_view : view.chips) {
            Chip chip = _make_chip(chip_view);
            // Between the selector and "+ Manage".
            _layout->insertWidget(_layout->count() - 1, chip.button, 1);
            _controls.chips.push_back(chip);
        }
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
}

} // namespace kelvoro::ui
