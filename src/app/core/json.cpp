/*
 * Turns JSON text into a tree of Value and writes such a tree back as text. Reading first refuses
 * ill-formed UTF-8, a byte-order mark and NUL bytes, then lets nlohmann's SAX parser drive
 * TreeBuilder, which stacks the open containers and cuts number texts out of the input through a
 * read position shared with TrackingIterator. Writing walks the tree recursively in Writer and
 * throws instead of emitting a malformed number or string. Objects keep their members in insertion
 * order in a vector; a hash index of positions joins it once the vector passes a size threshold.
 */
#include "app/core/json.h"
#include "app/core/json_filter.h"

#include "app/core/number_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

namespace kelvoro::json {

namespace {

// ---------------------------------------------------------------------------------------------
// UTF-8

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is ill-formed (overlong forms,
// surrogates, code points above U+10FFFF, truncated sequences). Code point through `cp`.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp) {
    // Nothing here checks i itself, so callers must pass an i below s.size().
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // Counts the lead byte too. The length tests below come before the continuation() calls
    // because continuation() reads without a bounds check.
    const std::size_t left = s.size() - i;
    const auto continuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only encode values below 0x80, which have a
    // one-byte form. They fall through to the final return 0, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !continuation(i + 1)) {
            return 0;
        }
        cp = static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F));
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !continuation(i + 1) || !continuation(i + 2)) {
            return 0;
        }
        const unsigned char b1 = byte(i + 1);
        // After E0, a second byte below A0 gives a value under 0x800, which fits in two bytes.
        // After ED, one above 9F lands in the surrogates: ED A0 80 would decode to 0xD800.
        if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) {
            return 0; // overlong, or a surrogate
        }
        cp = static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (byte(i + 2) & 0x3F));
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) {
            return 0;
        }
        const unsigned char b1 = byte(i + 1);
        if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F)) {
            return 0; // overlong, or beyond U+10FFFF
        }
        // Joins 3 + 6 + 6 + 6 payload bits. F0 9F 98 80 gives 0x1F000 | 0x600 | 0 = U+1F600.
        cp = static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                                   (byte(i + 3) & 0x3F));
        return 4;
    }
    return 0;
}

// Empty input counts as valid. After a non-ASCII sequence the outer loop goes back to the
// eight-byte scan, so mixed text also gets the fast path where it can.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Plain ASCII dominates machine documents: skip it eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t chunk = 0;
            // Copied with memcpy because the position need not be aligned for a 64-bit read.
            std::memcpy(&chunk, s.data() + i, 8);
            // Tests the top bit of all eight bytes at once; the mask is the same for each byte, so
            // the machine's byte order does not matter.
            if ((chunk & 0x8080808080808080ULL) != 0) {
                break;
            }
            i += 8;
        }
        // The fast loop can stop exactly at the end, and utf8_sequence() would then read past it.
        if (i >= n) {
            break;
        }
        char32_t cp = 0;
        const std::size_t len = utf8_sequence(s, i, cp);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Looser than the number grammar on purpose of use: _lexeme() walks back over these characters
// from the end of a number the lexer has already accepted. What may precede a number in JSON
// (white space, '[', ',' or ':') is not among them, so the walk stops at the right place.
bool is_number_char(char c) {
    return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Feeds nlohmann's lexer one byte at a time and records how far it has read. nlohmann hands
// the SAX handler a number's value (and, for floats only, its text with the C locale's decimal
// point in place of '.'); the original lexeme is recovered from the input instead.
struct TrackingIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* position = nullptr;
    // Points to one variable outside the iterator, so copies made inside the parser all report to
    // the same place.
    const char** read_end = nullptr;

    reference operator*() const { return *position; }
    TrackingIterator& operator++() {
        ++position;
        *read_end = position;
        return *this;
    }
    // Goes through the prefix form so that this way of advancing is recorded as well.
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return position == other.position; }
};

// Receives the parser's events and builds the tree from the inside out: a container fills in its
// own frame and moves into its parent when it closes. A handler that returns false stops the
// parse, with the reason left in error().
class TreeBuilder {
public:
    using json = nlohmann::json;

