#pragma once
// How the catalyst list presents an event: its age in words, a readable title for SEC filings,
// a link that is safe to show and open, and that link's caption. Pure functions; the GUI thread
// calls them for every row.
#include "app/catalysts/normalizer.h"
#include "app/configuration/official_sources.h"
#include "app/core/time.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvoro::catalysts {

// "just now", "42 seconds ago", "1 minute ago", "3 hours ago", "2 days ago". A time without an
// offset is UTC; a time in the future reads "just now". `now` defaults to the system clock.
std::string human_duration(const EventTime& published_at, std::optional<core::UtcTime> now = std::nullopt);

// "filed 4" -> "filed Form 4" (also 8-K, 10-K, 10-Q, S-<digit>, DEF 14A; any letter case, word
// boundaries in the Unicode sense), then underscores to blanks, trimmed.
std::string human_event_title(std::string_view title);

struct SafeUrlOptions {
    // Only links to one of `official_hosts` (compared lower-cased) are given.
    bool official_only = false;
    std::span<const std::string_view> official_hosts = configuration::OFFICIAL_HOSTS;
};

// The address to show and open, or none. The text is split as a URL by hand (scheme, authority,
// path, query, fragment): C0 controls and blanks stripped at both ends, tab, CR and LF removed
// anywhere; unbalanced "[" / "]", a bracketed host that is not an IPv6 address, or an authority
// whose compatibility form hides a delimiter make it unparsable. It must be https (any case),
// name a host, and carry no user information at all ("@" in the authority). The result is the
// cleaned text with the scheme lower-cased and every other character as written.
std::optional<std::string> safe_source_url(std::string_view url, const SafeUrlOptions& options = {});

// "Open SEC filing", "Open official notice", "Open official source" or "Open article", by what
// the source label contains (lower-cased, first rule that applies).
std::string_view source_link_label(std::string_view source);

// The parts of a split address. Exposed for tests and the fuzzer.
struct SplitUrl {
    std::string cleaned;     // after stripping and removing tab, CR and LF
    std::string scheme;      // lower-cased; empty when none
    std::string netloc;      // the authority as written; empty when none
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::optional<std::string> hostname; // lower-cased; none when empty
    bool has_user_info = false;          // an "@" in the authority
};
std::optional<SplitUrl> split_url(std::string_view url);

// Python ipaddress.IPv6Address's grammar (an optional "%zone", an IPv4 tail).
bool is_ipv6_address(std::string_view text);

} // namespace kelvoro::catalysts
