/*
 * Tests the JSON reader, writer and object container, largely by holding them against Python's
 * json module. Golden cases are parsed, reread as Python would read them and dumped, while random
 * documents are dumped directly; both must match json.dumps byte for byte. Mutated documents check
 * that the reader accepts and refuses the same input as json.loads. These comparisons send their
 * cases to python3 in one batch and skip when it is not available. The other tests need no Python
 * and pin lexemes, repeated keys, limits, refusals and truth values.
 */
#include "app/core/json.h"

#include "foundation/python_oracle.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kelvoro::json {
namespace {

using namespace std::string_view_literals;

// What Python's json.loads makes of a parsed value: integers stay exact, every other number
// becomes a float. dump() of the result must equal json.dumps(json.loads(text), ...).
Value as_python_reads_it(const Value& v) {
    switch (v.type()) {
    case Value::Type::number: {
        const Number& n = v.as_number();
        // A fraction or an exponent makes a Python float, so the number is written again from its
        // double: 2.5E+3 becomes 2500.0 and 1E-7 becomes 1e-07. Dumping the parsed value itself
        // would keep the source spelling.
        if (!n.is_integer_lexeme()) {
            return Value(n.to_double());
        }
        // Going through int64 turns the lexeme -0 into 0, as Python's int does. An integer that
        // does not fit, such as 123456789012345678901234567890, falls through and keeps its
        // lexeme, which already is its exact text.
        if (const std::optional<std::int64_t> i = n.to_int64()) {
            return Value(*i);
        }
        return v;
    }
    case Value::Type::array: {
        Array out;
        for (const Value& item : v.as_array()) {
            out.push_back(as_python_reads_it(item));
        }
        return Value(std::move(out));
    }
    case Value::Type::object: {
        Object out;
        for (const auto& [key, item] : v.as_object()) {
            // push_back does not merge repeated keys. None can occur here, because the value comes
            // from parse, which has already left one member for each key.
            out.push_back(key, as_python_reads_it(item));
        }
        return Value(std::move(out));
    }
    default:
        return v;
    }
}

std::string python_style_dump(std::string_view text, const DumpOptions& options) {
    // A refused text leaves this function as JsonParseError, which the mutation test relies on to
    // record a refusal.
    return dump(as_python_reads_it(parse(text)), options);
}

struct DumpCase {
    const char* name;
    const char* text;
    // The table fills this by position: indent, sort_keys, separators, ensure_ascii. So {2, true,
    // std::nullopt, true} means two spaces of indent, sorted keys, default separators and escaped
    // non-ASCII characters.
    DumpOptions options;
    const char* expected; // json.dumps(json.loads(text), ...) of Python 3.11
};

// Several rows sit on borders. Floats change to exponent form at 1e16 and below 0.0001. Indent 0
// still breaks lines, while no indent gives a single line. An explicit ", " separator leaves a
// space before each line break, which the default with indent does not. Sorted keys follow code
// points, so U+FB00 comes before U+1F600; comparing UTF-16 units would put the surrogate 0xD83D
// first and reverse them.
const DumpCase DUMP_CASES[] = {
    {"scalars",
     R"J([null, true, false, 0, -1, 123456789012345678901234567890, -98765432109876543210, "x", ""])J",
     {std::nullopt, false, std::nullopt, true},
     "[null, true, false, 0, -1, 123456789012345678901234567890, -98765432109876543210, \"x\", \"\"]"},
    {"floats",
     R"J([1e15, 1e16, 1e17, 9999999999999998.0, 123456789012345.67, -0.0, 1e-05, 0.0001, 0.1, 5e-324, 1.7976931348623157e308, 100, 100.0, 2.5E+3, 1E-7, 0.30000000000000004, 187.44])J",
     {std::nullopt, false, std::nullopt, true},
     "[1000000000000000.0, 1e+16, 1e+17, 9999999999999998.0, 123456789012345.67, -0.0, 1e-05, 0.0001, 0.1, "
     "5e-324, 1.7976931348623157e+308, 100, 100.0, 2500.0, 1e-07, 0.30000000000000004, 187.44]"},
    {"floats indented",
     R"J({"price": 187.44, "tiny": 1e-05, "big": 1e16, "zero": -0.0})J",
     {2, false, std::nullopt, true},
     "{\n"
     "  \"price\": 187.44,\n"
     "  \"tiny\": 1e-05,\n"
     "  \"big\": 1e+16,\n"
     "  \"zero\": -0.0\n"
     "}"},
    {"non-ASCII escaped",
     R"J({"ключ": "значение", "emoji": "😀", "é": "\u00e9", "cjk": "中文", "nbsp": "\u00a0"})J",
     {std::nullopt, false, std::nullopt, true},
     "{\"\\u043a\\u043b\\u044e\\u0447\": \"\\u0437\\u043d\\u0430\\u0447\\u0435\\u043d\\u0438\\u0435\", "
     "\"emoji\": \"\\ud83d\\ude00\", \"\\u00e9\": \"\\u00e9\", \"cjk\": \"\\u4e2d\\u6587\", \"nbsp\": "
     "\"\\u00a0\"}"},
    {"non-ASCII raw",
     R"J({"ключ": "значение", "emoji": "😀", "é": "\u00e9", "cjk": "中文", "nbsp": "\u00a0"})J",
     {std::nullopt, false, std::nullopt, false},
     "{\"ключ\": \"значение\", \"emoji\": \"😀\", \"é\": \"é\", \"cjk\": \"中文\", \"nbsp\": \"\u00a0\"}"},
    {"control characters",
     R"J(["\u0000\u0001\u001f\u007f", "\b\f\n\r\t", "\"\\/", "\u2028\u2029", "\ud83d\ude00\udbff\udfff"])J",
     {std::nullopt, false, std::nullopt, true},
     "[\"\\u0000\\u0001\\u001f\\u007f\", \"\\b\\f\\n\\r\\t\", \"\\\"\\\\/\", \"\\u2028\\u2029\", "
     "\"\\ud83d\\ude00\\udbff\\udfff\"]"},
    {"control characters raw",
     R"J(["\u0000\u0001\u001f\u007f", "\b\f\n\r\t", "\"\\/", "\u2028\u2029"])J",
     {std::nullopt, false, std::nullopt, false},
     "[\"\\u0000\\u0001\\u001f\177\", \"\\b\\f\\n\\r\\t\", \"\\\"\\\\/\", \"\u2028\u2029\"]"},
    {"nested empties compact",
     R"J({"a": [], "b": {}, "c": [[], {}], "d": [{"e": []}], "f": [[[]]]})J",
     {std::nullopt, false, std::nullopt, true},
     "{\"a\": [], \"b\": {}, \"c\": [[], {}], \"d\": [{\"e\": []}], \"f\": [[[]]]}"},
    {"nested empties indent 2",
     R"J({"a": [], "b": {}, "c": [[], {}], "d": [{"e": []}], "f": [[[]]]})J",
     {2, false, std::nullopt, true},
     "{\n"
     "  \"a\": [],\n"
     "  \"b\": {},\n"
     "  \"c\": [\n"
     "    [],\n"
     "    {}\n"
     "  ],\n"
     "  \"d\": [\n"
     "    {\n"
     "      \"e\": []\n"
     "    }\n"
     "  ],\n"
     "  \"f\": [\n"
     "    [\n"
     "      []\n"
     "    ]\n"
     "  ]\n"
     "}"},
    {"indent 0",
     R"J({"a": [1, 2], "b": {}})J",
     {0, false, std::nullopt, true},
     "{\n"
     "\"a\": [\n"
     "1,\n"
     "2\n"
     "],\n"
     "\"b\": {}\n"
     "}"},
    {"indent 4",
     R"J({"a": [1, {"b": null}], "c": "d"})J",
     {4, false, std::nullopt, true},
     "{\n"
     "    \"a\": [\n"
     "        1,\n"
     "        {\n"
     "            \"b\": null\n"
     "        }\n"
     "    ],\n"
     "    \"c\": \"d\"\n"
     "}"},
    {"empty containers at top", R"J([])J", {2, false, std::nullopt, true}, "[]"},
    {"empty object at top", R"J({})J", {2, false, std::nullopt, true}, "{}"},
    {"scalar at top", R"J("text")J", {2, false, std::nullopt, true}, "\"text\""},
    {"sort keys",
     R"J({"b": 1, "a": {"d": 2, "c": 3}, "A": 0, "é": 1, "z": 2, "😀": 3, "ﬀ": 4, "": 5, "aa": 6, "a\u0000": 7})J",
     {2, true, std::nullopt, true},
     "{\n"
     "  \"\": 5,\n"
     "  \"A\": 0,\n"
     "  \"a\": {\n"
     "    \"c\": 3,\n"
     "    \"d\": 2\n"
     "  },\n"
     "  \"a\\u0000\": 7,\n"
     "  \"aa\": 6,\n"
     "  \"b\": 1,\n"
     "  \"z\": 2,\n"
     "  \"\\u00e9\": 1,\n"
     "  \"\\ufb00\": 4,\n"
     "  \"\\ud83d\\ude00\": 3\n"
     "}"},
    {"sort keys compact",
     R"J({"b": 1, "a": {"d": 2, "c": 3}, "A": 0, "é": 1, "z": 2, "😀": 3, "ﬀ": 4})J",
     {std::nullopt, true, std::nullopt, true},
     "{\"A\": 0, \"a\": {\"c\": 3, \"d\": 2}, \"b\": 1, \"z\": 2, \"\\u00e9\": 1, \"\\ufb00\": 4, "
     "\"\\ud83d\\ude00\": 3}"},
    {"compact separators",
     R"J({"token": "abc", "list": [1, 2.5, {"k": "ü"}]})J",
     {std::nullopt, true, std::pair<std::string, std::string>{",", ":"}, true},
     "{\"list\":[1,2.5,{\"k\":\"\\u00fc\"}],\"token\":\"abc\"}"},
    {"separators with indent",
     R"J({"a": 1, "b": [1, 2]})J",
     {2, false, std::pair<std::string, std::string>{", ", ": "}, true},
     "{\n"
     "  \"a\": 1, \n"
     "  \"b\": [\n"
     "    1, \n"
     "    2\n"
     "  ]\n"
     "}"},
    {"duplicate keys",
     R"J({"a": 1, "b": 2, "a": 3, "c": {"x": 1, "x": [2]}})J",
     {std::nullopt, false, std::nullopt, true},
     "{\"a\": 3, \"b\": 2, \"c\": {\"x\": [2]}}"},
    {"deep nesting",
     R"J([[[[["x", {"y": [1]}]]]]])J",
     {2, false, std::nullopt, true},
     "[\n"
     "  [\n"
     "    [\n"
     "      [\n"
     "        [\n"
     "          \"x\",\n"
     "          {\n"
     "            \"y\": [\n"
     "              1\n"
     "            ]\n"
     "          }\n"
     "        ]\n"
     "      ]\n"
     "    ]\n"
     "  ]\n"
     "]"},
    {"settings",
     R"J({"window_y": null, "theme": "dark", "recent_symbols": ["AAPL", "BRK.B"], "live_timeout_seconds": 12.0, "splitter_positions": [], "cache_days_max": 3650})J",
     {2, true, std::nullopt, true},
     "{\n"
     "  \"cache_days_max\": 3650,\n"
     "  \"live_timeout_seconds\": 12.0,\n"
     "  \"recent_symbols\": [\n"
     "    \"AAPL\",\n"
     "    \"BRK.B\"\n"
     "  ],\n"
     "  \"splitter_positions\": [],\n"
     "  \"theme\": \"dark\",\n"
     "  \"window_y\": null\n"
     "}"},
};

