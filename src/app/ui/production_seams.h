#pragma once
// The production side of the window's seams: the application's services, the toolkit's message
// boxes, browser hand-off, beep and tray.
#include "app/company_logos/company_logo_service.h"
#include "app/market_data/market_data_service.h"
#include "app/research/analyst/analyst_service.h"
#include "app/research/research_service.h"
#include "app/ui/seams.h"

#include <atomic>
#include <memory>

namespace kelvoro::ui {

// Counts calls of the blocking sources that arrive on the GUI thread (which must never happen);
// the window reports the count as `ui_thread_network_calls`.
class GuiThreadWatch {
public:
    // Counts when called on the application's main thread.
    void check() noexcept;
    long count() const noexcept { return _count.load(std::memory_order_relaxed); }

private:
    std::atomic<long> _count{0};
};

// The services are shared with the application that owns them (an aliasing pointer): a task on
// the global pool holds its adapter, and through it the application, until it ends, also when
// the window has gone before it.
class FabricMarketDataSource final : public MarketDataSource {
public:
    FabricMarketDataSource(std::shared_ptr<market_data::FabricMarketDataService> service,
                           std::shared_ptr<GuiThreadWatch> watch);
    providers::ProviderResult fetch_quote(const std::string& symbol,
                                          const market_data::QuoteFetchOptions& options) override;
    providers::ProviderResult fetch_historical(const models::InstrumentIdentifier& identifier,
                                               std::optional<core::UtcTime> start, std::optional<core::UtcTime> end,
                                               const market_data::HistoryFetchOptions& options) override;
    providers::ProviderResult fetch_news(const std::string& symbol, int days) override;
    models::Instrument resolve_instrument(const std::string& symbol) override;
    void expect_quote(std::chrono::milliseconds hold) override;

private:
    std::shared_ptr<market_data::FabricMarketDataService> _service;
    std::shared_ptr<GuiThreadWatch> _watch;
};

class ServiceCompanyLogoSource final : public CompanyLogoSource {
public:
    ServiceCompanyLogoSource(std::shared_ptr<company_logos::CompanyLogoService> service,
                             std::shared_ptr<GuiThreadWatch> watch);
    std::shared_ptr<const company_logos::CompanyLogoAsset> cached(std::string_view symbol, std::string_view exchange,
                                                                  std::string_view theme) const override;
    company_logos::CompanyLogoAsset resolve(std::string_view symbol, std::string_view exchange, std::string_view theme,
                                            bool force) override;

private:
    std::shared_ptr<company_logos::CompanyLogoService> _service;
    std::shared_ptr<GuiThreadWatch> _watch;
};

// Owns what SEC research needs: the cache on the data folder's research_cache, the client on
// the application's shared HTTP client, and the service. The client refuses a User-Agent
// without a contact address at construction. The HTTP client is shared with the application
// that owns it (an aliasing pointer), so a research task outliving the window still has it.
class SecResearchSource final : public ResearchSource {
public:
    SecResearchSource(const std::filesystem::path& cache_root, std::shared_ptr<net::HttpClient> http,
                      std::string user_agent, std::shared_ptr<GuiThreadWatch> watch);
    research::ResearchSnapshot route_snapshot(const application::SymbolRequest& request,
                                              std::string_view period_mode) override;
    std::optional<json::Object> sec_ticker_document(const std::function<bool()>& cancelled) override;

private:
    // Declared first: the client below borrows it.
    std::shared_ptr<net::HttpClient> _http;
    research::ResearchCache _cache;
    research::SecCompanyFactsClient _client;
    research::ResearchService _service;
    std::shared_ptr<GuiThreadWatch> _watch;
};

// The credential store is shared with the application (an aliasing pointer), as above.
class ServiceAnalystSource final : public AnalystSource {
public:
    ServiceAnalystSource(const std::filesystem::path& database_path,
                         std::shared_ptr<security::CredentialStore> credentials,
                         std::shared_ptr<GuiThreadWatch> watch);
    research::analyst::AnalystResult load(std::string_view symbol, std::int64_t generation, bool force) override;
    void invalidate_provider(std::string_view provider_id) override;

private:
    // Declared first: the service below borrows it.
    std::shared_ptr<security::CredentialStore> _credentials;
    research::analyst::AnalystService _service;
    std::shared_ptr<GuiThreadWatch> _watch;
};

class QtDialogService final : public DialogService {
public:
    Button show(const Message& message) override;
    QString save_file_name(QWidget* parent, const QString& caption, const QString& directory,
                           const QString& filter) override;
    QString open_file_name(QWidget* parent, const QString& caption, const QString& directory,
                           const QString& filter) override;
};

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

class ApplicationBeep final : public AlertSound {
public:
    void beep() override;
};

// The body of a tray balloon as the desktop is handed it. Linux notification servers that
// advertise body markup render the body as a subset of HTML, so an alert's own text ("<b>",
// "&") is escaped there to read as written; Windows and macOS show the body as plain text.
QString tray_balloon_body(const QString& message);

// QSystemTrayIcon and the application's quit policy.
class QtTrayBackend final : public TrayBackend {
public:
    bool system_tray_available() override;
    bool application_closing() override;
    void set_quit_on_last_window_closed(bool quit) override;
    std::unique_ptr<TrayIcon> make_icon(const QIcon& icon, QWidget* owner) override;
    QMenu* make_menu(QWidget* owner) override;
    QAction* make_action(const QString& text, QObject* owner) override;
};

} // namespace kelvoro::ui
