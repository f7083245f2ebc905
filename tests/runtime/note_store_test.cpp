/*
 * Exercises NoteStore against real files in a scratch folder, with the clock, the id bytes and,
 * where a failure is wanted, the read or write step under the test's control. A Fixture owns the
 * folder, clock and random source, and make() builds a store on them, so stamps and ids come out
 * as known literals. Many tests write raw bytes first, build the store, which reads them at
 * construction, then change notes and compare both the notes in memory and the bytes on disk. A
 * reload() in between shows what really reached the file.
 */
#include "app/notes/note_store.h"

#include "support/fake_clock.h"
#include "support/scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro::notes {
namespace {

using ::testing::ElementsAre;
using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

// Counts up from a start byte, so each id is distinct and predictable.
class CountingRandom final : public RandomSource {
public:
    // Only the last byte changes, so the ids made from these bytes read
    // abababab-abab-4bab-abab-ababababab00, then the same ending in 01. Setting the version turns
    // byte 6 from ab into 4b, while byte 8 already starts with the variant bits 10 and stays ab.
    // The counter is one byte wide, so the ids repeat after 256 draws.
    std::array<std::uint8_t, 16> bytes16() override {
        std::array<std::uint8_t, 16> out{};
        out.fill(0xAB);
        out[15] = _next++;
        return out;
    }

private:
    std::uint8_t _next = 0;
};

// Offset zero is 2026-06-09T10:13:20 UTC, the moment spelled out in the expected stamps and in the
// name of a file moved aside. Changing the base breaks those literals.
core::UtcTime at(int seconds, int micros = 0) {
    return core::UtcTime{std::chrono::seconds(1'781'000'000 + seconds) + std::chrono::microseconds(micros)};
}

struct Fixture {
    // Must stay ahead of path, which is built from it, because members are initialised in the
    // order they are declared.
    ScratchFolder folder;
    // Held by pointer and shared with the store, so a test can move the time while the store is
    // alive.
    std::shared_ptr<fakes::FakeUtcClock> clock = std::make_shared<fakes::FakeUtcClock>(at(0));
    std::shared_ptr<CountingRandom> random = std::make_shared<CountingRandom>();
    std::filesystem::path path = folder / "data" / "notes.json";

    // Creates the data folder but not notes.json, so a test starts with no file unless it writes
    // one itself.
    Fixture() { std::filesystem::create_directories(path.parent_path()); }

    // The last option, left empty here, is the read hook. The test of files that cannot be read
    // builds its options by hand to fill it in.
    NoteStore make(core::AtomicWriteOptions write_options = {}) {
        return NoteStore(path, NoteStoreOptions{clock, random, std::move(write_options), {}});
    }
    // Reads the clock at the time of the call, so it matches a note's stamp only while the clock
    // has not moved since that stamp was made.
    std::string stamp() const { return core::to_iso(clock->now()); }
};

// All ones and all zeros show which bits are forced in either direction. Byte 6 becomes 4f or 40,
// since its high half is the version 4, and byte 8 becomes bf or 80, since its top two bits are
// fixed at 10. The remaining bits pass through.
TEST(Uuid4Text, SetsVersionAndVariantInLowerCase) {
    std::array<std::uint8_t, 16> bytes{};
    bytes.fill(0xFF);
    EXPECT_EQ(uuid4_text(bytes), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    bytes.fill(0x00);
    EXPECT_EQ(uuid4_text(bytes), "00000000-0000-4000-8000-000000000000");
}

TEST(SystemRandomSource, GivesDistinctIds) {
    SystemRandomSource source;
    // A set drops duplicates, so its size equals the number of draws only if no id came twice.
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        seen.insert(uuid4_text(source.bytes16()));
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(NoteStore, AMissingFileReadsAsNoNotesAndIsNotCreated) {
    Fixture f;
    EXPECT_TRUE(f.make().notes().empty());
    EXPECT_FALSE(std::filesystem::exists(f.path));
}

// A file that was read but is no notes file: moved aside whole under a time-stamped name, the
// store starts empty, and the next save starts a new file without touching the kept one.
TEST(NoteStore, ADamagedFileIsMovedAsideWholeAndNeverOverwritten) {
    // The random bytes begin with a zero byte, so that string is built with an explicit length of
    // 12; without it the text would end before its first character.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"truncated, earlier text readable",
         "{\"notes\": [{\"id\": \"a\", \"symbol\": \"AAPL\", \"text\": \"thesis kept for years\"}, {\"id\""},
        {"not an object", "[]"},
        {"notes not an array", "{\"notes\": {}}"},
        {"no notes key", "{}"},
        {"byte order mark", "\xEF\xBB\xBF{\"notes\":[]}"},
        {"not UTF-8", "{\"notes\":[{\"text\":\"\xff\"}]}"},
        {"empty", ""},
        {"random bytes", std::string("\x00\x9c\xfe\x12 binary\x7f", 12)},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        Fixture f;
        write_bytes(f.path, bytes);
        NoteStore store = f.make();
        EXPECT_TRUE(store.notes().empty());
        // The stamp in the name is the fixture's start time in UTC, 10:13:20, written without
        // separators.
        const std::filesystem::path kept = f.path.parent_path() / "notes.json.unreadable-20260609T101320Z";
        EXPECT_EQ(store.kept_aside(), kept);
        EXPECT_EQ(store.read_problem(), std::nullopt);
        EXPECT_EQ(read_bytes(kept), bytes);
        EXPECT_FALSE(std::filesystem::exists(f.path));
        // The first save after the move has to create notes.json afresh; the kept file is compared
        // again afterwards to show that the save did not reach it.
        store.add("MSFT", "new");
        EXPECT_EQ(read_bytes(kept), bytes);
        // This read finds a good file, yet kept_aside() must still name the earlier one: a
        // successful reload does not clear the notice.
        store.reload();
        EXPECT_EQ(store.notes().size(), 1u);
        EXPECT_EQ(store.kept_aside(), kept) << "said until the end of the run";
    }
}

TEST(NoteStore, AFolderAtTheNameIsMovedAsideAndDoesNotStopTheStore) {
    Fixture f;
    std::filesystem::create_directory(f.path);
    // Content inside the folder shows that it was moved whole and not emptied or replaced by a new
    // one.
    write_bytes(f.path / "inside", "x");
    NoteStore store = f.make();
    ASSERT_TRUE(store.kept_aside());
    EXPECT_EQ(read_bytes(*store.kept_aside() / "inside"), "x");
    EXPECT_NO_THROW(store.add("AAPL", "after"));
    // The name is free again after the move, so the save can put an ordinary file where the folder
    // stood.
    EXPECT_TRUE(std::filesystem::is_regular_file(f.path));
}

// A file that cannot be read for a reason that may pass, or a link: left exactly as it is, and
// every change is refused with the reason until a reload reads it again.
TEST(NoteStore, AFileThatCannotBeReadIsNeverReplaced) {
    struct Case {
        const char* name;
        // An errno value that the read hook returns; 0 lets the read go ahead, so in the link case
        // the refusal comes from the link itself.
        int error;
        bool link;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"permission", EACCES, false, "(Permission denied)"},
        {"input/output", EIO, false, "(Input/output error)"},
        {"link", 0, true, "is a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const std::string earlier = "{\"notes\": [{\"id\": \"a\", \"symbol\": \"AAPL\", \"text\": \"earlier\"}]}";
        // Where the bytes really live: the file itself, or the link's target outside the data
        // folder. The later comparison reads this path, so a write through the link would be
        // noticed.
        std::filesystem::path content = f.path;
        if (c.link) {
            content = f.folder / "outside.json";
            write_bytes(content, earlier);
            std::filesystem::create_symlink(content, f.path);
        } else {
            write_bytes(f.path, earlier);
        }
        int fail_with = c.error;
        // The hook captures fail_with by reference, so setting it to 0 further down makes the next
        // read succeed without building a new store.
        NoteStoreOptions options{f.clock, f.random, {}, [&](const std::filesystem::path&) { return fail_with; }};
        NoteStore store(f.path, options);
        EXPECT_TRUE(store.notes().empty());
        // Nothing is moved aside here, unlike for a damaged file: the content may be perfectly
        // good and only out of reach for now.
        EXPECT_EQ(store.kept_aside(), std::nullopt);
        ASSERT_TRUE(store.read_problem());
        EXPECT_THAT(*store.read_problem(), ::testing::HasSubstr(c.reason));
        EXPECT_THAT(*store.read_problem(), ::testing::HasSubstr(f.path.string()));
        // The exception must carry the same words as read_problem(), so the reason is the same
        // whether it is asked for or met on a save.
        try {
            store.add("MSFT", "would replace the earlier notes");
            ADD_FAILURE() << "the save went through";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), *store.read_problem());
        }
        EXPECT_TRUE(store.notes().empty()) << "refused before memory changed";
        // The id is in the file but not in memory. An unknown id normally makes remove() return
        // false, so the throw shows that the read problem is checked before the lookup.
        EXPECT_THROW(store.remove("a"), std::runtime_error);
        EXPECT_EQ(read_bytes(content), earlier);
        EXPECT_EQ(std::filesystem::is_symlink(f.path), c.link);
        // Neither a temporary file nor a moved copy may be left beside the original.
        EXPECT_THAT(testing::entry_names(f.path.parent_path()), ElementsAre("notes.json"));
        if (!c.link) {
            // Once it reads again, the notes are back and saves go through.
            fail_with = 0;
            store.reload();
            EXPECT_EQ(store.read_problem(), std::nullopt);
            ASSERT_EQ(store.notes().size(), 1u);
            store.add("MSFT", "second");
            store.reload();
            EXPECT_EQ(store.notes().size(), 2u);
        }
    }
}

TEST(NoteStore, AReadOnlyFileIsReportedNotReplaced) {
    Fixture f;
    NoteStore store = f.make();
    store.add("AAPL", "kept");
    const std::string before = read_bytes(f.path);
    // On POSIX, renaming a new file over this one needs write permission on the folder, not on the
    // file, so the file's own mode has to be respected for the save to be refused.
    ASSERT_EQ(::chmod(f.path.c_str(), 0444), 0);
    EXPECT_THROW(store.add("MSFT", "refused"), core::AtomicWriteError);
    EXPECT_EQ(read_bytes(f.path), before);
}

TEST(NoteStore, AddWritesGoldenBytesWithEscapes) {
    Fixture f;
    NoteStore store = f.make();
    // A part of a second is printed with six digits, so 120000 microseconds appear as .120000; a
    // whole second has no fraction at all.
    f.clock->set(at(0, 120000));
    const Note note = store.add("aapl", "Caf\xC3\xA9 \xF0\x9F\x98\x80\nline");
    EXPECT_EQ(note.id, "abababab-abab-4bab-abab-ababababab00");
    EXPECT_EQ(note.created_at, "2026-06-09T10:13:20.120000+00:00");
    EXPECT_EQ(read_bytes(f.path), "{\n"
                                  "  \"notes\": [\n"
                                  "    {\n"
                                  "      \"id\": \"abababab-abab-4bab-abab-ababababab00\",\n"
                                  "      \"symbol\": \"AAPL\",\n"
                                  "      \"text\": \"Caf\\u00e9 \\ud83d\\ude00\\nline\",\n"
                                  "      \"created_at\": \"2026-06-09T10:13:20.120000+00:00\",\n"
                                  "      \"category\": \"Research Notes\",\n"
                                  "      \"modified_at\": \"2026-06-09T10:13:20.120000+00:00\"\n"
                                  "    }\n"
                                  "  ]\n"
                                  "}");
    store.reload();
    ASSERT_EQ(store.notes().size(), 1u);
    EXPECT_EQ(store.notes()[0], note);
}

TEST(NoteStore, AddThenGetGivesEqualValuesWithEqualStamps) {
    Fixture f;
    NoteStore store = f.make();
    const Note note = store.add(" msft", "body", "Trades");
    // add() upper-cases the symbol but keeps the leading space, whereas reading a file also trims
    // it, as the "  brk.b " case below shows.
    EXPECT_EQ(note.symbol, " MSFT");
    EXPECT_EQ(note.category, "Trades");
    EXPECT_EQ(note.modified_at, note.created_at);
    EXPECT_EQ(note.created_at, "2026-06-09T10:13:20+00:00");
    EXPECT_EQ(store.get(note.id), note);
    EXPECT_EQ(store.get("absent"), std::nullopt);
}

TEST(NoteStore, UpdateKeepsCreationAndPositionAndMovesToTheFront) {
    Fixture f;
    NoteStore store = f.make();
    const Note first = store.add("AAPL", "one");
    // The steps in time give three different stamps: first at 0 s, second at 1 s, the update at 2
    // s. Without them the listing order at the end would prove nothing.
    f.clock->advance(std::chrono::seconds(1));
    const Note second = store.add("AAPL", "two");
    f.clock->advance(std::chrono::seconds(1));
    const Note updated = store.update(first.id, "tsla", "changed", "Ideas");
    EXPECT_EQ(updated.id, first.id);
    EXPECT_EQ(updated.created_at, first.created_at);
    EXPECT_EQ(updated.symbol, "TSLA");
    EXPECT_EQ(updated.modified_at, f.stamp());
    // notes() keeps the order of the file, so the changed note stays at index 0. list_for() sorts
    // by change time and puts it first because 2 s is later than 1 s.
    EXPECT_EQ(store.notes()[0], updated);
    EXPECT_EQ(store.notes()[1], second);
    const auto listed = store.list_for();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, first.id);
}

TEST(NoteStore, UpdateOfAnUnknownIdFailsCarryingTheIdAndChangesNothing) {
    Fixture f;
    NoteStore store = f.make();
    store.add("AAPL", "one");
    const std::string before = read_bytes(f.path);
    try {
        store.update("missing-id", "X", "t", "c");
        // FAIL ends the test at once, so the comparison of the file below runs only after the
        // expected error.
        FAIL() << "expected NoteNotFoundError";
    } catch (const NoteNotFoundError& error) {
        EXPECT_EQ(error.note_id(), "missing-id");
        EXPECT_THAT(error.what(), ::testing::HasSubstr("missing-id"));
    }
    EXPECT_EQ(read_bytes(f.path), before);
}

TEST(NoteStore, DeleteRemovesEveryCopyAndWritesOnlyWhenSomethingWent) {
    Fixture f;
    // The file is written on one line on purpose. A save would lay it out with line breaks, so the
    // missing newline after remove("absent") proves that nothing was written.
    write_bytes(f.path, R"({"notes":[{"id":"x","text":"a"},{"id":"y","text":"b"},{"id":"x","text":"c"}]})");
    NoteStore store = f.make();
    EXPECT_FALSE(store.remove("absent"));
    EXPECT_EQ(read_bytes(f.path).front(), '{');
    EXPECT_EQ(read_bytes(f.path).find('\n'), std::string::npos);
    // Duplicate ids are kept on reading, and one call takes out both notes named x, leaving y
    // alone in memory and, after the reload, on disk.
    EXPECT_TRUE(store.remove("x"));
    ASSERT_EQ(store.notes().size(), 1u);
    EXPECT_EQ(store.notes()[0].id, "y");
    store.reload();
    ASSERT_EQ(store.notes().size(), 1u);
    EXPECT_EQ(store.notes()[0].text, "b");
}

struct FalsyCase {
    // Becomes the end of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    const char* json;
};

class NoteStoreFalsy : public ::testing::TestWithParam<FalsyCase> {};

// Puts the same JSON value in all six fields and expects what a missing field would give: a drawn
// id, empty symbol and text, the clock's time for both stamps and the default category.
TEST_P(NoteStoreFalsy, ValueCountsAsAbsent) {
    Fixture f;
    const std::string value = GetParam().json;
    write_bytes(f.path, "{\"notes\":[{\"id\":" + value + ",\"symbol\":" + value + ",\"text\":" + value +
                            ",\"created_at\":" + value + ",\"category\":" + value +
                            ",\"modified_at\":" + value + "}]}");
    NoteStore store = f.make();
    ASSERT_EQ(store.notes().size(), 1u);
    const Note& note = store.notes()[0];
    EXPECT_EQ(note.id, "abababab-abab-4bab-abab-ababababab00");
    EXPECT_EQ(note.symbol, "");
    EXPECT_EQ(note.text, "");
    EXPECT_EQ(note.created_at, f.stamp());
    EXPECT_EQ(note.category, "Research Notes");
    EXPECT_EQ(note.modified_at, f.stamp());
}

INSTANTIATE_TEST_SUITE_P(Values, NoteStoreFalsy,
                         ::testing::Values(FalsyCase{"Null", "null"}, FalsyCase{"EmptyText", "\"\""},
                                           FalsyCase{"Zero", "0"}, FalsyCase{"ZeroFraction", "0.0"},
                                           FalsyCase{"NegativeZero", "-0"}, FalsyCase{"False", "false"},
                                           FalsyCase{"EmptyArray", "[]"}, FalsyCase{"EmptyObject", "{}"}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The bare 7 is not an object and is skipped, without using up an id: the first note still ends in
// 00. Other values become text, so 12 gives "12", true gives "true", and arrays and objects are
// written with a space after commas and colons, keeping 2.50 as it was spelled.
TEST(NoteStore, MissingValuesAreMadeUpAndOtherValuesTakenAsText) {
    Fixture f;
    write_bytes(f.path, R"({"notes":[
        7,
        {"text":"only text"},
        {"id":12,"symbol":"  brk.b ","text":true,"created_at":"2020-01-01T00:00:00+00:00",
         "category":[1,"a"],"modified_at":{"k":2.50}}]})");
    NoteStore store = f.make();
    ASSERT_EQ(store.notes().size(), 2u);
    EXPECT_EQ(store.notes()[0], (Note{"abababab-abab-4bab-abab-ababababab00", "", "only text", f.stamp(),
                                      "Research Notes", f.stamp()}));
    EXPECT_EQ(store.notes()[1],
              (Note{"12", "BRK.B", "true", "2020-01-01T00:00:00+00:00", "[1, \"a\"]", "{\"k\": 2.50}"}));
    // Made-up values live in memory only: the next read makes them anew.
    f.clock->advance(std::chrono::seconds(5));
    store.reload();
    // Only the first note lacks an id, so each read draws one and the second read gets 01. The
    // file's first ten characters are still the compact ones, which shows that reading did not
    // save.
    EXPECT_EQ(store.notes()[0].id, "abababab-abab-4bab-abab-ababababab01");
    EXPECT_EQ(store.notes()[0].created_at, f.stamp());
    EXPECT_EQ(read_bytes(f.path).substr(0, 10), "{\"notes\":[");
}

// The sort key is modified_at, or created_at where that is missing. This gives b 3 January, c and
// d 2 January and a 1 January.
TEST(NoteStore, ListForFiltersExactlyAndSortsNewestFirstStably) {
    Fixture f;
    write_bytes(f.path, R"({"notes":[
        {"id":"a","symbol":"AAPL","text":"1","created_at":"2026-01-01T00:00:00+00:00","category":"Research Notes"},
        {"id":"b","symbol":"MSFT","text":"2","created_at":"2026-01-03T00:00:00+00:00","category":"Ideas"},
        {"id":"c","symbol":"AAPL","text":"3","created_at":"2026-01-01T00:00:00+00:00","modified_at":"2026-01-02T00:00:00+00:00"},
        {"id":"d","symbol":"AAPL","text":"4","created_at":"2026-01-02T00:00:00+00:00","category":"Ideas"}]})");
    NoteStore store = f.make();
    auto list_ids = [](const std::vector<Note>& notes) {
        std::vector<std::string> out;
        for (const Note& n : notes) {
            out.push_back(n.id);
        }
        return out;
    };
    // c and d share a stamp: they keep file order.
    EXPECT_THAT(list_ids(store.list_for()), ElementsAre("b", "c", "d", "a"));
    EXPECT_THAT(list_ids(store.list_for("", "")), ElementsAre("b", "c", "d", "a"));
    // The symbol asked for is upper-cased but not trimmed, so "aapl" matches and " AAPL" does not.
    // Categories must match to the letter.
    EXPECT_THAT(list_ids(store.list_for("aapl")), ElementsAre("c", "d", "a"));
    EXPECT_THAT(list_ids(store.list_for(" AAPL")), ElementsAre());
    EXPECT_THAT(list_ids(store.list_for(std::nullopt, "Ideas")), ElementsAre("b", "d"));
    EXPECT_THAT(list_ids(store.list_for("AAPL", "Ideas")), ElementsAre("d"));
    EXPECT_THAT(list_ids(store.list_for(std::nullopt, "ideas")), ElementsAre());
}

