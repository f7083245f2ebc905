// The application object on a real temporary data folder and store, with fake registries,
// credential store and HTTP client: nothing here reaches the network.
#include "app/application/kelvoro_application.h"
#include "app/application/startup_failure.h"
#include "app/core/clock.h"
#include "app/core/data_file.h"

#include "app/historical_store/sqlite.h"
#include "app/instruments/resolver.h"
#include "app/models/errors.h"
#include "support/fake_adapter.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"
#include "support/named_provider.h"
#include "support/scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::application {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The threads of this process by kernel id, with their names.
using ThreadList = std::map<long, std::string>;

// Reads the name the kernel keeps for a thread. If the thread ends between the listing and this
// read, the file cannot be read and the name stays empty; started_since leaves such entries out.
std::string thread_name(const fs::path& task) {
    std::ifstream comm(task / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Linux lists each thread of the process as a folder under /proc/self/task, named by its kernel
// id. The result is a snapshot, and threads may come and go while it is taken.
ThreadList all_threads() {
    ThreadList out;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/task")) {
        out.emplace(std::stol(entry.path().filename().string()), thread_name(entry.path()));
    }
    return out;
}

// The program's threads of `now` that `before` did not list. The sanitizers' helper threads are
// cloned without a name of their own and carry the main thread's name, so threads with that name
// are left out; every thread of the program names itself (pool workers and the schedule thread).
ThreadList started_since(const ThreadList& before, const ThreadList& now) {
    // /proc/self belongs to the main thread, so its comm file holds the main thread's name.
    const std::string main_name = thread_name("/proc/self");
    ThreadList out;
    for (const auto& [id, name] : now) {
        if (!before.count(id) && !name.empty() && name != main_name) {
            out.emplace(id, name);
        }
    }
    return out;
}

std::string describe(const ThreadList& threads) {
    std::string out;
    for (const auto& [id, name] : threads) {
        out += std::to_string(id) + ":" + name + " ";
    }
    return out;
}

// The OS shows a thread's name and its end a moment after the program's own calls return (a new
// worker names itself once it runs; a joined thread's entry leaves /proc just after the join
// wakes), and no latch can be had on either. So these look again until the listing shows what is
// wanted or a generous deadline passes; a thread really left behind stays listed and fails.
constexpr auto OS_DEADLINE = std::chrono::seconds(10);

// Linux keeps at most 15 characters of a thread's name, so callers pass a beginning that fits,
// such as "kelvoro-provide". rfind from position 0 matches at the start of the name alone.
bool has_thread_named(const ThreadList& threads, std::string_view prefix) {
    return std::any_of(threads.begin(), threads.end(),
                       [&](const auto& entry) { return entry.second.rfind(prefix, 0) == 0; });
}

// Returns as soon as the thread is seen. The listing is read before the deadline is checked, so it
// is looked at least once. A test that expects false waits out the whole deadline, ten seconds for
// each call.
bool thread_named_since(const ThreadList& before, std::string_view prefix) {
    const auto deadline = std::chrono::steady_clock::now() + OS_DEADLINE;
    while (!has_thread_named(started_since(before, all_threads()), prefix)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Returns an empty list as soon as the new threads are gone, or the last listing once the deadline
// has passed, so that the caller can print what stayed.
ThreadList threads_left_since(const ThreadList& before) {
    const auto deadline = std::chrono::steady_clock::now() + OS_DEADLINE;
    ThreadList left = started_since(before, all_threads());
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        left = started_since(before, all_threads());
    }
    return left;
}

// Providers are registered in the order given, which lets a test show whether the application
// keeps that order or uses its own.
std::shared_ptr<providers::ProviderRegistry> registry_of(std::initializer_list<const char*> ids) {
    auto registry = std::make_shared<providers::ProviderRegistry>();
    for (const char* id : ids) {
        registry->register_provider(std::make_shared<kelvoro::fakes::NamedProvider>(id));
    }
    return registry;
}

// An adapter that searches, for discover_instruments: every health check and search it is asked
// goes to a log that all adapters of a test share, so the order across adapters shows too.
class SearchingAdapter final : public fakes::FakeAdapter, public market_data::InstrumentSearchAdapter {
public:
    enum class Fault { none, health_check, search };

    // The log is shared by pointer between all adapters of a test, while the rows, the health
    // answer and the fault belong to this adapter alone.
    SearchingAdapter(market_data::ProviderDescriptor descriptor,
                     std::shared_ptr<std::vector<std::string>> log,
                     std::vector<market_data::ProviderDiscoveryRow> rows, bool healthy = true,
                     Fault fault = Fault::none)
        : FakeAdapter(std::move(descriptor)), _log(std::move(log)), _rows(std::move(rows)), _healthy(healthy),
          _fault(fault) {}

    bool health_check() override {
        // Logged before the fault is raised, so a call that throws still appears in the expected
        // sequence.
        _log->push_back("health " + descriptor().provider_id);
        if (_fault == Fault::health_check) {
            throw std::runtime_error("health check failed");
        }
        return _healthy;
    }

    std::vector<market_data::ProviderDiscoveryRow> search_instruments(std::string_view query,
                                                                      int limit) override {
        // The quotes around the query make stray blanks visible in the log, and the limit shows
        // what was passed on.
        _log->push_back("search " + descriptor().provider_id + " '" + std::string(query) + "' " +
                        std::to_string(limit));
        if (_fault == Fault::search) {
            throw std::runtime_error("search failed");
        }
        // The rows come back whatever the query is, so any filtering seen in a test was done by
        // the application or the local search.
        return _rows;
    }

private:
    std::shared_ptr<std::vector<std::string>> _log;
    std::vector<market_data::ProviderDiscoveryRow> _rows;
    bool _healthy;
    Fault _fault;
};

// Only symbol and name differ between listings; venue, asset class and type are the same for all,
// so they cannot be why one row is found and another is not.
market_data::ProviderDiscoveryRow listing(const char* symbol, const char* name) {
    market_data::ProviderDiscoveryRow row;
    row.set("symbol", json::Value(std::string(symbol)));
    row.set("name", json::Value(std::string(name)));
    row.set("venue", json::Value(std::string("XNAS")));
    row.set("asset_class", json::Value(std::string("equity")));
    row.set("instrument_type", json::Value(std::string("Common Stock")));
    return row;
}

class KelvoroApplicationTest : public ::testing::Test {
protected:
    // Each call gives fresh options, but all of them point to the fixture's one data folder,
    // credential store and HTTP client. A test that builds a second, independent application must
    // change data_dir. Background services are off, so a test does not start the scheduler by
    // accident.
    KelvoroApplicationOptions options(std::initializer_list<const char*> providers = {"yahoo", "finnhub"}) {
        KelvoroApplicationOptions o;
        // Only the path is set; the folder is not created here, so the application has to cope
        // with a missing one.
        o.data_dir = (_folder.path() / "data").string();
        o.registry = registry_of(providers);
        o.credential_store = _credentials;
        o.http_client = _http;
        o.resource_root = _folder.path() / "program";
        o.background_services_enabled = false;
        return o;
    }

    fs::path data() const { return _folder.path() / "data"; }

    // The application objects are locals of the test bodies, so they are destroyed before the
    // fixture removes this folder.
    testing::ScratchFolder _folder;
    std::shared_ptr<testsupport::InMemoryCredentialStore> _credentials =
        std::make_shared<testsupport::InMemoryCredentialStore>();
    std::shared_ptr<fakes::FakeHttpClient> _http = std::make_shared<fakes::FakeHttpClient>();
};

TEST_F(KelvoroApplicationTest, BuildsOnAMissingFolderAndLeavesNoProbe) {
    KelvoroApplication app(options());
    EXPECT_TRUE(fs::is_directory(data()));
    EXPECT_TRUE(fs::exists(data() / "history.sqlite"));
    // The start tests whether the folder can be written to, and its probe file must be gone
    // afterwards.
    EXPECT_FALSE(fs::exists(data() / ".kelvoro_write_check"));
    EXPECT_EQ(app.provider_id(), "yahoo");
    EXPECT_EQ(app.provider()->provider_id(), "yahoo");
    EXPECT_THAT(app.registry().list_available(), ElementsAre("yahoo", "finnhub"));
    app.shutdown();
    app.shutdown(); // repeatable
}

// The given order is other, finnhub, yahoo. The result has yahoo first and no other, so both the
// choice and the order come from the public list, not from the given registry.
TEST_F(KelvoroApplicationTest, TakesOverOnlyThePublicProvidersOfAGivenRegistry) {
    KelvoroApplication app(options({"other", "finnhub", "yahoo"}));
    EXPECT_THAT(app.registry().list_available(), ElementsAre("yahoo", "finnhub"));
}

TEST_F(KelvoroApplicationTest, AGivenProviderIdIsTrimmedAndLowerCasedOrRefusedBeforeTheFolder) {
    auto o = options();
    o.provider_id = "  FINNHUB ";
    KelvoroApplication app(std::move(o));
    EXPECT_EQ(app.provider_id(), "finnhub");

    auto refused = options();
    // This folder is used by nothing else in the test. That it does not exist at the end shows the
    // provider is checked before anything is created on disk.
    refused.data_dir = (_folder.path() / "never").string();
    refused.provider_id = " Other ";
    try {
        KelvoroApplication other(std::move(refused));
        FAIL() << "a provider outside the public list must be refused";
    } catch (const std::invalid_argument& error) {
        // The message names 'other' although " Other " was given, so the check runs on the trimmed
        // and lower-cased id.
        EXPECT_STREQ(error.what(), "Provider 'other' is not available in this public build.");
    }
    EXPECT_FALSE(fs::exists(_folder.path() / "never"));
}

// Two outcomes of an unusable default: with yahoo registered, the default is changed to it and
// written to settings.json; with yahoo missing there is nothing to fall back to and construction
// throws.
TEST_F(KelvoroApplicationTest, AnUnregisteredDefaultSwitchesToYahooAndIsSaved) {
    auto o = options({"yahoo"});
    configuration::AppSettings settings;
    settings.default_provider = "finnhub";
    o.settings = settings;
    KelvoroApplication app(std::move(o));
    EXPECT_EQ(app.settings()->default_provider, "yahoo");
    EXPECT_TRUE(fs::exists(data() / "settings.json"));

    auto without_yahoo = options({"finnhub"});
    configuration::AppSettings odd;
    odd.default_provider = "yahoo";
    without_yahoo.settings = odd;
    // The first application is still alive on the usual folder, so the second one gets a folder of
    // its own.
    without_yahoo.data_dir = (_folder.path() / "second").string();
    try {
        KelvoroApplication other(std::move(without_yahoo));
        FAIL() << "construction must fail without yahoo";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "The required Yahoo provider is not registered.");
    }
}

TEST_F(KelvoroApplicationTest, ProviderModeIsSavedOnlyWhenItChanges) {
    KelvoroApplication app(options());
    // The mode is already "smart", so the call returns it and writes nothing. The missing file
    // below is the proof, since a save would have created it.
    EXPECT_EQ(app.set_provider_mode("smart"), "smart");
    EXPECT_FALSE(fs::exists(data() / "settings.json"));
    // The blanks and capitals are removed before the comparison and the save, so the stored mode
    // is "yahoo".
    EXPECT_EQ(app.set_provider_mode(" YAHOO "), "yahoo");
    EXPECT_EQ(app.settings()->provider_mode, "yahoo");
    EXPECT_TRUE(fs::exists(data() / "settings.json"));
}

TEST_F(KelvoroApplicationTest, FabricStatusesInRegistryOrderWithConfiguredFromTheStore) {
    auto fabric = std::make_shared<market_data::FabricRegistry>();
    fabric->register_adapter(std::make_shared<fakes::FakeAdapter>(
        fakes::make_descriptor("open_feed", {market_data::AssetClass::EQUITY},
                               {market_data::Capability::QUOTE, market_data::Capability::HISTORICAL})));
    // The two flags are enabled and requires-credentials, in that order. The credential store is
    // empty, so this provider must show as not configured while open_feed, which needs no key,
    // counts as configured.
    fabric->register_adapter(std::make_shared<fakes::FakeAdapter>(fakes::make_descriptor(
        "keyed_feed", {market_data::AssetClass::EQUITY}, {market_data::Capability::QUOTE}, true, true)));
    auto o = options();
    o.fabric_registry = fabric;
    KelvoroApplication app(std::move(o));

    std::vector<FabricProviderStatus> statuses = app.fabric_provider_statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].provider_id, "open_feed");
    EXPECT_TRUE(statuses[0].configured);
    EXPECT_FALSE(statuses[1].configured);
    // The descriptor holds the capabilities as a set, and the status must list them sorted.
    EXPECT_TRUE(std::is_sorted(statuses[0].capabilities.begin(), statuses[0].capabilities.end()));
    // The order of the keys is part of what is checked, so ElementsAre is used and not a lookup by
    // name.
    std::vector<std::string> keys;
    for (const auto& [key, value] : statuses[0].to_json()) {
        keys.push_back(key);
    }
    EXPECT_THAT(keys,
                ElementsAre("provider_id", "display_name", "enabled", "configured", "requires_credentials",
                            "delay_class", "decision", "reason", "capabilities"));

    // With a store that fails on reading, the statuses must still be returned: providers that need
    // credentials count as not configured and the others are unaffected.
    _credentials->fail_with("store is locked");
    for (const FabricProviderStatus& status : app.fabric_provider_statuses()) {
        EXPECT_EQ(status.configured, !status.requires_credentials) << status.provider_id;
    }
}

