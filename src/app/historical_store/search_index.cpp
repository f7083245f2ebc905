#include "app/historical_store/search_index.h"

#include "app/normalization/alias_kinds.h"
#include "app/normalization/search_text.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kelvoro::historical_store {
namespace {

using Document = std::tuple<std::int64_t, std::string, std::string>; // id, text, source kind

bool has_columns(const std::vector<std::string>& columns, std::initializer_list<std::string_view> wanted) {
    return std::all_of(wanted.begin(), wanted.end(), [&](std::string_view name) {
        return std::find(columns.begin(), columns.end(), name) != columns.end();
    });
}

// The ids as a JSON array, so one statement can select them through json_each whatever their number.
std::string id_array(const std::vector<std::int64_t>& ids) {
    std::string json = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            json += ',';
        }
        json += std::to_string(ids[i]);
    }
    json += ']';
    return json;
}

void add_documents(std::vector<Document>& documents, std::int64_t instrument_id, std::string_view text,
                   std::string_view source_prefix) {
    for (normalization::SearchVariant& variant : normalization::indexed_search_variants(text)) {
        std::string kind(source_prefix);
        kind += variant.variant_kind;
        documents.emplace_back(instrument_id, std::move(variant.text), std::move(kind));
    }
}

// Orders a stored row's (id, text, kind) against a wanted document without copying the texts.
bool before(const Document& document, std::int64_t id, std::string_view text, std::string_view kind) {
    const auto& [document_id, document_text, document_kind] = document;
    if (document_id != id) {
        return document_id < id;
    }
    if (const int order = std::string_view(document_text).compare(text); order != 0) {
        return order < 0;
    }
    return std::string_view(document_kind) < kind;
}

} // namespace

std::int64_t rebuild_instrument_search_index(sqlite::Connection& connection,
                                             const std::optional<std::vector<std::int64_t>>& instrument_ids) {
    if (!has_columns(connection.table_columns("kv_instruments"), {"instrument_id", "security_name"})) {
        return 0;
    }
    const bool read_aliases = has_columns(connection.table_columns("kv_instrument_aliases"),
                                          {"instrument_id", "alias_symbol", "alias_kind"});

    std::vector<std::int64_t> ids;
    if (instrument_ids) {
        ids = *instrument_ids;
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    const bool subset = !ids.empty();
    const std::string selected = subset ? id_array(ids) : std::string();

    // A sorted vector without repeats: the same content and order as a set of the documents, at a
    // fraction of the allocations (every start reads the whole index this way).
    std::vector<Document> documents;
    {
        sqlite::Statement names =
            connection.prepare(subset ? "SELECT instrument_id, security_name FROM kv_instruments "
                                        "WHERE instrument_id IN (SELECT value FROM json_each(?1))"
                                      : "SELECT instrument_id, security_name FROM kv_instruments");
        if (subset) {
            names.bind(1, selected);
        }
        while (names.step()) {
            if (names.column_type(1) == sqlite::ColumnType::null) {
                continue;
            }
            add_documents(documents, names.column_int64(0), names.column_text(1),
                          SEARCH_SOURCE_SECURITY_NAME);
        }
    }
    if (read_aliases) {
        sqlite::Statement aliases = connection.prepare(
            subset ? "SELECT instrument_id, alias_symbol, alias_kind FROM kv_instrument_aliases "
                     "WHERE instrument_id IN (SELECT value FROM json_each(?1))"
                   : "SELECT instrument_id, alias_symbol, alias_kind FROM kv_instrument_aliases");
        if (subset) {
            aliases.bind(1, selected);
        }
        while (aliases.step()) {
            if (aliases.column_type(1) == sqlite::ColumnType::null) {
                continue;
            }
            if (aliases.column_type(2) != sqlite::ColumnType::null &&
                normalization::is_provider_scoped_alias_kind(std::string_view(aliases.column_text(2)))) {
                continue;
            }
            add_documents(documents, aliases.column_int64(0), aliases.column_text(1), SEARCH_SOURCE_ALIAS);
        }
    }

    // Most rebuilds (every start, every repeat import) find the index already right, and rewriting
    // hundreds of thousands of FTS rows would hold the write lock for seconds. So the rows already
    // holding a wanted document stay; stale, duplicate or wrongly typed rows go; the rest is added.
    // The final content is the same as a delete-everything rebuild.
    std::sort(documents.begin(), documents.end());
    documents.erase(std::unique(documents.begin(), documents.end()), documents.end());
    std::vector<bool> present(documents.size(), false);
    std::vector<std::int64_t> stale_rows;
    {
        // Reading by an unindexed column scans the table once; one statement keeps it to one scan.
        sqlite::Statement existing = connection.prepare(
            subset ? "SELECT rowid, instrument_id, normalized_text, source_kind FROM kv_instrument_search_fts "
                     "WHERE instrument_id IN (SELECT value FROM json_each(?1))"
                   : "SELECT rowid, instrument_id, normalized_text, source_kind FROM kv_instrument_search_fts");
        if (subset) {
            existing.bind(1, selected);
        }
        while (existing.step()) {
            const bool typed = existing.column_type(1) == sqlite::ColumnType::integer &&
                               existing.column_type(2) == sqlite::ColumnType::text &&
                               existing.column_type(3) == sqlite::ColumnType::text;
            if (typed) {
                const std::int64_t id = existing.column_int64(1);
                const std::string text = existing.column_text(2);
                const std::string kind = existing.column_text(3);
                const auto found = std::lower_bound(
                    documents.begin(), documents.end(), 0,
                    [&](const Document& document, int) { return before(document, id, text, kind); });
                // The first row holding a wanted document keeps it; a second copy is stale.
                if (found != documents.end() && std::get<0>(*found) == id && std::get<1>(*found) == text &&
                    std::get<2>(*found) == kind) {
                    const auto index = static_cast<std::size_t>(found - documents.begin());
                    if (!present[index]) {
                        present[index] = true;
                        continue;
                    }
                }
            }
            stale_rows.push_back(existing.column_int64(0));
        }
    }
    if (!stale_rows.empty()) {
        sqlite::Statement remove = connection.prepare("DELETE FROM kv_instrument_search_fts WHERE rowid = ?1");
        for (std::int64_t row : stale_rows) {
            remove.reset();
            remove.bind_all(row);
            remove.run();
        }
    }

    if (std::find(present.begin(), present.end(), false) != present.end()) {
        sqlite::Statement insert = connection.prepare("INSERT INTO kv_instrument_search_fts (instrument_id, "
                                                      "normalized_text, source_kind) VALUES (?1, ?2, ?3)");
        for (std::size_t i = 0; i < documents.size(); ++i) {
            if (present[i]) {
                continue;
            }
            const auto& [instrument_id, text, kind] = documents[i];
            insert.reset();
            insert.bind_all(instrument_id, text, kind);
            insert.run();
        }
    }
    return static_cast<std::int64_t>(documents.size());
}

} // namespace kelvoro::historical_store
