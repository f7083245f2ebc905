#pragma once
// catalysts.json: a snapshot of the events the program currently holds, rewritten after every
// ingest and never read back (each run starts empty and its first ingest overwrites the file).
//
// The file is one JSON array, oldest event first, of objects with the seventeen event fields,
// keys sorted at every level, indented by 2, ASCII only ("\u" escapes, surrogate pairs beyond
// the basic plane), no final newline. It holds no summary or body an event's retention forbids.
// It is written to "catalysts.json.tmp" beside the target, flushed and renamed over it, so a
// reader sees the old snapshot or the new one; no link is followed at either name.
#include "app/models/catalyst_event.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvoro::catalysts {

inline constexpr std::string_view CATALYST_FILE_NAME = "catalysts.json";

// The file's bytes for the last `maximum_events` events (reduced by retention once more).
std::string catalyst_file_bytes(const std::vector<models::CatalystEvent>& events, std::size_t maximum_events);

class CatalystStore {
public:
    static constexpr std::int64_t DEFAULT_MAXIMUM_EVENTS = 1000;

    // `maximum_events` below 1 throws std::invalid_argument: a store that keeps nothing (or,
    // read as a slice from the end, everything) is a caller's mistake. Touches no file.
    explicit CatalystStore(std::filesystem::path path, std::int64_t maximum_events = DEFAULT_MAXIMUM_EVENTS);

    // `events` oldest first. Creates the folder when missing. A failure to create the folder,
    // write the temporary or rename it throws core::AtomicWriteError and leaves the previous file
    // as it was. Call from one thread at a time (the GUI thread in this program).
    void save(const std::vector<models::CatalystEvent>& events) const;

    const std::filesystem::path& path() const { return _path; }
    std::size_t maximum_events() const { return _maximum_events; }

private:
    std::filesystem::path _path;
    std::size_t _maximum_events;
};

} // namespace kelvoro::catalysts
