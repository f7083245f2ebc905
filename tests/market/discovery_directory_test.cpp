/*
 * Tests the path from the text of an official listing directory to instruments: splitting into
 * lines, checking header, footer and size, parsing rows, and fetching both files into one
 * snapshot. Parsing throws when the text is empty or has too many bad rows, while validation turns
 * such trouble into a reason text with no instruments. Fetching goes one step further and turns a
 * failed download into a failed validation, so the other file is still read. Many cases sit
 * exactly on a limit, so a limit moved by one shows up here.
 */
#include "app/discovery/directory_source.h"

#include "app/net/sha256.h"
#include "support/discovery_directory_files.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kelvoro::discovery {
namespace {

using testsupport::common_stock_rows;
using testsupport::directory_file;
using testsupport::DirectoryFileStyle;
using testsupport::numbered_symbols;

// Builds an other-listed file with the given number of good rows, header and footer not counted;
// the style varies line ends, blank lines and the footer's place.
std::string other_file(std::size_t rows, const DirectoryFileStyle& style = {}) {
    return directory_file(false, common_stock_rows(numbered_symbols("O", rows)), style);
}

TEST(DiscoveryVenueTest, TableAndUnknownValues) {
    // A venue can be given as a one-letter code, a name or a four-letter market code; case and
    // surrounding blanks do not matter. An unknown one keeps its own text, trimmed but with its
    // case unchanged, and gets no market code: " Otc Markets " gives "Otc Markets".
    const std::pair<const char*, ListingVenue> cases[] = {
        {"Q", {"NASDAQ", "XNAS"}},        {" xnas ", {"NASDAQ", "XNAS"}},  {"N", {"NYSE", "XNYS"}},
        {"nyse arca", {"NYSE Arca", "ARCX"}}, {"P", {"NYSE Arca", "ARCX"}}, {"A", {"NYSE American", "XASE"}},
        {"XASE", {"NYSE American", "XASE"}}, {"Z", {"Cboe BZX", "BATS"}}, {"bats", {"Cboe BZX", "BATS"}},
        {"V", {"IEX", "IEXG"}},           {"IEXG", {"IEX", "IEXG"}},      {" Otc Markets ", {"Otc Markets", std::nullopt}},
        {"", {"", std::nullopt}},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(normalize_listing_venue(std::string_view(input)), expected);
    }
    // An absent value behaves like an empty text.
    EXPECT_EQ(normalize_listing_venue(std::optional<std::string>()), (ListingVenue{"", std::nullopt}));
}

TEST(DiscoveryDirectoryTest, LinesSplitOnLfCrlfAndCrOnly) {
    // The literal is broken up because a hex escape takes in every hex digit that follows; without
    // the gaps, the letters "e" and "f" would become part of the escapes. Of the lines, "\r\n"
    // counts as one end, and the empty and the blank line are dropped, which leaves four.
    const std::string text = "a\r\nb\rc\n\n  \nd\xE2\x80\xA8" "e\x0B" "f";
    const auto lines = directory_lines(text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], "b");
    EXPECT_EQ(lines[2], "c");
    EXPECT_EQ(lines[3], "d\xE2\x80\xA8" "e\x0B" "f"); // line separator and VT are not line ends
}

