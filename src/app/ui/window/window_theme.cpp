// Theme application and the market-status texts that depend on the clock.
#include "app/market_calendar/market_calendar.h"
#include "app/ui/guarded.h"
#include "app/ui/pages/alerts_page.h"
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/pages/notes_page.h"
#include "app/ui/pages/research_page.h"
#include "app/ui/pages/scanner_page.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/shell/symbol_search_box.h"
#include "app/ui/shell/workstation_shell.h"
#include "app/ui/stylesheets.h"
#include "app/ui/widgets/ticker_ribbon.h"
#include "app/ui/window/kelvoro_window.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace kelvoro::ui {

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
    if (!_qt_application || !_qt_window || !_shell)
        return;
    const std::string preference = utf8(theme_text);
    const std::optional<theme::ColorScheme> scheme = system_scheme ? system_scheme : _qt_system_color_scheme();
    _context.effective_theme = theme::resolve_effective_theme(preference, scheme);
    const QString sheet = workstation_stylesheet(_context.effective_theme == theme::DARK);
    // The same sheet again would polish every widget of the tree once more for nothing.
    if (_qt_window->styleSheet() != sheet) {
        _qt_window->setStyleSheet(sheet);
        if (_ticker_ribbon)
            _ticker_ribbon->refit_chips();
    }
    // The list is a window of its own, with a sheet of its own to parse: before the first frame
    // that waits (nobody can type yet), and at the latest until the list first opens.
    if (_search_box) {
        if (_first_painted)
            _search_box->set_popup_style_sheet(sheet);
        else
            _search_box->set_popup_style_sheet_before_first_use(sheet);
    }
    if (auto* market = _built<MarketPage>(PageId::market))
        market->set_theme(qs(_context.effective_theme));
    if (auto* research = _built<ResearchPage>(PageId::research))
        research->set_theme(qs(_context.effective_theme));
    if (auto* live = _built<LiveTraderPage>(PageId::live_trader))
        live->set_theme(qs(_context.effective_theme));
    if (auto* scanner_page = _built<ScannerPage>(PageId::scanner))
        scanner_page->set_theme(qs(_context.effective_theme));
    _replace_settings([&](configuration::AppSettings& s) { s.theme = preference; }, persist);
    // A theme applied from elsewhere (the start-up theme) must not leave the selector on the old one.
    if (auto* settings_page = _built<SettingsPage>(PageId::settings))
        settings_page->show_theme_preference(theme_text);
    _update_market_status();
    // The logo carries the theme: the other theme's logo is asked for. During construction the
    // bridge does not exist yet and the constructor asks for the first logo itself.
    if (_runtime_bridge) {
        _logo_pipeline->_set_company_logo_placeholder(current_symbol());
        _logo_pipeline->_request_company_logo(current_symbol());
    }
}

void KelvoroWindow::_configure_system_theme_updates() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (QStyleHints* hints = QGuiApplication::styleHints())
        connect(hints, &QStyleHints::colorSchemeChanged, this,
                guarded("color_scheme_changed", [this](Qt::ColorScheme scheme) {
                    _on_system_color_scheme_changed(static_cast<long long>(scheme));
                }));
#endif
}

void KelvoroWindow::_on_system_color_scheme_changed(theme::ColorScheme scheme) {
    if (_context.app->settings()->theme != theme::SYSTEM)
        return;
    _apply_theme(qs(theme::SYSTEM), scheme, false);
}

void KelvoroWindow::_update_market_status() {
    const market_calendar::MarketSessionStatus status = market_calendar::market_session_status(*_options.clocks.utc);
    const QString state = status.is_open ? QStringLiteral("OPEN") : QStringLiteral("CLOSED");
    const std::string& label = status.label;
    const auto separator = label.find(" - ");
    QString text = QStringLiteral("MARKET ") + state;
    if (separator != std::string::npos)
        text += QStringLiteral(" \u2014 ") + qs(std::string_view(label).substr(separator + 3));
    _market_status_text = text;
    _market_status_state = state;
    _shell->show_market_status(text, state);
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_market_status(text, state);
    // The Live Trader label keeps the halt banner while the active symbol is halted.
    _show_live_market_status();
    if (auto* scanner_page = _built<ScannerPage>(PageId::scanner))
        scanner_page->show_market_state(state);
    if (auto* research = _built<ResearchPage>(PageId::research))
        research->show_market_status(text, state);
    if (auto* notes = _built<NotesPage>(PageId::notes))
        notes->show_market_status(text, state);
    if (auto* alerts_view = _built<AlertsPage>(PageId::alerts))
        alerts_view->show_market_status(text, state);
}

} // namespace kelvoro::ui
