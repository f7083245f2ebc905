// The built program itself, started as a subprocess offscreen over a temporary HOME.
#include "app/configuration/settings.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/time.h"
#include "support/loopback_http_server.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <QElapsedTimer>
#include <QStandardPaths>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Starts the built executables and the run script as child processes and judges them by exit code,
// standard error and the files they leave behind. Settings are saved into a scratch HOME first,
// then the environment is built from clean_environment and no_internet, start_on picks the
// display, and wait gathers the outcome in a Finished. The loopback tests start a second
// executable whose connections are led to a server inside this test process; stall_history and
// failure steer what that server answers, so a test sets them before it starts the child.
QProcessEnvironment clean_environment(const fs::path& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a separate list, so removing from env inside the loop does not disturb the
    // iteration. Without the loop, a KELVORO_ variable from the developer's shell would reach the
    // child and change what it opens or when it closes.
    for (const QString& name : env.keys())
        if (name.startsWith("KELVORO_"))
            env.remove(name);
    env.insert("HOME", QString::fromStdString(home.string()));
    const fs::path runtime = home / "runtime";
    fs::create_directories(runtime);
    // Qt prints a warning on standard error when the runtime folder is open to other users. The
    // mode is therefore set outright and not left to the umask, since the tests read that stream.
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
    // fs::remove does not fail on a missing file, so this holds whether or not the save above left
    // a backup.
    fs::remove(data / "settings.json.bak");

    QProcessEnvironment env = clean_environment(home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Without this option the program would stay open and the wait for its end would run to the
    // two-minute limit.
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
    // Pages count from zero, so the settings page, ninth of nine, is 8. The start option is in
    // capitals, so this also shows that the tab name is matched without regard to case.
    EXPECT_EQ(saved.last_page, 8);
    EXPECT_TRUE(fs::exists(home / "perf.json"));
}

TEST(Program, AStartupErrorWritesItsLineAndWaitsInItsBox) {
    kelvoro::testing::ScratchFolder folder;
    const fs::path home = folder.path();
    // A folder where the local database belongs stops the start.
    const fs::path data = home / ".local" / "share" / "kelvoro";
    // This creates the parent folders too, so the data folder already exists when the settings are
    // saved into it.
    fs::create_directories(data / "history.sqlite");
    kelvoro::configuration::AppSettings settings;
    settings.company_update_schedule = kelvoro::configuration::CompanyUpdateSchedule::off;
    settings.logo_refresh_schedule = kelvoro::configuration::CompanyUpdateSchedule::off;
    kelvoro::configuration::save_user_settings(data, settings);
    QProcessEnvironment env = clean_environment(home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess program;
    program.setProcessEnvironment(env);
    // waitForReadyRead watches the current read channel, which is standard output unless set
    // otherwise. The expected line arrives on standard error, so without this call each wait below
    // would last its full second.
    program.setReadChannel(QProcess::StandardError);
    program.start(QCoreApplication::applicationDirPath() + "/kelvoro", {});
    // The line comes first; the Startup Error box then waits for the user (nobody clicks it
    // offscreen), so the program is still running.
    QByteArray error;
    QElapsedTimer waited;
    waited.start();
    // The line may arrive in pieces, so they are collected until a line break is seen. The loop
    // also ends after two minutes or as soon as the process is gone, so an early crash is reported
    // at once.
    while (!error.contains('\n') && waited.elapsed() < 120000 && program.state() != QProcess::NotRunning) {
        program.waitForReadyRead(1000);
        error += program.readAllStandardError();
    }
    EXPECT_TRUE(error.startsWith("Kelvoro could not start: ")) << error.toStdString();
    EXPECT_TRUE(error.contains(QByteArray::fromStdString((data / "history.sqlite").string())))
        << error.toStdString();
    EXPECT_EQ(program.state(), QProcess::Running) << "the box holds the program until it is closed";
    // Nothing else would end this process. The wait after the kill lets QProcess collect it before
    // the object is destroyed and before the scratch folder is removed.
    program.kill();
    program.waitForFinished(10000);
}

TEST(Program, RunScriptWithoutDisplaySaysHowInOneLine) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With all three gone there is no X display, no Wayland display and no chosen Qt platform,
    // even when the tests themselves run on a desktop. The rest of the environment, PATH included,
    // stays as it is so that the script can run.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    QProcess script;
    script.setProcessEnvironment(env);
    script.start(QStringLiteral(KELVORO_SOURCE_DIR "/scripts/run"), {});
    ASSERT_TRUE(script.waitForFinished(30000));
    EXPECT_EQ(script.exitCode(), 1);
    const QString error = QString::fromUtf8(script.readAllStandardError()).trimmed();
    // trimmed() has already dropped the closing line break, so a count of zero means one line at
    // most. The two checks that follow rule out an empty message.
    EXPECT_EQ(error.count('\n'), 0) << error.toStdString();
    EXPECT_TRUE(error.contains("xvfb-run -a")) << error.toStdString();
    EXPECT_TRUE(error.contains("offscreen")) << error.toStdString();
}

// ---------------------------------------------------------------------------------------------
// The program on a real display and offscreen, the loopback runner and the diagnostic.

namespace json = kelvoro::json;
using kelvoro::testsupport::LoopbackConnection;
using kelvoro::testsupport::LoopbackHttpServer;
using kelvoro::testsupport::ReceivedRequest;

// Writes settings that start no maintenance download.
void quiet_settings(const fs::path& data) {
    kelvoro::configuration::AppSettings settings;
    settings.company_update_schedule = kelvoro::configuration::CompanyUpdateSchedule::off;
    settings.logo_refresh_schedule = kelvoro::configuration::CompanyUpdateSchedule::off;
    kelvoro::configuration::save_user_settings(data, settings);
    fs::remove(data / "settings.json.bak");
}

// Every proxy variable points at a closed loopback port, so a request of the real program fails
// at once instead of reaching the internet.
void no_internet(QProcessEnvironment& env) {
    // An exception listed here would let requests to that host go around the proxies set below.
    for (const char* name : {"NO_PROXY", "no_proxy"})
        env.remove(name);
    // Variable names are case sensitive on Linux and libraries differ in the spelling they read,
    // so both spellings are set.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        env.insert(name, "http://127.0.0.1:9");
}

// A file that is missing or cannot be opened gives an empty string and no exception, so callers
// meet it as empty text or as a failed JSON parse. Binary mode keeps the bytes as they are, which
// the byte for byte comparison of the report relies on.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The defaults describe a failed run, so a result that was never filled in cannot pass for a
// success.
struct Finished {
    int code = -1;
    bool normal = false;
    std::string error;
    // Counted from the call to wait, not from the start of the process.
    qint64 elapsed_ms = 0;
};

enum class Display { offscreen, xvfb };

// Starts `program` on the display; false when that display cannot be had here.
bool start_on(QProcess& process, Display display, const QString& program, QProcessEnvironment env) {
    if (display == Display::offscreen) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(program, {});
    } else {
        const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
        // Nothing has been started at this point, so the caller can skip its test without having
        // to clean up.
        if (xvfb.isEmpty())
            return false;
        // The xcb platform, as on a desktop.
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        process.setProcessEnvironment(env);
        // With -a, xvfb-run looks for a free display number, so runs side by side do not collide.
        // The text after -s goes to the X server: one screen of 1600 by 1000 pixels with 24 bits
        // of colour.
        process.start(xvfb, {"-a", "-s", "-screen 0 1600x1000x24", program});
    }
    // A program that cannot be started gives false as well, on either display. Under xvfb the
    // process started here is the wrapper, so true does not yet mean that the program inside it is
    // up.
    return process.waitForStarted(30000);
}

