/*
 * Fills the instrument and alias tables through two prepared inserts that are reused for each id.
 * One seeded StoreRandom makes all the choices in a fixed order, so count and seed together decide
 * the content, and adding or moving a draw changes the rows after it. The loop remembers the last
 * issuer and its symbol, which lets a following row become a further security of that issuer. The
 * returned totals count the rows that were inserted, which can be fewer than asked for.
 */
#pragma once
// A deterministic store of listed instruments for search tests and benchmarks: company-like
// names built from a few hundred real words and legal suffixes, share classes, warrants and
// preferreds of some issuers, funds, inactive rows, and two aliases per instrument (a company
// name and a previous symbol). Header-only, so benchmarks may use it too. The caller gives a
// connection on a store at schema version 16 and commits.
#include "app/historical_store/sqlite.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace kelvoro::testing {

// Names are drawn by position, so inserting or reordering words changes the store built from a
// given seed. "Energy" stands here twice and is drawn twice as often as the others.
inline constexpr std::array<std::string_view, 160> INSTRUMENT_NAME_WORDS = {
    "Apple",     "Alpha",       "Atlas",      "Apex",       "Amber",      "Acme",       "Aaron",      "Abbott",
    "Acadia",    "Adobe",       "Aegis",      "Affinity",   "Agilent",    "Allied",     "Alto",       "Ameri",
    "Anchor",    "Andes",       "Aqua",       "Arbor",      "Arrow",      "Aspen",      "Aurora",     "Avalon",
    "Bright",    "Beacon",      "Blue",       "Baker",      "Banner",     "Bay",        "Bear",       "Bell",
    "Berkshire", "Birch",       "Bold",       "Boston",     "Bridge",     "Brook",      "Cedar",      "Crown",
    "Coastal",   "Cameron",     "Canyon",     "Cardinal",   "Carolina",   "Cascade",    "Central",    "Century",
    "Delta",     "Dynamic",     "Dakota",     "Diamond",    "Discovery",  "Dominion",   "Dover",      "Eagle",
    "Energy",    "Eastern",     "Echo",       "Edison",     "Element",    "Empire",     "Evergreen",  "First",
    "Frontier",  "Falcon",      "Fidelity",   "Fortune",    "Franklin",   "Fusion",     "Global",     "Granite",
    "Gateway",   "Genesis",     "Golden",     "Great",      "Harbor",     "Horizon",    "Hathaway",   "Heritage",
    "Highland",  "Hudson",      "Iron",       "Imperial",   "Independence","Infinity",  "Island",     "Jade",
    "Jefferson", "Johnson",     "Keystone",   "Kinetic",    "Lake",       "Liberty",    "Lumen",      "Legacy",
    "Lincoln",   "Madison",     "Metro",      "Meridian",   "Maple",      "Marine",     "Matrix",     "Midwest",
    "Monarch",   "North",       "Nova",       "National",   "Neptune",    "Oak",        "Orion",      "Ocean",
    "Olympic",   "Omega",       "Pacific",    "Pioneer",    "Patriot",    "Peak",       "Phoenix",    "Pinnacle",
    "Quantum",   "Quest",       "River",      "Redwood",    "Regal",      "Sierra",     "Summit",     "Silver",
    "Sterling",  "Sun",         "Titan",      "Thunder",    "Trinity",    "Union",      "United",     "Valley",
    "Vertex",    "Vanguard",    "Western",    "Willow",     "Windsor",    "Xeno",       "York",       "Zenith",
    "Therapeutics","Bancorp",   "Systems",    "Resources",  "Capital",    "Pharmaceuticals","Technologies","Energy",
    "Financial", "Industries",  "Realty",     "Networks",   "Biosciences","Semiconductor","Software", "Minerals",
};

inline constexpr std::array<std::string_view, 10> INSTRUMENT_NAME_SUFFIXES = {
    "Inc.", "Corporation", "Holdings, Inc.", "Group Ltd", "& Co.", "plc", "Trust", "Partners L.P.", "Company", "Inc."};

// A small linear congruential generator, so every platform builds the same store.
class StoreRandom {
public:
    explicit StoreRandom(std::uint64_t seed) : _state(seed) {}
    std::size_t next(std::size_t bound) {
        // Unsigned arithmetic wraps at 2^64, which serves as the generator's modulus on every
        // platform.
        _state = _state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short cycles, so only the upper 31 bits
        // are used. The result lies in 0..bound-1, and bound must not be zero.
        return static_cast<std::size_t>(_state >> 33) % bound;
    }

private:
    std::uint64_t _state;
};

// The n-th symbol: base-26 letters, one to four of them for the first 475,254.
inline std::string generated_symbol(std::int64_t n) {
    std::string symbol;
    ++n;
    while (n > 0) {
        // Stepping down before each digit makes this a count without a zero digit, so "A" and "AA"
        // are different symbols: 0 gives "A", 25 gives "Z", 26 gives "AA" and 27 gives "AB".
        --n;
        symbol.insert(symbol.begin(), static_cast<char>('A' + n % 26));
        n /= 26;
    }
    return symbol;
}

struct GeneratedStore {
    std::int64_t instruments = 0;
    std::int64_t aliases = 0;
};

