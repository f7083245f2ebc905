/*
 * Checks how ProviderConfigurationService reports, saves and deletes provider credentials, and
 * whom it tells about a change. Status queries combine the registry's providers with what the
 * credential store holds, while saving and deleting go to the store first and then notify
 * subscribers with an id and a configured flag. The store fake counts loads and saves and can be
 * made to fail, which lets the tests prove that a refused or failed change leaves no trace and is
 * not announced.
 */
#include "app/market_data/contracts.h"
#include "app/providers/provider_configuration.h"
#include "app/providers/provider_registry.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvoro::providers {
namespace {

using fakes::FakeHttpClient;
using testsupport::InMemoryCredentialStore;

constexpr const char* SECRET = "fh-Zq9SECRETkey-7731";

class Configuration : public ::testing::Test {
protected:
    // Appends each notification to heard, in order of arrival. The caller keeps the returned
    // handle, which removes the subscription when invoked.
    ProviderConfigurationService::Unsubscribe record() {
        return service.subscribe([this](const std::string& id, bool configured) { heard.emplace_back(id, configured); });
    }

    FakeHttpClient http;
    InMemoryCredentialStore store;
    // The registry and the service share the one store, so a key saved through the service is
    // visible to both.
    std::shared_ptr<ProviderRegistry> registry = default_provider_registry(http, 12.0, &store);
    ProviderConfigurationService service{*registry, store};
    std::vector<std::pair<std::string, bool>> heard;
};

TEST_F(Configuration, KeylessProviderIsConfiguredWithoutAskingTheStore) {
    // Makes a read of the store fail loudly, so the status can come out right only if a keyless
    // provider skips the lookup. The load count confirms it.
    store.fail_with("must not be asked");
    const ProviderConfigurationStatus status = service.status("yahoo");
    EXPECT_EQ(status, (ProviderConfigurationStatus{"yahoo", "Yahoo Finance", false, true, "No credentials required",
                                                   "Network provider available; connection is on demand"}));
    EXPECT_EQ(store.loads(), 0);
}

// Walks through three states of a keyed provider: no key, key stored, store unreadable. The second
// flag, whether it is configured, is true only in the middle one, and an unreadable store becomes
// a status text instead of an exception.
TEST_F(Configuration, KeyedProviderTexts) {
    EXPECT_EQ(service.status("finnhub"),
              (ProviderConfigurationStatus{"finnhub", "Finnhub", true, false, "Credentials required",
                                           "Not connected; connection occurs only when the provider is used"}));
    store.save(security::ProviderCredentials("finnhub", {{"api_key", SECRET}}));
    EXPECT_EQ(service.status("finnhub"),
              (ProviderConfigurationStatus{"finnhub", "Finnhub", true, true, "Configured securely",
                                           "Not connected; connection occurs only when the provider is used"}));
    store.fail_with("Secret Service failed.");
    EXPECT_EQ(service.status("finnhub"), (ProviderConfigurationStatus{"finnhub", "Finnhub", true, false,
                                                                      "Secure credential storage unavailable",
                                                                      "Not connected"}));
    // The store is still failing here, yet the list is complete and keeps the order yahoo,
    // finnhub.
    const std::vector<ProviderConfigurationStatus> all = service.list_statuses();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0].provider_id, "yahoo");
    EXPECT_EQ(all[1].provider_id, "finnhub");
}

TEST_F(Configuration, StatusOfAnUnregisteredIdIsTheLookupError) {
    try {
        service.status("congress");
        ADD_FAILURE();
    } catch (const market_data::ProviderNotRegistered& error) {
        EXPECT_STREQ(error.what(), "Provider 'congress' is not registered.");
    }
}

TEST_F(Configuration, SavingIsLimitedToCredentialProviders) {
    const auto unsubscribe = record();
    // Ids are matched exactly, so a capital letter or a leading space is enough for refusal.
    // "yahoo" is refused although it is registered, because it takes no credentials.
    for (const char* id : {"yahoo", "Finnhub", " finnhub", "alpaca"}) {
        SCOPED_TRACE(id);
        try {
            service.save_credentials(id, {{"api_key", SECRET}});
            ADD_FAILURE();
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "Provider '" + std::string(id) + "' does not accept public credentials.");
        }
    }
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(store.saves(), 0);

    // "congress" has no registry entry, as the status test above shows, but its credentials can be
    // saved. Accepted ids are thus decided separately from registration, and the field name varies
    // by provider.
    service.save_credentials("congress", {{"api_key", "c"}});
    service.save_credentials("logo_dev", {{"publishable_key", "pk"}});
    service.save_credentials("finnhub", {{"api_key", SECRET}});
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{{"congress", true}, {"logo_dev", true}, {"finnhub", true}}));
    EXPECT_TRUE(store.load("finnhub").has_value());
}