// Runs without Python, so the expected strings are checked even where the differential tests skip.
TEST(JsonDump, MatchesPythonGoldenTable) {
    for (const DumpCase& c : DUMP_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(python_style_dump(c.text, c.options), c.expected);
    }
}

// Cases as records for the python3 script: fields split by 0x1F, records ended by 0x1E.
std::string encode_for_python(const std::string& text, const DumpOptions& o) {
    // An absent indent is sent as an empty field, because 0 is an indent of its own. The script
    // tests the field's text, and "0" is a non-empty string, so it still reaches int() instead of
    // becoming None.
    std::string r = o.indent ? std::to_string(*o.indent) : "";
    r += '\x1f';
    r += o.sort_keys ? "1" : "0";
    r += '\x1f';
    r += o.ensure_ascii ? "1" : "0";
    r += '\x1f';
    // Both branches give the same number of fields. Without separators two empty fields take their
    // place, so the text stays the seventh, where the script expects it.
    if (o.separators) {
        r += "1";
        r += '\x1f';
        r += o.separators->first;
        r += '\x1f';
        r += o.separators->second;
    } else {
        r += "0";
        r += '\x1f';
        r += '\x1f';
    }
    r += '\x1f';
    // The text goes in unescaped and last. A 0x1F inside it would survive, as the script stops
    // splitting after six separators, but a 0x1E would end the record early. JSON strings must
    // escape control characters, so the valid documents sent here contain neither byte.
    r += text;
    r += '\x1e';
    return r;
}

