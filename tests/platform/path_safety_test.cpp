/*
 * Checks which paths the link test and the no-follow open accept. One group of tests uses a real
 * tree of files, folders, links and a FIFO, built anew for each test; another feeds in stat
 * results and Windows attribute values that a real tree cannot easily produce. The link test
 * answers true for a link and also when it cannot tell, so false means either an ordinary entry or
 * nothing there. The remaining tests follow an opened file through reading, closing and moving.
 */
#include "app/application/path_safety.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kelvoro::application {
namespace {

namespace fs = std::filesystem;

class PathSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep the trees of tests running in parallel apart.
        root = fs::path(::testing::TempDir()) /
               ("kelvoro-path-safety-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A tree left by an earlier run with the same process id would make the link and FIFO
        // calls below fail because the names exist.
        fs::remove_all(root);
        fs::create_directories(root / "folder");
        write(root / "file.txt", "plain content");
        fs::create_directory_symlink(root / "folder", root / "folder_link");
        fs::create_symlink(root / "file.txt", root / "file_link");
        // The target is never created, so only a check of the link itself can see that something
        // is here.
        fs::create_symlink(root / "nowhere", root / "dangling_link");
        ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
        write(root / "folder" / "inner.txt", "inner");
    }
    // remove_all deletes links without following them, so only entries of this tree go.
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& path, const std::string& content) {
        // The stream closes on return, so the content is on file before a test opens it.
        std::ofstream out(path, std::ios::binary);
        out << content;
    }

    fs::path root;
};

struct LinkCase {
    const char* relative;
    bool expected;
};

