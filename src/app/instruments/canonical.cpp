/*
 * Turns stored instrument rows, with their provider symbols and capabilities, into canonical
 * records, and makes the labels and display text for them. A row comes in by column name or by
 * column position, and both ways yield the same StoredInstrument. The batch loader then fetches
 * the related rows of the whole batch with two queries, groups them by instrument id and hands
 * each instrument its own groups to build the record from. Building fills in defaults for empty
 * fields first, because the classification steps read the filled values.
 */
#include "app/instruments/canonical.h"

#include "app/core/text.h"
#include "app/instruments/classification.h"

#include <cctype>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace kelvoro::instruments {
namespace {

namespace sqlite = historical_store::sqlite;

// A column as text: null or absent is empty, an integer is written in base ten (older rows may
// hold a CIK as a number), a real or blob counts as empty.
std::string column_text(const sqlite::Row& row, std::string_view column) {
    // Row::value throws std::out_of_range for an unknown name, so a column the query did not
    // select has to be ruled out first.
    if (!row.has_column(column)) {
        return {};
    }
    const sqlite::Value& value = row.value(column);
    if (const auto* s = std::get_if<std::string>(&value)) {
        return *s;
    }
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*i);
    }
    return {};
}

// The statement's column read as column_text reads a row's value.
std::string statement_text(const sqlite::Statement& statement, int column) {
    switch (statement.column_type(column)) {
    case sqlite::ColumnType::text:
        return statement.column_text(column);
    case sqlite::ColumnType::integer:
        return std::to_string(statement.column_int64(column));
    default:
        return {};
    }
}

// Lower is better. An unrecognised or empty status ranks last but is still usable; only "disabled"
// is excluded, and usable_provider_symbols does that before asking for a rank.
int status_rank(std::string_view status) {
    if (status == "verified") {
        return 0;
    }
    if (status == "derived_official_aliases") {
        return 1;
    }
    return 2;
}

// Ids 7 and 12 give "[7,12]". Passing the ids as one JSON text keeps the SQL the same for every
// batch size, so the cached statements can be reused and the number of ids is not bound by
// SQLite's parameter limit.
std::string ids_json(const std::vector<StoredInstrument>& stored) {
    std::string json = "[";
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (i > 0) {
            json += ",";
        }
        json += std::to_string(stored[i].instrument_id);
    }
    json += "]";
    return json;
}

} // namespace

std::string CanonicalInstrument::identity() const {
    return "instrument:" + std::to_string(instrument_id);
}

// Underscores become spaces, then each run of letters gets an upper-case first letter and
// lower-case rest: "common_stock" gives "Common Stock", and "ETF" gives "Etf". A character that is
// not a letter is copied as it is and starts a new run.
std::string asset_type_label(std::string_view subtype_or_class) {
    const std::u32string decoded = text::decode_utf8(text::replace_all(subtype_or_class, "_", " "));
    std::string out;
    out.reserve(subtype_or_class.size());
    bool previous_is_letter = false;
    for (const char32_t c : decoded) {
        const bool letter = text::is_letter(c);
        if (!letter) {
            out += text::encode_utf8(c);
        } else if (c < 0x80) {
            const char ascii = static_cast<char>(c);
            if (previous_is_letter) {
                out += (ascii >= 'A' && ascii <= 'Z') ? static_cast<char>(ascii - 'A' + 'a') : ascii;
            } else {
                out += (ascii >= 'a' && ascii <= 'z') ? static_cast<char>(ascii - 'a' + 'A') : ascii;
            }
        } else {
            // Letters outside ASCII go through the text helpers as whole UTF-8 strings, since
            // changing their case can change their byte length. The reserved size is therefore
            // only an estimate.
            const std::string one = text::encode_utf8(c);
            out += previous_is_letter ? text::lower(one) : text::upper(one);
        }
        previous_is_letter = letter;
    }
    return out;
}

// The asset class stands in only when there is no subtype.
std::string InstrumentMatch::asset_type() const {
    return asset_type_label(instrument.subtype.empty() ? instrument.asset_class : instrument.subtype);
}

namespace {

// Listing directories often end a security's name with its type ("Apple Inc. - Common Stock"):
// true when the name ends with the type as whole words, in any letter case.
bool name_ends_with_type(std::string_view name, std::string_view type) {
    if (type.empty())
        return false;
    // Both sides are folded before any length is taken: folding can change the number of bytes, so
    // offsets from the original strings would not fit the folded ones.
    const std::string folded_name = text::casefold(name);
    const std::string folded_type = text::casefold(type);
    if (folded_name.size() < folded_type.size() ||
        folded_name.compare(folded_name.size() - folded_type.size(), folded_type.size(), folded_type) != 0)
        return false;
    // The name is the type and nothing else. This has to return here, because the index of the
    // preceding byte below would wrap around.
    if (folded_name.size() == folded_type.size())
        return true;
    // The byte before the match must be ASCII and neither letter nor digit, so type "Stock"
    // matches "Acme - Stock" but not "Livestock". A byte from 0x80 up belongs to a multi-byte
    // character and counts as part of a word. The unsigned cast keeps such bytes from reaching
    // isalnum as negative values.
    const unsigned char before = static_cast<unsigned char>(folded_name[folded_name.size() - folded_type.size() - 1]);
    return before < 0x80 && !std::isalnum(before);
}

} // namespace

