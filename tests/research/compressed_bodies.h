#pragma once
// Compressed response bodies made with zlib in the test: gzip members and zlib (deflate) streams.
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::research::testing_support {

// window_bits 15 + 16 makes a gzip member; 15 a zlib stream.
inline std::string compress(std::string_view data, int window_bits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = deflate(&stream, Z_FINISH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (rc == Z_OK);
    deflateEnd(&stream);
    return out;
}
inline std::string gzip(std::string_view data) {
    return compress(data, 15 + 16);
}
inline std::string zlib_stream(std::string_view data) {
    return compress(data, 15);
}

} // namespace kelvoro::research::testing_support
