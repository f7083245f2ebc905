/*
 * Supplies the tray and market-data fakes and the harness that wires them into a real window. The
 * harness points HOME and XDG_RUNTIME_DIR at its scratch folder for its lifetime, options() hands
 * the shared fakes to the window, and build() creates it. Tests keep access to the same fakes
 * through the harness, so they can script them and inspect them afterwards. The window's callbacks
 * refer back to the harness, which must therefore outlive the window.
 */
#include "ui_support/window_fakes.h"

#include "app/configuration/settings.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace kelvoro::uitest {

// With icon_factory off this returns null and counts nothing. Icons share one log, so showing two
// of them once each gives shows == 2.
std::unique_ptr<ui::TrayIcon> FakeTrayBackend::make_icon(const QIcon&, QWidget*) {
    if (!icon_factory)
        return nullptr;
    ++icons_made;
    return std::make_unique<FakeTrayIcon>(icon);
}

// A non-null owner deletes the menu through Qt's parent ownership; with a null owner the caller
// must delete it.
QMenu* FakeTrayBackend::make_menu(QWidget* owner) { return new QMenu(owner); }

QAction* FakeTrayBackend::make_action(const QString& text, QObject* owner) { return new QAction(text, owner); }

// Counts first and then always throws, so failed fetches are still counted. Being noreturn, it
// lets the fetch methods end without a return value.
void RecordingMarketDataSource::_record() {
    ++calls;
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        ++gui_thread_calls;
    throw std::runtime_error("no market data in this test");
}

providers::ProviderResult RecordingMarketDataSource::fetch_quote(const std::string&,
                                                                 const market_data::QuoteFetchOptions&) {
    _record();
}

providers::ProviderResult RecordingMarketDataSource::fetch_historical(const models::InstrumentIdentifier&,
                                                                      std::optional<core::UtcTime>,
                                                                      std::optional<core::UtcTime>,
                                                                      const market_data::HistoryFetchOptions&) {
    _record();
}

providers::ProviderResult RecordingMarketDataSource::fetch_news(const std::string&, int) { _record(); }

models::Instrument RecordingMarketDataSource::resolve_instrument(const std::string&) { _record(); }

WindowHarness::WindowHarness() {
    std::filesystem::create_directories(home());
    const auto runtime = _folder.path() / "runtime";
    std::filesystem::create_directories(runtime);
    // A runtime directory must be accessible to its owner only, while create_directories leaves
    // the mode to the umask.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The old values must be read before the overwrite below, or the destructor would put the
    // scratch paths back.
    _old_home = qgetenv("HOME");
    _old_runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("HOME", QByteArray::fromStdString(home().string()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
}

// The environment belongs to the whole process, so overlapping harnesses must be destroyed in
// reverse order of creation; otherwise one restores the other's scratch path.
WindowHarness::~WindowHarness() {
    qputenv("HOME", _old_home);
    qputenv("XDG_RUNTIME_DIR", _old_runtime);
}

ui::KelvoroWindowOptions WindowHarness::options() {
    ui::KelvoroWindowOptions o;
    o.application_options.data_dir = data_dir().string();
    o.application_options.http_client = http;
    o.application_options.resource_root = _folder.path() / "program";
    o.application_options.background_services_enabled = false;
    o.credential_store = credentials;
    o.market_data = market;
    o.dialogs = dialogs;
    o.alert_sound = sound;
    o.tray_backend = tray;
    o.runtime_transport_factory = transports.factory();
    o.catalyst_sources = std::vector<application::CatalystSource>{};
    o.timings = timings;
    // Keyring calls run in place: a test that proves they leave the GUI thread gives its own.
    o.keyring_runner = [](std::function<void()> call) { call(); };
    o.sec_user_agent = "Kelvoro/1.3 Pellowan tests@example.com";
    // Looks only in the harness's own map, at the time of the call, so later changes are seen. An
    // entry with an empty value counts as unset.
    o.environment = [this](std::string_view name) -> std::optional<std::string> {
        const auto it = environment.find(std::string(name));
        if (it == environment.end() || it->second.empty())
            return std::nullopt;
        return it->second;
    };
    o.on_step = [this](std::string_view step) { steps.emplace_back(step); };
    return o;
}

std::unique_ptr<ui::KelvoroWindow> WindowHarness::build() { return build(options()); }

// Taking the options by value lets a test start from options(), change a field and pass the result
// in.
std::unique_ptr<ui::KelvoroWindow> WindowHarness::build(ui::KelvoroWindowOptions o) {
    return ui::build_window(std::move(o));
}

void WindowHarness::write_settings(const configuration::AppSettings& settings) const {
    configuration::save_user_settings(data_dir(), settings);
}

// An empty result means no settings file was written, which loading alone might not tell apart
// from defaults.
std::optional<configuration::AppSettings> WindowHarness::saved_settings() const {
    if (!std::filesystem::exists(settings_file()))
        return std::nullopt;
    return configuration::load_user_settings(data_dir());
}

// Gives the first match: for steps a, b, a, the name a gives 0, b gives 1 and c gives -1. Since -1
// sorts before every real index, an order check must rule it out first.
int step_index(const std::vector<std::string>& steps, std::string_view name) {
    const auto it = std::find(steps.begin(), steps.end(), name);
    return it == steps.end() ? -1 : static_cast<int>(it - steps.begin());
}

} // namespace kelvoro::uitest