// Writes one json.dumps result for each record, in input order, which lets the caller pair them by
// index. The [:-1] drops the empty piece after the last terminator. 0x1E can also end a result,
// because json.dumps escapes control characters even with ensure_ascii off. Both files are opened
// in binary mode, so line breaks in indented output pass unchanged.
const char* const DUMPS_SCRIPT = R"PY(
import sys, json
data = open(sys.argv[1], 'rb').read().decode('utf-8')
out = []
for record in data.split('\x1e')[:-1]:
    indent, sort_keys, ensure_ascii, has_seps, item_sep, key_sep, text = record.split('\x1f', 6)
    out.append(json.dumps(json.loads(text),
                          indent=int(indent) if indent else None,
                          sort_keys=sort_keys == '1',
                          ensure_ascii=ensure_ascii == '1',
                          separators=(item_sep, key_sep) if has_seps == '1' else None))
open(sys.argv[2], 'wb').write(''.join(s + '\x1e' for s in out).encode('utf-8'))
)PY";

// Runs all cases in a single python3 process. An empty result for a non-empty batch means that the
// run gave no output, so callers compare the sizes before they index into the results.
std::vector<std::string> python_dumps(const std::vector<std::pair<std::string, DumpOptions>>& cases) {
    std::string input;
    for (const auto& [text, options] : cases) {
        input += encode_for_python(text, options);
    }
    const std::optional<std::string> output = testing::run_python3(DUMPS_SCRIPT, input);
    std::vector<std::string> results;
    if (!output) {
        return results;
    }
    std::size_t start = 0;
    // Each search starts just behind the last terminator. For the bytes a, 0x1E, b, 0x1E, start
    // moves from 0 to 2 to 4 and the results are a and b; text behind the final terminator would
    // be left out.
    for (std::size_t end = output->find('\x1e'); end != std::string::npos;
         end = output->find('\x1e', start)) {
        results.push_back(output->substr(start, end - start));
        start = end + 1;
    }
    return results;
}

TEST(JsonDumpDifferential, GoldenTableAgreesWithPython) {
    if (!testing::python3_available()) {
        GTEST_SKIP() << "python3 is not on PATH; the golden table still applies";
    }
    std::vector<std::pair<std::string, DumpOptions>> cases;
    for (const DumpCase& c : DUMP_CASES) {
        cases.emplace_back(c.text, c.options);
    }
    // These are the interpreter's own answers, not the table's strings. When this test and the
    // golden one both pass, the table also agrees with the installed Python.
    const std::vector<std::string> expected = python_dumps(cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(DUMP_CASES[i].name);
        EXPECT_EQ(python_style_dump(cases[i].first, cases[i].second), expected[i]);
    }
}

// Random documents: every kind of character, doubles of every magnitude, wide objects with
// repeated keys, through each option set.
class RandomDocument {
public:
    // A fixed seed repeats the same documents in each run of a build, so a failure can be
    // reproduced. The generator's state runs through all the methods, and one extra draw changes
    // everything after it.
    explicit RandomDocument(std::uint64_t seed) : _random(seed) {}

    Value value(int depth) {
        // Kinds 5 and 6 are the containers. The root has depth 0, and from depth 4 on the modulus
        // is 5, so only scalars are drawn there. This ends the recursion, with containers at
        // depths 0 to 3.
        const int kind = static_cast<int>(_random() % (depth > 3 ? 5 : 7));
        switch (kind) {
        case 0:
            return Value();
        case 1:
            return Value(_random() % 2 == 0);
        case 2:
            return _number();
        // Two of the kinds give text, which makes strings twice as likely as any other single
        // kind.
        case 3:
        case 4:
            return Value(text());
        case 5: {
            Array a;
            // n is drawn once, before the loop, so an array gets 0 to 5 items.
            for (std::uint64_t i = 0, n = _random() % 6; i < n; ++i) {
                a.push_back(value(depth + 1));
            }
            return Value(std::move(a));
        }
        default: {
            Object o;
            // Now and then wide enough for the hashed lookup, with repeated keys.
            const std::uint64_t n = _random() % 8 == 0 ? 20 + _random() % 30 : _random() % 6;
            for (std::uint64_t i = 0; i < n; ++i) {
                // About a quarter of the keys come from k0 to k9, so that repeats are likely in a
                // wide object. set replaces the value of a key that is already there, which makes
                // n an upper bound for the member count. text() may also return an empty key.
                o.set(_random() % 4 == 0 ? "k" + std::to_string(_random() % 10) : text(), value(depth + 1));
            }
            return Value(std::move(o));
        }
        }
    }

