// JSON reader: any bytes either fail with JsonParseError or give a value that the writer turns
// into text that reads back as the same value, in every writer mode that keeps member order.
#include "app/core/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using kelvoro::json::DumpOptions;
using kelvoro::json::Object;
using kelvoro::json::Value;

// Every member must be found at its own position (parsed objects hold no repeated key), which
// exercises the hashed lookup of wide objects.
void check_lookup(const Value& v) {
    if (const Object* o = v.if_object()) {
        for (const auto& member : *o) {
            if (o->find(member.first) != &member.second) {
                std::abort();
            }
            check_lookup(member.second);
        }
    } else if (const auto* a = v.if_array()) {
        for (const Value& item : *a) {
            check_lookup(item);
        }
    }
}

void check_round_trip(const Value& v, const DumpOptions& options) {
    const Value again = kelvoro::json::parse(kelvoro::json::dump(v, options));
    if (!(again == v)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Value v;
    try {
        v = kelvoro::json::parse(text);
    } catch (const kelvoro::json::JsonParseError&) {
        return 0;
    }
    check_lookup(v);
    check_round_trip(v, {});
    check_round_trip(v, {2, false, std::nullopt, false});
    check_round_trip(v, {std::nullopt, false, std::pair<std::string, std::string>{",", ":"}, true});
    // Sorted output reorders members; it must still read back.
    kelvoro::json::parse(kelvoro::json::dump(v, {1, true, std::nullopt, true}));
    return 0;
}
