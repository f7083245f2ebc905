/*
 * Runs provision_data_root against real scratch folders and checks both what ends up on disk and
 * the wording of each refusal. Links, plain files and a FIFO are really made, while faults that
 * are hard to cause are injected: a test takes default_data_root_operations, replaces one callable
 * and passes the result in. refusal_of flattens the thrown error and its nested cause into
 * strings, so tests can compare messages without handling exceptions. The closing test catches
 * DataRootFailure itself, to read its folder and reason. The tilde test changes HOME for the whole
 * process and restores it at its end.
 */
#include "app/application/data_root.h"

#include "app/models/errors.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace kelvoro::application {
namespace {

namespace fs = std::filesystem;
using models::DataRootError;
using testing::ScratchFolder;

// The message of the failure and, when one is nested, its cause's message.
struct Refusal {
    std::string message;
    std::optional<std::string> cause;
};

// Expects provisioning to fail. A success is recorded as a test failure and gives an empty
// Refusal, so the caller's own comparisons still run; an exception of another type passes through
// to the test.
Refusal refusal_of(const std::string& requested, const DataRootOperations& operations) {
    try {
        provision_data_root(requested, operations);
    } catch (const DataRootError& error) {
        Refusal out{error.what(), std::nullopt};
        try {
            // Does nothing when no exception is nested, which leaves cause as nullopt.
            std::rethrow_if_nested(error);
        } catch (const std::exception& cause) {
            out.cause = cause.what();
        }
        return out;
    }
    ADD_FAILURE() << "provisioning " << requested << " succeeded";
    return {};
}

void write_text(const fs::path& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is written out
    // before the test goes on to use the file.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(DataRoot, AMissingFolderIsCreatedWithItsParentsAndNoProbeStays) {
    ScratchFolder scratch;
    // Two parents stand above the wanted folder, so creating just the last level would not be
    // enough.
    const fs::path wanted = scratch / "a" / "b" / "Kelvoro";
    EXPECT_EQ(provision_data_root(wanted.string()), wanted);
    EXPECT_TRUE(fs::is_directory(wanted));
    EXPECT_FALSE(fs::exists(wanted / WRITE_PROBE_NAME));
}

TEST(DataRoot, AnExistingFolderIsKeptAndAStaleProbeIsRemoved) {
    ScratchFolder scratch;
    write_text(scratch / "history.sqlite", "keep");
    // An ordinary file left at the probe name must not block a start: provisioning succeeds, the
    // name is free afterwards and the neighbouring file keeps its bytes.
    write_text(scratch / std::string(WRITE_PROBE_NAME), "left by an earlier start");
    EXPECT_EQ(provision_data_root(scratch.path().string()), scratch.path());
    EXPECT_FALSE(fs::exists(scratch / std::string(WRITE_PROBE_NAME)));
    EXPECT_EQ(testing::read_bytes(scratch / "history.sqlite"), "keep");
}

TEST(DataRoot, ALinkIsRefusedAndNothingIsCreatedThroughIt) {
    ScratchFolder scratch;
    fs::create_directory(scratch / "real");
    fs::create_directory_symlink(scratch / "real", scratch / "link");
    const fs::path link = scratch / "link";
    const Refusal r = refusal_of(link.string(), default_data_root_operations());
    EXPECT_EQ(r.message, "Application data root is unsafe: " + link.string());
    // The link leads to a usable folder, so the refusal is for being a link. The empty target
    // shows that nothing was left behind through it.
    EXPECT_TRUE(fs::is_empty(scratch / "real"));

    // A dangling link too: creating the folder would follow it.
    fs::create_symlink(scratch / "nowhere", scratch / "dangling");
    EXPECT_EQ(refusal_of((scratch / "dangling").string(), default_data_root_operations()).message,
              "Application data root is unsafe: " + (scratch / "dangling").string());
    EXPECT_FALSE(fs::exists(scratch / "nowhere"));
}

TEST(DataRoot, AFileIsNotADirectory) {
    ScratchFolder scratch;
    write_text(scratch / "file", "x");
    EXPECT_EQ(refusal_of((scratch / "file").string(), default_data_root_operations()).message,
              "Application data root is not a directory: " + (scratch / "file").string());
}

TEST(DataRoot, OperatingSystemFailuresNameTheRequestedPathAsGivenWithTheCauseNested) {
    ScratchFolder scratch;
    fs::create_directory(scratch / "data");
    // A path that is not normalised, as a user may type it: it must come back verbatim.
    const std::string requested = (scratch.path() / "x" / ".." / "data").string() + "/";

    // One injected fault and a fragment its nested cause must contain. The first two fragments
    // begin with a space because other words come before them in the cause, and those are not
    // pinned here.
    struct Case {
        const char* name;
        // A plain function pointer is enough, as these tweaks capture nothing.
        void (*tweak)(DataRootOperations&);
        std::string cause_contains;
    };
    const Case cases[] = {
        {"no write access",
         [](DataRootOperations& o) { o.write_access_error = [](const fs::path&) { return EACCES; }; },
         " is not writable"},
        {"read-only attribute",
         [](DataRootOperations& o) { o.is_marked_read_only = [](const fs::path&) { return true; }; },
         " is marked read-only"},
        {"probe refused",
         [](DataRootOperations& o) {
             o.write_probe = [](const fs::path&) {
                 throw OperatingSystemError("Unable to write probe", EIO);
             };
         },
         "Unable to write probe"},
        {"creation failed",
         [](DataRootOperations& o) {
             o.create_directories = [](const fs::path&) {
                 throw OperatingSystemError("Unable to create", ENOSPC);
             };
         },
         "Unable to create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh defaults for each case, so that a fault injected by one does not reach the next.
        DataRootOperations operations = default_data_root_operations();
        c.tweak(operations);
        const Refusal r = refusal_of(requested, operations);
        // The outer message is the same for all four faults; what went wrong can be told from the
        // cause alone.
        EXPECT_EQ(r.message, "Unable to prepare application data root: " + requested);
        // Must be an ASSERT: the next line dereferences the cause.
        ASSERT_TRUE(r.cause);
        EXPECT_NE(r.cause->find(c.cause_contains), std::string::npos) << *r.cause;
        // Looks under the plain name, since x/../data/ leads to the same folder. A failed attempt
        // may not leave its probe there.
        EXPECT_FALSE(fs::exists(scratch / "data" / std::string(WRITE_PROBE_NAME)));
    }
}

TEST(DataRoot, AFolderThatVanishesAfterCreationIsUnavailable) {
    ScratchFolder scratch;
    DataRootOperations operations = default_data_root_operations();
    // Reports success without making anything, which has the same effect as a folder deleted
    // between its creation and the check that follows.
    operations.create_directories = [](const fs::path&) {};
    const fs::path wanted = scratch / "never-made";
    EXPECT_EQ(refusal_of(wanted.string(), operations).message,
              "Application data root is unavailable: " + wanted.string());
}

TEST(DataRoot, ALinkPlantedAtTheProbeNameFailsTheProbeAndItsTargetIsUntouched) {
    ScratchFolder scratch;
    fs::create_directory(scratch / "data");
    write_text(scratch / "precious", "do not truncate");
    // The probe name now leads to a file with content. Opening it for truncation through the link
    // would empty that file, so the test asks for a failure and for unchanged bytes.
    fs::create_symlink(scratch / "precious", scratch / "data" / std::string(WRITE_PROBE_NAME));
    const std::string requested = (scratch / "data").string();
    const Refusal r = refusal_of(requested, default_data_root_operations());
    EXPECT_EQ(r.message, "Unable to prepare application data root: " + requested);
    EXPECT_EQ(testing::read_bytes(scratch / "precious"), "do not truncate");
}

TEST(DataRoot, AFifoPlantedAtTheProbeNameFailsWithoutBlocking) {
    ScratchFolder scratch;
    fs::create_directory(scratch / "data");
    const fs::path fifo = scratch / "data" / std::string(WRITE_PROBE_NAME);
    // Opening a FIFO for writing normally waits for a reader, and none ever comes here. A blocking
    // open would therefore hang the test run instead of failing this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string requested = (scratch / "data").string();
    EXPECT_EQ(refusal_of(requested, default_data_root_operations()).message,
              "Unable to prepare application data root: " + requested);
}

TEST(DataRoot, ALeadingTildeIsTheHomeFolder) {
    ScratchFolder scratch;
    const char* saved = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. nullopt records that
    // HOME was not set at all, which is not the same as an empty value.
    const std::optional<std::string> old_home = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("HOME", scratch.path().c_str(), 1);
    EXPECT_EQ(expand_user_folder("~"), scratch.path());
    EXPECT_EQ(expand_user_folder("~/data/Kelvoro"), fs::path(scratch.path().string() + "/data/Kelvoro"));
    // A tilde counts only at the start of the text, and a name without an account stays as typed.
    EXPECT_EQ(expand_user_folder("data/~"), fs::path("data/~"));
    EXPECT_EQ(expand_user_folder("~no-such-user-kelvoro/x"), fs::path("~no-such-user-kelvoro/x"));
    // A named user's folder does not come from HOME, which points at the scratch folder by now.
    // This line needs a machine where root's home is /root.
    EXPECT_EQ(expand_user_folder("~root"), fs::path("/root"));
    EXPECT_EQ(provision_data_root("~/nested/Kelvoro"), fs::path(scratch.path().string() + "/nested/Kelvoro"));
    EXPECT_TRUE(fs::is_directory(scratch / "nested" / "Kelvoro"));
    // The checks above are EXPECTs, so a mismatch still reaches this restore and later tests in
    // the process see the old HOME.
    if (old_home) {
        ::setenv("HOME", old_home->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

} // namespace
} // namespace kelvoro::application

namespace kelvoro::application {
namespace {

// Every refusal names the folder as it is on this system and says why, for the Startup Error box.
TEST(DataRoot, EveryRefusalNamesTheFolderAndItsReason) {
    ScratchFolder scratch;
    fs::create_directory(scratch / "real");
    fs::create_directory_symlink(scratch / "real", scratch / "link");
    std::ofstream(scratch / "file", std::ios::binary) << "x";
    fs::create_directory(scratch / "data");
    struct Case {
        const char* name;
        std::string requested;
        // A std::function, because it can be empty: the link and the file are refused for what is
        // on disk and need no injected fault.
        std::function<void(DataRootOperations&)> tweak;
        fs::path folder;
        std::string reason;
    };
    const Case cases[] = {
        {"a link",
         (scratch / "link").string(),
         {},
         scratch / "link",
         "It is a link; Kelvoro opens no data folder through a link"},
        {"a file", (scratch / "file").string(), {}, scratch / "file", "It is not a folder"},
        {"not writable", (scratch / "data").string(),
         [](DataRootOperations& o) { o.write_access_error = [](const fs::path&) { return EACCES; }; },
         scratch / "data", "It is not writable (Permission denied)"},
        {"read-only attribute", (scratch / "data").string(),
         [](DataRootOperations& o) { o.is_marked_read_only = [](const fs::path&) { return true; }; },
         scratch / "data", "It is marked read-only"},
        {"a full disk while creating", (scratch / "new").string(),
         [](DataRootOperations& o) {
             // The third argument supplies the reason for the user, and the system's words for the
             // error code follow in brackets. The first text, with its path, does not appear in
             // the reason.
             o.create_directories = [](const fs::path& path) {
                 throw OperatingSystemError("Unable to create " + path.string(), ENOSPC,
                                            "It could not be created");
             };
         },
         scratch / "new", "It could not be created (No space left on device)"},
        {"a cause without words", (scratch / "data").string(),
         [](DataRootOperations& o) {
             // Without a third argument the reason falls back to a general sentence, but still
             // ends with the system's words for EIO.
             o.write_probe = [](const fs::path&) {
                 throw OperatingSystemError("Unable to write probe", EIO);
             };
         },
         scratch / "data", "It cannot be prepared (Input/output error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataRootOperations operations = default_data_root_operations();
        if (c.tweak)
            c.tweak(operations);
        try {
            provision_data_root(c.requested, operations);
            ADD_FAILURE() << "provisioning succeeded";
        } catch (const DataRootFailure& failure) {
            EXPECT_EQ(failure.folder(), c.folder);
            EXPECT_EQ(failure.reason(), c.reason);
        }
    }
}

} // namespace
} // namespace kelvoro::application
