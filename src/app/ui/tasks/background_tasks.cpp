/*
 * Runs the window's fetches on thread pool workers and hands their outcomes to the main thread as
 * reports. start, called on the GUI thread, wraps a task in a runnable that shares its ownership;
 * the worker's run() fills a report inside a try block, and deliver posts it to the main thread,
 * where the carrier emits it if it is still alive. Failures travel inside the report as an
 * exception_ptr, which is_request_cancelled and task_error_text can examine later. withdraw takes
 * back a task that has not begun.
 */
#include "app/ui/tasks/background_tasks.h"

#include "app/adapters/main_thread_post.h"

#include "app/analytics/range_analytics.h"
#include "app/domain/bar_checks.h"
#include "app/historical_store/historical_store.h"
#include "app/market_data/contracts.h"
#include "app/market_data/execution_gate.h"
#include "app/models/errors.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cctype>

#include <stdexcept>
#include <utility>

namespace kelvoro::ui {

// An exception_ptr can only be examined by rethrowing it. Null means no error and gives an empty
// text; a thrown value that is not a std::exception gets the fixed sentence.
std::string task_error_text(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "Unexpected background task failure.";
    }
}

// Decides by the exception's type, not its text, so rewording the message cannot turn a cancelled
// request into a failure. Null counts as not cancelled.
bool is_request_cancelled(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const market_data::RequestCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// A template because the quote and history options are separate types that share these member
// names. An instrument_id of 42 becomes "instrument:42"; without an id the option keeps its
// default.
template <class Options>
void fill_identity(Options& options, const application::SymbolRequest& request) {
    if (request.instrument_id) options.canonical_instrument_id = "instrument:" + std::to_string(*request.instrument_id);
    options.provider_symbols = request.provider_symbols;
    // A text that does not parse, or that parses to UNKNOWN, leaves the option's own default in
    // place.
    if (const auto asset_class = market_data::try_asset_class_from_text(request.asset_class);
        asset_class && *asset_class != market_data::AssetClass::UNKNOWN)
        options.asset_class = *asset_class;
}

} // namespace

// The event is borrowed as a bare pointer, so it must outlive the use of the options. The quote
// task passes its own member, which lives through run() because the runnable co-owns the task.
market_data::QuoteFetchOptions quote_options_for(const application::SymbolRequest& request,
                                                 const core::CancellationEvent* cancellation) {
    market_data::QuoteFetchOptions options;
    fill_identity(options, request);
    options.cancellation_event = cancellation;
    return options;
}

// Unlike the quote options, these are given no cancellation event.
market_data::HistoryFetchOptions history_options_for(const application::SymbolRequest& request) {
    market_data::HistoryFetchOptions options;
    fill_identity(options, request);
    return options;
}

// The pool's handle on a task: co-owns it while queued or running, so the task outlives a
// window that drops it first.
//
// Made on the GUI thread, run on a pool worker. The pool's queue does hand the runnable over
// under a lock, but that lock lives inside the toolkit, out of sight of the race checker (and of
// the language's memory model as far as this file can tell). So the task is published here with
// a release store and taken in run() with an acquire load: everything the GUI thread wrote into
// the task, and into this runnable, before start() is visible to the worker by this file's own
// guarantee.
class TaskRunnable final : public QRunnable {
public:
    explicit TaskRunnable(std::shared_ptr<BackgroundTask> task) : _task(std::move(task)) {
        // The pool deletes the runnable after run(), which also releases its share of the task.
        setAutoDelete(true);
        _published.store(_task.get(), std::memory_order_release);
    }
    void run() override {
        BackgroundTask* task = _published.load(std::memory_order_acquire);
        // Set before the work starts, so that start() and withdraw() on the GUI thread see the
        // task as begun and leave alone a runnable the pool is about to delete.
        task->_began.store(true);
        task->run();
    }

private:
    std::shared_ptr<BackgroundTask> _task; // the ownership; run() reaches the task through _published
    std::atomic<BackgroundTask*> _published{nullptr};
};

// The same hand-over as TaskRunnable, for a bare function: the address of _work is published only
// after the function has been moved in, so the worker finds it complete.
class FunctionRunnable final : public QRunnable {
public:
    explicit FunctionRunnable(std::function<void()> work) : _work(std::move(work)) {
        setAutoDelete(true);
        _published.store(&_work, std::memory_order_release);
    }
    void run() override {
        std::function<void()>* work = _published.load(std::memory_order_acquire);
        // Calling an empty std::function would throw std::bad_function_call on the worker, so an
        // empty one is simply skipped.
        if (*work)
            (*work)();
    }

private:
    std::function<void()> _work;
    std::atomic<std::function<void()>*> _published{nullptr};
};

