// The maintenance logo batch end to end: the real company repository and logo service over a
// real history.sqlite in a temporary data folder, with fake logo sources, an in-memory credential
// store and a hand-driven clock. Only the three network clients are fakes.
#include "app/company_data/company_database.h"
#include "app/company_data/company_maintenance.h"
#include "app/company_logos/company_database_logo_records.h"
#include "app/company_logos/company_logo_service.h"
#include "app/core/text.h"
#include "app/historical_store/historical_store.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"
#include "app/net/sha256.h"
#include "support/fake_clock.h"
#include "support/in_memory_credential_store.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kelvoro::company_logos {
namespace {

using namespace std::chrono_literals;
namespace sqlite = historical_store::sqlite;
using company_data::CompanyDatabaseRepository;
using company_data::CompanyMaintenanceService;
using company_data::LogoBatchResult;

const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "remote-image";
const std::string LOCAL_PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "licensed-local-file";

std::string upper_sha256(std::string_view bytes) {
    return text::ascii_upper(net::sha256_hex(bytes));
}

// One logo source: a fixed answer per symbol (an image or a LogoProviderError code); a symbol
// without an answer is an error, so an unexpected request fails the test loudly. A symbol may be
// held: its fetch signals `entered` and waits for `release`.
class ScriptedLogoSource final : public LogoSourceClient {
public:
    using Answer = std::variant<LogoFetchResponse, std::string>;
    struct Call {
        std::string symbol;
        std::string exchange;
        std::string key;
        std::string theme;
    };

    explicit ScriptedLogoSource(std::string_view id) : _id(id) {}

    std::string_view provider_id() const override { return _id; }

    LogoFetchResponse fetch(std::string_view symbol, std::string_view exchange, std::string_view key,
                            std::string_view theme) override {
        Answer answer = std::string("unexpected");
        bool hold = false;
        {
            std::lock_guard lock(_mutex);
            _calls.push_back(
                {std::string(symbol), std::string(exchange), std::string(key), std::string(theme)});
            if (const auto found = _answers.find(std::string(symbol)); found != _answers.end())
                answer = found->second;
            hold = symbol == _held;
        }
        if (hold) {
            entered.set();
            release.wait();
        }
        if (const auto* code = std::get_if<std::string>(&answer)) {
            if (*code == "unexpected")
                throw std::logic_error("no answer scripted for this symbol");
            throw LogoProviderError(*code, "The source failed.");
        }
        return std::get<LogoFetchResponse>(answer);
    }

    void answer(const std::string& symbol, Answer a) {
        std::lock_guard lock(_mutex);
        _answers.insert_or_assign(symbol, std::move(a));
    }
    void hold(std::string symbol) {
        std::lock_guard lock(_mutex);
        _held = std::move(symbol);
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    std::vector<std::string> symbols_asked() const {
        std::vector<std::string> out;
        for (const auto& call : calls())
            out.push_back(call.symbol);
        return out;
    }
    void forget_calls() {
        std::lock_guard lock(_mutex);
        _calls.clear();
    }

    core::CancellationEvent entered;
    core::CancellationEvent release;

private:
    std::string _id;
    mutable std::mutex _mutex;
    std::map<std::string, Answer> _answers;
    std::vector<Call> _calls;
    std::string _held;
};

// Company maintenance needs a discovery coordinator; a logo batch never asks it.
class UnusedDiscovery final : public company_data::DiscoveryRefresher {
public:
    core::Future<company_data::CompanyRefreshReport> refresh_manual() override {
        throw std::logic_error("a logo batch asked for a company refresh");
    }
};

LogoFetchResponse image(std::string source_url, std::string lookup) {
    return LogoFetchResponse{PNG, "image/png", std::move(source_url), std::move(lookup)};
}

class MaintenanceLogoBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        { historical_store::HistoricalStore store(db); }
        {
            sqlite::Connection c(db);
            ASSERT_EQ(historical_store::read_schema_version(c), 16);
        }
        std::filesystem::create_directories(folder.path() / "logos");
        std::ofstream(folder.path() / "logos" / "acme.png", std::ios::binary) << LOCAL_PNG;

