/*
 * Checks the deletion of the user's local data on real files in a scratch folder, reading both the
 * returned report and what is left on disk. Each run sorts the requested names into deleted,
 * missing, failed and refused, and counts as complete only when nothing failed or was refused.
 * Folders are emptied from the inside out, and a link is refused without being followed. A wrapper
 * around the real file calls injects errors and changes at chosen steps, and an open history store
 * shows when deletion closes it.
 */
#include "app/application/local_data_deletion.h"

#include "app/historical_store/historical_store.h"
#include "app/models/errors.h"
#include "support/scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <system_error>

namespace kelvoro::application {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

using Map = std::map<std::string, std::string>;

// Keeps the allow-list's order, because the reports are compared with it element by element.
std::vector<std::string> all_names() {
    return {ALLOWLISTED_LOCAL_FILES.begin(), ALLOWLISTED_LOCAL_FILES.end()};
}

// Takes the message from the system itself, so the expected text follows the platform's wording
// for that error code.
std::string os_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// The real calls, with hooks to fail or disturb single steps of the walk.
class HookedFileOps final : public DeletionFileOps {
public:
    // Runs just before a folder is opened, which lets a test change the disk between the listing
    // of a name and its opening.
    std::function<void(const std::string& name)> before_open;
    std::map<std::string, int> remove_errors; // by entry name
    std::map<std::string, int> open_errors;   // by folder name (the data folder by its path)
    // Removal reports success but leaves the entry in place.
    bool pretend_removal = false;
    // Names in the order their removal was attempted, pretended ones included. A name with an
    // injected error is not recorded.
    std::vector<std::string> removed;

    // The hook runs first, then an injected error is returned, and only then is the real call
    // made. A result of zero means success and anything else is a system error code, so an
    // injected code looks just like a real failure.
    int open_folder(int folder, const std::string& name, int& descriptor) override {
        if (before_open) {
            before_open(name);
        }
        if (const auto found = open_errors.find(name); found != open_errors.end()) {
            return found->second;
        }
        return real().open_folder(folder, name, descriptor);
    }
    int entry_kind(int folder, const std::string& name, DeletionEntryKind& kind) override {
        return real().entry_kind(folder, name, kind);
    }
    int list_folder(int descriptor, std::vector<std::string>& names) override {
        return real().list_folder(descriptor, names);
    }
    int remove_entry(int folder, const std::string& name, bool is_folder) override {
        if (const auto found = remove_errors.find(name); found != remove_errors.end()) {
            return found->second;
        }
        removed.push_back(name);
        return pretend_removal ? 0 : real().remove_entry(folder, name, is_folder);
    }
    // Must reach the real call, since the descriptors come from the real open_folder and would
    // otherwise leak.
    void close_folder(int descriptor) override { real().close_folder(descriptor); }

private:
    static DeletionFileOps& real() { return system_deletion_file_ops(); }
};

// The data folder and the outside folder are siblings in one scratch folder. A link from the first
// to the second therefore leaves the data folder but stays within the test's own files.
class LocalDataDeletion : public ::testing::Test {
protected:
    fs::path root() const { return _scratch / "data"; }
    fs::path outside() const { return _scratch / "outside"; }

    void SetUp() override {
        fs::create_directories(root());
        fs::create_directories(outside());
        // Witness for the link tests: if deletion followed a link, this file would be gone or
        // changed.
        write_bytes(outside() / "keep.txt", "keep");
    }

    // Creates missing parent folders, so a path such as temp/deep/x also sets up the folders
    // around it.
    void file(const std::string& relative, std::string_view bytes = "x") {
        fs::create_directories((root() / relative).parent_path());
        write_bytes(root() / relative, bytes);
    }