void run_on_pool(QThreadPool& pool, std::function<void()> work) { pool.start(new FunctionRunnable(std::move(work))); }

// A withdrawn task is ignored quietly, while a second start throws. A task taken back from the
// queue by withdraw() may be started again, because its _runnable is null and _withdrawn was not
// set. The task must already be held by a shared_ptr, since shared_from_this() depends on it.
void BackgroundTask::start(QThreadPool& pool, int priority) {
    if (_withdrawn) return;
    if (_runnable != nullptr || _began.load()) throw std::logic_error("A background task is started only once.");
    _pool = &pool;
    // Remembered before the pool gets it, as withdraw() needs this exact pointer to ask for it
    // back.
    _runnable = new TaskRunnable(shared_from_this());
    pool.start(_runnable, priority);
}

// True means the task was still held or has been pulled out of the queue, so this start will not
// reach run(). False means it has begun, has finished, or was already taken out of the queue
// earlier.
bool BackgroundTask::withdraw() {
    // Only the GUI thread creates runnables, so a task that has not begun still owns a live
    // runnable here; once begun it is no longer queued.
    if (_pool == nullptr && _runnable == nullptr && !_began.load()) {
        // Held, never handed to a pool: it is not started later either.
        _withdrawn = true;
        return true;
    }
    if (_pool == nullptr || _runnable == nullptr || _began.load()) return false;
    // A worker may have picked the runnable up since the check above. tryTake then finds nothing
    // in the queue and the task runs on as usual.
    if (!_pool->tryTake(_runnable)) return false;
    // Cleared before the delete: if the runnable held the last share, the task itself dies with
    // it, and no member may be touched afterwards.
    QRunnable* taken = std::exchange(_runnable, nullptr);
    delete taken; // the pool handed ownership back; this drops its share of the task
    return true;
}

// The worker does not emit anything itself. The carrier is tested and used in one step on the main
// thread, so an owner deleted on that thread cannot disappear between the two; if the carrier is
// already gone, the report is dropped.
template <class Carrier, class Report>
void BackgroundTask::deliver(const QPointer<Carrier>& carrier, Report report) {
    adapters::post_to_main_thread([carrier, report = std::move(report)]() {
        if (carrier) emit carrier->finished(report);
    });
}

_QuoteRefreshTask::_QuoteRefreshTask(std::shared_ptr<MarketDataSource> market_data_, QuoteSaver local_snapshots_,
                                     application::SymbolRequest request_, QObject* owner,
                                     std::string service_provider_id_)
    : market_data(std::move(market_data_)), local_snapshots(std::move(local_snapshots_)),
      request(std::move(request_)), carrier(new _QuoteRefreshSignals(owner)),
      service_provider_id(std::move(service_provider_id_)) {}

void _QuoteRefreshTask::run() {
    QuoteReport report{request, {}, std::nullopt, nullptr};
    try {
        // A request cancelled while it was still queued costs no fetch.
        if (cancellation_event.is_set()) throw market_data::RequestCancelled(std::string(QUOTE_SUPERSEDED_TEXT));
        providers::ProviderResult result =
            market_data->fetch_quote(request.symbol, quote_options_for(request, &cancellation_event));
        // The event may have been set during the fetch. Checking again before the saver runs keeps
        // a late quote from being stored or reported as a success.
        if (cancellation_event.is_set()) throw market_data::RequestCancelled(std::string(QUOTE_SUPERSEDED_TEXT));
        auto& quote = std::get<models::QuoteSnapshot>(result.payload);
        // The saver must see the quote before it is moved into the report below. If it throws, the
        // fetched quote is reported as a failure.
        if (local_snapshots) local_snapshots(quote, result.metadata.provider_id);
        report.provider_id = result.metadata.provider_id;
        // The id is optional: when the entry is absent or not a string, the report keeps its empty
        // one.
        if (const json::Value* id = result.metadata.capabilities.find("fabric_request_id"); id && id->is_string())
            report.fabric_request_id = id->as_string();
        report.quote = std::move(quote);
    } catch (...) {
        report.error = std::current_exception();
        report.quote.reset();
        // A failed fetch names no provider, so the report falls back to the id given at
        // construction.
        report.provider_id = service_provider_id;
    }
    deliver(carrier, std::move(report));
}

