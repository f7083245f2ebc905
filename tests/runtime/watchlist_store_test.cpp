/*
 * Checks a store that keeps named lists of ticker symbols in memory and writes the whole set to
 * one JSON file after a change. Each test works in its own scratch folder and looks at both sides:
 * what the store returns, and which bytes are on disk. A second store opened on the same path
 * shows what a restart would read. Files that cannot be understood are moved aside, files that
 * cannot be read are left alone and block changes, and oversized ones are cut after a full copy is
 * kept; a load notice reports each case.
 */
#include "app/watchlists/watchlist_store.h"

#include "app/models/errors.h"
#include "support/scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro::watchlists {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

// Keeps the store's order, which several tests compare to show where a list ends up.
std::vector<std::string> ids(const WatchlistStore& store) {
    std::vector<std::string> out;
    for (const auto& record : store.list()) {
        out.push_back(record.id);
    }
    return out;
}

TEST(WatchlistStore, MissingFileIsEmptyAndCreatesNothingUntilTheFirstChange) {
    ScratchFolder folder;
    const auto path = folder / "data" / "nested" / "watchlists.json";
    WatchlistStore store(path);
    EXPECT_TRUE(store.list().empty());
    // Opening the store already creates the missing parent folders; only the file itself waits for
    // the first change.
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(path));
    store.create("core", "Core");
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(WatchlistStore, WritesGoldenBytesWithEscapedNonAsciiTitles) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    WatchlistStore store(path);
    store.create("tech", "Caf\xC3\xA9 \xF0\x9F\x98\x80"); // "Café 😀"
    store.add_symbol("tech", "msft");
    store.add_symbol("tech", "aapl");
    store.create("empty", "Empty");
    EXPECT_EQ(read_bytes(path), "{\n"
                                "  \"watchlists\": [\n"
                                "    {\n"
                                "      \"id\": \"tech\",\n"
                                "      \"title\": \"Caf\\u00e9 \\ud83d\\ude00\",\n"
                                "      \"symbols\": [\n"
                                "        \"MSFT\",\n"
                                "        \"AAPL\"\n"
                                "      ]\n"
                                "    },\n"
                                "    {\n"
                                "      \"id\": \"empty\",\n"
                                "      \"title\": \"Empty\",\n"
                                "      \"symbols\": []\n"
                                "    }\n"
                                "  ]\n"
                                "}");
    // A fresh store reads the escapes back into the same UTF-8 bytes, so nothing is lost in a
    // round trip.
    WatchlistStore again(path);
    ASSERT_EQ(again.list().size(), 2u);
    EXPECT_EQ(again.list()[0].title, "Caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(again.list(), store.list());
}

TEST(WatchlistStore, EmptyStoreIsWrittenWithAnEmptyArray) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    WatchlistStore store(path);
    store.create("a", "A");
    // Removing the last list leaves a file with an empty array; the file is not deleted.
    store.remove("a");
    EXPECT_EQ(read_bytes(path), "{\n  \"watchlists\": []\n}");
}

TEST(WatchlistStore, CreateOfAStoredIdIsRefusedAndLeavesTheFile) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    WatchlistStore store(path);
    store.create("core", "Core");
    const std::string before = read_bytes(path);
    // Caught by hand rather than with EXPECT_THROW because the message is checked too. The fixed
    // text names the id that was asked for.
    try {
        store.create("core", "Other");
        FAIL() << "expected ValidationError";
    } catch (const models::ValidationError& error) {
        EXPECT_STREQ(error.what(), "Watchlist 'core' already exists.");
    }
    // Together with the title check below this shows that the refusal came before both the write
    // and the change in memory.
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(store.list()[0].title, "Core");
}

