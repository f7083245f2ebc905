#include "app/instruments/resolver.h"

#include "app/core/text.h"
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"
#include "app/instruments/classification.h"
#include "app/instruments/match_rules.h"
#include "app/normalization/alias_kinds.h"
#include "app/normalization/search_text.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kelvoro::instruments {

namespace sqlite = historical_store::sqlite;

namespace {

constexpr int SEARCH_BUSY_TIMEOUT_MS = 10000;
constexpr int ENRICH_BUSY_TIMEOUT_MS = 15000;
constexpr std::string_view REFERENCE_TIME = "2026-08-26T00:00:00+00:00";
constexpr int CANDIDATE_LIMIT = 1000;
constexpr int UNIQUE_SEARCH_LIMIT = 10;
// The order of the full-text stage's cut, over kv_instruments as "i".
constexpr std::string_view CUT_ORDER = "(upper(coalesce(i.security_type, '')) = 'COMMON STOCK') DESC, "
                                       "i.search_priority DESC, i.instrument_id DESC";

sqlite::OpenOptions store_options(int busy_timeout_ms) {
    sqlite::OpenOptions options;
    options.busy_timeout_ms = busy_timeout_ms;
    options.create = false;
    return options;
}

sqlite::Connection open_store(const std::filesystem::path& path, int busy_timeout_ms) {
    return sqlite::Connection(path, store_options(busy_timeout_ms));
}

// What scoring derives from a row's own texts: the name's forms and the row's security role.
struct RowForms {
    std::shared_ptr<const NameForms> name;
    std::string role;
    // The canonical symbol in full upper case: one of the inputs, kept so that scoring a
    // candidate does not upper-case it again.
    std::string symbol;
};

// Derived forms depend only on their input texts, and the same names come back at every
// keystroke (and many candidates share a name: share classes, listings on several venues), so
// they are kept by input text for the life of the process. Bounded: when full, the memo starts
// over. Shared by every resolver and thread, hence the lock; a reader's lock, since after the
// start's preparation nearly every call only reads, and a search on the GUI thread must not
// queue behind a discovery search on a worker for each of its thousand look-ups.
template <class Value> class TextMemo {
public:
    // Room for every entry from the start: growing the table rehashes it on the GUI thread, in
    // the middle of a keystroke's search.
    TextMemo() { _values.reserve(CAPACITY); }

    template <class Make> std::shared_ptr<const Value> get(const std::string& key, Make&& make) {
        {
            const std::shared_lock lock(_mutex);
            if (const auto found = _values.find(key); found != _values.end()) {
                return found->second;
            }
        }
        auto value = std::make_shared<const Value>(make());
        const std::unique_lock lock(_mutex);
        add_locked(key, value);
        return value;
    }

    // The values kept for the keys, null where none is: one lock for a whole batch, since
    // threads deriving one search's rows together would queue on a lock taken per row.
    std::vector<std::shared_ptr<const Value>> find_many(const std::vector<const std::string*>& keys) {
        std::vector<std::shared_ptr<const Value>> values(keys.size());
        const std::shared_lock lock(_mutex);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (const auto found = _values.find(*keys[i]); found != _values.end()) {
                values[i] = found->second;
            }
        }
        return values;
    }

    void add_many(const std::vector<std::pair<const std::string*, std::shared_ptr<const Value>>>& entries) {
        const std::unique_lock lock(_mutex);
        for (const auto& [key, value] : entries) {
            add_locked(*key, value);
        }
    }

    static constexpr std::size_t CAPACITY = 1 << 17;

private:
    void add_locked(const std::string& key, const std::shared_ptr<const Value>& value) {
        if (_values.size() >= CAPACITY) {
            _values.clear();
        }
        _values.emplace(key, value);
    }

    std::shared_mutex _mutex;
    std::unordered_map<std::string, std::shared_ptr<const Value>> _values;
};

TextMemo<NameForms>& name_memo() {
    static TextMemo<NameForms> memo;
    return memo;
}

NameForms make_name_forms(const std::string& name) {
    // The descriptor-free name's forms from one normalisation of it.
    normalization::SearchForms issuer = normalization::search_forms(blank_security_descriptors(name));
    return name_forms(name, issuer.canonical, std::move(issuer.optional_conjunction));
}

std::shared_ptr<const NameForms> memo_name_forms(const std::string& name) {
    return name_memo().get(name, [&] { return make_name_forms(name); });
}

const std::string& display_name(const StoredInstrument& stored) {
    return stored.security_name.empty() ? stored.canonical_symbol : stored.security_name;
}

TextMemo<RowForms>& row_memo() {
    static TextMemo<RowForms> memo;
    return memo;
}

// The role's inputs (the name among them) joined with a separator that no stored text holds, so
// that a candidate costs one look-up: the memo's table is far larger than the caches, and every
// look-up costs a few misses.
std::string row_forms_key(const StoredInstrument& stored, const std::string& symbol, const std::string& name) {
    const std::array<const std::string*, 6> parts{&stored.asset_class, &stored.instrument_subtype,
                                                  &stored.security_type, &symbol, &name,
                                                  &stored.issuer_entity_type};
    std::size_t length = parts.size();
    for (const std::string* part : parts) {
        length += part->size();
    }
    std::string key;
    key.reserve(length);
    for (const std::string* part : parts) {
        key += *part;
        key += '\x1f';
    }
    return key;
}

RowForms make_row_forms(const StoredInstrument& stored, const std::string& symbol, const std::string& name,
                        std::shared_ptr<const NameForms> forms_of_name) {
    const std::string asset_class =
        canonical_asset_class(stored.asset_class, stored.instrument_subtype, stored.security_type, name);
    const std::string issuer_type = stored.issuer_entity_type.empty() ? "unknown" : stored.issuer_entity_type;
    return RowForms{std::move(forms_of_name),
                    classify_security_role(asset_class, stored.instrument_subtype, stored.security_type,
                                           symbol, name, issuer_type),
                    symbol};
}

std::shared_ptr<const RowForms> memo_row_forms(const StoredInstrument& stored, const std::string& symbol,
                                               const std::string& name) {
    return row_memo().get(row_forms_key(stored, symbol, name),
                          [&] { return make_row_forms(stored, symbol, name, memo_name_forms(name)); });
}

// An instrument's row as the full-text stage reads it, with what scoring derives from it.
struct SearchedRow {
    StoredInstrument stored;
    std::int64_t search_priority = 0;
    bool priority_is_integer = false;
    bool active = false;
    bool common_stock = false;
    std::shared_ptr<const RowForms> forms;
};

// The rows earlier searches read, kept while the store's rows token stays the same (see
// instrument_rows_token): a keystroke's thousand candidates are scattered over the instrument
// table, and reading them afresh through a new connection each time is most of a search's time.
// A token that differs from the one the rows were read under empties the cache. Shared by every
// resolver and thread; bounded like the memos.
class SearchedRowCache {
public:
    // The rows of the ids read under the token, in the ids' order; null for the others.
    std::vector<std::shared_ptr<const SearchedRow>> find(const std::string& token,
                                                         const std::vector<std::int64_t>& ids) {
        std::vector<std::shared_ptr<const SearchedRow>> found(ids.size());
        const std::shared_lock lock(_mutex);
        if (token != _token) {
            return found;
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (const auto* row = find_locked(ids[i])) {
                found[i] = *row;
            }
        }
        return found;
    }

    void add(const std::string& token, const std::vector<std::shared_ptr<const SearchedRow>>& rows) {
        const std::unique_lock lock(_mutex);
        if (token != _token) {
            clear_locked();
            _token = token;
        }
        for (const auto& row : rows) {
            if (_size >= CAPACITY) {
                clear_locked();
            }
            const std::int64_t id = row->stored.instrument_id;
            std::shared_ptr<const SearchedRow>* slot = nullptr;
            if (id >= 0 && id < DENSE_IDS) {
                const auto index = static_cast<std::size_t>(id);
                if (index >= _dense.size()) {
                    // Ids are mostly dense from 1: grown to the largest met, in steps.
                    _dense.resize(std::min<std::size_t>(DENSE_IDS, std::max(index + 1, _dense.size() * 2)));
                }
                slot = &_dense[index];
            } else {
                slot = &_sparse[id];
            }
            if (!*slot) {
                ++_size;
            }
            *slot = row;
        }
    }

    static SearchedRowCache& shared() {
        static SearchedRowCache cache;
        return cache;
    }

    static constexpr std::size_t CAPACITY = 1 << 17;

private:
    // Ids below this are kept in a table indexed by id: a keystroke looks up a thousand rows,
    // and a hash table of a hundred thousand costs several cache misses for each.
    static constexpr std::int64_t DENSE_IDS = 1 << 21;

    const std::shared_ptr<const SearchedRow>* find_locked(std::int64_t id) const {
        if (id >= 0 && id < DENSE_IDS) {
            const auto index = static_cast<std::size_t>(id);
            return index < _dense.size() && _dense[index] ? &_dense[index] : nullptr;
        }
        const auto row = _sparse.find(id);
        return row != _sparse.end() ? &row->second : nullptr;
    }

