/*
 * Deletes an application's local data by name and reports, for each name, whether it was deleted,
 * missing, refused or failed. delete_local_data checks and opens the data folder, builds the list
 * of names, then passes each accepted name that exists and is not a link to Walker, which removes
 * folders depth first. File access after the root checks goes through DeletionFileOps, so a caller
 * can supply its own implementation in place of the system one. Walker and the main function write
 * to the same report: refusals of links met during the walk are recorded as they occur, and the
 * outcome handed back decides how the requested name is listed.
 */
#include "app/application/local_data_deletion.h"

#include "app/application/path_safety.h"
#include "app/core/data_file.h"
#include "app/historical_store/historical_store.h"
#include "app/models/errors.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro::application {
namespace {

// The REFUSED texts are reasons stored in refused_unsafe_paths, the FAILED texts in failed_paths;
// an entry in either map makes the report incomplete.
constexpr std::string_view REFUSED_NOT_ALLOWED = "target not in allowlist";
constexpr std::string_view REFUSED_LINK = "target is symlink/reparse";
constexpr std::string_view FAILED_UNSAFE_DESCENDANT = "unsafe descendant remains";
constexpr std::string_view FAILED_STILL_EXISTS = "path was not deleted";

// Except for close_folder, the operations return 0 or an errno value. Names are resolved against
// an open folder descriptor, so renaming a parent folder during the walk cannot redirect a
// removal.
class SystemDeletionFileOps final : public DeletionFileOps {
public:
    int open_folder(int folder, const std::string& name, int& descriptor) override {
        // O_NOFOLLOW makes the open fail when the last part of the name is a link, and O_DIRECTORY
        // when it is not a folder. Callers rely on that failure to notice a swap.
        descriptor = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        return descriptor == -1 ? errno : 0;
    }

    int entry_kind(int folder, const std::string& name, DeletionEntryKind& kind) override {
        struct ::stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // An absent entry is an answer rather than an error: the caller gets 0 with kind set
            // to missing.
            if (errno == ENOENT) {
                kind = DeletionEntryKind::missing;
                return 0;
            }
            return errno;
        }
        if (S_ISLNK(status.st_mode)) {
            kind = DeletionEntryKind::link;
        } else if (S_ISDIR(status.st_mode)) {
            kind = DeletionEntryKind::folder;
        } else {
            // Regular files land here, and so do sockets, pipes and devices; a plain unlink
            // removes them without opening them.
            kind = DeletionEntryKind::other;
        }
        return 0;
    }

    int list_folder(int descriptor, std::vector<std::string>& names) override {
        // fdopendir takes the descriptor over, so it works on a duplicate.
        const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (copy == -1) {
            return errno;
        }
        // A duplicated descriptor shares its read position with the original, so the stream is
        // rewound before reading; otherwise a second listing of the same folder could start at the
        // end.
        DIR* stream = ::fdopendir(copy);
        if (stream == nullptr) {
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(copy);
            return error;
        }
        ::rewinddir(stream);
        names.clear();
        int error = 0;
        for (;;) {
            // readdir returns null both at the end and on failure. Clearing errno before each call
            // tells them apart: still 0 means the end.
            errno = 0;
            const dirent* entry = ::readdir(stream);
            if (entry == nullptr) {
                error = errno;
                break;
            }
            const std::string_view name = entry->d_name;
            // Passing these two on would make the walk re-enter the same folder or climb to its
            // parent.
            if (name != "." && name != "..") {
                names.emplace_back(name);
            }
        }
        ::closedir(stream);
        return error;
    }

    int remove_entry(int folder, const std::string& name, bool is_folder) override {
        // AT_REMOVEDIR removes only an empty folder, which is why the walk empties a folder before
        // removing it.
        return ::unlinkat(folder, name.c_str(), is_folder ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
    }

    void close_folder(int descriptor) override { ::close(descriptor); }
};

std::string error_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// The data files whose damaged or oversized contents are kept beside them for the user; those
// copies hold the user's notes, lists and settings, so deleting local data deletes them too.
constexpr std::array<std::string_view, 3> FILES_WITH_KEPT_COPIES = {"settings.json", "watchlists.json", "notes.json"};

bool is_kept_copy_name(std::string_view name) {
    return std::any_of(FILES_WITH_KEPT_COPIES.begin(), FILES_WITH_KEPT_COPIES.end(),
                       [name](std::string_view file) { return core::is_kept_file_name(name, file); });
}

// Accepts a single path component that exactly equals an allowlisted name or is the name of a kept
// copy. Separators, whitespace, NUL and any ".." are rejected first, so "notes.json/../x" fails
// before the kept-copy match is tried.
bool is_acceptable_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name == "/" || name == "\\") {
        return false;
    }
    if (name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        if (c == '/' || c == '\\' || c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
            c == '\v' || c == '\f') {
            return false;
        }
    }
    return std::find(ALLOWLISTED_LOCAL_FILES.begin(), ALLOWLISTED_LOCAL_FILES.end(), name) !=
               ALLOWLISTED_LOCAL_FILES.end() ||
           is_kept_copy_name(name);
}

