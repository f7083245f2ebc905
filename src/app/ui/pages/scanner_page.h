#pragma once
// The Scanner page: the summary cards, the filter chips, the merged rows of the permitted
// universe with their rule annotations, and the selected row's detail with its chart. It renders
// the rows and hits the window holds; the chosen filter is the page's own.
//
// Threads: GUI thread only.
#include "app/charts/chart_layout.h"
#include "app/presentation/scanner_views.h"
#include "app/ui/window/window_context.h"

#include <QString>
#include <QWidget>

#include <map>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace kelvoro::ui {

namespace charts {
class MiniLineChart;
}

class ScannerPage final : public QWidget {
public:
    struct Controls {
        QLabel* scanner_status_text = nullptr;
        QLabel* scanner_total_text = nullptr;
        QLabel* scanner_gainers_text = nullptr;
        QLabel* scanner_breakouts_text = nullptr;
        QLabel* scanner_catalysts_text = nullptr;
        QLabel* scanner_halted_text = nullptr;
        QLabel* scanner_market_text = nullptr;
        std::map<QString, QPushButton*> scanner_filter_buttons;
        QListWidget* scanner_results = nullptr;
        QLabel* scanner_detail_symbol = nullptr;
        QLabel* scanner_detail_text = nullptr;
        charts::MiniLineChart* scanner_detail_chart = nullptr;
    };

    explicit ScannerPage(WindowContext& context, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }
    const QString& active_filter() const { return _active_filter; }
    // Renders so far (tests and the benchmark count them).
    int renders() const { return _renders; }

    // The merged rows, the hits by symbol and the watched symbols; then a render.
    void show_rows(const std::vector<scanner::ScannerRow>& rows, const presentation::ScanHitsBySymbol& hits,
                   const std::vector<std::string>& watchlist_symbols);
    void show_symbol(const QString& symbol);
    void show_detail_text(const QString& text);
    // "OPEN" or "CLOSED".
    void show_market_state(const QString& state);
    void show_chart(const kelvoro::charts::ChartData& series, const QString& empty_message);
    void set_theme(const QString& theme);

    void _render_scanner_rows();
    void _on_scanner_filter(const QString& label);
    void _on_scanner_selected(QListWidgetItem* item);
    void _on_scanner_activate(QListWidgetItem* item);

private:
    WindowContext& _context;
    Controls _controls;
    QString _active_filter = QStringLiteral("All Live");
    std::vector<scanner::ScannerRow> _rows;
    presentation::ScanHitsBySymbol _hits;
    std::set<std::string> _watchlist;
    int _renders = 0;
};

} // namespace kelvoro::ui
