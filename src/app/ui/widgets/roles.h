#pragma once
// Colour by role: a widget carries its role in a dynamic property that the style sheets match
// (`QLabel#hero_price[priceDirection="up"]`), instead of a style sheet of its own per paint.
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <vector>

namespace kelvoro::ui {

// Sets the property and re-polishes the widget when the value changes; nothing otherwise. While
// a RoleBatch is open on the thread, the re-polish waits for the batch's end.
void set_role(QWidget* widget, const char* property, const QString& value);

// The roles set while it lives are polished once, at its end, and only where a widget's role
// ends up other than it was: a symbol change first blanks the page and then fills it, and the
// role the blank page had in between is never painted. A re-polish of a label runs the style
// sheet's rules and a font change through it, a large part of a symbol change. Nests: the
// outermost batch applies. GUI thread only, and nothing may paint inside one.
class RoleBatch {
public:
    RoleBatch();
    ~RoleBatch();
    RoleBatch(const RoleBatch&) = delete;
    RoleBatch& operator=(const RoleBatch&) = delete;

private:
    friend void set_role(QWidget*, const char*, const QString&);

    struct Touched {
        QPointer<QWidget> widget;
        QByteArray property;
        QVariant before; // as the style last saw it
    };
    // The first value seen of each widget's property is the one kept.
    void remember(Touched touched);
    RoleBatch* _outer;
    std::vector<Touched> _touched;
};

// The market-state role of a session state text ("OPEN", "PRE-MARKET", "HALTED", ...).
QString market_state_role(const QString& state);

} // namespace kelvoro::ui
