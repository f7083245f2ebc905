#include "app/ui/shell/symbol_search_box.h"

#include "app/instruments/match_rules.h"
#include "app/ui/guarded.h"
#include "app/ui/tasks/background_tasks.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <utility>

namespace kelvoro::ui {

namespace {

constexpr std::int64_t STRONG_HIT_MIN_SCORE = 900;
constexpr int SEARCH_LIMIT = 12;
constexpr std::array<std::string_view, 4> STRONG_KINDS{instruments::MATCH_EXACT_NAME, instruments::MATCH_EXACT_ALIAS,
                                                       instruments::MATCH_ISSUER_NAME,
                                                       instruments::MATCH_EXACT_SYMBOL};

} // namespace

SymbolSearchBox::SymbolSearchBox(WindowContext& context,
                                 std::function<void(const instruments::InstrumentMatch&, std::string_view)> open_match,
                                 std::function<void(const QString&)> status, QWidget* parent)
    : QLineEdit(QStringLiteral("AAPL"), parent), _context(context), _open_match(std::move(open_match)),
      _status(std::move(status)) {
    setPlaceholderText(QStringLiteral("Search symbols or companies..."));
    setObjectName(QStringLiteral("global_symbol_search"));
    setMaximumWidth(720);
    _configure_recent_symbol_search();
    connect(this, &QLineEdit::returnPressed, this,
            guarded("global_search.return", [this] { _on_global_symbol_submitted(); }));
}

SymbolSearchBox::~SymbolSearchBox() = default;

void SymbolSearchBox::_configure_recent_symbol_search() {
    QStringList texts;
    for (const std::string& symbol : _context.recent_symbols->values()) {
        texts << qs(symbol);
        _search_display_to_instrument[qs(symbol)] = qs(symbol);
    }
    _recent_symbol_model = new QStringListModel(texts, this);
    _recent_symbol_completer = new QCompleter(_recent_symbol_model, this);
    _recent_symbol_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Every entry is offered whatever the prefix: the list is refilled per keystroke.
    _recent_symbol_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    // The list is a window of its own: it is named for the sheets, which the window hands it.
    // Every entry is one line of one height, so the list shows whole rows and never a sideways
    // bar (which would cover the last row).
    auto* popup = new QListView();
    popup->setObjectName(QStringLiteral("search_completer_popup"));
    popup->setUniformItemSizes(true);
    popup->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    popup->setTextElideMode(Qt::ElideRight);
    _recent_symbol_completer->setPopup(popup);
    setCompleter(_recent_symbol_completer);
    // textEdited: only what the user types, never text the program sets.
    connect(this, &QLineEdit::textEdited, this,
            guarded("search.edited", [this](const QString& text) { _on_symbol_search_edited(text); }));
    // One signal for a mouse click and the keyboard alike.
    connect(_recent_symbol_completer, qOverload<const QString&>(&QCompleter::activated), this,
            guarded("search.activated", [this](const QString& text) { _activate_search_display(text); }));
    // Installed after the completer's own filter, so it runs first: Enter on a chosen entry
    // opens that entry, once (the completer would pass the key to the box as well, which would
    // submit the text typed so far).
    _recent_symbol_completer->popup()->installEventFilter(this);
}

void SymbolSearchBox::focusInEvent(QFocusEvent* event) {
    // Typing reaches the completer through the box's own handling, which opens the list itself.
    apply_pending_popup_style_sheet();
    QLineEdit::focusInEvent(event);
    // The box connects a completion to its own text on every focus; a choice then wrote its
    // display line over the symbol it opened. The box's text is the opened symbol instead.
    if (_recent_symbol_completer)
        QObject::disconnect(_recent_symbol_completer, SIGNAL(activated(QString)), this, SLOT(setText(QString)));
}

void SymbolSearchBox::keyPressEvent(QKeyEvent* event) {
    apply_pending_popup_style_sheet();
    // A Backspace or Delete on a box already empty keeps its list of recent symbols open too.
    const bool recent_open = text().isEmpty() && _recent_symbol_completer->popup()->isVisible() &&
                             (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete);
    _open_recent_after_key = false;
    QLineEdit::keyPressEvent(event);
    const bool reopen = std::exchange(_open_recent_after_key, false) || recent_open;
    if (reopen && text().isEmpty() && _recent_symbol_model->rowCount() > 0) {
        _recent_symbol_completer->setCompletionPrefix(QString());
        _recent_symbol_completer->complete();
    }
}

bool SymbolSearchBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _recent_symbol_completer->popup() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        QAbstractItemView* popup = _recent_symbol_completer->popup();
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && popup->isVisible() &&
            popup->currentIndex().isValid()) {
            const QString display = popup->currentIndex().data(Qt::DisplayRole).toString();
            popup->hide();
            run_guarded("search.enter", [&] { _activate_search_display(display); });
            return true;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

void SymbolSearchBox::_show_chosen_symbol(const QString& symbol) {
    const QString active = qs(_context.current_symbol());
    // A choice that failed the symbol's checks changed nothing: the box keeps what it had.
    if (!active.isEmpty() && active == symbol.trimmed().toUpper() && text() != active)
        setText(active);
}

bool SymbolSearchBox::_local_search_is_sufficient(const std::vector<instruments::InstrumentMatch>& results) {
    if (results.empty())
        return false;
    const instruments::InstrumentMatch& best = results.front();
    return std::find(STRONG_KINDS.begin(), STRONG_KINDS.end(), best.match_kind) != STRONG_KINDS.end() &&
           best.score >= STRONG_HIT_MIN_SCORE;
}

void SymbolSearchBox::_show_completer_entries(const QStringList& entries) {
    // The completer sizes the list from its rows before it shows it: the sheet comes first.
    apply_pending_popup_style_sheet();
    _recent_symbol_model->setStringList(entries);
    _recent_symbol_completer->setCompletionPrefix(QString());
    if (!entries.isEmpty()) {
        _recent_symbol_completer->complete();
        _fit_popup_to_rows();
    }
}

QAbstractItemView* SymbolSearchBox::completer_popup() const { return _recent_symbol_completer->popup(); }

void SymbolSearchBox::set_popup_style_sheet(const QString& sheet) {
    _pending_popup_sheet.reset();
    QAbstractItemView* popup = _recent_symbol_completer->popup();
    if (popup->styleSheet() != sheet)
        popup->setStyleSheet(sheet);
}

void SymbolSearchBox::set_popup_style_sheet_before_first_use(const QString& sheet) {
    if (_recent_symbol_completer->popup()->isVisible()) {
        set_popup_style_sheet(sheet);
        return;
    }
    _pending_popup_sheet = sheet;
}

void SymbolSearchBox::apply_pending_popup_style_sheet() {
    if (_pending_popup_sheet)
        set_popup_style_sheet(*std::exchange(_pending_popup_sheet, std::nullopt));
}

// The completer sizes its list for a frame of its own guess; under the sheet's border and
// padding the last row could be cut. The list is made exactly as tall as its whole rows.
void SymbolSearchBox::_fit_popup_to_rows() {
    QAbstractItemView* popup = _recent_symbol_completer->popup();
    if (!popup->isVisible() || !popup->model() || popup->model()->rowCount() == 0)
        return;
    const int row_height = popup->sizeHintForRow(0);
    if (row_height <= 0)
        return;
    const int rows = std::min(_recent_symbol_completer->maxVisibleItems(), popup->model()->rowCount());
    const int frame = popup->height() - popup->viewport()->height();
    const int height = rows * row_height + frame;
    if (popup->height() == height)
        return;
    QRect geometry = popup->geometry();
    // Opened above the box (no room below), the list keeps its lower edge at the box.
    if (geometry.top() < mapToGlobal(QPoint(0, 0)).y())
        geometry.setTop(geometry.bottom() + 1 - height);
    else
        geometry.setHeight(height);
    popup->setGeometry(geometry);
}

void SymbolSearchBox::_show_search_matches(const std::vector<instruments::InstrumentMatch>& results) {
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

void SymbolSearchBox::_on_symbol_search_edited(const QString& text) {
    const std::int64_t generation = ++_instrument_discovery_generation;
    const QString query = text.trimmed();
    if (query.isEmpty()) {
        _open_recent_after_key = true;
        _search_display_to_instrument.clear();
        QStringList entries;
        for (const std::string& symbol : _context.recent_symbols->values()) {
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
    const std::vector<instruments::InstrumentMatch> results =
        _context.local_instrument_search->search(utf8(query), SEARCH_LIMIT);
    _show_search_matches(results);
    // Provider discovery stores what it finds: once local data was deleted the local list stays.
    if (_local_search_is_sufficient(results) || _context.local_writes_stopped)
        return;
    // Discovery holds the application only weakly: a window gone before the task ran leaves it
    // nothing to ask, and the worker never ends the application's life.
    std::weak_ptr<application::KelvoroApplication> weak_app = _context.app;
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

void SymbolSearchBox::_on_provider_discovery_finished(
    std::int64_t generation, const std::string& query,
    const std::optional<std::vector<instruments::InstrumentMatch>>& results, const std::exception_ptr& error) {
    _instrument_discovery_tasks.erase(generation);
    if (generation != _instrument_discovery_generation || utf8(text().trimmed()) != query)
        return;
    // A failing provider search leaves the local list as it was.
    if (error || !results)
        return;
    _show_search_matches(*results);
}

void SymbolSearchBox::_activate_search_display(const QString& display) {
    const auto it = _search_display_to_instrument.find(display);
    if (it != _search_display_to_instrument.end()) {
        if (const auto* match = std::get_if<instruments::InstrumentMatch>(&it->second)) {
            const QString symbol = qs(match->instrument.symbol);
            _open_match(*match, "instrument-search");
            _show_chosen_symbol(symbol);
            return;
        }
        const QString symbol = std::get<QString>(it->second);
        _context.set_active_symbol(symbol, "instrument-search");
        _show_chosen_symbol(symbol);
        return;
    }
    _context.set_active_symbol(display, "instrument-search");
    _show_chosen_symbol(display);
}

void SymbolSearchBox::_on_global_symbol_submitted() {
    const QString query = text().trimmed();
    if (query.isEmpty())
        return;
    QString symbol_text = query;
    if (const auto it = _search_display_to_instrument.find(query); it != _search_display_to_instrument.end()) {
        if (const auto* match = std::get_if<instruments::InstrumentMatch>(&it->second)) {
            _open_match(*match, "instrument-search");
            return;
        }
        symbol_text = std::get<QString>(it->second);
    }
    if (std::optional<instruments::InstrumentMatch> unique =
            _context.local_instrument_search->resolve_unique(utf8(symbol_text))) {
        _open_match(*unique, "instrument-search");
        return;
    }
    ++_local_search_count;
    if (_context.local_instrument_search->search(utf8(query), SEARCH_LIMIT).empty()) {
        _status(QStringLiteral("No matching instrument found"));
        return;
    }
    _status(QStringLiteral("Multiple local matches for '%1'. Choose a symbol from the ranked list.").arg(query));
    _on_symbol_search_edited(query);
}

void SymbolSearchBox::_focus_symbol_search() {
    apply_pending_popup_style_sheet();
    setFocus(Qt::ShortcutFocusReason);
    selectAll();
    if (text().isEmpty() && _recent_symbol_model->rowCount() > 0) {
        _recent_symbol_completer->setCompletionPrefix(QString());
        _recent_symbol_completer->complete();
        _fit_popup_to_rows();
    }
}

void SymbolSearchBox::_remember_recent_symbol(const std::string& symbol) {
    const std::vector<std::string> values = _context.recent_symbols->add(symbol);
    QStringList entries;
    for (const std::string& value : values)
        entries << qs(value);
    // Only the shown list changes: the map keeps what the last search put there.
    _recent_symbol_model->setStringList(entries);
    _context.replace_settings_soon([&values](configuration::AppSettings& s) { s.recent_symbols = values; });
}

void SymbolSearchBox::_on_clear_recent_symbols() {
    _context.recent_symbols->clear();
    _recent_symbol_model->setStringList({});
    _context.replace_settings([](configuration::AppSettings& s) { s.recent_symbols.clear(); }, true);
}

} // namespace kelvoro::ui
