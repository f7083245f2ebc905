/*
 * Inflates gzip and zlib data with zlib, piece by piece, while counting the output against a byte
 * limit. The constructor prepares an inflate state for the two compressed codings, feed appends
 * decoded bytes and finish checks that the data ended where its format says it ends. The one-shot
 * helpers run these same steps on a complete string. Identity data passes through feed under the
 * same limit but has no end to check.
 */
#include "app/net/content_decoding.h"

#include "app/net/http_client.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kelvoro::net {
namespace {

constexpr const char* DECODE_MESSAGE = "The response body could not be decoded.";
constexpr const char* TOO_LARGE_MESSAGE = "The response is larger than allowed.";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

struct BoundedDecoder::State {
    ContentCoding coding;
    std::size_t max_output;
    // Counted over the decoder's whole life, across gzip members, and never above max_output, so
    // max_output - produced cannot wrap.
    std::size_t produced = 0;
    z_stream stream{};
    bool initialised = false;
    bool member_done = false; // the current gzip member or zlib stream has ended
    bool any_member = false;

    void start() {
        stream = z_stream{};
        // 16 + 15: gzip wrapper only; 15: zlib wrapper only.
        const int bits = coding == ContentCoding::gzip ? 16 + MAX_WBITS : MAX_WBITS;
        if (inflateInit2(&stream, bits) != Z_OK) {
            throw HttpError(HttpErrorKind::decode, DECODE_MESSAGE);
        }
        initialised = true;
        member_done = false;
    }

    // Does nothing unless a stream was started, so the destructor may call it for identity too.
    void end() {
        if (initialised) {
            inflateEnd(&stream);
            initialised = false;
        }
    }
};

BoundedDecoder::BoundedDecoder(ContentCoding coding, std::size_t max_output_bytes)
    : _state(std::make_unique<State>()) {
    _state->coding = coding;
    _state->max_output = max_output_bytes;
    if (coding != ContentCoding::identity) {
        _state->start();
    }
}

BoundedDecoder::~BoundedDecoder() {
    _state->end();
}

void BoundedDecoder::feed(std::string_view input, std::string& out) {
    State& s = *_state;
    if (s.coding == ContentCoding::identity) {
        // Compares with the room left, which cannot overflow as a sum could: with a limit of 100
        // and 90 produced, 11 more bytes throw before being appended.
        if (input.size() > s.max_output - s.produced) {
            throw HttpError(HttpErrorKind::too_large, TOO_LARGE_MESSAGE);
        }
        out.append(input);
        s.produced += input.size();
        return;
    }
    unsigned char buffer[16384];
    while (!input.empty()) {
        // A new member starts only when more bytes arrive, so input ending exactly at a member's
        // end leaves member_done set for finish.
        if (s.member_done) {
            if (s.coding == ContentCoding::deflate) {
                throw HttpError(HttpErrorKind::decode, DECODE_MESSAGE); // bytes after the stream
            }
            // Another gzip member follows.
            s.end();
            s.start();
        }
        // zlib counts input in uInt, so a longer piece takes several rounds of the outer loop.
        const auto chunk =
            static_cast<uInt>(std::min<std::size_t>(input.size(), std::numeric_limits<uInt>::max()));
        s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        s.stream.avail_in = chunk;
        // A full buffer may mean more output is waiting: 40000 decoded bytes come out as 16384,
        // 16384 and 7232, and the part-filled last buffer ends the loop.
        do {
            s.stream.next_out = buffer;
            s.stream.avail_out = sizeof buffer;
            const int rc = inflate(&s.stream, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                throw HttpError(HttpErrorKind::decode, DECODE_MESSAGE);
            }
            const std::size_t got = sizeof buffer - s.stream.avail_out;
            if (got > s.max_output - s.produced) {
                throw HttpError(HttpErrorKind::too_large, TOO_LARGE_MESSAGE);
            }
            out.append(reinterpret_cast<const char*>(buffer), got);
            s.produced += got;
            if (rc == Z_STREAM_END) {
                s.member_done = true;
                s.any_member = true;
                break;
            }
            if (rc == Z_BUF_ERROR && got == 0) {
                break; // needs more input
            }
        } while (s.stream.avail_out == 0 || s.stream.avail_in > 0);
        // Bytes past a member's end stay in input: if 60 of 100 bytes finish the member, the other
        // 40 open the next one.
        const std::size_t used = chunk - s.stream.avail_in;
        input.remove_prefix(used);
        // Without progress the outer loop would never end.
        if (!s.member_done && used == 0 && !input.empty()) {
            throw HttpError(HttpErrorKind::decode, DECODE_MESSAGE);
        }
    }
}

void BoundedDecoder::finish() {
    const State& s = *_state;
    if (s.coding == ContentCoding::identity) {
        return;
    }
    // Empty compressed input fails here too, as does a second gzip member cut short, because start
    // cleared member_done.
    if (!s.member_done) {
        throw HttpError(HttpErrorKind::decode, DECODE_MESSAGE);
    }
}

std::string decode_gzip(std::string_view data, std::size_t max_output_bytes) {
    BoundedDecoder decoder(ContentCoding::gzip, max_output_bytes);
    std::string out;
    decoder.feed(data, out);
    decoder.finish();
    return out;
}

std::string decode_deflate(std::string_view data, std::size_t max_output_bytes) {
    BoundedDecoder decoder(ContentCoding::deflate, max_output_bytes);
    std::string out;
    decoder.feed(data, out);
    decoder.finish();
    return out;
}

// Accepts a single coding only: a list such as "gzip, deflate" returns false and leaves coding
// untouched.
bool content_coding_from_header(std::string_view value, ContentCoding& coding) {
    value = trim(value);
    std::string lower(value);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (lower.empty() || lower == "identity") {
        coding = ContentCoding::identity;
    } else if (lower == "gzip" || lower == "x-gzip") {
        coding = ContentCoding::gzip;
    } else if (lower == "deflate") {
        coding = ContentCoding::deflate;
    } else {
        return false;
    }
    return true;
}

} // namespace kelvoro::net
