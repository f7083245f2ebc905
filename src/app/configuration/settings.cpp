#include "app/configuration/settings.h"

#include "app/core/clock.h"
#include "app/core/data_file.h"
#include "app/core/json.h"
#include "app/core/number_text.h"
#include "app/core/text.h"
#include "app/providers/public_policy/public_policy.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvoro::configuration {

namespace fs = std::filesystem;

namespace {

// ---- Reading files ------------------------------------------------------------------------

#ifdef _WIN32
int open_for_reading(const fs::path& path) {
    return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
// The size of a regular file, or nullopt for anything else.
std::optional<std::int64_t> regular_file_size(int fd) {
    struct _stat64 info {};
    if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        return std::nullopt;
    }
    return info.st_size;
}
std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size) {
    return ::_read(fd, buffer, static_cast<unsigned>(size));
}
void close_descriptor(int fd) {
    ::_close(fd);
}
#else
// O_NONBLOCK keeps a FIFO planted at the name from blocking the caller until a writer appears;
// it has no effect on regular files.
int open_for_reading(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}
std::optional<std::int64_t> regular_file_size(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return info.st_size;
}
std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}
void close_descriptor(int fd) {
    ::close(fd);
}
#endif

// The whole file, or nullopt when it cannot be opened or read, is not a regular file, or is
// longer than `limit`.
std::optional<std::string> read_file(const fs::path& path, std::size_t limit) {
    const int fd = open_for_reading(path);
    if (fd < 0) {
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { close_descriptor(fd); }
    } closer{fd};
    const auto size = regular_file_size(fd);
    if (!size || static_cast<std::uint64_t>(std::max<std::int64_t>(*size, 0)) > limit) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::max<std::int64_t>(*size, 0)));
    char buffer[65536];
    for (;;) {
        const std::ptrdiff_t got = read_some(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        // The file may grow while it is read; the limit holds for what is actually read.
        if (bytes.size() + static_cast<std::size_t>(got) > limit) {
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::optional<json::Value> parse_json(const std::string& bytes) {
    try {
        return json::parse(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string dump_file_text(const json::Value& value) {
    json::DumpOptions options;
    options.indent = 2;
    options.sort_keys = true;
    options.ensure_ascii = true;
    return json::dump(value, options);
}

// ---- Coercions of stored values -----------------------------------------------------------

// ^[+-]?[0-9]+$ after trimming, within int64.
std::optional<std::int64_t> whole_number_from_text(std::string_view raw) {
    const std::string trimmed = text::strip(raw);
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return core::parse_int64(negative ? "-" + std::string(digits) : std::string(digits));
}

// A JSON integer as is, a boolean as 1 or 0, a fraction truncated toward zero, whole-number
// text; nullopt for everything else (missing, null, other text, containers, non-finite or
// out-of-range numbers).
std::optional<std::int64_t> whole_number(const json::Value* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const bool* flag = value->if_bool()) {
        return *flag ? 1 : 0;
    }
    if (const json::Number* number = value->if_number()) {
        if (number->is_integer_lexeme()) {
            return number->to_int64();
        }
        const double truncated = std::trunc(number->to_double());
        // 2^63 is exact as a double; anything at or beyond it does not fit.
        constexpr double LIMIT = 9223372036854775808.0;
        if (!std::isfinite(truncated) || truncated >= LIMIT || truncated < -LIMIT) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(truncated);
    }
    if (const std::string* raw = value->if_string()) {
        return whole_number_from_text(*raw);
    }
    return std::nullopt;
}

std::int64_t whole_number(const json::Value* value, std::int64_t fallback) {
    return whole_number(value).value_or(fallback);
}

// Null is none; otherwise the whole-number coercion with none as the fallback.
std::optional<std::int64_t> optional_whole_number(const json::Value* value) {
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    return whole_number(value);
}

// A JSON number, a boolean or numeric text as a double. Non-finite, zero and negative values
// would break every provider request time-out (and NaN cannot be written back as JSON), so
// they take the default like any other unusable value.
double positive_number(const json::Value* value) {
    std::optional<double> number;
    if (value != nullptr) {
        if (const bool* flag = value->if_bool()) {
            number = *flag ? 1.0 : 0.0;
        } else if (const json::Number* stored = value->if_number()) {
            number = stored->to_double();
        } else if (const std::string* raw = value->if_string()) {
            number = core::parse_double(*raw);
        }
    }
    if (!number || !std::isfinite(*number) || *number <= 0.0) {
        return DEFAULT_LIVE_TIMEOUT_SECONDS;
    }
    return *number;
}

// Only JSON text counts; trimmed; empty gives the fallback.
std::string text_value(const json::Value* value, std::string_view fallback) {
    if (value != nullptr) {
        if (const std::string* raw = value->if_string()) {
            std::string trimmed = text::strip(*raw);
            if (!trimmed.empty()) {
                return trimmed;
            }
        }
    }
    return std::string(fallback);
}

// Text trimmed and lower-cased when it is one of `allowed`, else the first entry.
template <std::size_t N>
std::string choice(const json::Value* value, const std::array<std::string_view, N>& allowed) {
    if (value != nullptr) {
        if (const std::string* raw = value->if_string()) {
            const std::string normalized = text::lower(text::strip(*raw));
            if (std::find(allowed.begin(), allowed.end(), normalized) != allowed.end()) {
                return normalized;
            }
        }
    }
    return std::string(allowed.front());
}

// Only JSON text can name a provider mode or a schedule member; null, numbers and containers
// give the fallback.
std::string stored_provider_mode(const json::Value* value) {
    const std::string* raw = value != nullptr ? value->if_string() : nullptr;
    return raw != nullptr ? normalize_provider_mode(std::string_view(*raw))
                          : std::string(SMART_PROVIDER_MODE);
}

CompanyUpdateSchedule stored_schedule(const json::Value* value, CompanyUpdateSchedule fallback) {
    const std::string* raw = value != nullptr ? value->if_string() : nullptr;
    return raw != nullptr ? normalize_schedule(std::string_view(*raw), fallback) : fallback;
}

constexpr std::array<std::string_view, 3> TICKER_POSITIONS{"top", "bottom", "hidden"};
constexpr std::array<std::string_view, 2> RESEARCH_PERIODS{"annual", "quarterly"};

// Only a JSON array; its first 20 items, each by whole-number coercion (skipped when it does
// not convert), negatives raised to 0.
std::vector<std::int64_t> whole_number_list(const json::Value* value) {
    std::vector<std::int64_t> out;
    const json::Array* items = value != nullptr ? value->if_array() : nullptr;
    if (items == nullptr) {
        return out;
    }
    const std::size_t count = std::min(items->size(), MAX_SPLITTER_POSITIONS);
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto number = whole_number(&(*items)[i])) {
            out.push_back(std::max<std::int64_t>(*number, 0));
        }
    }
    return out;
}

// Only a JSON array. Text items as they are and numbers by their JSON text; null, booleans and
// containers are not symbols and are skipped. Each trimmed and upper-cased, taken when not
// empty, not a repeat and at most 32 characters long; at most 12.
std::vector<std::string> symbol_list(const json::Value* value) {
    std::vector<std::string> out;
    const json::Array* items = value != nullptr ? value->if_array() : nullptr;
    if (items == nullptr) {
        return out;
    }
    for (const json::Value& item : *items) {
        std::string_view raw;
        if (const std::string* item_text = item.if_string()) {
            raw = *item_text;
        } else if (const json::Number* number = item.if_number()) {
            raw = number->text;
        } else {
            continue;
        }
        std::string symbol = text::upper(text::strip(raw));
        if (symbol.empty() || text::code_point_length(symbol) > MAX_RECENT_SYMBOL_LENGTH ||
            std::find(out.begin(), out.end(), symbol) != out.end()) {
            continue;
        }
        out.push_back(std::move(symbol));
        if (out.size() == MAX_RECENT_SYMBOLS) {
            break;
        }
    }
    return out;
}

// ---- Credential-key stripping ---------------------------------------------------------------

bool is_forbidden_key(std::string_view key) {
    const std::string normalized = text::lower(text::strip(key));
    return std::find(FORBIDDEN_CREDENTIAL_SETTING_KEYS.begin(), FORBIDDEN_CREDENTIAL_SETTING_KEYS.end(),
                     normalized) != FORBIDDEN_CREDENTIAL_SETTING_KEYS.end();
}

// Builds the cleaned copy in one walk, so a wide object with many forbidden keys costs no more
// than copying it.
json::Value stripped_copy(const json::Value& value, bool& removed) {
    if (const json::Object* object = value.if_object()) {
        json::Object out;
        for (const auto& [key, member] : *object) {
            if (is_forbidden_key(key)) {
                removed = true;
                continue;
            }
            out.push_back(key, stripped_copy(member, removed));
        }
        return json::Value(std::move(out));
    }
    if (const json::Array* items = value.if_array()) {
        json::Array out;
        out.reserve(items->size());
        for (const json::Value& item : *items) {
            out.push_back(stripped_copy(item, removed));
        }
        return json::Value(std::move(out));
    }
    return value;
}

// ---- Loading ------------------------------------------------------------------------------

// A stored interval "is the same" as the normalised one when it is a JSON number of equal value
// (10000.0 counts); text, booleans and null never are.
bool stored_interval_equals(const json::Value* stored, std::int64_t interval) {
    const json::Number* number = stored != nullptr ? stored->if_number() : nullptr;
    if (number == nullptr) {
        return false;
    }
    if (number->is_integer_lexeme()) {
        return number->to_int64() == interval;
    }
    return number->to_double() == static_cast<double>(interval);
}

struct LoadResult {
    AppSettings settings;
    bool needs_rewrite = false;
};

// Every load rule over an object already stripped of credential keys.
LoadResult settings_from_object(const json::Object& object) {
    LoadResult result;
    AppSettings& s = result.settings;
    const AppSettings defaults;

    const std::int64_t stored_version = whole_number(object.find("provider_policy_version"), 1);

    const std::string provider_text = text_value(object.find("default_provider"), defaults.default_provider);
    s.default_provider = public_policy::normalize_public_provider(provider_text);
    // A change of letter case alone is not a migration.
    const bool provider_migrated = s.default_provider != text::lower(provider_text);

    const json::Value* stored_interval = object.find("live_refresh_interval_ms");
    s.live_refresh_interval_ms = stored_interval != nullptr
                                     ? normalize_live_refresh_interval(*stored_interval)
                                     : DEFAULT_LIVE_REFRESH_INTERVAL_MS;
    s.provider_mode = stored_provider_mode(object.find("provider_mode"));

    s.window_width = whole_number(object.find("window_width"), defaults.window_width);
    s.window_height = whole_number(object.find("window_height"), defaults.window_height);
    s.theme = text_value(object.find("theme"), defaults.theme);
    s.provider_policy_version = PROVIDER_POLICY_VERSION;
    s.history_days_default = whole_number(object.find("history_days_default"), defaults.history_days_default);
    s.cache_days_max = whole_number(object.find("cache_days_max"), defaults.cache_days_max);
    s.live_timeout_seconds = positive_number(object.find("live_timeout_seconds"));
    s.ticker_position = choice(object.find("ticker_position"), TICKER_POSITIONS);
    s.company_update_schedule =
        stored_schedule(object.find("company_update_schedule"), defaults.company_update_schedule);
    s.logo_refresh_schedule =
        stored_schedule(object.find("logo_refresh_schedule"), defaults.logo_refresh_schedule);
    s.last_page = std::clamp<std::int64_t>(whole_number(object.find("last_page"), defaults.last_page), 0,
                                           MAX_LAST_PAGE);
    s.research_period = choice(object.find("research_period"), RESEARCH_PERIODS);
    s.selected_watchlist = text_value(object.find("selected_watchlist"), defaults.selected_watchlist);
    s.window_x = optional_whole_number(object.find("window_x"));
    s.window_y = optional_whole_number(object.find("window_y"));
    s.splitter_positions = whole_number_list(object.find("splitter_positions"));
    s.recent_symbols = symbol_list(object.find("recent_symbols"));

    // Values only normalised in memory (a bad theme, last_page 12, an unknown mode) are left for
    // the next save to write; these mark an old or unsafe layout that must not stay on disk.
    result.needs_rewrite = stored_version != PROVIDER_POLICY_VERSION || stored_interval == nullptr ||
                           !stored_interval_equals(stored_interval, s.live_refresh_interval_ms) ||
                           provider_migrated;
    return result;
}

core::AtomicWriteOptions with_parent_folders(const core::AtomicWriteOptions& options) {
    core::AtomicWriteOptions out = options;
    out.create_parent_directories = true;
    return out;
}

// settings.json is the user's: a link there is neither read through nor replaced, and a file the
// user made read-only stays as it is.
core::AtomicWriteOptions guarded_data_file(const core::AtomicWriteOptions& options) {
    core::AtomicWriteOptions out = options;
    out.refuse_links_and_read_only = true;
    return out;
}

bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
}

} // namespace

AppSettings load_default_settings() {
    return AppSettings{};
}

AppSettings load_user_settings(const std::optional<fs::path>& settings_dir,
                               const core::AtomicWriteOptions& write_options) {
    if (!settings_dir) {
        return load_default_settings();
    }
    const fs::path file = *settings_dir / SETTINGS_FILE_NAME;
    if (is_link(file)) {
        return load_default_settings();
    }
    const auto bytes = read_file(file, std::numeric_limits<std::size_t>::max());
    if (!bytes) {
        return load_default_settings();
    }
    auto document = parse_json(*bytes);
    if (!document || !document->is_object()) {
        return load_default_settings();
    }
    const bool removed = strip_credential_keys(*document);
    LoadResult result = settings_from_object(document->as_object());
    if (removed || result.needs_rewrite) {
        json::Object& object = document->as_object();
        for (const auto& [key, value] : settings_to_json(result.settings)) {
            object.set(key, value);
        }
        try {
            core::write_file_atomic(file, dump_file_text(*document), guarded_data_file(write_options));
        } catch (const std::exception&) {
            // Start-up must not die on a read-only or full disk: the file keeps its old form and
            // the next explicit save reports the failure to the user.
        }
    }
    return result.settings;
}

bool settings_file_unreadable(const fs::path& settings_dir) {
    const fs::path file = settings_dir / SETTINGS_FILE_NAME;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    if (ec || !fs::exists(status) || fs::is_symlink(status)) {
        return false;
    }
    const auto bytes = read_file(file, std::numeric_limits<std::size_t>::max());
    if (!bytes) {
        return true;
    }
    const auto document = parse_json(*bytes);
    return !document || !document->is_object();
}

std::optional<fs::path> keep_unreadable_settings(const fs::path& settings_dir, std::optional<core::UtcTime> now) {
    if (!settings_file_unreadable(settings_dir)) {
        return std::nullopt;
    }
    const fs::path file = settings_dir / SETTINGS_FILE_NAME;
    const core::UtcTime at = now ? *now : core::system_utc_clock().now();
    // A copy leaves settings.json for the save to replace; a file that cannot even be read (or a
    // folder) is renamed, so its bytes stay as they were.
    if (const auto bytes = read_file(file, std::numeric_limits<std::size_t>::max())) {
        return core::copy_aside(file, *bytes, core::UNREADABLE_TAG, at);
    }
    return core::move_aside(file, core::UNREADABLE_TAG, at);
}

void save_user_settings(const fs::path& settings_dir, const AppSettings& settings,
                        const core::AtomicWriteOptions& write_options) {
    const json::Value document(settings_to_json(settings));
    const fs::path target = settings_dir / SETTINGS_FILE_NAME;
    const std::string text = dump_file_text(document);
    // Most saves write back what the file already holds (the theme applied at every start, a page
    // left and entered again), and each would cost a flush to the disk on the GUI thread. Only a
    // regular file is trusted to hold it: a link or anything else at the name is replaced as usual.
    std::error_code status_error;
    if (fs::symlink_status(target, status_error).type() == fs::file_type::regular) {
        const std::optional<std::string> current = read_file(target, text.size());
        if (current && *current == text) {
            return;
        }
    }
    core::write_file_atomic(target, text, guarded_data_file(with_parent_folders(write_options)));
}

void export_safe_settings(const fs::path& path, const AppSettings& settings,
                          const core::AtomicWriteOptions& write_options) {
    json::Object object;
    object.push_back("preferences", json::Value(settings_to_json(settings)));
    object.push_back("schema", json::Value(std::string(PREFERENCES_SCHEMA)));
    json::Value document(std::move(object));
    strip_credential_keys(document);
    core::write_file_atomic(path, dump_file_text(document), with_parent_folders(write_options));
}

AppSettings import_safe_settings(const fs::path& path, const AppSettings& current) {
    const auto bytes = read_file(path, MAX_PREFERENCES_IMPORT_BYTES);
    if (!bytes) {
        throw std::invalid_argument(std::string(PREFERENCES_UNAVAILABLE_MESSAGE));
    }
    const auto document = parse_json(*bytes);
    if (!document) {
        throw std::invalid_argument(std::string(PREFERENCES_UNAVAILABLE_MESSAGE));
    }
    const json::Object* object = document->if_object();
    const json::Value* schema = object != nullptr ? object->find("schema") : nullptr;
    if (schema == nullptr || schema->if_string() == nullptr || *schema->if_string() != PREFERENCES_SCHEMA) {
        throw std::invalid_argument(std::string(PREFERENCES_SCHEMA_MESSAGE));
    }
    const json::Value* preferences = object->find("preferences");
    if (preferences == nullptr || !preferences->is_object()) {
        throw std::invalid_argument(std::string(PREFERENCES_MISSING_OBJECT_MESSAGE));
    }
    json::Value cleaned = *preferences;
    strip_credential_keys(cleaned);

    // The merged object goes through the same load rules as settings.json, in memory: a value
    // that fails its rule becomes the key's default, and unknown keys have no field to land in.
    json::Object merged = settings_to_json(current);
    for (const auto& [key, value] : cleaned.as_object()) {
        merged.set(key, value);
    }
    return settings_from_object(merged).settings;
}

std::string normalize_provider_mode(std::string_view value) {
    std::string normalized = text::lower(text::strip(value));
    if (std::find(FORCED_PROVIDER_MODES.begin(), FORCED_PROVIDER_MODES.end(), normalized) !=
        FORCED_PROVIDER_MODES.end()) {
        return normalized;
    }
    return std::string(SMART_PROVIDER_MODE);
}

std::int64_t normalize_live_refresh_interval(std::int64_t value) {
    if (std::find(ALLOWED_LIVE_REFRESH_INTERVALS_MS.begin(), ALLOWED_LIVE_REFRESH_INTERVALS_MS.end(),
                  value) == ALLOWED_LIVE_REFRESH_INTERVALS_MS.end()) {
        return DEFAULT_LIVE_REFRESH_INTERVAL_MS;
    }
    return value;
}

std::int64_t normalize_live_refresh_interval(const json::Value& value) {
    if (value.is_bool()) {
        return DEFAULT_LIVE_REFRESH_INTERVAL_MS;
    }
    const auto number = whole_number(&value);
    return number ? normalize_live_refresh_interval(*number) : DEFAULT_LIVE_REFRESH_INTERVAL_MS;
}

json::Object settings_to_json(const AppSettings& s) {
    const auto optional_number = [](const std::optional<std::int64_t>& v) {
        return v ? json::Value(*v) : json::Value(nullptr);
    };
    json::Array splitters;
    splitters.reserve(s.splitter_positions.size());
    for (const std::int64_t position : s.splitter_positions) {
        splitters.emplace_back(position);
    }
    json::Array symbols;
    symbols.reserve(s.recent_symbols.size());
    for (const std::string& symbol : s.recent_symbols) {
        symbols.emplace_back(symbol);
    }
    json::Object o;
    o.push_back("window_width", json::Value(s.window_width));
    o.push_back("window_height", json::Value(s.window_height));
    o.push_back("theme", json::Value(s.theme));
    o.push_back("default_provider",
                json::Value(public_policy::normalize_public_provider(s.default_provider)));
    o.push_back("provider_mode", json::Value(normalize_provider_mode(std::string_view(s.provider_mode))));
    o.push_back("provider_policy_version", json::Value(PROVIDER_POLICY_VERSION));
    o.push_back("history_days_default", json::Value(s.history_days_default));
    o.push_back("cache_days_max", json::Value(s.cache_days_max));
    o.push_back("live_timeout_seconds", json::Value(s.live_timeout_seconds));
    o.push_back("live_refresh_interval_ms", json::Value(s.live_refresh_interval_ms));
    o.push_back("ticker_position", json::Value(s.ticker_position));
    o.push_back("company_update_schedule", json::Value(to_text(s.company_update_schedule)));
    o.push_back("logo_refresh_schedule", json::Value(to_text(s.logo_refresh_schedule)));
    o.push_back("last_page", json::Value(s.last_page));
    o.push_back("research_period", json::Value(s.research_period));
    o.push_back("selected_watchlist", json::Value(s.selected_watchlist));
    o.push_back("window_x", optional_number(s.window_x));
    o.push_back("window_y", optional_number(s.window_y));
    o.push_back("splitter_positions", json::Value(std::move(splitters)));
    o.push_back("recent_symbols", json::Value(std::move(symbols)));
    return o;
}

bool strip_credential_keys(json::Value& value) {
    bool removed = false;
    value = stripped_copy(value, removed);
    return removed;
}

} // namespace kelvoro::configuration