        // Due: never checked, in symbol order ("^" sorts after the letters).
        add("AAPL", "NASDAQ"); // Finnhub has an image
        add("ACME", "NYSE");   // a permitted local file; no source is asked
        add("IBM", "NYSE");    // every source fails
        add("MSFT", "NASDAQ"); // Finnhub has none, Twelve Data has an image
        add("NOLG", "NASDAQ"); // no source has a logo
        add("^GSPC", "INDEX"); // an index: no keyed source can take it
        // Not due: inactive, and one whose next refresh lies ahead.
        add("GONE", "NASDAQ", 0);
        add("LATE", "NASDAQ");
        sqlite::Connection c(db);
        c.execute(
            "UPDATE kv_instruments SET local_logo_path = 'logos/acme.png', logo_source_id = "
            "'local_permitted', logo_license_metadata = 'CC BY-SA 4.0', logo_source_url = "
            "'https://commons.example/acme.png', logo_content_sha256 = ?1 WHERE canonical_symbol = 'ACME'",
            upper_sha256(LOCAL_PNG));
        c.execute("UPDATE kv_instruments SET logo_last_checked_utc = ?1, logo_next_refresh_utc = ?2 "
                  "WHERE canonical_symbol = 'LATE'",
                  core::to_iso(T0 - 24h), core::to_iso(T0 + 24h));

        credentials.save(security::ProviderCredentials("finnhub", {{"api_key", "fh-key"}}));
        credentials.save(security::ProviderCredentials("twelve_data", {{"api_key", "td-key"}}));
        credentials.save(security::ProviderCredentials("logo_dev", {{"publishable_key", "pk-key"}}));

        finnhub->answer("AAPL", image("https://static.finnhub.test/logo/aapl.png", "AAPL"));
        finnhub->answer("IBM", std::string("not_found"));
        finnhub->answer("MSFT", std::string("not_found"));
        finnhub->answer("NOLG", std::string("not_found"));
        twelve->answer("IBM", std::string("rate_limited"));
        twelve->answer("MSFT", image("https://logo.twelvedata.test/msft.png", "MSFT"));
        twelve->answer("NOLG", std::string("not_found"));
        logo_dev->answer("IBM", std::string("network"));
        logo_dev->answer("NOLG", std::string("not_found"));

        CompanyLogoServiceOptions options;
        options.finnhub_client = std::move(owned_finnhub);
        options.twelve_data_client = std::move(owned_twelve);
        options.client = std::move(owned_logo_dev);
        options.company_records = std::make_shared<CompanyDatabaseLogoRecords>(repository);
        options.clock = &clock;
        options.endpoints.finnhub_base_url = "https://finnhub.test";
        options.endpoints.twelve_data_base_url = "https://api.twelvedata.test";
        options.endpoints.logo_dev_base_url = "https://img.logo.test";
        options.endpoints.logo_dev_display_name = "PictoLogo";
        logos = std::make_shared<CompanyLogoService>(db, credentials, std::move(options));
        maintenance = std::make_unique<CompanyMaintenanceService>(repository,
                                                                  std::make_shared<UnusedDiscovery>(), logos);
    }

    void TearDown() override {
        finnhub->release.set();
        maintenance.reset();
    }

    void add(const std::string& symbol, const std::string& venue, int active = 1) {
        sqlite::Connection(db).execute("INSERT INTO kv_instruments (canonical_symbol, asset_class, "
                                       "primary_venue, is_active, first_seen_utc, "
                                       "last_seen_utc, created_at_utc, updated_at_utc) VALUES (?1, 'equity', "
                                       "?2, ?3, 't', 't', 't', 't')",
                                       symbol, venue, active);
    }

    sqlite::Row row(const std::string& symbol) const {
        auto found = sqlite::Connection(db).query_one(
            "SELECT * FROM kv_instruments WHERE canonical_symbol = ?1", symbol);
        if (!found)
            throw std::logic_error("no instrument " + symbol);
        return *found;
    }

    std::vector<sqlite::Row> runs() const {
        return sqlite::Connection(db).query("SELECT * FROM kv_company_update_runs ORDER BY update_run_id");
    }

