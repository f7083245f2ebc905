/*
 * Builds one catalyst event from a feed item's raw texts and times, or throws and builds none.
 * normalize_event checks the required fields, converts the times, hashes the cleaned values into
 * the event's id and then fills in the optional fields, which may be emptied or shortened but do
 * not cause a refusal. Incoming text passes through valid_utf8, directly or by way of clean_text.
 * The retention reduction comes last because it works on the finished event.
 */
#include "app/catalysts/normalizer.h"

#include "app/core/text.h"
#include "app/net/sha256.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace kelvoro::catalysts {

namespace {

// Python str cannot hold ill-formed UTF-8, and every later stage (the event file's JSON writer
// above all) needs valid text; the replacement form is what a Python decoder would have given.
std::string valid_utf8(std::string_view text) {
    if (text::is_valid_utf8(text)) {
        return std::string(text);
    }
    return text::encode_utf8(text::decode_utf8(text));
}

std::optional<std::string> cleaned_or_none(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string cleaned = clean_text(*text);
    if (cleaned.empty()) {
        return std::nullopt;
    }
    return cleaned;
}

std::optional<std::string> bounded_summary(std::optional<std::string> summary) {
    if (!summary || text::code_point_length(*summary) <= MAX_SUMMARY_CODE_POINTS) {
        return summary;
    }
    // Counting code points and not bytes keeps the cut from splitting a character. A summary of
    // 1000 stays whole, while one of 1001 keeps its first 999 and gains the ellipsis, again 1000.
    // Blanks left at the cut are stripped first, so the result can be shorter.
    std::u32string kept = text::decode_utf8(*summary).substr(0, MAX_SUMMARY_CODE_POINTS - 1);
    std::string cut = text::rstrip(text::encode_utf8(kept));
    cut += "\xe2\x80\xa6";
    return cut;
}

// Each refusal carries the same message, so a caller cannot tell from it which field failed.
[[noreturn]] void refuse() {
    throw std::invalid_argument(std::string(NORMALIZE_REFUSED));
}

core::UtcTime utc_or_refuse(const EventTime& time) {
    const std::optional<core::UtcTime> utc = time.to_utc();
    if (!utc) {
        refuse();
    }
    return *utc;
}

} // namespace

std::optional<core::UtcTime> EventTime::to_utc() const {
    const core::UtcTime utc = core::to_utc(_wall, _offset.value_or(std::chrono::minutes{0}));
    // The range is tested after the offset is applied, since the shift can push a wall time near
    // either end of the calendar out of range.
    if (!core::is_representable(utc)) {
        return std::nullopt;
    }
    return utc;
}

std::string clean_text(std::string_view text) {
    const std::string valid = valid_utf8(text);
    // "  Rate\n  cut " becomes "Rate cut", and text made only of white space becomes empty, which
    // callers treat as absent.
    return text::join(text::split_whitespace(valid), " ");
}

models::CatalystEvent normalize_event(std::string_view source, std::string_view source_url,
                                      const EventTime& published_at, std::string_view title,
                                      const NormalizeOptions& options) {
    std::string clean_source = clean_text(source);
    std::string clean_title = clean_text(title);
    if (clean_source.empty() || clean_title.empty() ||
        !(text::starts_with(source_url, "https://") || text::starts_with(source_url, "http://"))) {
        refuse();
    }
    const core::UtcTime published = utc_or_refuse(published_at);
    // A given receipt time that cannot be represented refuses the whole event and does not fall
    // back to the clock.
    const core::UtcTime received = options.received_at ? utc_or_refuse(*options.received_at)
                                   : options.clock     ? options.clock->now()
                                                       : core::system_utc_clock().now();
    // The address is trimmed but keeps its case and inner characters, so addresses differing only
    // in case give different ids.
    std::string address = text::strip(valid_utf8(source_url));

    // Lower-casing source and title keeps the id stable when a feed changes capitals only. This
    // must be built before the cleaned texts are moved into the event below, and any change to its
    // layout changes the ids of events already seen.
    std::string identity = text::lower(clean_source);
    identity += '|';
    identity += address;
    identity += '|';
    identity += core::to_iso(published);
    identity += '|';
    identity += text::lower(clean_title);

    models::CatalystEvent event;
    event.event_id = net::sha256_hex(identity);
    event.source = std::move(clean_source);
    event.source_url = std::move(address);
    event.published_at = published;
    event.received_at = received;
    event.title = std::move(clean_title);
    // Cleaning comes before bounding, so the limit counts collapsed text and not the feed's
    // padding.
    event.summary = bounded_summary(cleaned_or_none(options.summary));
    event.body = cleaned_or_none(options.body);
    event.retention = valid_utf8(options.retention);
    for (const auto& [key, value] : options.metadata) {
        // emplace keeps the first entry if repairing ill-formed UTF-8 makes two keys equal.
        event.metadata.emplace(valid_utf8(key), valid_utf8(value));
    }
    return event.without_restricted_content();
}

} // namespace kelvoro::catalysts