    // Keeps bare pointers to the text, the read position and the filter, so all three must outlive
    // the parse. A null keep means that no member is declined.
    TreeBuilder(std::string_view text, const char** read_end, const MemberFilter* keep = nullptr)
        : _begin(text.data()), _read_end(read_end), _keep(keep) {}

    bool null() { return _skipping() ? _skip_scalar() : _add(Value()); }
    bool boolean(bool b) { return _skipping() ? _skip_scalar() : _add(Value(b)); }
    // The converted value is ignored and the number's own spelling stored, so integers too long
    // for 64 bits and forms such as 1.50 survive unchanged.
    bool number_integer(json::number_integer_t) { return _skipping() ? _skip_scalar() : _add(Value(_lexeme())); }
    bool number_unsigned(json::number_unsigned_t) {
        return _skipping() ? _skip_scalar() : _add(Value(_lexeme()));
    }
    bool number_float(json::number_float_t, const json::string_t&) {
        return _skipping() ? _skip_scalar() : _add(Value(_lexeme()));
    }
    bool string(json::string_t& s) { return _skipping() ? _skip_scalar() : _add(Value(std::move(s))); }
    // Required by the SAX interface; binary values belong to nlohmann's binary formats, not to
    // JSON text.
    bool binary(json::binary_t&) { return _fail("invalid JSON"); }

    bool start_object(std::size_t) { return _skipping() ? _skip_open() : _open(false); }
    bool key(json::string_t& k) {
        // Inside a declined value the filter is not asked again: the whole subtree goes with its
        // member.
        if (_skip_nesting > 0) {
            return true;
        }
        if (_keep != nullptr) {
            _path.clear();
            // Builds the path from the keys of the enclosing objects; arrays add nothing. In
            // {"a":[{"b":1}]} the filter sees "a", then "a","b". The last frame is left out
            // because its own key is the one now arriving, added as k below.
            for (std::size_t i = 0; i + 1 < _frames.size(); ++i) {
                if (!_frames[i].is_array) {
                    _path.emplace_back(_frames[i].key);
                }
            }
            _path.emplace_back(k);
            if (!(*_keep)(std::span<const std::string_view>(_path))) {
                // The next value event uses up this mark, either at once for a scalar or by
                // turning it into a nesting count for a container. The frame's key stays unset,
                // since nothing will be added for it.
                _skip_pending = true;
                return true;
            }
        }
        _frames.back().key = std::move(k);
        return true;
    }
    bool end_object() {
        if (_skip_nesting > 0) {
            return _skip_close();
        }
        // The object must be moved out before its frame is popped, and the frame popped before
        // _add(), which then finds the parent on top of the stack.
        Value v(std::move(_frames.back().object));
        _frames.pop_back();
        return _add(std::move(v));
    }
    bool start_array(std::size_t) { return _skipping() ? _skip_open() : _open(true); }
    bool end_array() {
        if (_skip_nesting > 0) {
            return _skip_close();
        }
        Value v(std::move(_frames.back().array));
        _frames.pop_back();
        return _add(std::move(v));
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        // nlohmann's own message quotes the input; only the byte offset is passed on.
        const char* what = ex.id == 406 ? "JSON number out of range at byte " : "invalid JSON at byte ";
        // The lexer counts the offending byte as read; report its zero-based offset.
        return _fail(what + std::to_string(position > 0 ? position - 1 : 0));
    }

    // Empty unless a handler reported a failure.
    const std::string& error() const { return _error; }
    Value take_root() { return std::move(_root); }

private:
    // One open container. Just one of array and object is filled, as is_array says; key holds the
    // name of the object member whose value is being read, and later serves key() as a path
    // element.
    struct Frame {
        bool is_array = false;
        Array array;
        Object object;
        std::string key;
    };

    // Valid only during the number's own event, since the next token moves the read position. For
    // "[12.5,1]" the position is just past the comma: the comma is dropped and the walk back stops
    // at '[', giving "12.5". For a lone "42" the last byte is a digit and nothing is dropped.
    Number _lexeme() const {
        // The lexer has read one byte beyond the number unless the number ends the input; a
        // number always ends with a digit, so a non-digit last byte is that look-ahead.
        const char* end = *_read_end;
        if (end > _begin && !is_digit(end[-1])) {
            --end;
        }
        const char* start = end;
        while (start > _begin && is_number_char(start[-1])) {
            --start;
        }
        return Number{std::string(start, end)};
    }

