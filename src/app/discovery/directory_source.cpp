/*
 * Downloads the two official listing files, judges whether each is whole and plausible, and turns
 * their rows into instrument records. For each file, fetch_snapshot gets the text, through an
 * injected function or the HTTP client, and passes it to validate_official_directory, which checks
 * header and footer before parsing. A failed download or a doubtful file becomes an incomplete
 * validation, not an exception, so the other file is still processed. The snapshot counts as
 * complete only when every validation does. Line and field helpers return views into the source
 * text, which must outlive them.
 */
#include "app/discovery/directory_source.h"

#include "app/core/executor.h"
#include "app/core/text.h"
#include "app/historical_store/sqlite.h"
#include "app/instruments/classification.h"
#include "app/net/sha256.h"

#include <algorithm>
#include <array>

namespace kelvoro::discovery {

namespace txt = kelvoro::text;
namespace {

constexpr std::string_view FOOTER_PREFIX = "File Creation Time:";
// Looser than FOOTER_PREFIX, which needs the colon: a footer line without the colon is still kept
// out of the data rows but does not prove that the file is whole.
constexpr std::string_view FOOTER_SKIP_PREFIX = "File Creation Time";

struct VenueEntry {
    // Compared with upper-cased input, so a key must be written in upper case or it can never
    // match.
    std::string_view key;
    std::string_view display;
    std::string_view mic;
};

// Each venue appears under its one-letter code, its name and its market code, so normalizing an
// already normalized name gives the same name. The array size must equal the number of rows: a
// spare slot would have an empty key and match an empty venue.
constexpr std::array<VenueEntry, 18> VENUES = {{
    {"Q", "NASDAQ", "XNAS"},         {"NASDAQ", "NASDAQ", "XNAS"},
    {"XNAS", "NASDAQ", "XNAS"},      {"N", "NYSE", "XNYS"},
    {"NYSE", "NYSE", "XNYS"},        {"XNYS", "NYSE", "XNYS"},
    {"P", "NYSE Arca", "ARCX"},      {"NYSE ARCA", "NYSE Arca", "ARCX"},
    {"ARCX", "NYSE Arca", "ARCX"},   {"A", "NYSE American", "XASE"},
    {"NYSE AMERICAN", "NYSE American", "XASE"}, {"XASE", "NYSE American", "XASE"},
    {"Z", "Cboe BZX", "BATS"},       {"CBOE BZX", "Cboe BZX", "BATS"},
    {"BATS", "Cboe BZX", "BATS"},    {"V", "IEX", "IEXG"},
    {"IEX", "IEX", "IEXG"},          {"IEXG", "IEX", "IEXG"},
}};

// Empty fields are kept, because the column count decides whether a row is valid: "A||B" gives
// three fields and a trailing bar adds an empty last one. An empty line gives one empty field.
std::vector<std::string_view> split_bars(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = line.find('|', start);
        if (bar == std::string_view::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, bar - start));
        start = bar + 1;
    }
}

// An absent column and an empty one look the same to the caller. The view points into the row and
// lasts only as long as it does.
std::string_view value_of(const DirectoryRow& row, std::string_view column) {
    const auto found = row.find(column);
    return found == row.end() ? std::string_view() : std::string_view(found->second);
}

// Names, order, case and spacing must all match exactly. An unknown subsource has no expected
// headers, and since a split yields at least one column, it never matches.
bool header_matches(const std::vector<std::string_view>& lines, std::string_view subsource_id) {
    if (lines.empty()) {
        return false;
    }
    const auto columns = split_bars(lines.front());
    const auto& expected = expected_headers(subsource_id);
    return columns.size() == expected.size() && std::equal(columns.begin(), columns.end(), expected.begin());
}

bool footer_present(const std::vector<std::string_view>& lines) {
    // Only the last three non-blank lines are searched, so a footer text higher up does not count.
    // With 10 lines that is indices 7 to 9; with fewer than three, all lines.
    const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (txt::starts_with(lines[i], FOOTER_PREFIX)) {
            return true;
        }
    }
    return false;
}