TEST(WatchlistStore, UnknownIdsAreRefusedWithTheNotFoundText) {
    ScratchFolder folder;
    WatchlistStore store(folder / "watchlists.json");
    // The four calls that need an existing list. They share one store, so a call that created the
    // list by accident would make a later one succeed.
    const std::vector<std::function<void()>> calls = {
        [&] { store.rename("nope", "X"); },
        [&] { store.remove("nope"); },
        [&] { store.add_symbol("nope", "AAPL"); },
        [&] { store.remove_symbol("nope", "AAPL"); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        try {
            calls[i]();
            // ADD_FAILURE lets the remaining calls run, where FAIL would leave the test at the
            // first one.
            ADD_FAILURE() << "expected ValidationError";
        } catch (const models::ValidationError& error) {
            EXPECT_STREQ(error.what(), "Watchlist 'nope' not found.");
        }
    }
    // A refused change writes nothing, so the file has still not been created.
    EXPECT_FALSE(std::filesystem::exists(folder / "watchlists.json"));
}

TEST(WatchlistStore, AddSymbolUpperCasesWithoutTrimmingAndSkipsDuplicates) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    WatchlistStore store(path);
    store.create("core", "Core");
    EXPECT_THAT(store.add_symbol("core", "msft").symbols, ElementsAre("MSFT"));
    // A duplicate writes nothing: a changed file proves otherwise.
    write_bytes(path, "sentinel");
    // The store compares with its lists in memory and does not read the file again, so the foreign
    // bytes neither disturb it nor get replaced.
    EXPECT_THAT(store.add_symbol("core", "MSFT").symbols, ElementsAre("MSFT"));
    EXPECT_EQ(read_bytes(path), "sentinel");
    // With its leading blank " SPY" is a symbol of its own. This call does change the list.
    EXPECT_THAT(store.add_symbol("core", " spy").symbols, ElementsAre("MSFT", " SPY"));
}

TEST(WatchlistStore, RemoveSymbolRemovesEveryOccurrenceAndWritesOnlyOnChange) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    // Written on a single line on purpose. The store writes with line breaks, so a newline in the
    // file later tells that the store has rewritten it.
    write_bytes(path, R"({"watchlists":[{"id":"a","title":"A","symbols":["AAPL","x","AAPL","MSFT"]}]})");
    WatchlistStore store(path);
    // Returns the unchanged list for a symbol that is not there; this is no error, unlike an
    // unknown list id.
    EXPECT_THAT(store.remove_symbol("a", "tsla").symbols, ElementsAre("AAPL", "x", "AAPL", "MSFT"));
    EXPECT_THAT(read_bytes(path), HasSubstr("\"x\"")); // untouched file
    EXPECT_THAT(read_bytes(path), Not(HasSubstr("\n")));
    // A hand-written lower-case symbol cannot be removed: the argument is upper-cased.
    EXPECT_THAT(store.remove_symbol("a", "x").symbols, ElementsAre("AAPL", "x", "AAPL", "MSFT"));
    // "aapl" is upper-cased to "AAPL" and both occurrences go in one call, while the order of the
    // others stays.
    EXPECT_THAT(store.remove_symbol("a", "aapl").symbols, ElementsAre("x", "MSFT"));
    EXPECT_THAT(read_bytes(path), HasSubstr("\n"));
    EXPECT_THAT(WatchlistStore(path).list()[0].symbols, ElementsAre("x", "MSFT"));
}

TEST(WatchlistStore, RenameAlwaysWritesAndKeepsPositionAndSymbols) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    WatchlistStore store(path);
    store.create("a", "A");
    store.create("b", "B");
    store.add_symbol("a", "AAPL");
    write_bytes(path, "sentinel");
    // The new title equals the old one, yet the file is written; the sentinel bytes would still be
    // there otherwise. Other tests rely on this to force a write without changing anything.
    const WatchlistRecord& renamed = store.rename("a", "A");
    EXPECT_EQ(renamed, (WatchlistRecord{"a", "A", {"AAPL"}}));
    EXPECT_NE(read_bytes(path), "sentinel");
    store.rename("a", "Alpha");
    // A rename changes the title in place and does not move the list to the end.
    EXPECT_THAT(ids(store), ElementsAre("a", "b"));
    EXPECT_EQ(WatchlistStore(path).list()[0], (WatchlistRecord{"a", "Alpha", {"AAPL"}}));
}

