#include "app/ui/widgets/ticker_ribbon.h"

#include "app/ui/guarded.h"
#include "app/ui/widgets/roles.h"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSizePolicy>
#include <QStyle>

#include <algorithm>

namespace kelvoro::ui {

namespace {

constexpr int CHIP_MINIMUM_WIDTH = 72;
constexpr int CHIP_MAXIMUM_WIDTH = 210;

// A chip's labels hold one unwrapped line of plain text, and the value changes with nearly every
// push. QLabel lays such a line out three times whenever it changes (for its size hint, its
// one-line height and its narrowest width, which for one unwrapped line are all the same size),
// and with fifty chips that was most of a push. This label lays it out once, with the same
// measurement and the same margins QLabel adds, and keeps the answer until anything it depends on
// changes (a theme brings another font). Wrapped, rich or empty text is left to QLabel.
class ChipLabel final : public QLabel {
public:
    ChipLabel() { setTextFormat(Qt::PlainText); }

    QSize sizeHint() const override {
        if (!_single_line())
            return QLabel::sizeHint();
        ensurePolished();
        Key key{text(),      font(),   contentsMargins(), minimumSize(),
                alignment(), margin(), indent(),          frameWidth()};
        if (!_measured || key != _key) {
            _key = std::move(key);
            _size = _measure();
            _measured = true;
        }
        return _size;
    }

    QSize minimumSizeHint() const override { return _single_line() ? sizeHint() : QLabel::minimumSizeHint(); }

private:
    struct Key {
        QString text;
        QFont font;
        QMargins contents;
        QSize minimum;
        Qt::Alignment alignment;
        int margin = 0;
        int indent = 0;
        int frame = 0;
        bool operator==(const Key& other) const {
            return margin == other.margin && indent == other.indent && frame == other.frame &&
                   alignment == other.alignment && contents == other.contents && minimum == other.minimum &&
                   text == other.text && font == other.font;
        }
    };

    bool _single_line() const { return textFormat() == Qt::PlainText && !wordWrap() && !text().isEmpty(); }

    // QLabel's own arithmetic for a text label without a text control, taken once.
    QSize _measure() const {
        const QFontMetrics metrics = fontMetrics();
        const Qt::LayoutDirection direction = _key.text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
        const int align =
            static_cast<int>(QStyle::visualAlignment(direction, _key.alignment)) | Qt::TextExpandTabs;
        int horizontal = 2 * _key.margin;
        int vertical = horizontal;
        int effective_indent = _key.indent;
        if (effective_indent < 0 && _key.frame)
            effective_indent = metrics.horizontalAdvance(QLatin1Char('x')) - 2 * _key.margin;
        if (effective_indent > 0) {
            if (align & (Qt::AlignLeft | Qt::AlignRight))
                horizontal += effective_indent;
            if (align & (Qt::AlignTop | Qt::AlignBottom))
                vertical += effective_indent;
        }
        const QSize contents(_key.contents.left() + _key.contents.right(),
                             _key.contents.top() + _key.contents.bottom());
        int width = _key.minimum.width() > 0 ? _key.minimum.width() : 2000;
        width -= horizontal + contents.width();
        const QRect bounds = metrics.boundingRect(0, 0, width, 2000,
                                                  align & ~(Qt::AlignVCenter | Qt::AlignHCenter), _key.text);
        return (QSize(bounds.width() + horizontal, bounds.height() + vertical) + contents)
            .expandedTo(_key.minimum);
    }

    mutable Key _key;
    mutable QSize _size;
    mutable bool _measured = false;
};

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
    chip.identity = new ChipLabel();
    chip.identity->setObjectName(QStringLiteral("ticker_identity"));
    chip.identity->setProperty("identityNeutral", true);
    chip.identity->setAttribute(Qt::WA_TransparentForMouseEvents);
    chip.value = new ChipLabel();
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
        // Between the selector and "+ Manage".
        _layout->insertWidget(_layout->count() - 1, chip.button, 1);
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
