/*
 * Lets one process at a time hold a data folder, and lets a later one ask the holder to run its
 * `show` callback. Outside Windows, claim_data_folder() takes a lock on a file; the winner then
 * listens on a socket in the folder, and a loser connects to it and waits for the answer sent by
 * answer_requests(). On Windows the exclusively opened lock file is the whole claim, and there is
 * no socket to ask. The DataFolderClaim owns the descriptors, and its destructor gives up the lock
 * last.
 */
#include "app/platform/single_instance.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace kelvoro::platform {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// Lets the free function claim_data_folder() construct a claim and fill its fields step by step
// through references.
struct ClaimAccess {
    static std::unique_ptr<DataFolderClaim> make() {
        return std::unique_ptr<DataFolderClaim>(new DataFolderClaim());
    }
    static std::intptr_t& lock(DataFolderClaim& claim) { return claim._lock; }
    static int& folder(DataFolderClaim& claim) { return claim._folder; }
    static int& listening(DataFolderClaim& claim) { return claim._listening; }
    static std::string& address(DataFolderClaim& claim) { return claim._socket_address; }
};

namespace {

std::string errno_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

// Only the functions the caller left empty are filled in, so the clock, the pause and the wait can
// be replaced separately.
ClaimWaits with_defaults(ClaimWaits waits) {
#ifndef _WIN32
    if (!waits.wait_readable)
        waits.wait_readable = [](int fd, milliseconds limit) {
            pollfd entry{fd, POLLIN, 0};
            const SteadyTime until = std::chrono::steady_clock::now() + limit;
            while (true) {
                const auto left =
                    std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
                // The time left is worked out anew after each signal: a 200 ms wait interrupted
                // after 150 ms goes on for 50. It is held at zero or more because poll takes a
                // negative timeout as "wait forever".
                const int rc =
                    ::poll(&entry, 1, static_cast<int>(std::max<milliseconds::rep>(0, left.count())));
                if (rc < 0 && errno == EINTR)
                    continue;
                // A peer that hung up also counts as readable, so the caller must still look at
                // what recv returns.
                return rc > 0;
            }
        };
#endif
    if (!waits.pause)
        waits.pause = [](milliseconds span) { std::this_thread::sleep_for(span); };
    if (!waits.now)
        waits.now = [] { return std::chrono::steady_clock::now(); };
    return waits;
}

#ifndef _WIN32

// The socket's address through the folder's descriptor (see the header).
std::string socket_address(int folder_fd) {
    return "/proc/self/fd/" + std::to_string(folder_fd) + "/" + std::string(INSTANCE_SOCKET_NAME);
}

bool fill_address(sockaddr_un& address, const std::string& path) {
    address = {};
    address.sun_family = AF_UNIX;
    // The terminator has to fit too, hence ">=": with Linux's 108-byte sun_path the longest path
    // accepted has 107 characters.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Opens (or creates) the lock file without following a link at its name; throws when it cannot.
int open_lock_file(const fs::path& file) {
    // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would keep the
    // lock held after this process has gone. O_NONBLOCK and O_NOCTTY limit the effects of opening
    // a device by mistake, before the check below rejects it.
    const int fd =
        ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error_number = errno;
        if (error_number == ELOOP)
            throw InstanceLockError(file, "The lock file is a link; Kelvoro writes nothing through a link");
        throw InstanceLockError(file, "The lock file cannot be opened (" + errno_text(error_number) + ")");
    }
    struct stat status {};
    // Checked on the descriptor and not by name, so the file examined is the one that was opened.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw InstanceLockError(file, "The lock file is not a regular file");
    }
    return fd;
}