    void clear_locked() {
        _dense.clear();
        _sparse.clear();
        _size = 0;
    }

    std::shared_mutex _mutex;
    std::string _token;
    std::vector<std::shared_ptr<const SearchedRow>> _dense;
    std::unordered_map<std::int64_t, std::shared_ptr<const SearchedRow>> _sparse;
    std::size_t _size = 0;
};

// The select list searched_row reads, over kv_instruments.
std::string searched_row_columns() {
    return std::string(STORED_INSTRUMENT_COLUMNS) + ", is_active, search_priority";
}

// The row of the statement's current result, whose columns are searched_row_columns(), without
// its forms: derive_row_forms fills them in.
std::shared_ptr<SearchedRow> searched_row_without_forms(const sqlite::Statement& statement) {
    constexpr int ACTIVE_COLUMN = 10;
    constexpr int PRIORITY_COLUMN = 11;
    constexpr int TYPE_COLUMN = 4;
    auto row = std::make_shared<SearchedRow>();
    row->stored = stored_instrument_from_columns(statement);
    row->active = statement.column_type(ACTIVE_COLUMN) == sqlite::ColumnType::integer &&
                  statement.column_int64(ACTIVE_COLUMN) == 1;
    row->common_stock = statement.column_type(TYPE_COLUMN) == sqlite::ColumnType::text &&
                        historical_store::is_common_stock_type(row->stored.security_type);
    row->priority_is_integer = statement.column_type(PRIORITY_COLUMN) == sqlite::ColumnType::integer;
    row->search_priority = row->priority_is_integer ? statement.column_int64(PRIORITY_COLUMN) : 0;
    return row;
}

// Fills in the forms of rows read afresh, on the calling thread: the kept ones looked up in one
// batch, the others derived and kept in one batch (one lock each way for the batch, not per row,
// since several threads may be deriving one search's rows).
void derive_row_forms(std::shared_ptr<SearchedRow>* rows, std::size_t count) {
    std::vector<std::string> symbols(count);
    std::vector<std::string> keys(count);
    std::vector<const std::string*> key_refs(count);
    for (std::size_t i = 0; i < count; ++i) {
        const StoredInstrument& stored = rows[i]->stored;
        symbols[i] = text::upper(stored.canonical_symbol);
        keys[i] = row_forms_key(stored, symbols[i], display_name(stored));
        key_refs[i] = &keys[i];
    }
    const auto kept = row_memo().find_many(key_refs);
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < count; ++i) {
        if (kept[i]) {
            rows[i]->forms = kept[i];
        } else {
            missing.push_back(i);
        }
    }
    if (missing.empty()) {
        return;
    }
    std::vector<const std::string*> names(missing.size());
    for (std::size_t j = 0; j < missing.size(); ++j) {
        names[j] = &display_name(rows[missing[j]]->stored);
    }
    const auto names_kept = name_memo().find_many(names);
    // Rows of one name not yet kept (share classes) share the forms derived for the first.
    std::unordered_map<std::string_view, std::shared_ptr<const NameForms>> derived_names;
    std::vector<std::pair<const std::string*, std::shared_ptr<const NameForms>>> new_names;
    std::vector<std::pair<const std::string*, std::shared_ptr<const RowForms>>> new_rows;
    new_rows.reserve(missing.size());
    for (std::size_t j = 0; j < missing.size(); ++j) {
        const std::size_t i = missing[j];
        std::shared_ptr<const NameForms> forms_of_name = names_kept[j];
        if (!forms_of_name) {
            auto& derived = derived_names[*names[j]];
            if (!derived) {
                derived = std::make_shared<const NameForms>(make_name_forms(*names[j]));
                new_names.emplace_back(names[j], derived);
            }
            forms_of_name = derived;
        }
        auto made = std::make_shared<const RowForms>(
            make_row_forms(rows[i]->stored, symbols[i], *names[j], std::move(forms_of_name)));
        rows[i]->forms = made;
        new_rows.emplace_back(&keys[i], std::move(made));
    }
    name_memo().add_many(new_names);
    row_memo().add_many(new_rows);
}

std::string id_list(const std::vector<std::int64_t>& ids);

// The reading of rows no search has met, with their forms, in chunks of ids that the search's
// own thread and the resolver's row readers take in turn: a thousand scattered rows are a page
// read each, and deriving their forms takes as long again, so several threads do it in a
// fraction of the time one does. A row reader reads on a connection of its own, in a read
// transaction that carries the search's rows token: the token changes with every change of the
// instrument rows, so the same token means the rows the search itself would read. The search
// never waits on a reader that has not started (they may still be opening their connections, or
// busy with the keystroke before): it reads every chunk left and waits only for chunks a reader
// has taken.
class RowReading {
public:
    static constexpr std::size_t CHUNK = 128;

    RowReading(std::vector<std::int64_t> sorted_ids, std::optional<std::string> token)
        : _ids(std::move(sorted_ids)), _token(std::move(token)), _chunks((_ids.size() + CHUNK - 1) / CHUNK) {}

    std::size_t chunk_count() const { return _chunks.size(); }
    const std::optional<std::string>& token() const { return _token; }

    // On the search's thread, over its connection: every row of the ids, in id order.
    std::vector<std::shared_ptr<SearchedRow>> finish(sqlite::Connection& connection) {
        std::optional<sqlite::Statement> statement;
        for (;;) {
            std::optional<std::size_t> chunk;
            {
                // Nothing left to take: wait for the readers' chunks, or for one a reader could
                // not read and gave back.
                std::unique_lock lock(_mutex);
                _changed.wait(lock, [&] { return _next < _chunks.size() || !_returned.empty() || _reading == 0; });
                chunk = take_locked();
                if (!chunk) {
                    break;
                }
            }
            if (!statement) {
                statement.emplace(prepare(connection));
            }
            _chunks[*chunk] = read_chunk(*statement, *chunk);
        }
        std::vector<std::shared_ptr<SearchedRow>> rows;
        rows.reserve(_ids.size());
        for (auto& chunk : _chunks) {
            std::move(chunk.begin(), chunk.end(), std::back_inserter(rows));
        }
        return rows;
    }

    // On a row reader, whose connection is open and in a read transaction with this token:
    // chunks until none is left.
    void help(sqlite::Statement& statement) {
        std::optional<std::size_t> chunk;
        {
            const std::lock_guard lock(_mutex);
            chunk = take_locked();
            if (!chunk) {
                return;
            }
            ++_reading;
        }
        while (chunk) {
            std::vector<std::shared_ptr<SearchedRow>> rows;
            try {
                rows = read_chunk(statement, *chunk);
            } catch (...) {
                // Read by the search on its own connection, whose errors are the search's.
                const std::lock_guard lock(_mutex);
                _returned.push_back(*chunk);
                --_reading;
                _changed.notify_all();
                throw;
            }
            const std::lock_guard lock(_mutex);
            _chunks[*chunk] = std::move(rows);
            chunk = take_locked();
            if (!chunk) {
                --_reading;
                _changed.notify_all();
            }
        }
    }

    static sqlite::Statement prepare(sqlite::Connection& connection) {
        return connection.prepare_cached("SELECT " + searched_row_columns() +
                                         " FROM json_each(?1) AS k "
                                         "CROSS JOIN kv_instruments i ON i.instrument_id = k.value");
    }

private:
    // The next chunk nobody has taken, or one a reader gave back.
    std::optional<std::size_t> take_locked() {
        if (!_returned.empty()) {
            const std::size_t chunk = _returned.back();
            _returned.pop_back();
            return chunk;
        }
        if (_next < _chunks.size()) {
            return _next++;
        }
        return std::nullopt;
    }

    std::vector<std::shared_ptr<SearchedRow>> read_chunk(sqlite::Statement& statement, std::size_t chunk) const {
        const auto first = _ids.begin() + static_cast<std::ptrdiff_t>(chunk * CHUNK);
        const auto last = _ids.begin() + static_cast<std::ptrdiff_t>(std::min(_ids.size(), (chunk + 1) * CHUNK));
        std::vector<std::shared_ptr<SearchedRow>> rows;
        rows.reserve(static_cast<std::size_t>(last - first));
        statement.reset();
        statement.bind(1, id_list({first, last}));
        while (statement.step()) {
            rows.push_back(searched_row_without_forms(statement));
        }
        derive_row_forms(rows.data(), rows.size());
        return rows;
    }

    const std::vector<std::int64_t> _ids;
    const std::optional<std::string> _token;
    std::mutex _mutex;
    std::condition_variable _changed;
    // Written by whoever took the chunk, under the mutex for a reader; read by the search once
    // no reader holds one.
    std::vector<std::vector<std::shared_ptr<SearchedRow>>> _chunks;
    std::size_t _next = 0;
    std::size_t _reading = 0;
    std::vector<std::size_t> _returned;
};

} // namespace

