/*
 * Turns command-line arguments and setting texts into values the process entry can act on, and
 * composes the messages for a start that fails or finds something unusual. No state is kept
 * between calls. For a diagnostic run, diagnostic_arguments reads the options first; its result
 * lets toolkit_arguments strip them, and its symbols and folder are then resolved by
 * diagnostic_symbols and diagnostic_data_dir. The readers of the start settings return nothing for
 * missing and for unusable text alike, so a caller cannot tell the two apart.
 */
#include "app/ui/startup_options.h"

#include "app/core/text.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>

namespace kelvoro::ui::entry {

// "name=" gives an empty string, not nothing, and "name=a=b" gives "a=b". In the two-argument form
// the next argument is taken whatever it looks like, even another option. A bare name at the very
// end has no value and is passed over.
std::optional<std::string> _argument_value(const std::vector<std::string>& arguments, std::string_view name) {
    const std::string prefix = std::string(name) + "=";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.starts_with(prefix))
            return argument.substr(prefix.size());
        if (argument == name && i + 1 < arguments.size())
            return arguments[i + 1];
    }
    return std::nullopt;
}

// The values are matched to the members by position, so the order here must stay output, data_dir,
// symbols as in the struct.
DiagnosticArguments diagnostic_arguments(const std::vector<std::string>& arguments) {
    return {_argument_value(arguments, DIAGNOSTIC_OUTPUT_OPTION), _argument_value(arguments, DIAGNOSTIC_DATA_DIR_OPTION),
            _argument_value(arguments, DIAGNOSTIC_SYMBOLS_OPTION)};
}

// The second argument must have been read from the same list. For app,
// --live-network-diagnostic-output, r.json, -style, fusion the result is app, -style, fusion.
std::vector<std::string> toolkit_arguments(const std::vector<std::string>& arguments,
                                           const DiagnosticArguments& diagnostic) {
    std::vector<std::string> kept;
    for (const std::string& argument : arguments) {
        if (argument.starts_with(DIAGNOSTIC_OPTION_PREFIX))
            continue;
        // A value given as its own argument lacks the option prefix, so it can only be recognised
        // by its text. Every argument with that same text is dropped, wherever it stands.
        const bool is_value = (diagnostic.output && argument == *diagnostic.output) ||
                              (diagnostic.data_dir && argument == *diagnostic.data_dir) ||
                              (diagnostic.symbols && argument == *diagnostic.symbols);
        if (is_value)
            continue;
        kept.push_back(argument);
    }
    return kept;
}

// Only missing text selects the default list; text that is present but blank gives no symbols and
// is refused.
std::optional<std::vector<std::string>> diagnostic_symbols(std::optional<std::string_view> text) {
    const std::string_view source = text ? *text : DEFAULT_DIAGNOSTIC_SYMBOLS;
    std::vector<std::string> symbols;
    for (const std::string& piece : text::split(source, ",")) {
        std::string symbol = text::upper(text::strip(piece));
        if (!symbol.empty())
            symbols.push_back(std::move(symbol));
    }
    // The comparison covers order and repeats as well: " aapl, ba,,nvda" is accepted, while
    // "BA,AAPL,NVDA" is not.
    if (symbols != std::vector<std::string>{"AAPL", "BA", "NVDA"})
        return std::nullopt;
    return symbols;
}

// An empty folder counts as not given. A report at out/report.json leads to diagnostic-profile
// inside out; a bare report.json has no parent, so the result is relative to the current
// directory.
std::string diagnostic_data_dir(std::string_view report_path, std::optional<std::string_view> data_dir) {
    if (data_dir && !data_dir->empty())
        return std::string(*data_dir);
    return (std::filesystem::path(std::string(report_path)).parent_path() / "diagnostic-profile").string();
}

std::optional<int> auto_close_delay_ms(std::optional<std::string_view> text, int minimum_ms) {
    if (!text)
        return std::nullopt;
    std::string value = text::strip(*text);
    if (value.empty())
        return std::nullopt;
    // std::from_chars does not accept a leading plus sign, so one is removed first. A lone "+"
    // leaves nothing to parse and ends in the failure branch below.
    if (value.front() == '+')
        value.erase(0, 1);
    double seconds = 0;
    const char* end = value.data() + value.size();
    // Parsing does not depend on the locale. The end pointer is compared so that trailing text
    // such as "5s" is refused, and the finite test is needed because from_chars also reads "inf"
    // and "nan".
    const auto [ptr, ec] = std::from_chars(value.data(), end, seconds);
    // A value beyond double's range is not a finite number either.
    if (ec != std::errc() || ptr != end || !std::isfinite(seconds))
        return std::nullopt;
    // With the default minimum, "0.1" gives 100 and is raised to 250, as is any negative number;
    // "1.2345" gives 1234.5 and is cut to 1234.
    const double ms = std::max(seconds * 1000.0, static_cast<double>(minimum_ms));
    // The limit is tested before the cast, because converting a double outside int's range is
    // undefined. "3000000" seconds would be 3000000000 ms and becomes INT_MAX.
    if (ms >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(ms);
}

// The whole id has to match after trimming and lower-casing: " Research " gives 2, while the digit
// "2" names no page. The result is a position in the order that PAGES uses.
std::optional<int> start_tab_index(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    const std::string key = text::lower(text::strip(*text));
    for (const auto& [id, index] : STARTUP_TAB_INDEXES)
        if (id == key)
            return index;
    return std::nullopt;
}

std::optional<std::string> start_theme(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    std::string key = text::lower(text::strip(*text));
    if (key == "dark" || key == "light" || key == "system")
        return key;
    return std::nullopt;
}

std::optional<std::string> start_symbol(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    std::string symbol = text::upper(text::strip(*text));
    if (symbol.empty())
        return std::nullopt;
    return symbol;
}

// The full stop after the reason is supplied by the text that follows it, so a reason ending in
// its own would show two.
std::string data_folder_error_text(std::string_view folder, std::string_view reason) {
    return "Kelvoro cannot safely use your local application-data folder:\n" + std::string(folder) + "\n\n" +
           std::string(reason) +
           ". No alternate temporary storage was used. Check the folder's permissions and path and try "
           "again.";
}

std::string startup_file_error_text(std::string_view subject, std::string_view reason) {
    return "Kelvoro could not start:\n" + std::string(subject) + "\n\n" + std::string(reason) + ".";
}

std::string startup_error_text(std::string_view safe_message) {
    return std::string(COULD_NOT_START_PREFIX) + std::string(safe_message);
}

std::string folder_in_use_text(std::string_view folder) {
    return "The data folder\n" + std::string(folder) +
           "\nis in use by another Kelvoro, which did not answer when asked to show its window. Nothing was "
           "opened or changed. Close the other Kelvoro (or wait until it responds) and start again.";
}

std::string unreadable_store_notice(std::string_view moved_to) {
    return "Kelvoro could not read its local database, so it started with a fresh one. The old file was moved "
           "to " +
           std::string(moved_to) +
           " (with its -wal and -shm files, when there were any). Quotes, bars and reference data are rebuilt as "
           "they are needed; the old file can be deleted.";
}

} // namespace kelvoro::ui::entry
