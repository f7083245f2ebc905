/*
 * Pins down how preferences are saved, loaded, set aside when damaged, exported and imported,
 * largely by comparing whole files byte for byte in scratch folders. A typical test plants a
 * settings.json, calls the function, then checks the returned record, the bytes on disk and the
 * folder's entries, so a stray temporary file also fails it. Loading normalises values but
 * rewrites the file only for certain reasons, and two parameterised tables spell out those rules
 * and the import refusals. Expected records start as a default AppSettings and change only what
 * the case is about. Disk failures come from an injected write hook.
 */
#include "app/configuration/settings.h"

#include "app/core/json.h"
#include "app/core/text.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace kelvoro::configuration {
namespace {

namespace fs = std::filesystem;
using testing::entry_names;
using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

// The layout itself is under test: keys in alphabetical order, two-space indents, no newline after
// the closing brace, and 12.0 written with its fraction although the value is whole. A new setting
// or a changed default has to be entered here and in the other expected files below.
constexpr std::string_view DEFAULTS_FILE = R"({
  "cache_days_max": 3650,
  "company_update_schedule": "weekly",
  "default_provider": "yahoo",
  "history_days_default": 365,
  "last_page": 0,
  "live_refresh_interval_ms": 10000,
  "live_timeout_seconds": 12.0,
  "logo_refresh_schedule": "monthly",
  "provider_mode": "smart",
  "provider_policy_version": 6,
  "recent_symbols": [],
  "research_period": "annual",
  "selected_watchlist": "",
  "splitter_positions": [],
  "theme": "dark",
  "ticker_position": "top",
  "window_height": 820,
  "window_width": 1280,
  "window_x": null,
  "window_y": null
})";

// Differs from the defaults only in recent_symbols, to show that a filled list takes one line per
// item while an empty one stays "[]" on its own line.
constexpr std::string_view DEFAULTS_WITH_SYMBOLS_FILE = R"({
  "cache_days_max": 3650,
  "company_update_schedule": "weekly",
  "default_provider": "yahoo",
  "history_days_default": 365,
  "last_page": 0,
  "live_refresh_interval_ms": 10000,
  "live_timeout_seconds": 12.0,
  "logo_refresh_schedule": "monthly",
  "provider_mode": "smart",
  "provider_policy_version": 6,
  "recent_symbols": [
    "AAPL",
    "BRK.B"
  ],
  "research_period": "annual",
  "selected_watchlist": "",
  "splitter_positions": [],
  "theme": "dark",
  "ticker_position": "top",
  "window_height": 820,
  "window_width": 1280,
  "window_x": null,
  "window_y": null
})";

constexpr std::string_view EXPORT_FILE = R"({
  "preferences": {
    "cache_days_max": 3650,
    "company_update_schedule": "weekly",
    "default_provider": "yahoo",
    "history_days_default": 365,
    "last_page": 0,
    "live_refresh_interval_ms": 10000,
    "live_timeout_seconds": 7.5,
    "logo_refresh_schedule": "monthly",
    "provider_mode": "smart",
    "provider_policy_version": 6,
    "recent_symbols": [
      "AAPL",
      "BRK.B"
    ],
    "research_period": "annual",
    "selected_watchlist": "Tech",
    "splitter_positions": [
      300,
      700
    ],
    "theme": "Caf\u00e9 \ud83d\ude00",
    "ticker_position": "top",
    "window_height": 820,
    "window_width": 1280,
    "window_x": -20,
    "window_y": 40
  },
  "schema": "kelvoro-safe-preferences-v1"
})";

// The record behind EXPORT_FILE; fields not set here keep their defaults. It is also the expected
// result when that export is read back, so each value must survive the load rules unchanged. The
// theme is given as UTF-8 bytes to exercise the escaping of non-ASCII text.
AppSettings export_sample() {
    AppSettings s;
    s.window_x = -20;
    s.window_y = 40;
    s.splitter_positions = {300, 700};
    s.recent_symbols = {"AAPL", "BRK.B"};
    s.theme = "Caf\xc3\xa9 \xf0\x9f\x98\x80";
    s.selected_watchlist = "Tech";
    s.live_timeout_seconds = 7.5;
    return s;
}

// A file of the present layout (no rewrite due) with `extra` members appended.
std::string current_layout(std::string_view extra = "") {
    // `extra` is bare JSON members without braces or a leading comma: passing "last_page": 12
    // gives a text ending in "yahoo", "last_page": 12}. The three fixed members give no cause for
    // a rewrite, so any rewrite seen in a case comes from its extra part.
    std::string text =
        R"({"provider_policy_version": 6, "live_refresh_interval_ms": 10000, "default_provider": "yahoo")";
    // The comma is added only when something follows, because JSON does not allow a trailing one.
    if (!extra.empty()) {
        text += ", ";
        text += extra;
    }
    return text + "}";
}

// Returns the object by value because the parsed document is a temporary that is gone when the
// statement ends.
json::Object parse_object(const std::string& bytes) {
    return json::parse(bytes).as_object();
}

// Options that make each write fail as a full disk would: the hook returns -1 with errno set to
// ENOSPC and stores nothing. Save, load and export all accept them, which lets a test reach the
// failure path without filling a real disk.
core::AtomicWriteOptions failing_writes() {
    core::AtomicWriteOptions options;
    options.write_hook = [](int, const char*, std::size_t) -> std::ptrdiff_t {
        errno = ENOSPC;
        return -1;
    };
    return options;
}

// ---- Saving ---------------------------------------------------------------------------------

TEST(SaveUserSettings, DefaultsFileIsByteExact) {
    ScratchFolder folder;
    save_user_settings(folder.path(), load_default_settings());
    EXPECT_EQ(read_bytes(folder / "settings.json"), DEFAULTS_FILE);

    // Saving again over the first file must replace it completely, and the single folder entry
    // checked at the end shows that no temporary file stays behind.
    AppSettings with_symbols;
    with_symbols.recent_symbols = {"AAPL", "BRK.B"};
    save_user_settings(folder.path(), with_symbols);
    EXPECT_EQ(read_bytes(folder / "settings.json"), DEFAULTS_WITH_SYMBOLS_FILE);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"settings.json"});
}