    // A declined member's value is read (the whole text is still checked) but not kept.
    bool _skipping() const { return _skip_pending || _skip_nesting > 0; }
    // At nesting 0 the scalar is the declined member's whole value, so skipping ends here. Deeper
    // down it is just a part of it, and the closing bracket ends the skipping.
    bool _skip_scalar() {
        if (_skip_nesting == 0) {
            _skip_pending = false;
        }
        return true;
    }
    bool _skip_open() {
        // Kept frames and skipped levels count together, so a filtered parse hits the depth limit
        // at the same place as a full one.
        if (_frames.size() + _skip_nesting >= MAX_DEPTH) {
            return _fail("JSON nesting deeper than " + std::to_string(MAX_DEPTH));
        }
        // From here on the nesting count alone keeps _skipping() true, until _skip_close() brings
        // it back to 0.
        _skip_pending = false;
        ++_skip_nesting;
        return true;
    }
    bool _skip_close() {
        --_skip_nesting;
        return true;
    }

    bool _open(bool is_array) {
        // Up to MAX_DEPTH containers may be open at once. This also bounds the recursion of Writer
        // on a parsed tree.
        if (_frames.size() >= MAX_DEPTH) {
            return _fail("JSON nesting deeper than " + std::to_string(MAX_DEPTH));
        }
        _frames.emplace_back();
        _frames.back().is_array = is_array;
        return true;
    }

    bool _add(Value v) {
        // With no container open the value is the document itself.
        if (_frames.empty()) {
            _root = std::move(v);
            return true;
        }
        Frame& top = _frames.back();
        if (top.is_array) {
            top.array.push_back(std::move(v));
        } else {
            // set() makes the last of repeated keys win while the first keeps its place:
            // {"a":1,"b":2,"a":3} becomes a = 3, b = 2.
            top.object.set(std::move(top.key), std::move(v));
            top.key.clear();
        }
        return true;
    }

    // The first message is kept, as it is closest to the cause. Always returns false so that
    // handlers can pass the result straight on.
    bool _fail(std::string message) {
        if (_error.empty()) {
            _error = std::move(message);
        }
        return false;
    }

    const char* _begin;
    const char** _read_end;
    const MemberFilter* _keep;
    // Scratch space for key(). Its views point into the frames' keys and the current key, so a
    // filter must not hold on to them after it returns.
    std::vector<std::string_view> _path;
    bool _skip_pending = false;
    // Number of containers open inside a declined value, the value's own included.
    std::size_t _skip_nesting = 0;
    std::vector<Frame> _frames;
    Value _root;
    std::string _error;
};

// ---------------------------------------------------------------------------------------------
// Writing

// JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && s[i] == '-') {
        ++i;
    }
    if (i >= n || !is_digit(s[i])) {
        return false;
    }
    // A leading zero must stand alone: for "01" the scan stops at index 1, and the final length
    // check refuses it.
    if (s[i] == '0') {
        ++i;
    } else {
        while (i < n && is_digit(s[i])) {
            ++i;
        }
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (i >= n || !is_digit(s[i])) {
            return false;
        }
        while (i < n && is_digit(s[i])) {
            ++i;
        }
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        if (i >= n || !is_digit(s[i])) {
            return false;
        }
        while (i < n && is_digit(s[i])) {
            ++i;
        }
    }
    // Anything left over, such as a space or a second '.', makes the text invalid.
    return i == n;
}

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
    out += "\\u";
    out.push_back(HEX[(unit >> 12) & 0xF]);
    out.push_back(HEX[(unit >> 8) & 0xF]);
    out.push_back(HEX[(unit >> 4) & 0xF]);
    out.push_back(HEX[unit & 0xF]);
}

