// The application object on a real temporary data folder and store, with fake registries,
// credential store and HTTP client: nothing here reaches the network.
#include "app/application/kelvoro_application.h"

#include "app/models/errors.h"
#include "support/fake_adapter.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"
#include "support/scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kelvoro::application {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class NamedProvider final : public providers::MarketDataProvider {
public:
    explicit NamedProvider(std::string id) : _id(std::move(id)) {}
    std::string provider_id() const override { return _id; }
    std::string provider_name() const override { return _id; }
    providers::ProviderCapability capabilities() const override { return {}; }
    models::Instrument resolve_instrument(const std::string&) override { throw std::logic_error("unused"); }
    providers::ProviderResult fetch_quote(const std::string&) override { throw std::logic_error("unused"); }
    providers::ProviderResult fetch_historical(const models::InstrumentIdentifier&, std::optional<core::UtcTime>,
                                               std::optional<core::UtcTime>, models::AdjustmentMode) override {
        throw std::logic_error("unused");
    }
    std::vector<models::CorporateAction> fetch_actions(const models::InstrumentIdentifier&) override {
        throw std::logic_error("unused");
    }
    models::ProviderMetadata capabilities_report() const override { return {}; }

private:
    std::string _id;
};

std::shared_ptr<providers::ProviderRegistry> registry_of(std::initializer_list<const char*> ids) {
    auto registry = std::make_shared<providers::ProviderRegistry>();
    for (const char* id : ids) {
        registry->register_provider(std::make_shared<NamedProvider>(id));
    }
    return registry;
}

class KelvoroApplicationTest : public ::testing::Test {
protected:
    KelvoroApplicationOptions options(std::initializer_list<const char*> providers = {"yahoo", "finnhub"}) {
        KelvoroApplicationOptions o;
        o.data_dir = (_folder.path() / "data").string();
        o.registry = registry_of(providers);
        o.credential_store = _credentials;
        o.http_client = _http;
        o.resource_root = _folder.path() / "program";
        o.background_services_enabled = false;
        return o;
    }

    fs::path data() const { return _folder.path() / "data"; }

    testing::ScratchFolder _folder;
    std::shared_ptr<testsupport::InMemoryCredentialStore> _credentials = std::make_shared<testsupport::InMemoryCredentialStore>();
    std::shared_ptr<fakes::FakeHttpClient> _http = std::make_shared<fakes::FakeHttpClient>();
};

TEST_F(KelvoroApplicationTest, BuildsOnAMissingFolderAndLeavesNoProbe) {
    KelvoroApplication app(options());
    EXPECT_TRUE(fs::is_directory(data()));
    EXPECT_TRUE(fs::exists(data() / "history.sqlite"));
    EXPECT_FALSE(fs::exists(data() / ".kelvoro_write_check"));
    EXPECT_EQ(app.provider_id(), "yahoo");
    EXPECT_EQ(app.provider()->provider_id(), "yahoo");
    EXPECT_THAT(app.registry().list_available(), ElementsAre("yahoo", "finnhub"));
    app.shutdown();
    app.shutdown(); // repeatable
}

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
    refused.data_dir = (_folder.path() / "never").string();
    refused.provider_id = " Other ";
    try {
        KelvoroApplication other(std::move(refused));
        FAIL() << "a provider outside the public list must be refused";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Provider 'other' is not available in this public build.");
    }
    EXPECT_FALSE(fs::exists(_folder.path() / "never"));
}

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
    EXPECT_EQ(app.set_provider_mode("smart"), "smart");
    EXPECT_FALSE(fs::exists(data() / "settings.json"));
    EXPECT_EQ(app.set_provider_mode(" YAHOO "), "yahoo");
    EXPECT_EQ(app.settings()->provider_mode, "yahoo");
    EXPECT_TRUE(fs::exists(data() / "settings.json"));
}

TEST_F(KelvoroApplicationTest, FabricStatusesInRegistryOrderWithConfiguredFromTheStore) {
    auto fabric = std::make_shared<market_data::FabricRegistry>();
    fabric->register_adapter(std::make_shared<fakes::FakeAdapter>(fakes::make_descriptor(
        "open_feed", {market_data::AssetClass::EQUITY},
        {market_data::Capability::QUOTE, market_data::Capability::HISTORICAL})));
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
    EXPECT_TRUE(std::is_sorted(statuses[0].capabilities.begin(), statuses[0].capabilities.end()));
    std::vector<std::string> keys;
    for (const auto& [key, value] : statuses[0].to_json()) {
        keys.push_back(key);
    }
    EXPECT_THAT(keys, ElementsAre("provider_id", "display_name", "enabled", "configured", "requires_credentials",
                                  "delay_class", "decision", "reason", "capabilities"));

    _credentials->fail_with("store is locked");
    for (const FabricProviderStatus& status : app.fabric_provider_statuses()) {
        EXPECT_EQ(status.configured, !status.requires_credentials) << status.provider_id;
    }
}

TEST_F(KelvoroApplicationTest, BackgroundServicesOffStartNothing) {
    KelvoroApplication app(options());
    EXPECT_FALSE(app.start_background_services().has_value());
    EXPECT_FALSE(app.company_maintenance_scheduler().thread_running());
}

TEST_F(KelvoroApplicationTest, AFolderThatIsAFileOrALinkIsRefused) {
    std::ofstream(_folder.path() / "file") << "x";
    auto file = options();
    file.data_dir = (_folder.path() / "file").string();
    EXPECT_THROW(KelvoroApplication app(std::move(file)), models::DataRootError);

    fs::create_directory(_folder.path() / "real");
    fs::create_directory_symlink(_folder.path() / "real", _folder.path() / "link");
    auto link = options();
    link.data_dir = (_folder.path() / "link").string();
    const std::string expected = "Application data root is unsafe: " + *link.data_dir;
    try {
        KelvoroApplication app(std::move(link));
        FAIL() << "a linked data folder must be refused";
    } catch (const models::DataRootError& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
    EXPECT_FALSE(fs::exists(_folder.path() / "real" / "history.sqlite"));
}

} // namespace
} // namespace kelvoro::application
