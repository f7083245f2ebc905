#include "app/ui/pages/watchlists_page.h"

#include "app/ui/widgets/page_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kelvoro::ui {

WatchlistsPage::WatchlistsPage(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("watchlists_page"));
    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Watchlists"),
        QStringLiteral("Populated local watchlists synchronized through the global Active Symbol")));
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto [lists, lists_box] =
        layout::card(QStringLiteral("Watchlists"), QStringLiteral("Choose and manage a local list"));
    lists_box->addStretch();
    row->addWidget(lists, 19);
    auto [symbols, symbols_box] = layout::card(
        QStringLiteral("My Watchlist"), QStringLiteral("Double-click any symbol row to change the global Active Symbol"));
    symbols_box->addStretch();
    row->addWidget(symbols, 49);
    auto [detail, detail_box] = layout::card(QStringLiteral("Active Symbol Detail"),
                                             QStringLiteral("Watchlist selection synchronized across Kelvoro"));
    detail_box->addStretch();
    row->addWidget(detail, 32);
    body->addLayout(row, 1);
}

// Filled by the live surfaces' issue: the lists, the symbols and the detail from the store.
void WatchlistsPage::_refresh_watchlists_widget() {}

} // namespace kelvoro::ui
