/*
 * Follows provider credentials from construction, through their JSON form, to the stores that keep
 * them. ProviderCredentials normalises the id and fields or throws, the blob functions turn it
 * into compact ASCII JSON and back, and WindowsCredentialStore puts that blob into a
 * CredentialBackend under a target name made from a prefix and the provider id. A fake backend
 * records calls and counts unreleased records, so the tests can see what reached it and whether
 * reads were given back. Throughout, error texts are fixed sentences that carry no credential
 * value.
 */
#include "app/security/credentials.h"
#include "app/security/windows_credential_store.h"
#include "support/in_memory_credential_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::security {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Distinctive text used as a field value, so that searching printed or thrown text for it shows
// whether a value got out.
constexpr const char* SECRET = "s3cr3t-VALUE-0123456789";

// Turns the outcome of a call into text, so one comparison checks both the exception type and its
// message. The handler for Error must come first, since std::exception would also catch the types
// used here. A wrong type gets a prefix and a call that does not throw gives "no exception", so
// neither can match an expected message.
template <class Error, class Fn> std::string message_of(Fn&& fn) {
    try {
        fn();
    } catch (const Error& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("unexpected exception type: ") + error.what();
    }
    return "no exception";
}

// ---------------------------------------------------------------------------------------------
// Construction