TEST_F(KelvoroApplicationTest, InstrumentSearchIsPreparedOnceOnAWorkerThatShutdownEnds) {
    // Taken before the application is built, so any thread started from here on counts as the
    // application's.
    const ThreadList before = all_threads();
    {
        KelvoroApplication app(options());
        std::int64_t active = 0;
        {
            // The expected count is read from the database itself, so the test does not depend on
            // how many instruments the reference data has. The inner block closes this connection
            // before the preparation starts.
            historical_store::sqlite::Connection connection(data() / "history.sqlite");
            active = *connection.query_one("SELECT COUNT(*) FROM kv_instruments WHERE is_active = 1")
                          ->integer(std::size_t{0});
        }
        // A count of zero would prove nothing, because zero is also the answer after a shutdown.
        ASSERT_GT(active, 0);
        EXPECT_EQ(app.prepare_instrument_search().get(), static_cast<std::size_t>(active));
        EXPECT_TRUE(thread_named_since(before, "search_prepara"));
        // A second snapshot with the worker already in it: the repeated call must give the same
        // count without starting another thread.
        const ThreadList prepared = all_threads();
        EXPECT_EQ(app.prepare_instrument_search().get(), static_cast<std::size_t>(active));
        const ThreadList again = started_since(prepared, all_threads());
        EXPECT_TRUE(again.empty()) << describe(again);
        app.shutdown();
        const ThreadList left = threads_left_since(before);
        EXPECT_TRUE(left.empty()) << describe(left);
    }
    const ThreadList before_second = all_threads();
    KelvoroApplication app(options());
    // Asked after shutdown, the preparation must neither hang nor throw: its future yields 0 and
    // no worker is started for it.
    app.shutdown();
    EXPECT_EQ(app.prepare_instrument_search().get(), 0u);
    const ThreadList left = threads_left_since(before_second);
    EXPECT_TRUE(left.empty()) << describe(left);
}

