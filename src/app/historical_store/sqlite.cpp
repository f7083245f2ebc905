/*
 * Wraps SQLite's C interface in owning C++ objects whose failed calls become SqliteError. A
 * Connection and the statements prepared on it share one ConnectionState, which holds the handle,
 * the owning thread and a small list of idle statements for reuse. A statement is bound, stepped,
 * then read in place or copied into Rows, and a reset makes it ready to run again. Closing empties
 * the shared handle, so a statement that outlives its connection finds out at its next checked
 * call. Transaction and Savepoint build on the connection and undo their work on scope exit unless
 * it was committed or released.
 */
#include "app/historical_store/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvoro::historical_store::sqlite {

// The result constants are checked against SQLite's own at compile time, so a differing number
// stops the build instead of making callers misread an error.
static_assert(result::ERROR == SQLITE_ERROR);
static_assert(result::BUSY == SQLITE_BUSY);
static_assert(result::LOCKED == SQLITE_LOCKED);
static_assert(result::CORRUPT == SQLITE_CORRUPT);
static_assert(result::CONSTRAINT == SQLITE_CONSTRAINT);
static_assert(result::MISMATCH == SQLITE_MISMATCH);
static_assert(result::MISUSE == SQLITE_MISUSE);
static_assert(result::RANGE == SQLITE_RANGE);
static_assert(result::NOTADB == SQLITE_NOTADB);

namespace detail {

// A statement kept for its text after use, reset and without bindings.
struct KeptStatement {
    // Matched byte for byte by prepare_cached: two texts that differ only in white space are kept
    // as two statements.
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    std::shared_ptr<const std::vector<std::string>> names;
    int reprepared = 0;
};

// Shared by a connection and its statements, so that a statement outliving close() can tell.
struct ConnectionState {
    // Null once closed. This is the one sign of closure that the connection and its statements
    // share.
    sqlite3* db = nullptr;
    std::thread::id owner;
    std::filesystem::path path;
    // Statements of prepare_cached, most recently given back last. Used on the owner thread only.
    std::vector<KeptStatement> kept;
    // When 48 statements are kept and another is given back, the one given back longest ago is
    // finalised to make room.
    static constexpr std::size_t KEPT_LIMIT = 48;

    // The thread is compared first, so a foreign thread gets the thread error without db being
    // read, which the owner may be changing.
    void check() const {
        if (std::this_thread::get_id() != owner) {
            throw SqliteError(SQLITE_MISUSE, "SQLite objects created in a thread can only be used in that "
                                             "same thread.");
        }
        if (db == nullptr) {
            throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
        }
    }