// Waits for the process to end and kills it at the time limit, so a hanging child cannot hold up
// the test run. A killed process counts as a crash exit: `normal` is then false and `code` carries
// no meaning, which is why tests look at `normal` first.
Finished wait(QProcess& process, int timeout_ms = 120000) {
    QElapsedTimer timer;
    timer.start();
    Finished out;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(10000);
    }
    out.elapsed_ms = timer.elapsed();
    out.normal = process.exitStatus() == QProcess::NormalExit;
    out.code = process.exitCode();
    out.error = process.readAllStandardError().toStdString();
    return out;
}

// Two marks are needed: the reports of AddressSanitizer and its relatives carry their own name,
// while the undefined behaviour checks print "runtime error:" without it. Those checks can print
// and let the program go on to exit with 0, so the exit code alone would not show them.
bool sanitizer_report(const std::string& error) {
    return error.find("Sanitizer") != std::string::npos || error.find("runtime error:") != std::string::npos;
}

QString binary(const char* name) { return QCoreApplication::applicationDirPath() + "/" + name; }

class OnDisplay : public ::testing::TestWithParam<Display> {};

// Two starts share one HOME. The first is given its symbol, tab and theme through the environment;
// the second gets none of them, so the values checked at the end must have survived being loaded
// and saved again.
TEST_P(OnDisplay, StartSymbolClosesCleanlyAndTheNextStartOpensWhereItLeft) {
    kelvoro::testing::ScratchFolder folder;
    const fs::path home = folder.path();
    const fs::path data = home / ".local" / "share" / "kelvoro";
    quiet_settings(data);
    {
        QProcessEnvironment env = clean_environment(home);
        no_internet(env);
        // The blanks and small letters are deliberate: the symbol must come out as "BA" at the
        // head of the recent symbols.
        env.insert("KELVORO_START_SYMBOL", " ba ");
        env.insert("KELVORO_START_TAB", "research");
        env.insert("KELVORO_START_THEME", "light");
        env.insert("KELVORO_AUTO_CLOSE_SECONDS", "2");
        QProcess program;
        if (!start_on(program, GetParam(), binary("kelvoro"), env))
            GTEST_SKIP() << "xvfb-run is not installed";
        const Finished first = wait(program);
        ASSERT_TRUE(first.normal) << first.error;
        EXPECT_EQ(first.code, 0) << first.error;
        EXPECT_FALSE(sanitizer_report(first.error)) << first.error;
    }
    ASSERT_TRUE(fs::exists(data / "settings.json"));
    // A parse without an exception shows that closing left a complete JSON document behind.
    EXPECT_NO_THROW(json::parse(read_text(data / "settings.json")));
    // The second start has no start options: it opens on what the first saved, and saves it
    // again unchanged.
    fs::remove(data / "settings.json.bak");
    {
        QProcessEnvironment env = clean_environment(home);
        no_internet(env);
        env.insert("KELVORO_AUTO_CLOSE_SECONDS", "0.5");
        QProcess program;
        // The first start has already shown that this display can be had, so a failure here is an
        // error and no longer a reason to skip.
        ASSERT_TRUE(start_on(program, GetParam(), binary("kelvoro"), env));
        const Finished second = wait(program);
        EXPECT_EQ(second.code, 0) << second.error;
        EXPECT_FALSE(sanitizer_report(second.error)) << second.error;
    }
    const auto saved = kelvoro::configuration::load_user_settings(data);
    // Counted from zero, market is 0, live-trader is 1 and research is 2.
    EXPECT_EQ(saved.last_page, 2);
    EXPECT_EQ(saved.theme, "light");
    ASSERT_FALSE(saved.recent_symbols.empty());
    EXPECT_EQ(saved.recent_symbols.front(), "BA");
}

