/*
 * Checks how logo attempts are stored in and read from kv_company_logo_state, one row for each
 * symbol, exchange and source. The tests record attempts through the repository, or insert rows
 * with SQL where unusual stored text is needed, and then compare what load() and retry_blocked()
 * return. A later attempt replaces the earlier row, and the current time is passed in by the
 * caller.
 */
#include "app/company_logos/logo_state_repository.h"

#include "app/historical_store/sqlite.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kelvoro::company_logos {
namespace {

using namespace std::chrono_literals;
namespace sqlite = historical_store::sqlite;

// The optional is dereferenced unchecked, so the literal has to parse. It is a whole second, which
// lets a test add microseconds and see the fraction appear.
const core::UtcTime T0 = *core::parse_iso_utc("2026-12-14T18:05:09+00:00");

class LogoStateRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override { testing::write_schema_fixture(_db, 16); }

    // Sets no success fields, so recording it over a success shows whether those columns are
    // emptied.
    LogoAttemptRecord failure(std::string_view symbol, std::string_view exchange, core::UtcTime at,
                              std::optional<core::UtcTime> retry) {
        LogoAttemptRecord r;
        r.symbol = symbol;
        r.exchange = exchange;
        r.provider_id = "finnhub_profile";
        r.status = CompanyLogoStatus::NOT_FOUND;
        r.attempted_at = at;
        r.retry_after = retry;
        r.error_code = "not_found";
        return r;
    }
    // Sets neither retry time nor error code, the counterpart of failure() for checking that both
    // are cleared.
    LogoAttemptRecord success(std::string_view symbol, core::UtcTime at) {
        LogoAttemptRecord r;
        r.symbol = symbol;
        r.exchange = "";
        r.provider_id = "finnhub_profile";
        r.status = CompanyLogoStatus::AVAILABLE;
        r.attempted_at = at;
        r.success_at = at;
        r.content_type = "image/png";
        r.content_sha256 = std::string(64, 'A');
        return r;
    }

    testing::TempFolder _folder;
    std::filesystem::path _db = _folder / "history.sqlite";
    // Constructed before SetUp() writes the schema, which works because the constructor does not
    // open the database.
    CompanyLogoStateRepository _repo{_db};
};

TEST_F(LogoStateRepositoryTest, HoldsItsPathAndOpensNothingAtConstruction) {
    const auto missing = _folder / "absent.sqlite";
    CompanyLogoStateRepository repo(missing);
    EXPECT_EQ(repo.path(), missing);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// Symbol and exchange are trimmed and upper-cased; otherwise " aapl " and "AAPL" would hold
// separate retry times.
TEST_F(LogoStateRepositoryTest, ExchangeNoneBlankAndLowerCaseNameTheSameRow) {
    _repo.record(failure(" aapl ", "", T0, T0 + 30min));
    for (std::string_view exchange : {"", "   "}) {
        SCOPED_TRACE(std::string(exchange));
        const auto state = _repo.load("AAPL", exchange, "finnhub_profile");
        ASSERT_TRUE(state);
        EXPECT_EQ(state->symbol, "AAPL");
        EXPECT_EQ(state->exchange, "");
    }
    _repo.record(failure("vod", " nasdaq ", T0, T0 + 10min));
    const auto state = _repo.load("VOD", "NASDAQ", "finnhub_profile");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->exchange, "NASDAQ");
    EXPECT_EQ(state->retry_after_utc, T0 + 10min);
}

// The stored row would block at T0, but an id that differs in case finds no row, and no row means
// not blocked.
TEST_F(LogoStateRepositoryTest, ProviderIdsAreCaseSensitive) {
    _repo.record(failure("AAPL", "", T0, T0 + 30min));
    EXPECT_FALSE(_repo.load("AAPL", "", "FINNHUB_PROFILE"));
    EXPECT_FALSE(_repo.retry_blocked("AAPL", "", "Finnhub_Profile", T0));
}

// A retry time of T0 + 30min still blocks one microsecond earlier; at exactly T0 + 30min the
// source may be asked again.
TEST_F(LogoStateRepositoryTest, RetryBlockedOnlyWhileTheRetryTimeIsStrictlyLater) {
    EXPECT_FALSE(_repo.retry_blocked("AAPL", "", "finnhub_profile", T0)); // no row
    _repo.record(failure("MSFT", "", T0, std::nullopt));
    EXPECT_FALSE(_repo.retry_blocked("MSFT", "", "finnhub_profile", T0)); // no retry time
    _repo.record(failure("AAPL", "", T0, T0 + 30min));
    struct Case {
        core::UtcTime now;
        bool blocked;
    };
    for (const Case& c : {Case{T0, true}, Case{T0 + 30min - 1us, true}, Case{T0 + 30min, false},
                          Case{T0 + 31min, false}}) {
        SCOPED_TRACE(core::to_iso(c.now));
        EXPECT_EQ(_repo.retry_blocked("aapl", " ", "finnhub_profile", c.now), c.blocked);
    }
}

