// Start-up of the program as a user meets it: the release `kelvoro` binary started as a
// subprocess, offscreen, on a warm data folder (20,000 listed instruments, ten years of AAPL
// daily bars and a last quote, maintenance schedules off, automatic refresh off through a start
// symbol). Each run closes itself at once and writes its timing record; the iteration time is
// `startup_first_paint_ms` (from the process start as the OS counts it to the first completed
// paint of the main window). Goal: p50 under 300 ms over 20 warm runs. Reported beside it: p90,
// the window's `ui_composition_ms` and `startup_interactive_ms`, and the resident memory after the
// first paint.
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
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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
        quote.timestamp = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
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

fs::path program() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "kelvoro";
}

// One run; its timing record.
json::Object run_once(const WarmHome& home) {
    const fs::path output = home.home() / "perf.json";
    fs::remove(output);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.starts_with("KELVORO_") || entry.starts_with("HOME=") || entry.starts_with("QT_QPA_PLATFORM=") ||
            entry.starts_with("XDG_RUNTIME_DIR="))
            continue;
        env.push_back(entry);
    }
    env.push_back("HOME=" + home.home().string());
    env.push_back("XDG_RUNTIME_DIR=" + (home.home() / "runtime").string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("KELVORO_START_SYMBOL=AAPL");
    env.push_back("KELVORO_AUTO_CLOSE_SECONDS=0");
    env.push_back("KELVORO_AUTOMATION_EXIT_ON_CLOSE=1");
    env.push_back("KELVORO_PERFORMANCE_OUTPUT=" + output.string());
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program().string();
    std::vector<char*> argv{path.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("could not start " + path);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("kelvoro did not exit cleanly");
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return json::parse(text).as_object();
}

double number(const json::Object& record, const char* key) {
    const json::Value* value = record.find(key);
    if (!value || value->is_null())
        return -1;
    return value->as_number().to_double();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void BM_ProgramStartup(benchmark::State& state) {
    static WarmHome home;
    run_once(home); // warms the page cache and the font cache
    std::vector<double> paint, composition, interactive, rss;
    for (auto _ : state) {
        const json::Object record = run_once(home);
        const double first_paint = number(record, "startup_first_paint_ms");
        paint.push_back(first_paint);
        composition.push_back(number(record, "ui_composition_ms"));
        interactive.push_back(number(record, "startup_interactive_ms"));
        rss.push_back(number(record, "startup_first_paint_rss_mib"));
        state.SetIterationTime(first_paint / 1000.0);
    }
    state.counters["first_paint_p50_ms"] = percentile(paint, 0.5);
    state.counters["first_paint_p90_ms"] = percentile(paint, 0.9);
    state.counters["ui_composition_p50_ms"] = percentile(composition, 0.5);
    state.counters["startup_interactive_p50_ms"] = percentile(interactive, 0.5);
    state.counters["rss_after_first_paint_mib"] = percentile(rss, 0.5);
}
BENCHMARK(BM_ProgramStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
