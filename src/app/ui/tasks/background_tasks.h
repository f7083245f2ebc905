#pragma once
// The window's background tasks. Each task is created on the GUI thread with everything its
// call needs, runs once on a pool thread, makes one blocking call (or a short fixed sequence)
// and reports exactly once through its carrier's `finished` signal, which is always emitted on
// the GUI thread. A task never touches a widget or a window field. Only a quote task can be
// cancelled, and only a quote task can be withdrawn from its pool's queue (it then never
// reports).
//
// The carrier is the `carrier` member (the toolkit reserves the word "signals").
//
// Ownership: the window holds each task (shared) until it has handled the report; the pool's
// runnable holds it too while it runs, so a window that goes away first never frees a running
// task. The carrier is a child of the window's QObject: when the window is gone, a late report
// finds no carrier and is dropped.
// The toolkit's meta-object compiler cannot read some of the standard library's concept
// headers these pull in; it needs only the carriers' names, not the report types.
#ifndef Q_MOC_RUN
#include "app/application/active_symbol.h"
#include "app/comparisons/comparison.h"
#include "app/core/clock.h"
#include "app/core/executor.h"
#include "app/instruments/canonical.h"
#include "app/models/records.h"
#include "app/ui/seams.h"
#include "app/ui/tasks/dispatch_hold.h"
#endif

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QRunnable;
class QThreadPool;

namespace kelvoro::ui {

inline constexpr std::string_view QUOTE_SUPERSEDED_TEXT = "Quote request was superseded.";
inline constexpr std::string_view NO_BARS_TO_COMPARE_TEXT = "No bars to compare.";
inline constexpr int QUOTE_TASK_PRIORITY = 1000;
inline constexpr std::string_view FABRIC_PROVIDER_ID = "fabric";

// The text of a caught failure (the message of a std::exception, else a fixed text).
std::string task_error_text(const std::exception_ptr& error);
// True when the failure is a market_data::RequestCancelled.
bool is_request_cancelled(const std::exception_ptr& error);

// The optional arguments of a quote or history call built from a request: "instrument:<id>"
// when the request has an instrument id, its provider symbols as they are, and its asset class
// only when the text names a class other than "unknown".
market_data::QuoteFetchOptions quote_options_for(const application::SymbolRequest& request,
                                                 const core::CancellationEvent* cancellation);
market_data::HistoryFetchOptions history_options_for(const application::SymbolRequest& request);

// Runs `work` once on a worker of `pool`, handed over the way a task is (see TaskRunnable), for
// small reads that need no carrier: `work` reports through its own post to the GUI thread.
void run_on_pool(QThreadPool& pool, std::function<void()> work);

// ---- reports (the carriers' `finished` arguments, in order) ----
struct QuoteReport {
    application::SymbolRequest request;
    std::string provider_id;
    std::optional<models::QuoteSnapshot> quote;
    std::exception_ptr error;
    // The router's id of the request that gave the quote (its diagnostic record), when known.
    std::string fabric_request_id{};
};
struct HistoryReport {
    application::SymbolRequest request;
    std::string provider_id;
    std::string provider_name;
    std::optional<std::vector<models::OhlcvBar>> bars;
    std::exception_ptr error;
};
struct DiscoveryReport {
    std::int64_t generation = 0;
    std::string query;
    std::optional<std::vector<instruments::InstrumentMatch>> results;
    std::exception_ptr error;
};
struct ComparisonReport {
    std::optional<comparisons::ComparisonResult> result;
    std::exception_ptr error;
};
struct ResearchReport {
    application::SymbolRequest request;
    std::optional<research::ResearchSnapshot> snapshot;
    std::exception_ptr error;
};
struct AnalystReport {
    application::SymbolRequest request;
    std::optional<research::analyst::AnalystResult> result;
    std::exception_ptr error;
};
struct LogoReport {
    application::SymbolRequest request;
    std::optional<company_logos::CompanyLogoAsset> asset;
    std::exception_ptr error;
};
// What a news task learned of the stored Finnhub key after a failed call. Read on the worker:
// the platform's credential store may be a blocking D-Bus call.
enum class NewsCredentialState { unknown, stored, absent, read_failed };
struct NewsReport {
    application::SymbolRequest request;
    std::optional<providers::ProviderResult> result;
    std::exception_ptr error;
    NewsCredentialState finnhub_credential = NewsCredentialState::unknown;
};

inline constexpr std::string_view NEWS_NOT_CONFIGURED_TEXT =
    "Finnhub news not configured; official sources were still checked.";
inline constexpr std::string_view NEWS_UNAVAILABLE_TEXT =
    "Configured news source was unavailable; official sources were still checked.";
// The status of a failed news request: "not configured" when no Finnhub key is stored, the key
// cannot be read, or the failure names credentials; otherwise the source was unavailable. The
// failure text decides alone only when the key was not looked at.
std::string_view news_failure_status(NewsCredentialState credential, std::string_view failure_text);

// ---- carriers: one `finished` signal each, emitted on the GUI thread ----
class _QuoteRefreshSignals final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished(const kelvoro::ui::QuoteReport& report);
};
class _HistoryRefreshSignals final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished(const kelvoro::ui::HistoryReport& report);
};
class _InstrumentDiscoverySignals final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished(const kelvoro::ui::DiscoveryReport& report);
};
class _ComparisonSignals final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished(const kelvoro::ui::ComparisonReport& report);
};
class _ResearchSignals final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished(const kelvoro::ui::ResearchReport& report);
};
class _AnalystSignals final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished(const kelvoro::ui::AnalystReport& report);
};
class _CompanyLogoSignals final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished(const kelvoro::ui::LogoReport& report);
};
class _NewsSignals final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished(const kelvoro::ui::NewsReport& report);
};

