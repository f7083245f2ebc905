#include "app/application/local_snapshots.h"

#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/core/text.h"
#include "app/historical_store/sqlite.h"
#include "app/historical_store/symbol_case.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

namespace kelvoro::application {
namespace {

namespace sqlite = historical_store::sqlite;
using core::Decimal;
using core::UtcTime;

constexpr const char* IDENTITY_COLUMNS =
    "SELECT i.instrument_id, i.canonical_symbol, i.security_name, i.asset_class, i.security_type, "
    "i.primary_venue, i.mic_code, i.currency, i.country_code, i.cik, i.sector, i.industry, "
    "i.website_domain, i.local_logo_path, i.logo_source_id, "
    // A JSON array, not a comma-joined list: aliases may be names that contain commas.
    "(SELECT json_group_array(DISTINCT a.alias_symbol) FROM kv_instrument_aliases AS a "
    " WHERE a.instrument_id = i.instrument_id) AS aliases "
    "FROM kv_instruments AS i ";

// The identity row found through the case variants of the symbol, bound as ?1..?n.
std::string identity_by_variants(std::size_t variant_count) {
    const std::string list = historical_store::parameter_list(1, variant_count);
    return std::string(IDENTITY_COLUMNS) + "WHERE i.canonical_symbol IN " + list +
           " OR i.instrument_id = (SELECT a.instrument_id FROM kv_instrument_aliases AS a "
           "WHERE a.alias_symbol IN " +
           list +
           " ORDER BY a.alias_id DESC LIMIT 1) "
           "ORDER BY i.is_active DESC, i.updated_at_utc DESC LIMIT 1";
}

constexpr const char* IDENTITY_BY_SCAN =
    "WHERE upper(i.canonical_symbol) = ?1 "
    "OR i.instrument_id = (SELECT a.instrument_id FROM kv_instrument_aliases AS a "
    "                      WHERE upper(a.alias_symbol) = ?1 ORDER BY a.alias_id DESC LIMIT 1) "
    "ORDER BY i.is_active DESC, i.updated_at_utc DESC LIMIT 1";

constexpr const char* QUOTE_BY_INSTRUMENT = "SELECT * FROM kv_last_quotes WHERE instrument_id = ?1";
// Without an identity row: the active instrument with exactly this canonical symbol. (The identity
// query already matches every such row, so this finds nothing; it keeps the rule whatever the data.)
constexpr const char* QUOTE_BY_SYMBOL =
    "SELECT q.* FROM kv_last_quotes AS q WHERE q.instrument_id = (SELECT instrument_id FROM kv_instruments "
    "WHERE canonical_symbol = ?1 ORDER BY is_active DESC LIMIT 1)";

// The provider whose newest bar is latest (ties to the provider id that sorts first), then its
// newest bars. Every bar has its key-table row (a declared foreign key), so the key table lists
// the providers with bars, and each one's newest day is one seek in the (symbol, provider,
// bar_date) key instead of a pass over every stored bar. The newest ?2 are read oldest first from
// the ?2-th newest day (one walk down the key, run once for the one key row), so the rows come
// in the order they are kept in; with fewer bars stored, from the first.
constexpr const char* BARS_QUERY =
    "SELECT b.bar_date, b.open, b.high, b.low, b.close, b.volume, b.provider, b.adjusted, b.exchange, "
    "b.source, b.provider_timestamp, b.source_timezone, k.currency "
    "FROM instruments AS k JOIN ohlcv_bars AS b ON b.symbol = k.symbol AND b.provider = k.provider "
    "WHERE k.symbol = ?1 AND k.provider = ("
    " SELECT p.provider FROM instruments AS p WHERE p.symbol = ?1 ORDER BY"
    " (SELECT max(m.bar_date) FROM ohlcv_bars AS m WHERE m.symbol = ?1 AND m.provider = p.provider) DESC,"
    " p.provider LIMIT 1) "
    "AND b.bar_date >= coalesce((SELECT n.bar_date FROM ohlcv_bars AS n WHERE n.symbol = k.symbol"
    " AND n.provider = k.provider ORDER BY n.bar_date DESC LIMIT 1 OFFSET ?2 - 1), '') "
    "ORDER BY b.bar_date ASC";

std::optional<std::string> optional_text(const sqlite::Statement& statement, int column) {
    if (statement.column_type(column) == sqlite::ColumnType::null) {
        return std::nullopt;
    }
    return statement.column_text(column);
}

bool empty(const std::optional<std::string>& value) {
    return !value || value->empty();
}

std::string or_default(std::optional<std::string> value, std::string_view fallback) {
    return empty(value) ? std::string(fallback) : std::move(*value);
}

// ISO 8601; a time without zone is UTC; empty or missing text is none.
// ISO 8601; a time without zone is UTC; empty or missing text is none.
std::optional<UtcTime> parse_time(std::optional<std::string_view> value) {
    if (!value || value->empty()) {
        return std::nullopt;
    }
    auto parsed = core::parse_iso_utc(*value);
    if (!parsed) {
        throw std::invalid_argument("A stored time is not an ISO 8601 time.");
    }
    return parsed;
}

std::optional<Decimal> parse_decimal(const std::optional<std::string>& value) {
    if (empty(value)) {
        return std::nullopt;
    }
    return Decimal::from_text(*value);
}

std::optional<std::string> format_time(const std::optional<UtcTime>& value) {
    if (!value) {
        return std::nullopt;
    }
    return core::to_iso(*value);
}

std::optional<std::string> format_decimal(const std::optional<Decimal>& value) {
    if (!value) {
        return std::nullopt;
    }
    return value->to_string();
}

models::AssetType asset_type_of(std::string_view asset_class) {
    return models::from_text<models::AssetType>(asset_class).value_or(models::AssetType::unknown);
}

std::vector<std::string> parse_aliases(const std::optional<std::string>& json_array) {
    std::vector<std::string> aliases;
    if (empty(json_array)) {
        return aliases;
    }
    const json::Value parsed = json::parse(*json_array);
    for (const json::Value& item : parsed.as_array()) {
        std::string alias;
        if (const std::string* s = item.if_string()) {
            alias = *s;
        } else if (const json::Number* n = item.if_number()) {
            alias = n->text;
        }
        if (!alias.empty()) {
            aliases.push_back(std::move(alias));
        }
    }
    std::sort(aliases.begin(), aliases.end());
    return aliases;
}

LocalCompanyIdentity identity_from_row(const sqlite::Row& row, const std::string& symbol) {
    LocalCompanyIdentity identity;
    identity.instrument_id = row.integer("instrument_id");
    identity.symbol = row.text("canonical_symbol").value_or("");
    identity.security_name = or_default(row.text("security_name"), symbol);
    identity.asset_class = row.text("asset_class").value_or("");
    identity.security_type = row.text("security_type");
    const auto venue = row.text("primary_venue");
    identity.exchange = empty(venue) ? std::nullopt : venue;
    identity.mic_code = row.text("mic_code");
    identity.currency = or_default(row.text("currency"), "USD");
    identity.country = row.text("country_code");
    identity.cik = row.text("cik");
    identity.sector = row.text("sector");
    identity.industry = row.text("industry");
    identity.website_domain = row.text("website_domain");
    identity.aliases = parse_aliases(row.text("aliases"));
    identity.local_logo_path = row.text("local_logo_path");
    identity.logo_source_id = row.text("logo_source_id");
    return identity;
}

// No instrument row: the requested symbol, the newest bar's exchange and key-table currency.
LocalCompanyIdentity identity_without_row(const std::string& symbol,
                                          const std::vector<models::OhlcvBar>& bars,
                                          const std::optional<std::string>& newest_currency) {
    LocalCompanyIdentity identity;
    identity.symbol = symbol;
    identity.security_name = symbol;
    identity.asset_class = "stock";
    identity.currency = or_default(newest_currency, "USD");
    if (!bars.empty()) {
        identity.exchange = bars.back().instrument.exchange;
    }
    return identity;
}

// A column of the current row read once. A number where a text belongs reads as SQLite's own
// text of it, as column_text gives.
std::optional<std::string_view> text_view(const sqlite::Statement& row, int column) {
    const sqlite::ValueView value = row.column_value(column);
    if (const auto* text = std::get_if<std::string_view>(&value)) {
        return *text;
    }
    if (std::holds_alternative<std::monostate>(value)) {
        return std::nullopt;
    }
    return row.column_text_view(column);
}

std::optional<std::string> text_column(const sqlite::Statement& row, int column) {
    const std::optional<std::string_view> text = text_view(row, column);
    return text ? std::optional<std::string>(std::in_place, *text) : std::nullopt;
}

double real_value(const sqlite::Statement& row, int column) {
    const sqlite::ValueView value = row.column_value(column);
    if (const auto* real = std::get_if<double>(&value)) {
        return *real;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        // As sqlite3_column_double converts it.
        return static_cast<double>(*integer);
    }
    throw std::invalid_argument("A stored bar price is not a number.");
}

// The rows of BARS_QUERY become bars. A provider stamps every bar of one download with the same
// time: its text is parsed once for the run of rows that share it.
class BarRowReader {
public:
    explicit BarRowReader(const std::string& symbol) : _symbol(symbol) {}

