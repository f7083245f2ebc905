/*
 * Checks when and how often libcurl gets opened: once per library object whichever thread asks
 * first, not before a release or a first use, and not again after a failure. An opener that counts
 * its calls is handed to the library under test, and the function table it yields is compared with
 * what dlsym finds in the libcurl already in the process. Two tests go through CurlHttpClient and
 * a loopback server to show the same laziness and the same error from the caller's side.
 */
#include "app/net/curl_api.h"
#include "app/net/curl_http_client.h"
#include "app/net/curl_library.h"
#include "app/net/url.h"

#include "support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <bit>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::net {
namespace {

using testsupport::LoopbackHttpServer;

// Opens through dlopen like the real loader, counting every attempt.
struct CountingOpener {
    // Shared and atomic: the lambda from opener() keeps its own reference, so it can be copied
    // into a library and called on another thread while count() still reads the same number.
    std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);

    CurlLibrary::Opener opener() const {
        return [opened = opened](const std::string& file_name) {
            opened->fetch_add(1);
            // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and
            // RTLD_LOCAL keeps the library's names out of the lookup scope of others.
            return ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
        };
    }
    int count() const { return opened->load(); }
};

// What the process's dynamic linker resolves `name` to inside the already opened libcurl.
void* loaded_curl_function(const char* name) {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so call this
    // after a load; otherwise the result is null and differs from a filled table entry.
    void* handle = ::dlopen(std::string(CURL_LIBRARY_FILE).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    void* symbol = ::dlsym(handle, name);
    ::dlclose(handle);
    // The dlclose gave back only the reference taken above. The address stays good as long as
    // another holder keeps the library open.
    return symbol;
}

// bit_cast compiles only when the function pointer has the size of void*, which lets EXPECT_EQ
// compare it with a dlsym result.
template <typename Function> void* address_of(Function function) {
    return std::bit_cast<void*>(function);
}

TEST(CurlLibraryTest, ConcurrentFirstUsesOpenTheLibraryOnceAndShareOneTable) {
    CountingOpener opener;
    CurlLibrary library(std::string(CURL_LIBRARY_FILE), opener.opener());
    constexpr int THREADS = 8;
    std::latch start(THREADS);
    std::vector<const CurlApi*> seen(THREADS, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            // Holds all eight threads until the last one arrives, so that their first calls to
            // api() overlap as much as possible.
            start.arrive_and_wait();
            seen[i] = &library.api();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(opener.count(), 1);
    for (const CurlApi* api : seen) {
        EXPECT_EQ(api, seen.front());
    }
    const CurlApi& api = *seen.front();
    EXPECT_EQ(address_of(api.easy_init), loaded_curl_function("curl_easy_init"));
    EXPECT_EQ(address_of(api.easy_setopt), loaded_curl_function("curl_easy_setopt"));
    EXPECT_EQ(address_of(api.url_get), loaded_curl_function("curl_url_get"));
    EXPECT_EQ(address_of(api.free), loaded_curl_function("curl_free"));
}

TEST(CurlLibraryTest, AReleasedLoadAndALaterUseGiveTheSameTable) {
    CountingOpener opener;
    CurlLibrary library(std::string(CURL_LIBRARY_FILE), opener.opener());
    const CurlApi* waited = nullptr;
    {
        HttpLibraryLoading loading(library);
        loading.release();
        // Either waits for the background thread or runs the load itself while that thread
        // waits: one opening either way.
        waited = &library.api();
    }
    EXPECT_EQ(&library.api(), waited);
    EXPECT_EQ(opener.count(), 1);
    EXPECT_EQ(address_of(waited->multi_poll), loaded_curl_function("curl_multi_poll"));
}

TEST(CurlLibraryTest, TheLoadingThreadOpensNothingUntilReleased) {
    CountingOpener opener;
    CurlLibrary library(std::string(CURL_LIBRARY_FILE), opener.opener());
    { const HttpLibraryLoading loading(library); }
    // Destroying an unreleased loading object has to end its thread without running the load.
    EXPECT_EQ(opener.count(), 0);
    {
        HttpLibraryLoading loading(library);
        // A request before the release loads on its own thread; the release then finds it done.
        (void)library.api();
        EXPECT_EQ(opener.count(), 1);
        loading.release();
        // A repeated release must be harmless and must not open the library again.
        loading.release();
    }
    EXPECT_EQ(opener.count(), 1);
}

TEST(CurlLibraryTest, TheProcessLibraryReleasedEarlyServesTheUrlChecks) {
    {
        HttpLibraryLoading loading = begin_loading_http_library();
        loading.release();
    }
    const CurlApi& api = curl_api();
    EXPECT_EQ(&api, &process_curl_library().api());
    EXPECT_EQ(address_of(api.url_set), loaded_curl_function("curl_url_set"));
    EXPECT_EQ(url_origin("https://Example.COM/x"), (UrlOrigin{"https", "example.com", 443}));
}

struct LoadFailureCase {
    // Becomes the end of the generated test name, so it has to be unique and free of spaces and
    // punctuation.
    const char* name;
    std::string file_name;
    // Opens nothing instead of calling dlopen.
    bool refuse = false;
    std::string reason_holds;
};

class LoadFailureTest : public ::testing::TestWithParam<LoadFailureCase> {
protected:
    std::shared_ptr<CurlLibrary> make_library() {
        if (!GetParam().refuse) {
            return std::make_shared<CurlLibrary>(GetParam().file_name, opener.opener());
        }
        // The refusing opener counts on the same counter, so the expected number of openings is
        // one in both branches.
        return std::make_shared<CurlLibrary>(GetParam().file_name,
                                             [opened = opener.opened](const std::string&) {
                                                 opened->fetch_add(1);
                                                 return static_cast<void*>(nullptr);
                                             });
    }

    CountingOpener opener;
};

TEST_P(LoadFailureTest, IsATypedErrorForEveryUseAndIsNotRetried) {
    const std::shared_ptr<CurlLibrary> library = make_library();
    {
        // The loading thread meets the failure first and keeps it; nothing is thrown there.
        HttpLibraryLoading loading(*library);
        loading.release();
    }
    // With the background load that makes three uses but one opening: the stored failure is thrown
    // again each time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            (void)library->api();
            ADD_FAILURE() << "no error";
        } catch (const HttpLibraryError& error) {
            EXPECT_EQ(error.kind(), HttpErrorKind::connect);
            EXPECT_STREQ(error.what(), "The HTTP library could not be loaded.");
            EXPECT_NE(error.reason().find(GetParam().reason_holds), std::string::npos) << error.reason();
        }
    }
    EXPECT_EQ(opener.count(), 1);
}

