/*
 * Exercises reading data files, setting bad ones aside, recognising the names those steps create,
 * and sweeping out leftover temporaries. Most tests build real entries in a scratch folder, call
 * one function, and then compare both its result and what is left on disk. Times are passed in or
 * stamped onto entries instead of being read from the clock, so names and ages come out the same
 * on each run. The name checks pair accepted names with near misses, because those recognisers
 * decide which files count as the program's own.
 */
#include "app/core/data_file.h"

#include "support/scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kelvoro::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::entry_names;
using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

// The result is dereferenced unchecked, so pass text that parses.
UtcTime at(std::string_view iso) { return *parse_iso_utc(iso); }

// Sets an entry's own modification time (a link's too) to `when`.
void set_mtime(const fs::path& path, UtcTime when) {
    // The arithmetic takes the count as microseconds: 1'500'000 splits into 1 second and
    // 500'000'000 nanoseconds. Times must lie at or after 1970, as a negative remainder is not a
    // valid nanosecond field.
    const auto micros = when.time_since_epoch().count();
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{micros / 1'000'000, (micros % 1'000'000) * 1000},
                               {micros / 1'000'000, (micros % 1'000'000) * 1000}};
    // Without the no-follow flag, stamping a link would change its target instead. A failed ASSERT
    // in this helper leaves the helper alone, and the calling test runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(DataFile, ReadSeesEachKindOfEntryWithoutFollowingLinks) {
    ScratchFolder folder;
    write_bytes(folder / "outside.json", "outside");
    write_bytes(folder / "file.json", "bytes");
    fs::create_directory(folder / "folder.json");
    fs::create_symlink(folder / "outside.json", folder / "link.json");
    // The target is not created, so a reader that followed the link would report it as missing
    // instead of as a link.
    fs::create_symlink(folder / "none", folder / "dangling.json");
    // Opening a pipe for reading normally waits for a writer. None exists here, so a reader that
    // opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    struct Case {
        const char* name;
        DataFileRead::Outcome outcome;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"missing.json", DataFileRead::Outcome::missing, ""},
        {"file.json", DataFileRead::Outcome::read, "bytes"},
        {"folder.json", DataFileRead::Outcome::not_a_file, ""},
        {"link.json", DataFileRead::Outcome::link, ""},
        {"dangling.json", DataFileRead::Outcome::link, ""},
        {"pipe.json", DataFileRead::Outcome::not_a_file, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DataFileRead read = read_data_file(folder / c.name);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.bytes, c.bytes);
        // Being missing, a link or not a file is an outcome of its own and must leave the error
        // code unset.
        EXPECT_FALSE(read.error);
    }
}

TEST(DataFile, AFailedReadCarriesTheSystemsOwnReason) {
    ScratchFolder folder;
    write_bytes(folder / "notes.json", "bytes");
    for (const int error : {EACCES, EIO, EPERM}) {
        SCOPED_TRACE(error);
        // The callback stands in for the system: the error number it returns becomes the result's
        // error, although the file itself is readable. That reaches EIO, which is hard to provoke
        // on a real disk.
        const DataFileRead read = read_data_file(folder / "notes.json", [&](const fs::path&) { return error; });
        EXPECT_EQ(read.outcome, DataFileRead::Outcome::failed);
        EXPECT_EQ(read.error, std::error_code(error, std::generic_category()));
        EXPECT_THAT(unreadable_data_file_message(folder / "notes.json", read.error),
                    ::testing::HasSubstr("(" + std::error_code(error, std::generic_category()).message() + ")"));
    }
    // Pins the wording for one code, so the comparison above cannot pass on two equally empty
    // messages.
    EXPECT_EQ(std::error_code(EACCES, std::generic_category()).message(), "Permission denied");
}

