#pragma once
// What the user's watchlists look like on screen: the lines of the list of lists, the chosen
// list's symbol table, the Market page's related lines and the "+ Watchlist" mark. Pure: no
// toolkit; the records come from the WatchlistStore and the quote from the window.
#include "app/models/records.h"
#include "app/watchlists/watchlist_store.h"

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::presentation {

inline constexpr std::string_view NO_WATCHLISTS_LINE = "No watchlists yet. Create one to get started.";
inline constexpr std::string_view NO_RELATED_LINE = "Add symbols to a watchlist for related context.";
inline constexpr std::string_view DEFAULT_WATCHLIST_ID = "my-watchlist";
inline constexpr std::string_view DEFAULT_WATCHLIST_TITLE = "My Watchlist";
inline constexpr std::string_view WATCHLIST_BUTTON_TEXT = "+ Watchlist";
inline constexpr std::string_view WATCHLISTED_BUTTON_TEXT = "\u2713 Watchlisted";
inline constexpr std::size_t RELATED_LINE_LIMIT = 8;

// The list whose id equals `id_text` trimmed; else the first list; none without lists.
const watchlists::WatchlistRecord* selected_watchlist(const std::vector<watchlists::WatchlistRecord>& records,
                                                      std::string_view id_text);
const watchlists::WatchlistRecord* find_watchlist(const std::vector<watchlists::WatchlistRecord>& records,
                                                  std::string_view id);

// "id | title | AAPL, MSFT".
std::string watchlist_line(const watchlists::WatchlistRecord& record);

// Every symbol of every list, in store order, repeats kept.
std::vector<std::string> all_watchlist_symbols(const std::vector<watchlists::WatchlistRecord>& records);

// Symbol, Price, Change, Volume, Status, Alerts.
using WatchlistRow = std::array<std::string, 6>;

// One row per symbol of the list. A symbol's values come from `quote` when it is that symbol's;
// the active symbol reads "Active", the others "Watched".
std::vector<WatchlistRow> watchlist_rows(const watchlists::WatchlistRecord& record,
                                         const std::optional<models::QuoteSnapshot>& quote,
                                         std::string_view active_symbol);
// The rows shown right after a list is chosen: no values, no active mark.
std::vector<WatchlistRow> plain_watchlist_rows(const watchlists::WatchlistRecord& record);

// The Market page's "Related & Watched" lines: the first 8 symbols of the chosen list, the
// placeholder when there is no list at all, nothing for a chosen list without symbols.
std::vector<std::string> related_watchlist_lines(const std::vector<watchlists::WatchlistRecord>& records,
                                                 const watchlists::WatchlistRecord* selected);

// The "+ Watchlist" button's text and tooltip.
struct WatchlistMark {
    std::string text{};
    std::string tooltip{};

    bool operator==(const WatchlistMark&) const = default;
};

// The list "+ Watchlist" adds to: the one saved as selected, else the first; none without lists.
const watchlists::WatchlistRecord* watchlist_target(const std::vector<watchlists::WatchlistRecord>& records,
                                                    std::string_view selected_id);
// The mark as the active symbol stands: checked with "AAPL is already in My Watchlist" when the
// target list holds it, else the plain button offering to add it.
WatchlistMark watchlist_mark(const std::vector<watchlists::WatchlistRecord>& records, std::string_view selected_id,
                             std::string_view active_symbol);
// The mark right after "+ Watchlist" put the symbol into `title`'s list.
WatchlistMark watchlist_added_mark(std::string_view symbol, std::string_view title, bool already_there);

// What the "Watchlist" box says when watchlists.json could not be written (`reason` is the
// write error's own safe message).
std::string watchlist_write_failure_text(std::string_view reason);
// The same for any failed change: a change refused before it was made (the file could not be
// read at start) says so instead of promising a later save.
std::string watchlist_write_failure_text(const std::exception& error);

// The box shown once the window is up when watchlists.json could not be used as it stood.
inline constexpr std::string_view WATCHLIST_FILE_NOTICE_TITLE = "Watchlists";
std::string watchlist_load_notice_text(const watchlists::WatchlistLoadNotice& notice);

// What the symbol field of the Watchlists page holds: one symbol or several separated by commas
// or blanks. Each is trimmed, upper-cased and held to the symbol rules of the active symbol (1 to
// 32 letters, digits or $ - . / ^); repeats are dropped. `refused` keeps the pieces that are no
// symbol, as typed; an entry with any of them adds nothing.
struct WatchlistEntry {
    std::vector<std::string> symbols{};
    std::vector<std::string> refused{};

    bool operator==(const WatchlistEntry&) const = default;
};
WatchlistEntry watchlist_entry(std::string_view text);
// The "Watchlist" box's text for refused pieces: "Not a symbol: AB;C. A symbol has ...".
std::string watchlist_entry_refusal_text(const std::vector<std::string>& refused);

} // namespace kelvoro::presentation