// Escapes as Python's encoder does: the short forms for these seven, \u00XX for the other
// control characters; with ensure_ascii also everything outside ' '..'~' (DEL included) as
// lower-case \uXXXX, above the BMP as a surrogate pair.
void append_quoted(std::string& out, std::string_view s, bool ensure_ascii) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            // Copy the run of characters that need no escape in one go.
            std::size_t j = i + 1;
            while (j < s.size()) {
                const unsigned char d = static_cast<unsigned char>(s[j]);
                if (d < 0x20 || d >= 0x7F || d == '"' || d == '\\') {
                    break;
                }
                ++j;
            }
            out.append(s, i, j - i);
            i = j;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                // DEL is the one character that gets here without needing an escape in JSON; it
                // stays raw unless the output must be printable ASCII.
                if (c == 0x7F && !ensure_ascii) {
                    out.push_back(static_cast<char>(c));
                } else {
                    append_u_escape(out, c);
                }
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = utf8_sequence(s, i, cp);
        if (len == 0) {
            // Whatever was appended before the bad byte, the opening quote included, stays in out;
            // a caller that catches this must drop that text itself.
            throw JsonWriteError("JSON text is not valid UTF-8");
        }
        if (!ensure_ascii) {
            out.append(s, i, len);
        } else if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into two halves. U+1F600 gives v =
            // 0xF600, whose upper part 0x3D makes D83D and lower part 0x200 makes DE00.
            const char32_t v = cp - 0x10000;
            append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
            append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        } else {
            append_u_escape(out, static_cast<unsigned>(cp));
        }
        i += len;
    }
    out.push_back('"');
}

// Serves a single dump: run() moves the collected text out. It refers to the options without
// copying them, so they must outlive it.
class Writer {
public:
    explicit Writer(const DumpOptions& options) : _options(options) {
        if (options.indent) {
            // A negative indent acts as 0. Line breaks depend on whether the option is set, not on
            // its value, so an indent of 0 still puts each item on its own line.
            _indent = std::max(0, *options.indent);
        }
        if (options.separators) {
            _item_separator = options.separators->first;
            _key_separator = options.separators->second;
        } else {
            // With an indent a line break follows the comma, and a space there would trail at the
            // end of the line.
            _item_separator = options.indent ? "," : ", ";
            _key_separator = ": ";
        }
    }

    std::string run(const Value& value) {
        _write(value, 0);
        return std::move(_out);
    }

private:
    void _newline(int level) {
        _out.push_back('\n');
        _out.append(static_cast<std::size_t>(_indent) * static_cast<std::size_t>(level), ' ');
    }

    void _separator(int level) {
        _out += _item_separator;
        if (_options.indent) {
            _newline(level);
        }
    }

    void _write(const Value& value, int level) {
        switch (value.type()) {
        case Value::Type::null:
            _out += "null";
            break;
        case Value::Type::boolean:
            _out += *value.if_bool() ? "true" : "false";
            break;
        case Value::Type::number:
            _write_number(value.if_number()->text);
            break;
        case Value::Type::string:
            append_quoted(_out, *value.if_string(), _options.ensure_ascii);
            break;
        case Value::Type::array:
            _write_array(*value.if_array(), level);
            break;
        case Value::Type::object:
            _write_object(*value.if_object(), level);
            break;
        }
    }

    void _write_number(const std::string& text) {
        // The text may come from a double or from code that fills a Number by hand, so the grammar
        // is checked here. Parsing it as a double merely picks the message: the write fails either
        // way.
        if (!is_json_number(text)) {
            // "nan", "inf", "-inf" (from doubles) and "NaN", "Infinity" (from decimals).
            const std::optional<double> number = core::parse_double(text);
            const bool non_finite = number && !std::isfinite(*number);
            throw JsonWriteError(non_finite ? "NaN and Infinity cannot be written as JSON"
                                            : "invalid JSON number");
        }
        _out += text;
    }

    void _write_array(const Array& array, int level) {
        // Empty containers stay on one line even with an indent.
        if (array.empty()) {
            _out += "[]";
            return;
        }
        _out.push_back('[');
        if (_options.indent) {
            _newline(level + 1);
        }
        bool first = true;
        for (const Value& item : array) {
            if (!first) {
                _separator(level + 1);
            }
            first = false;
            _write(item, level + 1);
        }
        if (_options.indent) {
            _newline(level);
        }
        _out.push_back(']');
    }

