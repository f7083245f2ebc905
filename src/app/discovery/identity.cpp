/*
 * Normalises the texts of one listing and refuses a record that lacks a usable symbol, a name or a
 * venue. The constructor passes canonical, alias and previous symbols through normalize_symbol, so
 * spellings of one symbol compare equal afterwards; provider_symbol stays as given.
 */
#include "app/discovery/identity.h"

#include "app/core/text.h"
#include "app/market_data/provider_symbols.h"

#include <algorithm>
#include <set>

namespace kelvoro::discovery {

namespace txt = kelvoro::text;
namespace {

bool is_head_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_tail_char(char c) {
    return is_head_char(c) || c == '.' || c == '-' || c == '/' || c == '^' || c == '=' || c == '$';
}

// The length is counted in bytes: 64 passes, 65 does not. "BRK.B" passes, while "^GSPC" fails
// because the first character must be a letter or digit.
bool matches_safe_symbol(std::string_view s) {
    if (s.empty() || s.size() > 64 || !is_head_char(s.front())) {
        return false;
    }
    return std::all_of(s.begin() + 1, s.end(), is_tail_char);
}

bool blank(std::string_view s) {
    return txt::strip(s).empty();
}

} // namespace

std::string normalize_symbol(std::string_view symbol) {
    // NFKC comes first: it turns full-width letters into ASCII and a no-break space into a plain
    // one, which strip and upper can then handle. " brk.b " becomes "BRK.B".
    std::string value = txt::upper(txt::strip(txt::nfkc(symbol)));
    // The pattern is ASCII-only, so any non-ASCII byte left after NFKC fails it.
    if (market_data::is_placeholder_symbol(std::string_view(value)) || !matches_safe_symbol(value)) {
        throw std::invalid_argument(std::string(SYMBOL_UNSUPPORTED_MESSAGE));
    }
    return value;
}

DiscoveredInstrument::DiscoveredInstrument(DiscoveredInstrumentFields fields) : _f(std::move(fields)) {
    _f.canonical_symbol = normalize_symbol(_f.canonical_symbol);
    if (blank(_f.security_name)) {
        throw std::invalid_argument(std::string(NAME_REQUIRED_MESSAGE));
    }
    if (blank(_f.primary_venue)) {
        throw std::invalid_argument(std::string(VENUE_REQUIRED_MESSAGE));
    }

    AliasPairs aliases;
    std::set<std::pair<std::string, std::string>> seen_aliases;
    for (const auto& [alias, kind] : _f.official_aliases) {
        std::string symbol;
        try {
            symbol = normalize_symbol(alias);
        } catch (const std::invalid_argument&) {
            continue;
        }
        std::string k = txt::lower(txt::strip(kind));
        if (k.empty()) {
            k = std::string(ALIAS_KIND_OFFICIAL_SOURCE_VARIANT);
        }
        // Duplicates are judged after normalisation: ("abc", "") and ("ABC",
        // "official_source_symbol_variant") are one pair, and the first keeps its place.
        if (seen_aliases.emplace(symbol, k).second) {
            aliases.emplace_back(std::move(symbol), std::move(k));
        }
    }
    _f.official_aliases = std::move(aliases);

    std::vector<std::string> previous;
    for (const auto& raw : _f.verified_previous_symbols) {
        std::string symbol = normalize_symbol(raw);
        // The canonical symbol is already normalised here, so a listing is not recorded as its own
        // predecessor.
        if (symbol == _f.canonical_symbol || std::find(previous.begin(), previous.end(), symbol) != previous.end()) {
            continue;
        }
        previous.push_back(std::move(symbol));
    }
    _f.verified_previous_symbols = std::move(previous);

    if (_f.source_partition) {
        std::string partition = txt::lower(txt::strip(*_f.source_partition));
        _f.source_partition = partition.empty() ? std::nullopt : std::optional<std::string>(std::move(partition));
    }
}

} // namespace kelvoro::discovery