namespace detail {

// Threads that read rows for the resolver's searches (see RowReading), each over a connection of
// its own kept open between keystrokes: opening one reads the whole schema, which costs more than
// the chunks it would read. Started by the first search that has rows for them, and stopped,
// their connections closed, with the last resolver sharing them.
class SearchRowReaders {
public:
    explicit SearchRowReaders(std::filesystem::path path) : _path(std::move(path)) {}

    ~SearchRowReaders() {
        {
            const std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        for (std::thread& thread : _threads) {
            thread.join();
        }
    }

    SearchRowReaders(const SearchRowReaders&) = delete;
    SearchRowReaders& operator=(const SearchRowReaders&) = delete;

    // Offers the reading to the readers when it reads the file they read; the search reads
    // whatever they do not take.
    void offer(const std::filesystem::path& path, const std::shared_ptr<RowReading>& reading) {
        if (path != _path || !reading->token()) {
            return;
        }
        {
            const std::lock_guard lock(_mutex);
            if (_threads.empty() && !_started) {
                _started = true;
                const unsigned cores = std::thread::hardware_concurrency();
                const unsigned count = cores < 2 ? 0U : std::min(cores - 1, 3U);
                try {
                    for (unsigned i = 0; i < count; ++i) {
                        _threads.emplace_back([this] { run(); });
                    }
                } catch (const std::system_error&) {
                    // Fewer readers, or none: the search reads what they would have.
                }
            }
            _reading = reading;
            ++_offered;
        }
        _wake.notify_all();
    }

private:
    void run() {
        std::optional<sqlite::Connection> connection;
        std::optional<sqlite::Statement> statement;
        std::uint64_t seen = 0;
        for (;;) {
            std::shared_ptr<RowReading> reading;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [&] { return _stopping || _offered != seen; });
                if (_stopping) {
                    return;
                }
                seen = _offered;
                reading = _reading.lock();
            }
            if (!reading) {
                continue; // that search has finished already
            }
            bool reopen = false;
            try {
                if (!connection) {
                    connection.emplace(_path, store_options(SEARCH_BUSY_TIMEOUT_MS));
                    statement.emplace(RowReading::prepare(*connection));
                }
                sqlite::Transaction snapshot(*connection);
                // Another token: the rows changed since the search began, or the file was made
                // again under this connection's name; the next offer opens afresh.
                reopen = historical_store::instrument_rows_token(*connection) != reading->token();
                if (!reopen) {
                    reading->help(*statement);
                }
            } catch (const std::exception&) {
                reopen = true;
            }
            if (reopen) {
                statement.reset();
                connection.reset();
            }
        }
    }

    const std::filesystem::path _path;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<std::thread> _threads;
    bool _started = false;
    bool _stopping = false;
    std::uint64_t _offered = 0;
    std::weak_ptr<RowReading> _reading;
};

} // namespace detail

namespace {

struct AliasRow {
    std::string text;
    std::int64_t boost = 0;
};

struct Candidate {
    // Shared with the searched-row cache when the row came from there: a keystroke has up to a
    // thousand candidates, and copying each row's texts was a large share of its search.
    std::shared_ptr<const StoredInstrument> row;
    std::int64_t search_priority = 0;
    std::vector<std::string> aliases;
    std::int64_t alias_boost = 0;
    // Known already when the row came from the searched-row cache.
    std::shared_ptr<const RowForms> forms;

    const StoredInstrument& stored() const { return *row; }
};

// A JSON array of ids for json_each: one bound parameter however many ids there are.
std::string id_list(const std::vector<std::int64_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(ids[i]);
    }
    return text + "]";
}

// The matching aliases of each instrument id, in one statement.
std::map<std::int64_t, std::vector<AliasRow>> load_aliases(sqlite::Connection& connection,
                                                           const std::vector<std::int64_t>& ids) {
    std::map<std::int64_t, std::vector<AliasRow>> aliases;
    if (ids.empty()) {
        return aliases;
    }
    auto statement = connection.prepare_cached(
        // The ids drive the join (CROSS JOIN keeps them outside): otherwise the order by alias_id
        // tempts the planner into reading the whole alias table in that order.
        "SELECT a.instrument_id, a.alias_symbol, a.alias_kind, a.ranking_boost FROM json_each(?1) AS k "
        "CROSS JOIN kv_instrument_aliases a ON a.instrument_id = k.value ORDER BY a.alias_id");
    statement.bind(1, id_list(ids));
    while (statement.step()) {
        const auto row = statement.row();
        if (normalization::is_provider_scoped_alias_kind(row.text("alias_kind"))) {
            continue;
        }
        aliases[*row.integer("instrument_id")].push_back(
            AliasRow{row.text("alias_symbol").value_or(""), row.integer("ranking_boost").value_or(0)});
    }
    return aliases;
}

Candidate make_candidate(const sqlite::Row& row) {
    Candidate candidate;
    candidate.row = std::make_shared<const StoredInstrument>(stored_instrument_from_row(row));
    candidate.search_priority = row.integer("search_priority").value_or(0);
    return candidate;
}

void attach_aliases(Candidate& candidate, const std::vector<AliasRow>& aliases) {
    for (const auto& alias : aliases) {
        candidate.aliases.push_back(alias.text);
        candidate.alias_boost = std::max(candidate.alias_boost, alias.boost);
    }
}

// Reads and attaches the aliases of the candidates chosen (all of them without a choice).
void attach_loaded_aliases(sqlite::Connection& connection, std::vector<Candidate>& candidates,
                           const std::vector<bool>& chosen = {}) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (chosen.empty() || chosen[i]) {
            ids.push_back(candidates[i].stored().instrument_id);
        }
    }
    const auto aliases = load_aliases(connection, ids);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!chosen.empty() && !chosen[i]) {
            continue;
        }
        if (const auto found = aliases.find(candidates[i].stored().instrument_id); found != aliases.end()) {
            attach_aliases(candidates[i], found->second);
        }
    }
}

// Full upper case in SQL is not available, so the database narrows by ASCII case (exact for
// ASCII texts) plus every text holding a non-ASCII character, and the comparison is made here.
constexpr std::string_view NON_ASCII_GLOB = "'*[^\x01-\x7f]*'";

std::vector<Candidate> plain_exact_stage(sqlite::Connection& connection, const QueryForms& query) {
    std::vector<Candidate> candidates;
    const std::string sql =
        "SELECT * FROM kv_instruments WHERE is_active = 1 AND (canonical_symbol = ?1 "
        "COLLATE NOCASE OR canonical_symbol = ?2 COLLATE NOCASE OR canonical_symbol GLOB " +
        std::string(NON_ASCII_GLOB) + ") ORDER BY search_priority DESC, instrument_id DESC";
    for (auto& row : connection.query(sql, query.upper, query.dotted_symbol)) {
        if (names_symbol(query, text::upper(row.text("canonical_symbol").value_or("")))) {
            candidates.push_back(make_candidate(std::move(row)));
        }
    }
    attach_loaded_aliases(connection, candidates);
    return candidates;
}

std::vector<Candidate> plain_alias_stage(sqlite::Connection& connection, const QueryForms& query) {
    const std::string sql =
        "SELECT a.alias_symbol, a.alias_kind, a.ranking_boost, i.* FROM kv_instrument_aliases a "
        "JOIN kv_instruments i ON i.instrument_id = a.instrument_id WHERE i.is_active = 1 AND "
        "(a.alias_symbol = ?1 COLLATE NOCASE OR a.alias_symbol GLOB " +
        std::string(NON_ASCII_GLOB) + ") ORDER BY a.alias_id";
    std::vector<Candidate> candidates;
    std::map<std::int64_t, std::size_t> index_of;
    for (auto& row : connection.query(sql, query.upper)) {
        if (normalization::is_provider_scoped_alias_kind(row.text("alias_kind"))) {
            continue;
        }
        const std::string alias = row.text("alias_symbol").value_or("");
        if (text::upper(alias) != query.upper) {
            continue;
        }
        const AliasRow alias_row{alias, row.integer("ranking_boost").value_or(0)};
        const std::int64_t id = *row.integer("instrument_id");
        auto found = index_of.find(id);
        if (found == index_of.end()) {
            found = index_of.emplace(id, candidates.size()).first;
            candidates.push_back(make_candidate(std::move(row)));
        }
        attach_aliases(candidates[found->second], {alias_row});
    }
    return candidates;
}

