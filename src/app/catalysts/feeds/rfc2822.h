#pragma once
// Dates of RSS items (RFC 2822 section 3.3 and its obsolete forms as feeds write them):
//   [Day ","] DD Mon YYYY HH:MM[:SS] [zone]
// Day and month names in any letter case; a two-digit year is 1969-2068 (years below 69 are
// 20xx), three digits add 1900; the zone is "+HHMM"/"-HHMM", UT, UTC, GMT, Z, the US zone
// names EST EDT CST CDT MST MDT PST PDT, or AST ADT. "-0000" (an unstated zone), no zone, or an
// unknown zone word is UTC. Anything else, or a field out of range (31 April, hour 24, second 60),
// is unparsable.
#include "app/core/time.h"

#include <optional>
#include <string_view>

namespace kelvoro::feeds {

std::optional<core::UtcTime> parse_rfc2822(std::string_view text);

} // namespace kelvoro::feeds
