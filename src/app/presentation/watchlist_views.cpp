/*
 * Turns watchlist records, with a quote where there is one, into table rows, button texts and
 * messages, and splits typed text into symbols. Lookups return pointers into the caller's vector,
 * so a result holds only until that vector is changed or destroyed. Where an id matches no record,
 * the selection functions fall back to the first one, and the button text is worked out from the
 * list chosen that way. No state is kept here; the caller passes in the records, the selection and
 * the active symbol each time.
 */
#include "app/presentation/watchlist_views.h"

#include "app/application/active_symbol.h"
#include "app/core/decimal.h"
#include "app/core/text.h"

#include <algorithm>
#include <stdexcept>

namespace kelvoro::presentation {

namespace {

constexpr std::string_view NA = "N/A";

// The sign is read from the formatted text, and whatever does not start with a minus gets a plus:
// 1.2 reads "+1.20" and zero reads "+0.00".
std::string signed2(const core::Decimal& value) {
    const std::string text = value.format_fixed(2, false);
    return !text.empty() && text.front() == '-' ? text : "+" + text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        // Tests the text built so far, not the position, so empty parts at the front add no
        // separator: "", "A", "B" gives "A, B".
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

} // namespace

// Compares ids exactly and returns the first match, or null.
const watchlists::WatchlistRecord* find_watchlist(const std::vector<watchlists::WatchlistRecord>& records,
                                                  std::string_view id) {
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const watchlists::WatchlistRecord& record) { return record.id == id; });
    return it == records.end() ? nullptr : &*it;
}

// Strips blanks around the id before the lookup, which watchlist_target does not do. Null comes
// back only when there are no records at all.
const watchlists::WatchlistRecord* selected_watchlist(const std::vector<watchlists::WatchlistRecord>& records,
                                                      std::string_view id_text) {
    if (const watchlists::WatchlistRecord* match = find_watchlist(records, text::strip(id_text)))
        return match;
    return records.empty() ? nullptr : &records.front();
}

std::string watchlist_line(const watchlists::WatchlistRecord& record) {
    return record.id + " | " + record.title + " | " + joined(record.symbols, ", ");
}

// Keeps the order of the lists and does not remove duplicates: a symbol held by two lists appears
// twice.
std::vector<std::string> all_watchlist_symbols(const std::vector<watchlists::WatchlistRecord>& records) {
    std::vector<std::string> symbols;
    for (const watchlists::WatchlistRecord& record : records)
        symbols.insert(symbols.end(), record.symbols.begin(), record.symbols.end());
    return symbols;
}