TEST(WatchlistStore, DeleteThenCreatePutsTheListAtTheEnd) {
    ScratchFolder folder;
    WatchlistStore store(folder / "watchlists.json");
    store.create("a", "A");
    store.create("b", "B");
    store.remove("a");
    // Nothing of the removed list is remembered: the same id counts as new and goes behind "b",
    // and the file keeps that order.
    store.create("a", "A again");
    EXPECT_THAT(ids(store), ElementsAre("b", "a"));
    EXPECT_THAT(ids(WatchlistStore(folder / "watchlists.json")), ElementsAre("b", "a"));
}

TEST(WatchlistStore, ReadsValuesAsTheyStandAndRepeatedIdsInPlace) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    write_bytes(path, R"({"watchlists":[
        {"id":" a ","title":"First","symbols":["aapl","aapl"],"extra":1},
        {"id":"b","title":"B"},
        {"id":" a ","title":"Second","symbols":["MSFT"]}],"other":true})");
    WatchlistStore store(path);
    // Three elements with two different ids give two lists. The repeated " a " keeps the place of
    // the first and takes title and symbols from the last; the symbols are replaced, not joined.
    // The blanks in the id stay, and "b" without symbols gets an empty list.
    ASSERT_EQ(store.list().size(), 2u);
    EXPECT_EQ(store.list()[0], (WatchlistRecord{" a ", "Second", {"MSFT"}}));
    EXPECT_EQ(store.list()[1], (WatchlistRecord{"b", "B", {}}));
    // The same title again, used just to make the store write.
    store.rename("b", "B");
    // Unknown keys vanish at the next write.
    EXPECT_THAT(read_bytes(path), Not(HasSubstr("extra")));
    EXPECT_THAT(read_bytes(path), Not(HasSubstr("other")));
}

TEST(WatchlistStore, TopLevelWithoutListsKeyLoadsEmpty) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    write_bytes(path, R"({"something":[]})");
    // An object without the key is read as "no lists", whereas a key with the wrong type is
    // refused, as the table of bad files below shows.
    EXPECT_TRUE(WatchlistStore(path).list().empty());
}

// The bytes are a std::string because one of the rows contains a zero byte.
struct BadFile {
    const char* name;
    std::string bytes;
};

class WatchlistStoreRefuses : public ::testing::TestWithParam<BadFile> {};

// A fixed time makes the name of the moved file predictable: it ends in 20261217T110000Z.
const core::UtcTime NOW = *core::parse_iso_utc("2026-12-17T11:00:00+00:00");

// Not a watchlists file: the store starts empty, the file is moved aside byte for byte, and the
// notice names both paths but never the file's content.
TEST_P(WatchlistStoreRefuses, TheFileIsMovedAsideAndTheStoreStartsEmpty) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    write_bytes(path, GetParam().bytes);
    // The two empty arguments leave the write options and the read hook at their defaults; only
    // the time is set.
    WatchlistStore store(path, {}, {}, NOW);
    EXPECT_TRUE(store.list().empty());
    const auto kept = folder / "watchlists.json.unreadable-20261217T110000Z";
    // Compared byte for byte, so the user's data can still be rescued by hand from the moved file.
    EXPECT_EQ(read_bytes(kept), GetParam().bytes);
    // The old name is free afterwards, which the create at the end of this test needs.
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(store.load_notice());
    EXPECT_EQ(store.load_notice()->kind, WatchlistLoadNotice::Kind::kept_aside);
    EXPECT_EQ(store.load_notice()->kept, kept);
    EXPECT_FALSE(store.load_notice()->reason.empty());
    EXPECT_THAT(store.load_notice()->reason, Not(HasSubstr("SECRETSYMBOL")));
    // The strict reading names the file and the fault, never the content.
    try {
        // parse throws where the constructor recovers. Both go through the same rules, as the
        // equal fault text at the end of this block shows.
        WatchlistStore::parse(path, GetParam().bytes);
        ADD_FAILURE() << "the strict reading accepted it";
    } catch (const InvalidWatchlistFile& error) {
        EXPECT_THAT(std::string(error.what()), HasSubstr(path.string()));
        EXPECT_THAT(std::string(error.what()), HasSubstr(error.fault()));
        EXPECT_THAT(std::string(error.what()), Not(HasSubstr("SECRETSYMBOL")));
        EXPECT_EQ(error.fault(), store.load_notice()->reason);
    }
    // A new list starts a new file; the kept one stays as it was.
    store.create("core", "Core");
    EXPECT_EQ(read_bytes(kept), GetParam().bytes);
    // The next start reads the new file normally, with the one list just created.
    EXPECT_EQ(WatchlistStore(path).list().size(), 1u);
}

