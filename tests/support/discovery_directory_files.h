#pragma once
// Builders of listing directory files in the two pipe-delimited layouts, for the discovery tests
// and benchmarks: any number of rows, byte-order mark, line ends, blank lines and the footer's
// position chosen by the case.
#include <cstddef>
#include <string>
#include <vector>

namespace kelvoro::testsupport {

struct DirectoryRowSpec {
    std::string symbol;
    std::string name;
    std::string exchange = "N"; // otherlisted only
    std::string etf = "N";
    std::string test_issue = "N";
};

struct DirectoryFileStyle {
    bool bom = false;
    std::string eol = "\n";
    // Data rows after the footer (0: the footer is the last line).
    std::size_t rows_after_footer = 0;
    // A blank (or white-space) line after every n-th row; 0: none.
    std::size_t blank_every = 0;
    bool footer = true;
};

inline constexpr const char* NASDAQ_HEADER =
    "Symbol|Security Name|Market Category|Test Issue|Financial Status|Round Lot Size|ETF|NextShares";
inline constexpr const char* OTHER_HEADER =
    "ACT Symbol|Security Name|Exchange|CQS Symbol|ETF|Round Lot Size|Test Issue|NASDAQ Symbol";
inline constexpr const char* DIRECTORY_FOOTER = "File Creation Time: 1215202608:02|||||||";

// "<prefix>A", "<prefix>B", ... "<prefix>BA" ...: distinct valid symbols.
inline std::vector<std::string> numbered_symbols(const std::string& prefix, std::size_t count, std::size_t first = 0) {
    std::vector<std::string> out;
    for (std::size_t n = first; n < first + count; ++n) {
        std::string letters;
        std::size_t v = n;
        do {
            letters.insert(letters.begin(), static_cast<char>('A' + v % 26));
            v /= 26;
        } while (v > 0);
        out.push_back(prefix + letters);
    }
    return out;
}

inline std::vector<DirectoryRowSpec> common_stock_rows(const std::vector<std::string>& symbols) {
    static const char* exchanges[] = {"N", "A", "P", "Z", "V"};
    std::vector<DirectoryRowSpec> rows;
    std::size_t i = 0;
    for (const auto& s : symbols) {
        rows.push_back({s, s + " Holdings Inc. - Common Stock", exchanges[i++ % 5], "N", "N"});
    }
    return rows;
}

inline std::string directory_file(bool nasdaq, const std::vector<DirectoryRowSpec>& rows,
                                  const DirectoryFileStyle& style = {}) {
    std::vector<std::string> lines;
    for (const auto& r : rows) {
        if (nasdaq) {
            lines.push_back(r.symbol + "|" + r.name + "|Q|" + r.test_issue + "|N|100|" + r.etf + "|N");
        } else {
            lines.push_back(r.symbol + "|" + r.name + "|" + r.exchange + "|" + r.symbol + "|" + r.etf + "|100|" +
                            r.test_issue + "|" + r.symbol);
        }
    }
    std::string out = style.bom ? "\xEF\xBB\xBF" : "";
    out += std::string(nasdaq ? NASDAQ_HEADER : OTHER_HEADER) + style.eol;
    const std::size_t footer_at = lines.size() - std::min(style.rows_after_footer, lines.size());
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i == footer_at && style.footer) {
            out += std::string(DIRECTORY_FOOTER) + style.eol;
        }
        if (i == lines.size()) {
            break;
        }
        out += lines[i] + style.eol;
        if (style.blank_every != 0 && (i + 1) % style.blank_every == 0) {
            out += (i % 2 == 0 ? std::string() : std::string(" \t")) + style.eol;
        }
    }
    return out;
}

} // namespace kelvoro::testsupport
