/*
 * Resolves a ticker to a logo asset by trying the session cache, then a licensed file on disk,
 * then the keyed remote sources in list order, and ends with a monogram asset that has no image.
 * The first step that yields an image returns it, and both local and remote finds are put in the
 * cache. A remote attempt leaves its outcome in the state repository and, if a company database
 * was given, on the company row. The stored retry time keeps later unforced calls from asking that
 * source too soon. The lock covers the cache's list and index, which must change together.
 */
#include "app/company_logos/company_logo_service.h"

#include "app/application/path_safety.h"
#include "app/core/text.h"
#include "app/net/sha256.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

namespace kelvoro::company_logos {
namespace {

// The source ids whose image may be read from disk. A company row that names another id is passed
// over by the local step even when it holds a file path.
constexpr std::array<std::string_view, 3> PERSISTENT_LOCAL_SOURCES = {"simple_icons", "local_permitted",
                                                                       "wikimedia_commons"};
// Lower case with the dot, as compared after lowering the file's extension. A suffix added here
// also needs a branch in local_logo_media_type, or the file is read and then refused.
constexpr std::array<std::string_view, 5> SUPPORTED_LOCAL_SUFFIXES = {".jpg", ".png", ".svg", ".jpeg", ".webp"};

// Digests are compared as text, so they are brought to one letter case here and the stored one is
// raised to match before the comparison.
std::string upper_hex_sha256(std::string_view bytes) {
    return text::ascii_upper(net::sha256_hex(bytes));
}

// Only the exact text "light" selects the light theme; "Light", an empty text or an unknown name
// becomes "dark". That leaves at most two cache entries for one symbol and exchange.
std::string normalized_theme(std::string_view theme) {
    return theme == "light" ? "light" : "dark";
}

// Lets a path that starts with a slash be appended without doubling it: "base//" becomes "base",
// and "/logo" then gives "base/logo".
std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool is_persistent_local_source(std::string_view id) {
    return std::find(PERSISTENT_LOCAL_SOURCES.begin(), PERSISTENT_LOCAL_SOURCES.end(), id) !=
           PERSISTENT_LOCAL_SOURCES.end();
}

// Fully resolved, following links; none when it does not exist.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& path) {
    // The error_code overload reports a missing path as an error value instead of throwing, so the
    // caller can treat it as having no file.
    std::error_code ec;
    auto out = std::filesystem::canonical(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return out;
}

// For folders that may not exist yet: canonical fails on those, so the path is made absolute and
// tidied by text alone, without following links.
std::filesystem::path resolved_or_absolute(const std::filesystem::path& path) {
    if (auto r = resolved(path)) {
        return *r;
    }
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

// The folders from `path`'s parent up to `root` (both included: path itself is added by the
// caller), or none when root is not a proper ancestor.
std::optional<std::vector<std::filesystem::path>> chain_below(const std::filesystem::path& root,
                                                              const std::filesystem::path& path) {
    // Compares whole components, not characters, so "/d/logos2/a.png" does not count as lying
    // below "/d/logos". The end of the path is tested before it is read, which covers a path
    // shorter than the root.
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *r != *p) {
            return std::nullopt;
        }
    }
    // Both ran out together, so the path is the root itself and not something inside it.
    if (p == path.end()) {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> chain;
    // Climbs from the parent folder: with root "/d/logos" and path "/d/logos/a/b.png" the chain is
    // "/d/logos/a", then "/d/logos", which is added after the loop. The inner test stops at the
    // top of the file system, where a folder is its own parent and the climb would never end.
    for (auto folder = path.parent_path(); folder != root; folder = folder.parent_path()) {
        chain.push_back(folder);
        if (folder == folder.parent_path()) {
            return std::nullopt;
        }
    }
    chain.push_back(root);
    return chain;
}

} // namespace

// The unit separator keeps the parts apart, so symbol "AB" with exchange "C" differs from "A" with
// "BC". An empty exchange still leaves its separator: " abc " with no exchange and theme "blue"
// gives "ABC", two separators and "dark".
std::string logo_cache_key(std::string_view symbol, std::string_view exchange, std::string_view theme) {
    std::string key = normalize_logo_key_text(symbol);
    key += '\x1f';
    key += normalize_logo_key_text(exchange);
    key += '\x1f';
    key += normalized_theme(theme);
    return key;
}

// A text search, not an SVG parser. A forbidden string refuses the file wherever it stands, even
// inside a comment or visible text.
bool is_safe_svg(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    }
    if (!text::is_valid_utf8(bytes)) {
        return false;
    }
    // Lowered once so that the searches below, all written in lower case, match any spelling.
    // Stripping first means that leading blanks do not count towards the position limit.
    const std::string text = text::lower(text::strip(bytes));
    const auto svg = text.find("<svg");
    // The 4 is the length of "<svg", which must end within the limit. With 2,044 characters before
    // it the sum is 2,048 and passes; with 2,045 it is refused. Characters are counted rather than
    // bytes, so multi-byte text before the tag does not use up the limit sooner.
    if (svg == std::string::npos || text::code_point_length(std::string_view(text).substr(0, svg)) + 4 > 2048) {
        return false;
    }
    for (std::string_view banned : {"<script", "<!entity", "<!doctype", "javascript:", "url(http"}) {
        if (text.find(banned) != std::string::npos) {
            return false;
        }
    }
    // Looks at each occurrence, since an early local reference such as "#a" says nothing about
    // later ones. The search also hits "xlink:href=". The four characters after the quote cover
    // both http and https, and the size test makes sure they exist.
    for (auto at = text.find("href="); at != std::string::npos; at = text.find("href=", at + 1)) {
        const std::string_view after = std::string_view(text).substr(at + 5);
        if (after.size() >= 5 && (after[0] == '"' || after[0] == '\'') && after.substr(1, 4) == "http") {
            return false;
        }
    }
    return true;
}