    // The code and message are those of the connection's latest failed call, so this must run
    // right after the failure, before another SQLite call replaces them. It needs an open handle.
    [[noreturn]] void fail() const { throw SqliteError(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

    // May run more than once: the list is empty and db is null the second time. Kept statements
    // have no other owner, so they are finalised here; those still in use finalise themselves in
    // ~Impl.
    void close() noexcept {
        for (KeptStatement& statement : kept) {
            sqlite3_finalize(statement.stmt);
        }
        kept.clear();
        if (db != nullptr) {
            // close_v2 defers the release until the last statement is finalised.
            sqlite3_close_v2(db);
            db = nullptr;
        }
    }
};

} // namespace detail

namespace {

// The four-iterator form of equal also compares lengths, so a prefix does not match. Folding is
// ASCII only, as in SQLite's own column names: "Name" equals "NAME", while accented letters must
// match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// sqlite3_open_v2 expects UTF-8 on every platform, whereas the path's native encoding can differ,
// as on Windows. The bytes are copied unchanged from char8_t to char.
std::string utf8_path(const std::filesystem::path& path) {
    auto u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

// An empty tail passes. A comment after the semicolon does not count as blank, so "SELECT 1; --
// note" is refused by prepare.
bool only_blank(std::string_view tail) {
    // A statement tail may hold white space; anything else is a second statement.
    return std::all_of(tail.begin(), tail.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; });
}

// SQLite keeps allocation statistics under one process-wide mutex taken on every allocation of
// every connection; nothing here reads them, and the GUI thread's searches queued behind the
// workers' on it. The library takes the setting only before its first connection.
void configure_library() {
    static std::once_flag once;
    // The return code is not looked at: if SQLite is already initialised the call is refused and
    // the setting stays as it was. call_once makes connections opened at the same time on other
    // threads wait until it is done.
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

[[noreturn]] void throw_mismatch(std::string_view what) {
    throw SqliteError(SQLITE_MISMATCH, "Column value is not " + std::string(what) + ".");
}

} // namespace

SqliteError::SqliteError(int extended_code, const std::string& message)
    : std::runtime_error(message), _extended_code(extended_code) {}

// Doubles each inner quote, so a"b becomes "a""b" and cannot end the identifier early. Needed
// wherever a name goes into SQL text, because SQLite binds values, not identifiers.
std::string quote_identifier(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("Identifier holds a NUL character.");
    }
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted.push_back('"');
    for (char c : name) {
        quoted.push_back(c);
        if (c == '"') {
            quoted.push_back('"');
        }
    }
    quoted.push_back('"');
    return quoted;
}

// Depends on the order of alternatives in Value: null, integer, real, text, then blob. Reordering
// the variant without changing these numbers would report wrong types.
ColumnType type_of(const Value& value) {
    switch (value.index()) {
    case 0:
        return ColumnType::null;
    case 1:
        return ColumnType::integer;
    case 2:
        return ColumnType::real;
    case 3:
        return ColumnType::text;
    default:
        return ColumnType::blob;
    }
}

// ---- Row ----

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
    : _names(std::move(names)), _values(std::move(values)) {}

const std::vector<std::string>& Row::names() const {
    // A Row without a name list still needs something to return by reference; the static empty
    // vector outlives every caller.
    static const std::vector<std::string> none;
    return _names ? *_names : none;
}

// Folds case as index_of does, so a true answer means index_of will find the name.
bool Row::has_column(std::string_view name) const {
    const auto& all = names();
    return std::any_of(all.begin(), all.end(), [&](const std::string& n) { return ascii_iequal(n, name); });
}

// An exact match wins over one that differs in case, hence two passes. With columns "ID" and "id",
// asking for "id" gives 1, while "Id" matches neither exactly and gives 0, the first that folds
// equal. Of duplicate names the first is found.
std::size_t Row::index_of(std::string_view name) const {
    const auto& all = names();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == name) {
            return i;
        }
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (ascii_iequal(all[i], name)) {
            return i;
        }
    }
    throw std::out_of_range("No column named " + std::string(name) + ".");
}

const Value& Row::value(std::size_t index) const {
    if (index >= _values.size()) {
        throw std::out_of_range("Column index out of range.");
    }
    return _values[index];
}

const Value& Row::value(std::string_view name) const {
    // The index comes from the names and is used on the values unchecked, so a Row must be built
    // with at least as many values as names.
    return _values[index_of(name)];
}

namespace {

// SQL NULL becomes nullopt; another type throws SQLITE_MISMATCH instead of being converted. An
// integer 5 is therefore an error here, not "5".
std::optional<std::string> text_of(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) {
        return std::nullopt;
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    throw_mismatch("text");
}

// Strict like text_of: a stored real 5.0 throws, even though it has an exact integer value.
std::optional<std::int64_t> integer_of(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) {
        return std::nullopt;
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return *i;
    }
    throw_mismatch("an integer");
}

// An integer throws here as well; Row::number is the reader that accepts both.
std::optional<double> real_of(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) {
        return std::nullopt;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        return *d;
    }
    throw_mismatch("a real number");
}

} // namespace

std::optional<std::string> Row::text(std::string_view name) const {
    return text_of(value(name));
}
std::optional<std::int64_t> Row::integer(std::string_view name) const {
    return integer_of(value(name));
}
std::optional<double> Row::real(std::string_view name) const {
    return real_of(value(name));
}
std::optional<std::string> Row::text(std::size_t index) const {
    return text_of(value(index));
}
std::optional<std::int64_t> Row::integer(std::size_t index) const {
    return integer_of(value(index));
}
std::optional<double> Row::real(std::size_t index) const {
    return real_of(value(index));
}

// SQLite types each value, not the column, so one numeric column can yield integers and reals. An
// integer 5 is returned as 5.0; integers beyond 2^53 may lose their last digits. NULL and other
// types go through real_of.
std::optional<double> Row::number(std::string_view name) const {
    const auto& v = value(name);
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return static_cast<double>(*i);
    }
    return real_of(v);
}

