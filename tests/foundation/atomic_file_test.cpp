/*
 * Exercises write_file_atomic on real scratch folders: content goes to a temporary beside the
 * target, which then takes the target's name, so a failed write leaves the old bytes in place.
 * AtomicWriteOptions shapes the cases: a write hook replaces the system's write to imitate full
 * disks and short writes, and other options refuse links, create folders or fix the temporary's
 * name. Failures found by the writer arrive as AtomicWriteError with an errno value and a path.
 * Many tests also list the folder afterwards, since a forgotten temporary would appear there as an
 * extra name.
 */
#include "app/core/atomic_file.h"

#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro::core {
namespace {

namespace fs = std::filesystem;
using testing::entry_names;
using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

constexpr std::string_view OLD_CONTENT = "old settings, which must survive";
constexpr std::string_view NEW_CONTENT =
    "{\n  \"secret-looking\": \"new content that must not reach an error\"\n}";

// Uses lstat, so for a link it reads the link's own mode and not that of the file behind it. The
// mask 07777 drops the file type bits. If lstat fails, the check is recorded and the zeroed struct
// gives 0.
mode_t permission_bits(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(AtomicFile, CreatesANewFileWithExactlyTheBytes) {
    ScratchFolder folder;
    // The length 6 has to be given: without it the string would end at the zero byte and hold only
    // "a".
    const std::string bytes("a\0b\r\nc", 6);
    write_file_atomic(folder / "data.json", bytes);
    EXPECT_EQ(read_bytes(folder / "data.json"), bytes);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"data.json"});

    // The mask can only be read by setting it, so 0 goes in and the old value is put back at once.
    // With a mask of 022, for example, a new file must get 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(permission_bits(folder / "data.json"), 0666 & ~mask);
}

TEST(AtomicFile, WritesAnEmptyFile) {
    ScratchFolder folder;
    write_bytes(folder / "data.json", OLD_CONTENT);
    // Having no bytes to write must not skip the replacement, or the old content would remain.
    write_file_atomic(folder / "data.json", "");
    EXPECT_EQ(read_bytes(folder / "data.json"), "");
}

TEST(AtomicFile, ReplacesAnExistingFileAndKeepsItsPermissions) {
    ScratchFolder folder;
    const fs::path target = folder / "settings.json";
    write_bytes(target, OLD_CONTENT);
    // 0640 differs from the 0644 that a new file gets under a mask of 022, so the mode has to be
    // taken over from the file being replaced.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    write_file_atomic(target, NEW_CONTENT);

    EXPECT_EQ(read_bytes(target), NEW_CONTENT);
    EXPECT_EQ(permission_bits(target), 0640u);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFile, ReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    ScratchFolder folder;
    const fs::path victim = folder / "victim.txt";
    const fs::path target = folder / "settings.json";
    write_bytes(victim, OLD_CONTENT);
    fs::create_symlink(victim, target);

    // A rename replaces the name itself and does not follow a link there, so the link disappears
    // and the file it pointed to keeps its bytes.
    write_file_atomic(target, NEW_CONTENT);

    EXPECT_FALSE(fs::is_symlink(target));
    // symlink_status looks at the entry itself; plain status would follow a link and report its
    // target.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(read_bytes(target), NEW_CONTENT);
    EXPECT_EQ(read_bytes(victim), OLD_CONTENT);
}

// The program's own data files: a link or a read-only file at the name is reported, never
// replaced, and nothing else appears in the folder.
TEST(AtomicFile, DataFilesRefuseALinkOrAReadOnlyTarget) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& target, const fs::path& victim)> plant;
        int error;
        std::string_view step;
    };
    // The step text has to appear in the error message, which tells a refused link from a refused
    // read-only file.
    const std::vector<Case> cases{
        {"link to a file", [](const fs::path& target, const fs::path& victim) { fs::create_symlink(victim, target); },
         EPERM, LINK_TARGET_STEP},
        {"dangling link",
         [](const fs::path& target, const fs::path& victim) { fs::create_symlink(victim.string() + ".none", target); },
         EPERM, LINK_TARGET_STEP},
        {"read-only file",
         [](const fs::path& target, const fs::path&) {
             write_bytes(target, OLD_CONTENT);
             ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
         },
         EACCES, READ_ONLY_TARGET_STEP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const fs::path victim = folder / "victim";
        write_bytes(victim, "outside");
        const fs::path target = folder / "notes.json";
        c.plant(target, victim);
        // Taken after planting, so it already holds the planted name; an equal list afterwards
        // means that no temporary stayed behind.
        const std::vector<std::string> before = entry_names(folder.path());
        AtomicWriteOptions options;
        // A rename needs rights on the folder, not on the file it replaces, so a read-only target
        // does not stop the write by itself. This option makes the writer check for it.
        options.refuse_links_and_read_only = true;
        try {
            write_file_atomic(target, NEW_CONTENT, options);
            ADD_FAILURE() << "the write went through";
        } catch (const AtomicWriteError& error) {
            EXPECT_EQ(error.code().value(), c.error);
            EXPECT_NE(std::string(error.what()).find(c.step), std::string::npos) << error.what();
            EXPECT_EQ(error.path(), target);
        }
        EXPECT_EQ(entry_names(folder.path()), before);
        EXPECT_EQ(read_bytes(victim), "outside");
        // EACCES marks the read-only case, where content and mode must be unchanged; the other two
        // cases planted a link, which must still be one.
        if (c.error == EACCES) {
            EXPECT_EQ(read_bytes(target), OLD_CONTENT);
            EXPECT_EQ(permission_bits(target), 0444u);
        } else {
            EXPECT_TRUE(fs::is_symlink(target));
        }
    }
}

