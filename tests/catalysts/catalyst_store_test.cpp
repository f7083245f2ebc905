#include "app/catalysts/catalyst_store.h"

#include "app/core/atomic_file.h"
#include "app/core/json.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::catalysts {
namespace {

namespace fs = std::filesystem;
using models::CatalystEvent;
using testing::entry_names;
using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

core::UtcTime iso(std::string_view text) {
    return *core::parse_iso_utc(text);
}

// The three events of the golden file (tests/data/catalysts/make_catalysts_golden.py).
std::vector<CatalystEvent> golden_events() {
    CatalystEvent halt;
    halt.event_id = "21dd222a240c2ba9e017716d7d3ca907a53eb7c3bb48774e3027b3c0e0a4b13e";
    halt.source = "Nasdaq Trader";
    halt.source_url = "https://www.nasdaqtrader.com/trader.aspx?id=TradeHalts";
    halt.published_at = iso("2026-12-14T14:30:00.000123+00:00");
    halt.received_at = iso("2026-12-14T14:31:00+00:00");
    halt.title = "HALTED \xe2\x80\x94 ACME";
    halt.summary = "News pending \xe2\x80\x94 10:05";
    halt.body = "dropped: the class allows a summary only";
    halt.symbols = {"ACME"};
    halt.category = "halt";
    halt.relevance = models::Relevance::high;
    halt.urgency = "critical";
    halt.retention = "summary_allowed";
    halt.metadata = {{"official_status", "HALTED"}};

    CatalystEvent policy;
    policy.event_id = "e2";
    policy.source = "White House";
    policy.source_url = "https://www.whitehouse.gov/briefing-room/";
    policy.published_at = iso("2026-12-14T15:00:00+00:00");
    policy.received_at = iso("2026-12-14T15:00:01+00:00");
    policy.title = "Launch \xf0\x9f\x9a\x80 caf\xc3\xa9 \"quoted\" \\ back";
    policy.summary = "Full text summary";
    policy.body = "Body line one\nline two\ttabbed";
    policy.company_names = {"Acme Corp", "Zeta \xc3\x89tudes"};
    policy.symbols = {"ACME", "ZZZ"};
    policy.sectors = {"Energy"};
    policy.category = "government_policy";
    policy.relevance = models::Relevance::medium;
    policy.urgency = "high";
    policy.direction = "potentially positive";
    policy.retention = "full_text_allowed";
    policy.metadata = {{"zeta", "last"}, {"\xc3\xa9", "accent"}, {"alpha", "lower"}, {"Alpha", "upper"}};

    CatalystEvent filing;
    filing.event_id = "e3";
    filing.source = "SEC";
    filing.source_url = "https://www.sec.gov/Archives/edgar/data/320193/000032019326000001/";
    filing.published_at = iso("2026-12-14T00:00:00+00:00");
    filing.received_at = iso("2026-12-14T16:00:00+00:00");
    filing.title = "Apple Inc. filed 4";
    // Metadata only, yet carrying texts: the file must not hold them.
    filing.summary = "must not be written";
    filing.body = "must not be written either";
    return {halt, policy, filing};
}

std::vector<CatalystEvent> numbered(int count) {
    std::vector<CatalystEvent> events;
    for (int i = 0; i < count; ++i) {
        CatalystEvent e;
        e.event_id = "event-" + std::to_string(i);
        e.title = "t";
        events.push_back(std::move(e));
    }
    return events;
}

std::vector<std::string> ids_in(const fs::path& file) {
    std::vector<std::string> ids;
    const json::Value document = json::parse(read_bytes(file));
    for (const json::Value& item : document.as_array()) {
        ids.push_back(item.as_object().at("event_id").as_string());
    }
    return ids;
}

TEST(CatalystStore, WritesTheGoldenBytes) {
    ScratchFolder folder;
    const CatalystStore store(folder / "catalysts.json");
    store.save(golden_events());
    const std::string written = read_bytes(folder / "catalysts.json");
    EXPECT_EQ(written, read_bytes(fs::path(KELVORO_TEST_DATA_DIR) / "catalysts" / "catalysts_escapes_and_retention.json"));
    for (const char c : written) {
        ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
    }
    EXPECT_NE(written.find("\\u2014"), std::string::npos);
    EXPECT_NE(written.find("\\ud83d\\ude80"), std::string::npos);
    EXPECT_EQ(written.find("must not be written"), std::string::npos);
    EXPECT_EQ(written.back(), ']');
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"catalysts.json"});
}