// The lambda gives each run a readable ending, such as Program/OnDisplay followed by the test name
// and /Xvfb. GoogleTest requires these endings to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Program, OnDisplay, ::testing::Values(Display::offscreen, Display::xvfb),
                         [](const ::testing::TestParamInfo<Display>& param_info) {
                             return param_info.param == Display::offscreen ? std::string("Offscreen") : std::string("Xvfb");
                         });

// Yahoo's chart service on a TLS loopback server that every host name of the runner reaches.
class LoopbackServices : public ::testing::Test {
protected:
    // The certificates are made once and shared by the tests of this suite. Their folder has to
    // outlive each server and child that reads them, so it is deleted only when the suite ends.
    static void SetUpTestSuite() {
        folder = new kelvoro::testing::ScratchFolder("kelvoro-loopback-tls-");
        certificates = kelvoro::testsupport::make_test_certificates(folder->path(), {"query1.finance.yahoo.com"});
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    void SetUp() override {
        // A new server for each test means that the list of received requests starts empty.
        server = std::make_unique<LoopbackHttpServer>(certificates.server);
        for (const char* symbol : {"AAPL", "BA", "NVDA"})
            server->route(std::string("/v8/finance/chart/") + symbol,
                          [this, symbol](const ReceivedRequest& request, LoopbackConnection& connection) {
                              // Quote and history requests share one path; only the history
                              // request carries period1 in its query.
                              const bool history = request.query.find("period1=") != std::string::npos;
                              // This comes first, so a set failure answers both kinds of request
                              // and wins over stall_history.
                              if (failure) {
                                  failure(request, connection);
                                  return;
                              }
                              if (history && stall_history) {
                                  // Sends nothing and keeps the connection open until the other
                                  // side drops it. Quotes are still answered meanwhile, so only
                                  // the history request hangs.
                                  connection.wait_until_closed();
                                  return;
                              }
                              const std::string body = history ? yahoo_history() : yahoo_quote(symbol);
                              // respond builds a handler, which is called at once with this
                              // request. Building it here and not in advance keeps the times in
                              // the body current.
                              LoopbackHttpServer::respond(200, {{"Content-Type", "application/json"}}, body)(
                                  request, connection);
                          });
    }
    // Members are destroyed in reverse order, so failure and stall_history would go before the
    // server whose handlers read them. Stopping the server here happens while both still exist.
    void TearDown() override { server->stop(); }

    static std::int64_t now_seconds() {
        return kelvoro::core::to_unix_seconds(kelvoro::core::system_utc_clock().now());
    }
    // The market time is set one minute back from the moment of the request, so the quote is
    // recent whenever the test runs.
    static std::string yahoo_quote(std::string_view symbol) {
        return R"({"chart":{"result":[{"meta":{"currency":"USD","symbol":")" + std::string(symbol) +
               R"(","regularMarketPrice":187.44,"previousClose":185.5,"regularMarketVolume":51234567,)"
               R"("regularMarketTime":)" +
               std::to_string(now_seconds() - 60) + "}}],\"error\":null}}";
    }
    static std::string yahoo_history() {
        // Integer division drops the time of day and leaves midnight UTC: 1000000 / 86400 is 11,
        // and 11 * 86400 is 950400. Adding 52200 seconds gives 14:30, so the two bars lie at 14:30
        // UTC three and two days ago. Each price list holds two entries, matched to the timestamps
        // by position.
        const std::int64_t day = now_seconds() / 86400 * 86400;
        return R"({"chart":{"result":[{"meta":{"currency":"USD"},"timestamp":[)" +
               std::to_string(day - 3 * 86400 + 52200) + "," + std::to_string(day - 2 * 86400 + 52200) +
               R"(],"indicators":{"quote":[{"open":[441.5,444.0],"high":[445.2,448.9],"low":[440.1,443.3],)"
               R"("close":[444.8,447.1],"volume":[3210000,2980000]}]}}],"error":null}})";
    }

    QProcessEnvironment runner_environment(const fs::path& home, std::optional<std::uint16_t> port) const {
        QProcessEnvironment env = clean_environment(home);
        no_internet(env);
        // Without a port the runner is pointed at one where nothing listens, so its connections
        // are refused.
        env.insert("KELVORO_TEST_CONNECT_PORT",
                   QString::number(port ? *port : kelvoro::testsupport::closed_loopback_port()));
        // The server's certificate is signed by an authority made for this test, which no system
        // store knows. The runner needs this file to accept the TLS connection.
        env.insert("KELVORO_TEST_CA_BUNDLE", QString::fromStdString(certificates.ca_certificate.string()));
        env.insert("KELVORO_TEST_DIAGNOSTIC_TIMEOUT", "8");
        return env;
    }

    Finished diagnose(const fs::path& home, const fs::path& report, std::optional<std::uint16_t> port) {
        QProcess program;
        QProcessEnvironment env = runner_environment(home, port);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(binary("kelvoro_loopback_runner"),
                      {"--live-network-diagnostic-output", QString::fromStdString(report.string())});
        // ASSERT_TRUE cannot be used here, because it returns without a value and this method
        // returns a Finished.
        EXPECT_TRUE(program.waitForStarted(30000));
        return wait(program);
    }

    static inline kelvoro::testing::ScratchFolder* folder = nullptr;
    static inline kelvoro::testsupport::TestCertificates certificates;
    std::unique_ptr<LoopbackHttpServer> server;
    // Atomic because two threads use it: the test thread is blocked in wait while the child runs,
    // so the server has to answer from another one.
    std::atomic<bool> stall_history{false};
    // When set, answers every chart request instead of the recorded answers (set before the run).
    LoopbackHttpServer::Handler failure;
};