    void _write_object(const Object& object, int level) {
        if (object.empty()) {
            _out += "{}";
            return;
        }
        // Sorting pointers leaves the object's own order alone and copies no values. The sort is
        // stable, so repeated keys added by push_back() keep their relative order.
        std::vector<const Object::Member*> members;
        members.reserve(object.size());
        for (const Object::Member& m : object) {
            members.push_back(&m);
        }
        if (_options.sort_keys) {
            // std::string compares bytes as unsigned char: UTF-8 byte order is code point order.
            std::stable_sort(
                members.begin(), members.end(),
                [](const Object::Member* a, const Object::Member* b) { return a->first < b->first; });
        }
        _out.push_back('{');
        if (_options.indent) {
            _newline(level + 1);
        }
        bool first = true;
        for (const Object::Member* m : members) {
            if (!first) {
                _separator(level + 1);
            }
            first = false;
            append_quoted(_out, m->first, _options.ensure_ascii);
            _out += _key_separator;
            _write(m->second, level + 1);
        }
        if (_options.indent) {
            _newline(level);
        }
        _out.push_back('}');
    }

    const DumpOptions& _options;
    int _indent = 0;
    std::string _item_separator;
    std::string _key_separator;
    std::string _out;
};

// Building, extending and searching the index must all hash through here, or a key's probe would
// start at the wrong slot.
std::size_t hash_key(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Number

bool Number::is_integer_lexeme() const {
    // Goes by spelling, not by value: "-0" qualifies, while "1.0" and "1e3" do not, and neither do
    // "" and "-".
    std::string_view s = text;
    if (!s.empty() && s.front() == '-') {
        s.remove_prefix(1);
    }
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

double Number::to_double() const {
    const std::optional<double> value = core::parse_double(text);
    if (!value) {
        throw JsonTypeError("JSON number has no numeric text");
    }
    return *value;
}

std::optional<std::int64_t> Number::to_int64() const {
    // Whole numbers written with a fraction or an exponent give nullopt too.
    if (!is_integer_lexeme()) {
        return std::nullopt;
    }
    return core::parse_int64(text);
}

// -------------------------------------------------------------------------------------------------
// Object

// Open addressing over member positions; a slot holds position + 1, 0 when empty. The table
// stores positions rather than keys, so it stays valid when the member vector reallocates.
struct Object::Index {
    std::vector<std::size_t> slots;

    // Works as a bit mask because _rebuild_index() makes the slot count a power of two.
    std::size_t mask() const { return slots.size() - 1; }
};

Object::Object() = default;

Object::Object(std::initializer_list<Member> members) {
    for (const Member& m : members) {
        set(m.first, m.second);
    }
}

// The index can be copied as it stands, since its positions fit the copied member vector equally
// well.
Object::Object(const Object& other)
    : _members(other._members), _index(other._index ? std::make_unique<Index>(*other._index) : nullptr) {}

Object::Object(Object&& other) noexcept = default;

Object& Object::operator=(const Object& other) {
    if (this != &other) {
        // The copy is made first, so if it throws, this object is unchanged.
        Object copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Object& Object::operator=(Object&& other) noexcept = default;

Object::~Object() = default;

// Returns the position of the first member with this key, or -1. Small objects have no index and
// are searched in order.
std::ptrdiff_t Object::_position(std::string_view key) const {
    if (!_index) {
        for (std::size_t i = 0; i < _members.size(); ++i) {
            if (_members[i].first == key) {
                return static_cast<std::ptrdiff_t>(i);
            }
        }
        return -1;
    }
    const std::size_t mask = _index->mask();
    // Linear probing, wrapping round through the mask. It ends because the index is kept at most
    // half full, so a key that is absent meets an empty slot.
    for (std::size_t slot = hash_key(key) & mask;; slot = (slot + 1) & mask) {
        const std::size_t entry = _index->slots[slot];
        if (entry == 0) {
            return -1;
        }
        if (_members[entry - 1].first == key) {
            return static_cast<std::ptrdiff_t>(entry - 1);
        }
    }
}

// Builds the index afresh from the members, or drops it when they are few enough to search in
// order.
void Object::_rebuild_index() {
    if (_members.size() <= INDEX_THRESHOLD) {
        _index.reset();
        return;
    }
    std::size_t capacity = 64;
    // Doubling keeps the size a power of two and at least twice the member count: 100 members take
    // it from 64 through 128 to 256.
    while (capacity < _members.size() * 2) {
        capacity *= 2;
    }
    auto index = std::make_unique<Index>();
    index->slots.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < _members.size(); ++i) {
        for (std::size_t slot = hash_key(_members[i].first) & mask;; slot = (slot + 1) & mask) {
            const std::size_t entry = index->slots[slot];
            if (entry == 0) {
                index->slots[slot] = i + 1;
                break;
            }
            if (_members[entry - 1].first == _members[i].first) {
                break; // a repeated key added by push_back: find() keeps answering the first
            }
        }
    }
    _index = std::move(index);
}

// Must run right after an append, as it takes the last member for the new one.
void Object::_index_new_member() {
    if (!_index) {
        if (_members.size() > INDEX_THRESHOLD) {
            _rebuild_index();
        }
        return;
    }
    // Keeps the table at most half full: 64 slots serve 32 members, and the 33rd (66 > 64) leads
    // to a rebuild with 128.
    if (_members.size() * 2 > _index->slots.size()) {
        _rebuild_index();
        return;
    }
    const std::size_t i = _members.size() - 1;
    const std::size_t mask = _index->mask();
    for (std::size_t slot = hash_key(_members[i].first) & mask;; slot = (slot + 1) & mask) {
        const std::size_t entry = _index->slots[slot];
        if (entry == 0) {
            _index->slots[slot] = i + 1;
            return;
        }
        // The key is already indexed at an earlier position, which must stay for lookups to return
        // the first one.
        if (_members[entry - 1].first == _members[i].first) {
            return;
        }
    }
}

// Replacing a value leaves the member where it was in the order; a new key goes to the end.
void Object::set(std::string key, Value value) {
    const std::ptrdiff_t at = _position(key);
    if (at >= 0) {
        _members[static_cast<std::size_t>(at)].second = std::move(value);
        return;
    }
    push_back(std::move(key), std::move(value));
}

void Object::reserve(std::size_t count) {
    _members.reserve(count);
}

// Does not look for the key, so a repeated one is stored twice; find() then answers with the first
// and dump() writes both.
void Object::push_back(std::string key, Value value) {
    _members.emplace_back(std::move(key), std::move(value));
    _index_new_member();
}

bool Object::erase(std::string_view key) {
    const std::ptrdiff_t at = _position(key);
    if (at < 0) {
        return false;
    }
    _members.erase(_members.begin() + at);
    // Every later member has moved down by one, so the stored positions are stale and the whole
    // index is redone. Each erase thus costs time linear in the member count.
    _rebuild_index();
    return true;
}

// Returns nullptr when the key is absent. The pointer leads into the member vector, so adding or
// erasing members can leave it dangling.
const Value* Object::find(std::string_view key) const {
    const std::ptrdiff_t at = _position(key);
    return at < 0 ? nullptr : &_members[static_cast<std::size_t>(at)].second;
}

Value* Object::find(std::string_view key) {
    const std::ptrdiff_t at = _position(key);
    return at < 0 ? nullptr : &_members[static_cast<std::size_t>(at)].second;
}

const Value& Object::at(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr) {
        throw JsonTypeError("JSON object member is missing");
    }
    return *v;
}

bool Object::operator==(const Object& other) const {
    // Order counts: objects with the same members in a different order compare unequal.
    return _members == other._members;
}

// -------------------------------------------------------------------------------------------------
// Value

Value::Value(double d) : _v(Number{core::format_double(d)}) {}

// The as_ accessors throw JsonTypeError on the wrong type, where the if_ ones return a null
// pointer.
bool Value::as_bool() const {
    if (const bool* b = if_bool()) {
        return *b;
    }
    throw JsonTypeError("JSON value is not a boolean");
}

const Number& Value::as_number() const {
    if (const Number* n = if_number()) {
        return *n;
    }
    throw JsonTypeError("JSON value is not a number");
}

const std::string& Value::as_string() const {
    if (const std::string* s = if_string()) {
        return *s;
    }
    throw JsonTypeError("JSON value is not a string");
}

const Array& Value::as_array() const {
    if (const Array* a = if_array()) {
        return *a;
    }
    throw JsonTypeError("JSON value is not an array");
}

Array& Value::as_array() {
    if (Array* a = std::get_if<Array>(&_v)) {
        return *a;
    }
    throw JsonTypeError("JSON value is not an array");
}

const Object& Value::as_object() const {
    if (const Object* o = if_object()) {
        return *o;
    }
    throw JsonTypeError("JSON value is not an object");
}

Object& Value::as_object() {
    if (Object* o = std::get_if<Object>(&_v)) {
        return *o;
    }
    throw JsonTypeError("JSON value is not an object");
}

// A value that is not an object gives nullptr just as a missing key does, so callers cannot tell
// the two apart.
const Value* Value::find(std::string_view key) const {
    const Object* o = if_object();
    return o == nullptr ? nullptr : o->find(key);
}

// -------------------------------------------------------------------------------------------------
// parse / dump

namespace {

Value parse_with(std::string_view text, const MemberFilter* keep) {
    if (!is_valid_utf8(text)) {
        throw JsonParseError("JSON input is not valid UTF-8");
    }
    // The mark is well-formed UTF-8 and passes the check above, and nlohmann's lexer would skip it
    // silently, so it has to be refused here.
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
        throw JsonParseError("JSON input starts with a byte-order mark");
    }
    // nlohmann's lexer takes a NUL byte for the end of the input and would accept what follows
    // it; a NUL byte can appear nowhere in a valid document (not even raw inside a string).
    if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size())) {
        throw JsonParseError("invalid JSON at byte " +
                             std::to_string(static_cast<const char*>(nul) - text.data()));
    }
    // Both iterators write the read position here and the builder reads it, so it has to live
    // until sax_parse() returns.
    const char* read_end = text.data();
    TreeBuilder builder(text, &read_end, keep);
    const TrackingIterator first{text.data(), &read_end};
    const TrackingIterator last{text.data() + text.size(), &read_end};
    // sax_parse() is strict by default: anything but white space after the first value is an
    // error.
    if (!nlohmann::json::sax_parse(first, last, &builder)) {
        throw JsonParseError(builder.error().empty() ? "invalid JSON" : builder.error());
    }
    return builder.take_root();
}

} // namespace