    // Joins 0 to 7 code points, each from one of six ranges, so that characters needing escapes
    // and UTF-8 forms of one to four bytes all come up. The ranges together cover every code point
    // except the surrogates.
    std::string text() {
        std::string s;
        for (std::uint64_t i = 0, n = _random() % 8; i < n; ++i) {
            char32_t cp = 0;
            switch (_random() % 6) {
            case 0:
                // 0x00 to 0x1F, which JSON must escape whatever ensure_ascii says.
                cp = static_cast<char32_t>(_random() % 0x20);
                break;
            case 1:
                // 0x7F to 0xFF, which crosses the border between one and two UTF-8 bytes at 0x80.
                cp = static_cast<char32_t>(0x7F + _random() % 0x81);
                break;
            case 2:
                // The highest result is 0x100 + 0xD6FF = 0xD7FF, the last code point before the
                // surrogates. The next range starts behind them at 0xE000. A surrogate would
                // become invalid UTF-8, which dump refuses.
                cp = static_cast<char32_t>(0x100 + _random() % 0xD700);
                break;
            case 3:
                cp = static_cast<char32_t>(0xE000 + _random() % 0x2000);
                break;
            case 4:
                // 0x10000 to 0x10FFFF, the characters that need a surrogate pair when escaped.
                cp = static_cast<char32_t>(0x10000 + _random() % 0x100000);
                break;
            default:
                cp = static_cast<char32_t>(0x20 + _random() % 0x5F);
                break;
            }
            append_utf8(s, cp);
        }
        return s;
    }

private:
    // Does not check cp: the caller must pass no surrogate and nothing above 0x10FFFF, which the
    // ranges in text() ensure.
    static void append_utf8(std::string& s, char32_t cp) {
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // The lead byte takes the top four bits and the two others six bits each. U+20AC gives
            // 0xE0 | 2 = 0xE2, then 0x80 | 0x02 = 0x82, then 0x80 | 0x2C = 0xAC.
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    Value _number() {
        switch (_random() % 4) {
        case 0:
            // All 64 bits are read as a signed number, so both signs occur and most values are
            // close to the full width.
            return Value(static_cast<std::int64_t>(_random()));
        case 1: {
            // Random bits make every exponent equally likely, so values run from subnormal to near
            // the largest double, which a draw from a numeric range would hardly reach. An
            // exponent of all ones means NaN or infinity; dump refuses those, so 0.5 takes their
            // place.
            double d = std::bit_cast<double>(_random());
            return Value(std::isfinite(d) ? d : 0.5);
        }
        case 2:
            // Amounts from 0.0 to 9999.99 with at most two decimals, where the shortest text that
            // reads back matters.
            return Value(static_cast<double>(_random() % 1000000) / 100.0);
        default:
            // The remainder is cast to int before 20 is taken off, as the unsigned value would
            // wrap instead of going negative. Exponents run from -20 to 19 and so cross both
            // points where the output changes to exponent form.
            return Value(std::pow(10.0, static_cast<double>(static_cast<int>(_random() % 40) - 20)));
        }
    }

    std::mt19937_64 _random;
};

TEST(JsonDumpDifferential, RandomDocumentsAgreeWithPython) {
    if (!testing::python3_available()) {
        GTEST_SKIP() << "python3 is not on PATH";
    }
    // The empty braces take the defaults of DumpOptions, which have to match those of json.dumps.
    const DumpOptions option_sets[] = {
        {},
        {2, true, std::nullopt, true},
        {std::nullopt, true, std::pair<std::string, std::string>{",", ":"}, true},
        {4, false, std::nullopt, false},
        {std::nullopt, false, std::nullopt, false},
    };
    RandomDocument generator(77);
    std::vector<std::pair<std::string, DumpOptions>> cases;
    std::vector<Value> values;
    for (int i = 0; i < 400; ++i) {
        values.push_back(generator.value(0));
        // Python reads this compact dump and writes it again under each option set. The comparison
        // therefore covers this first dump too, since a value changed here would come back
        // different from Python.
        const std::string compact = dump(values.back());
        for (const DumpOptions& o : option_sets) {
            cases.emplace_back(compact, o);
        }
    }
    const std::vector<std::string> expected = python_dumps(cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each document was pushed once for every option set in a row, so the division leads back
        // to it. With five sets, case 12 is document 12 / 5 = 2 under the set at index 2.
        const Value& v = values[i / std::size(option_sets)];
        ASSERT_EQ(dump(v, cases[i].second), expected[i]) << "document " << i / std::size(option_sets);
        // What we write reads back as the same value (in the same order unless sorted).
        if (!cases[i].second.sort_keys) {
            ASSERT_EQ(parse(expected[i]), v);
        }
    }
}

// Mutated documents: we must accept exactly what Python's json.loads accepts, apart from the
// documented refusals (NaN and Infinity literals, numbers beyond the double range, lone
// surrogates), and read the same value.
TEST(JsonReadDifferential, AcceptsWhatPythonAcceptsOnMutatedInput) {
    if (!testing::python3_available()) {
        GTEST_SKIP() << "python3 is not on PATH";
    }
    // All seeds are valid before the edits. They cover each kind of value, the string escapes, raw
    // characters of two, three and four UTF-8 bytes, white space around the document and a
    // repeated key.
    const std::string seeds[] = {
        R"({"a": [1, 2.5, -0.0, 1e5, true, false, null], "b": {"c": "d\u00e9"}, "": ""})",
        R"([{"val": 383285000000, "fy": 2023}, "x\"\\\/\b\f\n\r\t", 0.1, -12E-3])",
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\", {\"k\": [[], {}]}]",
        R"(  {"k1": 1, "k2": 2, "k1": 3}  )",
    };
    const std::string pieces[] = {"{",    "}",        "[",     "]",    ",",    ":",        "\"",
                                  "\\",   " ",        "\n",    "0",    "1",    "9",        ".",
                                  "e",    "E",        "+",     "-",    "true", "null",     "\\u",
                                  "d800", "00e9",     "\xC3",  "\xA9", "\xFF", "\xE2\x82", "\xEF\xBB\xBF",
                                  "NaN",  "Infinity", "1e999", "\t",   "\x01", "a"};
    std::mt19937_64 random(9);
    std::vector<std::string> texts;
    std::string input;
    for (int i = 0; i < 4000; ++i) {
        std::string t = seeds[random() % std::size(seeds)];
        for (std::uint64_t edits = 1 + random() % 2; edits > 0; --edits) {
            // The position may equal the size. insert then appends, and erase and replace accept
            // it with nothing to remove; one further would throw std::out_of_range. Positions
            // count bytes, so an edit can also split a multi-byte character.
            const std::size_t at = random() % (t.size() + 1);
            switch (random() % 3) {
            case 0:
                t.insert(at, pieces[random() % std::size(pieces)]);
                break;
            case 1:
                t.erase(at, 1 + random() % 3);
                break;
            default:
                t.replace(at, 1, pieces[random() % std::size(pieces)]);
                break;
            }
        }
        // Edited text can contain line feeds and control bytes, so no terminator is free to end it
        // and its byte count goes in front: [1] is sent as 3, a line feed and [1]. This has to
        // come before the move below, which gives up the contents of t.
        input += std::to_string(t.size()) + "\n" + t;
        texts.push_back(std::move(t));
    }
    // Answers one line for each text: A followed by json.dumps of the value, or R for a refusal.
    // The parse_constant and parse_float hooks raise where Python alone would accept NaN or turn
    // 1e999 into infinity. check_strings encodes every string, which fails on a lone surrogate.
    // json.dumps escapes line feeds inside strings, so one answer never spreads over two lines.
    const char* script = R"PY(
