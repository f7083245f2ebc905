#pragma once
// The user's research notes, kept in one JSON file ("notes.json") that this store alone reads
// and writes. Reading never fails, and never costs the user a note:
// - a file that was read but is not a notes file (truncated, not JSON, the wrong shape), or a
//   folder at the name, is moved aside under a free, time-stamped name and the store starts
//   empty; kept_aside() says where it went;
// - a file that cannot be read for a reason that may pass (permission, I/O), or a link at the
//   name, is left exactly as it is: the store holds no notes and every change is refused with
//   read_problem() until a reload can read the file again.
// Used on the GUI thread only: no lock.
#include "app/core/atomic_file.h"
#include "app/core/clock.h"
#include "app/core/data_file.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::notes {

inline constexpr std::string_view WRITES_STOPPED_MESSAGE =
    "Local data was deleted; restart Kelvoro before changing it.";

inline constexpr std::string_view DEFAULT_CATEGORY = "Research Notes";

struct Note {
    std::string id;
    std::string symbol;
    std::string text;
    std::string created_at;
    std::string category = std::string(DEFAULT_CATEGORY);
    std::optional<std::string> modified_at;

    bool operator==(const Note&) const = default;
};

// The look-up error of update(): no note has that id.
class NoteNotFoundError : public std::out_of_range {
public:
    explicit NoteNotFoundError(std::string note_id)
        : std::out_of_range("Note '" + note_id + "' not found."), _note_id(std::move(note_id)) {}
    const std::string& note_id() const noexcept { return _note_id; }


private:
    std::string _note_id;
};

// Sixteen random bytes per call; the production source is the operating system's.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual std::array<std::uint8_t, 16> bytes16() = 0;
};

class SystemRandomSource final : public RandomSource {
public:
    std::array<std::uint8_t, 16> bytes16() override;
};

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case, from 16 random bytes.
std::string uuid4_text(std::array<std::uint8_t, 16> bytes);

struct NoteStoreOptions {
    // Null: the system clock / the system random source.
    std::shared_ptr<const core::UtcClock> clock;
    std::shared_ptr<RandomSource> random;
    core::AtomicWriteOptions write_options;
    // Tests make reading fail as the system would (see core::read_data_file).
    core::DataFileReadHook read_hook;
};

class NoteStore {
public:
    explicit NoteStore(std::filesystem::path path, NoteStoreOptions options = {});

    const std::filesystem::path& path() const { return _path; }
    const std::vector<Note>& notes() const { return _notes; }

    void reload();
    Note add(std::string_view symbol, std::string text, std::string category = std::string(DEFAULT_CATEGORY));
    Note update(const std::string& note_id, std::string_view symbol, std::string text, std::string category);
    // The file's "delete" operation (a keyword in C++): true when a note was removed.
    bool remove(const std::string& note_id);
    std::optional<Note> get(const std::string& note_id) const;
    std::vector<Note> list_for(std::optional<std::string_view> symbol = std::nullopt,
                               std::optional<std::string_view> category = std::nullopt) const;

    // The exact bytes written for these notes.
    static std::string serialize(const std::vector<Note>& notes);

    // Where the last damaged notes.json of this run was moved (the store then started empty);
    // none when no file was moved.
    const std::optional<std::filesystem::path>& kept_aside() const { return _kept_aside; }
    // Why the file is left alone and changes are refused (a reason that may pass, or a link);
    // none once a reload reads it, or when there is nothing to read.
    const std::optional<std::string>& read_problem() const { return _read_problem; }

    // After a local-data deletion: every later change fails with WRITES_STOPPED_MESSAGE before it
    // touches memory or the file.
    void stop_writes() { _writes_stopped = true; }
    bool writes_stopped() const { return _writes_stopped; }

private:
    void _require_writable() const;
    std::string _stamp() const;
    std::string _new_id();
    void _write() const;
    // The notes of the file's bytes, or none when they are not a notes file.
    std::optional<std::vector<Note>> _parse(const std::string& bytes);

    std::filesystem::path _path;
    std::shared_ptr<const core::UtcClock> _clock;
    std::shared_ptr<RandomSource> _random;
    core::AtomicWriteOptions _write_options;
    core::DataFileReadHook _read_hook;
    bool _writes_stopped = false;
    std::optional<std::filesystem::path> _kept_aside;
    std::optional<std::string> _read_problem;
    std::vector<Note> _notes;
};

} // namespace kelvoro::notes
