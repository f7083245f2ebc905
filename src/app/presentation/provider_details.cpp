/*
 * Turns one request record and a map of timings into a single line of labelled parts. Each record
 * field is read through text_of, which reduces it to a text or nothing, and the missing case then
 * gets its placeholder. Figures are rounded to one decimal before with_unit adds the unit. A
 * failure part, when there is one, is placed between the request's parts and the timings, and all
 * parts are joined last.
 */
#include "app/presentation/provider_details.h"

#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/presentation/failure_texts.h"
#include "app/presentation/time_formats.h"

#include <cmath>
#include <vector>

namespace kelvoro::presentation {

namespace {

constexpr std::string_view NA = "N/A";

std::optional<std::string> text_of(const json::Object& record, std::string_view key) {
    const json::Value* value = record.find(key);
    if (!value || value->is_null())
        return std::nullopt;
    // An empty string counts as missing, so the line shows the placeholder and not a label with
    // nothing after it.
    if (value->is_string())
        return value->as_string().empty() ? std::nullopt : std::optional<std::string>(value->as_string());
    // A number is passed on as the text it carries, without a detour through double. Booleans,
    // arrays and objects fall through to the missing case.
    if (value->is_number())
        return value->as_number().text;
    return std::nullopt;
}

std::string with_unit(const std::optional<std::string>& ms, std::string_view missing) {
    return ms ? *ms + " ms" : std::string(missing);
}

} // namespace

std::string milliseconds_text(double ms) {
    if (!std::isfinite(ms))
        return std::string(NA);
    // Rounding is done on a Decimal, where ties go to the even digit: 2.25 gives "2.2" and 2.75
    // gives "2.8".
    return core::Decimal::from_double_shortest(ms).format_fixed(1);
}

std::string provider_details_text(const ProviderDetailsInputs& in) {
    if (!in.diagnostic || in.diagnostic->empty())
        return std::string(NO_PROVIDER_DETAILS_TEXT);
    const json::Object& record = *in.diagnostic;
    auto plain = [&](std::string_view key, std::string_view missing = NA) {
        return text_of(record, key).value_or(std::string(missing));
    };
    std::optional<std::string> latency;
    // The latency may be a number or a numeric string. If it does not parse, latency stays empty
    // and the part reads "N/A" while the rest of the line is still built.
    if (const std::optional<std::string> raw = text_of(record, "latency_ms")) {
        try {
            latency = core::Decimal::from_text(*raw).format_fixed(1);
        } catch (...) {
        }
    }
    std::string provider_time(NA);
    if (const std::optional<std::string> raw = text_of(record, "provider_timestamp")) {
        if (const std::optional<core::UtcTime> at = core::parse_iso_aware(*raw))
            provider_time = date_time_text(*at) + std::string(ET_SUFFIX);
    }
    // An absent key gives nullopt, not a text, so that each part below can choose its own word for
    // it, "N/A" or "pending".
    auto timing = [&](const char* key) -> std::optional<std::string> {
        const auto it = in.timings.find(key);
        if (it == in.timings.end())
            return std::nullopt;
        return milliseconds_text(it->second);
    };
    // The order is also a position rule: the first eight entries, "winner" to "fallback", take
    // indexes 0 to 7, and the failure part is inserted at index 8, before "local snapshot". Adding
    // or removing an entry among those eight means changing that index too.
    std::vector<std::string> parts{
        "winner " + plain("winning_provider"),
        "latency " + with_unit(latency, NA),
        "provider time " + provider_time,
        "cache " + plain("cache"),
        "circuit " + plain("circuit_state"),
        "rate limit " + plain("rate_limit_state"),
        "class " + plain("delay_class"),
        "fallback " + plain("fallback_reason", "none"),
        "local snapshot " + with_unit(timing("local_sqlite_snapshot_ms"), NA),
        "cached render " + with_unit(timing("cached_render_ms"), NA),
        "quote " + with_unit(timing("quote_latency_ms"), "pending"),
        "history " + with_unit(timing("history_refresh_latency_ms"), "pending"),
    };
    // A failed request says what failed and how, provider by provider.
    if (std::optional<std::string> failed = failure_details_part(*in.diagnostic))
        parts.insert(parts.begin() + 8, std::move(*failed));
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += " \u2022 ";
        text += part;
    }
    return text;
}

} // namespace kelvoro::presentation
