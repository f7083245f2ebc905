/*
 * Checks the CSV export of price bars, from the single text helpers up to the bytes and names of
 * the files on disk. A symbol becomes a file name in two steps, first replacing unsuitable
 * characters and then moving away from device names. A cell also takes two steps, a guard against
 * formulas and then CSV quoting. The export tests write into scratch folders and list the folder
 * afterwards, so a leftover temporary file would fail them.
 */
#include "app/exports/bar_csv.h"

#include "support/scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

namespace kelvoro::exports {
namespace {

using ::testing::ElementsAre;
using testing::read_bytes;
using testing::ScratchFolder;
using testing::write_bytes;

// The high takes the close text and the low takes the open text, so a row shows the two prices
// alternately. Prices are passed as text to keep their exact digits.
models::OhlcvBar bar(std::string symbol, int day, std::string_view open, std::string_view close,
                     std::int64_t volume = 1000, std::string provider = "yahoo", bool adjusted = false) {
    models::OhlcvBar b;
    b.instrument.symbol = std::move(symbol);
    b.date = std::chrono::year{2026} / std::chrono::March / day;
    b.open = core::Decimal::from_text(open);
    b.high = core::Decimal::from_text(close);
    b.low = core::Decimal::from_text(open);
    b.close = core::Decimal::from_text(close);
    b.volume = volume;
    b.provider = std::move(provider);
    b.adjusted = adjusted;
    return b;
}

// A run of unsuitable characters becomes a single underscore: the two accented letters are four
// bytes but give one. Outer blanks are trimmed first, and a name with nothing left falls back to
// "kelvoro_export".
TEST(SanitizeFilename, Table) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"AAPL", "AAPL"},
        {"BRK/B", "BRK_B"},
        {"^GSPC", "_GSPC"},
        {"BTC-USD", "BTC-USD"},
        {"A  B", "A_B"},
        {"   ", "kelvoro_export"},
        {"", "kelvoro_export"},
        {"  x.y_z ", "x.y_z"},
        {"..\\..//etc", ".._.._etc"},
        {"A\xC3\xA9\xC3\xA9Z", "A_Z"},
        {"PRN", "PRN"}, // device names are the export's concern
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitize_filename(c.in), c.out);
    }
}

// Windows reserves these names in any letter case and even with an extension. So the part before
// the first dot decides, and the underscore goes there: "nul.x.y" becomes "nul_.x.y". COM0, COM10
// and "A.CON" do not match. A name already changed, such as "PRN_", stays as it is.
TEST(DeviceSafeStem, Table) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"PRN", "PRN_"},
        {"con", "con_"},
        {"Aux", "Aux_"},
        {"NUL", "NUL_"},
        {"COM1", "COM1_"},
        {"com9", "com9_"},
        {"LPT5", "LPT5_"},
        {"CON.B", "CON_.B"},
        {"nul.x.y", "nul_.x.y"},
        {"COM0", "COM0"},
        {"COM10", "COM10"},
        {"LPT", "LPT"},
        {"CONX", "CONX"},
        {"XCON", "XCON"},
        {"A.CON", "A.CON"},
        {"PRN_", "PRN_"},
        {"kelvoro_export", "kelvoro_export"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(device_safe_stem(c.in), c.out);
    }
}

// Spreadsheets may run a cell that begins with one of these characters as a formula, and a leading
// apostrophe makes it text. Only the very first character counts, so " =x" and "x=1" pass
// unchanged.
TEST(SanitizeCsvField, GuardsFormulaStarts) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"=x", "'=x"},   {"+1", "'+1"},   {"-1.5", "'-1.5"}, {"@SUM", "'@SUM"},
        {"\tx", "'\tx"}, {"\rx", "'\rx"}, {"\nx", "'\nx"},   {"x=1", "x=1"},
        {"", ""},        {"'a", "'a"},    {" =x", " =x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitize_csv_field(c.in), c.out);
    }
}

// A comma, a double quote, CR or LF forces quoting, and inner quotes are doubled. A tab does not,
// because it has no meaning in comma-separated text.
TEST(QuoteCsvField, QuotesOnlyWhenNeeded) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\nb", "\"a\nb\""},
        {"a\rb", "\"a\rb\""},
        {"a\tb", "a\tb"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(quote_csv_field(c.in), c.out);
    }
}

TEST(ExportBarsCsv, WritesExactBytes) {
    ScratchFolder folder;
    const std::vector<models::OhlcvBar> bars = {
        bar("AAPL", 2, "187.43999999999999772626324556767940521240234375", "189.25", 51234, "yahoo"),
        bar("AAPL", 3, "-1.5", "1E+3", 0, "=HYPERLINK(\"x\",1)", true),
        bar("aapl.x", 4, "0.0000001", "2.50", 7, "a\tb,c"),
    };
    const CsvExportResult result = export_bars_csv("AAPL", bars, folder.path());
    // The row count covers bars only, so the header is not included.
    EXPECT_EQ(result, (CsvExportResult{(folder / "AAPL.csv").string(), 3}));
    EXPECT_EQ(read_bytes(folder / "AAPL.csv"),
              "symbol,date,open,high,low,close,volume,adjusted,provider\r\n"
              "AAPL,2026-03-02,187.43999999999999772626324556767940521240234375,189.25,"
              "187.43999999999999772626324556767940521240234375,189.25,51234,0,yahoo\r\n"
              "AAPL,2026-03-03,'-1.5,1E+3,'-1.5,1E+3,0,1,\"'=HYPERLINK(\"\"x\"\",1)\"\r\n"
              "aapl.x,2026-03-04,1E-7,2.50,1E-7,2.50,7,0,\"a\tb,c\"\r\n");
}