TEST(AtomicFile, ADanglingLinkAtTheTargetIsReplacedToo) {
    ScratchFolder folder;
    const fs::path target = folder / "settings.json";
    fs::create_symlink(folder / "nowhere" / "file", target);

    write_file_atomic(target, NEW_CONTENT);

    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_bytes(target), NEW_CONTENT);
    // The writer did not follow the link, so it had no reason to create the folder the link names.
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

// A disk that fills up half-way: the old file must stay byte-identical and no temporary file
// may be left behind. Each case fails in a different way.
struct WriteFailureCase {
    const char* name;
    WriteHook hook;
    int expected_errno;
};

// googletest finds this function by argument lookup and uses it to print a parameter; otherwise it
// would dump the raw bytes of the struct, hook included.
void PrintTo(const WriteFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class AtomicFileWriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(AtomicFileWriteFailure, LeavesTheOldFileUntouched) {
    const WriteFailureCase& param = GetParam();
    ScratchFolder folder;
    const fs::path target = folder / "settings.json";
    write_bytes(target, OLD_CONTENT);

    AtomicWriteOptions options;
    options.write_hook = param.hook;
    try {
        write_file_atomic(target, NEW_CONTENT, options);
        FAIL() << "the write should have failed";
    } catch (const AtomicWriteError& error) {
        EXPECT_EQ(error.code().value(), param.expected_errno);
        EXPECT_EQ(error.path(), target);
        // Both strings searched for come from NEW_CONTENT, so changing that constant means
        // changing these checks with it.
        const std::string message = error.what();
        EXPECT_EQ(message.find("new content"), std::string::npos) << message;
        EXPECT_EQ(message.find("secret-looking"), std::string::npos) << message;
    }
    EXPECT_EQ(read_bytes(target), OLD_CONTENT);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"settings.json"});
}

// The first call really writes half of the bytes and reports that number, so the writer has to
// come back for the rest and then meets the full disk. The counter lives inside the lambda, which
// is why it is mutable.
WriteHook half_then_full_disk() {
    return [calls = 0](int fd, const char* data, std::size_t size) mutable -> std::ptrdiff_t {
        if (calls++ == 0) {
            return ::write(fd, data, size / 2);
        }
        errno = ENOSPC;
        return -1;
    };
}

// The last case returns 0 without setting errno. A loop that merely waits for all bytes would spin
// there for ever, so the writer has to treat no progress as a failure and supply EIO itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicFileWriteFailure,
    ::testing::Values(WriteFailureCase{"half_then_no_space", half_then_full_disk(), ENOSPC},
                      WriteFailureCase{"immediate_io_error",
                                       [](int, const char*, std::size_t) -> std::ptrdiff_t {
                                           errno = EIO;
                                           return -1;
                                       },
                                       EIO},
                      WriteFailureCase{"no_progress",
                                       [](int, const char*, std::size_t) -> std::ptrdiff_t { return 0; },
                                       EIO}),
    [](const ::testing::TestParamInfo<WriteFailureCase>& case_info) {
        // This text becomes part of the test's name, so case names must be unique and contain no
        // blanks.
        return std::string(case_info.param.name);
    });