// Suffix and content have to agree: PNG bytes in a file named ".jpg" give none. The suffix must
// arrive in lower case with its dot.
std::optional<std::string> local_logo_media_type(std::string_view suffix, std::string_view bytes) {
    if (suffix == ".png" && image_signature_matches("image/png", bytes)) {
        return "image/png";
    }
    // Requires the JPEG start marker and the end marker as the very last two bytes, so a truncated
    // file is refused, as is one with data appended. The size test comes first because the
    // subtraction for the last two bytes would wrap around on shorter input.
    if ((suffix == ".jpg" || suffix == ".jpeg") && bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xD8" &&
        bytes.substr(bytes.size() - 2) == "\xFF\xD9") {
        return "image/jpeg";
    }
    if (suffix == ".webp" && image_signature_matches("image/webp", bytes)) {
        return "image/webp";
    }
    if (suffix == ".svg" && is_safe_svg(bytes)) {
        return "image/svg+xml";
    }
    return std::nullopt;
}

// Each check that fails gives none without saying which one, and the caller then carries on as if
// no local logo existed.
std::optional<LocalLogoFile> load_local_logo_file(const std::filesystem::path& data_root,
                                                  const std::filesystem::path& logo_root, std::string_view stored_path,
                                                  const std::optional<std::string>& stored_digest) {
    // 1-2: a relative path of plain components whose first one names the logo folder. Both
    // separators split, so a path written on Windows reads the same here.
    if (stored_path.empty() || stored_path.front() == '/' || stored_path.front() == '\\' ||
        (stored_path.size() >= 2 && stored_path[1] == ':')) {
        return std::nullopt;
    }
    std::vector<std::string> components;
    std::string current;
    // The added slash closes the last component, which would otherwise stay in the buffer.
    // "Logos\a\x.PNG" splits into "Logos", "a" and "x.PNG", while empty parts and "." are dropped.
    // A ".." refuses the path even where it would stay inside the folder.
    for (char c : std::string(stored_path) + "/") {
        if (c == '/' || c == '\\') {
            if (current == "..") {
                return std::nullopt;
            }
            if (!current.empty() && current != ".") {
                components.push_back(current);
            }
            current.clear();
        } else if (c == '\0') {
            return std::nullopt;
        } else {
            current += c;
        }
    }
    if (components.empty() || text::ascii_lower(components.front()) != "logos") {
        return std::nullopt;
    }
    // The first component names the data folder's "logos" however it is written, so "Logos"
    // means the same folder on case-sensitive file systems too.
    std::filesystem::path joined = data_root / "logos";
    // Starts at 1 because the first component is already represented by the "logos" folder above.
    for (std::size_t i = 1; i < components.size(); ++i) {
        joined /= components[i];
    }
    // 3-5: both resolved; the file inside the logo root with no link anywhere on the way.
    const auto root = resolved(logo_root);
    const auto file = resolved(joined);
    if (!root || !file) {
        return std::nullopt;
    }
    const auto chain = chain_below(*root, *file);
    if (!chain || application::is_link_or_reparse_point(*file)) {
        return std::nullopt;
    }
    for (const auto& folder : *chain) {
        if (application::is_link_or_reparse_point(folder)) {
            return std::nullopt;
        }
    }
    // Taken from the resolved file, not from the stored text, so the type is judged by the name of
    // the file that is really opened.
    const std::string suffix = text::ascii_lower(file->extension().string());
    if (std::find(SUPPORTED_LOCAL_SUFFIXES.begin(), SUPPORTED_LOCAL_SUFFIXES.end(), suffix) ==
        SUPPORTED_LOCAL_SUFFIXES.end()) {
        return std::nullopt;
    }
    // 6: size and content are read from the open file, which was opened without following a
    // link at its name, so a swap after the checks above cannot hand us another file's bytes.
    auto open = application::open_regular_file_nofollow(*file);
    if (!open) {
        return std::nullopt;
    }
    // The limit bounds how much one stored path can bring into memory. An unsuccessful read and an
    // empty file both end as no logo.
    auto bytes = open->read_all(MAX_LOGO_BYTES);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    // 7-8.
    std::string digest = upper_hex_sha256(*bytes);
    // Without a stored digest there is nothing to compare and the content is accepted on the
    // remaining checks; with one, blanks around it and its letter case do not matter.
    if (stored_digest && text::ascii_upper(text::strip(*stored_digest)) != digest) {
        return std::nullopt;
    }
    auto media = local_logo_media_type(suffix, *bytes);
    if (!media) {
        return std::nullopt;
    }
    return LocalLogoFile{std::move(*bytes), std::move(*media), std::move(digest)};
}

