#include "app/ui/widgets/empty_state_table.h"

#include <QPainter>
#include <QPaintEvent>

namespace kelvoro::ui {

namespace {

// Clear of the viewport's edges and of the first row's place under the headers.
constexpr int TEXT_MARGIN_PX = 12;

} // namespace

EmptyStateTable::EmptyStateTable(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent) {}

void EmptyStateTable::set_empty_text(const QString& text) {
    if (text == _empty_text)
        return;
    _empty_text = text;
    if (rowCount() == 0)
        viewport()->update();
}

void EmptyStateTable::paintEvent(QPaintEvent* event) {
    QTableWidget::paintEvent(event);
    if (rowCount() != 0 || _empty_text.isEmpty())
        return;
    QPainter painter(viewport());
    // The table's own text colour (the sheet's), so the line reads as the rows would.
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(font());
    // Wrapped, never elided, when the table is narrower than the line.
    const QRect area = viewport()->rect().adjusted(TEXT_MARGIN_PX, TEXT_MARGIN_PX, -TEXT_MARGIN_PX, -TEXT_MARGIN_PX);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, _empty_text);
}

void set_table_empty_text(QTableWidget* table, const QString& text) {
    if (auto* empty_state = dynamic_cast<EmptyStateTable*>(table))
        empty_state->set_empty_text(text);
}

} // namespace kelvoro::ui
