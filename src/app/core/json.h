#pragma once
// JSON values that keep what machine formats need to stay exact:
// - every number keeps its original text, so a Decimal is built from the provider's text form;
// - every object keeps its members in document order (duplicate keys: the last value wins at the
//   position of the first occurrence, as Python's dict does).
//
// Reading (parse): the whole input must be valid UTF-8; a leading byte-order mark is refused;
// nesting deeper than MAX_DEPTH is refused; any failure throws JsonParseError with a short,
// content-free message (never the input's text, at most a byte offset). Parsing uses no
// recursion, so hostile nesting cannot exhaust the stack. Refused although Python's json.loads
// accepts them: the literals NaN, Infinity and -Infinity; numbers beyond the double range
// ("1e400", which Python reads as inf); \u escapes of lone surrogates (Python keeps them in its
// str; UTF-8 cannot hold them); NUL bytes anywhere.
//
// Writing (dump): the bytes Python's json.dumps would produce for the same value, with
// ensure_ascii (lower-case \uXXXX escapes, surrogate pairs), optional indent and sorted keys.
// A number is written as its stored text: a parsed "1.50" stays "1.50" (Python, having read a
// float, would write "1.5"), a Value(double) is Python's repr. Non-finite numbers cannot be
// written (JsonWriteError; Python would write NaN or Infinity), nor text that is not UTF-8.
//
// Thread safety: values are plain data; distinct threads may read a shared const Value.
#include "app/core/decimal.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kelvoro::json {

class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonWriteError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Raised by the checked accessors (as_string() on a number, at() on a missing key, ...).
class JsonTypeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr std::size_t MAX_DEPTH = 256;

class Value;

// A number as it was written (or as our writer will emit it).
struct Number {
    std::string text; // the JSON lexeme, e.g. "187.44", "-0", "1e+16", "42"

    // An integer lexeme: optional minus and digits only ("2020.0" and "1e3" are not).
    bool is_integer_lexeme() const;
    // Exact decimal from the text.
    core::Decimal to_decimal() const;
    // Python float(text): correctly rounded, ±inf when out of range.
    double to_double() const;
    // The integer when the lexeme is an integer that fits in int64.
    std::optional<std::int64_t> to_int64() const;

    bool operator==(const Number&) const = default;
};

using Array = std::vector<Value>;

// Members in order; lookup by key. find() is linear for small objects and uses a hash index for
// large ones, so very wide objects (SEC company facts) stay fast. The index is created once an
// object grows past INDEX_THRESHOLD members and kept up to date by the mutating calls, so const
// access never writes: distinct threads may read a shared const Value.
class Object {
public:
    using Member = std::pair<std::string, Value>;

    Object();
    Object(std::initializer_list<Member> members);
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    // Replaces the value of an existing key in place, else appends.
    void set(std::string key, Value value);
    // Appends without checking for an existing key (the parser uses set()).
    void push_back(std::string key, Value value);
    // Room for `count` members, for builders that know their size (no effect on the index).
    void reserve(std::size_t count);
    bool erase(std::string_view key);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Throws JsonTypeError when absent.
    const Value& at(std::string_view key) const;

    // Defined below Value: clang instantiates vector members eagerly and needs Value complete.
    std::size_t size() const;
    bool empty() const;
    const std::vector<Member>& members() const { return _members; }
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;

    // Same members in the same order.
    bool operator==(const Object& other) const;

    static constexpr std::size_t INDEX_THRESHOLD = 16;

private:
    std::ptrdiff_t _position(std::string_view key) const;
    void _rebuild_index();
    void _index_new_member();
    std::vector<Member> _members;
    struct Index;
    std::unique_ptr<Index> _index;
};

class Value {
public:
    enum class Type { null, boolean, number, string, array, object };

    Value() = default; // null
    Value(std::nullptr_t) {}
    Value(bool b) : _v(b) {}
    Value(Number n) : _v(std::move(n)) {}
    Value(std::string s) : _v(std::move(s)) {}
    Value(const char* s) : _v(std::string(s)) {}
    Value(std::string_view s) : _v(std::string(s)) {}
    Value(Array a) : _v(std::move(a)) {}
    Value(Object o) : _v(std::move(o)) {}
    // Integers are written exactly.
    template <class Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>, int> = 0>
    Value(Int i) : _v(Number{std::to_string(i)}) {}
    // Doubles are written as Python's repr(float); non-finite values make dump() throw.
    Value(double d);
    // Decimals are written as their exact text (Python's str(Decimal)); what a caller wants
    // for Python's float(Decimal) it converts first.
    static Value from_decimal(const core::Decimal& d);
    // A number with a raw lexeme, written as given; dump() refuses text that is not a JSON number.
    static Value raw_number(std::string lexeme) { return Value(Number{std::move(lexeme)}); }

    Type type() const { return static_cast<Type>(_v.index()); }
    bool is_null() const { return type() == Type::null; }
    bool is_bool() const { return type() == Type::boolean; }
    bool is_number() const { return type() == Type::number; }
    bool is_string() const { return type() == Type::string; }
    bool is_array() const { return type() == Type::array; }
    bool is_object() const { return type() == Type::object; }

    // Checked accessors: throw JsonTypeError on the wrong type.
    bool as_bool() const;
    const Number& as_number() const;
    const std::string& as_string() const;
    const Array& as_array() const;
    Array& as_array();
    const Object& as_object() const;
    Object& as_object();

    // Unchecked views: nullptr on the wrong type.
    const bool* if_bool() const { return std::get_if<bool>(&_v); }
    const Number* if_number() const { return std::get_if<Number>(&_v); }
    const std::string* if_string() const { return std::get_if<std::string>(&_v); }
    const Array* if_array() const { return std::get_if<Array>(&_v); }
    const Object* if_object() const { return std::get_if<Object>(&_v); }

    // Object member lookup; nullptr when this is not an object or the key is absent.
    const Value* find(std::string_view key) const;

    bool operator==(const Value& other) const = default;

private:
    std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> _v;
};

inline std::size_t Object::size() const {
    return _members.size();
}
inline bool Object::empty() const {
    return _members.empty();
}
inline std::vector<Object::Member>::const_iterator Object::begin() const {
    return _members.begin();
}
inline std::vector<Object::Member>::const_iterator Object::end() const {
    return _members.end();
}

// Python's truth value of a JSON value: null, false, zero, "", [] and {} are false; an absent
// value (nullptr) is false too.
bool truthy(const Value* value);

// Parses one JSON document (RFC 8259; surrounding white space allowed).
Value parse(std::string_view text);

struct DumpOptions {
    // nullopt: compact one-line form; n: newline and n spaces per level (Python indent=n).
    std::optional<int> indent;
    bool sort_keys = false;
    // Python's separators; when absent: (", ", ": ") without indent, (",", ": ") with indent.
    std::optional<std::pair<std::string, std::string>> separators;
    // Python's ensure_ascii; when false, non-ASCII text is written as UTF-8.
    bool ensure_ascii = true;
};

// Python json.dumps(value, indent=..., sort_keys=..., separators=..., ensure_ascii=...).
std::string dump(const Value& value, const DumpOptions& options = {});

// Python json.dumps of a single string (quotes included), with ensure_ascii.
std::string quote_string(std::string_view utf8, bool ensure_ascii = true);

// quote_string appended to `out`, for writers that lay out a fixed document themselves and
// want dump()'s string bytes without building a Value tree. Throws JsonWriteError on text that
// is not UTF-8 (what has been appended by then stays).
void append_quoted_string(std::string& out, std::string_view utf8, bool ensure_ascii = true);

} // namespace kelvoro::json