std::vector<Candidate> plain_full_text_stage(sqlite::Connection& connection, const QueryForms& query) {
    const std::string name_expression = normalization::fts_prefix_query(query.trimmed);
    const std::string compact_expression = normalization::fts_prefix_query(query.compact);
    // Only fixed fragments go into the SQL text; the expressions and the text are bound.
    std::string ids = "SELECT instrument_id AS id FROM kv_instruments "
                      "WHERE substr(canonical_symbol, 1, length(?3)) = ?3 COLLATE NOCASE";
    if (!name_expression.empty()) {
        ids += " UNION SELECT CAST(instrument_id AS INTEGER) FROM kv_instrument_search_fts "
               "WHERE kv_instrument_search_fts MATCH ?1";
    }
    if (!compact_expression.empty()) {
        ids += " UNION SELECT CAST(instrument_id AS INTEGER) FROM kv_instrument_search_fts "
               "WHERE kv_instrument_search_fts MATCH ?2";
    }
    const std::string sql = "WITH ids(id) AS (" + ids +
                            ") SELECT i.* FROM kv_instruments i JOIN ids ON i.instrument_id = ids.id "
                            "WHERE i.is_active = 1 ORDER BY " + std::string(CUT_ORDER) + " LIMIT " +
                            std::to_string(CANDIDATE_LIMIT);
    auto statement = connection.prepare(sql);
    if (!name_expression.empty()) {
        statement.bind(1, name_expression);
    }
    if (!compact_expression.empty()) {
        statement.bind(2, compact_expression);
    }
    statement.bind(3, query.trimmed);
    std::vector<Candidate> candidates;
    while (statement.step()) {
        candidates.push_back(make_candidate(statement.row()));
    }
    attach_loaded_aliases(connection, candidates);
    return candidates;
}

// ---- Indexed stages: every look-up goes through an index on the compared column ----

// Beyond every continuation of a UTF-8 prefix: no valid sequence starts with F4 90 or above.
constexpr std::string_view PREFIX_END = "\xF4\x90";

// The stored spellings that full upper case turns into a text beginning with a code point: for
// each code point c whose upper-case form differs from c, that form (which may be longer, as
// "ß" -> "SS") filed under its first code point.
struct UpperPreimage {
    std::u32string upper;
    std::string stored;
};

const std::unordered_map<char32_t, std::vector<UpperPreimage>>& upper_preimages() {
    static const auto table = [] {
        std::unordered_map<char32_t, std::vector<UpperPreimage>> preimages;
        const auto add = [&](UChar32 c) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                return;
            }
            std::string stored = text::encode_utf8(static_cast<char32_t>(c));
            std::u32string upper = text::decode_utf8(text::upper(stored));
            if (upper.empty() || upper == std::u32string(1, static_cast<char32_t>(c))) {
                return;
            }
            const char32_t first = upper.front();
            preimages[first].push_back(UpperPreimage{std::move(upper), std::move(stored)});
        };
        // The property's ranges hold some 1,400 code points: walking them instead of asking about
        // every code point keeps the first search of a session (often the start symbol's) from
        // spending tens of milliseconds here.
        UErrorCode status = U_ZERO_ERROR;
        const USet* changes = u_getBinaryPropertySet(UCHAR_CHANGES_WHEN_UPPERCASED, &status);
        if (U_SUCCESS(status) && changes != nullptr) {
            const int32_t ranges = uset_getItemCount(changes);
            for (int32_t i = 0; i < ranges; ++i) {
                UChar32 start = 0;
                UChar32 end = 0;
                UErrorCode item_status = U_ZERO_ERROR;
                // Zero: a range of code points, never a string, for a binary property's set.
                if (uset_getItem(changes, i, &start, &end, nullptr, 0, &item_status) != 0 ||
                    U_FAILURE(item_status)) {
                    continue;
                }
                for (UChar32 c = start; c <= end; ++c) {
                    add(c);
                }
            }
        } else {
            for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
                if (u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_UPPERCASED)) {
                    add(c);
                }
            }
        }
        return preimages;
    }();
    return table;
}

// Past this many index probes a text is looked up by scanning instead (only a table holding
// thousands of spellings of one text differing in case comes near it).
constexpr int PROBE_BUDGET = 4096;

// Finds the stored keys of an indexed text column that match a text, by walking the column's
// index one character at a time: at each step every spelling that could stand there is tried,
// and a prefix no stored key begins with ends its branch. Real data holds one or two spellings
// of a text, so the walk costs a few probes per character whatever the table's size.
class IndexWalk {
public:
    IndexWalk(sqlite::Connection& connection, std::string_view table, std::string_view column)
        : _probe(connection.prepare_cached("SELECT 1 FROM " + std::string(table) + " WHERE " +
                                           std::string(column) + " >= ?1 AND " + std::string(column) +
                                           " < ?2 LIMIT 1")) {}

    // Keys whose full upper case could equal `upper` (the caller compares the rows it reads);
    // nullopt when the probe budget ran out.
    std::optional<std::vector<std::string>> upper_case_keys(std::string_view upper) {
        _keys.clear();
        _probes = 0;
        _target = text::decode_utf8(upper);
        if (!walk_upper(std::string(), 0)) {
            return std::nullopt;
        }
        return _keys;
    }

    // Prefixes under which every key begins with `text`, ASCII letters in either case, every
    // other byte as given; nullopt when the probe budget ran out.
    std::optional<std::vector<std::string>> ascii_caseless_prefixes(std::string_view text) {
        _keys.clear();
        _probes = 0;
        if (!walk_ascii(std::string(), text)) {
            return std::nullopt;
        }
        return _keys;
    }

private:
    bool has_prefix(const std::string& prefix) {
        ++_probes;
        _probe.reset();
        _probe.bind(1, prefix);
        _probe.bind(2, prefix + std::string(PREFIX_END));
        const bool found = _probe.step();
        _probe.reset();
        return found;
    }

    bool walk_upper(const std::string& prefix, std::size_t position) {
        if (position == _target.size()) {
            _keys.push_back(prefix);
            return true;
        }
        const char32_t wanted = _target[position];
        std::vector<std::pair<std::string, std::size_t>> spellings{{text::encode_utf8(wanted), 1}};
        const auto& preimages = upper_preimages();
        if (const auto found = preimages.find(wanted); found != preimages.end()) {
            for (const auto& preimage : found->second) {
                if (std::u32string_view(_target).substr(position).starts_with(preimage.upper)) {
                    spellings.emplace_back(preimage.stored, preimage.upper.size());
                }
            }
        }
        for (const auto& [spelling, advance] : spellings) {
            if (_probes >= PROBE_BUDGET) {
                return false;
            }
            std::string next = prefix + spelling;
            if (has_prefix(next) && !walk_upper(next, position + advance)) {
                return false;
            }
        }
        return true;
    }

    bool walk_ascii(const std::string& prefix, std::string_view rest) {
        if (rest.empty()) {
            _keys.push_back(prefix);
            return true;
        }
        const char c = rest.front();
        std::string spellings(1, c);
        if (c >= 'a' && c <= 'z') {
            spellings.push_back(static_cast<char>(c - 'a' + 'A'));
        } else if (c >= 'A' && c <= 'Z') {
            spellings.push_back(static_cast<char>(c - 'A' + 'a'));
        }
        for (const char spelling : spellings) {
            if (_probes >= PROBE_BUDGET) {
                return false;
            }
            std::string next = prefix + spelling;
            if (has_prefix(next) && !walk_ascii(next, rest.substr(1))) {
                return false;
            }
        }
        return true;
    }

    sqlite::Statement _probe;
    std::u32string _target;
    std::vector<std::string> _keys;
    int _probes = 0;
};

std::string text_list(const std::vector<std::string>& values) {
    json::Array array;
    for (const auto& value : values) {
        array.emplace_back(value);
    }
    return json::dump(json::Value(std::move(array)));
}

std::vector<Candidate> indexed_exact_stage(sqlite::Connection& connection, const QueryForms& query) {
    IndexWalk walk(connection, "kv_instruments", "canonical_symbol");
    auto keys = walk.upper_case_keys(query.upper);
    if (keys && query.dotted_symbol) {
        if (const auto dotted = walk.upper_case_keys(*query.dotted_symbol)) {
            keys->insert(keys->end(), dotted->begin(), dotted->end());
        } else {
            keys.reset();
        }
    }
    if (!keys) {
        return plain_exact_stage(connection, query);
    }
    std::vector<Candidate> candidates;
    if (keys->empty()) {
        return candidates;
    }
    auto statement = connection.prepare_cached(
        "SELECT i.* FROM json_each(?1) AS k CROSS JOIN kv_instruments i ON i.canonical_symbol = k.value "
        "WHERE +i.is_active = 1 ORDER BY i.search_priority DESC, i.instrument_id DESC");
    statement.bind(1, text_list(*keys));
    while (statement.step()) {
        auto row = statement.row();
        if (names_symbol(query, text::upper(row.text("canonical_symbol").value_or("")))) {
            candidates.push_back(make_candidate(std::move(row)));
        }
    }
    attach_loaded_aliases(connection, candidates);
    return candidates;
}