TEST(AtomicFile, AnExceptionFromTheHookAlsoRemovesTheTemporary) {
    ScratchFolder folder;
    const fs::path target = folder / "settings.json";
    write_bytes(target, OLD_CONTENT);
    AtomicWriteOptions options;
    // This is not a reported write error but a foreign exception, which must reach the caller with
    // its type unchanged. Removing the temporary therefore cannot depend on the hook returning.
    options.write_hook = [](int, const char*, std::size_t) -> std::ptrdiff_t {
        throw std::runtime_error("hook");
    };

    EXPECT_THROW(write_file_atomic(target, NEW_CONTENT, options), std::runtime_error);
    EXPECT_EQ(read_bytes(target), OLD_CONTENT);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFile, ShortWritesAndInterruptionsStillWriteEverything) {
    ScratchFolder folder;
    const fs::path target = folder / "data.json";
    AtomicWriteOptions options;
    // Calls 0, 3, 6 and so on are interrupted, and the others write a single byte whatever size
    // was asked for. The writer must retry after EINTR from the same position and move on by the
    // number returned; otherwise bytes would be lost or doubled.
    options.write_hook = [calls = 0](int fd, const char* data, std::size_t) mutable -> std::ptrdiff_t {
        if (calls++ % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, 1);
    };
    write_file_atomic(target, NEW_CONTENT, options);
    EXPECT_EQ(read_bytes(target), NEW_CONTENT);
}

TEST(AtomicFile, AFailedRenameRemovesTheTemporary) {
    ScratchFolder folder;
    // A non-empty folder at the target's name cannot be replaced by a file.
    const fs::path target = folder / "settings.json";
    fs::create_directory(target);
    write_bytes(target / "inside", OLD_CONTENT);

    EXPECT_THROW(write_file_atomic(target, NEW_CONTENT), AtomicWriteError);
    // The one name listed is the folder standing at the target, so the temporary is gone although
    // it could not be moved into place.
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(read_bytes(target / "inside"), OLD_CONTENT);
}

TEST(AtomicFile, AMissingFolderIsAnErrorUnlessAskedToCreateIt) {
    ScratchFolder folder;
    const fs::path target = folder / "a" / "b" / "export.json";
    try {
        write_file_atomic(target, NEW_CONTENT);
        FAIL() << "the write should have failed";
    } catch (const AtomicWriteError& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    // Not even the first missing level may be created when the option is off.
    EXPECT_FALSE(fs::exists(folder / "a"));

    AtomicWriteOptions options;
    // Both a and b are missing, so the option has to create the whole chain and not just the last
    // level.
    options.create_parent_directories = true;
    write_file_atomic(target, NEW_CONTENT, options);
    EXPECT_EQ(read_bytes(target), NEW_CONTENT);
}

TEST(AtomicFile, AFileWhereAFolderShouldBeIsReported) {
    ScratchFolder folder;
    write_bytes(folder / "a", OLD_CONTENT);
    AtomicWriteOptions options;
    options.create_parent_directories = true;
    // "a" is a file, so no folder can be made at that name; the option must report this and not
    // replace the file.
    EXPECT_THROW(write_file_atomic(folder / "a" / "export.json", NEW_CONTENT, options), AtomicWriteError);
    EXPECT_EQ(read_bytes(folder / "a"), OLD_CONTENT);
}

TEST(AtomicFile, ALongFileNameStillFitsItsTemporary) {
    ScratchFolder folder;
    // File names are commonly limited to 255 bytes, which leaves 5 here. A temporary named by
    // adding a longer suffix to the full name would be refused.
    const std::string name(250, 'n');
    write_file_atomic(folder / name, NEW_CONTENT);
    EXPECT_EQ(read_bytes(folder / name), NEW_CONTENT);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{name});
}

TEST(AtomicFile, APathWithoutFileNameIsRefused) {
    EXPECT_THROW(write_file_atomic("", NEW_CONTENT), AtomicWriteError);
    ScratchFolder folder;
    // Joining an empty name leaves a path that ends in a separator, so its file name is empty.
    EXPECT_THROW(write_file_atomic(folder.path() / "", NEW_CONTENT), AtomicWriteError);
}


// ---- A fixed temporary name -----------------------------------------------------------------

AtomicWriteOptions fixed_temporary(std::string name) {
    AtomicWriteOptions options;
    options.temporary_name = std::move(name);
    return options;
}

TEST(AtomicFileFixedTemporary, WritesThroughTheNamedTemporaryAndLeavesNoneBehind) {
    ScratchFolder folder;
    const fs::path target = folder / "catalysts.json";
    write_bytes(target, OLD_CONTENT);
    // The hook sees the descriptor of the named temporary while the content is written.
    AtomicWriteOptions options = fixed_temporary("catalysts.json.tmp");
    bool seen_at_fixed_name = false;
    options.write_hook = [&](int fd, const char* data, std::size_t size) -> std::ptrdiff_t {
        // Once the write has finished, nothing shows which temporary name was used, so the look
        // has to happen inside the hook.
        seen_at_fixed_name = fs::is_regular_file(fs::symlink_status(folder / "catalysts.json.tmp"));
        return ::write(fd, data, size);
    };
    write_file_atomic(target, NEW_CONTENT, options);
    EXPECT_TRUE(seen_at_fixed_name);
    EXPECT_EQ(read_bytes(target), NEW_CONTENT);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"catalysts.json"});
}