TEST_F(Configuration, BlankKeyIsRefusedAndNobodyHears) {
    const auto unsubscribe = record();
    try {
        // A value of only spaces counts as not supplied, and the refusal comes before the store is
        // written.
        service.save_credentials("finnhub", {{"api_key", "   "}});
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "All required provider credential fields must be supplied.");
    }
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(store.saves(), 0);
}

// Notification must follow a successful store operation. If it came first, subscribers would hear
// of a change that never happened.
TEST_F(Configuration, StoreFailuresPropagateAndNobodyHears) {
    const auto unsubscribe = record();
    store.fail_with("Secret Service failed.");
    EXPECT_THROW(service.save_credentials("finnhub", {{"api_key", SECRET}}), security::CredentialStorageError);
    EXPECT_THROW(service.delete_credentials("finnhub"), security::CredentialStorageError);
    EXPECT_TRUE(heard.empty());
}

TEST_F(Configuration, Deleting) {
    const auto unsubscribe = record();
    // Nothing is stored yet, so the result is false, but subscribers are still told that finnhub
    // is unconfigured. For yahoo, which takes no credentials, the result is also false and nobody
    // is told.
    EXPECT_FALSE(service.delete_credentials("finnhub"));
    EXPECT_FALSE(service.delete_credentials("yahoo"));
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{{"finnhub", false}}));
    service.save_credentials("finnhub", {{"api_key", SECRET}});
    EXPECT_TRUE(service.delete_credentials("finnhub"));
    EXPECT_FALSE(store.load("finnhub").has_value());
}

// An exception from one subscriber must neither stop the later ones nor reach the caller of
// save_credentials, whose change has already been stored.
TEST_F(Configuration, SubscribersRunInOrderAndSurviveAThrowingOne) {
    std::vector<std::string> calls;
    const auto a = service.subscribe([&](const std::string&, bool) { calls.push_back("a"); });
    const auto b = service.subscribe([&](const std::string&, bool) {
        calls.push_back("b");
        throw std::runtime_error("subscriber failed");
    });
    const auto c = service.subscribe([&](const std::string& id, bool configured) {
        // Runs after the store changed.
        EXPECT_EQ(store.load(id).has_value(), configured);
        calls.push_back("c");
    });
    service.save_credentials("finnhub", {{"api_key", SECRET}});
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Configuration, UnsubscribeTwiceRemovesOnce) {
    int first = 0;
    int second = 0;
    // Both of the first two callbacks raise the same counter. After the handle is invoked twice,
    // first must be 1: a second call that removed a neighbouring subscription would leave one of
    // the counters at 0.
    const auto once = service.subscribe([&](const std::string&, bool) { ++first; });
    const auto twice = service.subscribe([&](const std::string&, bool) { ++first; });
    const auto other = service.subscribe([&](const std::string&, bool) { ++second; });
    twice();
    twice();
    service.delete_credentials("finnhub");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(Configuration, SubscriptionChangesDuringANotificationTakeEffectNextTime) {
    int late = 0;
    ProviderConfigurationService::Unsubscribe late_unsubscribe;
    ProviderConfigurationService::Unsubscribe self;
    int adder = 0;
    self = service.subscribe([&](const std::string&, bool) {
        ++adder;
        // Adds the late subscriber on the first notification only; otherwise the second round
        // would register another one.
        if (!late_unsubscribe) {
            late_unsubscribe = service.subscribe([&](const std::string&, bool) { ++late; });
        }
    });
    // Deleting with nothing stored still notifies, which makes it a handy trigger. The subscriber
    // added during this round must wait for the next, so late goes 0 and then 1 while adder
    // reaches 2.
    service.delete_credentials("finnhub");
    EXPECT_EQ(late, 0);
    service.delete_credentials("finnhub");
    EXPECT_EQ(late, 1);
    EXPECT_EQ(adder, 2);
}

TEST_F(Configuration, NoKeyInAnyText) {
    service.save_credentials("finnhub", {{"api_key", SECRET}});
    // Saving the key first matters, since the texts then describe a configured provider, the state
    // in which a key could be shown.
    for (const ProviderConfigurationStatus& status : service.list_statuses()) {
        for (const std::string& text : {status.display_name, status.configuration_text, status.connection_text}) {
            EXPECT_EQ(text.find(SECRET), std::string::npos);
        }
    }
}

} // namespace
} // namespace kelvoro::providers