    // symbol/exchange/provider -> status
    std::map<std::string, std::string> state_rows() const {
        std::map<std::string, std::string> out;
        for (const auto& r : sqlite::Connection(db).query("SELECT * FROM kv_company_logo_state"))
            out[r.text("symbol").value_or("") + "/" + r.text("exchange").value_or("") + "/" +
                r.text("provider_id").value_or("")] = r.text("status").value_or("");
        return out;
    }

    // Every file below the data folder apart from the database and its journal files.
    std::set<std::string> files() const {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("history.sqlite", 0) == 0)
                continue;
            out.insert(std::filesystem::relative(entry.path(), folder.path()).generic_string());
        }
        return out;
    }

    LogoBatchResult run_batch() {
        auto future = maintenance->refresh_logos();
        return future.get();
    }

    testing::TempFolder folder;
    std::filesystem::path db = folder / "history.sqlite";
    fakes::FakeUtcClock clock;
    const core::UtcTime T0 = fakes::DEFAULT_FAKE_UTC;
    testsupport::InMemoryCredentialStore credentials;
    std::unique_ptr<ScriptedLogoSource> owned_finnhub =
        std::make_unique<ScriptedLogoSource>(FINNHUB_LOGO_PROVIDER_ID);
    std::unique_ptr<ScriptedLogoSource> owned_twelve =
        std::make_unique<ScriptedLogoSource>(TWELVE_DATA_LOGO_PROVIDER_ID);
    std::unique_ptr<ScriptedLogoSource> owned_logo_dev =
        std::make_unique<ScriptedLogoSource>(LOGO_DEV_PROVIDER_ID);
    ScriptedLogoSource* finnhub = owned_finnhub.get();
    ScriptedLogoSource* twelve = owned_twelve.get();
    ScriptedLogoSource* logo_dev = owned_logo_dev.get();
    std::shared_ptr<CompanyDatabaseRepository> repository =
        std::make_shared<CompanyDatabaseRepository>(db, clock);
    std::shared_ptr<CompanyLogoService> logos;
    std::unique_ptr<CompanyMaintenanceService> maintenance;
};

