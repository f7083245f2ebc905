#include "app/ui/entry.h"

#include "app/application/data_root.h"
#include "app/application/startup_failure.h"
#include "app/diagnostics/live_network_diagnostic.h"
#include "app/instruments/resolver.h"
#include "app/market_calendar/new_york_zone.h"
#include "app/models/errors.h"
#include "app/net/curl_library.h"
#include "app/platform/credential_store_factory.h"
#include "app/platform/paths.h"
#include "app/product.h"
#include "app/security/redaction.h"
#include "app/ui/branding/icon.h"
#include "app/ui/guarded.h"
#include "app/ui/shell/workstation_shell.h"
#include "app/ui/stylesheets.h"

#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#endif

namespace kelvoro::ui::entry {

namespace {

// QApplication keeps references to argc and argv: they live as long as the process.
struct ArgumentStorage {
    std::vector<std::string> values;
    std::vector<char*> pointers;
    int count = 0;
};

ArgumentStorage& argument_storage() {
    static ArgumentStorage storage;
    return storage;
}

bool display_reachable(const Environment& environment) {
#if defined(__linux__)
    if (environment("QT_QPA_PLATFORM"))
        return true;
    return environment("DISPLAY") || environment("WAYLAND_DISPLAY");
#else
    (void)environment;
    return true;
#endif
}

} // namespace

bool set_windows_app_user_model_id(std::optional<std::string_view> platform_name,
                                   const std::function<long(std::string_view)>& setter) {
#ifdef _WIN32
    const std::string_view running = "win32";
#else
    const std::string_view running = "linux";
#endif
    const std::string_view platform = platform_name ? *platform_name : running;
    if (platform != "win32")
        return false;
    try {
        if (setter)
            return setter(WINDOWS_APP_USER_MODEL_ID) == 0;
#ifdef _WIN32
        using SetId = HRESULT(WINAPI*)(PCWSTR);
        HMODULE shell = LoadLibraryW(L"shell32.dll");
        if (!shell)
            return false;
        auto set_id = reinterpret_cast<SetId>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID"));
        if (!set_id)
            return false;
        return set_id(L"Pellowan.Kelvoro") == 0;
#else
        return false;
#endif
    } catch (...) {
        return false;
    }
}

std::unique_ptr<QApplication> create_qt_application(const std::vector<std::string>& arguments,
                                                    const Environment& environment) {
    if (!display_reachable(environment))
        throw NoGuiRuntimeError("The desktop toolkit is required to launch the Kelvoro desktop UI, and no display "
                                "was found (set DISPLAY, run under xvfb-run -a, or set QT_QPA_PLATFORM=offscreen).");
    set_windows_app_user_model_id();
    ArgumentStorage& storage = argument_storage();
    storage.values = arguments;
    if (storage.values.empty())
        storage.values.push_back("kelvoro");
    storage.pointers.clear();
    for (std::string& value : storage.values)
        storage.pointers.push_back(value.data());
    storage.pointers.push_back(nullptr);
    storage.count = static_cast<int>(storage.values.size());
    auto application = std::make_unique<QApplication>(storage.count, storage.pointers.data());
    QApplication::setApplicationName(QStringLiteral("Kelvoro"));
    QApplication::setOrganizationName(QStringLiteral("Pellowan"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kelvoro"));
    QApplication::setApplicationVersion(qs(PRODUCT.version));
    const QIcon icon = branding::load_application_icon();
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    return application;
}

int run_entry(const std::vector<std::string>& arguments, const Environment& environment,
              EntryDependencies dependencies) {
    auto write_error = dependencies.write_error ? dependencies.write_error
                                                : [](std::string_view text) { std::cerr << text << std::endl; };
    // 1-3.
    const DiagnosticArguments diagnostic = diagnostic_arguments(arguments);
    std::unique_ptr<QApplication> owned;
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application) {
        owned = create_qt_application(toolkit_arguments(arguments, diagnostic), environment);
        application = owned.get();
    }
    if (dependencies.on_toolkit_ready)
        dependencies.on_toolkit_ready();

    // 4. Diagnostic mode.
    if (diagnostic.output && !diagnostic.output->empty()) {
        const auto symbols = diagnostic_symbols(diagnostic.symbols);
        if (!symbols) {
            write_error(DIAGNOSTIC_SYMBOLS_REFUSED);
            return 1;
        }
        const std::string data_dir = diagnostic_data_dir(*diagnostic.output, diagnostic.data_dir);
        if (!dependencies.run_diagnostic) {
            write_error("The live-network diagnostic is not available in this build.");
            return 2;
        }
        try {
            return dependencies.run_diagnostic(*application, *diagnostic.output, data_dir, *symbols);
        } catch (const models::DataRootError& error) {
            // Nothing had been built yet: the run never started.
            write_error(std::string(COULD_NOT_START_PREFIX) +
                        security::redact_secrets_keeping_paths(error.what()));
            return 1;
        } catch (const std::exception& error) {
            write_error(std::string(diagnostics::DIAGNOSTIC_FAILED_PREFIX) + security::redact_secrets(error.what()));
            return 1;
        } catch (...) {
            write_error(std::string(diagnostics::DIAGNOSTIC_FAILED_PREFIX) + "unknown error");
            return 1;
        }
    }

    // 5-6. The window.
    const std::optional<std::string> symbol = start_symbol(environment("KELVORO_START_SYMBOL"));
    KelvoroWindowOptions options = std::move(dependencies.window_options);
    options.auto_refresh = !symbol;
    // Shown at once below: its first frame goes before the work asked for while it is built.
    options.hold_dispatch_until_first_paint = true;
    // Read by create_qt_application from the same file the window would read.
    if (owned && !options.application_icon)
        options.application_icon = QApplication::windowIcon();
    if (!options.environment)
        options.environment = environment;
    const WindowTimings timings = options.timings;
    if (!dependencies.dialogs)
        dependencies.dialogs = options.dialogs ? options.dialogs : std::make_shared<QtDialogService>();
    // Started from a desktop launcher nobody reads standard error: every failure that stops the
    // start also gets the box, naming the file or folder and why.
    const auto refuse_start = [&](const std::exception& error) {
        const std::string safe = security::redact_secrets_keeping_paths(error.what());
        write_error(std::string(COULD_NOT_START_PREFIX) + safe);
        std::string text = startup_error_text(safe);
        if (const auto* folder = dynamic_cast<const application::DataRootFailure*>(&error))
            text = data_folder_error_text(folder->folder().string(), folder->reason());
        else if (const auto* file = dynamic_cast<const application::StartupFailure*>(&error))
            text = startup_file_error_text(file->subject().string(), file->reason());
        dependencies.dialogs->show({.parent = nullptr,
                                    .icon = DialogService::Icon::critical,
                                    .title = qs(STARTUP_ERROR_TITLE),
                                    .text = qs(text)});
        return 1;
    };
    // One program per data folder (the diagnostic, above, keeps a folder of its own). Held until
    // the window is gone: declared before it, destroyed after it.
    std::unique_ptr<platform::DataFolderClaim> claim;
    if (!options.application) {
        try {
            const std::string requested =
                options.application_options.data_dir && !options.application_options.data_dir->empty()
                    ? *options.application_options.data_dir
                    : platform::platform_adapter().app_data_dir.string();
            const std::filesystem::path folder = application::provision_data_root(
                requested, options.application_options.data_root_operations
                               ? *options.application_options.data_root_operations
                               : application::default_data_root_operations());
            platform::ClaimResult claimed =
                platform::claim_data_folder(folder, dependencies.hand_over_timeout, dependencies.claim_waits);
            if (claimed.outcome == platform::ClaimOutcome::handed_over)
                return 0;
            if (claimed.outcome == platform::ClaimOutcome::holder_silent) {
                write_error(std::string(COULD_NOT_START_PREFIX) + folder_in_use_text(folder.string()));
                dependencies.dialogs->show({.parent = nullptr,
                                            .icon = DialogService::Icon::warning,
                                            .title = qs(FOLDER_IN_USE_TITLE),
                                            .text = qs(folder_in_use_text(folder.string()))});
                return 1;
            }
            claim = std::move(claimed.claim);
        } catch (const std::exception& error) {
            return refuse_start(error);
        }
    }
    std::unique_ptr<KelvoroWindow> window;
    try {
        window = dependencies.build_window ? dependencies.build_window(std::move(options))
                                           : build_window(std::move(options));
    } catch (const std::exception& error) {
        return refuse_start(error);
    }

    // A later start on the same folder asks for the window through the claim's socket.
    std::unique_ptr<QSocketNotifier> hand_over;
    if (claim && claim->listening_socket() >= 0) {
        KelvoroWindow* shown = window.get();
        platform::DataFolderClaim* held = claim.get();
        hand_over = std::make_unique<QSocketNotifier>(static_cast<qintptr>(claim->listening_socket()),
                                                      QSocketNotifier::Read);
        QObject::connect(hand_over.get(), &QSocketNotifier::activated, shown,
                         guarded("entry.hand_over", [shown, held] {
                             held->answer_requests([shown] { shown->bring_to_front(); });
                         }));
    }
    // 7. Start symbol.
    if (symbol) {
        window->set_active_symbol(qs(*symbol), "global-search");
    }
    // 8. Start page.
    if (const std::optional<int> tab = start_tab_index(environment("KELVORO_START_TAB"))) {
        window->shell().controls().tabs->setCurrentIndex(*tab);
        QCoreApplication::processEvents();
    }
    // 9. Start theme; a failure here is ignored.
    if (const std::optional<std::string> theme_name = start_theme(environment("KELVORO_START_THEME"))) {
        run_guarded("entry.start_theme", [&] {
            // The Settings page, when it is built, shows the theme saved by this.
            if (*theme_name != window->app()->settings()->theme)
                window->_apply_theme(qs(*theme_name));
            QCoreApplication::processEvents();
        });
    }
    // 10.
    window->show();
    if (dependencies.on_window_shown)
        dependencies.on_window_shown(*window);
    KelvoroWindow* target = window.get();
    // An unreadable store was moved aside while the application was built: said once, after the
    // window is on screen, so that the user can find (or delete) the old file.
    if (const std::optional<std::filesystem::path>& moved = window->app()->unreadable_store_moved_to()) {
        const QString text = qs(unreadable_store_notice(moved->string()));
        std::shared_ptr<DialogService> dialogs = dependencies.dialogs;
        QTimer::singleShot(0, target, guarded("entry.unreadable_store_notice", [dialogs, target, text] {
                               dialogs->show({.parent = target->qt_window(),
                                              .icon = DialogService::Icon::warning,
                                              .title = qs(UNREADABLE_STORE_TITLE),
                                              .text = text});
                           }));
    }
    // 11.
    if (symbol) {
        QTimer::singleShot(clamp_timer_ms(static_cast<std::int64_t>(timings.start_refresh_ms)), target,
                           guarded("entry.start_refresh", [target] {
                               target->_on_refresh();
                               target->_on_research_refresh();
                           }));
    }
    // 12.
    if (const std::optional<int> delay =
            auto_close_delay_ms(environment("KELVORO_AUTO_CLOSE_SECONDS"), timings.auto_close_minimum_ms)) {
        QTimer::singleShot(*delay, target, guarded("entry.auto_close", [target] { target->exit_application(); }));
    }
    // 13.
    const int code = QApplication::exec();
    // Workers still running hold shared_ptrs to what they call; the window goes only once they
    // are done (main bounds that wait, see main_entry).
    if (!wait_for_worker_pools(timings.exit_pool_wait_ms, target)) {
        std::cout.flush();
        std::cerr.flush();
        std::quick_exit(code);
    }
    window.reset();
    return code;
}

bool wait_for_worker_pools(int timeout_ms, KelvoroWindow* window) {
    QDeadlineTimer deadline(timeout_ms);
    const auto remaining = [&] { return clamp_timer_ms(static_cast<std::int64_t>(deadline.remainingTime())); };
    // The window's shutdown cleared the private quote pool's queue; a quote still running there
    // would otherwise hold the window's destructor for as long as its provider takes.
    if (window && !window->wait_for_quote_pool(remaining()))
        return false;
    return QThreadPool::globalInstance()->waitForDone(remaining());
}

namespace {

// fontconfig reads its configuration and font cache once per process, when the toolkit first
// needs a font: about a tenth of the GUI thread's work before the first paint, in the window's
// construction. Read on a thread of its own while the toolkit starts and the application object
// is built, they are ready by then. Once the toolkit's application exists, the same thread also
// fills what the toolkit keeps for the whole process behind its own lock: its font database and
// the fallback families of the fonts the window asks for first (a sorted match of every
// installed font each, with the database about 5 M instructions that the GUI thread would
// otherwise run in its first widgets). The font engines it makes on the way stay with this
// thread. The thread is joined before the window's root layout (the first widgets that measure
// text), so that what it made is handed to the GUI thread by the join itself, not only through
// fontconfig's atomics and the toolkit's lock.
class FontConfigurationLoad {
public:
    FontConfigurationLoad() {
#ifndef _WIN32
        try {
            _thread = std::thread([this] {
                FcInit();
                if (await_toolkit())
                    warm_toolkit_fonts();
            });
        } catch (const std::system_error&) {
            // No thread: the toolkit reads the configuration itself, as it always could.
        }
#endif
    }
    ~FontConfigurationLoad() {
        wait();
    }

    // On the GUI thread, once the toolkit's application exists.
    void toolkit_ready() {
        {
            std::lock_guard lock(_mutex);
            _toolkit_ready = true;
        }
        _changed.notify_one();
    }

    // Before the root layout: the thread's work is done (or, without a toolkit, skipped).
    void wait() {
        {
            std::lock_guard lock(_mutex);
            _finish = true;
        }
        _changed.notify_one();
        if (_thread.joinable())
            _thread.join();
    }
    FontConfigurationLoad(const FontConfigurationLoad&) = delete;
    FontConfigurationLoad& operator=(const FontConfigurationLoad&) = delete;

private:
    bool await_toolkit() {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _toolkit_ready || _finish; });
        return _toolkit_ready;
    }

    // The fonts the window measures first: the application's own, the shell's, the sheets'.
    static void warm_toolkit_fonts() {
        QFont sheet_font;
        sheet_font.setFamilies(workstation_font_families());
        for (const QFont& font : {QGuiApplication::font(), QFont(QStringLiteral("Segoe UI")), sheet_font})
            (void)QFontMetricsF(font).leading();
    }

    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _toolkit_ready = false;
    bool _finish = false;
};

// The spin boxes' arrows are SVG images, so the Market page's first paint has the toolkit load
// its SVG icon plugin and the SVG library behind it (a few milliseconds of mapping and
// relocation). Opened on a thread of its own while the window is built, when the GUI thread
// loads no library itself, the paint finds both loaded. The toolkit opens the same file, so it
// gets the same handle; a plugin that is not there is simply not preloaded.
class SvgPluginPreload {
public:
    ~SvgPluginPreload() { wait(); }

