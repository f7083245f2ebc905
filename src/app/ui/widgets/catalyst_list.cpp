/*
 * Turns catalyst events and news stories into display entries and shows them in a list widget. The
 * listing functions work on plain data: they merge both sources newest first, drop repeats, and
 * write each entry's text, link and symbol. The widget then stores link and symbol on the row
 * under item roles, and a double click reads them back and hands them to the callback given at
 * construction. Each new listing replaces all earlier rows, so nothing may hold on to a row across
 * a redraw.
 */
#include "app/ui/widgets/catalyst_list.h"

#include "app/catalysts/display.h"
#include "app/configuration/official_sources.h"
#include "app/models/enums.h"
#include "app/presentation/time_formats.h"
#include "app/ui/guarded.h"
#include "app/ui/widgets/page_layout.h"

#include <QEvent>

#include <algorithm>
#include <array>
#include <set>

namespace kelvoro::ui {

namespace {

// The trailing space separates this sentence from the news status appended to it.
const QString NOTHING_TO_SHOW = QStringLiteral("No matching events or stories. ");

// Upper-case every letter that opens the text or follows a non-letter, lower-case the rest.
QString title_cased(const QString& text) {
    // Digits and punctuation count as non-letters, so the letter after one is raised too: "8k
    // filing" becomes "8K Filing".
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

// Underscores turn into spaces before the casing, so a value such as "rate_decision" reads "Rate
// Decision".
QString label_text(const std::string& value) { return title_cased(qs(value).replace(QLatin1Char('_'), ' ')); }

std::string upper_trimmed(const std::string& text) { return utf8(qs(text).trimmed().toUpper()); }

// Only the event's symbols are normalised here; `symbol` must already be trimmed and upper-cased,
// as upper_trimmed leaves it, or nothing matches. An event without symbols never matches.
bool names_symbol(const models::CatalystEvent& event, const std::string& symbol) {
    return std::any_of(event.symbols.begin(), event.symbols.end(),
                       [&](const std::string& s) { return upper_trimmed(s) == symbol; });
}

// The whole label must match, ignoring case: "sec" counts, but a longer name that merely contains
// it does not.
bool is_official_source(const std::string& source) {
    const QString lowered = qs(source).toLower();
    const std::array<std::string_view, 4> labels{"SEC", "Nasdaq Trader", "White House",
                                                 configuration::CONGRESS_SOURCE_LABEL};
    return std::any_of(labels.begin(), labels.end(),
                       [&](std::string_view label) { return qs(label).toLower() == lowered; });
}

// Points into the caller's vectors instead of copying events, so an Item must not outlive the call
// that received them.
struct Item {
    QString prefix;
    const models::CatalystEvent* event = nullptr;
};

} // namespace

CatalystListing first_catalyst_listing() {
    return {.entries = {}, .placeholder = QStringLiteral("No official catalyst events received yet.")};
}

CatalystListing loading_catalyst_listing(const std::string& symbol) {
    return {.entries = {}, .placeholder = QStringLiteral("Loading %1 catalysts\u2026").arg(qs(symbol))};
}

std::vector<catalysts::CorrelatedEvent> events_for_symbol(const std::vector<catalysts::CorrelatedEvent>& events,
                                                          const std::string& active_symbol) {
    const std::string active = upper_trimmed(active_symbol);
    std::vector<catalysts::CorrelatedEvent> kept;
    // An event without symbols concerns the broad market and is kept for whichever symbol is
    // active.
    for (const catalysts::CorrelatedEvent& entry : events)
        if (entry.event.symbols.empty() || names_symbol(entry.event, active))
            kept.push_back(entry);
    return kept;
}

CatalystListing catalyst_listing(const std::vector<catalysts::CorrelatedEvent>& official,
                                 const std::vector<models::CatalystEvent>& news, const std::string& active_symbol,
                                 const std::string& news_status, core::UtcTime now) {
    const std::string active = upper_trimmed(active_symbol);
    std::vector<Item> items;
    // Official events are taken as given, without a symbol test; events_for_symbol is the function
    // that narrows them. News is filtered just below, and a story without symbols is dropped
    // there.
    for (const catalysts::CorrelatedEvent& entry : official)
        items.push_back({title_cased(qs(models::to_text(entry.event.relevance))), &entry.event});
    for (const models::CatalystEvent& story : news)
        if (names_symbol(story, active))
            items.push_back({QStringLiteral("News"), &story});
    // The stable sort keeps official events ahead of news published at the same instant, because
    // they were added first. The duplicate check below relies on this order.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.event->published_at > b.event->published_at; });
    std::set<std::pair<QString, std::string>> seen;
    CatalystListing listing;
    for (const Item& item : items) {
        const models::CatalystEvent& event = *item.event;
        // The first of several entries with the same title, ignoring case, and the same URL wins,
        // which is the newest. If an official event and a story tie on time as well, the official
        // one stays, with its relevance as prefix. The same title under another URL is a separate
        // entry.
        if (!seen.emplace(qs(event.title).toCaseFolded(), event.source_url).second)
            continue;
        QStringList symbols;
        for (const std::string& symbol : event.symbols)
            symbols << qs(symbol);
        const QString subject = symbols.isEmpty() ? QStringLiteral("Broad Market") : symbols.join(QStringLiteral(" · "));
        catalysts::SafeUrlOptions link_options;
        // Sources with an official label ask for the stricter link check; when no link comes back,
        // the entry is still listed, with a caption saying so and no link set.
        link_options.official_only = is_official_source(event.source);
        const std::optional<std::string> link = catalysts::safe_source_url(event.source_url, link_options);
        const QString caption =
            link ? qs(catalysts::source_link_label(event.source)) : QStringLiteral("Source link unavailable");
        CatalystEntry entry;
        entry.text = item.prefix + QStringLiteral(" — ") + subject + QLatin1Char('\n') +
                     qs(catalysts::human_event_title(event.title)) + QLatin1Char('\n') +
                     qs(catalysts::human_duration(event.published_at, now)) + QStringLiteral(" · ") +
                     // The age alone says nothing once the list has stood a while: the time too.
                     qs(presentation::alert_time_text(event.published_at)) + qs(presentation::ET_SUFFIX) +
                     QStringLiteral(" · ") +
                     qs(event.source) + QStringLiteral(" · ") + caption + QLatin1Char('\n') +
                     label_text(event.category) + QStringLiteral(" · Direction ") + label_text(event.direction);
        if (link)
            entry.link = qs(*link);
        // Left empty when the event does not name the active symbol, as with a broad-market event.
        entry.symbol = names_symbol(event, active) ? qs(active) : QString();
        listing.entries.push_back(std::move(entry));
    }
    // The status matters only here: with at least one entry the placeholder stays unset and the
    // news status is not shown.
    if (listing.entries.empty())
        listing.placeholder = NOTHING_TO_SHOW + qs(news_status);
    return listing;
}


CatalystList::CatalystList(std::function<void(const std::optional<QString>&, const QString&)> open, QWidget* parent)
    : QListWidget(parent), _open(std::move(open)) {
    // The lines wrap at the card's width, and again whenever it changes, instead of running past
    // the card's edge behind a sideways scroll bar.
    layout::wrap_list_lines(this);
    connect(this, &QListWidget::itemDoubleClicked, this, guarded("catalyst.open", [this](QListWidgetItem* item) {
                if (!item || !_open)
                    return;
                // Read both values first: re-selecting the symbol redraws the lists and frees the item.
                const QVariant link = item->data(LINK_ROLE);
                const QString symbol = item->data(SYMBOL_ROLE).toString();
                // A row without a link holds an invalid QVariant, so the type test turns it into
                // no value instead of an empty string. The callback still runs for such a row,
                // including the placeholder row, which has no symbol either.
                _open(link.typeId() == QMetaType::QString ? std::optional<QString>(link.toString()) : std::nullopt,
                      symbol);
            }));
}

// The wrapped lines' heights were measured in the old font: a theme brings another, and the last
// line of an entry would be cut off.
void CatalystList::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    // Scheduling the layout leaves the measuring until control is back in the event loop, so
    // several changes in a row can share one pass.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        scheduleDelayedItemsLayout();
}

void CatalystList::show_listing(const CatalystListing& listing) {
    // Deletes the existing items, so pointers to them are invalid from here on.
    clear();
    if (listing.entries.empty()) {
        addItem(listing.placeholder);
        return;
    }
    for (const CatalystEntry& entry : listing.entries) {
        auto* item = new QListWidgetItem(entry.text);
        item->setData(LINK_ROLE, entry.link ? QVariant(*entry.link) : QVariant());
        item->setData(SYMBOL_ROLE, entry.symbol);
        // The list takes ownership of the item, and a later clear() frees it.
        addItem(item);
    }
}

} // namespace kelvoro::ui
