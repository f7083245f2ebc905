/*
 * Exercises company logo resolution against a scratch SQLite database, scripted logo sources, an
 * in-memory credential store and a clock that moves only when told. A test stores keys or local
 * records, scripts the sources, calls resolve() and then checks the returned asset, the retry rows
 * in the database and the results handed to the company records. Keys, retry rows and cached
 * images persist within one test, so later calls depend on earlier ones. The last test swaps the
 * in-memory company records for the real repository and reads the written rows back.
 */
#include "app/company_logos/company_logo_service.h"

#include "app/historical_store/sqlite.h"
#include "app/net/sha256.h"
#include "support/fake_clock.h"
#include "support/in_memory_credential_store.h"
#include "support/scratch_folder.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <variant>

namespace kelvoro::company_logos {
namespace {

using namespace std::chrono_literals;
namespace sqlite = historical_store::sqlite;

// Only the signature at the front is genuine PNG; the rest cannot be decoded as an image. Tests
// that accept this value therefore show that a logo is accepted without being decoded.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-body";
const std::string JPEG = "\xFF\xD8\x10\x20\xFF\xD9";

// Answers from a script (a response or an error code), repeating the last one; counts calls.
class FakeLogoClient final : public LogoSourceClient {
public:
    using Answer = std::variant<LogoFetchResponse, std::string>;
    explicit FakeLogoClient(std::string_view id) : _id(id) {}

    std::string_view provider_id() const override { return _id; }
    // Copies the answer and the hook under the lock, then runs the hook and delivers the answer
    // with the lock released. A hook that called calls() or last() on this client could otherwise
    // deadlock.
    LogoFetchResponse fetch(std::string_view symbol, std::string_view exchange, std::string_view key,
                            std::string_view theme) override {
        std::function<void()> during;
        // A client without a script fails with the code "network", so a source that is reached by
        // accident shows up as a failure and not as an image.
        Answer answer = std::string("network");
        {
            std::lock_guard lock(_mutex);
            ++_calls;
            _last = {std::string(symbol), std::string(exchange), std::string(key), std::string(theme)};
            if (!_answers.empty()) {
                answer = _answers.front();
                // The last answer stays in the queue, so one scripted answer serves any number of
                // calls.
                if (_answers.size() > 1) {
                    _answers.pop_front();
                }
            }
            during = _during;
        }
        if (during) {
            during();
        }
        // The string travels as the error code of the exception, and the tests later find the same
        // text, such as "not_found", in the stored rows.
        if (auto* code = std::get_if<std::string>(&answer)) {
            throw LogoProviderError(*code, "Source failed.");
        }
        return std::get<LogoFetchResponse>(answer);
    }

