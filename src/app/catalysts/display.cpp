/*
 * Turns event fields into display text: an age in words, a readable title, an address to open and
 * the label for its link. The address takes the longest path: safe_source_url has split_url cut it
 * into parts, which in turn checks the authority for hidden delimiters and a bracketed host for
 * IPv6 form, and then judges those parts. A refusal at either level is an empty optional. The
 * compiled title pattern is the one thing kept between calls.
 */
#include "app/catalysts/display.h"

#include "app/core/clock.h"
#include "app/core/regex.h"
#include "app/core/text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kelvoro::catalysts {

namespace {

// Adds the plural "s" for every count but 1: "1 hour ago", "5 hours ago".
std::string counted(std::int64_t count, std::string_view unit) {
    std::string text = std::to_string(count);
    text += ' ';
    text += unit;
    if (count != 1) {
        text += 's';
    }
    text += " ago";
    return text;
}

// Compiled on the first call and reused. The word boundary after the code keeps "filed 40 papers"
// unchanged, although 40 begins with 4, and "filed Form 4" does not match because "Form" is not a
// listed code.
const core::Regex& filed_form_code() {
    // The code is looked ahead at, so only "filed" and the blanks after it are replaced.
    static const core::Regex pattern("\\bfiled\\s+(?=(?:4|8-K|10-K|10-Q|S-\\d|DEF\\s+14A)\\b)",
                                     core::RegexFlags::utf | core::RegexFlags::ucp | core::RegexFlags::caseless);
    return pattern;
}

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and be
// trimmed as if they were control characters.
bool is_c0_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

bool is_scheme_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool contains(std::string_view text, char c) {
    return text.find(c) != std::string_view::npos;
}

bool contains_text(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Python ipaddress.IPv4Address: four decimal octets up to 255, no leading zeros.
bool is_ipv4_address(std::string_view text) {
    // Each pass reads one octet and then needs either the end of the text or a dot. A trailing
    // dot, as in "1.2.3.", starts a pass that finds no digits and is refused.
    int octets = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            ++i;
            // Stopping at the fourth digit also keeps `value` below 10000, so a long run of digits
            // cannot overflow it.
            if (i - start > 3) {
                return false;
            }
        }
        const std::size_t length = i - start;
        if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) {
            return false;
        }
        ++octets;
        if (i == text.size()) {
            return octets == 4;
        }
        // A fourth octet must end the text, so "1.2.3.4.5" fails at its fourth dot.
        if (text[i] != '.' || octets == 4) {
            return false;
        }
        ++i;
    }
}

// An authority whose compatibility form (NFKC) brings out a delimiter that was not there is
// refused, as Python's urlsplit refuses it: "ｅｘａｍｐｌｅ．com／x" must not pass as a host.
bool hides_a_delimiter(std::string_view netloc) {
    // NFKC leaves ASCII unchanged, so plain hosts skip the normalization.
    if (std::all_of(netloc.begin(), netloc.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return false;
    }
    // Delimiters already present, such as the colon before a port, are taken out first; whatever
    // delimiter shows up after normalizing was therefore produced by it. The single character "℀",
    // for example, becomes "a/c".
    std::string stripped;
    for (const char c : netloc) {
        if (c != '@' && c != ':' && c != '#' && c != '?') {
            stripped += c;
        }
    }
    const std::string normalized = text::nfkc(stripped);
    if (normalized == stripped) {
        return false;
    }
    return std::any_of(normalized.begin(), normalized.end(),
                       [](char c) { return c == '/' || c == '?' || c == '#' || c == '@' || c == ':'; });
}

} // namespace

