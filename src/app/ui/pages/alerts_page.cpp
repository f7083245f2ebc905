#include "app/ui/pages/alerts_page.h"

#include "app/ui/widgets/page_layout.h"

#include <QFrame>
#include <QListWidget>
#include <QVBoxLayout>

namespace kelvoro::ui {

AlertsPage::AlertsPage(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("alerts_page"));
    _controls.alert_list = new QListWidget();
    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Alerts"), QStringLiteral("Local analysis rules, cooldown behavior, and notification channels")));
    auto [card, box] = layout::card(QStringLiteral("Your Alerts"),
                                    QStringLiteral("User-configured local price, volume, and analysis rules"));
    box->addWidget(_controls.alert_list);
    body->addWidget(card);
    body->addStretch();
}

} // namespace kelvoro::ui