TEST(SaveUserSettings, CreatesTheFolderAndWritesOnlyTheTwentyKeys) {
    ScratchFolder folder;
    const fs::path settings_dir = folder / "data" / "kelvoro";
    fs::create_directories(settings_dir);
    // An explicit save writes the record alone, so the unknown key and the api_key planted here
    // are gone afterwards. A rewrite made by loading differs: it keeps unknown keys that are not
    // credentials.
    write_bytes(settings_dir / "settings.json", R"({"unknown": 1, "api_key": "abcdefgh"})");
    save_user_settings(settings_dir, load_default_settings());
    EXPECT_EQ(read_bytes(settings_dir / "settings.json"), DEFAULTS_FILE);

    // Neither "new" nor "new/folder" exists yet, so the save has to create both levels.
    const fs::path fresh = folder / "new" / "folder";
    save_user_settings(fresh, load_default_settings());
    EXPECT_EQ(read_bytes(fresh / "settings.json"), DEFAULTS_FILE);
}

// Range and vocabulary rules belong to loading, so a save writes last_page 12 and theme "neon" as
// they are. Provider and mode are the exceptions: " Alpaca " is not accepted and becomes "yahoo",
// and " KRAKEN " is trimmed and lower-cased to "kraken".
TEST(SaveUserSettings, NormalisesProviderAndModeButNothingElse) {
    ScratchFolder folder;
    AppSettings s;
    s.default_provider = " Alpaca ";
    s.provider_mode = " KRAKEN ";
    s.last_page = 12;
    s.theme = "neon";
    s.ticker_position = "left";
    s.splitter_positions = {-5};
    save_user_settings(folder.path(), s);

    const json::Object saved = parse_object(read_bytes(folder / "settings.json"));
    EXPECT_EQ(saved.size(), 20u);
    EXPECT_EQ(saved.at("default_provider").as_string(), "yahoo");
    EXPECT_EQ(saved.at("provider_mode").as_string(), "kraken");
    // Numbers are compared through their source text, which also tells 12 from 12.0.
    EXPECT_EQ(saved.at("last_page").as_number().text, "12");
    EXPECT_EQ(saved.at("theme").as_string(), "neon");
    EXPECT_EQ(saved.at("ticker_position").as_string(), "left");
    EXPECT_EQ(saved.at("splitter_positions").as_array().at(0).as_number().text, "-5");
}

TEST(SaveUserSettings, AFailedSaveReportsAndKeepsTheOldFile) {
    ScratchFolder folder;
    save_user_settings(folder.path(), load_default_settings());
    AppSettings changed;
    changed.theme = "light";
    EXPECT_THROW(save_user_settings(folder.path(), changed, failing_writes()), core::AtomicWriteError);
    EXPECT_EQ(read_bytes(folder / "settings.json"), DEFAULTS_FILE);

    // JSON has no way to write NaN, so the save must throw before the stored file is touched. The
    // test accepts any standard exception here, since this is not a failed disk write.
    AppSettings not_a_number;
    not_a_number.live_timeout_seconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(save_user_settings(folder.path(), not_a_number), std::exception);
    EXPECT_EQ(read_bytes(folder / "settings.json"), DEFAULTS_FILE);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"settings.json"});
}

// Inode numbers tell a file rewritten (a new file renamed over the name) from one left alone.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link would give its own inode rather than its
    // target's. The check is an EXPECT because a fatal ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_ino;
}

TEST(SaveUserSettings, TheBytesAlreadyThereAreNotWrittenAgain) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    save_user_settings(folder.path(), load_default_settings());
    const ino_t first = inode_of(file);

    // Unchanged: no new file, and a failing disk is never asked.
    save_user_settings(folder.path(), load_default_settings(), failing_writes());
    EXPECT_EQ(inode_of(file), first);
    EXPECT_EQ(read_bytes(file), DEFAULTS_FILE);

    AppSettings changed;
    changed.theme = "light";
    save_user_settings(folder.path(), changed);
    // The replacement is written while the old file still exists, so it cannot have been given the
    // same inode number.
    EXPECT_NE(inode_of(file), first);
    EXPECT_NE(read_bytes(file), DEFAULTS_FILE);

    // The same bytes behind a link are not trusted: the save is refused, the link stays.
    const fs::path elsewhere = folder / "elsewhere.json";
    // The moved file already holds exactly the bytes that `changed` would produce. If the
    // comparison with the stored bytes followed the link, the save would find nothing to do and
    // return quietly instead of throwing.
    fs::rename(file, elsewhere);
    fs::create_symlink(elsewhere, file);
    EXPECT_THROW(save_user_settings(folder.path(), changed), core::AtomicWriteError);
    EXPECT_TRUE(fs::is_symlink(file));
}

// Each value already obeys the load rules, for instance last_page 8 is the highest page kept and
// 500 is an allowed interval; otherwise loading would change it and the comparison would fail. A
// new field should get a non-default value here, or its loss would go unnoticed.
TEST(SaveUserSettings, RoundTripsEveryField) {
    ScratchFolder folder;
    AppSettings s;
    s.window_width = 1600;
    s.window_height = 900;
    s.theme = "light";
    s.default_provider = "finnhub";
    s.provider_mode = "coinbase_exchange";
    s.history_days_default = 30;
    s.cache_days_max = 90;
    s.live_timeout_seconds = 2.5;
    s.live_refresh_interval_ms = 500;
    s.ticker_position = "hidden";
    s.company_update_schedule = CompanyUpdateSchedule::off;
    s.logo_refresh_schedule = CompanyUpdateSchedule::weekly;
    s.last_page = 8;
    s.research_period = "quarterly";
    s.selected_watchlist = "Caf\xc3\xa9";
    // A negative position and a zero are both real positions, distinct from the null that stands
    // for no stored position.
    s.window_x = -1;
    s.window_y = 0;
    s.splitter_positions = {0, 10, 20};
    s.recent_symbols = {"MSFT", "^GSPC", "BTC/USD"};
    save_user_settings(folder.path(), s);
    const std::string saved = read_bytes(folder / "settings.json");

    EXPECT_EQ(load_user_settings(folder.path()), s);
    // Loading a file that has just been saved must find no reason to rewrite it.
    EXPECT_EQ(read_bytes(folder / "settings.json"), saved);
}