std::string InstrumentMatch::display_text() const {
    std::string result = instrument.symbol;
    result.append(DISPLAY_SEPARATOR).append(instrument.name);
    result.append(DISPLAY_SEPARATOR).append(instrument.venue);
    // The type once: a name that already ends with it is not followed by it again.
    const std::string type = asset_type();
    if (!name_ends_with_type(instrument.name, type))
        result.append(DISPLAY_SEPARATOR).append(type);
    return result;
}

StoredInstrument stored_instrument_from_row(const sqlite::Row& row) {
    StoredInstrument stored;
    // An absent column keeps the default id and NULL gives 0, while an id stored as text or real
    // makes integer() throw MISMATCH. The positional reader below keeps the default id in that
    // last case instead.
    if (row.has_column("instrument_id")) {
        stored.instrument_id = row.integer("instrument_id").value_or(0);
    }
    stored.canonical_symbol = column_text(row, "canonical_symbol");
    stored.security_name = column_text(row, "security_name");
    stored.asset_class = column_text(row, "asset_class");
    stored.security_type = column_text(row, "security_type");
    stored.instrument_subtype = column_text(row, "instrument_subtype");
    stored.primary_venue = column_text(row, "primary_venue");
    stored.currency = column_text(row, "currency");
    stored.issuer_entity_type = column_text(row, "issuer_entity_type");
    stored.cik = column_text(row, "cik");
    return stored;
}

// Needs a current row, so step() must have returned true. The SELECT must list its columns in
// exactly the order read here, from instrument_id at 0 to cik at 9; a reordered list would put
// values into the wrong fields without an error.
StoredInstrument stored_instrument_from_columns(const sqlite::Statement& statement) {
    StoredInstrument stored;
    if (statement.column_type(0) == sqlite::ColumnType::integer) {
        stored.instrument_id = statement.column_int64(0);
    }
    stored.canonical_symbol = statement_text(statement, 1);
    stored.security_name = statement_text(statement, 2);
    stored.asset_class = statement_text(statement, 3);
    stored.security_type = statement_text(statement, 4);
    stored.instrument_subtype = statement_text(statement, 5);
    stored.primary_venue = statement_text(statement, 6);
    stored.currency = statement_text(statement, 7);
    stored.issuer_entity_type = statement_text(statement, 8);
    stored.cik = statement_text(statement, 9);
    return stored;
}

std::map<std::string, std::string> usable_provider_symbols(const std::vector<ProviderSymbolRow>& mappings) {
    // The best candidate per provider: lowest (status rank, provider symbol).
    std::map<std::string, std::pair<int, std::string>> best;
    for (const auto& mapping : mappings) {
        if (!mapping.is_active || mapping.mapping_status == "disabled") {
            continue;
        }
        // Pairs compare by rank first and by symbol second, so the choice does not depend on row
        // order: (0, "ZZZ") beats (1, "AAA"), and at equal rank "BRK-B" beats "BRK.B".
        std::pair<int, std::string> candidate{status_rank(mapping.mapping_status), mapping.provider_symbol};
        // The candidate is copied in rather than moved, because it is still compared and perhaps
        // moved when the provider already has an entry.
        auto [it, inserted] = best.try_emplace(mapping.provider_id, candidate);
        if (!inserted && candidate < it->second) {
            it->second = std::move(candidate);
        }
    }
    std::map<std::string, std::string> result;
    for (auto& [provider, choice] : best) {
        result.emplace(provider, std::move(choice.second));
    }
    return result;
}