struct ConstructionCase {
    const char* name;
    std::string provider_id;
    CredentialValues values;
    std::string expected_id;          // empty when construction fails
    CredentialValues expected_values; // when it succeeds
    // Also selects the branch in the test: an empty text means that construction must succeed.
    std::string expected_error;       // when it fails
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing parameter would be
// printed as the raw bytes of the struct.
void PrintTo(const ConstructionCase& c, std::ostream* out) {
    *out << c.name;
}

class ConstructionTest : public ::testing::TestWithParam<ConstructionCase> {};

// Success is judged by the stored id and values after normalisation, not by the input; failure by
// the exact exception type and text.
TEST_P(ConstructionTest, NormalisesOrRefuses) {
    const ConstructionCase& c = GetParam();
    if (c.expected_error.empty()) {
        const ProviderCredentials credentials(c.provider_id, c.values);
        EXPECT_EQ(credentials.provider_id(), c.expected_id);
        EXPECT_EQ(credentials.values(), c.expected_values);
    } else {
        EXPECT_EQ(message_of<std::invalid_argument>([&] { ProviderCredentials(c.provider_id, c.values); }),
                  c.expected_error);
    }
}

// Held as std::string, the type that message_of returns and that the table rows store.
const std::string UNSUPPORTED(UNSUPPORTED_PROVIDER_MESSAGE);
const std::string MISSING(MISSING_FIELDS_MESSAGE);

// The rows show the order of work. The provider is looked up first, so yahoo without fields
// reports the provider, not the fields. Names and values are trimmed and blank values dropped,
// even under an unknown name such as token. What remains must then be exactly the provider's
// fields: one too few and one too many give the same message. The last argument makes each row's
// name part of the test name, so names must be unique and use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstructionTest,
    ::testing::Values(
        ConstructionCase{"empty_extra_field_is_dropped",
                         "finnhub",
                         {{"api_key", "k1"}, {"secret_key", ""}},
                         "finnhub",
                         {{"api_key", "k1"}},
                         ""},
        ConstructionCase{"blank_extra_field_is_dropped",
                         "finnhub",
                         {{"api_key", "k1"}, {"token", " \t\n"}},
                         "finnhub",
                         {{"api_key", "k1"}},
                         ""},
        ConstructionCase{"alpaca_needs_both_keys", "alpaca", {{"key_id", "a"}}, "", {}, MISSING},
        ConstructionCase{"alpaca_with_both_keys",
                         "alpaca",
                         {{"key_id", "a"}, {"secret_key", "b"}},
                         "alpaca",
                         {{"key_id", "a"}, {"secret_key", "b"}},
                         ""},
        ConstructionCase{
            "id_trimmed_and_lowered", " Finnhub ", {{"api_key", " k1 "}}, "finnhub", {{"api_key", "k1"}}, ""},
        ConstructionCase{"names_trimmed", "fred", {{" api_key\t", "k1"}}, "fred", {{"api_key", "k1"}}, ""},
        ConstructionCase{"unicode_blanks_trimmed",
                         "congress",
                         {{"api_key", "\u00a0k1\u3000"}},
                         "congress",
                         {{"api_key", "k1"}},
                         ""},
        ConstructionCase{"logo_dev_publishable_key",
                         "LOGO_DEV",
                         {{"publishable_key", "pk"}},
                         "logo_dev",
                         {{"publishable_key", "pk"}},
                         ""},
        ConstructionCase{"logo_dev_refuses_api_key", "logo_dev", {{"api_key", "pk"}}, "", {}, MISSING},
        ConstructionCase{
            "extra_field_refused", "twelve_data", {{"api_key", "k"}, {"other", "x"}}, "", {}, MISSING},
        ConstructionCase{"no_fields_refused", "alpha_vantage", {}, "", {}, MISSING},
        ConstructionCase{"only_blank_value_refused", "finnhub", {{"api_key", "   "}}, "", {}, MISSING},
        ConstructionCase{"unknown_provider", "yahoo", {{"api_key", "k"}}, "", {}, UNSUPPORTED},
        ConstructionCase{"unknown_provider_checked_first", "yahoo", {}, "", {}, UNSUPPORTED},
        ConstructionCase{"empty_provider", "", {{"api_key", "k"}}, "", {}, UNSUPPORTED},
        ConstructionCase{
            "id_inner_blank_not_removed", "twelve data", {{"api_key", "k"}}, "", {}, UNSUPPORTED}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Walks the list of ids so that a provider added there without an entry in the field table fails
// here. Ids in the list must already be in normal form, as each has to map to itself.
TEST(ProviderCredentialsTest, TableNamesEverySupportedProvider) {
    for (std::string_view id : CREDENTIAL_PROVIDER_IDS) {
        SCOPED_TRACE(std::string(id));
        EXPECT_FALSE(allowed_credential_fields(id).empty());
        EXPECT_EQ(normalize_credential_provider_id(id), std::string(id));
    }
    EXPECT_TRUE(allowed_credential_fields("yahoo").empty());
    EXPECT_EQ(normalize_credential_provider_id("yahoo"), std::nullopt);
}

TEST(ProviderCredentialsTest, TextFormNeverShowsAValue) {
    const ProviderCredentials credentials("alpaca", {{"key_id", SECRET}, {"secret_key", SECRET}});
    EXPECT_EQ(to_string(credentials), "ProviderCredentials(provider_id='alpaca', values=[REDACTED])");
    std::ostringstream out;
    // The stream operator is a separate route from to_string and has to redact as well.
    out << credentials;
    EXPECT_EQ(out.str(), to_string(credentials));
    // What a failing assertion would print.
    EXPECT_THAT(::testing::PrintToString(credentials), Not(HasSubstr(SECRET)));
    // Store loads return an optional, which GoogleTest prints through its own wrapper code, so a
    // failed comparison of a loaded result would take this route.
    EXPECT_THAT(::testing::PrintToString(std::optional<ProviderCredentials>(credentials)),
                Not(HasSubstr(SECRET)));
}

// Two refusals: an extra field, and an unknown provider whose id is itself the marker text. The
// second shows that not even the id is echoed, since a key may be pasted into the wrong box.
TEST(ProviderCredentialsTest, RefusalsNeverCarryAValue) {
    EXPECT_EQ(message_of<std::invalid_argument>([] {
                  ProviderCredentials("finnhub", {{"api_key", SECRET}, {"extra", SECRET}});
              }),
              MISSING);
    EXPECT_EQ(message_of<std::invalid_argument>([] {
                  ProviderCredentials(SECRET, {{"api_key", SECRET}});
              }),
              UNSUPPORTED);
}

// Assigning over an existing object must replace all of it. The target starts with the two alpaca
// fields, and after taking the fred object it has api_key and no trace of key_id. The moved-from
// objects are not read again.
TEST(ProviderCredentialsTest, CopiesAndMovesKeepTheValues) {
    ProviderCredentials original("finnhub", {{"api_key", "k1"}});
    ProviderCredentials copy = original;
    ProviderCredentials moved = std::move(copy);
    EXPECT_EQ(moved, original);
    ProviderCredentials target("alpaca", {{"key_id", "a"}, {"secret_key", "b"}});
    target = moved;
    EXPECT_EQ(target, original);
    ProviderCredentials other("fred", {{"api_key", "f"}});
    target = std::move(other);
    EXPECT_EQ(target.provider_id(), "fred");
    // value returns a pointer, null for a field that is not there, so it is checked before it is
    // dereferenced.
    ASSERT_NE(target.value("api_key"), nullptr);
    EXPECT_EQ(*target.value("api_key"), "f");
    EXPECT_EQ(target.value("key_id"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Stored form

struct BlobCase {
    const char* name;
    std::string provider_id;
    CredentialValues values;
    std::string blob;
};

void PrintTo(const BlobCase& c, std::ostream* out) {
    *out << c.name;
}

class BlobTest : public ::testing::TestWithParam<BlobCase> {};

// Encoding has to match byte for byte, and decoding the same text must give back an equal object.
// The decoder is also told which provider to expect.
TEST_P(BlobTest, EncodesCompactSortedAscii) {
    const BlobCase& c = GetParam();
    const ProviderCredentials credentials(c.provider_id, c.values);
    EXPECT_EQ(encode_credential_blob(credentials), c.blob);
    EXPECT_EQ(decode_credential_blob(c.blob, credentials.provider_id()), credentials);
}

INSTANTIATE_TEST_SUITE_P(
    Golden, BlobTest,
    ::testing::Values(
        BlobCase{"single_key",
                 "finnhub",
                 {{"api_key", "abc"}},
                 R"({"provider_id":"finnhub","values":{"api_key":"abc"},"version":1})"},
        BlobCase{"sorted_fields",
                 "alpaca",
                 {{"secret_key", "S"}, {"key_id", "K"}},
                 R"({"provider_id":"alpaca","values":{"key_id":"K","secret_key":"S"},"version":1})"},
        BlobCase{"non_ascii_escaped",
                 "fred",
                 {{"api_key", "\u00e9\u20ac\U0001F600"}},
                 R"({"provider_id":"fred","values":{"api_key":"\u00e9\u20ac\ud83d\ude00"},"version":1})"},
        BlobCase{"quotes_and_controls_escaped",
                 "logo_dev",
                 {{"publishable_key", "a\"b\\c\td"}},
                 R"({"provider_id":"logo_dev","values":{"publishable_key":"a\"b\\c\td"},"version":1})"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// ---------------------------------------------------------------------------------------------
// Windows store over a fake Credential Manager

// Keeps records by target name and hands out heap copies of their blobs, as CredReadW does,
// checking that every one is released exactly once.
class FakeCredentialManager final : public CredentialBackend {
public:
    // Owns copies of the text, because the write request passes its fields in a form that is
    // converted to std::string before being kept.
    struct Stored {
        std::uint32_t type = 0;
        std::string user_name;
        std::uint32_t persist = 0;
        std::string blob;
    };

    // Keyed by target name alone. The type is compared after the lookup, so a record of another
    // type counts as not found.
    std::map<std::string, Stored> records;
    // Entries are added before fail_with is looked at, so failed calls appear too. An empty list
    // therefore means that the backend was not touched at all.
    std::vector<std::string> calls;
    std::uint32_t fail_with = 0; // when set, every call fails with this code
    int outstanding = 0;         // records read but not released
    int released = 0;

    std::uint32_t write(const CredentialWrite& credential) override {
        calls.push_back("write " + std::string(credential.target_name));
        if (fail_with != 0) {
            return fail_with;
        }
        // Assignment through the index replaces an existing record, which is what makes a second
        // save for one provider an overwrite.
        records[std::string(credential.target_name)] = {credential.type, std::string(credential.user_name),
                                                        credential.persist, std::string(credential.blob)};
        return 0;
    }

    std::uint32_t read(std::string_view target_name, std::uint32_t type, CredentialRecord& record) override {
        calls.push_back("read " + std::string(target_name));
        if (fail_with != 0) {
            return fail_with;
        }
        auto it = records.find(std::string(target_name));
        if (it == records.end() || it->second.type != type) {
            return CREDENTIAL_ERROR_NOT_FOUND;
        }
        // The caller gets a copy of its own, so a later change to records does not affect it. The
        // handle owns the copy and blob points into it, which makes the bytes valid only until
        // release.
        auto* copy = new std::string(it->second.blob);
        record.handle = copy;
        record.blob = reinterpret_cast<const unsigned char*>(copy->data());
        record.blob_size = copy->size();
        ++outstanding;
        return 0;
    }

    void release(const CredentialRecord& record) noexcept override {
        calls.push_back("release");
        // Frees the string that read allocated; the cast must name the same type as the new
        // expression there. The blob pointer of the record dangles from here on.
        delete static_cast<std::string*>(record.handle);
        --outstanding;
        ++released;
    }

    std::uint32_t remove(std::string_view target_name, std::uint32_t type) override {
        calls.push_back("remove " + std::string(target_name));
        if (fail_with != 0) {
            return fail_with;
        }
        auto it = records.find(std::string(target_name));
        if (it == records.end() || it->second.type != type) {
            // A distinct code for a missing record lets the store answer false here, while other
            // nonzero codes become exceptions.
            return CREDENTIAL_ERROR_NOT_FOUND;
        }
        records.erase(it);
        return 0;
    }
};

class WindowsStoreTest : public ::testing::Test {
protected:
    // The raw pointer is taken before ownership moves into the store, and stays usable for as long
    // as the store lives.
    explicit WindowsStoreTest(std::string_view prefix = DEFAULT_CREDENTIAL_TARGET_PREFIX) {
        auto backend = std::make_unique<FakeCredentialManager>();
        manager = backend.get();
        store = std::make_unique<WindowsCredentialStore>(std::move(backend), prefix);
    }
    // Runs after each test of this fixture, also when the store threw in the middle of a load. The
    // store member is destroyed after this body, so the fake still exists when it is asked.
    ~WindowsStoreTest() override { EXPECT_EQ(manager->outstanding, 0) << "a read record was not released"; }

    // Puts a record in place without going through save, which allows malformed blobs and leaves
    // the call list untouched. The target must match the one built from the default prefix, or
    // load would find nothing and the test would see a missing record instead of a bad one.
    void plant(const std::string& provider_id, std::string blob) {
        manager->records["Kelvoro/MarketDataProvider/" + provider_id] = {
            CREDENTIAL_TYPE_GENERIC, "Kelvoro:" + provider_id, CREDENTIAL_PERSIST_LOCAL_MACHINE, blob};
    }

    FakeCredentialManager* manager = nullptr;
    std::unique_ptr<WindowsCredentialStore> store;
};

TEST_F(WindowsStoreTest, SaveWritesOneGenericLocalMachineCredential) {
    store->save(ProviderCredentials("Finnhub", {{"api_key", "abc"}}));
    // Stops the test when there is no record, as the next line dereferences the first one.
    ASSERT_EQ(manager->records.size(), 1u);
    const auto& [target, stored] = *manager->records.begin();
    EXPECT_EQ(target, "Kelvoro/MarketDataProvider/finnhub");
    // Compared with plain numbers, not the named constants, so a changed constant would be
    // noticed. In the Windows API 1 is a generic credential and 2 is persistence on the local
    // machine.
    EXPECT_EQ(stored.type, 1u);
    EXPECT_EQ(stored.persist, 2u);
    EXPECT_EQ(stored.user_name, "Kelvoro:finnhub");
    EXPECT_EQ(stored.blob, R"({"provider_id":"finnhub","values":{"api_key":"abc"},"version":1})");
}

TEST_F(WindowsStoreTest, SaveLoadDeleteRoundTrip) {
    const ProviderCredentials alpaca("alpaca", {{"key_id", "AK"}, {"secret_key", "SK"}});
    store->save(alpaca);
    // Saving again under the same provider must replace the first pair, so the load below has to
    // return AK2 and SK2.
    store->save(ProviderCredentials("alpaca", {{"key_id", "AK2"}, {"secret_key", "SK2"}}));
    const auto loaded = store->load("  ALPACA ");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->values(), (CredentialValues{{"key_id", "AK2"}, {"secret_key", "SK2"}}));
    // Counted after the one successful load. Removing does not read a record, so it has nothing to
    // release.
    EXPECT_EQ(manager->released, 1);
    EXPECT_TRUE(store->remove("alpaca"));
    EXPECT_FALSE(store->remove("alpaca"));
    EXPECT_EQ(store->load("alpaca"), std::nullopt);
}

// Not found is an ordinary answer, not an error. The backend handed out no record, so calling
// release would be wrong, and the count of 0 checks that.
TEST_F(WindowsStoreTest, MissingRecordIsNoneAndFalse) {
    EXPECT_EQ(store->load("fred"), std::nullopt);
    EXPECT_FALSE(store->remove("fred"));
    EXPECT_EQ(manager->released, 0);
}

// The id is validated before a target name is built, so a bad id raises invalid_argument, not a
// storage error, and leaves no call behind.
TEST_F(WindowsStoreTest, UnsupportedIdNeverReachesTheBackend) {
    EXPECT_EQ(message_of<std::invalid_argument>([&] { store->load("yahoo"); }), UNSUPPORTED);
    EXPECT_EQ(message_of<std::invalid_argument>([&] { store->remove("yahoo"); }), UNSUPPORTED);
    EXPECT_EQ(message_of<std::invalid_argument>([&] { store->load(""); }), UNSUPPORTED);
    EXPECT_TRUE(manager->calls.empty());
}

TEST_F(WindowsStoreTest, BackendFailuresNameTheOperationAndCode) {
    plant("finnhub", R"({"provider_id":"finnhub","values":{"api_key":"abc"},"version":1})");
    // Set after the record was planted: the record exists, so the reported error can come only
    // from the failing backend.
    manager->fail_with = 5;
    EXPECT_EQ(message_of<CredentialStorageError>([&] {
                  store->save(ProviderCredentials("finnhub", {{"api_key", SECRET}}));
              }),
              "Windows Credential Manager could not save provider credentials (error 5).");
    EXPECT_EQ(message_of<CredentialStorageError>([&] { store->load("finnhub"); }),
              "Windows Credential Manager could not read provider credentials (error 5).");
    EXPECT_EQ(message_of<CredentialStorageError>([&] { store->remove("finnhub"); }),
              "Windows Credential Manager could not delete provider credentials (error 5).");
    // The largest 32-bit value; formatting the code as a signed number would show -1 instead.
    manager->fail_with = 4294967295u;
    EXPECT_EQ(message_of<CredentialStorageError>([&] { store->load("finnhub"); }),
              "Windows Credential Manager could not read provider credentials (error 4294967295).");
}

// The letter k needs no escaping in JSON, so each one adds exactly one byte and the blob length is
// the fixed part plus value_length.
std::string blob_for_api_key(std::size_t value_length) {
    return R"({"provider_id":"finnhub","values":{"api_key":")" + std::string(value_length, 'k') +
           R"("},"version":1})";
}