// ---- Loading --------------------------------------------------------------------------------

TEST(LoadUserSettings, NoFolderOrNoFileGivesDefaultsAndWritesNothing) {
    EXPECT_EQ(load_user_settings(std::nullopt), AppSettings{});
    ScratchFolder folder;
    EXPECT_EQ(load_user_settings(folder.path()), AppSettings{});
    EXPECT_TRUE(entry_names(folder.path()).empty());
    // A missing folder is treated like a missing file, and merely loading must not create it.
    EXPECT_EQ(load_user_settings(folder / "missing"), AppSettings{});
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST(LoadUserSettings, UnusableFilesGiveDefaultsAndStayUntouched) {
    // Each text fails in its own way: valid JSON that is not an object, broken or empty JSON, a
    // raw byte that is not UTF-8, a byte order mark before otherwise good content, and text after
    // the closing brace. None may be partly used, so even a readable "light" theme is ignored.
    const std::string unusable[] = {
        "[1, 2, 3]",
        "{not json",
        "",
        "\"text\"",
        std::string("{\"theme\": \"light\xff\"}"),
        std::string("\xef\xbb\xbf") + current_layout(R"("theme": "light")"),
        "{} trailing",
    };
    for (const std::string& bytes : unusable) {
        SCOPED_TRACE(bytes);
        ScratchFolder folder;
        write_bytes(folder / "settings.json", bytes);
        EXPECT_EQ(load_user_settings(folder.path()), AppSettings{});
        // The damaged bytes must survive the load, because keep_unreadable_settings() can only set
        // aside what is still there.
        EXPECT_EQ(read_bytes(folder / "settings.json"), bytes);
        EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"settings.json"});
    }
}

TEST(LoadUserSettings, AFolderOrAPipeAtTheFileNameGivesDefaults) {
    ScratchFolder folder;
    fs::create_directory(folder / "settings.json");
    EXPECT_EQ(load_user_settings(folder.path()), AppSettings{});

    // Nobody writes to the pipe: reading it must not wait for a writer.
    ScratchFolder other;
    // Opening a pipe for reading normally blocks until someone opens it for writing, so a plain
    // open would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo((other / "settings.json").c_str(), 0600), 0);
    EXPECT_EQ(load_user_settings(other.path()), AppSettings{});
    try {
        // The same pipe gives defaults when loaded but an error when imported, since an import has
        // to tell its caller that nothing was read.
        import_safe_settings(other / "settings.json", AppSettings{});
        FAIL() << "a pipe is not a preferences file";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), PREFERENCES_UNAVAILABLE_MESSAGE);
    }
}

// `file` is planted as settings.json, `expect` turns a default record into the expected one, and
// `rewritten` says whether loading must change the file on disk. An empty lambda therefore means
// that the defaults are expected, not that the record goes unchecked.
struct LoadCase {
    const char* name;
    std::string file;
    std::function<void(AppSettings&)> expect;
    bool rewritten;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadUserSettingsTable : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadUserSettingsTable, NormalisesAndRewritesOnlyWhenDue) {
    const LoadCase& param = GetParam();
    ScratchFolder folder;
    write_bytes(folder / "settings.json", param.file);

    AppSettings expected;
    param.expect(expected);
    EXPECT_EQ(load_user_settings(folder.path()), expected);

    const std::string after = read_bytes(folder / "settings.json");
    // The two outcomes are checked separately because a value can be normalised in memory while
    // the file stays as it was: last_page 12 loads as 8, yet the stored 12 remains.
    if (param.rewritten) {
        EXPECT_NE(after, param.file);
        // The rewritten file holds the normalised record and needs no further rewrite.
        EXPECT_EQ(load_user_settings(folder.path()), expected);
        // A second change here would mean that rewriting never settles and that each start of the
        // program writes the file again.
        EXPECT_EQ(read_bytes(folder / "settings.json"), after);
    } else {
        EXPECT_EQ(after, param.file);
    }
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"settings.json"});
}

// Builds ["S0", "S1", ..., "S19"], which is eight more symbols than a load keeps.
std::string twenty_symbols() {
    std::string items;
    for (int i = 0; i < 20; ++i) {
        items += (i == 0 ? "" : ", ") + std::string("\"S") + std::to_string(i) + "\"";
    }
    return "[" + items + "]";
}

// These sit on either side of the length limit: 33 characters are dropped and 32 are kept. In the
// case that uses them the list has 14 entries and the last two still survive, so the limit of 12
// symbols counts those kept, not those read. Duplicates are found after trimming and upper-casing,
// so " aapl " and "AAPL" give one entry.
const std::string SYMBOL_33(33, 'A');
const std::string SYMBOL_32(32, 'B');

