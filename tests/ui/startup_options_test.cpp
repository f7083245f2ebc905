/*
 * Checks how start-up text turns into settings, mostly by running tables of inputs against
 * expected results. Command-line cases pass one argument list through diagnostic_arguments and
 * then hand the same list and that result to toolkit_arguments, so extraction and removal are
 * tested as a pair. The remaining cases turn option text into symbols, a directory, a delay, a tab
 * index or a theme, and use a fake setter to test the taskbar identity call without touching the
 * system.
 */
#include "app/ui/entry.h"
#include "app/ui/startup_options.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kelvoro::ui::entry;
using Args = std::vector<std::string>;

struct ArgvCase {
    const char* name;
    Args argv;
    // Empty optional means no value was supplied, while an empty string means the option was given
    // with nothing after the equals sign; the two must stay distinct.
    std::optional<std::string> output;
    Args toolkit;
};

TEST(StartupArguments, DiagnosticValueAndToolkitArguments) {
    // Removal works on matching text as well as position: with "r.json" given twice, both copies
    // go and only "kelvoro" remains. Repeated options are likewise all dropped, although only the
    // first one's value, "a", is used.
    const std::vector<ArgvCase> cases{
        {"equals form", {"kelvoro", "--live-network-diagnostic-output=report.json", "-style", "fusion"},
         "report.json", {"kelvoro", "-style", "fusion"}},
        {"next argument", {"kelvoro", "--live-network-diagnostic-output", "report.json", "-style", "fusion"},
         "report.json", {"kelvoro", "-style", "fusion"}},
        {"stray copy of the value is removed too", {"kelvoro", "--live-network-diagnostic-output", "r.json", "r.json"},
         "r.json", {"kelvoro"}},
        {"empty value starts the window", {"kelvoro", "--live-network-diagnostic-output="}, "", {"kelvoro"}},
        {"name last yields nothing", {"kelvoro", "-x", "--live-network-diagnostic-output"}, std::nullopt,
         {"kelvoro", "-x"}},
        {"first occurrence wins", {"kelvoro", "--live-network-diagnostic-output=a", "--live-network-diagnostic-output=b"},
         "a", {"kelvoro"}},
        {"next argument whatever it is", {"kelvoro", "--live-network-diagnostic-output", "--other"}, "--other",
         {"kelvoro"}},
        {"nothing given", {"kelvoro", "--platform", "offscreen"}, std::nullopt, {"kelvoro", "--platform", "offscreen"}},
    };
    for (const ArgvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DiagnosticArguments diagnostic = diagnostic_arguments(c.argv);
        EXPECT_EQ(diagnostic.output, c.output);
        EXPECT_EQ(toolkit_arguments(c.argv, diagnostic), c.toolkit);
    }
}

TEST(StartupArguments, ScanIncludesTheProgramName) {
    // The option sits at index 0 here, so a scan that skipped the program name would miss it.
    EXPECT_EQ(_argument_value({"--live-network-diagnostic-symbols=AAPL"}, DIAGNOSTIC_SYMBOLS_OPTION), "AAPL");
}

TEST(StartupArguments, DiagnosticSymbolSet) {
    struct Case {
        std::optional<std::string> text;
        bool accepted;
    };
    // Entries are trimmed, upper-cased and blank ones dropped before comparison, so " aapl ,
    // ba,nvda," passes. Order and completeness still matter, and absent text is accepted where
    // empty text is not.
    for (const Case& c : std::vector<Case>{{std::nullopt, true},
                                           {" aapl , ba,nvda,", true},
                                           {"AAPL,BA,NVDA", true},
                                           {"BA,AAPL,NVDA", false},
                                           {"AAPL,BA", false},
                                           {"", false}}) {
        SCOPED_TRACE(c.text.value_or("<none>"));
        EXPECT_EQ(diagnostic_symbols(c.text).has_value(), c.accepted);
    }
    // Without an explicit directory, the profile folder is placed beside the report file.
    EXPECT_EQ(diagnostic_data_dir("/tmp/out/report.json", std::nullopt), "/tmp/out/diagnostic-profile");
    EXPECT_EQ(diagnostic_data_dir("/tmp/out/report.json", std::string_view("/data")), "/data");
}

TEST(StartupOptions, AutoCloseDelay) {
    struct Case {
        std::optional<std::string> text;
        std::optional<int> ms;
    };
    // Seconds become whole milliseconds by truncation, so 1.9999 gives 1999, with 250 as the lower
    // bound. 1e12 seconds exceeds int and is capped, whereas 1e400 does not fit a double and is
    // rejected.
    const std::vector<Case> cases{
        {"0", 250},       {"0.2501", 250},     {"1.9999", 1999}, {" 2 ", 2000},  {"-5", 250},
        {"abc", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e12", INT_MAX},
        {"", std::nullopt}, {std::nullopt, std::nullopt}, {"1e400", std::nullopt}, {"2.5s", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("<absent>"));
        EXPECT_EQ(auto_close_delay_ms(c.text), c.ms);
    }
}

TEST(StartupOptions, StartTabThemeAndSymbol) {
    EXPECT_EQ(start_tab_index(std::string_view("SETTINGS")), 8);
    EXPECT_EQ(start_tab_index(std::string_view(" live-trader ")), 1);
    EXPECT_EQ(start_tab_index(std::string_view("market")), 0);
    EXPECT_EQ(start_tab_index(std::string_view("portfolio")), std::nullopt);
    EXPECT_EQ(start_tab_index(std::nullopt), std::nullopt);
    // Each entry's index must equal its position, so inserting or reordering a tab means
    // renumbering those after it.
    for (std::size_t i = 0; i < STARTUP_TAB_INDEXES.size(); ++i)
        EXPECT_EQ(STARTUP_TAB_INDEXES[i].second, static_cast<int>(i));

    EXPECT_EQ(start_theme(std::string_view("LIGHT")), "light");
    EXPECT_EQ(start_theme(std::string_view(" System ")), "system");
    EXPECT_EQ(start_theme(std::string_view("dark")), "dark");
    EXPECT_EQ(start_theme(std::string_view("blue")), std::nullopt);

    EXPECT_EQ(start_symbol(std::string_view(" aapl ")), "AAPL");
    // Blank text trims to nothing and counts as no symbol.
    EXPECT_EQ(start_symbol(std::string_view("   ")), std::nullopt);
}

TEST(StartupOptions, TaskbarIdentityOnlyOnWindows) {
    int calls = 0;
    auto setter = [&](std::string_view id) -> long {
        ++calls;
        EXPECT_EQ(id, WINDOWS_APP_USER_MODEL_ID);
        return 0;
    };
    EXPECT_FALSE(set_windows_app_user_model_id(std::string_view("linux"), setter));
    // The count proves that the platform is checked before the setter is called.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(set_windows_app_user_model_id(std::string_view("win32"), setter));
    // Zero from the setter means success; a nonzero result or an exception must both come back as
    // false.
    EXPECT_FALSE(set_windows_app_user_model_id(std::string_view("win32"), [](std::string_view) -> long { return 1; }));
    EXPECT_FALSE(set_windows_app_user_model_id(std::string_view("win32"),
                                               [](std::string_view) -> long { throw std::runtime_error("x"); }));
}

} // namespace
