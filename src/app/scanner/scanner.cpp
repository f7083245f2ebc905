/*
 * Turns market observations into rule hits, and reduces scanner rows to one per symbol for sorting
 * and filtering. scan_observations drops symbols outside the allowed set, which
 * permitted_scan_universe can build, passes the rest to scan_one and sorts the hits. Rows take a
 * separate path: aggregate_scanner_rows folds those with the same key through merge and orders
 * them by percent change, and filter_scanner_rows then keeps that order. Nothing is remembered
 * between calls, and a figure that is absent does not meet a threshold.
 */
#include "app/scanner/scanner.h"

#include "app/core/text.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <tuple>
#include <unordered_map>

namespace kelvoro::scanner {
namespace {

using core::Decimal;

// Asks only whether upper-casing could change anything, so digits, punctuation and empty text pass
// too. The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
// as ASCII.
bool is_plain_upper(std::string_view symbol) {
    return std::all_of(symbol.begin(), symbol.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && !(c >= 'a' && c <= 'z');
    });
}

// Symbols on the live path are already upper-case ASCII; only others pay for the conversion.
std::string upper_symbol(std::string_view symbol) {
    return is_plain_upper(symbol) ? std::string(symbol) : text::upper(symbol);
}

// The common key for the universe, the rows and the watchlist: " abc " and "ABC" meet under "ABC".
// Unlike upper_symbol it also trims.
std::string key_of(std::string_view symbol) {
    return text::upper(text::strip(symbol));
}

bool has_text(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// The rules are independent, so one observation can give several hits; only the two opening-range
// breaks exclude each other. A hit carries the symbol as the observation spells it.
void scan_one(const ScannerObservation& o, std::vector<ScanHit>& hits) {
    auto hit = [&](std::string_view rule, std::string detail) {
        hits.push_back({o.symbol, std::string(rule), std::move(detail)});
    };
    const Decimal two(2);
    if (o.rvol && *o.rvol >= two) {
        hit(RULE_UNUSUAL_VOLUME, "RVOL " + o.rvol->format_fixed(2));
    }
    // A gap of exactly 3 counts, in either direction. The plus sign is added by hand for zero and
    // above, so 3.25 reads "Gap +3.25%".
    if (o.gap_percent && o.gap_percent->abs() >= Decimal(3)) {
        hit(RULE_GAP, "Gap " + std::string(*o.gap_percent >= Decimal(0) ? "+" : "") + o.gap_percent->format_fixed(2) +
                          "%");
    }
    // The product of both distances from VWAP is negative when the prices lie on opposite sides
    // and zero when one sits on it. With VWAP 10, going from 9.9 to 10.2 gives -0.1 * 0.2 = -0.02,
    // a cross; from 10.1 to 10.2 gives +0.02, none. The last test drops a price resting on VWAP,
    // where the product is zero without any move.
    if (o.vwap && o.previous_price && (*o.previous_price - *o.vwap) * (o.price - *o.vwap) <= Decimal(0) &&
        o.price != *o.previous_price) {
        hit(RULE_VWAP_CROSS, "Price crossed VWAP " + o.vwap->to_string());
    }
    // A price equal to the edge is not a break. Either edge may be absent without switching off
    // the test of the other.
    if (o.opening_range_high && o.price > *o.opening_range_high) {
        hit(RULE_OPENING_RANGE_BREAK, "Above opening range");
    } else if (o.opening_range_low && o.price < *o.opening_range_low) {
        hit(RULE_OPENING_RANGE_BREAK, "Below opening range");
    }
    // Equality counts, because a day high that already includes this price cannot be exceeded by
    // it. The day low below works the same way.
    if (o.day_high && o.price >= *o.day_high) {
        hit(RULE_NEW_DAY_HIGH, "Day high " + o.day_high->to_string());
    }
    if (o.day_low && o.price <= *o.day_low) {
        hit(RULE_NEW_DAY_LOW, "Day low " + o.day_low->to_string());
    }
    if (o.volatility_ratio && *o.volatility_ratio >= two) {
        hit(RULE_VOLATILITY_SPIKE, "Volatility " + o.volatility_ratio->format_fixed(2) + "x");
    }
    if (o.news_catalyst) {
        hit(RULE_NEWS_CATALYST, "Official/news catalyst");
    }
    if (o.sec_catalyst) {
        hit(RULE_SEC_CATALYST, "SEC filing catalyst");
    }
    if (o.government_catalyst) {
        hit(RULE_GOVERNMENT_CATALYST, "Government catalyst");
    }
    // Any non-empty status fires the rule and becomes the detail unchanged; its wording is not
    // interpreted.
    if (has_text(o.halt_status)) {
        hit(RULE_HALT_RESUMPTION, *o.halt_status);
    }
}

// Only absence falls back to the older value, so a newer zero wins. The result refers to one of
// the arguments, so it must not outlive them.
template <class T> const std::optional<T>& newer_or_older(const std::optional<T>& newer, const std::optional<T>& older) {
    return newer ? newer : older;
}

// Empty text counts as absent here, so a newer row with an empty state does not erase the older
// one.
const std::optional<std::string>& text_or_older(const std::optional<std::string>& newer,
                                                const std::optional<std::string>& older) {
    return has_text(newer) ? newer : older;
}

// A row without updated_at is older than any with one; on equal times the incoming row is newer.
bool incoming_is_newer(const ScannerRow& kept, const ScannerRow& incoming) {
    if (!incoming.updated_at) {
        return !kept.updated_at;
    }
    return !kept.updated_at || *incoming.updated_at >= *kept.updated_at;
}

// Works field by field: the newer row wins and the older one fills its gaps. If the kept row has
// volume 500 and a later one has price 12 but no volume, the result has price 12, volume 500 and
// the later time. Price, freshness and time come from the newer row together, so they keep
// describing the same update.
ScannerRow merge(const std::string& key, const ScannerRow& kept, const ScannerRow& incoming) {
    const bool incoming_newer = incoming_is_newer(kept, incoming);
    const ScannerRow& newer = incoming_newer ? incoming : kept;
    const ScannerRow& older = incoming_newer ? kept : incoming;
    ScannerRow out;
    out.symbol = key;
    out.company = newer.company.empty() ? older.company : newer.company;
    out.price = newer.price;
    out.change = newer_or_older(newer.change, older.change);
    out.change_percent = newer_or_older(newer.change_percent, older.change_percent);
    out.volume = newer_or_older(newer.volume, older.volume);
    out.relative_volume = newer_or_older(newer.relative_volume, older.relative_volume);
    out.day_high = newer_or_older(newer.day_high, older.day_high);
    out.day_low = newer_or_older(newer.day_low, older.day_low);
    out.vwap = newer_or_older(newer.vwap, older.vwap);
    out.breakout_state = text_or_older(newer.breakout_state, older.breakout_state);
    // A catalyst seen in either row stays set; a newer row without one does not clear it.
    out.catalyst = newer.catalyst || older.catalyst;
    out.halt_state = text_or_older(newer.halt_state, older.halt_state);
    out.freshness = newer.freshness;
    out.updated_at = newer.updated_at;
    // Starts from the kept row even when the incoming one is newer, so sources stay in order of
    // arrival. A source already listed is not added again.
    out.sources = kept.sources;
    for (const std::string& source : incoming.sources) {
        if (std::find(out.sources.begin(), out.sources.end(), source) == out.sources.end()) {
            out.sources.push_back(source);
        }
    }
    return out;
}

// The needle must be lower case already, since only the value is folded. Any position matches:
// "Above Opening Range" contains "opening".
bool contains_folded(const std::optional<std::string>& value, std::string_view needle) {
    return value && text::lower(*value).find(needle) != std::string::npos;
}

} // namespace

// Blank symbols are dropped, so an empty active symbol adds nothing, and a symbol found in several
// lists appears once. ASCII symbols come out in the form that scan_observations can use without a
// copy.
std::set<std::string> permitted_scan_universe(std::string_view active_symbol,
                                              const std::vector<std::string>& subscriptions,
                                              const std::vector<std::string>& watchlist_symbols) {
    std::set<std::string> out;
    auto take = [&](std::string_view symbol) {
        std::string key = key_of(symbol);
        if (!key.empty()) {
            out.insert(std::move(key));
        }
    };
    take(active_symbol);
    for (const std::string& s : subscriptions) {
        take(s);
    }
    for (const std::string& s : watchlist_symbols) {
        take(s);
    }
    return out;
}

// An empty allowed set permits nothing; it does not mean that there is no restriction.
std::vector<ScanHit> scan_observations(const std::vector<ScannerObservation>& observations,
                                       const std::set<std::string>& allowed_symbols) {
    // The runtime hands in a universe that is already upper case: no copy is made then.
    std::set<std::string> upper_cased;
    const bool all_upper = std::all_of(allowed_symbols.begin(), allowed_symbols.end(),
                                       [](const std::string& s) { return is_plain_upper(s); });
    if (!all_upper) {
        for (const std::string& s : allowed_symbols) {
            upper_cased.insert(upper_symbol(s));
        }
    }
    const std::set<std::string>& allowed = all_upper ? allowed_symbols : upper_cased;
    std::vector<ScanHit> hits;
    for (const ScannerObservation& o : observations) {
        const bool known = is_plain_upper(o.symbol) ? allowed.count(o.symbol) > 0 : allowed.count(text::upper(o.symbol)) > 0;
        if (!known) {
            continue;
        }
        scan_one(o, hits);
    }
    // Sorting on all three fields makes the result independent of the order of the observations.
    // Hits that tie have the same symbol, rule and detail, so an unstable sort is enough.
    std::sort(hits.begin(), hits.end(), [](const ScanHit& a, const ScanHit& b) {
        return std::tie(a.symbol, a.rule, a.detail) < std::tie(b.symbol, b.rule, b.detail);
    });
    return hits;
}

std::vector<ScannerRow> aggregate_scanner_rows(const std::vector<ScannerRow>& rows) {
    std::vector<ScannerRow> merged;
    // Maps a key to a position in merged, not to a pointer, because push_back may move the rows.
    std::unordered_map<std::string, std::size_t> index;
    for (const ScannerRow& row : rows) {
        std::string key = key_of(row.symbol);
        auto it = index.find(key);
        if (it == index.end()) {
            index.emplace(key, merged.size());
            // A row met for the first time is stored untouched; the key replaces its symbol only
            // once merge runs.
            merged.push_back(row);
        } else {
            // merge returns a new row, so the old one is read completely before it is overwritten.
            // Three rows for a symbol are folded one after another in input order.
            merged[it->second] = merge(key, merged[it->second], row);
        }
    }
    // Stands in for an absent percent change. It lies far below even a total loss of -100, so such
    // rows come last, ordered among themselves by symbol.
    const Decimal missing(-999999);
    std::stable_sort(merged.begin(), merged.end(), [&](const ScannerRow& a, const ScannerRow& b) {
        const Decimal& pa = a.change_percent ? *a.change_percent : missing;
        const Decimal& pb = b.change_percent ? *b.change_percent : missing;
        if (pa != pb) {
            return pa > pb;
        }
        return a.symbol < b.symbol;
    });
    return merged;
}

// An unknown filter name returns all rows and is not an error. The filters neither sort nor
// shorten the list beyond their own test.
std::vector<ScannerRow> filter_scanner_rows(const std::vector<ScannerRow>& rows, std::string_view filter_name,
                                            const std::optional<std::set<std::string>>& watchlist) {
    std::function<bool(const ScannerRow&)> keep;
    if (filter_name == FILTER_TOP_GAINERS) {
        // Zero and an absent change are both left out, so flat rows are not gainers.
        keep = [](const ScannerRow& r) { return r.change_percent && *r.change_percent > Decimal(0); };
    } else if (filter_name == FILTER_RELATIVE_VOLUME) {
        keep = [](const ScannerRow& r) { return r.relative_volume && *r.relative_volume >= Decimal(2); };
    } else if (filter_name == FILTER_BREAKOUT) {
        keep = [](const ScannerRow& r) { return has_text(r.breakout_state); };
    } else if (filter_name == FILTER_OPENING_RANGE) {
        keep = [](const ScannerRow& r) { return contains_folded(r.breakout_state, "opening"); };
    } else if (filter_name == FILTER_VWAP_CROSS) {
        keep = [](const ScannerRow& r) { return contains_folded(r.breakout_state, "vwap"); };
    } else if (filter_name == FILTER_NEWS_CATALYST) {
        keep = [](const ScannerRow& r) { return r.catalyst; };
    } else if (filter_name == FILTER_WATCHLIST_ONLY) {
        // An absent watchlist acts like an empty one: the set stays empty and no row is kept.
        std::set<std::string> members;
        if (watchlist) {
            for (const std::string& s : *watchlist) {
                members.insert(key_of(s));
            }
        }
        // The set is moved into the lambda because keep is used after this block, where members no
        // longer exists.
        keep = [members = std::move(members)](const ScannerRow& r) { return members.count(text::upper(r.symbol)) > 0; };
    } else {
        return rows;
    }
    std::vector<ScannerRow> out;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(out), keep);
    return out;
}

} // namespace kelvoro::scanner