TEST_F(MaintenanceLogoBatchTest, OneBatchResolvesEveryDueListingAndRecordsRowsStateAndTheRun) {
    using Due = std::vector<std::pair<std::string, std::string>>;
    ASSERT_EQ(repository->due_logo_symbols(), (Due{{"AAPL", "NASDAQ"},
                                                   {"ACME", "NYSE"},
                                                   {"IBM", "NYSE"},
                                                   {"MSFT", "NASDAQ"},
                                                   {"NOLG", "NASDAQ"},
                                                   {"^GSPC", "INDEX"}}));

    const LogoBatchResult result = run_batch();
    EXPECT_EQ(result.attempted, 6);
    EXPECT_EQ(result.successes, 3); // AAPL, ACME, MSFT
    EXPECT_EQ(result.failures, 3);  // IBM, NOLG, ^GSPC

    // The sources were asked in order, each with its own key, the listing's venue and the dark
    // theme; the local file and the index reached none of them.
    EXPECT_EQ(finnhub->symbols_asked(), (std::vector<std::string>{"AAPL", "IBM", "MSFT", "NOLG"}));
    EXPECT_EQ(twelve->symbols_asked(), (std::vector<std::string>{"IBM", "MSFT", "NOLG"}));
    EXPECT_EQ(logo_dev->symbols_asked(), (std::vector<std::string>{"IBM", "NOLG"}));
    for (const auto& call : finnhub->calls()) {
        EXPECT_EQ(call.key, "fh-key");
        EXPECT_EQ(call.theme, "dark");
    }
    EXPECT_EQ(twelve->calls().front().exchange, "NYSE");
    EXPECT_EQ(logo_dev->calls().front().key, "pk-key");

    // One "complete" logos run stamped with the clock.
    const auto recorded = runs();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].text("update_kind"), "logos");
    EXPECT_EQ(recorded[0].text("status"), "complete");
    EXPECT_EQ(recorded[0].integer("logo_success_count"), 3);
    EXPECT_EQ(recorded[0].integer("logo_failure_count"), 3);
    EXPECT_EQ(recorded[0].integer("source_failure_count"), 0);
    EXPECT_EQ(recorded[0].text("completed_at_utc"), core::to_iso(T0));
    EXPECT_FALSE(recorded[0].text("error_summary"));

    const std::string now = core::to_iso(T0);
    const std::string in_30_minutes = core::to_iso(T0 + 30min);
    const std::string in_30_days = core::to_iso(T0 + std::chrono::days(30));

    // Remote successes: provenance of the answering source, no local path, no error.
    struct Success {
        std::string symbol;
        std::string source;
        std::string url;
    };
    for (const Success& s : {Success{"AAPL", "finnhub_profile", "https://static.finnhub.test/logo/aapl.png"},
                             Success{"MSFT", "twelve_data_logo", "https://logo.twelvedata.test/msft.png"}}) {
        SCOPED_TRACE(s.symbol);
        const auto r = row(s.symbol);
        EXPECT_EQ(r.text("logo_source_id"), s.source);
        EXPECT_EQ(r.text("logo_source_url"), s.url);
        EXPECT_EQ(r.text("logo_lookup_identifier"), s.symbol);
        EXPECT_EQ(r.text("logo_content_sha256"), upper_sha256(PNG));
        EXPECT_FALSE(r.text("local_logo_path"));
        EXPECT_EQ(r.text("logo_last_checked_utc"), now);
        EXPECT_EQ(r.text("logo_last_success_utc"), now);
        EXPECT_EQ(r.text("logo_next_refresh_utc"), in_30_days);
        EXPECT_EQ(r.integer("logo_failure_count"), 0);
        EXPECT_FALSE(r.text("logo_last_error"));
    }
    // MSFT's failed Finnhub attempt was written first and then replaced by the success.
    EXPECT_TRUE(row("MSFT").text("logo_license_metadata")->find("Twelve Data") != std::string::npos);

    // Failures: the row holds the last source that failed; each failed source is one recorded
    // failure and moves the next refresh to its retry time.
    struct Failure {
        std::string symbol;
        std::string source;
        std::string url;
        std::string error;
        std::int64_t count;
        std::string next;
    };
    for (const Failure& f :
         {Failure{"IBM", "logo_dev", "https://img.logo.test/ticker/", "network", 3, in_30_minutes},
          Failure{"NOLG", "logo_dev", "https://img.logo.test/ticker/", "not_found", 3, in_30_minutes},
          Failure{"^GSPC", "ticker_monogram", "local://ticker-monogram", "unsupported_symbol", 1,
                  in_30_days}}) {
        SCOPED_TRACE(f.symbol);
        const auto r = row(f.symbol);
        EXPECT_EQ(r.text("logo_source_id"), f.source);
        EXPECT_EQ(r.text("logo_source_url"), f.url);
        EXPECT_EQ(r.text("logo_last_error"), f.error);
        EXPECT_EQ(r.integer("logo_failure_count"), f.count);
        EXPECT_EQ(r.text("logo_last_checked_utc"), now);
        EXPECT_FALSE(r.text("logo_last_success_utc"));
        EXPECT_EQ(r.text("logo_next_refresh_utc"), f.next);
        EXPECT_FALSE(r.text("logo_content_sha256"));
        EXPECT_FALSE(r.text("local_logo_path"));
    }

    // The local file was served as it lies; its row is the licensor's and stays as it was.
    const auto acme = row("ACME");
    EXPECT_EQ(acme.text("local_logo_path"), "logos/acme.png");
    EXPECT_EQ(acme.text("logo_source_id"), "local_permitted");
    EXPECT_FALSE(acme.text("logo_last_checked_utc"));
    EXPECT_FALSE(acme.text("logo_next_refresh_utc"));

    // The rows that were not due were not touched.
    EXPECT_FALSE(row("GONE").text("logo_last_checked_utc"));
    EXPECT_EQ(row("LATE").text("logo_last_checked_utc"), core::to_iso(T0 - 24h));

    // One state row per source asked; none for the local file or the index.
    EXPECT_EQ(state_rows(), (std::map<std::string, std::string>{
                                {"AAPL/NASDAQ/finnhub_profile", "available"},
                                {"IBM/NYSE/finnhub_profile", "not_found"},
                                {"IBM/NYSE/twelve_data_logo", "rate_limited"},
                                {"IBM/NYSE/logo_dev", "unavailable"},
                                {"MSFT/NASDAQ/finnhub_profile", "not_found"},
                                {"MSFT/NASDAQ/twelve_data_logo", "available"},
                                {"NOLG/NASDAQ/finnhub_profile", "not_found"},
                                {"NOLG/NASDAQ/twelve_data_logo", "not_found"},
                                {"NOLG/NASDAQ/logo_dev", "not_found"},
                            }));
    const CompanyLogoStateRepository state(db);
    const auto ibm_rate = state.load("IBM", "NYSE", TWELVE_DATA_LOGO_PROVIDER_ID);
    ASSERT_TRUE(ibm_rate);
    EXPECT_EQ(ibm_rate->retry_after_utc, T0 + 10min);
    EXPECT_EQ(ibm_rate->error_code, "rate_limited");
    const auto aapl = state.load("AAPL", "NASDAQ", FINNHUB_LOGO_PROVIDER_ID);
    ASSERT_TRUE(aapl);
    EXPECT_EQ(aapl->last_success_utc, T0);
    EXPECT_EQ(aapl->content_type, "image/png");
    EXPECT_EQ(aapl->content_sha256, upper_sha256(PNG));

    // Image bytes stay in memory: the window finds the batch's images in the session cache, and
    // nothing was written to the data folder besides the database.
    const auto cached_aapl = logos->cached("AAPL", "NASDAQ");
    ASSERT_TRUE(cached_aapl);
    EXPECT_EQ(cached_aapl->image_bytes, PNG);
    EXPECT_FALSE(cached_aapl->persistent_local_copy);
    const auto cached_acme = logos->cached("ACME", "NYSE");
    ASSERT_TRUE(cached_acme);
    EXPECT_EQ(cached_acme->image_bytes, LOCAL_PNG);
    EXPECT_TRUE(cached_acme->persistent_local_copy);
    EXPECT_FALSE(logos->cached("IBM", "NYSE"));
    EXPECT_FALSE(logos->cached("^GSPC", "INDEX"));
    EXPECT_EQ(files(), (std::set<std::string>{"logos", "logos/acme.png"}));

    // The settings summary: two rows carry a remote success time (ACME's row is never stamped),
    // three carry failures; the run fields are the batch's.
    const auto status = maintenance->status();
    EXPECT_EQ(status.database.logo_coverage, 2);
    EXPECT_EQ(status.database.logo_failures, 3);
    EXPECT_EQ(status.database.logo_successes, 3);
    EXPECT_EQ(status.database.current_update_status, "complete");
    EXPECT_FALSE(status.logo_update_running);

    // The due list moved on: at once only the local-file row (its row is never stamped), after the
    // retry time the failed sources too, and never the index within 30 days.
    EXPECT_EQ(repository->due_logo_symbols(), (Due{{"ACME", "NYSE"}}));
    EXPECT_EQ(repository->due_logo_symbols(T0 + 30min),
              (Due{{"ACME", "NYSE"}, {"IBM", "NYSE"}, {"NOLG", "NASDAQ"}}));
}

