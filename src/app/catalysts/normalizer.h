#pragma once
// The one road from a feed item to a catalyst event: texts cleaned, times brought to UTC, a
// content-derived identity stamped, and the retention class applied before the event leaves the
// feed. Stateless; safe on any thread (the feeds call it on their workers).
#include "app/core/clock.h"
#include "app/core/time.h"
#include "app/models/catalyst_event.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::catalysts {

inline constexpr std::string_view NORMALIZE_REFUSED = "Source, URL, and title are required.";
// A cleaned summary longer than this many code points is cut to one less and ends in "…": a
// summary is a line of a list and an alert, and a feed's description is outside input.
inline constexpr std::size_t MAX_SUMMARY_CODE_POINTS = 1000;

// A time as a feed read it: an instant, or a wall time with or without its UTC offset (a wall
// time without one is UTC).
class EventTime {
public:
    EventTime(core::UtcTime instant) : _wall(instant.time_since_epoch()), _offset(std::chrono::minutes{0}) {}
    EventTime(core::ParsedDateTime parsed) : _wall(parsed.wall), _offset(parsed.offset) {}
    // A naive wall time, taken as UTC.
    EventTime(core::LocalTime wall) : _wall(wall) {}

    // The instant in UTC; nullopt when it falls outside years 1 to 9999.
    std::optional<core::UtcTime> to_utc() const;

private:
    core::LocalTime _wall;
    std::optional<std::chrono::minutes> _offset;
};

struct NormalizeOptions {
    // When absent, the clock's current time (the system clock when no clock is given).
    std::optional<EventTime> received_at{};
    std::optional<std::string> summary{};
    std::optional<std::string> body{};
    // "full_text_allowed", "summary_allowed" or "metadata_only"; any other text is kept as given
    // and reduces like "metadata_only".
    std::string retention{models::RETENTION_METADATA_ONLY};
    std::map<std::string, std::string> metadata{};
    const core::UtcClock* clock = nullptr;
};

// Splits at every run of white space (Unicode White_Space and U+001C to U+001F: the no-break
// space, U+2000 to U+200A and U+3000 split words, U+200B does not), drops empty pieces and joins
// with one blank. Ill-formed UTF-8 becomes U+FFFD first, so the event's texts are always valid.
std::string clean_text(std::string_view text);

// Throws std::invalid_argument(NORMALIZE_REFUSED) when the cleaned source or title is empty,
// when the address as passed (before trimming) does not begin with "https://" or "http://"
// (case-sensitive), or when a time leaves years 1 to 9999 once in UTC.
//
// The summary and body are cleaned (an empty result is none); the summary is then bounded by
// MAX_SUMMARY_CODE_POINTS.
//
// event_id: lower-case hex SHA-256 of lower(source) "|" address trimmed "|" ISO UTC publication
// time "|" lower(title); summary, body, receipt time, retention and metadata take no part.
models::CatalystEvent normalize_event(std::string_view source, std::string_view source_url,
                                      const EventTime& published_at, std::string_view title,
                                      const NormalizeOptions& options = {});

} // namespace kelvoro::catalysts
