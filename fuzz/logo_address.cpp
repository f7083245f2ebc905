// Logo image addresses from outside services through the address rules: the splitter, the host
// number reader, the reachability table and both rule sets. No crash, no sanitizer report, and an
// accepted address is always an https address with a host and no user information.
#include "app/company_logos/logo_address_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvoro::company_logos;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto split = split_logo_url(text);
    const RemoteImageVerdict verdict = check_remote_image_url(text);
    if (verdict == RemoteImageVerdict::ok) {
        if (!split || split->scheme != "https" || split->host.empty() || split->has_userinfo) {
            std::abort();
        }
    }
    if (is_approved_twelve_data_url(text, {"api.twelvedata.com", "logo.twelvedata.com"})) {
        if (!split || split->scheme != "https" || (split->port && *split->port != 443)) {
            std::abort();
        }
    }
    if (const auto address = parse_host_address(text)) {
        if (address->bytes.size() != 4 && address->bytes.size() != 16) {
            std::abort();
        }
        (void)is_globally_reachable(*address);
    }
    return 0;
}