// Without `now` the system clock is read. A publication time that has no UTC form reads as "just
// now". Each unit is cut, not rounded: 119 seconds give "1 minute ago" and 47 hours give "1 day
// ago".
std::string human_duration(const EventTime& published_at, std::optional<core::UtcTime> now) {
    const core::UtcTime reference = now ? *now : core::system_utc_clock().now();
    const std::optional<core::UtcTime> published = published_at.to_utc();
    if (!published) {
        return "just now";
    }
    // Whole seconds, cut toward zero; the future counts as no age at all.
    const std::int64_t seconds = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(reference - *published).count());
    if (seconds < 10) {
        return "just now";
    }
    if (seconds < 60) {
        return std::to_string(seconds) + " seconds ago";
    }
    const std::int64_t minutes = seconds / 60;
    if (minutes < 60) {
        return counted(minutes, "minute");
    }
    const std::int64_t hours = minutes / 60;
    if (hours < 24) {
        return counted(hours, "hour");
    }
    return counted(hours / 24, "day");
}

// Stripping comes last because underscores at the ends turn into blanks: "_Trading_halt_" becomes
// "Trading halt". The form pattern ignores case but writes lower case, so "Filed 8-K" becomes
// "filed Form 8-K".
std::string human_event_title(std::string_view title) {
    const core::Utf8Subject subject(title);
    const std::string formed = filed_form_code().replace_all(subject, "filed Form ");
    return text::strip(text::replace_all(formed, "_", " "));
}

// Accepts the text without brackets. A zone such as "%eth0" is cut off before the groups are
// checked; it must not be empty or hold a second "%".
bool is_ipv6_address(std::string_view text) {
    if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
        const std::string_view zone = text.substr(percent + 1);
        if (zone.empty() || contains(zone, '%')) {
            return false;
        }
        text = text.substr(0, percent);
    }
    // Empty parts are kept, since they are how "::" is recognized: "::1" splits into "", "" and
    // "1". The shortest valid address, "::", gives three parts.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    if (parts.size() < 3) {
        return false;
    }
    if (contains(parts.back(), '.')) {
        // An IPv4 tail stands for the last two groups.
        if (!is_ipv4_address(parts.back())) {
            return false;
        }
        parts.back() = "0";
        parts.push_back("0");
    }
    constexpr std::size_t GROUPS = 8;
    // Nine parts are possible when "::" stands at an end: "1:2:3:4:5:6:7::" splits into seven
    // groups and two empty parts.
    if (parts.size() > GROUPS + 1) {
        return false;
    }
    std::optional<std::size_t> gap;
    // Only inner parts are searched, because a leading or trailing "::" also leaves the first or
    // last part empty. A second empty inner part means two gaps, as in "1::2::3".
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) {
            if (gap) {
                return false;
            }
            gap = i;
        }
    }
    std::size_t high = parts.size(); // groups before the gap
    std::size_t low = 0;             // groups after it
    if (gap) {
        high = *gap;
        low = parts.size() - *gap - 1;
        // For "::1" the gap is at index 1, so `high` drops from 1 to 0 and passes. For ":1::2" it
        // is at index 2, `high` drops to 1 and the text is refused.
        if (parts.front().empty() && --high != 0) {
            return false; // a leading ":" only as part of "::"
        }
        if (parts.back().empty() && --low != 0) {
            return false;
        }
        if (high + low >= GROUPS) {
            return false; // "::" must stand for at least one group
        }
    } else if (parts.size() != GROUPS || parts.front().empty() || parts.back().empty()) {
        return false;
    }
    const auto is_group = [](std::string_view group) {
        return !group.empty() && group.size() <= 4 && std::all_of(group.begin(), group.end(), is_hex_digit);
    };
    // Without a gap `high` is 8 and `low` is 0, so this loop covers every group. With one, the two
    // loops check the groups on either side and step over the empty parts.
    for (std::size_t i = 0; i < high; ++i) {
        if (!is_group(parts[i])) {
            return false;
        }
    }
    for (std::size_t i = parts.size() - low; i < parts.size(); ++i) {
        if (!is_group(parts[i])) {
            return false;
        }
    }
    return true;
}