TEST(DataFile, KeptNamesAreTimeStampedAndNeverTaken) {
    // The fraction is cut, not rounded: 05:06:07.891 is stamped 050607, not 050608.
    EXPECT_EQ(kept_file_name("notes.json", UNREADABLE_TAG, at("2026-03-04T05:06:07.891+00:00")),
              "notes.json.unreadable-20260304T050607Z");
    ScratchFolder folder;
    const UtcTime now = at("2026-12-17T11:00:00+00:00");
    // The same `now` each round forces a name clash, and each kept file must still hold its own
    // round's bytes.
    for (const std::string bytes : {"first", "second", "third"}) {
        write_bytes(folder / "settings.json", bytes);
        const fs::path kept = move_aside(folder / "settings.json", UNREADABLE_TAG, now);
        EXPECT_EQ(read_bytes(kept), bytes);
    }
    // The first kept file has no number and counting starts at 2. The plain settings.json is
    // absent from the list because each move took it away.
    EXPECT_THAT(entry_names(folder.path()),
                ElementsAre("settings.json.unreadable-20261217T110000Z", "settings.json.unreadable-20261217T110000Z-2",
                            "settings.json.unreadable-20261217T110000Z-3"));
    // A copy leaves the file in place and takes the next free name.
    write_bytes(folder / "settings.json", "fourth");
    // The bytes to keep are handed in by the caller, next to the path that names the copy.
    const fs::path copy = copy_aside(folder / "settings.json", "fourth", UNREADABLE_TAG, now);
    EXPECT_EQ(copy, folder / "settings.json.unreadable-20261217T110000Z-4");
    EXPECT_EQ(read_bytes(copy), "fourth");
    EXPECT_EQ(read_bytes(folder / "settings.json"), "fourth");
    // A folder moves whole.
    fs::remove(folder / "settings.json");
    fs::create_directory(folder / "settings.json");
    write_bytes(folder / "settings.json" / "inside", "x");
    const fs::path moved = move_aside(folder / "settings.json", UNREADABLE_TAG, now);
    EXPECT_EQ(read_bytes(moved / "inside"), "x");
    EXPECT_FALSE(fs::exists(folder / "settings.json"));
}

