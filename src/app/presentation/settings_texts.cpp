/*
 * Builds the sentences and status blocks of the settings page from plain values and reports. The
 * longer blocks are put together from small formatters for counts, times, status words and path
 * lists, so a change to one of those shows in each block that uses it. Counts and the coverage
 * percent are made with integer arithmetic and to_chars, which keeps digits and commas independent
 * of the locale. Failure texts paste the caller's message in unchanged, so its wording and content
 * are settled before it gets here.
 */
#include "app/presentation/settings_texts.h"

#include "app/core/time.h"
#include "app/presentation/time_formats.h"

#include <charconv>

namespace kelvoro::presentation {

namespace {

// Only the plain letters change; other bytes, those of multi-byte UTF-8 characters included, pass
// through. std::toupper would depend on the locale.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Coverage in percent with one digit after the point, rounded half to even on the tenths, in
// integers only (no binary float and no locale).
std::string coverage_text(std::int64_t logos, std::int64_t total) {
    // An empty store would otherwise divide by zero.
    if (total <= 0 || logos < 0)
        return "0.0";
    // tenths = logos * 1000 / total, split so that no product overflows for any count a store
    // can hold (below 2^53 rows).
    const std::int64_t whole_part = logos / total;
    // For 1 logo of 3 the whole part is 0 and the rest 1, so tenths is 1000 / 3 = 333 with
    // remainder 1, which reads "33.3".
    const std::int64_t rest = logos % total;
    std::int64_t tenths = whole_part * 1000 + (rest * 1000) / total;
    const std::int64_t remainder = (rest * 1000) % total;
    // Comparing twice the remainder with the total finds the half without fractions. 1 of 16 gives
    // 62 tenths with remainder 8, an exact half on an even digit, and stays "6.2"; 3 of 16 gives
    // 187 with remainder 8, is odd and goes up to "18.8".
    if (remainder * 2 > total || (remainder * 2 == total && (tenths % 2) != 0))
        ++tenths;
    const std::int64_t whole = tenths / 10;
    const auto fraction = static_cast<int>(tenths % 10);
    return grouped_integer(whole) + "." + static_cast<char>('0' + fraction);
}

std::string path_lines(std::string_view heading, const std::map<std::string, std::string>& paths) {
    // std::map keeps its keys in ascending byte order already.
    std::string text(heading);
    // Each entry brings its own leading line break, so the text never ends in an empty line. With
    // no paths only the heading would remain, which is why deletion_warning_text tests for empty
    // maps first.
    for (const auto& [path, message] : paths)
        text += "\n- " + path + ": " + message;
    return text;
}

} // namespace

std::string schedule_time_text(const std::optional<std::string>& iso, std::string_view missing) {
    // An empty string counts as no time, the same as a missing one.
    if (!iso || iso->empty())
        return std::string(missing);
    if (const std::optional<core::UtcTime> at = core::parse_iso_aware(*iso))
        return date_time_text(*at) + std::string(ET_SUFFIX);
    // Not a time the store should hold: shown as it stands rather than hidden.
    return *iso;
}

std::string status_word(std::string_view status) {
    std::string word(status);
    // front() on an empty string is undefined, hence the test. Unlike title_words, the letters
    // after the first keep their case.
    if (!word.empty())
        word.front() = ascii_upper(word.front());
    return word;
}

// The start flag marks the first letter of a word; the others are lowered, so "ABC_dEF" gives "Abc
// Def". Each separator yields one blank, so the result is as long as the input and the reserve
// fits exactly.
std::string title_words(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    bool start = true;
    for (char c : id) {
        if (c == '_' || c == ' ') {
            out += ' ';
            start = true;
            continue;
        }
        out += start ? ascii_upper(c) : ascii_lower(c);
        start = false;
    }
    return out;
}

std::string provider_mode_summary(std::string_view mode) {
    // The match is exact and case-sensitive; every other mode, an empty one included, is shown as
    // a forced provider.
    if (mode == "smart")
        return std::string(SMART_SEARCH_TEXT);
    return "Forced provider: " + title_words(mode);
}

// Works on the written digits and never negates the number, so the lowest 64-bit value does not
// overflow. That value needs 20 characters with its sign, which the buffer of 24 holds.
std::string grouped_integer(std::int64_t value) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), value);
    std::string raw(digits, ec == std::errc() ? end : digits);
    // The sign comes off before grouping, as it would be counted as a digit: -123456 would read
    // "-,123,456".
    const bool negative = !raw.empty() && raw.front() == '-';
    if (negative)
        raw.erase(0, 1);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three. In 1234567 that
        // is before the 2 (six left) and before the 5 (three left), giving "1,234,567".
        if (i != 0 && (raw.size() - i) % 3 == 0)
            out += ',';
        out += raw[i];
    }
    return negative ? "-" + out : out;
}

