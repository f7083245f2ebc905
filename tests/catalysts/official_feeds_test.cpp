/*
 * Checks the parsers that turn SEC, Congress, trading-halt and White House responses into catalyst
 * events, and the HTML, XML and mail-date helpers they build on. A response comes from a fixture
 * or an inline string, is parsed with a fixed receipt time and often with test endpoints, and the
 * resulting events are compared field by field. Because the receipt time is passed in, results do
 * not depend on when the tests run. Much of the checking concerns the border between input that
 * yields no events, input that falls back to a default, and input that fails the whole response.
 */
#include "app/catalysts/feeds/congress_bills.h"
#include "app/catalysts/feeds/html_text.h"
#include "app/catalysts/feeds/rfc2822.h"
#include "app/catalysts/feeds/rss_feeds.h"
#include "app/catalysts/feeds/sec_submissions.h"
#include "app/catalysts/feeds/xml_tree.h"
#include "app/catalysts/normalizer.h"
#include "app/core/text.h"

#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kelvoro::feeds {
namespace {

namespace fs = std::filesystem;
using models::CatalystEvent;

std::string fixture(const std::string& name) {
    return testing::read_bytes(fs::path(KELVORO_TEST_DATA_DIR) / "feeds" / name);
}
json::Object json_fixture(const std::string& name) {
    return json::parse(fixture(name)).as_object();
}
// Dereferences the parsed result unchecked, so pass only text that parse_iso_utc accepts.
core::UtcTime utc(std::string_view iso) {
    return *core::parse_iso_utc(iso);
}

// The SEC page and data hosts differ, as do the Congress API and public site, so an address built
// from the wrong field shows up in a comparison. The hosts carry no trailing slash because paths
// starting with one are appended; the Congress home page is used whole and has its own.
OfficialEndpoints test_endpoints() {
    OfficialEndpoints e;
    e.sec_main = "https://sec.example.test";
    e.sec_data = "https://data.sec.example.test";
    e.congress_api = "https://api.congress.example";
    e.congress_home_page = "https://www.congress.example/";
    e.congress_web = "https://www.congress.example";
    e.nasdaq_trader = "https://www.nasdaqtrader.example";
    e.white_house = "https://www.whitehouse.example";
    return e;
}

// Parsers that find no usable publication time fall back to the receipt time, so an expected value
// of RECEIVED marks that fallback.
const core::UtcTime RECEIVED = utc("2024-03-09T08:00:00+00:00");

// Returns the message of any standard exception, so a test can tell which refusal it got. The
// marker for a call that did not throw equals none of the expected messages.
template <class F> std::string refusal(F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(accepted)";
}

// ---- SEC ----

TEST(SecSubmissions, FormFilterMatchesCodesAsPrefixesOfTheUpperCasedForm) {
    // The code 4 alone lets 4/A, 497, 40-F and 424B7 through, since a match needs only the start
    // of the form. Lower case passes because the form is upper-cased first.
    for (auto form : {"4", "4/A", "497", "40-F", "424B7", "10-K/A", "8-k", "13G", "S-3ASR", "3"})
        EXPECT_TRUE(sec::passes_form_filter(form)) << form;
    // Nothing is trimmed before matching, so a 4 behind a blank is refused although 4 itself
    // passes. An empty form matches no code.
    for (auto form : {"SC 13D", "DEF 14A", "6-K", "20-F", "", " 4", "S-1"})
        EXPECT_FALSE(sec::passes_form_filter(form)) << form;
}

// Non-digits are dropped, leading zeros removed and the rest filled to ten places: 12a3-4b gives
// 1234 and then 0000001234. Ten is a minimum width, so a longer number is not cut.
TEST(SecSubmissions, SubmissionsUrlKeepsDigitsAsTextZeroFilledToTen) {
    struct Case {
        const char* cik;
        const char* path;
    };
    const Case cases[] = {
        {"320193", "/submissions/CIK0000320193.json"},
        {"0000320193", "/submissions/CIK0000320193.json"},
        {"12a3-4b", "/submissions/CIK0000001234.json"},
        {"0", "/submissions/CIK0000000000.json"},
        // Longer digit strings stay whole, far past any integer type.
        {"000123456789012345678901234567890", "/submissions/CIK123456789012345678901234567890.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sec::submissions_path(c.cik), c.path) << c.cik;
    EXPECT_EQ(sec::submissions_url("320193", test_endpoints()),
              "https://data.sec.example.test/submissions/CIK0000320193.json");
    // An identifier without a single ASCII digit is refused. Filling it with zeros would give the
    // same path as the valid identifier 0.
    for (auto cik : {"", "abc", "\xd9\xa3"}) // an Arabic-Indic digit is not an ASCII digit
        EXPECT_EQ(refusal([&] { sec::submissions_path(cik); }), "CIK is required.") << cik;
}

TEST(SecSubmissions, FilingsPassingTheFilterBecomeEvents) {
    // The symbol is passed in lower case and must come out in upper case, while the form in each
    // title keeps the spelling of the filing, as in 8-k.
    const auto events =
        sec::parse_submissions(json_fixture("submissions_form_filter_and_dates.json"), "aapl", RECEIVED, test_endpoints());
    ASSERT_EQ(events.size(), 5u);
    const std::vector<std::string> titles = {"Apple Inc. filed 4/A", "Apple Inc. filed 497", "Apple Inc. filed 10-K",
                                             "Apple Inc. filed 8-k", "Apple Inc. filed 424B7"};
    // A written offset is replaced by UTC, not converted; a bare date is midnight.
    const std::vector<core::UtcTime> published = {utc("2024-03-01T00:00:00Z"), utc("2024-03-02T10:30:00Z"),
                                                  utc("2024-03-05T23:00:00Z"), utc("2024-03-07T00:00:00Z"),
                                                  utc("2024-03-08T00:00:00Z")};
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].title, titles[i]);
        EXPECT_EQ(events[i].published_at, published[i]);
        EXPECT_EQ(events[i].received_at, RECEIVED);
        EXPECT_EQ(events[i].source, "SEC");
        EXPECT_EQ(events[i].symbols, std::vector<std::string>{"AAPL"});
        EXPECT_EQ(events[i].company_names, std::vector<std::string>{"Apple Inc."});
        EXPECT_EQ(events[i].category, "sec_filing");
        EXPECT_EQ(events[i].urgency, "high");
        EXPECT_EQ(events[i].retention, "metadata_only");
        EXPECT_EQ(events[i].relevance, models::Relevance::low);
        EXPECT_FALSE(events[i].summary.has_value());
    }
    // The folder name is the accession number without its dashes: 0000320193-24-000001 becomes
    // 000032019324000001. The metadata keeps the dashed form.
    EXPECT_EQ(events[0].source_url, "https://sec.example.test/Archives/edgar/data/0000320193/000032019324000001/");
    // Compares the whole map, so a key added to the metadata has to be added here too.
    EXPECT_EQ(events[0].metadata, (std::map<std::string, std::string>{
                                      {"accession", "0000320193-24-000001"}, {"cik", "0000320193"}, {"form", "4/A"}}));
}

