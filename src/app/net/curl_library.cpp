#include "app/net/curl_library.h"

#include "app/core/shared_library.h"
#include "app/net/curl_api.h"

#include <dlfcn.h>

#include <chrono>
#include <system_error>
#include <utility>

namespace kelvoro::net {
namespace {

// How long exit waits for a start-up load still running; opening and initialising libcurl takes
// tens of milliseconds, so only a stuck file system reaches this.
constexpr std::chrono::seconds EXIT_WAIT{2};

void* open_library(const std::string& file_name) {
    return ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string last_dl_error(std::string_view fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

// The name of the first function missing from `handle`, or null when every one was found.
const char* resolve_all(void* handle, CurlApi& api) {
    const char* missing = nullptr;
    const auto take = [&](const char* name, auto& slot) {
        if (missing == nullptr && !core::resolve_function(handle, name, slot)) {
            missing = name;
        }
    };
    take("curl_global_init", api.global_init);
    take("curl_easy_init", api.easy_init);
    take("curl_easy_setopt", api.easy_setopt);
    take("curl_easy_cleanup", api.easy_cleanup);
    take("curl_multi_init", api.multi_init);
    take("curl_multi_add_handle", api.multi_add_handle);
    take("curl_multi_remove_handle", api.multi_remove_handle);
    take("curl_multi_perform", api.multi_perform);
    take("curl_multi_poll", api.multi_poll);
    take("curl_multi_info_read", api.multi_info_read);
    take("curl_multi_cleanup", api.multi_cleanup);
    take("curl_slist_append", api.slist_append);
    take("curl_slist_free_all", api.slist_free_all);
    take("curl_url", api.url);
    take("curl_url_set", api.url_set);
    take("curl_url_get", api.url_get);
    take("curl_url_cleanup", api.url_cleanup);
    take("curl_free", api.free);
    return missing;
}

} // namespace

HttpLibraryError::HttpLibraryError(std::string reason)
    : HttpError(HttpErrorKind::connect, "The HTTP library could not be loaded."), _reason(std::move(reason)) {
}

CurlLibrary::CurlLibrary(std::string file_name, Opener open)
    : _file_name(std::move(file_name)), _open(open ? std::move(open) : Opener(&open_library)) {}

const CurlApi& CurlLibrary::api() {
    load();
    if (!_failure.empty()) {
        throw HttpLibraryError(_failure);
    }
    return _api;
}

void CurlLibrary::load() noexcept {
    std::call_once(_once, [this] { _load(); });
}

void CurlLibrary::_load() noexcept {
    try {
        // dlerror() is per thread; clear what an earlier call on this thread left.
        (void)::dlerror();
        void* handle = _open(_file_name);
        if (handle == nullptr) {
            _failure = last_dl_error(_file_name + ": could not be opened");
            return;
        }
        CurlApi api;
        if (const char* missing = resolve_all(handle, api)) {
            _failure = _file_name + ": no function " + missing;
            ::dlclose(handle);
            return;
        }
        if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            _failure = _file_name + ": initialisation failed";
            return;
        }
        _api = api;
    } catch (...) {
        // A throwing opener or a failed allocation is a failed load too; the text fits in the
        // string's own buffer, so keeping it cannot throw again.
        _failure = "load failed";
    }
}

CurlLibrary& process_curl_library() {
    static CurlLibrary* const library = new CurlLibrary(std::string(CURL_LIBRARY_FILE));
    return *library;
}

const CurlApi& curl_api() {
    return process_curl_library().api();
}

HttpLibraryLoading::HttpLibraryLoading(CurlLibrary& library) : _state(std::make_shared<State>()) {
    try {
        _thread = std::thread([&library, state = _state] {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->released || state->abandoned; });
            if (state->released) {
                lock.unlock();
                library.load();
                lock.lock();
            }
            state->done = true;
            lock.unlock();
            state->changed.notify_all();
        });
    } catch (const std::system_error&) {
        _state.reset();
    }
}

void HttpLibraryLoading::release() {
    if (!_state) {
        return;
    }
    {
        const std::lock_guard lock(_state->mutex);
        _state->released = true;
    }
    _state->changed.notify_all();
}

HttpLibraryLoading::~HttpLibraryLoading() {
    if (!_thread.joinable()) {
        return;
    }
    std::unique_lock lock(_state->mutex);
    _state->abandoned = true;
    _state->changed.notify_all();
    const bool done = _state->changed.wait_for(lock, EXIT_WAIT, [this] { return _state->done; });
    lock.unlock();
    if (done) {
        _thread.join();
    } else {
        // The thread holds its own share of the state; the library it loads outlives it (the
        // process's is never destroyed).
        _thread.detach();
    }
}

HttpLibraryLoading begin_loading_http_library() {
    return HttpLibraryLoading(process_curl_library());
}

} // namespace kelvoro::net