import sys, json, math
data = open(sys.argv[1], 'rb').read()
pos, out = 0, []
def refuse_constant(name):
    raise ValueError(name)
def finite_float(text):
    value = float(text)
    if math.isinf(value):
        raise ValueError(text)
    return value
def check_strings(v):
    if isinstance(v, str):
        v.encode('utf-8')
    elif isinstance(v, list):
        for item in v:
            check_strings(item)
    elif isinstance(v, dict):
        for key, item in v.items():
            check_strings(key)
            check_strings(item)
while pos < len(data):
    nl = data.index(b'\n', pos)
    n = int(data[pos:nl])
    raw = data[nl + 1:nl + 1 + n]
    pos = nl + 1 + n
    try:
        v = json.loads(raw.decode('utf-8'), parse_constant=refuse_constant, parse_float=finite_float)
        check_strings(v)
        out.append('A' + json.dumps(v))
    except (ValueError, UnicodeError, RecursionError):
        out.append('R')
open(sys.argv[2], 'w', encoding='ascii').write('\n'.join(out) + '\n')
)PY";
    const std::optional<std::string> output = testing::run_python3(script, input);
    ASSERT_TRUE(output.has_value());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl = output->find('\n'); nl != std::string::npos; nl = output->find('\n', start)) {
        lines.push_back(output->substr(start, nl - start));
        start = nl + 1;
    }
    ASSERT_EQ(lines.size(), texts.size());
    int accepted = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // R stands unless both parse and dump succeed. Only JsonParseError counts as a refusal;
        // any other exception leaves the test body and fails the test.
        std::string ours = "R";
        try {
            ours = "A" + python_style_dump(texts[i], {});
            ++accepted;
        } catch (const JsonParseError&) {
        }
        ASSERT_EQ(ours, lines[i]) << "input: " << texts[i];
    }
    // The mutations must leave a fair share of valid documents, or the comparison says little.
    EXPECT_GT(accepted, 300) << accepted;
}

TEST(JsonRead, KeepsNumberLexemesAndMemberOrder) {
    // The text is already spaced the way dump writes by default and has no repeated key, so the
    // last check can expect it back byte for byte. 2e-400 is too small for a double but is still
    // accepted and keeps its lexeme.
    const std::string text =
        R"({"z": 1.50, "a": [1E5, -0, 0.1000000000000000000001, 123456789012345678901234567890, -0.0, 2e-400],)"
        R"( "m": 187.44})";
    const Value v = parse(text);
    const Object& o = v.as_object();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o.members()[0].first, "z");
    EXPECT_EQ(o.members()[1].first, "a");
    EXPECT_EQ(o.members()[2].first, "m");
    EXPECT_EQ(o.at("z").as_number().text, "1.50");
    const Array& a = o.at("a").as_array();
    const char* lexemes[] = {"1E5",  "-0",    "0.1000000000000000000001", "123456789012345678901234567890",
                             "-0.0", "2e-400"};
    ASSERT_EQ(a.size(), std::size(lexemes));
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].as_number().text, lexemes[i]);
    }
    EXPECT_EQ(dump(v), text);
}

TEST(JsonRead, NumberLexemeAtEveryPosition) {
    // The lexeme is taken from the input around the lexer's look-ahead: at the very end, before
    // white space and before each closing bracket.
    const char* texts[] = {"7",         "-12.5e+3",   " 42 ", "[3]",     "[3,4]",
                           "{\"a\":5}", "{\"a\":5 }", "[0]",  "[-0.0\n]"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        const Value v = parse(t);
        std::string numbers;
        if (v.is_array()) {
            for (const Value& item : v.as_array()) {
                numbers += item.as_number().text + ";";
            }
        } else if (v.is_object()) {
            numbers = v.as_object().at("a").as_number().text + ";";
        } else {
            numbers = v.as_number().text + ";";
        }
        // Finds the expected lexemes without the parser, by collecting runs of characters that may
        // occur in a number. The inputs must not use such characters elsewhere: a key named e
        // would be taken for a number, which is why the key is a.
        std::string expected;
        std::string current;
        // The terminating NUL is handled like any other separator before the loop ends. Otherwise
        // a number at the very end, as in "7", would stay in current and never reach expected.
        for (const char* p = t;; ++p) {
            const char c = *p;
            if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
                current.push_back(c);
            } else if (!current.empty()) {
                expected += current + ";";
                current.clear();
            }
            if (c == '\0') {
                break;
            }
        }
        EXPECT_EQ(numbers, expected);
    }
}

