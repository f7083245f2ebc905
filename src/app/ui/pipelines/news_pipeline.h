#pragma once
// Provider company news for the active symbol, with the sentence that says which sources were
// asked. It holds no widget: the window merges the stories with the official events into the
// catalyst listing.
//
// Threads: GUI thread; the news task runs on the toolkit's global pool and reads the Finnhub key
// there too, since the platform's credential store may block on D-Bus.
#include "app/models/records.h"
#include "app/ui/window/window_context.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::ui {

class _NewsTask;
struct NewsReport;

class NewsPipeline final : public QObject {
public:
    explicit NewsPipeline(WindowContext& context, QObject* parent = nullptr);
    ~NewsPipeline() override;

    // The stories or the status sentence changed.
    std::function<void()> on_changed;

    void _request_active_news();
    void _on_news_finished(const NewsReport& report);
    // A symbol change: the last symbol's stories go and the sources are asked again.
    void reset();
    // The Finnhub key was saved or deleted: what the last answer said about the key may no longer
    // hold, so the status says so no more and (with automatic refresh on) the sources are asked
    // again.
    void credentials_changed();
    void replace_events(std::vector<models::CatalystEvent> events) { _provider_news_events = std::move(events); }

    const std::vector<models::CatalystEvent>& events() const { return _provider_news_events; }
    const std::string& status() const { return _news_status_message; }
    std::size_t tasks_in_flight() const { return _news_tasks.size(); }

private:
    std::string _unchecked_status() const;

    WindowContext& _context;
    std::map<std::int64_t, std::shared_ptr<_NewsTask>> _news_tasks;
    std::vector<models::CatalystEvent> _provider_news_events;
    std::string _news_status_message = "Provider news has not been checked yet.";
};

} // namespace kelvoro::ui