// The order of the steps matters: the asset class is derived from the name and subtype set before
// it, the issuer type may depend on the asset class, and the security role takes all of them.
CanonicalInstrument build_canonical_instrument(const StoredInstrument& row,
                                               const std::vector<ProviderSymbolRow>& mappings,
                                               const std::vector<CapabilityRow>& capabilities) {
    CanonicalInstrument record;
    record.instrument_id = row.instrument_id;
    record.symbol = text::upper(row.canonical_symbol);
    // The fallback is the symbol as stored, not the upper-cased form kept in record.symbol.
    record.name = row.security_name.empty() ? row.canonical_symbol : row.security_name;
    record.venue = row.primary_venue.empty() ? std::string("N/A") : row.primary_venue;
    record.subtype = !row.instrument_subtype.empty() ? row.instrument_subtype : row.security_type;
    record.asset_class =
        canonical_asset_class(row.asset_class, record.subtype, row.security_type, record.name);
    record.currency = row.currency.empty() ? std::string("USD") : row.currency;
    record.provider_symbols = usable_provider_symbols(mappings);
    // When a capability occurs more than once, the last row in the list wins.
    for (const auto& capability : capabilities) {
        record.capabilities.insert_or_assign(capability.capability, capability.applicability);
    }
    record.issuer_type =
        row.issuer_entity_type.empty() ? std::string(ISSUER_UNKNOWN) : row.issuer_entity_type;
    // Only units get an issuer type guessed from their name; other classes keep the unknown value.
    // This must come before the role is classified, which reads the issuer type.
    if (record.issuer_type == ISSUER_UNKNOWN && record.asset_class == ASSET_UNIT) {
        record.issuer_type = default_issuer_entity_type(ASSET_UNIT, record.name);
    }
    record.security_role = classify_security_role(record.asset_class, record.subtype, row.security_type,
                                                  row.canonical_symbol, record.name, record.issuer_type);
    record.cik = row.cik;
    return record;
}

std::vector<CanonicalInstrument> load_canonical_instruments(sqlite::Connection& connection,
                                                            const std::vector<sqlite::Row>& rows) {
    std::vector<StoredInstrument> stored;
    stored.reserve(rows.size());
    for (const auto& row : rows) {
        stored.push_back(stored_instrument_from_row(row));
    }
    return load_stored_canonical_instruments(connection, stored);
}

std::vector<CanonicalInstrument> load_stored_canonical_instruments(sqlite::Connection& connection,
                                                                   const std::vector<StoredInstrument>& rows) {
    std::vector<CanonicalInstrument> records;
    // Nothing to look up, so neither query is run.
    if (rows.empty()) {
        return records;
    }
    const std::string ids = ids_json(rows);
    std::unordered_map<std::int64_t, std::vector<ProviderSymbolRow>> mappings;
    {
        // The enclosing block ends the statement's use once its rows are read, which hands it back
        // to the connection's cache, reset and with its bindings cleared, before the next query
        // starts.
        auto statement = connection.prepare_cached(
            "SELECT instrument_id, provider_id, provider_symbol, is_active, mapping_status "
            "FROM kv_provider_symbols WHERE instrument_id IN (SELECT value FROM json_each(?1))");
        statement.bind(1, ids);
        while (statement.step()) {
            ProviderSymbolRow mapping;
            mapping.provider_id = statement.column_text(1);
            mapping.provider_symbol = statement.column_text(2);
            // Any stored value other than 1 counts as inactive, and usable_provider_symbols then
            // skips the mapping.
            mapping.is_active = statement.column_int64(3) == 1;
            mapping.mapping_status = statement.column_text(4);
            mappings[statement.column_int64(0)].push_back(std::move(mapping));
        }
    }
    std::unordered_map<std::int64_t, std::vector<CapabilityRow>> capabilities;
    {
        auto statement =
            connection.prepare_cached("SELECT instrument_id, capability, applicability "
                                      "FROM kv_instrument_capabilities "
                                      "WHERE instrument_id IN (SELECT value FROM json_each(?1))");
        statement.bind(1, ids);
        while (statement.step()) {
            capabilities[statement.column_int64(0)].push_back(
                {statement.column_text(1), statement.column_text(2)});
        }
    }
    // Shared empty lists for instruments without related rows. Being lvalues, they let the
    // conditional expressions below pass a reference, so no list is copied in either case.
    static const std::vector<ProviderSymbolRow> NO_MAPPINGS;
    static const std::vector<CapabilityRow> NO_CAPABILITIES;
    records.reserve(rows.size());
    // Walking the input rather than the query results gives one record per row in the caller's
    // order. An instrument without mappings or capabilities still gets its record, and a repeated
    // id gets the full groups each time because they are only read.
    for (const StoredInstrument& stored : rows) {
        const auto m = mappings.find(stored.instrument_id);
        const auto c = capabilities.find(stored.instrument_id);
        records.push_back(build_canonical_instrument(stored, m != mappings.end() ? m->second : NO_MAPPINGS,
                                                     c != capabilities.end() ? c->second : NO_CAPABILITIES));
    }
    return records;
}

// front() is valid because a batch of one row yields exactly one record.
CanonicalInstrument load_canonical_instrument(sqlite::Connection& connection, const sqlite::Row& row) {
    return load_canonical_instruments(connection, {row}).front();
}

} // namespace kelvoro::instruments
