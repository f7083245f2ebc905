#pragma once
// Reading a few members out of a wide JSON document: the whole text is scanned and checked as
// parse() checks it, but only the members a filter accepts are built, so the cost is the scan,
// not the tree (an SEC company-facts document of many MiB of which research reads a few dozen
// concepts).
#include "app/core/json.h"

#include <functional>
#include <span>
#include <string_view>

namespace kelvoro::json {

// Asked for each object member with the keys from the root down to it (array elements add no
// key); false drops the member with everything inside it.
using MemberFilter = std::function<bool(std::span<const std::string_view> path)>;

// As parse(): the same refusals (invalid UTF-8, byte-order mark, NUL, depth, syntax) over the
// whole text, declined members included.
Value parse_filtered(std::string_view text, const MemberFilter& keep);

} // namespace kelvoro::json