TEST_F(KelvoroApplicationTest, BackgroundServicesOffStartNothing) {
    KelvoroApplication app(options());
    // No value means that nothing was started, and the scheduler's own flag confirms it.
    EXPECT_FALSE(app.start_background_services().has_value());
    EXPECT_FALSE(app.company_maintenance_scheduler().thread_running());
}

TEST_F(KelvoroApplicationTest, BackgroundServicesOffStartNoThreadAndShutdownLeavesNone) {
    const ThreadList before = all_threads();
    {
        KelvoroApplication app(options());
        // The pools exist from construction on but start their workers with their first task,
        // and the schedule thread waits for the start: construction starts no thread.
        EXPECT_FALSE(thread_named_since(before, "kelvoro-provide"));
        EXPECT_FALSE(thread_named_since(before, "kelvoro-company"));
        // Starting is measured against this snapshot and not the first one, so a thread seen here
        // can only come from the two calls below. The second call checks that asking again changes
        // nothing.
        const ThreadList built = all_threads();
        EXPECT_FALSE(app.start_background_services().has_value());
        EXPECT_FALSE(app.start_background_services().has_value());
        const ThreadList started = started_since(built, all_threads());
        EXPECT_TRUE(started.empty()) << describe(started);
        EXPECT_FALSE(app.company_maintenance_scheduler().thread_running());
        app.shutdown();
        // Checked here after shutdown and once more after the block, because the destructor must
        // leave no thread behind either.
        const ThreadList left = threads_left_since(before);
        EXPECT_TRUE(left.empty()) << describe(left);
    }
    const ThreadList left = threads_left_since(before);
    EXPECT_TRUE(left.empty()) << describe(left);
}

