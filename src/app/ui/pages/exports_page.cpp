#include "app/ui/pages/exports_page.h"

#include "app/ui/guarded.h"
#include "app/ui/widgets/page_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvoro::ui {

ExportsPage::ExportsPage(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("exports_page"));
    _controls.comparison_result =
        plain_label(QStringLiteral("No comparison yet. Enter two symbols and click Compare."));
    _controls.export_result = plain_label(QStringLiteral("No exports yet. Refresh a symbol first."));
    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body);
    auto* header = new QFrame();
    header->setProperty("dashboardCard", true);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(12, 9, 12, 9);
    auto* titles = new QVBoxLayout();
    QLabel* title = plain_label(QStringLiteral("Exports"));
    title->setObjectName(QStringLiteral("surface_title"));
    titles->addWidget(title);
    titles->addWidget(plain_label(QStringLiteral("Export supported local data without changing application state")));
    header_row->addLayout(titles, 1);
    body->addWidget(header);
    auto [recent, recent_box] = layout::card(QStringLiteral("Recent Exports"),
                                             QStringLiteral("Actual completed export actions in this QA profile"));
    recent_box->addWidget(_controls.export_result);
    body->addWidget(recent);
    auto [compare, compare_box] = layout::card(QStringLiteral("Comparison"));
    compare_box->addWidget(_controls.comparison_result);
    body->addWidget(compare);
    body->addStretch();
}

} // namespace kelvoro::ui