TEST_F(LoopbackServices, DiagnosticPassesWhenTheServicesAnswer) {
    kelvoro::testing::ScratchFolder home;
    // The reports folder does not exist yet, so the runner has to create it before it can write.
    const fs::path report = home.path() / "reports" / "diagnostic.json";
    const Finished run = diagnose(home.path(), report, server->port());
    ASSERT_TRUE(run.normal) << run.error;
    EXPECT_EQ(run.code, 0) << run.error << read_text(report);
    EXPECT_FALSE(sanitizer_report(run.error)) << run.error;
    const std::string text = read_text(report);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const json::Value parsed = json::parse(text);
    // Keys sorted at every level: the writer's own sorted form is byte for byte the file.
    json::DumpOptions sorted;
    sorted.indent = 2;
    sorted.sort_keys = true;
    EXPECT_EQ(json::dump(parsed, sorted) + "\n", text);
    EXPECT_TRUE(parsed.as_object().at("pass").as_bool());
    EXPECT_EQ(parsed.as_object().at("executable_name").as_string(), "kelvoro_loopback_runner");
    EXPECT_TRUE(fs::is_directory(home.path() / "reports" / "diagnostic-profile"));
    EXPECT_FALSE(fs::exists(report.string() + ".tmp"));
}

TEST_F(LoopbackServices, DiagnosticFailsAgainstClosedPorts) {
    kelvoro::testing::ScratchFolder home;
    const fs::path report = home.path() / "diagnostic.json";
    const Finished run = diagnose(home.path(), report, std::nullopt);
    ASSERT_TRUE(run.normal) << run.error;
    // Code 2 with a normal exit stands for a diagnostic that ran to its end and did not pass. The
    // report must be written in that case too, as the following lines read it.
    EXPECT_EQ(run.code, 2) << run.error;
    EXPECT_FALSE(sanitizer_report(run.error)) << run.error;
    // The object is kept by value because the parsed document is a temporary that ends with this
    // statement. The references taken below point into this copy.
    const json::Object parsed = json::parse(read_text(report)).as_object();
    EXPECT_FALSE(parsed.at("pass").as_bool());
    const json::Array& symbols = parsed.at("symbols").as_array();
    // The size is asserted before the loop, since a loop over an empty list would check nothing
    // and pass.
    ASSERT_EQ(symbols.size(), 3u);
    for (const json::Value& item : symbols) {
        for (const char* kind : {"quote", "history"}) {
            SCOPED_TRACE(item.as_object().at("symbol").as_string() + " " + kind);
            const json::Object& task = item.as_object().at(kind).as_object();
            EXPECT_FALSE(task.at("success").as_bool());
            EXPECT_FALSE(task.at("error_type").as_string().empty());
        }
    }
    EXPECT_FALSE(fs::exists(report.string() + ".tmp"));
}

