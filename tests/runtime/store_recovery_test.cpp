// A history.sqlite that is not a database is moved aside with its journals and a fresh store
// opens; any other failure to open is left alone.
#include "app/application/store_recovery.h"
#include "app/historical_store/sqlite.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kelvoro::application {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

core::UtcTime at(std::string_view iso) { return *core::parse_iso_utc(iso); }

TEST(StoreRecovery, UnreadableNameCarriesTheUtcStamp) {
    EXPECT_EQ(unreadable_store_name("history.sqlite", at("2026-03-04T05:06:07.891+00:00")),
              "history.sqlite.unreadable-20260304T050607Z");
}

TEST(StoreRecovery, OtherBytesAreMovedAsideWithTheirJournalsAndAFreshStoreOpens) {
    testing::ScratchFolder folder;
    const fs::path path = folder.path() / "history.sqlite";
    const std::string garbage(8192, 'x');
    write_bytes(path, garbage);
    write_bytes(path.string() + "-wal", "wal bytes");
    write_bytes(path.string() + "-shm", "shm bytes");
    const core::UtcTime now = at("2026-12-16T18:00:00+00:00");

    OpenedStore opened = open_store_recovering(path, {}, now);
    ASSERT_TRUE(opened.store);
    ASSERT_TRUE(opened.moved_to);
    EXPECT_EQ(*opened.moved_to, folder.path() / "history.sqlite.unreadable-20261216T180000Z");
    EXPECT_EQ(read_bytes(*opened.moved_to), garbage);
    // SQLite may already have reset or removed the journals while it tried the file; whatever is
    // left goes with it, and the old journal is never replayed into the fresh store.
    EXPECT_NE(read_bytes(path.string() + "-wal"), "wal bytes");
    EXPECT_NE(read_bytes(path.string() + "-shm"), "shm bytes");
    EXPECT_NO_THROW(opened.store->upsert_bars({}, "test"));
    opened.store->close();
    opened.store.reset();

    // A second bad file in the same second keeps the first one.
    write_bytes(path, garbage);
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
    OpenedStore again = open_store_recovering(path, {}, now);
    ASSERT_TRUE(again.moved_to);
    EXPECT_EQ(again.moved_to->filename(), "history.sqlite.unreadable-20261216T180000Z-2");
    EXPECT_TRUE(fs::exists(*opened.moved_to));
}

TEST(StoreRecovery, AGoodStoreOrAnotherFailureIsLeftWhereItIs) {
    testing::ScratchFolder folder;
    const fs::path path = folder.path() / "history.sqlite";
    {
        OpenedStore first = open_store_recovering(path, {}, {});
        EXPECT_FALSE(first.moved_to);
    }
    OpenedStore reopened = open_store_recovering(path, {}, {});
    EXPECT_FALSE(reopened.moved_to);
    reopened.store.reset();

    // A folder where the file should be cannot be opened, but it is not an unreadable database.
    const fs::path folder_path = folder.path() / "folder.sqlite";
    fs::create_directories(folder_path);
    EXPECT_THROW(open_store_recovering(folder_path, {}, {}), historical_store::sqlite::SqliteError);
    EXPECT_TRUE(fs::is_directory(folder_path));
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << entry.path();
}

} // namespace
} // namespace kelvoro::application
