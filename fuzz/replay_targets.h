#pragma once
// The fuzz targets the replay driver holds, by name (the source file's name without ".cpp").
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvoro::fuzzing {

using TargetFn = int (*)(const std::uint8_t* data, std::size_t size);

struct ReplayTarget {
    const char* name;
    TargetFn fn;
};

// Made by the build from the sources of fuzz/.
std::span<const ReplayTarget> replay_targets();

} // namespace kelvoro::fuzzing
