#pragma once
// A thin RAII layer over the SQLite C API.
//
// Threading: a Connection belongs to the thread that opened it. Every call from another thread
// (and every call after close()) throws SqliteError with the MISUSE code instead of touching the
// handle; only the destructor may run elsewhere. Statements share that rule.
//
// Transactions are always explicit (Transaction, Savepoint): nothing here opens one implicitly.
// A transaction that reads before it writes should be IMMEDIATE, so that in WAL mode it waits
// for the write lock instead of failing with SQLITE_BUSY_SNAPSHOT.
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace kelvoro::historical_store::sqlite {

// The result codes callers test for; the implementation checks that they match the library's.
namespace result {
inline constexpr int ERROR = 1;
inline constexpr int BUSY = 5;
inline constexpr int LOCKED = 6;
inline constexpr int READONLY = 8;
inline constexpr int IOERR = 10;
inline constexpr int CORRUPT = 11;
inline constexpr int FULL = 13;
inline constexpr int CANTOPEN = 14;
inline constexpr int CONSTRAINT = 19;
inline constexpr int MISMATCH = 20;
inline constexpr int MISUSE = 21;
inline constexpr int RANGE = 25;
inline constexpr int NOTADB = 26;
} // namespace result

// A failure reported by SQLite, or a misuse of this layer (wrong thread, closed connection).
// what() is SQLite's own message ("UNIQUE constraint failed: t.a", "duplicate column name: x").
class SqliteError : public std::runtime_error {
public:
    SqliteError(int extended_code, const std::string& message);

    // The primary result code (SQLITE_CONSTRAINT), i.e. the low byte of the extended code.
    int primary_code() const { return _extended_code & 0xff; }
    // The extended result code (SQLITE_CONSTRAINT_UNIQUE).
    int extended_code() const { return _extended_code; }
    bool is_constraint() const { return primary_code() == result::CONSTRAINT; }
    bool is_busy() const { return primary_code() == result::BUSY || primary_code() == result::LOCKED; }
    // The file is damaged or is not a database at all.
    bool is_corrupt() const { return primary_code() == result::CORRUPT || primary_code() == result::NOTADB; }

private:
    int _extended_code;
};

// "name" with embedded double quotes doubled, for table and column names read from the schema.
// Throws std::invalid_argument for a name holding a NUL character.
std::string quote_identifier(std::string_view name);

using Blob = std::vector<std::uint8_t>;

enum class ColumnType { null, integer, real, text, blob };

// One column value as SQLite returned it: NULL, INTEGER, REAL, TEXT or BLOB, never converted.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

ColumnType type_of(const Value& value);

// A blob's bytes inside a ValueView.
struct BlobView {
    std::string_view bytes;
};
// One column value of the current row as SQLite holds it, text and blob bytes not copied.
using ValueView = std::variant<std::monostate, std::int64_t, double, std::string_view, BlobView>;

// One result row, copied out of the statement, addressed by column name or index. Names match
// exactly first, then ignoring ASCII case (as SQLite itself compares identifiers).
// The typed getters tell NULL (nullopt) from an empty text and never convert between storage
// classes: asking for the integer of a REAL (or the text of an INTEGER) throws SqliteError
// MISMATCH. An unknown column name throws std::out_of_range.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values);

    std::size_t size() const { return _values.size(); }
    const std::vector<std::string>& names() const;
    bool has_column(std::string_view name) const;

    const Value& value(std::size_t index) const;
    const Value& value(std::string_view name) const;
    ColumnType type(std::string_view name) const { return type_of(value(name)); }
    bool is_null(std::string_view name) const { return type(name) == ColumnType::null; }

    std::optional<std::string> text(std::string_view name) const;
    std::optional<std::int64_t> integer(std::string_view name) const;
    std::optional<double> real(std::string_view name) const;
    // INTEGER or REAL as a double (aggregates may return either).
    std::optional<double> number(std::string_view name) const;
    std::optional<Blob> blob(std::string_view name) const;

    std::optional<std::string> text(std::size_t index) const;
    std::optional<std::int64_t> integer(std::size_t index) const;
    std::optional<double> real(std::size_t index) const;

private:
    std::size_t index_of(std::string_view name) const;

    std::shared_ptr<const std::vector<std::string>> _names;
    std::vector<Value> _values;
};

namespace detail {
struct ConnectionState;
}

class Connection;