TEST_F(MaintenanceLogoBatchTest, ALaterBatchRetriesTheFailedListingsAndASecondRequestJoinsTheRunningBatch) {
    run_batch();
    finnhub->forget_calls();
    twelve->forget_calls();
    logo_dev->forget_calls();

    // Past the failed listings' next refresh (the retry time of their last failed source) they
    // are due again, with the local-file row. Finnhub now has IBM's logo.
    clock.advance(31min);
    finnhub->answer("IBM", image("https://static.finnhub.test/logo/ibm.png", "IBM"));
    finnhub->hold("IBM");
    const CompanyLogoStateRepository state(db);

    auto first = maintenance->refresh_logos();
    finnhub->entered.wait();
    // While the batch waits on the network the status reports it and a second request joins it.
    EXPECT_TRUE(maintenance->status().logo_update_running);
    auto second = maintenance->refresh_logos();
    EXPECT_EQ(first.state(), second.state());
    finnhub->release.set();
    const LogoBatchResult result = first.get();

    EXPECT_EQ(result.attempted, 3); // ACME, IBM, NOLG
    EXPECT_EQ(result.successes, 2);
    EXPECT_EQ(result.failures, 1);
    EXPECT_EQ(finnhub->symbols_asked(), (std::vector<std::string>{"IBM", "NOLG"}));
    EXPECT_EQ(twelve->symbols_asked(), (std::vector<std::string>{"NOLG"}));
    EXPECT_EQ(logo_dev->symbols_asked(), (std::vector<std::string>{"NOLG"}));

    const auto recorded = runs();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].integer("logo_success_count"), 2);
    EXPECT_EQ(recorded[1].integer("logo_failure_count"), 1);
    EXPECT_EQ(recorded[1].text("completed_at_utc"), core::to_iso(T0 + 31min));

    // A success after failures clears the count and the error.
    const auto ibm = row("IBM");
    EXPECT_EQ(ibm.text("logo_source_id"), "finnhub_profile");
    EXPECT_EQ(ibm.integer("logo_failure_count"), 0);
    EXPECT_FALSE(ibm.text("logo_last_error"));
    EXPECT_EQ(ibm.text("logo_last_success_utc"), core::to_iso(T0 + 31min));
    EXPECT_EQ(ibm.text("logo_next_refresh_utc"), core::to_iso(T0 + 31min + std::chrono::days(30)));
    // The other IBM sources keep the outcome of the first batch: the first image ends the lookup.
    const auto ibm_twelve = state.load("IBM", "NYSE", TWELVE_DATA_LOGO_PROVIDER_ID);
    ASSERT_TRUE(ibm_twelve);
    EXPECT_EQ(ibm_twelve->status, "rate_limited");
    EXPECT_EQ(ibm_twelve->last_attempt_utc, T0);
    // NOLG keeps failing and counts up.
    EXPECT_EQ(row("NOLG").integer("logo_failure_count"), 6);
    EXPECT_EQ(row("NOLG").text("logo_next_refresh_utc"), core::to_iso(T0 + 61min));
    EXPECT_EQ(files(), (std::set<std::string>{"logos", "logos/acme.png"}));
}