TEST(JsonRead, DuplicateKeysLastValueAtFirstPosition) {
    // Wide enough that the hashed lookup is in use.
    std::string text = "{";
    // Each key's number is also its position and its value. The two repeats added below must then
    // change the values at 5 and 39 and leave the size at 40.
    for (int i = 0; i < 40; ++i) {
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    }
    text += "\"k5\": \"last\", \"k39\": null}";
    const Object o = parse(text).as_object();
    ASSERT_EQ(o.size(), 40u);
    EXPECT_EQ(o.members()[5].first, "k5");
    EXPECT_EQ(o.members()[5].second, Value("last"));
    EXPECT_TRUE(o.members()[39].second.is_null());
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const Value* found = o.find("k" + std::to_string(i));
        ASSERT_NE(found, nullptr);
        // Compares addresses, so the lookup must lead to the very member in the list and not
        // merely to an equal value.
        EXPECT_EQ(found, &o.members()[static_cast<std::size_t>(i)].second);
    }
    EXPECT_EQ(o.find("k40"), nullptr);
    EXPECT_EQ(o.find(""), nullptr);
}

struct BadInput {
    const char* name;
    // Carries its own length, so that a row can contain a NUL byte. The last row needs the sv
    // suffix for this, as a conversion from a plain literal would stop at the NUL and leave the
    // valid document {}.
    std::string_view text;
};

// The scalar after the byte-order mark is a literal of its own, because \xBF1 would be read as one
// longer hex escape. Among the byte rows, C0 AF and E0 80 AF are overlong forms of a slash, ED A0
// 80 would decode to U+D800 and F4 90 80 80 to U+110000.
const BadInput BAD_INPUTS[] = {
    {"empty", ""},
    {"blank", " \n\t "},
    {"byte-order mark", "\xEF\xBB\xBF{}"},
    {"byte-order mark before a scalar", "\xEF\xBB\xBF"
                                        "1"},
    {"overlong encoding in a string", "[\"\xC0\xAF\"]"},
    {"overlong three-byte form", "[\"\xE0\x80\xAF\"]"},
    {"encoded surrogate", "[\"\xED\xA0\x80\"]"},
    {"beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]"},
    {"invalid lead byte", "[\"\xF5\x80\x80\x80\"]"},
    {"truncated sequence at the end", "[\"a\"] \xE2\x82"},
    {"stray continuation byte outside strings", "[1]\x80"},
    {"Latin-1 text", "[\"caf\xE9\"]"},
    {"lone high surrogate escape", R"(["\ud800"])"},
    {"lone low surrogate escape", R"(["\udc00x"])"},
    {"raw control character in a string", "[\"a\x01\"]"},
    {"raw line feed in a string", "[\"a\nb\"]"},
    {"trailing comma in an array", "[1,]"},
    {"trailing comma in an object", "{\"a\":1,}"},
    {"single quotes", "['a']"},
    {"comment", "[1] // note"},
    {"NaN literal", "[NaN]"},
    {"Infinity literal", "[Infinity]"},
    {"leading zero", "[01]"},
    {"bare point", "[1.]"},
    {"leading point", "[.5]"},
    {"plus sign", "[+1]"},
    {"hexadecimal", "[0x10]"},
    {"number beyond double range", "[1e400]"},
    {"two documents", "1 2"},
    {"unterminated string", "[\"abc"},
    {"unterminated array", "[1, 2"},
    {"unquoted key", "{a: 1}"},
    {"missing colon", "{\"a\" 1}"},
    {"bad escape", R"(["\x41"])"},
    {"short unicode escape", R"(["\u12"])"},
    {"NUL byte after the document", "{}\0"sv},
};

TEST(JsonRead, RefusesMalformedInput) {
    for (const BadInput& b : BAD_INPUTS) {
        SCOPED_TRACE(b.name);
        EXPECT_THROW(parse(b.text), JsonParseError);
    }
}

TEST(JsonRead, MessagesNeverQuoteTheInput) {
    // Each input places the marker word right where parsing fails: after a finished string, in a
    // bad literal, behind a number, next to invalid UTF-8 and before a raw control character.
    const std::string_view inputs[] = {
        "{\"api_key\": \"SECRETVALUE\" SECRETVALUE}", "[\"SECRETVALUE\", tSECRETVALUE]", "[1e400SECRETVALUE]",
        "{\"SECRETVALUE\": \"\xC0\xAFSECRETVALUE\"}", "[\"SECRETVALUE\x01\"]",
    };
    for (std::string_view input : inputs) {
        SCOPED_TRACE(std::string(input));
        try {
            parse(input);
            // Reached only when parse returns normally; without it an accepted input would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const JsonParseError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
            EXPECT_LT(message.size(), 80u) << message;
        }
    }
}

TEST(JsonRead, AcceptsWhatPythonAccepts) {
    // The second text is what dump writes by default. Escapes come back in lower case and \/ as a
    // plain slash, whereas the number -0.0e-0 keeps its spelling. EF BF BF is U+FFFF, a
    // noncharacter that is still valid in UTF-8.
    const std::pair<std::string_view, const char*> accepted[] = {
        {" \t\r\n[1] \n", "[1]"},
        {R"("\u00e9\uD83D\uDE00\/")", "\"\\u00e9\\ud83d\\ude00/\""},
        {"\"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBF\"", "\"\\u00e9\\ud83d\\ude00\\uffff\""},
        {R"("a\u0000b")", "\"a\\u0000b\""},
        {"null", "null"},
        {"-0.0e-0", "-0.0e-0"},
        {"{\"\": {\"\": []}}", "{\"\": {\"\": []}}"},
    };
    for (const auto& [text, expected] : accepted) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(dump(parse(text)), expected);
    }
}

// Wraps a single 1 in depth containers of one kind: nested(2, true) gives {"a":{"a":1}}. The
// number itself adds no level, so MAX_DEPTH containers are the deepest accepted document.
std::string nested(std::size_t depth, bool objects) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) {
        s += objects ? "{\"a\":" : "[";
    }
    s += "1";
    s.append(depth, objects ? '}' : ']');
    return s;
}