// No bars is a valid export, not an error: the file exists and has its header.
TEST(ExportBarsCsv, EmptyListWritesTheHeaderAlone) {
    ScratchFolder folder;
    const CsvExportResult result = export_bars_csv("SPY", {}, folder.path());
    EXPECT_EQ(result.row_count, 0u);
    EXPECT_EQ(read_bytes(result.path), "symbol,date,open,high,low,close,volume,adjusted,provider\r\n");
}

// Both name steps run before ".csv" is added: "CON.TO" becomes "CON_.TO" and then "CON_.TO.csv".
// In "../../x" the slashes turn into underscores, so the file stays inside the target folder.
TEST(ExportBarsCsv, FileNamesFromTheSymbol) {
    const struct {
        const char* symbol;
        const char* file;
    } cases[] = {
        {"BRK/B", "BRK_B.csv"},     {"   ", "kelvoro_export.csv"}, {"PRN", "PRN_.csv"},
        {"con", "con_.csv"},        {"LPT1", "LPT1_.csv"},         {"CON.TO", "CON_.TO.csv"},
        {"../../x", ".._.._x.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        ScratchFolder folder;
        const std::vector<models::OhlcvBar> bars = {bar("X", 2, "1", "2")};
        const CsvExportResult result = export_bars_csv(c.symbol, bars, folder.path());
        EXPECT_EQ(result.path, (folder / c.file).string());
        EXPECT_THAT(testing::entry_names(folder.path()), ElementsAre(c.file));
    }
}

TEST(ExportBarsCsv, CreatesNestedFoldersAndReplacesAnEarlierExport) {
    ScratchFolder folder;
    const auto target = folder / "Documents" / "KelvoroExports" / "deep";
    const std::vector<models::OhlcvBar> two = {bar("AAPL", 2, "1", "2"), bar("AAPL", 3, "2", "3")};
    const std::vector<models::OhlcvBar> one = {bar("AAPL", 4, "9", "9")};
    // None of the three nested folders exists yet, so the export has to create them.
    EXPECT_EQ(export_bars_csv("AAPL", two, target).row_count, 2u);
    const CsvExportResult again = export_bars_csv("AAPL", one, target);
    EXPECT_EQ(again.row_count, 1u);
    // The second export holds one row, which shows that the file is replaced and not appended to.
    EXPECT_EQ(read_bytes(again.path), "symbol,date,open,high,low,close,volume,adjusted,provider\r\n"
                                      "AAPL,2026-03-04,9,9,9,9,1000,0,yahoo\r\n");
    EXPECT_THAT(testing::entry_names(target), ElementsAre("AAPL.csv"));
}

TEST(ExportBarsCsv, FailedExportKeepsThePreviousFileAndRaises) {
    ScratchFolder folder;
    const std::vector<models::OhlcvBar> bars = {bar("AAPL", 2, "1", "2"), bar("AAPL", 3, "2", "3")};
    export_bars_csv("AAPL", bars, folder.path());
    // Read before the failing export, as the reference for the comparison afterwards.
    const std::string before = read_bytes(folder / "AAPL.csv");
    core::AtomicWriteOptions options;
    // Acts like a disk that fills up halfway: half of the bytes really reach the file, then the
    // write reports ENOSPC. The errno value is set last because the real write may change it.
    options.write_hook = [](int fd, const char* data, std::size_t size) -> std::ptrdiff_t {
        const std::size_t half = size / 2;
        if (half > 0 && ::write(fd, data, half) < 0) {
            return -1;
        }
        errno = ENOSPC;
        return -1;
    };
    const std::vector<models::OhlcvBar> other = {bar("AAPL", 9, "5", "5")};
    EXPECT_THROW(export_bars_csv("AAPL", other, folder.path(), options), core::AtomicWriteError);
    // The half-written data must never appear under the final name, and the listing below shows
    // that the partial file was removed too.
    EXPECT_EQ(read_bytes(folder / "AAPL.csv"), before);
    EXPECT_THAT(testing::entry_names(folder.path()), ElementsAre("AAPL.csv"));
}

TEST(ExportBarsCsv, ATargetThatIsAFileFails) {
    ScratchFolder folder;
    write_bytes(folder / "file", "x");
    // A folder cannot be created below a regular file. The error comes from that step, before
    // writing, so it is a filesystem_error and not an AtomicWriteError.
    EXPECT_THROW(export_bars_csv("AAPL", {}, folder / "file" / "sub"), std::filesystem::filesystem_error);
}

} // namespace
} // namespace kelvoro::exports