// A rewrite is due for a credential key, a missing or older policy version, the provider "alpaca",
// or an interval whose stored value differs from the normalised one. So the text "500" is
// rewritten as a number and 500.7 as 500, while 1e4 and 10000.0 already equal 10000 and stay.
// Other repairs, such as a trimmed theme or a clamped page, happen in memory only and leave the
// file alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadUserSettingsTable,
    ::testing::Values(
        LoadCase{"present_layout_light_theme", current_layout(R"("theme": "light")"),
                 [](AppSettings& s) { s.theme = "light"; }, false},
        LoadCase{"top_level_api_key", current_layout(R"("api_key": "abcdefgh")"), [](AppSettings&) {}, true},
        LoadCase{"interval_text_500", R"({"provider_policy_version": 6, "live_refresh_interval_ms": "500"})",
                 [](AppSettings& s) { s.live_refresh_interval_ms = 500; }, true},
        LoadCase{"interval_text_10000",
                 R"({"provider_policy_version": 6, "live_refresh_interval_ms": "10000"})",
                 [](AppSettings&) {}, true},
        LoadCase{"interval_750", R"({"provider_policy_version": 6, "live_refresh_interval_ms": 750})",
                 [](AppSettings&) {}, true},
        LoadCase{"interval_true", R"({"provider_policy_version": 6, "live_refresh_interval_ms": true})",
                 [](AppSettings&) {}, true},
        LoadCase{"interval_10000_point_0",
                 R"({"provider_policy_version": 6, "live_refresh_interval_ms": 10000.0})",
                 [](AppSettings&) {}, false},
        LoadCase{"interval_1e4", R"({"provider_policy_version": 6, "live_refresh_interval_ms": 1e4})",
                 [](AppSettings&) {}, false},
        LoadCase{"interval_500_point_7",
                 R"({"provider_policy_version": 6, "live_refresh_interval_ms": 500.7})",
                 [](AppSettings& s) { s.live_refresh_interval_ms = 500; }, true},
        LoadCase{"interval_30000", R"({"provider_policy_version": 6, "live_refresh_interval_ms": 30000})",
                 [](AppSettings& s) { s.live_refresh_interval_ms = 30000; }, false},
        LoadCase{"interval_missing", R"({"provider_policy_version": 6})", [](AppSettings&) {}, true},
        LoadCase{"interval_null", R"({"provider_policy_version": 6, "live_refresh_interval_ms": null})",
                 [](AppSettings&) {}, true},
        LoadCase{"policy_version_missing", R"({"live_refresh_interval_ms": 10000})", [](AppSettings&) {},
                 true},
        LoadCase{"policy_version_5", R"({"provider_policy_version": 5, "live_refresh_interval_ms": 10000})",
                 [](AppSettings&) {}, true},
        LoadCase{"policy_version_text_6",
                 R"({"provider_policy_version": " 6 ", "live_refresh_interval_ms": 10000})",
                 [](AppSettings&) {}, false},
        LoadCase{
            "provider_alpaca",
            R"({"provider_policy_version": 6, "live_refresh_interval_ms": 10000, "default_provider": "alpaca"})",
            [](AppSettings&) {}, true},
        LoadCase{
            "provider_finnhub_capitals",
            R"({"provider_policy_version": 6, "live_refresh_interval_ms": 10000, "default_provider": " FINNHUB "})",
            [](AppSettings& s) { s.default_provider = "finnhub"; }, false},
        LoadCase{
            "provider_not_text",
            R"({"provider_policy_version": 6, "live_refresh_interval_ms": 10000, "default_provider": 5})",
            [](AppSettings&) {}, false},
        LoadCase{"mode_kraken_mixed_case", current_layout(R"("provider_mode": " KrAkEn ")"),
                 [](AppSettings& s) { s.provider_mode = "kraken"; }, false},
        LoadCase{"mode_unknown", current_layout(R"("provider_mode": "bogus")"), [](AppSettings&) {}, false},
        LoadCase{"mode_not_text", current_layout(R"("provider_mode": ["kraken"])"), [](AppSettings&) {},
                 false},
        LoadCase{"last_page_12", current_layout(R"("last_page": 12)"),
                 [](AppSettings& s) { s.last_page = 8; }, false},
        LoadCase{"last_page_negative", current_layout(R"("last_page": -3)"), [](AppSettings&) {}, false},
        LoadCase{"last_page_text", current_layout(R"("last_page": " +7 ")"),
                 [](AppSettings& s) { s.last_page = 7; }, false},
        LoadCase{"last_page_fraction", current_layout(R"("last_page": 3.9)"),
                 [](AppSettings& s) { s.last_page = 3; }, false},
        LoadCase{"last_page_fraction_text", current_layout(R"("last_page": "3.5")"), [](AppSettings&) {},
                 false},
        LoadCase{"last_page_true", current_layout(R"("last_page": true)"),
                 [](AppSettings& s) { s.last_page = 1; }, false},
        LoadCase{
            "window_size_coercions",
            current_layout(R"("window_width": "1024", "window_height": 7.5e2, "history_days_default": null,
                    "cache_days_max": 99999999999999999999)"),
            [](AppSettings& s) {
                // Text holding a whole number and numbers with an exponent are both accepted, so
                // "1024" gives 1024 and 7.5e2 gives 750. The null history and the cache value,
                // which is too large for 64 bits, fall back to their defaults of 365 and 3650 and
                // so need no line here.
                s.window_width = 1024;
                s.window_height = 750;
            },
            false},
        LoadCase{"window_position", current_layout(R"("window_x": -10, "window_y": null)"),
                 [](AppSettings& s) { s.window_x = -10; }, false},
        LoadCase{"window_position_coercions", current_layout(R"("window_x": "12", "window_y": "left")"),
                 [](AppSettings& s) { s.window_x = 12; }, false},
        LoadCase{
            "texts_trimmed_with_fallbacks",
            current_layout(R"("theme": "  ", "selected_watchlist": " Tech ", "ticker_position": " BOTTOM ",
                    "research_period": "Quarterly ")"),
            [](AppSettings& s) {
                // The theme is missing from this list because two blanks trim to nothing, which
                // brings back the default. The watchlist name keeps its capitals, while the
                // position and the period come from fixed vocabularies and are lower-cased.
                s.selected_watchlist = "Tech";
                s.ticker_position = "bottom";
                s.research_period = "quarterly";
            },
            false},
        LoadCase{"texts_of_the_wrong_type",
                 current_layout(R"("theme": 5, "selected_watchlist": false, "ticker_position": "left",
                    "research_period": null)"),
                 [](AppSettings&) {}, false},
        LoadCase{
            "schedules",
            current_layout(R"("company_update_schedule": " Monthly ", "logo_refresh_schedule": "daily")"),
            [](AppSettings& s) { s.company_update_schedule = CompanyUpdateSchedule::monthly; }, false},
        LoadCase{"schedules_not_text",
                 current_layout(R"("company_update_schedule": 7, "logo_refresh_schedule": "OFF")"),
                 [](AppSettings& s) { s.logo_refresh_schedule = CompanyUpdateSchedule::off; }, false},
        LoadCase{"recent_symbols_first_12", current_layout("\"recent_symbols\": " + twenty_symbols()),
                 [](AppSettings& s) {
                     // Twenty symbols go in and the first twelve stay, S0 to S11, in their stored
                     // order.
                     for (int i = 0; i < 12; ++i) {
                         s.recent_symbols.push_back("S" + std::to_string(i));
                     }
                 },
                 false},
        LoadCase{
            "recent_symbols_filtered",
            current_layout(
                R"("recent_symbols": [" aapl ", "AAPL", "", "   ", null, true, [], {}, 123, 1e3, ")" +
                SYMBOL_33 + "\", \"" + SYMBOL_32 + R"(", "stra\u00dfe", "brk.b"])"),
            [](AppSettings& s) { s.recent_symbols = {"AAPL", "123", "1E3", SYMBOL_32, "STRASSE", "BRK.B"}; },
            false},
        LoadCase{"recent_symbols_not_a_list", current_layout(R"("recent_symbols": "AAPL")"),
                 [](AppSettings&) {}, false},
        LoadCase{
            "splitter_cap_before_skipping",
            current_layout(R"("splitter_positions": ["x", -5, "7", 2.9, null, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                    11, 12, 13, 14, 15, 16, 17, 18])"),
            [](AppSettings& s) {
                // Only the first 20 of the 23 entries are looked at, and the unusable ones among
                // them still count. "x" and null are skipped, -5 is raised to 0, "7" becomes 7 and
                // 2.9 is cut to 2; the 15 places left take 1 to 15. That gives 18 positions, and
                // 16 to 18 are never reached. Skipping before capping would let 16 and 17 in.
                s.splitter_positions = {0, 7, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
            },
            false},
        LoadCase{"splitter_not_a_list", current_layout(R"("splitter_positions": {"a": 1})"),
                 [](AppSettings&) {}, false},
        LoadCase{"timeout_number", current_layout(R"("live_timeout_seconds": 30)"),
                 [](AppSettings& s) { s.live_timeout_seconds = 30.0; }, false},
        LoadCase{"timeout_text", current_layout(R"("live_timeout_seconds": " 2.5 ")"),
                 [](AppSettings& s) { s.live_timeout_seconds = 2.5; }, false},
        LoadCase{"timeout_true", current_layout(R"("live_timeout_seconds": true)"),
                 [](AppSettings& s) { s.live_timeout_seconds = 1.0; }, false},
        LoadCase{"timeout_zero", current_layout(R"("live_timeout_seconds": 0)"), [](AppSettings&) {}, false},
        LoadCase{"timeout_negative", current_layout(R"("live_timeout_seconds": -4.5)"), [](AppSettings&) {},
                 false},
        LoadCase{"timeout_false", current_layout(R"("live_timeout_seconds": false)"), [](AppSettings&) {},
                 false},
        LoadCase{"timeout_nan_text", current_layout(R"("live_timeout_seconds": "nan")"), [](AppSettings&) {},
                 false},
        LoadCase{"timeout_infinity_text", current_layout(R"("live_timeout_seconds": "Infinity")"),
                 [](AppSettings&) {}, false},
        LoadCase{"timeout_other", current_layout(R"("live_timeout_seconds": "soon")"), [](AppSettings&) {},
                 false}),
    [](const ::testing::TestParamInfo<LoadCase>& case_info) { return std::string(case_info.param.name); });