std::vector<Candidate> indexed_alias_stage(sqlite::Connection& connection, const QueryForms& query) {
    IndexWalk walk(connection, "kv_instrument_aliases", "alias_symbol");
    const auto keys = walk.upper_case_keys(query.upper);
    if (!keys) {
        return plain_alias_stage(connection, query);
    }
    std::vector<Candidate> candidates;
    if (keys->empty()) {
        return candidates;
    }
    auto statement = connection.prepare_cached(
        "SELECT a.alias_symbol, a.alias_kind, a.ranking_boost, i.* FROM json_each(?1) AS k "
        "CROSS JOIN kv_instrument_aliases a ON a.alias_symbol = k.value "
        "CROSS JOIN kv_instruments i ON i.instrument_id = a.instrument_id "
        "WHERE +i.is_active = 1 ORDER BY a.alias_id");
    statement.bind(1, text_list(*keys));
    std::map<std::int64_t, std::size_t> index_of;
    while (statement.step()) {
        auto row = statement.row();
        if (normalization::is_provider_scoped_alias_kind(row.text("alias_kind"))) {
            continue;
        }
        const std::string alias = row.text("alias_symbol").value_or("");
        if (text::upper(alias) != query.upper) {
            continue;
        }
        const AliasRow alias_row{alias, row.integer("ranking_boost").value_or(0)};
        const std::int64_t id = *row.integer("instrument_id");
        auto found = index_of.find(id);
        if (found == index_of.end()) {
            found = index_of.emplace(id, candidates.size()).first;
            candidates.push_back(make_candidate(std::move(row)));
        }
        attach_aliases(candidates[found->second], {alias_row});
    }
    return candidates;
}

// Whether the full-text table keeps its documents in its own content table (the default kind of
// full-text table, and the one the store creates); a table defined otherwise is read through
// its columns.
bool has_search_content_table(sqlite::Connection& connection) {
    return connection
        .query_one_cached(
            "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'kv_instrument_search_fts_content' "
            "AND EXISTS (SELECT 1 FROM pragma_table_info('kv_instrument_search_fts_content') "
            "WHERE name = 'c0' AND cid = 1) AND EXISTS (SELECT 1 FROM "
            "pragma_table_info('kv_instrument_search_fts') WHERE name = 'instrument_id' AND cid = 0)")
        .has_value();
}

// Candidates of the full-text stage. With `boost_known` empty their aliases are read; otherwise
// not yet: for each candidate it tells whether its ranking boost is known all the same (carried by
// its documents' rowids), and no alias adds more than `alias_boost_bound` to a score. The caller
// reads aliases only where one may equal the query or where an unknown boost could still bring the
// candidate among the hits given back.
struct FullTextCandidates {
    std::vector<Candidate> candidates;
    std::vector<bool> boost_known;
    std::int64_t alias_boost_bound = 0;
};

// The candidates read best first, when the index's rowids follow the cut's order: the matching
// documents come out in that order, so the first 1000 distinct instruments are the cut, whatever
// the number of matches. nullopt when the numbering cannot be relied on, or when a row read
// disagrees with the place its documents were numbered for; the caller then ranks every match.
std::optional<FullTextCandidates> ordered_full_text_stage(sqlite::Connection& connection,
                                                          detail::SearchRowReaders* readers,
                                                          const std::vector<std::string>& expressions,
                                                          const std::vector<std::string>& prefixes) {
    const auto boost_bound = historical_store::ordered_search_alias_boost_bound(connection);
    if (!boost_bound) {
        return std::nullopt;
    }
    struct Pick {
        std::int64_t rank = 0;
        std::int64_t instrument_id = 0;
        std::optional<std::int64_t> alias_boost;
    };
    std::vector<Pick> picked;
    picked.reserve(CANDIDATE_LIMIT);
    std::unordered_set<std::int64_t> seen;
    seen.reserve(2 * CANDIDATE_LIMIT);
    if (!expressions.empty()) {
        std::string match;
        for (const auto& expression : expressions) {
            match += (match.empty() ? "(" : " OR (") + expression + ")";
        }
        auto documents = connection.prepare_cached("SELECT rowid FROM kv_instrument_search_fts WHERE "
                                                   "kv_instrument_search_fts MATCH ?1 ORDER BY rowid");
        documents.bind(1, match);
        while (picked.size() < static_cast<std::size_t>(CANDIDATE_LIMIT) && documents.step()) {
            const auto key = historical_store::search_document_key(documents.column_int64(0));
            if (!key.place.active) {
                break; // the rest are inactive instruments' documents
            }
            if (seen.insert(key.place.instrument_id).second) {
                picked.push_back(Pick{key.rank, key.place.instrument_id, key.alias_boost});
            }
        }
    }
    // Symbols with the text as prefix join the documents' instruments; their places come from
    // their rows, and the cut is taken over both.
    auto symbols =
        connection.prepare_cached("SELECT instrument_id, is_active, security_type, search_priority FROM "
                                  "kv_instruments WHERE canonical_symbol >= ?1 AND canonical_symbol < ?2 "
                                  "AND +is_active = 1");
    for (const auto& prefix : prefixes) {
        symbols.reset();
        symbols.bind_all(prefix, prefix + std::string(PREFIX_END));
        while (symbols.step()) {
            if (symbols.column_type(3) != sqlite::ColumnType::integer) {
                return std::nullopt;
            }
            historical_store::SearchOrderPlace place;
            place.instrument_id = symbols.column_int64(0);
            place.active = true;
            place.common_stock = symbols.column_type(2) != sqlite::ColumnType::null &&
                                 historical_store::is_common_stock_type(symbols.column_text(2));
            place.priority = symbols.column_int64(3);
            const auto rank = historical_store::search_place_rank(place);
            if (!rank) {
                return std::nullopt;
            }
            if (seen.insert(place.instrument_id).second) {
                picked.push_back(Pick{*rank, place.instrument_id, std::nullopt});
            }
        }
    }
    std::sort(picked.begin(), picked.end(), [](const Pick& a, const Pick& b) { return a.rank < b.rank; });
    if (picked.size() > static_cast<std::size_t>(CANDIDATE_LIMIT)) {
        picked.resize(CANDIDATE_LIMIT);
    }
    std::vector<std::int64_t> ids;
    for (const auto& pick : picked) {
        ids.push_back(pick.instrument_id);
    }
    // Only the columns scoring and the records read: a row's other columns (timestamps, logo and
    // metadata fields) are most of the work of reading a thousand scattered rows. Rows read under
    // the current rows token come from the cache; the others are read and added to it.
    const std::optional<std::string> token = historical_store::instrument_rows_token(connection);
    // In the picks' order.
    std::vector<std::shared_ptr<const SearchedRow>> rows(ids.size());
    if (token) {
        rows = SearchedRowCache::shared().find(*token, ids);
    }
    std::vector<std::int64_t> unread;
    std::unordered_map<std::int64_t, std::size_t> unread_places;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!rows[i]) {
            unread.push_back(ids[i]);
            unread_places.emplace(ids[i], i);
        }
    }
    if (!unread.empty()) {
        // In id order, the table's own: each row's page comes after the one before, so the
        // pages above the leaves stay where the previous look-up left them.
        std::sort(unread.begin(), unread.end());
        const auto reading = std::make_shared<RowReading>(std::move(unread), token);
        if (readers != nullptr && reading->chunk_count() > 1) {
            readers->offer(connection.path(), reading);
        }
        const std::vector<std::shared_ptr<SearchedRow>> fresh = reading->finish(connection);
        const std::vector<std::shared_ptr<const SearchedRow>> read(fresh.begin(), fresh.end());
        for (const auto& row : read) {
            if (const auto place = unread_places.find(row->stored.instrument_id); place != unread_places.end()) {
                rows[place->second] = row;
            }
        }
        if (token) {
            SearchedRowCache::shared().add(*token, read);
        }
    }
    FullTextCandidates found;
    found.alias_boost_bound = *boost_bound;
    found.candidates.reserve(picked.size());
    found.boost_known.reserve(picked.size());
    for (std::size_t i = 0; i < picked.size(); ++i) {
        const Pick& pick = picked[i];
        if (!rows[i]) {
            return std::nullopt;
        }
        const SearchedRow& read = *rows[i];
        historical_store::SearchOrderPlace place;
        place.instrument_id = pick.instrument_id;
        place.active = read.active;
        place.common_stock = read.common_stock;
        place.priority = read.search_priority;
        if (!read.priority_is_integer || historical_store::search_place_rank(place) != std::optional(pick.rank)) {
            return std::nullopt;
        }
        Candidate candidate;
        candidate.row = std::shared_ptr<const StoredInstrument>(rows[i], &read.stored);
        candidate.search_priority = read.search_priority;
        candidate.forms = read.forms;
        found.candidates.push_back(std::move(candidate));
        found.candidates.back().alias_boost = pick.alias_boost.value_or(0);
        found.boost_known.push_back(pick.alias_boost.has_value());
    }
    return found;
}

