#pragma once
// The Live Trader page: the live active symbol card (price, change, stream, trade time, provider,
// bid and ask), the scanner hits, the live candle chart with its interval and indicator line,
// position risk, the trade plan, the actionable catalysts and the recent runtime alerts. It
// renders the window's quote record, catalyst listing and daily chart, and the live runtime's
// states as the window hands them on. It never places or sends an order; the trade plan lives in
// its editor only and is never saved.
//
// Threads: GUI thread only.
#include "app/charts/chart_layout.h"
#include "app/presentation/live_views.h"
#include "app/presentation/symbol_views.h"
#include "app/scanner/scanner.h"
#include "app/ui/window/window_context.h"

#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QButtonGroup;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kelvoro::ui {

namespace charts {
class MiniLineChart;
}
class CatalystList;
struct CatalystListing;

inline constexpr int LIVE_RECENT_ALERTS_LIMIT = 500;

class LiveTraderPage final : public QWidget {
public:
    struct Actions {
        // The live runtime's candle interval in seconds (nothing before the runtime exists).
        std::function<void(int seconds)> set_interval;
    };
    struct Controls {
        QLabel* live_symbol_text = nullptr;
        QLabel* live_price_text = nullptr;
        QLabel* live_change_text = nullptr;
        QLabel* live_market_status_text = nullptr;
        QLabel* live_bid_text = nullptr;
        QLabel* live_ask_text = nullptr;
        QLabel* live_spread_text = nullptr;
        QLabel* live_trade_time_text = nullptr;
        QLabel* live_last_update_text = nullptr;
        QLabel* live_provider_text = nullptr;
        QLabel* live_stream_status_text = nullptr;
        QLabel* live_indicators_text = nullptr;
        QListWidget* live_scanner_context = nullptr;
        charts::MiniLineChart* live_chart = nullptr;
        QComboBox* live_candle_interval = nullptr;
        std::array<QPushButton*, 6> interval_buttons{};
        QButtonGroup* interval_group = nullptr;
        std::array<QPushButton*, 5> indicator_buttons{};
        QDoubleSpinBox* risk_entry_input = nullptr;
        QDoubleSpinBox* risk_stop_input = nullptr;
        QDoubleSpinBox* risk_max_input = nullptr;
        QPushButton* calculate_risk_btn = nullptr;
        QLabel* risk_result_text = nullptr;
        QPlainTextEdit* trade_plan_text = nullptr;
        CatalystList* catalyst_list = nullptr;
        QLabel* catalyst_disclosure = nullptr;
        QListWidget* live_recent_alerts = nullptr;
    };

    LiveTraderPage(WindowContext& context, const QString& provider_name, Actions actions, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }

    void show_quote(const presentation::QuoteView& view);
    void show_market_status(const QString& text, const QString& state);
    void show_catalysts(const CatalystListing& listing);
    // The daily bars (with their opens) or, without closes, the empty-state text.
    void show_chart(const kelvoro::charts::ChartData& series, const QString& empty_message);
    void set_theme(const QString& theme);
    void show_stream_status(const QString& display_text);
    // A live state of the active symbol; `has_daily_bars` says whether the window holds bars.
    void show_live_state(const presentation::LiveStateView& view, const presentation::LiveCandleSeries& candles,
                         bool has_daily_bars);
    // The current hits of the permitted universe, in order.
    void show_scanner_hits(const std::vector<scanner::ScanHit>& hits);
    // One runtime alert line, newest first, plain text; the oldest go beyond 500 lines.
    void add_recent_alert(const QString& text, const QString& tooltip);

    void _on_live_candle_interval_changed(int index);
    void _on_interval_button(int index);
    void _on_calculate_risk();

private:
    WindowContext& _context;
    Actions _actions;
    Controls _controls;
    // The last daily chart given, shown again when an interval change drops the candles.
    kelvoro::charts::ChartData _daily_chart;
    QString _daily_message;
    bool _recent_alerts_placeholder = true;
};

} // namespace kelvoro::ui
