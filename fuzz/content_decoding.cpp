// Response bytes through the bounded gzip and deflate decoders, whole and piece by piece: no
// crash, no hang, never more output than the bound, and both ways agree.
#include "app/net/content_decoding.h"
#include "app/net/http_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t BOUND = 1 << 16;

std::optional<std::string> whole(kelvoro::net::ContentCoding coding, std::string_view data) {
    try {
        kelvoro::net::BoundedDecoder decoder(coding, BOUND);
        std::string out;
        decoder.feed(data, out);
        decoder.finish();
        return out;
    } catch (const kelvoro::net::HttpError&) {
        return std::nullopt;
    }
}

std::optional<std::string> pieces(kelvoro::net::ContentCoding coding, std::string_view data,
                                  std::size_t step) {
    try {
        kelvoro::net::BoundedDecoder decoder(coding, BOUND);
        std::string out;
        for (std::size_t i = 0; i < data.size(); i += step) {
            decoder.feed(data.substr(i, step), out);
            if (out.size() > BOUND)
                std::abort();
        }
        decoder.finish();
        return out;
    } catch (const kelvoro::net::HttpError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kelvoro::net::ContentCoding;
    if (size == 0)
        return 0;
    // The first byte picks the piece size of the second pass.
    const std::size_t step = 1 + data[0] % 64;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (ContentCoding coding : {ContentCoding::gzip, ContentCoding::deflate, ContentCoding::identity}) {
        const auto a = whole(coding, body);
        const auto b = pieces(coding, body, step);
        if (a.has_value() != b.has_value() || (a && (*a != *b || a->size() > BOUND)))
            std::abort();
    }
    return 0;
}