TEST_P(LoadFailureTest, ReachesTheCallerAsAnHttpErrorOfTheRequest) {
    LoopbackHttpServer server;
    // The route would answer, so an empty request list at the end shows that the failure came
    // before anything was sent.
    server.route("/x", LoopbackHttpServer::respond(200, {}, "never"));
    CurlHttpClientOptions options;
    options.use_environment_proxy = false;
    options.library = make_library();
    CurlHttpClient client(std::move(options));
    HttpRequest request;
    request.url = server.base_url() + "/x";
    request.allow_insecure_http = true;
    try {
        (void)client.send(request);
        ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::connect);
        // Caught as the base type, the object must still be the derived one, so callers handling
        // HttpError need no extra catch.
        EXPECT_NE(dynamic_cast<const HttpLibraryError*>(&error), nullptr);
    }
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LoadFailureTest,
    ::testing::Values(LoadFailureCase{"MissingFile", "libkelvoro-no-such-library.so.0", false,
                                      "libkelvoro-no-such-library.so.0"},
                      // A real library without libcurl's functions.
                      LoadFailureCase{"MissingFunction", "libz.so.1", false, "no function curl_global_init"},
                      LoadFailureCase{"OpenerWithoutReason", std::string(CURL_LIBRARY_FILE), true,
                                      "could not be opened"}),
    [](const ::testing::TestParamInfo<LoadFailureCase>& param) { return std::string(param.param.name); });

TEST(CurlLibraryTest, AClientLoadsTheLibraryOnItsFirstRequestNotWhenMade) {
    LoopbackHttpServer server;
    server.route("/x", LoopbackHttpServer::respond(200, {}, "ok"));
    CountingOpener opener;
    CurlHttpClientOptions options;
    options.use_environment_proxy = false;
    options.library = std::make_shared<CurlLibrary>(std::string(CURL_LIBRARY_FILE), opener.opener());
    CurlHttpClient client(std::move(options));
    EXPECT_EQ(opener.count(), 0);

    HttpRequest request;
    request.url = server.base_url() + "/x";
    request.allow_insecure_http = true;
    std::string body;
    // On another thread, as the program's requests are.
    std::thread worker([&] { body = client.send(request).body; });
    worker.join();
    EXPECT_EQ(body, "ok");
    EXPECT_EQ(opener.count(), 1);
    // Now from the test's own thread: the table loaded on the worker is reused, so the count stays
    // at one.
    EXPECT_EQ(client.send(request).body, "ok");
    EXPECT_EQ(opener.count(), 1);
}

} // namespace
} // namespace kelvoro::net
