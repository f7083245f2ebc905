// The toolkit-free texts of the Settings page, the Data Providers dialog and the Notes page.
#include "app/presentation/note_texts.h"
#include "app/presentation/provider_rows.h"
#include "app/presentation/settings_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::presentation {
namespace {

// The name is built from the mode id: underscores become blanks and each word gets a capital. That
// is why "coinpaprika" reads "Coinpaprika" here, although the provider's display name in the tests
// below is "CoinPaprika".
TEST(SettingsTexts, RoutingModeSummaryTitlesTheForcedMode) {
    struct Case {
        const char* mode;
        const char* summary;
    };
    for (const Case& c : {Case{"smart", "Smart Search (Recommended)"}, Case{"twelve_data", "Forced provider: Twelve Data"},
                          Case{"coinpaprika", "Forced provider: Coinpaprika"},
                          Case{"coinbase_exchange", "Forced provider: Coinbase Exchange"}}) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(provider_mode_summary(c.mode), c.summary);
    }
}

TEST(SettingsTexts, CompanyStatusHasFourLinesWithGroupedCountsAndOneDecimalCoverage) {
    // Default objects stand for a database that has never been updated. Coverage must read 0.0%
    // although the total is 0, so the percentage cannot simply be divided out.
    company_data::CompanyDatabaseStatus database;
    company_data::MaintenanceScheduleStatus schedule;
    EXPECT_EQ(company_database_status_text(database, schedule),
              "Never updated • 0 instruments • logos 0 (0.0%)\n"
              "Company: last Never • next Off\n"
              "Logos: last Never • next Off\n"
              "Added 0 • changed 0 • inactive 0 • aliases 0 • logo successes 0 • logo failures 0 • source failures 0");

    database.current_update_status = "completed";
    database.total_instruments = 100000;
    // logo_coverage is a count of instruments, not a percentage: 12345 of 100000 is 12.345%, shown
    // as 12.3%.
    database.logo_coverage = 12345;
    database.companies_added = 1234567;
    // Midnight UTC in December is 19:00 of the day before in New York, so the expected date
    // changes along with the hour.
    schedule.company_metadata.last_success_utc = "2026-12-01T00:00:00+00:00";
    schedule.company_metadata.next_due_utc = "2026-12-08T00:00:00+00:00";
    const std::string text = company_database_status_text(database, schedule);
    // Compares the first line alone; the later lines are searched for the parts that changed.
    EXPECT_EQ(text.substr(0, text.find('\n')), "Completed • 100,000 instruments • logos 12,345 (12.3%)");
    EXPECT_NE(text.find("Company: last 2026-11-30 19:00:00 ET • next 2026-12-07 19:00:00 ET"), std::string::npos);
    EXPECT_NE(text.find("Added 1,234,567 • "), std::string::npos);
}

