#pragma once
// The Market page: the active symbol's hero (logo, identity, price, the three range cards and
// the actions), the price chart with its range buttons, Key Metrics, Performance, Analyst
// Availability, Related & Watched, Catalysts & News, Market Overview and the recent bars. It
// renders the window's presentation records; its own handlers are the range buttons, the
// provider selector and the provider details.
//
// Threads: GUI thread only.
#include "app/charts/chart_layout.h"
#include "app/presentation/symbol_views.h"
#include "app/ui/window/window_context.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kelvoro::ui {

namespace charts {
class MiniLineChart;
}
class CatalystList;
struct CatalystListing;
struct LogoPicture;

class MarketPage final : public QWidget {
public:
    struct Actions {
        std::function<void()> refresh;
        std::function<void(int days)> select_range;
        std::function<void(int index)> provider_mode_changed;
        // "+ Watchlist": adds the active symbol to the selected watchlist.
        std::function<void()> add_to_watchlist;
    };
    struct Controls {
        QLabel* market_symbol_avatar = nullptr;
        QLabel* market_logo_attribution = nullptr;
        QLabel* market_company_text = nullptr;
        QLabel* price_text = nullptr;
        QLabel* market_change_text = nullptr;
        QLabel* extended_hours_text = nullptr;
        QLabel* market_status_text = nullptr;
        QLabel* last_updated_text = nullptr;
        QLabel* market_range_text = nullptr;
        QLabel* market_volume_text = nullptr;
        QLabel* market_cap_text = nullptr;
        QWidget* market_hero_body = nullptr;
        QPushButton* market_watchlist_button = nullptr;
        QPushButton* refresh_button = nullptr;
        QPushButton* provider_details_btn = nullptr;
        QComboBox* provider_combo = nullptr;
        std::map<int, QPushButton*> market_range_buttons;
        QSpinBox* market_days_input = nullptr;
        QLineEdit* market_symbol_input = nullptr;
        charts::MiniLineChart* chart = nullptr;
        QLabel* result_text = nullptr;
        QLabel* provider_diagnostics_text = nullptr;
        QLabel* metrics_text = nullptr;
        QLabel* market_performance_text = nullptr;
        QLabel* market_analyst_text = nullptr;
        QListWidget* market_related_list = nullptr;
        CatalystList* insight_list = nullptr;
        QLabel* market_overview_text = nullptr;
        QTableWidget* bars_table = nullptr;
    };

    MarketPage(WindowContext& context, Actions actions, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }

    void show_quote(const presentation::QuoteView& view);
    void show_history(const presentation::HistoryView& view);
    void show_company(const QString& text);
    void show_metrics(const QString& text);
    void show_status(const QString& text);
    void show_chart(const kelvoro::charts::ChartData& series, const QString& empty_message);
    void show_logo(const LogoPicture& picture);
    void show_market_status(const QString& text, const QString& state);
    void show_catalysts(const CatalystListing& listing);
    void show_analyst_availability(const QString& text);
    void show_symbol(const QString& symbol);
    void show_range(int days);
    // "Related & Watched": the chosen watchlist's first symbols.
    void show_related(const std::vector<std::string>& lines);
    // The "+ Watchlist" button's text and tooltip.
    void show_watchlist_mark(const QString& text, const QString& tooltip);
    void set_theme(const QString& theme);
    QString symbol_text() const;

    void _on_market_range_selected(int days);
    // The Details line from the window's record of the active symbol's latest request.
    void show_provider_details();
    // The provider selector again from the stored keys (at the start, after a key was saved or
    // deleted). The keys are read off the GUI thread; until the answer the keyed entries say
    // they are being checked and cannot be picked.
    void refresh_provider_choices();
    void _toggle_provider_details();

private:
    QComboBox* _build_provider_combo();
    // Every eligible quote provider, a keyed one without its key disabled and marked; with no
    // answer yet about the keys, every keyed one is disabled and marked as being checked.
    void _fill_provider_combo(QComboBox* combo, const std::optional<std::map<std::string, bool>>& stored);

    WindowContext& _context;
    std::uint64_t _provider_keys_read = 0;
    Actions _actions;
    Controls _controls;
};

} // namespace kelvoro::ui