// The outcome of removing one entry and everything below it.
struct RemovalOutcome {
    // Set when a link was refused at this entry or anywhere below it. Unlike an error it does not
    // stop the walk, so siblings are still removed.
    bool unsafe_descendant = false;
    std::optional<int> error; // the first file-system error; it ends the walk of this name

    static RemovalOutcome failed(int code) { return {false, code}; }
};

// Recursive remover. Each folder level keeps its own descriptor open until its entries are done,
// so nesting depth determines how many are open at once.
class Walker {
public:
    Walker(DeletionFileOps& ops, LocalDataDeletionReport& report) : _ops(ops), _report(report) {}

    // Removes `name` inside the open `folder`; `relative` is its path below the data folder.
    RemovalOutcome remove(int folder, const std::string& name, const std::string& relative) {
        DeletionEntryKind kind = DeletionEntryKind::missing;
        if (const int error = _ops.entry_kind(folder, name, kind); error != 0) {
            return RemovalOutcome::failed(error);
        }
        switch (kind) {
        case DeletionEntryKind::missing:
            return {};
        case DeletionEntryKind::link:
            // The link itself stays in place: neither it nor its target is removed.
            return refuse(relative);
        case DeletionEntryKind::other:
            if (const int error = _ops.remove_entry(folder, name, false); error != 0) {
                return RemovalOutcome::failed(error);
            }
            return {};
        case DeletionEntryKind::folder:
            break;
        }
        return remove_folder(folder, name, relative);
    }

private:
    // A failed test counts as a link, so doubt leads to a refusal. An entry that has vanished is
    // not a link, and the caller then reports the original open error.
    bool now_a_link(int folder, const std::string& name) {
        DeletionEntryKind kind = DeletionEntryKind::missing;
        return _ops.entry_kind(folder, name, kind) != 0 || kind == DeletionEntryKind::link;
    }

    RemovalOutcome refuse(const std::string& relative) {
        _report.refused_unsafe_paths[relative] = std::string(REFUSED_LINK);
        return {true, std::nullopt};
    }

    // Empties the folder through its own descriptor, then removes it by name from its parent.
    RemovalOutcome remove_folder(int folder, const std::string& name, const std::string& relative) {
        int descriptor = -1;
        if (const int error = _ops.open_folder(folder, name, descriptor); error != 0) {
            // The folder was swapped for a link after it was tested: the no-follow open refused it.
            if (now_a_link(folder, name)) {
                return refuse(relative);
            }
            return RemovalOutcome::failed(error);
        }
        RemovalOutcome outcome;
        std::vector<std::string> entries;
        if (const int error = _ops.list_folder(descriptor, entries); error != 0) {
            outcome.error = error;
        } else {
            // Sorting makes the order independent of how the file system lists entries: a, c, b is
            // processed as c, b, a.
            std::sort(entries.begin(), entries.end(), std::greater<>());
            for (const std::string& entry : entries) {
                const RemovalOutcome inner = remove(descriptor, entry, relative + "/" + entry);
                outcome.unsafe_descendant = outcome.unsafe_descendant || inner.unsafe_descendant;
                if (inner.error) {
                    outcome.error = inner.error;
                    // Entries already removed stay removed. If b fails in c, b, a, then c is gone
                    // and a is untouched.
                    break;
                }
            }
        }
        _ops.close_folder(descriptor);
        // A refused link still sits inside, so removing the folder would fail as not empty and
        // hide the real reason behind an error code.
        if (!outcome.error && !outcome.unsafe_descendant) {
            if (const int error = _ops.remove_entry(folder, name, true); error != 0) {
                outcome.error = error;
            }
        }
        return outcome;
    }

    DeletionFileOps& _ops;
    LocalDataDeletionReport& _report;
};

} // namespace

DeletionFileOps& system_deletion_file_ops() {
    static SystemDeletionFileOps ops;
    return ops;
}

