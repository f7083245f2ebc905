#include "app/ui/widgets/roles.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace kelvoro::ui {

void set_role(QWidget* widget, const char* property, const QString& value) {
    if (!widget)
        return;
    const QVariant current = widget->property(property);
    if (current.isValid() && current.toString() == value)
        return;
    widget->setProperty(property, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QString market_state_role(const QString& state) {
    if (state == QLatin1String("OPEN"))
        return QStringLiteral("open");
    if (state == QLatin1String("PRE-MARKET") || state == QLatin1String("AFTER HOURS"))
        return QStringLiteral("extended");
    if (state == QLatin1String("HALTED"))
        return QStringLiteral("halted");
    return QStringLiteral("closed");
}

} // namespace kelvoro::ui
