#pragma once
// The process entry's reading of its command line and environment. No toolkit types: these are
// the rules, tested as tables.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::ui::entry {

inline constexpr std::array<std::pair<std::string_view, int>, 9> STARTUP_TAB_INDEXES{{
    {"market", 0},
    {"live-trader", 1},
    {"research", 2},
    {"watchlists", 3},
    {"scanner", 4},
    {"alerts", 5},
    {"notes", 6},
    {"exports", 7},
    {"settings", 8},
}};

inline constexpr std::string_view WINDOWS_APP_USER_MODEL_ID = "Pellowan.Kelvoro";

inline constexpr std::string_view DIAGNOSTIC_OUTPUT_OPTION = "--live-network-diagnostic-output";
inline constexpr std::string_view DIAGNOSTIC_DATA_DIR_OPTION = "--live-network-diagnostic-data-dir";
inline constexpr std::string_view DIAGNOSTIC_SYMBOLS_OPTION = "--live-network-diagnostic-symbols";
inline constexpr std::string_view DIAGNOSTIC_OPTION_PREFIX = "--live-network-diagnostic-";
inline constexpr std::string_view DEFAULT_DIAGNOSTIC_SYMBOLS = "AAPL,BA,NVDA";
inline constexpr std::string_view DIAGNOSTIC_SYMBOLS_REFUSED =
    "The supported live-network diagnostic symbol set is AAPL,BA,NVDA.";

inline constexpr std::string_view STARTUP_ERROR_TITLE = "Startup Error";
inline constexpr std::string_view COULD_NOT_START_PREFIX = "Kelvoro could not start: ";
// The Startup Error box's text when the data folder cannot be used: the folder as it is on this
// system and the reason (a sentence without its full stop).
std::string data_folder_error_text(std::string_view folder, std::string_view reason);
// The box's text when a file or folder of the data stops the start.
std::string startup_file_error_text(std::string_view subject, std::string_view reason);
// The box's text for any other failure: the line standard error gets, a safe message.
std::string startup_error_text(std::string_view safe_message);

inline constexpr std::string_view FOLDER_IN_USE_TITLE = "Kelvoro Is Already Running";
// The box for a start on a data folder whose holder did not answer the request to show itself.
std::string folder_in_use_text(std::string_view folder);

inline constexpr int AUTO_CLOSE_MINIMUM_MS = 250;

inline constexpr std::string_view UNREADABLE_STORE_TITLE = "Local Database";
// What the user is told once when history.sqlite could not be read and was moved aside.
std::string unreadable_store_notice(std::string_view moved_to);

// The value of one option, scanning every argument in order (the program name included):
// "name=value" yields the rest; "name" yields the next argument when there is one. First wins.
std::optional<std::string> _argument_value(const std::vector<std::string>& arguments, std::string_view name);

struct DiagnosticArguments {
    std::optional<std::string> output;
    std::optional<std::string> data_dir;
    std::optional<std::string> symbols;
};
DiagnosticArguments diagnostic_arguments(const std::vector<std::string>& arguments);

// The arguments for the toolkit: without every "--live-network-diagnostic-..." argument and
// without every argument equal to one of the three option values.
std::vector<std::string> toolkit_arguments(const std::vector<std::string>& arguments,
                                           const DiagnosticArguments& diagnostic);

// Split at commas, trimmed, upper-cased, empty pieces dropped; none unless exactly AAPL, BA, NVDA.
std::optional<std::vector<std::string>> diagnostic_symbols(std::optional<std::string_view> text);
// The given folder, else "diagnostic-profile" beside the report.
std::string diagnostic_data_dir(std::string_view report_path, std::optional<std::string_view> data_dir);

// KELVORO_AUTO_CLOSE_SECONDS as the timer's milliseconds: at least 250, the fraction of a
// millisecond cut off, at most INT_MAX (a longer delay cannot be held by the toolkit's timer and
// would overflow); none when the text is not a finite decimal number.
std::optional<int> auto_close_delay_ms(std::optional<std::string_view> text, int minimum_ms = AUTO_CLOSE_MINIMUM_MS);

// KELVORO_START_TAB trimmed and lower-cased, when it names a page.
std::optional<int> start_tab_index(std::optional<std::string_view> text);
// KELVORO_START_THEME trimmed and lower-cased, when it is "dark", "light" or "system".
std::optional<std::string> start_theme(std::optional<std::string_view> text);
// KELVORO_START_SYMBOL trimmed and upper-cased; none when blank.
std::optional<std::string> start_symbol(std::optional<std::string_view> text);

} // namespace kelvoro::ui::entry