TEST_F(MaintenanceLogoBatchTest, WithoutKeysEveryListingButTheLocalFileIsAMonogramFailureAndNoSourceIsAsked) {
    for (const char* id : {"finnhub", "twelve_data", "logo_dev"})
        credentials.remove(id);

    const LogoBatchResult result = run_batch();
    EXPECT_EQ(result.attempted, 6);
    EXPECT_EQ(result.successes, 1); // ACME's local file
    EXPECT_EQ(result.failures, 5);
    EXPECT_TRUE(finnhub->calls().empty());
    EXPECT_TRUE(twelve->calls().empty());
    EXPECT_TRUE(logo_dev->calls().empty());
    EXPECT_TRUE(state_rows().empty());
    // Unconfigured fallbacks are not recorded: the rows stay due for when a key is stored.
    for (const char* symbol : {"AAPL", "IBM", "MSFT", "NOLG", "^GSPC"}) {
        SCOPED_TRACE(symbol);
        EXPECT_FALSE(row(symbol).text("logo_last_checked_utc"));
    }
    const auto recorded = runs();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].integer("logo_success_count"), 1);
    EXPECT_EQ(recorded[0].integer("logo_failure_count"), 5);
}

TEST_F(MaintenanceLogoBatchTest, ABrokenDatabaseEndsTheBatchWithoutARun) {
    // A source that answers while the table its outcome goes to is gone: the state write fails,
    // the failure reaches the batch's future and no run is recorded.
    sqlite::Connection(db).execute("DROP TABLE kv_company_logo_state");
    auto future = maintenance->refresh_logos();
    future.wait();
    ASSERT_TRUE(future.exception());
    EXPECT_THROW(std::rethrow_exception(future.exception()), sqlite::SqliteError);
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(finnhub->symbols_asked(), (std::vector<std::string>{"AAPL"}));
    EXPECT_FALSE(maintenance->status().logo_update_running);
}

} // namespace
} // namespace kelvoro::company_logos
