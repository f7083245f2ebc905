// Start-up of the program as a user meets it: the release `kelvoro` binary started as a
// subprocess on a warm data folder (20,000 listed instruments, ten years of AAPL daily bars and a
// last quote, maintenance schedules off, automatic refresh off through a start symbol). Each run
// closes itself at once and writes its timing record; the figure is `startup_first_paint_ms`
// (from the process start as the OS counts it to the first completed paint of the main window).
//
// Beside it, in the same run and on the same display, the floor (`kelvoro_startup_floor`, built
// with the benchmarks): a plain Qt Widgets main window of the same size with one label, its first
// paint taken the same way. Each display is one benchmark whose iterations run Kelvoro and the
// floor back to back, in alternating order, so a change of machine speed reaches both alike:
//   BM_ProgramStartup/offscreen   QT_QPA_PLATFORM=offscreen, no display and no session bus
//   BM_ProgramStartup/xvfb        a real X server: one Xvfb under `xvfb-run -a` for the whole
//                                 benchmark program, with a private session bus, every run a
//                                 client of both (skipped, with a message, where xvfb-run is not
//                                 installed); no window manager
//   BM_ProgramStartup/<display>_default_start
//                                 the start a user makes: no start symbol, so automatic refresh
//                                 is on and the quote, history, logo and news work is asked for
//                                 while the window is built, on the profile the runs before have
//                                 started; every request goes to a refusing loopback proxy
// Goals: Kelvoro's p50 within 2x the floor's on the same display (first_paint_p50_ratio), and
// offscreen under 300 ms. Reported beside them: p90s, the window's `ui_composition_ms` and
// `startup_interactive_ms`, and the resident memory after the first paint.
//
// BM_StartupBreakdown/<display> runs both programs again with bench/startup/probe.cpp preloaded
// and reports, per program, the p50 of each stretch between the probe's marks: where the time to
// the first paint goes (loading, toolkit set-up, construction, style polish, first layout, map
// and expose, paint), with the polish that construction itself caused and the CPU time spent.
// Those runs are kept out of the headline series, which run unprobed.
#include "app/application/kelvoro_application.h"
#include "app/application/local_snapshots.h"
#include "app/configuration/settings.h"
#include "app/core/json.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"

#include "support/daily_bars.h"
#include "support/generated_instruments.h"
#include "support/in_memory_credential_store.h"
#include "support/scratch_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace app = kelvoro::application;
namespace hs = kelvoro::historical_store;
namespace sqlite = kelvoro::historical_store::sqlite;
namespace core = kelvoro::core;
namespace json = kelvoro::json;