// What every task shares: being started once on a pool and, before it runs, being taken back.
class BackgroundTask : public std::enable_shared_from_this<BackgroundTask> {
public:
    virtual ~BackgroundTask() = default;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Hands the task to `pool` (GUI thread). A second start is refused with std::logic_error; a
    // task withdrawn before it was ever started is not started.
    void start(QThreadPool& pool, int priority = 0);
    // Takes the task off its pool's queue when it has not begun, or keeps it from ever being
    // handed to one when it is still held (GUI thread). True when it was withdrawn: it then
    // never runs and never reports.
    bool withdraw();
    bool started() const { return _began.load(); }
    // The task's work: called once by the pool on a worker thread.
    virtual void run() = 0;

protected:
    BackgroundTask() = default;
    // Delivers one report on the GUI thread through `carrier` (dropped when it is gone).
    template <class Carrier, class Report>
    static void deliver(const QPointer<Carrier>& carrier, Report report);

private:
    friend class TaskRunnable;
    std::atomic<bool> _began{false};
    QThreadPool* _pool = nullptr;
    QRunnable* _runnable = nullptr; // owned by the pool while queued
    bool _withdrawn = false;
};

class _QuoteRefreshTask final : public BackgroundTask {
public:
    // Saves a fetched quote as the symbol's last-known quote (the local snapshot repository).
    using QuoteSaver = std::function<void(const models::QuoteSnapshot&, std::string_view provider_id)>;
    // `service_provider_id` is the market-data object's own id, reported with a failure.
    _QuoteRefreshTask(std::shared_ptr<MarketDataSource> market_data, QuoteSaver local_snapshots,
                      application::SymbolRequest request, QObject* owner,
                      std::string service_provider_id = std::string(FABRIC_PROVIDER_ID));
    void run() override;
    // Any thread, any time; never blocks.
    void cancel() { cancellation_event.set(); }

    const std::shared_ptr<MarketDataSource> market_data;
    const QuoteSaver local_snapshots;
    const application::SymbolRequest request;
    core::CancellationEvent cancellation_event;
    QPointer<_QuoteRefreshSignals> carrier;
    const std::string service_provider_id;
};

class _HistoryRefreshTask final : public BackgroundTask {
public:
    // With a database the fetched bars are stored and the stored bars of the provider in the
    // window are reported; without one nothing is written and the fetched bars are reported as
    // the store would have kept them.
    _HistoryRefreshTask(std::shared_ptr<MarketDataSource> market_data,
                        std::optional<std::filesystem::path> database_path,
                        application::SymbolRequest request, std::int64_t range_days, QObject* owner,
                        const core::UtcClock& clock = core::system_utc_clock());
    void run() override;

    const std::shared_ptr<MarketDataSource> market_data;
    const std::optional<std::filesystem::path> database_path;
    const application::SymbolRequest request;
    const std::int64_t range_days;
    QPointer<_HistoryRefreshSignals> carrier;

private:
    const core::UtcClock& _clock;
};

class _InstrumentDiscoveryTask final : public BackgroundTask {
public:
    // The application's discovery operation (default limit 12).
    using Discover = std::function<std::vector<instruments::InstrumentMatch>(const std::string& query)>;
    _InstrumentDiscoveryTask(Discover application, std::int64_t generation, std::string query, QObject* owner);
    void run() override;

    const Discover application;
    const std::int64_t generation;
    const std::string query;
    QPointer<_InstrumentDiscoverySignals> carrier;
};

class _ComparisonTask final : public BackgroundTask {
public:
    _ComparisonTask(std::shared_ptr<MarketDataSource> market_data, std::string symbol, std::string benchmark,
                    QObject* owner);
    void run() override;

    const std::shared_ptr<MarketDataSource> market_data;
    const std::string symbol;
    const std::string benchmark;
    QPointer<_ComparisonSignals> carrier;
};

class _ResearchTask final : public BackgroundTask {
public:
    _ResearchTask(std::shared_ptr<ResearchSource> service, application::SymbolRequest request,
                  std::string period_mode, QObject* owner);
    void run() override;

    const std::shared_ptr<ResearchSource> service;
    const application::SymbolRequest request;
    const std::string period_mode;
    QPointer<_ResearchSignals> carrier;
};

class _AnalystTask final : public BackgroundTask {
public:
    _AnalystTask(std::shared_ptr<AnalystSource> service, application::SymbolRequest request, bool force,
                 QObject* owner);
    void run() override;

    const std::shared_ptr<AnalystSource> service;
    const application::SymbolRequest request;
    const bool force;
    QPointer<_AnalystSignals> carrier;
};

class _CompanyLogoTask final : public BackgroundTask {
public:
    _CompanyLogoTask(std::shared_ptr<CompanyLogoSource> service, application::SymbolRequest request,
                     std::optional<std::string> exchange, std::string theme, QObject* owner);
    void run() override;

    const std::shared_ptr<CompanyLogoSource> service;
    const application::SymbolRequest request;
    const std::optional<std::string> exchange;
    const std::string theme;
    QPointer<_CompanyLogoSignals> carrier;
};

inline constexpr int NEWS_WINDOW_DAYS = 7;

class _NewsTask final : public BackgroundTask {
public:
    // Looks the Finnhub key up (worker thread); may throw when the store cannot be read.
    using CredentialProbe = std::function<bool()>;
    _NewsTask(std::shared_ptr<MarketDataSource> service, application::SymbolRequest request, QObject* owner,
              CredentialProbe finnhub_key_stored = {});
    void run() override;

    const std::shared_ptr<MarketDataSource> service;
    const application::SymbolRequest request;
    const CredentialProbe finnhub_key_stored;
    QPointer<_NewsSignals> carrier;
};

} // namespace kelvoro::ui