// Credential keys are matched without regard to case or surrounding blanks, so " Token",
// "Secret_Key " and "API_KEY" all go, at whatever depth they stand. Their neighbours stay: "keep"
// survives, and the object that held only a secret is left as an empty {}.
TEST(LoadUserSettings, NestedCredentialKeysAreStrippedAndUnknownKeysKept) {
    ScratchFolder folder;
    write_bytes(
        folder / "settings.json",
        R"({"provider_policy_version": 5, "theme": "light", "zeta_unknown": {"nested": [{" Token": "abc",)"
        R"( "keep": 1}, [{"Secret_Key ": 2}]], "API_KEY": "x"}, "alpha": "\u00e9"})");
    AppSettings expected;
    expected.theme = "light";
    EXPECT_EQ(load_user_settings(folder.path()), expected);
    // Unknown keys are sorted in among the known ones, so "alpha" comes first and "zeta_unknown"
    // last. Settings absent from the planted file are written out with their defaults.
    EXPECT_EQ(read_bytes(folder / "settings.json"), R"({
  "alpha": "\u00e9",
  "cache_days_max": 3650,
  "company_update_schedule": "weekly",
  "default_provider": "yahoo",
  "history_days_default": 365,
  "last_page": 0,
  "live_refresh_interval_ms": 10000,
  "live_timeout_seconds": 12.0,
  "logo_refresh_schedule": "monthly",
  "provider_mode": "smart",
  "provider_policy_version": 6,
  "recent_symbols": [],
  "research_period": "annual",
  "selected_watchlist": "",
  "splitter_positions": [],
  "theme": "light",
  "ticker_position": "top",
  "window_height": 820,
  "window_width": 1280,
  "window_x": null,
  "window_y": null,
  "zeta_unknown": {
    "nested": [
      {
        "keep": 1
      },
      [
        {}
      ]
    ]
  }
})");
}