    models::OhlcvBar read(const sqlite::Statement& row) {
        const auto date = core::parse_iso_date(row.column_text_view(0));
        if (!date) {
            throw std::invalid_argument("A stored bar date is not an ISO 8601 date.");
        }
        const sqlite::ValueView volume = row.column_value(5);
        if (!std::holds_alternative<std::int64_t>(volume)) {
            throw std::invalid_argument("A stored bar volume is not a whole number.");
        }
        const sqlite::ValueView adjusted = row.column_value(7);
        const auto* adjusted_flag = std::get_if<std::int64_t>(&adjusted);
        // Braced initialisers run in order: each view is used up before the next column is read.
        return models::OhlcvBar{
            .instrument = {.symbol = _symbol, .exchange = text_column(row, 8)},
            .date = *date,
            // The shortest text of the stored double: a stored 187.44 reads back as 187.44.
            .open = Decimal::from_double_shortest(real_value(row, 1)),
            .high = Decimal::from_double_shortest(real_value(row, 2)),
            .low = Decimal::from_double_shortest(real_value(row, 3)),
            .close = Decimal::from_double_shortest(real_value(row, 4)),
            .volume = std::get<std::int64_t>(volume),
            .provider = text_column(row, 6).value_or(""),
            .adjusted = adjusted_flag != nullptr
                            ? *adjusted_flag != 0
                            : !std::holds_alternative<std::monostate>(adjusted) && row.column_int64(7) != 0,
            .source = text_column(row, 9),
            .provider_timestamp = provider_time(text_view(row, 10)),
            .source_timezone = or_default(text_column(row, 11), "UTC"),
        };
    }

private:
    std::optional<UtcTime> provider_time(std::optional<std::string_view> text) {
        if (!text || text->empty()) {
            return std::nullopt;
        }
        if (!_last_time_text || *text != *_last_time_text) {
            const std::optional<UtcTime> parsed = parse_time(text);
            // Reuses the kept text's buffer once there is one.
            if (_last_time_text) {
                _last_time_text->assign(*text);
            } else {
                _last_time_text.emplace(*text);
            }
            _last_time = *parsed;
        }
        return _last_time;
    }