// Throws only for an unusable data root, before anything is deleted. Trouble with a single name
// goes into the report and the loop moves on to the next.
LocalDataDeletionReport delete_local_data(const std::filesystem::path& app_data_root,
                                          const LocalDataDeletionOptions& options) {
    DeletionFileOps& ops = options.file_ops != nullptr ? *options.file_ops : system_deletion_file_ops();
    const std::string root_text = app_data_root.string();

    if (is_link_or_reparse_point(app_data_root)) {
        throw models::LocalDataDeletionError("Unsafe data root (symlink/reparse): " + root_text);
    }
    std::error_code status_error;
    const auto root_status = std::filesystem::symlink_status(app_data_root, status_error);
    // A root that does not exist passes this test; the open below reports it as ENOENT and the
    // names are then listed as missing.
    if (!status_error && std::filesystem::exists(root_status) &&
        !std::filesystem::is_directory(root_status)) {
        throw models::LocalDataDeletionError("Data root is not a directory: " + root_text);
    }

    // The folder is opened once and every name is reached through that descriptor, so a data
    // folder swapped for a link after the test above is refused here rather than followed.
    int root_descriptor = -1;
    std::optional<int> root_error;
    bool root_missing = false;
    if (const int error = ops.open_folder(AT_FDCWD, root_text, root_descriptor); error != 0) {
        if (error == ENOENT) {
            root_missing = true;
        } else if (error == ELOOP || error == ENOTDIR) {
            // Swapped since the test above: a link (or a file) now stands at the folder's path.
            if (is_link_or_reparse_point(app_data_root)) {
                throw models::LocalDataDeletionError("Unsafe data root (symlink/reparse): " + root_text);
            }
            throw models::LocalDataDeletionError("Data root is not a directory: " + root_text);
        } else {
            root_error = error;
        }
        // From here on, -1 is the mark of a root that is not open, whatever the failed call left
        // in the variable.
        root_descriptor = -1;
    }

    LocalDataDeletionReport report;
    report.data_root = root_text;
    if (options.targets.empty()) {
        report.requested_targets.assign(ALLOWLISTED_LOCAL_FILES.begin(), ALLOWLISTED_LOCAL_FILES.end());
    } else {
        report.requested_targets = options.targets;
    }

    // Kept copies are added only for the default, full deletion. A caller who passes explicit
    // targets has to name the copies too.
    if (options.targets.empty() && root_descriptor != -1) {
        std::vector<std::string> names;
        if (ops.list_folder(root_descriptor, names) == 0) {
            std::sort(names.begin(), names.end());
            for (std::string& name : names) {
                if (is_kept_copy_name(name)) {
                    report.requested_targets.push_back(std::move(name));
                }
            }
        }
    }

    const bool wants_store_file = std::find(report.requested_targets.begin(), report.requested_targets.end(),
                                            "history.sqlite") != report.requested_targets.end();
    // Closed before the loop reaches the file, because on POSIX an unlinked file's data stays on
    // disk while a descriptor is still open on it.
    if (options.store != nullptr && wants_store_file) {
        options.store->close();
    }

    Walker walker(ops, report);
    for (const std::string& name : report.requested_targets) {
        // Tested before the state of the root, so a disallowed name is refused even when the
        // folder is missing or cannot be opened.
        if (!is_acceptable_name(name)) {
            report.refused_unsafe_paths[name] = std::string(REFUSED_NOT_ALLOWED);
            continue;
        }
        if (root_missing) {
            report.missing_paths.push_back(name);
            continue;
        }
        if (root_error) {
            report.failed_paths[name] = error_text(*root_error);
            continue;
        }
        DeletionEntryKind kind = DeletionEntryKind::missing;
        if (ops.entry_kind(root_descriptor, name, kind) != 0 || kind == DeletionEntryKind::link) {
            // A test that fails counts as unsafe, as the path-safety check does.
            report.refused_unsafe_paths[name] = std::string(REFUSED_LINK);
            continue;
        }
        if (kind == DeletionEntryKind::missing) {
            // A name requested twice ends up here the second time, listed as both deleted and
            // missing.
            report.missing_paths.push_back(name);
            continue;
        }
        const RemovalOutcome outcome = walker.remove(root_descriptor, name, name);
        // An error outranks a refused link: the name is listed as failed with the system's text,
        // while the link keeps its own entry under its relative path.
        if (outcome.error) {
            report.failed_paths[name] = error_text(*outcome.error);
            continue;
        }
        if (outcome.unsafe_descendant) {
            // A link swapped in for the name itself was refused under the name; the folder that
            // merely holds an unsafe entry fails instead.
            if (!report.refused_unsafe_paths.contains(name)) {
                report.failed_paths[name] = std::string(FAILED_UNSAFE_DESCENDANT);
            }
            continue;
        }
        DeletionEntryKind after = DeletionEntryKind::missing;
        // Deletion is confirmed by looking again, so a name recreated meanwhile, or one that
        // cannot be tested, is not reported as deleted.
        if (ops.entry_kind(root_descriptor, name, after) != 0 || after != DeletionEntryKind::missing) {
            report.failed_paths[name] = std::string(FAILED_STILL_EXISTS);
            continue;
        }
        report.deleted_paths.push_back(name);
    }
    if (root_descriptor != -1) {
        ops.close_folder(root_descriptor);
    }

    // Missing names do not count against completeness: two deleted and one missing is complete,
    // two deleted and one refused is not.
    report.complete = report.failed_paths.empty() && report.refused_unsafe_paths.empty();
    return report;
}

} // namespace kelvoro::application