std::optional<Blob> Row::blob(std::string_view name) const {
    const auto& v = value(name);
    if (std::holds_alternative<std::monostate>(v)) {
        return std::nullopt;
    }
    if (const auto* b = std::get_if<Blob>(&v)) {
        return *b;
    }
    throw_mismatch("a blob");
}

// ---- Statement ----

struct Statement::Impl {
    // Keeps the shared state alive after the Connection object is gone, so check() and the
    // destructor can still look at it.
    std::shared_ptr<detail::ConnectionState> state;
    // Null when the text held no statement, for example only white space; step() then returns
    // false and column_count() 0.
    sqlite3_stmt* stmt = nullptr;
    std::shared_ptr<const std::vector<std::string>> names;
    // True only between a step that delivered a row and the next step or reset. The column readers
    // require it.
    bool has_row = false;
    // Set for prepare_cached: the text it is kept under, and how many times SQLite had prepared
    // it again (after a schema change) when its column names were read.
    std::optional<std::string> kept_as;
    int reprepared = 0;

    ~Impl() {
        if (stmt == nullptr) {
            return;
        }
        // Kept only on the connection's own thread while it is open: the list is that thread's.
        if (kept_as && state->db != nullptr && std::this_thread::get_id() == state->owner) {
            // An unfinished read would hold its read transaction open while the statement sits in
            // the list, so it is reset first. Clearing the bindings drops the copied values and
            // lets the next user start with all parameters NULL.
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            auto& kept = state->kept;
            if (kept.size() >= detail::ConnectionState::KEPT_LIMIT) {
                sqlite3_finalize(kept.front().stmt);
                kept.erase(kept.begin());
            }
            // Added at the back, the newest end, where prepare_cached starts looking. Ownership of
            // stmt passes to the list, so it must not be finalised here.
            kept.push_back(detail::KeptStatement{std::move(*kept_as), stmt, std::move(names), reprepared});
            return;
        }
        sqlite3_finalize(stmt);
    }

    // A kept statement SQLite prepared again may have other columns (a table changed under a
    // "*"): the names follow.
    void refresh_names_if_reprepared() {
        if (!kept_as) {
            return;
        }
        // The final 0 reads SQLite's counter without resetting it, so the count can be compared
        // with the one stored earlier.
        const int now = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
        if (now != reprepared) {
            reprepared = now;
            // A new list is made instead of changing the old one, because Rows already handed out
            // share it and must keep the names they were read with.
            names = column_names_of(stmt);
        }
    }

    // The names are copied because SQLite owns the returned text and may free it when the
    // statement is prepared again or finalised.
    static std::shared_ptr<const std::vector<std::string>> column_names_of(sqlite3_stmt* stmt) {
        auto names = std::make_shared<std::vector<std::string>>();
        if (stmt != nullptr) {
            const int n = sqlite3_column_count(stmt);
            for (int i = 0; i < n; ++i) {
                const char* name = sqlite3_column_name(stmt, i);
                names->emplace_back(name == nullptr ? "" : name);
            }
        }
        return names;
    }

    void check() const { state->check(); }

    // Failures here include an index with no parameter and binding to a statement that has been
    // stepped but not reset.
    void check_bind(int rc) const {
        if (rc != SQLITE_OK) {
            state->fail();
        }
    }

    // SQLite leaves the result undefined when a column is read without a current row or beyond the
    // last column, so both cases are turned into errors first. Columns count from 0.
    void check_row(int column) const {
        check();
        if (!has_row) {
            throw SqliteError(SQLITE_MISUSE, "No current row.");
        }
        if (column < 0 || column >= sqlite3_column_count(stmt)) {
            throw SqliteError(SQLITE_RANGE, "Column index out of range.");
        }
    }
};