TEST(DiscoveryDirectoryTest, GeneratedFilesInEveryStyleAreComplete) {
    struct Case {
        const char* label;
        DirectoryFileStyle style;
        bool complete;
        const char* reason;
    };
    // The third style value is the number of lines after the footer. With two the footer is still
    // found and with three it is not, so it must be among the last three lines.
    const Case cases[] = {
        {"LF", {false, "\n", 0, 0, true}, true, ""},
        {"CRLF", {false, "\r\n", 0, 0, true}, true, ""},
        {"CR", {false, "\r", 0, 0, true}, true, ""},
        {"blank lines", {false, "\n", 0, 7, true}, true, ""},
        {"footer third from last", {false, "\r\n", 2, 0, true}, true, ""},
        {"footer fourth from last", {false, "\n", 3, 0, true}, false, "missing_official_footer;implausibly_small_source"},
        {"no footer", {false, "\n", 0, 0, false}, false, "missing_official_footer;implausibly_small_source"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = other_file(1200, c.style);
        const auto result = validate_official_directory("otherlisted", text, "N", std::nullopt);
        EXPECT_EQ(result.validation.complete, c.complete);
        // The files without a usable footer hold 1200 rows and are still called implausibly small:
        // their rows are not counted, so the size check sees 0.
        EXPECT_EQ(result.validation.reason.value_or(""), c.reason);
        // The digest covers the text exactly as given, line ends included, and is filled in for
        // refused files too.
        EXPECT_EQ(result.validation.source_sha256, net::sha256_hex(text));
        if (c.complete) {
            EXPECT_EQ(result.validation.status, "complete");
            EXPECT_EQ(result.validation.row_count, 1200);
            EXPECT_EQ(result.instruments.size(), 1200u);
            EXPECT_EQ(result.instruments.front().canonical_symbol(), "OA");
            EXPECT_EQ(result.instruments.front().source_partition(), std::optional<std::string>("otherlisted"));
        } else {
            EXPECT_EQ(result.validation.status, "incomplete");
            EXPECT_EQ(result.validation.row_count, 0);
            EXPECT_TRUE(result.instruments.empty());
        }
    }
}

TEST(DiscoveryDirectoryTest, HeaderMustMatchExactly) {
    // One good row and a valid footer, so the header is the main fault in each case; the size
    // reason comes along because nothing is counted.
    const std::string rows = "\nAAA|A Inc|N|AAA|N|100|N|AAA\nFile Creation Time: x|||||||\n";
    // In turn: two columns swapped, one column too many, one missing, and the header of the other
    // directory file.
    const char* headers[] = {
        "Security Name|ACT Symbol|Exchange|CQS Symbol|ETF|Round Lot Size|Test Issue|NASDAQ Symbol",
        "ACT Symbol|Security Name|Exchange|CQS Symbol|ETF|Round Lot Size|Test Issue|NASDAQ Symbol|Extra",
        "ACT Symbol|Security Name|Exchange|CQS Symbol|ETF|Round Lot Size|Test Issue",
        "Symbol|Security Name|Market Category|Test Issue|Financial Status|Round Lot Size|ETF|NextShares",
    };
    for (const char* header : headers) {
        SCOPED_TRACE(header);
        const auto result = validate_official_directory("otherlisted", std::string(header) + rows, "N", std::nullopt);
        EXPECT_FALSE(result.validation.header_valid);
        // Header and footer are judged separately, so a bad header does not hide a good footer.
        EXPECT_TRUE(result.validation.footer_valid);
        EXPECT_EQ(result.validation.reason, std::optional<std::string>("malformed_header;implausibly_small_source"));
        EXPECT_TRUE(result.instruments.empty());
    }
}

TEST(DiscoveryDirectoryTest, RowCountAndDropLimits) {
    struct Case {
        std::size_t rows;
        std::optional<std::int64_t> previous;
        const char* reason;
    };
    // The smallest accepted size is 1000 rows. Against an earlier count of 10000, exactly 85
    // percent (8500) passes and 8499 does not. A low share alone is not enough: 1000 against 1200
    // is about 83 percent but just 200 rows fewer, and passes. An earlier count of 0 gives nothing
    // to compare with.
    const Case cases[] = {
        {1000, std::nullopt, ""},
        {999, std::nullopt, "implausibly_small_source"},
        {8499, 10000, "implausible_drop_from_last_success"},
        {8500, 10000, ""},
        {1000, 1200, ""},
        {1000, 0, ""},
        {1000, 5000, "implausible_drop_from_last_success"},
        {4000, 4300, ""}, // more than 250 fewer? no: 300 fewer but above 85 %
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " vs " + std::to_string(c.previous.value_or(-1)));
        const auto result = validate_official_directory("otherlisted", other_file(c.rows), "N", c.previous);
        EXPECT_EQ(result.validation.reason.value_or(""), c.reason);
        EXPECT_EQ(result.validation.previous_success_count, c.previous);
        // A file is complete exactly when there is no reason against it.
        EXPECT_EQ(result.validation.complete, std::string(c.reason).empty());
    }
}