    ScratchFolder _scratch;
};

TEST_F(LocalDataDeletion, RemovesOnlyAllowListedNamesInAllowListOrder) {
    // The files are created in another order than the allow-list has, so the expected order below
    // cannot come from creation time.
    file("notes.json");
    file("settings.json");
    file("research_cache/a.json");
    file("research_cache/nested/b.json");
    file("catalysts.json", "c");
    file("sec_symbol_cik_cache.json", "s");

    const auto report = delete_local_data(root());

    EXPECT_EQ(report.data_root, root().string());
    EXPECT_EQ(report.requested_targets, all_names());
    // A folder is reported once under its own name; the files removed inside it are not listed.
    EXPECT_THAT(report.deleted_paths, ElementsAre("settings.json", "notes.json", "research_cache"));
    EXPECT_THAT(report.missing_paths, ElementsAre("history.sqlite", "history.sqlite-wal",
                                                  "history.sqlite-shm", "watchlists.json", "temp"));
    EXPECT_THAT(report.failed_paths, IsEmpty());
    EXPECT_THAT(report.refused_unsafe_paths, IsEmpty());
    // Missing names do not count against completeness, as the wanted state, no such file, is
    // already reached.
    EXPECT_TRUE(report.complete);
    EXPECT_THAT(testing::entry_names(root()), ElementsAre("catalysts.json", "sec_symbol_cik_cache.json"));
}

TEST_F(LocalDataDeletion, CopiesKeptBesideTheDataFilesGoWithThem) {
    // What was kept aside of a damaged notes, lists or settings file is still the user's data.
    file("notes.json.unreadable-20261217T110000Z");
    // A copy may also be a folder, and its name may end in a counter after the time stamp. It has
    // to go together with its content.
    file("notes.json.unreadable-20261217T110000Z-2/inner");
    file("watchlists.json.oversized-20261216T093000Z");
    file("settings.json.unreadable-20261201T000000Z");
    // Not copies of ours: they stay.
    file("notes.json.bak");
    file("notes.json.unreadable-yesterday");
    file("catalysts.json.unreadable-20261217T110000Z");

    const auto report = delete_local_data(root());

    // Copies found on disk are added to the requested names after the whole allow-list, sorted by
    // name.
    std::vector<std::string> expected = all_names();
    for (const char* copy : {"notes.json.unreadable-20261217T110000Z", "notes.json.unreadable-20261217T110000Z-2",
                             "settings.json.unreadable-20261201T000000Z", "watchlists.json.oversized-20261216T093000Z"}) {
        expected.emplace_back(copy);
    }
    EXPECT_EQ(report.requested_targets, expected);
    EXPECT_THAT(report.deleted_paths,
                ElementsAre("notes.json.unreadable-20261217T110000Z", "notes.json.unreadable-20261217T110000Z-2",
                            "settings.json.unreadable-20261201T000000Z", "watchlists.json.oversized-20261216T093000Z"));
    EXPECT_TRUE(report.complete);
    // A copy is recognised by the full pattern: one of the known data files, a reason, and a time
    // stamp. A word in place of the stamp, or a base name outside the allow-list, leaves the file
    // alone.
    EXPECT_THAT(testing::entry_names(root()), ElementsAre("catalysts.json.unreadable-20261217T110000Z",
                                                          "notes.json.bak", "notes.json.unreadable-yesterday"));
}

TEST_F(LocalDataDeletion, AKeptCopyThatIsALinkIsRefusedAndItsTargetKept) {
    // The name fits the pattern of a kept copy, but that does not exempt it from the link check.
    fs::create_symlink(outside() / "keep.txt", root() / "notes.json.unreadable-20261217T110000Z");
    const auto report = delete_local_data(root());
    EXPECT_EQ(report.refused_unsafe_paths, (Map{{"notes.json.unreadable-20261217T110000Z", "target is symlink/reparse"}}));
    EXPECT_EQ(read_bytes(outside() / "keep.txt"), "keep");
}

TEST_F(LocalDataDeletion, MissingDataFolderHasEveryNameMissing) {
    // A data folder that does not exist is no error. Each name is reported missing and the result
    // is complete.
    const auto report = delete_local_data(root() / "absent");
    EXPECT_EQ(report.missing_paths, all_names());
    EXPECT_THAT(report.deleted_paths, IsEmpty());
    EXPECT_TRUE(report.complete);
}

TEST_F(LocalDataDeletion, EmptyTargetListMeansEveryName) {
    file("temp/t");
    // An empty list is not a request for nothing: it selects the whole allow-list, so a caller
    // that filtered its names down to none would delete everything.
    const auto report = delete_local_data(root(), {.targets = {}});
    EXPECT_EQ(report.requested_targets, all_names());
    EXPECT_THAT(report.deleted_paths, ElementsAre("temp"));
}

TEST_F(LocalDataDeletion, LinkedDataFolderRaisesAndTouchesNothing) {
    file("settings.json");
    const fs::path link = _scratch / "linked";
    // The link points to a valid data folder, so only the check of the root path itself can stop
    // the run. It must raise before any name is handled.
    fs::create_directory_symlink(root(), link);
    try {
        delete_local_data(link);
        // Reached only if nothing was thrown. Without it a silent success would pass the test.
        FAIL() << "no error";
    } catch (const models::LocalDataDeletionError& error) {
        EXPECT_EQ(std::string(error.what()), "Unsafe data root (symlink/reparse): " + link.string());
    }
    EXPECT_TRUE(fs::exists(root() / "settings.json"));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(LocalDataDeletion, DataFolderThatIsAFileRaises) {
    write_bytes(_scratch / "plain", "p");
    historical_store::HistoricalStore store(_scratch / "store" / "history.sqlite");
    try {
        // Empty targets include history.sqlite, which normally closes the store. The store staying
        // open below shows that the folder is checked first.
        delete_local_data(_scratch / "plain", {.targets = {}, .store = &store});
        FAIL() << "no error";
    } catch (const models::LocalDataDeletionError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Data root is not a directory: " + (_scratch / "plain").string());
    }
    EXPECT_TRUE(store.is_open()); // an unsafe folder leaves the store alone
}

TEST_F(LocalDataDeletion, LinkInsideFolderIsRefusedAndItsTargetKept) {
    file("research_cache/a.json");
    file("research_cache/b.json");
    fs::create_directory_symlink(outside(), root() / "research_cache" / "link");

    const auto report = delete_local_data(root(), {.targets = {"research_cache"}});

    // The link is reported by its path below the data folder, while the requested folder gets its
    // own failure entry, because it cannot be removed while the link is in it.
    EXPECT_EQ(report.refused_unsafe_paths, (Map{{"research_cache/link", "target is symlink/reparse"}}));
    EXPECT_EQ(report.failed_paths, (Map{{"research_cache", "unsafe descendant remains"}}));
    EXPECT_THAT(report.deleted_paths, IsEmpty());
    EXPECT_FALSE(report.complete);
    // Refusing one entry does not end the walk: a.json and b.json are gone and only the link is
    // left.
    EXPECT_THAT(testing::entry_names(root() / "research_cache"), ElementsAre("link"));
    EXPECT_EQ(read_bytes(outside() / "keep.txt"), "keep");
}

TEST_F(LocalDataDeletion, DeepLinkKeepsEveryFolderAboveItAndSiblingsGo) {
    file("temp/deep/x");
    file("temp/other/y");
    fs::create_symlink(outside() / "keep.txt", root() / "temp" / "deep" / "file-link");

    const auto report = delete_local_data(root(), {.targets = {"temp"}});

    EXPECT_EQ(report.refused_unsafe_paths, (Map{{"temp/deep/file-link", "target is symlink/reparse"}}));
    // Only the requested name gets the failure entry. The folder deep also stays, but the report
    // does not list it separately.
    EXPECT_EQ(report.failed_paths, (Map{{"temp", "unsafe descendant remains"}}));
    EXPECT_THAT(testing::entry_names(root() / "temp"), ElementsAre("deep"));
    EXPECT_THAT(testing::entry_names(root() / "temp" / "deep"), ElementsAre("file-link"));
    EXPECT_EQ(read_bytes(outside() / "keep.txt"), "keep");
}

TEST_F(LocalDataDeletion, LinkedNameIsRefusedAndLeftWithItsTarget) {
    fs::create_symlink(outside() / "keep.txt", root() / "settings.json");
    const auto report = delete_local_data(root(), {.targets = {"settings.json"}});
    EXPECT_EQ(report.refused_unsafe_paths, (Map{{"settings.json", "target is symlink/reparse"}}));
    // A requested name that is itself a link is only refused. The additional failure entry belongs
    // to folders that hold a link.
    EXPECT_THAT(report.failed_paths, IsEmpty());
    EXPECT_FALSE(report.complete);
    EXPECT_TRUE(fs::is_symlink(root() / "settings.json"));
    EXPECT_EQ(read_bytes(outside() / "keep.txt"), "keep");
}

TEST_F(LocalDataDeletion, NamesOutsideTheAllowListAreRefused) {
    file("catalysts.json");
    file("notes.json");
    // Names must match the allow-list exactly, with no trimming, case folding or path clean-up:
    // "./notes.json" and "Notes.json" are refused although notes.json exists. The explicit length
    // 11 keeps the zero byte in the string; without it the text would end there and be the valid
    // name.
    const std::vector<std::string> names = {
        "catalysts.json",
        "../notes.json",
        "",
        ".",
        "..",
        "/",
        "\\",
        "notes.json ",
        " notes.json",
        "notes\tjson",
        std::string("notes.json\0", 11),
        "Notes.json",
        "temp/..",
        "research_cache\\x",
        "./notes.json",
        "history.sqlite-journal",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // One name per run. The empty string is here a list with one element, so it is refused and
        // does not mean every name.
        const auto report = delete_local_data(root(), {.targets = {name}});
        EXPECT_EQ(report.refused_unsafe_paths, (Map{{name, "target not in allowlist"}}));
        EXPECT_THAT(report.deleted_paths, IsEmpty());
        EXPECT_THAT(report.missing_paths, IsEmpty());
        EXPECT_FALSE(report.complete);
    }
    EXPECT_THAT(testing::entry_names(root()), ElementsAre("catalysts.json", "notes.json"));
}

TEST_F(LocalDataDeletion, SecondRequestOfANameIsMissing) {
    file("notes.json");
    // Repeats are not merged. The first request removes the file and the second finds it gone,
    // which is still a complete result.
    const auto report = delete_local_data(root(), {.targets = {"notes.json", "notes.json"}});
    EXPECT_EQ(report.requested_targets, (std::vector<std::string>{"notes.json", "notes.json"}));
    EXPECT_THAT(report.deleted_paths, ElementsAre("notes.json"));
    EXPECT_THAT(report.missing_paths, ElementsAre("notes.json"));
    EXPECT_TRUE(report.complete);
}

TEST_F(LocalDataDeletion, StoreIsClosedOnlyWhenItsFileIsRequested) {
    struct Case {
        std::string label;
        std::vector<std::string> targets;
        bool plant_link; // history.sqlite replaced by a link after the store is opened
        bool closed;
    };
    // Closing depends on the request and not on the outcome: the store is closed even when its
    // file is then refused as a link. An empty list requests the file too, as it stands for every
    // name.
    const std::vector<Case> cases = {
        {"all names", {}, false, true},
        {"the store file", {"history.sqlite"}, false, true},
        {"the store file, refused", {"history.sqlite"}, true, true},
        {"other names", {"settings.json", "notes.json"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchFolder folder;
        const fs::path data = folder / "data";
        // No data folder is made here, so constructing the store has to create the folder and the
        // file; otherwise the rename below would throw.
        historical_store::HistoricalStore store(data / "history.sqlite");
        if (c.plant_link) {
            // The swap comes after opening, so the store holds the real file while its name in the
            // data folder has become a link.
            fs::rename(data / "history.sqlite", folder / "moved.sqlite");
            fs::create_symlink(folder / "moved.sqlite", data / "history.sqlite");
        }
        const auto report = delete_local_data(data, {.targets = c.targets, .store = &store});
        EXPECT_EQ(store.is_open(), !c.closed);
        if (c.closed && !c.plant_link) {
            EXPECT_FALSE(fs::exists(data / "history.sqlite"));
            // history.sqlite comes first in the allow-list, so it is also the first deleted name
            // when all names are requested.
            EXPECT_EQ(report.deleted_paths.front(), "history.sqlite");
        }
        if (c.plant_link) {
            EXPECT_EQ(report.refused_unsafe_paths, (Map{{"history.sqlite", "target is symlink/reparse"}}));
            EXPECT_TRUE(fs::exists(folder / "moved.sqlite"));
        }
    }
}

TEST_F(LocalDataDeletion, StoreIsClosedEvenWhenItsFileIsMissing) {
    // The store's own file lies in another folder. Requesting the name is enough to close it,
    // although the data folder has no such file.
    historical_store::HistoricalStore store(_scratch / "elsewhere" / "history.sqlite");
    const auto report = delete_local_data(root(), {.targets = {"history.sqlite"}, .store = &store});
    EXPECT_FALSE(store.is_open());
    EXPECT_THAT(report.missing_paths, ElementsAre("history.sqlite"));
}

TEST_F(LocalDataDeletion, FileSystemErrorEndsTheNameAndTheNextNameGoesOn) {
    file("research_cache/a");
    file("research_cache/b");
    file("research_cache/c");
    file("notes.json");
    HookedFileOps ops;
    // The error hits the middle one of three files, so the test can see both what was done before
    // it and what was left undone after it.
    ops.remove_errors["b"] = EACCES;

    const auto report = delete_local_data(
        root(), {.targets = {"research_cache", "notes.json"}, .store = nullptr, .file_ops = &ops});

    // The failure is filed under the requested folder, not under b, and carries the system's text.
    EXPECT_EQ(report.failed_paths, (Map{{"research_cache", os_text(EACCES)}}));
    EXPECT_THAT(report.deleted_paths, ElementsAre("notes.json"));
    EXPECT_FALSE(report.complete);
    // Descending order: c went first, the walk ended at b, a was never tried.
    EXPECT_THAT(ops.removed, ElementsAre("c", "notes.json"));
    EXPECT_THAT(testing::entry_names(root() / "research_cache"), ElementsAre("a", "b"));
}

TEST_F(LocalDataDeletion, EntriesGoInDescendingOrder) {
    file("temp/B");
    file("temp/a");
    file("temp/c/z");
    file("temp/b");
    HookedFileOps ops;
    const auto report = delete_local_data(root(), {.targets = {"temp"}, .store = nullptr, .file_ops = &ops});
    // Order is by byte value, where capitals come before small letters, so B goes after a when
    // descending. The folder c is emptied first, hence z before c, and temp goes last because a
    // folder must be empty to be removed.
    EXPECT_THAT(ops.removed, ElementsAre("z", "c", "b", "a", "B", "temp"));
    EXPECT_TRUE(report.complete);
}

TEST_F(LocalDataDeletion, FolderSwappedForALinkMidWalkIsRefusedNotFollowed) {
    file("research_cache/sub/inner.json");
    file("research_cache/z.json");
    fs::create_directories(outside() / "victim");
    write_bytes(outside() / "victim" / "inner.json", "victim");
    HookedFileOps ops;
    // The swap happens when sub has already been found as a folder and is about to be opened. An
    // earlier look at its kind is then out of date, so the opening itself has to refuse the link.
    ops.before_open = [&](const std::string& name) {
        if (name == "sub") {
            fs::remove_all(root() / "research_cache" / "sub");
            fs::create_directory_symlink(outside() / "victim", root() / "research_cache" / "sub");
        }
    };

    const auto report =
        delete_local_data(root(), {.targets = {"research_cache"}, .store = nullptr, .file_ops = &ops});

    EXPECT_EQ(report.refused_unsafe_paths, (Map{{"research_cache/sub", "target is symlink/reparse"}}));
    EXPECT_EQ(report.failed_paths, (Map{{"research_cache", "unsafe descendant remains"}}));
    EXPECT_EQ(read_bytes(outside() / "victim" / "inner.json"), "victim");
    // The entry left over is the planted link. z.json sorts after sub, so it was already removed
    // when the swap took place.
    EXPECT_THAT(testing::entry_names(root() / "research_cache"), ElementsAre("sub"));
}

TEST_F(LocalDataDeletion, UnreadableFoldersFailWithTheSystemText) {
    file("notes.json");
    file("temp/sub/x");
    HookedFileOps ops;
    // The data folder is opened under its full path, so the injected error is keyed by that path
    // and not by a short name.
    ops.open_errors[root().string()] = EACCES;
    const auto whole =
        delete_local_data(root(), {.targets = {"notes.json", "x/y"}, .store = nullptr, .file_ops = &ops});
    // Each allow-listed name fails with the error from opening the data folder, while x/y is still
    // refused by name, as that decision needs no access to the disk.
    EXPECT_EQ(whole.failed_paths, (Map{{"notes.json", os_text(EACCES)}}));
    EXPECT_EQ(whole.refused_unsafe_paths, (Map{{"x/y", "target not in allowlist"}}));

    // A new wrapper, so the error on the data folder does not carry over and only the inner folder
    // fails.
    HookedFileOps inner;
    inner.open_errors["sub"] = EACCES;
    const auto part =
        delete_local_data(root(), {.targets = {"temp", "notes.json"}, .store = nullptr, .file_ops = &inner});
    // An inner folder that cannot be opened gives the system's text for the requested name, not
    // the text about an unsafe descendant, and the next name is still handled.
    EXPECT_EQ(part.failed_paths, (Map{{"temp", os_text(EACCES)}}));
    EXPECT_THAT(part.deleted_paths, ElementsAre("notes.json"));
    EXPECT_TRUE(fs::exists(root() / "temp" / "sub" / "x"));
}

TEST_F(LocalDataDeletion, NameThatSurvivesRemovalFails) {
    file("watchlists.json");
    HookedFileOps ops;
    // Success from the remove call is not taken as proof. The name is looked up again afterwards,
    // and one that is still there is reported as failed.
    ops.pretend_removal = true;
    const auto report =
        delete_local_data(root(), {.targets = {"watchlists.json"}, .store = nullptr, .file_ops = &ops});
    EXPECT_EQ(report.failed_paths, (Map{{"watchlists.json", "path was not deleted"}}));
    EXPECT_FALSE(report.complete);
}

} // namespace
} // namespace kelvoro::application
