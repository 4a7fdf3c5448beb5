#pragma once
// The operating system asking the program to end (SIGTERM, as when the person logs out).
#include <functional>

namespace qh::platform {

// Calls `handler` on the main loop each time the system asks the program to end,
// instead of ending it at once. Call from the main thread before the loop runs.
void on_end_request(std::function<void()> handler);

}  // namespace qh::platform