// The state repository is built from the member, because the parameter has already been moved
// from; this relies on _database_path being declared before _state. The credential store and any
// clock passed in are kept by reference and must outlive the service.
CompanyLogoService::CompanyLogoService(std::filesystem::path database_path, security::CredentialStore& credentials,
                                       CompanyLogoServiceOptions options)
    : _database_path(std::move(database_path)),
      _credentials(credentials),
      _state(_database_path),
      _company(std::move(options.company_records)),
      _logo_dev(std::move(options.client)),
      _finnhub(std::move(options.finnhub_client)),
      _twelve_data(std::move(options.twelve_data_client)),
      _display_name(options.endpoints.logo_dev_display_name),
      _clock(options.clock ? *options.clock : core::system_utc_clock()) {
    const LogoSourceEndpoints& endpoints = options.endpoints;
    // An HTTP client is required only if at least one source client was not supplied, so a caller
    // that brings all three can leave it null.
    if (!_logo_dev || !_finnhub || !_twelve_data) {
        if (options.http == nullptr) {
            throw std::invalid_argument("The company-logo service needs an HTTP client for its default sources.");
        }
        if (!_logo_dev) {
            _logo_dev = std::make_unique<LogoDevClient>(*options.http, endpoints);
        }
        if (!_finnhub) {
            _finnhub = std::make_unique<FinnhubProfileLogoClient>(*options.http, endpoints);
        }
        if (!_twelve_data) {
            _twelve_data = std::make_unique<TwelveDataLogoClient>(*options.http, endpoints);
        }
    }
    // The order here is the order in which resolve asks the sources. Each entry borrows its client
    // from the owning member, so those pointers must not be replaced afterwards. The last text is
    // the address recorded as provenance when a response names none.
    _sources = {
        Source{FINNHUB_LOGO_PROVIDER_ID, "finnhub", "api_key",
               "Finnhub company profile; image bytes remain session-only.", "Finnhub company profile",
               strip_trailing_slashes(endpoints.finnhub_base_url) + "/api/v1/stock/profile2", _finnhub.get()},
        Source{TWELVE_DATA_LOGO_PROVIDER_ID, "twelve_data", "api_key",
               "Twelve Data logo endpoint; image bytes remain session-only.", "Twelve Data logo",
               strip_trailing_slashes(endpoints.twelve_data_base_url) + "/logo", _twelve_data.get()},
        Source{LOGO_DEV_PROVIDER_ID, "logo_dev", "publishable_key",
               _display_name + " attribution required; image bytes remain session-only.",
               _display_name + " ticker lookup", strip_trailing_slashes(endpoints.logo_dev_base_url) + "/ticker/",
               _logo_dev.get()},
    };
    // A bare file name has an empty parent, which stands for the working directory. Both folders
    // are settled at construction.
    _data_root = resolved_or_absolute(_database_path.parent_path().empty() ? std::filesystem::path(".")
                                                                          : _database_path.parent_path());
    _logo_root = resolved_or_absolute(options.logo_root ? *options.logo_root : _data_root / "logos");
}

