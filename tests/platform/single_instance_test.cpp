// One program per data folder: the claim, the hand-over to the holder, a holder that does not
// answer, a lock left by a process that is gone and a holder that is still starting. Nothing here
// waits for real time: the waits are the test's own.
#include "app/platform/single_instance.h"

#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvoro::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScratchFolder;

bool readable_now(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

// A clock that moves only when the claim pauses.
struct ManualTime {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::chrono::milliseconds> pauses;
};

ClaimWaits manual_waits(ManualTime& time, std::function<bool(int)> on_wait) {
    ClaimWaits waits;
    waits.wait_readable = [&time, on_wait = std::move(on_wait)](int fd, std::chrono::milliseconds limit) {
        time.waits.push_back(limit);
        return on_wait(fd);
    };
    waits.pause = [&time](std::chrono::milliseconds span) {
        time.pauses.push_back(span);
        time.now += span;
    };
    waits.now = [&time] { return time.now; };
    return waits;
}

TEST(SingleInstance, ASecondStartAsksTheHolderToShowItselfAndLeaves) {
    ScratchFolder folder;
    ClaimResult first = claim_data_folder(folder.path());
    ASSERT_EQ(first.outcome, ClaimOutcome::claimed);
    ASSERT_TRUE(first.claim);
    ASSERT_GE(first.claim->listening_socket(), 0);
    EXPECT_TRUE(fs::exists(folder / std::string(INSTANCE_LOCK_NAME)));

    // While the second start waits, the holder's event loop takes the request.
    int shown = 0;
    ManualTime time;
    const ClaimResult second =
        claim_data_folder(folder.path(), HAND_OVER_TIMEOUT, manual_waits(time, [&](int fd) {
                              EXPECT_TRUE(readable_now(first.claim->listening_socket()));
                              EXPECT_EQ(first.claim->answer_requests([&] { ++shown; }), 1);
                              return readable_now(fd);
                          }));
    EXPECT_EQ(second.outcome, ClaimOutcome::handed_over);
    EXPECT_FALSE(second.claim);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(time.waits, (std::vector<std::chrono::milliseconds>{5000ms}));
    // Nothing else waits for the holder.
    EXPECT_EQ(first.claim->answer_requests([&] { ++shown; }), 0);
}

TEST(SingleInstance, AHolderThatDoesNotAnswerInTimeLeavesTheFolderInUse) {
    ScratchFolder folder;
    ClaimResult first = claim_data_folder(folder.path());
    ASSERT_EQ(first.outcome, ClaimOutcome::claimed);
    ManualTime time;
    // The holder's event loop never runs: the wait ends with its time spent.
    const ClaimResult second =
        claim_data_folder(folder.path(), HAND_OVER_TIMEOUT, manual_waits(time, [](int) { return false; }));
    EXPECT_EQ(second.outcome, ClaimOutcome::holder_silent);
    EXPECT_FALSE(second.claim);
    EXPECT_EQ(time.waits, (std::vector<std::chrono::milliseconds>{5000ms}));
    // The holder still holds the folder.
    EXPECT_EQ(
        claim_data_folder(folder.path(), HAND_OVER_TIMEOUT, manual_waits(time, [](int) { return false; }))
            .outcome,
        ClaimOutcome::holder_silent);
}

TEST(SingleInstance, FilesLeftByAHolderThatIsGoneAreTakenOver) {
    ScratchFolder folder;
    // The lock file and a bound socket file of a program killed while it ran.
    std::ofstream(folder / std::string(INSTANCE_LOCK_NAME)) << "4242\n";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder / std::string(INSTANCE_SOCKET_NAME)).string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ClaimResult taken = claim_data_folder(folder.path());
    ASSERT_EQ(taken.outcome, ClaimOutcome::claimed);
    EXPECT_GE(taken.claim->listening_socket(), 0);
    EXPECT_EQ(testing::read_bytes(folder / std::string(INSTANCE_LOCK_NAME)),
              std::to_string(::getpid()) + "\n");
    // Released with the claim: the socket file goes, the lock file stays for the next start.
    taken.claim.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / std::string(INSTANCE_SOCKET_NAME))));
    EXPECT_EQ(claim_data_folder(folder.path()).outcome, ClaimOutcome::claimed);
}

