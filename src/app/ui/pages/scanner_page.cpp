#include "app/ui/pages/scanner_page.h"

#include "app/ui/guarded.h"
#include "app/ui/widgets/page_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace kelvoro::ui {

ScannerPage::ScannerPage(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("scanner_page"));
    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body, 4, 4, 4, 4, 10);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Scanner"),
        QStringLiteral("Aggregated latest market feed for the eligible Active Symbol and watchlist universe")));
    auto* row = new QHBoxLayout();
    const std::initializer_list<std::array<const char*, 3>> cards{
        {"Eligible Rows", "permitted universe", "0"}, {"Gainers", "provider-dependent", "N/A"},
        {"Breakouts", "configured rules", "N/A"},     {"Catalyst Hits", "official sources", "0"},
        {"Halted", "runtime state only", "N/A"},      {"Market Status", "explicit text", "Explicit"}};
    for (const auto& [title, subtitle, value] : cards) {
        auto [card, box] = layout::card(QString::fromLatin1(title), QString::fromLatin1(subtitle));
        QLabel* label = plain_label(QString::fromLatin1(value));
        label->setObjectName(QStringLiteral("summary_value"));
        box->addWidget(label);
        row->addWidget(card, 1);
    }
    body->addLayout(row);
    body->addStretch();
}

} // namespace kelvoro::ui