TEST(SecSubmissions, ShapeFailuresFailTheWholeResponse) {
    // One filing date that cannot be read costs the whole response, not just its own filing.
    for (auto name : {"submissions_unparsable_filing_date.json", "submissions_recent_is_a_list.json"}) {
        EXPECT_EQ(refusal([&] { sec::parse_submissions(json_fixture(name), "AAPL", RECEIVED); }),
                  FEED_INVALID_RESPONSE)
            << name;
    }
    // A value that is present with the wrong type is refused at each level: filings, recent and
    // the lists inside it. The next test shows that leaving a part out is accepted.
    for (auto payload : {R"({"filings": 3})", R"({"filings": {"recent": "x"}})",
                         R"({"filings": {"recent": {"form": "4", "accessionNumber": [], "filingDate": []}}})"}) {
        EXPECT_EQ(refusal([&] { sec::parse_submissions(json::parse(payload).as_object(), "AAPL", RECEIVED); }),
                  FEED_INVALID_RESPONSE)
            << payload;
    }
}

TEST(SecSubmissions, MissingPartsCountAsEmptyAndTheWalkStopsAtTheShortestList) {
    EXPECT_TRUE(sec::parse_submissions(json_fixture("submissions_without_name_or_lists.json"), "AAPL", RECEIVED).empty());
    EXPECT_TRUE(sec::parse_submissions(json::parse("{}").as_object(), "AAPL", RECEIVED).empty());
    // Forms and dates have two entries but there is one accession number, so the walk ends after
    // the first filing and the 8-K is dropped without an error.
    const auto events = sec::parse_submissions(
        json::parse(R"({"filings": {"recent": {"form": ["4", "8-K"], "accessionNumber": ["1-2"], "filingDate": ["2024-03-01", "2024-03-02"]}}})")
            .as_object(),
        "msft", RECEIVED, test_endpoints());
    ASSERT_EQ(events.size(), 1u);
    // Without a name the company is the requested symbol; without a cik the text is empty.
    EXPECT_EQ(events[0].title, "msft filed 4");
    // The empty cik leaves two slashes in a row, and accession 1-2 loses its dash to become 12.
    EXPECT_EQ(events[0].source_url, "https://sec.example.test/Archives/edgar/data//12/");
    EXPECT_EQ(events[0].metadata.at("cik"), "");
}

// ---- Congress ----

TEST(CongressBills, AuthenticationHeaderHoldsTheTrimmedKey) {
    // Blanks around the key are removed before it goes into the header, and a key made of blanks
    // counts as missing. The address checked below carries no key.
    EXPECT_EQ(congress::authentication_headers("  k3y  "), (net::HeaderList{{"X-Api-Key", "k3y"}}));
    EXPECT_EQ(refusal([] { congress::authentication_headers(" \t"); }), congress::API_KEY_REQUIRED);
    EXPECT_EQ(congress::api_url(test_endpoints()),
              "https://api.congress.example/v3/bill?format=json&limit=100&sort=updateDate+desc");
}

