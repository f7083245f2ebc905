#pragma once
// The Research page: heading with the period selector, Refresh and Export, and ten sub-tabs (an
// Overview dashboard with the header card, profile, key metrics, chart, peers, catalysts and the
// provenance table; seven tables of traceable figures; the peers with the comparison panel; the
// catalysts). It loads research for the active symbol only while it shows (or on an explicit
// refresh), through a 300 ms debounce, one research task and one analyst task per context of
// symbol, generation and period; a report for any other context is dropped on arrival.
//
// Threads: GUI thread only. The tasks run on the global pool and report through their carriers,
// which are children of this page: a report arriving after the page has gone is dropped.
#include "app/charts/chart_layout.h"
#include "app/presentation/research_presentation.h"
#include "app/presentation/symbol_views.h"
#include "app/research/records.h"
#include "app/research/routing.h"
#include "app/ui/tasks/background_tasks.h"
#include "app/ui/widgets/catalyst_list.h"
#include "app/ui/window/window_context.h"

#include <QTimer>
#include <QWidget>

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;

namespace kelvoro::ui {

namespace charts {
class LiteralAmpersandTabWidget;
class MiniLineChart;
} // namespace charts

struct LogoPicture;

// What a research load is for: two contexts are equal only when all three parts are.
struct ResearchContext {
    std::string symbol;
    std::int64_t generation = 0;
    std::string period;

    auto operator<=>(const ResearchContext&) const = default;
};

class ResearchPage final : public QWidget {
public:
    struct Controls {
        QComboBox* research_period_combo = nullptr;
        QPushButton* refresh_button = nullptr;
        QPushButton* export_button = nullptr;
        QLabel* research_symbol_avatar = nullptr;
        QLabel* research_logo_attribution = nullptr;
        QLabel* research_company_text = nullptr;
        QLabel* research_quote_text = nullptr;
        QLabel* research_market_status_text = nullptr;
        QLabel* research_status_text = nullptr;
        QLabel* research_profile_text = nullptr;
        QLabel* research_profile_detail_text = nullptr;
        QLabel* research_about_text = nullptr;
        QLabel* research_key_metrics_text = nullptr;
        QLabel* research_market_metrics_text = nullptr;
        QLabel* research_profile_card_title = nullptr;
        QLabel* research_profile_card_subtitle = nullptr;
        QLabel* research_metrics_card_title = nullptr;
        QLabel* research_metrics_card_subtitle = nullptr;
        QFrame* research_header = nullptr;
        charts::LiteralAmpersandTabWidget* research_tabs = nullptr;
        charts::MiniLineChart* research_chart = nullptr;
        QListWidget* peer_list = nullptr;
        QListWidget* research_overview_peers = nullptr;
        CatalystList* research_overview_catalysts = nullptr;
        CatalystList* research_catalyst_list = nullptr;
        QFrame* research_provenance_card = nullptr;
        QPushButton* research_provenance_toggle = nullptr;
        QTableWidget* research_provenance_table = nullptr;
        QLabel* research_analyst_empty_state = nullptr;
        // Section name to table, in the page's order ("Overview" is the provenance table).
        std::vector<std::pair<QString, QTableWidget*>> research_tables;
        // The comparison panel on the Peers sub-tab.
        QWidget* comparison_tab = nullptr;
        QLineEdit* compare_symbol_input = nullptr;
        QLineEdit* compare_benchmark_input = nullptr;
        QPushButton* compare_button = nullptr;
        QLabel* comparison_result = nullptr;
    };

    ResearchPage(WindowContext& context, QWidget* parent = nullptr);
    ~ResearchPage() override;
    const Controls& controls() const { return _controls; }
    QTableWidget* research_table(const QString& section) const;

    void show_quote(const presentation::QuoteView& view);
    void show_identity(const presentation::IdentityView& view);
    void show_logo(const LogoPicture& picture);
    void show_market_status(const QString& text, const QString& state);
    void show_chart(const kelvoro::charts::ChartData& series, const QString& empty_message);
    void set_theme(const QString& theme);
    void show_catalysts(const CatalystListing& listing);
    // The saved period mode ("annual" when the combo has none).
    QString period_mode() const;

