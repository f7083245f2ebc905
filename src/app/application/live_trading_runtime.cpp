/*
 * Turns a provider's trade stream or pushed quotes into per-symbol live state, and from that state
 * derives display updates, scanner hits and alerts for a sink. A trade passes through the candle
 * aggregator into its symbol's slot and goes out through _publish, at most once per interval
 * unless it completes a candle. Choosing a provider retires the old connection, replans the
 * subscriptions, gets the key and opens a stream. Connection ids tell the current stream from late
 * callbacks of replaced ones. Nothing here takes a lock, so calls, callbacks and scheduled work
 * must not overlap.
 */
#include "app/application/live_trading_runtime.h"

#include "app/core/text.h"
#include "app/providers/public_policy/public_policy.h"
#include "app/streaming/finnhub_codec.h"

#include <algorithm>
#include <exception>

namespace kelvoro::application {
namespace {

using core::Decimal;
using streaming::StreamState;

// Gives one spelling for slot look-ups and for the comparison with the active symbol: " aapl "
// becomes "AAPL", and a blank input becomes an empty string, which start and set_symbols test for.
std::string normalized_symbol(std::string_view symbol) {
    return text::upper(text::strip(symbol));
}

// "vwap_cross" -> "Vwap Cross": blanks for underscores, each word capitalised, the rest lower.
std::string rule_title(std::string_view rule) {
    std::string out;
    bool word_start = true;
    for (const char c : rule) {
        if (c == '_') {
            out.push_back(' ');
            word_start = true;
            continue;
        }
        // The cast to unsigned char is needed because toupper and tolower are undefined for
        // negative char values other than EOF.
        out.push_back(word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                 : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        word_start = false;
    }
    return out;
}

// A rule without an alert type gives none. _publish still sends such a hit to the scanner list but
// raises no alert for it.
std::optional<alerts::AlertType> scan_alert_type(std::string_view rule) {
    if (rule == scanner::RULE_UNUSUAL_VOLUME) {
        return alerts::AlertType::VOLUME_SPIKE;
    }
    if (rule == scanner::RULE_VWAP_CROSS) {
        return alerts::AlertType::VWAP_CROSS;
    }
    if (rule == scanner::RULE_OPENING_RANGE_BREAK) {
        return alerts::AlertType::OPENING_RANGE_BREAK;
    }
    if (rule == scanner::RULE_NEW_DAY_HIGH) {
        return alerts::AlertType::NEW_DAY_HIGH;
    }
    if (rule == scanner::RULE_NEW_DAY_LOW) {
        return alerts::AlertType::NEW_DAY_LOW;
    }
    return std::nullopt;
}

// The state must have a price, which is dereferenced unchecked; _publish filters on that first.
// Without indicators, the VWAP, range, day and volume fields keep their defaults.
scanner::ScannerObservation observation_of(const LiveSymbolState& state) {
    scanner::ScannerObservation o;
    o.symbol = state.symbol;
    o.price = *state.price;
    o.previous_price = state.previous_price;
    if (state.indicators) {
        const analytics::IndicatorSnapshot& i = *state.indicators;
        o.vwap = i.vwap;
        if (i.opening_range_1m) {
            o.opening_range_high = i.opening_range_1m->first;
            o.opening_range_low = i.opening_range_1m->second;
        }
        o.day_high = i.day_high;
        o.day_low = i.day_low;
        o.rvol = i.rvol;
        o.gap_percent = i.gap_percent;
    }
    o.halt_status = state.halt_status;
    return o;
}

} // namespace

// No entry means that the provider does not stream. set_provider and update_snapshot use the
// presence of a limit as that test, so adding a provider to the table also switches it to
// streaming behaviour.
std::optional<int> stream_limit(std::string_view provider) {
    for (const auto& [id, limit] : STREAM_LIMITS) {
        if (id == provider) {
            return limit;
        }
    }
    return std::nullopt;
}

std::string feed_text(StreamState state) {
    return text::ascii_upper(streaming::to_text(state));
}

// One shared immutable vector serves every symbol without candles, so resetting a ring allocates
// nothing.
const CandleRing& empty_candle_ring() {
    static const CandleRing empty = std::make_shared<const std::vector<streaming::LiveCandle>>();
    return empty;
}

// Rings are compared by content, not by pointer, and a null ring equals an empty one. The cost of
// comparing two equal states therefore grows with the candle history.
bool LiveSymbolState::operator==(const LiveSymbolState& other) const {
    const auto& mine = completed_candles ? *completed_candles : *empty_candle_ring();
    const auto& theirs = other.completed_candles ? *other.completed_candles : *empty_candle_ring();
    return symbol == other.symbol && price == other.price && previous_price == other.previous_price &&
           previous_close == other.previous_close && last_trade_at == other.last_trade_at &&
           current_candle == other.current_candle && mine == theirs && indicators == other.indicators &&
           feed_state == other.feed_state && halt_status == other.halt_status;
}

// The match is exact, so the caller passes the normalised symbol. The returned pointer refers into
// items and lasts only as long as that list is unchanged; null means no such symbol.
const LiveSymbolState* LiveStates::find(std::string_view symbol) const {
    for (const LiveSymbolState& state : items) {
        if (state.symbol == symbol) {
            return &state;
        }
    }
    return nullptr;
}

// The history limit is raised to its minimum and a negative publish interval becomes 0, which
// makes every accepted trade publish. The sink and the credential store are held by reference and
// must outlive the runtime.
LiveTradingRuntime::LiveTradingRuntime(security::CredentialStore& credential_store, LiveTradingSink& sink,
                                       streaming::StreamTransportFactory transport_factory, core::ScheduleFn schedule,
                                       LiveTradingOptions options)
    : _credentials(credential_store), _sink(sink), _transport_factory(std::move(transport_factory)),
      _schedule(std::move(schedule)),
      _monotonic(options.monotonic ? *options.monotonic : core::system_monotonic_clock()),
      _utc_clock(options.utc_clock), _history_limit(std::max(options.history_limit, MINIMUM_HISTORY_LIMIT)),
      _publish_interval_us(std::max<std::int64_t>(options.publish_interval.count(), 0)),
      _aggregator(options.interval_seconds), _self(std::make_shared<LiveTradingRuntime*>(this)),
      _read_credentials(std::move(options.read_credentials)) {
    // A plan for the default symbol exists before start is called. It is built here directly
    // because _plan_symbols would call the sink during construction.
    _plan = streaming::plan_ticker_subscriptions({_active_symbol}, std::nullopt);
    _subscribed = {_plan.subscribed.begin(), _plan.subscribed.end()};
    _universe = scanner::permitted_scan_universe(_active_symbol, _plan.subscribed, _watchlist);
}

LiveTradingRuntime::~LiveTradingRuntime() {
    // Callbacks that the connections' transports might still deliver during their destruction
    // find no runtime: the shut-down flag stops every handler first.
    _shut_down = true;
    // Set beside the shut-down flag because _on_status still does its close bookkeeping after a
    // plain shutdown; during destruction it must not touch the retired connections at all.
    _destroying = true;
    *_self = nullptr;
    // The connections are moved into locals so that they are destroyed while the other members
    // still exist, and a callback raised meanwhile finds no connection in the members.
    auto connection = std::move(_connection);
    auto retired = std::move(_retired);
    _retired.clear();
    connection.reset();
    retired.clear();
}

// Microseconds on the monotonic clock, for measuring intervals only; the value cannot be compared
// with trade or status times, which are UTC.
std::int64_t LiveTradingRuntime::_now_us() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(_monotonic.now().time_since_epoch()).count();
}

std::optional<std::size_t> LiveTradingRuntime::_find(const std::string& symbol) const {
    const auto it = _index.find(symbol);
    if (it == _index.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Finds or creates the symbol's slot. Creating one may reallocate _states and _extras, so callers
// take the index first and references afterwards; a reference held across this call could dangle.
std::size_t LiveTradingRuntime::_slot(const std::string& symbol) {
    if (const auto found = _find(symbol)) {
        return *found;
    }
    LiveSymbolState state;
    state.symbol = symbol;
    _states.push_back(std::move(state));
    // _states and _extras are parallel: the same index must mean the same symbol in both, so they
    // grow together, and _index stores that position.
    _extras.emplace_back();
    _index.emplace(symbol, _states.size() - 1);
    return _states.size() - 1;
}

// The active symbol goes first, ahead of the watchlist, and the limit is that of _provider, so
// _provider must be set before this runs. The subscribed set and the scan universe are rebuilt
// from the same plan so that the three agree.
void LiveTradingRuntime::_plan_symbols() {
    std::vector<std::string> symbols{_active_symbol};
    symbols.insert(symbols.end(), _watchlist.begin(), _watchlist.end());
    _plan = streaming::plan_ticker_subscriptions(symbols, stream_limit(_provider));
    _subscribed = {_plan.subscribed.begin(), _plan.subscribed.end()};
    _universe = scanner::permitted_scan_universe(_active_symbol, _plan.subscribed, _watchlist);
    _sink.ticker_state(LiveStates{_states}, _plan);
}

// Changes the stored text only. Each caller reports the stream status itself, and the symbols'
// states go out with the next publish.
void LiveTradingRuntime::_set_feed_everywhere(const std::string& text) {
    for (LiveSymbolState& state : _states) {
        state.feed_state = text;
    }
}

// Can follow shutdown, since it clears the flag that stops the handlers. A blank active symbol
// falls back to AAPL. The symbols are stored before set_provider because that call plans the
// subscriptions from them.
void LiveTradingRuntime::start(std::string_view provider, std::string_view active_symbol,
                               const std::vector<std::string>& watchlist_symbols) {
    _shut_down = false;
    const std::string active = normalized_symbol(active_symbol);
    _active_symbol = active.empty() ? "AAPL" : active;
    _watchlist = watchlist_symbols;
    set_provider(provider);
}

// Disconnects the current stream and keeps the object in _retired instead of destroying it,
// because its transport may still report the close later.
void LiveTradingRuntime::_drop_connection() {
    if (!_connection) {
        return;
    }
    const std::uint64_t id = _connection_id;
    // Its STOPPING status (and a close the transport reports at once) is still this stream's.
    _stopping_id = id;
    // If disconnect throws, the connection is still retired and the ids are cleared before the
    // exception goes on, so no half-stopped stream remains current.
    try {
        _connection->disconnect();
    } catch (...) {
        _stopping_id = 0;
        _retired.emplace(id, std::move(_connection));
        _connection_id = 0;
        throw;
    }
    _stopping_id = 0;
    _retired.emplace(id, std::move(_connection));
    _connection_id = 0;
    // A close reported inside disconnect came before the connection was in _retired, so _on_status
    // could only note the id. The release is scheduled here for that case; a later close schedules
    // it from _on_status.
    if (_closed_ids.count(id) > 0) {
        _release_later(id);
    }
}

// Erasing a connection from within its own status callback would destroy the object that is still
// running, so the erase is handed to the scheduler with no delay.
void LiveTradingRuntime::_release_later(std::uint64_t connection_id) {
    if (!_schedule) {
        return; // kept until the runtime goes
    }
    // The weak pointer lets the scheduled task outlive the runtime: it then finds either an
    // expired pointer or the null that the destructor wrote, and does nothing.
    std::weak_ptr<LiveTradingRuntime*> weak = _self;
    _schedule(std::chrono::milliseconds{0}, [weak, connection_id] {
        const auto self = weak.lock();
        if (!self || *self == nullptr) {
            return;
        }
        (*self)->_retired.erase(connection_id);
        (*self)->_closed_ids.erase(connection_id);
    });
}

void LiveTradingRuntime::set_provider(std::string_view provider) {
    // Checked before anything changes, so an exception here leaves the running stream and the
    // selected provider as they were.
    const std::string id = public_policy::require_public_provider(provider);
    _drop_connection();
    _provider = id;
    // The first connect of the newly chosen provider must not be announced as a reconnect.
    _connected_once = false;
    _plan_symbols();
    // Any key still being read is for a provider no longer selected.
    const std::uint64_t read = ++_credential_read;

    const std::optional<int> limit = stream_limit(_provider);
    if (!limit) {
        const std::string text(_provider == "yahoo" ? FEED_SNAPSHOT_MODE : FEED_STREAMING_NOT_ACTIVE);
        _set_feed_everywhere(text);
        _sink.stream_status(std::nullopt, text);
        return;
    }

    // With an asynchronous reader the stream opens only when the answer arrives; until then every
    // symbol shows that the keyring is awaited.
    if (_read_credentials) {
        const std::string text(FEED_WAITING_FOR_KEYRING);
        _set_feed_everywhere(text);
        _sink.stream_status(std::nullopt, text);
        std::weak_ptr<LiveTradingRuntime*> weak = _self;
        _read_credentials(_provider, [weak, read](CredentialAnswer answer) {
            const auto self = weak.lock();
            if (!self || *self == nullptr)
                return;
            LiveTradingRuntime& runtime = **self;
            // Only the latest read counts. If read 4 is still pending when the user switches
            // provider and read 5 starts, the answer to 4 is dropped, so a key never opens a
            // stream for another provider.
            if (runtime._shut_down || read != runtime._credential_read)
                return;
            runtime._open_stream(answer);
        });
        return;
    }
    CredentialAnswer answer;
    // A store that throws is kept apart from one that holds no key, because _open_stream shows a
    // different text for each.
    try {
        answer.credentials = _credentials.load(_provider);
    } catch (...) {
        answer.storage_failed = true;
    }
    _open_stream(answer);
}

// Both the direct and the asynchronous key path end here, with _provider and _plan already set.
// Without usable credentials it only reports why and leaves no connection.
void LiveTradingRuntime::_open_stream(const CredentialAnswer& answer) {
    const std::optional<security::ProviderCredentials>& credentials = answer.credentials;
    if (answer.storage_failed || !credentials) {
        const std::string text(answer.storage_failed ? FEED_SECURE_STORAGE_UNAVAILABLE : FEED_CREDENTIALS_REQUIRED);
        _set_feed_everywhere(text);
        _sink.stream_status(std::nullopt, text);
        return;
    }
    const std::optional<int> limit = stream_limit(_provider);

    std::unique_ptr<streaming::StreamTransport> transport = _transport_factory(_provider, *credentials);
    streaming::StreamingConnectionOptions options;
    options.subscription_limit = limit;
    options.clock = _utc_clock;
    // Silence is measured on the monotonic clock, so a step of the wall clock neither keeps a
    // dead stream fresh nor declares a live one stale; status times stay UTC.
    options.staleness_clock = &_monotonic;
    options.schedule = _schedule;
    auto connection = std::make_unique<streaming::StreamingConnection>(_provider, *credentials, std::move(transport),
                                                                       streaming::finnhub_codecs(), options);
    const std::uint64_t connection_id = _next_connection_id++;
    // The raw pointer is enough because the runtime owns the connection, whether current or
    // retired, and destroys it in its own destructor. The captured id lets the handlers recognise
    // callbacks from a replaced stream.
    LiveTradingRuntime* self = this;
    connection->add_status_listener(
        [self, connection_id](const streaming::StreamStatus& status) { self->_on_status(connection_id, status); });
    connection->add_trade_listener(
        [self, connection_id](const streaming::TradeEvent& trade) { self->_on_trade(connection_id, trade); });
    // The connection and its id are stored before subscribe and connect, because a status raised
    // during those calls would otherwise not match the current id and would be treated as a
    // replaced stream's.
    _connection = std::move(connection);
    _connection_id = connection_id;
    _connection->subscribe(_plan.subscribed);
    _connection->connect();
}

// Changes the symbols without reconnecting: only the difference between the old and new plan is
// sent. Going from AAPL, MSFT to AAPL, NVDA unsubscribes MSFT and subscribes NVDA, while AAPL
// streams on. A blank active symbol keeps the present one.
void LiveTradingRuntime::set_symbols(std::string_view active_symbol, const std::vector<std::string>& watchlist_symbols) {
    const std::string active = normalized_symbol(active_symbol);
    if (!active.empty()) {
        _active_symbol = active;
    }
    _watchlist = watchlist_symbols;
    // Copied before _plan_symbols replaces the plan; the difference below needs the old list.
    const std::vector<std::string> before = _plan.subscribed;
    _plan_symbols();
    if (!_connection) {
        return;
    }
    std::vector<std::string> left;
    for (const std::string& s : before) {
        if (_subscribed.count(s) == 0) {
            left.push_back(s);
        }
    }
    const std::unordered_set<std::string> had(before.begin(), before.end());
    std::vector<std::string> joined;
    for (const std::string& s : _plan.subscribed) {
        if (had.count(s) == 0) {
            joined.push_back(s);
        }
    }
    // Removals first, so the book never holds more than the limit.
    if (!left.empty()) {
        _connection->unsubscribe(left);
    }
    if (!joined.empty()) {
        _connection->subscribe(joined);
    }
}

// Candles of different lengths cannot share one history, so a real change drops the candles and
// indicators of every symbol, while prices and previous closes stay. Nothing is published here.
void LiveTradingRuntime::set_interval(int interval_seconds) {
    if (interval_seconds == _aggregator.interval_seconds()) {
        return;
    }
    _aggregator.set_interval(interval_seconds);
    for (std::size_t i = 0; i < _states.size(); ++i) {
        LiveSymbolState& s = _states[i];
        s.current_candle.reset();
        s.completed_candles = empty_candle_ring();
        s.indicators.reset();
        _extras[i].ring = empty_candle_ring();
        _extras[i].indicators = analytics::IncrementalIndicators{};
    }
}

// Takes a quote that did not come from the stream. It creates the slot if needed and publishes at
// once, without regard to the publish interval.
void LiveTradingRuntime::update_snapshot(std::string_view symbol, const Decimal& price,
                                         const std::optional<Decimal>& previous_close, core::UtcTime timestamp) {
    const std::string key = normalized_symbol(symbol);
    const std::size_t index = _slot(key);
    LiveSymbolState& state = _states[index];
    const bool streams = stream_limit(_provider).has_value();
    if (streams && state.feed_state == FEED_CONNECTED && state.price) {
        // The stream owns the price: a quote only brings the previous close.
        if (previous_close) {
            state.previous_close = previous_close;
        }
    } else {
        // While a streaming provider is not yet connected, quotes fill the price but leave the
        // feed text alone, so the display still tells why no trades arrive. Here an absent
        // previous close overwrites the stored one, unlike in the streaming case above.
        state.previous_price = state.price;
        state.price = price;
        state.previous_close = previous_close;
        state.last_trade_at = timestamp;
        if (!streams) {
            state.feed_state = std::string(FEED_SNAPSHOT_MODE);
        }
    }
    _publish(index);
}

// An empty status clears the halt. The value also enters the scanner's observation, so the scan in
// _publish must run after it is stored.
void LiveTradingRuntime::set_halt_status(std::string_view symbol, const std::optional<std::string>& status) {
    const std::string key = normalized_symbol(symbol);
    const std::size_t index = _slot(key);
    _states[index].halt_status = status;
    if (key == _active_symbol) {
        _sink.live_state(_states[index]);
    }
    _sink.ticker_state(LiveStates{_states}, _plan);
    _publish(index);
}

// Meant to be called regularly, as it also sends what the throttle held back. With a 250 ms
// interval, a trade 100 ms after the last publish is only stored; the first call at 250 ms or
// later shows it. Without a connection the result is true.
bool LiveTradingRuntime::health_check() {
    const bool healthy = _connection ? _connection->health_check() : true;
    for (std::size_t i = 0; i < _states.size(); ++i) {
        const std::int64_t now = _now_us();
        if (now - _extras[i].last_publish_us >= _publish_interval_us) {
            _publish(i);
            _extras[i].last_publish_us = now;
        }
    }
    return healthy;
}

void LiveTradingRuntime::shutdown() {
    // Set before the disconnect, so that the closing statuses change no display and raise no
    // alert. A second call finds no connection and does nothing.
    _shut_down = true;
    _drop_connection();
}

// Sends the whole picture, not just one symbol: every priced symbol is scanned again on each call.
// That cost is why _on_trade limits how often it comes here.
void LiveTradingRuntime::_publish(std::size_t index) {
    const LiveSymbolState& state = _states[index];
    if (state.symbol == _active_symbol) {
        _sink.live_state(state);
    }
    _sink.ticker_state(LiveStates{_states}, _plan);

    std::vector<scanner::ScannerObservation> observations;
    observations.reserve(_states.size());
    for (const LiveSymbolState& s : _states) {
        // observation_of reads the price unchecked, so symbols that have had neither a trade nor a
        // quote are left out.
        if (s.price) {
            observations.push_back(observation_of(s));
        }
    }
    const std::vector<scanner::ScanHit> hits = scanner::scan_observations(observations, _universe);
    _sink.scanner_hits(hits);
    for (const scanner::ScanHit& hit : hits) {
        const std::optional<alerts::AlertType> type = scan_alert_type(hit.rule);
        if (!type) {
            continue;
        }
        // Keyed on symbol and rule alone: the detail moves with the price ("Day high 187.44"), and
        // an id that moved with it would make every new high a new alert, never suppressed.
        _sink.runtime_alert(*type, "scan:" + hit.symbol + ":" + hit.rule, rule_title(hit.rule), hit.detail,
                            hit.symbol);
    }
}

void LiveTradingRuntime::_on_trade(std::uint64_t connection_id, const streaming::TradeEvent& trade) {
    // Drops trades from replaced streams and trades for symbols that have just been unsubscribed
    // but are still on their way.
    if (_destroying || _shut_down || connection_id == 0 || connection_id != _connection_id || _subscribed.count(trade.symbol) == 0) {
        return;
    }
    streaming::CandleUpdate update = _aggregator.process(trade);
    // A trade the aggregator rejects changes nothing, not even the last price.
    if (!update.accepted) {
        return;
    }
    const std::size_t index = _slot(trade.symbol);
    SymbolExtra& extra = _extras[index];
    const bool completed = update.completed.has_value();
    if (completed) {
        // A new ring is built rather than the old one changed, because published states may share
        // the old one. With a limit of 500 and 500 candles held, the newest 499 are copied and the
        // completed one is added.
        auto ring = std::make_shared<std::vector<streaming::LiveCandle>>();
        const std::vector<streaming::LiveCandle>& old = *extra.ring;
        const std::size_t keep = std::min(old.size(), _history_limit - 1);
        ring->reserve(keep + 1);
        ring->insert(ring->end(), old.end() - static_cast<std::ptrdiff_t>(keep), old.end());
        ring->push_back(std::move(*update.completed));
        extra.ring = std::move(ring);
    }
    const std::int64_t now = _now_us();
    // A completed candle is published at once, whatever the interval, so the chart does not lag
    // behind a candle boundary.
    const bool publish_now = completed || now - extra.last_publish_us >= _publish_interval_us;

    LiveSymbolState& state = _states[index];
    // Indicators are recalculated only when they will be shown, and only with a non-zero previous
    // close. On the trades between, the state keeps the last calculated ones.
    if (publish_now && state.previous_close && *state.previous_close != Decimal(0)) {
        try {
            state.indicators = extra.indicators.calculate(extra.ring, update.current, *state.previous_close);
        } catch (const std::exception&) {
            // A failed calculation clears the indicators instead of leaving old ones beside a new
            // price; the trade itself is still recorded.
            state.indicators.reset();
        }
    }
    state.previous_price = std::move(state.price);
    state.price = trade.price;
    state.last_trade_at = trade.timestamp;
    state.current_candle = std::move(update.current);
    if (completed) {
        state.completed_candles = extra.ring;
    }
    // A trade proves the feed is live for this symbol. This matters for a slot created after the
    // connected status, which _set_feed_everywhere could not reach.
    if (state.feed_state != FEED_CONNECTED) {
        state.feed_state = std::string(FEED_CONNECTED);
    }
    if (publish_now) {
        _publish(index);
        extra.last_publish_us = now;
    }
}

void LiveTradingRuntime::_on_status(std::uint64_t connection_id, const streaming::StreamStatus& status) {
    if (_destroying) {
        return;
    }
    const bool terminal = status.state == StreamState::disconnected || status.state == StreamState::error;
    // During disconnect the id is also the stopping id, so a deliberate stop still updates the
    // feed text and display.
    const bool current = connection_id == _connection_id || connection_id == _stopping_id;
    if (terminal && (connection_id == _stopping_id || _retired.count(connection_id) > 0)) {
        // The transport has reported the close: the connection may go once this callback unwinds.
        _closed_ids.insert(connection_id);
        if (_retired.count(connection_id) > 0) {
            _release_later(connection_id);
        }
    }
    // Checked only after the bookkeeping above, so that a connection closed by shutdown can still
    // be released.
    if (_shut_down) {
        return;
    }
    if (!current) {
        // A replaced stream's late close changes no feed text and no display; its disconnect
        // alert still goes out.
        if (terminal) {
            _sink.runtime_alert(alerts::AlertType::PROVIDER_DISCONNECT,
                                "stream-disconnect:" + status.provider + ":" + std::to_string(status.attempt),
                                "Provider disconnected", status.message, std::nullopt);
        }
        return;
    }
    const std::string display = feed_text(status.state);
    _set_feed_everywhere(display);
    _sink.stream_status(status, display);
    switch (status.state) {
    case StreamState::stale:
        _sink.runtime_alert(alerts::AlertType::STALE_STREAM, "stream-stale:" + status.provider, "Stale stream",
                            status.message, std::nullopt);
        break;
    case StreamState::error:
    case StreamState::disconnected:
        // The attempt number is part of the id, so failures of attempts 1 and 2 are separate
        // alerts, while the stale alert above has one id per provider.
        _sink.runtime_alert(alerts::AlertType::PROVIDER_DISCONNECT,
                            "stream-disconnect:" + status.provider + ":" + std::to_string(status.attempt),
                            "Provider disconnected", status.message, std::nullopt);
        break;
    case StreamState::connected:
        // The first connect after a provider change is silent; later ones are reconnects, and the
        // time in the id makes each a new alert.
        if (_connected_once) {
            _sink.runtime_alert(alerts::AlertType::PROVIDER_RECONNECT,
                                "stream-reconnect:" + status.provider + ":" + core::to_iso(status.changed_at),
                                "Provider reconnected", status.message, std::nullopt);
        }
        _connected_once = true;
        break;
    default:
        break;
    }
}

} // namespace kelvoro::application