// A prepared statement. Parameters are 1-based as in SQL ("?1", or the n-th "?").
// Text is bound as UTF-8 and copied; nothing is ever spliced into the SQL text.
class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind_null(int index);
    Statement& bind(int index, std::nullptr_t) { return bind_null(index); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const Blob& value);
    Statement& bind(int index, const Value& value);
    // bool binds as 1 or 0; an unsigned value above INT64_MAX throws SqliteError RANGE.
    template <std::integral Int>
    requires(!std::same_as<Int, std::int64_t>) Statement& bind(int index, Int value) {
        if constexpr (std::is_unsigned_v<Int> && sizeof(Int) >= sizeof(std::int64_t)) {
            if (value > static_cast<Int>(std::numeric_limits<std::int64_t>::max())) {
                throw_range(index);
            }
        }
        return bind(index, static_cast<std::int64_t>(value));
    }
    template <class T> Statement& bind(int index, const std::optional<T>& value) {
        if (!value) {
            return bind_null(index);
        }
        return bind(index, *value);
    }
    // Binds the arguments to parameters 1..N in order.
    template <class... Args> Statement& bind_all(const Args&... args) {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }
    // Index of a named parameter (":name", "@name", "$name"); throws std::out_of_range when absent.
    int parameter_index(std::string_view name) const;
    int parameter_count() const;

    // Advances to the next row: true when a row is available, false when done.
    bool step();
    // Steps to completion, discarding rows.
    void run();
    // The current row (valid after step() returned true).
    Row row() const;
    // Runs the statement and copies every row.
    std::vector<Row> all();
    // The first row or nullopt; the statement is reset afterwards.
    std::optional<Row> first();

    // Current-row accessors without copying, by column index.
    ColumnType column_type(int column) const;
    std::int64_t column_int64(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    // The same text without a copy: valid until the next step, reset or column read of this row.
    std::string_view column_text_view(int column) const;
    // A blob's bytes without a copy, with the same validity; empty for NULL.
    std::string_view column_blob_view(int column) const;
    // The column in its storage class, read once: one row check and one type query where
    // column_type and a typed read take two of each. Text and blob bytes have the validity of
    // column_text_view.
    ValueView column_value(int column) const;
    int column_count() const;
    const std::vector<std::string>& column_names() const;

    // Back to the start, bindings kept.
    Statement& reset();
    Statement& clear_bindings();

    std::string sql() const;

private:
    friend class Connection;
    struct Impl;
    explicit Statement(std::unique_ptr<Impl> impl);
    [[noreturn]] void throw_range(int index) const;

    std::unique_ptr<Impl> _impl;
};

struct OpenOptions {
    // The lock wait, set first: PRAGMA busy_timeout.
    int busy_timeout_ms = 5000;
    // Then PRAGMA journal_mode = WAL.
    bool wal = true;
    // Then PRAGMA foreign_keys = ON.
    bool foreign_keys = true;
    // Create the file when missing (never its folders).
    bool create = true;
    bool read_only = false;
    // Read the path as a "file:" URI (SQLITE_OPEN_URI), e.g. for "?mode=ro&immutable=1"; this
    // also lets ATTACH on this connection take URIs.
    bool uri = false;
};

class Connection {
public:
    // Opens the file and applies the options' pragmas in their order. Fails with SqliteError
    // (NOTADB for a file that is not a database); a failed open leaves the file as it was.
    explicit Connection(const std::filesystem::path& path, const OpenOptions& options = {});
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Closes; uncommitted work is discarded. Safe on any thread.
    ~Connection();

    const std::filesystem::path& path() const;
    bool is_open() const;
    // Closes the handle; a second call does nothing. Statements still alive stay valid objects
    // but throw on use.
    void close();

    Statement prepare(std::string_view sql);
    // The same, but the statement is kept when the caller is done with it (reset, bindings
    // cleared) and handed out again for the same text, so that statements run at every keystroke
    // are not compiled each time. At most a few dozen are kept, the least recently used going
    // first; close() finalizes them. A kept statement is never handed out twice at once.
    Statement prepare_cached(std::string_view sql);
    // Prepares, binds the arguments to parameters 1..N and runs one statement.
    template <class... Args> void execute(std::string_view sql, const Args&... args) {
        auto statement = prepare(sql);
        statement.bind_all(args...);
        statement.run();
    }
    // Runs the statement and returns its first row, or nullopt.
    template <class... Args> std::optional<Row> query_one(std::string_view sql, const Args&... args) {
        auto statement = prepare(sql);
        statement.bind_all(args...);
        return statement.first();
    }
    // query_one over prepare_cached, for the small reads every search makes.
    template <class... Args> std::optional<Row> query_one_cached(std::string_view sql, const Args&... args) {
        auto statement = prepare_cached(sql);
        statement.bind_all(args...);
        return statement.first();
    }
    template <class... Args> std::vector<Row> query(std::string_view sql, const Args&... args) {
        auto statement = prepare(sql);
        statement.bind_all(args...);
        return statement.all();
    }
    // Runs every statement of a trusted script of our own (no parameters).
    void execute_script(std::string_view sql);

    std::int64_t last_insert_rowid() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // Rows changed by every INSERT, UPDATE or DELETE since the connection opened.
    std::int64_t total_changes() const;
    // True while a transaction is open (not in autocommit mode).
    bool in_transaction() const;
    // A table, view or virtual table of that name exists in the main schema.
    bool table_exists(std::string_view name);
    // Column names of a table in declared order (empty when the table is missing).
    std::vector<std::string> table_columns(std::string_view table);

    // Throws unless called on the opening thread of an open connection.
    void check_usable() const;
    // Whether the calling thread is the one that opened it (open or not); never throws.
    bool on_owner_thread() const noexcept;

private:
    friend class Statement;
    std::shared_ptr<detail::ConnectionState> _state;
};

enum class TransactionKind {
    deferred,  // BEGIN: the write lock is taken at the first write
    immediate, // BEGIN IMMEDIATE: the write lock is taken now
};

// BEGIN on construction; commit() ends it; destruction without commit rolls back.
class Transaction {
public:
    explicit Transaction(Connection& connection, TransactionKind kind = TransactionKind::deferred);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();
    void rollback();
    bool is_active() const { return _active; }

private:
    Connection& _connection;
    bool _active = true;
};

// SAVEPOINT inside an open transaction (or as its own one). release() keeps the work;
// rollback() or destruction without release undoes the work since the savepoint.
class Savepoint {
public:
    explicit Savepoint(Connection& connection, std::string_view name = "kelvoro_savepoint");
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    ~Savepoint();

    void release();
    void rollback();
    bool is_active() const { return _active; }

private:
    Connection& _connection;
    std::string _quoted_name;
    bool _active = true;
};

} // namespace kelvoro::historical_store::sqlite