// Step 19 settles the default provider: it fails when Yahoo is missing, and it may write the
// settings file. Either failure comes after the router's pools and the maintenance executor are
// built, and must shut them down before the error leaves the constructor. They start their workers
// with their first task, and construction gives them none: at step 19 no worker of theirs runs
// (stopping running workers is the executor's own test), and after the failure no thread is left.
struct LateFailureCase {
    const char* name;
    // An initializer_list only points to its array. The array lives as long as the cases array it
    // is written in, so a case must be used in place, as the loop's reference does, and not copied
    // out to outlive it.
    std::initializer_list<const char*> providers;
    const char* saved_default;
    bool settings_file_blocked; // a folder where settings.json would be written
    const char* message;        // expected error text, or nullptr for any error
};

// In the first case yahoo is missing, so the default cannot be replaced. In the second the default
// finnhub is replaced by yahoo, and saving that change fails. The step callback shows how far
// construction came, and the thread listings show what was running then and what is left.
TEST_F(KelvoroApplicationTest, AFailureAtTheDefaultProviderStepStopsEveryThreadItStarted) {
    const LateFailureCase cases[] = {
        {"yahoo missing", {"finnhub"}, "other", false, "The required Yahoo provider is not registered."},
        {"settings write fails", {"yahoo"}, "finnhub", true, nullptr},
    };
    for (const LateFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options(c.providers);
        // Each case has a folder of its own, so the blocked settings file of one cannot affect
        // another.
        o.data_dir = (_folder.path() / c.name).string();
        if (c.settings_file_blocked) {
            // A folder that is not empty can neither be opened as a file for writing nor be
            // replaced by one, so the save fails whichever way it is done.
            fs::create_directories(fs::path(*o.data_dir) / "settings.json" / "inside");
        }
        configuration::AppSettings settings;
        settings.default_provider = c.saved_default;
        o.settings = settings;
        const ThreadList before = all_threads();
        std::vector<std::string> steps;
        bool router_running = false;
        bool maintenance_running = false;
        // Called from inside the constructor. The captured variables are declared before the
        // application is built, so they outlive it and can be read after the throw.
        o.on_step = [&](std::string_view step) {
            steps.emplace_back(step);
            if (step == "provider_configuration") {
                router_running = thread_named_since(before, "kelvoro-provide");
                maintenance_running = thread_named_since(before, "kelvoro-company");
            }
        };

        // A flag is used instead of FAIL so that the thread checks at the end still run when
        // construction wrongly succeeds.
        bool failed = false;
        try {
            KelvoroApplication app(std::move(o));
        } catch (const std::exception& error) {
            failed = true;
            // The text of a failed write depends on the system, so it is checked only where the
            // case gives a message.
            if (c.message != nullptr) {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
        EXPECT_TRUE(failed) << "construction must fail at the default provider";
        ASSERT_FALSE(steps.empty());
        // Construction could also fail earlier for some other reason. The last reported step shows
        // that it came as far as the one under test.
        EXPECT_EQ(steps.back(), "provider_configuration");

        EXPECT_FALSE(router_running);
        EXPECT_FALSE(maintenance_running);

        const ThreadList left = threads_left_since(before);
        EXPECT_TRUE(left.empty()) << describe(left);
    }
}

TEST_F(KelvoroApplicationTest, AFolderThatIsAFileOrALinkIsRefused) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the application sees it.
    std::ofstream(_folder.path() / "file") << "x";
    auto file = options();
    file.data_dir = (_folder.path() / "file").string();
    EXPECT_THROW(KelvoroApplication app(std::move(file)), models::DataRootError);

    // The target is a proper folder, so the link itself is the only reason to refuse it.
    fs::create_directory(_folder.path() / "real");
    fs::create_directory_symlink(_folder.path() / "real", _folder.path() / "link");
    auto link = options();
    link.data_dir = (_folder.path() / "link").string();
    // Built before link is moved into the constructor, since data_dir must not be relied on after
    // that.
    const std::string expected = "Application data root is unsafe: " + *link.data_dir;
    try {
        KelvoroApplication app(std::move(link));
        FAIL() << "a linked data folder must be refused";
    } catch (const models::DataRootError& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
    // Nothing may have been created in the folder behind the link before the refusal.
    EXPECT_FALSE(fs::exists(_folder.path() / "real" / "history.sqlite"));
}

TEST_F(KelvoroApplicationTest, AStartRemovesTheTemporariesThatInterruptedSavesLeft) {
    fs::create_directories(data());
    // The names the cleanup must recognise: a dot, the file name, ".tmp-" and twelve characters,
    // for several of the application's files, and the two plain names at the end.
    const std::vector<std::string> stale{".notes.json.tmp-abcdefghij01", ".settings.json.tmp-0123456789ab",
                                         ".watchlists.json.tmp-zzzzzzzzzzzz", ".catalysts.json.tmp-aaaaaaaaaaaa",
                                         ".sec_symbol_cik_cache.json.tmp-bbbbbbbbbbbb", "catalysts.json.tmp",
                                         "sec_symbol_cik_cache.tmp"};
    // Near misses that must stay: a real data file, a temporary of a file that is not on the
    // cleanup's list, one with too short an ending, and a copy set aside as unreadable. They are
    // as old as the stale ones, so only their names protect them.
    const std::vector<std::string> kept{"notes.json", ".history.sqlite.tmp-abcdefghij01", ".notes.json.tmp-short",
                                        "notes.json.unreadable-20261217T100000Z"};
    for (const std::string& name : stale)
        std::ofstream(data() / name) << std::string(1024, 'x');
    for (const std::string& name : kept)
        std::ofstream(data() / name) << "keep";
    // Written "later" than the start the application is told: a save of this run.
    const std::string fresh = ".notes.json.tmp-freshfresh01";
    // The name fits the pattern in full, so its time alone keeps this file.
    std::ofstream(data() / fresh) << "in flight";
    // File times set outright: an hour before the start the application is told, or after it.
    const auto file_now = fs::file_time_type::clock::now();
    // The streams above are closed by now, so no later write can reset these times. The margin of
    // an hour keeps small differences between the file clock and the UTC clock from deciding the
    // result.
    for (const std::string& name : stale)
        fs::last_write_time(data() / name, file_now - std::chrono::hours(1));
    for (const std::string& name : kept)
        fs::last_write_time(data() / name, file_now - std::chrono::hours(1));
    fs::last_write_time(data() / fresh, file_now + std::chrono::hours(1));
    auto o = options();
    o.stale_temporaries_before = core::system_utc_clock().now();
    KelvoroApplication app(std::move(o));
    for (const std::string& name : stale)
        EXPECT_FALSE(fs::exists(data() / name)) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(data() / name)) << name;
    EXPECT_TRUE(fs::exists(data() / fresh));
    // The application must also report what it removed, and no more than the stale files.
    EXPECT_EQ(app.removed_temporaries().size(), stale.size());
}

TEST_F(KelvoroApplicationTest, ALinkAtTheStoreIsRefusedAndNothingIsOpenedThroughIt) {
    // The database file and its write-ahead log are both covered, since SQLite opens the second by
    // itself once the first is open.
    for (const std::string suffix : {"", "-wal"}) {
        SCOPED_TRACE("history.sqlite" + suffix);
        testing::ScratchFolder outside;
        // The round before leaves its link in the data folder, so each round starts from an empty
        // one.
        fs::remove_all(data());
        fs::create_directories(data());
        // The target does not exist. Opening the store through the link would create it, and its
        // absence at the end shows that nothing was opened.
        const fs::path target = outside.path() / "elsewhere.sqlite";
        fs::create_symlink(target, data() / ("history.sqlite" + suffix));
        try {
            KelvoroApplication app(options());
            ADD_FAILURE() << "the store was opened through a link";
        } catch (const StartupFailure& error) {
            EXPECT_EQ(error.subject(), data() / ("history.sqlite" + suffix));
            EXPECT_NE(error.reason().find("is a link"), std::string::npos) << error.reason();
        }
        EXPECT_FALSE(fs::exists(target));
        // The refusal must also leave the link as it was, neither deleted nor replaced.
        EXPECT_TRUE(fs::is_symlink(data() / ("history.sqlite" + suffix)));
    }
}

TEST_F(KelvoroApplicationTest, DiscoverInstrumentsAsksTheSearchingProvidersThenSearchesLocally) {
    using market_data::Capability;
    using Fault = SearchingAdapter::Fault;
    const std::set<market_data::AssetClass> equity{market_data::AssetClass::EQUITY};
    const std::set<Capability> searching{Capability::QUOTE, Capability::SYMBOL_SEARCH};
    auto log = std::make_shared<std::vector<std::string>>();
    auto fabric = std::make_shared<market_data::FabricRegistry>();
    // Registers one searching adapter. The order of these calls matters, because the log is
    // expected in registration order.
    auto add = [&](const char* id, std::set<Capability> capabilities, bool enabled, bool keyed,
                   std::vector<market_data::ProviderDiscoveryRow> rows, bool healthy = true,
                   Fault fault = Fault::none) {
        fabric->register_adapter(std::make_shared<SearchingAdapter>(
            fakes::make_descriptor(id, equity, std::move(capabilities), enabled, keyed), log, std::move(rows),
            healthy, fault));
    };
    // Each row left out of the answer would be found by the query if it were stored; the ids
    // that should store rows are ones the store knows (its reference data lists them).
    add("disabled_feed", searching, false, false, {listing("ZQXD", "Zyqux Disabled Inc.")});
    // This provider answers that it is unhealthy, so it must not be searched. The next two throw,
    // one in the search and one in the health check, and the providers after them must still be
    // asked.
    add("coinbase", searching, true, true, {listing("ZQXC", "Zyqux Unhealthy Inc.")}, false);
    add("twelve_data", searching, true, true, {listing("ZQXT", "Zyqux Failing Inc.")}, true, Fault::search);
    add("health_fault", searching, true, true, {listing("ZQXH", "Zyqux Health Inc.")}, true,
        Fault::health_check);
    add("unlisted_feed", searching, true, false, {listing("ZQXU", "Zyqux Unlisted Inc.")}); // not storable
    add("no_capability", {Capability::QUOTE}, true, false, {listing("ZQXN", "Zyqux Quiet Inc.")});
    fabric->register_adapter(std::make_shared<fakes::FakeAdapter>(
        fakes::make_descriptor("plain_feed", equity, searching))); // claims the capability, offers no search
    add("kraken", searching, true, true, {listing("ZQXK", "Zyqux Kestrel Corp")});
    add("yahoo", searching, true, false, {listing("ZQXY", "Zyqux Yonder Inc.")});
    auto o = options();
    o.fabric_registry = fabric;
    KelvoroApplication app(std::move(o));

    const std::vector<instruments::InstrumentMatch> found = app.discover_instruments("zyqux", 5);

    // Eight calls, and they show the rules: the disabled feed, the one without the search
    // capability and the one without a search are never asked; providers that need credentials are
    // asked for their health first, the others are searched straight away; and a failed or refused
    // health check is followed by no search.
    EXPECT_THAT(*log, ElementsAre("health coinbase", "health twelve_data", "search twelve_data 'zyqux' 5",
                                  "health health_fault", "search unlisted_feed 'zyqux' 5", "health kraken",
                                  "search kraken 'zyqux' 5", "search yahoo 'zyqux' 5"));
    std::vector<std::string> symbols;
    for (const instruments::InstrumentMatch& match : found) {
        symbols.push_back(match.symbol());
    }
    // Sorted so that this check covers only which rows were found; their ranking is compared with
    // the resolver's below.
    std::sort(symbols.begin(), symbols.end());
    // ZQXU is absent although its provider was searched and returned it, because its row is not
    // stored and the answer comes from the store.
    EXPECT_THAT(symbols, ElementsAre("ZQXK", "ZQXY"));
    // The answer is the local search over what the providers stored, ranked as it ranks.
    EXPECT_EQ(found, instruments::InstrumentResolver(app.store().path()).search("zyqux", 5));

    // A second search asks again and stores nothing twice; the local search still answers.
    log->clear();
    EXPECT_EQ(app.discover_instruments("zyqux", 5), found);
    // The same eight calls again: an earlier answer is not reused in place of asking the
    // providers.
    EXPECT_EQ(log->size(), 8u);
}

} // namespace
} // namespace kelvoro::application