// The socket the holder listens on; -1 when none can be offered. A socket file left by a holder
// that is gone is replaced; anything else at the name is left alone.
int listen_for_requests(const fs::path& folder, int folder_fd, const std::string& address_text) {
    const fs::path file = folder / std::string(INSTANCE_SOCKET_NAME);
    struct stat status {};
    // lstat reports a link as a link, so one at this name is left alone. A leftover socket has to
    // go because bind fails on a name that exists; the caller already holds the lock, so no other
    // holder is using it.
    if (::lstat(file.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode))
            return -1;
        ::unlink(file.c_str());
    }
    sockaddr_un address{};
    if (folder_fd < 0 || !fill_address(address, address_text))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    // Only this user may ask; the folder's own permissions already say as much.
    ::chmod(file.c_str(), 0600);
    return fd;
}

// Only not_listening makes claim_data_folder() try again; the other two settle its result.
enum class Ask { answered, silent, not_listening };

// One request to the holder: connect, then wait for its answer.
Ask ask_holder(const std::string& address_text, milliseconds limit, const ClaimWaits& waits) {
    sockaddr_un address{};
    if (!fill_address(address, address_text))
        return Ask::silent;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Ask::silent;
    // A connection succeeds once it is queued, before the holder accepts it, so success here does
    // not yet mean that anyone is answering.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error_number = errno;
        ::close(fd);
        // No socket yet (the holder is between its lock and its socket) or none bound any more.
        if (error_number == ENOENT || error_number == ECONNREFUSED)
            return Ask::not_listening;
        // EAGAIN: the holder's queue of requests is full, it is not taking them.
        return Ask::silent;
    }
    Ask outcome = Ask::silent;
    if (waits.wait_readable(fd, limit)) {
        char answer[16] = {};
        // Zero bytes mean the holder closed the connection without answering, which leaves the
        // outcome at silent.
        const ssize_t got = ::recv(fd, answer, sizeof answer - 1, MSG_DONTWAIT);
        if (got > 0 && std::string_view(answer, static_cast<std::size_t>(got)).starts_with(HAND_OVER_ANSWER))
            outcome = Ask::answered;
    }
    ::close(fd);
    return outcome;
}

#endif

} // namespace

DataFolderClaim::~DataFolderClaim() {
#ifndef _WIN32
    if (_listening >= 0) {
        ::close(_listening);
        // Only while the lock is held: the socket file is still ours.
        if (!_socket_address.empty())
            ::unlink(_socket_address.c_str());
    }
    // Closed only after the unlink above, because _socket_address leads through this descriptor.
    if (_folder >= 0)
        ::close(_folder);
    // The lock file itself stays on disk. Deleting it would let one process lock the old file
    // while another creates and locks a new one.
    if (_lock >= 0)
        ::close(static_cast<int>(_lock)); // drops the lock
#else
    if (_lock >= 0)
        ::CloseHandle(reinterpret_cast<HANDLE>(_lock));
#endif
}

