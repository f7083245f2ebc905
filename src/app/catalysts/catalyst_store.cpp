#include "app/catalysts/catalyst_store.h"

#include "app/core/atomic_file.h"
#include "app/core/json.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kelvoro::catalysts {

namespace {

json::Value texts(const std::vector<std::string>& values) {
    json::Array array;
    array.reserve(values.size());
    for (const std::string& value : values) {
        array.emplace_back(value);
    }
    return json::Value(std::move(array));
}

json::Value text_or_null(const std::optional<std::string>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

// The seventeen fields; the writer sorts the keys.
json::Value to_json(const models::CatalystEvent& event) {
    json::Object metadata;
    metadata.reserve(event.metadata.size());
    for (const auto& [key, value] : event.metadata) {
        metadata.push_back(key, json::Value(value));
    }
    json::Object object;
    object.reserve(17);
    object.push_back("body", text_or_null(event.body));
    object.push_back("category", json::Value(event.category));
    object.push_back("company_names", texts(event.company_names));
    object.push_back("direction", json::Value(event.direction));
    object.push_back("event_id", json::Value(event.event_id));
    object.push_back("metadata", json::Value(std::move(metadata)));
    object.push_back("published_at", json::Value(core::to_iso(event.published_at)));
    object.push_back("received_at", json::Value(core::to_iso(event.received_at)));
    object.push_back("relevance", json::Value(models::to_text(event.relevance)));
    object.push_back("retention", json::Value(event.retention));
    object.push_back("sectors", texts(event.sectors));
    object.push_back("source", json::Value(event.source));
    object.push_back("source_url", json::Value(event.source_url));
    object.push_back("summary", text_or_null(event.summary));
    object.push_back("symbols", texts(event.symbols));
    object.push_back("title", json::Value(event.title));
    object.push_back("urgency", json::Value(event.urgency));
    return json::Value(std::move(object));
}

} // namespace

std::string catalyst_file_bytes(const std::vector<models::CatalystEvent>& events, std::size_t maximum_events) {
    const std::size_t count = std::min(events.size(), maximum_events);
    json::Array array;
    array.reserve(count);
    for (auto it = events.end() - static_cast<std::ptrdiff_t>(count); it != events.end(); ++it) {
        array.push_back(to_json(it->without_restricted_content()));
    }
    json::DumpOptions options;
    options.indent = 2;
    options.sort_keys = true;
    options.ensure_ascii = true;
    return json::dump(json::Value(std::move(array)), options);
}

CatalystStore::CatalystStore(std::filesystem::path path, std::int64_t maximum_events) : _path(std::move(path)) {
    if (maximum_events < 1) {
        throw std::invalid_argument("The catalyst store must keep at least one event.");
    }
    _maximum_events = static_cast<std::size_t>(maximum_events);
}

void CatalystStore::save(const std::vector<models::CatalystEvent>& events) const {
    const std::string bytes = catalyst_file_bytes(events, _maximum_events);
    core::AtomicWriteOptions options;
    options.create_parent_directories = true;
    // ".tmp" appended to the file's own name, as the format has always named it.
    options.temporary_name = _path.filename().string() + ".tmp";
    core::write_file_atomic(_path, bytes, options);
}

} // namespace kelvoro::catalysts
