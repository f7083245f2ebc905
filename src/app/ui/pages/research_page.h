#pragma once
// The Research page: heading with the period selector, the header (avatar, company, quote,
// market state), the status line and the Company Profile and Key Metrics cards. It renders the
// window's quote, identity and logo records; loading research itself comes with its own handlers.
//
// Threads: GUI thread only.
#include "app/presentation/symbol_views.h"
#include "app/ui/window/window_context.h"

#include <QTimer>
#include <QWidget>

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;

namespace kelvoro::ui {

struct LogoPicture;

class ResearchPage final : public QWidget {
public:
    struct Controls {
        QComboBox* research_period_combo = nullptr;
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
        // Curated comparable symbols; placed on the page by its layout issue.
        QListWidget* peer_list = nullptr;
        QListWidget* research_overview_peers = nullptr;
    };

    ResearchPage(WindowContext& context, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }

    void show_quote(const presentation::QuoteView& view);
    void show_identity(const presentation::IdentityView& view);
    void show_logo(const LogoPicture& picture);
    void show_market_status(const QString& text, const QString& state);
    // The saved period mode ("annual" when the combo has none).
    QString period_mode() const;

    // A symbol change: the research on screen is stale; loaded again shortly when it is shown.
    void _on_active_symbol_changed(bool shown);
    void stop_timers();
    bool research_dirty() const { return _research_dirty; }

    void _refresh_peer_symbols();
    void _on_research_refresh();
    void _on_research_period_changed(int index);
    void _start_research_load();
    void _refresh_analyst_availability();

private:
    void _on_peer_activate(QListWidgetItem* item);

    WindowContext& _context;
    Controls _controls;
    QTimer _research_debounce_timer;
    bool _research_dirty = true;
    bool _scheduled_research_force = false;
};

} // namespace kelvoro::ui
