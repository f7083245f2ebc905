#pragma once
// Checks on logo image addresses handed to us by outside services, applied before any request
// goes to them (and to every redirect target and the final address), so that a service answer
// cannot point our requests at this machine, the local network or cloud metadata endpoints.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::company_logos {

// The parts of an absolute address the rules look at.
struct SplitLogoUrl {
    std::string scheme;    // lower case
    bool has_userinfo = false;
    std::string host;      // brackets removed, lower case
    bool bracketed = false;
    std::optional<int> port;
};

// None when the text cannot be split: control characters or blanks, unbalanced brackets, or a
// port that is not a number from 0 to 65535.
std::optional<SplitLogoUrl> split_logo_url(std::string_view url);

// An address literal: 4 bytes (IPv4) or 16 (IPv6).
struct IpAddress {
    std::vector<std::uint8_t> bytes;
};

// The address a host text denotes when resolvers read it as a number: an IPv6 literal (zone id
// dropped) or anything inet_aton accepts (dotted quads and the short, octal, hex and plain-number
// forms such as 127.1, 0x7f.0.0.1, 0177.0.0.1, 2130706433). None for a host name.
std::optional<IpAddress> parse_host_address(std::string_view host);

// False for every address in a range the IANA special-purpose registries mark as not globally
// reachable (and for multicast and deprecated site-local ranges); IPv4-mapped and NAT64
// well-known-prefix IPv6 addresses are judged by the IPv4 address they carry.
bool is_globally_reachable(const IpAddress& address);

enum class RemoteImageVerdict {
    ok,
    malformed, // cannot be split
    unsafe,    // not https, no host, user information
    local,     // localhost names, ".local"
    non_public // an address literal that is not globally reachable
};

// The remote image address rules (Finnhub logo addresses, image redirects).
RemoteImageVerdict check_remote_image_url(std::string_view url);
inline constexpr std::string_view UNSAFE_URL_MESSAGE = "Provider returned an unsafe company-logo URL.";
inline constexpr std::string_view LOCAL_URL_MESSAGE = "Provider returned a local company-logo URL.";
inline constexpr std::string_view NON_PUBLIC_URL_MESSAGE = "Provider returned a non-public company-logo URL.";
// The message of a refusing verdict (malformed reads as unsafe).
std::string_view remote_image_message(RemoteImageVerdict verdict);

// The Twelve Data rules: https, no user information, port absent or 443, host (lower case) one
// of `allowed_hosts`.
bool is_approved_twelve_data_url(std::string_view url, const std::vector<std::string>& allowed_hosts);
inline constexpr std::string_view TWELVE_DATA_UNAPPROVED_URL_MESSAGE = "Twelve Data returned an unapproved logo URL.";

} // namespace kelvoro::company_logos