core::UtcTime CompanyLogoService::_now() const {
    return _clock.now();
}

// An absent credential, a missing field and a value of only blanks all come back as an empty
// string, which callers read as no key. The store is asked on each call, so a newly saved key
// counts from the next resolution.
std::string CompanyLogoService::_stored_key(const Source& source) const {
    try {
        const auto stored = _credentials.load(source.credential_id);
        if (!stored) {
            return {};
        }
        const std::string* value = stored->value(source.field);
        return value ? text::strip(*value) : std::string();
    } catch (const std::exception&) {
        // A failing store counts as nothing stored: the source is skipped, never the resolution.
        return {};
    }
}

std::string CompanyLogoService::_label(std::string_view source_id) const {
    if (source_id == LOCAL_PERMITTED_SOURCE_ID) {
        return "Local permitted logo";
    }
    if (source_id == WIKIMEDIA_COMMONS_SOURCE_ID) {
        return "Wikimedia Commons / Wikidata";
    }
    if (source_id == SIMPLE_ICONS_SOURCE_ID) {
        return "Simple Icons";
    }
    if (source_id == TICKER_MONOGRAM_SOURCE_ID) {
        return "ticker monogram";
    }
    for (const Source& source : _sources) {
        if (source.id == source_id) {
            return source.label;
        }
    }
    return std::string(source_id);
}

// Only keyed sources count; a service that has nothing but local logo files reports false.
bool CompanyLogoService::configured() const {
    return std::any_of(_sources.begin(), _sources.end(), [&](const Source& s) { return !_stored_key(s).empty(); });
}

LogoSourceStatus CompanyLogoService::source_status() const {
    LogoSourceStatus status;
    for (const Source& source : _sources) {
        status.credential_sources.emplace_back(std::string(source.id), !_stored_key(source).empty());
    }
    status.configured = std::any_of(status.credential_sources.begin(), status.credential_sources.end(),
                                    [](const auto& entry) { return entry.second; });
    // Written out by hand rather than derived from _sources, so a change to the source list has to
    // be repeated here.
    status.source_order = {"local_permitted",   "finnhub_profile", "twelve_data_logo", "logo_dev",
                           "wikimedia_commons", "simple_icons",    "ticker_monogram"};
    status.persistent_sources = {"local_permitted", "simple_icons", "wikimedia_commons"};
    status.cache_policy = "licensed local files only; Finnhub/Twelve Data/" + _display_name +
                          " image bytes remain session-only";
    return status;
}