TEST_F(PathSafetyTest, LinkTestTruthTable) {
    const LinkCase cases[] = {
        {"missing", false},
        {"missing/deeper", false},
        {"file.txt", false},
        {"folder", false},
        {"folder/inner.txt", false},
        {"fifo", false},
        {"folder_link", true},
        {"file_link", true},
        {"dangling_link", true},
        // A file where a folder should be: the path does not exist.
        {"file.txt/child", false},
        // Only the final name is tested; callers test each folder on the way.
        {"folder_link/inner.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(is_link_or_reparse_point(root / c.relative), c.expected);
    }
    // The tree's own top folder is a plain folder, which shows that the true answers above come
    // from the entries and not from their parent.
    EXPECT_FALSE(is_link_or_reparse_point(root));
}

TEST_F(PathSafetyTest, NameWithANulIsNeverTrusted) {
    // The C call would otherwise test "file.txt" alone.
    const std::string name = (root / "file.txt").string() + std::string(1, '\0') + "rest";
    // True means "refuse" here, although "file.txt" alone gives false in the table above.
    EXPECT_TRUE(is_link_or_reparse_point(fs::path(name)));
    EXPECT_FALSE(open_regular_file_nofollow(fs::path(name)).has_value());
}

// Behaves like a failed stat call: the reason goes in errno and the result is -1.
int fail_with(int error) {
    errno = error;
    return -1;
}

struct StatCase {
    const char* name;
    NoFollowStatCall call;
    bool expected;
};

// Only ENOENT and ENOTDIR prove that nothing is there. Other errors leave the question open, so
// the path is treated like a link.
TEST(InjectedStatTest, FailuresOtherThanMissingAreTrue) {
    const StatCase cases[] = {
        {"not found", [](const char*, struct ::stat*) { return fail_with(ENOENT); }, false},
        {"folder missing", [](const char*, struct ::stat*) { return fail_with(ENOTDIR); }, false},
        {"permission denied", [](const char*, struct ::stat*) { return fail_with(EACCES); }, true},
        {"link loop", [](const char*, struct ::stat*) { return fail_with(ELOOP); }, true},
        {"name too long", [](const char*, struct ::stat*) { return fail_with(ENAMETOOLONG); }, true},
        {"i/o error", [](const char*, struct ::stat*) { return fail_with(EIO); }, true},
        {"symbolic link",
         [](const char*, struct ::stat* s) {
             // Only the mode is filled in, so the verdict has to come from its file type bits.
             s->st_mode = S_IFLNK | 0777;
             return 0;
         },
         true},
        {"regular file",
         [](const char*, struct ::stat* s) {
             s->st_mode = S_IFREG | 0644;
             return 0;
         },
         false},
        {"folder",
         [](const char*, struct ::stat* s) {
             s->st_mode = S_IFDIR | 0755;
             return 0;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_link_or_reparse_point("/any/path", c.call), c.expected);
    }
}

TEST(WindowsAttributeTest, VerdictTable) {
    struct Case {
        const char* name;
        // Holds the attributes, or nothing and an error code when they could not be read. Codes 2
        // and 3 mean the path is missing and give false; the other codes give true. With
        // attributes, bit 0x400 decides: the junction's 0x410 is 0x400 plus the folder bit 0x10
        // and gives true, while 0x10 alone gives false.
        FileAttributeResult result;
        bool expected;
    };
    const Case cases[] = {
        {"file not found", {std::nullopt, 2}, false}, {"path not found", {std::nullopt, 3}, false},
        {"access denied", {std::nullopt, 5}, true},   {"sharing violation", {std::nullopt, 32}, true},
        {"invalid name", {std::nullopt, 123}, true},  {"plain file", {0x20, 0}, false},
        {"plain folder", {0x10, 0}, false},           {"junction", {0x410, 0}, true},
        {"file symbolic link", {0x420, 0}, true},     {"other reparse point", {0x400, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_untrusted_file_attributes(c.result), c.expected);
    }
}

TEST_F(PathSafetyTest, OpensOnlyPlainRegularFiles) {
    const struct {
        const char* relative;
        bool opens;
    } cases[] = {
        {"file.txt", true},        {"folder/inner.txt", true}, {"missing", false},     {"folder", false},
        {"file_link", false},      {"dangling_link", false},   {"folder_link", false}, {"fifo", false},
        {"file.txt/child", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        // The FIFO has no writer, so an open that waited for one would hang the test here instead
        // of failing it.
        EXPECT_EQ(open_regular_file_nofollow(root / c.relative).has_value(), c.opens);
    }
    // A device can be opened and read but is not a regular file, so it is refused too.
    EXPECT_FALSE(open_regular_file_nofollow("/dev/null").has_value());
}

TEST_F(PathSafetyTest, OpenedFileReadsWholeAndIsNotInherited) {
    auto file = open_regular_file_nofollow(root / "file.txt");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->is_open());
    const int fd = static_cast<int>(file->native_handle());
    // Close-on-exec keeps the descriptor out of programs started later.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(file->read_all(1024), "plain content");
    // Reading goes on from where the last read stopped, so the end of the file gives an empty
    // string. A closed file gives no value at all, as checked below.
    EXPECT_EQ(file->read_all(1024), "");
    file->close();
    EXPECT_FALSE(file->is_open());
    EXPECT_EQ(file->read_all(1024), std::nullopt);
}

TEST_F(PathSafetyTest, ReadRefusesMoreThanTheLimit) {
    const std::string content(40000, 'x');
    write(root / "large.bin", content);
    EXPECT_EQ(open_regular_file_nofollow(root / "large.bin")->read_all(content.size()), content);
    // The limit is inclusive: 40000 bytes pass with a limit of 40000. With 39999 the result is no
    // value, not the first 39999 bytes.
    EXPECT_EQ(open_regular_file_nofollow(root / "large.bin")->read_all(content.size() - 1), std::nullopt);
    EXPECT_EQ(open_regular_file_nofollow(root / "file.txt")->read_all(0), std::nullopt);
}

TEST_F(PathSafetyTest, MovedFileKeepsOneOwner) {
    auto file = open_regular_file_nofollow(root / "file.txt");
    ASSERT_TRUE(file.has_value());
    RegularFile moved = std::move(*file);
    // The optional still holds an object after the move, but that object no longer has the file.
    EXPECT_FALSE(file->is_open());
    EXPECT_TRUE(moved.is_open());
    RegularFile assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.is_open());
    // After two moves the descriptor is still open and still at the start of the file.
    EXPECT_EQ(assigned.read_all(100), "plain content");
}

} // namespace
} // namespace kelvoro::application
