#pragma once
// One running program per data folder. Two programs on one folder would each save their notes,
// watchlists and settings over the other's, so a start on a folder already in use opens nothing:
// it asks the program holding the folder to show its window and leaves.
//
// The hold is an exclusive lock on a file in the data folder, which the system drops when the
// holder ends in any way (a crash or SIGKILL included): a lock left by a program that is gone
// cannot exist, only its file, which the next start takes over. The hand-over is a local socket
// beside it: a connection is the request, and the holder answers "shown" once it has raised its
// window. A holder that does not answer in time (hung, or stopped in a debugger) is reported as
// such and the folder stays untouched.
//
// The socket's address goes through the folder's open descriptor (/proc/self/fd/N/...), so that a
// data folder of any path length fits the address's 108 bytes.
//
// Off Linux and other POSIX systems: the lock only (a second start is told the folder is in use).
//
// Threads: a claim is made and answered on one thread (the GUI thread).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::platform {

inline constexpr std::string_view INSTANCE_LOCK_NAME = ".kelvoro-instance.lock";
inline constexpr std::string_view INSTANCE_SOCKET_NAME = ".kelvoro-instance.socket";
inline constexpr std::chrono::milliseconds HAND_OVER_TIMEOUT{5000};
inline constexpr std::string_view HAND_OVER_ANSWER = "shown\n";

// The lock file cannot be used (a link, a folder, no room, no permission): the file and why.
class InstanceLockError final : public std::runtime_error {
public:
    InstanceLockError(std::filesystem::path file, std::string reason)
        : std::runtime_error(reason + ": " + file.string()), _file(std::move(file)),
          _reason(std::move(reason)) {}
    const std::filesystem::path& file() const noexcept { return _file; }
    const std::string& reason() const noexcept { return _reason; }

private:
    std::filesystem::path _file;
    std::string _reason;
};

// This process holds the data folder while this object lives.
class DataFolderClaim {
public:
    ~DataFolderClaim();
    DataFolderClaim(const DataFolderClaim&) = delete;
    DataFolderClaim& operator=(const DataFolderClaim&) = delete;

    // The listening socket to watch for readability; -1 when no hand-over could be offered (the
    // folder holds something else at the socket's name).
    int listening_socket() const noexcept { return _listening; }
    // Takes every waiting request without blocking: `show` runs once for each (a request of
    // another user is refused unanswered), then the answer goes out. Returns the number answered.
    int answer_requests(const std::function<void()>& show);

private:
    friend struct ClaimAccess;
    DataFolderClaim() = default;
    // The lock file's descriptor (a HANDLE on Windows).
    std::intptr_t _lock = -1;
    int _folder = -1;
    int _listening = -1;
    std::string _socket_address;
};

enum class ClaimOutcome {
    claimed,       // this process holds the folder
    handed_over,   // the holder showed its window
    holder_silent, // the folder is held and its holder did not answer in time
};

struct ClaimResult {
    ClaimOutcome outcome = ClaimOutcome::holder_silent;
    std::unique_ptr<DataFolderClaim> claim; // with `claimed` only
};

// What waiting is made of, for tests that must not wait. The defaults: poll(2), a sleep and the
// steady clock.
struct ClaimWaits {
    // Until `fd` is readable or `limit` passed; true when readable.
    std::function<bool(int fd, std::chrono::milliseconds limit)> wait_readable;
    // Between two attempts while the holder has its lock but not yet its socket.
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<std::chrono::steady_clock::time_point()> now;
};

// Claims `folder` (which exists and was checked), or asks its holder to show its window, waiting
// up to `timeout` for the answer. Throws InstanceLockError when the lock file cannot be used.
ClaimResult claim_data_folder(const std::filesystem::path& folder,
                              std::chrono::milliseconds timeout = HAND_OVER_TIMEOUT,
                              const ClaimWaits& waits = {});

} // namespace kelvoro::platform