// Another process holds the lock without a socket (as a holder does between the two, while it
// starts): the second start tries again until its time is up; once that process is gone (SIGKILL:
// nothing of it ran at its end) the folder is free.
TEST(SingleInstance, AHolderStillStartingIsWaitedForAndAKilledOneFreesTheFolder) {
    ScratchFolder folder;
    const std::string lock = (folder / std::string(INSTANCE_LOCK_NAME)).string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::dup2(ready[1], 3);
        // Locks the file on its descriptor 9, says so on descriptor 3, and becomes the sleep that
        // keeps both (one process: killing it frees the lock).
        const std::string script = "exec 9>>'" + lock + "'; flock -x 9; echo locked >&3; exec 3>&-; exec sleep 600";
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char line[8] = {};
    ASSERT_GT(::read(ready[0], line, sizeof line), 0);
    ::close(ready[0]);

    ManualTime time;
    int asked = 0;
    const ClaimResult waited =
        claim_data_folder(folder.path(), HAND_OVER_TIMEOUT, manual_waits(time, [&](int) {
                              ++asked;
                              return false;
                          }));
    EXPECT_EQ(waited.outcome, ClaimOutcome::holder_silent);
    EXPECT_EQ(asked, 0) << "no socket to ask";
    EXPECT_EQ(time.now - std::chrono::steady_clock::time_point{}, HAND_OVER_TIMEOUT);
    EXPECT_EQ(time.pauses.size(), 100u);

    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    const ClaimResult freed =
        claim_data_folder(folder.path(), HAND_OVER_TIMEOUT, manual_waits(time, [](int) { return false; }));
    EXPECT_EQ(freed.outcome, ClaimOutcome::claimed);
}

TEST(SingleInstance, ALockFileThatCannotBeUsedIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& lock);
        const char* reason;
    };
    const Case cases[] = {
        {"a link", [](const fs::path& lock) { fs::create_symlink(lock.parent_path() / "elsewhere", lock); },
         "The lock file is a link; Kelvoro writes nothing through a link"},
        {"a folder", [](const fs::path& lock) { fs::create_directory(lock); },
         "The lock file cannot be opened (Is a directory)"},
        {"a FIFO", [](const fs::path& lock) { ::mkfifo(lock.c_str(), 0600); },
         "The lock file is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const fs::path lock = folder / std::string(INSTANCE_LOCK_NAME);
        c.plant(lock);
        try {
            (void)claim_data_folder(folder.path());
            ADD_FAILURE() << "claimed through " << c.name;
        } catch (const InstanceLockError& error) {
            EXPECT_EQ(error.file(), lock);
            EXPECT_EQ(error.reason(), c.reason);
        }
        EXPECT_FALSE(fs::exists(folder / "elsewhere"));
    }
}

// Something other than a socket at the socket's name is left alone: the folder is still held,
// only the hand-over is not offered.
TEST(SingleInstance, AFileAtTheSocketsNameIsLeftAlone) {
    ScratchFolder folder;
    std::ofstream(folder / std::string(INSTANCE_SOCKET_NAME)) << "mine";
    ClaimResult claimed = claim_data_folder(folder.path());
    ASSERT_EQ(claimed.outcome, ClaimOutcome::claimed);
    EXPECT_EQ(claimed.claim->listening_socket(), -1);
    claimed.claim.reset();
    EXPECT_EQ(testing::read_bytes(folder / std::string(INSTANCE_SOCKET_NAME)), "mine");
}

} // namespace
} // namespace kelvoro::platform