std::shared_ptr<const CompanyLogoAsset> CompanyLogoService::cached(std::string_view symbol, std::string_view exchange,
                                                                   std::string_view theme) const {
    const std::string key = logo_cache_key(symbol, exchange, theme);
    const core::UtcTime now = _now();
    std::lock_guard guard(_lock);
    const auto found = _index.find(key);
    if (found == _index.end()) {
        return nullptr;
    }
    const auto entry = found->second;
    // An entry is already stale at its exact expiry instant. It is dropped on lookup, as no timer
    // clears the cache. The list position was copied out first because erasing from the index
    // invalidates the found iterator.
    if (entry->expires <= now) {
        _index.erase(found);
        _lru.erase(entry);
        return nullptr;
    }
    // Moves the entry to the most recently used end. Splicing relinks the node without copying it,
    // so the iterator held in the index stays valid.
    _lru.splice(_lru.end(), _lru, entry);
    return entry->asset;
}

// Assets already handed out live on, since callers share ownership of them.
void CompanyLogoService::clear_session_cache() {
    std::lock_guard guard(_lock);
    _index.clear();
    _lru.clear();
}

void CompanyLogoService::_remember(const std::string& key, const CompanyLogoAsset& asset, core::UtcTime instant) {
    // The image bytes are copied before the lock is taken, which keeps a GUI lookup from waiting
    // on that copy.
    auto shared = std::make_shared<const CompanyLogoAsset>(asset);
    std::lock_guard guard(_lock);
    // The old node must leave the list as well as the index; otherwise a leftover with the same
    // key would later be evicted and take the new entry's index slot with it.
    if (const auto found = _index.find(key); found != _index.end()) {
        _lru.erase(found->second);
        _index.erase(found);
    }
    _lru.push_back(CacheEntry{key, instant + SESSION_CACHE_TTL, std::move(shared)});
    _index[key] = std::prev(_lru.end());
    // The 129th entry pushes out the one at the front, the least recently used. The index goes
    // first because the key it is erased by lives in the node that is popped next.
    while (_lru.size() > SESSION_CACHE_LIMIT) {
        _index.erase(_lru.front().key);
        _lru.pop_front();
    }
}

// Source id and license are checked before the disk is touched, so a file without both is never
// opened. None here just means that resolve goes on to the remote sources.
std::optional<CompanyLogoAsset> CompanyLogoService::_local_step(const std::string& symbol,
                                                                const std::optional<std::string>& exchange,
                                                                core::UtcTime instant) const {
    if (!_company) {
        return std::nullopt;
    }
    const auto record = _company->find_logo_record(symbol);
    if (!record || !record->local_logo_path || record->local_logo_path->empty()) {
        return std::nullopt;
    }
    const std::string source_id = record->logo_source_id.value_or("");
    const std::string license = record->logo_license_metadata.value_or("");
    if (!is_persistent_local_source(source_id) || license.empty()) {
        return std::nullopt;
    }
    auto file = load_local_logo_file(_data_root, _logo_root, *record->local_logo_path, record->logo_content_sha256);
    if (!file) {
        return std::nullopt;
    }
    CompanyLogoAsset asset;
    // Carries the symbol that was asked for, not the record's canonical one, which can differ when
    // the lookup matched an alias.
    asset.symbol = symbol;
    asset.exchange = exchange;
    asset.provider_id = source_id;
    asset.status = CompanyLogoStatus::AVAILABLE;
    asset.image_bytes = std::move(file->bytes);
    asset.content_type = std::move(file->media_type);
    asset.content_sha256 = std::move(file->sha256);
    asset.fetched_at = instant;
    asset.message = "Company logo loaded from " + _label(source_id) + ".";
    asset.source_url = record->logo_source_url;
    asset.lookup_identifier =
        record->logo_lookup_identifier && !record->logo_lookup_identifier->empty() ? record->logo_lookup_identifier
                                                                                   : std::optional<std::string>(symbol);
    asset.license_metadata = license;
    asset.persistent_local_copy = true;
    return asset;
}

