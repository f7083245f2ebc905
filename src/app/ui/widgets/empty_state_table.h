#pragma once
// A table that says why it is empty: while it has no rows, one line across its body names what
// is missing (nothing loaded yet, nothing available for the symbol), where headers alone would
// read as a fault.
//
// Threads: GUI thread only.
#include <QString>
#include <QTableWidget>

namespace kelvoro::ui {

class EmptyStateTable final : public QTableWidget {
public:
    EmptyStateTable(int rows, int columns, QWidget* parent = nullptr);

    void set_empty_text(const QString& text);
    const QString& empty_text() const { return _empty_text; }
    // What the body shows now: the empty text while there are no rows, else nothing.
    QString shown_empty_text() const { return rowCount() == 0 ? _empty_text : QString(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _empty_text;
};

// The empty text of a table made as an EmptyStateTable; other tables are left alone.
void set_table_empty_text(QTableWidget* table, const QString& text);

} // namespace kelvoro::ui