FullTextCandidates indexed_full_text_stage(sqlite::Connection& connection, detail::SearchRowReaders* readers,
                                           const QueryForms& query) {
    IndexWalk walk(connection, "kv_instruments", "canonical_symbol");
    const auto prefixes = walk.ascii_caseless_prefixes(query.trimmed);
    if (!prefixes) {
        return {plain_full_text_stage(connection, query), {}, 0};
    }
    // The two expressions are often one (a single word): matching it twice adds nothing.
    std::vector<std::string> expressions;
    for (const std::string& text : {query.trimmed, query.compact}) {
        std::string expression = normalization::fts_prefix_query(text);
        if (!expression.empty() &&
            std::find(expressions.begin(), expressions.end(), expression) == expressions.end()) {
            expressions.push_back(std::move(expression));
        }
    }
    if (auto ordered = ordered_full_text_stage(connection, readers, expressions, *prefixes)) {
        return std::move(*ordered);
    }
    // Only fixed fragments go into the SQL text; the expressions and the key ranges are bound.
    std::vector<std::string> parts;
    std::vector<std::pair<int, std::string>> bindings;
    int parameter = 0;
    if (!expressions.empty()) {
        std::string documents;
        for (const auto& expression : expressions) {
            documents += (documents.empty() ? "" : " UNION ");
            documents += "SELECT rowid FROM kv_instrument_search_fts WHERE kv_instrument_search_fts MATCH ?" +
                         std::to_string(++parameter);
            bindings.emplace_back(parameter, expression);
        }
        if (has_search_content_table(connection)) {
            // The instrument id of each matching document read straight from the index's own
            // content table: one b-tree search per document instead of a column call each.
            parts.push_back("SELECT CAST(c0 AS INTEGER) FROM kv_instrument_search_fts_content WHERE id IN (" +
                            documents + ")");
        } else {
            parts.push_back(
                "SELECT CAST(instrument_id AS INTEGER) FROM kv_instrument_search_fts WHERE rowid IN (" +
                documents + ")");
        }
    }
    for (const auto& prefix : *prefixes) {
        const int low = ++parameter;
        const int high = ++parameter;
        parts.push_back("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol >= ?" +
                        std::to_string(low) + " AND canonical_symbol < ?" + std::to_string(high));
        bindings.emplace_back(low, prefix);
        bindings.emplace_back(high, prefix + std::string(PREFIX_END));
    }
    std::vector<Candidate> candidates;
    if (parts.empty()) {
        return {};
    }
    // Each id once: UNION removes repeats across and within its parts; a lone part (the documents
    // of one instrument repeat its id) needs DISTINCT of its own.
    std::string ids;
    for (const auto& part : parts) {
        ids += (ids.empty() ? "" : " UNION ") + part;
    }
    if (parts.size() == 1) {
        ids = "SELECT DISTINCT * FROM (" + ids + ")";
    }
    // The cut is made on the ids and the ordering columns alone, so the sort never carries whole
    // rows; only the rows that make the cut are read whole.
    const std::string order = " ORDER BY " + std::string(CUT_ORDER);
    const std::string sql =
        "WITH ids(id) AS (" + ids +
        "), ranked(id) AS (SELECT i.instrument_id FROM ids JOIN kv_instruments i "
        "ON i.instrument_id = ids.id WHERE i.is_active = 1" +
        order + " LIMIT " + std::to_string(CANDIDATE_LIMIT) +
        ") SELECT i.* FROM ranked CROSS JOIN kv_instruments i ON i.instrument_id = ranked.id" + order;
    auto statement = connection.prepare(sql);
    for (const auto& [index, value] : bindings) {
        statement.bind(index, value);
    }
    while (statement.step()) {
        candidates.push_back(make_candidate(statement.row()));
    }
    attach_loaded_aliases(connection, candidates);
    return {std::move(candidates), {}, 0};
}

struct ScoredHit {
    std::size_t candidate = 0;
    RuleOutcome outcome;
    std::int64_t score = 0;
    int tier = 0;
    // Views of the forms' symbol and of the candidate's venue (or a literal): a keystroke scores
    // up to a thousand candidates and returns a dozen, so the texts are not copied per candidate.
    // Valid while the forms (held here) and the candidate's row live.
    std::string_view symbol;
    std::string_view venue;
    // Holds the name's canonical form, shared with the memo rather than copied per candidate.
    std::shared_ptr<const RowForms> forms;

    const std::string& name_canonical() const { return forms->name->canonical; }
};

ScoredHit score_candidate(const QueryForms& query, const Candidate& candidate, std::size_t index) {
    ScoredHit hit;
    hit.candidate = index;
    const std::string& name = display_name(candidate.stored());
    hit.forms = candidate.forms ? candidate.forms
                                : memo_row_forms(candidate.stored(),
                                                 text::upper(candidate.stored().canonical_symbol), name);
    hit.symbol = hit.forms->symbol;
    hit.outcome = evaluate_match_rules(query, hit.symbol, name, *hit.forms->name, candidate.aliases);
    hit.score = hit.outcome.base + candidate.search_priority + candidate.alias_boost +
                intent_adjustment(hit.outcome.kind, hit.forms->role) + 5;
    hit.tier = identity_tier(hit.outcome.kind, query.explicit_symbol_intent);
    hit.venue = candidate.stored().primary_venue.empty() ? std::string_view("N/A")
                                                         : std::string_view(candidate.stored().primary_venue);
    return hit;
}

// Members of one listed family (same tier, score, name and venue) keep the positions the family
// holds, shortest symbol first.
void order_share_classes(std::vector<ScoredHit>& hits) {
    std::map<std::tuple<int, std::int64_t, std::string_view, std::string_view>, std::vector<std::size_t>>
        groups;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        groups[{hits[i].tier, hits[i].score, hits[i].name_canonical(), hits[i].venue}].push_back(i);
    }
    for (const auto& [key, positions] : groups) {
        if (positions.size() < 2) {
            continue;
        }
        std::vector<ScoredHit> members;
        for (const std::size_t position : positions) {
            members.push_back(hits[position]);
        }
        std::stable_sort(members.begin(), members.end(), [](const ScoredHit& a, const ScoredHit& b) {
            return std::pair(a.symbol.size(), a.symbol) < std::pair(b.symbol.size(), b.symbol);
        });
        for (std::size_t i = 0; i < positions.size(); ++i) {
            hits[positions[i]] = std::move(members[i]);
        }
    }
}

bool is_hit(const ScoredHit& hit) {
    return hit.outcome.kind != MATCH_NONE && hit.score > 0;
}

// The instruments holding a searchable alias equal to the query in full upper case; nullopt when
// the alias index cannot be walked within its budget.
std::optional<std::set<std::int64_t>> instruments_with_exact_alias(sqlite::Connection& connection,
                                                                   const QueryForms& query) {
    IndexWalk walk(connection, "kv_instrument_aliases", "alias_symbol");
    const auto keys = walk.upper_case_keys(query.upper);
    if (!keys) {
        return std::nullopt;
    }
    std::set<std::int64_t> ids;
    if (keys->empty()) {
        return ids;
    }
    auto statement = connection.prepare_cached(
        "SELECT a.instrument_id, a.alias_symbol, a.alias_kind FROM json_each(?1) AS k "
        "CROSS JOIN kv_instrument_aliases a ON a.alias_symbol = k.value");
    statement.bind(1, text_list(*keys));
    while (statement.step()) {
        const auto row = statement.row();
        if (!normalization::is_provider_scoped_alias_kind(row.text("alias_kind")) &&
            text::upper(row.text("alias_symbol").value_or("")) == query.upper) {
            ids.insert(*row.integer("instrument_id"));
        }
    }
    return ids;
}

// The candidates' hits, unordered. Where aliases were left unread, an alias can only matter in two
// ways: it equals the query (the exact-alias rule), or its ranking boost adds to the score. The
// instruments holding an alias equal to the query are found through the alias index and have their
// aliases read; a candidate whose largest boost its documents carry is then scored exactly. The
// rest are scored without aliases, a lower bound, and only those whose score with the bound added
// still reaches the wanted-th lower bound have their aliases read and are scored again; the others
// can neither be among the hits given back nor tie with one of them.
std::vector<ScoredHit> scored_hits(sqlite::Connection& connection, const QueryForms& query,
                                   FullTextCandidates& found, std::size_t wanted) {
    std::vector<Candidate>& candidates = found.candidates;
    std::vector<bool> complete(candidates.size(), true);
    if (!found.boost_known.empty()) {
        if (const auto with_alias = instruments_with_exact_alias(connection, query)) {
            std::vector<bool> exact_alias(candidates.size(), false);
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                exact_alias[i] = with_alias->contains(candidates[i].stored().instrument_id);
                complete[i] = exact_alias[i] || found.boost_known[i];
            }
            attach_loaded_aliases(connection, candidates, exact_alias);
        } else {
            attach_loaded_aliases(connection, candidates);
        }
    }
    std::vector<ScoredHit> scored;
    scored.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        scored.push_back(score_candidate(query, candidates[i], i));
    }
    const std::int64_t bound = found.alias_boost_bound;
    std::vector<bool> excluded(candidates.size(), false);
    if (std::find(complete.begin(), complete.end(), false) != complete.end()) {
        std::vector<std::pair<int, std::int64_t>> lower_bounds; // tier, score negated: best first
        for (const auto& hit : scored) {
            if (is_hit(hit)) {
                lower_bounds.emplace_back(hit.tier, -hit.score);
            }
        }
        std::optional<std::pair<int, std::int64_t>> last_wanted;
        if (lower_bounds.size() >= wanted) {
            std::nth_element(lower_bounds.begin(),
                             lower_bounds.begin() + static_cast<std::ptrdiff_t>(wanted - 1),
                             lower_bounds.end());
            last_wanted = std::pair(lower_bounds[wanted - 1].first, -lower_bounds[wanted - 1].second);
        }
        std::vector<bool> reread(candidates.size(), false);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (complete[i] || scored[i].outcome.kind == MATCH_NONE) {
                continue; // without an exact alias, aliases never change whether a candidate matches
            }
            const bool can_reach =
                !last_wanted || scored[i].tier < last_wanted->first ||
                (scored[i].tier == last_wanted->first && scored[i].score + bound >= last_wanted->second);
            (can_reach ? reread : excluded)[i] = true;
        }
        if (bound > 0) {
            attach_loaded_aliases(connection, candidates, reread);
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                if (reread[i]) {
                    scored[i] = score_candidate(query, candidates[i], i);
                }
            }
        }
    }
    std::vector<ScoredHit> hits;
    for (std::size_t i = 0; i < scored.size(); ++i) {
        if (!excluded[i] && is_hit(scored[i])) {
            hits.push_back(std::move(scored[i]));
        }
    }
    return hits;
}

} // namespace

