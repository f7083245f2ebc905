/*
 * Turns a span of bars into CSV text held in memory and writes it to a file named after the
 * symbol. The file name is made in two ordered steps: the symbol is first reduced to a small
 * character set, and the result is then checked for device names. Data values take a similar
 * two-step path through append_field, which guards against formulas and then quotes. No state is
 * kept between calls.
 */
#include "app/exports/bar_csv.h"

#include "app/core/text.h"
#include "app/core/time.h"

#include <array>

namespace kelvoro::exports {

namespace {

bool is_stem_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// The whole part must match, so "com1" is a device name, while "COM10" (five characters) and
// "COM0" (digit outside 1 to 9) are ordinary names.
bool is_device_name(std::string_view part) {
    const std::string upper = text::ascii_upper(part);
    static constexpr std::array<std::string_view, 4> PLAIN = {"CON", "PRN", "AUX", "NUL"};
    for (std::string_view name : PLAIN) {
        if (upper == name) {
            return true;
        }
    }
    if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
        return upper[3] >= '1' && upper[3] <= '9';
    }
    return false;
}

// The guard must run before the quoting, because it looks at the first character. The value =1,2
// becomes '=1,2 and then "'=1,2"; in the other order the guard would see the opening quote and
// miss the equals sign.
void append_field(std::string& out, std::string_view value) {
    out += quote_csv_field(sanitize_csv_field(value));
}

} // namespace

std::string sanitize_filename(std::string_view name) {
    const std::string trimmed = text::strip(name);
    std::string out;
    out.reserve(trimmed.size());
    // True while the last character handled was replaced, so "BRK / B" gives "BRK_B" and not three
    // underscores. An underscore already in the name ends the run, so "A_ B" gives "A__B".
    bool in_run = false;
    for (char c : trimmed) {
        if (is_stem_char(c)) {
            out.push_back(c);
            in_run = false;
        } else if (!in_run) {
            // A multi-byte UTF-8 character is a run of non-stem bytes and so becomes one "_".
            out.push_back('_');
            in_run = true;
        }
    }
    // A trimmed name with at least one character leaves at least "_", so the fallback applies only
    // to empty or blank input.
    return out.empty() ? std::string("kelvoro_export") : out;
}

std::string device_safe_stem(std::string_view stem) {
    // Without a dot, find gives npos and substr takes the whole stem. With one, "con.txt" is split
    // and comes out as "con_.txt".
    const std::size_t dot = stem.find('.');
    const std::string_view head = stem.substr(0, dot);
    if (!is_device_name(head)) {
        return std::string(stem);
    }
    std::string out(head);
    out.push_back('_');
    if (dot != std::string_view::npos) {
        out += stem.substr(dot);
    }
    return out;
}

std::string sanitize_csv_field(std::string_view value) {
    if (!value.empty()) {
        switch (value.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
        case '\n':
            return "'" + std::string(value);
        default:
            break;
        }
    }
    return std::string(value);
}

std::string quote_csv_field(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(value);
    }
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (char c : value) {
        // An inner quote is doubled, so a"b is written as "a""b".
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string bars_csv_bytes(std::span<const models::OhlcvBar> bars) {
    std::string out;
    out.reserve(64 + bars.size() * 96);
    out += BAR_CSV_HEADER;
    out += "\r\n";
    for (const models::OhlcvBar& bar : bars) {
        append_field(out, bar.instrument.symbol);
        out.push_back(',');
        append_field(out, core::to_iso(bar.date));
        out.push_back(',');
        append_field(out, bar.open.to_string());
        out.push_back(',');
        append_field(out, bar.high.to_string());
        out.push_back(',');
        append_field(out, bar.low.to_string());
        out.push_back(',');
        append_field(out, bar.close.to_string());
        out.push_back(',');
        append_field(out, std::to_string(bar.volume));
        out.push_back(',');
        append_field(out, bar.adjusted ? "1" : "0");
        out.push_back(',');
        append_field(out, bar.provider);
        // The last row gets its line end too, and an empty span gives the header line alone.
        out += "\r\n";
    }
    return out;
}

CsvExportResult export_bars_csv(std::string_view symbol, std::span<const models::OhlcvBar> bars,
                                const std::filesystem::path& target_dir,
                                const core::AtomicWriteOptions& write_options) {
    std::filesystem::create_directories(target_dir);
    // The extension is added after the device check, which therefore sees "PRN" alone and yields
    // "PRN_.csv".
    const std::filesystem::path path = target_dir / (device_safe_stem(sanitize_filename(symbol)) + ".csv");
    // Written whole and renamed into place, so a failed export never truncates a good file.
    core::write_file_atomic(path, bars_csv_bytes(bars), write_options);
    return CsvExportResult{path.string(), bars.size()};
}

} // namespace kelvoro::exports