// One row per symbol, in list order; the cells are symbol, last price, change, volume, status and
// a last one that stays "N/A". There is a single quote, so market values reach just the rows whose
// symbol equals the quote's exactly, and the others keep "N/A".
std::vector<WatchlistRow> watchlist_rows(const watchlists::WatchlistRecord& record,
                                         const std::optional<models::QuoteSnapshot>& quote,
                                         std::string_view active_symbol) {
    std::vector<WatchlistRow> rows;
    rows.reserve(record.symbols.size());
    for (const std::string& symbol : record.symbols) {
        WatchlistRow row{symbol, std::string(NA), std::string(NA), std::string(NA),
                         symbol == active_symbol ? "Active" : "Watched", std::string(NA)};
        if (quote && quote->instrument.identifier.symbol == symbol) {
            if (quote->last.is_finite())
                row[1] = quote->last.to_string();
            const std::optional<core::Decimal>& previous = quote->previous_close;
            // A zero previous close would make the division below fail, and a non-finite price has
            // no meaningful change, so either leaves the cell at "N/A". With last 187.44 and
            // previous close 186.24 the delta is 1.20, the percent about 0.644, and the cell reads
            // "+1.20 (+0.64%)".
            if (previous && previous->is_finite() && !previous->is_zero() && quote->last.is_finite()) {
                const core::Decimal delta = quote->last - *previous;
                const core::Decimal percent = delta / *previous * core::Decimal(100);
                row[2] = signed2(delta) + " (" + signed2(percent) + "%)";
            }
            // Independent of the price checks above: volume shows even when the last price is not
            // finite.
            if (quote->volume)
                row[3] = core::Decimal(*quote->volume).format_fixed(0, true);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Same cell layout as watchlist_rows, for use without a quote or an active symbol, so no row reads
// "Active".
std::vector<WatchlistRow> plain_watchlist_rows(const watchlists::WatchlistRecord& record) {
    std::vector<WatchlistRow> rows;
    rows.reserve(record.symbols.size());
    for (const std::string& symbol : record.symbols)
        rows.push_back({symbol, std::string(NA), std::string(NA), std::string(NA), "Watched", std::string(NA)});
    return rows;
}

// The placeholder line stands for no records or no selection. A selected list that holds no
// symbols gives an empty result instead, without the placeholder.
std::vector<std::string> related_watchlist_lines(const std::vector<watchlists::WatchlistRecord>& records,
                                                 const watchlists::WatchlistRecord* selected) {
    if (records.empty() || !selected)
        return {std::string(NO_RELATED_LINE)};
    std::vector<std::string> lines;
    const std::size_t count = std::min(RELATED_LINE_LIMIT, selected->symbols.size());
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(selected->symbols[i] + "  \u2022  watched  \u2022  click ticker for live context");
    return lines;
}

// Decides which list the watchlist button speaks of: the selected one, else the first, else null
// when there are none.
const watchlists::WatchlistRecord* watchlist_target(const std::vector<watchlists::WatchlistRecord>& records,
                                                    std::string_view selected_id) {
    if (const watchlists::WatchlistRecord* match = find_watchlist(records, selected_id))
        return match;
    return records.empty() ? nullptr : &records.front();
}

// With no list yet, the text names the default title. Otherwise the symbol is compared as given,
// without normalizing, so the caller must pass it in the form the records store.
WatchlistMark watchlist_mark(const std::vector<watchlists::WatchlistRecord>& records, std::string_view selected_id,
                             std::string_view active_symbol) {
    const watchlists::WatchlistRecord* target = watchlist_target(records, selected_id);
    const std::string symbol(active_symbol);
    if (!target)
        return {std::string(WATCHLIST_BUTTON_TEXT), "Add " + symbol + " to " + std::string(DEFAULT_WATCHLIST_TITLE)};
    const bool held = std::find(target->symbols.begin(), target->symbols.end(), symbol) != target->symbols.end();
    if (held)
        return {std::string(WATCHLISTED_BUTTON_TEXT), symbol + " is already in " + target->title};
    return {std::string(WATCHLIST_BUTTON_TEXT), "Add " + symbol + " to " + target->title};
}

// Both outcomes carry the watchlisted button text, since the symbol is in the list either way;
// only the message differs.
WatchlistMark watchlist_added_mark(std::string_view symbol, std::string_view title, bool already_there) {
    const std::string text(WATCHLISTED_BUTTON_TEXT);
    if (already_there)
        return {text, std::string(symbol) + " is already in " + std::string(title)};
    return {text, "Added " + std::string(symbol) + " to " + std::string(title)};
}

// Promises that the change is kept for the session, so it suits failed saves but not refused
// changes, which the exception overload words differently.
std::string watchlist_write_failure_text(std::string_view reason) {
    return "The watchlists could not be saved (" + std::string(reason) +
           "). The change is kept for this session and is saved with the next change that succeeds.";
}

// Splits typed text into accepted symbols and refused pieces, both in typing order. "AAA, BBB AAA"
// gives AAA and BBB: the comma ends the first piece, the blank after it ends an empty one that is
// skipped, and the second AAA is dropped as a duplicate.
WatchlistEntry watchlist_entry(std::string_view text) {
    WatchlistEntry entry;
    std::string piece;
    const auto take = [&] {
        const std::string trimmed = text::strip(piece);
        // Cleared before any exit, so an empty or refused piece cannot run into the next one.
        piece.clear();
        if (trimmed.empty())
            return;
        try {
            std::string symbol = application::normalize_symbol(trimmed);
            // Duplicates are looked for after normalizing, so two spellings with the same normal
            // form count once. Refused pieces are kept as typed and may repeat.
            if (std::find(entry.symbols.begin(), entry.symbols.end(), symbol) == entry.symbols.end())
                entry.symbols.push_back(std::move(symbol));
        } catch (const std::invalid_argument&) {
            entry.refused.push_back(trimmed);
        }
    };
    // Commas and every kind of blank separate; a blank inside a symbol is not allowed anyway.
    for (const char32_t c : text::decode_utf8(text)) {
        // Works on decoded code points, not bytes, so a blank that takes several bytes in UTF-8
        // also separates.
        if (c == U',' || text::is_python_space(c))
            take();
        else
            piece += text::encode_utf8(c);
    }
    // The last piece has no separator after it and would be lost without this call.
    take();
    return entry;
}

std::string watchlist_entry_refusal_text(const std::vector<std::string>& refused) {
    return "Not a symbol: " + text::join(refused, ", ") +
           ". A symbol has 1 to 32 letters, digits or the characters $ - . / ^; separate several symbols "
           "with commas or blanks.";
}

// A refused write means the change was not made, while other errors mean it was made but not
// saved, so the two need different words. The pointer form of the cast gives null for another type
// instead of throwing.
std::string watchlist_write_failure_text(const std::exception& error) {
    if (dynamic_cast<const watchlists::WatchlistWritesRefused*>(&error) != nullptr)
        return "The change was not made: " + std::string(error.what());
    return watchlist_write_failure_text(std::string_view(error.what()));
}

std::string watchlist_load_notice_text(const watchlists::WatchlistLoadNotice& notice) {
    using Kind = watchlists::WatchlistLoadNotice::Kind;
    const std::string file = notice.file.string();
    switch (notice.kind) {
    case Kind::kept_aside:
        // Without a kept path the text names the original file.
        return "Kelvoro started with no watchlists, because " + file + " could not be used: " + notice.reason +
               ".\n\nThe file was kept unchanged as " + (notice.kept ? notice.kept->string() : file) +
               ". New watchlists are saved to a new file.";
    case Kind::unreadable:
        return "Kelvoro started with no watchlists, because " + file + " could not be read (" + notice.reason +
               ").\n\nThe file was left as it is, and changes to watchlists are not saved until it can be read "
               "and Kelvoro is started again.";
    case Kind::link:
        return "Kelvoro started with no watchlists. " + notice.reason +
               "\n\nChanges to watchlists are not saved while it is a link.";
    case Kind::over_bound: {
        std::string text = file + " holds more than Kelvoro loads (at most " +
                           core::Decimal(static_cast<std::int64_t>(watchlists::MAX_WATCHLISTS)).format_fixed(0, true) +
                           " watchlists of " +
                           core::Decimal(static_cast<std::int64_t>(watchlists::MAX_WATCHLIST_SYMBOLS)).format_fixed(0, true) +
                           " symbols each). The first watchlists and the first symbols of each were loaded.";
        // The kept path decides whether changes can still be saved, as the text tells the user;
        // the reason is shown only when no copy exists.
        if (notice.kept)
            text += "\n\nThe whole file was kept as " + notice.kept->string() + ".";
        else
            text += "\n\nNo copy of the whole file could be kept beside it (" + notice.reason +
                    "), so it was left unchanged and changes to watchlists are not saved in this session.";
        return text;
    }
    }
    // Reached only when the kind matches none of the cases above; the notice is then empty.
    return {};
}

} // namespace kelvoro::presentation
