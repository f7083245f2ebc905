// The catalyst lists: the official events the catalyst runtime publishes, narrowed to the active
// symbol and market-wide items, merged with the provider news of the active symbol, newest first
// and without repeats. The same items go to the Live Trader list, the Market page's insight list
// and the Research page's two lists where they exist. A double-click re-selects the symbol and
// opens a safe source link.
//
// Threads: GUI thread only.
#include "app/catalysts/display.h"
#include "app/configuration/official_sources.h"
#include "app/models/enums.h"
#include "app/ui/guarded.h"
#include "app/ui/main_window.h"

#include <QListWidget>
#include <QListWidgetItem>
#include <QUrl>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

namespace kelvoro::ui {

namespace {

// Holds the link as a string, or an invalid QVariant when the event has no usable link.
// _open_catalyst_item tells the two apart by type.
constexpr int LINK_ROLE = Qt::UserRole;
constexpr int SYMBOL_ROLE = Qt::UserRole + 1;

// Ends in a space because the current news status message is appended to it.
const QString NOTHING_TO_SHOW = QStringLiteral("No matching events or stories. ");
const QString FIRST_PLACEHOLDER = QStringLiteral("No official catalyst events received yet.");

// Upper-case every letter that opens the text or follows a non-letter, lower-case the rest.
QString title_cased(const QString& text) {
    // For example "8-k filing" becomes "8-K Filing": the hyphen and the space both reset
    // after_letter, so the letter behind each is upper-cased.
    QString out;
    out.reserve(text.size());
    bool after_letter = false;
    for (const QChar c : text) {
        if (c.isLetter()) {
            out += after_letter ? c.toLower() : c.toUpper();
            after_letter = true;
        } else {
            out += c;
            after_letter = false;
        }
    }
    return out;
}

// Underscores become spaces first, so that each word gets its own capital: "market_wide" gives
// "Market Wide".
QString label_text(const std::string& value) { return title_cased(qs(value).replace(QLatin1Char('_'), ' ')); }

std::string upper_trimmed(const std::string& text) { return utf8(qs(text).trimmed().toUpper()); }

// Only the event's symbols are normalised here, so the caller must pass symbol already through
// upper_trimmed. An event without symbols names none and gives false.
bool names_symbol(const models::CatalystEvent& event, const std::string& symbol) {
    return std::any_of(event.symbols.begin(), event.symbols.end(),
                       [&](const std::string& s) { return upper_trimmed(s) == symbol; });
}

// Compares the whole label, ignoring case: "sec" matches, "SEC filings" does not.
bool is_official_source(const std::string& source) {
    const QString lowered = qs(source).toLower();
    const std::array<std::string_view, 4> labels{"SEC", "Nasdaq Trader", "White House",
                                                 configuration::CONGRESS_SOURCE_LABEL};
    return std::any_of(labels.begin(), labels.end(),
                       [&](std::string_view label) { return qs(label).toLower() == lowered; });
}

// One row before it is drawn. The event pointer borrows from _official_catalyst_events or
// _provider_news_events, so an item must not outlive the render that made it or a change to those
// vectors.
struct CatalystItem {
    QString prefix;
    const models::CatalystEvent* event = nullptr;
};

} // namespace

// Runs its body once. The early return also keeps the double-click handlers from being connected a
// second time, which would open an item twice. insight_list is only connected if it exists at that
// first call.
void KelvoroWindow::_ensure_catalyst_list() {
    if (catalyst_list)
        return;
    catalyst_list = new QListWidget(_unplaced ? _unplaced : _qt_window.get());
    catalyst_list->setObjectName(QStringLiteral("catalyst_list"));
    catalyst_list->setWordWrap(true);
    catalyst_list->addItem(FIRST_PLACEHOLDER);
    connect(catalyst_list, &QListWidget::itemDoubleClicked, this,
            guarded("catalyst.open", [this](QListWidgetItem* item) { _open_catalyst_item(item); }));
    if (insight_list)
        connect(insight_list, &QListWidget::itemDoubleClicked, this,
                guarded("insight.open", [this](QListWidgetItem* item) { _open_catalyst_item(item); }));
}

void KelvoroWindow::set_catalyst_events(const std::vector<catalysts::CorrelatedEvent>& events) {
    // A view entry: the coordinator calls it from inside its own operations, so a failure ends
    // this publication only.
    run_guarded("set_catalyst_events", [&] {
        // Clearing the start time makes each dispatch count once: a further publication without a
        // new dispatch records no latency.
        if (_catalyst_dispatch_started) {
            const auto elapsed = _options.clocks.monotonic->now() - *_catalyst_dispatch_started;
            _record_timing("catalyst_latency_ms", std::chrono::duration<double, std::milli>(elapsed).count());
            _catalyst_dispatch_started.reset();
        }
        const std::string active = upper_trimmed(current_symbol());
        // With AAPL active, an event without symbols and one naming "aapl " are kept, and one
        // naming only MSFT is dropped. The result replaces the earlier events, so a dropped event
        // comes back only with a later publication.
        std::vector<catalysts::CorrelatedEvent> kept;
        for (const catalysts::CorrelatedEvent& entry : events) {
            if (entry.event.symbols.empty() || names_symbol(entry.event, active))
                kept.push_back(entry);
        }
        _official_catalyst_events = std::move(kept);
        _render_catalyst_news();
    });
}

// Rebuilds every list from the two stored event vectors, so it can run again whenever either of
// them changes.
void KelvoroWindow::_render_catalyst_news() {
    _ensure_catalyst_list();
    const std::string active = upper_trimmed(current_symbol());
    std::vector<CatalystItem> items;
    // Official events go in before the news. The stable sort keeps that order for equal
    // publication times, and the duplicate check below then lets the official one win.
    for (const catalysts::CorrelatedEvent& entry : _official_catalyst_events)
        items.push_back({title_cased(qs(models::to_text(entry.event.relevance))), &entry.event});
    for (const models::CatalystEvent& story : _provider_news_events) {
        if (names_symbol(story, active))
            items.push_back({QStringLiteral("News"), &story});
    }
    std::stable_sort(items.begin(), items.end(), [](const CatalystItem& a, const CatalystItem& b) {
        return a.event->published_at > b.event->published_at;
    });
    // A repeat has the same title, ignoring case, and exactly the same source URL. Since the items
    // are already sorted, the newest copy stays; the same title under another URL is kept as its
    // own row.
    std::set<std::pair<QString, std::string>> seen;
    std::vector<CatalystItem> shown;
    for (const CatalystItem& item : items) {
        if (seen.emplace(qs(item.event->title).toCaseFolded(), item.event->source_url).second)
            shown.push_back(item);
    }

    std::vector<QListWidget*> lists{catalyst_list};
    for (QListWidget* extra : {insight_list, research_catalyst_list, research_overview_catalysts}) {
        if (extra)
            lists.push_back(extra);
    }
    // Clearing deletes the old items, so no pointer to one may be used after this.
    for (QListWidget* list : lists)
        list->clear();
    if (shown.empty()) {
        for (QListWidget* list : lists)
            list->addItem(NOTHING_TO_SHOW + qs(_news_status_message));
        return;
    }

    // Read once, so that all rows measure their age from the same moment.
    const core::UtcTime now = _options.clocks.utc->now();
    for (const CatalystItem& item : shown) {
        const models::CatalystEvent& event = *item.event;
        QStringList symbols;
        for (const std::string& symbol : event.symbols)
            symbols << qs(symbol);
        const QString subject = symbols.isEmpty() ? QStringLiteral("Broad Market") : symbols.join(QStringLiteral(" · "));
        catalysts::SafeUrlOptions link_options;
        // An event that carries an official source label must also pass the official-only check on
        // its link; other sources go through the general one.
        link_options.official_only = is_official_source(event.source);
        const std::optional<std::string> link = catalysts::safe_source_url(event.source_url, link_options);
        const QString caption =
            link ? qs(catalysts::source_link_label(event.source)) : QStringLiteral("Source link unavailable");
        const QString text = item.prefix + QStringLiteral(" — ") + subject + QLatin1Char('\n') +
                             qs(catalysts::human_event_title(event.title)) + QLatin1Char('\n') +
                             qs(catalysts::human_duration(event.published_at, now)) + QStringLiteral(" · ") +
                             qs(event.source) + QStringLiteral(" · ") + caption + QLatin1Char('\n') +
                             label_text(event.category) + QStringLiteral(" · Direction ") +
                             label_text(event.direction);
        // Left empty when the event does not name the active symbol, as with market-wide items, so
        // a double-click on such a row leaves the symbol alone.
        const QString symbol = names_symbol(event, active) ? qs(active) : QString();
        for (QListWidget* list : lists) {
            // A QListWidget owns its items, so each list needs one of its own.
            auto* entry = new QListWidgetItem(text);
            entry->setData(LINK_ROLE, link ? QVariant(qs(*link)) : QVariant());
            entry->setData(SYMBOL_ROLE, symbol);
            list->addItem(entry);
        }
    }
}

void KelvoroWindow::_open_catalyst_item(QListWidgetItem* item) {
    if (!item)
        return;
    // Read both values first: re-selecting the symbol redraws the lists and frees the item.
    const QVariant link = item->data(LINK_ROLE);
    const QVariant symbol = item->data(SYMBOL_ROLE);
    if (symbol.typeId() == QMetaType::QString && !symbol.toString().isEmpty())
        set_active_symbol(symbol.toString(), "catalyst");
    // An item without a link holds an invalid QVariant, and so does a placeholder row; both stop
    // here.
    if (link.typeId() != QMetaType::QString)
        return;
    // The stored link is checked again right before opening, this time with the default options.
    if (const std::optional<std::string> safe = catalysts::safe_source_url(utf8(link.toString())))
        _url_opener->open(QUrl(qs(*safe), QUrl::StrictMode));
}

} // namespace kelvoro::ui