std::string join_reasons(const std::vector<std::string>& reasons) {
    return txt::join(reasons, ";");
}

} // namespace

// Call only from within a catch handler: the bare throw ends the process when no exception is
// active. The first matching handler wins, so specific types must stay ahead of the general ones.
// The returned names are fixed texts that end up in last_error and in validation reasons.
std::string current_failure_type_name() {
    try {
        throw;
    } catch (const DirectoryDownloadError&) {
        return std::string(DOWNLOAD_FAILURE_NAME);
    } catch (const historical_store::sqlite::SqliteError&) {
        return "DatabaseError";
    } catch (const net::HttpError&) {
        return "HttpError";
    } catch (const core::ExecutorShutdown&) {
        return "ExecutorShutdown";
    } catch (const core::FutureCancelled&) {
        return "CancelledError";
    } catch (const std::invalid_argument&) {
        return "ValueError";
    } catch (const std::out_of_range&) {
        return "LookupError";
    } catch (const std::runtime_error&) {
        return "RuntimeError";
    } catch (const std::exception&) {
        return "Exception";
    } catch (...) {
        return "Exception";
    }
}

// The lists are built once and live until the program ends, so the returned reference stays valid.
const std::vector<std::string>& expected_headers(std::string_view subsource_id) {
    static const std::vector<std::string> nasdaq = {"Symbol",          "Security Name",  "Market Category",
                                                    "Test Issue",      "Financial Status", "Round Lot Size",
                                                    "ETF",             "NextShares"};
    static const std::vector<std::string> other = {"ACT Symbol", "Security Name",  "Exchange",   "CQS Symbol",
                                                   "ETF",        "Round Lot Size", "Test Issue", "NASDAQ Symbol"};
    static const std::vector<std::string> none;
    if (subsource_id == SUBSOURCE_NASDAQ) {
        return nasdaq;
    }
    if (subsource_id == SUBSOURCE_OTHER) {
        return other;
    }
    return none;
}

ListingVenue normalize_listing_venue(std::string_view value) {
    std::string trimmed = txt::strip(value);
    const std::string key = txt::upper(trimmed);
    for (const auto& entry : VENUES) {
        if (entry.key == key) {
            return {std::string(entry.display), std::string(entry.mic)};
        }
    }
    // An unknown venue keeps its own spelling, trimmed, and has no market code: " Foo " gives
    // "Foo" and none, whereas " xnas " gives "NASDAQ" and "XNAS".
    return {std::move(trimmed), std::nullopt};
}

ListingVenue normalize_listing_venue(const std::optional<std::string>& value) {
    return normalize_listing_venue(value ? std::string_view(*value) : std::string_view());
}

std::pair<market_data::AssetClass, std::string> classify_nasdaq_row(const DirectoryRow& row) {
    const std::string_view name = value_of(row, "Security Name");
    const auto etf = row.find("ETF");
    // A missing ETF column counts as no, and a lower-case "y" counts as yes.
    const bool etp = etf != row.end() && txt::ascii_upper(etf->second) == "Y";
    auto classification = instruments::classify_official_security(name, etp);
    return {market_data::asset_class_from_text(classification.asset_class), std::move(classification.security_type)};
}