// SECRETSYMBOL marks the rows that hold content which could leak into a message. RandomBytes
// passes its length, 16, because its second byte is zero and a plain C string would end there. The
// lambda uses the row names as test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, WatchlistStoreRefuses,
    ::testing::Values(
        BadFile{"NotJson", R"({"watchlists":[{"id":"SECRETSYMBOL")"},
        BadFile{"InvalidUtf8", "{\"watchlists\":[{\"id\":\"SECRETSYMBOL\xff\",\"title\":\"t\"}]}"},
        BadFile{"ByteOrderMark", "\xEF\xBB\xBF{\"watchlists\":[]}"},
        BadFile{"TopLevelArray", R"(["SECRETSYMBOL"])"},
        BadFile{"ElementNotObject", R"({"watchlists":["SECRETSYMBOL"]})"},
        BadFile{"MissingTitle", R"({"watchlists":[{"id":"SECRETSYMBOL"}]})"},
        BadFile{"MissingId", R"({"watchlists":[{"title":"SECRETSYMBOL"}]})"},
        BadFile{"ListsNotArray", R"({"watchlists":{"id":"SECRETSYMBOL"}})"},
        BadFile{"SymbolsNotArray", R"({"watchlists":[{"id":"a","title":"t","symbols":"SECRETSYMBOL"}]})"},
        BadFile{"SymbolNotText", R"({"watchlists":[{"id":"a","title":"t","symbols":["SECRETSYMBOL",1]}]})"},
        BadFile{"IdNotText", R"({"watchlists":[{"id":7,"title":"SECRETSYMBOL"}]})"},
        BadFile{"Truncated", "{\n  \"watchlists\": [\n    {\n      \"id\": \"SECRETSYMBOL\",\n      \"ti"},
        BadFile{"Empty", ""},
        BadFile{"RandomBytes", std::string("\x93\x00SECRETSYMBOL\xfe\x01", 16)},
        BadFile{"TitleNotText", R"({"watchlists":[{"id":"a","title":["SECRETSYMBOL"]}]})"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(WatchlistStore, FailedWriteKeepsTheOldFileAndTheChangeInMemory) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    // The hook below captures this by reference, so the test can switch the failure on after the
    // store has been built.
    bool fail = false;
    core::AtomicWriteOptions options;
    // Takes the place of the system write. It returns the number of bytes written, or -1 with
    // errno set, just as write itself does.
    options.write_hook = [&](int fd, const char* data, std::size_t size) -> std::ptrdiff_t {
        if (fail) {
            // Half of the bytes land, then the disk is full.
            const std::size_t half = size / 2;
            if (half > 0 && ::write(fd, data, half) < 0) {
                return -1;
            }
            // The failure happens once; the rename at the end of the test has to succeed through
            // the same hook.
            fail = false;
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    WatchlistStore store(path, options);
    store.create("a", "A");
    store.add_symbol("a", "AAPL");
    const std::string before = read_bytes(path);
    fail = true;
    EXPECT_THROW(store.add_symbol("a", "MSFT"), core::AtomicWriteError);
    // The half-written bytes never reached the real name, so the last good file is complete.
    EXPECT_EQ(read_bytes(path), before);
    // The unfinished temporary file has been cleaned up as well.
    EXPECT_THAT(testing::entry_names(folder.path()), ElementsAre("watchlists.json"));
    // Memory is now ahead of the disk: the call threw, but the symbol is in the list. A caller
    // that catches the error must not assume that the change was undone.
    EXPECT_THAT(store.list()[0].symbols, ElementsAre("AAPL", "MSFT"));
    // Each write contains the whole set, so the next successful one also brings the earlier change
    // to disk.
    store.rename("a", "A");
    EXPECT_THAT(WatchlistStore(path).list()[0].symbols, ElementsAre("AAPL", "MSFT"));
}

TEST(WatchlistStore, AFolderAtTheNameIsMovedAside) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    // A folder in place of the file is treated like an unusable file, not like one that may become
    // readable later.
    std::filesystem::create_directory(path);
    WatchlistStore store(path, {}, {}, NOW);
    EXPECT_TRUE(store.list().empty());
    ASSERT_TRUE(store.load_notice());
    EXPECT_EQ(store.load_notice()->kind, WatchlistLoadNotice::Kind::kept_aside);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "watchlists.json.unreadable-20261217T110000Z"));
    // The folder no longer occupies the name, so the first write succeeds.
    EXPECT_NO_THROW(store.create("a", "A"));
}

