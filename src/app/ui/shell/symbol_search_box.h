#pragma once
// The header's symbol search box: local search as the user types, provider discovery in the
// background when the local answer is weak, opening a choice, and the recent symbols offered
// while the box is empty.
//
// Threads: everything here runs on the GUI thread. The local search opens its own short-lived
// connection per call; provider discovery runs on the toolkit's global pool and its report is
// applied here only for the generation and text that are still current.
#include "app/instruments/resolver.h"
#include "app/ui/window/window_context.h"

#include <QLineEdit>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QAbstractItemView;
class QCompleter;
class QStringListModel;

namespace kelvoro::ui {

class _InstrumentDiscoveryTask;

class SymbolSearchBox final : public QLineEdit {
public:
    // `open_match` makes a search hit active with its identity; `status` shows a sentence on the
    // Market page's status line.
    SymbolSearchBox(WindowContext& context,
                    std::function<void(const instruments::InstrumentMatch&, std::string_view source)> open_match,
                    std::function<void(const QString&)> status, QWidget* parent = nullptr);
    ~SymbolSearchBox() override;

    // The strong-hit test: the first hit is an exact or issuer identity match scoring 900 or more.
    static bool _local_search_is_sufficient(const std::vector<instruments::InstrumentMatch>& results);

    void _on_symbol_search_edited(const QString& text);
    void _on_global_symbol_submitted();
    void _activate_search_display(const QString& text);
    void _on_provider_discovery_finished(std::int64_t generation, const std::string& query,
                                         const std::optional<std::vector<instruments::InstrumentMatch>>& results,
                                         const std::exception_ptr& error);
    void _focus_symbol_search();
    void _remember_recent_symbol(const std::string& symbol);
    void _on_clear_recent_symbols();

    using DisplayTarget = std::variant<instruments::InstrumentMatch, QString>;
    // A search hit under its display text, or a recent symbol under itself.
    const std::map<QString, DisplayTarget>& display_targets() const { return _search_display_to_instrument; }
    std::int64_t local_search_count() const { return _local_search_count; }
    std::int64_t discovery_generation() const { return _instrument_discovery_generation; }
    std::size_t discovery_tasks_in_flight() const { return _instrument_discovery_tasks.size(); }
    const std::map<std::int64_t, std::shared_ptr<_InstrumentDiscoveryTask>>& discovery_tasks() const {
        return _instrument_discovery_tasks;
    }
    const QStringListModel* completer_model() const { return _recent_symbol_model; }

    // The window's sheet for the completion list, a window of its own that the window's sheet
    // does not reach.
    void set_popup_style_sheet(const QString& sheet);
    // The same, for a list not yet opened: the sheet is parsed and the list polished when it is
    // first about to open (or apply_pending_popup_style_sheet is called), not now.
    void set_popup_style_sheet_before_first_use(const QString& sheet);
    void apply_pending_popup_style_sheet();
    QAbstractItemView* completer_popup() const;

    // Fills the drop-down and the display map from hits already found.
    void _show_search_matches(const std::vector<instruments::InstrumentMatch>& results);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _configure_recent_symbol_search();
    // The box shows the symbol of what a choice made active (not its display line).
    void _show_chosen_symbol(const QString& symbol);
    void _show_completer_entries(const QStringList& entries);
    void _fit_popup_to_rows();

    WindowContext& _context;
    std::function<void(const instruments::InstrumentMatch&, std::string_view)> _open_match;
    std::function<void(const QString&)> _status;
    QStringListModel* _recent_symbol_model = nullptr;
    QCompleter* _recent_symbol_completer = nullptr;
    std::map<QString, DisplayTarget> _search_display_to_instrument;
    std::map<std::int64_t, std::shared_ptr<_InstrumentDiscoveryTask>> _instrument_discovery_tasks;
    std::int64_t _instrument_discovery_generation = 0;
    // Local searches run by the box (tests prove a one-character query costs none).
    std::int64_t _local_search_count = 0;
    // Set by an edit that emptied the box: the recent symbols open once the key that did it has
    // been handled (the box's own completion closes the list for an empty text).
    bool _open_recent_after_key = false;
    std::optional<QString> _pending_popup_sheet;
};

} // namespace kelvoro::ui