TEST_F(WindowsStoreTest, BlobOfExactly512BytesIsStoredAnd513Refused) {
    // The text around an empty value takes 61 bytes, which leaves 451 for the key: 451 + 61 = 512
    // is stored, and 452 + 61 = 513 is refused.
    const std::size_t overhead = blob_for_api_key(0).size();
    const std::string fits(MAX_CREDENTIAL_BLOB_BYTES - overhead, 'k');
    store->save(ProviderCredentials("finnhub", {{"api_key", fits}}));
    ASSERT_EQ(manager->records.size(), 1u);
    EXPECT_EQ(manager->records.begin()->second.blob.size(), 512u);
    EXPECT_EQ(manager->records.begin()->second.blob, blob_for_api_key(fits.size()));

    // Emptied so that the check at the end speaks for the second save alone: an oversized blob
    // must be refused before write is called.
    manager->records.clear();
    manager->calls.clear();
    const std::string too_long(MAX_CREDENTIAL_BLOB_BYTES - overhead + 1, 'k');
    EXPECT_EQ(message_of<CredentialStorageError>([&] {
                  store->save(ProviderCredentials("finnhub", {{"api_key", too_long}}));
              }),
              "Provider credentials exceed the secure storage limit.");
    EXPECT_TRUE(manager->calls.empty());
}

