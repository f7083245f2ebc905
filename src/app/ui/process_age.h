#pragma once
// How long ago the operating system started this process, for the start-up timings: measured
// from the process's own start, so loading the program and its libraries counts too.
#include <optional>

namespace kelvoro::ui {

// Milliseconds since the process started; none where the system cannot tell.
std::optional<double> process_age_ms();

// The process's resident memory in MiB; none where the system cannot tell.
std::optional<double> resident_memory_mib();

} // namespace kelvoro::ui