TEST(CongressBills, StagesTitlesAddressesAndTimes) {
    // The stage comes from phrases found in the latest action's text, and the order of the checks
    // matters. The fourth bill's text mentions a veto, becoming law and final passage, and vetoed
    // wins. Introduced is the stage left when no phrase matches, and it is the one with normal
    // urgency here; the other stages are high.
    const auto events = congress::parse_bills(json_fixture("bills_stages_titles_and_dates.json"), RECEIVED, test_endpoints());
    ASSERT_EQ(events.size(), 5u);
    struct Expected {
        const char* title;
        const char* url;
        core::UtcTime published;
        const char* summary;
        const char* stage;
        const char* urgency;
    };
    const Expected expected[] = {
        // The stage texts are matched as written: "Passed Senate" is not "senate passed".
        {"A bill to do things", "https://www.congress.example/", utc("2024-03-01T12:00:00Z"),
         "Passed Senate with an amendment by Voice Vote.", "introduced", "normal"},
        {"HR 22", "https://www.congress.example/", utc("2024-03-01T12:00:00Z"), "Signed by President.", "signed", "high"},
        {"Congressional action", "https://www.congress.example/", utc("2024-03-01T12:00:00Z"), "introduced",
         "introduced", "normal"},
        {"Veto override", "https://www.congress.example/", RECEIVED,
         "Vetoed by President. Then Became Public Law after final passage.", "vetoed", "high"},
        {"Final one", "https://www.congress.example/", RECEIVED, "Resolving differences -- final passage agreed",
         "final passage", "high"},
    };
    // The loop is bounded by the events but also indexes the expected rows, so the size assertion
    // above is what keeps it inside the array.
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].title, expected[i].title);
        EXPECT_EQ(events[i].source_url, expected[i].url);
        EXPECT_EQ(events[i].published_at, expected[i].published);
        EXPECT_EQ(events[i].summary, std::optional<std::string>(expected[i].summary));
        EXPECT_EQ(events[i].metadata.at("stage"), expected[i].stage);
        EXPECT_EQ(events[i].urgency, expected[i].urgency);
        EXPECT_EQ(events[i].source, configuration::CONGRESS_SOURCE_LABEL);
        EXPECT_EQ(events[i].category, "legislation");
        EXPECT_EQ(events[i].retention, "summary_allowed");
        EXPECT_TRUE(events[i].symbols.empty());
    }
}

TEST(CongressBills, BillsValueShapes) {
    // A missing key, an object, a text and an empty list all give no events.
    for (auto payload : {R"({})", R"({"bills": {"a": {"title": "x"}}})", R"({"bills": "text"})", R"({"bills": []})"})
        EXPECT_TRUE(congress::parse_bills(json::parse(payload).as_object(), RECEIVED).empty()) << payload;
    // A number, null or boolean fails the response. Null is therefore not the same as leaving the
    // key out.
    for (auto payload : {R"({"bills": 3})", R"({"bills": null})", R"({"bills": true})"})
        EXPECT_EQ(refusal([&] { congress::parse_bills(json::parse(payload).as_object(), RECEIVED); }),
                  FEED_INVALID_RESPONSE)
            << payload;
}

TEST(CongressBills, LinksThePublicPageAndTitlesByTypeAndNumber) {
    // The public address is built from congress, type and number: 117, hr and 3617 give
    // 117th-congress/house-bill/3617. A missing or unknown part sends the link to the home page
    // instead. The title falls back separately, so a bill can have a label without having a page.
    const auto events = congress::parse_bills(json_fixture("bills_api_links_and_empty_titles.json"), RECEIVED,
                                              test_endpoints());
    struct Expected {
        const char* title;
        const char* url;
        const char* api_url; // "" when the bill has none
    };
    const Expected expected[] = {
        {"H.R.3617", "https://www.congress.example/bill/117th-congress/house-bill/3617",
         "https://api.congress.example/v3/bill/117/hr/3617?format=json"},
        {"A real title", "https://www.congress.example/bill/118th-congress/senate-bill/12",
         "https://api.congress.example/v3/bill/118/s/12?format=json"},
        {"H.J.Res.5", "https://www.congress.example/bill/101st-congress/house-joint-resolution/5", ""},
        {"S.J.Res.7", "https://www.congress.example/bill/102nd-congress/senate-joint-resolution/7", ""},
        {"H.Con.Res.8", "https://www.congress.example/bill/103rd-congress/house-concurrent-resolution/8", ""},
        {"S.Con.Res.9", "https://www.congress.example/bill/111th-congress/senate-concurrent-resolution/9",
         ""},
        {"H.Res.10", "https://www.congress.example/bill/112th-congress/house-resolution/10", ""},
        {"S.Res.11", "https://www.congress.example/bill/113th-congress/senate-resolution/11", ""},
        // An unknown type names no page and no label.
        {"44", "https://www.congress.example/", "https://api.congress.example/v3/bill/121/xx/44?format=json"},
        // Without its congress a bill has a label but no page.
        {"H.R.7343", "https://www.congress.example/", ""},
        // A number that is not one, and a relative API address: kept as written, refusing nothing.
        {"12a", "https://www.congress.example/", "/v3/bill/117/hr/12a"},
    };
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].title, expected[i].title);
        EXPECT_EQ(events[i].source_url, expected[i].url);
        // Bills without an API address have no such key in their metadata. Looking it up with find
        // lets an absent key compare as empty text, where at would throw.
        const auto api_url = events[i].metadata.find("api_url");
        EXPECT_EQ(api_url == events[i].metadata.end() ? "" : api_url->second, expected[i].api_url);
    }
    // The public site's host is configuration like the API's.
    OfficialEndpoints elsewhere = test_endpoints();
    // Only the public host changes, which shows that the page address is built from this setting
    // and not from the host of the API link.
    elsewhere.congress_web = "https://bills.example";
    EXPECT_EQ(
        congress::parse_bills(json_fixture("bills_api_links_and_empty_titles.json"), RECEIVED, elsewhere)
            .at(0)
            .source_url,
        "https://bills.example/bill/117th-congress/house-bill/3617");
}