Statement::Statement(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

void Statement::throw_range(int index) const {
    throw SqliteError(SQLITE_RANGE, "Value of parameter " + std::to_string(index) + " is out of range.");
}

// Parameters count from 1, unlike columns, which count from 0.
Statement& Statement::bind_null(int index) {
    _impl->check();
    _impl->check_bind(sqlite3_bind_null(_impl->stmt, index));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    _impl->check();
    _impl->check_bind(sqlite3_bind_int64(_impl->stmt, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    _impl->check();
    _impl->check_bind(sqlite3_bind_double(_impl->stmt, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    _impl->check();
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go
    // away before the step. The explicit length means no terminating NUL is needed.
    _impl->check_bind(
        sqlite3_bind_text64(_impl->stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, const Blob& value) {
    _impl->check();
    _impl->check_bind(sqlite3_bind_blob64(_impl->stmt, index, value.data(), value.size(), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int index, const Value& value) {
    // Picks the bind overload by the alternative held at run time; an empty Value becomes SQL
    // NULL.
    return std::visit(
        [&](const auto& v) -> Statement& {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return bind_null(index);
            } else {
                return bind(index, v);
            }
        },
        value);
}

int Statement::parameter_index(std::string_view name) const {
    _impl->check();
    const std::string n(name);
    // The name must include its prefix, such as ":id". SQLite answers 0 for an unknown name, which
    // is free for this because real indexes start at 1.
    const int index = sqlite3_bind_parameter_index(_impl->stmt, n.c_str());
    if (index == 0) {
        throw std::out_of_range("No parameter named " + n + ".");
    }
    return index;
}

int Statement::parameter_count() const {
    _impl->check();
    return sqlite3_bind_parameter_count(_impl->stmt);
}

// Returns true while there is a row to read and false at the end. An error resets the statement
// before it is thrown, so the caller may bind and run it again.
bool Statement::step() {
    _impl->check();
    if (_impl->stmt == nullptr) {
        return false;
    }
    const int rc = sqlite3_step(_impl->stmt);
    // SQLite prepares a statement again inside sqlite3_step after a schema change, so the names
    // are brought up to date before a row of this step can be read.
    _impl->refresh_names_if_reprepared();
    if (rc == SQLITE_ROW) {
        _impl->has_row = true;
        return true;
    }
    _impl->has_row = false;
    if (rc == SQLITE_DONE) {
        return false;
    }
    // The statement must be reset before it can run again; keep the step's error.
    SqliteError error(sqlite3_extended_errcode(_impl->state->db), sqlite3_errmsg(_impl->state->db));
    sqlite3_reset(_impl->stmt);
    throw error;
}

// Rows the statement may deliver are passed over. If a step throws, the reset below is skipped,
// but step() has already done it.
void Statement::run() {
    while (step()) {
    }
    reset();
}

// Copies every value out of SQLite, so the Row stays valid after the next step, a reset or the end
// of the statement. Only the name list is shared.
Row Statement::row() const {
    _impl->check();
    if (!_impl->has_row) {
        throw SqliteError(SQLITE_MISUSE, "No current row.");
    }
    const int n = sqlite3_column_count(_impl->stmt);
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(_impl->stmt, i)) {
        case SQLITE_INTEGER:
            values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(_impl->stmt, i)));
            break;
        case SQLITE_FLOAT:
            values.emplace_back(sqlite3_column_double(_impl->stmt, i));
            break;
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_impl->stmt, i));
            const int len = sqlite3_column_bytes(_impl->stmt, i);
            // The length comes from SQLite, not from a terminator, so text holding NUL characters
            // is kept whole.
            values.emplace_back(std::string(p == nullptr ? "" : p, static_cast<std::size_t>(len)));
            break;
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(_impl->stmt, i));
            const int len = sqlite3_column_bytes(_impl->stmt, i);
            // SQLite returns a null pointer for a zero-length blob; it becomes an empty Blob and
            // stays distinct from SQL NULL, which takes the default branch.
            values.emplace_back(p == nullptr ? Blob{} : Blob(p, p + len));
            break;
        }
        default:
            values.emplace_back(std::monostate{});
            break;
        }
    }
    return Row(_impl->names, std::move(values));
}

// Holds the whole result in memory at once; step through the rows yourself when the result may be
// large.
std::vector<Row> Statement::all() {
    std::vector<Row> rows;
    while (step()) {
        rows.push_back(row());
    }
    reset();
    return rows;
}

std::optional<Row> Statement::first() {
    std::optional<Row> result;
    if (step()) {
        result = row();
    }
    // The reset matters most here: further rows may remain, and without it the statement would
    // keep its read open. The Row is already a copy, so it survives.
    reset();
    return result;
}

// Gives the type of the value in the current row, which can differ from row to row. Ask before
// reading the value, since a converting read makes SQLite's answer undefined.
ColumnType Statement::column_type(int column) const {
    _impl->check_row(column);
    switch (sqlite3_column_type(_impl->stmt, column)) {
    case SQLITE_INTEGER:
        return ColumnType::integer;
    case SQLITE_FLOAT:
        return ColumnType::real;
    case SQLITE_TEXT:
        return ColumnType::text;
    case SQLITE_BLOB:
        return ColumnType::blob;
    default:
        return ColumnType::null;
    }
}