// The report records the outcome the router saw for a failed request, not a blanket time-out.
TEST_F(LoopbackServices, TheDiagnosticRecordsWhyEachFailedRequestFailed) {
    struct Case {
        const char* name;
        LoopbackHttpServer::Handler answer; // none: nothing listens
        std::string outcome;
    };
    // The truncated case announces 400 bytes but sends only 27, so the body breaks off in the
    // middle of the JSON. The status is 200, yet the expected outcome is "unreadable".
    const std::vector<Case> cases = {
        {"no_listener", {}, "transport"},
        {"rate_limited",
         LoopbackHttpServer::respond(429, {{"Retry-After", "30"}, {"Content-Type", "application/json"}}, "{}"),
         "rate_limited"},
        {"server_error", LoopbackHttpServer::respond(500, {{"Content-Type", "text/html"}}, "<html>oops</html>"),
         "server_error"},
        {"truncated",
         LoopbackHttpServer::respond_raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                         "Content-Length: 400\r\n\r\n{\"chart\":{\"result\":[{\"meta\""),
         "unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round has already waited for its runner to end, so the handler is exchanged
        // between runs and not during one.
        failure = c.answer;
        // A new folder for each case, so a report from the round before cannot be mistaken for
        // this one.
        kelvoro::testing::ScratchFolder home;
        const fs::path report = home.path() / "diagnostic.json";
        // An empty handler converts to false, so the no_listener case passes no port and meets a
        // closed one, while the others get the server's port.
        const Finished run =
            diagnose(home.path(), report, c.answer ? std::optional<std::uint16_t>(server->port()) : std::nullopt);
        ASSERT_TRUE(run.normal) << run.error;
        EXPECT_EQ(run.code, 2) << run.error;
        EXPECT_FALSE(sanitizer_report(run.error)) << run.error;
        const json::Object parsed = json::parse(read_text(report)).as_object();
        // The first symbol's two requests both met the failure and both raced.
        const json::Object& first = parsed.at("symbols").as_array().at(0).as_object();
        for (const char* kind : {"quote", "history"}) {
            SCOPED_TRACE(kind);
            const json::Object& task = first.at(kind).as_object();
            EXPECT_FALSE(task.at("success").as_bool());
            const json::Object& diagnostic = task.at("router_diagnostic").as_object();
            // Asserted first, so that a missing key is reported as such before at() is asked for
            // it.
            ASSERT_TRUE(diagnostic.contains("outcome"));
            EXPECT_EQ(diagnostic.at("outcome").as_string(), c.outcome);
            ASSERT_TRUE(diagnostic.contains("failures"));
            EXPECT_EQ(diagnostic.at("failures").as_array().at(0).as_object().at("kind").as_string(), c.outcome);
        }
    }
}