TEST(CongressBills, EnglishOrdinals) {
    // The last digit picks the ending, except that numbers ending in 11, 12 or 13 take th. So 111
    // is 111th, while 101 is 101st and 121 is 121st.
    const std::pair<unsigned, const char*> cases[] = {
        {1, "1st"},     {2, "2nd"},     {3, "3rd"},     {4, "4th"},     {11, "11th"},   {12, "12th"},
        {13, "13th"},   {21, "21st"},   {22, "22nd"},   {23, "23rd"},   {100, "100th"}, {101, "101st"},
        {111, "111th"}, {112, "112th"}, {113, "113th"}, {117, "117th"}, {121, "121st"}, {1000, "1000th"}};
    for (const auto& [number, text] : cases)
        EXPECT_EQ(congress::english_ordinal(number), text) << number;
}

// ---- RSS ----

TEST(HaltRss, ItemsByExactTagThenLocalName) {
    // Title, status and symbol are tied together: each title is the status, an em dash and the
    // symbol. An item without a link of its own gets the halt search page, and one without a
    // usable time gets the receipt time.
    const auto events = nasdaq_halts::parse_halt_rss(fixture("halt_rss_namespaced_issue_symbol.xml"), RECEIVED,
                                                     test_endpoints());
    ASSERT_EQ(events.size(), 5u);
    struct Expected {
        const char* title;
        const char* symbol;
        const char* status;
        const char* url;
        core::UtcTime published;
        const char* summary; // an empty description leaves no summary
    };
    const Expected expected[] = {
        {"HALTED \xe2\x80\x94 XYZA", "XYZA", "HALTED", "https://www.nasdaqtrader.example/halt/1",
         utc("2024-03-01T14:30:00Z"), "Halt reason T1"},
        {"RESUMPTION PENDING \xe2\x80\x94 AAPL", "AAPL", "RESUMPTION PENDING",
         "https://www.nasdaqtrader.example/Trader.aspx?id=TradingHaltSearch", utc("2024-03-01T14:30:00Z"),
         "Resumption quote time 10:05:00, resumption trade time 10:10:00"},
        {"RESUMED \xe2\x80\x94 MSFT", "MSFT", "RESUMED", "https://www.nasdaqtrader.example/halt/3", RECEIVED, "(none)"},
        {"RESUMED \xe2\x80\x94 GOOG", "GOOG", "RESUMED", "https://www.nasdaqtrader.example/halt/4", RECEIVED,
         "Trading will resume trading at 11:00"},
        // No symbol and no title: the symbol is unknown, not the first word of "Trading halt".
        {"HALTED \xe2\x80\x94 UNKNOWN", "UNKNOWN", "HALTED", "https://www.nasdaqtrader.example/halt/5", RECEIVED, "(none)"},
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].title, expected[i].title);
        EXPECT_EQ(events[i].symbols, std::vector<std::string>{expected[i].symbol});
        EXPECT_EQ(events[i].metadata, (std::map<std::string, std::string>{{"official_status", expected[i].status}}));
        EXPECT_EQ(events[i].source_url, expected[i].url);
        EXPECT_EQ(events[i].published_at, expected[i].published);
        // The marker stands for an absent summary, so an empty string in its place would fail the
        // comparison.
        EXPECT_EQ(events[i].summary.value_or("(none)"), expected[i].summary);
        EXPECT_EQ(events[i].source, "Nasdaq Trader");
        EXPECT_EQ(events[i].category, "halt");
        EXPECT_EQ(events[i].urgency, "critical");
        EXPECT_EQ(events[i].relevance, models::Relevance::high);
        EXPECT_EQ(events[i].retention, "summary_allowed");
    }
}

