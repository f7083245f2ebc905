// Theme application and the market-status texts that depend on it.
#include "app/market_calendar/market_calendar.h"
#include "app/ui/charts/mini_line_chart.h"
#include "app/ui/guarded.h"
#include "app/ui/main_window.h"
#include "app/ui/stylesheets.h"

#include <QGuiApplication>
#include <QLabel>
#include <QStyleHints>

namespace kelvoro::ui {

QString KelvoroWindow::_workstation_stylesheet(bool dark) const { return workstation_stylesheet(dark); }

// Gives Qt's colour scheme as a plain number. No style hints, or an exception while asking, gives
// nullopt, so a theme can still be applied without Qt's answer.
std::optional<theme::ColorScheme> KelvoroWindow::_qt_system_color_scheme() const {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    try {
        if (QStyleHints* hints = QGuiApplication::styleHints())
            return static_cast<long long>(hints->colorScheme());
    } catch (...) {
    }
    return std::nullopt;
#else
    // Qt 6.4 reports no colour scheme: "system" then asks the Windows flag, else falls to dark.
    return std::nullopt;
#endif
}

void KelvoroWindow::_apply_theme(const QString& theme_text, std::optional<theme::ColorScheme> system_scheme,
                                 bool persist) {
    // Without the application, the chart or the window nothing changes, not even the stored
    // setting.
    if (!_qt_application || !chart || !_qt_window)
        return;
    const std::string preference = utf8(theme_text);
    // A scheme passed in wins over asking Qt, so a change signal is applied with the very value it
    // carried.
    const std::optional<theme::ColorScheme> scheme = system_scheme ? system_scheme : _qt_system_color_scheme();
    // Set before anything is painted: the stylesheet, the charts and, through
    // _update_market_status(), the label colours are all chosen from this member.
    _effective_theme = theme::resolve_effective_theme(preference, scheme);
    _qt_window->setStyleSheet(_workstation_stylesheet(_effective_theme == theme::DARK));
    for (charts::MiniLineChart* target : _symbol_charts())
        target->set_theme(qs(_effective_theme));
    // The preference is stored, not the theme it resolved to: "system" stays "system" while the
    // window is dark, so later system changes still apply.
    _replace_settings([&](configuration::AppSettings& s) { s.theme = preference; }, persist);
    _update_market_status();
    // The logo carries the theme: the other theme's logo is asked for. During construction the
    // bridge does not exist yet and the constructor asks for the first logo itself.
    if (_runtime_bridge) {
        _set_company_logo_placeholder(current_symbol());
        _request_company_logo(current_symbol());
    }
}

void KelvoroWindow::_configure_system_theme_updates() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // With the window as context object, Qt drops the connection when the window is destroyed.
    if (QStyleHints* hints = QGuiApplication::styleHints())
        connect(hints, &QStyleHints::colorSchemeChanged, this,
                guarded("color_scheme_changed", [this](Qt::ColorScheme scheme) {
                    _on_system_color_scheme_changed(static_cast<long long>(scheme));
                }));
#endif
}

void KelvoroWindow::_on_system_color_scheme_changed(theme::ColorScheme scheme) {
    // A theme the user fixed is not overridden by the system.
    if (app->settings()->theme != theme::SYSTEM)
        return;
    // Not persisted: the preference is still "system", only what it resolves to has changed.
    _apply_theme(qs(theme::SYSTEM), scheme, false);
}

void KelvoroWindow::_update_market_status() {
    const market_calendar::MarketSessionStatus status = market_calendar::market_session_status(*_options.clocks.utc);
    const QString state = status.is_open ? QStringLiteral("OPEN") : QStringLiteral("CLOSED");
    const std::string& label = status.label;
    // The part after the first " - " becomes the detail: on a closed market, "Closed - Holiday"
    // gives "MARKET CLOSED", a long dash and "Holiday". A label without the separator gives the
    // state alone.
    const auto separator = label.find(" - ");
    QString text = QStringLiteral("MARKET ") + state;
    if (separator != std::string::npos)
        text += QStringLiteral(" \u2014 ") + qs(std::string_view(label).substr(separator + 3));
    for (QLabel* target : {market_status_text, live_market_status_text, research_market_status_text,
                           shell_market_state_text}) {
        if (!target)
            continue;
        set_plain_text(target, text);
        _style_market_status(target, state);
    }
}

// Picks lighter colours on the dark theme and darker ones on the light theme, so it must run again
// after each theme change. HALTED is white on its own red background in both themes. The whole
// sheet is replaced, so a background from an earlier HALTED does not linger.
void KelvoroWindow::_style_market_status(QLabel* label, const QString& state) {
    const bool dark = _effective_theme == theme::DARK;
    QString color;
    if (state == QLatin1String("OPEN"))
        color = dark ? QStringLiteral("#22c55e") : QStringLiteral("#15803d");
    else if (state == QLatin1String("PRE-MARKET") || state == QLatin1String("AFTER HOURS"))
        color = dark ? QStringLiteral("#fbbf24") : QStringLiteral("#b45309");
    else if (state == QLatin1String("HALTED"))
        color = QStringLiteral("#ffffff");
    else
        color = dark ? QStringLiteral("#f87171") : QStringLiteral("#b91c1c");
    QString sheet = QStringLiteral("font-weight: 700; color: %1; ").arg(color);
    if (state == QLatin1String("HALTED"))
        sheet += QStringLiteral("background-color: #991b1b; padding: 4px 8px;");
    label->setStyleSheet(sheet);
}

} // namespace kelvoro::ui