TEST(CatalystStore, KeepsTheLastEventsUpToItsMaximum) {
    struct Case {
        int events;
        std::int64_t maximum;
        std::size_t written;
        const char* first;
    };
    const Case cases[] = {
        {1200, 1000, 1000, "event-200"},
        {3, 1000, 3, "event-0"},
        {3, 1, 1, "event-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        ScratchFolder folder;
        CatalystStore(folder / "catalysts.json", c.maximum).save(numbered(c.events));
        const std::vector<std::string> ids = ids_in(folder / "catalysts.json");
        ASSERT_EQ(ids.size(), c.written);
        EXPECT_EQ(ids.front(), c.first);
        EXPECT_EQ(ids.back(), "event-" + std::to_string(c.events - 1));
    }
    ScratchFolder folder;
    CatalystStore(folder / "catalysts.json").save({});
    EXPECT_EQ(read_bytes(folder / "catalysts.json"), "[]");
}

TEST(CatalystStore, AMaximumBelowOneIsRefused) {
    EXPECT_THROW(CatalystStore("catalysts.json", 0), std::invalid_argument);
    EXPECT_THROW(CatalystStore("catalysts.json", -5), std::invalid_argument);
    EXPECT_EQ(CatalystStore("catalysts.json").maximum_events(), 1000u);
}

TEST(CatalystStore, EachSaveReplacesTheWholeSnapshot) {
    ScratchFolder folder;
    const CatalystStore first_run(folder / "catalysts.json");
    first_run.save(numbered(5));
    const CatalystStore second_run(folder / "catalysts.json");
    std::vector<CatalystEvent> fresh = numbered(1);
    fresh[0].event_id = "second-run";
    second_run.save(fresh);
    EXPECT_EQ(ids_in(folder / "catalysts.json"), std::vector<std::string>{"second-run"});
}

TEST(CatalystStore, CreatesTheMissingFolder) {
    ScratchFolder folder;
    const fs::path target = folder / "data" / "kelvoro" / "catalysts.json";
    CatalystStore(target).save(numbered(2));
    EXPECT_EQ(ids_in(target).size(), 2u);
    EXPECT_EQ(entry_names(target.parent_path()), std::vector<std::string>{"catalysts.json"});
}

// A folder occupying the temporary's name fails the save, whoever runs it, and the snapshot of
// the last good save stays byte-identical.
TEST(CatalystStore, AFolderAtTheTemporaryNameFailsAndKeepsTheOldFile) {
    ScratchFolder folder;
    const fs::path target = folder / "catalysts.json";
    const CatalystStore store(target);
    store.save(golden_events());
    const std::string before = read_bytes(target);
    fs::create_directory(folder / "catalysts.json.tmp");

    EXPECT_THROW(store.save(numbered(3)), core::AtomicWriteError);
    EXPECT_EQ(read_bytes(target), before);
    EXPECT_TRUE(fs::is_directory(folder / "catalysts.json.tmp"));
}

TEST(CatalystStore, ATemporaryLeftByACrashDoesNotBlockTheNextSave) {
    ScratchFolder folder;
    write_bytes(folder / "catalysts.json.tmp", "[{\"half\": ");
    CatalystStore(folder / "catalysts.json").save(numbered(1));
    EXPECT_EQ(ids_in(folder / "catalysts.json"), std::vector<std::string>{"event-0"});
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"catalysts.json"});
}

TEST(CatalystStore, LinksAtEitherNameAreNeverFollowed) {
    ScratchFolder folder;
    ScratchFolder elsewhere;
    write_bytes(elsewhere / "victim", "victim");
    fs::create_symlink(elsewhere / "victim", folder / "catalysts.json");
    fs::create_symlink(elsewhere / "victim", folder / "catalysts.json.tmp");

    CatalystStore(folder / "catalysts.json").save(numbered(1));

    EXPECT_FALSE(fs::is_symlink(folder / "catalysts.json"));
    EXPECT_EQ(ids_in(folder / "catalysts.json"), std::vector<std::string>{"event-0"});
    EXPECT_EQ(read_bytes(elsewhere / "victim"), "victim");
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"catalysts.json"});
}

TEST(CatalystStore, AFolderThatCannotBeCreatedIsRaised) {
    ScratchFolder folder;
    write_bytes(folder / "data", "a file where the folder should be");
    EXPECT_THROW(CatalystStore(folder / "data" / "catalysts.json").save(numbered(1)), core::AtomicWriteError);
    EXPECT_EQ(read_bytes(folder / "data"), "a file where the folder should be");
}

} // namespace
} // namespace kelvoro::catalysts