_HistoryRefreshTask::_HistoryRefreshTask(std::shared_ptr<MarketDataSource> market_data_,
                                         std::optional<std::filesystem::path> database_path_,
                                         application::SymbolRequest request_, std::int64_t range_days_,
                                         QObject* owner, const core::UtcClock& clock)
    : market_data(std::move(market_data_)), database_path(std::move(database_path_)),
      request(std::move(request_)), range_days(range_days_), carrier(new _HistoryRefreshSignals(owner)),
      _clock(clock) {}

// Resolves the symbol, fetches its range, then takes one of two ways. With a database the reported
// bars are those the store returns for this provider and date window, not the fetched list;
// without one the fetched bars are normalized in memory.
void _HistoryRefreshTask::run() {
    HistoryReport report{request, {}, {}, std::nullopt, nullptr};
    try {
        const models::Instrument instrument = market_data->resolve_instrument(request.symbol);
        const auto [start, end] = analytics::default_range_window(_clock, range_days);
        providers::ProviderResult result =
            market_data->fetch_historical(instrument.identifier, start, end, history_options_for(request));
        // A reference into result, which therefore has to stay alive and unmoved until the bars
        // are stored or normalized.
        const auto& bars = std::get<providers::HistoricalPayload>(result.payload).bars;
        std::vector<models::OhlcvBar> kept;
        if (database_path) {
            // Closed by its destructor on failure too.
            historical_store::HistoricalStore store(*database_path);
            // Written before the read below, so that the bars just fetched take part in what is
            // reported.
            store.upsert_bars(bars, result.metadata.provider_id);
            kept = store.get_bars(instrument.identifier, result.metadata.provider_id, core::utc_date(start),
                                  core::utc_date(end));
            store.close();
        } else {
            kept = domain::normalize_histories(bars).first;
        }
        report.provider_id = result.metadata.provider_id;
        report.provider_name = result.metadata.provider_name;
        report.bars = std::move(kept);
    } catch (...) {
        // Rebuilt as a whole, so that nothing from a half-finished attempt goes out with the
        // error.
        report = HistoryReport{request, {}, {}, std::nullopt, std::current_exception()};
    }
    deliver(carrier, std::move(report));
}

_InstrumentDiscoveryTask::_InstrumentDiscoveryTask(Discover application_, std::int64_t generation_,
                                                   std::string query_, QObject* owner)
    : application(std::move(application_)), generation(generation_), query(std::move(query_)),
      carrier(new _InstrumentDiscoverySignals(owner)) {}

// The generation and query go back with the results, so the receiver can tell an answer to an
// earlier search from the current one.
void _InstrumentDiscoveryTask::run() {
    DiscoveryReport report{generation, query, std::nullopt, nullptr};
    try {
        report.results = application(query);
    } catch (...) {
        report.results.reset();
        report.error = std::current_exception();
    }
    deliver(carrier, std::move(report));
}

_ComparisonTask::_ComparisonTask(std::shared_ptr<MarketDataSource> market_data_, std::string symbol_,
                                 std::string benchmark_, QObject* owner)
    : market_data(std::move(market_data_)), symbol(std::move(symbol_)), benchmark(std::move(benchmark_)),
      carrier(new _ComparisonSignals(owner)) {}

// Both symbols are resolved before either history is fetched, so an unresolvable benchmark costs
// no download. The comparison is labelled with the texts the task was given, not with the resolved
// identifiers.
void _ComparisonTask::run() {
    ComparisonReport report{std::nullopt, nullptr};
    try {
        const models::Instrument first = market_data->resolve_instrument(symbol);
        const models::Instrument second = market_data->resolve_instrument(benchmark);
        auto bars_of = [this](const models::Instrument& instrument) {
            // No start or end is passed, so both histories are requested on the same terms.
            providers::ProviderResult result =
                market_data->fetch_historical(instrument.identifier, std::nullopt, std::nullopt, {});
            return std::get<providers::HistoricalPayload>(std::move(result.payload)).bars;
        };
        const std::vector<models::OhlcvBar> symbol_bars = bars_of(first);
        const std::vector<models::OhlcvBar> benchmark_bars = bars_of(second);
        // One empty side is enough to stop. The exception is caught just below and reaches the
        // window as an ordinary failed report.
        if (symbol_bars.empty() || benchmark_bars.empty())
            throw models::ValidationError(std::string(NO_BARS_TO_COMPARE_TEXT));
        report.result = comparisons::compare_symbols(symbol_bars, benchmark_bars, symbol, benchmark);
    } catch (...) {
        report.result.reset();
        report.error = std::current_exception();
    }
    deliver(carrier, std::move(report));
}