TEST(HaltRss, RealItemsStateStatusAndTimeInTheirOwnFields) {
    const auto events = nasdaq_halts::parse_halt_rss(
        fixture("halt_rss_table_description_and_resumption_fields.xml"), RECEIVED, test_endpoints());
    // Items without a link share this search address. When the halt time can be read, date and
    // time are appended as query parameters, which gives each halt an address of its own.
    const std::string search = "https://www.nasdaqtrader.example/Trader.aspx?id=TradingHaltSearch";
    struct Expected {
        const char* symbol;
        const char* status;
        core::UtcTime published;
        std::string url;
    };
    // HaltDate and HaltTime are New York wall time. In July that is four hours behind UTC, so
    // 09:40:23.123 becomes 13:40:23.123; in January it is five, so 15:59:59 becomes 20:59:59. The
    // address keeps the local time and writes a fraction with six digits. The last row's date
    // cannot be read, so its address gets no parameters.
    const Expected expected[] = {
        // New York daylight time in July, fractions kept.
        {"ABCD", "RESUMED", utc("2024-07-01T13:40:23.123Z"),
         search + "&haltdate=07/01/2024&halttime=09:40:23.123000"},
        {"ABCD", "RESUMED", utc("2024-07-01T14:02:11Z"), search + "&haltdate=07/01/2024&halttime=10:02:11"},
        // An empty ResumptionTradeTime element is there all the same.
        {"QRS", "RESUMPTION PENDING", utc("2024-07-01T15:15:00Z"),
         search + "&haltdate=07/01/2024&halttime=11:15:00"},
        // Standard time in January; blank resumption fields count as empty.
        {"XYZ", "HALTED", utc("2024-01-16T20:59:59Z"), search + "&haltdate=01/16/2024&halttime=15:59:59"},
        // No ResumptionTradeTime: the text rule; a HaltDate not written MM/DD/YYYY: pubDate.
        {"LMN", "RESUMPTION PENDING", utc("2024-07-01T04:00:00Z"), search},
    };
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].symbols, std::vector<std::string>{expected[i].symbol});
        EXPECT_EQ(events[i].metadata.at("official_status"), expected[i].status);
        EXPECT_EQ(events[i].title, std::string(expected[i].status) + " \xe2\x80\x94 " + expected[i].symbol);
        EXPECT_EQ(events[i].published_at, expected[i].published);
        EXPECT_EQ(events[i].source_url, expected[i].url);
    }
}

TEST(HaltRss, HaltTimeNeedsBothFieldsInTheirForms) {
    // Builds one item around the given fields and returns its publication time. The pubDate is
    // 04:00 UTC, which differs from every time the halt fields could give, so that value in a case
    // means the fallback was used.
    const auto time_of = [](const std::string& fields) {
        const auto events = nasdaq_halts::parse_halt_rss(
            "<rss><item><title>ABC</title><pubDate>Mon, 01 Jul 2024 04:00:00 GMT</pubDate>" + fields +
                "</item></rss>",
            RECEIVED);
        return core::to_iso(events.at(0).published_at);
    };
    // Date and time count only as a pair and only in their exact forms. Impossible values such as
    // 02/30 or 24:00:00 are not rolled over to the next day; they fall back to pubDate. The second
    // case crosses into the next year because 23:59:59.999999 in New York is five hours later in
    // UTC.
    const std::pair<const char*, const char*> cases[] = {
        {"<HaltDate>07/01/2024</HaltDate><HaltTime>09:30:00</HaltTime>", "2024-07-01T13:30:00+00:00"},
        {"<HaltDate>12/31/2024</HaltDate><HaltTime>23:59:59.999999</HaltTime>",
         "2025-01-01T04:59:59.999999+00:00"},
        {"<HaltDate>07/01/2024</HaltDate>", "2024-07-01T04:00:00+00:00"},
        {"<HaltTime>09:30:00</HaltTime>", "2024-07-01T04:00:00+00:00"},
        {"<HaltDate>2024-07-01</HaltDate><HaltTime>09:30:00</HaltTime>", "2024-07-01T04:00:00+00:00"},
        {"<HaltDate>02/30/2024</HaltDate><HaltTime>09:30:00</HaltTime>", "2024-07-01T04:00:00+00:00"},
        {"<HaltDate>07/01/2024</HaltDate><HaltTime>24:00:00</HaltTime>", "2024-07-01T04:00:00+00:00"},
        {"<HaltDate>07/01/2024</HaltDate><HaltTime>09:30:00Z</HaltTime>", "2024-07-01T04:00:00+00:00"},
        {"<HaltDate>07/01/2024</HaltDate><HaltTime>9:30 AM</HaltTime>", "2024-07-01T04:00:00+00:00"},
        {"<HaltDate>07/01/2024</HaltDate><HaltTime></HaltTime>", "2024-07-01T04:00:00+00:00"},
    };
    for (const auto& [fields, published] : cases)
        EXPECT_EQ(time_of(fields), published) << fields;
}

TEST(HaltRss, TwoHaltsOfOneSymbolOnOneDayKeepTheirOwnIds) {
    const auto events = nasdaq_halts::parse_halt_rss(
        fixture("halt_rss_table_description_and_resumption_fields.xml"), RECEIVED, test_endpoints());
    // An assertion, because the checks below index the first two events.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].title, events[1].title);
    // The titles are equal, so the ids must differ through something else in the events; the halts
    // happened at 09:40:23.123 and 10:02:11 on the same day.
    EXPECT_NE(events[0].event_id, events[1].event_id);
    // Neither carries a link of its own; the address names each halt's time.
    EXPECT_NE(events[0].source_url, events[1].source_url);
}