// Inserts `count` instruments with ids 1..count and two aliases each.
inline GeneratedStore generate_instrument_store(historical_store::sqlite::Connection& connection,
                                                std::int64_t count, std::uint64_t seed = 20260826) {
    StoreRandom random(seed);
    auto instrument = connection.prepare(
        "INSERT INTO kv_instruments (instrument_id, canonical_symbol, security_name, asset_class, security_type, "
        "primary_venue, currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc, "
        "search_priority) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'USD', ?7, 't', 't', 't', 't', ?8)");
    auto alias = connection.prepare(
        "INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, created_at_utc, "
        "ranking_boost) VALUES (?1, ?2, '', ?3, 't', ?4)");
    static constexpr std::array<std::string_view, 3> VENUES = {"XNAS", "XNYS", "ARCX"};
    GeneratedStore made;
    std::string issuer;
    std::string issuer_symbol;
    for (std::int64_t id = 1; id <= count; ++id) {
        // Multiplying by 7 scatters neighbouring ids, and adding 26 gives at least two letters.
        // With count 1000 the modulus is 2000: id 1 gives 33, "AH", and id 286 gives 2002 % 2000 +
        // 26 = 28, "AC". Symbols differ between ids unless count + 1000 is a multiple of 7.
        std::string symbol = generated_symbol(id * 7 % (count + 1000) + 26);
        std::string name;
        std::string asset_class = "equity";
        std::string security_type = "COMMON STOCK";
        const std::size_t shape = random.next(20);
        // Shapes 0 to 2 are 3 draws in 20. The first row has no issuer yet and takes the other
        // branch whatever it draws.
        if (shape < 3 && !issuer.empty()) {
            // Another security of the previous issuer: a class, a warrant or a preferred.
            static constexpr std::array<std::string_view, 3> KINDS = {" Class B Common Stock", " Warrants",
                                                                      " 6.25% Series A Preferred Stock"};
            static constexpr std::array<std::string_view, 3> SYMBOLS = {".B", ".WS", "-PA"};
            static constexpr std::array<std::string_view, 3> TYPES = {"COMMON STOCK", "WARRANT", "PREFERRED STOCK"};
            name = issuer + std::string(KINDS[shape]);
            // Replaces the generated symbol, so issuer "AH" leads to "AH.B", "AH.WS" or "AH-PA".
            // Drawing the same shape twice for one issuer builds the same symbol again.
            symbol = issuer_symbol + std::string(SYMBOLS[shape]);
            security_type = std::string(TYPES[shape]);
            if (shape == 1) {
                asset_class = "warrant";
            } else if (shape == 2) {
                asset_class = "preferred";
            }
        } else {
            const std::size_t words = 1 + random.next(3);
            for (std::size_t w = 0; w < words; ++w) {
                name += (w == 0 ? "" : " ");
                name += INSTRUMENT_NAME_WORDS[random.next(INSTRUMENT_NAME_WORDS.size())];
            }
            // The issuer is kept without the kind of security, so that a later row can append its
            // own kind to it.
            issuer = name + " " + std::string(INSTRUMENT_NAME_SUFFIXES[random.next(INSTRUMENT_NAME_SUFFIXES.size())]);
            issuer_symbol = symbol;
            name = issuer;
            if (shape == 3) {
                name += " ETF";
                asset_class = "etf";
                security_type = "ETF";
            } else if (shape == 4) {
                security_type = "CLOSED-END FUND";
            } else {
                name += " Common Stock";
            }
        }
        // These three draws come before the insert, so a refused row uses up as many numbers as an
        // accepted one. About one row in 25 is inactive, and the priority is 0, 5, 10 or 15.
        const int active = random.next(25) == 0 ? 0 : 1;
        const int priority = static_cast<int>(random.next(4)) * 5;
        const std::string_view venue = VENUES[random.next(VENUES.size())];
        // Resetting at the start of the turn also covers the case where the previous run threw and
        // the loop went on.
        instrument.reset();
        instrument.bind_all(id, symbol, name, asset_class, security_type, std::string(venue), active, priority);
        try {
            instrument.run();
        } catch (const historical_store::sqlite::SqliteError&) {
            // A symbol already listed on that venue in that class: leave this one out.
            continue;
        }
        ++made.instruments;
        // Cuts at the second space to keep two words: "Golden Bay plc Common Stock" becomes
        // "Golden Bay". With a single space the search finds nothing and the whole name stays.
        const std::string short_name = name.substr(0, name.find(' ', name.find(' ') + 1));
        // Generated symbols hold no digits, so adding the last digit of the id, as in "AH1" for id
        // 1, cannot produce another row's current symbol.
        const std::string previous = symbol + std::to_string(id % 10);
        // Both tuples must deduce the same type, or the braced list does not compile.
        for (const auto& [text, kind, boost] : {std::tuple{short_name, "company_name", 35},
                                                std::tuple{previous, "previous_symbol", 0}}) {
            alias.reset();
            alias.bind_all(id, text, std::string(kind), boost);
            alias.run();
            ++made.aliases;
        }
    }
    return made;
}

} // namespace kelvoro::testing
