#include "platform/signals.h"

#include <csignal>
#include <glib-unix.h>

namespace qh::platform {

void on_end_request(std::function<void()> handler) {
    // Lives as long as the program: the source is never removed.
    auto* kept = new std::function<void()>(std::move(handler));
    g_unix_signal_add(
        SIGTERM,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_CONTINUE;
        },
        kept);
}

}  // namespace qh::platform