TEST(HaltRss, TheSummaryIsTheDescriptionsText) {
    const auto events = nasdaq_halts::parse_halt_rss(
        fixture("halt_rss_table_description_and_resumption_fields.xml"), RECEIVED, test_endpoints());
    ASSERT_EQ(events.size(), 5u);
    // Table cells become pieces joined by a middle dot, with the header row first and the values
    // after it. Empty cells leave no piece behind.
    EXPECT_EQ(events[0].summary,
              std::optional<std::string>(
                  "Halt Date \xc2\xb7 Halt Time \xc2\xb7 Issue Symbol \xc2\xb7 Issue Name \xc2\xb7 Market "
                  "\xc2\xb7 Reason Code \xc2\xb7 Pause Threshold Price \xc2\xb7 Resumption Date \xc2\xb7 "
                  "Resumption Quote Time \xc2\xb7 Resumption Trade Time \xc2\xb7 07/01/2024 \xc2\xb7 "
                  "09:40:23.123 \xc2\xb7 ABCD \xc2\xb7 Abcd Corp \xc2\xb7 NASDAQ \xc2\xb7 LUDP \xc2\xb7 "
                  "07/01/2024 \xc2\xb7 09:45:23 \xc2\xb7 09:45:23"));
    // Escaped markup, a reference escaped twice and a no-break space alone in a cell.
    EXPECT_EQ(events[3].summary,
              std::optional<std::string>("Issue Name \xc2\xb7 Resumption Date \xc2\xb7 Resumption "
                                         "Trade Time \xc2\xb7 Xyz & Sons"));
    EXPECT_EQ(events[4].summary, std::optional<std::string>("Resumption Date pending"));
    // A long description is bounded like every summary.
    std::string cells;
    // The 400 cells come to 3090 code points, and the 399 separators of three each add 1197, so
    // the uncut text would be 4287 long.
    for (int i = 0; i < 400; ++i)
        cells += "<td>cell " + std::to_string(i) + "</td>";
    const auto long_one =
        nasdaq_halts::parse_halt_rss("<rss><item><title>ABC</title><description><![CDATA[<table><tr>" +
                                         cells + "</tr></table>]]></description></item></rss>",
                                     RECEIVED);
    ASSERT_TRUE(long_one.at(0).summary.has_value());
    // Cut within a separator's blanks, which the cut drops.
    EXPECT_EQ(text::code_point_length(*long_one.at(0).summary), catalysts::MAX_SUMMARY_CODE_POINTS - 1);
    EXPECT_TRUE(text::starts_with(*long_one.at(0).summary, "cell 0 \xc2\xb7 cell 1 \xc2\xb7 "));
    // The cut is marked by an ellipsis, which counts towards the length checked above. The text
    // kept before it is therefore two code points short of the limit.
    EXPECT_TRUE(text::ends_with(*long_one.at(0).summary, "\xe2\x80\xa6"));
}

TEST(HtmlText, TagsReferencesAndPieces) {
    // Block tags and line breaks separate pieces, while inline tags vanish without adding a blank.
    // Numeric references to zero, a surrogate or a value past the Unicode range give the
    // replacement character; unknown or malformed ones stay as written. A less-than sign before a
    // blank or an equals sign is text. An unclosed comment or tag swallows the rest, but a
    // self-closed script tag does not.
    const std::pair<const char*, const char*> cases[] = {
        {"plain text", "plain text"},
        {"<p>One</p><p>Two</p>", "One \xc2\xb7 Two"},
        {"<b>Bold</b> and <i>it</i>al<span>ic</span>", "Bold and italic"},
        {"Line<br>break<BR/>again", "Line \xc2\xb7 break \xc2\xb7 again"},
        {"<td title=\"a > b\">Cell</td>", "Cell"},
        {"AT&amp;T &lt;x&gt; &quot;q&quot; &apos;a&apos; &middot;", "AT&T <x> \"q\" 'a' \xc2\xb7"},
        {"&#65;&#x42;&#X43; &#0; &#xD800; &#x110000;", "ABC \xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbd"},
        {"&unknown; &amp &#; &#x; &#12345678; &", "&unknown; &amp &#; &#x; &#12345678; &"},
        {"a&nbsp;b&nbsp;&nbsp;c", "a b c"},
        {"1 < 2 and 3 <= 4", "1 < 2 and 3 <= 4"},
        {"<!-- hidden <td> -->shown<!-- open", "shown"},
        {"<script>var x = '<td>';</script><style>td{}</style>after", "after"},
        {"<SCRIPT>x</Script >visible", "visible"},
        {"<script/>still", "still"},
        {"<!DOCTYPE html><?xml version='1.0'?>text", "text"},
        {"<td>unclosed cell<td>next", "unclosed cell \xc2\xb7 next"},
        {"text then <td an open tag", "text then"},
        {"<td>  </td><td>\t\n</td><td>x</td>", "x"},
        {"", ""},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(html_text(html), text) << html;
}

// The two arguments are title and description. Resumed is looked for first and in both, so it wins
// over a resumption named in the description. The word resumption does not contain resume, which
// keeps the two statuses apart.
TEST(HaltRss, StatusWords) {
    EXPECT_EQ(nasdaq_halts::halt_status("X", "Resumption at 10:00"), "RESUMPTION PENDING");
    EXPECT_EQ(nasdaq_halts::halt_status("X Resumed", "Resumption at 10:00"), "RESUMED");
    EXPECT_EQ(nasdaq_halts::halt_status("X", "resume trading"), "RESUMED");
    EXPECT_EQ(nasdaq_halts::halt_status("Resumption", ""), "HALTED"); // only the description is read for it
    EXPECT_EQ(nasdaq_halts::halt_status("X", "LULD pause"), "HALTED");
}

TEST(HaltRss, TwoEqualItemsGiveOneEventId) {
    const std::string item = "<item><title>ABC</title><link>https://h.example/1</link>"
                             "<pubDate>Fri, 01 Mar 2024 14:30:00 GMT</pubDate></item>";
    const auto events = nasdaq_halts::parse_halt_rss("<rss><channel>" + item + item + "</channel></rss>", RECEIVED);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event_id, events[1].event_id);
    // Parsed an hour later and without a channel element around it, the item keeps its id. The id
    // must therefore depend on neither the receipt time nor the place in the document, or a
    // repeated fetch would look like new events.
    const auto again = nasdaq_halts::parse_halt_rss("<rss>" + item + "</rss>", RECEIVED + std::chrono::hours(1));
    EXPECT_EQ(again.at(0).event_id, events[0].event_id);
}

