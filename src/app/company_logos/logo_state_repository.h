#pragma once
// Per symbol, exchange and logo source: the outcome of the last attempt and when the source may
// be asked again. Every call opens its own connection (busy time-out 5 s) and closes it before
// returning, so the window's logo tasks and the maintenance worker may call it at once; SQLite's
// WAL locking orders their writes. Database errors (and a malformed stored time) reach the caller.
#include "app/company_logos/logo_records.h"
#include "app/core/time.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::company_logos {

// A stored time that is no ISO 8601 text.
class LogoStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LogoAttemptRecord {
    std::string_view symbol;
    std::string_view exchange; // empty when none
    std::string_view provider_id;
    CompanyLogoStatus status = CompanyLogoStatus::UNAVAILABLE;
    core::UtcTime attempted_at{};
    std::optional<core::UtcTime> success_at;
    std::optional<core::UtcTime> retry_after;
    std::optional<std::string> content_type;
    std::optional<std::string> content_sha256;
    std::optional<std::string> error_code;
};

class CompanyLogoStateRepository {
public:
    explicit CompanyLogoStateRepository(std::filesystem::path path) : _path(std::move(path)) {}

    const std::filesystem::path& path() const { return _path; }

    // The row of that key, or none. Symbol and exchange are trimmed and upper-cased; the provider
    // id is used as given (ids are case-sensitive).
    std::optional<LogoState> load(std::string_view symbol, std::string_view exchange,
                                  std::string_view provider_id) const;
    // Inserts the row or replaces every non-key column of an existing one, then commits.
    void record(const LogoAttemptRecord& attempt) const;
    // True only when the row exists, has a retry time, and that time is strictly after `now`.
    bool retry_blocked(std::string_view symbol, std::string_view exchange, std::string_view provider_id,
                       core::UtcTime now) const;

private:
    std::filesystem::path _path;
};

// The key forms: text trimmed and upper-cased.
std::string normalize_logo_key_text(std::string_view text);

} // namespace kelvoro::company_logos