InstrumentResolver::InstrumentResolver(std::filesystem::path database_path, SearchPath path,
                                       historical_store::ConnectionLender lender)
    : _database_path(std::move(database_path)), _path(path), _lender(std::move(lender)),
      _readers(std::make_shared<detail::SearchRowReaders>(_database_path)) {}

std::vector<InstrumentMatch> InstrumentResolver::search(std::string_view query, int limit) const {
    const QueryForms forms = query_forms(query);
    if (forms.trimmed.empty()) {
        return {};
    }
    const auto clamped = static_cast<std::size_t>(std::clamp(limit, 1, 50));
    historical_store::ConnectionLease lease(_lender, _database_path, store_options(SEARCH_BUSY_TIMEOUT_MS));
    sqlite::Connection& connection = lease.connection();
    // One read transaction for every stage: they all see one state of the store, and the locks
    // and file checks of a transaction are paid once instead of per statement.
    sqlite::Transaction snapshot(connection);
    const bool plain = _path == SearchPath::plain;
    std::vector<Candidate> candidates =
        plain ? plain_exact_stage(connection, forms) : indexed_exact_stage(connection, forms);
    std::vector<ScoredHit> hits;
    const bool single_character = text::code_point_length(forms.trimmed) == 1;
    if (single_character) {
        for (std::size_t i = 0; i < candidates.size() && hits.size() < clamped; ++i) {
            hits.push_back(score_candidate(forms, candidates[i], i));
        }
    } else {
        if (!candidates.empty()) {
            std::vector<Candidate> aliased =
                plain ? plain_alias_stage(connection, forms) : indexed_alias_stage(connection, forms);
            std::set<std::int64_t> aliased_ids;
            for (const auto& candidate : aliased) {
                aliased_ids.insert(candidate.stored().instrument_id);
            }
            for (auto& candidate : candidates) {
                if (!aliased_ids.contains(candidate.stored().instrument_id)) {
                    aliased.push_back(std::move(candidate));
                }
            }
            candidates = std::move(aliased);
        }
        FullTextCandidates found;
        if (!candidates.empty()) {
            found.candidates = std::move(candidates);
        } else if (plain) {
            found.candidates = plain_full_text_stage(connection, forms);
        } else {
            found = indexed_full_text_stage(connection, _readers.get(), forms);
        }
        std::vector<ScoredHit> scored = scored_hits(connection, forms, found, clamped);
        candidates = std::move(found.candidates);
        // Sorted by position, not by moving the hits themselves around.
        std::vector<std::size_t> order(scored.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        const auto before = [&](std::size_t i, std::size_t j) {
            const ScoredHit& a = scored[i];
            const ScoredHit& b = scored[j];
            const auto id_a = candidates[a.candidate].stored().instrument_id;
            const auto id_b = candidates[b.candidate].stored().instrument_id;
            return std::tie(a.tier, b.score, id_b, a.symbol, a.venue) <
                   std::tie(b.tier, a.score, id_a, b.symbol, b.venue);
        };
        // A share-class family has one tier and score, so a family reaching into the hits given
        // back lies within the run of hits that share the last one's tier and score: the hits
        // after that run can neither join nor change the ones given back. Only those are put in
        // order: candidates are distinct instruments, so the order is total and its first hits
        // are the ones a sort of every hit would give.
        std::size_t kept = std::min(clamped, order.size());
        if (plain) {
            std::sort(order.begin(), order.end(), before);
        } else {
            std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                              before);
        }
        if (kept > 0) {
            const ScoredHit& last = scored[order[kept - 1]];
            const auto run_end = std::partition(
                order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                [&](std::size_t i) { return scored[i].tier == last.tier && scored[i].score == last.score; });
            std::sort(order.begin() + static_cast<std::ptrdiff_t>(kept), run_end, before);
            kept = static_cast<std::size_t>(run_end - order.begin());
        }
        hits.reserve(kept);
        for (std::size_t i = 0; i < kept; ++i) {
            hits.push_back(std::move(scored[order[i]]));
        }
        order_share_classes(hits);
        if (hits.size() > clamped) {
            hits.resize(clamped);
        }
    }
    // Provider symbols and capabilities only for the hits given back.
    std::vector<StoredInstrument> stored;
    stored.reserve(hits.size());
    for (const auto& hit : hits) {
        stored.push_back(candidates[hit.candidate].stored());
    }
    const auto instruments = load_stored_canonical_instruments(connection, stored);
    snapshot.commit();
    std::vector<InstrumentMatch> matches;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        matches.push_back(InstrumentMatch{instruments[i], hits[i].score, hits[i].outcome.kind,
                                          hits[i].outcome.matched_text});
    }
    return matches;
}

std::optional<InstrumentMatch> InstrumentResolver::resolve_unique(std::string_view query) const {
    const auto hits = search(query, UNIQUE_SEARCH_LIMIT);
    if (hits.empty()) {
        return std::nullopt;
    }
    const QueryForms forms = query_forms(query);
    const std::string folded_query = text::casefold(forms.trimmed);
    const auto all_one_identity = [&](auto&& selected) {
        std::set<std::string> identities;
        for (const auto& hit : hits) {
            if (selected(hit)) {
                identities.insert(hit.instrument.identity());
            }
        }
        return identities.size();
    };
    const auto is_identity_match = [&](const InstrumentMatch& hit) {
        return (hit.match_kind == MATCH_EXACT_ALIAS || hit.match_kind == MATCH_EXACT_SYMBOL) &&
               text::casefold(hit.matched_text) == folded_query;
    };
    const auto is_dotted_match = [&](const InstrumentMatch& hit) {
        return hit.match_kind == MATCH_EXACT_SYMBOL && forms.dotted_symbol &&
               hit.matched_text == *forms.dotted_symbol;
    };
    const auto first_of = [&](auto&& selected) {
        return std::optional(*std::find_if(hits.begin(), hits.end(), selected));
    };
    if (const auto count = all_one_identity(is_identity_match); count > 0) {
        if (count > 1) {
            return std::nullopt;
        }
        // A dotted listing ranks beside a symbol spelt as typed (a provider's "BRK-B" row): the
        // one spelt as typed is the one named.
        return forms.dotted_symbol ? first_of(is_identity_match) : std::optional(hits.front());
    }
    // Only a class share's dotted listing is named outright.
    if (const auto count = all_one_identity(is_dotted_match); count > 0) {
        return count == 1 ? first_of(is_dotted_match) : std::nullopt;
    }
    const InstrumentMatch& first = hits.front();
    if (first.match_kind == MATCH_EXACT_NAME) {
        const auto count =
            all_one_identity([](const InstrumentMatch& hit) { return hit.match_kind == MATCH_EXACT_NAME; });
        return count == 1 ? std::optional(first) : std::nullopt;
    }
    if (first.instrument.security_role == ROLE_ALTERNATE_SECURITY) {
        return std::nullopt;
    }
    std::optional<std::int64_t> second_score;
    if (hits.size() > 1) {
        const InstrumentMatch& second = hits[1];
        second_score = second.score;
        const std::string first_issuer = normalize_issuer_name(first.name());
        if (first.instrument.security_role == ROLE_PRIMARY_COMMON &&
            second.instrument.security_role == ROLE_PRIMARY_COMMON && !first_issuer.empty() &&
            first_issuer == normalize_issuer_name(second.name())) {
            return std::nullopt;
        }
        static const std::set<std::string, std::less<>> FAMILY_KINDS = {
            std::string(MATCH_ISSUER_NAME),
            std::string(MATCH_NAME_PREFIX),
            std::string(MATCH_ISSUER_PREFIX),
            std::string(MATCH_NORMALIZED_NAME),
            std::string(MATCH_OPTIONAL_CONJUNCTION_NAME),
            std::string(MATCH_OPTIONAL_CONJUNCTION_ISSUER),
            std::string(MATCH_OPTIONAL_CONJUNCTION_PREFIX),
        };
        std::set<std::string> family_identities;
        bool family_has_other_security = false;
        for (const auto& hit : hits) {
            if (hit.score >= first.score - 250 && FAMILY_KINDS.contains(hit.match_kind) &&
                normalize_issuer_name(hit.name()).starts_with(forms.canonical)) {
                family_identities.insert(hit.instrument.identity());
                family_has_other_security = family_has_other_security ||
                                            hit.instrument.security_role == "preferred_security" ||
                                            hit.instrument.security_role == ROLE_ALTERNATE_SECURITY;
            }
        }
        if (first.score < 1100 && family_identities.size() > 1 && family_has_other_security) {
            return std::nullopt;
        }
    }
    if (score_lead_resolves(first.score, second_score)) {
        return first;
    }
    return std::nullopt;
}