TEST_F(LoopbackServices, AutomaticRefreshWithAStalledHistoryStillEndsOnTime) {
    stall_history = true;
    kelvoro::testing::ScratchFolder folder_home;
    const fs::path home = folder_home.path();
    quiet_settings(home / ".local" / "share" / "kelvoro");
    QProcessEnvironment env = runner_environment(home, server->port());
    // Long enough for the history request to start: the quote goes first at the provider's gate
    // and the history request follows one start spacing (0.5 s) later.
    env.insert("KELVORO_AUTO_CLOSE_SECONDS", "2");
    QProcess program;
    ASSERT_TRUE(start_on(program, Display::offscreen, binary("kelvoro_loopback_runner"), env));
    // The limit is well above the 12 seconds allowed below, so a slow close is reported with its
    // measured time before the kill would step in.
    const Finished run = wait(program, 60000);
    ASSERT_TRUE(run.normal) << run.error;
    EXPECT_EQ(run.code, 0) << run.error;
    // The program closes itself after 2 seconds, which leaves about 10 for shutting down on a slow
    // machine.
    EXPECT_LT(run.elapsed_ms, 12000) << "the process must not wait for the stalled request";
    EXPECT_FALSE(sanitizer_report(run.error)) << run.error;
    // The history request really was in flight.
    bool asked_history = false;
    // Had the program closed before asking for the history, ending on time would prove nothing.
    // One request with period1 is enough, whatever its symbol.
    for (const ReceivedRequest& request : server->requests())
        asked_history = asked_history || request.query.find("period1=") != std::string::npos;
    EXPECT_TRUE(asked_history);
}

} // namespace
