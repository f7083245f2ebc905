// Handlers whose behaviour belongs to the page issues. Each is connected by the wiring step and
// does nothing yet; its issue fills it in place.
#include "app/ui/main_window.h"

namespace kelvoro::ui {

void KelvoroWindow::_on_research_refresh() {}
void KelvoroWindow::_on_credential_state_changed(const std::string&, bool) {}
void KelvoroWindow::_on_provider_mode_changed(int) {}
void KelvoroWindow::_open_data_providers() {}
void KelvoroWindow::_on_update_company_database() {}
void KelvoroWindow::_on_refresh_company_logos() {}
void KelvoroWindow::_on_company_schedule_changed(int) {}
void KelvoroWindow::_on_check_local_database() {}
void KelvoroWindow::_on_export_preferences() {}
void KelvoroWindow::_on_import_preferences() {}
void KelvoroWindow::_on_ticker_position_changed(int) {}
void KelvoroWindow::_on_live_candle_interval_changed(int) {}
void KelvoroWindow::_on_research_period_changed(int) {}
void KelvoroWindow::_start_research_load() {}
void KelvoroWindow::_refresh_company_database_status() {}
void KelvoroWindow::_refresh_analyst_availability() {}
void KelvoroWindow::_refresh_watchlists_widget() {}
void KelvoroWindow::_on_reload_notes() {}

} // namespace kelvoro::ui