TEST(WhiteHouseFeed, ItemsNeedTitleAndLinkAndTakeTheFirstCategory) {
    // An item lacking a title or a link is left out and the others survive. An item without a
    // category takes White House as its section, and one without a usable date takes the receipt
    // time.
    const auto events = white_house::parse_feed(fixture("white_house_feed_missing_link_and_category.xml"), RECEIVED);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].title, "Fact Sheet: Trade");
    EXPECT_EQ(events[0].source_url, "https://www.whitehouse.example/briefing-room/1/");
    EXPECT_EQ(events[0].published_at, utc("2024-03-01T15:00:00Z"));
    EXPECT_EQ(events[0].metadata, (std::map<std::string, std::string>{{"section", "Briefing Room"}}));
    EXPECT_EQ(events[0].source, "White House");
    EXPECT_EQ(events[0].retention, "metadata_only");
    EXPECT_FALSE(events[0].summary.has_value());
    EXPECT_EQ(events[0].category, "other");
    EXPECT_EQ(events[1].title, "No category");
    EXPECT_EQ(events[1].published_at, RECEIVED);
    EXPECT_EQ(events[1].metadata.at("section"), "White House");
}

TEST(RssFeeds, OtherShapesYieldNothingAndItemsAreFoundAtAnyDepth) {
    const std::string atom = fixture("atom_feed_yields_nothing.xml");
    // A well-formed document without any item elements is an empty result and not an error.
    EXPECT_TRUE(white_house::parse_feed(atom, RECEIVED).empty());
    EXPECT_TRUE(nasdaq_halts::parse_halt_rss(atom, RECEIVED).empty());
    const auto nested = white_house::parse_feed(
        "<rss><a><b><item><title>Deep</title><link>https://w.example/1</link></item></b></a>"
        "<item><title>Shallow</title><link>https://w.example/2</link></item></rss>",
        RECEIVED);
    // Items come back in document order whatever their depth, so the nested one is first because
    // it is written first.
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[0].title, "Deep");
    EXPECT_EQ(nested[1].title, "Shallow");
    // A refused item (no scheme in its link) fails the whole response.
    EXPECT_EQ(refusal([] {
                  white_house::parse_feed("<rss><item><title>T</title><link>www.w.example/1</link></item></rss>",
                                          RECEIVED);
              }),
              catalysts::NORMALIZE_REFUSED);
}

TEST(RssFeeds, MalformedXmlFailsTheResponse) {
    // 300 levels, each of them closed, so the text is well formed and the depth limit is the one
    // reason to refuse it.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    for (int i = 0; i < 300; ++i)
        deep += "</a>";
    struct Case {
        const char* name;
        std::string body;
    };
    // Every body must fail in both parsers with the same message. An entity declaration is refused
    // even when nothing uses it. The case with an external subset is separate because XML lets a
    // parser skip an undeclared entity there instead of reporting it, which would lose text
    // without an error.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"second root", "<rss/><rss/>"},
        {"undefined entity", "<rss><item><title>&nope;</title></item></rss>"},
        {"mismatched tag", "<rss><item></title></rss>"},
        {"repeated attribute", "<rss a=\"1\" a=\"2\"/>"},
        {"bad UTF-8", "<rss><item><title>\xff\xfe</title></item></rss>"},
        {"unbound prefix", "<rss><ndaq:IssueSymbol>X</ndaq:IssueSymbol></rss>"},
        {"entity declaration", "<!DOCTYPE rss [<!ENTITY e \"x\">]><rss>&e;</rss>"},
        {"unused entity declaration", "<!DOCTYPE rss [<!ENTITY e \"x\">]><rss/>"},
        {"external entity", "<!DOCTYPE rss [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
                            "<rss><item><title>&ext;</title><link>https://x.example/</link></item></rss>"},
        {"parameter entity", "<!DOCTYPE rss [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><rss/>"},
        {"entity skipped under an external subset",
         "<!DOCTYPE rss SYSTEM \"http://example.invalid/x.dtd\"><rss><item><title>&ext;</title></item></rss>"},
        {"nesting past 256", deep},
        {"text only", "just text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal([&] { nasdaq_halts::parse_halt_rss(c.body, RECEIVED); }), FEED_INVALID_RESPONSE);
        EXPECT_EQ(refusal([&] { white_house::parse_feed(c.body, RECEIVED); }), FEED_INVALID_RESPONSE);
    }
}