// Lines: header + good rows + bad rows + footer.
std::string file_with_bad_rows(std::size_t total_lines, std::size_t bad) {
    std::string text = std::string(testsupport::OTHER_HEADER) + "\n";
    // total_lines must be at least 2: the type is unsigned, so a smaller value would wrap around
    // to a huge count.
    const auto symbols = numbered_symbols("B", total_lines - 2);
    for (std::size_t i = 0; i < total_lines - 2; ++i) {
        if (i < bad) {
            // Three fields where the header has eight, so the row counts as a parse error.
            text += symbols[i] + "|too few|N\n";
        } else {
            text += symbols[i] + "|" + symbols[i] + " Corp Common Stock|N|" + symbols[i] + "|N|100|N|" + symbols[i] + "\n";
        }
    }
    return text + testsupport::DIRECTORY_FOOTER + "\n";
}

TEST(DiscoveryDirectoryTest, ParseErrorThreshold) {
    struct Case {
        std::size_t lines;
        std::size_t bad;
        bool refused;
    };
    // The limit is a quarter of all lines, header and footer included: 40 lines allow 10 bad rows
    // and 200 allow 50. Counted on the data rows alone, 38 / 4 = 9.5 would already refuse the
    // first case.
    const Case cases[] = {{40, 10, false}, {40, 11, true}, {200, 50, false}, {200, 51, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + "/" + std::to_string(c.bad));
        const std::string text = file_with_bad_rows(c.lines, c.bad);
        if (c.refused) {
            try {
                parse_nasdaq_directory(text, "N", std::string("otherlisted"));
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Discovery source exceeds the safe parse-error threshold.");
            }
            // The same text does not throw here; the message becomes a reason with the prefix
            // "parse_rejected:". Results of the broken-off parse are dropped, so the error count
            // is 0 despite the bad rows.
            const auto result = validate_official_directory("otherlisted", text, "N", std::nullopt);
            EXPECT_EQ(result.validation.row_count, 0);
            EXPECT_EQ(result.validation.parse_errors, 0);
            EXPECT_EQ(result.validation.reason,
                      std::optional<std::string>("parse_rejected:Discovery source exceeds the safe parse-error "
                                                 "threshold.;implausibly_small_source"));
        } else {
            const auto parsed = parse_nasdaq_directory(text, "N", std::string("otherlisted"));
            EXPECT_EQ(parsed.parse_errors, static_cast<std::int64_t>(c.bad));
            // For 40 lines with 10 bad rows this is 40 - 2 - 10 = 28.
            EXPECT_EQ(parsed.instruments.size(), c.lines - 2 - c.bad);
        }
    }
}

TEST(DiscoveryDirectoryTest, EmptyTextIsRefused) {
    // Text made of nothing but line ends and blanks counts as empty, since blank lines are dropped
    // first.
    for (const char* text : {"", "\n\r\n  \n"}) {
        try {
            parse_nasdaq_directory(text, "Q");
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Discovery source is empty.");
        }
    }
}

// Real conventions of the other-listed file: ACT "$" preferred and ".W" warrants, CQS "p" and "/WS",
// NASDAQ "-" and "+" spellings.
const char* OTHERLISTED_EXCERPT =
    "ACT Symbol|Security Name|Exchange|CQS Symbol|ETF|Round Lot Size|Test Issue|NASDAQ Symbol\r\n"
    "A|Agilent Technologies, Inc. Common Stock|N|A|N|100|N|A\r\n"
    "AA$|Alcoa Corporation 5.25% Series A Preferred Stock|N|AAp|N|100|N|AA-\r\n"
    "AGM.A|Federal Agricultural Mortgage Corporation Class A Common Stock|N|AGM/A|N|100|N|AGM.A\r\n"
    "AIG.W|American International Group, Inc. Warrants|N|AIG/WS|N|100|N|AIG+\r\n"
    "ZXZZT|NYSE Test Issue|N|ZXZZT|N|100| y |ZXZZT\r\n"
    "|Empty Act Symbol Holdings Common Stock|P||N|100|N|EMPT\r\n"
    "SPY|SPDR S&P 500 ETF Trust|P|SPY|Y|100|N|SPY\r\n"
    "NOEX|No Exchange Corp Common Stock||NOEX|N|100|N|NOEX\r\n"
    "N/A|Placeholder Row|N|N/A|N|100|N|N/A\r\n"
    "SHORT|Short Row|N\r\n"
    "File Creation Time: 1215202608:02|||||||\r\n";

