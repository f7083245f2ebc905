#pragma once
// What the active symbol looks like on screen: the quote, the daily history and the identity,
// each computed once here as texts and colour roles and rendered by every page that shows a part
// of it. Each record has a loading form (just after a symbol change), an unavailable form (the
// current request failed and nothing is on screen) and its ready form; a page built late renders
// the same record a page built early got, so both show the same.
//
// Pure: no toolkit, no clock of its own ("now" comes in with the inputs).
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/models/records.h"
#include "app/research/routing.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::presentation {

// Colour roles: a label carries one in its "tone" property and the style sheets colour it.
inline constexpr std::string_view TONE_UP = "up";
inline constexpr std::string_view TONE_DOWN = "down";
inline constexpr std::string_view TONE_NEUTRAL = "neutral";
inline constexpr std::string_view TONE_MUTED = "muted";
inline constexpr std::string_view TONE_LOADING = "loading";

enum class ViewState { loading, ready, unavailable, timed_out };

struct QuoteView {
    ViewState state = ViewState::loading;
    std::string symbol{};
    // The quote the record was made from (ready only).
    std::optional<models::QuoteSnapshot> quote{};

    // Market hero and Key Metrics.
    std::string price{};
    // The price's direction ("up", "down", "flat", "unavailable", "loading"): the hero colours by it.
    std::string price_direction{};
    std::string change{};
    std::string change_tone{};
    std::string extended_hours{};
    // Empty: the label keeps what it shows.
    std::string updated{};
    std::string company{};
    std::string range_card{};
    std::string volume_card{};
    std::string cap_card{};
    std::string metrics{};
    // Only the loading and unavailable forms speak of the provider context.
    std::string overview{};

    // Live Trader.
    std::string live_symbol{};
    std::string live_price{};
    std::string live_change{};
    std::string live_change_tone{};
    std::string live_trade_time{};
    std::string live_provider{};
    std::string live_updated{};
    std::string live_bid{};
    std::string live_ask{};
    std::string live_spread{};

    // Research header and Key Metrics.
    std::string research_quote{};
    std::string research_market_metrics{};

    // Alerts hero ("187.44 USD  •  ▲ +1.20 • +0.64%") and the Watchlists detail card (its price
    // line is `price`).
    std::string hero_quote{};
    std::string watchlist_metrics{};
    // The fabric's name of the answering provider (ready only).
    std::string provider_name{};

    // Footer: empty keeps what it shows. The identity is written by the local paint; only the
    // blank form sets it (to the symbol alone).
    std::string freshness{};
    std::string footer_identity{};
};

struct QuoteInputs {
    models::QuoteSnapshot quote{};
    // The bars on screen: the previous regular close may come from them.
    const std::vector<models::OhlcvBar>* bars = nullptr;
    bool from_cache = false;
    // When the cached data was received (the footer and "updated" texts show it); absent: the
    // quote's own receipt time.
    std::optional<core::UtcTime> cached_at{};
    // For the quote's age only.
    core::UtcTime now{};
    // The market-data fabric's name of the provider that gave the quote (footer).
    std::string provider_name{};
    // The configured provider's name (Live Trader).
    std::string live_provider_name{};
    research::ResearchRoute route = research::ResearchRoute::CORPORATE;
    // The name the local instrument database holds for the symbol (empty: none). A provider that
    // knows no name answers with the bare ticker, which never hides this one.
    std::string stored_name{};
};

// The company name a quote line shows: the quote's own when it names the company, else the
// stored one; a name that is only the ticker counts as none while another is known.
std::string quote_company_name(std::string_view quote_name, std::string_view stored_name, std::string_view symbol);

// One text of the quote record that belongs to a symbol, and what it reads once the symbol has
// changed and before anything of the new symbol is known. Every page that shows a part of the
// quote renders these, so no value of the previous symbol can stay next to the new one.
struct QuoteBlank {
    // The record's field (named as the control that shows it), for tests and traces.
    std::string_view field;
    std::string QuoteView::*member;
    std::string text;
};
// The whole table, in the order the pages show the fields.
std::vector<QuoteBlank> quote_blanks(std::string_view symbol);

// When the shown data was received: the quote's receipt time, else its provider time (a quote
// read back without a receipt time). Every "updated" text shows this, never the time of painting.
core::UtcTime quote_received_at(const models::QuoteSnapshot& quote);

// A time as every page writes one with its date: "2026-12-14 09:30:05 ET".
std::string date_time_et(core::UtcTime at);

QuoteView quote_loading_view(std::string_view symbol);
// The request for the symbol failed (or timed out) with no quote of it on screen: the loading
// texts give way to their unavailable forms.
QuoteView quote_unavailable_view(std::string_view symbol, bool timed_out = false);
QuoteView quote_ready_view(const QuoteInputs& inputs);

struct HistoryView {
    ViewState state = ViewState::loading;
    std::string symbol{};
    std::string metrics{};
    std::string performance{};
    std::string overview{};
    // The last rows of the bars table, oldest first: date, open, high, low, close, volume, provider.
    std::vector<std::vector<std::string>> rows{};
    // The one line the bars table shows while it has no rows.
    std::string empty_table{};
};

// The bars table's line before any bars of `symbol` are loaded.
std::string history_table_waiting_text(std::string_view symbol);

inline constexpr std::size_t HISTORY_TABLE_ROWS = 15;

// The largest fall, in percent, of a bar's low below the highest high up to and including that
// bar, as the Decimal steps (low - peak) / peak * 100 round it; 0 without a fall. A peak of zero
// counts no fall. Bars oldest first.
core::Decimal max_drawdown_percent(const std::vector<models::OhlcvBar>& bars);

HistoryView history_loading_view(std::string_view symbol);
HistoryView history_unavailable_view(std::string_view symbol);
// `bars` is not empty.
HistoryView history_ready_view(std::string_view symbol, const std::vector<models::OhlcvBar>& bars,
                               std::string_view provider_name, bool from_cache);

// The identity lines of a symbol read from the local store.
struct IdentityView {
    std::string symbol{};
    std::string security_name{};
    std::string market_company{};
    std::string shell_company{};
    std::string research_company{};
    std::string research_profile{};
    // What the store knows, for the pages that fall back on it: the name only when it is more
    // than the symbol itself.
    std::optional<std::string> name{};
    std::optional<std::string> exchange{};
    std::optional<std::string> sector{};
    std::optional<std::string> industry{};
};

struct IdentityInputs {
    std::string symbol{};
    std::string security_name{};
    std::optional<std::string> exchange{};
    std::string currency{};
    std::optional<std::string> sector{};
    std::optional<std::string> industry{};
};

IdentityView identity_view(const IdentityInputs& inputs);

// The tile that stands in for a company logo: the symbol trimmed, upper-cased and cut to its first
// four characters, then cut back to its last letter or digit, so "BRK.B" reads "BRK" and not
// "BRK."; "\u2014" when nothing is left.
std::string ticker_monogram(std::string_view symbol);

} // namespace kelvoro::presentation