TEST(NoteStore, FailedWriteLeavesTheOldFileByteIdentical) {
    Fixture f;
    bool fail = false;
    core::AtomicWriteOptions options;
    // Behaves like write(2): returns the bytes written, or -1 with errno set. When told to fail it
    // first writes half the data, so the store faces a partly written file and not merely an
    // untouched one.
    options.write_hook = [&](int fd, const char* data, std::size_t size) -> std::ptrdiff_t {
        if (fail) {
            const std::size_t half = size / 2;
            if (half > 0 && ::write(fd, data, half) < 0) {
                return -1;
            }
            // Fails once only. A second attempt would succeed, so the exception below also shows
            // that this error is not retried.
            fail = false;
            // Set after the real write, which could itself change errno.
            errno = EIO;
            return -1;
        }
        return ::write(fd, data, size);
    };
    NoteStore store = f.make(options);
    store.add("AAPL", "kept");
    const std::string before = read_bytes(f.path);
    fail = true;
    EXPECT_THROW(store.add("MSFT", "lost on disk"), core::AtomicWriteError);
    EXPECT_EQ(read_bytes(f.path), before);
    // The half-written file must be gone too, not just kept away from notes.json.
    EXPECT_THAT(testing::entry_names(f.path.parent_path()), ElementsAre("notes.json"));
    EXPECT_EQ(store.notes().size(), 2u); // the change stays in memory until reload
    store.reload();
    EXPECT_EQ(store.notes().size(), 1u);
}

} // namespace
} // namespace kelvoro::notes
