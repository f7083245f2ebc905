/*
 * Builds compressed bodies in memory by running zlib's deflate over a fixed 64 KiB output buffer
 * and appending each filled part to a string. The gzip and zlib helpers share one routine and
 * differ only in window bits, while the large-expansion builder feeds one repeated block.
 */
#pragma once
// Compressed response bodies made with zlib in the test: gzip members and zlib (deflate) streams.
#include <zlib.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::testsupport {

// window_bits 15 + 16 makes a gzip member; 15 a zlib stream.
inline std::string compress(std::string_view data, int window_bits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out;
    char buffer[1 << 16];
    // The cast is needed because next_in is a non-const pointer by default; deflate only reads
    // through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        // With Z_FINISH, Z_OK means the output buffer filled before the stream ended, so the loop
        // drains it and calls again; Z_STREAM_END stops it.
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

// A gzip body that expands to `expanded_bytes` zeros, built without holding the expansion.
inline std::string gzip_bomb(std::size_t expanded_bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const std::string zeros(1 << 20, '0');
    std::string out;
    char buffer[1 << 16];
    // Input goes in as whole 1 MiB blocks, so the expansion rounds up: 1,500,000 requested bytes
    // take two blocks, 2,097,152 bytes.
    for (std::size_t fed = 0; fed < expanded_bytes; fed += zeros.size()) {
        const bool last = fed + zeros.size() >= expanded_bytes;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(zeros.size());
        // A full buffer may leave output pending, so deflate repeats until it leaves room; by then
        // the block is consumed and next_in can be reset.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

} // namespace kelvoro::testsupport