// Empty when the authority has unpaired kinds of brackets, hides a delimiter, or has brackets
// around something that is not an IPv6 address. A missing scheme or host is no failure here; the
// caller must look at those fields.
std::optional<SplitUrl> split_url(std::string_view url) {
    SplitUrl split;
    std::size_t begin = 0;
    std::size_t end = url.size();
    while (begin < end && is_c0_or_space(url[begin])) {
        ++begin;
    }
    while (end > begin && is_c0_or_space(url[end - 1])) {
        --end;
    }
    // Tabs and line breaks are dropped anywhere in the address, so a scheme broken over two lines
    // is read as one word.
    for (std::size_t i = begin; i < end; ++i) {
        if (url[i] != '\t' && url[i] != '\r' && url[i] != '\n') {
            split.cleaned += url[i];
        }
    }
    // `rest` is a view into `cleaned`, which must not change from here on.
    std::string_view rest = split.cleaned;

    const std::size_t colon = rest.find(':');
    // Requiring a colon past the first place makes rest[0] valid. If the text before the colon is
    // no scheme, as in "1a:b", nothing is cut and it stays in the path.
    if (colon != std::string_view::npos && colon > 0 && is_ascii_letter(rest[0]) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_character)) {
        split.scheme = text::ascii_lower(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        const std::size_t netloc_end = rest.find_first_of("/?#", 2);
        split.netloc = std::string(rest.substr(2, netloc_end == std::string_view::npos ? std::string_view::npos
                                                                                       : netloc_end - 2));
        rest.remove_prefix(netloc_end == std::string_view::npos ? rest.size() : netloc_end);
        const bool open = contains(split.netloc, '[');
        const bool close = contains(split.netloc, ']');
        if (open != close) {
            return std::nullopt;
        }
        if (hides_a_delimiter(split.netloc)) {
            return std::nullopt;
        }
    }
    // The fragment goes before the query, so a "?" after "#" belongs to the fragment: "/p#a?b" has
    // the fragment "a?b" and no query.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        split.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        split.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    split.path = std::string(rest);

    // The host: after the last "@", inside brackets or before the first ":".
    const std::string_view netloc = split.netloc;
    const std::size_t at = netloc.rfind('@');
    split.has_user_info = at != std::string_view::npos;
    const std::string_view host_info = split.has_user_info ? netloc.substr(at + 1) : netloc;
    std::string_view host;
    if (const std::size_t open = host_info.find('['); open != std::string_view::npos) {
        const std::string_view bracketed = host_info.substr(open + 1);
        host = bracketed.substr(0, bracketed.find(']'));
        if (!is_ipv6_address(host)) {
            return std::nullopt;
        }
    } else {
        host = host_info.substr(0, host_info.find(':'));
    }
    if (!host.empty()) {
        split.hostname = text::lower(host);
    }
    return split;
}

std::optional<std::string> safe_source_url(std::string_view url, const SafeUrlOptions& options) {
    const std::optional<SplitUrl> split = split_url(url);
    if (!split || split->scheme != "https" || !split->hostname || split->has_user_info) {
        return std::nullopt;
    }
    if (options.official_only &&
        std::none_of(options.official_hosts.begin(), options.official_hosts.end(),
                     [&](std::string_view host) { return host == *split->hostname; })) {
        return std::nullopt;
    }
    // Only the scheme changes; the rest is the address exactly as written (no re-encoding).
    std::string result = split->scheme;
    result.append(std::string_view(split->cleaned).substr(split->scheme.size()));
    return result;
}

// The first match wins, so a source naming both the SEC and Nasdaq gets the SEC label. The views
// returned point to literals and stay valid.
std::string_view source_link_label(std::string_view source) {
    const std::string lowered = text::lower(source);
    if (contains_text(lowered, "sec")) {
        return "Open SEC filing";
    }
    if (contains_text(lowered, "nasdaq")) {
        return "Open official notice";
    }
    if (contains_text(lowered, "congress") || contains_text(lowered, "white house")) {
        return "Open official source";
    }
    return "Open article";
}

} // namespace kelvoro::catalysts
