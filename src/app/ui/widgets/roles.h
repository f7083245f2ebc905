#pragma once
// Colour by role: a widget carries its role in a dynamic property that the style sheets match
// (`QLabel#hero_price[priceDirection="up"]`), instead of a style sheet of its own per paint.
#include <QString>

class QWidget;

namespace kelvoro::ui {

// Sets the property and re-polishes the widget when the value changes; nothing otherwise.
void set_role(QWidget* widget, const char* property, const QString& value);

// The market-state role of a session state text ("OPEN", "PRE-MARKET", "HALTED", ...).
QString market_state_role(const QString& state);

} // namespace kelvoro::ui