TEST(JsonRead, NestingIsBoundedAt256) {
    EXPECT_NO_THROW(parse(nested(MAX_DEPTH, false)));
    EXPECT_THROW(parse(nested(MAX_DEPTH + 1, false)), JsonParseError);
    EXPECT_NO_THROW(parse(nested(MAX_DEPTH, true)));
    EXPECT_THROW(parse(nested(MAX_DEPTH + 1, true)), JsonParseError);
    // EXPECT_THROW does not hand over the exception, so the same input is parsed once more to
    // compare its message.
    try {
        parse(nested(MAX_DEPTH + 1, false));
    } catch (const JsonParseError& e) {
        EXPECT_STREQ(e.what(), "JSON nesting deeper than 256");
    }
}

TEST(JsonRead, EightMebibytesOfOpeningBracketsFailCleanly) {
    // 8u << 20 is 8388608 brackets. A parser that recursed for each one would exhaust the stack,
    // so the depth limit has to stop it early.
    EXPECT_THROW(parse(std::string(8u << 20, '[')), JsonParseError);
    EXPECT_THROW(parse(std::string(8u << 20, '{')), JsonParseError);
    std::string objects;
    while (objects.size() < (8u << 20)) {
        // Six bytes that open two levels, so this input stays well formed down to the depth limit.
        // In the run of braces above, the second one already stands where a key or a closing brace
        // has to be.
        objects += "{\"a\":[";
    }
    EXPECT_THROW(parse(objects), JsonParseError);
}

TEST(JsonRead, NumberLexemesIgnoreACommaDecimalLocale) {
    // Copied into a string, because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A null result leaves the current locale as it was, so the skip has nothing to restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/bootstrap generates it)";
    }
    const Value v = parse("[1.5, 2.25e3, 7]");
    const std::string written = dump(Array{Value(0.25), Value(1e16), Value(-1234.5)});
    // The locale belongs to the whole process, so it is restored before the checks and cannot
    // carry over into later tests. Parsing and dumping are done by then, both under the locale
    // with a decimal comma.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(v.as_array()[0].as_number().text, "1.5");
    EXPECT_EQ(v.as_array()[1].as_number().text, "2.25e3");
    EXPECT_EQ(v.as_array()[0].as_number().to_double(), 1.5);
    EXPECT_EQ(written, "[0.25, 1e+16, -1234.5]");
}

