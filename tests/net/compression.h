/*
 * Compresses a whole buffer in memory with one deflate call, where the window bits choose the
 * framing that gzip() and zlib_stream() fix to one value each.
 */
#pragma once
// Test-side compression with zlib, to serve and decode real gzip and deflate bodies.
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::nettest {

// window_bits 15 + 16 writes one gzip member, 15 a zlib stream.
inline std::string compress_with(std::string_view data, int window_bits) {
    // Null allocators make zlib use its own.
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // Room for the worst case, so that the single Z_FINISH call can write everything.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Runs before rc is checked, so the stream's memory is freed on failure too.
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

inline std::string gzip(std::string_view data) {
    return compress_with(data, 15 + 16);
}
inline std::string zlib_stream(std::string_view data) {
    return compress_with(data, 15);
}

} // namespace kelvoro::nettest
