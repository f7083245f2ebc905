#pragma once
// Toolkit-side doubles of the window's seams and a harness that builds the real window over the
// real application on a fresh data folder, with no network and no desktop.
#include "app/ui/window/kelvoro_window.h"
#include "ui_support/window_parts.h"
#include "app/ui/seams.h"
#include "support/fake_http_client.h"
#include "support/fake_stream_transport.h"
#include "support/in_memory_credential_store.h"
#include "support/scratch_folder.h"

#include <QByteArray>

#include <atomic>
#include <deque>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::uitest {

// A tray icon that records what the controller does with it.
class FakeTrayIcon final : public ui::TrayIcon {
public:
    struct Log {
        int shows = 0;
        int hides = 0;
        bool visible = false;
        QString tool_tip;
        QMenu* menu = nullptr;
        std::vector<std::pair<QString, QString>> messages;
        std::function<void(Activation)> activated;
    };
    explicit FakeTrayIcon(std::shared_ptr<Log> log) : _log(std::move(log)) {}
    void set_tool_tip(const QString& text) override { _log->tool_tip = text; }
    void set_context_menu(QMenu* menu) override { _log->menu = menu; }
    void on_activated(std::function<void(Activation)> handler) override { _log->activated = std::move(handler); }
    void show() override {
        ++_log->shows;
        _log->visible = true;
    }
    void hide() override {
        ++_log->hides;
        _log->visible = false;
    }
    bool is_visible() const override { return _log->visible; }
    void show_message(const QString& title, const QString& message) override {
        _log->messages.emplace_back(title, message);
    }

private:
    std::shared_ptr<Log> _log;
};

// The desktop's tray, switchable at run time.
class FakeTrayBackend final : public ui::TrayBackend {
public:
    bool tray = true;
    bool closing = false;
    bool icon_factory = true;
    std::optional<bool> quit_on_last_window_closed;
    std::shared_ptr<FakeTrayIcon::Log> icon = std::make_shared<FakeTrayIcon::Log>();
    int icons_made = 0;

    bool system_tray_available() override { return tray; }
    bool application_closing() override { return closing; }
    void set_quit_on_last_window_closed(bool quit) override { quit_on_last_window_closed = quit; }
    std::unique_ptr<ui::TrayIcon> make_icon(const QIcon&, QWidget*) override;
    QMenu* make_menu(QWidget* owner) override;
    QAction* make_action(const QString& text, QObject* owner) override;
};

// Counts the beeps of the sound channel.
class FakeAlertSound final : public ui::AlertSound {
public:
    int beeps = 0;
    void beep() override { ++beeps; }
};

// Records every box; answers with the next queued button, else with `answer`. `while_open` runs
// while a box is "open" (before it answers); the file dialogs answer the scripted paths.
class FakeDialogService final : public ui::DialogService {
public:
    struct FileRequest {
        QString caption;
        QString directory;
        QString filter;
    };
    std::vector<Message> shown;
    Button answer = Button::ok;
    std::deque<Button> answers;
    std::function<void(const Message&)> while_open;
    QString save_path;
    QString open_path;
    std::vector<FileRequest> file_requests;
    Button show(const Message& message) override {
        shown.push_back(message);
        if (while_open)
            while_open(message);
        if (!answers.empty()) {
            const Button next = answers.front();
            answers.pop_front();
            return next;
        }
        return answer;
    }
    QString save_file_name(QWidget*, const QString& caption, const QString& directory, const QString& filter) override {
        file_requests.push_back({caption, directory, filter});
        return save_path;
    }
    QString open_file_name(QWidget*, const QString& caption, const QString& directory, const QString& filter) override {
        file_requests.push_back({caption, directory, filter});
        return open_path;
    }
};

// A market-data source that records each call and the thread it came on.
class RecordingMarketDataSource final : public ui::MarketDataSource {
public:
    std::atomic<int> calls{0};
    std::atomic<int> gui_thread_calls{0};
    providers::ProviderResult fetch_quote(const std::string&, const market_data::QuoteFetchOptions&) override;
    providers::ProviderResult fetch_historical(const models::InstrumentIdentifier&, std::optional<core::UtcTime>,
                                               std::optional<core::UtcTime>,
                                               const market_data::HistoryFetchOptions&) override;
    providers::ProviderResult fetch_news(const std::string&, int) override;
    models::Instrument resolve_instrument(const std::string& symbol) override;

private:
    [[noreturn]] void _record();
};

// Builds KelvoroWindowOptions over a fresh data folder: the real application with background
// services off, an in-memory credential store and a scripted HTTP client that answers nothing,
// recording seams, a fake tray and dialogs, and an environment of its own. The runtime
// coordinator is the real one, with no catalyst sources and hand-driven stream transports.
class WindowHarness {
public:
    WindowHarness();
    ~WindowHarness();

    ui::KelvoroWindowOptions options();
    std::unique_ptr<ui::KelvoroWindow> build();
    std::unique_ptr<ui::KelvoroWindow> build(ui::KelvoroWindowOptions options);

    std::filesystem::path data_dir() const { return _folder.path() / "data"; }
    std::filesystem::path home() const { return _folder.path() / "home"; }
    std::filesystem::path settings_file() const { return data_dir() / "settings.json"; }
    // Writes settings.json before the window is built.
    void write_settings(const configuration::AppSettings& settings) const;
    std::optional<configuration::AppSettings> saved_settings() const;

    std::map<std::string, std::string> environment;
    std::vector<std::string> steps;
    std::shared_ptr<FakeTrayBackend> tray = std::make_shared<FakeTrayBackend>();
    std::shared_ptr<FakeDialogService> dialogs = std::make_shared<FakeDialogService>();
    std::shared_ptr<FakeAlertSound> sound = std::make_shared<FakeAlertSound>();
    std::shared_ptr<RecordingMarketDataSource> market = std::make_shared<RecordingMarketDataSource>();
    std::shared_ptr<testsupport::InMemoryCredentialStore> credentials =
        std::make_shared<testsupport::InMemoryCredentialStore>();
    std::shared_ptr<fakes::FakeHttpClient> http = std::make_shared<fakes::FakeHttpClient>();
    fakes::FakeStreamTransportFactory transports;
    ui::WindowTimings timings{.active_quote_timeout_ms = 400,
                              .quote_coalesce_ms = 40,
                              .research_debounce_ms = 60,
                              .start_refresh_ms = 10,
                              .auto_close_minimum_ms = 250,
                              // Never runs out inside a test: tests run the save themselves.
                              .settings_save_delay_ms = 3600000,
                              .exit_pool_wait_ms = 5000};

private:
    testing::ScratchFolder _folder{"kelvoro-ui-"};
    QByteArray _old_home;
    QByteArray _old_runtime;
};

// Index of `name` in the recorded steps, or -1.
int step_index(const std::vector<std::string>& steps, std::string_view name);

} // namespace kelvoro::uitest