// The text interval, the provider and the missing policy version each make a rewrite due. Once it
// happens, the whole normalised record goes to disk, so last_page 12 becomes 8 in the file too,
// although a clamped page alone would not have caused it.
TEST(LoadUserSettings, ARewriteWritesTheRecordOverTheStoredValues) {
    ScratchFolder folder;
    write_bytes(
        folder / "settings.json",
        R"({"live_refresh_interval_ms": "500", "default_provider": "alpaca", "last_page": 12, "extra": [1]})");
    const AppSettings loaded = load_user_settings(folder.path());
    EXPECT_EQ(loaded.live_refresh_interval_ms, 500);
    const json::Object after = parse_object(read_bytes(folder / "settings.json"));
    // Twenty settings plus the unknown "extra", which is carried over.
    EXPECT_EQ(after.size(), 21u);
    EXPECT_EQ(after.at("live_refresh_interval_ms").as_number().text, "500");
    EXPECT_EQ(after.at("default_provider").as_string(), "yahoo");
    EXPECT_EQ(after.at("provider_policy_version").as_number().text, "6");
    EXPECT_EQ(after.at("last_page").as_number().text, "8");
    EXPECT_TRUE(after.contains("extra"));
}

// Loading must not stop the program because the disk is full: the error from the rewrite is
// swallowed, the normalised record comes back and the old bytes remain. The interval 750 is not
// allowed, so the expected record keeps the default of 10000.
TEST(LoadUserSettings, AFailedRewriteStillReturnsTheRecord) {
    ScratchFolder folder;
    const std::string stored =
        R"({"api_key": "abcdefgh", "theme": "light", "live_refresh_interval_ms": 750})";
    write_bytes(folder / "settings.json", stored);
    AppSettings expected;
    expected.theme = "light";

    EXPECT_EQ(load_user_settings(folder.path(), failing_writes()), expected);
    EXPECT_EQ(read_bytes(folder / "settings.json"), stored);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"settings.json"});
    // The next explicit save is where the failure surfaces.
    EXPECT_THROW(save_user_settings(folder.path(), expected, failing_writes()), core::AtomicWriteError);
}

TEST(LoadUserSettings, ALinkIsNeitherReadThroughNorReplaced) {
    ScratchFolder folder;
    const fs::path victim = folder / "victim.json";
    // Had the link been followed, the api_key would make a rewrite due and the light theme would
    // show up in the result, so either mistake is visible in the checks below.
    const std::string stored = R"({"api_key": "abcdefgh", "theme": "light"})";
    write_bytes(victim, stored);
    fs::create_symlink(victim, folder / "settings.json");

    EXPECT_EQ(load_user_settings(folder.path()), AppSettings{});
    EXPECT_EQ(read_bytes(victim), stored);
    EXPECT_TRUE(fs::is_symlink(folder / "settings.json"));
    // A link is refused outright and does not count as a damaged file, so there is nothing to set
    // aside and the link stays in place.
    EXPECT_FALSE(settings_file_unreadable(folder.path())) << "refused, not kept";
    EXPECT_EQ(keep_unreadable_settings(folder.path()), std::nullopt);
    try {
        save_user_settings(folder.path(), AppSettings{});
        // ADD_FAILURE records the failure and goes on, so the checks after the block still show
        // whether the target file was changed.
        ADD_FAILURE() << "the save went through the link";
    } catch (const core::AtomicWriteError& error) {
        EXPECT_NE(std::string(error.what()).find(core::LINK_TARGET_STEP), std::string::npos) << error.what();
    }
    EXPECT_EQ(read_bytes(victim), stored);
    EXPECT_TRUE(fs::is_symlink(folder / "settings.json"));
}

TEST(SaveUserSettings, AReadOnlyFileIsReportedNotReplaced) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    save_user_settings(folder.path(), load_default_settings());
    const std::string before = read_bytes(file);
    // Renaming over a file needs write permission on the folder, not on the file, so the system
    // alone would let the replacement through. The save has to look at the file's mode itself and
    // report EACCES.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    AppSettings changed;
    changed.theme = "light";
    try {
        save_user_settings(folder.path(), changed);
        ADD_FAILURE() << "the read-only file was replaced";
    } catch (const core::AtomicWriteError& error) {
        EXPECT_EQ(error.code().value(), EACCES);
        EXPECT_NE(std::string(error.what()).find(core::READ_ONLY_TARGET_STEP), std::string::npos) << error.what();
    }
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"settings.json"});
}

TEST(KeepUnreadableSettings, EachDamagedFileGetsItsOwnTimeStampedCopy) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    // One fixed time for all rounds forces the kept names to collide: the first takes
    // 20261217T110000Z as it is, and the next two get -2 and -3 instead of overwriting it.
    const core::UtcTime now = *core::parse_iso_utc("2026-12-17T11:00:00+00:00");
    // `plant` damages settings.json in its own way, and `kept_name` depends on the rounds before
    // it, so the cases must run in this order. `kept_bytes` is not used for the folder case, which
    // has no bytes to compare.
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string kept_name;
        std::string kept_bytes;
    };
    const std::vector<Case> cases{
        {"truncated", [&] { write_bytes(file, R"({"theme": "light")"); }, "settings.json.unreadable-20261217T110000Z",
         R"({"theme": "light")"},
        {"not an object", [&] { write_bytes(file, "[]"); }, "settings.json.unreadable-20261217T110000Z-2", "[]"},
        {"a folder",
         [&] {
             // The save at the end of the previous round left a regular file under this name, and
             // a folder cannot be created until that file is gone.
             fs::remove(file);
             fs::create_directory(file);
         },
         "settings.json.unreadable-20261217T110000Z-3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        ASSERT_TRUE(settings_file_unreadable(folder.path()));
        const std::optional<fs::path> kept = keep_unreadable_settings(folder.path(), now);
        ASSERT_TRUE(kept);
        EXPECT_EQ(*kept, folder / c.kept_name);
        if (fs::is_regular_file(*kept))
            EXPECT_EQ(read_bytes(*kept), c.kept_bytes);
        else
            EXPECT_TRUE(fs::is_directory(*kept));
        // Puts a good file back after each round. It also shows that the name has been freed,
        // since a file cannot be renamed over a folder.
        save_user_settings(folder.path(), load_default_settings());
    }
    EXPECT_EQ(entry_names(folder.path()),
              (std::vector<std::string>{"settings.json", "settings.json.unreadable-20261217T110000Z",
                                        "settings.json.unreadable-20261217T110000Z-2",
                                        "settings.json.unreadable-20261217T110000Z-3"}));
    // The last round ended with a successful save, so the file loads again and no fourth copy may
    // appear.
    EXPECT_EQ(keep_unreadable_settings(folder.path(), now), std::nullopt) << "a file that loads is not kept";
}