    // Replaces the whole script, so a test can change how a source behaves between two
    // resolutions.
    void answer(Answer a) {
        std::lock_guard lock(_mutex);
        _answers = {std::move(a)};
    }
    // The hook stays installed for later fetches and runs on the thread that called fetch(), so
    // whatever it waits for holds up that resolution.
    void during_fetch(std::function<void()> f) {
        std::lock_guard lock(_mutex);
        _during = std::move(f);
    }
    int calls() const {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    std::vector<std::string> last() const {
        std::lock_guard lock(_mutex);
        return _last;
    }

private:
    // provider_id() hands out a view of this string, so the view is valid only while the client
    // lives.
    std::string _id;
    // Mutable because the const accessors lock it too.
    mutable std::mutex _mutex;
    std::deque<Answer> _answers;
    std::function<void()> _during;
    int _calls = 0;
    // Symbol, exchange, key and theme of the latest call, in that order; empty until the first
    // call.
    std::vector<std::string> _last;
};

// Keeps company logo records in memory. Tests use the fields directly, so code that touches them
// while a resolution may be running has to lock _mutex itself.
class FakeCompanyRecords final : public CompanyLogoRecords {
public:
    // Counts the lookup before searching, so misses count as well. The symbol must match the map
    // key exactly, since nothing is trimmed or case-folded here.
    std::optional<LocalLogoRecord> find_logo_record(std::string_view symbol) override {
        std::lock_guard lock(_mutex);
        ++finds;
        auto it = records.find(std::string(symbol));
        if (it == records.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    // Appends and reports success each time, so results keeps the order in which the service
    // reported its attempts.
    bool record_logo_result(const LogoResultRecord& result) override {
        std::lock_guard lock(_mutex);
        results.push_back(result);
        return true;
    }

    std::mutex _mutex;
    std::map<std::string, LocalLogoRecord> records;
    std::vector<LogoResultRecord> results;
    int finds = 0;
};

class LogoServiceTest : public ::testing::Test {
protected:
    // The schema has to exist before a resolution reads the state table. The logos folder sits
    // beside the database because local logo paths are relative to the database's folder.
    void SetUp() override {
        testing::write_schema_fixture(_db, 16);
        std::filesystem::create_directories(_folder / "logos");
        build();
    }

    // Creates fresh clients and a fresh service. The raw pointers are taken before ownership moves
    // into the options, because the unique_ptrs are empty afterwards. A second call replaces the
    // clients together with their scripts, while the database, credentials and company records
    // carry over.
    void build() {
        auto finnhub = std::make_unique<FakeLogoClient>(FINNHUB_LOGO_PROVIDER_ID);
        auto twelve = std::make_unique<FakeLogoClient>(TWELVE_DATA_LOGO_PROVIDER_ID);
        auto logo_dev = std::make_unique<FakeLogoClient>(LOGO_DEV_PROVIDER_ID);
        _finnhub = finnhub.get();
        _twelve = twelve.get();
        _logo_dev = logo_dev.get();
        CompanyLogoServiceOptions options;
        options.finnhub_client = std::move(finnhub);
        options.twelve_data_client = std::move(twelve);
        options.client = std::move(logo_dev);
        options.company_records = _company;
        options.clock = &_clock;
        options.endpoints.finnhub_base_url = "https://finnhub.test";
        options.endpoints.twelve_data_base_url = "https://api.twelvedata.test";
        options.endpoints.logo_dev_base_url = "https://img.logo.test";
        // The source status test expects this configured name in the message, licence and cache
        // policy texts.
        options.endpoints.logo_dev_display_name = "PictoLogo";
        _service = std::make_unique<CompanyLogoService>(_db, _store, std::move(options));
    }

    // Keys may be stored after build(), because the service reads the credential store when it
    // resolves. The provider here is the credential name, such as "finnhub", not the source id
    // "finnhub_profile". The field differs too: logo_dev uses "publishable_key", the others
    // "api_key".
    void store_key(std::string_view provider, std::string_view field, std::string_view value) {
        _store.save(security::ProviderCredentials(provider, {{std::string(field), std::string(value)}}));
    }

    std::int64_t state_rows() {
        sqlite::Connection c(_db);
        // COUNT(*) yields one row even for an empty table, so the optional can be dereferenced.
        return *c.query_one("SELECT COUNT(*) AS n FROM kv_company_logo_state")->integer("n");
    }

    // Replaces the whole record for the symbol, so no path or digest from an earlier call lingers.
    // The service sees the change at its next lookup because it shares the same records object.
    void local_record(std::string symbol, std::string path, std::string source = "local_permitted",
                      std::optional<std::string> digest = std::nullopt) {
        LocalLogoRecord r;
        r.canonical_symbol = symbol;
        r.logo_source_id = std::move(source);
        r.logo_source_url = "https://commons.example/file";
        r.local_logo_path = std::move(path);
        r.logo_content_sha256 = std::move(digest);
        r.logo_license_metadata = "CC BY-SA 4.0";
        std::lock_guard lock(_company->_mutex);
        _company->records[symbol] = r;
    }

    static LogoFetchResponse image(std::string bytes = PNG, std::string type = "image/png") {
        return LogoFetchResponse{std::move(bytes), std::move(type), "https://cdn.example.test/a.png", "AAPL"};
    }

    // Declared first because _db is built from it, and destroyed last, after the service that
    // works inside the folder.
    testing::TempFolder _folder;
    std::filesystem::path _db = _folder / "history.sqlite";
    testsupport::InMemoryCredentialStore _store;
    fakes::FakeUtcClock _clock;
    // The fake clock starts at this instant, so expected times are written as offsets from it.
    core::UtcTime T0 = fakes::DEFAULT_FAKE_UTC;
    std::shared_ptr<FakeCompanyRecords> _company = std::make_shared<FakeCompanyRecords>();
    // The three client pointers do not own anything; they dangle once the service that owns the
    // clients is replaced or destroyed.
    FakeLogoClient* _finnhub = nullptr;
    FakeLogoClient* _twelve = nullptr;
    FakeLogoClient* _logo_dev = nullptr;
    // Declared last so that it is destroyed first, while the clock and store it was given still
    // exist.
    std::unique_ptr<CompanyLogoService> _service;
};

// Also shows the normalisation: " aapl " and " nasdaq " come back trimmed and in upper case.
// Nothing was attempted, so there is no retry time to remember and no result to report.
TEST_F(LogoServiceTest, NoKeyAndNoLocalFileGivesTheUnconfiguredMonogramAndWritesNothing) {
    const CompanyLogoAsset asset = _service->resolve(" aapl ", " nasdaq ");
    EXPECT_EQ(asset.symbol, "AAPL");
    EXPECT_EQ(asset.exchange, "NASDAQ");
    EXPECT_EQ(asset.provider_id, "ticker_monogram");
    EXPECT_EQ(asset.status, CompanyLogoStatus::UNCONFIGURED);
    EXPECT_FALSE(asset.retry_after);
    EXPECT_EQ(asset.message, UNCONFIGURED_MESSAGE);
    EXPECT_EQ(asset.source_url, "local://ticker-monogram");
    EXPECT_EQ(asset.lookup_identifier, "AAPL");
    EXPECT_EQ(asset.license_metadata, "Project-rendered ticker text; no downloaded image bytes.");
    EXPECT_FALSE(asset.has_image());
    EXPECT_FALSE(asset.fetched_at);
    EXPECT_EQ(state_rows(), 0);
    EXPECT_TRUE(_company->results.empty());
    EXPECT_EQ(_finnhub->calls() + _twelve->calls() + _logo_dev->calls(), 0);
    // A cached monogram would hide a key or local file added later in the session.
    EXPECT_FALSE(_service->cached("AAPL", "NASDAQ")); // never cached
    EXPECT_FALSE(_service->configured());
}

TEST_F(LogoServiceTest, FailuresBecomeStateRowsCompanyRowsAndTheFallbackOutcome) {
    struct Case {
        std::vector<std::pair<FakeLogoClient*, std::string>> failures; // in source order
        CompanyLogoStatus status;
        std::chrono::minutes retry;
    };
    // The cases below copy the raw client pointers, so a rebuild has to come before them; a later
    // one would leave them dangling.
    build();
    // A single failing source passes its own status on, while two different failures merge into
    // UNAVAILABLE. The fourth case expects 30 minutes although a rate limit alone gives 10 in the
    // second case, so the reported time is not simply that of the first source.
    const std::vector<Case> cases = {
        {{{_finnhub, "not_found"}}, CompanyLogoStatus::NOT_FOUND, 30min},
        {{{_finnhub, "rate_limited"}}, CompanyLogoStatus::RATE_LIMITED, 10min},
        {{{_finnhub, "not_found"}, {_twelve, "network"}}, CompanyLogoStatus::UNAVAILABLE, 30min},
        {{{_finnhub, "rate_limited"}, {_twelve, "authentication"}}, CompanyLogoStatus::UNAVAILABLE, 30min},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        store_key("finnhub", "api_key", "fk");
        // The credential store lives across the cases. With one expected failure the second key
        // must be absent, or Twelve Data would be asked as well and add a second result.
        if (c.failures.size() > 1) {
            store_key("twelve_data", "api_key", "tk");
        } else {
            _store.remove("twelve_data");
        }
        for (const auto& [client, code] : c.failures) {
            client->answer(code);
        }
        // Each case needs a new symbol, because the clock stands still and the state row of an
        // earlier case would still block Finnhub for the same symbol.
        const std::string symbol = "SYM" + std::to_string(i);
        _company->results.clear();
        const auto asset = _service->resolve(symbol);
        EXPECT_EQ(asset.status, c.status);
        EXPECT_EQ(asset.retry_after, T0 + c.retry);
        EXPECT_EQ(asset.message, SOURCES_UNAVAILABLE_MESSAGE);
        EXPECT_EQ(asset.provider_id, "ticker_monogram");
        CompanyLogoStateRepository repo(_db);
        // State is kept per source, so this row holds Finnhub's own status even where the asset
        // reports the merged UNAVAILABLE.
        const auto state = repo.load(symbol, "", "finnhub_profile");
        ASSERT_TRUE(state);
        EXPECT_EQ(state->status, c.failures[0].second == "not_found" ? "not_found" : "rate_limited");
        EXPECT_EQ(state->error_code, c.failures[0].second);
        EXPECT_EQ(state->last_attempt_utc, T0);
        // Each failed source reports one result, in the order the sources were asked.
        ASSERT_EQ(_company->results.size(), c.failures.size());
        const LogoResultRecord& first = _company->results[0];
        EXPECT_EQ(first.symbol, symbol);
        EXPECT_EQ(first.source_id, "finnhub_profile");
        // The recorded address is the endpoint alone; the symbol goes into lookup_identifier and
        // the key into neither.
        EXPECT_EQ(first.source_url, "https://finnhub.test/api/v1/stock/profile2");
        EXPECT_EQ(first.lookup_identifier, symbol);
        EXPECT_EQ(first.license_metadata, "Finnhub company profile; image bytes remain session-only.");
        EXPECT_FALSE(first.success);
        EXPECT_FALSE(first.content_sha256);
        EXPECT_FALSE(first.local_path);
        EXPECT_EQ(first.error, c.failures[0].second);
        // The company row and the state row must carry the same time, or the two would disagree on
        // when to ask again.
        EXPECT_EQ(first.next_refresh_utc, state->retry_after_utc);
        if (c.failures.size() > 1) {
            EXPECT_EQ(_company->results[1].source_url, "https://api.twelvedata.test/logo");
        }
    }
}

// The retry time belongs to symbol, exchange and source together. The attempt at T0 blocks until
// T0 + 30min, so the call at T0 + 29min is answered from the stored row. Naming NASDAQ selects
// another row, and forcing ignores the block.
TEST_F(LogoServiceTest, ABlockedSourceSendsNothingUntilItsRetryTimeOrAForcedResolution) {
    store_key("finnhub", "api_key", "fk");
    _finnhub->answer("not_found");
    _service->resolve("AAPL");
    ASSERT_EQ(_finnhub->calls(), 1);
    _clock.advance(29min);
    const auto blocked = _service->resolve("AAPL");
    EXPECT_EQ(_finnhub->calls(), 1);
    EXPECT_EQ(blocked.status, CompanyLogoStatus::NOT_FOUND);
    // The stored time is reported unchanged; a blocked call does not restart the 30 minutes.
    EXPECT_EQ(blocked.retry_after, T0 + 30min);
    EXPECT_EQ(blocked.message, SOURCES_UNAVAILABLE_MESSAGE);
    EXPECT_EQ(_service->resolve("AAPL", "NASDAQ").status, CompanyLogoStatus::NOT_FOUND); // other exchange: asked
    EXPECT_EQ(_finnhub->calls(), 2);
    _service->resolve("AAPL", "", "dark", true);
    EXPECT_EQ(_finnhub->calls(), 3);
    // Moves on to T0 + 149min, past the T0 + 59min that follows from the attempts made at 29
    // minutes.
    _clock.advance(2h);
    _service->resolve("AAPL");
    EXPECT_EQ(_finnhub->calls(), 4);
}

// The block depends on the retry time, here five minutes ahead, and not on the status text. The
// unknown text matters only when it is mapped to a status for the asset.
TEST_F(LogoServiceTest, AnUnknownStoredStatusReadsAsUnavailable) {
    store_key("finnhub", "api_key", "fk");
    {
        sqlite::Connection c(_db);
        c.execute("INSERT INTO kv_company_logo_state (symbol, exchange, provider_id, status, last_attempt_utc, "
                  "retry_after_utc, updated_at_utc) VALUES ('AAPL', '', 'finnhub_profile', 'weird', ?1, ?2, ?1)",
                  core::to_iso(T0), core::to_iso(T0 + 5min));
    }
    const auto asset = _service->resolve("AAPL");
    EXPECT_EQ(_finnhub->calls(), 0);
    EXPECT_EQ(asset.status, CompanyLogoStatus::UNAVAILABLE);
    EXPECT_EQ(asset.retry_after, T0 + 5min);
}

TEST_F(LogoServiceTest, ASuccessIsRecordedCachedForADayAndKeyedByTheme) {
    store_key("twelve_data", "api_key", " tk ");
    _twelve->answer(image(JPEG, "image/jpeg"));
    const auto asset = _service->resolve("aapl", "xnas", "light");
    // Symbol and exchange reach the source in upper case and the key without its spaces, while the
    // theme is passed as given.
    EXPECT_EQ((_twelve->last()), (std::vector<std::string>{"AAPL", "XNAS", "tk", "light"}));
    EXPECT_TRUE(asset.has_image());
    EXPECT_EQ(asset.provider_id, "twelve_data_logo");
    // The asset's digest is upper-case hex, so the reference digest is folded to upper case before
    // the comparison.
    EXPECT_EQ(asset.content_sha256, [] {
        std::string hex = net::sha256_hex(JPEG);
        for (char& ch : hex) {
            // toupper() is undefined for negative values other than EOF, hence the cast through
            // unsigned char.
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        return hex;
    }());
    EXPECT_EQ(asset.message, "Company logo loaded from Twelve Data logo.");
    EXPECT_EQ(asset.fetched_at, T0);
    EXPECT_EQ(asset.license_metadata, "Twelve Data logo endpoint; image bytes remain session-only.");
    EXPECT_FALSE(asset.persistent_local_copy);
    EXPECT_EQ(asset.source_url, "https://cdn.example.test/a.png");

    const auto state = CompanyLogoStateRepository(_db).load("AAPL", "XNAS", "twelve_data_logo");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, "available");
    EXPECT_EQ(state->last_success_utc, T0);
    EXPECT_EQ(state->content_type, "image/jpeg");
    ASSERT_EQ(_company->results.size(), 1u);
    EXPECT_TRUE(_company->results[0].success);
    // Two separate periods apply: the image stays in the session cache for 24 hours, while the
    // company row asks for a refresh after 30 days.
    EXPECT_EQ(_company->results[0].next_refresh_utc, T0 + std::chrono::days(30));
    EXPECT_EQ(_company->results[0].content_sha256, asset.content_sha256);

    // Taken after the first resolution, which does its own lookup, so the later comparison covers
    // only the cached call.
    const int finds = _company->finds;
    _clock.advance(23h);
    EXPECT_EQ(_service->resolve("AAPL", "XNAS", "light"), asset);
    EXPECT_EQ(_twelve->calls(), 1);
    EXPECT_EQ(_company->finds, finds); // a hit touches no database
    EXPECT_FALSE(_service->cached("AAPL", "XNAS", "dark"));
    // Symbol and exchange are normalised for the lookup but the theme is not, so "LIGHT" does not
    // find the "light" entry.
    EXPECT_FALSE(_service->cached("AAPL", "XNAS", "LIGHT"));
    EXPECT_TRUE(_service->cached(" aapl", "xnas ", "light"));
    // This reaches exactly 24 hours after the fetch, and at that instant the entry already counts
    // as expired.
    _clock.advance(1h);
    EXPECT_FALSE(_service->cached("AAPL", "XNAS", "light"));
}

// K0 is loaded at T0 and K1 an hour later; the cached() call at T0 + 2h then moves K0 ahead of K1.
// K2 to K128 add 127 entries, which makes 129, so one has to go, and K1 is the one unused for
// longest.
TEST_F(LogoServiceTest, TheCacheKeepsTheMostRecentlyUsed128AndAHitDoesNotExtend) {
    store_key("logo_dev", "publishable_key", "pk");
    _logo_dev->answer(image());
    _service->resolve("K0");
    _clock.advance(1h);
    _service->resolve("K1");
    _clock.advance(1h);
    ASSERT_TRUE(_service->cached("K0")); // K0 becomes the most recently used
    for (int i = 2; i <= 128; ++i) {
        _service->resolve("K" + std::to_string(i));
    }
    EXPECT_TRUE(_service->cached("K0"));
    EXPECT_FALSE(_service->cached("K1"));
    EXPECT_TRUE(_service->cached("K2"));
    // K0 was loaded at T0 and reaches its 24 hours here, whereas K2 was loaded at T0 + 2h and
    // lasts until T0 + 26h.
    _clock.set(T0 + 24h);
    EXPECT_FALSE(_service->cached("K0")); // expiry was not extended by the hits
    EXPECT_TRUE(_service->cached("K2"));
}

// Images live in memory and retry times in the database. Finnhub fails first and logo_dev supplies
// the image, so after clearing, the second resolution skips the blocked Finnhub and asks logo_dev
// again.
TEST_F(LogoServiceTest, ClearingTheSessionCacheKeepsTheRetryState) {
    store_key("finnhub", "api_key", "fk");
    store_key("logo_dev", "publishable_key", "pk");
    _finnhub->answer("not_found");
    _logo_dev->answer(image());
    ASSERT_TRUE(_service->resolve("AAPL").has_image());
    _service->clear_session_cache();
    EXPECT_FALSE(_service->cached("AAPL"));
    EXPECT_TRUE(CompanyLogoStateRepository(_db).retry_blocked("AAPL", "", "finnhub_profile", T0));
    _service->resolve("AAPL");
    EXPECT_EQ(_finnhub->calls(), 1);
    EXPECT_EQ(_logo_dev->calls(), 2);
}

// Forcing lifts retry blocks but does not change the order of sources: a usable local file ends
// the resolution before a key is used, and leaves no state row. The provider id is taken from the
// record.
TEST_F(LogoServiceTest, APermittedLocalFileComesFirstEvenWhenForced) {
    store_key("finnhub", "api_key", "fk");
    _finnhub->answer(image());
    testing::write_bytes(_folder / "logos" / "aapl.png", PNG);
    local_record("AAPL", "logos/aapl.png", "wikimedia_commons");
    const auto asset = _service->resolve("AAPL", "", "dark", true);
    EXPECT_EQ(_finnhub->calls(), 0);
    EXPECT_TRUE(asset.has_image());
    EXPECT_TRUE(asset.persistent_local_copy);
    EXPECT_EQ(asset.provider_id, "wikimedia_commons");
    EXPECT_EQ(asset.content_type, "image/png");
    EXPECT_EQ(asset.message, "Company logo loaded from Wikimedia Commons / Wikidata.");
    EXPECT_EQ(asset.license_metadata, "CC BY-SA 4.0");
    EXPECT_EQ(asset.source_url, "https://commons.example/file");
    EXPECT_EQ(asset.lookup_identifier, "AAPL");
    EXPECT_EQ(state_rows(), 0);
    EXPECT_TRUE(_service->cached("AAPL"));
}

// No key is stored, so a refused file falls through to the monogram and has_image() tells whether
// it was accepted. Path, link target, size, content and the optional digest must all pass.
TEST_F(LogoServiceTest, LocalPathRules) {
    const auto logos = _folder / "logos";
    std::filesystem::create_directories(logos / "sub");
    testing::ScratchFolder outside_folder;
    testing::write_bytes(outside_folder / "out.png", PNG);
    testing::write_bytes(logos / "ok.png", PNG);
    testing::write_bytes(logos / "sub" / "ok.jpg", JPEG);
    // A byte order mark, leading spaces and an upper-case tag must not hide the SVG root. The
    // xmlns address is allowed, unlike the link in href.svg.
    testing::write_bytes(logos / "ok.svg", "\xEF\xBB\xBF  <SVG xmlns='http://www.w3.org/2000/svg'/>");
    // The length is given because the text contains zero bytes; without it the string would end
    // after five bytes, before the WEBP marker.
    testing::write_bytes(logos / "ok.webp", std::string("RIFF\x01\x00\x00\x00WEBPVP8 ", 16));
    testing::write_bytes(logos / "empty.png", "");
    // The padding alone fills the limit, so big.png exceeds it by PNG.size() bytes. The next file
    // is exactly MAX_LOGO_BYTES long and is accepted.
    testing::write_bytes(logos / "big.png", PNG + std::string(MAX_LOGO_BYTES, 'p'));
    testing::write_bytes(logos / "limit.png", PNG + std::string(MAX_LOGO_BYTES - PNG.size(), 'p'));
    // Extension and content must agree, so a JPEG named .png is refused.
    testing::write_bytes(logos / "jpeg.png", JPEG);
    testing::write_bytes(logos / "script.svg", "<svg><script>alert(1)</script></svg>");
    // The "<svg" text has to end within the first 2048 bytes. Here it ends at 2045 + 4 = 2049 and
    // is refused; in edge.svg it ends at 2044 + 4 = 2048 and is accepted.
    testing::write_bytes(logos / "late.svg", std::string(2045, 'x') + "<svg/>");
    testing::write_bytes(logos / "edge.svg", std::string(2044, 'x') + "<svg/>");
    testing::write_bytes(logos / "href.svg", "<svg><a href='https://x'/></svg>");
    // The byte 0xFF cannot occur in UTF-8, so this file is not valid text although its tags are
    // well formed.
    testing::write_bytes(logos / "bad.svg", "<svg>\xff</svg>");
    testing::write_bytes(logos / "ok.gif", "GIF89a");
    // Both links have paths inside logos but lead outside it. The target decides, for a linked
    // file as well as for a file below a linked folder.
    std::filesystem::create_symlink(outside_folder / "out.png", logos / "escape.png");
    std::filesystem::create_directory_symlink(outside_folder.path(), logos / "outdir");
    const std::string digest = [] {
        std::string hex = net::sha256_hex(PNG);
        for (char& ch : hex) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        return hex;
    }();

    struct Case {
        std::string path;
        std::optional<std::string> digest;
        bool accepted;
    };
    // "Logos" is accepted although the folder is lower case, and "." is harmless. A ".." is
    // refused even where it leads back into logos, and so is an absolute path to a good file. A
    // digest may have spaces around it, but a wrong one rejects an otherwise good file.
    const std::vector<Case> cases = {
        {"logos/ok.png", std::nullopt, true},
        {"Logos/ok.png", std::nullopt, true},
        {"logos/./sub/ok.jpg", std::nullopt, true},
        {"logos/ok.svg", std::nullopt, true},
        {"logos/ok.webp", std::nullopt, true},
        {"logos/limit.png", std::nullopt, true},
        {"logos/ok.png", " " + digest + " ", true},
        {"logos/ok.png", std::string(64, 'A'), false},
        {"logos/../logos/ok.png", std::nullopt, false},
        {(logos / "ok.png").string(), std::nullopt, false},
        {"C:logos/ok.png", std::nullopt, false},
        {"images/ok.png", std::nullopt, false},
        {"", std::nullopt, false},
        {"logos", std::nullopt, false},
        {"logos/escape.png", std::nullopt, false},
        {"logos/outdir/out.png", std::nullopt, false},
        {"logos/empty.png", std::nullopt, false},
        {"logos/big.png", std::nullopt, false},
        {"logos/jpeg.png", std::nullopt, false},
        {"logos/script.svg", std::nullopt, false},
        {"logos/late.svg", std::nullopt, false},
        {"logos/edge.svg", std::nullopt, true},
        {"logos/href.svg", std::nullopt, false},
        {"logos/bad.svg", std::nullopt, false},
        {"logos/ok.gif", std::nullopt, false},
        {"logos/missing.png", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // An accepted image is cached for AAPL, so without this the next case would be answered
        // from the cache and its path left unexamined.
        _service->clear_session_cache();
        local_record("AAPL", c.path, "local_permitted", c.digest);
        const auto asset = _service->resolve("AAPL");
        EXPECT_EQ(asset.has_image(), c.accepted);
        EXPECT_EQ(asset.provider_id, c.accepted ? "local_permitted" : "ticker_monogram");
    }
}

// A good file is not enough: its source must be one that may be kept locally, and the licence text
// must not be empty. The cache needs no clearing between the steps, because the refused attempts
// end in monograms and those are not cached.
TEST_F(LogoServiceTest, LocalRecordsNeedAPersistentSourceAndALicence) {
    testing::write_bytes(_folder / "logos" / "ok.png", PNG);
    local_record("AAPL", "logos/ok.png", "finnhub_profile");
    EXPECT_FALSE(_service->resolve("AAPL").has_image());
    local_record("AAPL", "logos/ok.png", "simple_icons");
    {
        std::lock_guard lock(_company->_mutex);
        _company->records["AAPL"].logo_license_metadata = "";
    }
    EXPECT_FALSE(_service->resolve("AAPL").has_image());
    {
        std::lock_guard lock(_company->_mutex);
        _company->records["AAPL"].logo_license_metadata = "MIT";
    }
    const auto asset = _service->resolve("AAPL");
    EXPECT_TRUE(asset.has_image());
    EXPECT_EQ(asset.message, "Company logo loaded from Simple Icons.");
}

// The key is saved first, so the outcome comes from the failing store and not from an absent key.
// The error is absorbed: resolving gives the monogram, and the status calls report no key instead
// of throwing.
TEST_F(LogoServiceTest, AFailingCredentialStoreCountsAsNoKey) {
    store_key("finnhub", "api_key", "fk");
    _store.fail_with("Secure credential storage is unavailable on this platform.");
    const auto asset = _service->resolve("AAPL");
    EXPECT_EQ(asset.status, CompanyLogoStatus::UNCONFIGURED);
    EXPECT_EQ(_finnhub->calls(), 0);
    EXPECT_FALSE(_service->configured());
    const auto status = _service->source_status();
    EXPECT_FALSE(status.configured);
    for (const auto& [id, stored] : status.credential_sources) {
        EXPECT_FALSE(stored) << id;
    }
}

// Only the sources that need a key appear in credential_sources. The persistent list is in
// alphabetical order, which differs from the order of resolution.
TEST_F(LogoServiceTest, SourceStatusListsOrderKeysAndPolicy) {
    store_key("logo_dev", "publishable_key", "pk");
    const auto status = _service->source_status();
    EXPECT_TRUE(status.configured);
    EXPECT_EQ(status.source_order,
              (std::vector<std::string>{"local_permitted", "finnhub_profile", "twelve_data_logo", "logo_dev",
                                        "wikimedia_commons", "simple_icons", "ticker_monogram"}));
    EXPECT_EQ(status.credential_sources, (std::vector<std::pair<std::string, bool>>{
                                             {"finnhub_profile", false}, {"twelve_data_logo", false}, {"logo_dev", true}}));
    EXPECT_EQ(status.persistent_sources, (std::vector<std::string>{"local_permitted", "simple_icons", "wikimedia_commons"}));
    EXPECT_EQ(status.cache_policy, "licensed local files only; Finnhub/Twelve Data/PictoLogo image bytes remain session-only");
    _logo_dev->answer(image());
    const auto asset = _service->resolve("AAPL");
    EXPECT_EQ(asset.message, "Company logo loaded from PictoLogo ticker lookup.");
    EXPECT_EQ(asset.license_metadata, "PictoLogo attribution required; image bytes remain session-only.");
}

// All three keys are stored and the resolution is forced, yet the symbol itself rules the sources
// out. Unlike the case without keys, a result is reported, so the next refresh moves 30 days ahead
// and the symbol does not stay due.
TEST_F(LogoServiceTest, SymbolsOutsideTheTickerPatternSkipTheSourcesAndMoveDownTheDueList) {
    store_key("finnhub", "api_key", "fk");
    store_key("twelve_data", "api_key", "tk");
    store_key("logo_dev", "publishable_key", "pk");
    for (const std::string symbol : {"^GSPC", "XAU/USD", "ABR$A"}) {
        SCOPED_TRACE(symbol);
        // Emptied so that exactly one result can be required for each symbol.
        _company->results.clear();
        const auto asset = _service->resolve(symbol, "", "dark", true);
        EXPECT_EQ(asset.status, CompanyLogoStatus::UNCONFIGURED);
        EXPECT_EQ(asset.message, UNCONFIGURED_MESSAGE);
        EXPECT_FALSE(asset.retry_after);
        ASSERT_EQ(_company->results.size(), 1u);
        const auto& r = _company->results[0];
        EXPECT_EQ(r.symbol, symbol);
        EXPECT_EQ(r.source_id, "ticker_monogram");
        EXPECT_EQ(r.error, "unsupported_symbol");
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.next_refresh_utc, T0 + std::chrono::days(30));
    }
    EXPECT_EQ(_finnhub->calls() + _twelve->calls() + _logo_dev->calls(), 0);
    EXPECT_EQ(state_rows(), 0);
}

// If the cache lock were held during a fetch, the other thread would wait for the lock while the
// fetch waits for that thread. A regression therefore shows as a hang and not as a failed
// expectation.
TEST_F(LogoServiceTest, TheCacheIsNotLockedWhileASourceFetches) {
    store_key("logo_dev", "publishable_key", "pk");
    _logo_dev->answer(image());
    _service->resolve("MSFT");
    _service->clear_session_cache();
    // Puts MSFT back into the cache before the hook is installed, so the hook runs only for the
    // AAPL fetch.
    _service->resolve("MSFT");
    bool answered = false;
    _logo_dev->during_fetch([&] {
        // Another thread (the GUI thread) asks the cache while this fetch is in progress.
        answered = std::async(std::launch::async, [&] { return _service->cached("MSFT") != nullptr; }).get();
    });
    _service->resolve("AAPL");
    EXPECT_TRUE(answered);
}

// Unlike a failing credential store, a failing database is not turned into a monogram; the
// exception leaves resolve().
TEST_F(LogoServiceTest, DatabaseErrorsEndTheResolution) {
    store_key("finnhub", "api_key", "fk");
    {
        // The inner block closes this connection before the service turns to the database.
        sqlite::Connection c(_db);
        c.execute("DROP TABLE kv_company_logo_state");
    }
    EXPECT_THROW(_service->resolve("AAPL"), sqlite::SqliteError);
}

} // namespace
} // namespace kelvoro::company_logos

namespace kelvoro::company_logos {
namespace {

// The call goes through the base-class reference, and its result tells only whether an image was
// obtained. The clock stands still, so the second call falls inside the 30 minutes set by the
// first.
TEST_F(LogoServiceTest, MaintenanceResolvesForcedThroughTheSeam) {
    store_key("finnhub", "api_key", "fk");
    _finnhub->answer("not_found");
    company_data::LogoResolver& seam = *_service;
    EXPECT_FALSE(seam.resolve_forced("AAPL", "XNAS"));
    _finnhub->answer(image());
    EXPECT_TRUE(seam.resolve_forced("AAPL", "XNAS")); // forced: the retry block is ignored
    EXPECT_EQ(_finnhub->calls(), 2);
}

} // namespace
} // namespace kelvoro::company_logos

#include "app/company_logos/company_database_logo_records.h"

namespace kelvoro::company_logos {
namespace {

// Runs a second service whose results pass through the adapter into the repository on the same
// database. AAPL fails at its source, while ^GSPC is ruled out by its symbol, so both kinds of
// company row are checked.
TEST_F(LogoServiceTest, CompanyRowsAreWrittenThroughTheRealCompanyRepository) {
    {
        sqlite::Connection c(_db);
        // Both instruments are inserted up front, because the logo results are read back from
        // their company rows.
        for (const char* symbol : {"AAPL", "^GSPC"}) {
            c.execute("INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, primary_venue, "
                      "currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) "
                      "VALUES (?1, 'Name', 'equity', 'XNAS', 'USD', 1, 't', 't', 't', '2026-01-01T00:00:00+00:00')",
                      std::string(symbol));
        }
    }
    auto repository = std::make_shared<company_data::CompanyDatabaseRepository>(_db, _clock);
    // local_record() dereferences this pointer, so it cannot be used from here on.
    _company.reset();
    auto records = std::make_shared<CompanyDatabaseLogoRecords>(repository);
    auto finnhub = std::make_unique<FakeLogoClient>(FINNHUB_LOGO_PROVIDER_ID);
    // Scripted before the move, since no raw pointer to this client is kept.
    finnhub->answer("not_found");
    CompanyLogoServiceOptions options;
    options.finnhub_client = std::move(finnhub);
    options.twelve_data_client = std::make_unique<FakeLogoClient>(TWELVE_DATA_LOGO_PROVIDER_ID);
    options.client = std::make_unique<FakeLogoClient>(LOGO_DEV_PROVIDER_ID);
    options.company_records = records;
    options.clock = &_clock;
    CompanyLogoService service(_db, _store, std::move(options));
    store_key("finnhub", "api_key", "fk");

    EXPECT_FALSE(service.resolve_forced("AAPL", "XNAS"));
    EXPECT_FALSE(service.resolve_forced("^GSPC", ""));
    const auto aapl = repository->resolve("AAPL");
    ASSERT_TRUE(aapl);
    EXPECT_EQ(aapl->logo_last_error, "not_found");
    EXPECT_EQ(aapl->logo_source_id, "finnhub_profile");
    // The repository returns times as text, so the expected instant is converted too.
    EXPECT_EQ(aapl->logo_next_refresh_utc, core::to_iso(T0 + 30min));
    const auto index = repository->resolve("^GSPC");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->logo_last_error, "unsupported_symbol");
    EXPECT_EQ(index->logo_source_id, "ticker_monogram");
    EXPECT_EQ(index->logo_next_refresh_utc, core::to_iso(T0 + std::chrono::days(30)));
}

} // namespace
} // namespace kelvoro::company_logos
