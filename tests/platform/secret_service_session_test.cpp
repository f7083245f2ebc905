// The Secret Service connection the default store keeps for the whole process. Nothing here needs
// a keyring: where one answers (under scripts/with-secret-service) the cases that use it run.
#include "app/platform/linux/secret_service_credential_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace kelvoro::platform {
namespace {

using security::ProviderCredentials;

TEST(SecretServiceLibraryTest, AMissingOrForeignLibraryMeansNoSecretService) {
    for (const char* library : {"libkelvoro-absent-secret.so.0", "libm.so.6"}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(open_secret_service_session(library), nullptr);
        // Asked again, the answer is the one already found.
        EXPECT_EQ(open_secret_service_session(library), nullptr);
    }
}

TEST(SecretServiceSessionTest, AStoreOnTheSessionKeepsItsItems) {
    std::shared_ptr<SecretServiceSession> session = open_secret_service_session();
    if (!session) {
        EXPECT_FALSE(secret_service_answers());
        GTEST_SKIP() << "no Secret Service answers on the session bus";
    }
    const std::string prefix = "KelvoroTest/" + std::to_string(::getpid()) + "/session/";
    SecretServiceCredentialStore store(prefix, session);
    // The session outlives the caller's reference for as long as a store holds it.
    session.reset();
    const ProviderCredentials fred("fred", {{"api_key", "fred-key"}});
    store.save(fred);
    EXPECT_EQ(store.load("FRED"), fred);
    // Items are the same as those of a store on libsecret's own connection.
    EXPECT_EQ(SecretServiceCredentialStore(prefix).load("fred"), fred);
    EXPECT_TRUE(store.remove("fred"));
    EXPECT_EQ(store.load("fred"), std::nullopt);
    EXPECT_FALSE(store.remove("fred"));
}

} // namespace
} // namespace kelvoro::platform
