#include "app/watchlists/watchlist_store.h"

#include "app/core/json.h"
#include "app/core/text.h"
#include "app/models/errors.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kelvoro::watchlists {

namespace {

std::runtime_error shape_error(const std::filesystem::path& path, const std::string& what) {
    // The file's own content never goes into the message: it is the user's data.
    return std::runtime_error("Watchlist file " + path.string() + " is invalid: " + what + ".");
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "Cannot read watchlist file " + path.string());
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "Cannot read watchlist file " + path.string());
    }
    return bytes;
}

std::string not_found(const std::string& id) {
    return "Watchlist '" + id + "' not found.";
}

} // namespace

WatchlistStore::WatchlistStore(std::filesystem::path path, core::AtomicWriteOptions write_options)
    : _path(std::move(path)), _write_options(std::move(write_options)) {
    if (_path.has_parent_path()) {
        std::filesystem::create_directories(_path.parent_path());
    }
    std::error_code ec;
    if (!std::filesystem::exists(_path, ec)) {
        if (ec) {
            throw std::filesystem::filesystem_error("Cannot read watchlist file", _path, ec);
        }
        return;
    }
    const std::string bytes = read_file(_path);
    json::Value root;
    try {
        root = json::parse(bytes);
    } catch (const json::JsonParseError& error) {
        throw shape_error(_path, std::string("not valid UTF-8 JSON (") + error.what() + ")");
    }
    const json::Object* top = root.if_object();
    if (top == nullptr) {
        throw shape_error(_path, "the top level is not an object");
    }
    const json::Value* lists = top->find("watchlists");
    if (lists == nullptr) {
        return;
    }
    const json::Array* elements = lists->if_array();
    if (elements == nullptr) {
        throw shape_error(_path, "\"watchlists\" is not an array");
    }
    std::size_t index = 0;
    for (const json::Value& element : *elements) {
        const std::string where = "list element " + std::to_string(index++);
        const json::Object* object = element.if_object();
        if (object == nullptr) {
            throw shape_error(_path, where + " is not an object");
        }
        const json::Value* id = object->find("id");
        const json::Value* title = object->find("title");
        if (id == nullptr || title == nullptr) {
            throw shape_error(_path, where + " lacks \"id\" or \"title\"");
        }
        if (!id->is_string() || !title->is_string()) {
            throw shape_error(_path, where + " has an \"id\" or \"title\" that is not text");
        }
        WatchlistRecord record{id->as_string(), title->as_string(), {}};
        if (const json::Value* symbols = object->find("symbols")) {
            const json::Array* items = symbols->if_array();
            if (items == nullptr) {
                throw shape_error(_path, where + " has \"symbols\" that is not an array");
            }
            for (const json::Value& item : *items) {
                if (!item.is_string()) {
                    throw shape_error(_path, where + " has a symbol that is not text");
                }
                record.symbols.push_back(item.as_string());
            }
        }
        _store(std::move(record));
    }
}

WatchlistStore WatchlistStore::from_path(const std::filesystem::path& path) {
    return WatchlistStore(path);
}

void WatchlistStore::_store(WatchlistRecord record) {
    for (WatchlistRecord& existing : _records) {
        if (existing.id == record.id) {
            existing = std::move(record);
            return;
        }
    }
    _records.push_back(std::move(record));
}

WatchlistRecord& WatchlistStore::_require(const std::string& watchlist_id) {
    for (WatchlistRecord& record : _records) {
        if (record.id == watchlist_id) {
            return record;
        }
    }
    throw models::ValidationError(not_found(watchlist_id));
}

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
    const auto removed = std::erase(record.symbols, normalized);
    if (removed > 0) {
        _write();
    }
    return record;
}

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
    if (_writes_stopped) {
        throw std::runtime_error(std::string(WRITES_STOPPED_MESSAGE));
    }
}

void WatchlistStore::_write() const {
    // Replaced atomically: a crash or a full disk mid-write must never leave a truncated file,
    // which would stop the next start-up.
    core::AtomicWriteOptions options = _write_options;
    options.create_parent_directories = true;
    core::write_file_atomic(_path, serialize(_records), options);
}

} // namespace kelvoro::watchlists
