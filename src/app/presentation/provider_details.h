#pragma once
// The Market page's Details line: what the active symbol's latest quote request did (the router's
// record of it) and what that symbol's paints and requests cost. Figures are rounded to a tenth
// of a millisecond; a time is New York time; a missing figure reads "N/A" (or "pending" for a
// request not answered yet) without a unit. Pure: the window passes the record and the timings.
#include "app/core/json.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::presentation {

inline constexpr std::string_view NO_PROVIDER_DETAILS_TEXT = "No provider request details yet.";

struct ProviderDetailsInputs {
    // The router's record of the symbol's latest quote request; empty when none is known.
    const json::Object* diagnostic = nullptr;
    // The symbol's own figures in milliseconds, by the timing record's keys
    // (local_sqlite_snapshot_ms, cached_render_ms, quote_latency_ms, history_refresh_latency_ms).
    std::map<std::string, double> timings{};
};

// A tenth of a millisecond, half to even: 2.583678 gives "2.6", 0 gives "0.0".
std::string milliseconds_text(double ms);

// The parts joined by " • ", or NO_PROVIDER_DETAILS_TEXT without a record.
std::string provider_details_text(const ProviderDetailsInputs& inputs);

} // namespace kelvoro::presentation
