#pragma once
// The libcurl functions the client and the URL helpers call, reached through a table filled once
// from the opened library. Internal to the net package: only its own sources (and its tests)
// include this header, the one place curl's header is seen outside a .cpp file, because both
// callers share the table's types.
#include "app/net/curl_library.h"

#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvoro::net {

// The file the program opens: the library's ABI name, so no development package is needed.
inline constexpr std::string_view CURL_LIBRARY_FILE = "libcurl.so.4";

struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    // Variadic, like the function itself: callers pass long for numeric options, curl_off_t for
    // the _LARGE ones and pointers for the rest (see the typed setter in curl_http_client.cpp).
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_free) free = nullptr;
};

// One libcurl file, opened, resolved and globally initialised at most once whatever the number of
// threads asking; a failed load is kept and reported to every later caller, never retried.
class CurlLibrary {
public:
    // Opens a file name; returns the dlopen handle or null with dlerror() set.
    using Opener = std::function<void*(const std::string& file_name)>;

    // `open` defaults to dlopen(RTLD_NOW | RTLD_LOCAL); tests count or refuse openings through it.
    explicit CurlLibrary(std::string file_name, Opener open = {});
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    // The table, loading it on the calling thread first if no thread has; waits while another
    // thread is loading. Throws HttpLibraryError when the load failed. The library is never
    // closed, so the table stays valid as long as this object.
    const CurlApi& api();
    // The same load, with any failure kept for api() to report.
    void load() noexcept;

private:
    void _load() noexcept;

    std::string _file_name;
    Opener _open;
    std::once_flag _once;
    CurlApi _api;
    std::string _failure;
};

// The process's libcurl (CURL_LIBRARY_FILE). Never destroyed: request threads and the start-up
// load may still be running while static objects are destroyed at exit.
CurlLibrary& process_curl_library();

// process_curl_library().api().
const CurlApi& curl_api();

} // namespace kelvoro::net
