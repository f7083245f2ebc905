#pragma once
// Bounded gzip and deflate decoding of response bodies. Decoders throw HttpError: decode for a
// damaged or truncated stream, too_large as soon as the output would pass `max_output_bytes`.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kelvoro::net {

enum class ContentCoding {
    identity,
    gzip,    // one or more gzip members back to back
    deflate, // a zlib stream (RFC 1950), as HTTP's "deflate" names it
};

// Feeds a body piece by piece as it arrives, so a small compressed body cannot expand past the
// bound in memory before the check. Not thread-safe; one per body.
class BoundedDecoder {
public:
    BoundedDecoder(ContentCoding coding, std::size_t max_output_bytes);
    ~BoundedDecoder();
    BoundedDecoder(const BoundedDecoder&) = delete;
    BoundedDecoder& operator=(const BoundedDecoder&) = delete;

    // Appends the decoded bytes of `input` to `out`.
    void feed(std::string_view input, std::string& out);
    // Checks that the stream ended cleanly (a truncated body is a decode failure).
    void finish();

private:
    struct State;
    std::unique_ptr<State> _state;
};

std::string decode_gzip(std::string_view data, std::size_t max_output_bytes);
std::string decode_deflate(std::string_view data, std::size_t max_output_bytes);

// The coding named by a Content-Encoding value ("gzip", "x-gzip", "deflate", "identity" or none,
// case-insensitive) into `coding`; false for anything else, which the client refuses.
bool content_coding_from_header(std::string_view value, ContentCoding& coding);

} // namespace kelvoro::net
