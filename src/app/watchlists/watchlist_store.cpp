/*
 * Loads the user's symbol lists from one JSON file into memory, and writes the whole set back
 * after each change. Construction creates the folder and runs _load(), which parses the bytes,
 * shortens a file beyond the bounds, moves an unusable one aside, or marks the store as refusing
 * writes. Each changing method first passes _require_writable(), then edits _records, then calls
 * _write(), which sends serialize()'s text through an atomic file replacement. The refusal flag
 * set while loading is what keeps later changes from overwriting a file that was not taken in.
 */
#include "app/watchlists/watchlist_store.h"

#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/text.h"
#include "app/models/errors.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <system_error>
#include <utility>

namespace kelvoro::watchlists {

namespace {

// The file's own content never goes into the message: it is the user's data.
InvalidWatchlistFile shape_error(const std::filesystem::path& path, const std::string& what) {
    return InvalidWatchlistFile(path, what);
}

std::string not_found(const std::string& id) {
    return "Watchlist '" + id + "' not found.";
}

} // namespace

// Builds the records in a local vector and returns them only when every element has passed, so one
// bad element rejects the whole file and the caller gets no partial result. Exceeding a bound is
// not an error: the surplus is skipped and reported through the flag.
std::vector<WatchlistRecord> WatchlistStore::parse(const std::filesystem::path& path, const std::string& bytes,
                                                   bool* over_bound) {
    // Cleared first, so that a flag reused by the caller cannot carry an earlier result.
    if (over_bound != nullptr) {
        *over_bound = false;
    }
    json::Value root;
    try {
        root = json::parse(bytes);
    } catch (const json::JsonParseError& error) {
        throw shape_error(path, std::string("not valid UTF-8 JSON (") + error.what() + ")");
    }
    const json::Object* top = root.if_object();
    if (top == nullptr) {
        throw shape_error(path, "the top level is not an object");
    }
    std::vector<WatchlistRecord> records;
    const json::Value* lists = top->find("watchlists");
    // An object without "watchlists" is a valid file with no lists; the key with a value that is
    // not an array is an error.
    if (lists == nullptr) {
        return records;
    }
    const json::Array* elements = lists->if_array();
    if (elements == nullptr) {
        throw shape_error(path, "\"watchlists\" is not an array");
    }
    // Position by id, so that a long file with repeated ids is read in one pass.
    std::unordered_map<std::string, std::size_t> position;
    std::size_t index = 0;
    for (const json::Value& element : *elements) {
        // Counts from zero over every element, repeated ids included, so the message gives the
        // position in the file.
        const std::string where = "list element " + std::to_string(index++);
        const json::Object* object = element.if_object();
        if (object == nullptr) {
            throw shape_error(path, where + " is not an object");
        }
        const json::Value* id = object->find("id");
        const json::Value* title = object->find("title");
        if (id == nullptr || title == nullptr) {
            throw shape_error(path, where + " lacks \"id\" or \"title\"");
        }
        if (!id->is_string() || !title->is_string()) {
            throw shape_error(path, where + " has an \"id\" or \"title\" that is not text");
        }
        WatchlistRecord record{id->as_string(), title->as_string(), {}};
        // "symbols" may be absent, which leaves the list empty.
        if (const json::Value* symbols = object->find("symbols")) {
            const json::Array* items = symbols->if_array();
            if (items == nullptr) {
                throw shape_error(path, where + " has \"symbols\" that is not an array");
            }
            // The reservation is capped too: an array of 100000 symbols reserves room for 5000.
            record.symbols.reserve(std::min(items->size(), MAX_WATCHLIST_SYMBOLS));
            for (const json::Value& item : *items) {
                // Checked before the bound, so a number at position 5001 still makes the file
                // invalid rather than being skipped as surplus.
                if (!item.is_string()) {
                    throw shape_error(path, where + " has a symbol that is not text");
                }
                if (record.symbols.size() < MAX_WATCHLIST_SYMBOLS) {
                    record.symbols.push_back(item.as_string());
                } else if (over_bound != nullptr) {
                    *over_bound = true;
                }
            }
        }
        // A repeated id takes the later element's title and symbols at the earlier position.
        if (const auto it = position.find(record.id); it != position.end()) {
            // Ids "a", "b", "a" give two records: "a" with the third element's content, then "b".
            // This is tested before the list bound, so a repeat is still merged when 200 lists are
            // already held.
            records[it->second] = std::move(record);
        } else if (records.size() < MAX_WATCHLISTS) {
            // Must come before the push: size() is then the index the record will get, and its id
            // has not been moved away yet.
            position.emplace(record.id, records.size());
            records.push_back(std::move(record));
        } else if (over_bound != nullptr) {
            *over_bound = true;
        }
    }
    return records;
}

WatchlistStore::WatchlistStore(std::filesystem::path path, core::AtomicWriteOptions write_options,
                               core::DataFileReadHook read_hook, std::optional<core::UtcTime> now)
    : _path(std::move(path)), _write_options(std::move(write_options)) {
    // A bare file name has an empty parent path, and so no folder to create.
    if (_path.has_parent_path()) {
        std::filesystem::create_directories(_path.parent_path());
    }
    _load(read_hook, now ? *now : core::system_utc_clock().now());
}

// Outcomes that settle the matter return from the switch. Those that break out, a non-file at the
// name or content that parse() rejects, share the move-aside step at the end.
void WatchlistStore::_load(const core::DataFileReadHook& read_hook, core::UtcTime now) {
    using Kind = WatchlistLoadNotice::Kind;
    const core::DataFileRead read = core::read_data_file(_path, read_hook);
    std::string problem;
    switch (read.outcome) {
    // A first start: no notice and no refusal, so the first change creates the file.
    case core::DataFileRead::Outcome::missing:
        return;
    case core::DataFileRead::Outcome::link:
        // Set before the notice, which copies its text.
        _writes_refused = core::link_refused_message(_path);
        _load_notice = WatchlistLoadNotice{Kind::link, _path, std::nullopt, *_writes_refused};
        return;
    case core::DataFileRead::Outcome::failed:
        // It may pass (a permission put back, a disk that answers again): nothing is replaced.
        _writes_refused = core::unreadable_data_file_message(_path, read.error);
        _load_notice = WatchlistLoadNotice{Kind::unreadable, _path, std::nullopt, read.error.message()};
        return;
    case core::DataFileRead::Outcome::not_a_file:
        problem = "it is not a file";
        break;
    case core::DataFileRead::Outcome::read:
        try {
            bool over_bound = false;
            // When parse() throws, the assignment does not happen and control goes to the catch
            // for invalid files below.
            _records = parse(_path, read.bytes, &over_bound);
            if (!over_bound) {
                return;
            }
            // The whole file first, then the bounded lists over it: should either fail, the file
            // at the name still holds every list for the next start.
            WatchlistLoadNotice notice{Kind::over_bound, _path, std::nullopt, {}};
            try {
                notice.kept = core::copy_aside(_path, read.bytes, OVERSIZED_TAG, now);
            } catch (const std::exception& error) {
                // Without the copy, a bounded write would drop the rest of the file.
                notice.reason = error.what();
                // The bounded lists stay loaded and can be shown; only changes are refused.
                _writes_refused = std::string(_path.filename().string()) +
                                  " is longer than Kelvoro loads and no copy of it could be kept (" + error.what() +
                                  "). Kelvoro will not replace it.";
            }
            // Empty when the copy failed, and then the file at the name must not be replaced.
            if (notice.kept) {
                try {
                    _write();
                } catch (const std::exception&) {
                    // The whole file stays at its name; the next change writes the bounded lists.
                }
            }
            _load_notice = std::move(notice);
            return;
        } catch (const InvalidWatchlistFile& error) {
            // fault() rather than what(): the notice carries the path in its own field.
            problem = error.fault();
        }
        break;
    }
    _records.clear();
    try {
        // Once the file is moved the name is free and _writes_refused stays unset, so the store is
        // empty but accepts changes.
        const std::filesystem::path kept = core::move_aside(_path, core::UNREADABLE_TAG, now);
        _load_notice = WatchlistLoadNotice{Kind::kept_aside, _path, kept, problem};
    } catch (const std::exception& error) {
        // Not even moved: left where it is, and nothing is written over it.
        _writes_refused = std::string(_path.filename().string()) + " could not be read and could not be moved aside (" +
                          error.what() + "). Kelvoro will not replace it.";
        _load_notice = WatchlistLoadNotice{Kind::unreadable, _path, std::nullopt, error.what()};
    }
}

WatchlistStore WatchlistStore::from_path(const std::filesystem::path& path) {
    return WatchlistStore(path);
}

// The reference points into _records and holds until a list is added or removed. An unknown id
// throws before the caller has changed anything.
WatchlistRecord& WatchlistStore::_require(const std::string& watchlist_id) {
    for (WatchlistRecord& record : _records) {
        if (record.id == watchlist_id) {
            return record;
        }
    }
    throw models::ValidationError(not_found(watchlist_id));
}

// Refuses an id already in use, comparing exactly, so "Tech" and "tech" are two lists. The
// returned reference may dangle after the next create() or remove().
const WatchlistRecord& WatchlistStore::create(const std::string& watchlist_id, const std::string& title) {
    _require_writable();
    for (const WatchlistRecord& record : _records) {
        if (record.id == watchlist_id) {
            throw models::ValidationError("Watchlist '" + watchlist_id + "' already exists.");
        }
    }
    _records.push_back(WatchlistRecord{watchlist_id, title, {}});
    _write();
    return _records.back();
}

const WatchlistRecord& WatchlistStore::rename(const std::string& watchlist_id, const std::string& title) {
    _require_writable();
    WatchlistRecord& record = _require(watchlist_id);
    record.title = title;
    _write();
    return record;
}

void WatchlistStore::remove(const std::string& watchlist_id) {
    _require_writable();
    auto it = std::find_if(_records.begin(), _records.end(),
                           [&](const WatchlistRecord& r) { return r.id == watchlist_id; });
    if (it == _records.end()) {
        throw models::ValidationError(not_found(watchlist_id));
    }
    _records.erase(it);
    _write();
}

// Symbols are stored in upper case: adding "msft" to a list that holds "MSFT" finds it, returns
// the record as it is and writes nothing.
const WatchlistRecord& WatchlistStore::add_symbol(const std::string& watchlist_id, std::string_view symbol) {
    _require_writable();
    WatchlistRecord& record = _require(watchlist_id);
    std::string normalized = text::upper(symbol);
    if (std::find(record.symbols.begin(), record.symbols.end(), normalized) != record.symbols.end()) {
        return record;
    }
    record.symbols.push_back(std::move(normalized));
    _write();
    return record;
}

const WatchlistRecord& WatchlistStore::remove_symbol(const std::string& watchlist_id,
                                                     std::string_view symbol) {
    _require_writable();
    WatchlistRecord& record = _require(watchlist_id);
    const std::string normalized = text::upper(symbol);
    // Removes every equal entry, since a loaded file may hold a symbol twice. A count of zero
    // leaves the file untouched.
    const auto removed = std::erase(record.symbols, normalized);
    if (removed > 0) {
        _write();
    }
    return record;
}

// Produces the shape that parse() reads: a top object whose "watchlists" array holds "id", "title"
// and "symbols" for each record, in record order. A list without symbols is written with an empty
// array.
std::string WatchlistStore::serialize(const std::vector<WatchlistRecord>& records) {
    json::Array lists;
    lists.reserve(records.size());
    for (const WatchlistRecord& record : records) {
        json::Array symbols;
        symbols.reserve(record.symbols.size());
        for (const std::string& symbol : record.symbols) {
            symbols.emplace_back(symbol);
        }
        json::Object object;
        object.push_back("id", json::Value(record.id));
        object.push_back("title", json::Value(record.title));
        object.push_back("symbols", json::Value(std::move(symbols)));
        lists.emplace_back(std::move(object));
    }
    json::Object top;
    top.push_back("watchlists", json::Value(std::move(lists)));
    json::DumpOptions options;
    options.indent = 2;
    return json::dump(json::Value(std::move(top)), options);
}

void WatchlistStore::_require_writable() const {
    // Tested first, so after a local-data deletion this message is given even when loading had
    // also refused writes.
    if (_writes_stopped) {
        throw std::runtime_error(std::string(WRITES_STOPPED_MESSAGE));
    }
    // Before memory changes: the file on disk holds lists this store never read.
    if (_writes_refused) {
        throw WatchlistWritesRefused(*_writes_refused);
    }
}

void WatchlistStore::_write() const {
    // Replaced atomically: a crash or a full disk mid-write must never leave a truncated file,
    // which would stop the next start-up.
    core::AtomicWriteOptions options = _write_options;
    // The folder may have gone since construction. This and the next option are set on a copy for
    // every write, whatever options the constructor was given.
    options.create_parent_directories = true;
    options.refuse_links_and_read_only = true;
    core::write_file_atomic(_path, serialize(_records), options);
}

} // namespace kelvoro::watchlists
