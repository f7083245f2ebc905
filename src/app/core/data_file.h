#pragma once
// Reading the program's own files in the data folder (settings, notes, watchlists) without ever
// losing what a user had in them, and the one policy for entries that are not plain files.
//
// - A link at a data file's name is never followed: nothing is read through it and nothing is
//   written over it (the same rule Delete Local Data keeps). The caller refuses the file with
//   link_refused_message.
// - A file that cannot be read for a reason that may pass (permission, I/O) is left exactly as it
//   is, and the caller writes nothing over it while that lasts.
// - A file that was read but is not what the program writes, or a folder or other entry at the
//   name, is moved aside under a free, time-stamped name ("notes.json.unreadable-20261217T110000Z")
//   so that the next save starts a new file and the old bytes stay for the user.
//
// Threads: the caller's; nothing here keeps state.
#include "app/core/time.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kelvoro::core {

// The tag of a copy kept because its file could not be used.
inline constexpr std::string_view UNREADABLE_TAG = "unreadable";

struct DataFileRead {
    enum class Outcome {
        missing,    // nothing at the name
        read,       // a regular file, read whole into `bytes`
        link,       // a symbolic link: not followed
        not_a_file, // a folder or another kind of entry
        failed,     // a regular file that could not be opened or read; `error` says why
    };
    Outcome outcome = Outcome::missing;
    std::string bytes;
    std::error_code error;
};

// Tests make a read fail as the system would: given the path, a non-zero errno to fail with, or 0
// to read normally.
using DataFileReadHook = std::function<int(const std::filesystem::path&)>;

// Looks at the entry itself (never through a link), then reads a regular file whole. The file is
// opened without following links and without blocking, and checked again once open, so a link or
// a pipe swapped in between is not read either.
DataFileRead read_data_file(const std::filesystem::path& path, const DataFileReadHook& hook = {});

// "<file name>.<tag>-<YYYYMMDDTHHMMSSZ>", the UTC time in a form that sorts and is a valid file
// name on every platform.
std::string kept_file_name(std::string_view file_name, std::string_view tag, UtcTime at);

// True when `name` is one kept_file_name or free_kept_path gives a copy of `file_name`: the file's
// name, a dot, a tag of lower-case letters, "-", the UTC stamp and, for a second copy within one
// second, "-" and a number.
bool is_kept_file_name(std::string_view name, std::string_view file_name);

// A path beside `path` named kept_file_name(...) that no entry has yet; "-2", "-3" and so on are
// appended when one does (two in one second keep both).
std::filesystem::path free_kept_path(const std::filesystem::path& path, std::string_view tag, UtcTime at);

// Renames the entry at `path` (a file, a folder, anything but a link's target) to a free kept
// path and returns it. Throws std::filesystem::filesystem_error when the rename fails; the entry
// then stays where it was.
std::filesystem::path move_aside(const std::filesystem::path& path, std::string_view tag, UtcTime at);

// Writes `bytes` as a new file at a free kept path beside `path` (never replacing anything) and
// returns that path. Throws std::system_error when it cannot be written; nothing is left behind.
std::filesystem::path copy_aside(const std::filesystem::path& path, std::string_view bytes, std::string_view tag,
                                 UtcTime at);

// "<name> in the data folder is a link (<path>). Kelvoro does not read or write data files
// through links; put the file itself there."
std::string link_refused_message(const std::filesystem::path& path);

// A data file that is a link, refused (link_refused_message); path() is the link's own path.
class DataFileLinkError : public std::runtime_error {
public:
    explicit DataFileLinkError(std::filesystem::path path)
        : std::runtime_error(link_refused_message(path)), _path(std::move(path)) {}
    const std::filesystem::path& path() const noexcept { return _path; }

private:
    std::filesystem::path _path;
};

// "<name> could not be read (<reason>): <path>. Kelvoro will not replace it until it can be read."
std::string unreadable_data_file_message(const std::filesystem::path& path, const std::error_code& error);

// True when `name` is one the atomic writer gives its temporary for `target_name`: a dot, the
// target's name, ".tmp-" and twelve lower-case letters or digits.
bool is_atomic_temporary_name(std::string_view name, std::string_view target_name);

// Removes, directly in `folder`, the regular files that an interrupted save of one of
// `target_names` left behind (is_atomic_temporary_name, or exactly one of `fixed_names`) and whose
// last change is before `older_than`. Links and folders are never touched, nor is anything that
// matches no pattern. Returns the paths removed; failures to list or remove are skipped (the next
// start tries again).
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& folder,
                                                            const std::vector<std::string>& target_names,
                                                            const std::vector<std::string>& fixed_names,
                                                            UtcTime older_than);

} // namespace kelvoro::core
