#pragma once
// The texts of the Notes page: category singulars and editor titles, list previews and guidance
// lines, and note times. Pure.
#include <array>
#include <string>
#include <string_view>

namespace kelvoro::presentation {

// The five categories in list order.
inline constexpr std::array<std::string_view, 5> NOTE_CATEGORIES = {"Trade Journal", "Research Notes",
                                                                    "Earnings Notes", "Catalyst Notes", "General"};
inline constexpr std::string_view NEW_NOTE_TEXT = "New Note";
inline constexpr std::string_view EDIT_EXISTING_NOTE_TEXT = "Edit Existing Note";
inline constexpr std::string_view UNSAVED_CHANGES_SUFFIX = " • Unsaved changes";
inline constexpr std::string_view SAVED_LOCALLY_TEXT = "Edit Existing Note • Saved locally";
inline constexpr std::string_view NOTE_NEEDS_SYMBOL_AND_TEXT = "Enter a linked symbol and note text before saving";
inline constexpr std::string_view UNSAVED_EDITS_CONTEXT_TEXT =
    "Unsaved edits — save or discard before changing note context";
inline constexpr std::string_view NOTE_VANISHED_TEXT = "Note no longer exists — Save stores it as a new note";
inline constexpr std::string_view ENTER_SYMBOL_FOR_NOTES_TEXT = "Enter a symbol to view or add notes.";
inline constexpr std::string_view UNSAVED_NOTE_TITLE = "Unsaved Note Changes";
inline constexpr std::string_view UNSAVED_NOTE_QUESTION =
    "Save your note before changing selection? Choose Yes to save, No to discard, or Cancel to stay.";
inline constexpr std::string_view DATE_UNAVAILABLE_TEXT = "Date unavailable";

// The table's singular ("Trade Journal Entry"), else the text with every trailing "s" removed.
std::string note_category_singular(std::string_view category);
// The text with every trailing "s" removed ("Research Notes" gives "Research Note").
std::string without_trailing_s(std::string_view category);
// The singular, " for " and the symbol.
std::string note_title(std::string_view category, std::string_view symbol);
// The text with every run of white space turned into one blank, trimmed, cut to its first 90
// characters (code points, not bytes).
std::string note_preview(std::string_view text);
// "No research notes yet for AAPL. Choose New Note to create one."
std::string no_notes_text(std::string_view category, std::string_view symbol);
// An ISO-8601 stamp in New York time, "Mar 5, 2026 · 9:07 AM"; a stamp without offset is UTC;
// an unreadable one gives "Date unavailable".
std::string human_note_time(std::string_view stamp);
// The hero's price line: "{last} {currency}  •  {change}" for a quote, else the loading or
// failure text after "— ".
std::string notes_hero_price_text(std::string_view research_quote, bool ready);
// Where a notes.json that could not be used went: "notes.json could not be read, so it was kept
// as {path} and the notes list started empty. Your earlier notes are in that file."
std::string notes_kept_aside_text(std::string_view kept_path);
// The store's reason for leaving notes.json alone, and that saving waits for it.
std::string notes_read_problem_text(std::string_view problem);
// "Note could not be saved: " and the safe message.
std::string note_save_failed_text(std::string_view safe_message);

} // namespace kelvoro::presentation