// Accepts LF, CR and CRLF breaks and drops blank lines, so later indices and totals count
// non-blank lines only. Kept lines are not trimmed, which leaves stray spaces visible to the exact
// header check.
std::vector<std::string_view> directory_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    const auto keep = [&](std::string_view line) {
        if (!txt::strip(line).empty()) {
            lines.push_back(line);
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            keep(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    // Keeps a last line that has no line break after it.
    if (start < text.size()) {
        keep(text.substr(start));
    }
    return lines;
}

// Takes the first non-blank line as the header, whatever it says; checking it against the expected
// columns is validate_official_directory's part. Throws std::invalid_argument when there are no
// lines or too many bad rows, while single bad rows are only counted.
ParsedDirectory parse_nasdaq_directory(std::string_view text, std::string_view venue,
                                       const std::optional<std::string>& subsource_id) {
    const auto lines = directory_lines(text);
    if (lines.empty()) {
        throw std::invalid_argument(std::string(EMPTY_SOURCE_MESSAGE));
    }
    std::vector<std::string> columns;
    for (const auto column : split_bars(lines.front())) {
        columns.emplace_back(column);
    }
    ParsedDirectory out;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (txt::starts_with(line, FOOTER_SKIP_PREFIX)) {
            continue;
        }
        const auto values = split_bars(line);
        // A row with a missing or extra bar cannot be matched to columns reliably, so it is
        // counted and skipped whole.
        if (values.size() != columns.size()) {
            ++out.parse_errors;
            continue;
        }
        DirectoryRow row;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            row.insert_or_assign(columns[k], std::string(values[k]));
        }
        // Test issues are left out on purpose and do not count as parse errors.
        if (txt::upper(txt::strip(value_of(row, "Test Issue"))) == "Y") {
            continue;
        }
        std::string symbol;
        // The first non-empty column wins, since the two files name their symbol column
        // differently. When all are empty the symbol stays empty and the record's constructor
        // decides.
        for (const std::string_view column : {"Symbol", "ACT Symbol", "NASDAQ Symbol"}) {
            const auto v = value_of(row, column);
            if (!v.empty()) {
                symbol = std::string(v);
                break;
            }
        }
        const std::string_view exchange = value_of(row, "Exchange");
        // The row's own exchange takes precedence. The Nasdaq header has no Exchange column, so
        // its rows get the venue passed in.
        const ListingVenue listing = normalize_listing_venue(exchange.empty() ? venue : exchange);
        auto [asset, security_type] = classify_nasdaq_row(row);
        AliasPairs aliases;
        // The same symbol in two columns is added once per column, for example "A" under both ACT
        // Symbol and NASDAQ Symbol, with a different kind each time.
        for (const auto& [column, kind] : std::array<std::pair<std::string_view, std::string_view>, 4>{{
                 {"Symbol", ALIAS_KIND_OFFICIAL_DIRECTORY_SYMBOL},
                 {"ACT Symbol", ALIAS_KIND_OFFICIAL_DIRECTORY_SYMBOL},
                 {"CQS Symbol", ALIAS_KIND_OFFICIAL_SOURCE_VARIANT},
                 {"NASDAQ Symbol", ALIAS_KIND_OFFICIAL_SOURCE_VARIANT},
             }}) {
            std::string v = txt::strip(value_of(row, column));
            if (!v.empty()) {
                aliases.emplace_back(std::move(v), std::string(kind));
            }
        }
        DiscoveredInstrumentFields fields;
        fields.canonical_symbol = symbol;
        fields.security_name = std::string(value_of(row, "Security Name"));
        fields.asset_class = asset;
        fields.security_type = std::move(security_type);
        fields.primary_venue = listing.display_name;
        fields.provider_symbol = symbol;
        fields.official_aliases = std::move(aliases);
        fields.source_partition = subsource_id;
        // The record's constructor refuses bad fields by throwing; that costs this row only and
        // adds one parse error.
        try {
            out.instruments.emplace_back(std::move(fields));
        } catch (const std::invalid_argument&) {
            ++out.parse_errors;
        }
    }
    // Up to a quarter of the lines may be bad, and at least 10 in a small file; header and footer
    // are included in the total. For 5000 lines the limit is 1250, so 1250 errors pass and 1251
    // reject the file.
    const auto threshold = std::max<std::int64_t>(10, static_cast<std::int64_t>(lines.size()) / 4);
    if (out.parse_errors > threshold) {
        throw std::invalid_argument(std::string(TOO_MANY_ERRORS_MESSAGE));
    }
    return out;
}

