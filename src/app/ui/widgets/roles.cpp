/*
 * Writes roles into dynamic properties and re-polishes widgets so that style sheet selectors match
 * the new values. With no batch open, set_role does both at once; otherwise it hands the old value
 * to the innermost batch and leaves polishing to the outermost destructor. Batches form a
 * per-thread stack through open_batch, so they must end in reverse order of opening.
 */
#include "app/ui/widgets/roles.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace kelvoro::ui {

namespace {

thread_local RoleBatch* open_batch = nullptr;

// Qt does not re-evaluate property selectors when a dynamic property changes, so the rules are
// dropped and applied again.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

RoleBatch::RoleBatch() : _outer(open_batch) {
    open_batch = this;
}

RoleBatch::~RoleBatch() {
    open_batch = _outer;
    if (_outer != nullptr) {
        // The outer batch polishes them; it keeps the first value it saw of each.
        for (Touched& touched : _touched)
            _outer->remember(std::move(touched));
        return;
    }
    std::vector<QWidget*> changed;
    for (const Touched& touched : _touched) {
        QWidget* widget = touched.widget.data();
        // A widget deleted meanwhile reads as null; one that went "up", "", "up" equals its first
        // value and is skipped.
        if (widget == nullptr || widget->property(touched.property.constData()) == touched.before)
            continue;
        if (std::find(changed.begin(), changed.end(), widget) == changed.end())
            changed.push_back(widget);
    }
    for (QWidget* widget : changed)
        repolish(widget);
}

void RoleBatch::remember(Touched touched) {
    const bool known = std::any_of(_touched.begin(), _touched.end(), [&](const Touched& t) {
        return t.widget == touched.widget && t.property == touched.property;
    });
    if (!known)
        _touched.push_back(std::move(touched));
}

void set_role(QWidget* widget, const char* property, const QString& value) {
    if (!widget)
        return;
    const QVariant current = widget->property(property);
    // An unset property is invalid, so even an empty value is written the first time.
    if (current.isValid() && current.toString() == value)
        return;
    if (RoleBatch* batch = open_batch) {
        batch->remember({QPointer<QWidget>(widget), QByteArray(property), current});
        widget->setProperty(property, value);
        return;
    }
    widget->setProperty(property, value);
    repolish(widget);
}

QString market_state_role(const QString& state) {
    if (state == QLatin1String("OPEN"))
        return QStringLiteral("open");
    if (state == QLatin1String("PRE-MARKET") || state == QLatin1String("AFTER HOURS"))
        return QStringLiteral("extended");
    if (state == QLatin1String("HALTED"))
        return QStringLiteral("halted");
    // Any other text, including empty or lower-case "open", counts as closed.
    return QStringLiteral("closed");
}

} // namespace kelvoro::ui