TEST(XmlTree, TagsTextAndDepth) {
    const XmlDocument doc = parse_xml("<?xml version=\"1.0\"?><!DOCTYPE rss><r xmlns:n=\"urn:n\"><n:a>x<b/>tail</n:a>"
                                      "<c><![CDATA[1 < 2]]> &amp; 3</c><d/></r>");
    // The tree is a flat list in document order: r, a, b, c and d. The indexes below rely on that.
    // The plain DOCTYPE is accepted although it names another root element.
    ASSERT_EQ(doc.elements.size(), 5u);
    // A prefix is replaced by its namespace address in braces, so matching does not depend on
    // which prefix a feed chose.
    EXPECT_EQ(doc.elements[1].tag, "{urn:n}a");
    EXPECT_EQ(XmlDocument::local_name(doc.elements[1].tag), "a");
    EXPECT_EQ(doc.elements[1].text, "x"); // text after the first child is not the element's
    EXPECT_EQ(doc.elements[2].tag, "b");
    // CDATA and ordinary character data join into one text, with the reference already decoded.
    EXPECT_EQ(doc.elements[3].text, "1 < 2 & 3");
    EXPECT_FALSE(doc.elements[4].has_text);
    std::string deep;
    for (std::size_t i = 0; i < MAX_XML_DEPTH; ++i)
        deep += "<a>";
    for (std::size_t i = 0; i < MAX_XML_DEPTH; ++i)
        deep += "</a>";
    // Exactly the permitted depth is accepted. The next line adds one level around the same text
    // and must throw, which fixes the limit from both sides.
    EXPECT_EQ(parse_xml(deep).elements.size(), MAX_XML_DEPTH);
    EXPECT_THROW(parse_xml("<a>" + deep + "</a>"), XmlError);
}

// ---- RFC 2822 ----

TEST(Rfc2822, ZonesAndForms) {
    struct Case {
        const char* text;
        const char* utc;
    };
    // Subtracting the offset gives UTC: 14:30 at +0130 is 13:00. Zone names stand for fixed
    // offsets whatever the date, so EDT on 1 March still means four hours. A missing or unknown
    // zone is read as UTC. Two-digit years go to either century, 24 to 2024 and 99 to 1999. The
    // weekday and the seconds may be left out.
    const Case cases[] = {
        {"Fri, 01 Mar 2024 14:30:00 -0000", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 14:30:00 +0000", "2024-03-01T14:30:00Z"},
        {"01 Mar 2024 14:30:00 +0130", "2024-03-01T13:00:00Z"},
        {"Fri, 1 Mar 2024 09:30 EST", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 10:30:00 EDT", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 08:30:00 CST", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 09:30:00 CDT", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 07:30:00 MST", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 08:30:00 MDT", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 06:30:00 PST", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 07:30:00 pdt", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 10:30:00 AST", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 11:30:00 ADT", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 14:30:00 UT", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 14:30:00 UTC", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 14:30:00 gmt", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 14:30:00 Z", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 14:30:00", "2024-03-01T14:30:00Z"},
        {"Fri, 01 Mar 2024 14:30:00 XYZ", "2024-03-01T14:30:00Z"},
        {"Fri,01 mar 2024 14:30:00 GMT", "2024-03-01T14:30:00Z"},
        {"  01 Mar 24 14:30:00 GMT ", "2024-03-01T14:30:00Z"},
        {"01 Mar 99 14:30:00 GMT", "1999-03-01T14:30:00Z"},
        {"01 Jan 2024 00:30:00 +0100", "2023-12-31T23:30:00Z"},
        {"29 Feb 2024 00:00:00 -2359", "2024-02-29T23:59:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_rfc2822(c.text);
        // Stops before the dereference below when the text was refused.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, utc(c.utc));
    }
    // Refusal is an empty result, not an exception. Out-of-range values are not carried over, so
    // second 60 and an offset of 60 minutes fail. The form is strict as well: an offset needs four
    // digits, a month three letters, a day at most two digits, and nothing may follow the zone.
    for (auto bad : {"", "nonsense", "31 Apr 2024 00:00:00 GMT", "29 Feb 2023 00:00:00 GMT", "01 Mar 2024 24:00:00 GMT",
                     "01 Mar 2024 14:30:60 GMT", "01 Foo 2024 14:30:00 GMT", "01 Mar 2024 14:30:00 +01",
                     "01 Mar 2024 14:30:00 +0160", "2024-03-01T14:30:00Z", "01 Mar 2024", "01 Mar 2024 14:30:00 GMT x",
                     "001 Mar 2024 14:30:00 GMT", "01 Mar 2024 1430 GMT", "01 March 2024 14:30:00 GMT"})
        EXPECT_FALSE(parse_rfc2822(bad).has_value()) << bad;
}

} // namespace
} // namespace kelvoro::feeds