    const std::string& _symbol;
    std::optional<std::string> _last_time_text;
    UtcTime _last_time{};
};

models::Instrument quote_instrument(const LocalCompanyIdentity& identity, std::string symbol,
                                    std::string provider) {
    return models::Instrument{
        .identifier = {.symbol = std::move(symbol), .exchange = identity.exchange},
        .name = identity.security_name,
        .asset_type = asset_type_of(identity.asset_class),
        .currency = identity.currency,
        .provider = std::move(provider),
        .country = identity.country,
        .sector = identity.sector,
    };
}

models::QuoteSnapshot quote_from_row(const sqlite::Row& row, const LocalCompanyIdentity& identity,
                                     UtcTime now) {
    const std::string provider = row.text("provider_id").value_or("");
    const auto last_price = row.text("last_price");
    if (!last_price) {
        throw std::invalid_argument("A stored last price is missing.");
    }
    models::QuoteSnapshot quote{
        .instrument = quote_instrument(identity, identity.symbol, provider),
        .last = Decimal::from_text(*last_price),
        .previous_close = parse_decimal(row.text("previous_close")),
        .volume = row.integer("volume"),
        // A row without its receipt time is as old as its provider says, not as new as this read.
        .timestamp = parse_time(row.text("received_at_utc"))
                         .value_or(parse_time(row.text("provider_timestamp_utc")).value_or(now)),
        .provider_timestamp = parse_time(row.text("provider_timestamp_utc")),
        .delay_label = models::from_text<models::DataDelay>(row.text("delay_label").value_or(""))
                           .value_or(models::DataDelay::offline),
        .delay_seconds = std::nullopt,
        .source_timezone = or_default(row.text("source_timezone"), "UTC"),
        .currency = or_default(row.text("currency"), "USD"),
        .freshness = models::DataFreshnessState::cached,
        .day_low = parse_decimal(row.text("day_low")),
        .day_high = parse_decimal(row.text("day_high")),
        .fifty_two_week_low = parse_decimal(row.text("fifty_two_week_low")),
        .fifty_two_week_high = parse_decimal(row.text("fifty_two_week_high")),
        .average_volume = row.integer("average_volume"),
        .market_cap = parse_decimal(row.text("market_cap")),
        .dividend_rate = std::nullopt,
        .dividend_yield = std::nullopt,
        .pre_market_price = parse_decimal(row.text("pre_market_price")),
        .pre_market_change = parse_decimal(row.text("pre_market_change")),
        .pre_market_change_percent = parse_decimal(row.text("pre_market_change_percent")),
        .after_hours_price = parse_decimal(row.text("after_hours_price")),
        .after_hours_change = parse_decimal(row.text("after_hours_change")),
        .after_hours_change_percent = parse_decimal(row.text("after_hours_change_percent")),
    };
    return quote;
}

// A quote rebuilt from the stored bars (ascending), marked offline and cached.
models::QuoteSnapshot quote_from_bars(const std::vector<models::OhlcvBar>& bars,
                                      const LocalCompanyIdentity& identity, const std::string& symbol) {
    const models::OhlcvBar& newest = bars.back();
    std::optional<Decimal> previous_close;
    if (bars.size() > 1) {
        previous_close = bars[bars.size() - 2].close;
    }
    return models::QuoteSnapshot{
        .instrument = quote_instrument(identity, symbol, newest.provider),
        .last = newest.close,
        .previous_close = previous_close,
        .volume = newest.volume,
        .timestamp = newest.provider_timestamp.value_or(core::utc_midnight(newest.date)),
        .provider_timestamp = newest.provider_timestamp,
        .delay_label = models::DataDelay::offline,
        .delay_seconds = std::nullopt,
        .source_timezone = newest.source_timezone,
        .currency = identity.currency,
        .freshness = models::DataFreshnessState::cached,
    };
}

sqlite::Connection open_connection(const std::filesystem::path& path) {
    sqlite::OpenOptions options;
    options.busy_timeout_ms = 5000;
    options.wal = true;
    options.foreign_keys = true;
    // The store creates and migrates the file; a repository that made an empty one (after the
    // user deleted local data) would bring back a file the user asked to be rid of.
    options.create = false;
    return sqlite::Connection(path, options);
}

} // namespace

class LocalSnapshotReader {
public:
    explicit LocalSnapshotReader(const std::filesystem::path& path)
        : _own(open_connection(path)), _connection(&*_own) {}
    // Over the store's connection, which stays the store's.
    explicit LocalSnapshotReader(sqlite::Connection& borrowed) : _connection(&borrowed) {}