_ResearchTask::_ResearchTask(std::shared_ptr<ResearchSource> service_, application::SymbolRequest request_,
                             std::string period_mode_, QObject* owner)
    : service(std::move(service_)), request(std::move(request_)), period_mode(std::move(period_mode_)),
      carrier(new _ResearchSignals(owner)) {}

void _ResearchTask::run() {
    ResearchReport report{request, std::nullopt, nullptr};
    try {
        // A throw from the service leaves the snapshot unset, so a report carries either a
        // snapshot or an error.
        report.snapshot = service->route_snapshot(request, period_mode);
    } catch (...) {
        report.snapshot.reset();
        report.error = std::current_exception();
    }
    deliver(carrier, std::move(report));
}

_AnalystTask::_AnalystTask(std::shared_ptr<AnalystSource> service_, application::SymbolRequest request_, bool force_,
                           QObject* owner)
    : service(std::move(service_)), request(std::move(request_)), force(force_), carrier(new _AnalystSignals(owner)) {}

// The service receives the request's generation as well as its symbol, and the whole request is
// echoed in the report for matching.
void _AnalystTask::run() {
    AnalystReport report{request, std::nullopt, nullptr};
    try {
        report.result = service->load(request.symbol, request.generation, force);
    } catch (...) {
        report.result.reset();
        report.error = std::current_exception();
    }
    deliver(carrier, std::move(report));
}

_CompanyLogoTask::_CompanyLogoTask(std::shared_ptr<CompanyLogoSource> service_, application::SymbolRequest request_,
                                   std::optional<std::string> exchange_, std::string theme_, QObject* owner)
    : service(std::move(service_)), request(std::move(request_)), exchange(std::move(exchange_)),
      theme(std::move(theme_)), carrier(new _CompanyLogoSignals(owner)) {}

void _CompanyLogoTask::run() {
    LogoReport report{request, std::nullopt, nullptr};
    try {
        // resolve takes the exchange as text rather than as an optional, so a missing one is
        // passed as an empty text.
        report.asset = service->resolve(request.symbol, exchange.value_or(std::string{}), theme, false);
    } catch (...) {
        report.asset.reset();
        report.error = std::current_exception();
    }
    deliver(carrier, std::move(report));
}

_NewsTask::_NewsTask(std::shared_ptr<MarketDataSource> service_, application::SymbolRequest request_, QObject* owner,
                     CredentialProbe finnhub_key_stored_)
    : service(std::move(service_)), request(std::move(request_)), finnhub_key_stored(std::move(finnhub_key_stored_)),
      carrier(new _NewsSignals(owner)) {}

void _NewsTask::run() {
    // The credential state stays unknown after a success, and also after a failure when no probe
    // was supplied.
    NewsReport report{request, std::nullopt, nullptr, NewsCredentialState::unknown};
    try {
        report.result = service->fetch_news(request.symbol, NEWS_WINDOW_DAYS);
    } catch (...) {
        report.result.reset();
        report.error = std::current_exception();
    }
    // Only a failure needs to know about the key, and only then is the store asked.
    if (report.error && finnhub_key_stored) {
        // The probe needs its own try block: it runs after the first one has closed, so an
        // exception from it would otherwise leave run() before the report is delivered.
        try {
            report.finnhub_credential =
                finnhub_key_stored() ? NewsCredentialState::stored : NewsCredentialState::absent;
        } catch (...) {
            report.finnhub_credential = NewsCredentialState::read_failed;
        }
    }
    deliver(carrier, std::move(report));
}

// The failure text is looked at before the probed state. "Missing Credentials" gives the
// not-configured text even when a key is stored; "timeout" gives it only for absent or
// read_failed, and the unavailable text for stored or unknown.
std::string_view news_failure_status(NewsCredentialState credential, std::string_view failure_text) {
    std::string lowered(failure_text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of non-ASCII text can have as plain char.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered.find("credentials") != std::string::npos)
        return NEWS_NOT_CONFIGURED_TEXT;
    switch (credential) {
    case NewsCredentialState::absent:
    // A store that could not be read is treated like a missing key, since no usable key was found
    // either way.
    case NewsCredentialState::read_failed:
        return NEWS_NOT_CONFIGURED_TEXT;
    case NewsCredentialState::stored:
    case NewsCredentialState::unknown:
        break;
    }
    return NEWS_UNAVAILABLE_TEXT;
}

} // namespace kelvoro::ui
