#pragma once
// The Alerts page: the user's manual rules over the loaded daily bars, the switch that picks the
// one enabled runtime alert type and its channels, the history of dispatched runtime alerts and
// the market notices (halts and resumptions) with their filter. Everything lives in memory for
// the running program; nothing here is saved.
//
// Threads: GUI thread only.
#include "app/alerts/alert_dispatcher.h"
#include "app/alerts/alert_rules.h"
#include "app/presentation/alert_views.h"
#include "app/presentation/symbol_views.h"
#include "app/ui/window/window_context.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kelvoro::ui {

class AlertsPage final : public QWidget {
public:
    struct Actions {
        // Replaces the runtime dispatcher's preferences whole; does nothing before the runtime
        // coordinator exists.
        std::function<void(const alerts::AlertPreferences& preferences)> configure_alerts;
    };
    struct Controls {
        QLabel* alert_hero_symbol = nullptr;
        QLabel* alert_hero_price = nullptr;
        QLabel* alert_hero_market = nullptr;
        std::vector<QPushButton*> view_buttons;
        QLineEdit* alert_symbol_input = nullptr;
        QComboBox* alert_mode_input = nullptr;
        QDoubleSpinBox* alert_threshold_input = nullptr;
        QPushButton* new_alert_button = nullptr;
        QPushButton* evaluate_button = nullptr;
        QListWidget* alert_list = nullptr;
        QComboBox* live_alert_type_input = nullptr;
        QPushButton* enable_live_alert_button = nullptr;
        QListWidget* alert_history_list = nullptr;
        QComboBox* market_alert_filter = nullptr;
        QListWidget* market_alert_list = nullptr;
        QComboBox* alert_sound_input = nullptr;
        QComboBox* alert_desktop_input = nullptr;
        QLabel* alert_context_text = nullptr;
    };

    AlertsPage(WindowContext& context, Actions actions, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }
    const std::vector<alerts::AlertRule>& alert_rules() const { return _alert_rules; }
    const std::vector<presentation::MarketAlertRecord>& market_alert_records() const { return _market_alert_records; }

    // The symbol change: hero, rule symbol field and context name the new symbol.
    void show_symbol(const QString& symbol);
    void show_quote(const presentation::QuoteView& view);
    void show_market_status(const QString& text, const QString& state);
    // After a failed quote: the context says the market state and why the provider gave nothing.
    void show_provider_state(const QString& line);
    // Whether every official source failed before any answer (the machine is offline): the
    // empty notice list then says that nothing could be checked.
    void show_official_sources_unreachable(bool unreachable);
    // A dispatched runtime alert (the visual channel), with its list text.
    void add_runtime_alert(const alerts::AlertNotification& notification, const QString& text,
                           const QString& tooltip);

    void _on_alert_add();
    void _on_alert_evaluate();
    void _on_live_alert_add();
    void _render_market_alerts(const std::optional<QString>& selected = std::nullopt);

private:
    WindowContext& _context;
    Actions _actions;
    Controls _controls;
    std::vector<alerts::AlertRule> _alert_rules;
    std::vector<presentation::MarketAlertRecord> _market_alert_records;
    bool _official_sources_unreachable = false;
    QString _market_text;
    // The context's symbol and, while it has no quote, its provider line; the context shows the
    // market state as soon as it is known instead of "pending".
    QString _context_symbol = QStringLiteral("AAPL");
    QString _provider_line = QStringLiteral("Provider state pending");
    bool _context_without_quote = true;
    void _render_context_without_quote();
};

} // namespace kelvoro::ui
