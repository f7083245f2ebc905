/*
 * Decides from the text of a URL alone whether a logo address may be requested. The text is split
 * into scheme, user information, host and port; a host that reads as a number becomes
 * network-order bytes, which are compared with tables of reserved ranges. Both URL checks build on
 * the same splitter: one accepts https hosts that are neither local nor reserved, the other only
 * hosts from a given list. Nothing here looks up a name or keeps state between calls.
 */
#include "app/company_logos/logo_address_rules.h"

#include "app/core/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace kelvoro::company_logos {
namespace {

// An address prefix in network byte order and its length in bits. IPv4 prefixes fill the first 4
// bytes and leave the rest zero, so a range must be tested against an address of its own family.
struct Range {
    std::array<std::uint8_t, 16> prefix;
    int bits;
};

bool in_range(const std::vector<std::uint8_t>& address, const Range& range) {
    int remaining = range.bits;
    for (std::size_t i = 0; i < address.size() && remaining > 0; ++i, remaining -= 8) {
        const int take = std::min(remaining, 8);
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
        if ((address[i] & mask) != (range.prefix[i] & mask)) {
            return false;
        }
    }
    return true;
}

// IPv4 ranges that are not globally reachable (IANA IPv4 special-purpose registry), plus
// multicast and the deprecated 6to4 relay anycast block, which no logo host lives in.
const std::array<Range, 16> IPV4_NON_GLOBAL{{
    {{0, 0, 0, 0}, 8},
    {{10, 0, 0, 0}, 8},
    {{100, 64, 0, 0}, 10},
    {{127, 0, 0, 0}, 8},
    {{169, 254, 0, 0}, 16},
    {{172, 16, 0, 0}, 12},
    {{192, 0, 0, 0}, 24}, // but 192.0.0.9 and 192.0.0.10 (below)
    {{192, 0, 2, 0}, 24},
    {{192, 88, 99, 0}, 24},
    {{192, 168, 0, 0}, 16},
    {{198, 18, 0, 0}, 15},
    {{198, 51, 100, 0}, 24},
    {{203, 0, 113, 0}, 24},
    {{224, 0, 0, 0}, 4},
    {{240, 0, 0, 0}, 4}, // includes 255.255.255.255
    {{255, 255, 255, 255}, 32},
}};
const std::array<Range, 2> IPV4_GLOBAL_EXCEPTIONS{{
    {{192, 0, 0, 9}, 32},
    {{192, 0, 0, 10}, 32},
}};

// Writes each 16-bit group high byte first, so 0xff9b becomes 0xff, 0x9b. Groups left out stay
// zero, and no more than eight fit.
constexpr std::array<std::uint8_t, 16> v6(std::initializer_list<std::uint16_t> groups) {
    std::array<std::uint8_t, 16> out{};
    std::size_t i = 0;
    for (std::uint16_t g : groups) {
        out[i++] = static_cast<std::uint8_t>(g >> 8);
        out[i++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    return out;
}

// The 2001::/23 entry compares only the top 7 bits of the third byte, so it ends at 2001:1ff. The
// 2001:db8 block lies outside it (0x0d & 0xFE is 0x0c) and needs its own entry.
const std::array<Range, 12> IPV6_NON_GLOBAL{{
    {v6({0, 0, 0, 0, 0, 0}), 96}, // ::, ::1 and the deprecated IPv4-compatible block
    {v6({0x64, 0xff9b, 1}), 48},
    {v6({0x100, 0, 0, 0}), 64},
    {v6({0x2001, 0}), 23}, // but the exceptions below
    {v6({0x2001, 0xdb8}), 32},
    {v6({0x3fff}), 20},
    {v6({0x5f00}), 16},
    {v6({0xfc00}), 7},
    {v6({0xfe80}), 10},
    {v6({0xfec0}), 10},
    {v6({0xff00}), 8},
    {v6({0, 0, 0, 0, 0xffff, 0}), 96}, // IPv4-translated, judged as unreachable outright
}};
// Narrower blocks inside 2001::/23, tested first. At 28 bits the fourth byte is compared under
// 0xF0, so the 2001:20 entry covers 2001:20 through 2001:2f.
const std::array<Range, 7> IPV6_GLOBAL_EXCEPTIONS{{
    {v6({0x2001, 1, 0, 0, 0, 0, 0, 1}), 128},
    {v6({0x2001, 1, 0, 0, 0, 0, 0, 2}), 128},
    {v6({0x2001, 1, 0, 0, 0, 0, 0, 3}), 128},
    {v6({0x2001, 3}), 32},
    {v6({0x2001, 4, 0x112}), 48},
    {v6({0x2001, 0x20}), 28},
    {v6({0x2001, 0x30}), 28},
}};

// Prefixes whose addresses carry an IPv4 address that is what the packet finally reaches.
const Range IPV4_MAPPED{v6({0, 0, 0, 0, 0, 0xffff}), 96};
// The IPv4 address is the last 4 bytes here: 64:ff9b::a00:1 carries 10.0.0.1.
const Range NAT64_WELL_KNOWN{v6({0x64, 0xff9b, 0, 0, 0, 0}), 96};
// The IPv4 address follows the prefix in bytes 2 to 5 here: 2002:7f00:1:: carries 127.0.0.1.
const Range SIX_TO_FOUR{v6({0x2002}), 16};

bool ipv4_global(const std::vector<std::uint8_t>& a) {
    for (const Range& r : IPV4_GLOBAL_EXCEPTIONS) {
        if (in_range(a, r)) {
            return true;
        }
    }
    return std::none_of(IPV4_NON_GLOBAL.begin(), IPV4_NON_GLOBAL.end(),
                        [&](const Range& r) { return in_range(a, r); });
}

bool is_url_space(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

} // namespace

std::optional<SplitLogoUrl> split_logo_url(std::string_view url) {
    if (std::any_of(url.begin(), url.end(), [](char c) { return is_url_space(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    SplitLogoUrl out;
    std::string_view rest = url;
    const auto colon = rest.find(':');
    // A colon ends a scheme only when the text before it has the form of one. In "//h:81/a" that
    // text is "//h", which does not start with a letter, so the colon is left for the port step.
    if (colon != std::string_view::npos && colon > 0) {
        const std::string_view scheme = rest.substr(0, colon);
        const bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                           std::all_of(scheme.begin(), scheme.end(), [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                           });
        if (valid) {
            out.scheme = text::ascii_lower(scheme);
            rest.remove_prefix(colon + 1);
        }
    }
    if (rest.substr(0, 2) != "//") {
        return out; // no authority: no host
    }
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' ends the user information, so "a@b@c" yields host "c" and not "b@c".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        out.has_userinfo = true;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // For "[::1]:443" the closing bracket is at index 4, so the host is "::1" and the text
        // after it is ":443". Anything but a port after the bracket is refused.
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            has_port = true;
            port = after.substr(1);
        }
        out.bracketed = true;
    } else {
        if (authority.find_first_of("[]") != std::string_view::npos) {
            return std::nullopt;
        }
        if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
            host = authority.substr(0, c);
            port = authority.substr(c + 1);
            has_port = true;
        }
    }
    // A colon with nothing after it leaves the port unset, as if it were absent.
    if (has_port && !port.empty()) {
        int value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check refuses "80x", the error code catches numbers too large for int, and the
        // digit check refuses "-0", which would otherwise pass as 0.
        if (ec != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        out.port = value;
    }
    out.host = text::ascii_lower(host);
    return out;
}

std::optional<IpAddress> parse_host_address(std::string_view host) {
    std::string text(host);
    if (text.find(':') != std::string::npos) {
        // inet_pton takes no zone id, so "fe80::1%eth0" is cut to "fe80::1" first.
        if (const auto zone = text.find('%'); zone != std::string::npos) {
            text.resize(zone);
        }
        in6_addr a6{};
        if (::inet_pton(AF_INET6, text.c_str(), &a6) != 1) {
            return std::nullopt;
        }
        IpAddress out;
        // Both address structures hold network byte order, so the first byte copied is the most
        // significant one, as in the range tables.
        out.bytes.assign(reinterpret_cast<const std::uint8_t*>(&a6), reinterpret_cast<const std::uint8_t*>(&a6) + 16);
        return out;
    }
    // A resolver reads "127.0.0.1." as the same number once the root dot is dropped.
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    // Some inet_aton implementations ignore text after a blank, so the characters are limited
    // beforehand. A name such as "face" passes this filter but fails in inet_aton and is still
    // treated as a name.
    if (text.empty() || text.find_first_not_of("0123456789abcdefxABCDEFX.") != std::string::npos) {
        return std::nullopt;
    }
    in_addr a4{};
    if (::inet_aton(text.c_str(), &a4) == 0) {
        return std::nullopt;
    }
    IpAddress out;
    out.bytes.assign(reinterpret_cast<const std::uint8_t*>(&a4), reinterpret_cast<const std::uint8_t*>(&a4) + 4);
    return out;
}

bool is_globally_reachable(const IpAddress& address) {
    const auto& a = address.bytes;
    if (a.size() == 4) {
        return ipv4_global(a);
    }
    if (a.size() != 16) {
        return false;
    }
    if (in_range(a, IPV4_MAPPED) || in_range(a, NAT64_WELL_KNOWN)) {
        return ipv4_global(std::vector<std::uint8_t>(a.begin() + 12, a.end()));
    }
    if (in_range(a, SIX_TO_FOUR)) {
        return ipv4_global(std::vector<std::uint8_t>(a.begin() + 2, a.begin() + 6));
    }
    for (const Range& r : IPV6_GLOBAL_EXCEPTIONS) {
        if (in_range(a, r)) {
            return true;
        }
    }
    return std::none_of(IPV6_NON_GLOBAL.begin(), IPV6_NON_GLOBAL.end(),
                        [&](const Range& r) { return in_range(a, r); });
}

RemoteImageVerdict check_remote_image_url(std::string_view url) {
    const auto split = split_logo_url(url);
    if (!split) {
        return RemoteImageVerdict::malformed;
    }
    if (split->scheme != "https" || split->host.empty() || split->has_userinfo) {
        return RemoteImageVerdict::unsafe;
    }
    std::string_view host = split->host;
    // A percent-escaped name could decode to anything further down; no logo host needs one.
    if (!split->bracketed && host.find('%') != std::string_view::npos) {
        return RemoteImageVerdict::unsafe;
    }
    // "localhost." is the same name to a resolver.
    if (!split->bracketed && host.size() > 1 && host.back() == '.') {
        host.remove_suffix(1);
    }
    if (host == "localhost" || host == "localhost.localdomain" || text::ends_with(host, ".local") ||
        text::ends_with(host, ".localhost")) {
        return RemoteImageVerdict::local;
    }
    if (split->bracketed) {
        const auto address = parse_host_address(host);
        if (!address || address->bytes.size() != 16 || !is_globally_reachable(*address)) {
            return RemoteImageVerdict::non_public;
        }
        return RemoteImageVerdict::ok;
    }
    if (const auto address = parse_host_address(host)) {
        if (address->bytes.size() != 4 || !is_globally_reachable(*address)) {
            return RemoteImageVerdict::non_public;
        }
    }
    return RemoteImageVerdict::ok;
}

// The default branch also takes ok, which has no message of its own, so test the verdict before
// asking for text.
std::string_view remote_image_message(RemoteImageVerdict verdict) {
    switch (verdict) {
    case RemoteImageVerdict::local:
        return LOCAL_URL_MESSAGE;
    case RemoteImageVerdict::non_public:
        return NON_PUBLIC_URL_MESSAGE;
    default:
        return UNSAFE_URL_MESSAGE;
    }
}

bool is_approved_twelve_data_url(std::string_view url, const std::vector<std::string>& allowed_hosts) {
    const auto split = split_logo_url(url);
    if (!split || split->scheme != "https" || split->has_userinfo || split->bracketed) {
        return false;
    }
    if (split->port && *split->port != 443) {
        return false;
    }
    // The whole host must match: a subdomain of a listed host or a trailing dot is refused, and an
    // empty list approves nothing. Only the list entry needs lowering, since the splitter has
    // lowered the host.
    return std::any_of(allowed_hosts.begin(), allowed_hosts.end(),
                       [&](const std::string& h) { return text::ascii_lower(h) == split->host; });
}

} // namespace kelvoro::company_logos