// Unreadable for a reason that may pass, or a link: left as it is, no lists, every change refused
// before it touches memory, and the notice carries the system's own reason.
TEST(WatchlistStore, AFileThatCannotBeReadIsLeftAloneAndChangesAreRefused) {
    // error is what the read hook reports, with 0 meaning that it reports no failure. The link row
    // uses 0, so its refusal comes from the link itself.
    struct Case {
        const char* name;
        int error;
        bool link;
        WatchlistLoadNotice::Kind kind;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"permission", EACCES, false, WatchlistLoadNotice::Kind::unreadable, "Permission denied"},
        {"input/output", EIO, false, WatchlistLoadNotice::Kind::unreadable, "Input/output error"},
        {"link", 0, true, WatchlistLoadNotice::Kind::link, "is a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const auto path = folder / "watchlists.json";
        const std::string lists = R"({"watchlists":[{"id":"a","title":"A","symbols":["AAPL"]}]})";
        // Where the bytes really are: the file itself, or the target outside the expected name
        // when path is a link.
        auto content = path;
        if (c.link) {
            content = folder / "outside.json";
            write_bytes(content, lists);
            std::filesystem::create_symlink(content, path);
        } else {
            write_bytes(path, lists);
        }
        WatchlistStore store(path, {}, [&](const std::filesystem::path&) { return c.error; }, NOW);
        EXPECT_TRUE(store.list().empty());
        ASSERT_TRUE(store.load_notice());
        EXPECT_EQ(store.load_notice()->kind, c.kind);
        // Nothing was moved, so there is no second path to report.
        EXPECT_EQ(store.load_notice()->kept, std::nullopt);
        EXPECT_THAT(store.load_notice()->reason, HasSubstr(c.reason));
        // Writing an empty store over a file that merely could not be read would destroy lists
        // that may be readable at the next start.
        EXPECT_THROW(store.create("b", "B"), WatchlistWritesRefused);
        EXPECT_TRUE(store.list().empty());
        EXPECT_EQ(read_bytes(content), lists);
        EXPECT_EQ(std::filesystem::is_symlink(path), c.link);
        // Counts the folder's entries: link and target for the link row, otherwise one file. A
        // copy or temporary file left behind would raise the number.
        EXPECT_EQ(testing::entry_names(folder.path()).size(), c.link ? 2u : 1u);
    }
}

TEST(WatchlistStore, AReadOnlyFileIsReportedNotReplaced) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    WatchlistStore store(path);
    store.create("a", "A");
    const std::string before = read_bytes(path);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // Replacing a file by rename asks for write permission on the folder, not on the file, so the
    // refusal has to come from looking at the file's own mode.
    EXPECT_THROW(store.add_symbol("a", "MSFT"), core::AtomicWriteError);
    EXPECT_EQ(read_bytes(path), before);
}

