// safe_source_url on arbitrary bytes: never crashes, and what it gives is either nothing or an
// https address whose host passed the checks: a host, no user information, no tab or line break,
// nothing to strip at the ends, official when asked; giving the result back gives it unchanged.
#include "app/catalysts/display.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void check(const std::optional<std::string>& result, bool official_only) {
    using namespace kelvoro::catalysts;
    if (!result) {
        return;
    }
    const std::string_view url = *result;
    if (!url.starts_with("https://") || url.find_first_of("\t\r\n") != std::string_view::npos ||
        static_cast<unsigned char>(url.back()) <= 0x20) {
        std::abort();
    }
    const std::optional<SplitUrl> split = split_url(url);
    if (!split || split->scheme != "https" || !split->hostname || split->has_user_info || split->netloc.empty()) {
        std::abort();
    }
    if (official_only && std::find(kelvoro::configuration::OFFICIAL_HOSTS.begin(),
                                   kelvoro::configuration::OFFICIAL_HOSTS.end(),
                                   *split->hostname) == kelvoro::configuration::OFFICIAL_HOSTS.end()) {
        std::abort();
    }
    SafeUrlOptions options;
    options.official_only = official_only;
    if (safe_source_url(url, options) != result) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    kelvoro::catalysts::SafeUrlOptions official;
    official.official_only = true;
    check(kelvoro::catalysts::safe_source_url(input), false);
    check(kelvoro::catalysts::safe_source_url(input, official), true);
    return 0;
}