// Serves the requests already queued and returns without waiting for more, so it has to be called
// repeatedly while the claim is held. `show` runs once per accepted request: three waiting
// requests from this user run it three times and give 3.
int DataFolderClaim::answer_requests(const std::function<void()>& show) {
    int answered = 0;
#ifndef _WIN32
    if (_listening < 0)
        return 0;
    while (true) {
        const int fd = ::accept4(_listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            // Normally EAGAIN, meaning the queue is empty; other errors end the round as well.
            break;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        // The kernel supplies the peer's user id, so the asker cannot simply state one. Root is
        // admitted too; anyone else is closed without an answer.
        const bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                               (peer.uid == ::geteuid() || peer.uid == 0);
        if (same_user) {
            // The answer is sent only after `show` has returned, so an asker told "answered" knows
            // it ran. If it throws, the asker sees a closed connection and reports a silent
            // holder.
            try {
                if (show)
                    show();
            } catch (...) {
                ::close(fd);
                throw;
            }
            (void)::send(fd, HAND_OVER_ANSWER.data(), HAND_OVER_ANSWER.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            // Counted even when the send fails, since `show` has already run. MSG_NOSIGNAL keeps
            // an asker that has left from raising SIGPIPE here.
            ++answered;
        }
        ::close(fd);
    }
#else
    (void)show;
#endif
    return answered;
}

ClaimResult claim_data_folder(const fs::path& folder, milliseconds timeout, const ClaimWaits& given_waits) {
    const ClaimWaits waits = with_defaults(given_waits);
    const fs::path lock_file = folder / std::string(INSTANCE_LOCK_NAME);
#ifndef _WIN32
    // One deadline covers all attempts together, not each attempt.
    const SteadyTime deadline = waits.now() + timeout;
    while (true) {
        const int lock = open_lock_file(lock_file);
        // The lock belongs to this opening of the file, so a second claim within the same process
        // is refused as well.
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            std::unique_ptr<DataFolderClaim> claim = ClaimAccess::make();
            ClaimAccess::lock(*claim) = lock;
            // Who holds it, for a person who looks.
            const std::string pid = std::to_string(::getpid()) + "\n";
            // Emptied first, or a shorter number would leave old digits behind: 678 written over
            // 12345 would keep part of it.
            if (::ftruncate(lock, 0) == 0)
                (void)::pwrite(lock, pid.data(), pid.size(), 0);
            // Failing to open the folder or to listen does not undo the claim. Later processes
            // then find no socket and report a silent holder once their timeout has passed.
            const int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ClaimAccess::folder(*claim) = folder_fd;
            const std::string address = folder_fd >= 0 ? socket_address(folder_fd) : std::string();
            ClaimAccess::listening(*claim) = listen_for_requests(folder, folder_fd, address);
            // The address is kept only when this claim made the socket, so the destructor never
            // unlinks something else at that name.
            if (ClaimAccess::listening(*claim) >= 0)
                ClaimAccess::address(*claim) = address;
            return {ClaimOutcome::claimed, std::move(claim)};
        }
        // Saved before close, which may change errno.
        const int refused = errno;
        ::close(lock);
        if (refused != EWOULDBLOCK && refused != EINTR)
            throw InstanceLockError(lock_file,
                                    "The lock file cannot be locked (" + errno_text(refused) + ")");
        const int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd < 0)
            return {ClaimOutcome::holder_silent, nullptr};
        // With a 1000 ms timeout and 300 ms gone, the holder gets 700 ms to answer. Once the time
        // is up the value is raised to zero, which still allows one quick look.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - waits.now());
        const Ask asked = ask_holder(socket_address(folder_fd), std::max(milliseconds::zero(), left), waits);
        ::close(folder_fd);
        if (asked == Ask::answered)
            return {ClaimOutcome::handed_over, nullptr};
        // A silent holder is not asked twice. Otherwise the loop pauses for at most 50 ms, less
        // near the deadline, and starts again with the lock.
        if (asked == Ask::silent || waits.now() >= deadline)
            return {ClaimOutcome::holder_silent, nullptr};
        // The lock is held and no socket answers yet: the holder is starting (or has just ended,
        // and the lock is free at the next attempt).
        waits.pause(
            std::min(milliseconds{50}, std::chrono::duration_cast<milliseconds>(deadline - waits.now())));
    }
#else
    (void)timeout;
    // Share mode 0 refuses every other opening while this handle is open, and the system closes
    // the handle when the process ends. The reparse flag opens a link itself, not its target.
    HANDLE handle = ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Another process has the file open. With no socket to ask through, handed_over is never
        // the result on Windows.
        if (::GetLastError() == ERROR_SHARING_VIOLATION)
            return {ClaimOutcome::holder_silent, nullptr};
        throw InstanceLockError(lock_file, "The lock file cannot be opened");
    }
    std::unique_ptr<DataFolderClaim> claim = ClaimAccess::make();
    ClaimAccess::lock(*claim) = reinterpret_cast<std::intptr_t>(handle);
    return {ClaimOutcome::claimed, std::move(claim)};
#endif
}

} // namespace kelvoro::platform
