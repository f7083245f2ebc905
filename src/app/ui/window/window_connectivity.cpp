// How the window tells the user that data could not be fetched: the quote and history failure
// texts with their reasons, and the footer banner that follows the connectivity state.
#include "app/market_data/request_failure.h"
#include "app/presentation/failure_texts.h"
#include "app/ui/guarded.h"
#include "app/ui/pages/alerts_page.h"
#include "app/ui/pipelines/history_pipeline.h"
#include "app/ui/shell/workstation_shell.h"
#include "app/ui/tasks/background_tasks.h"
#include "app/ui/window/kelvoro_window.h"

namespace kelvoro::ui {

bool KelvoroWindow::_offline() const {
    return _context.app && _context.app->connectivity().snapshot().offline;
}

void KelvoroWindow::_refresh_connectivity_banner() {
    if (auto* alerts_view = _built<AlertsPage>(PageId::alerts))
        alerts_view->show_official_sources_unreachable(_offline());
    if (_offline()) {
        const std::optional<models::QuoteSnapshot>& shown = _context.current_quote;
        const bool own = shown && shown->instrument.identifier.symbol == current_symbol();
        _shell->show_offline_banner(
            qs(presentation::offline_banner_text(own ? std::optional<core::UtcTime>(shown->timestamp) : std::nullopt)));
        _connectivity_banner_shown = true;
        return;
    }
    if (_connectivity_banner_shown) {
        _shell->hide_offline_banner();
        _connectivity_banner_shown = false;
    }
}

void KelvoroWindow::_report_quote_failure(const QuoteReport& report) {
    const application::SymbolRequest& request = report.request;
    const market_data::FailureSummary failure = market_data::summarize_failure(report.error);
    const std::string provider_name = failure.provider_id ? _fabric_provider_name(*failure.provider_id) : std::string();
    const std::optional<models::QuoteSnapshot>& shown = _context.current_quote;
    const bool own = shown && shown->instrument.identifier.symbol == request.symbol;
    const bool offline = _offline();
    const presentation::QuoteFailureTexts texts = presentation::quote_failure_texts(
        request.symbol, failure, provider_name, own ? std::optional<core::UtcTime>(shown->timestamp) : std::nullopt,
        offline);
    if (texts.banner) {
        _shell->show_offline_banner(qs(*texts.banner));
        // Only the offline banner is the connectivity state's to take down again.
        _connectivity_banner_shown = offline;
    }
    if (!own) {
        // Nothing of this symbol is on screen: its placeholders say so instead of loading on, and
        // the texts that waited for this answer say what came of it.
        _present_quote(presentation::quote_unavailable_view(request.symbol));
        _shell->set_freshness(qs(presentation::quote_unavailable_footer_text(failure, provider_name)));
        const QString line = qs(presentation::provider_state_line(failure, provider_name));
        _provider_state_line = std::make_pair(request.symbol, line);
        if (auto* alerts_view = _built<AlertsPage>(PageId::alerts))
            alerts_view->show_provider_state(line);
        _show_scanner_rows();
    }
    _present_status(qs(texts.status));
}

void KelvoroWindow::_report_history_failure(const HistoryOutcome& outcome) {
    const market_data::FailureSummary failure = market_data::summarize_failure(outcome.error);
    const std::string provider_name = failure.provider_id ? _fabric_provider_name(*failure.provider_id) : std::string();
    const std::vector<models::OhlcvBar>& bars = _context.current_bars;
    _refresh_connectivity_banner();
    if (bars.empty()) {
        _set_chart_empty_state(qs(presentation::history_failure_empty_state(failure, _offline(), provider_name)));
        // Nothing of this symbol's history is on screen: its placeholders say so.
        _present_history(presentation::history_unavailable_view(outcome.symbol));
    }
    _present_status(qs(presentation::history_failure_status(outcome.symbol, failure, provider_name, bars.size())));
}

} // namespace kelvoro::ui
