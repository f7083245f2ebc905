#pragma once
// The Live Trader page: the live active symbol card (price, change, stream, trade time, provider,
// bid and ask), indicators, position risk and the actionable catalysts. It renders the window's
// quote record and catalyst listing.
//
// Threads: GUI thread only.
#include "app/presentation/symbol_views.h"
#include "app/ui/window/window_context.h"

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;

namespace kelvoro::ui {

class CatalystList;
struct CatalystListing;

class LiveTraderPage final : public QWidget {
public:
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
        QComboBox* live_candle_interval = nullptr;
        QDoubleSpinBox* risk_entry_input = nullptr;
        QDoubleSpinBox* risk_stop_input = nullptr;
        QDoubleSpinBox* risk_max_input = nullptr;
        QLabel* risk_result_text = nullptr;
        CatalystList* catalyst_list = nullptr;
        QListWidget* live_recent_alerts = nullptr;
    };

    LiveTraderPage(WindowContext& context, const QString& provider_name, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }

    void show_quote(const presentation::QuoteView& view);
    void show_market_status(const QString& text, const QString& state);
    void show_catalysts(const CatalystListing& listing);
    // A dispatched runtime alert, newest first (plain text).
    void add_recent_alert(const QString& text, const QString& tooltip);

    void _on_live_candle_interval_changed(int index);

private:
    WindowContext& _context;
    Controls _controls;
};

} // namespace kelvoro::ui