// Gathers every reason instead of stopping at the first, so one record explains all that is wrong.
// Instruments already parsed are returned even when the file is judged incomplete; callers must
// look at `complete`.
ValidatedDirectory validate_official_directory(std::string_view subsource_id, std::string_view text,
                                               std::string_view venue,
                                               std::optional<std::int64_t> previous_success_count) {
    ValidatedDirectory out;
    SourceCompleteness& v = out.validation;
    v.subsource_id = std::string(subsource_id);
    v.previous_success_count = previous_success_count;
    v.source_sha256 = net::sha256_hex(text);
    const auto lines = directory_lines(text);
    v.header_valid = header_matches(lines, subsource_id);
    v.footer_valid = !lines.empty() && footer_present(lines);
    std::vector<std::string> reasons;
    if (!v.header_valid) {
        reasons.emplace_back("malformed_header");
    }
    if (!v.footer_valid) {
        reasons.emplace_back("missing_official_footer");
    }
    // Parsing needs both checks passed. Otherwise, or when the parse is rejected, no instruments
    // are kept and the row count of 0 goes on to the size checks below.
    if (v.header_valid && v.footer_valid) {
        try {
            auto parsed = parse_nasdaq_directory(text, venue, std::string(subsource_id));
            out.instruments = std::move(parsed.instruments);
            v.parse_errors = parsed.parse_errors;
        } catch (const std::invalid_argument& e) {
            reasons.push_back(std::string("parse_rejected:") + e.what());
        }
    }
    v.row_count = static_cast<std::int64_t>(out.instruments.size());
    if (v.row_count < MIN_PLAUSIBLE_ROWS) {
        reasons.emplace_back("implausibly_small_source");
    }
    // Without an earlier success, or with one of 0 rows, there is nothing to compare with and the
    // drop check is skipped.
    if (previous_success_count && *previous_success_count != 0) {
        const std::int64_t previous = *previous_success_count;
        const std::int64_t drop = previous - v.row_count;
        // Multiplying before dividing keeps the precision of whole numbers. For 10000 earlier rows
        // the floor is 8500: 8500 rows pass, while 8499 are refused if the drop of 1501 also
        // exceeds MAX_SAFE_ABSOLUTE_DROP. Needing both lets a small list lose a large share of few
        // rows.
        const std::int64_t floor = previous * 85 / 100;
        if (drop > MAX_SAFE_ABSOLUTE_DROP && v.row_count < floor) {
            reasons.emplace_back("implausible_drop_from_last_success");
        }
    }
    // Parse errors below the parser's limit do not make a file incomplete; only a listed reason
    // does.
    v.complete = reasons.empty();
    v.status = v.complete ? "complete" : "incomplete";
    if (!reasons.empty()) {
        v.reason = join_reasons(reasons);
    }
    return out;
}

bool OfficialDirectorySnapshot::complete() const {
    // The emptiness test is needed because all_of is true for an empty range, which would make a
    // snapshot with no files complete.
    return !validations.empty() &&
           std::all_of(validations.begin(), validations.end(), [](const auto& v) { return v.complete; });
}

// Keeps a plain pointer to the client without owning it, so the client must outlive this source.
OfficialNasdaqDirectorySource::OfficialNasdaqDirectorySource(net::HttpClient& http, OfficialDirectoryOptions options)
    : _http(&http), _options(std::move(options)) {}

OfficialNasdaqDirectorySource::OfficialNasdaqDirectorySource(FetchText fetch_text, OfficialDirectoryOptions options)
    : _fetch_text(std::move(fetch_text)), _options(std::move(options)) {}

std::string OfficialNasdaqDirectorySource::nasdaq_url() const {
    return _options.host + std::string(NASDAQ_PATH);
}

std::string OfficialNasdaqDirectorySource::other_url() const {
    return _options.host + std::string(OTHER_PATH);
}

