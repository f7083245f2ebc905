#pragma once
// Reading response header blocks and the header values the client and its callers act on.
// Everything here takes untrusted bytes from the network and never throws on them.
#include "app/net/http_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::net {

// Accumulates header lines of one transfer as they arrive (one line per call, CRLF or LF
// included or not). A status line ("HTTP/1.1 302 Found", "HTTP/2 200") starts a new response and
// drops the headers seen so far, so after interim (1xx) responses only the final block remains.
class HeaderBlockParser {
public:
    // Returns true when `line` is the blank line that ends a block.
    bool feed_line(std::string_view line);

    // The status of the latest status line (0 before any).
    int status() const { return _status; }
    const HeaderList& headers() const { return _headers; }
    // True after the blank line of a block whose status is not 1xx.
    bool final_block_complete() const { return _complete && !(_status >= 100 && _status < 200); }

    // Bounds on what one block may hold, so a hostile server cannot grow it without end.
    static constexpr std::size_t MAX_HEADER_BYTES = 256 * 1024;
    static constexpr std::size_t MAX_HEADER_COUNT = 500;
    // False once a bound was passed or a status line was malformed.
    bool ok() const { return _ok; }

private:
    int _status = 0;
    HeaderList _headers;
    std::size_t _bytes = 0;
    bool _complete = false;
    bool _ok = true;
};

// Parses "HTTP/<version> <3 digits>[ reason]"; nullopt unless it is one.
std::optional<int> parse_status_line(std::string_view line);

// The first header with this name (ASCII case-insensitive), as HttpResponse::header does.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

// The announced body size: every Content-Length header must hold the same decimal digits (a list
// "n, n" of equal values counts as one). nullopt when absent or malformed; values past uint64
// read as UINT64_MAX, which is above any cap.
std::optional<std::uint64_t> announced_content_length(const HeaderList& headers);

// Retry-After as seconds: a non-negative number ("12", "1.5"), at most RETRY_AFTER_MAX_SECONDS.
// An HTTP date, an empty or missing value, or a non-finite number gives none.
inline constexpr double RETRY_AFTER_MAX_SECONDS = 7.0 * 24 * 3600;
std::optional<double> parse_retry_after(std::optional<std::string_view> value);

// The statuses whose Location the client follows.
bool is_redirect_status(int status);

} // namespace kelvoro::net
