#pragma once
// Runs a call on the application's main thread, from any thread, in the order of posting.
//
// Qt's own queued calls hand the call object to the main thread under Qt's futex-based locks,
// which ThreadSanitizer cannot see, so every such hand-off of memory written by a worker reads
// as a race. Here the call travels through a std::mutex-guarded queue and Qt carries only an
// empty event, so the hand-off is one the tool (and a reader) can follow.
#include <functional>

namespace kelvoro::adapters {

// Dropped when no application exists. A call that throws ends only itself.
void post_to_main_thread(std::function<void()> call);

} // namespace kelvoro::adapters
