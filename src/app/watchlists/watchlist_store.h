#pragma once
// The user's named symbol lists, kept in one JSON file ("watchlists.json") that this store alone
// reads and writes. Used on the GUI thread only: no lock.
//
// A file the store cannot use never stops the start and never costs the user a list:
// - read but not a watchlists file (truncated, empty, not JSON, the wrong shape or member types),
//   or a folder at the name: moved aside under a free, time-stamped name; the store starts empty;
// - not readable for a reason that may pass (permission, I/O), or a link at the name: left exactly
//   as it is; the store starts empty and refuses every change (WatchlistWritesRefused);
// - more than MAX_WATCHLISTS lists or MAX_WATCHLIST_SYMBOLS symbols in a list: the first ones are
//   loaded, the whole file is kept beside it and the bounded lists are written in its place.
// load_notice() tells the window which of these happened, once per start.
#include "app/core/atomic_file.h"
#include "app/core/data_file.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::watchlists {

inline constexpr std::string_view WRITES_STOPPED_MESSAGE =
    "Local data was deleted; restart Kelvoro before changing it.";

// What the window shows and plans stays fast and within memory with lists this long; a file
// beyond them is kept whole beside the bounded one.
inline constexpr std::size_t MAX_WATCHLISTS = 200;
inline constexpr std::size_t MAX_WATCHLIST_SYMBOLS = 5000;

// The tag of the whole copy kept when a file was beyond the bounds.
inline constexpr std::string_view OVERSIZED_TAG = "oversized";

// What construction found in watchlists.json that the user must hear of.
struct WatchlistLoadNotice {
    enum class Kind {
        kept_aside,  // not a watchlists file: moved to `kept`, no lists
        unreadable,  // could not be read (`reason`): left as it is, no lists, changes refused
        link,        // a link: not followed, no lists, changes refused
        over_bound,  // beyond the bounds: the first lists loaded, the whole file copied to `kept`
    };
    Kind kind = Kind::kept_aside;
    std::filesystem::path file;
    std::optional<std::filesystem::path> kept;
    // The system's reason (unreadable), or what was wrong with the file (kept_aside: "the top
    // level is not an object"), or what the refusal says (link); safe to show: it never holds
    // the file's content.
    std::string reason;

    bool operator==(const WatchlistLoadNotice&) const = default;
};

// The strict reading's refusal: what() names the file; fault() is only what was wrong with it
// ("the top level is not an object"), never the file's content.
class InvalidWatchlistFile : public std::runtime_error {
public:
    InvalidWatchlistFile(const std::filesystem::path& path, std::string fault)
        : std::runtime_error("Watchlist file " + path.string() + " is invalid: " + fault + "."), _fault(std::move(fault)) {}
    const std::string& fault() const noexcept { return _fault; }

private:
    std::string _fault;
};

// A change refused before it touched memory, because the file on disk could not be read.
class WatchlistWritesRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WatchlistRecord {
    std::string id;
    std::string title;
    std::vector<std::string> symbols;

    bool operator==(const WatchlistRecord&) const = default;
};

class WatchlistStore {
public:
    // Creates the parent folders, then reads the file (see above; only a failure to create the
    // folders throws). `write_options` lets tests make the write fail part-way, `read_hook` the
    // read; `now` names kept copies (default: the system clock).
    explicit WatchlistStore(std::filesystem::path path, core::AtomicWriteOptions write_options = {},
                            core::DataFileReadHook read_hook = {}, std::optional<core::UtcTime> now = std::nullopt);
    static WatchlistStore from_path(const std::filesystem::path& path);

    // The strict reading of a watchlists file's bytes: InvalidWatchlistFile naming `path` (never
    // the content) for bytes that are not UTF-8 JSON, a top level that is not an object, a
    // "watchlists" that is not an array, or an element that is not an object with text "id" and
    // "title" and an optional array of text "symbols". Records are merged by id in file order.
    // `over_bound` (when given) is set when lists or symbols beyond the bounds were left out.
    static std::vector<WatchlistRecord> parse(const std::filesystem::path& path, const std::string& bytes,
                                              bool* over_bound = nullptr);

    // What construction found, when the user must be told; none for a file that loaded whole.
    const std::optional<WatchlistLoadNotice>& load_notice() const { return _load_notice; }

    const std::filesystem::path& file_path() const { return _path; }
    // The store's own records, in map order.
    const std::vector<WatchlistRecord>& list() const { return _records; }

    const WatchlistRecord& create(const std::string& watchlist_id, const std::string& title);
    const WatchlistRecord& rename(const std::string& watchlist_id, const std::string& title);
    // The file's "delete" operation (a keyword in C++).
    void remove(const std::string& watchlist_id);
    const WatchlistRecord& add_symbol(const std::string& watchlist_id, std::string_view symbol);
    const WatchlistRecord& remove_symbol(const std::string& watchlist_id, std::string_view symbol);

    // The exact bytes written for these records.
    static std::string serialize(const std::vector<WatchlistRecord>& records);

    // After a local-data deletion: every later change fails with WRITES_STOPPED_MESSAGE before it
    // touches memory or the file.
    void stop_writes() { _writes_stopped = true; }
    bool writes_stopped() const { return _writes_stopped; }

private:
    void _require_writable() const;
    WatchlistRecord& _require(const std::string& watchlist_id);
    void _write() const;
    void _load(const core::DataFileReadHook& read_hook, core::UtcTime now);

    std::filesystem::path _path;
    core::AtomicWriteOptions _write_options;
    bool _writes_stopped = false;
    std::optional<std::string> _writes_refused;
    std::optional<WatchlistLoadNotice> _load_notice;
    std::vector<WatchlistRecord> _records;
};

} // namespace kelvoro::watchlists