TEST(JsonNumber, LexemeQueries) {
    struct Case {
        const char* text;
        bool integer;
        // Empty when the lexeme is not an integer or its value does not fit. 2020.0 has none
        // although its value is whole, and 9223372036854775808 has none because it is one above
        // the largest int64.
        std::optional<std::int64_t> int64;
        double as_double;
    };
    const Case cases[] = {
        {"42", true, 42, 42.0},
        {"-0", true, 0, -0.0},
        {"2020.0", false, std::nullopt, 2020.0},
        {"1e3", false, std::nullopt, 1000.0},
        {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0},
        {"9223372036854775808", true, std::nullopt, 9223372036854775808.0},
        {"1e400", false, std::nullopt, std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Built straight from the text, without parse, which would refuse 1e400 before its
        // conversion to infinity could be tested.
        const Number n{c.text};
        EXPECT_EQ(n.is_integer_lexeme(), c.integer);
        EXPECT_EQ(n.to_int64(), c.int64);
        EXPECT_EQ(n.to_double(), c.as_double);
    }
    // -0.0 equals 0.0, so the comparison in the loop cannot see the sign; signbit can.
    EXPECT_TRUE(std::signbit(Number{"-0"}.to_double()));
}

TEST(JsonValue, CheckedAccessorsRefuseTheWrongType) {
    const Value number = parse("1");
    EXPECT_THROW(number.as_string(), JsonTypeError);
    EXPECT_THROW(number.as_bool(), JsonTypeError);
    EXPECT_THROW(number.as_array(), JsonTypeError);
    EXPECT_THROW(number.as_object(), JsonTypeError);
    EXPECT_THROW(Value("x").as_number(), JsonTypeError);
    // if_string and find answer a wrong type with a null pointer, where the as_ accessors throw.
    EXPECT_EQ(number.if_string(), nullptr);
    EXPECT_EQ(number.find("a"), nullptr);
    const Value object = parse(R"({"a": true})");
    EXPECT_TRUE(object.find("a")->as_bool());
    // A missing key throws JsonTypeError from at, while find returns null for it.
    EXPECT_THROW(object.as_object().at("b"), JsonTypeError);
}

TEST(JsonValue, IntegersAndDoublesAreWrittenExactly) {
    // Includes the lowest int64 and the highest uint64, which a detour through double would round.
    // The double 12.0 keeps its fraction so that it reads back as a float, and raw_number passes
    // 1.10 on with its trailing zero.
    const Array values{Value(0),
                       Value(-7),
                       Value(std::numeric_limits<std::int64_t>::min()),
                       Value(std::numeric_limits<std::uint64_t>::max()),
                       Value(12.0),
                       Value(-0.0),
                       Value(1e16),
                       Value(0.1),
                       Value(true),
                       Value(nullptr),
                       Value::raw_number("1.10")};
    EXPECT_EQ(
        dump(values),
        "[0, -7, -9223372036854775808, 18446744073709551615, 12.0, -0.0, 1e+16, 0.1, true, null, 1.10]");
}

TEST(JsonDump, RefusesNonFiniteAndMalformedNumbers) {
    // Building these values succeeds, and even the non-finite doubles are numbers with a text; the
    // refusal comes from dump. It therefore has to check the text against JSON's number grammar,
    // as 01 and 1,5 show.
    const Value refused[] = {
        Value(std::numeric_limits<double>::quiet_NaN()),
        Value(std::numeric_limits<double>::infinity()),
        Value(-std::numeric_limits<double>::infinity()),
        Value::raw_number("NaN"),
        Value::raw_number("-Infinity"),
        Value::raw_number("1."),
        Value::raw_number(""),
        Value::raw_number("01"),
        Value::raw_number("1,5"),
    };
    for (const Value& v : refused) {
        SCOPED_TRACE(v.as_number().text);
        // Wrapped in an array, so the refusal must also come from inside a container; the block
        // below tries a value at the top.
        EXPECT_THROW(dump(Array{v}), JsonWriteError);
    }
    try {
        dump(Value(std::numeric_limits<double>::quiet_NaN()));
    } catch (const JsonWriteError& e) {
        EXPECT_STREQ(e.what(), "NaN and Infinity cannot be written as JSON");
    }
}

TEST(JsonDump, RefusesInvalidUtf8Text) {
    EXPECT_THROW(dump(Value("caf\xE9")), JsonWriteError);
    // The key is U+D800 in UTF-8 form and the value is fine, so this throws only if keys are
    // checked like string values.
    EXPECT_THROW(dump(Object{{"\xED\xA0\x80", 1}}), JsonWriteError);
    EXPECT_THROW(quote_string("\xC0\xAF", false), JsonWriteError);
}

TEST(JsonDump, QuoteString) {
    EXPECT_EQ(quote_string("a\"b\\c\x7f\xC3\xA9"), "\"a\\\"b\\\\c\\u007f\\u00e9\"");
    EXPECT_EQ(quote_string("a\"b\\c\x7f\xC3\xA9", false), "\"a\\\"b\\\\c\x7f\xC3\xA9\"");
    EXPECT_EQ(quote_string(""), "\"\"");

    // Appending keeps what the buffer already holds and adds quote_string's bytes.
    std::string out = "[";
    append_quoted_string(out, "\xF0\x9F\x9A\x80\x01");
    // U+1F680 lies above 0xFFFF and becomes a surrogate pair. 0x1F680 - 0x10000 = 0xF680; its
    // upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x280, give 0xDE80.
    EXPECT_EQ(out, "[\"\\ud83d\\ude80\\u0001\"");
    append_quoted_string(out, "\xC3\xA9", false);
    // Nothing is put between two appended strings, so commas are up to the caller.
    EXPECT_EQ(out, "[\"\\ud83d\\ude80\\u0001\"\"\xC3\xA9\"");
    EXPECT_THROW(append_quoted_string(out, "\xC0\xAF"), JsonWriteError);
}

TEST(JsonObject, WideObjectEditing) {
    Object o;
    for (int i = 0; i < 100; ++i) {
        o.set("key" + std::to_string(i), Value(i));
    }
    o.set("key50", Value("replaced"));
    EXPECT_EQ(o.size(), 100u);
    EXPECT_EQ(o.members()[50].second, Value("replaced"));
    EXPECT_TRUE(o.erase("key10"));
    EXPECT_FALSE(o.erase("key10"));
    EXPECT_EQ(o.size(), 99u);
    EXPECT_EQ(o.find("key10"), nullptr);
    // Erasing position 10 moves all later members down by one, so key11 now sits at 10. A lookup
    // that kept the old positions would return the wrong member.
    EXPECT_EQ(o.find("key11"), &o.members()[10].second);
    EXPECT_EQ(o.at("key99"), Value(99));

    // The copy needs members and a lookup of its own: key200 must be found in it and stay absent
    // from o. Erasing it again makes the two equal.
    Object copy = o;
    copy.set("key200", Value(200));
    EXPECT_EQ(copy.find("key200")->as_number().text, "200");
    EXPECT_EQ(o.find("key200"), nullptr);
    EXPECT_NE(copy, o);
    EXPECT_TRUE(copy.erase("key200"));
    EXPECT_EQ(copy, o);

    Object moved = std::move(copy);
    // One erase has left 99 members, so key99 is at position 98. The address must lie in the
    // members of moved, not in those of the object it was moved from.
    EXPECT_EQ(moved.find("key99"), &moved.members()[98].second);

    // push_back keeps a repeated key; find answers the first, as before it grew wide.
    Object repeated;
    repeated.push_back("dup", Value(1));
    for (int i = 0; i < 30; ++i) {
        repeated.push_back("k" + std::to_string(i), Value(i));
    }
    repeated.push_back("dup", Value(2));
    EXPECT_EQ(repeated.size(), 32u);
    EXPECT_EQ(*repeated.find("dup"), Value(1));
    // Takes the object from 32 members down to 12. find must still answer the first dup after it
    // has shrunk.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(repeated.erase("k" + std::to_string(i)));
    }
    EXPECT_EQ(*repeated.find("dup"), Value(1));
    // Removes only the first of the two, after which find reaches the second.
    EXPECT_TRUE(repeated.erase("dup"));
    EXPECT_EQ(*repeated.find("dup"), Value(2));
}

TEST(JsonObject, InitializerListKeepsTheFirstPositionOfARepeatedKey) {
    // Unlike push_back, the initializer list merges repeated keys: the 3 replaces the 1 of b,
    // which stays in front of a.
    const Object o{{"b", 1}, {"a", 2}, {"b", 3}};
    EXPECT_EQ(dump(o), "{\"b\": 3, \"a\": 2}");
    EXPECT_EQ(dump(Object{}, {2, false, std::nullopt, true}), "{}");
}

} // namespace
} // namespace kelvoro::json

TEST(JsonTruthy, FollowsPythonTruthValues) {
    struct Case {
        const char* document;
        bool expected;
    };
    // Numbers are judged by their value and not by their spelling: 0e5 is zero despite its
    // exponent, and 1e-400 is false because it underflows to 0.0 as a double, as in Python.
    // Containers count as true once they have a member, even if that member is 0 or null.
    const Case cases[] = {
        {"null", false}, {"false", false},        {"true", true},    {"0", false},
        {"-0.0", false}, {"0e5", false},          {"1e-400", false}, {"2", true},
        {"\"\"", false}, {"\" \"", true},         {"[]", false},     {"[0]", true},
        {"{}", false},   {"{\"a\": null}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const kelvoro::json::Value value = kelvoro::json::parse(c.document);
        EXPECT_EQ(kelvoro::json::truthy(&value), c.expected);
    }
    // A null pointer counts as false, so the result of find can be passed in directly when the key
    // may be missing.
    EXPECT_FALSE(kelvoro::json::truthy(nullptr));
}
