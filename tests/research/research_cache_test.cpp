/*
 * Exercises a cache that keeps one JSON file per key, named by the SHA-256 of the key, in a folder
 * created on the first write. A put stores the value with its time and then prunes; a get reads
 * the file back and deletes it once it has expired. Two clocks matter: expiry compares the stored
 * time with the fake clock, while pruning ranks files by modification time, which tests set by
 * hand where the order counts.
 */
#include "app/research/research_cache.h"

#include "app/net/sha256.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace kelvoro::research {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uintmax_t MIB = 1024 * 1024;

json::Value object_value(std::string text) {
    json::Object object;
    object.push_back("name", json::Value(std::move(text)));
    return json::Value(std::move(object));
}

// Binary mode keeps the bytes exactly as given, and opening truncates, so a path can be rewritten
// with shorter text.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A sparse file of `size` bytes with a chosen modification time.
void make_sized_file(const fs::path& path, std::uintmax_t size, fs::file_time_type modified) {
    // The file must exist before it can be resized, and the time is set last because resizing
    // would update it.
    write_text(path, "");
    fs::resize_file(path, size);
    fs::last_write_time(path, modified);
}

// Members initialise in declaration order, so folder has to stay above root. Caches receive a
// pointer to clock, which outlives them because they are locals of the test body.
class ResearchCacheTest : public ::testing::Test {
protected:
    testing::ScratchFolder folder;
    fakes::FakeUtcClock clock;
    fs::path root = folder / "research_cache";

    ResearchCache make_cache(ResearchCacheOptions options = {}) {
        options.clock = &clock;
        return ResearchCache(root, options);
    }
};

TEST_F(ResearchCacheTest, NothingIsCreatedBeforeTheFirstWrite) {
    ResearchCache cache = make_cache();
    EXPECT_EQ(cache.get("https://example.test/a"), std::nullopt);
    cache.prune();
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(ResearchCacheTest, EntryFileIsCompactAsciiWithStoredAtFirst) {
    ResearchCache cache = make_cache();
    json::Object value;
    // The key z comes before a to show that members keep insertion order instead of being sorted.
    // The raw number must keep its trailing zero, and the accented letters must come out as
    // escapes.
    value.push_back("z", json::Value("\xc3\xa9t\xc3\xa9"));
    value.push_back("a", json::Value(json::Array{json::Value::raw_number("1.50"), json::Value(nullptr)}));
    cache.put("key", json::Value(value));
    const fs::path path = root / (net::sha256_hex("key") + ".json");
    EXPECT_EQ(cache.entry_path("key"), path);
    EXPECT_EQ(testing::read_bytes(path),
              R"({"stored_at":"2026-12-14T18:05:09+00:00","value":{"z":"\u00e9t\u00e9","a":[1.50,null]}})");
    // The fraction appears in the stored time when it is not zero: 1500 microseconds after
    // 18:05:09 is written as 09.001500.
    clock.advance(1500us);
    cache.put("key", json::Value(value));
    EXPECT_NE(testing::read_bytes(path).find(R"("stored_at":"2026-12-14T18:05:09.001500+00:00")"),
              std::string::npos);
    EXPECT_EQ(cache.get("key"), json::Value(value));
}

TEST_F(ResearchCacheTest, FreshForTheAgeLimitToTheMicrosecond) {
    ResearchCache cache = make_cache();
    cache.put("k", object_value("a"));
    // An age equal to the limit still counts as fresh; one microsecond more turns the get into a
    // miss that also removes the file.
    clock.advance(24h);
    EXPECT_EQ(cache.get("k"), object_value("a"));
    clock.advance(1us);
    EXPECT_EQ(cache.get("k"), std::nullopt);
    EXPECT_FALSE(fs::exists(cache.entry_path("k")));
}

TEST_F(ResearchCacheTest, FreshnessFollowsTheStoredTimeNotTheFileTime) {
    ResearchCache cache = make_cache();
    fs::create_directories(root);
    // The stored time is 24 hours and one second before the fake clock, so the entry has expired
    // although the file was written just now.
    write_text(cache.entry_path("k"), R"({"stored_at":"2026-12-13T18:05:08+00:00","value":{}})");
    EXPECT_EQ(cache.get("k"), std::nullopt);
    EXPECT_FALSE(fs::exists(cache.entry_path("k")));
}

// Unlike an expired entry, one that cannot be read is not deleted by get. The cases cover broken
// JSON, a missing member, a time without an offset, a time that does not parse or is no string,
// and a top level that is no object.
TEST_F(ResearchCacheTest, UnusableEntriesAreMissesLeftInPlace) {
    const std::string_view cases[] = {
        "not json",
        R"({"value":{}})",
        R"({"stored_at":"2026-12-14T18:05:09+00:00"})",
        R"({"stored_at":"2026-12-14T18:05:09","value":{}})",
        R"({"stored_at":"yesterday","value":{}})",
        R"({"stored_at":5,"value":{}})",
        R"([1,2])",
    };
    ResearchCache cache = make_cache();
    fs::create_directories(root);
    for (std::string_view text : cases) {
        SCOPED_TRACE(text);
        write_text(cache.entry_path("k"), text);
        EXPECT_EQ(cache.get("k"), std::nullopt);
        EXPECT_TRUE(fs::exists(cache.entry_path("k")));
    }
}

TEST_F(ResearchCacheTest, ArrayValueIsReturnedAsStored) {
    ResearchCache cache = make_cache();
    const json::Value array(json::Array{json::Value(1), json::Value("x")});
    cache.put("k", array);
    EXPECT_EQ(cache.get("k"), array);
}

TEST_F(ResearchCacheTest, LimitsOfZeroAreRaisedToTheirLowerBounds) {
    ResearchCache cache = make_cache({.max_entries = 0, .max_bytes = 0, .max_age_hours = 0});
    EXPECT_EQ(cache.max_entries(), 1);
    EXPECT_EQ(cache.max_bytes(), 1024);
    EXPECT_EQ(cache.max_age_hours(), 1);
    ResearchCache defaults = make_cache();
    EXPECT_EQ(defaults.max_entries(), 128);
    EXPECT_EQ(defaults.max_bytes(), 67108864);
    EXPECT_EQ(defaults.max_age_hours(), 24);

    // The small entry fits in the raised limit of 1024 bytes, so it survives its own prune and the
    // one-hour limit can be tested.
    cache.put("a", object_value("a"));
    clock.advance(1h);
    EXPECT_EQ(cache.get("a"), object_value("a"));
    clock.advance(1us);
    EXPECT_EQ(cache.get("a"), std::nullopt);
}

TEST_F(ResearchCacheTest, EntryOverTheByteLimitIsPrunedByItsOwnWrite) {
    ResearchCache cache = make_cache();
    // The string alone fills the default limit of 67108864 bytes, so the surrounding JSON pushes
    // the file over it. The put returns normally and the entry is simply gone.
    cache.put("big", json::Value(std::string(64 * MIB, 'x')));
    EXPECT_EQ(cache.get("big"), std::nullopt);
    EXPECT_FALSE(fs::exists(cache.entry_path("big")));
}

TEST_F(ResearchCacheTest, TheEntryBeyondTheCountLimitDropsTheOldestModified) {
    ResearchCache cache = make_cache();
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 128; ++i) {
        const std::string key = "key-" + std::to_string(i);
        cache.put(key, object_value(key));
        // key-0 is the oldest by modification time, whatever order the writes had.
        fs::last_write_time(cache.entry_path(key), now - std::chrono::hours(200 - i));
    }
    cache.put("key-128", object_value("key-128"));
    EXPECT_FALSE(fs::exists(cache.entry_path("key-0")));
    for (int i = 1; i <= 128; ++i)
        EXPECT_TRUE(fs::exists(cache.entry_path("key-" + std::to_string(i)))) << i;
}