// Unlike Row::integer this lets SQLite convert: NULL reads as 0 and the text "12" as 12. Use
// column_type first where the difference matters.
std::int64_t Statement::column_int64(int column) const {
    _impl->check_row(column);
    return sqlite3_column_int64(_impl->stmt, column);
}

double Statement::column_double(int column) const {
    _impl->check_row(column);
    return sqlite3_column_double(_impl->stmt, column);
}

// NULL and empty text both come back as an empty string.
std::string Statement::column_text(int column) const {
    _impl->check_row(column);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_impl->stmt, column));
    const int len = sqlite3_column_bytes(_impl->stmt, column);
    return std::string(p == nullptr ? "" : p, static_cast<std::size_t>(len));
}

// Points into SQLite's memory without copying. The view ends with the next step, reset or end of
// the statement, and a read of the same column as another type can end it too.
std::string_view Statement::column_text_view(int column) const {
    _impl->check_row(column);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_impl->stmt, column));
    const int len = sqlite3_column_bytes(_impl->stmt, column);
    return p == nullptr ? std::string_view() : std::string_view(p, static_cast<std::size_t>(len));
}

// Lasts no longer than the view of column_text_view. NULL and a zero-length blob both give an
// empty view; column_type tells them apart.
std::string_view Statement::column_blob_view(int column) const {
    _impl->check_row(column);
    const auto* p = static_cast<const char*>(sqlite3_column_blob(_impl->stmt, column));
    const int len = sqlite3_column_bytes(_impl->stmt, column);
    return p == nullptr ? std::string_view() : std::string_view(p, static_cast<std::size_t>(len));
}

// Reads without copying, so text and blob views end at the next step or reset. Blobs are wrapped
// in BlobView because both are string_views underneath and the variant must still tell them apart.
ValueView Statement::column_value(int column) const {
    _impl->check_row(column);
    sqlite3_stmt* const stmt = _impl->stmt;
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
        // The pointer before the length: asking for the bytes first could convert the text.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const int len = sqlite3_column_bytes(stmt, column);
        return p == nullptr ? std::string_view() : std::string_view(p, static_cast<std::size_t>(len));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        const int len = sqlite3_column_bytes(stmt, column);
        return BlobView{p == nullptr ? std::string_view() : std::string_view(p, static_cast<std::size_t>(len))};
    }
    default:
        return std::monostate{};
    }
}

int Statement::column_count() const {
    _impl->check();
    return _impl->stmt == nullptr ? 0 : sqlite3_column_count(_impl->stmt);
}

// The reference lasts until the statement goes, or until a step finds a cached statement prepared
// again and puts a new list in its place.
const std::vector<std::string>& Statement::column_names() const {
    return *_impl->names;
}

// Bindings survive a reset, so a loop need only bind the parameters that change; clear_bindings
// sets them back to NULL.
Statement& Statement::reset() {
    _impl->check();
    _impl->has_row = false;
    if (_impl->stmt != nullptr) {
        // The result repeats the last step's error, which step() has already reported.
        sqlite3_reset(_impl->stmt);
    }
    return *this;
}

Statement& Statement::clear_bindings() {
    _impl->check();
    if (_impl->stmt != nullptr) {
        sqlite3_clear_bindings(_impl->stmt);
    }
    return *this;
}

// Gives the text as prepared, with its placeholders and not the bound values.
std::string Statement::sql() const {
    if (_impl->stmt == nullptr) {
        return {};
    }
    const char* text = sqlite3_sql(_impl->stmt);
    return text == nullptr ? std::string() : std::string(text);
}

// ---- Connection ----