TEST_F(WindowsStoreTest, LimitAppliesToTheEscapedBlob) {
    // 100 two-byte characters are 200 bytes of UTF-8 but 600 bytes as \u escapes.
    std::string value;
    for (int i = 0; i < 100; ++i) {
        value += "\u00e9";
    }
    // With the 61 bytes around it, the value would come to 261 bytes as UTF-8 and fit within 512,
    // but the escaped blob is 661 bytes. The size must therefore be measured after encoding.
    EXPECT_EQ(message_of<CredentialStorageError>([&] {
                  store->save(ProviderCredentials("finnhub", {{"api_key", value}}));
              }),
              "Provider credentials exceed the secure storage limit.");
    EXPECT_TRUE(manager->records.empty());
}

struct InvalidBlobCase {
    const char* name;
    std::string blob;
};

void PrintTo(const InvalidBlobCase& c, std::ostream* out) {
    *out << c.name;
}

// Uses WithParamInterface because WindowsStoreTest already derives from testing::Test;
// TestWithParam would bring in that base a second time. The fixture's release check applies to
// these rows as well.
class InvalidBlobTest : public WindowsStoreTest, public ::testing::WithParamInterface<InvalidBlobCase> {};

TEST_P(InvalidBlobTest, IsReportedWithoutItsContentAndReleased) {
    plant("finnhub", GetParam().blob);
    // The read succeeds and decoding fails afterwards, so the record has to be released on the way
    // out of an exception. The same message is required for each row, whatever is wrong with the
    // blob.
    const std::string message = message_of<CredentialStorageError>([&] { store->load("finnhub"); });
    EXPECT_EQ(message, "Stored provider credentials are invalid and must be replaced.");
    EXPECT_EQ(manager->released, 1);
    // The record stays until it is saved over or deleted.
    EXPECT_EQ(manager->records.size(), 1u);
}

