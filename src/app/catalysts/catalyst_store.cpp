#include "app/catalysts/catalyst_store.h"

#include "app/core/atomic_file.h"
#include "app/core/json.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kelvoro::catalysts {

namespace {

// The file is rewritten on the GUI thread after every ingest, so its fixed layout is written
// straight into one buffer: the same bytes json::dump gives for the event objects with indent 2,
// sorted keys and ASCII escapes, without a Value tree per event or a sort per object.

// The two indents inside an event: its members, and the items of its lists and its metadata.
constexpr std::string_view MEMBER_INDENT = "\n    ";
constexpr std::string_view ITEM_INDENT = "\n      ";

void key(std::string& out, std::string_view quoted_key) {
    out += MEMBER_INDENT;
    out += quoted_key;
    out += ": ";
}

void text(std::string& out, std::string_view quoted_key, std::string_view value) {
    key(out, quoted_key);
    json::append_quoted_string(out, value);
    out += ',';
}

void text_or_null(std::string& out, std::string_view quoted_key, const std::optional<std::string>& value) {
    key(out, quoted_key);
    if (value) {
        json::append_quoted_string(out, *value);
    } else {
        out += "null";
    }
    out += ',';
}

void texts(std::string& out, std::string_view quoted_key, const std::vector<std::string>& values) {
    key(out, quoted_key);
    if (values.empty()) {
        out += "[]";
    } else {
        out += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += ITEM_INDENT;
            json::append_quoted_string(out, values[i]);
        }
        out += MEMBER_INDENT;
        out += ']';
    }
    out += ',';
}

void metadata(std::string& out, const std::map<std::string, std::string>& values) {
    key(out, "\"metadata\"");
    if (values.empty()) {
        out += "{}";
    } else {
        // The map's order is the byte order of its keys, the order the sorted dump uses.
        out += '{';
        bool first = true;
        for (const auto& [name, value] : values) {
            if (!first) {
                out += ',';
            }
            first = false;
            out += ITEM_INDENT;
            json::append_quoted_string(out, name);
            out += ": ";
            json::append_quoted_string(out, value);
        }
        out += MEMBER_INDENT;
        out += '}';
    }
    out += ',';
}

// The seventeen fields in the byte order of their keys; the summary and body only as far as
// the retention class allows (the same reduction as without_restricted_content, without
// copying the event).
void append_event(std::string& out, const models::CatalystEvent& event) {
    const bool full_text = event.retention == models::RETENTION_FULL_TEXT_ALLOWED;
    const bool summary_kept = full_text || event.retention == models::RETENTION_SUMMARY_ALLOWED;
    static const std::optional<std::string> withheld;
    out += '{';
    text_or_null(out, "\"body\"", full_text ? event.body : withheld);
    text(out, "\"category\"", event.category);
    texts(out, "\"company_names\"", event.company_names);
    text(out, "\"direction\"", event.direction);
    text(out, "\"event_id\"", event.event_id);
    metadata(out, event.metadata);
    text(out, "\"published_at\"", core::to_iso(event.published_at));
    text(out, "\"received_at\"", core::to_iso(event.received_at));
    text(out, "\"relevance\"", models::to_text(event.relevance));
    text(out, "\"retention\"", event.retention);
    texts(out, "\"sectors\"", event.sectors);
    text(out, "\"source\"", event.source);
    text(out, "\"source_url\"", event.source_url);
    text_or_null(out, "\"summary\"", summary_kept ? event.summary : withheld);
    texts(out, "\"symbols\"", event.symbols);
    text(out, "\"title\"", event.title);
    key(out, "\"urgency\"");
    json::append_quoted_string(out, event.urgency);
    out += "\n  }";
}

// Room for the event's texts plus its fixed keys, indents and times, so the buffer grows
// about once.
std::size_t size_hint(const models::CatalystEvent& event) {
    std::size_t size = 512 + event.event_id.size() + event.source.size() + event.source_url.size() +
                       event.title.size() + event.category.size() + event.urgency.size() + event.direction.size() +
                       event.retention.size() + (event.summary ? event.summary->size() : 0) +
                       (event.body ? event.body->size() : 0);
    for (const auto* values : {&event.company_names, &event.symbols, &event.sectors}) {
        for (const std::string& value : *values) {
            size += value.size() + 12;
        }
    }
    for (const auto& [name, value] : event.metadata) {
        size += name.size() + value.size() + 14;
    }
    return size;
}

} // namespace

std::string catalyst_file_bytes(const std::vector<models::CatalystEvent>& events, std::size_t maximum_events) {
    const std::size_t count = std::min(events.size(), maximum_events);
    if (count == 0) {
        return "[]";
    }
    const auto first = events.end() - static_cast<std::ptrdiff_t>(count);
    std::size_t hint = 4;
    for (auto it = first; it != events.end(); ++it) {
        hint += size_hint(*it);
    }
    std::string out;
    out.reserve(hint);
    out += '[';
    for (auto it = first; it != events.end(); ++it) {
        if (it != first) {
            out += ',';
        }
        out += "\n  ";
        append_event(out, *it);
    }
    out += "\n]";
    return out;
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