Connection::Connection(const std::filesystem::path& path, const OpenOptions& options)
    : _state(std::make_shared<detail::ConnectionState>()) {
    _state->owner = std::this_thread::get_id();
    _state->path = path;
    // read_only wins over create: asking for both opens an existing file for reading and creates
    // nothing.
    int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (options.create && !options.read_only) {
        flags |= SQLITE_OPEN_CREATE;
    }
    // The owner-thread check makes SQLite's own per-call mutex redundant.
    flags |= SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (options.uri) {
        flags |= SQLITE_OPEN_URI;
    }
    // Must come before the open below, since opening a connection initialises the library and
    // closes it to configuration.
    configure_library();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(utf8_path(path).c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that carries the detailed error and has to
        // be closed. The error is copied first because closing frees its message.
        SqliteError error(db != nullptr ? sqlite3_extended_errcode(db) : rc,
                          db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw error;
    }
    _state->db = db;
    sqlite3_extended_result_codes(db, 1);
    try {
        // Order matters: the lock wait must be in force before journal_mode touches the file.
        execute("PRAGMA busy_timeout = " + std::to_string(std::max(0, options.busy_timeout_ms)));
        if (options.wal) {
            execute("PRAGMA journal_mode = WAL");
        }
        if (options.foreign_keys) {
            execute("PRAGMA foreign_keys = ON");
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, and ConnectionState does not close
        // itself, so the handle would leak without this.
        _state->close();
        throw;
    }
}

Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (_state) {
            // The connection held so far is closed before the other is taken over. _state is null
            // only in an object that was itself moved from.
            _state->close();
        }
        _state = std::move(other._state);
    }
    return *this;
}

Connection::~Connection() {
    if (_state) {
        _state->close();
    }
}

const std::filesystem::path& Connection::path() const {
    return _state->path;
}

bool Connection::is_open() const {
    return _state && _state->db != nullptr;
}

// Closing again, or closing a moved-from connection, does nothing. A foreign thread gets an error
// while the connection is open.
void Connection::close() {
    if (!is_open()) {
        return;
    }
    if (std::this_thread::get_id() != _state->owner) {
        // Called for its exception: the threads are known to differ, so check() throws.
        _state->check();
    }
    _state->close();
}

bool Connection::on_owner_thread() const noexcept {
    return _state && std::this_thread::get_id() == _state->owner;
}

void Connection::check_usable() const {
    if (!_state) {
        throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    }
    _state->check();
}

Statement Connection::prepare(std::string_view sql) {
    check_usable();
    auto impl = std::make_unique<Statement::Impl>();
    impl->state = _state;
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v2(_state->db, sql.data(), static_cast<int>(sql.size()), &impl->stmt, &tail);
    if (rc != SQLITE_OK) {
        _state->fail();
    }
    if (tail != nullptr) {
        // tail points into sql just past the first statement. For "SELECT 1; " it is at offset 9
        // of 10 and the one blank left is accepted; for "SELECT 1; SELECT 2" the rest is " SELECT
        // 2" and is refused. The compiled first statement is then finalised by ~Impl.
        const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
        if (!only_blank(rest)) {
            throw SqliteError(SQLITE_MISUSE, "You can only execute one statement at a time.");
        }
    }
    impl->names = Statement::Impl::column_names_of(impl->stmt);
    return Statement(std::move(impl));
}

// A matching statement is taken out of the list while in use, so asking for the same text twice at
// once gives two independent statements. It goes back when the Statement is destroyed, not when it
// is reset.
Statement Connection::prepare_cached(std::string_view sql) {
    check_usable();
    auto& kept = _state->kept;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (it->sql == sql) {
            auto impl = std::make_unique<Statement::Impl>();
            impl->state = _state;
            impl->stmt = it->stmt;
            impl->names = std::move(it->names);
            impl->reprepared = it->reprepared;
            impl->kept_as = std::move(it->sql);
            // Turns the reverse iterator into a forward one to the same element: base() points one
            // place further, hence the next(). Erasing drops only the entry, as KeptStatement does
            // not finalise its stmt.
            kept.erase(std::next(it).base());
            return Statement(std::move(impl));
        }
    }
    Statement statement = prepare(sql);
    // Blank text compiles to no statement, so there is nothing to keep.
    if (statement._impl->stmt != nullptr) {
        statement._impl->kept_as = std::string(sql);
        statement._impl->reprepared =
            sqlite3_stmt_status(statement._impl->stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
    }
    return statement;
}

