#pragma once
// The window's two style sheets, one per effective theme. Selectors name the object names and
// dynamic properties the page builders set (dashboardCard, primary, danger, tickerDirection).
#include <QString>
#include <QStringList>

namespace kelvoro::ui {

// The dark sheet when `dark`, else the light one.
QString workstation_stylesheet(bool dark);

// The font families both sheets ask for, in their order.
QStringList workstation_font_families();

} // namespace kelvoro::ui