std::string company_database_status_text(const company_data::CompanyDatabaseStatus& database,
                                         const company_data::MaintenanceScheduleStatus& schedule) {
    // Both kinds of maintenance share this line, so they stay worded alike: no past success reads
    // "Never", no due time reads "Off".
    const auto line = [](std::string_view label, const company_data::ScheduleKindStatus& kind) {
        return std::string(label) + ": last " + schedule_time_text(kind.last_success_utc, "Never") + " • next " +
               schedule_time_text(kind.next_due_utc, "Off");
    };
    // logo_coverage is a count of logos, not a percent; the percent is worked out from it and the
    // total.
    std::string text = status_word(database.current_update_status) + " • " + grouped_integer(database.total_instruments) +
                       " instruments • logos " + grouped_integer(database.logo_coverage) + " (" +
                       coverage_text(database.logo_coverage, database.total_instruments) + "%)";
    text += "\n" + line("Company", schedule.company_metadata);
    text += "\n" + line("Logos", schedule.logos);
    text += "\nAdded " + grouped_integer(database.companies_added) + " • changed " +
            grouped_integer(database.companies_changed) + " • inactive " +
            grouped_integer(database.inactive_or_delisted) + " • aliases " +
            grouped_integer(database.aliases_or_symbol_changes) + " • logo successes " +
            grouped_integer(database.logo_successes) + " • logo failures " + grouped_integer(database.logo_failures) +
            " • source failures " + grouped_integer(database.source_failures);
    return text;
}

std::string database_health_text(const company_data::DatabaseHealthReport& report) {
    if (report.healthy)
        return "Healthy — integrity check ok; no foreign-key violations.";
    // Only the number of foreign-key violations is shown, while the integrity result is quoted in
    // full.
    return "Issue detected — preserve a backup and contact support before any explicit repair. Integrity: " +
           report.integrity_check + "; foreign-key issues: " +
           grouped_integer(static_cast<std::int64_t>(report.foreign_key_violations.size())) + ".";
}

std::string database_check_failed_text(std::string_view safe_message) {
    return "Local database check failed: " + std::string(safe_message);
}

std::string preferences_exported_text(std::string_view path) {
    return "Preferences exported without credentials: " + std::string(path);
}

// A full stop is added straight after the message, so a message should come without one of its
// own.
std::string settings_write_failed_text(std::string_view safe_message) {
    return "Settings could not be saved: " + std::string(safe_message) +
           ". The changes hold for this session; saving is tried again at the next change and at exit.";
}

std::string preferences_export_failed_text(std::string_view safe_message) {
    return "Preferences export failed: " + std::string(safe_message);
}

// A block appears only when it has paths. With one failed path and none refused the text has three
// lines: the opening, "Failures:" and the path with its message.
std::string deletion_warning_text(const application::LocalDataDeletionReport& report) {
    std::string text = "Could not remove all requested local data:";
    if (!report.failed_paths.empty())
        text += "\n" + path_lines("Failures:", report.failed_paths);
    if (!report.refused_unsafe_paths.empty())
        text += "\n" + path_lines("Refused:", report.refused_unsafe_paths);
    return text;
}

std::string deletion_error_text(std::string_view safe_message) {
    return "Could not remove all requested local data:\n" + std::string(safe_message);
}

std::string unreadable_settings_text(std::string_view kept_path) {
    return "settings.json could not be read, so Kelvoro started with default preferences. The unreadable file "
           "was kept as " +
           std::string(kept_path) + ".";
}

} // namespace kelvoro::presentation