    // ---- Loading ----
    bool _is_research_visible() const;
    ResearchContext _research_context() const;
    // The page became the current page.
    void _on_surface_shown();
    // Every change of the active symbol: the research on screen is stale; reloaded shortly when
    // the page shows.
    void _on_active_symbol_changed();
    void _on_research_period_changed(int index);
    void _schedule_research_load(bool force = false, bool immediate = false);
    void _on_research_refresh();
    void _start_research_load();
    void _on_research_finished(const application::SymbolRequest& request,
                               const std::optional<research::ResearchSnapshot>& snapshot,
                               const std::exception_ptr& error);
    void _on_analyst_finished(const application::SymbolRequest& request,
                              const std::optional<research::analyst::AnalystResult>& result,
                              const std::exception_ptr& error);
    void _clear_research_context(const std::string& symbol);
    void _apply_research_snapshot(const research::ResearchSnapshot& snapshot);
    void _apply_analyst_result(const research::analyst::AnalystResult& result);
    void _set_analyst_empty_state(const QString& title, const QString& detail);
    void _set_research_overview_labels(research::ResearchRoute route);
    void _update_research_status();
    // Each empty table's line (the Analyst Outlook's card has its own empty state).
    void _show_table_empty_texts(presentation::ResearchTableState state, const std::string& symbol);
    void _append_research_value(QTableWidget* table, const std::string& metric,
                                const research::ResearchValue& value);
    void _set_research_provenance_expanded(bool expanded);
    void _refresh_peer_symbols();
    void _refresh_analyst_availability();
    void stop_timers();

    // ---- Export and comparison ----
    // Writes <home>/Documents/KelvoroExports/<safe symbol>-research.csv. Started from the Exports
    // page, its messages go to that page's result line too.
    void _on_research_export(bool from_exports_page = false);
    void _on_compare();
    void _on_compare_finished(const std::shared_ptr<_ComparisonTask>& task,
                              const std::optional<comparisons::ComparisonResult>& result,
                              const std::exception_ptr& error);

    bool research_dirty() const { return _research_dirty; }
    const std::optional<ResearchContext>& research_loaded_context() const { return _research_loaded_context; }
    const std::optional<research::ResearchSnapshot>& current_research_snapshot() const {
        return _current_research_snapshot;
    }
    std::size_t research_tasks_in_flight() const { return _research_tasks.size(); }
    std::size_t analyst_tasks_in_flight() const { return _analyst_tasks.size(); }
    std::size_t comparison_tasks_in_flight() const { return _comparison_tasks.size(); }
    QTimer& research_debounce_timer() { return _research_debounce_timer; }

private:
    void _build_overview(QWidget* page);
    QWidget* _build_compare_tab();
    void _on_peer_activate(QListWidgetItem* item);
    research::ResearchPlan _active_plan() const;
    std::string _active_asset_class() const;
    void _show_export_message(const QString& text, bool from_exports_page);
    const presentation::IdentityView* _local_identity_of(const std::string& symbol) const;
    // A failed load: every loading text in its unavailable form, the store's identity kept.
    void _show_research_unavailable(const std::string& symbol);

    WindowContext& _context;
    Controls _controls;
    QTimer _research_debounce_timer;
    bool _research_dirty = true;
    std::optional<ResearchContext> _research_loaded_context;
    bool _scheduled_research_force = false;
    std::map<std::int64_t, std::shared_ptr<_ResearchTask>> _research_tasks;
    std::map<std::int64_t, std::shared_ptr<_AnalystTask>> _analyst_tasks;
    std::map<std::int64_t, ResearchContext> _research_request_context;
    std::map<std::int64_t, ResearchContext> _analyst_request_context;
    std::set<ResearchContext> _research_pending_contexts;
    std::set<ResearchContext> _analyst_pending_contexts;
    std::map<std::int64_t, core::MonotonicTime> _research_dispatch_started;
    std::map<std::int64_t, core::MonotonicTime> _analyst_dispatch_started;
    QString _sec_status_message = QStringLiteral("SEC research waiting for the Research surface.");
    QString _analyst_status_message = QStringLiteral("Analyst data waiting for the Research surface.");
    std::optional<research::ResearchSnapshot> _current_research_snapshot;
    // The local store's identity lines, and the shown quote's market figures by symbol.
    std::optional<presentation::IdentityView> _local_identity;
    std::optional<std::pair<std::string, QString>> _quote_market_metrics;
    std::set<std::shared_ptr<_ComparisonTask>> _comparison_tasks;
};

} // namespace kelvoro::ui