Value parse(std::string_view text) {
    return parse_with(text, nullptr);
}

// Only object members can be declined, not array elements, and a syntax error inside a declined
// value still fails the parse. The filter is used during this call and not kept.
Value parse_filtered(std::string_view text, const MemberFilter& keep) {
    return parse_with(text, &keep);
}

std::string dump(const Value& value, const DumpOptions& options) {
    return Writer(options).run(value);
}

std::string quote_string(std::string_view utf8, bool ensure_ascii) {
    std::string out;
    // Room for the text and its two quotes; escapes make the string grow further.
    out.reserve(utf8.size() + 2);
    append_quoted(out, utf8, ensure_ascii);
    return out;
}

void append_quoted_string(std::string& out, std::string_view utf8, bool ensure_ascii) {
    append_quoted(out, utf8, ensure_ascii);
}

// Follows Python's idea of truth: a null pointer, null, false, zero and empty strings or
// containers are false. The string "false" is true, and so is an array holding just a 0.
bool truthy(const Value* value) {
    if (value == nullptr) {
        return false;
    }
    switch (value->type()) {
    case Value::Type::null:
        return false;
    case Value::Type::boolean:
        return value->as_bool();
    case Value::Type::number:
        // to_double() throws JsonTypeError when the number's text cannot be parsed, so this
        // function can throw as well.
        return value->as_number().to_double() != 0.0;
    case Value::Type::string:
        return !value->as_string().empty();
    case Value::Type::array:
        return !value->as_array().empty();
    case Value::Type::object:
        return !value->as_object().empty();
    }
    return false;
}

} // namespace kelvoro::json
