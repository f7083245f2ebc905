/*
 * Words failures of quotes, history and news for banners, status lines, empty states and footers.
 * Most texts are built around failure_reason_text, which gives a reason without a closing full
 * stop, so that callers can place it inside their own sentence. The kinds `other` and `cancelled`
 * carry no usable reason and get general wording. Whether older data is still on display decides
 * if a text speaks of retained data or of missing data.
 */
#include "app/presentation/failure_texts.h"

#include "app/presentation/time_formats.h"

namespace kelvoro::presentation {

namespace {

using market_data::FailureKind;

std::string provider_or_default(std::string_view provider_name) {
    return provider_name.empty() ? std::string("The provider") : std::string(provider_name);
}

// The short form the banner leads with, before " — showing cached data from ".
std::string banner_lead(FailureKind kind) {
    // The switch has no default label, so a compiler can warn when a new FailureKind is not
    // handled. The kinds without a wording of their own leave the switch and read "Offline".
    switch (kind) {
    case FailureKind::no_connection:
        return "No connection";
    case FailureKind::timeout:
        return "Fresh quote timed out";
    case FailureKind::rate_limited:
        return "Rate limited";
    case FailureKind::server_error:
        return "Provider server error";
    case FailureKind::unreadable:
        return "Unreadable provider answer";
    case FailureKind::stale:
        return "Provider data too old";
    case FailureKind::refused:
        return "Request refused";
    case FailureKind::paused:
        return "Provider paused";
    case FailureKind::cancelled:
    case FailureKind::other:
        break;
    }
    return "Offline";
}

} // namespace

std::string new_york_date_text(core::UtcTime at) {
    const std::string full = note_time_text(at);
    // Cuts at the first middle dot with its blanks, so this relies on note_time_text putting the
    // date before it. Without that separator the whole text is returned rather than nothing.
    const std::size_t cut = full.find(" \u00b7 ");
    return cut == std::string::npos ? full : full.substr(0, cut);
}

std::string failure_reason_text(const market_data::FailureSummary& failure, std::string_view provider_name,
                                std::string_view what) {
    const std::string provider = provider_or_default(provider_name);
    // Each text ends without punctuation because callers follow it with a semicolon, a bracket, a
    // full stop or nothing. A full stop added here would be doubled in several of them.
    switch (failure.kind) {
    case FailureKind::no_connection:
        return "No connection";
    case FailureKind::timeout:
        return provider + " did not answer in time";
    case FailureKind::rate_limited:
        // The time is named only when the failure carries one; otherwise the advice stays general.
        if (failure.retry_at) {
            return provider + " rate limited the request; try again after " + clock_24h_text(*failure.retry_at) +
                   std::string(ET_SUFFIX);
        }
        return provider + " rate limited the request; try again later";
    case FailureKind::server_error:
        return provider + " answered with a server error";
    case FailureKind::unreadable:
        return provider + " sent an answer that could not be read";
    case FailureKind::stale:
        // This is the one case that uses `what`, the noun for the data asked for. With "price
        // history" it reads "the newest price history ... returned is from" and the date.
        if (failure.data_time) {
            return "Data too old: the newest " + std::string(what) + " " + provider + " returned is from " +
                   new_york_date_text(*failure.data_time);
        }
        return "Data too old: " + provider + " returned nothing recent enough to show";
    case FailureKind::refused:
        return provider + " refused the request";
    case FailureKind::paused:
        return provider + " is paused after repeated failures and will be asked again shortly";
    case FailureKind::cancelled:
    case FailureKind::other:
        break;
    }
    return "Provider unavailable";
}

std::string cached_data_banner_text(std::string_view lead, core::UtcTime shown_quote_received) {
    return std::string(lead) + " \u2014 showing cached data from " + clock_12h_text(shown_quote_received) +
           std::string(ET_SUFFIX);
}

std::string offline_banner_text(const std::optional<core::UtcTime>& shown_quote_received) {
    // The time of the quote is needed for the cached-data wording, so without a quote the fixed
    // local-data text is used.
    if (shown_quote_received) {
        return cached_data_banner_text("Offline", *shown_quote_received);
    }
    return std::string(OFFLINE_LOCAL_DATA_TEXT);
}

QuoteFailureTexts quote_failure_texts(std::string_view symbol, const market_data::FailureSummary& failure,
                                      std::string_view provider_name,
                                      const std::optional<core::UtcTime>& shown_quote_received, bool offline) {
    const std::string sym(symbol);
    // `known` decides whether the status may quote a reason; the banner also depends on `offline`.
    const bool known = failure.kind != FailureKind::other && failure.kind != FailureKind::cancelled;
    // Offline is the whole machine's state; a single failed request only names its own kind.
    const bool say_offline = offline || !known;
    QuoteFailureTexts texts;
    if (shown_quote_received) {
        // A timeout while online leads with "Fresh quote timed out". The same timeout while
        // offline leads with "Offline", yet the status below still says that the provider did not
        // answer in time.
        const std::string lead = say_offline ? std::string("Offline") : banner_lead(failure.kind);
        texts.banner = cached_data_banner_text(lead, *shown_quote_received);
        texts.status = known ? failure_reason_text(failure, provider_name) + "; retaining the last successful " + sym +
                                   " quote as cached data. Retry is available."
                             : "Provider unavailable; retaining the last successful " + sym +
                                   " quote as cached data. Retry is available.";
        return texts;
    }
    // With no quote on display, a single failed request sets no banner and is told in the status
    // alone; only the offline state sets one.
    if (offline) {
        texts.banner = std::string(OFFLINE_LOCAL_DATA_TEXT);
    }
    texts.status = known ? sym + " quote unavailable: " + failure_reason_text(failure, provider_name) +
                               ". Use Refresh to retry."
                         : sym + " quote unavailable. Use Refresh to retry.";
    return texts;
}

std::string history_failure_empty_state(const market_data::FailureSummary& failure, bool offline,
                                        std::string_view provider_name) {
    // The offline state is tested first and wins over the kind: a rate-limited request while
    // offline still gives the no-connection text.
    if (offline || failure.kind == FailureKind::no_connection) {
        return std::string(HISTORY_NO_CONNECTION_TEXT);
    }
    // Has to come before the general sentence, which would otherwise read "Price history
    // unavailable: Provider unavailable."
    if (failure.kind == FailureKind::other || failure.kind == FailureKind::cancelled) {
        return std::string(HISTORY_UNAVAILABLE_TEXT);
    }
    return "Price history unavailable: " + failure_reason_text(failure, provider_name, "price history") + ".";
}

namespace {

// Draws the same line as `known` in quote_failure_texts, so a new kind without a reason of its own
// has to be excluded in both places.
bool known_kind(const market_data::FailureSummary& failure) {
    return failure.kind != FailureKind::other && failure.kind != FailureKind::cancelled;
}

bool ends_with(std::string_view text, std::string_view tail) {
    // The size test must come first: with a tail longer than the text the unsigned subtraction
    // would wrap and substr would throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace

std::string history_failure_status(std::string_view symbol, const market_data::FailureSummary& failure,
                                   std::string_view provider_name, std::size_t bars_shown) {
    const std::string sym(symbol);
    // The reason brings its own leading blank and brackets, so an empty one leaves the sentences
    // below intact.
    const std::string reason =
        known_kind(failure) ? " (" + failure_reason_text(failure, provider_name, "price history") + ")" : std::string();
    // With 250 bars and a timeout, the result is "History refresh unavailable (... did not answer
    // in time); retaining 250 cached AAPL bars." With 0 bars nothing is retained, so the text says
    // the history is missing.
    if (bars_shown > 0) {
        return "History refresh unavailable" + reason + "; retaining " + std::to_string(bars_shown) + " cached " +
               sym + " bars.";
    }
    return "History unavailable for " + sym + reason + "; quote refresh remains independent.";
}

std::string quote_unavailable_footer_text(const market_data::FailureSummary& failure,
                                          std::string_view provider_name) {
    // Unlike the history texts, this has no branch for kinds without a reason: those read "Quote
    // unavailable • Provider unavailable".
    return "Quote unavailable • " + failure_reason_text(failure, provider_name);
}

std::string provider_state_line(const market_data::FailureSummary& failure, std::string_view provider_name) {
    return "Provider state: " + failure_reason_text(failure, provider_name);
}

std::string news_status_text(std::string_view status, bool official_sources_unreachable) {
    if (!official_sources_unreachable) {
        return std::string(status);
    }
    // Both endings must match the incoming status to the last character, full stop included. If
    // the wording changes where the status is made, the text passes through below with its claim
    // that the sources were checked.
    constexpr std::string_view checked_claim = "; official sources were still checked.";
    constexpr std::string_view checked_both = " and official sources.";
    if (ends_with(status, checked_claim)) {
        // The claim is cut off with its semicolon and the sentence closed anew: "No news; official
        // sources were still checked." becomes "No news. " followed by the unreachable text.
        return std::string(status.substr(0, status.size() - checked_claim.size())) + ". " +
               std::string(OFFICIAL_UNREACHABLE_TEXT);
    }
    if (ends_with(status, checked_both)) {
        // Here the ending is part of the sentence, so a clause replaces it: "Checked A and
        // official sources." becomes "Checked A; official sources could not be reached; showing
        // saved catalysts."
        return std::string(status.substr(0, status.size() - checked_both.size())) + "; official sources could not "
                                                                                     "be reached; showing saved "
                                                                                     "catalysts.";
    }
    return std::string(status);
}

std::optional<std::string> failure_details_part(const json::Object& diagnostic) {
    const json::Value* failures = diagnostic.find("failures");
    // The type is tested before as_array is called, and the order of these conditions has to stay.
    // A missing, mistyped or empty list means there is no failure to tell, which is not the same
    // as an empty text.
    if (failures == nullptr || !failures->is_array() || failures->as_array().empty()) {
        return std::nullopt;
    }
    std::string out = "failed ";
    const json::Value* outcome = diagnostic.find("outcome");
    out += (outcome != nullptr && outcome->is_string()) ? outcome->as_string() : std::string("failed");
    std::string items;
    for (const json::Value& item : failures->as_array()) {
        if (!item.is_object()) {
            continue;
        }
        const json::Value* id = item.as_object().find("provider_id");
        const json::Value* detail = item.as_object().find("detail");
        // An entry without a text id cannot be attributed to a provider, so it is skipped while
        // the others are still listed.
        if (id == nullptr || !id->is_string()) {
            continue;
        }
        // The separator goes in front of every item but the first, so skipped entries leave no
        // stray "; ". Provider "a" with detail "timeout" and "b" with an empty detail give "a:
        // timeout; b".
        items += items.empty() ? "" : "; ";
        items += id->as_string();
        if (detail != nullptr && detail->is_string() && !detail->as_string().empty()) {
            items += ": " + detail->as_string();
        }
    }
    // When every entry was skipped the brackets are left out, but the failure and its outcome are
    // still reported.
    if (!items.empty()) {
        out += " (" + items + ")";
    }
    return out;
}

} // namespace kelvoro::presentation