namespace {

// A key's trimmed text; a missing key or a value that is not text counts as empty.
std::string row_text(const json::Object& row, std::string_view key) {
    const json::Value* value = row.find(key);
    if (value == nullptr) {
        return {};
    }
    const std::string* text_value = value->if_string();
    return text_value == nullptr ? std::string() : text::strip(*text_value);
}

} // namespace

std::int64_t InstrumentResolver::enrich_provider_results(std::string_view provider_id,
                                                         const std::vector<json::Object>& rows) const {
    auto connection = open_store(_database_path, ENRICH_BUSY_TIMEOUT_MS);
    sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
    const std::string source = "provider_discovery:" + std::string(provider_id);
    // Never INSERT OR REPLACE here: replacing an instrument row would delete it and cascade to
    // its aliases and mappings.
    auto upsert = connection.prepare(
        "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, "
        "primary_venue, currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc, "
        "metadata_source, metadata_verified_utc, instrument_subtype) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?7, ?7, ?7, ?8, ?7, ?9) "
        "ON CONFLICT (canonical_symbol, primary_venue, asset_class) DO UPDATE SET "
        "security_name = excluded.security_name, security_type = excluded.security_type, "
        "currency = excluded.currency, last_seen_utc = excluded.last_seen_utc, "
        "metadata_source = excluded.metadata_source, metadata_verified_utc = excluded.metadata_verified_utc, "
        "instrument_subtype = excluded.instrument_subtype");
    auto lookup = connection.prepare("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = ?1 "
                                     "AND primary_venue = ?2 AND asset_class = ?3");
    auto mapping = connection.prepare(
        "INSERT OR REPLACE INTO kv_provider_symbols (provider_id, instrument_id, provider_symbol, "
        "provider_venue, product_type, is_active, first_seen_utc, last_seen_utc, mapping_status, "
        "verified_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?6, 'discovered', ?6)");
    std::int64_t written = 0;
    for (const auto& row : rows) {
        std::string symbol = row_text(row, "canonical_symbol");
        if (symbol.empty()) {
            symbol = row_text(row, "symbol");
        }
        symbol = text::upper(symbol);
        std::string provider_symbol = row_text(row, "provider_symbol");
        if (provider_symbol.empty()) {
            provider_symbol = symbol;
        }
        if (symbol.empty() || provider_symbol.empty()) {
            continue;
        }
        std::string name = row_text(row, "name");
        if (name.empty()) {
            name = symbol;
        }
        const std::string instrument_type = row_text(row, "instrument_type");
        const std::string subtype = row_text(row, "subtype");
        const std::string asset_class = canonical_asset_class(row_text(row, "asset_class"), subtype,
                                                              instrument_type, row_text(row, "name"));
        const std::string venue = text::upper(row_text(row, "venue"));
        std::string currency = text::upper(row_text(row, "currency"));
        if (currency.empty()) {
            currency = "USD";
        }
        std::string stamp = row_text(row, "verified_at_utc");
        if (stamp.empty()) {
            stamp = std::string(REFERENCE_TIME);
        }
        upsert.reset();
        upsert.bind_all(symbol, name, asset_class, instrument_type, venue, currency, stamp, source, subtype);
        upsert.run();
        lookup.reset();
        lookup.bind_all(symbol, venue, asset_class);
        const auto found = lookup.first();
        if (!found) {
            continue;
        }
        mapping.reset();
        mapping.bind_all(std::string(provider_id), *found->integer("instrument_id"), provider_symbol, venue,
                         instrument_type, stamp);
        mapping.run();
        ++written;
    }
    historical_store::rebuild_instrument_search_index(connection);
    transaction.commit();
    return written;
}

std::optional<CanonicalInstrument> InstrumentResolver::by_id(std::int64_t instrument_id) const {
    historical_store::ConnectionLease lease(_lender, _database_path, store_options(SEARCH_BUSY_TIMEOUT_MS));
    sqlite::Connection& connection = lease.connection();
    std::int64_t id = instrument_id;
    if (const auto merge = connection.query_one(
            "SELECT survivor_instrument_id FROM kv_instrument_identity_merges WHERE old_instrument_id = ?1",
            id)) {
        id = merge->integer("survivor_instrument_id").value_or(id);
    }
    const auto row = connection.query_one("SELECT * FROM kv_instruments WHERE instrument_id = ?1", id);
    if (!row) {
        return std::nullopt;
    }
    return load_canonical_instrument(connection, *row);
}

void InstrumentResolver::warm_search_statics() {
    (void)name_memo();
    (void)row_memo();
    (void)SearchedRowCache::shared();
    // One listing of each common kind walks the classification's patterns and the text tables
    // the first search would meet; what it derives is dropped, not kept in the memos.
    const auto listing = [](std::string symbol, std::string name, std::string asset_class, std::string type,
                              std::string subtype, std::string issuer_type) {
        StoredInstrument stored;
        stored.canonical_symbol = std::move(symbol);
        stored.security_name = std::move(name);
        stored.asset_class = std::move(asset_class);
        stored.security_type = std::move(type);
        stored.instrument_subtype = std::move(subtype);
        stored.issuer_entity_type = std::move(issuer_type);
        return stored;
    };
    const std::array<StoredInstrument, 2> samples{
        listing("KVWA", "Kelvoro Warm Holdings, Inc. Common Stock", "equity", "Common Stock", "common_stock",
                "operating_company"),
        listing("KVWF", "Kelvoro Warm Index Exchange Traded Fund", "fund", "ETF", "etf", "fund")};
    for (const StoredInstrument& sample : samples) {
        auto forms = std::make_shared<const NameForms>(make_name_forms(sample.security_name));
        (void)make_row_forms(sample, sample.canonical_symbol, sample.security_name, std::move(forms));
    }
    // The index walks' case table, last: the start symbol's resolution needs the rest first. A
    // millisecond of the first keystroke otherwise, when the search preparation (which makes it
    // before its rows) has not begun.
    (void)upper_preimages();
}

std::size_t InstrumentResolver::search_memo_capacity() {
    return TextMemo<NameForms>::CAPACITY;
}

std::size_t InstrumentResolver::prepare_search_memos(const std::filesystem::path& database_path, std::size_t limit,
                                                     std::stop_token stop) {
    // Some room is left: what later keystrokes add must not fill the memo and make it start over
    // at once.
    limit = std::min(limit, search_memo_capacity() * 3 / 4);
    if (limit == 0) {
        return 0;
    }
    // The first search of the process would build this table (the index walks' case table).
    // Built before the rows, which take far longer: the start symbol's search on the GUI thread
    // comes a few milliseconds after this begins.
    upper_preimages();
    // The full-text stage's order, so the instruments most searches meet come first. The rows
    // go into the searched-row cache as well, read under the rows token in the same transaction.
    auto connection = open_store(database_path, SEARCH_BUSY_TIMEOUT_MS);
    sqlite::Transaction snapshot(connection);
    const std::optional<std::string> token = historical_store::instrument_rows_token(connection);
    auto statement = connection.prepare("SELECT " + searched_row_columns() +
                                        " FROM kv_instruments i WHERE i.is_active = 1 ORDER BY " +
                                        std::string(CUT_ORDER) + " LIMIT ?1");
    statement.bind(1, static_cast<std::int64_t>(limit));
    std::size_t prepared = 0;
    std::vector<std::shared_ptr<SearchedRow>> batch;
    const auto flush = [&] {
        // On this thread alone: the preparation runs beside the start's first paint and must
        // not take the other cores from it.
        derive_row_forms(batch.data(), batch.size());
        if (token && !batch.empty()) {
            SearchedRowCache::shared().add(*token, {batch.begin(), batch.end()});
        }
        batch.clear();
    };
    while (!stop.stop_requested() && statement.step()) {
        batch.push_back(searched_row_without_forms(statement));
        ++prepared;
        // In batches, so that a search meanwhile waits for one batch at most.
        if (batch.size() == 1024) {
            flush();
        }
    }
    flush();
    snapshot.commit();
    return prepared;
}

} // namespace kelvoro::instruments
