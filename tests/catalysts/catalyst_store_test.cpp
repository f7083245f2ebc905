/*
 * Checks that saving a list of events writes one JSON array with exact bytes and replaces the file
 * as a whole. Two references fix the bytes: a stored golden file for three hand-built events, and
 * a slow writer that builds a JSON tree, compared with the real output for a few hundred generated
 * events. The disk tests create their own scratch folder, save through a store, and read the file
 * or list the folder afterwards. The failure tests save a good snapshot or plant an obstacle
 * first, so they can show that a refused save throws and leaves the bytes found there as they
 * were.
 */
#include "app/catalysts/catalyst_store.h"

#include "app/core/atomic_file.h"
#include "app/core/json.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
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

// The text must be a valid timestamp: the parsed optional is dereferenced without a check, which
// is undefined behaviour when it is empty. Pass only literals known to parse.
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
    // The four-byte character is U+1F680. JSON escapes it as two surrogates: 0x1F680 - 0x10000 =
    // 0xF680, whose upper ten bits 0x3D give d83d and lower ten bits 0x280 give de80. The quotes
    // and the backslash need escapes of their own.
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
    // Given out of order. Sorted by bytes the keys run Alpha, alpha, zeta and then the accented
    // one, because capitals precede small letters in ASCII and the UTF-8 lead byte 0xC3 is above
    // them all.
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

// Ids run from event-0 to event-(count - 1) in list order, so a test can tell from the ids which
// end of the list was cut. A count of zero gives an empty list.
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
    // The cast matters where char is signed: a byte such as 0xE2 would otherwise be negative and
    // pass as smaller than 0x80. ASSERT stops at the first bad byte instead of reporting hundreds.
    for (const char c : written) {
        ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
    }
    EXPECT_NE(written.find("\\u2014"), std::string::npos);
    EXPECT_NE(written.find("\\ud83d\\ude80"), std::string::npos);
    EXPECT_EQ(written.find("must not be written"), std::string::npos);
    EXPECT_EQ(written.back(), ']');
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"catalysts.json"});
}

// The file's layout written the slow, general way: a Value tree per event (reduced by its
// retention), dumped with sorted keys, indent 2 and ASCII escapes.
std::string dumped_through_a_tree(const std::vector<CatalystEvent>& events, std::size_t maximum) {
    const auto texts = [](const std::vector<std::string>& values) {
        json::Array array;
        for (const std::string& value : values) {
            array.emplace_back(value);
        }
        return json::Value(std::move(array));
    };
    // Tests for presence, not for content: an absent text becomes null while a present empty one
    // stays an empty string, and the key is written in both cases.
    const auto text_or_null = [](const std::optional<std::string>& value) {
        return value ? json::Value(*value) : json::Value(nullptr);
    };
    json::Array array;
    // Taking the minimum first keeps the unsigned subtraction from wrapping. With 303 events and a
    // maximum of 250 the loop starts at index 53 and runs to the last event; with a maximum of
    // 1000 it starts at 0.
    const std::size_t count = std::min(events.size(), maximum);
    for (std::size_t i = events.size() - count; i < events.size(); ++i) {
        // Retention is applied to a copy before anything is written, so the texts it withholds
        // never reach the tree and the caller's event stays intact.
        const CatalystEvent event = events[i].without_restricted_content();
        json::Object metadata;
        for (const auto& [key, value] : event.metadata) {
            metadata.push_back(key, json::Value(value));
        }
        // Deliberately not in key order: the dump sorts.
        json::Object object;
        object.push_back("urgency", json::Value(event.urgency));
        object.push_back("title", json::Value(event.title));
        object.push_back("symbols", texts(event.symbols));
        object.push_back("summary", text_or_null(event.summary));
        object.push_back("source_url", json::Value(event.source_url));
        object.push_back("source", json::Value(event.source));
        object.push_back("sectors", texts(event.sectors));
        object.push_back("retention", json::Value(event.retention));
        object.push_back("relevance", json::Value(models::to_text(event.relevance)));
        object.push_back("received_at", json::Value(core::to_iso(event.received_at)));
        object.push_back("published_at", json::Value(core::to_iso(event.published_at)));
        object.push_back("metadata", json::Value(std::move(metadata)));
        object.push_back("event_id", json::Value(event.event_id));
        object.push_back("direction", json::Value(event.direction));
        object.push_back("company_names", texts(event.company_names));
        object.push_back("category", json::Value(event.category));
        object.push_back("body", text_or_null(event.body));
        array.emplace_back(std::move(object));
    }
    json::DumpOptions options;
    options.indent = 2;
    options.sort_keys = true;
    options.ensure_ascii = true;
    return json::dump(json::Value(std::move(array)), options);
}