// ---- Stripping ------------------------------------------------------------------------------

TEST(StripCredentialKeys, RemovesEveryForbiddenKeyAtAnyDepth) {
    // Running over the list itself means that a key added to it later is tested without further
    // work here.
    for (const std::string_view key : FORBIDDEN_CREDENTIAL_SETTING_KEYS) {
        SCOPED_TRACE(std::string(key));
        // Each key is planted in upper case with a blank before it and a tab after it; the doubled
        // backslash leaves \t for the JSON parser to turn into that tab. Only a match that trims
        // and ignores case finds it, here two lists deep.
        json::Value value = json::parse("{\"a\": [[{\" " + text::upper(key) + "\\t\": 1, \"b\": 2}]]}");
        EXPECT_TRUE(strip_credential_keys(value));
        EXPECT_EQ(json::dump(value), R"({"a": [[{"b": 2}]]})");
    }
    // Near misses have to stay: "tokens", "api-key" and "key" resemble credential names, but the
    // whole trimmed name must match. The return value is then false, which tells a caller that
    // nothing was removed.
    json::Value clean = json::parse(R"({"tokens": 1, "api-key": 2, "nested": {"key": 3}})");
    const json::Value before = clean;
    EXPECT_FALSE(strip_credential_keys(clean));
    EXPECT_EQ(clean, before);
}

// ---- Export and import ----------------------------------------------------------------------

TEST(ExportSafeSettings, ExportFileIsByteExactAndFoldersAreCreated) {
    ScratchFolder folder;
    // Two folder levels are missing, so the export must create them before it can write.
    const fs::path path = folder / "Documents" / "Kelvoro" / std::string(PREFERENCES_EXPORT_FILE_NAME);
    export_safe_settings(path, export_sample());
    EXPECT_EQ(read_bytes(path), EXPORT_FILE);
    EXPECT_EQ(entry_names(path.parent_path()),
              std::vector<std::string>{std::string(PREFERENCES_EXPORT_FILE_NAME)});
}

TEST(ExportSafeSettings, AFailedExportKeepsTheOldFile) {
    ScratchFolder folder;
    const fs::path path = folder / "prefs.json";
    // The earlier content is deliberately not an export: a failed write must leave whatever was
    // there, byte for byte.
    write_bytes(path, "previous export");
    EXPECT_THROW(export_safe_settings(path, export_sample(), failing_writes()), core::AtomicWriteError);
    EXPECT_EQ(read_bytes(path), "previous export");
}

TEST(ImportSafeSettings, RoundTripsAnExport) {
    ScratchFolder folder;
    export_safe_settings(folder / "prefs.json", export_sample());
    // Importing over a default record means that each non-default value in the result came from
    // the file, including the escaped theme, which must decode to the original UTF-8 bytes.
    EXPECT_EQ(import_safe_settings(folder / "prefs.json", AppSettings{}), export_sample());
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"prefs.json"});
}

// Wraps the argument unquoted, so it must be JSON text itself. Passing "[]" gives a document with
// the right schema but preferences of the wrong type, which the refusal table relies on.
std::string export_text(std::string_view preferences) {
    return R"({"schema": "kelvoro-safe-preferences-v1", "preferences": )" + std::string(preferences) + "}";
}

// The current record is the base for an import: only the theme is in the file, so the page, the
// window position and the symbols of `current` must all come through.
TEST(ImportSafeSettings, KeysTheFileLacksKeepTheirCurrentValues) {
    ScratchFolder folder;
    write_bytes(folder / "prefs.json", export_text(R"({"theme": "light"})"));
    AppSettings current = export_sample();
    current.last_page = 5;
    AppSettings expected = current;
    expected.theme = "light";
    EXPECT_EQ(import_safe_settings(folder / "prefs.json", current), expected);
}

// A key that is present but unusable does not fall back to the current value. The page goes from 5
// to the default 0, the provider from "finnhub" to "yahoo" and the position from 10 to none. In
// the symbol list only the bad entry is dropped, and "ibm" is upper-cased.
TEST(ImportSafeSettings, AValueFailingItsRuleBecomesTheDefault) {
    ScratchFolder folder;
    write_bytes(folder / "prefs.json",
                export_text(R"({"last_page": "soon", "default_provider": "alpaca", "window_x": "left",
                    "api_key": "abcdefgh", "unknown": {"token": "abcdefgh"}, "recent_symbols": [{"token": "x"}, "ibm"]})"));
    AppSettings current;
    current.last_page = 5;
    current.default_provider = "finnhub";
    current.window_x = 10;
    AppSettings expected;
    expected.recent_symbols = {"IBM"};
    EXPECT_EQ(import_safe_settings(folder / "prefs.json", current), expected);
}

// The merged record as a whole passes through the load rules, so even values that the file never
// mentions are repaired: page 12 is clamped to 8 and " light " is trimmed.
TEST(ImportSafeSettings, CurrentValuesPassTheLoadRulesToo) {
    ScratchFolder folder;
    write_bytes(folder / "prefs.json", export_text("{}"));
    AppSettings current;
    current.last_page = 12;
    current.theme = " light ";
    AppSettings expected;
    expected.last_page = 8;
    expected.theme = "light";
    EXPECT_EQ(import_safe_settings(folder / "prefs.json", current), expected);
}