OfficialDirectorySnapshot OfficialNasdaqDirectorySource::fetch_snapshot(const PreviousCounts& previous_counts) {
    OfficialDirectorySnapshot snapshot;
    const std::array<std::pair<std::string_view, std::string>, 2> files = {{
        {SUBSOURCE_NASDAQ, nasdaq_url()},
        {SUBSOURCE_OTHER, other_url()},
    }};
    for (const auto& [subsource, address] : files) {
        // The fallback venue for rows without an Exchange value: Nasdaq for its own file, NYSE for
        // the other.
        const std::string_view venue = subsource == SUBSOURCE_NASDAQ ? "Q" : "N";
        std::optional<std::int64_t> previous;
        if (const auto found = previous_counts.find(subsource); found != previous_counts.end()) {
            previous = found->second;
        }
        std::string text;
        bool fetched = false;
        std::string failure;
        // Only the download is inside the try, and any failure is reduced to its type name. The
        // loop then goes on, so one unreachable file does not lose the other.
        try {
            text = _fetch_text ? _fetch_text(address) : _download(address);
            fetched = true;
        } catch (...) {
            failure = current_failure_type_name();
        }
        if (fetched) {
            auto validated = validate_official_directory(subsource, text, venue, previous);
            for (auto& record : validated.instruments) {
                snapshot.instruments.push_back(std::move(record));
            }
            snapshot.validations.push_back(std::move(validated.validation));
        } else {
            text.clear();
            // A failed file still adds a validation. Without it the snapshot could pass as
            // complete on the strength of the other file alone.
            SourceCompleteness v;
            v.subsource_id = std::string(subsource);
            v.previous_success_count = previous;
            v.status = "failed";
            v.reason = "fetch_failed:" + failure;
            v.source_sha256 = net::sha256_hex("");
            snapshot.validations.push_back(std::move(v));
        }
        // Each file's text follows a line with its address, in fixed order; a failed download
        // leaves the address with an empty body.
        snapshot.raw_source += "SOURCE=" + address + "\n" + text + "\n";
    }
    for (const auto& v : snapshot.validations) {
        snapshot.parse_errors += v.parse_errors;
    }
    return snapshot;
}

// Turns client failures, bad statuses and unusable bodies into DirectoryDownloadError with a fixed
// message, so no detail of the underlying error is passed on.
std::string OfficialNasdaqDirectorySource::_download(const std::string& address) const {
    if (_http == nullptr) {
        throw DirectoryDownloadError(std::string(SOURCE_UNAVAILABLE_MESSAGE));
    }
    net::HttpRequest request;
    request.url = address;
    request.headers = {{"User-Agent", std::string(DIRECTORY_USER_AGENT)}};
    request.timeout = _options.timeout;
    request.max_body_bytes = MAX_DIRECTORY_BYTES;
    request.follow_redirects = true;
    request.allow_insecure_http = _options.allow_insecure_http;
    net::HttpResponse response;
    try {
        response = _http->send(request);
    } catch (const net::HttpError& e) {
        // Excess size is the one client error told apart, so that it is not reported as an
        // unavailable source.
        if (e.kind() == net::HttpErrorKind::too_large) {
            throw DirectoryDownloadError(std::string(SOURCE_TOO_LARGE_MESSAGE));
        }
        throw DirectoryDownloadError(std::string(SOURCE_UNAVAILABLE_MESSAGE));
    } catch (const std::exception&) {
        throw DirectoryDownloadError(std::string(SOURCE_UNAVAILABLE_MESSAGE));
    }
    if (response.status < 200 || response.status >= 300) {
        throw DirectoryDownloadError(std::string(SOURCE_UNAVAILABLE_MESSAGE));
    }
    // The client enforces the bound; a client that does not is held to it here.
    if (response.body.size() > MAX_DIRECTORY_BYTES) {
        throw DirectoryDownloadError(std::string(SOURCE_TOO_LARGE_MESSAGE));
    }
    std::string body = std::move(response.body);
    // A leading byte order mark would become part of the first column name, and the exact header
    // comparison would then reject a good file.
    if (txt::starts_with(body, "\xEF\xBB\xBF")) {
        body.erase(0, 3);
    }
    if (!txt::is_valid_utf8(body)) {
        throw DirectoryDownloadError(std::string(SOURCE_NOT_UTF8_MESSAGE));
    }
    return body;
}

} // namespace kelvoro::discovery