// What a crash can leave at the fixed name is cleared, so one crash never blocks later saves;
// a planted link is removed itself, and whatever it points at is never written.
TEST(AtomicFileFixedTemporary, ALeftoverFileOrLinkIsRemovedFirst) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& temporary, const fs::path& victim);
    };
    // The folder link points at the victim's own folder: removing it must take away the link alone
    // and not the files behind it.
    const Case cases[] = {
        {"regular file", [](const fs::path& temporary, const fs::path&) { write_bytes(temporary, "partial"); }},
        {"link to a file", [](const fs::path& temporary, const fs::path& victim) { fs::create_symlink(victim, temporary); }},
        {"dangling link",
         [](const fs::path& temporary, const fs::path& victim) { fs::create_symlink(victim.string() + ".none", temporary); }},
        {"link to a folder",
         [](const fs::path& temporary, const fs::path& victim) { fs::create_directory_symlink(victim.parent_path(), temporary); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        // The victim lives in a second folder, so each listing shows on its own whether something
        // was added or removed there.
        ScratchFolder elsewhere;
        const fs::path target = folder / "catalysts.json";
        const fs::path victim = elsewhere / "victim.txt";
        write_bytes(victim, OLD_CONTENT);
        c.plant(folder / "catalysts.json.tmp", victim);

        write_file_atomic(target, NEW_CONTENT, fixed_temporary("catalysts.json.tmp"));

        EXPECT_EQ(read_bytes(target), NEW_CONTENT);
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(read_bytes(victim), OLD_CONTENT);
        EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"catalysts.json"});
        EXPECT_EQ(entry_names(elsewhere.path()), std::vector<std::string>{"victim.txt"});
    }
}

// A folder at the fixed name is not ours to remove: the save fails (whatever the user's rights)
// and the previous file stays byte-identical.
TEST(AtomicFileFixedTemporary, AFolderAtTheNameFailsTheWriteAndKeepsTheOldFile) {
    ScratchFolder folder;
    const fs::path target = folder / "catalysts.json";
    write_bytes(target, OLD_CONTENT);
    fs::create_directory(folder / "catalysts.json.tmp");
    // Being non-empty, the folder also shows that the writer did not clear its contents on the way
    // to failing.
    write_bytes(folder / "catalysts.json.tmp" / "inside", "kept");

    try {
        write_file_atomic(target, NEW_CONTENT, fixed_temporary("catalysts.json.tmp"));
        FAIL() << "the write should have failed";
    } catch (const AtomicWriteError& error) {
        // The code describes the obstacle at the temporary's name, while path() still reports the
        // target the caller asked for.
        EXPECT_EQ(error.code().value(), EISDIR);
        EXPECT_EQ(error.path(), target);
    }
    EXPECT_EQ(read_bytes(target), OLD_CONTENT);
    EXPECT_EQ(read_bytes(folder / "catalysts.json.tmp" / "inside"), "kept");
}

TEST(AtomicFileFixedTemporary, AFailedWriteRemovesTheNamedTemporary) {
    ScratchFolder folder;
    const fs::path target = folder / "sec_symbol_cik_cache.json";
    write_bytes(target, OLD_CONTENT);
    // The name need not start with the target's full name: here .tmp takes the place of .json, the
    // same pair of names that the symbol cache tests use.
    AtomicWriteOptions options = fixed_temporary("sec_symbol_cik_cache.tmp");
    options.write_hook = [](int, const char*, std::size_t) -> std::ptrdiff_t {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_THROW(write_file_atomic(target, NEW_CONTENT, options), AtomicWriteError);
    EXPECT_EQ(read_bytes(target), OLD_CONTENT);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"sec_symbol_cik_cache.json"});
}

// A temporary in another folder might be on another file system, where a rename fails, and one
// equal to the target would overwrite the old content in place. Such names are refused with
// EINVAL, as are the empty name and the two dot names, which cannot name a file.
TEST(AtomicFileFixedTemporary, ANameThatLeavesTheFolderOrIsTheTargetIsRefused) {
    for (const char* name : {"", ".", "..", "../escape.tmp", "sub/name.tmp", "catalysts.json"}) {
        SCOPED_TRACE(name);
        ScratchFolder folder;
        const fs::path target = folder / "catalysts.json";
        write_bytes(target, OLD_CONTENT);
        try {
            write_file_atomic(target, NEW_CONTENT, fixed_temporary(name));
            FAIL() << "the write should have failed";
        } catch (const AtomicWriteError& error) {
            EXPECT_EQ(error.code().value(), EINVAL);
        }
        EXPECT_EQ(read_bytes(target), OLD_CONTENT);
        EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"catalysts.json"});
    }
}

} // namespace
} // namespace kelvoro::core