// Forcing skips the cache and the retry times but not the local step, so a usable local file still
// answers without any network request. A cached asset is not removed when a forced call finds
// nothing.
CompanyLogoAsset CompanyLogoService::resolve(std::string_view symbol_in, std::string_view exchange_in,
                                             std::string_view theme_in, bool force) {
    const std::string symbol = normalize_logo_key_text(symbol_in);
    const std::string exchange_text = normalize_logo_key_text(exchange_in);
    const std::optional<std::string> exchange =
        exchange_text.empty() ? std::nullopt : std::optional<std::string>(exchange_text);
    const std::string theme = normalized_theme(theme_in);
    const std::string key = logo_cache_key(symbol, exchange_text, theme);
    // One instant for everything this resolution writes or returns.
    const core::UtcTime instant = _now();

    if (!force) {
        if (auto hit = cached(symbol, exchange_text, theme)) {
            return *hit;
        }
    }
    // A local find returns before the loop, so it writes neither an attempt nor a company result.
    if (auto local = _local_step(symbol, exchange, instant)) {
        _remember(key, *local, instant);
        return std::move(*local);
    }

    const bool ticker_ok = is_logo_ticker(symbol);
    bool attempted = false;
    bool skipped_for_symbol = false;
    // These two are overwritten by each source in turn, so the fallback reports the last one. If
    // the first is not found with a retry at 12:30 and the second is rate limited until 12:10, the
    // caller sees rate limited and 12:10.
    CompanyLogoStatus last_status = CompanyLogoStatus::UNCONFIGURED;
    std::optional<core::UtcTime> last_retry;
    for (const Source& source : _sources) {
        const std::string api_key = _stored_key(source);
        if (api_key.empty()) {
            continue;
        }
        // The clients take only the ticker pattern; an index, a pair or a "$" preferred is not
        // theirs to answer, so the source is passed over as if it had no key.
        if (!ticker_ok) {
            skipped_for_symbol = true;
            continue;
        }
        // Set before the retry check, so a source that is merely waiting still counts as
        // configured in the fallback's status and message.
        attempted = true;
        if (!force && _state.retry_blocked(symbol, exchange_text, source.id, instant)) {
            const auto state = _state.load(symbol, exchange_text, source.id);
            last_status = CompanyLogoStatus::UNAVAILABLE;
            last_retry.reset();
            // The reason and time of the earlier failure are repeated to the caller; unavailable
            // without a time stands in when no stored state can be loaded.
            if (state) {
                last_status = company_logo_status_from_string(state->status).value_or(CompanyLogoStatus::UNAVAILABLE);
                last_retry = state->retry_after_utc;
            }
            continue;
        }
        LogoFetchResponse response;
        try {
            response = source.client->fetch(symbol, exchange_text, api_key, theme);
        } catch (const LogoProviderError& error) {
            const std::string& code = error.code();
            last_status = code == "not_found"      ? CompanyLogoStatus::NOT_FOUND
                          : code == "rate_limited" ? CompanyLogoStatus::RATE_LIMITED
                                                   : CompanyLogoStatus::UNAVAILABLE;
            // Counted from the start of the resolution: for one begun at 12:00, a rate limit gives
            // 12:10 and any other failure 12:30.
            last_retry = instant + (last_status == CompanyLogoStatus::RATE_LIMITED
                                        ? std::chrono::duration_cast<core::Microseconds>(RATE_LIMIT_RETRY)
                                        : std::chrono::duration_cast<core::Microseconds>(NEGATIVE_RETRY));
            LogoAttemptRecord attempt;
            attempt.symbol = symbol;
            attempt.exchange = exchange_text;
            attempt.provider_id = source.id;
            attempt.status = last_status;
            attempt.attempted_at = instant;
            attempt.retry_after = last_retry;
            attempt.error_code = code;
            _state.record(attempt);
            if (_company) {
                // The refresh time on the company row is the same instant as the retry time in the
                // state record, so maintenance and retry blocking agree.
                _company->record_logo_result(LogoResultRecord{symbol, std::string(source.id), symbol, source.base_url,
                                                              std::nullopt, source.license, std::nullopt, false,
                                                              *last_retry, code});
            }
            continue;
        }
        CompanyLogoAsset asset;
        asset.symbol = symbol;
        asset.exchange = exchange;
        asset.provider_id = std::string(source.id);
        asset.status = CompanyLogoStatus::AVAILABLE;
        // The digest has to be taken before the next line moves the bytes away.
        asset.content_sha256 = upper_hex_sha256(response.content);
        asset.image_bytes = std::move(response.content);
        asset.content_type = response.content_type;
        asset.fetched_at = instant;
        asset.message = "Company logo loaded from " + source.label + ".";
        // Falling back here and for the identifier leaves both optionals filled, which the company
        // record below relies on when it dereferences them.
        asset.source_url = response.source_url.value_or(source.base_url);
        asset.lookup_identifier = response.lookup_identifier.value_or(symbol);
        asset.license_metadata = source.license;
        LogoAttemptRecord attempt;
        attempt.symbol = symbol;
        attempt.exchange = exchange_text;
        attempt.provider_id = source.id;
        attempt.status = CompanyLogoStatus::AVAILABLE;
        attempt.attempted_at = instant;
        attempt.success_at = instant;
        attempt.content_type = asset.content_type;
        attempt.content_sha256 = asset.content_sha256;
        _state.record(attempt);
        if (_company) {
            _company->record_logo_result(LogoResultRecord{
                symbol, std::string(source.id), *asset.lookup_identifier, *asset.source_url, asset.content_sha256,
                source.license, std::nullopt, true, instant + REMOTE_SUCCESS_REFRESH, std::nullopt});
        }
        // Comes after the database writes, so if one of them throws, the cache is left as it was.
        _remember(key, asset, instant);
        return asset;
    }

    // The ticker test gives one answer for the whole loop, so reaching this point means at least
    // one key is stored but no source was asked. With no key at all, the company row is left
    // untouched.
    if (skipped_for_symbol && _company) {
        // Move the symbol down the maintenance due list instead of offering it again every batch.
        _company->record_logo_result(LogoResultRecord{symbol, std::string(TICKER_MONOGRAM_SOURCE_ID), symbol,
                                                      std::string(TICKER_MONOGRAM_URL), std::nullopt,
                                                      std::string(TICKER_MONOGRAM_LICENSE), std::nullopt, false,
                                                      instant + UNSUPPORTED_SYMBOL_REFRESH,
                                                      std::string(UNSUPPORTED_SYMBOL_ERROR)});
    }
    // The monogram is not put in the cache, so a key or local file added later takes effect on the
    // next call instead of after the cache lifetime.
    CompanyLogoAsset fallback;
    fallback.symbol = symbol;
    fallback.exchange = exchange;
    fallback.provider_id = std::string(TICKER_MONOGRAM_SOURCE_ID);
    // With no attempt made there is no failure to report and no time to wait for, so the status is
    // unconfigured and the retry time stays empty.
    fallback.status = attempted ? last_status : CompanyLogoStatus::UNCONFIGURED;
    fallback.retry_after = attempted ? last_retry : std::nullopt;
    fallback.message = std::string(attempted ? SOURCES_UNAVAILABLE_MESSAGE : UNCONFIGURED_MESSAGE);
    fallback.source_url = std::string(TICKER_MONOGRAM_URL);
    fallback.lookup_identifier = symbol;
    fallback.license_metadata = std::string(TICKER_MONOGRAM_LICENSE);
    return fallback;
}

} // namespace kelvoro::company_logos
