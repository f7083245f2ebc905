/*
 * Connects the window's interfaces to the application's services and to Qt. The source adapters
 * forward their arguments to a service, and their fetching and loading calls first pass a shared
 * GuiThreadWatch, which counts a call on the GUI thread but does not stop it. The dialog and tray
 * classes translate between the interfaces' own enumerations and Qt's, so callers need not know
 * Qt's values. Tray objects belong to their Qt owner, and the wrapper handed out only refers to
 * its icon.
 */
#include "app/ui/production_seams.h"

#include "app/market_data/router.h"
#include "app/research/routing.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThread>
#include <QUrl>

namespace kelvoro::ui {

void GuiThreadWatch::check() noexcept {
    // Without an application object there is no GUI thread to compare with, and nothing is
    // counted. Relaxed order is enough because the count guards no other data.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        _count.fetch_add(1, std::memory_order_relaxed);
}

// Both pointers must be set: the calls below use them without a test.
FabricMarketDataSource::FabricMarketDataSource(std::shared_ptr<market_data::FabricMarketDataService> service,
                                               std::shared_ptr<GuiThreadWatch> watch)
    : _service(std::move(service)), _watch(std::move(watch)) {}

providers::ProviderResult FabricMarketDataSource::fetch_quote(const std::string& symbol,
                                                              const market_data::QuoteFetchOptions& options) {
    _watch->check();
    return _service->fetch_quote(symbol, options);
}

providers::ProviderResult FabricMarketDataSource::fetch_historical(const models::InstrumentIdentifier& identifier,
                                                                   std::optional<core::UtcTime> start,
                                                                   std::optional<core::UtcTime> end,
                                                                   const market_data::HistoryFetchOptions& options) {
    _watch->check();
    // Prices are always asked for unadjusted; a caller cannot choose another mode through this
    // interface.
    return _service->fetch_historical(identifier, start, end, models::AdjustmentMode::raw, options);
}

void FabricMarketDataSource::expect_quote(std::chrono::milliseconds hold) {
    // Meant for the GUI thread: no network, only the router's and the gates' short locks.
    _service->router().expect_quote(hold);
}

providers::ProviderResult FabricMarketDataSource::fetch_news(const std::string& symbol, int days) {
    _watch->check();
    return _service->fetch_news(symbol, days);
}

// Not counted by the watch, unlike the fetches above.
models::Instrument FabricMarketDataSource::resolve_instrument(const std::string& symbol) {
    return _service->resolve_instrument(symbol);
}

ServiceCompanyLogoSource::ServiceCompanyLogoSource(std::shared_ptr<company_logos::CompanyLogoService> service,
                                                   std::shared_ptr<GuiThreadWatch> watch)
    : _service(std::move(service)), _watch(std::move(watch)) {}

std::shared_ptr<const company_logos::CompanyLogoAsset>
ServiceCompanyLogoSource::cached(std::string_view symbol, std::string_view exchange, std::string_view theme) const {
    // A lookup of what is already held, so it bypasses the watch that resolve goes through.
    return _service->cached(symbol, exchange, theme);
}

company_logos::CompanyLogoAsset ServiceCompanyLogoSource::resolve(std::string_view symbol, std::string_view exchange,
                                                                  std::string_view theme, bool force) {
    _watch->check();
    return _service->resolve(symbol, exchange, theme, force);
}

// Members are built in the order they are declared: the client takes references to the cache and
// the HTTP client, and the service one to the client. Reordering the declarations would hand out
// references to objects not yet built, and would destroy them in the wrong order. The HTTP client
// must not be null, since it is dereferenced here.
SecResearchSource::SecResearchSource(const std::filesystem::path& cache_root, std::shared_ptr<net::HttpClient> http,
                                     std::string user_agent, std::shared_ptr<GuiThreadWatch> watch)
    : _http(std::move(http)), _cache(cache_root),
      _client(_cache, *_http, research::SecClientOptions{.user_agent = std::move(user_agent)}),
      _service(_client), _watch(std::move(watch)) {}

research::ResearchSnapshot SecResearchSource::route_snapshot(const application::SymbolRequest& request,
                                                             std::string_view period_mode) {
    _watch->check();
    return research::route_snapshot(_service, request, period_mode);
}

std::optional<json::Object> SecResearchSource::sec_ticker_document(const std::function<bool()>& cancelled) {
    _watch->check();
    json::Value document = _client.company_tickers_document(cancelled);
    // Anything but a JSON object, such as null, counts as no document.
    if (!document.is_object())
        return std::nullopt;
    // The document is local, so its content can be moved out instead of copied.
    return std::move(document.as_object());
}

// The service is given the member and not the parameter, which is empty once it has been moved
// from.
ServiceAnalystSource::ServiceAnalystSource(const std::filesystem::path& database_path,
                                           std::shared_ptr<security::CredentialStore> credentials,
                                           std::shared_ptr<GuiThreadWatch> watch)
    : _credentials(std::move(credentials)), _service(database_path, *_credentials), _watch(std::move(watch)) {}

research::analyst::AnalystResult ServiceAnalystSource::load(std::string_view symbol, std::int64_t generation, bool force) {
    _watch->check();
    return _service.load(symbol, generation, force);
}

// Goes straight to the service and is not counted as a blocking call.
void ServiceAnalystSource::invalidate_provider(std::string_view provider_id) {
    _service.invalidate_provider(provider_id);
}

namespace {

// There is no default label, so a compiler that warns about unhandled enumerators can point here
// when a button is added.
QMessageBox::StandardButton to_qt(DialogService::Button button) {
    switch (button) {
    case DialogService::Button::ok: return QMessageBox::Ok;
    case DialogService::Button::yes: return QMessageBox::Yes;
    case DialogService::Button::no: return QMessageBox::No;
    case DialogService::Button::cancel: return QMessageBox::Cancel;
    case DialogService::Button::none: break;
    }
    return QMessageBox::NoButton;
}

// Takes an int because that is what exec() returns; a button without a counterpart becomes none.
DialogService::Button from_qt(int button) {
    switch (button) {
    case QMessageBox::Ok: return DialogService::Button::ok;
    case QMessageBox::Yes: return DialogService::Button::yes;
    case QMessageBox::No: return DialogService::Button::no;
    case QMessageBox::Cancel: return DialogService::Button::cancel;
    default: return DialogService::Button::none;
    }
}

QMessageBox::Icon to_qt(DialogService::Icon icon) {
    switch (icon) {
    case DialogService::Icon::information: return QMessageBox::Information;
    case DialogService::Icon::warning: return QMessageBox::Warning;
    case DialogService::Icon::critical: return QMessageBox::Critical;
    case DialogService::Icon::question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

DialogService::Button QtDialogService::show(const Message& message) {
    QMessageBox box(message.parent);
    box.setIcon(to_qt(message.icon));
    box.setWindowTitle(message.title);
    // Left to itself Qt guesses the format and would render text that looks like HTML; this way
    // "<b>" reads as written.
    box.setTextFormat(Qt::PlainText);
    box.setText(message.text);
    // The buttons are combined as flags, so yes and no become Yes|No. A duplicate has no effect,
    // and the platform decides the order on screen, not the list.
    QMessageBox::StandardButtons buttons;
    for (Button button : message.buttons)
        buttons |= to_qt(button);
    box.setStandardButtons(buttons);
    // Must follow setStandardButtons: Qt looks the default up among the buttons the box already
    // has.
    if (message.default_button != Button::none)
        box.setDefaultButton(to_qt(message.default_button));
    // Blocks the caller but runs an event loop of its own, so timers and queued signals are still
    // delivered while the box is open.
    return from_qt(box.exec());
}

QString QtDialogService::save_file_name(QWidget* parent, const QString& caption, const QString& directory,
                                        const QString& filter) {
    // A cancelled dialog gives an empty name, here and in open_file_name.
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

QString QtDialogService::open_file_name(QWidget* parent, const QString& caption, const QString& directory,
                                        const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

// True means the URL was handed to the desktop, not that the page has loaded.
bool DesktopUrlOpener::open(const QUrl& url) { return QDesktopServices::openUrl(url); }

void ApplicationBeep::beep() { QApplication::beep(); }

namespace {

// Wraps a tray icon that may be destroyed before the wrapper; from then on the calls do nothing
// and is_visible answers false.
class QtTrayIcon final : public TrayIcon {
public:
    QtTrayIcon(const QIcon& icon, QWidget* owner) : _icon(new QSystemTrayIcon(icon, owner)) {}
    ~QtTrayIcon() override {
        // Hidden but not deleted, since the parent does that later; without this the icon would
        // stay in the tray until then.
        if (_icon)
            _icon->hide();
    }
    void set_tool_tip(const QString& text) override {
        if (_icon)
            _icon->setToolTip(text);
    }
    void set_context_menu(QMenu* menu) override {
        // Qt does not take ownership of the menu, so it must be kept alive elsewhere while the
        // icon uses it.
        if (_icon)
            _icon->setContextMenu(menu);
    }
    void on_activated(std::function<void(Activation)> handler) override {
        if (!_icon)
            return;
        // The icon is sender and context at once, so the connection ends with it. A second call
        // adds a handler and does not replace the first, and the handler must not be empty because
        // it is called untested.
        QObject::connect(_icon, &QSystemTrayIcon::activated, _icon,
                         [handler = std::move(handler)](QSystemTrayIcon::ActivationReason reason) {
                             // A reason not listed below still reaches the handler, as unknown.
                             Activation activation = Activation::unknown;
                             switch (reason) {
                             case QSystemTrayIcon::Trigger: activation = Activation::trigger; break;
                             case QSystemTrayIcon::DoubleClick: activation = Activation::double_click; break;
                             case QSystemTrayIcon::Context: activation = Activation::context; break;
                             case QSystemTrayIcon::MiddleClick: activation = Activation::middle_click; break;
                             default: break;
                             }
                             handler(activation);
                         });
    }
    void show() override {
        if (_icon)
            _icon->show();
    }
    void hide() override {
        if (_icon)
            _icon->hide();
    }
    bool is_visible() const override { return _icon && _icon->isVisible(); }
    void show_message(const QString& title, const QString& message) override {
        // Only the body is escaped; the title is passed as it is.
        if (_icon)
            _icon->showMessage(title, tray_balloon_body(message));
    }

private:
    // Owned by the window (its parent); the pointer goes null if the window goes first.
    QPointer<QSystemTrayIcon> _icon;
};

} // namespace

QString tray_balloon_body(const QString& message) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // "P&L" is handed over as "P&amp;L". Qt defines Q_OS_UNIX on macOS too, hence the second test
    // in the condition.
    return message.toHtmlEscaped();
#else
    return message;
#endif
}

bool QtTrayBackend::system_tray_available() {
    // An exception counts as no tray, so the caller sees a plain false.
    try {
        return QSystemTrayIcon::isSystemTrayAvailable();
    } catch (...) {
        return false;
    }
}

bool QtTrayBackend::application_closing() {
    try {
        if (QCoreApplication::closingDown())
            return true;
        // The cast gives null when there is no application or it has no GUI, and the answer is
        // then false. Otherwise a session being saved, as at logout, counts as closing too.
        auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        return gui && gui->isSavingSession();
    } catch (...) {
        return false;
    }
}

void QtTrayBackend::set_quit_on_last_window_closed(bool quit) { QGuiApplication::setQuitOnLastWindowClosed(quit); }

std::unique_ptr<TrayIcon> QtTrayBackend::make_icon(const QIcon& icon, QWidget* owner) {
    // The caller owns the wrapper, while the Qt icon inside belongs to the window.
    return std::make_unique<QtTrayIcon>(icon, owner);
}

// The menu belongs to its owner, as does the action below, so the caller must not keep either
// pointer beyond the owner's life.
QMenu* QtTrayBackend::make_menu(QWidget* owner) { return new QMenu(owner); }

QAction* QtTrayBackend::make_action(const QString& text, QObject* owner) { return new QAction(text, owner); }

} // namespace kelvoro::ui
