#include "app/application/store_recovery.h"

#include "app/historical_store/sqlite.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

namespace kelvoro::application {

namespace {

std::string two_digits(unsigned value) {
    std::string out(2, '0');
    out[0] = static_cast<char>('0' + (value / 10) % 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out;
}

// The path beside `path` with `suffix` appended to its file name.
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path out = path;
    out += std::string(suffix);
    return out;
}

// A name no file has yet: two recoveries within one second keep both files.
std::filesystem::path free_target(const std::filesystem::path& path, core::UtcTime now) {
    const std::filesystem::path folder = path.parent_path();
    const std::string base = unreadable_store_name(path.filename().string(), now);
    std::filesystem::path target = folder / base;
    std::error_code ignored;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ignored)); ++n)
        target = folder / (base + "-" + std::to_string(n));
    return target;
}

} // namespace

std::string unreadable_store_name(std::string_view file_name, core::UtcTime at) {
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(at - day)};
    const int year = static_cast<int>(date.year());
    std::string year_text = std::to_string(year);
    while (year_text.size() < 4)
        year_text.insert(year_text.begin(), '0');
    return std::string(file_name) + ".unreadable-" + year_text + two_digits(static_cast<unsigned>(date.month())) +
           two_digits(static_cast<unsigned>(date.day())) + "T" + two_digits(static_cast<unsigned>(time.hours().count())) +
           two_digits(static_cast<unsigned>(time.minutes().count())) +
           two_digits(static_cast<unsigned>(time.seconds().count())) + "Z";
}

OpenedStore open_store_recovering(const std::filesystem::path& path,
                                  const historical_store::HistoricalStoreOptions& options, core::UtcTime now) {
    try {
        return {std::make_unique<historical_store::HistoricalStore>(path, options), std::nullopt};
    } catch (const historical_store::sqlite::SqliteError& error) {
        if (!error.is_corrupt())
            throw;
        // The failed open has closed its connection by now, so the files can be renamed.
        const std::filesystem::path target = free_target(path, now);
        std::error_code failed;
        std::filesystem::rename(path, target, failed);
        if (failed)
            throw;
        for (const std::string_view companion : {std::string_view("-wal"), std::string_view("-shm")}) {
            const std::filesystem::path from = with_suffix(path, companion);
            std::error_code missing;
            if (std::filesystem::exists(std::filesystem::symlink_status(from, missing))) {
                std::error_code ignored;
                std::filesystem::rename(from, with_suffix(target, companion), ignored);
                // A journal left behind would be replayed into the fresh file.
                if (ignored)
                    std::filesystem::remove(from, ignored);
            }
        }
        return {std::make_unique<historical_store::HistoricalStore>(path, options), target};
    }
}

} // namespace kelvoro::application
