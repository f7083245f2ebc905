// The built program itself, started as a subprocess offscreen over a temporary HOME.
#include "app/configuration/settings.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

QProcessEnvironment clean_environment(const fs::path& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys())
        if (name.startsWith("KELVORO_"))
            env.remove(name);
    env.insert("HOME", QString::fromStdString(home.string()));
    const fs::path runtime = home / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    return env;
}

TEST(Program, StartsOffscreenClosesOnItsOwnAndSavesSettings) {
    kelvoro::testing::ScratchFolder folder;
    const fs::path home = folder.path();
    const fs::path data = home / ".local" / "share" / "kelvoro";
    // No maintenance download on this first start: the test stays off the network.
    kelvoro::configuration::AppSettings settings;
    settings.company_update_schedule = kelvoro::configuration::CompanyUpdateSchedule::off;
    settings.logo_refresh_schedule = kelvoro::configuration::CompanyUpdateSchedule::off;
    kelvoro::configuration::save_user_settings(data, settings);
    fs::remove(data / "settings.json.bak");

    QProcessEnvironment env = clean_environment(home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KELVORO_AUTO_CLOSE_SECONDS", "0.5");
    env.insert("KELVORO_START_TAB", "SETTINGS");
    env.insert("KELVORO_START_THEME", "light");
    env.insert("KELVORO_PERFORMANCE_OUTPUT", QString::fromStdString((home / "perf.json").string()));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationDirPath() + "/kelvoro", {});
    ASSERT_TRUE(program.waitForStarted(30000));
    ASSERT_TRUE(program.waitForFinished(120000)) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    ASSERT_TRUE(fs::exists(data / "settings.json"));
    const auto saved = kelvoro::configuration::load_user_settings(data);
    EXPECT_EQ(saved.theme, "light");
    EXPECT_EQ(saved.last_page, 8);
    EXPECT_TRUE(fs::exists(home / "perf.json"));
}

TEST(Program, StartupErrorsEndWithOneAndAMessage) {
    kelvoro::testing::ScratchFolder folder;
    const fs::path home = folder.path();
    // A malformed watchlist file: not a data-folder error, so no box, one line and exit 1.
    const fs::path data = home / ".local" / "share" / "kelvoro";
    fs::create_directories(data);
    kelvoro::configuration::AppSettings settings;
    settings.company_update_schedule = kelvoro::configuration::CompanyUpdateSchedule::off;
    settings.logo_refresh_schedule = kelvoro::configuration::CompanyUpdateSchedule::off;
    kelvoro::configuration::save_user_settings(data, settings);
    {
        std::ofstream(data / "watchlists.json") << "{ not json";
    }
    QProcessEnvironment env = clean_environment(home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationDirPath() + "/kelvoro", {});
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("Kelvoro could not start: "));
}

TEST(Program, RunScriptWithoutDisplaySaysHowInOneLine) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    QProcess script;
    script.setProcessEnvironment(env);
    script.start(QStringLiteral(KELVORO_SOURCE_DIR "/scripts/run"), {});
    ASSERT_TRUE(script.waitForFinished(30000));
    EXPECT_EQ(script.exitCode(), 1);
    const QString error = QString::fromUtf8(script.readAllStandardError()).trimmed();
    EXPECT_EQ(error.count('\n'), 0) << error.toStdString();
    EXPECT_TRUE(error.contains("xvfb-run -a")) << error.toStdString();
    EXPECT_TRUE(error.contains("offscreen")) << error.toStdString();
}

} // namespace
