/*
 * Turns upper-case codes and status phrases into readable labels. humanize_event_code reduces its
 * input to A-Z, 0-9 and single underscores, then takes a fixed label or title-cases the words.
 * humanize_status_text cuts a phrase at its first dash separator and passes the head, or its
 * leading words, to humanize_event_code; the rest is appended as written. The two patterns are the
 * only state, each built on first use.
 */
#include "app/alerts/alert_labels.h"

#include "app/core/regex.h"
#include "app/core/text.h"

#include <algorithm>

namespace kelvoro::alerts {

namespace {

bool is_code_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Blanks are required on both sides, so the hyphen in "PRE-MARKET" does not split a phrase.
const core::Regex& status_separator() {
    static const core::Regex pattern("\\s+[-\\x{2014}]\\s+", core::RegexFlags::utf | core::RegexFlags::ucp);
    return pattern;
}

const core::Regex& blanks() {
    static const core::Regex pattern("\\s+", core::RegexFlags::utf | core::RegexFlags::ucp);
    return pattern;
}

bool has_letter(std::string_view value) {
    const std::u32string code_points = text::decode_utf8(value);
    return std::any_of(code_points.begin(), code_points.end(), [](char32_t c) { return text::is_letter(c); });
}

} // namespace

std::string humanize_event_code(std::optional<std::string_view> value) {
    const std::string upper = text::upper(text::strip(value.value_or("")));
    std::string code;
    bool in_run = false;
    // A multi-byte UTF-8 character is several bytes outside A-Z and 0-9; in_run folds them into
    // one underscore.
    for (const char c : upper) {
        if (is_code_character(c)) {
            code += c;
            in_run = false;
        } else if (!in_run) {
            code += '_';
            in_run = true;
        }
    }
    const std::size_t first = code.find_first_not_of('_');
    if (first == std::string::npos) {
        return std::string(MARKET_EVENT_LABEL);
    }
    code = code.substr(first, code.find_last_not_of('_') - first + 1);

    for (const auto& [known, label] : EVENT_LABELS) {
        if (code == known) {
            return std::string(label);
        }
    }
    // Only A-Z, 0-9 and "_" are left: title case over ASCII, as Python's str.title() gives it.
    std::string words;
    words.reserve(code.size());
    bool after_letter = false;
    for (const char c : code) {
        if (c == '_') {
            words += ' ';
            after_letter = false;
        } else if (is_ascii_letter(c)) {
            // Only a letter directly after a letter is lowered, so a digit restarts the capital:
            // "RULE15C" gives "Rule15C".
            words += after_letter ? static_cast<char>(c - 'A' + 'a') : c;
            after_letter = true;
        } else {
            words += c;
            after_letter = false;
        }
    }
    return words;
}

std::string humanize_status_text(std::string_view value) {
    const std::string trimmed = text::strip(value);
    if (trimmed.empty()) {
        return std::string(MARKET_EVENT_LABEL);
    }
    // phrase, head and tail are views, so each return builds its own string.
    const core::Utf8Subject subject(trimmed);
    const std::string_view phrase = subject;
    const std::optional<core::RegexMatch> separator = status_separator().find(phrase);
    const std::string_view head = separator ? phrase.substr(0, separator->begin) : phrase;
    const std::string_view tail = separator ? phrase.substr(separator->begin) : std::string_view{};
    if (text::upper(head) != head || !has_letter(head)) {
        return std::string(phrase);
    }
    // A figure in the head is no part of a code: "RVOL 5.00" reads "Rvol 5.00", not "Rvol 5 00".
    // The labelled words end before the first word without a letter; it and the rest stay as
    // written. A head that opens with such a word keeps the rule above.
    std::size_t words_end = 0;
    for (std::size_t word = 0; word < head.size();) {
        const std::optional<core::RegexMatch> gap = blanks().find(head, word);
        const std::size_t word_end = gap ? gap->begin : head.size();
        if (!has_letter(head.substr(word, word_end - word))) {
            if (words_end > 0) {
                // For "RVOL 5.00" words_end is 4 here: "Rvol" is joined to the phrase from offset
                // 4, which brings the blank and any tail along.
                std::string result = humanize_event_code(head.substr(0, words_end));
                result.append(phrase.substr(words_end));
                return result;
            }
            // No labelled word came first, so the whole head is converted below: "5 MIN" gives "5
            // Min".
            break;
        }
        words_end = word_end;
        word = gap ? gap->end : head.size();
    }
    std::string result = humanize_event_code(head);
    // The tail starts with the separator itself, so its blanks and dash survive.
    result.append(tail);
    return result;
}

} // namespace kelvoro::alerts
