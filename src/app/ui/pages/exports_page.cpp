/*
 * Builds the Exports page and writes the loaded price bars to a CSV file. The header buttons and
 * the preset cards share two actions: one exports the current symbol's bars here, the other calls
 * the research export supplied by the window context. Results travel through that context:
 * _on_export_csv hands it the result text and, after a success, a history line, and show_exports
 * copies both back into the widgets. The page keeps no export state of its own, so show_exports
 * has to run after the context changes for the page to reflect it.
 */
#include "app/ui/pages/exports_page.h"

#include "app/exports/bar_csv.h"
#include "app/platform/paths.h"
#include "app/presentation/platform_texts.h"
#include "app/security/redaction.h"
#include "app/ui/guarded.h"
#include "app/ui/widgets/page_layout.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace kelvoro::ui {

namespace {

// One card of the preset grid. The research flag alone picks the action; title and detail are
// display text.
struct Preset {
    const char* title;
    const char* detail;
    bool research;
};

// Presets with the same flag run the same export, so the first two both write the loaded bars and
// the last two both start the research export. The order here is the order in the grid and in
// preset_buttons.
constexpr Preset PRESETS[] = {
    {"Current Symbol CSV", "Loaded historical price bars", false},
    {"Price History CSV", "Traceable provider OHLCV rows", false},
    {"Research Snapshot CSV", "Loaded SEC/provider research values", true},
    {"Fundamentals CSV", "Traceable official-source metrics", true},
};

} // namespace

ExportsPage::ExportsPage(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("exports_page"));
    Controls& c = _controls;
    auto export_bars = [this] { _on_export_csv(); };
    auto export_research = [this] {
        // Checked at the click, not at construction, so the context may receive this function
        // after the page is built. Calling an empty std::function would throw.
        if (_context.export_research)
            _context.export_research();
    };
    // Created early but placed in the Recent Exports card further down. show_exports, called at
    // the end of the constructor, needs both this label and the list.
    c.export_result = layout::wrapped_label(_context.export_result_text);
    c.export_result->setObjectName(QStringLiteral("export_result"));
    c.export_history_list = new QListWidget();
    layout::wrap_list_lines(c.export_history_list);
    c.export_history_list->setObjectName(QStringLiteral("export_history_list"));

    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body, 8, 7, 8, 8, 8);

    // 1. Header.
    auto* header = new QFrame();
    header->setProperty("dashboardCard", true);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(12, 9, 12, 9);
    auto* titles = new QVBoxLayout();
    QLabel* title = plain_label(QStringLiteral("Exports"));
    title->setObjectName(QStringLiteral("surface_title"));
    titles->addWidget(title);
    titles->addWidget(
        plain_label(QStringLiteral("Export supported local data without changing application state")));
    // The stretch goes to the titles, which pushes the two buttons to the right edge.
    header_row->addLayout(titles, 1);
    c.export_current_button = new QPushButton(QStringLiteral("Export Current Symbol"));
    c.export_current_button->setProperty("primary", true);
    connect(c.export_current_button, &QPushButton::clicked, this, guarded("export_csv", export_bars));
    c.export_research_button = new QPushButton(QStringLiteral("Export Research CSV"));
    connect(c.export_research_button, &QPushButton::clicked, this,
            guarded("export_research", export_research));
    header_row->addWidget(c.export_current_button);
    header_row->addWidget(c.export_research_button);
    body->addWidget(header);

    // 2. Presets and history on the left, the packaging options on the right.
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* left = new QVBoxLayout();
    left->setSpacing(8);
    auto [presets, presets_box] = layout::card(QStringLiteral("Export Presets"),
                                               QStringLiteral("Only implemented CSV outputs are offered"));
    auto* grid = new QGridLayout();
    grid->setSpacing(8);
    int index = 0;
    for (const Preset& preset : PRESETS) {
        auto* cell = new QFrame();
        cell->setProperty("dashboardCard", true);
        auto* cell_box = new QVBoxLayout(cell);
        cell_box->setContentsMargins(10, 8, 10, 8);
        QLabel* preset_title = plain_label(QString::fromUtf8(preset.title));
        preset_title->setObjectName(QStringLiteral("card_title"));
        cell_box->addWidget(preset_title);
        QLabel* detail = plain_label(QString::fromUtf8(preset.detail));
        detail->setObjectName(QStringLiteral("card_subtitle"));
        cell_box->addWidget(detail);
        auto* button = new QPushButton(QStringLiteral("Export"));
        // Both branches use the same guard name, so the name does not tell the two kinds of preset
        // apart.
        if (preset.research)
            connect(button, &QPushButton::clicked, this, guarded("export_preset", export_research));
        else
            connect(button, &QPushButton::clicked, this, guarded("export_preset", export_bars));
        // Left alignment keeps the button at its natural width instead of letting it fill the
        // card.
        cell_box->addWidget(button, 0, Qt::AlignLeft);
        c.preset_buttons.push_back(button);
        // Two cards per row: index 2, the research snapshot, lands in row 1, column 0, and index 3
        // beside it in column 1.
        grid->addWidget(cell, index / 2, index % 2);
        ++index;
    }
    presets_box->addLayout(grid);
    left->addWidget(presets, 2);
    auto [recent, recent_box] =
        layout::card(QStringLiteral("Recent Exports"),
                     QStringLiteral("Actual completed export actions in this QA profile"));
    recent_box->addWidget(c.export_history_list, 1);
    recent_box->addWidget(c.export_result);
    left->addWidget(recent, 3);
    row->addLayout(left, 80);

    auto [packaging, packaging_box] =
        layout::card(QStringLiteral("Data Packaging Options"), QStringLiteral("Current implementation"));
    // The folder shown here is built by the same expression as the one in _on_export_csv; change
    // both together or the page will name the wrong place.
    for (const QString& text :
         {QStringLiteral("DATE RANGE\nLoaded provider window"), QStringLiteral("FORMAT\nCSV (UTF-8)"),
          qs(presentation::exports_destination_text(platform::user_home_folder() / "Documents" / "KelvoroExports")),
          QStringLiteral("INCLUDES\nPrice bars or traceable research values")})
        packaging_box->addWidget(layout::wrapped_label(text));
    packaging_box->addStretch();
    row->addWidget(packaging, 20);
    body->addLayout(row, 1);

    // Fills the list from the context at once, so exports recorded before the page was built
    // appear too.
    show_exports();
}