    // On the GUI thread, once the toolkit application exists (it knows the plugin folder).
    void start() {
#ifndef _WIN32
        if (_thread.joinable() || _started)
            return;
        _started = true;
        const QByteArray path =
            QFile::encodeName(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/iconengines/libqsvgicon.so"));
        try {
            // Never closed: the toolkit keeps its plugins loaded for the life of the process.
            _thread = std::thread([path] { (void)::dlopen(path.constData(), RTLD_LAZY | RTLD_LOCAL); });
        } catch (const std::system_error&) {
            // No thread: the first paint loads the plugin itself, as it always could.
        }
#endif
    }

    void wait() {
        if (_thread.joinable())
            _thread.join();
    }

private:
    std::thread _thread;
    bool _started = false;
};

// The first market status reads the whole zone database, and the start symbol's resolution
// builds the search memos' tables and compiles the classification patterns: a few milliseconds
// of the window's construction that depend on nothing the window has. Made on a thread of its
// own from the process's start, they are ready (or finished under the same guard) when the
// window first needs them.
class StartupTablesLoad {
public:
    StartupTablesLoad() {
        try {
            _thread = std::thread([] {
                (void)market_calendar::new_york_zone();
                instruments::InstrumentResolver::warm_search_statics();
            });
        } catch (const std::system_error&) {
            // No thread: the window builds them on first use, as it always could.
        }
    }
    ~StartupTablesLoad() {
        if (_thread.joinable())
            _thread.join();
    }
    StartupTablesLoad(const StartupTablesLoad&) = delete;
    StartupTablesLoad& operator=(const StartupTablesLoad&) = delete;

private:
    std::thread _thread;
};

} // namespace

int main_entry(int argc, char** argv) {
    FontConfigurationLoad fonts;
    StartupTablesLoad tables;
    // libcurl is opened on its own thread once the window has painted (a dlopen running while the
    // toolkit opens its plugins would hold the GUI thread up); a request made before that loads it
    // itself. Kept until main returns, so that exit never meets a load half done.
    net::HttpLibraryLoading http_library_loading = net::begin_loading_http_library();
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");
    // History, logo, news and research tasks share the global pool; two threads on a 2-core
    // machine let one slow history request hold up the rest, and the diagnostic's quote and
    // history would queue behind each other.
    diagnostics::ensure_global_pool_threads();
    EntryDependencies dependencies;
    // Connecting to the keyring (loading libsecret and what it brings, a key exchange over
    // D-Bus) runs beside the window's construction instead of inside the application object's.
    // Started once the toolkit's application exists: the loader holds one process-wide lock for
    // the whole of a library's loading, and the toolkit's own plugin loading waited for
    // libsecret's (about 6 ms of the toolkit's start). The application object's first use of the
    // keys comes some milliseconds into the window, and waits for the answer if it must.
    dependencies.on_toolkit_ready = [&fonts] {
        fonts.toolkit_ready();
        platform::start_default_credential_store_probe();
    };
    SvgPluginPreload svg_plugin;
    dependencies.window_options.on_step = [&http_library_loading, &fonts, &svg_plugin](std::string_view step) {
        if (step == "application")
            svg_plugin.start();
        // The application object, the stores, the sources and the pipelines need no font; the
        // root layout that follows them does. The font thread is often not done by the
        // application step, and has their time too.
        if (step == "shared_controls")
            fonts.wait();
        if (step == "first_paint")
            http_library_loading.release();
    };
    dependencies.run_diagnostic = [](QApplication& application, const std::string& report,
                                     const std::string& data_dir, const std::vector<std::string>& symbols) {
        diagnostics::LiveNetworkDiagnosticOptions options;
        options.output_path = report;
        options.data_dir = data_dir;
        options.symbols = symbols;
        return diagnostics::run_live_network_diagnostic(application, std::move(options));
    };
    try {
        return run_entry(arguments, process_environment(), std::move(dependencies));
    } catch (const std::exception& error) {
        std::cerr << COULD_NOT_START_PREFIX << security::redact_secrets_keeping_paths(error.what())
                  << std::endl;
        return 1;
    } catch (...) {
        std::cerr << COULD_NOT_START_PREFIX << "unknown error" << std::endl;
        return 1;
    }
}

} // namespace kelvoro::ui::entry