TEST_F(ResearchCacheTest, RunningSumNeverShrinks) {
    ResearchCache cache = make_cache();
    fs::create_directories(root);
    const auto now = fs::file_time_type::clock::now();
    // Pruning goes from newest to oldest and adds up sizes: 40 MiB fits, 40 + 30 = 70 MiB exceeds
    // 64, so middle goes. Its size stays in the sum, so oldest goes too, though 40 MiB plus 1 KiB
    // would fit.
    make_sized_file(root / "newest.json", 40 * MIB, now - 1min);
    make_sized_file(root / "middle.json", 30 * MIB, now - 2min);
    make_sized_file(root / "oldest.json", 1024, now - 3min);
    // Were it counted, this newest and largest file would use up the limit and push out
    // newest.json as well.
    make_sized_file(root / "stray.tmp", 200 * MIB, now);
    write_text(root / "notes.txt", "x");
    cache.prune();
    EXPECT_TRUE(fs::exists(root / "newest.json"));
    EXPECT_FALSE(fs::exists(root / "middle.json"));
    EXPECT_FALSE(fs::exists(root / "oldest.json"));
    EXPECT_TRUE(fs::exists(root / "stray.tmp"));
    EXPECT_TRUE(fs::exists(root / "notes.txt"));
}

TEST_F(ResearchCacheTest, StrayTemporaryCountsTowardsNoLimit) {
    ResearchCache cache = make_cache({.max_entries = 1});
    fs::create_directories(root);
    // The name shares the hash of the key being written, so the test also shows that put does not
    // consume or remove such a leftover.
    make_sized_file(root / (net::sha256_hex("k") + ".tmp"), 100 * MIB, fs::file_time_type::clock::now());
    cache.put("k", object_value("v"));
    EXPECT_EQ(cache.get("k"), object_value("v"));
    EXPECT_TRUE(fs::exists(root / (net::sha256_hex("k") + ".tmp")));
}

TEST_F(ResearchCacheTest, WriteFailureReachesTheCaller) {
    // A plain file at the root path prevents the folder from being created, and put must report
    // that by throwing instead of dropping the value.
    write_text(root, "a file where the folder should be");
    ResearchCache cache = make_cache();
    EXPECT_ANY_THROW(cache.put("k", object_value("v")));
}

TEST_F(ResearchCacheTest, ConcurrentPutsOfOneKeyLeaveOneWholeEntry) {
    ResearchCache cache = make_cache();
    std::vector<std::thread> threads;
    // Each thread writes 1000 copies of its own letter, so a mixture of two writes would show up
    // as a mixed string. Capturing t by value fixes the letter per thread.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 25; ++i)
                cache.put("shared", object_value(std::string(1000, static_cast<char>('a' + t))));
        });
    for (auto& thread : threads)
        thread.join();
    const auto value = cache.get("shared");
    ASSERT_TRUE(value.has_value());
    const std::string& name = value->find("name")->as_string();
    EXPECT_EQ(name.size(), 1000u);
    // Which thread wrote last is left open; the entry just has to consist of one letter
    // throughout.
    EXPECT_EQ(name, std::string(1000, name.front()));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root))
        ++files;
    // One file means that none of the 100 writes left a temporary behind.
    EXPECT_EQ(files, 1u);
}

} // namespace
} // namespace kelvoro::research
