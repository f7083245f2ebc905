#pragma once
// Daily bars to one CSV file named after the symbol, every data field guarded against being read
// as a spreadsheet formula.
#include "app/core/atomic_file.h"
#include "app/models/records.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kelvoro::exports {

struct CsvExportResult {
    std::string path;
    std::size_t row_count = 0;

    bool operator==(const CsvExportResult&) const = default;
};

inline constexpr std::string_view BAR_CSV_HEADER = "symbol,date,open,high,low,close,volume,adjusted,provider";

// The file stem for a symbol: trimmed, every run of characters outside [A-Za-z0-9._-] made one
// "_", and "kelvoro_export" when nothing is left. Shared with the research export.
std::string sanitize_filename(std::string_view name);

// A stem that Windows cannot take for a device: when the part before the first "." is CON, PRN,
// AUX, NUL, COM1-9 or LPT1-9 in any case, "_" is put after that part ("PRN" -> "PRN_").
std::string device_safe_stem(std::string_view stem);

// An apostrophe in front of a text that starts with = + - @ TAB CR or LF.
std::string sanitize_csv_field(std::string_view value);

// RFC 4180 quoting: quotes only around a field with a comma, a quote, a CR or an LF.
std::string quote_csv_field(std::string_view value);

// The whole file's bytes for these bars.
std::string bars_csv_bytes(std::span<const models::OhlcvBar> bars);

// Writes <target_dir>/<safe stem>.csv (folders created as needed), replacing an existing file
// atomically: a failed export leaves the previous file as it was and throws.
CsvExportResult export_bars_csv(std::string_view symbol, std::span<const models::OhlcvBar> bars,
                                const std::filesystem::path& target_dir,
                                const core::AtomicWriteOptions& write_options = {});

} // namespace kelvoro::exports
