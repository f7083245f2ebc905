/*
 * Fetches news for the active symbol on the global thread pool and keeps two things for the
 * screen: the events and a status line. A request either ends at once with a status or starts a
 * task, whose report replaces both if its symbol is still the active one. `on_changed` tells the
 * owner to read them again.
 */
#include "app/ui/pipelines/news_pipeline.h"

#include "app/ui/guarded.h"
#include "app/ui/tasks/background_tasks.h"

#include <QThreadPool>

#include <stdexcept>

namespace kelvoro::ui {

NewsPipeline::NewsPipeline(WindowContext& context, QObject* parent) : QObject(parent), _context(context) {}

NewsPipeline::~NewsPipeline() = default;

// Does not call `on_changed`; the caller has to redraw.
void NewsPipeline::reset() {
    _provider_news_events.clear();
    _news_status_message = _unchecked_status();
}

std::string NewsPipeline::_unchecked_status() const {
    // Without automatic refresh no source is asked after a change: nothing is "checking".
    return _context.auto_network_refresh ? "Checking configured eligible news sources\u2026"
                                         : "Provider news has not been checked yet.";
}

// The status is set and announced before the request, which may replace it straight away when no
// provider offers news.
void NewsPipeline::credentials_changed() {
    _news_status_message = _unchecked_status();
    if (on_changed)
        on_changed();
    _request_active_news();
}

void NewsPipeline::_request_active_news() {
    // News follows a symbol change only while automatic network refresh is on.
    if (!_context.auto_network_refresh)
        return;
    if (!_context.market_data || !_context.market_data->supports_news()) {
        _news_status_message = "No configured provider exposes an eligible news capability.";
        if (on_changed)
            on_changed();
        return;
    }
    application::SymbolRequest request = _context.active_symbol->request();
    // Held weakly: a window gone before the task ran leaves it nothing to ask.
    std::weak_ptr<application::KelvoroApplication> weak_app = _context.app;
    // The credential lookup is handed over as a callable and not run here. It holds the
    // application only while it reads, and throws when the application is already gone.
    auto task = std::make_shared<_NewsTask>(_context.market_data, request, this, [weak_app] {
        const std::shared_ptr<application::KelvoroApplication> owner = weak_app.lock();
        if (!owner)
            throw std::runtime_error("The application is closing.");
        return owner->credential_store().load("finnhub").has_value();
    });
    connect(task->carrier.data(), &_NewsSignals::finished, this,
            guarded("news.finished", [this](const NewsReport& report) { _on_news_finished(report); }));
    _news_tasks[request.generation] = task;
    _context.dispatch_hold.run_or_hold([task] { task->start(*QThreadPool::globalInstance()); });
}

void NewsPipeline::_on_news_finished(const NewsReport& report) {
    // Erased for stale reports too, or their tasks would stay in the map.
    _news_tasks.erase(report.request.generation);
    if (!_context.active_symbol->accepts(report.request))
        return;
    if (report.error || !report.result) {
        _news_status_message =
            std::string(news_failure_status(report.finnhub_credential, task_error_text(report.error)));
        // Earlier events go as well, so the list never contradicts a failure status.
        _provider_news_events.clear();
    } else {
        std::vector<models::CatalystEvent> events;
        // A payload of another type gives an empty list, still reported as checked.
        if (const auto* items = std::get_if<std::vector<models::CatalystEvent>>(&report.result->payload))
            events = *items;
        _provider_news_events = std::move(events);
        const std::string& provider_name = report.result->metadata.provider_name;
        // Without a provider name this reads "Checked configured provider and official sources."
        _news_status_message = "Checked " +
                               (provider_name.empty() ? std::string("configured provider") : provider_name) +
                               " and official sources.";
    }
    if (on_changed)
        on_changed();
}

} // namespace kelvoro::ui
