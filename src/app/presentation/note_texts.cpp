/*
 * Builds the strings the notes views show: editor titles, list previews, the hero's price line,
 * times and failure messages. A title goes through note_category_singular, which looks the
 * category up in a small table and falls back to without_trailing_s. Previews are collapsed first
 * and cut afterwards, and times are parsed before they are formatted. The functions share no state
 * that changes, so they can be called in any order.
 */
#include "app/presentation/note_texts.h"

#include "app/core/text.h"
#include "app/core/time.h"
#include "app/presentation/time_formats.h"

namespace kelvoro::presentation {

namespace {

// Matched exactly, letter case included. "Trade Journal" and "General" need an entry because
// stripping "s" would leave them unchanged.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> SINGULARS = {{
    {"Trade Journal", "Trade Journal Entry"},
    {"Research Notes", "Research Note"},
    {"Earnings Notes", "Earnings Note"},
    {"Catalyst Notes", "Catalyst Note"},
    {"General", "General Note"},
}};

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

} // namespace

std::string note_category_singular(std::string_view category) {
    for (const auto& [name, singular] : SINGULARS)
        if (name == category)
            return std::string(singular);
    return without_trailing_s(category);
}

std::string without_trailing_s(std::string_view category) {
    // Strips in a loop, not once, so "Loss" would become "Lo"; a capital "S" stays.
    while (!category.empty() && category.back() == 's')
        category.remove_suffix(1);
    return std::string(category);
}

std::string notes_hero_price_text(std::string_view research_quote, bool ready) {
    std::string text(research_quote);
    // The research line joins price and change with one blank each side; the hero with two.
    static constexpr std::string_view SINGLE = " \u2022 ";
    if (ready) {
        // Widens the first separator found; a text without one is returned as it came.
        if (const auto at = text.find(SINGLE); at != std::string::npos)
            text.replace(at, SINGLE.size(), "  \u2022  ");
    }
    return text;
}

std::string note_title(std::string_view category, std::string_view symbol) {
    return note_category_singular(category) + " for " + std::string(symbol);
}

std::string note_preview(std::string_view text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    bool pending_space = false;
    for (const char c : text) {
        if (is_space(static_cast<unsigned char>(c))) {
            // A blank is owed only once something has been written, and is paid before the next
            // visible character. So " a \n b " gives "a b", with no blank at either end.
            pending_space = !collapsed.empty();
            continue;
        }
        if (pending_space)
            collapsed += ' ';
        pending_space = false;
        collapsed += c;
    }
    // Cut after 90 code points; continuation bytes (10xxxxxx) belong to the code point before.
    std::size_t count = 0;
    for (std::size_t i = 0; i < collapsed.size(); ++i) {
        if ((static_cast<unsigned char>(collapsed[i]) & 0xC0) != 0x80) {
            // Here i is the first byte of the 91st code point, so the cut never splits a
            // character; a text of exactly 90 comes back whole.
            if (count == 90)
                return collapsed.substr(0, i);
            ++count;
        }
    }
    return collapsed;
}

std::string no_notes_text(std::string_view category, std::string_view symbol) {
    return "No " + text::lower(category) + " yet for " + std::string(symbol) + ". Choose New Note to create one.";
}

std::string human_note_time(std::string_view stamp) {
    const std::optional<core::UtcTime> at = core::parse_iso_utc(stamp);
    if (!at)
        return std::string(DATE_UNAVAILABLE_TEXT);
    try {
        // A stamp that parses can still fail in formatting; the exception ends here and gives the
        // same text as an unreadable stamp.
        return note_time_text(*at);
    } catch (...) {
        return std::string(DATE_UNAVAILABLE_TEXT);
    }
}

std::string note_save_failed_text(std::string_view safe_message) {
    return "Note could not be saved: " + std::string(safe_message);
}

std::string notes_kept_aside_text(std::string_view kept_path) {
    return "notes.json could not be read, so it was kept as " + std::string(kept_path) +
           " and the notes list started empty. Your earlier notes are in that file.";
}

std::string notes_read_problem_text(std::string_view problem) {
    return std::string(problem) + " Notes are not saved until then.";
}

} // namespace kelvoro::presentation
