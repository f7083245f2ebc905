#pragma once
// The window's New York clock texts, one function per form, English month names whatever the
// process locale (the toolkit sets the C locale; these never consult it). Each form exists for
// an instant, converted to New York time, and for a New York wall time already converted.
// Callers append " ET" (ET_SUFFIX) where their text shows the zone.
#include "app/core/time.h"
#include "app/market_calendar/new_york_zone.h"

#include <string>
#include <string_view>

namespace kelvoro::presentation {

inline constexpr std::string_view ET_SUFFIX = " ET";

// 12-hour clock without a leading zero on the hour: "9:05 AM", "12:05 AM", "12:00 PM", "11:30 PM".
std::string clock_12h_text(core::LocalTime new_york_wall);
std::string clock_12h_text(core::UtcTime at, const core::TimeZone& zone = market_calendar::new_york_zone());

// 24-hour clock with seconds ("%H:%M:%S"): "14:03:07", "09:05:00".
std::string clock_24h_text(core::LocalTime new_york_wall);
std::string clock_24h_text(core::UtcTime at, const core::TimeZone& zone = market_calendar::new_york_zone());

// Date and 24-hour time: "2026-12-14 09:30:05".
std::string date_time_text(core::LocalTime new_york_wall);
std::string date_time_text(core::UtcTime at, const core::TimeZone& zone = market_calendar::new_york_zone());

// Month, day without a leading zero, year, " · ", 12-hour time: "Mar 5, 2026 · 9:07 AM".
std::string note_time_text(core::LocalTime new_york_wall);
std::string note_time_text(core::UtcTime at, const core::TimeZone& zone = market_calendar::new_york_zone());

// "%b %d, %I:%M %p": two-digit day and hour, "Mar 05, 09:31 AM".
std::string alert_time_text(core::LocalTime new_york_wall);
std::string alert_time_text(core::UtcTime at, const core::TimeZone& zone = market_calendar::new_york_zone());

} // namespace kelvoro::presentation
