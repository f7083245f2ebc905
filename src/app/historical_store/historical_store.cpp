/*
 * Opens the history database, brings its schema up to date, then stores and reads daily price bars
 * over that one connection. Bars go in through upsert_bars, which cleans them and writes them in a
 * single transaction, and come back through two readers that share BAR_COLUMNS and read_bar. The
 * methods that read or write bars first ask the connection whether it may be used, so a call on
 * the wrong thread or after close() stops there. LendState is shared with the lenders, which is
 * how they learn that the store is gone.
 */
#include "app/historical_store/historical_store.h"

#include "app/core/decimal.h"
#include "app/core/text.h"
#include "app/domain/bar_checks.h"
#include "app/historical_store/quote_placeholders.h"
#include "app/historical_store/search_index.h"
#include "app/models/errors.h"

#include <stdexcept>
#include <utility>

namespace kelvoro::historical_store {

namespace {

// SQLite creates a missing file but not its folders, hence the first step; a bare file name has no
// parent to create. Foreign keys are enforced only on connections that ask for it, and upsert_bars
// relies on them to refuse bars without a key row.
sqlite::Connection open_connection(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    sqlite::OpenOptions options;
    options.busy_timeout_ms = 5000;
    options.wal = true;
    options.foreign_keys = true;
    return sqlite::Connection(path, options);
}

// Column order of BAR_COLUMNS, read by index on the hot path.
enum BarColumn {
    // Counted from 0 like SQLite's result columns: BAR_DATE is 0 and EXCHANGE is 11. A column
    // added to the SELECT list needs its enumerator at the same place, or later fields are read
    // from the wrong column.
    BAR_DATE,
    OPEN,
    HIGH,
    LOW,
    CLOSE,
    VOLUME,
    PROVIDER,
    ADJUSTED,
    SOURCE,
    PROVIDER_TIMESTAMP,
    SOURCE_TIMEZONE,
    EXCHANGE,
};

// Ends in a blank so that the callers can append their WHERE clause. The inner join leaves out a
// bar that has no key row in instruments.
constexpr std::string_view BAR_COLUMNS =
    "SELECT b.bar_date, b.open, b.high, b.low, b.close, b.volume, b.provider, b.adjusted, b.source, "
    "b.provider_timestamp, b.source_timezone, b.exchange "
    "FROM ohlcv_bars AS b JOIN instruments AS i ON i.symbol = b.symbol AND i.provider = b.provider ";

std::optional<std::string> optional_text(const sqlite::Statement& statement, int column) {
    if (statement.column_type(column) == sqlite::ColumnType::null) {
        return std::nullopt;
    }
    return statement.column_text(column);
}

// upsert_bars stores prices as doubles, so a price written as 0.1 comes back slightly above 0.1,
// not as the decimal 0.1.
core::Decimal stored_price(const sqlite::Statement& statement, int column) {
    // The exact value of the stored double, with no rounding to a shorter form.
    return core::Decimal::from_double(statement.column_double(column));
}

models::OhlcvBar read_bar(const sqlite::Statement& statement, models::InstrumentIdentifier identifier) {
    models::OhlcvBar bar;
    bar.instrument = std::move(identifier);
    const auto date = core::parse_iso_date(statement.column_text(BAR_DATE));
    if (!date) {
        throw std::invalid_argument("Stored bar date is not an ISO date.");
    }
    bar.date = *date;
    bar.open = stored_price(statement, OPEN);
    bar.high = stored_price(statement, HIGH);
    bar.low = stored_price(statement, LOW);
    bar.close = stored_price(statement, CLOSE);
    bar.volume = statement.column_int64(VOLUME);
    bar.provider = statement.column_text(PROVIDER);
    bar.adjusted = statement.column_int64(ADJUSTED) != 0;
    bar.source = optional_text(statement, SOURCE);
    const auto provider_time = optional_text(statement, PROVIDER_TIMESTAMP);
    // NULL and empty text both mean that no time is known; any other text that does not parse
    // fails the whole read.
    if (provider_time && !provider_time->empty()) {
        bar.provider_timestamp = core::parse_iso_utc(*provider_time);
        if (!bar.provider_timestamp) {
            throw std::invalid_argument("Stored provider time is not an ISO time.");
        }
    }
    const auto zone = optional_text(statement, SOURCE_TIMEZONE);
    bar.source_timezone = zone && !zone->empty() ? *zone : std::string("UTC");
    return bar;
}

} // namespace

// Members are initialised in declaration order, so _path is already set when open_connection reads
// it; the parameter has been moved from by then.
HistoricalStore::HistoricalStore(std::filesystem::path path, HistoricalStoreOptions options)
    : _path(std::move(path)), _options(std::move(options)), _connection(open_connection(_path)) {
    // A bad stored version text is an invalid-value error of the open itself, not of the runner.
    const int version = prepare_base_schema(_connection);
    MigrationOptions migration;
    migration.resource_root = _options.resource_root;
    migration.after_statement = _options.after_migration_statement;
    // Covers a file version above the current one and a test-issue file that is not UTF-8 JSON.
    // TestIssueFileError is a runtime_error, so it passes through unchanged.
    try {
        apply_migrations(_connection, version, migration);
    } catch (const std::invalid_argument& error) {
        throw models::DataQualityError(error.what());
    }
    repair_quote_placeholders_once(_connection, core::system_utc_clock());
    // Created last, so no lender can exist before the schema is current. The owner is set before
    // the connection pointer is published.
    _lend_state = std::make_shared<LendState>();
    _lend_state->owner = std::this_thread::get_id();
    _lend_state->connection.store(&_connection, std::memory_order_release);
}

HistoricalStore::~HistoricalStore() {
    if (_lend_state) {
        // The body of a destructor runs before the members are destroyed, so lenders see null
        // before _connection goes away.
        _lend_state->connection.store(nullptr, std::memory_order_release);
    }
}

ConnectionLender HistoricalStore::lender() const {
    return [state = _lend_state]() -> sqlite::Connection* {
        // The thread first: only the store's own thread ever looks at the connection.
        if (!state || std::this_thread::get_id() != state->owner) {
            return nullptr;
        }
        sqlite::Connection* connection = state->connection.load(std::memory_order_acquire);
        // A borrower may want a transaction of its own, and SQLite does not nest BEGIN. After
        // close() the pointer is still set, so is_open() is what turns the borrower away.
        if (connection == nullptr || !connection->is_open() || connection->in_transaction()) {
            return nullptr;
        }
        return connection;
    };
}

void HistoricalStore::close() {
    _connection.close();
}

void HistoricalStore::upsert_bars(const std::vector<models::OhlcvBar>& bars, std::string_view provider) {
    // Comes before the empty check, so misuse is reported even when there is nothing to write.
    _connection.check_usable();
    if (bars.empty()) {
        return;
    }
    // The cleaning report is not needed: dropped bars are simply not stored.
    const std::vector<models::OhlcvBar> clean = domain::normalize_histories(bars).first;
    if (clean.empty()) {
        throw models::DataQualityError("No valid bars to upsert.");
    }
    // The first statement writes, so the transaction never has to upgrade a read snapshot.
    sqlite::Transaction transaction(_connection, sqlite::TransactionKind::immediate);
    // The bars' foreign key needs this row first. An existing row keeps its exchange and currency.
    _connection.execute("INSERT OR IGNORE INTO instruments (symbol, exchange, provider, currency) "
                        "VALUES (?1, NULL, ?2, 'USD')",
                        clean.front().instrument.symbol, provider);
    // The key is symbol, provider and date, without adjusted: an adjusted bar replaces an
    // unadjusted one of the same day.
    auto insert = _connection.prepare("INSERT OR REPLACE INTO ohlcv_bars (symbol, provider, bar_date, open, "
                                      "high, low, close, volume, adjusted, "
                                      "exchange, source, provider_timestamp, source_timezone) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    std::size_t index = 0;
    for (const auto& bar : clean) {
        insert.bind(1, bar.instrument.symbol);
        insert.bind(2, provider);
        insert.bind(3, core::to_iso(bar.date));
        insert.bind(4, bar.open.to_double());
        insert.bind(5, bar.high.to_double());
        insert.bind(6, bar.low.to_double());
        insert.bind(7, bar.close.to_double());
        insert.bind(8, bar.volume);
        insert.bind(9, bar.adjusted ? 1 : 0);
        insert.bind(10, bar.instrument.exchange);
        insert.bind(11, bar.source);
        if (bar.provider_timestamp) {
            insert.bind(12, core::to_iso(*bar.provider_timestamp));
        } else {
            // SQLite keeps bound values when a statement is reset, so without this a bar with no
            // time could inherit the previous bar's.
            insert.bind_null(12);
        }
        insert.bind(13, bar.source_timezone);
        insert.run();
        // The index counts cleaned bars from 0, not input bars. An exception thrown here skips the
        // commit and so gives up all rows of the call.
        if (_options.after_bar_written) {
            _options.after_bar_written(index);
        }
        ++index;
    }
    transaction.commit();
}

std::vector<models::OhlcvBar> HistoricalStore::get_bars(const models::InstrumentIdentifier& identifier,
                                                        std::string_view provider,
                                                        std::optional<core::Date> start,
                                                        std::optional<core::Date> end,
                                                        std::optional<bool> adjusted) {
    _connection.check_usable();
    // Only fixed fragments are added; every value is bound.
    std::string sql(BAR_COLUMNS);
    sql += "WHERE b.symbol = ?1 AND b.provider = ?2";
    // ISO dates sort as text in date order, so plain comparison works, and both bounds are
    // inclusive. The parameter numbers stay fixed whichever filters are present; below, only those
    // in the text are bound.
    if (start) {
        sql += " AND b.bar_date >= ?3";
    }
    if (end) {
        sql += " AND b.bar_date <= ?4";
    }
    if (adjusted) {
        sql += " AND b.adjusted = ?5";
    }
    sql += " ORDER BY b.bar_date ASC";

    sqlite::Transaction transaction(_connection);
    auto select = _connection.prepare(sql);
    select.bind(1, identifier.symbol);
    select.bind(2, provider);
    if (start) {
        select.bind(3, core::to_iso(*start));
    }
    if (end) {
        select.bind(4, core::to_iso(*end));
    }
    if (adjusted) {
        select.bind(5, *adjusted ? 1 : 0);
    }
    std::vector<models::OhlcvBar> bars;
    while (select.step()) {
        bars.push_back(read_bar(select, identifier));
    }
    // Ends the SELECT before the commit, since an active statement would hold its read snapshot
    // open.
    select.reset();
    transaction.commit();
    return bars;
}

std::optional<std::string> HistoricalStore::instrument_rows_token() {
    _connection.check_usable();
    // The triggers' check and the token's read see one state of the file.
    sqlite::Transaction transaction(_connection);
    // The qualified name reaches the free function; unqualified, it would find this member.
    std::optional<std::string> token = historical_store::instrument_rows_token(_connection);
    transaction.commit();
    return token;
}

std::vector<models::OhlcvBar>
HistoricalStore::get_bars_any_provider_in_range(std::string_view symbol, core::Date start, core::Date end) {
    _connection.check_usable();
    const std::string key = text::upper(text::strip(symbol));
    const std::string start_text = core::to_iso(start);
    const std::string end_text = core::to_iso(end);

    // One read transaction, so the provider choice and its bars come from the same snapshot.
    sqlite::Transaction transaction(_connection);
    // With newest bars on 1 March for one provider and 4 March for another, an end of 5 March
    // picks the second. Ignoring the start loses nothing: if the chosen provider's newest bar is
    // before it, no provider has a bar in the range.
    const auto chosen = _connection.query_one("SELECT provider, MAX(bar_date) AS newest FROM ohlcv_bars "
                                              "WHERE symbol = ?1 AND bar_date <= ?2 "
                                              "GROUP BY provider ORDER BY newest DESC, provider ASC LIMIT 1",
                                              key, end_text);
    std::vector<models::OhlcvBar> bars;
    if (!chosen) {
        transaction.commit();
        return bars;
    }
    const std::string provider = chosen->text("provider").value_or("");
    auto select = _connection.prepare(std::string(BAR_COLUMNS) +
                                      "WHERE b.symbol = ?1 AND b.provider = ?2 AND b.bar_date >= ?3 "
                                      "AND b.bar_date <= ?4 ORDER BY b.bar_date ASC");
    select.bind_all(key, provider, start_text, end_text);
    while (select.step()) {
        models::InstrumentIdentifier identifier;
        identifier.symbol = key;
        identifier.exchange = optional_text(select, EXCHANGE);
        bars.push_back(read_bar(select, std::move(identifier)));
    }
    select.reset();
    transaction.commit();
    return bars;
}

} // namespace kelvoro::historical_store
