/*
 * Maps stream states to lower-case texts and back by scanning one constant table in both
 * directions, so a single entry keeps the two lookups inverse to each other.
 */
#include "app/streaming/stream_events.h"

#include <array>
#include <utility>

namespace kelvoro::streaming {
namespace {

// A state left out here would read as "disconnected", and its own text would parse to nullopt.
constexpr std::array<std::pair<StreamState, std::string_view>, 8> STATE_TEXTS{{
    {StreamState::disconnected, "disconnected"},
    {StreamState::connecting, "connecting"},
    {StreamState::authenticating, "authenticating"},
    {StreamState::connected, "connected"},
    {StreamState::reconnecting, "reconnecting"},
    {StreamState::stale, "stale"},
    {StreamState::error, "error"},
    {StreamState::stopping, "stopping"},
}};

} // namespace

std::string_view to_text(StreamState state) {
    for (const auto& [member, text] : STATE_TEXTS) {
        if (member == state) {
            return text;
        }
    }
    // Reached for a value with no table entry, such as an integer cast to StreamState.
    return "disconnected";
}

std::optional<StreamState> stream_state_from_text(std::string_view text) {
    for (const auto& [member, member_text] : STATE_TEXTS) {
        if (member_text == text) {
            return member;
        }
    }
    return std::nullopt;
}

} // namespace kelvoro::streaming