    sqlite::Connection& connection() { return *_connection; }
    // The store's connection read over, or nullptr for one of its own.
    const sqlite::Connection* borrowed() const { return _own ? nullptr : _connection; }

    // Prepared on first use; each use leaves it reset, so only its bindings need clearing.
    sqlite::Statement& statement(const std::string& sql) {
        auto found = _statements.find(sql);
        if (found == _statements.end()) {
            return _statements.emplace(sql, _connection->prepare(sql)).first->second;
        }
        found->second.clear_bindings();
        return found->second;
    }

private:
    std::optional<sqlite::Connection> _own;
    sqlite::Connection* _connection;
    // Declared last: destroyed (finalised) before the connection of its own.
    std::map<std::string, sqlite::Statement, std::less<>> _statements;
};

namespace {

// The rows of one snapshot as read, before they become records.
struct StoredSnapshot {
    std::optional<sqlite::Row> identity_row;
    std::optional<sqlite::Row> quote_row;
    std::vector<models::OhlcvBar> bars; // oldest first
    std::optional<std::string> newest_currency;
};

StoredSnapshot read_stored_snapshot(LocalSnapshotReader& reader, const std::string& symbol, std::int64_t limit) {
    StoredSnapshot stored;
    // One read transaction, so that the three queries see one state of the file.
    sqlite::Transaction read(reader.connection(), sqlite::TransactionKind::deferred);

    const std::optional<std::vector<std::string>> variants = historical_store::ascii_case_variants(symbol);
    if (variants) {
        sqlite::Statement& identity = reader.statement(identity_by_variants(variants->size()));
        for (std::size_t i = 0; i < variants->size(); ++i) {
            identity.bind(static_cast<int>(i + 1), (*variants)[i]);
        }
        stored.identity_row = identity.first();
    } else {
        stored.identity_row =
            reader.statement(std::string(IDENTITY_COLUMNS) + IDENTITY_BY_SCAN).bind(1, symbol).first();
    }

    const std::optional<std::int64_t> instrument_id =
        stored.identity_row ? stored.identity_row->integer("instrument_id") : std::nullopt;
    stored.quote_row = instrument_id ? reader.statement(QUOTE_BY_INSTRUMENT).bind(1, *instrument_id).first()
                                     : reader.statement(QUOTE_BY_SYMBOL).bind(1, symbol).first();

    sqlite::Statement& bars = reader.statement(BARS_QUERY);
    bars.bind_all(symbol, limit);
    // The whole limit at once (at most MAX_BAR_LIMIT): growing by doubling moved ten years of bars
    // three times over.
    stored.bars.reserve(static_cast<std::size_t>(limit));
    BarRowReader bar_reader(symbol);
    while (bars.step()) {
        if (stored.bars.empty()) {
            // The one key row's: the same on every row, the newest's among them.
            stored.newest_currency = optional_text(bars, 12);
        }
        stored.bars.push_back(bar_reader.read(bars));
    }
    bars.reset();
    read.commit();
    return stored;
}

} // namespace

LocalSnapshotRepository::LocalSnapshotRepository(std::filesystem::path database_path,
                                                 historical_store::ConnectionLender lender)
    : LocalSnapshotRepository(std::move(database_path), core::system_utc_clock(), core::system_monotonic_clock(),
                              std::move(lender)) {}

LocalSnapshotRepository::LocalSnapshotRepository(std::filesystem::path database_path,
                                                 const core::UtcClock& utc_clock,
                                                 const core::MonotonicClock& monotonic_clock,
                                                 historical_store::ConnectionLender lender)
    : _database_path(std::move(database_path)), _utc_clock(utc_clock), _monotonic_clock(monotonic_clock),
      _lender(std::move(lender)) {}

LocalSnapshotRepository::~LocalSnapshotRepository() = default;

void LocalSnapshotRepository::close() {
    const std::lock_guard guard(_reader_lock);
    _reader.reset();
}

LocalSymbolSnapshot LocalSnapshotRepository::load(std::string_view requested_symbol,
                                                  std::int64_t bar_limit) const {
    const core::MonotonicTime started = _monotonic_clock.now();
    const std::string symbol = text::upper(text::strip(requested_symbol));
    const std::int64_t limit = std::clamp<std::int64_t>(bar_limit, 1, MAX_BAR_LIMIT);

    StoredSnapshot stored;
    const std::thread::id me = std::this_thread::get_id();
    std::thread::id unclaimed{};
    _reader_thread.compare_exchange_strong(unclaimed, me);
    if (_reader_thread.load() == me) {
        const std::lock_guard guard(_reader_lock);
        // The store's connection when it lends one; a reader over a connection it no longer
        // lends (closed, or inside a transaction just now) gives way to one of its own.
        sqlite::Connection* lent = _lender ? _lender() : nullptr;
        if (_reader && _reader->borrowed() != nullptr && _reader->borrowed() != lent) {
            _reader.reset();
        }
        if (!_reader) {
            _reader = lent != nullptr ? std::make_unique<LocalSnapshotReader>(*lent)
                                      : std::make_unique<LocalSnapshotReader>(_database_path);
        }
        try {
            stored = read_stored_snapshot(*_reader, symbol, limit);
        } catch (...) {
            // The connection may be what failed (a damaged file, a lost lock): the next load
            // starts on a new one.
            _reader.reset();
            throw;
        }
    } else {
        LocalSnapshotReader once(_database_path);
        stored = read_stored_snapshot(once, symbol, limit);
    }
    const std::optional<sqlite::Row>& identity_row = stored.identity_row;
    const std::optional<sqlite::Row>& quote_row = stored.quote_row;
    std::vector<models::OhlcvBar>& bars = stored.bars;

    LocalSymbolSnapshot snapshot;
    snapshot.symbol = symbol;
    snapshot.identity = identity_row ? identity_from_row(*identity_row, symbol)
                                     : identity_without_row(symbol, bars, stored.newest_currency);
    snapshot.bars = std::move(bars);

    const UtcTime now = _utc_clock.now();
    if (quote_row) {
        snapshot.quote = quote_from_row(*quote_row, snapshot.identity, now);
        snapshot.quote_provider_id = quote_row->text("provider_id");
        snapshot.quote_received_at = parse_time(quote_row->text("received_at_utc"));
    } else if (!snapshot.bars.empty()) {
        snapshot.quote = quote_from_bars(snapshot.bars, snapshot.identity, symbol);
        snapshot.quote_provider_id = snapshot.bars.back().provider;
        snapshot.quote_received_at = snapshot.quote->timestamp;
    }
    snapshot.loaded_at = _utc_clock.now();
    snapshot.elapsed_ms = std::chrono::duration<double, std::milli>(_monotonic_clock.now() - started).count();
    snapshot.query_count = 3;
    return snapshot;
}

void LocalSnapshotRepository::save_quote(const models::QuoteSnapshot& quote,
                                         std::string_view provider_id) const {
    const std::string symbol = text::upper(text::strip(quote.instrument.identifier.symbol));
    const std::string saved_at = core::to_iso(_utc_clock.now());

    sqlite::Connection connection = open_connection(_database_path);
    // The write lock up front: the lookup below is followed by writes in the same transaction.
    sqlite::Transaction write(connection, sqlite::TransactionKind::immediate);

    std::int64_t instrument_id = 0;
    if (auto row = connection.query_one("SELECT instrument_id, security_name FROM kv_instruments "
                                        "WHERE canonical_symbol = ?1 ORDER BY is_active DESC LIMIT 1",
                                        symbol)) {
        instrument_id = *row->integer("instrument_id");
        // A row that knows the symbol only by its ticker (one an earlier quote made) takes the
        // company name a provider gives; a name that is itself the ticker replaces nothing, and a
        // listing's own name is never replaced.
        const std::string stored = text::strip(row->text("security_name").value_or(""));
        const std::string offered = text::strip(quote.instrument.name);
        if ((stored.empty() || text::upper(stored) == symbol) && !offered.empty() && text::upper(offered) != symbol) {
            connection.execute("UPDATE kv_instruments SET security_name = ?2, updated_at_utc = ?3 "
                               "WHERE instrument_id = ?1",
                               instrument_id, offered, saved_at);
        }
    } else {
        const models::Instrument& instrument = quote.instrument;
        // The record's asset-type text ("stock"), not a fabric asset class.
        connection.execute("INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, "
                           "security_type, primary_venue, currency, country_code, is_active, first_seen_utc, "
                           "last_seen_utc, created_at_utc, updated_at_utc) "
                           "VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, 1, ?7, ?7, ?7, ?7)",
                           symbol, instrument.name.empty() ? symbol : instrument.name,
                           models::to_text(instrument.asset_type),
                           instrument.identifier.exchange.value_or(""), quote.currency, instrument.country,
                           saved_at);
        instrument_id = connection.last_insert_rowid();
    }

    const std::string_view delay = models::to_text(quote.delay_label);
    auto statement = connection.prepare(
        "INSERT OR REPLACE INTO kv_last_quotes (instrument_id, last_price, previous_close, volume, currency, "
        "session_label, provider_id, provider_timestamp_utc, received_at_utc, delay_label, source_timezone, "
        "day_low, day_high, fifty_two_week_low, fifty_two_week_high, average_volume, market_cap, "
        "pre_market_price, pre_market_change, pre_market_change_percent, after_hours_price, "
        "after_hours_change, after_hours_change_percent) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
        "?21, ?22, ?23)");
    statement.bind_all(
        instrument_id, quote.last.to_string(), format_decimal(quote.previous_close), quote.volume,
        quote.currency, delay, provider_id, format_time(quote.provider_timestamp), saved_at, delay,
        quote.source_timezone, format_decimal(quote.day_low), format_decimal(quote.day_high),
        format_decimal(quote.fifty_two_week_low), format_decimal(quote.fifty_two_week_high),
        quote.average_volume, format_decimal(quote.market_cap), format_decimal(quote.pre_market_price),
        format_decimal(quote.pre_market_change), format_decimal(quote.pre_market_change_percent),
        format_decimal(quote.after_hours_price), format_decimal(quote.after_hours_change),
        format_decimal(quote.after_hours_change_percent));
    statement.run();
    write.commit();
}

} // namespace kelvoro::application
