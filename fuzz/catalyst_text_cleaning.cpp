// The normaliser's text cleaning on arbitrary bytes: the result is valid UTF-8 with single blanks
// between words, nothing to trim, and cleaning it again changes nothing; an event built from the
// bytes either is refused with the normaliser's message or carries the cleaned texts (the summary
// cut to its bound) and a 64-character identity.
#include "app/catalysts/normalizer.h"
#include "app/core/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvoro;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string cleaned = catalysts::clean_text(input);
    if (!text::is_valid_utf8(cleaned) || catalysts::clean_text(cleaned) != cleaned ||
        text::strip(cleaned) != cleaned || cleaned.find("  ") != std::string::npos) {
        std::abort();
    }
    for (const std::string& word : text::split_whitespace(cleaned)) {
        if (word.empty()) {
            std::abort();
        }
    }

    // The bytes as title, summary and address of one item.
    catalysts::NormalizeOptions options;
    options.received_at = core::UtcTime{core::Microseconds{1'797'271'509'000'000LL}};
    options.summary = std::string(input);
    options.retention = "summary_allowed";
    try {
        const models::CatalystEvent event = catalysts::normalize_event(
            "SEC", std::string("https://www.sec.gov/") + std::string(input), core::parse_iso_utc("2026-12-14T09:30:00-05:00").value(),
            input, options);
        if (event.title != cleaned || event.event_id.size() != 64 || !text::is_valid_utf8(event.source_url) ||
            cleaned.empty() != !event.summary.has_value()) {
            std::abort();
        }
        if (event.summary && *event.summary != cleaned) {
            // Only a long summary differs: a prefix of the cleaned text and an ellipsis, within the bound.
            const std::string_view ellipsis = "\xe2\x80\xa6";
            const std::string& summary = *event.summary;
            if (text::code_point_length(cleaned) <= catalysts::MAX_SUMMARY_CODE_POINTS ||
                text::code_point_length(summary) > catalysts::MAX_SUMMARY_CODE_POINTS ||
                !text::ends_with(summary, ellipsis) ||
                !text::starts_with(cleaned,
                                   std::string_view(summary).substr(0, summary.size() - ellipsis.size()))) {
                std::abort();
            }
        }
    } catch (const std::invalid_argument& error) {
        if (std::string_view(error.what()) != catalysts::NORMALIZE_REFUSED || !cleaned.empty()) {
            std::abort();
        }
    }
    return 0;
}