TEST(DiscoveryDirectoryTest, OtherListedExcerpt) {
    const auto parsed = parse_nasdaq_directory(OTHERLISTED_EXCERPT, "N", std::string("otherlisted"));
    // The ten data rows add up to seven instruments, two errors and one skipped test issue. The
    // test flag is written " y " in the excerpt, so it has to be trimmed and compared without
    // case.
    EXPECT_EQ(parsed.parse_errors, 2); // the placeholder and the short row; the test issue is not counted
    ASSERT_EQ(parsed.instruments.size(), 7u);
    const auto& aa = parsed.instruments[1];
    EXPECT_EQ(aa.canonical_symbol(), "AA$");
    EXPECT_EQ(aa.provider_symbol(), std::optional<std::string>("AA$"));
    EXPECT_EQ(aa.primary_venue(), "NYSE");
    // Each alias is paired with its origin, the file's main symbol first. The CQS spelling "AAp"
    // is raised to "AAP".
    const AliasPairs aa_aliases = {{"AA$", "official_directory_symbol"},
                                   {"AAP", "official_source_symbol_variant"},
                                   {"AA-", "official_source_symbol_variant"}};
    EXPECT_EQ(aa.official_aliases(), aa_aliases);
    // "AGM.A" appears twice on purpose: the NASDAQ spelling equals the main symbol but has a
    // different origin, and symbols alone are not used to remove duplicates.
    const AliasPairs agm_aliases = {{"AGM.A", "official_directory_symbol"},
                                    {"AGM/A", "official_source_symbol_variant"},
                                    {"AGM.A", "official_source_symbol_variant"}};
    EXPECT_EQ(parsed.instruments[2].official_aliases(), agm_aliases);
    // "AIG+" is outside the symbol rule and is dropped without an error.
    const AliasPairs aig_aliases = {{"AIG.W", "official_directory_symbol"},
                                    {"AIG/WS", "official_source_symbol_variant"}};
    EXPECT_EQ(parsed.instruments[3].official_aliases(), aig_aliases);
    EXPECT_EQ(parsed.instruments[3].asset_class(), market_data::AssetClass::WARRANT);
    const auto& empty_act = parsed.instruments[4];
    // With the ACT and CQS columns empty, the NASDAQ symbol is used instead of rejecting the row.
    EXPECT_EQ(empty_act.canonical_symbol(), "EMPT");
    EXPECT_EQ(empty_act.primary_venue(), "NYSE Arca");
    EXPECT_EQ(parsed.instruments[5].asset_class(), market_data::AssetClass::ETF);
    EXPECT_EQ(parsed.instruments[6].canonical_symbol(), "NOEX");
    // The exchange column of this row is empty, so the default "N" passed to the parser decides
    // the venue.
    EXPECT_EQ(parsed.instruments[6].primary_venue(), "NYSE");
    EXPECT_EQ(aa.asset_class(), market_data::AssetClass::PREFERRED);
}

TEST(DiscoveryDirectoryTest, NasdaqRowsUseTheDefaultVenue) {
    const std::string text = std::string(testsupport::NASDAQ_HEADER) +
                             "\nAAPL|Apple Inc. - Common Stock|Q|N|N|100|N|\n"
                             "QQQ|Invesco QQQ Trust, Series 1|G|N|N|100|y|\n" +
                             testsupport::DIRECTORY_FOOTER + "\n";
    // This file has no exchange column, so each row gets its venue from the "Q" given here. The
    // market category letters Q and G do not change it.
    const auto parsed = parse_nasdaq_directory(text, "Q", std::string("nasdaqlisted"));
    ASSERT_EQ(parsed.instruments.size(), 2u);
    EXPECT_EQ(parsed.instruments[0].primary_venue(), "NASDAQ");
    EXPECT_EQ(parsed.instruments[0].asset_class(), market_data::AssetClass::EQUITY);
    // The ETF flag is a lower-case "y", which counts as well.
    EXPECT_EQ(parsed.instruments[1].asset_class(), market_data::AssetClass::ETF);
    // There are no further symbol columns in this file, so a single alias remains.
    const AliasPairs aliases = {{"AAPL", "official_directory_symbol"}};
    EXPECT_EQ(parsed.instruments[0].official_aliases(), aliases);
}

