#pragma once
// The window's narrow doors to the layers below and to the desktop. Pages reach the network,
// the SEC, logos, message boxes, the browser, the speaker and the tray only through these, so
// page tests can latch them, script them and prove that nothing blocking runs on the GUI
// thread. Production adapters (production_seams.h) wrap the application's services.
//
// Threads: the four data sources block and are called on worker threads only; DialogService,
// UrlOpener, AlertSound and TrayBackend are GUI-thread seams.
#include "app/application/active_symbol.h"
#include "app/company_logos/logo_records.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/market_data/market_data_service.h"
#include "app/models/records.h"
#include "app/providers/contract.h"
#include "app/research/analyst/analyst_records.h"
#include "app/research/records.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QIcon;
class QMenu;
class QAction;
class QObject;
class QUrl;
class QWidget;

namespace kelvoro::ui {

// Quotes, history, news and symbol identity (the application's FabricMarketDataService).
class MarketDataSource {
public:
    virtual ~MarketDataSource() = default;
    virtual providers::ProviderResult fetch_quote(const std::string& symbol,
                                                  const market_data::QuoteFetchOptions& options) = 0;
    virtual providers::ProviderResult fetch_historical(const models::InstrumentIdentifier& identifier,
                                                       std::optional<core::UtcTime> start,
                                                       std::optional<core::UtcTime> end,
                                                       const market_data::HistoryFetchOptions& options) = 0;
    virtual providers::ProviderResult fetch_news(const std::string& symbol, int days) = 0;
    // False when the source has no news operation at all (the window then asks for none).
    virtual bool supports_news() const { return true; }
    // Called on the GUI thread just before the active symbol's quote task is started: the
    // providers' gates leave their next start to that quote for at most `hold`, so history
    // dispatched in the same turn does not take the spacing first. Zero withdraws it. Must not
    // block (it only takes short locks).
    virtual void expect_quote(std::chrono::milliseconds /*hold*/) {}
    virtual models::Instrument resolve_instrument(const std::string& symbol) = 0;
};

// Company logos: `cached` is memory only (GUI thread); `resolve` may fetch (worker only).
class CompanyLogoSource {
public:
    virtual ~CompanyLogoSource() = default;
    virtual std::shared_ptr<const company_logos::CompanyLogoAsset>
    cached(std::string_view symbol, std::string_view exchange, std::string_view theme) const = 0;
    virtual company_logos::CompanyLogoAsset resolve(std::string_view symbol, std::string_view exchange,
                                                    std::string_view theme, bool force) = 0;
};

// SEC research of one symbol request.
class ResearchSource {
public:
    virtual ~ResearchSource() = default;
    virtual research::ResearchSnapshot route_snapshot(const application::SymbolRequest& request,
                                                      std::string_view period_mode) = 0;
    // The SEC ticker file through the source's own cache, so the catalyst feeds read the copy
    // research keeps instead of downloading it again; none from a source that keeps none. Runs
    // on a feed worker and polls `cancelled` while it waits or downloads; may throw.
    virtual std::optional<json::Object> sec_ticker_document(const std::function<bool()>& cancelled) {
        (void)cancelled;
        return std::nullopt;
    }
};

// Analyst outlook.
class AnalystSource {
public:
    virtual ~AnalystSource() = default;
    virtual research::analyst::AnalystResult load(std::string_view symbol, std::int64_t generation, bool force) = 0;
    virtual void invalidate_provider(std::string_view provider_id) = 0;
};

// Message boxes and file dialogs (a real modal box would block a test's event loop).
class DialogService {
public:
    enum class Button { none, ok, yes, no, cancel };
    enum class Icon { information, warning, critical, question };
    struct Message {
        QWidget* parent = nullptr;
        Icon icon = Icon::information;
        QString title;
        QString text; // shown as plain text
        std::vector<Button> buttons{Button::ok};
        Button default_button = Button::ok;
    };

    virtual ~DialogService() = default;
    // The button the user chose (Button::none when the box was closed otherwise).
    virtual Button show(const Message& message) = 0;
    // Empty when cancelled.
    virtual QString save_file_name(QWidget* parent, const QString& caption, const QString& directory,
                                   const QString& filter) = 0;
    virtual QString open_file_name(QWidget* parent, const QString& caption, const QString& directory,
                                   const QString& filter) = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl& url) = 0;
};

class AlertSound {
public:
    virtual ~AlertSound() = default;
    virtual void beep() = 0;
};

// One tray icon as the tray controller drives it.
class TrayIcon {
public:
    enum class Activation { trigger, double_click, context, middle_click, unknown };
    virtual ~TrayIcon() = default;
    virtual void set_tool_tip(const QString& text) = 0;
    virtual void set_context_menu(QMenu* menu) = 0;
    virtual void on_activated(std::function<void(Activation)> handler) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool is_visible() const = 0;
    // The toolkit's default information icon and display time.
    virtual void show_message(const QString& title, const QString& message) = 0;
};

// The desktop's tray and the application's quit policy. The three factories may answer null
// (a missing factory): the controller then installs nothing.
class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    // Asked each time; a failing query counts as no tray.
    virtual bool system_tray_available() = 0;
    // The application is closing down or the desktop session is being saved.
    virtual bool application_closing() = 0;
    virtual void set_quit_on_last_window_closed(bool quit) = 0;
    virtual std::unique_ptr<TrayIcon> make_icon(const QIcon& icon, QWidget* owner) = 0;
    virtual QMenu* make_menu(QWidget* owner) = 0;
    virtual QAction* make_action(const QString& text, QObject* owner) = 0;
};

// The two clocks the window reads (market status, ages, timings).
struct WindowClocks {
    const core::UtcClock* utc = &core::system_utc_clock();
    const core::MonotonicClock* monotonic = &core::system_monotonic_clock();
};

// The window's timer lengths, shrunk by tests; the defaults are the product's.
struct WindowTimings {
    int active_quote_timeout_ms = 3500;
    int quote_coalesce_ms = 100;
    int research_debounce_ms = 300;
    int start_refresh_ms = 50;
    int auto_close_minimum_ms = 250;
    // How long a frequent settings change (the recent symbols of every switch) waits in memory
    // before settings.json is written with it and whatever else changed meanwhile.
    int settings_save_delay_ms = 1000;
    // main's bound on waiting for the worker pools after the event loop ends.
    int exit_pool_wait_ms = 5000;

    bool operator==(const WindowTimings&) const = default;
};

} // namespace kelvoro::ui