// The accepted form is a dot, the file's name, ".tmp-" and exactly twelve lowercase letters or
// digits. The refused names each break one part of that, such as eleven or thirteen characters,
// capitals, or a lost dot.
TEST(DataFile, TheAtomicWritersTemporaryNameIsRecognisedExactly) {
    struct Case {
        const char* name;
        bool matches;
    };
    const std::vector<Case> cases{
        {".notes.json.tmp-abcdefghij01", true},  {".notes.json.tmp-0123456789zz", true},
        {".notes.json.tmp-abcdefghij0", false},  {".notes.json.tmp-abcdefghij012", false},
        {".notes.json.tmp-ABCDEFGHIJ01", false}, {".notes.json.tmp-abcdefghij-1", false},
        {"notes.json.tmp-abcdefghij01", false},  {".notes.jsontmp-abcdefghij01", false},
        {".other.json.tmp-abcdefghij01", false}, {"notes.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_atomic_temporary_name(c.name, "notes.json"), c.matches);
    }
}

// A kept name is the file's name, a dot, a lowercase tag, a hyphen and the UTC stamp, with an
// optional "-" and number after it. The tag is not limited to UNREADABLE_TAG, as "oversized"
// shows, but it may not be empty.
TEST(DataFile, AKeptCopysNameIsRecognisedExactly) {
    struct Case {
        std::string name;
        bool matches;
    };
    const UtcTime now = at("2026-12-17T11:00:00+00:00");
    const std::vector<Case> cases{
        {kept_file_name("notes.json", UNREADABLE_TAG, now), true},
        {kept_file_name("notes.json", "oversized", now), true},
        {kept_file_name("notes.json", UNREADABLE_TAG, now) + "-2", true},
        {kept_file_name("notes.json", UNREADABLE_TAG, now) + "-17", true},
        {kept_file_name("notes.json", UNREADABLE_TAG, now) + "-", false},
        {kept_file_name("notes.json", UNREADABLE_TAG, now) + "-2x", false},
        {kept_file_name("notes.json", UNREADABLE_TAG, now) + ".bak", false},
        {kept_file_name("other.json", UNREADABLE_TAG, now), false},
        {"notes.json.unreadable-20261217T110000", false},
        {"notes.json.unreadable-20261217 110000Z", false},
        {"notes.json.Unreadable-20261217T110000Z", false},
        {"notes.json.-20261217T110000Z", false},
        {"notes.jsonunreadable-20261217T110000Z", false},
        {"notes.json", false},
        {"notes.json.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_kept_file_name(c.name, "notes.json"), c.matches);
    }
}

// An entry goes when its name matches and it changed before `start`. The table varies one
// condition at a time, so a kept entry shows which rule protected it.
TEST(DataFile, TheSweepRemovesOnlyOldTemporariesOfTheKnownFiles) {
    ScratchFolder folder;
    const UtcTime start = at("2026-12-17T11:00:00+00:00");
    const UtcTime before = at("2026-12-17T10:00:00+00:00");
    const UtcTime after = at("2026-12-17T11:00:01+00:00");
    struct Entry {
        const char* name;
        UtcTime changed;
        bool removed;
    };
    const std::vector<Entry> entries{
        {".notes.json.tmp-abcdefghij01", before, true},
        {".watchlists.json.tmp-0123456789ab", before, true},
        {"catalysts.json.tmp", before, true},
        {".notes.json.tmp-zzzzzzzzzzzz", after, false},  // a save of a running program
        {".notes.json.tmp-abcdefghij0", before, false},  // not the writer's pattern
        {".other.json.tmp-abcdefghij01", before, false}, // not a known file
        {"notes.json", before, false},
        {"notes.json.unreadable-20261217T100000Z", before, false},
    };
    for (const Entry& entry : entries) {
        write_bytes(folder / entry.name, std::string(64, 'x'));
        // Must follow the write, which sets the modification time to the present.
        set_mtime(folder / entry.name, entry.changed);
    }
    // Neither a link nor a folder at a matching name is touched.
    write_bytes(folder / "outside", "keep");
    // Both this name and the folder's below carry a valid twelve-character ending and get an old
    // time, so the kind of entry is the one reason left to keep them.
    fs::create_symlink(folder / "outside", folder / ".settings.json.tmp-linklinklink");
    set_mtime(folder / ".settings.json.tmp-linklinklink", before);
    fs::create_directory(folder / ".settings.json.tmp-folderfolder");
    set_mtime(folder / ".settings.json.tmp-folderfolder", before);

    const std::vector<fs::path> removed = remove_stale_temporaries(
        folder.path(), {"settings.json", "notes.json", "watchlists.json", "catalysts.json"}, {"catalysts.json.tmp"},
        start);
    std::vector<fs::path> expected;
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        // symlink_status looks at the entry itself, so the check does not depend on a link's
        // target.
        EXPECT_EQ(fs::exists(fs::symlink_status(folder / entry.name)), !entry.removed);
        if (entry.removed)
            expected.push_back(folder / entry.name);
    }
    // The indexes rely on exactly three table rows being marked removed; adding such a row means
    // extending this list. The order is left open because directory listings have none.
    EXPECT_THAT(removed, UnorderedElementsAre(expected[0], expected[1], expected[2]));
    EXPECT_TRUE(fs::is_symlink(folder / ".settings.json.tmp-linklinklink"));
    EXPECT_TRUE(fs::is_directory(folder / ".settings.json.tmp-folderfolder"));
    EXPECT_EQ(read_bytes(folder / "outside"), "keep");
    // A missing folder is no error.
    EXPECT_TRUE(remove_stale_temporaries(folder / "none", {"notes.json"}, {}, start).empty());
}

TEST(DataFile, TheLinkRefusalNamesTheFileAndThePath) {
    const fs::path path = fs::path("/data/kelvoro") / "notes.json";
    // Nothing is created on disk: the message is built from the path alone, with the file name
    // first and the full path in brackets.
    const DataFileLinkError error(path);
    EXPECT_EQ(error.path(), path);
    EXPECT_EQ(std::string(error.what()),
              "notes.json in the data folder is a link (/data/kelvoro/notes.json). Kelvoro does not read or write data "
              "files through links; put the file itself there.");
}

} // namespace
} // namespace kelvoro::core