std::string price(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

class WarmHome {
public:
    WarmHome() {
        fs::create_directories(data());
        {
            sqlite::Connection connection(data() / "history.sqlite");
            hs::migrate_database(connection);
            sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
            kelvoro::testing::generate_instrument_store(connection, 20100);
            hs::rebuild_instrument_search_index(connection);
            transaction.commit();
        }
        kelvoro::configuration::AppSettings settings;
        settings.company_update_schedule = kelvoro::configuration::CompanyUpdateSchedule::off;
        settings.logo_refresh_schedule = kelvoro::configuration::CompanyUpdateSchedule::off;
        kelvoro::configuration::save_user_settings(data(), settings);

        app::KelvoroApplicationOptions options;
        options.data_dir = data().string();
        options.background_services_enabled = false;
        options.credential_store = std::make_shared<kelvoro::testsupport::InMemoryCredentialStore>();
        app::KelvoroApplication application(options);
        std::vector<kelvoro::models::OhlcvBar> bars;
        auto day = std::chrono::sys_days(kelvoro::fakes::date_of("2016-01-04"));
        double close = 25.0;
        for (int i = 0; i < 3653; ++i, day += std::chrono::days(1)) {
            const std::chrono::weekday weekday(day);
            if (weekday == std::chrono::Saturday || weekday == std::chrono::Sunday)
                continue;
            close = std::max(5.0, close + ((i * 13) % 17 - 8) * 0.05 + 0.02);
            bars.push_back(kelvoro::fakes::daily_bar(core::to_iso(core::Date(day)), price(close - 0.3),
                                                     price(close + 0.9), price(close - 1.1), price(close),
                                                     40'000'000 + (i % 97) * 10'000));
        }
        application.store().upsert_bars(bars, "yahoo");
        kelvoro::models::QuoteSnapshot quote;
        quote.instrument.identifier.symbol = "AAPL";
        quote.instrument.name = "Apple Inc.";
        quote.last = core::Decimal::from_text(price(close));
        quote.previous_close = core::Decimal::from_text(price(close - 0.4));
        quote.volume = 51'000'000;
        quote.timestamp =
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        application.local_snapshots().save_quote(quote, "yahoo");
        application.shutdown();
        const fs::path runtime = home() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }

    fs::path home() const { return _folder.path(); }
    fs::path data() const { return home() / ".local" / "share" / "kelvoro"; }

private:
    kelvoro::testing::ScratchFolder _folder{"kelvoro-bench-startup-"};
};

fs::path beside_me(std::string_view name) {
    return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

std::optional<fs::path> on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty())
            continue;
        const fs::path candidate = fs::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// The exit status of a child of ours, or none when it had to be killed after `limit`.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// What a desktop session gives a program, once for the whole benchmark program: an X server
// started by `xvfb-run -a` (a free display number, a fresh authority cookie, Xvfb ready before the
// command runs), a private D-Bus session bus (`dbus-run-session`) and on it an unlocked throwaway
// Secret Service keyring (the program reads its keys from there), all around a helper that tells
// the display, the authority file and the bus address and then waits on its standard input.
// Closing that input (here, or by this process ending in any way) ends the helper; the keyring
// leaves with the bus, which dbus-run-session stops, and xvfb-run then stops the server, removing
// their files. The bus and the keyring keep their files in a scratch home.
// One long-lived server rather than an xvfb-run per run: the figure is warm start-up, and a
// server started anew for every run would make each program the first client of a cold server.
// The bus because without one every Qt client of an X display has libdbus autolaunch a bus
// through `dbus-launch` (tens of milliseconds per process, and only where dbus-x11 is installed),
// which no desktop user pays.
class XSession {
public:
    // The shared session, or none with the reason in `why_not`.
    static const XSession* shared(std::string& why_not) {
        static std::string failure;
        static const std::unique_ptr<XSession> session = [] {
            try {
                return std::make_unique<XSession>();
            } catch (const std::exception& error) {
                failure = error.what();
                return std::unique_ptr<XSession>();
            }
        }();
        why_not = failure;
        return session.get();
    }

    XSession() {
        const std::optional<fs::path> xvfb_run = on_path("xvfb-run");
        if (!xvfb_run || !on_path("Xvfb") || !on_path("xauth"))
            throw std::runtime_error(
                "xvfb-run, Xvfb or xauth is not installed (scripts/bootstrap installs the "
                "xvfb and xauth packages); the X server series are skipped");
        if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
            throw std::runtime_error(
                "dbus-run-session or gnome-keyring-daemon is not installed (scripts/bootstrap "
                "installs the dbus and gnome-keyring packages); the X server series are "
                "skipped");
        const fs::path runtime = _home.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_DATA_HOME=") &&
                !entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("DBUS_SESSION_BUS_ADDRESS="))
                env.emplace_back(entry);
        }
        env.push_back("HOME=" + _home.path().string());
        env.push_back("XDG_DATA_HOME=" + (_home.path() / ".local" / "share").string());
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        std::vector<char*> envp = pointers(env);

        std::array<int, 2> to_helper{};
        std::array<int, 2> from_helper{};
        if (::pipe2(to_helper.data(), O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        if (::pipe2(from_helper.data(), O_CLOEXEC) != 0) {
            ::close(to_helper[0]);
            ::close(to_helper[1]);
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, to_helper[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, from_helper[1], STDOUT_FILENO);
        // The keyring daemon returns before it owns its bus name: the helper waits for that (at
        // most 10 s) so that no program's first call races it into a second, bus-activated one.
        static constexpr const char* HELPER =
            "eval \"$(printf 'kelvoro-bench\\n' | gnome-keyring-daemon --unlock --components=secrets "
            "2>/dev/null)\"\n"
            "i=0\n"
            "while [ $i -lt 100 ] && ! dbus-send --session --print-reply --dest=org.freedesktop.DBus "
            "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets "
            "2>/dev/null "
            "| grep -q 'boolean true'; do sleep 0.1; i=$((i + 1)); done\n"
            "printf '%s\\n%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" \"$DBUS_SESSION_BUS_ADDRESS\"\n"
            "exec cat >/dev/null\n";
        std::vector<std::string> argv{xvfb_run->string(), "-a", "-s", "-screen 0 1920x1080x24"};
        argv.insert(argv.end(), {"dbus-run-session", "--", "sh", "-c", HELPER});
        std::vector<char*> argv_pointers = pointers(argv);
        const int spawned =
            ::posix_spawn(&_pid, argv[0].c_str(), &actions, nullptr, argv_pointers.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(to_helper[0]);
        ::close(from_helper[1]);
        _to_helper = to_helper[1];
        if (spawned != 0) {
            ::close(from_helper[0]);
            ::close(_to_helper);
            throw std::runtime_error("could not start xvfb-run");
        }
        std::string said;
        while (std::count(said.begin(), said.end(), '\n') < 3) {
            pollfd ready{from_helper[0], POLLIN, 0};
            char chunk[256];
            const ssize_t got =
                ::poll(&ready, 1, 30'000) > 0 ? ::read(from_helper[0], chunk, sizeof chunk) : 0;
            if (got <= 0)
                break;
            said.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(from_helper[0]);
        std::vector<std::string> lines;
        for (std::size_t begin = 0, end; (end = said.find('\n', begin)) != std::string::npos; begin = end + 1)
            lines.push_back(said.substr(begin, end - begin));
        if (lines.size() < 3 || lines[0].empty() || lines[2].empty()) {
            stop();
            throw std::runtime_error(
                "xvfb-run did not start an X server with a session bus; the X server series "
                "are skipped");
        }
        display = lines[0];
        authority = lines[1];
        bus = lines[2];
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    ~XSession() { stop(); }

    std::string display;
    std::string authority;
    std::string bus;

private:
    void stop() {
        if (_to_helper >= 0)
            ::close(_to_helper);
        _to_helper = -1;
        if (_pid > 0)
            wait_for(_pid, std::chrono::seconds(10));
        _pid = 0;
    }

    // The bus's and the keyring's files; the destructor stops the session before this goes.
    kelvoro::testing::ScratchFolder _home{"kelvoro-bench-session-"};
    pid_t _pid = 0;
    int _to_helper = -1;
};

enum class Display { offscreen, xvfb };

// How Kelvoro is started: with a start symbol (automatic refresh off for the run), or as a user
// starts it (no start symbol, automatic refresh on: the quote, history, logo and news work is
// asked for while the window is built).
enum class Start { start_symbol, user_default };

// Where the default start's requests go: every proxy variable names a loopback port that nothing
// listens on, so each request is refused at once and nothing leaves the machine (the start of a
// machine that is offline).
constexpr std::string_view REFUSING_PROXY = "http://127.0.0.1:9";

// How a series starts its programs: the display's variables, the probe where it is wanted, and
// how Kelvoro is started.
struct Launch {
    std::vector<std::string> display_environment;
    std::optional<fs::path> probe;
    Start start = Start::start_symbol;
};

// The launch for `display`, or none with the reason in `why_not`.
std::optional<Launch> launch_on(Display display, std::string& why_not) {
    if (display == Display::offscreen)
        return Launch{{"QT_QPA_PLATFORM=offscreen"}, std::nullopt};
    const XSession* server = XSession::shared(why_not);
    if (!server)
        return std::nullopt;
    return Launch{{"QT_QPA_PLATFORM=xcb", "DISPLAY=" + server->display, "XAUTHORITY=" + server->authority,
                   "DBUS_SESSION_BUS_ADDRESS=" + server->bus},
                  std::nullopt};
}

struct Program {
    std::string name;
    fs::path path;
    std::vector<std::string> arguments;
};

Program kelvoro_program() {
    return {"kelvoro", beside_me("kelvoro"), {}};
}

// The floor opens at the size Kelvoro's window takes on the warm home, whose settings are the
// defaults.
Program floor_program() {
    const kelvoro::configuration::AppSettings defaults;
    return {"floor",
            beside_me("kelvoro_startup_floor"),
            {std::to_string(defaults.window_width), std::to_string(defaults.window_height)}};
}

struct RunRecord {
    json::Object timings;
    std::optional<json::Object> probe;
};

// The end of a program's log, for an error message.
std::string tail_of(const fs::path& log) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty())
        return "it printed nothing";
    constexpr std::size_t KEPT = 600;
    return "it printed: " + (text.size() > KEPT ? "..." + text.substr(text.size() - KEPT) : text);
}

json::Object read_record(const fs::path& path, const std::string& what) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(what + " wrote no record");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return json::parse(text).as_object();
}

// One run of `program`; its timing record and, when probed, the probe's marks. Both programs get
// the same environment: only what the display and the probe need is added to it.
RunRecord run_once(const WarmHome& home, const Program& program, const Launch& launch) {
    const fs::path output = home.home() / "perf.json";
    const fs::path probe_output = home.home() / "probe.json";
    fs::remove(output);
    fs::remove(probe_output);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        static constexpr std::array<std::string_view, 17> REPLACED{
            "HOME=",        "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=",          "DISPLAY=",
            "XAUTHORITY=",  "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "LD_PRELOAD=",
            "KELVORO_",     "http_proxy=",      "https_proxy=",              "all_proxy=",
            "no_proxy=",    "HTTP_PROXY=",      "HTTPS_PROXY=",              "ALL_PROXY=",
            "NO_PROXY="};
        if (std::any_of(REPLACED.begin(), REPLACED.end(),
                        [&](std::string_view p) { return entry.starts_with(p); }))
            continue;
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.home().string());
    env.push_back("XDG_RUNTIME_DIR=" + (home.home() / "runtime").string());
    env.insert(env.end(), launch.display_environment.begin(), launch.display_environment.end());
    if (launch.start == Start::start_symbol) {
        env.push_back("KELVORO_START_SYMBOL=AAPL");
    } else {
        for (const char* variable : {"http_proxy=", "https_proxy=", "all_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=",
                                     "ALL_PROXY="})
            env.push_back(std::string(variable) + std::string(REFUSING_PROXY));
    }
    env.push_back("KELVORO_AUTO_CLOSE_SECONDS=0");
    env.push_back("KELVORO_AUTOMATION_EXIT_ON_CLOSE=1");
    env.push_back("KELVORO_PERFORMANCE_OUTPUT=" + output.string());
    if (launch.probe) {
        env.push_back("LD_PRELOAD=" + launch.probe->string());
        env.push_back("KELVORO_STARTUP_PROBE_OUTPUT=" + probe_output.string());
    }
    std::vector<char*> envp = pointers(env);
    std::vector<std::string> argv{program.path.string()};
    argv.insert(argv.end(), program.arguments.begin(), program.arguments.end());
    std::vector<char*> argv_pointers = pointers(argv);
    // What the programs print (the offscreen platform's notices among it) goes to a log that a
    // failure quotes.
    const fs::path log = home.home() / (program.name + ".log");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argv_pointers.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("could not start " + argv[0]);
    const std::optional<int> status = wait_for(pid, std::chrono::seconds(60));
    if (!status)
        throw std::runtime_error(program.name + " did not exit within a minute; " + tail_of(log));
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error(program.name + " did not exit cleanly; " + tail_of(log));
    RunRecord record{read_record(output, program.name), std::nullopt};
    if (launch.probe)
        record.probe = read_record(probe_output, program.name + "'s probe");
    return record;
}

double number(const json::Object& record, std::string_view key) {
    const json::Value* value = record.find(key);
    if (!value || !value->is_number())
        return -1;
    return value->as_number().to_double();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

WarmHome& warm_home() {
    static WarmHome home;
    return home;
}

// The launch for `display`, checked for everything the series needs; none after telling the
// state why it is skipped.
std::optional<Launch> prepared_launch(benchmark::State& state, Display display, bool probed) {
    std::string why_not;
    std::optional<Launch> launch = launch_on(display, why_not);
    if (!launch) {
        state.SkipWithError(why_not.c_str());
        return std::nullopt;
    }
    for (const Program& program : {kelvoro_program(), floor_program()}) {
        if (!fs::exists(program.path)) {
            state.SkipWithError((program.path.string() + " is not built").c_str());
            return std::nullopt;
        }
    }
    if (probed) {
        launch->probe = beside_me("libkelvoro_startup_probe.so");
        if (!fs::exists(*launch->probe)) {
            state.SkipWithError((launch->probe->string() + " is not built").c_str());
            return std::nullopt;
        }
    }
    return launch;
}

// Runs both programs once per iteration, Kelvoro first on even iterations and the floor first on
// odd ones, after one unmeasured run of each (page cache, font cache, the display server).
template <typename OnRun> bool run_pairs(benchmark::State& state, const Launch& launch, OnRun on_run) {
    const Program kelvoro = kelvoro_program();
    const Program floor = floor_program();
    try {
        run_once(warm_home(), kelvoro, launch);
        run_once(warm_home(), floor, launch);
        bool kelvoro_first = true;
        for (auto _ : state) {
            std::optional<RunRecord> ours;
            std::optional<RunRecord> theirs;
            if (kelvoro_first) {
                ours = run_once(warm_home(), kelvoro, launch);
                theirs = run_once(warm_home(), floor, launch);
            } else {
                theirs = run_once(warm_home(), floor, launch);
                ours = run_once(warm_home(), kelvoro, launch);
            }
            kelvoro_first = !kelvoro_first;
            state.SetIterationTime(on_run(*ours, *theirs) / 1000.0);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return false;
    }
    return true;
}

void BM_ProgramStartup(benchmark::State& state, Display display, Start start) {
    std::optional<Launch> launch = prepared_launch(state, display, false);
    if (!launch)
        return;
    launch->start = start;
    std::vector<double> paint, floor_paint, composition, interactive, rss, floor_rss;
    const bool ran = run_pairs(state, *launch, [&](const RunRecord& ours, const RunRecord& theirs) {
        paint.push_back(number(ours.timings, "startup_first_paint_ms"));
        composition.push_back(number(ours.timings, "ui_composition_ms"));
        interactive.push_back(number(ours.timings, "startup_interactive_ms"));
        rss.push_back(number(ours.timings, "startup_first_paint_rss_mib"));
        floor_paint.push_back(number(theirs.timings, "startup_first_paint_ms"));
        floor_rss.push_back(number(theirs.timings, "startup_first_paint_rss_mib"));
        return paint.back();
    });
    if (!ran)
        return;
    const double p50 = percentile(paint, 0.5);
    const double floor_p50 = percentile(floor_paint, 0.5);
    state.counters["first_paint_p50_ms"] = p50;
    state.counters["first_paint_p90_ms"] = percentile(paint, 0.9);
    state.counters["floor_first_paint_p50_ms"] = floor_p50;
    state.counters["floor_first_paint_p90_ms"] = percentile(floor_paint, 0.9);
    state.counters["first_paint_p50_ratio"] = floor_p50 > 0 ? p50 / floor_p50 : -1;
    state.counters["ui_composition_p50_ms"] = percentile(composition, 0.5);
    state.counters["startup_interactive_p50_ms"] = percentile(interactive, 0.5);
    state.counters["rss_after_first_paint_mib"] = percentile(rss, 0.5);
    state.counters["floor_rss_after_first_paint_mib"] = percentile(floor_rss, 0.5);
}
BENCHMARK_CAPTURE(BM_ProgramStartup, offscreen, Display::offscreen, Start::start_symbol)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_ProgramStartup, xvfb, Display::xvfb, Start::start_symbol)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_ProgramStartup, offscreen_default_start, Display::offscreen, Start::user_default)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_ProgramStartup, xvfb_default_start, Display::xvfb, Start::user_default)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The probe's marks in the order a start-up passes them, each stretch named after what fills it
// (the counter of a stretch ends with the mark it reaches).
struct Stretch {
    const char* counter;
    const char* from;
    const char* to;
};
constexpr std::array<Stretch, 9> STRETCHES{{
    {"1_load_ms", nullptr, "loaded_ms"},
    {"2_toolkit_ms", "loaded_ms", "toolkit_ms"},
    {"3_before_window_ms", "toolkit_ms", "first_widget_ms"},
    {"4_construction_ms", "first_widget_ms", "polish_began_ms"},
    {"5_polish_ms", "polish_began_ms", "polish_ended_ms"},
    {"6_layout_show_ms", "polish_ended_ms", "shown_ms"},
    {"7_map_expose_ms", "shown_ms", "exposed_ms"},
    {"8_to_paint_ms", "exposed_ms", "paint_began_ms"},
    {"9_paint_ms", "paint_began_ms", "painted_ms"},
}};

class Breakdown {
public:
    explicit Breakdown(std::string prefix) : _prefix(std::move(prefix)) {}

    void add(const json::Object& probe) {
        for (std::size_t i = 0; i < STRETCHES.size(); ++i) {
            const double to = number(probe, STRETCHES[i].to);
            const double from = STRETCHES[i].from ? number(probe, STRETCHES[i].from) : 0.0;
            if (to >= 0 && from >= 0)
                _stretches[i].push_back(to - from);
        }
        for (const char* key : {"painted_ms", "cpu_ms", "main_thread_cpu_ms", "widgets",
                                "polished_before_show", "polish_before_show_ms", "polished_in_show"})
            _totals[key].push_back(number(probe, key));
    }

    void report(benchmark::State& state) const {
        for (std::size_t i = 0; i < STRETCHES.size(); ++i)
            if (!_stretches[i].empty())
                state.counters[_prefix + STRETCHES[i].counter] = percentile(_stretches[i], 0.5);
        for (const auto& [key, values] : _totals)
            state.counters[_prefix + key] = percentile(values, 0.5);
    }

private:
    std::string _prefix;
    std::array<std::vector<double>, STRETCHES.size()> _stretches;
    std::map<std::string, std::vector<double>> _totals;
};

void BM_StartupBreakdown(benchmark::State& state, Display display) {
    const std::optional<Launch> launch = prepared_launch(state, display, true);
    if (!launch)
        return;
    Breakdown ours("kelvoro_");
    Breakdown theirs("floor_");
    std::vector<double> interactive, composition;
    const bool ran = run_pairs(state, *launch, [&](const RunRecord& kelvoro, const RunRecord& floor) {
        ours.add(*kelvoro.probe);
        theirs.add(*floor.probe);
        interactive.push_back(number(kelvoro.timings, "startup_interactive_ms"));
        composition.push_back(number(kelvoro.timings, "ui_composition_ms"));
        return number(*kelvoro.probe, "painted_ms");
    });
    if (!ran)
        return;
    ours.report(state);
    theirs.report(state);
    // Inside Kelvoro's construction stretch, from its window's own record: the window's
    // constructor (which starts at the first widget) and, inside that, its root layout.
    state.counters["kelvoro_4a_window_constructor_ms"] = percentile(interactive, 0.5);
    state.counters["kelvoro_4b_root_ui_ms"] = percentile(composition, 0.5);
}
BENCHMARK_CAPTURE(BM_StartupBreakdown, offscreen, Display::offscreen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_StartupBreakdown, xvfb, Display::xvfb)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace
