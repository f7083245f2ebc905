/*
 * Turns raw header lines into a status and a header list, then reads single values out of such
 * lists. The parser tries each line as a status line first, then as a block end, a folded
 * continuation and a name-value pair; a line that fits none is dropped. Broken bounds are only
 * remembered in a flag, so the feeder has to check ok() itself. The value readers answer bad text
 * with an empty optional.
 */
#include "app/net/http_headers.h"

#include "app/core/number_text.h"

#include <cmath>
#include <limits>

namespace kelvoro::net {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (is_blank(s.front()) || s.front() == '\r' || s.front() == '\n')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Takes off at most one LF and then one CR, so "a\r\r\n" keeps its first CR, unlike with trim.
std::string_view strip_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool is_token_char(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return true;
    }
    if (c >= 'a' && c <= 'z') {
        return true;
    }
    if (c >= '0' && c <= '9') {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A bare CR or NUL inside a value is read as a blank, so no value can carry a line break on to
// a caller that copies it into something line-based.
std::string clean_value(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\0' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

// Decimal digits only; saturates at UINT64_MAX.
std::optional<std::uint64_t> parse_length(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test is made before multiplying, so the product cannot wrap. Once at MAX the value
        // stays there, as MAX is above (MAX - digit) / 10 for every digit.
        value = (value > (MAX - digit) / 10) ? MAX : value * 10 + digit;
    }
    return value;
}

} // namespace

// For "HTTP/1.1 302 Found" the first space is at 8, the version is "1.1" and the rest starts with
// "302". A space at 5 would mean an empty version.
std::optional<int> parse_status_line(std::string_view line) {
    line = strip_line_end(line);
    if (line.size() < 5 || line.substr(0, 5) != "HTTP/") {
        return std::nullopt;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 5) {
        return std::nullopt;
    }
    for (char c : line.substr(5, space - 5)) {
        if (!((c >= '0' && c <= '9') || c == '.')) {
            return std::nullopt;
        }
    }
    const std::string_view rest = line.substr(space + 1);
    // The size test comes first, so rest[3] is read only when it exists; "200" alone passes,
    // "2000" does not.
    if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) {
        return std::nullopt;
    }
    int status = 0;
    for (char c : rest.substr(0, 3)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        status = status * 10 + (c - '0');
    }
    // Refusing "099" and lower also keeps 0 free to mean that no status line has been seen.
    if (status < 100) {
        return std::nullopt;
    }
    return status;
}

bool HeaderBlockParser::feed_line(std::string_view raw) {
    _bytes += raw.size();
    // Parsing goes on after this; a later status line restarts the byte count but does not set _ok
    // back to true.
    if (_bytes > MAX_HEADER_BYTES) {
        _ok = false;
    }
    const std::string_view line = strip_line_end(raw);
    if (auto status = parse_status_line(line)) {
        _status = *status;
        _headers.clear();
        _bytes = raw.size();
        _complete = false;
        return false;
    }
    if (line.empty()) {
        _complete = true;
        return true;
    }
    if (_status == 0 && line.substr(0, 5) == "HTTP/") {
        _ok = false;
        return false;
    }
    if (is_blank(line.front())) {
        // An obsolete folded continuation of the previous value.
        if (!_headers.empty()) {
            // "one" followed by the line "\t two" becomes "one two"; a continuation of blanks
            // alone adds nothing.
            std::string& value = _headers.back().second;
            const std::string more = clean_value(trim(line));
            if (!more.empty()) {
                if (!value.empty()) {
                    value.push_back(' ');
                }
                value.append(more);
            }
        }
        return false;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    const std::string_view name = line.substr(0, colon);
    // A blank before the colon, as in "Name : x", is no token character, so the whole line is
    // dropped.
    for (char c : name) {
        if (!is_token_char(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    if (_headers.size() >= MAX_HEADER_COUNT) {
        _ok = false;
        return false;
    }
    _headers.emplace_back(std::string(name), clean_value(trim(line.substr(colon + 1))));
    return false;
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (header_name_equals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> announced_content_length(const HeaderList& headers) {
    std::optional<std::uint64_t> found;
    for (const auto& [key, value] : headers) {
        if (!header_name_equals(key, "Content-Length")) {
            continue;
        }
        std::string_view rest = value;
        while (true) {
            const std::size_t comma = rest.find(',');
            // With no comma left, substr(0, npos) takes the whole remainder. "5, 5" gives 5 twice
            // and is accepted; "5, 6" and "5," both end in nullopt, the latter through its empty
            // last item.
            const auto length = parse_length(trim(rest.substr(0, comma)));
            if (!length || (found && *found != *length)) {
                return std::nullopt;
            }
            found = length;
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return found;
}

std::optional<double> parse_retry_after(std::optional<std::string_view> value) {
    if (!value) {
        return std::nullopt;
    }
    const std::string_view text = trim(*value);
    if (text.empty()) {
        return std::nullopt;
    }
    // Only numeric forms: parse_double also reads "inf" and "nan", which are refused below.
    const auto seconds = core::parse_double(text);
    if (!seconds || !std::isfinite(*seconds)) {
        return std::nullopt;
    }
    // A negative number such as "-3" counts as no wait rather than as malformed.
    if (*seconds <= 0.0) {
        return 0.0;
    }
    return std::min(*seconds, RETRY_AFTER_MAX_SECONDS);
}

bool is_redirect_status(int status) {
    // 300 and 304 are left out, so they count as ordinary responses.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace kelvoro::net