// The success comes while the failure would still block for another 29 minutes, so a retry time
// left in the row would show at once.
TEST_F(LogoStateRepositoryTest, SuccessAfterFailureClearsRetryAndError) {
    _repo.record(failure("AAPL", "", T0, T0 + 30min));
    ASSERT_TRUE(_repo.retry_blocked("AAPL", "", "finnhub_profile", T0 + 1min));
    _repo.record(success("AAPL", T0 + 1min));
    EXPECT_FALSE(_repo.retry_blocked("AAPL", "", "finnhub_profile", T0 + 1min));
    const auto state = _repo.load("AAPL", "", "finnhub_profile");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, "available");
    EXPECT_FALSE(state->retry_after_utc);
    EXPECT_FALSE(state->error_code);
    EXPECT_EQ(state->last_success_utc, T0 + 1min);
    EXPECT_EQ(state->content_type, "image/png");
}

// The row describes the latest attempt only, so the time, type and digest of an earlier success
// are lost when a failure follows.
TEST_F(LogoStateRepositoryTest, FailureAfterSuccessEmptiesTheSuccessColumns) {
    _repo.record(success("AAPL", T0));
    _repo.record(failure("AAPL", "", T0 + 1h, T0 + 90min));
    const auto state = _repo.load("AAPL", "", "finnhub_profile");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, "not_found");
    EXPECT_FALSE(state->last_success_utc);
    EXPECT_FALSE(state->content_type);
    EXPECT_FALSE(state->content_sha256);
    EXPECT_EQ(state->error_code, "not_found");
    EXPECT_EQ(state->last_attempt_utc, T0 + 1h);
}

TEST_F(LogoStateRepositoryTest, TimesAreWrittenWithUtcOffsetAndReadBackEqual) {
    _repo.record(failure("AAPL", "", T0 + 123456us, T0 + 30min));
    // Reads the columns directly, because load() parses them and would hide the stored text. The
    // fraction is written only when there is one, and updated_at_utc takes the attempt time.
    sqlite::Connection connection(_db);
    const auto row = connection.query_one(
        "SELECT last_attempt_utc, retry_after_utc, updated_at_utc, last_success_utc FROM kv_company_logo_state");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("last_attempt_utc"), "2026-12-14T18:05:09.123456+00:00");
    EXPECT_EQ(row->text("updated_at_utc"), row->text("last_attempt_utc"));
    EXPECT_EQ(row->text("retry_after_utc"), "2026-12-14T18:35:09+00:00");
    EXPECT_TRUE(row->is_null("last_success_utc"));
    const auto state = _repo.load("AAPL", "", "finnhub_profile");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->last_attempt_utc, T0 + 123456us);
    EXPECT_EQ(state->retry_after_utc, T0 + 30min);
}

// A time without an offset counts as UTC, so 18:15:09 is T0 + 10min. Text that is not a time
// raises LogoStateError; reading it as no retry time would unblock the source unnoticed.
TEST_F(LogoStateRepositoryTest, NaiveStoredTimesReadAsUtcAndMalformedOnesReachTheCaller) {
    {
        sqlite::Connection connection(_db);
        connection.execute(
            "INSERT INTO kv_company_logo_state (symbol, exchange, provider_id, status, last_attempt_utc, "
            "retry_after_utc, updated_at_utc) VALUES ('AAPL', '', 'logo_dev', 'rate_limited', "
            "'2026-12-14T18:05:09', '2026-12-14T18:15:09', '2026-12-14T18:05:09')");
        connection.execute(
            "INSERT INTO kv_company_logo_state (symbol, exchange, provider_id, status, last_attempt_utc, "
            "retry_after_utc, updated_at_utc) VALUES ('MSFT', '', 'logo_dev', 'rate_limited', "
            "'2026-12-14T18:05:09', 'tomorrow', '2026-12-14T18:05:09')");
    }
    const auto state = _repo.load("AAPL", "", "logo_dev");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->last_attempt_utc, T0);
    EXPECT_EQ(state->retry_after_utc, T0 + 10min);
    EXPECT_TRUE(_repo.retry_blocked("AAPL", "", "logo_dev", T0));
    EXPECT_THROW(_repo.load("MSFT", "", "logo_dev"), LogoStateError);
}

// A broken table must stay distinguishable from an absent row: load() returns an empty result for
// the absent row but throws here, and record() throws as well.
TEST_F(LogoStateRepositoryTest, DatabaseErrorsReachTheCaller) {
    {
        sqlite::Connection connection(_db);
        connection.execute("DROP TABLE kv_company_logo_state");
    }
    EXPECT_THROW(_repo.load("AAPL", "", "logo_dev"), sqlite::SqliteError);
    EXPECT_THROW(_repo.record(failure("AAPL", "", T0, T0)), sqlite::SqliteError);
}

} // namespace
} // namespace kelvoro::company_logos