// Decoding is stricter than construction in one way: the stored id Finnhub is refused, although
// the constructor would lower it. A value of blanks is trimmed away and then counts as missing.
// The array row holds an object inside, but the top level must be an object itself, and the byte
// 0xff cannot occur in valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidBlobTest,
    ::testing::Values(
        InvalidBlobCase{"empty", ""}, InvalidBlobCase{"not_json", "api_key=s3cr3t-VALUE"},
        InvalidBlobCase{"not_utf8", "{\"provider_id\":\"finnhub\",\"values\":{\"api_key\":\"\xff\"}}"},
        InvalidBlobCase{"array", R"([{"provider_id":"finnhub"}])"},
        InvalidBlobCase{"other_provider",
                        R"({"provider_id":"alpaca","values":{"api_key":"abc"},"version":1})"},
        InvalidBlobCase{"id_not_normalised", R"({"provider_id":"Finnhub","values":{"api_key":"abc"}})"},
        InvalidBlobCase{"id_missing", R"({"values":{"api_key":"abc"},"version":1})"},
        InvalidBlobCase{"id_not_text", R"({"provider_id":7,"values":{"api_key":"abc"}})"},
        InvalidBlobCase{"values_missing", R"({"provider_id":"finnhub","version":1})"},
        InvalidBlobCase{"values_not_object", R"({"provider_id":"finnhub","values":["abc"]})"},
        InvalidBlobCase{"value_not_text", R"({"provider_id":"finnhub","values":{"api_key":12345678}})"},
        InvalidBlobCase{"value_empty", R"({"provider_id":"finnhub","values":{"api_key":"  "}})"},
        InvalidBlobCase{"extra_field", R"({"provider_id":"finnhub","values":{"api_key":"a","token":"b"}})"},
        InvalidBlobCase{"missing_field", R"({"provider_id":"finnhub","values":{}})"},
        InvalidBlobCase{"truncated", R"({"provider_id":"finnhub","values":{"api_key":"abc")"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Neither the order of the keys nor the version matters: the text "2" is accepted where the
// encoder writes the number 1. Stored values are still trimmed on loading, so " abc " becomes
// "abc".
TEST_F(WindowsStoreTest, VersionIsIgnoredAndIdTakenFromTheRequest) {
    plant("finnhub", R"({"values":{"api_key":" abc "},"provider_id":"finnhub","version":"2"})");
    const auto loaded = store->load("FINNHUB");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->provider_id(), "finnhub");
    EXPECT_EQ(*loaded->value("api_key"), "abc");
    EXPECT_EQ(manager->released, 1);
}

struct PrefixCase {
    const char* prefix;
    // The full target name expected for the provider fred.
    const char* target;
};

// The quotes keep an empty prefix visible in the output.
void PrintTo(const PrefixCase& c, std::ostream* out) {
    *out << '"' << c.prefix << '"';
}

class PrefixTest : public ::testing::TestWithParam<PrefixCase> {};

// Builds its own store, since the prefix changes with each row. The user name does not depend on
// the prefix, and remove must arrive at the same target as save or the record could not be
// deleted.
TEST_P(PrefixTest, TrailingSlashesAreDropped) {
    auto backend = std::make_unique<FakeCredentialManager>();
    FakeCredentialManager* manager = backend.get();
    WindowsCredentialStore store(std::move(backend), GetParam().prefix);
    store.save(ProviderCredentials("fred", {{"api_key", "k"}}));
    ASSERT_EQ(manager->records.size(), 1u);
    EXPECT_EQ(manager->records.begin()->first, GetParam().target);
    EXPECT_EQ(manager->records.begin()->second.user_name, "Kelvoro:fred");
    EXPECT_TRUE(store.remove("fred"));
    EXPECT_EQ(manager->calls.back(), std::string("remove ") + GetParam().target);
}

// All trailing slashes are dropped and one is put back before the id, so X// gives X/fred and an
// empty prefix gives /fred; a slash inside the prefix stays. Slashes are not allowed in test
// names, so these rows keep GoogleTest's numbering.
INSTANTIATE_TEST_SUITE_P(Table, PrefixTest,
                         ::testing::Values(PrefixCase{"X//", "X/fred"},
                                           PrefixCase{"Custom/Path", "Custom/Path/fred"},
                                           PrefixCase{"Custom/", "Custom/fred"}, PrefixCase{"", "/fred"}));

// A null backend means that the platform has no credential manager. The failure comes at
// construction, not at the first save.
TEST(WindowsCredentialStoreTest, WithoutACredentialManagerTheConstructorRefuses) {
    EXPECT_EQ(message_of<CredentialStorageError>([] { WindowsCredentialStore store(nullptr); }),
              "Secure credential storage is unavailable on this platform.");
}

// ---------------------------------------------------------------------------------------------
// The refusing store

TEST(UnavailableCredentialStoreTest, RefusesToSaveAndHoldsNothing) {
    // Saving throws, so a key is not silently lost, while load and remove answer as an empty store
    // would. Callers can thus ask for credentials on such a platform without handling an error.
    UnavailableCredentialStore store;
    EXPECT_EQ(message_of<CredentialStorageError>([&] {
                  store.save(ProviderCredentials("finnhub", {{"api_key", SECRET}}));
              }),
              "Secure credential storage is unavailable on this platform.");
    for (std::string_view id : CREDENTIAL_PROVIDER_IDS) {
        SCOPED_TRACE(std::string(id));
        EXPECT_EQ(store.load(id), std::nullopt);
        EXPECT_FALSE(store.remove(id));
    }
    EXPECT_EQ(store.load(" Finnhub "), std::nullopt);
    // Even with nothing stored, an unknown id is an error and not a missing record, as in the
    // Windows store.
    EXPECT_EQ(message_of<std::invalid_argument>([&] { store.load("yahoo"); }), UNSUPPORTED);
    EXPECT_EQ(message_of<std::invalid_argument>([&] { store.remove("yahoo"); }), UNSUPPORTED);
}

// The double other layers' tests use must keep the same contract as the real stores.
TEST(InMemoryCredentialStoreTest, KeepsTheStoreContract) {
    // Goes through the shared rules in turn: a missing record gives no value, a second save
    // replaces the first, ids are normalised on loading, and removing twice gives true and then
    // false.
    testsupport::InMemoryCredentialStore store;
    EXPECT_EQ(store.load("finnhub"), std::nullopt);
    store.save(ProviderCredentials("finnhub", {{"api_key", "k1"}}));
    store.save(ProviderCredentials("finnhub", {{"api_key", "k2"}}));
    EXPECT_EQ(*store.load(" FINNHUB ")->value("api_key"), "k2");
    EXPECT_EQ(message_of<std::invalid_argument>([&] { store.load("yahoo"); }), UNSUPPORTED);
    EXPECT_TRUE(store.remove("finnhub"));
    EXPECT_FALSE(store.remove("finnhub"));
    // From here the store reports failure. The record is already gone, so a plain load would
    // return no value; the exception shows that the set failure comes before the lookup result.
    store.fail_with("Secure credential storage is unavailable on this platform.");
    EXPECT_THROW(store.load("finnhub"), CredentialStorageError);
}

} // namespace
} // namespace kelvoro::security