void ExportsPage::show_exports() {
    set_plain_text(_controls.export_result, _context.export_result_text);
    QListWidget* list = _controls.export_history_list;
    list->clear();
    // The placeholder goes into the widget only, never into the stored history, so it disappears
    // on the first call after a real entry exists.
    if (_context.export_history.empty()) {
        list->addItem(qs(NO_EXPORTS_PLACEHOLDER));
        return;
    }
    for (const QString& line : _context.export_history)
        list->addItem(line);
}

// Ends in one of three ways: no bars, a failed export or a written file. Each reports through
// show_result, but only a written file adds a history line.
void ExportsPage::_on_export_csv() {
    auto show_result = [this](const QString& text) {
        _context.set_export_result(text);
        // The status presenter is optional; the result text reaches the context even without one.
        if (_context.present_status)
            _context.present_status(text);
    };
    if (_context.current_bars.empty()) {
        show_result(QStringLiteral("No bars loaded yet. Refresh a symbol first."));
        return;
    }
    const std::string symbol = _context.current_symbol();
    // Declared outside the try block because the row count and path are needed after it. The block
    // covers just the export call, so errors from the reporting steps below are not shown as a
    // failed export.
    exports::CsvExportResult result;
    try {
        result = exports::export_bars_csv(symbol, _context.current_bars,
                                          platform::user_home_folder() / "Documents" / "KelvoroExports");
    } catch (const std::exception& error) {
        // Shown where success would show; only the error text goes through the redactor.
        show_result(QStringLiteral("Export failed: ") + qs(security::redact_secrets(error.what())));
        return;
    }
    show_result(QStringLiteral("Exported %1 rows to %2")
                    .arg(QString::number(result.row_count), QString::fromStdString(result.path)));
    // The history line carries just the file name, while the result text above gives the full
    // path: a path ending in KelvoroExports/bars.csv is listed as bars.csv.
    const QString file_name = QString::fromStdString(std::filesystem::path(result.path).filename().string());
    _context.add_export_history(
        QStringLiteral("Current Symbol CSV \u2022 %1 \u2022 %2").arg(qs(symbol), file_name));
}

} // namespace kelvoro::ui