// Events drawn from texts that stress the escaping (characters beyond the basic plane, every
// kind of control character, quotes and backslashes, DEL, empty texts), every retention class
// (and near misses of their names), empty and long lists, absent and present summary and body,
// metadata keys whose byte order differs from their letters' order.
std::vector<CatalystEvent> varied_events(std::size_t count) {
    // U+10FFFF is the last code point and U+10000 the first that needs a surrogate pair, so both
    // ends of the pair range are covered. JSON does not require an escape for DEL, unlike the
    // control characters below 0x20.
    const std::vector<std::string> pieces = {
        "",
        "plain",
        "Apple Inc. filed 4",
        "\xf0\x9f\x9a\x80 rocket",
        "\xf4\x8f\xbf\xbf last code point",
        "\xf0\x90\x80\x80",
        "caf\xc3\xa9 \xe2\x80\x94 \xef\xbf\xbd",
        "\x01\x02\x1f\x7f",
        "line\nbreak\r\ttab\bback\fform",
        "\"quoted\" \\ slash / solidus",
        "\xe4\xb8\xad\xe6\x96\x87",
        "trailing space ",
        "<b>not markup</b> &amp;",
    };
    const std::vector<std::string> retentions = {"full_text_allowed", "summary_allowed",   "metadata_only",
                                                 "",                  "Full_Text_Allowed", "summary_allowed "};
    const std::vector<std::string> metadata_keys = {"zeta", "Alpha", "alpha", "\xc3\xa9", "_", "a\x01",
                                                    "\xf0\x9f\x9a\x80", "form", "A", ""};
    const models::Relevance relevances[] = {models::Relevance::high, models::Relevance::medium,
                                            models::Relevance::low};
    // A fixed seed makes a failing index reproducible with the same build. Plain remainders are
    // used instead of the standard distributions, whose results can differ between libraries.
    std::mt19937 random(7);
    const auto piece = [&] { return pieces[random() % pieces.size()]; };
    const auto some = [&](std::size_t most) {
        std::vector<std::string> values(random() % (most + 1));
        for (std::string& value : values) {
            value = piece();
        }
        return values;
    };
    std::vector<CatalystEvent> events;
    for (std::size_t i = 0; i < count; ++i) {
        CatalystEvent e;
        e.event_id = "id-" + std::to_string(i) + piece();
        e.source = piece();
        e.source_url = "https://example.com/" + piece();
        // Whole seconds below four billion, scaled to microseconds after the cast: at most about
        // 4e15, far inside 64 bits. The second draw adds 0, 123456 or 246912 microseconds, so
        // times with and without a fraction both occur.
        e.published_at = core::UtcTime{core::Microseconds{static_cast<std::int64_t>(random() % 4'000'000'000ULL) *
                                                              1'000'000 +
                                                          static_cast<std::int64_t>(random() % 3) * 123'456}};
        e.received_at = core::UtcTime{core::Microseconds{static_cast<std::int64_t>(random())}};
        e.title = piece();
        // Absent in about one case of three. Since a piece can be empty, a present but empty
        // summary can occur as well, which the reference writer keeps apart from null.
        if (random() % 3 != 0) {
            e.summary = piece();
        }
        if (random() % 3 != 0) {
            e.body = piece() + piece();
        }
        e.company_names = some(3);
        e.symbols = some(2);
        e.sectors = some(1);
        e.category = piece();
        e.relevance = relevances[random() % 3];
        e.urgency = piece();
        e.direction = piece();
        e.retention = retentions[random() % retentions.size()];
        for (std::size_t k = random() % 5; k > 0; --k) {
            e.metadata[metadata_keys[random() % metadata_keys.size()]] = piece();
        }
        events.push_back(std::move(e));
    }
    return events;
}

TEST(CatalystStore, TheFileBytesMatchTheGeneralDump) {
    std::vector<CatalystEvent> events = golden_events();
    const std::vector<CatalystEvent> more = varied_events(300);
    events.insert(events.end(), more.begin(), more.end());
    // Each event on its own first, so a mismatch names the event.
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<CatalystEvent> one = {events[i]};
        ASSERT_EQ(catalyst_file_bytes(one, 1000), dumped_through_a_tree(one, 1000));
    }
    // The list holds 3 + 300 events, so the maxima 1, 2 and 250 cut it and 1000 does not. These
    // runs cover the separators between events and the choice of the last ones.
    for (const std::size_t maximum : {std::size_t{1}, std::size_t{2}, std::size_t{250}, std::size_t{1000}}) {
        SCOPED_TRACE(maximum);
        EXPECT_EQ(catalyst_file_bytes(events, maximum), dumped_through_a_tree(events, maximum));
    }
    EXPECT_EQ(catalyst_file_bytes({}, 1000), dumped_through_a_tree({}, 1000));
}

// Text that is not UTF-8 cannot be written as JSON: the save fails as a whole and the previous
// snapshot stays.
TEST(CatalystStore, TextThatIsNotUtf8FailsTheSave) {
    ScratchFolder folder;
    const CatalystStore store(folder / "catalysts.json");
    store.save(golden_events());
    const std::string before = read_bytes(folder / "catalysts.json");
    // A lone Latin-1 byte, an encoded surrogate (U+D800), a four-byte sequence missing its last
    // byte, and an overlong form of the slash. All four are forbidden by UTF-8.
    const char* broken[] = {"caf\xe9", "\xed\xa0\x80", "\xf0\x9f\x9a", "\xc0\xaf"};
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        std::vector<CatalystEvent> events = numbered(2);
        // The bad text sits in the last of two events, so a valid event comes before it; the file
        // must still be untouched.
        events[1].metadata["key"] = text;
        EXPECT_THROW(store.save(events), json::JsonWriteError);
        events = numbered(2);
        events[0].symbols = {"OK", text};
        EXPECT_THROW(catalyst_file_bytes(events, 1000), json::JsonWriteError);
        EXPECT_EQ(read_bytes(folder / "catalysts.json"), before);
    }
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
    // 1200 events with a maximum of 1000 lose event-0 to event-199, so the file starts at
    // event-200; the last event is kept in all three cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        ScratchFolder folder;
        CatalystStore(folder / "catalysts.json", c.maximum).save(numbered(c.events));
        const std::vector<std::string> ids = ids_in(folder / "catalysts.json");
        // Must be ASSERT: front() and back() below are undefined on an empty vector.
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

// Two stores on one path stand for two runs of the program. The second save must not merge: the
// five old ids go and the one new id remains.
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

// The leftover is cut off in the middle of an object. None of it may show up in the new file, and
// afterwards the snapshot is the sole entry of the folder.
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
    // Both links lead to one file outside the folder, so a write through either of them would
    // change the victim's text, which is compared at the end.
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
    // A regular file stands where the parent folder is needed, so the folder cannot be made. The
    // error has the same type as when the temporary's name is blocked, and the file in the way
    // keeps its content.
    write_bytes(folder / "data", "a file where the folder should be");
    EXPECT_THROW(CatalystStore(folder / "data" / "catalysts.json").save(numbered(1)), core::AtomicWriteError);
    EXPECT_EQ(read_bytes(folder / "data"), "a file where the folder should be");
}

} // namespace
} // namespace kelvoro::catalysts
