// The global search box: local search as the user types, provider discovery in the background
// when the local answer is weak, opening a choice, and the recent symbols with their setting.
//
// Threads: everything here runs on the GUI thread. The local search opens its own short-lived
// connection per call; provider discovery runs on the toolkit's global pool and its report is
// applied here only for the generation and text that are still current.
#include "app/instruments/match_rules.h"
#include "app/ui/guarded.h"
#include "app/ui/main_window.h"
#include "app/ui/tasks/background_tasks.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QStringListModel>
#include <QThreadPool>

#include <algorithm>
#include <array>

namespace kelvoro::ui {

namespace {

constexpr std::int64_t STRONG_HIT_MIN_SCORE = 900;
constexpr int SEARCH_LIMIT = 12;
constexpr std::array<std::string_view, 4> STRONG_KINDS{instruments::MATCH_EXACT_NAME, instruments::MATCH_EXACT_ALIAS,
                                                       instruments::MATCH_ISSUER_NAME,
                                                       instruments::MATCH_EXACT_SYMBOL};

QString trimmed_text(const QLineEdit* field) { return field ? field->text().trimmed() : QString(); }

} // namespace

bool KelvoroWindow::_local_search_is_sufficient(const std::vector<instruments::InstrumentMatch>& results) {
    if (results.empty())
        return false;
    const instruments::InstrumentMatch& best = results.front();
    return std::find(STRONG_KINDS.begin(), STRONG_KINDS.end(), best.match_kind) != STRONG_KINDS.end() &&
           best.score >= STRONG_HIT_MIN_SCORE;
}

void KelvoroWindow::_show_completer_entries(const QStringList& entries) {
    if (!_recent_symbol_model || !_recent_symbol_completer)
        return;
    _recent_symbol_model->setStringList(entries);
    _recent_symbol_completer->setCompletionPrefix(QString());
    if (!entries.isEmpty())
        _recent_symbol_completer->complete();
}

void KelvoroWindow::_show_search_matches(const std::vector<instruments::InstrumentMatch>& results) {
    _search_display_to_instrument.clear();
    QStringList entries;
    for (const instruments::InstrumentMatch& match : results) {
        const QString display = qs(match.display_text());
        // Two hits with one display text would open the same entry: the better-ranked one wins.
        if (_search_display_to_instrument.emplace(display, match).second)
            entries << display;
    }
    _show_completer_entries(entries);
}

void KelvoroWindow::_on_symbol_search_edited(const QString& text) {
    const std::int64_t generation = ++_instrument_discovery_generation;
    const QString query = text.trimmed();
    if (query.isEmpty()) {
        _search_display_to_instrument.clear();
        QStringList entries;
        for (const std::string& symbol : recent_symbols->values()) {
            entries << qs(symbol);
            _search_display_to_instrument[qs(symbol)] = qs(symbol);
        }
        _show_completer_entries(entries);
        return;
    }
    if (query.size() < 2) {
        // One character would match nearly everything: no database work per such keystroke.
        _search_display_to_instrument.clear();
        _show_completer_entries({});
        return;
    }
    ++_local_search_count;
    const std::vector<instruments::InstrumentMatch> results = local_instrument_search->search(utf8(query), SEARCH_LIMIT);
    _show_search_matches(results);
    if (_local_search_is_sufficient(results))
        return;
    // Discovery holds the application only weakly: a window gone before the task ran leaves it
    // nothing to ask, and the worker never ends the application's life.
    std::weak_ptr<application::KelvoroApplication> weak_app = app;
    auto task = std::make_shared<_InstrumentDiscoveryTask>(
        [weak_app](const std::string& q) {
            const std::shared_ptr<application::KelvoroApplication> owner = weak_app.lock();
            if (!owner)
                throw std::runtime_error("The application is closing.");
            return owner->discover_instruments(q, SEARCH_LIMIT);
        },
        generation, utf8(query), this);
    connect(task->carrier.data(), &_InstrumentDiscoverySignals::finished, this,
            guarded("search.discovery_finished", [this](const DiscoveryReport& report) {
                _on_provider_discovery_finished(report.generation, report.query, report.results, report.error);
            }));
    _instrument_discovery_tasks[generation] = task;
    task->start(*QThreadPool::globalInstance());
}

void KelvoroWindow::_on_provider_discovery_finished(
    std::int64_t generation, const std::string& query,
    const std::optional<std::vector<instruments::InstrumentMatch>>& results, const std::exception_ptr& error) {
    _instrument_discovery_tasks.erase(generation);
    if (generation != _instrument_discovery_generation || utf8(trimmed_text(active_symbol_input)) != query)
        return;
    // A failing provider search leaves the local list as it was.
    if (error || !results)
        return;
    _show_search_matches(*results);
}

void KelvoroWindow::_activate_search_display(const QString& display) {
    const auto it = _search_display_to_instrument.find(display);
    if (it != _search_display_to_instrument.end()) {
        if (const auto* match = std::get_if<instruments::InstrumentMatch>(&it->second)) {
            set_active_symbol(*match, "instrument-search");
            return;
        }
        set_active_symbol(std::get<QString>(it->second), "instrument-search");
        return;
    }
    set_active_symbol(display, "instrument-search");
}

void KelvoroWindow::_on_global_symbol_submitted() {
    const QString query = trimmed_text(active_symbol_input);
    if (query.isEmpty())
        return;
    QString text = query;
    if (const auto it = _search_display_to_instrument.find(query); it != _search_display_to_instrument.end()) {
        if (const auto* match = std::get_if<instruments::InstrumentMatch>(&it->second)) {
            set_active_symbol(*match, "instrument-search");
            return;
        }
        text = std::get<QString>(it->second);
    }
    if (std::optional<instruments::InstrumentMatch> unique = local_instrument_search->resolve_unique(utf8(text))) {
        set_active_symbol(*unique, "instrument-search");
        return;
    }
    ++_local_search_count;
    if (local_instrument_search->search(utf8(query), SEARCH_LIMIT).empty()) {
        set_plain_text(result_text, QStringLiteral("No matching instrument found"));
        return;
    }
    set_plain_text(result_text, QStringLiteral("Multiple local matches for '%1'. Choose a symbol from the ranked list.")
                                    .arg(query));
    _on_symbol_search_edited(query);
}

void KelvoroWindow::_focus_symbol_search() {
    active_symbol_input->setFocus(Qt::ShortcutFocusReason);
    active_symbol_input->selectAll();
    if (active_symbol_input->text().isEmpty() && _recent_symbol_completer && _recent_symbol_model &&
        _recent_symbol_model->rowCount() > 0) {
        _recent_symbol_completer->setCompletionPrefix(QString());
        _recent_symbol_completer->complete();
    }
}

void KelvoroWindow::_remember_recent_symbol(const std::string& symbol) {
    const std::vector<std::string> values = recent_symbols->add(symbol);
    QStringList entries;
    for (const std::string& value : values)
        entries << qs(value);
    // Only the shown list changes: the map keeps what the last search put there.
    if (_recent_symbol_model)
        _recent_symbol_model->setStringList(entries);
    _replace_settings([&values](configuration::AppSettings& s) { s.recent_symbols = values; });
}

void KelvoroWindow::_on_clear_recent_symbols() {
    recent_symbols->clear();
    if (_recent_symbol_model)
        _recent_symbol_model->setStringList({});
    _replace_settings([](configuration::AppSettings& s) { s.recent_symbols.clear(); });
}

} // namespace kelvoro::ui
