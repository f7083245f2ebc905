/*
 * Loads the notes into memory when the store is built, answers lookups and filtered lists from
 * that copy, and writes the whole list back after a change. add, update and remove first pass
 * _require_writable, then edit _notes, then call _write. reload sorts each read into usable,
 * absent, refused or damaged, and the text it leaves in _read_problem is what later blocks
 * changes. New ids and time stamps come from the random source and clock given in the options.
 */
#include "app/notes/note_store.h"

#include "app/core/json.h"
#include "app/core/text.h"
#include "app/core/time.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <sys/random.h>

namespace kelvoro::notes {

std::array<std::uint8_t, 16> SystemRandomSource::bytes16() {
    std::array<std::uint8_t, 16> out{};
    std::size_t filled = 0;
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
    // requests the rest until all sixteen are filled.
    while (filled < out.size()) {
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    return out;
}

std::string uuid4_text(std::array<std::uint8_t, 16> bytes) {
    // The high half of byte 6 becomes the version digit 4, and the top two bits of byte 8 become
    // binary 10, the variant. A byte of 0xFF turns into 0x4F in the first place and 0xBF in the
    // second.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0x0F]);
    }
    return out;
}

namespace {

// Missing, null, "", zero, false, [] and {} all count as absent; any other non-text value is
// taken as its JSON text.
std::optional<std::string> present_text(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    switch (value->type()) {
    case json::Value::Type::null:
        return std::nullopt;
    case json::Value::Type::boolean:
        if (!value->as_bool()) {
            return std::nullopt;
        }
        return std::string("true");
    case json::Value::Type::number:
        // Tested by value, so 0 and 0.00 are both absent.
        if (value->as_number().to_decimal().is_zero()) {
            return std::nullopt;
        }
        return value->as_number().text;
    case json::Value::Type::string:
        if (value->as_string().empty()) {
            return std::nullopt;
        }
        return value->as_string();
    case json::Value::Type::array:
        if (value->as_array().empty()) {
            return std::nullopt;
        }
        return json::dump(*value);
    case json::Value::Type::object:
        if (value->as_object().empty()) {
            return std::nullopt;
        }
        return json::dump(*value);
    }
    return std::nullopt;
}

// A missing or empty modification time falls back to the creation time. The result refers into the
// note and must not outlive it.
const std::string& sort_stamp(const Note& note) {
    return note.modified_at && !note.modified_at->empty() ? *note.modified_at : note.created_at;
}

} // namespace

NoteStore::NoteStore(std::filesystem::path path, NoteStoreOptions options)
    : _path(std::move(path)), _clock(std::move(options.clock)), _random(std::move(options.random)),
      _write_options(std::move(options.write_options)), _read_hook(std::move(options.read_hook)) {
    // Both defaults must be in place before reload, which may need the clock and the random source
    // to fill gaps in the notes it reads.
    if (!_clock) {
        _clock = std::make_shared<core::SystemUtcClock>();
    }
    if (!_random) {
        _random = std::make_shared<SystemRandomSource>();
    }
    if (_path.has_parent_path()) {
        std::filesystem::create_directories(_path.parent_path());
    }
    reload();
}

std::string NoteStore::_stamp() const {
    return core::to_iso(_clock->now());
}

std::string NoteStore::_new_id() {
    return uuid4_text(_random->bytes16());
}

void NoteStore::reload() {
    // Cleared before the read, so a missing file ends as an empty, writable store and a refused
    // read leaves no earlier notes on view.
    _notes.clear();
    _read_problem.reset();
    const core::DataFileRead read = core::read_data_file(_path, _read_hook);
    switch (read.outcome) {
    case core::DataFileRead::Outcome::missing:
        return;
    case core::DataFileRead::Outcome::link:
        _read_problem = core::link_refused_message(_path);
        return;
    case core::DataFileRead::Outcome::failed:
        // It may pass (a permission put back, a disk that answers again): nothing is replaced.
        _read_problem = core::unreadable_data_file_message(_path, read.error);
        return;
    case core::DataFileRead::Outcome::read:
        if (std::optional<std::vector<Note>> notes = _parse(read.bytes)) {
            _notes = std::move(*notes);
            return;
        }
        break;
    case core::DataFileRead::Outcome::not_a_file:
        break;
    }
    // Read, but not a notes file (or no file at all): kept whole beside it, so that the next save
    // starts a new file without taking the old bytes with it.
    try {
        // When the move succeeds, _read_problem stays unset and the empty store accepts changes.
        // When it fails, the problem is set, because a save would replace the only copy.
        _kept_aside = core::move_aside(_path, core::UNREADABLE_TAG, _clock->now());
    } catch (const std::exception& error) {
        _read_problem = std::string(_path.filename().string()) + " could not be read and could not be moved aside (" +
                        error.what() + "). Kelvoro will not replace it.";
    }
}

std::optional<std::vector<Note>> NoteStore::_parse(const std::string& bytes) {
    json::Value root;
    try {
        root = json::parse(bytes);
    } catch (const json::JsonParseError&) {
        return std::nullopt;
    }
    // An empty "notes" array is a valid file without notes; only a missing list or another type
    // makes the file count as damaged.
    const json::Value* list = root.is_object() ? root.find("notes") : nullptr;
    if (list == nullptr || !list->is_array()) {
        return std::nullopt;
    }
    std::vector<Note> notes;
    for (const json::Value& element : list->as_array()) {
        const json::Object* object = element.if_object();
        if (object == nullptr) {
            continue;
        }
        Note note;
        note.created_at = present_text(*object, "created_at").value_or("");
        if (note.created_at.empty()) {
            note.created_at = _stamp();
        }
        std::optional<std::string> id = present_text(*object, "id");
        // A generated id lives in memory only until a change saves the file, so a reload before
        // that gives the note a different one.
        note.id = id ? std::move(*id) : _new_id();
        if (std::optional<std::string> symbol = present_text(*object, "symbol")) {
            // list_for compares symbols exactly with an upper-cased filter, so " aapl " in the
            // file must become "AAPL" here to be found.
            note.symbol = text::upper(text::strip(*symbol));
        }
        note.text = present_text(*object, "text").value_or("");
        note.category = present_text(*object, "category").value_or(std::string(DEFAULT_CATEGORY));
        note.modified_at = present_text(*object, "modified_at").value_or(note.created_at);
        notes.push_back(std::move(note));
    }
    return notes;
}

Note NoteStore::add(std::string_view symbol, std::string text_value, std::string category) {
    _require_writable();
    Note note;
    note.id = _new_id();
    note.symbol = text::upper(symbol);
    note.text = std::move(text_value);
    note.created_at = _stamp();
    note.category = std::move(category);
    // Copied rather than stamped again, so a new note carries one clock reading in both fields.
    note.modified_at = note.created_at;
    _notes.push_back(note);
    _write();
    return note;
}

Note NoteStore::update(const std::string& note_id, std::string_view symbol, std::string text_value,
                       std::string category) {
    _require_writable();
    auto it = std::find_if(_notes.begin(), _notes.end(), [&](const Note& n) { return n.id == note_id; });
    // An unknown id throws before anything changes, whereas remove returns false and get returns
    // nothing.
    if (it == _notes.end()) {
        throw NoteNotFoundError(note_id);
    }
    Note note;
    note.id = it->id;
    note.symbol = text::upper(symbol);
    note.text = std::move(text_value);
    note.created_at = it->created_at;
    note.category = std::move(category);
    note.modified_at = _stamp();
    *it = note;
    _write();
    return note;
}

bool NoteStore::remove(const std::string& note_id) {
    _require_writable();
    // Removes every note with this id, while update and get stop at the first match. When none
    // matches, the file is not rewritten.
    const auto removed = std::erase_if(_notes, [&](const Note& n) { return n.id == note_id; });
    if (removed == 0) {
        return false;
    }
    _write();
    return true;
}

std::optional<Note> NoteStore::get(const std::string& note_id) const {
    for (const Note& note : _notes) {
        if (note.id == note_id) {
            return note;
        }
    }
    return std::nullopt;
}

std::vector<Note> NoteStore::list_for(std::optional<std::string_view> symbol,
                                      std::optional<std::string_view> category) const {
    // A null or empty filter lets every note through. The symbol filter ignores case; the category
    // must match exactly.
    const std::string symbol_filter = symbol ? text::upper(*symbol) : std::string();
    const std::string_view category_filter = category ? *category : std::string_view();
    std::vector<Note> out;
    for (const Note& note : _notes) {
        if (!symbol_filter.empty() && note.symbol != symbol_filter) {
            continue;
        }
        if (!category_filter.empty() && note.category != category_filter) {
            continue;
        }
        out.push_back(note);
    }
    // Newest first, by comparing the stamps as text, which follows time only while they share one
    // format. Equal stamps keep their order in _notes.
    std::stable_sort(out.begin(), out.end(),
                     [](const Note& a, const Note& b) { return sort_stamp(a) > sort_stamp(b); });
    return out;
}

std::string NoteStore::serialize(const std::vector<Note>& notes) {
    json::Array list;
    list.reserve(notes.size());
    for (const Note& note : notes) {
        json::Object object;
        object.push_back("id", json::Value(note.id));
        object.push_back("symbol", json::Value(note.symbol));
        object.push_back("text", json::Value(note.text));
        object.push_back("created_at", json::Value(note.created_at));
        object.push_back("category", json::Value(note.category));
        // A null here reads back as absent, and _parse then uses created_at instead.
        object.push_back("modified_at", note.modified_at ? json::Value(*note.modified_at) : json::Value());
        list.emplace_back(std::move(object));
    }
    json::Object top;
    top.push_back("notes", json::Value(std::move(list)));
    json::DumpOptions options;
    options.indent = 2;
    return json::dump(json::Value(std::move(top)), options);
}

void NoteStore::_require_writable() const {
    // Nothing in this class resets this flag, so it holds for the life of the store, while a
    // reload can lift _read_problem.
    if (_writes_stopped) {
        throw std::runtime_error(std::string(WRITES_STOPPED_MESSAGE));
    }
    // Before memory changes: a file that could not be read holds notes this store does not.
    if (_read_problem) {
        throw std::runtime_error(*_read_problem);
    }
}

void NoteStore::_write() const {
    // Replaced atomically: a truncated notes.json reads as no notes, and the next change would
    // then overwrite every note the user had.
    core::AtomicWriteOptions options = _write_options;
    // Set on a copy at each write, so these two hold whatever options the caller gave. The folder
    // may also have gone since the constructor created it.
    options.create_parent_directories = true;
    options.refuse_links_and_read_only = true;
    core::write_file_atomic(_path, serialize(_notes), options);
}

} // namespace kelvoro::notes
