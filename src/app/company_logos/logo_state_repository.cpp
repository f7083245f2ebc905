/*
 * Keeps one row per symbol, exchange and logo source in SQLite, holding the last attempt's outcome
 * and retry time. Writing and reading pass symbol and exchange through the same normalization, so
 * " aapl " and "AAPL" reach one row. Times are stored as ISO text and parsed again on loading, and
 * the retry check is built on that load.
 */
#include "app/company_logos/logo_state_repository.h"

#include "app/core/clock.h"
#include "app/core/text.h"
#include "app/historical_store/sqlite.h"

namespace kelvoro::company_logos {
namespace {

namespace sqlite = historical_store::sqlite;

sqlite::Connection open(const std::filesystem::path& path) {
    sqlite::OpenOptions options;
    // A call that meets another writer's lock waits up to five seconds before SQLite reports the
    // database as busy.
    options.busy_timeout_ms = 5000;
    options.foreign_keys = true;
    return sqlite::Connection(path, options);
}

std::optional<std::string> iso_or_none(const std::optional<core::UtcTime>& t) {
    // None stays none, so the column has no time instead of an empty text, which read_time would
    // try to parse.
    if (!t) {
        return std::nullopt;
    }
    return core::to_iso(*t);
}

// Stored times without offset are UTC; anything unreadable is a damaged row and is reported.
std::optional<core::UtcTime> read_time(const std::optional<std::string>& text) {
    // A missing value is a normal state, such as a source that has never succeeded; only text that
    // is present but unparsable throws.
    if (!text) {
        return std::nullopt;
    }
    auto parsed = core::parse_iso_utc(*text);
    if (!parsed) {
        throw LogoStateError("A stored company-logo state time is not a valid ISO 8601 time.");
    }
    return parsed;
}

} // namespace

std::string normalize_logo_key_text(std::string_view text) {
    return text::upper(text::strip(text));
}

std::optional<LogoState> CompanyLogoStateRepository::load(std::string_view symbol, std::string_view exchange,
                                                          std::string_view provider_id) const {
    auto connection = open(_path);
    // The provider id is bound without normalization, so it must match the stored spelling
    // exactly.
    const auto row = connection.query_one(
        "SELECT symbol, exchange, provider_id, status, last_attempt_utc, last_success_utc, retry_after_utc, "
        "content_type, content_sha256, error_code FROM kv_company_logo_state "
        "WHERE symbol = ?1 AND exchange = ?2 AND provider_id = ?3",
        normalize_logo_key_text(symbol), normalize_logo_key_text(exchange), std::string(provider_id));
    if (!row) {
        return std::nullopt;
    }
    LogoState state;
    state.symbol = row->text("symbol").value_or("");
    state.exchange = row->text("exchange").value_or("");
    state.provider_id = row->text("provider_id").value_or("");
    state.status = row->text("status").value_or("");
    const auto attempt = row->text("last_attempt_utc");
    // A missing or blank attempt time is read as the current time instead of being reported as
    // damage. The other two times get no such allowance: blank text there goes to the parser.
    if (!attempt || text::strip(*attempt).empty()) {
        state.last_attempt_utc = core::system_utc_clock().now();
    } else {
        // The dereference holds because read_time returns none only for absent text, which the
        // branch above has already taken.
        state.last_attempt_utc = *read_time(attempt);
    }
    state.last_success_utc = read_time(row->text("last_success_utc"));
    state.retry_after_utc = read_time(row->text("retry_after_utc"));
    state.content_type = row->text("content_type");
    state.content_sha256 = row->text("content_sha256");
    state.error_code = row->text("error_code");
    return state;
}

void CompanyLogoStateRepository::record(const LogoAttemptRecord& attempt) const {
    auto connection = open(_path);
    // This one text fills both last_attempt_utc and updated_at_utc, so the update time follows the
    // caller's clock and the two columns agree after each write.
    const std::string attempted = core::to_iso(attempt.attempted_at);
    // Autocommit: the single upsert is its own transaction and is durable when execute returns.
    connection.execute(
        "INSERT INTO kv_company_logo_state (symbol, exchange, provider_id, status, last_attempt_utc, "
        "last_success_utc, retry_after_utc, content_type, content_sha256, error_code, updated_at_utc) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
        "ON CONFLICT (symbol, exchange, provider_id) DO UPDATE SET status = excluded.status, "
        "last_attempt_utc = excluded.last_attempt_utc, last_success_utc = excluded.last_success_utc, "
        "retry_after_utc = excluded.retry_after_utc, content_type = excluded.content_type, "
        "content_sha256 = excluded.content_sha256, error_code = excluded.error_code, "
        "updated_at_utc = excluded.updated_at_utc",
        normalize_logo_key_text(attempt.symbol), normalize_logo_key_text(attempt.exchange),
        std::string(attempt.provider_id), std::string(to_string(attempt.status)), attempted,
        iso_or_none(attempt.success_at), iso_or_none(attempt.retry_after), attempt.content_type,
        attempt.content_sha256, attempt.error_code, attempted);
}

bool CompanyLogoStateRepository::retry_blocked(std::string_view symbol, std::string_view exchange,
                                               std::string_view provider_id, core::UtcTime now) const {
    // The whole row is parsed here, so a damaged success time also makes this check throw, even
    // though only the retry time is compared.
    const auto state = load(symbol, exchange, provider_id);
    // With a retry time of 12:00:00 the source is blocked at 11:59:59 and free at 12:00:00. The
    // two tests on the left guard the dereference.
    return state && state->retry_after_utc && *state->retry_after_utc > now;
}

} // namespace kelvoro::company_logos