TEST(WatchlistStore, ListsBeyondTheBoundsAreCutAndTheWholeFileIsKept) {
    struct Case {
        const char* name;
        std::size_t lists;
        std::size_t symbols;
        bool over;
    };
    // Each bound is tested at its value and one above it. Reaching a bound exactly is allowed and
    // leaves no notice.
    const std::vector<Case> cases{
        {"at the bounds", MAX_WATCHLISTS, 3, false},
        {"one list too many", MAX_WATCHLISTS + 1, 1, true},
        {"one symbol too many", 1, MAX_WATCHLIST_SYMBOLS + 1, true},
        {"a symbol list at the bound", 2, MAX_WATCHLIST_SYMBOLS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WatchlistRecord> records;
        for (std::size_t i = 0; i < c.lists; ++i) {
            WatchlistRecord record{"list-" + std::to_string(i), "List " + std::to_string(i), {}};
            for (std::size_t j = 0; j < c.symbols; ++j)
                record.symbols.push_back("S" + std::to_string(j));
            records.push_back(std::move(record));
        }
        ScratchFolder folder;
        const auto path = folder / "watchlists.json";
        // Uses the store's own writer, so the file differs from a normal one only in size and the
        // untouched case can be compared byte for byte.
        const std::string whole = WatchlistStore::serialize(records);
        write_bytes(path, whole);
        WatchlistStore store(path, {}, {}, NOW);
        const std::size_t lists = std::min(c.lists, MAX_WATCHLISTS);
        ASSERT_EQ(store.list().size(), lists);
        EXPECT_EQ(store.list().front().symbols.size(), std::min(c.symbols, MAX_WATCHLIST_SYMBOLS));
        // The last remaining id is the one at position lists - 1, so the surplus is cut from the
        // end and the first lists survive.
        EXPECT_EQ(store.list().back().id, "list-" + std::to_string(lists - 1));
        // Within the bounds loading does not write, and the file stays exactly as it was.
        if (!c.over) {
            EXPECT_EQ(store.load_notice(), std::nullopt);
            EXPECT_EQ(read_bytes(path), whole);
            continue;
        }
        ASSERT_TRUE(store.load_notice());
        EXPECT_EQ(store.load_notice()->kind, WatchlistLoadNotice::Kind::over_bound);
        // The name says "oversized" instead of "unreadable": this file was understood, and it
        // holds what was cut away.
        const auto kept = folder / "watchlists.json.oversized-20261217T110000Z";
        EXPECT_EQ(store.load_notice()->kept, kept);
        EXPECT_EQ(read_bytes(kept), whole);
        // The bounded lists are in place, so the next start reads them without a word.
        EXPECT_EQ(read_bytes(path), WatchlistStore::serialize(store.list()));
        EXPECT_EQ(WatchlistStore(path).load_notice(), std::nullopt);
    }
}

TEST(WatchlistStore, RepeatedIdsBeyondTheListBoundStillReplaceInPlace) {
    std::string text = R"({"watchlists":[)";
    for (std::size_t i = 0; i < MAX_WATCHLISTS; ++i)
        text += R"({"id":"l)" + std::to_string(i) + R"(","title":"T"},)";
    // The element after the last allowed one repeats the first id. There are MAX_WATCHLISTS + 1
    // elements but just MAX_WATCHLISTS different ids, so the bound must count ids.
    text += R"({"id":"l0","title":"Again","symbols":["X"]}]})";
    // Starts as true so that the check below also proves that parse sets the flag when nothing was
    // cut.
    bool over = true;
    // The text is passed in directly; the first argument is the name for error messages, and no
    // such file has to exist.
    const auto records = WatchlistStore::parse("watchlists.json", text, &over);
    EXPECT_FALSE(over);
    ASSERT_EQ(records.size(), MAX_WATCHLISTS);
    EXPECT_EQ(records.front().title, "Again");
    EXPECT_THAT(records.front().symbols, ElementsAre("X"));
}

TEST(WatchlistStore, FromPathBuildsTheSameStore) {
    ScratchFolder folder;
    const auto path = folder / "watchlists.json";
    write_bytes(path, R"({"watchlists":[{"id":"a","title":"A","symbols":["X"]}]})");
    // Equal contents from two separate loads, as neither construction changes a valid file.
    EXPECT_EQ(WatchlistStore::from_path(path).list(), WatchlistStore(path).list());
    EXPECT_EQ(WatchlistStore::from_path(path).file_path(), path);
}

} // namespace
} // namespace kelvoro::watchlists
