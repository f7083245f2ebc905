// A response header block from the network through the client's readers: the block parser, the
// Content-Length and Retry-After readers and the redirect resolution of Location. No crash, no
// sanitizer report, and each reader keeps its bounds.
#include "app/net/http_headers.h"
#include "app/net/url.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvoro::net;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    HeaderBlockParser parser;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        parser.feed_line(line);
        text.remove_prefix(line.size());
    }
    if (parser.headers().size() > HeaderBlockParser::MAX_HEADER_COUNT)
        std::abort();
    if (parser.status() != 0 && (parser.status() < 100 || parser.status() > 999))
        std::abort();
    for (const auto& [name, value] : parser.headers()) {
        if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            std::abort();
    }

    (void)announced_content_length(parser.headers());
    const auto retry = parse_retry_after(find_header(parser.headers(), "Retry-After"));
    if (retry && (!std::isfinite(*retry) || *retry < 0.0 || *retry > RETRY_AFTER_MAX_SECONDS))
        std::abort();

    if (const auto location = find_header(parser.headers(), "Location")) {
        for (std::string_view base :
             {"https://api.example.test/v1/quote?symbol=AAPL", "http://127.0.0.1:8080/a/b"}) {
            const auto target = resolve_redirect(base, *location);
            if (!target)
                continue;
            // Whatever the client would follow is an absolute http(s) address with a host and
            // no line break that could end up in a request line.
            if (!url_origin(*target) ||
                target->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
                std::abort();
        }
    }
    return 0;
}
