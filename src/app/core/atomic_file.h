#pragma once
// Replacing a file users own without ever leaving it half written.
//
// The bytes go to a new temporary file in the target's folder, are flushed to disk, and the
// temporary is renamed over the target; then the folder itself is flushed so the rename
// survives a power loss. A reader sees either the old file or the new one, never a mixture,
// and a crash or a full disk leaves the old file byte-identical. rename() replaces a symbolic
// link planted at the target's name by the new file; it never writes through the link. The
// program's own data files ask for more (AtomicWriteOptions::refuse_links_and_read_only): a link
// there is refused instead of replaced, and so is a file the user made read-only.
//
// POSIX: the temporary is opened O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, flushed with fsync, renamed
// with rename(), and the folder is flushed after it. Windows: _O_CREAT|_O_EXCL, _commit, and
// MoveFileExW with MOVEFILE_REPLACE_EXISTING|MOVEFILE_WRITE_THROUGH.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvoro::core {

// A failed atomic write. The message names the step that failed and the system's reason; it
// never holds the bytes being written. The target is kept in path() for callers that want to
// show it.
class AtomicWriteError : public std::system_error {
public:
    AtomicWriteError(std::error_code code, const std::string& step, std::filesystem::path path);
    const std::filesystem::path& path() const noexcept { return _path; }

private:
    std::filesystem::path _path;
};

// Writes up to `size` bytes of `data` to the open descriptor `fd`, as ::write does: returns the
// count written (possibly short), or -1 with errno set. Tests replace it to fail part-way.
using WriteHook = std::function<std::ptrdiff_t(int fd, const char* data, std::size_t size)>;

struct AtomicWriteOptions {
    // Create the target's missing parent folders first (std::filesystem::create_directories).
    bool create_parent_directories = false;
    // Replaces ::write for the temporary file's content; empty means ::write.
    WriteHook write_hook;
    // A fixed name for the temporary, in the target's folder (a file name only: no folder part,
    // not "." or "..", not the target's own name), for files whose format names it. It is opened
    // exclusively and without following links, like the random one. A regular file or a link
    // that a crash left at that name is removed first, so one crash never blocks every later
    // save; a directory or any other kind of entry there fails the write. Writes through one
    // fixed name are serialised within the process; two processes sharing one are not.
    std::optional<std::string> temporary_name;
    // A link at the target's name fails the write (EPERM) instead of being replaced, and so does
    // an existing file without write permission (EACCES): the rename would otherwise replace a
    // file the user made read-only. Nothing is created or changed when either holds.
    bool refuse_links_and_read_only = false;
};

inline constexpr std::string_view LINK_TARGET_STEP = "it is a link, which is neither followed nor replaced";
inline constexpr std::string_view READ_ONLY_TARGET_STEP = "it is read-only";

// Replaces the file at `path` with exactly `bytes`. An existing regular file's permission bits
// are kept (POSIX); a new file gets the usual 0666 less the umask. On any failure the temporary is
// removed, the target is left as it was, and AtomicWriteError is thrown.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       const AtomicWriteOptions& options = {});

} // namespace kelvoro::core