TEST(DiscoveryDirectoryTest, HtmlErrorPageWithSuccessStatus) {
    const std::string page = "<!DOCTYPE html>\r\n<html><head><title>Error</title></head>\r\n"
                             "<body>The page you requested is unavailable.</body></html>\r\n";
    // Even text that is no directory at all yields a result instead of an exception. With 0 rows
    // against 5000 every check fails, and the reasons are joined in the order of the checks:
    // header, footer, size, drop.
    const auto result = validate_official_directory("nasdaqlisted", page, "Q", 5000);
    EXPECT_EQ(result.validation.reason,
              std::optional<std::string>("malformed_header;missing_official_footer;implausibly_small_source;"
                                         "implausible_drop_from_last_success"));
    EXPECT_EQ(result.validation.status, "incomplete");
    EXPECT_FALSE(result.validation.header_valid);
    EXPECT_FALSE(result.validation.footer_valid);
}

TEST(DiscoveryFetchTest, FailuresBecomeValidationsAndTheSecondFileIsStillRead) {
    const std::string good = other_file(1000);
    OfficialDirectoryOptions options;
    options.host = "https://directory.test";
    // The download is passed in as a function, so the test decides per address whether it throws
    // or returns text, without a network.
    OfficialNasdaqDirectorySource source(
        [&](const std::string& address) -> std::string {
            if (address.ends_with("nasdaqlisted.txt")) {
                throw DirectoryDownloadError("Official Nasdaq Trader discovery source is unavailable.");
            }
            return good;
        },
        options);
    // An earlier count is given for one file only; the other one must report no previous count
    // instead of 0.
    const auto snapshot = source.fetch_snapshot({{"otherlisted", 990}});
    ASSERT_EQ(snapshot.validations.size(), 2u);
    const auto& failed = snapshot.validations[0];
    EXPECT_EQ(failed.subsource_id, "nasdaqlisted");
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.reason, std::optional<std::string>("fetch_failed:DirectoryDownloadError"));
    // Nothing was downloaded, so the digest is that of an empty text.
    EXPECT_EQ(failed.source_sha256, net::sha256_hex(""));
    EXPECT_EQ(failed.previous_success_count, std::nullopt);
    EXPECT_EQ(snapshot.validations[1].status, "complete");
    EXPECT_EQ(snapshot.validations[1].previous_success_count, std::optional<std::int64_t>(990));
    EXPECT_EQ(snapshot.instruments.size(), 1000u);
    // One failed part makes the whole snapshot incomplete, even though the 1000 instruments of the
    // other part are kept.
    EXPECT_FALSE(snapshot.complete());
    // Each part adds "SOURCE=" and its address, a line end, the text and another line end. A
    // failed part has no text, which leaves the blank line between the two.
    EXPECT_EQ(snapshot.raw_source, "SOURCE=https://directory.test/dynamic/SymDir/nasdaqlisted.txt\n\n"
                                   "SOURCE=https://directory.test/dynamic/SymDir/otherlisted.txt\n" +
                                       good + "\n");
}

TEST(DiscoveryFetchTest, BothFailingGiveTwoEmptyParts) {
    OfficialDirectoryOptions options;
    options.host = "u";
    OfficialNasdaqDirectorySource source([](const std::string&) -> std::string { throw std::runtime_error("boom"); },
                                         options);
    const auto snapshot = source.fetch_snapshot();
    // The host is put in front of the fixed path exactly as configured, here just "u".
    EXPECT_EQ(snapshot.raw_source, "SOURCE=u/dynamic/SymDir/nasdaqlisted.txt\n\nSOURCE=u/dynamic/SymDir/otherlisted.txt\n\n");
    // A std::runtime_error is reported as RuntimeError, while the download error above keeps its
    // own name. The message "boom" does not appear in the reason.
    EXPECT_EQ(snapshot.validations[0].reason, std::optional<std::string>("fetch_failed:RuntimeError"));
    EXPECT_EQ(snapshot.validations[1].reason, std::optional<std::string>("fetch_failed:RuntimeError"));
    EXPECT_EQ(snapshot.parse_errors, 0);
    EXPECT_FALSE(snapshot.complete());
    // A snapshot without any validations is not complete; having no failed part is not enough.
    EXPECT_FALSE(OfficialDirectorySnapshot{}.complete());
}

} // namespace
} // namespace kelvoro::discovery
