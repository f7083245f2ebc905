/*
 * Compiles a PCRE2 pattern once, then runs it over subjects and hands back byte offsets or a
 * rewritten copy. Matching goes through find, which borrows the calling thread's match block and
 * copies both offsets out before a later match can overwrite them. search just asks whether find
 * gave a result, and replace_all calls it again and again with a moving start. Utf8Subject repairs
 * text beforehand, since a utf pattern is matched without a check of the subject.
 */
#include "app/core/regex.h"

#include "app/core/text.h"

// Must come before the include: it makes the unsuffixed pcre2_ names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

namespace kelvoro::core {

struct Regex::Code {
    pcre2_code* code = nullptr;
};

namespace {

std::uint32_t compile_options(RegexFlags flags) {
    std::uint32_t options = 0;
    if (has_flag(flags, RegexFlags::utf)) {
        options |= PCRE2_UTF;
    }
    if (has_flag(flags, RegexFlags::ucp)) {
        options |= PCRE2_UCP;
    }
    if (has_flag(flags, RegexFlags::caseless)) {
        options |= PCRE2_CASELESS;
    }
    if (has_flag(flags, RegexFlags::dotall)) {
        options |= PCRE2_DOTALL;
    }
    if (has_flag(flags, RegexFlags::multiline)) {
        options |= PCRE2_MULTILINE;
    }
    return options;
}

// One match block per thread, shared by every pattern: callers read only the whole match, so
// one pair of offsets is all a match needs.
pcre2_match_data* thread_match_data() {
    struct Holder {
        pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
        Holder() {
            if (data == nullptr) {
                throw std::bad_alloc();
            }
        }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder() { pcre2_match_data_free(data); }
    };
    thread_local Holder holder;
    return holder.data;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for anything that is not a lead byte,
// which a valid subject never holds at a boundary).
std::size_t sequence_length(unsigned char lead) {
    // Tested from the largest down, so the first hit is right: 0xE2, which starts "€", fails 0xF0
    // and gives 3.
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

} // namespace

Regex::Regex(std::string_view pattern, RegexFlags flags)
    : _code(new Code), _utf(has_flag(flags, RegexFlags::utf)) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    _code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                compile_options(flags), &error_code, &error_offset, nullptr);
    if (_code->code == nullptr) {
        // The destructor does not run when a constructor throws, so the holder is freed by hand.
        delete _code;
        std::array<PCRE2_UCHAR, 256> message{};
        pcre2_get_error_message(error_code, message.data(), message.size());
        throw std::logic_error("regular expression does not compile: " +
                               std::string(reinterpret_cast<const char*>(message.data())));
    }
    pcre2_jit_compile(_code->code, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() {
    pcre2_code_free(_code->code);
    delete _code;
}

bool Regex::search(std::string_view subject) const {
    return find(subject).has_value();
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
    // A start equal to the size is let through, because an empty match can still lie at the very
    // end.
    if (start > subject.size()) {
        return std::nullopt;
    }
    pcre2_match_data* data = thread_match_data();
    const int rc = pcre2_match(_code->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                               _utf ? PCRE2_NO_UTF_CHECK : 0, data, nullptr);
    // A pattern with capture groups returns 0 because the block has room for one pair; that is
    // still a match. Negative codes cover both no match and match errors.
    if (rc < 0) {
        return std::nullopt;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    return RegexMatch{ovector[0], ovector[1]};
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string result;
    result.reserve(subject.size());
    std::size_t copied = 0; // subject bytes before this offset are already in result
    std::size_t start = 0;
    while (start <= subject.size()) {
        const std::optional<RegexMatch> match = find(subject, start);
        if (!match) {
            break;
        }
        // Stepping over a character moves start but not copied, so that character is added here on
        // the next round. Pattern "x*" on "axb" with "-" gives "-a--b-".
        result.append(subject.substr(copied, match->begin - copied));
        result.append(replacement);
        copied = match->end;
        start = match->end;
        if (match->end == match->begin) {
            // Nothing is left to step over, and reading subject[start] would go past the end.
            if (start == subject.size()) {
                break;
            }
            // An empty match consumes nothing: step over one character so the scan ends.
            const std::size_t step =
                _utf ? sequence_length(static_cast<unsigned char>(subject[start])) : std::size_t{1};
            start = std::min(subject.size(), start + step);
        }
    }
    result.append(subject.substr(copied));
    return result;
}

Utf8Subject::Utf8Subject(std::string_view value) {
    if (text::is_ascii(value) || text::is_valid_utf8(value)) {
        // This view borrows the caller's bytes, which must outlive the object.
        _view = value;
    } else {
        _owned = text::encode_utf8(text::decode_utf8(value));
        // The view points into this object's own string, so a copied view would refer to the other
        // object.
        _view = _owned;
    }
}

} // namespace kelvoro::core