// Runs the statements one by one and drops their rows. It opens no transaction, so when one fails
// the earlier ones stay in effect unless the caller has a transaction to roll back.
void Connection::execute_script(std::string_view sql) {
    check_usable();
    const char* cursor = sql.data();
    const char* end = sql.data() + sql.size();
    while (cursor < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(_state->db, cursor, static_cast<int>(end - cursor), &stmt, &tail) !=
            SQLITE_OK) {
            _state->fail();
        }
        // SQLite gives no statement when only white space or comments remain, which ends the
        // script normally.
        if (stmt == nullptr) {
            break;
        }
        int rc = SQLITE_ROW;
        while (rc == SQLITE_ROW) {
            rc = sqlite3_step(stmt);
        }
        if (rc != SQLITE_DONE) {
            // Copied before the finalise, so the code and message are those of the failed step.
            SqliteError error(sqlite3_extended_errcode(_state->db), sqlite3_errmsg(_state->db));
            sqlite3_finalize(stmt);
            throw error;
        }
        sqlite3_finalize(stmt);
        cursor = tail;
    }
}

std::int64_t Connection::last_insert_rowid() const {
    check_usable();
    return sqlite3_last_insert_rowid(_state->db);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE alone, without those changed by triggers;
// total_changes includes them and runs since the connection opened.
std::int64_t Connection::changes() const {
    check_usable();
    return sqlite3_changes64(_state->db);
}

std::int64_t Connection::total_changes() const {
    check_usable();
    return sqlite3_total_changes64(_state->db);
}

// SQLite turns autocommit off for the length of a transaction, including one that an outermost
// SAVEPOINT started.
bool Connection::in_transaction() const {
    check_usable();
    return sqlite3_get_autocommit(_state->db) == 0;
}

// Views count as well. The name is compared case-sensitively, and temporary tables are not seen
// because SQLite lists them in another schema table.
bool Connection::table_exists(std::string_view name) {
    return query_one_cached("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1", name)
        .has_value();
}

std::vector<std::string> Connection::table_columns(std::string_view table) {
    std::vector<std::string> columns;
    for (const auto& row : query("SELECT name FROM pragma_table_info(?1) ORDER BY cid", table)) {
        columns.push_back(row.text("name").value_or(""));
    }
    return columns;
}

// ---- Transaction ----

Transaction::Transaction(Connection& connection, TransactionKind kind) : _connection(connection) {
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here; a plain
    // BEGIN takes no lock until a statement needs one. If this throws, no Transaction exists and
    // nothing is left to roll back.
    _connection.execute(kind == TransactionKind::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    if (!_active) {
        return;
    }
    try {
        rollback();
    } catch (...) {
        // A closed or foreign-thread connection already discarded the work.
    }
}

void Transaction::commit() {
    if (!_active) {
        throw SqliteError(SQLITE_MISUSE, "The transaction is no longer active.");
    }
    _connection.execute("COMMIT");
    // Cleared only after COMMIT succeeded. If it fails, for example because the database is busy,
    // the caller can try again, and otherwise the destructor rolls back.
    _active = false;
}

void Transaction::rollback() {
    if (!_active) {
        return;
    }
    // Cleared before the ROLLBACK runs, so if that throws the destructor does not try a second
    // time.
    _active = false;
    // SQLite may have rolled back on its own (a full disk, an interrupted statement).
    if (_connection.is_open() && _connection.in_transaction()) {
        _connection.execute("ROLLBACK");
    }
}

// ---- Savepoint ----

Savepoint::Savepoint(Connection& connection, std::string_view name)
    : _connection(connection), _quoted_name(quote_identifier(name)) {
    _connection.execute("SAVEPOINT " + _quoted_name);
}

Savepoint::~Savepoint() {
    if (!_active) {
        return;
    }
    try {
        rollback();
    } catch (...) {
        // A closed or foreign-thread connection already discarded the work.
    }
}

void Savepoint::release() {
    if (!_active) {
        throw SqliteError(SQLITE_MISUSE, "The savepoint is no longer active.");
    }
    // Releasing keeps the changes but does not make them durable inside an outer transaction,
    // whose rollback still undoes them. With nothing outside it, RELEASE commits.
    _connection.execute("RELEASE " + _quoted_name);
    _active = false;
}

void Savepoint::rollback() {
    if (!_active) {
        return;
    }
    _active = false;
    if (_connection.is_open() && _connection.in_transaction()) {
        // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack. The RELEASE
        // removes it; without that, a transaction begun by this savepoint would stay open.
        _connection.execute("ROLLBACK TO " + _quoted_name);
        _connection.execute("RELEASE " + _quoted_name);
    }
}

} // namespace kelvoro::historical_store::sqlite