// Every time on the page is New York time with " ET", and run states read as the page writes its
// other states.
TEST(SettingsTexts, MaintenanceTimesInNewYorkAndStatusWordsCapitalised) {
    // The text in missing replaces an absent time, so one function serves both "Never" for a last
    // run and "Off" for a next one.
    struct TimeCase {
        std::optional<std::string> iso;
        const char* missing;
        const char* text;
    };
    // The December and July stamps cover both New York offsets: 09:38 UTC becomes 04:38 at five
    // hours behind, and 12:00 UTC becomes 08:00 at four. Fractions of a second are dropped, and an
    // empty string is handled like no value.
    for (const TimeCase& c : {TimeCase{"2026-12-17T09:38:13.042580+00:00", "Off", "2026-12-17 04:38:13 ET"},
                              TimeCase{"2026-07-01T12:00:00+00:00", "Off", "2026-07-01 08:00:00 ET"},
                              TimeCase{std::nullopt, "Never", "Never"}, TimeCase{std::string(), "Off", "Off"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(schedule_time_text(c.iso, c.missing), c.text);
    }
    // Just the first letter is raised. A text that already starts with a capital stays as it is,
    // and an empty one must not be indexed.
    for (const auto& [status, word] : std::vector<std::pair<std::string, std::string>>{
             {"complete", "Complete"}, {"failed", "Failed"}, {"Never updated", "Never updated"}, {"", ""}}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(status_word(status), word);
    }
    company_data::CompanyDatabaseStatus database;
    database.current_update_status = "failed";
    company_data::MaintenanceScheduleStatus schedule;
    schedule.company_metadata.next_due_utc = "2026-12-17T09:38:13.042580+00:00";
    const std::string text = company_database_status_text(database, schedule);
    // rfind with position 0 can match only at the start, so this tests the prefix without scanning
    // the rest.
    EXPECT_EQ(text.rfind("Failed • ", 0), 0u) << text;
    EXPECT_NE(text.find("Company: last Never • next 2026-12-17 04:38:13 ET"), std::string::npos) << text;
}

TEST(SettingsTexts, GroupedIntegers) {
    // Groups are counted from the right and the sign is not a digit: -1234567 becomes -1,234,567,
    // while 999 gets no comma.
    for (const auto& [value, text] : std::vector<std::pair<std::int64_t, std::string>>{
             {0, "0"}, {999, "999"}, {1000, "1,000"}, {-1234567, "-1,234,567"}}) {
        EXPECT_EQ(grouped_integer(value), text);
    }
}

TEST(SettingsTexts, DatabaseHealthAndFailures) {
    EXPECT_EQ(database_health_text({.healthy = true, .integrity_check = "ok", .foreign_key_violations = {}}),
              "Healthy — integrity check ok; no foreign-key violations.");
    company_data::DatabaseHealthReport bad{.healthy = false, .integrity_check = "row 3 missing", .foreign_key_violations = {}};
    // Two default entries are enough, because the text reports how many violations there are and
    // not what they contain.
    bad.foreign_key_violations.resize(2);
    EXPECT_EQ(database_health_text(bad),
              "Issue detected — preserve a backup and contact support before any explicit repair. Integrity: row 3 "
              "missing; foreign-key issues: 2.");
    EXPECT_EQ(database_check_failed_text("database is locked"), "Local database check failed: database is locked");
    EXPECT_EQ(preferences_export_failed_text("rename failed"), "Preferences export failed: rename failed");
}

TEST(SettingsTexts, DeletionWarningListsFailedThenRefusedPathsInOrder) {
    application::LocalDataDeletionReport report;
    // The paths are given in the opposite order to the expected text, which lists history.sqlite
    // before notes.json. The refused group follows under its own heading.
    report.failed_paths = {{"notes.json", "Permission denied"}, {"history.sqlite", "Busy"}};
    report.refused_unsafe_paths = {{"temp", "link"}};
    EXPECT_EQ(deletion_warning_text(report), "Could not remove all requested local data:\n"
                                             "Failures:\n- history.sqlite: Busy\n- notes.json: Permission denied\n"
                                             "Refused:\n- temp: link");
}

// Builds a provider status with a fixed delay class and decision. Take care with the three
// neighbouring flags, which the compiler cannot tell apart: they are enabled, keyed and configured
// in that order, and keyed fills requires_credentials.
application::FabricProviderStatus status(std::string id, std::string name, bool enabled, bool keyed, bool configured,
                                         std::vector<std::string> capabilities, std::string reason = {}) {
    return {.provider_id = std::move(id),
            .display_name = std::move(name),
            .enabled = enabled,
            .configured = configured,
            .requires_credentials = keyed,
            .delay_class = "delayed",
            .decision = "allowed",
            .reason = std::move(reason),
            .capabilities = std::move(capabilities)};
}

TEST(ProviderRows, BaseStatusHealthOverrideAndReferenceRows) {
    // The order matters: the checks below address rows by position, with yahoo at 0, finnhub at 1,
    // twelve_data at 2, kraken at 3 and scraper at 4.
    const std::vector<application::FabricProviderStatus> statuses{
        status("yahoo", "Yahoo Finance", true, false, true, {"candles", "historical", "quote"}),
        status("finnhub", "Finnhub", true, true, false, {"news", "quote"}),
        status("twelve_data", "Twelve Data", true, true, true, {"quote", "symbol_search"}),
        status("kraken", "Kraken", true, false, true, {"quote"}),
        status("scraper", "Scraper", false, false, true, {}, "Consumer pages are not licensed."),
    };
    struct Case {
        const char* name;
        // Health keys begin with the provider id followed by a bar. The id must match up to that
        // bar, or "yahoo_extra|equity|quote" would change the state of yahoo.
        std::vector<std::pair<std::string, market_data::HealthMetrics>> health;
        const char* yahoo;
        const char* kraken;
    };
    market_data::HealthMetrics limited;
    // A rate limit is recognised by the presence of this time; it is not compared with the clock.
    limited.rate_limited_until = "2026-01-01T00:00:00+00:00";
    market_data::HealthMetrics open;
    open.circuit_state = "open";
    market_data::HealthMetrics half_open;
    half_open.circuit_state = "half_open";
    // One provider can have several health entries, and the worst state must win whatever their
    // order. In the rate limit case the open circuit comes first and the limit second, yet the row
    // reads "Rate limited".
    const std::vector<Case> cases{
        {"no entries", {}, "Available", "Available"},
        {"rate limit, even once passed, wins over an open circuit",
         {{"yahoo|equity|quote", open}, {"yahoo|equity|historical", limited}},
         "Rate limited",
         "Available"},
        {"open circuit", {{"kraken|crypto|quote", open}}, "Available", "Temporarily unavailable"},
        {"half-open is not open", {{"kraken|crypto|quote", half_open}}, "Available", "Available"},
        {"a prefix of another id does not count", {{"yahoo_extra|equity|quote", open}}, "Available", "Available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = provider_rows(statuses, c.health, [](std::string_view id) { return id == "logo_dev"; });
        // Five provider rows come first, followed by five reference rows that the function adds
        // itself.
        ASSERT_EQ(rows.size(), 10u);
        EXPECT_EQ(rows[0].status, c.yahoo);
        EXPECT_EQ(rows[3].status, c.kraken);
    }
    // The look-up throws for each id it is asked about. The exception must be caught while the
    // rows are built, so that one failing key store does not cost the user the whole table.
    const auto rows = provider_rows(statuses, {}, [](std::string_view) -> bool { throw std::runtime_error("locked"); });
    EXPECT_EQ(rows[0].used_for, "Candles, Historical, Quote");
    EXPECT_EQ(rows[0].key_type, "No key required");
    // finnhub needs a key and has none, so its status names the missing key. twelve_data has its
    // key and reads "Configured", whereas providers that need no key read "Available".
    EXPECT_EQ(rows[1].status, "Missing API key");
    EXPECT_EQ(rows[1].key_type, "API key");
    EXPECT_EQ(rows[2].status, "Configured");
    EXPECT_EQ(rows[2].used_for, "Quote, Symbol Search");
    // A disabled provider is reported as such even though its configured flag is set. Its empty
    // capability list becomes "Unavailable", and the reason from the status is passed on as the
    // details.
    EXPECT_EQ(rows[4].status, "Disabled / unsupported");
    EXPECT_EQ(rows[4].used_for, "Unavailable");
    EXPECT_EQ(rows[4].details, "Consumer pages are not licensed.");
    std::vector<std::string> reference;
    // Starts at 5 to skip the provider rows. With no key found, Congress.gov reports a missing key
    // but Logo.dev stays "Optional", as it is not required.
    for (std::size_t i = 5; i < rows.size(); ++i)
        reference.push_back(rows[i].name + "=" + rows[i].status);
    EXPECT_EQ(reference, (std::vector<std::string>{"SEC EDGAR=Available", "Nasdaq Trader=Available",
                                                   "White House=Available", "Congress.gov=Missing API key",
                                                   "Logo.dev=Optional"}))
        << "a failing look-up counts as not configured";

    // Only the disabled scraper moves to the second list; finnhub stays active despite its missing
    // key. Removing row 4 leaves nine active rows and brings the first reference row, sec, to
    // index 4.
    auto [active, unavailable] = split_provider_rows(rows);
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(unavailable[0].provider_id, "scraper");
    EXPECT_EQ(active.size(), 9u);
    EXPECT_EQ(active[4].provider_id, "sec") << "order kept";
}

TEST(ProviderRows, ForcedModesSortByLabelAndNeedAnEnabledQuoteProvider) {
    // fred is enabled but offers no quote, so it must not appear as a forced mode. Providers
    // without their key are still listed, as finnhub and alpha_vantage show.
    const std::vector<application::FabricProviderStatus> statuses{
        status("yahoo", "Yahoo Finance", true, false, true, {"quote"}),
        status("finnhub", "Finnhub", true, true, false, {"quote"}),
        status("coinbase_exchange", "Coinbase Exchange", true, false, true, {"quote"}),
        status("kraken", "Kraken", true, false, true, {"quote"}),
        status("coinpaprika", "CoinPaprika", true, false, true, {"quote"}),
        status("twelve_data", "Twelve Data", true, true, false, {"quote"}),
        status("alpha_vantage", "Alpha Vantage", true, true, false, {"quote"}),
        status("fred", "FRED", true, true, false, {"macro_series"}),
    };
    std::vector<std::string> labels;
    for (const auto& [id, label] : forced_mode_entries(statuses))
        labels.push_back(label);
    // The sort ignores case: by plain byte order the capital P would put "CoinPaprika" ahead of
    // "Coinbase". The label "Coinbase" is also shorter than that provider's display name.
    EXPECT_EQ(labels, (std::vector<std::string>{"Alpha Vantage", "Coinbase", "CoinPaprika", "Finnhub", "Kraken",
                                                "Twelve Data", "Yahoo Finance"}));
}

TEST(NoteTexts, TitlesPreviewsAndGuidance) {
    EXPECT_EQ(note_title("Trade Journal", "MSFT"), "Trade Journal Entry for MSFT");
    EXPECT_EQ(note_title("Research Notes", "AAPL"), "Research Note for AAPL");
    // Every trailing s goes, not just one: "Ideass" becomes "Idea".
    EXPECT_EQ(note_title("Ideass", "AAPL"), "Idea for AAPL") << "a category outside the table loses its trailing s";
    EXPECT_EQ(without_trailing_s("Research Notes"), "Research Note");
    // Here the category keeps its plural and is put in lower case to fit inside the sentence.
    EXPECT_EQ(no_notes_text("Research Notes", "AAPL"), "No research notes yet for AAPL. Choose New Note to create one.");

    std::string long_text;
    // Mixes double line breaks with tab and blank pairs, so the preview has to reduce each run of
    // white space to one blank.
    for (int i = 0; i < 20; ++i)
        long_text += "word" + std::to_string(i) + (i % 3 == 0 ? "\n\n" : "\t ");
    // The words and separators take 150 characters, and the padding brings the text to 200, well
    // over the preview limit even after the white space shrinks.
    long_text.resize(200, 'x');
    const std::string preview = note_preview("  " + long_text);
    // The cut falls inside a word: ten words with a blank take 60 characters, four longer ones 28,
    // and "wo" of the next makes 90. No blank is left at the end that trimming could remove.
    EXPECT_EQ(preview.size(), 90u);
    EXPECT_EQ(preview.find('\n'), std::string::npos);
    EXPECT_EQ(preview.find("  "), std::string::npos);
    EXPECT_EQ(preview.front(), 'w');
    EXPECT_EQ(note_preview(std::string(95, 'a') + "é"), std::string(90, 'a'));
    // In UTF-8 é takes two bytes, so the expected preview is 90 characters but 91 bytes. Counting
    // bytes would cut the letter in half and leave invalid text.
    EXPECT_EQ(note_preview(std::string(89, 'a') + "éé"), std::string(89, 'a') + "é") << "cut by characters";
}

TEST(NoteTexts, NoteTimesInNewYork) {
    struct Case {
        const char* stamp;
        const char* text;
    };
    // A stamp without an offset is read as UTC, so the first two cases agree. An explicit -04:00
    // is honoured, and noon reads 12:00 PM. Day and hour have no leading zero. Text that is not a
    // date, a month of 13 and an empty stamp all give the fallback instead of throwing.
    for (const Case& c : {Case{"2026-03-05T14:07:00+00:00", "Mar 5, 2026 · 9:07 AM"},
                          Case{"2026-03-05T14:07:00", "Mar 5, 2026 · 9:07 AM"},
                          Case{"2026-07-04T12:00:00-04:00", "Jul 4, 2026 · 12:00 PM"},
                          Case{"yesterday", "Date unavailable"}, Case{"2026-13-05T10:00:00", "Date unavailable"},
                          Case{"", "Date unavailable"}}) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(human_note_time(c.stamp), c.text);
    }
}

TEST(NoteTexts, HeroPriceUsesTwoBlanksAroundTheBullet) {
    // The wider spacing applies to the bullet alone; the other blanks stay single, and a message
    // without a bullet comes back unchanged.
    EXPECT_EQ(notes_hero_price_text("187.44 USD • +1.20 (+0.64%)", true), "187.44 USD  •  +1.20 (+0.64%)");
    EXPECT_EQ(notes_hero_price_text("— Quote timed out", false), "— Quote timed out");
}

} // namespace
} // namespace kelvoro::presentation