struct ImportFailureCase {
    const char* name;
    std::string bytes;
    std::string_view message;
};

void PrintTo(const ImportFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportSafeSettingsFailure : public ::testing::TestWithParam<ImportFailureCase> {};

// Only std::invalid_argument is caught, so any other exception type fails the test. The whole
// message is compared, not just a part of it.
TEST_P(ImportSafeSettingsFailure, RefusesWithItsMessage) {
    ScratchFolder folder;
    write_bytes(folder / "prefs.json", GetParam().bytes);
    try {
        import_safe_settings(folder / "prefs.json", AppSettings{});
        FAIL() << "the import should have failed";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

// Blanks after a JSON document are allowed, so the padding changes the size and nothing else.
// `total` must be at least the length of the unpadded text, because the subtraction is unsigned.
std::string padded_export(std::size_t total) {
    std::string text = export_text(R"({"theme": "light"})");
    text += std::string(total - text.size(), ' ');
    return text;
}

// The messages follow the order of the checks: reading, size and parsing first, then the schema,
// then the preferences object. The schema must match exactly, so a single leading blank is refused
// although other texts are trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportSafeSettingsFailure,
    ::testing::Values(
        ImportFailureCase{"not_json", "{\"schema\": ", PREFERENCES_UNAVAILABLE_MESSAGE},
        ImportFailureCase{"not_utf8", export_text("{\"theme\": \"\xff\"}"), PREFERENCES_UNAVAILABLE_MESSAGE},
        ImportFailureCase{"empty", "", PREFERENCES_UNAVAILABLE_MESSAGE},
        ImportFailureCase{"over_one_mebibyte", padded_export(MAX_PREFERENCES_IMPORT_BYTES + 1),
                          PREFERENCES_UNAVAILABLE_MESSAGE},
        ImportFailureCase{"an_array", "[]", PREFERENCES_SCHEMA_MESSAGE},
        ImportFailureCase{"no_schema", R"({"preferences": {}})", PREFERENCES_SCHEMA_MESSAGE},
        ImportFailureCase{"other_schema", R"({"schema": "kelvoro-safe-preferences-v2", "preferences": {}})",
                          PREFERENCES_SCHEMA_MESSAGE},
        ImportFailureCase{"padded_schema", R"({"schema": " kelvoro-safe-preferences-v1", "preferences": {}})",
                          PREFERENCES_SCHEMA_MESSAGE},
        ImportFailureCase{"no_preferences", R"({"schema": "kelvoro-safe-preferences-v1"})",
                          PREFERENCES_MISSING_OBJECT_MESSAGE},
        ImportFailureCase{"preferences_not_an_object", export_text("[]"),
                          PREFERENCES_MISSING_OBJECT_MESSAGE}),
    [](const ::testing::TestParamInfo<ImportFailureCase>& case_info) {
        // GoogleTest builds the test's name from this, so case names must be unique and may hold
        // only letters, digits and underscores.
        return std::string(case_info.param.name);
    });

TEST(ImportSafeSettings, AMissingFileIsUnavailable) {
    // A missing file gives the same message as an unreadable one, whereas a load would quietly
    // return defaults.
    ScratchFolder folder;
    try {
        import_safe_settings(folder / "missing.json", AppSettings{});
        FAIL() << "the import should have failed";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), PREFERENCES_UNAVAILABLE_MESSAGE);
    }
}

// The size limit is inclusive. Together with the refusal of one byte more in the table above, this
// fixes the boundary from both sides.
TEST(ImportSafeSettings, AFileOfExactlyOneMebibyteIsRead) {
    ScratchFolder folder;
    write_bytes(folder / "prefs.json", padded_export(MAX_PREFERENCES_IMPORT_BYTES));
    AppSettings expected;
    expected.theme = "light";
    EXPECT_EQ(import_safe_settings(folder / "prefs.json", AppSettings{}), expected);
}

// ---- Vocabularies ---------------------------------------------------------------------------

TEST(ProviderMode, KeepsForcedModesOnly) {
    // Names are trimmed and lower-cased before the lookup. What is not on the list, including the
    // empty text, "alpaca" and "fred", falls back to "smart" rather than raising an error.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"yahoo", "yahoo"},
        {" Kraken ", "kraken"},
        {"FINNHUB", "finnhub"},
        {"coinpaprika", "coinpaprika"},
        {"twelve_data", "twelve_data"},
        {"alpha_vantage", "alpha_vantage"},
        {"coinbase_exchange", "coinbase_exchange"},
        {"smart", "smart"},
        {"", "smart"},
        {"alpaca", "smart"},
        {"fred", "smart"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(std::string(input));
        EXPECT_EQ(normalize_provider_mode(input), expected);
    }
}

TEST(LiveRefreshInterval, FollowsTheAllowedSet) {
    // The left side is JSON text, so "500.7" is a number that is cut to 500, while the quoted form
    // is text that must be a whole number and therefore gives 10000. Booleans also give the
    // default here, unlike last_page, where true counts as 1.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"500", 500},     {"1000", 1000},   {"10000", 10000},     {"30000", 30000}, {"750", 10000},
        {"\"500\"", 500}, {"500.7", 500},   {"\"500.7\"", 10000}, {"true", 10000},  {"false", 10000},
        {"null", 10000},  {"[500]", 10000}, {"-500", 10000},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(normalize_live_refresh_interval(json::parse(stored)), expected);
    }
    // A plain integer follows the same allowed set: 1000 is kept, and 2000 becomes the default
    // rather than the nearest allowed value.
    EXPECT_EQ(normalize_live_refresh_interval(std::int64_t{1000}), 1000);
    EXPECT_EQ(normalize_live_refresh_interval(std::int64_t{2000}), 10000);
}

} // namespace
} // namespace kelvoro::configuration
